#include "engine/syncsql.h"

#include <QLatin1Char>
#include <QSqlError>
#include <QSqlQuery>

#include "engine/synclogging.h"

namespace SyncSql {

QString quoted(const QString& identifier)
{
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

bool run(QSqlQuery& query)
{
    if (query.exec())
        return true;
    qCWarning(lcSync) << query.lastQuery() << query.lastError().text();
    return false;
}

bool run(QSqlQuery& query, const QString& sql)
{
    if (query.exec(sql))
        return true;
    qCWarning(lcSync) << sql << query.lastError().text();
    return false;
}

bool isFatal(const QSqlError& error)
{
    // SQLite's primary result codes: busy, locked, out of memory, read-only, interrupted, I/O error,
    // corrupt, full, cannot open, protocol error, not a database.
    const int code = error.nativeErrorCode().toInt() & 0xff;
    switch (code) {
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 13:
    case 14:
    case 15:
    case 26:
        return true;
    default:
        return false;
    }
}

} // namespace SyncSql
