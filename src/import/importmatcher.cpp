#include "import/importmatcher.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringBuilder>

#include "data/dbhelper.h"
#include "data/logging.h"
#include "data/mbill.h"
#include "data/money.h"
#include "import/importnames.h"
#include "import/importrefunds.h"
#include "import/importrowreader.h"

namespace {

using Role = ColumnRole::Role;
using Status = ImportRow::Status;

const QChar BillSeparator(0x1F);

// The day of a yyyy-MM-dd date as the book stores it, read without the date parser: this runs per
// bill of the book.
qint64 dayOf(const QString& date)
{
    if (date.size() < 10)
        return QDate::fromString(date, Qt::ISODate).toJulianDay();
    const auto number = [&date](int from, int length) {
        int value = 0;
        for (int i = from; i < from + length; ++i)
            value = value * 10 + date.at(i).digitValue();
        return value;
    };
    return QDate(number(0, 4), number(5, 2), number(8, 2)).toJulianDay();
}

} // namespace

void ImportMatcher::load()
{
    existingBills.clear();
    bookTransfers.clear();
    transfersByAccounts.clear();
    transfersBySide.clear();
    nearBills.clear();
    sideBills.clear();
    QSqlQuery query;
    query.setForwardOnly(true);
    // Last, whether the bill has no category but the one an import gives a row without one (with its
    // sub-category of the same name, or none as earlier imports booked it).
    query.prepare(QStringLiteral("select date, amount, account_id, title, kind, to_account_id, rowid, "
                                 "(coalesce(sub_category_id,'')='' or sub_category_id in (select id from "
                                 "tbl_sub_category where name=?)) and (coalesce(category_id,'')='' or category_id in "
                                 "(select id from tbl_category where name=?)) from tbl_bill"));
    query.addBindValue(ImportRowReader::uncategorised());
    query.addBindValue(ImportRowReader::uncategorised());
    if (!query.exec()) {
        qCWarning(lcSql) << "ImportPlan: cannot read the bills:" << query.lastError().text();
        return;
    }
    while (query.next()) {
        const QString date = query.value(0).toString();
        const qint64 cents = toCents(query.value(1).toDouble());
        const QString amount = QString::number(cents);
        const QString account = query.value(2).toString();
        const QString title = query.value(3).toString();
        QString bill = date % BillSeparator % amount % BillSeparator % account % BillSeparator % title;
        const qint64 day = dayOf(date);
        const NearBill near { sideKey(account, cents), qint32(day), quint32(qHash(title)),
            query.value(6).toLongLong() };
        nearBills.push_back(near);
        const QString kind = query.value(4).toString();
        if ((kind == MBill::Expense || kind == MBill::Income) && query.value(7).toBool())
            sideBills.push_back(near);
        if (kind == MBill::Transfer) {
            const QString toAccount = query.value(5).toString();
            nearBills.push_back({ sideKey(toAccount, -cents), near.day, near.title, near.rowId });
            const int index = int(bookTransfers.size());
            bookTransfers.append({ day, bill });
            transfersByAccounts[transferKey(account, toAccount, amount)].append(index);
            transfersBySide[sideKey(account, cents)].append(index);
            transfersBySide[sideKey(toAccount, -cents)].append(index);
        }
        ++existingBills[std::move(bill)];
    }
    std::stable_sort(nearBills.begin(), nearBills.end());
    std::stable_sort(sideBills.begin(), sideBills.end());
    loadOrders();
}

void ImportMatcher::loadOrders()
{
    orderNumbers.clear();
    expenseOrders.clear();
    merchantOrders.clear();
    ordersKept = DBHelper::hasImportOrders();
    if (!ordersKept)
        return;
    QSqlQuery query;
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select o.order_no, o.merchant_no, b.kind, b.account_id from tbl_import_order o "
                                   "join tbl_bill b on b.id=o.bill_id"))) {
        qCWarning(lcSql) << "ImportPlan: cannot read the order numbers:" << query.lastError().text();
        return;
    }
    while (query.next()) {
        const QString order = query.value(0).toString();
        const QString merchant = query.value(1).toString();
        const bool expense = query.value(2).toString() == MBill::Expense;
        if (!order.isEmpty()) {
            orderNumbers.insert(order);
            if (expense)
                expenseOrders.insert(order, query.value(3).toString());
        }
        if (!merchant.isEmpty() && expense)
            merchantOrders.insert(merchant, query.value(3).toString());
    }
}

QString ImportMatcher::transferKey(const QString& accountId, const QString& toAccountId, const QString& amount)
{
    return accountId % BillSeparator % toAccountId % BillSeparator % amount;
}

quint64 ImportMatcher::sideKey(const QString& accountId, qint64 cents)
{
    return (quint64(quint32(qHash(accountId))) << 32) ^ quint64(cents);
}

QString ImportMatcher::duplicateKey(const ImportRow& row, const QString& accountId, const QString& title)
{
    // yyyy-MM-dd as the book stores dates, written without the date formatter: this runs per row.
    char16_t date[10];
    int year = row.date.year();
    for (int i = 3; i >= 0; --i, year /= 10)
        date[i] = char16_t(u'0' + year % 10);
    date[4] = date[7] = u'-';
    date[5] = char16_t(u'0' + row.date.month() / 10);
    date[6] = char16_t(u'0' + row.date.month() % 10);
    date[8] = char16_t(u'0' + row.date.day() / 10);
    date[9] = char16_t(u'0' + row.date.day() % 10);
    return QStringView(date, 10) % BillSeparator % QString::number(toCents(row.amount)) % BillSeparator % accountId
        % BillSeparator % title;
}

bool ImportMatcher::bookOrder(const QString& order, const QString& merchant, QString* accountId) const
{
    const auto byMerchant = merchant.isEmpty() ? merchantOrders.constEnd() : merchantOrders.constFind(merchant);
    if (byMerchant != merchantOrders.constEnd()) {
        *accountId = byMerchant.value();
        return true;
    }
    // A refund's number is its order's with more after it.
    for (qsizetype length = order.size(); length >= ImportRefunds::ShortestOrder; --length) {
        const auto byOrder = expenseOrders.constFind(order.left(length));
        if (byOrder != expenseOrders.constEnd()) {
            *accountId = byOrder.value();
            return true;
        }
    }
    return false;
}

bool ImportMatcher::bookExpense(
    const QString& counterpart, qint64 cents, const QDate& date, int days, bool unnumbered, QString* accountId) const
{
    QSqlQuery query;
    // A book without the table of order numbers has kept none.
    const QString numberless = unnumbered && ordersKept
        ? QStringLiteral(" and id not in (select bill_id from tbl_import_order)")
        : QString();
    query.prepare(QStringLiteral("select account_id from tbl_bill where kind=? and title=? and amount<=? and date>=? "
                                 "and date<=?")
        + numberless + QStringLiteral(" order by date desc limit 1"));
    query.addBindValue(QString(MBill::Expense));
    query.addBindValue(counterpart);
    // Amounts are stored as doubles: half a cent of room.
    query.addBindValue(-double(cents) / 100.0 + 0.005);
    query.addBindValue(date.addDays(-days).toString(Qt::ISODate));
    query.addBindValue(date.toString(Qt::ISODate));
    if (!query.exec() || !query.next())
        return false;
    *accountId = query.value(0).toString();
    return true;
}

void ImportMatcher::mark(QList<ImportRow>* rows, const ImportNames& names, const QList<ImportRecord>& records,
    const QSet<int>& tickedRows, QHash<int, QString>* conversions) const
{
    conversions->clear();
    // A statement lists real movements: two equal rows are two coffees. A row repeats only a bill
    // the book already has, and each bill of the book answers for one row of the file.
    QHash<QString, int> unmatched = existingBills;
    const QSet<qsizetype> bookedTransfers = matchTransfers(*rows, names, records, &unmatched);
    // One text for every duplicate row rather than a copy each.
    const QString duplicate = QObject::tr("账本中已有相同的账目");
    const QString duplicateTransfer = QObject::tr("账本中已有这笔转账");
    const QString duplicateOrder = QObject::tr("账本中已有这个订单号的账目");
    for (qsizetype index = 0; index < rows->size(); ++index) {
        ImportRow& row = (*rows)[index];
        if (row.status == Status::Unreadable || row.status == Status::Skipped) {
            row.ticked = false;
            continue;
        }
        row.reason.clear();
        if (bookedTransfers.contains(index)) {
            row.reason = duplicateTransfer;
        } else if (!orderNumbers.isEmpty()
            && orderNumbers.contains(ImportRowReader::fieldText(records.at(row.record), Role::OrderNumber))) {
            row.reason = duplicateOrder;
        }
        if (row.kind != MBill::Transfer && !bookedTransfers.contains(index)) {
            const auto same = unmatched.find(duplicateKey(
                row, names.use(row.refs.account).id, ImportRowReader::fieldText(records.at(row.record), Role::Title)));
            if (same != unmatched.end() && same.value() > 0) {
                --same.value();
                if (row.reason.isEmpty())
                    row.reason = duplicate;
            }
        }
        row.status = row.reason.isEmpty() ? Status::New : Status::Duplicate;
        row.ticked = row.status == Status::New || tickedRows.contains(int(index));
    }
    // Each bill of the book answers for one row: first the row that repeats it, then a move it is
    // one side of, then a row it resembles. (A file booked before is all duplicates.)
    if (nearBills.empty()
        || std::none_of(rows->cbegin(), rows->cend(), [](const ImportRow& row) { return row.status == Status::New; }))
        return;
    QSet<qint64> taken = repeatedBills(*rows, names, records);
    markConversions(rows, names, &taken, conversions);
    markPossibleDuplicates(rows, names, records, tickedRows, &taken);
}

QSet<qsizetype> ImportMatcher::matchTransfers(const QList<ImportRow>& rows, const ImportNames& names,
    const QList<ImportRecord>& records, QHash<QString, int>* unmatched) const
{
    // A transfer is listed by both of its accounts, and the two lists may come in different files
    // (one per account), a few days apart and with other payees: one already in the book from the
    // same account to the same account with the same amount, nearest day first, is this one. A
    // statement of one of the accounts lists it as money out or in without a category (a bank's
    // statement of a top-up of a wallet): that is the same transfer too. Each of the book's
    // transfers answers for one row, so two real transfers of a week stay two.
    QSet<qsizetype> matched;
    if (bookTransfers.isEmpty())
        return matched;
    std::vector<bool> taken(size_t(bookTransfers.size()), false);
    const auto take = [&](const QList<int>& candidates, qint64 day, int distance) {
        for (int candidate : candidates) {
            const BookTransfer& bill = bookTransfers.at(candidate);
            if (taken[size_t(candidate)] || std::abs(bill.day - day) != distance)
                continue;
            taken[size_t(candidate)] = true;
            // The bill no longer answers for a row of another kind either.
            const auto same = unmatched->find(bill.key);
            if (same != unmatched->end() && same.value() > 0)
                --same.value();
            return true;
        }
        return false;
    };
    QList<qsizetype> transfers;
    QList<qsizetype> sides;
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const ImportRow& row = rows.at(index);
        if (row.status == Status::Unreadable || row.status == Status::Skipped)
            continue;
        if (row.kind == MBill::Transfer)
            transfers.append(index);
        else if ((row.kind == MBill::Expense || row.kind == MBill::Income)
            && ImportRowReader::fieldText(records.at(row.record), Role::Category).isEmpty())
            sides.append(index);
    }
    for (const QList<qsizetype>* which : { &transfers, &sides }) {
        for (int distance = 0; distance <= ImportRecord::TransferDays; ++distance) {
            for (qsizetype index : *which) {
                if (matched.contains(index))
                    continue;
                const ImportRow& row = rows.at(index);
                const QString& account = names.use(row.refs.account).id;
                const QList<int> candidates = which == &transfers
                    ? transfersByAccounts.value(
                        transferKey(account, names.use(row.refs.toAccount).id, QString::number(toCents(row.amount))))
                    : transfersBySide.value(sideKey(account, toCents(row.amount)));
                if (take(candidates, row.date.toJulianDay(), distance))
                    matched.insert(index);
            }
        }
    }
    return matched;
}

std::pair<std::vector<ImportMatcher::NearBill>::const_iterator, std::vector<ImportMatcher::NearBill>::const_iterator>
ImportMatcher::billsOf(const std::vector<NearBill>& bills, const QString& accountId, qint64 cents)
{
    NearBill key;
    key.side = sideKey(accountId, cents);
    return std::equal_range(bills.cbegin(), bills.cend(), key);
}

template <typename Like>
bool ImportMatcher::takeBill(const std::vector<NearBill>& bills, const ImportRow& row, const ImportNames& names,
    QSet<qint64>* taken, Like like, qint64* rowId)
{
    const qint64 cents = toCents(row.amount);
    QList<QPair<QString, qint64>> sides { { names.use(row.refs.account).id, cents } };
    if (row.kind == MBill::Transfer)
        sides.append({ names.use(row.refs.toAccount).id, -cents });
    for (const auto& [account, amount] : std::as_const(sides)) {
        const auto [first, last] = billsOf(bills, account, amount);
        const auto bill = std::find_if(
            first, last, [&](const NearBill& near) { return !taken->contains(near.rowId) && like(near); });
        if (bill != last) {
            taken->insert(bill->rowId);
            *rowId = bill->rowId;
            return true;
        }
    }
    return false;
}

QSet<qint64> ImportMatcher::repeatedBills(
    const QList<ImportRow>& rows, const ImportNames& names, const QList<ImportRecord>& records) const
{
    QSet<qint64> taken;
    qint64 rowId = 0;
    for (const ImportRow& row : rows) {
        if (row.status != Status::Duplicate || row.kind == MBill::Transfer)
            continue;
        const quint32 title = quint32(qHash(ImportRowReader::fieldText(records.at(row.record), Role::Title)));
        const qint64 day = row.date.toJulianDay();
        takeBill(
            nearBills, row, names, &taken, [&](const NearBill& bill) { return bill.day == day && bill.title == title; },
            &rowId);
    }
    return taken;
}

void ImportMatcher::markConversions(
    QList<ImportRow>* rows, const ImportNames& names, QSet<qint64>* taken, QHash<int, QString>* conversions) const
{
    // A move between two of the household's own accounts, of which the statement of one account
    // (a bank's, which does not name the wallet) was imported first: the book has that side as an
    // expense or income without a category, of the same amount the same way, within the days a
    // transfer's two listings may lie apart. That bill becomes the transfer, so that the other
    // account's balance is true and the first account's movement is not counted twice. Nearest day
    // first, each bill for one move.
    if (sideBills.empty())
        return;
    QList<QPair<qsizetype, qint64>> found;
    QSet<qsizetype> converted;
    for (int distance = 0; distance <= ImportRecord::TransferDays; ++distance) {
        for (qsizetype index = 0; index < rows->size(); ++index) {
            const ImportRow& row = rows->at(index);
            if (row.status != Status::New || row.kind != MBill::Transfer || converted.contains(index))
                continue;
            const qint64 day = row.date.toJulianDay();
            qint64 rowId = 0;
            if (takeBill(
                    sideBills, row, names, taken,
                    [&](const NearBill& bill) { return std::abs(bill.day - day) == distance; }, &rowId)) {
                converted.insert(index);
                found.append({ index, rowId });
            }
        }
    }
    QSqlQuery bill;
    bill.prepare(QStringLiteral("select id, date, title, account_id, amount from tbl_bill where rowid=?"));
    for (const auto& [index, rowId] : std::as_const(found)) {
        ImportRow& row = (*rows)[index];
        bill.addBindValue(rowId);
        // The accounts were compared by their hashes: the bill changes only when it is the move's.
        const QString account = bill.exec() && bill.next() ? bill.value(3).toString() : QString();
        const qint64 cents = toCents(bill.value(4).toDouble());
        if (account.isEmpty()
            || !((account == names.use(row.refs.account).id && cents == toCents(row.amount))
                || (account == names.use(row.refs.toAccount).id && cents == -toCents(row.amount))))
            continue;
        row.status = Status::Converts;
        row.ticked = true;
        row.reason = QObject::tr("账本中 %1 的“%2”是这笔转账的另一方，将改为这笔转账")
                         .arg(bill.value(1).toString(), bill.value(2).toString());
        conversions->insert(int(index), bill.value(0).toString());
    }
}

void ImportMatcher::markPossibleDuplicates(QList<ImportRow>* rows, const ImportNames& names,
    const QList<ImportRecord>& records, const QSet<int>& tickedRows, QSet<qint64>* taken) const
{
    // The same movement in two statements (a card's payment in the bank's statement and in the
    // payment platform's bill) carries two titles: a row like a bill of the book in account, amount
    // and day, give or take one, is shown beside it and booked only when ticked.
    QList<QPair<qsizetype, qint64>> found;
    for (qsizetype index = 0; index < rows->size(); ++index) {
        const ImportRow& row = rows->at(index);
        if (row.status != Status::New)
            continue;
        const quint32 title = quint32(qHash(ImportRowReader::fieldText(records.at(row.record), Role::Title)));
        const qint64 day = row.date.toJulianDay();
        qint64 rowId = 0;
        if (takeBill(
                nearBills, row, names, taken,
                [&](const NearBill& bill) { return std::abs(bill.day - day) <= 1 && bill.title != title; }, &rowId))
            found.append({ index, rowId });
    }
    QSqlQuery bill;
    bill.prepare(QStringLiteral("select date, title from tbl_bill where rowid=?"));
    for (const auto& [index, rowId] : std::as_const(found)) {
        ImportRow& row = (*rows)[index];
        bill.addBindValue(rowId);
        const bool read = bill.exec() && bill.next();
        row.status = Status::PossibleDuplicate;
        row.reason = QObject::tr("可能与账本中 %1 的“%2”是同一笔")
                         .arg(read ? bill.value(0).toString() : QString(), read ? bill.value(1).toString() : QString());
        row.ticked = tickedRows.contains(int(index));
    }
}
