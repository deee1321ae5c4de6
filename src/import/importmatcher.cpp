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
#include "import/valueparser.h"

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
    platformBills.clear();
    ordersKept = DBHelper::hasImportOrders();
    QSqlQuery query;
    query.setForwardOnly(true);
    // Whether the bill has no category but the one an import gives a row without one, and whether
    // a platform's statement listed it (it has an order number).
    query.prepare(QStringLiteral("select b.date, b.amount, b.account_id, b.title, b.kind, b.to_account_id, b.rowid, "
                                 "(coalesce(b.category_id,'')='' or b.category_id in (select id from tbl_category "
                                 "where name=?)) and (coalesce(b.sub_category_id,'')='' or b.sub_category_id in "
                                 "(select id from tbl_sub_category where name=?)), b.description, ")
        + (ordersKept ? QStringLiteral("o.bill_id is not null from tbl_bill b left join tbl_import_order o on "
                                       "o.bill_id=b.id")
                      : QStringLiteral("0 from tbl_bill b")));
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
        const bool platform = query.value(9).toBool();
        const NearBill near { sideKey(account, cents), qint32(day), quint32(qHash(title)), query.value(6).toLongLong(),
            platform, namesPlatform(title, query.value(8).toString()) };
        nearBills.push_back(near);
        const QString kind = query.value(4).toString();
        if (kind == MBill::Expense || kind == MBill::Income) {
            if (platform)
                platformBills.push_back(near);
            else if (query.value(7).toBool())
                sideBills.push_back(near);
        }
        if (kind == MBill::Transfer) {
            const QString toAccount = query.value(5).toString();
            NearBill other = near;
            other.side = sideKey(toAccount, -cents);
            nearBills.push_back(other);
            const int index = int(bookTransfers.size());
            bookTransfers.append({ day, bill, near.rowId, platform });
            transfersByAccounts[transferKey(account, toAccount, amount)].append(index);
            transfersBySide[sideKey(account, cents)].append(index);
            transfersBySide[sideKey(toAccount, -cents)].append(index);
        }
        ++existingBills[std::move(bill)];
    }
    for (std::vector<NearBill>* bills : { &nearBills, &sideBills, &platformBills })
        std::stable_sort(bills->begin(), bills->end());
    loadOrders();
}

void ImportMatcher::loadOrders()
{
    orderNumbers.clear();
    expenseOrders.clear();
    merchantOrders.clear();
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
    return ValueParser::isoDate(row.date) % BillSeparator % QString::number(toCents(row.amount)) % BillSeparator
        % accountId % BillSeparator % title;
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

bool ImportMatcher::platformSide(qint64 cents, bool named, int distance)
{
    // Money out of a card names the platform it went to (a bank's row that names none is never a
    // platform's move), posting within a few days; money in from a platform's move (a withdrawal to
    // the card, the card repaid) is that move's however the bank words it, within a transfer's days.
    return cents > 0 ? distance <= ImportRecord::TransferDays : named && distance <= PlatformDays;
}

bool ImportMatcher::namesPlatform(const QString& title, const QString& description)
{
    static const QStringList platforms { QStringLiteral("财付通"), QStringLiteral("支付宝"), QStringLiteral("微信"),
        QStringLiteral("Tenpay"), QStringLiteral("Alipay"), QStringLiteral("WeChat") };
    for (const QString& platform : platforms) {
        if (title.contains(platform, Qt::CaseInsensitive) || description.contains(platform, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

ImportMatcher::RowTexts ImportMatcher::rowTexts(const ImportRecord& record)
{
    RowTexts texts;
    const QString title = ImportRowReader::fieldText(record, Role::Title);
    texts.title = quint32(qHash(title));
    texts.platform = !ImportRowReader::fieldText(record, Role::OrderNumber).isEmpty();
    texts.uncategorised = ImportRowReader::fieldText(record, Role::Category).isEmpty();
    // Only a row of another statement than a platform's is asked whether it names one.
    if (!texts.platform)
        texts.namesPlatform = namesPlatform(title, ImportRowReader::fieldText(record, Role::Description));
    return texts;
}

void ImportMatcher::mark(QList<ImportRow>* rows, const ImportNames& names, const QList<ImportRecord>& records,
    const QSet<int>& tickedRows, QHash<int, Conversion>* conversions) const
{
    conversions->clear();
    // What the rows' records say of them, read once: needed only beside a book that has bills.
    QList<RowTexts> texts;
    if (!nearBills.empty()) {
        texts.reserve(rows->size());
        for (const ImportRow& row : std::as_const(*rows))
            texts.append(
                row.record >= 0 && row.record < records.size() ? rowTexts(records.at(row.record)) : RowTexts());
    }
    // A statement lists real movements: two equal rows are two coffees. A row repeats only a bill
    // the book already has, and each bill of the book answers for one row of the file.
    QHash<QString, int> unmatched = existingBills;
    QSet<qint64> taken;
    const QSet<qsizetype> bookedTransfers = matchTransfers(*rows, names, texts, &unmatched, &taken);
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
        // (A book without bills has none a row repeats.)
        if (row.kind != MBill::Transfer && !bookedTransfers.contains(index) && !unmatched.isEmpty()) {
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
    // Each bill of the book answers for one row: first the row that repeats it, then a row that is
    // the same payment in another statement, then a move it is one side of, then a row it resembles.
    // (A file booked before is all duplicates.)
    if (nearBills.empty()
        || std::none_of(rows->cbegin(), rows->cend(), [](const ImportRow& row) { return row.status == Status::New; }))
        return;
    taken.unite(repeatedBills(*rows, names, texts));
    markPlatformPayments(rows, names, texts, tickedRows, &taken);
    markConversions(rows, names, texts, &taken, conversions);
    markPossibleDuplicates(rows, names, texts, tickedRows, &taken);
}

QSet<qsizetype> ImportMatcher::matchTransfers(const QList<ImportRow>& rows, const ImportNames& names,
    const QList<RowTexts>& texts, QHash<QString, int>* unmatched, QSet<qint64>* takenBills) const
{
    // A transfer is listed by both of its accounts, and the two lists may come in different files
    // (one per account), a few days apart and with other payees: one already in the book from the
    // same account to the same account with the same amount, nearest day first, is this one. A
    // statement of one of the accounts lists it as money out or in without a category (a bank's
    // statement of a top-up of a wallet): that is the same transfer too, where the bank's row names
    // the platform a platform's move went through. Each of the book's transfers answers for one
    // row, so two real transfers of a week stay two.
    QSet<qsizetype> matched;
    if (bookTransfers.isEmpty())
        return matched;
    std::vector<bool> taken(size_t(bookTransfers.size()), false);
    const auto take = [&](const QList<int>& candidates, qint64 day, int distance, bool side, bool named, qint64 cents) {
        for (int candidate : candidates) {
            const BookTransfer& bill = bookTransfers.at(candidate);
            if (taken[size_t(candidate)] || std::abs(bill.day - day) != distance)
                continue;
            if (side && bill.platform && !platformSide(cents, named, distance))
                continue;
            taken[size_t(candidate)] = true;
            takenBills->insert(bill.rowId);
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
        else if ((row.kind == MBill::Expense || row.kind == MBill::Income) && texts.at(index).uncategorised
            && !texts.at(index).platform)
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
                if (take(candidates, row.date.toJulianDay(), distance, which == &sides, texts.at(index).namesPlatform,
                        toCents(row.amount)))
                    matched.insert(index);
            }
        }
    }
    return matched;
}

template <typename Like>
bool ImportMatcher::takeBill(const std::vector<NearBill>& bills, const QList<QPair<QString, qint64>>& sides,
    QSet<qint64>* taken, Like like, qint64* rowId)
{
    for (const auto& [account, cents] : sides) {
        NearBill key;
        key.side = sideKey(account, cents);
        const auto [first, last] = std::equal_range(bills.cbegin(), bills.cend(), key);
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

QList<QPair<QString, qint64>> ImportMatcher::sidesOf(const ImportRow& row, const ImportNames& names)
{
    const qint64 cents = toCents(row.amount);
    QList<QPair<QString, qint64>> sides { { names.use(row.refs.account).id, cents } };
    if (row.kind == MBill::Transfer)
        sides.append({ names.use(row.refs.toAccount).id, -cents });
    return sides;
}

ImportMatcher::BookBill ImportMatcher::bookBill(qint64 rowId)
{
    QSqlQuery query;
    query.prepare(QStringLiteral("select id, date, title, account_id, amount from tbl_bill where rowid=?"));
    query.addBindValue(rowId);
    if (!query.exec() || !query.next())
        return {};
    return { query.value(0).toString(), query.value(1).toString(), query.value(2).toString(), query.value(3).toString(),
        toCents(query.value(4).toDouble()) };
}

QSet<qint64> ImportMatcher::repeatedBills(
    const QList<ImportRow>& rows, const ImportNames& names, const QList<RowTexts>& texts) const
{
    QSet<qint64> taken;
    qint64 rowId = 0;
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const ImportRow& row = rows.at(index);
        if (row.status != Status::Duplicate || row.kind == MBill::Transfer)
            continue;
        const quint32 title = texts.at(index).title;
        const qint64 day = row.date.toJulianDay();
        takeBill(
            nearBills, sidesOf(row, names), &taken,
            [&](const NearBill& bill) { return bill.day == day && bill.title == title; }, &rowId);
    }
    return taken;
}

void ImportMatcher::markPlatformPayments(QList<ImportRow>* rows, const ImportNames& names, const QList<RowTexts>& texts,
    const QSet<int>& tickedRows, QSet<qint64>* taken) const
{
    // A payment made by card through a payment platform is listed by both: the platform's row and
    // the bank's, which names the platform and posts up to a few days later. Whichever statement
    // came first, the other's row of the same amount on the same card is that payment. Nearest day
    // first, each bill for one row.
    if (sideBills.empty() && platformBills.empty())
        return;
    QList<QPair<qsizetype, qint64>> found;
    QSet<qsizetype> paired;
    for (int distance = 0; distance <= PlatformDays; ++distance) {
        for (qsizetype index = 0; index < rows->size(); ++index) {
            const ImportRow& row = rows->at(index);
            const RowTexts& rowTexts = texts.at(index);
            if (row.status != Status::New || row.kind == MBill::Transfer || paired.contains(index)
                || (!rowTexts.platform && !(rowTexts.namesPlatform && rowTexts.uncategorised)))
                continue;
            const qint64 day = row.date.toJulianDay();
            qint64 rowId = 0;
            // A platform's row finds the bank's listing, a bank's row the platform's.
            const bool platform = rowTexts.platform;
            if (takeBill(
                    platform ? sideBills : platformBills, sidesOf(row, names), taken,
                    [&](const NearBill& bill) {
                        return std::abs(bill.day - day) == distance && (!platform || bill.namesPlatform);
                    },
                    &rowId)) {
                paired.insert(index);
                found.append({ index, rowId });
            }
        }
    }
    for (const auto& [index, rowId] : std::as_const(found)) {
        ImportRow& row = (*rows)[index];
        const BookBill bill = bookBill(rowId);
        row.status = Status::Duplicate;
        row.reason = (texts.at(index).platform ? QObject::tr("账本中 %1 的“%2”是银行对这笔支付的记录")
                                               : QObject::tr("账本中 %1 的“%2”是支付平台对这笔支付的记录"))
                         .arg(bill.date, bill.title);
        row.ticked = tickedRows.contains(int(index));
    }
}

void ImportMatcher::markConversions(QList<ImportRow>* rows, const ImportNames& names, const QList<RowTexts>& texts,
    QSet<qint64>* taken, QHash<int, Conversion>* conversions) const
{
    // A move between two of the household's own accounts, of which the statements of the accounts
    // (a bank's, which does not name the wallet) were imported first: the book has their sides as
    // expenses or incomes without a category, of the same amount the same way, within the days a
    // transfer's two listings may lie apart (a platform's move: those the bank's row naming the
    // platform may lie apart). One bill becomes the transfer and the other account's goes, so that
    // every balance is true and no movement is counted twice. Nearest day first, each bill for one
    // move.
    if (sideBills.empty())
        return;
    // The bill of the book that is side (an account and the amount as it sees it) of the move of the
    // row at index, distance days from it; its row in *rowId.
    const auto takeSide = [&](qsizetype index, const QPair<QString, qint64>& side, int distance, qint64* rowId) {
        const qint64 day = rows->at(index).date.toJulianDay();
        const bool platform = texts.at(index).platform;
        const qint64 cents = side.second;
        return takeBill(
            sideBills, { side }, taken,
            [=](const NearBill& bill) {
                return std::abs(bill.day - day) == distance
                    && (!platform || platformSide(cents, bill.namesPlatform, distance));
            },
            rowId);
    };
    QList<QPair<qsizetype, qint64>> found;
    QSet<qsizetype> converted;
    for (int distance = 0; distance <= ImportRecord::TransferDays; ++distance) {
        for (qsizetype index = 0; index < rows->size(); ++index) {
            const ImportRow& row = rows->at(index);
            if (row.status != Status::New || row.kind != MBill::Transfer || converted.contains(index))
                continue;
            qint64 rowId = 0;
            for (const QPair<QString, qint64>& side : sidesOf(row, names)) {
                if (takeSide(index, side, distance, &rowId)) {
                    converted.insert(index);
                    found.append({ index, rowId });
                    break;
                }
            }
        }
    }
    for (const auto& [index, rowId] : std::as_const(found)) {
        ImportRow& row = (*rows)[index];
        const QString& accountId = names.use(row.refs.account).id;
        const QString& toAccountId = names.use(row.refs.toAccount).id;
        const qint64 cents = toCents(row.amount);
        // The accounts were compared by their hashes: the bill changes only when it is the move's.
        const BookBill bill = bookBill(rowId);
        const bool fromSide = bill.accountId == accountId && bill.cents == cents;
        if (bill.id.isEmpty() || !(fromSide || (bill.accountId == toAccountId && bill.cents == -cents)))
            continue;
        // The other account's own listing of the move, when the book has it too.
        const QPair<QString, qint64> other = fromSide ? qMakePair(toAccountId, -cents) : qMakePair(accountId, cents);
        BookBill removed;
        qint64 otherRowId = 0;
        for (int distance = 0; distance <= ImportRecord::TransferDays && removed.id.isEmpty(); ++distance) {
            if (takeSide(index, other, distance, &otherRowId)) {
                removed = bookBill(otherRowId);
                if (removed.accountId != other.first || removed.cents != other.second)
                    removed = BookBill();
            }
        }
        row.status = Status::Converts;
        row.ticked = true;
        row.reason = removed.id.isEmpty()
            ? QObject::tr("账本中 %1 的“%2”是这笔转账的另一方，将改为这笔转账").arg(bill.date, bill.title)
            : QObject::tr("账本中 %1 的“%2”和 %3 的“%4”是这笔转账的两方，前者将改为这笔转账，后者将删除")
                  .arg(bill.date, bill.title, removed.date, removed.title);
        conversions->insert(int(index), Conversion { bill.id, removed.id });
    }
}

void ImportMatcher::markPossibleDuplicates(QList<ImportRow>* rows, const ImportNames& names,
    const QList<RowTexts>& texts, const QSet<int>& tickedRows, QSet<qint64>* taken) const
{
    // The same movement in two statements (a card's payment in the bank's statement and in the
    // payment platform's bill) carries two titles: a row like a bill of the book in account, amount
    // and day, give or take one, is shown beside it and booked only when ticked. A bank's row that
    // names no platform and a platform's payment are at most the same day's.
    QList<QPair<qsizetype, qint64>> found;
    for (qsizetype index = 0; index < rows->size(); ++index) {
        const ImportRow& row = rows->at(index);
        if (row.status != Status::New)
            continue;
        const RowTexts& rowTexts = texts.at(index);
        const qint64 day = row.date.toJulianDay();
        qint64 rowId = 0;
        const auto like = [&](const NearBill& bill) {
            const bool unnamedBank
                = rowTexts.platform ? !bill.platform && !bill.namesPlatform : bill.platform && !rowTexts.namesPlatform;
            return std::abs(bill.day - day) <= (unnamedBank ? 0 : 1) && bill.title != rowTexts.title;
        };
        if (takeBill(nearBills, sidesOf(row, names), taken, like, &rowId))
            found.append({ index, rowId });
    }
    for (const auto& [index, rowId] : std::as_const(found)) {
        ImportRow& row = (*rows)[index];
        const BookBill bill = bookBill(rowId);
        row.status = Status::PossibleDuplicate;
        row.reason = QObject::tr("可能与账本中 %1 的“%2”是同一笔").arg(bill.date, bill.title);
        row.ticked = tickedRows.contains(int(index));
    }
}
