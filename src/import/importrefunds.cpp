#include "import/importrefunds.h"

#include <cmath>
#include <tuple>

#include <QObject>

#include "data/mbill.h"
#include "data/money.h"
#include "import/importmatcher.h"
#include "import/importnames.h"
#include "import/importrowreader.h"

namespace {

using Role = ColumnRole::Role;

bool isOrder(const ImportRow& row)
{
    return row.kind == MBill::Expense && row.status != ImportRow::Status::Unreadable
        && row.status != ImportRow::Status::Skipped;
}

} // namespace

ImportRefunds::ImportRefunds(const QList<ImportRow>& rows, const QList<ImportRecord>& records, const ImportNames& names,
    const ImportMatcher& matcher)
    : rows(rows)
    , records(records)
    , names(names)
    , matcher(matcher)
{
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const ImportRow& row = rows.at(index);
        if (row.refund || row.status == ImportRow::Status::Unreadable)
            continue;
        const QString order = ImportRowReader::fieldText(records.at(row.record), Role::OrderNumber);
        const QString merchant = ImportRowReader::fieldText(records.at(row.record), Role::MerchantOrder);
        for (const auto& [number, all, booked] :
            { std::tuple { &order, &listedOrders, &orders }, std::tuple { &merchant, &listedMerchants, &merchants } }) {
            if (number->isEmpty())
                continue;
            all->insert(*number, int(index));
            if (isOrder(row))
                booked->insert(*number, int(index));
        }
    }
}

void ImportRefunds::resolve(QList<ImportRow>* rows, const ImportRowReader& reader) const
{
    for (ImportRow& row : *rows) {
        if (!row.refund || row.status != ImportRow::Status::Skipped)
            continue;
        const ImportRecord& record = records.at(row.record);
        QString account;
        int orderRow = -1;
        switch (orderOf(record, std::abs(toCents(row.amount)), row.date, true, &account, &orderRow)) {
        case Order::Booked:
            reader.readRefund(record, account, &row);
            break;
        case Order::Unknown:
            // Only a refund that names its order or its counterpart can find it later.
            if (row.date.isValid()
                && (!ImportRowReader::fieldText(record, Role::OrderNumber).isEmpty()
                    || !ImportRowReader::fieldText(record, Role::MerchantOrder).isEmpty()
                    || !ImportRowReader::fieldText(record, Role::Title).isEmpty())) {
                row.waits = true;
                row.reason = waitingText();
            }
            break;
        case Order::NotBooked:
            break;
        }
    }
}

QString ImportRefunds::waitingText()
{
    return QObject::tr("退款等待它的订单：导入订单时一起记账");
}

ImportRefunds::Order ImportRefunds::orderOf(
    const ImportRecord& record, qint64 cents, const QDate& date, bool inBook, QString* account, int* row) const
{
    *row = -1;
    const QString order = ImportRowReader::fieldText(record, Role::OrderNumber);
    const QString merchant = ImportRowReader::fieldText(record, Role::MerchantOrder);
    QString accountId;
    const bool numbered = !order.isEmpty() || !merchant.isEmpty();
    if (numbered) {
        *row = findOrder(orders, merchants, order, merchant);
        if (*row >= 0) {
            *account = accountOf(*row);
            return Order::Booked;
        }
        if (inBook && matcher.bookOrder(order, merchant, &accountId)) {
            *account = names.accountName(accountId);
            return Order::Booked;
        }
        // The order is in the file but was not booked (closed unpaid, refunded in full).
        if (findOrder(listedOrders, listedMerchants, order, merchant) >= 0)
            return Order::NotBooked;
    }
    // No numbers, or numbers of no order the book kept: an order booked before the numbers were
    // kept is found by its counterpart; a numbered one would have been found by its numbers.
    const QString counterpart = ImportRowReader::fieldText(record, Role::Title);
    if (counterpart.isEmpty())
        return Order::Unknown;
    *row = fileExpense(counterpart, cents, date, numbered, true);
    if (*row >= 0) {
        *account = accountOf(*row);
        return Order::Booked;
    }
    if (inBook && matcher.bookExpense(counterpart, cents, date, OrderDays, numbered, &accountId)) {
        *account = names.accountName(accountId);
        return Order::Booked;
    }
    // An order of the counterpart the file lists unbooked, whose numbers the refund's do not name.
    return fileExpense(counterpart, cents, date, false, false) >= 0 ? Order::NotBooked : Order::Unknown;
}

int ImportRefunds::findOrder(const QHash<QString, int>& orders, const QHash<QString, int>& merchants,
    const QString& order, const QString& merchant)
{
    if (!merchant.isEmpty() && merchants.contains(merchant))
        return merchants.value(merchant);
    for (qsizetype length = order.size(); length >= ShortestOrder; --length) {
        const auto found = orders.constFind(order.left(length));
        if (found != orders.constEnd())
            return found.value();
    }
    return -1;
}

int ImportRefunds::fileExpense(
    const QString& counterpart, qint64 cents, const QDate& day, bool unnumbered, bool booked) const
{
    int latest = -1;
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const ImportRow& row = rows.at(index);
        const qint64 before = row.date.daysTo(day);
        const bool order = booked ? isOrder(row)
                                  : row.status == ImportRow::Status::Skipped && !row.refund
                && records.at(row.record).value(Role::InOut).trimmed() == QStringLiteral("支出");
        if (!order || before < 0 || before > OrderDays || std::abs(toCents(row.amount)) < cents
            || ImportRowReader::fieldText(records.at(row.record), Role::Title) != counterpart)
            continue;
        if (unnumbered
            && (!ImportRowReader::fieldText(records.at(row.record), Role::OrderNumber).isEmpty()
                || !ImportRowReader::fieldText(records.at(row.record), Role::MerchantOrder).isEmpty()))
            continue;
        if (latest < 0 || rows.at(latest).date < row.date)
            latest = int(index);
    }
    return latest;
}

QString ImportRefunds::accountOf(int row) const
{
    const int use = rows.at(row).refs.account;
    return use >= 0 ? names.use(use).name.name : QString();
}
