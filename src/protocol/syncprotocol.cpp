#include "protocol/syncprotocol.h"

#include <QHash>

namespace SyncProtocol {

const QStringList& tables()
{
    static const QStringList names = { QStringLiteral("bill"), QStringLiteral("account"), QStringLiteral("borrower"),
        QStringLiteral("category"), QStringLiteral("sub_category"), QStringLiteral("member") };
    return names;
}

const QStringList& columns(const QString& table)
{
    static const QHash<QString, QStringList> byTable = {
        { QStringLiteral("bill"),
            QString::fromLatin1("id,title,amount,description,date,month,category_id,sub_category_id,account_id,"
                                "to_account_id,borrower_id,member_id,kind,created_time,version")
                .split(QLatin1Char(',')) },
        { QStringLiteral("account"),
            QString::fromLatin1("id,name,kind,amount,description,sort,version").split(QLatin1Char(',')) },
        { QStringLiteral("borrower"),
            QString::fromLatin1("id,name,kind,description,sort,version").split(QLatin1Char(',')) },
        { QStringLiteral("category"),
            QString::fromLatin1("id,name,kind,description,sort,version").split(QLatin1Char(',')) },
        { QStringLiteral("sub_category"),
            QString::fromLatin1("id,category_id,name,kind,description,sort,version").split(QLatin1Char(',')) },
        { QStringLiteral("member"), QString::fromLatin1("id,name,description,sort,version").split(QLatin1Char(',')) },
    };
    static const QStringList none;
    const auto found = byTable.constFind(table);
    return found == byTable.constEnd() ? none : *found;
}

QString bookTable(const QString& table)
{
    return QStringLiteral("tbl_") + table;
}

QString deletedTable(const QString& table)
{
    return QStringLiteral("tbl_") + table + QStringLiteral("_deleted");
}

} // namespace SyncProtocol
