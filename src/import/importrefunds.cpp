#include "import/importrefunds.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include <QSet>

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
    const ImportMatcher& matcher, const QList<WaitingRefunds::Refund>& waiting)
    : rows(rows)
    , records(records)
    , names(names)
    , matcher(matcher)
{
    // Only the rows whose numbers a refund names are kept by their numbers: a large file's orders
    // are looked at once, not each stored. A refund's number is its order's or begins with it.
    std::vector<QString> refundOrders;
    QSet<QString> refundMerchants;
    const auto named = [&](const ImportRecord& record) {
        const QString order = ImportRowReader::fieldText(record, Role::OrderNumber);
        if (order.size() >= ShortestOrder)
            refundOrders.push_back(order);
        const QString merchant = ImportRowReader::fieldText(record, Role::MerchantOrder);
        if (!merchant.isEmpty())
            refundMerchants.insert(merchant);
    };
    for (const ImportRow& row : rows) {
        if (row.refund && row.status != ImportRow::Status::Unreadable)
            named(records.at(row.record));
    }
    for (const WaitingRefunds::Refund& refund : waiting)
        named(refund.record());
    if (refundOrders.empty() && refundMerchants.isEmpty())
        return;
    std::sort(refundOrders.begin(), refundOrders.end());
    const auto orderNamed = [&refundOrders](const QString& order) {
        // The refund numbers that begin with order come first among those not before it.
        const auto next = std::lower_bound(refundOrders.cbegin(), refundOrders.cend(), order);
        return order.size() >= ShortestOrder && next != refundOrders.cend() && next->startsWith(order);
    };
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const ImportRow& row = rows.at(index);
        if (row.refund || row.status == ImportRow::Status::Unreadable)
            continue;
        const QString order = ImportRowReader::fieldText(records.at(row.record), Role::OrderNumber);
        const QString merchant = ImportRowReader::fieldText(records.at(row.record), Role::MerchantOrder);
        for (const auto& [number, wanted, all, booked] :
            { std::tuple { &order, !order.isEmpty() && orderNamed(order), &listedOrders, &orders },
                std::tuple { &merchant, !merchant.isEmpty() && refundMerchants.contains(merchant), &listedMerchants,
                    &merchants } }) {
            if (!wanted)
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
    // The file's expenses by their counterparts, gathered when a refund first asks: a file's refunds
    // do not each go through all of its rows.
    if (!expensesGathered) {
        expensesGathered = true;
        for (qsizetype index = 0; index < rows.size(); ++index) {
            const ImportRow& row = rows.at(index);
            if (isOrder(row)
                || (row.status == ImportRow::Status::Skipped && !row.refund
                    && records.at(row.record).value(Role::InOut).trimmed() == QStringLiteral("支出")))
                expenses[ImportRowReader::fieldText(records.at(row.record), Role::Title)].append(int(index));
        }
    }
    int latest = -1;
    for (const int index : expenses.value(counterpart)) {
        const ImportRow& row = rows.at(index);
        const qint64 before = row.date.daysTo(day);
        if (booked != isOrder(row) || before < 0 || before > OrderDays || std::abs(toCents(row.amount)) < cents)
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
