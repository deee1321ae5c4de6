#include "import/importrefunds.h"

#include <cmath>
#include <tuple>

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
        QString account;
        if (row.refund && row.status == ImportRow::Status::Skipped && orderAccount(row, &account))
            reader.readRefund(records.at(row.record), account, &row);
    }
}

bool ImportRefunds::orderAccount(const ImportRow& refund, QString* account) const
{
    const ImportRecord& record = records.at(refund.record);
    const QString order = ImportRowReader::fieldText(record, Role::OrderNumber);
    const QString merchant = ImportRowReader::fieldText(record, Role::MerchantOrder);
    QString accountId;
    const bool numbered = !order.isEmpty() || !merchant.isEmpty();
    if (numbered) {
        const int inFile = findOrder(orders, merchants, order, merchant);
        if (inFile >= 0) {
            *account = accountOf(inFile);
            return true;
        }
        if (matcher.bookOrder(order, merchant, &accountId)) {
            *account = names.accountName(accountId);
            return true;
        }
        // The order is in the file but was not booked (closed unpaid, refunded in full).
        if (findOrder(listedOrders, listedMerchants, order, merchant) >= 0)
            return false;
    }
    // No numbers, or numbers of no order the book kept: an order booked before the numbers were
    // kept is found by its counterpart; a numbered one would have been found by its numbers.
    const QString counterpart = ImportRowReader::fieldText(record, Role::Title);
    if (counterpart.isEmpty())
        return false;
    const qint64 cents = std::abs(toCents(refund.amount));
    const int inFile = fileExpense(counterpart, cents, refund.date, numbered);
    if (inFile >= 0) {
        *account = accountOf(inFile);
        return true;
    }
    if (!matcher.bookExpense(counterpart, cents, refund.date, OrderDays, numbered, &accountId))
        return false;
    *account = names.accountName(accountId);
    return true;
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

int ImportRefunds::fileExpense(const QString& counterpart, qint64 cents, const QDate& day, bool unnumbered) const
{
    int latest = -1;
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const ImportRow& row = rows.at(index);
        const qint64 before = row.date.daysTo(day);
        if (!isOrder(row) || before < 0 || before > OrderDays || -toCents(row.amount) < cents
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
