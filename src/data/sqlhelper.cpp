/*
 * Helpers that the record classes write through. They quote literals for SQL pasted into
 * conditions, make new ids, read one value or run one write on a prepared statement with bound
 * values, and remember the code of the last failed write. Deletion also removes a stale tombstone
 * in the same transaction, and a short-lived connection can be opened on a book file to finish an
 * interrupted write.
 */
#include "data/sqlhelper.h"

#include <QDebug>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include "data/sqltransaction.h"
#include "data/logging.h"

QString sqlText(const QString& text)
{
    // Each single quote is doubled inside the surrounding quotes: O'Neil gives 'O''Neil'.
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString sqlContains(const QString& text)
{
    QString escaped = text;
    // Backslashes are escaped first, so the escapes added for % and _ are not doubled again: 50%
    // gives '%50\%%' escape '\'.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return sqlText(QLatin1Char('%') + escaped + QLatin1Char('%')) + QLatin1String(" escape '\\'");
}

QString newRecordId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QVariant sqlValue(const QSqlDatabase& db, const QString& sql, const QVariantList& values, const QVariant& fallback)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(sql);
    for (const QVariant& value : values)
        query.addBindValue(value);
    // The fallback comes back both when the query fails and when it returns no row.
    if (!query.exec()) {
        qCWarning(lcSql) << sql << "failed:" << query.lastError().text();
        return fallback;
    }
    if (!query.next())
        return fallback;
    return query.value(0);
}

bool execWrite(const QSqlDatabase& db, const QString& sql, const QVariantList& values)
{
    QSqlQuery query(db);
    query.prepare(sql);
    for (const QVariant& value : values)
        query.addBindValue(value);
    const bool ok = query.exec();
    if (ok) {
        qCDebug(lcSql) << sql << "true";
    } else {
        qCWarning(lcSql) << sql << "false" << query.lastError().text();
        // Only failures set the code; a later success leaves the last failure's code in place.
        noteWriteFailure(query.lastError());
    }
    return ok;
}

namespace {
int lastFailureCode = 0;
}

int lastWriteFailure()
{
    return lastFailureCode;
}

void noteWriteFailure(const QSqlError& error)
{
    // The driver gives the extended code; its low byte is the primary one.
    lastFailureCode = error.nativeErrorCode().toInt() & 0xff;
}

bool deleteWithTombstone(const QString& table, const QString& id)
{
    const QSqlDatabase db = QSqlDatabase::database();
    SqlTransaction transaction(db);
    if (!transaction.isActive())
        return false;
    // A row of the _deleted table with this id is removed only while the live row exists too; the
    // live row is then deleted in the same transaction.
    const QString staleTombstone
        = QStringLiteral("delete from %1_deleted where id=? and exists (select 1 from %1 where id=?)");
    // A failed step returns false without committing.
    if (!execWrite(db, staleTombstone.arg(table), { id, id }))
        return false;
    if (!execWrite(db, QStringLiteral("delete from %1 where id=?").arg(table), { id }))
        return false;
    return transaction.commit();
}

bool withBookConnection(const QString& path, const QString& baseName, BookAccess access,
    const std::function<bool(QSqlDatabase& db)>& work, QString* openError)
{
    QString name = baseName;
    // A '#' is appended until the name is free: "book", then "book#", then "book##", so nested
    // calls get connections of their own.
    while (QSqlDatabase::contains(name))
        name += QLatin1Char('#');
    bool result = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (access == BookAccess::ReadOnly)
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            result = work(db);
            db.close();
        } else if (openError) {
            *openError = db.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

bool finishInterruptedWrite(const QString& path)
{
    // Nothing to do (true) unless a "-journal" file sits beside an existing book file.
    if (!QFileInfo::exists(path + QStringLiteral("-journal")) || !QFileInfo(path).isFile())
        return true;
    QString error;
    const bool read = withBookConnection(
        path, QStringLiteral("interrupted-write"), BookAccess::ReadWrite,
        [&error](QSqlDatabase& db) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("select count(*) from sqlite_master")))
                return true;
            error = query.lastError().text();
            return false;
        },
        &error);
    // False when the open or the read failed; error holds the text of whichever failed.
    if (!read)
        qCWarning(lcSql) << "the interrupted write of" << path << "cannot be undone:" << error;
    return read;
}
