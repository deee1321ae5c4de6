#include "import/waitingrefunds.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringBuilder>
#include <QVariant>

#include "data/logging.h"
#include "import/importrowreader.h"

namespace {

using Role = ColumnRole::Role;

const char* const RefundsTableSql
    = "CREATE TABLE IF NOT EXISTS [tbl_import_refund] ([key] TEXT NOT NULL PRIMARY KEY, "
      "[line] INTEGER NOT NULL, [date] TEXT NOT NULL, [cents] INTEGER NOT NULL, [account] "
      "TEXT NOT NULL, [title] TEXT NOT NULL, [description] TEXT NOT NULL, [category] TEXT NOT "
      "NULL, [order_no] TEXT NOT NULL, [merchant_no] TEXT NOT NULL)";

// Bound as text, never null: the table's columns hold no nulls.
QString storedText(const QString& value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

} // namespace

ImportRecord WaitingRefunds::Refund::record() const
{
    ImportRecord record;
    record.line = line;
    record.setValue(Role::Date, date.toString(Qt::ISODate));
    record.setValue(Role::Amount, QString::number(double(cents) / 100.0, 'f', 2));
    // As the platform wrote it: money back that waits for its order.
    record.setValue(Role::InOut, QStringLiteral("不计收支"));
    record.setValue(Role::Status, QStringLiteral("退款成功"));
    record.setValue(Role::Account, account);
    record.setValue(Role::Title, title);
    record.setValue(Role::Description, description);
    record.setValue(Role::Category, category);
    record.setValue(Role::OrderNumber, orderNumber);
    record.setValue(Role::MerchantOrder, merchantNumber);
    return record;
}

QString WaitingRefunds::key(const ImportRecord& record, const QDate& date, qint64 cents)
{
    const QString number = ImportRowReader::fieldText(record, Role::OrderNumber);
    if (!number.isEmpty())
        return number;
    const QChar separator(0x1F);
    return date.toString(Qt::ISODate) % separator % QString::number(cents) % separator
        % ImportRowReader::fieldText(record, Role::Title) % separator
        % ImportRowReader::fieldText(record, Role::Description);
}

WaitingRefunds::Refund WaitingRefunds::fromRecord(const ImportRecord& record, int line, const QDate& date, qint64 cents)
{
    const auto field = [&record](Role role) { return ImportRowReader::fieldText(record, role); };
    return Refund { key(record, date, cents), line, date, cents, field(Role::Account), field(Role::Title),
        field(Role::Description), field(Role::Category), field(Role::OrderNumber), field(Role::MerchantOrder) };
}

QList<WaitingRefunds::Refund> WaitingRefunds::read(const QSqlDatabase& db)
{
    QList<Refund> refunds;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(
            QStringLiteral("select count(*) from sqlite_master where type='table' and name='tbl_import_refund'"))
        || !query.next() || query.value(0).toInt() == 0)
        return refunds;
    query.finish();
    if (!query.exec(QStringLiteral("select key, line, date, cents, account, title, description, category, order_no, "
                                   "merchant_no from tbl_import_refund order by date, key"))) {
        qCWarning(lcSql) << "WaitingRefunds: cannot read the refunds:" << query.lastError().text();
        return refunds;
    }
    while (query.next()) {
        refunds.append(Refund { query.value(0).toString(), query.value(1).toInt(),
            QDate::fromString(query.value(2).toString(), Qt::ISODate), query.value(3).toLongLong(),
            query.value(4).toString(), query.value(5).toString(), query.value(6).toString(), query.value(7).toString(),
            query.value(8).toString(), query.value(9).toString() });
    }
    return refunds;
}

bool WaitingRefunds::write(const QSqlDatabase& db, const Changes& changes)
{
    if (changes.isEmpty())
        return true;
    QSqlQuery query(db);
    if (!query.exec(QLatin1String(RefundsTableSql))) {
        qCWarning(lcSql) << "WaitingRefunds: cannot make the table:" << query.lastError().text();
        return false;
    }
    QSqlQuery forget(db);
    QSqlQuery keep(db);
    if (!forget.prepare(QStringLiteral("delete from tbl_import_refund where key=?"))
        || !keep.prepare(QStringLiteral("insert or replace into tbl_import_refund (key, line, date, cents, account, "
                                        "title, description, category, order_no, merchant_no) values "
                                        "(?,?,?,?,?,?,?,?,?,?)"))) {
        qCWarning(lcSql) << "WaitingRefunds:" << forget.lastError().text() << keep.lastError().text();
        return false;
    }
    for (const QString& key : changes.forgotten) {
        forget.addBindValue(key);
        if (!forget.exec()) {
            qCWarning(lcSql) << "WaitingRefunds:" << forget.lastError().text();
            return false;
        }
    }
    for (const Refund& refund : changes.kept) {
        for (const QVariant& value :
            { QVariant(storedText(refund.key)), QVariant(refund.line), QVariant(refund.date.toString(Qt::ISODate)),
                QVariant(refund.cents), QVariant(storedText(refund.account)), QVariant(storedText(refund.title)),
                QVariant(storedText(refund.description)), QVariant(storedText(refund.category)),
                QVariant(storedText(refund.orderNumber)), QVariant(storedText(refund.merchantNumber)) })
            keep.addBindValue(value);
        if (!keep.exec()) {
            qCWarning(lcSql) << "WaitingRefunds:" << keep.lastError().text();
            return false;
        }
    }
    return true;
}
