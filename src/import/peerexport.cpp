#include "import/peerexport.h"

#include <algorithm>
#include <functional>
#include <limits>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringBuilder>

namespace {

using Role = ColumnRole::Role;
using Layout = PeerExport::Layout;

const qint64 UnknownDay = std::numeric_limits<qint64>::min();
const QChar KeySeparator(0x1F);

int columnOf(const QStringList& header, QLatin1String heading)
{
    for (qsizetype i = 0; i < header.size(); ++i) {
        if (header.at(i).trimmed().compare(heading, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

QString fieldOf(const ImportRecord& record, int column)
{
    return column >= 0 && column < record.fields.size() ? record.fields.at(column).trimmed() : QString();
}

QString centsText(qint64 cents)
{
    return QString::number(double(cents) / 100.0, 'f', 2);
}

// The levels of a GnuCash account's full name ("Expenses:Food:Dining").
QStringList levelsOf(const QString& name)
{
    QStringList levels = name.split(QLatin1Char(':'));
    for (QString& level : levels)
        level = level.trimmed();
    levels.removeAll(QString());
    return levels;
}

QString leafOf(const QString& name)
{
    const QStringList levels = levelsOf(name);
    return levels.isEmpty() ? name.trimmed() : levels.constLast();
}

// True for a full name under the top-level accounts that stand for where money went or came from
// rather than where it is: expenses, income and equity (the opening balances).
bool isCategoryAccount(const QString& name)
{
    static const QStringList roots { QStringLiteral("expenses"), QStringLiteral("expense"), QStringLiteral("income"),
        QStringLiteral("incomes"), QStringLiteral("equity"), QStringLiteral("支出"), QStringLiteral("费用"),
        QStringLiteral("收入"), QStringLiteral("权益"), QStringLiteral("所有者权益") };
    const QStringList levels = levelsOf(name);
    return !levels.isEmpty() && roots.contains(levels.constFirst().toLower());
}

// The category of a category account, as the import reads categories: the levels under the
// top-level one.
QString categoryOf(const QString& name)
{
    QStringList levels = levelsOf(name);
    if (levels.size() > 1)
        levels.removeFirst();
    return levels.join(QLatin1Char(':'));
}

// A record that could not be joined stands for the rows of its transaction.
ImportRecord refusedTransaction(int line, const QString& reason)
{
    ImportRecord record;
    record.line = line;
    record.problem = reason;
    return record;
}

// The bills of a transaction, written as records.
class Bills {
public:
    Bills(const ImportRecord& first, int group)
        : first(first)
        , group(group)
    {
    }

    // Money in (positive) or out of account, for category (empty: none).
    void add(const QString& account, qint64 cents, const QString& category, const QString& memo)
    {
        ImportRecord record = start(memo);
        record.set(Role::Account, account);
        record.set(Role::Amount, centsText(cents));
        record.set(Role::Category, category);
        records.append(std::move(record));
    }
    void transfer(const QString& from, const QString& to, qint64 cents, const QString& memo)
    {
        ImportRecord record = start(memo);
        record.set(Role::Account, from);
        record.set(Role::ToAccount, to);
        record.set(Role::Amount, centsText(-std::abs(cents)));
        records.append(std::move(record));
    }

    QList<ImportRecord> records;

private:
    ImportRecord start(const QString& memo) const
    {
        ImportRecord record = ImportRecord::compact(first.line);
        record.group = group;
        record.set(Role::Date, first.value(Role::Date));
        record.set(Role::Title, first.value(Role::Title));
        record.set(Role::Description, memo.isEmpty() ? first.value(Role::Description) : memo);
        return record;
    }

    const ImportRecord& first;
    int group = 0;
};

// The rows of each transaction by key, in the order of the file.
QList<QList<int>> groupsOf(const QList<ImportRecord>& records, const std::function<QString(const ImportRecord&)>& key)
{
    QList<QList<int>> groups;
    QHash<QString, int> index;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QString k = records.at(i).problem.isEmpty() ? key(records.at(i)) : QString();
        if (k.isEmpty()) {
            groups.append(QList<int> { int(i) });
            continue;
        }
        const auto known = index.constFind(k);
        if (known != index.constEnd()) {
            groups[known.value()].append(int(i));
        } else {
            index.insert(k, int(groups.size()));
            groups.append(QList<int> { int(i) });
        }
    }
    return groups;
}

// The amount of each row of a group in cents; false, with a record saying why added to result, when
// one cannot be read (the transaction is booked whole or not at all).
bool rowCents(
    const QList<ImportRecord>& records, const QList<int>& group, QList<qint64>* cents, PeerExport::Result* result)
{
    for (int index : group) {
        const ImportRecord& record = records.at(index);
        QString reason = record.problem;
        qint64 value = 0;
        if (reason.isEmpty() && !ValueParser::parseCents(record.value(Role::Amount), &value, &reason)) {
            if (group.size() > 1)
                reason = QObject::tr("第 %1 行：%2").arg(record.line).arg(reason);
        }
        if (!reason.isEmpty()) {
            result->records.append(refusedTransaction(records.at(group.constFirst()).line, reason));
            return false;
        }
        cents->append(value);
    }
    return true;
}

struct LedgerSplit {
    QString account;
    QString category;
    QString memo;
    qint64 cents = 0;
};

// The bills of a transaction of GnuCash splits: each category split booked on the household's
// accounts that paid it (or got it), what is left between the household's accounts as transfers.
void bookSplits(QList<LedgerSplit> money, const QList<LedgerSplit>& categories, Bills* bills)
{
    // One account in two splits is one change of its balance.
    for (qsizetype i = 0; i < money.size(); ++i) {
        for (qsizetype j = money.size() - 1; j > i; --j) {
            if (money.at(j).account == money.at(i).account) {
                money[i].cents += money.at(j).cents;
                money.removeAt(j);
            }
        }
    }
    if (money.size() == 1) {
        // With one account of the household each category is money in or out of it, as a whole: a
        // salary in, the tax taken off it out.
        for (const LedgerSplit& category : categories) {
            bills->add(money.constFirst().account, -category.cents, category.category, category.memo);
            money.first().cents += category.cents;
        }
    } else {
        QList<LedgerSplit> unpaid;
        for (const LedgerSplit& category : categories) {
            // An expense (positive on its category) is paid by the accounts the money left, an
            // income goes to those it came into.
            qint64 need = category.cents;
            for (LedgerSplit& account : money) {
                if (need == 0)
                    break;
                if ((need > 0) == (account.cents < 0) && account.cents != 0) {
                    const qint64 take = need > 0 ? std::min(need, -account.cents) : std::max(need, -account.cents);
                    bills->add(account.account, -take, category.category, category.memo);
                    account.cents += take;
                    need -= take;
                }
            }
            if (need != 0)
                unpaid.append({ QString(), category.category, category.memo, need });
        }
        // Categories that pay each other pass through the first account, in and out.
        for (const LedgerSplit& category : std::as_const(unpaid))
            bills->add(money.constFirst().account, -category.cents, category.category, category.memo);
    }
    for (LedgerSplit& from : money) {
        for (LedgerSplit& to : money) {
            if (from.cents >= 0)
                break;
            if (to.cents <= 0)
                continue;
            const qint64 take = std::min(-from.cents, to.cents);
            bills->transfer(from.account, to.account, take, QString());
            from.cents += take;
            to.cents -= take;
        }
    }
    // A transaction that does not balance: what is left is money in or out.
    for (const LedgerSplit& account : std::as_const(money)) {
        if (account.cents != 0)
            bills->add(account.account, account.cents, QString(), QString());
    }
}

PeerExport::Result joinGnuCashFull(const QStringList& header, const QList<ImportRecord>& records)
{
    const int id = columnOf(header, QLatin1String("Transaction ID"));
    const int fullName = columnOf(header, QLatin1String("Full Account Name"));
    const int memo = columnOf(header, QLatin1String("Memo"));
    PeerExport::Result result;
    int groupNumber = 0;
    for (const QList<int>& group : groupsOf(records, [id](const ImportRecord& r) { return fieldOf(r, id); })) {
        const ImportRecord& first = records.at(group.constFirst());
        QList<qint64> cents;
        if (!rowCents(records, group, &cents, &result))
            continue;
        QList<LedgerSplit> money;
        QList<LedgerSplit> categories;
        for (qsizetype i = 0; i < group.size(); ++i) {
            const ImportRecord& row = records.at(group.at(i));
            const QString full = fieldOf(row, fullName);
            if (cents.at(i) == 0)
                continue;
            if (isCategoryAccount(full)) {
                categories.append({ QString(), categoryOf(full), fieldOf(row, memo), cents.at(i) });
            } else {
                const QString shortName = row.value(Role::Account).trimmed();
                money.append({ shortName.isEmpty() ? leafOf(full) : shortName, QString(), QString(), cents.at(i) });
            }
        }
        if (money.isEmpty()) {
            result.records.append(refusedTransaction(first.line,
                categories.isEmpty() ? QObject::tr("这笔交易的金额都是零（如作废的交易）")
                                     : QObject::tr("这笔交易只涉及收支类别，没有资产或负债账户")));
            continue;
        }
        Bills bills(first, 0);
        bookSplits(money, categories, &bills);
        // The bills of one transaction are booked all or none.
        if (bills.records.size() > 1) {
            ++groupNumber;
            for (ImportRecord& record : bills.records)
                record.group = groupNumber;
        }
        result.records.append(std::move(bills.records));
    }
    return result;
}

PeerExport::Result joinGnuCashSimple(const QStringList& header, const QList<ImportRecord>& records)
{
    const int number = columnOf(header, QLatin1String("Number"));
    PeerExport::Result result;
    // The leaves of the category accounts the rows name: a row of such an account is the category's
    // side of an expense or income (when the expense accounts were exported too). And the
    // household's accounts the file lists.
    QHash<QString, QString> categoryLeaves;
    QSet<QString> accounts;
    for (const ImportRecord& row : records) {
        const QString other = row.value(Role::Category).trimmed();
        if (row.problem.isEmpty() && isCategoryAccount(other))
            categoryLeaves.insert(leafOf(other), other);
    }
    for (const ImportRecord& row : records) {
        const QString own = row.value(Role::Account).trimmed();
        if (row.problem.isEmpty() && !isCategoryAccount(own) && !categoryLeaves.contains(leafOf(own)))
            accounts.insert(leafOf(own));
    }
    const auto key = [number](const ImportRecord& row) -> QString {
        return row.value(Role::Date).trimmed() % KeySeparator % fieldOf(row, number) % KeySeparator
            % row.value(Role::Title).trimmed();
    };
    for (const QList<int>& group : groupsOf(records, key)) {
        const ImportRecord& first = records.at(group.constFirst());
        QList<qint64> cents;
        if (!rowCents(records, group, &cents, &result))
            continue;
        // Each row as the movement it lists, seen from the household's account, and which of the
        // movement's two sides listed it; a movement listed from both sides is one bill.
        struct Movement {
            QString account;
            QString other;
            bool transfer = false;
            qint64 cents = 0;
            const ImportRecord* row = nullptr;
            int listings[2] = { 0, 0 };
        };
        QList<Movement> movements;
        for (qsizetype i = 0; i < group.size(); ++i) {
            const ImportRecord& row = records.at(group.at(i));
            const QString own = row.value(Role::Account).trimmed();
            const QString other = row.value(Role::Category).trimmed();
            Movement movement;
            movement.row = &row;
            int side = 0;
            const QString ownCategory = isCategoryAccount(own) ? own : categoryLeaves.value(leafOf(own), QString());
            if (!isCategoryAccount(other) && !ownCategory.isEmpty() && !other.isEmpty()) {
                // The category's side: the money went the other way on the household's account.
                movement.account = leafOf(other);
                movement.other = ownCategory;
                movement.cents = -cents.at(i);
                side = 1;
            } else if (isCategoryAccount(other) || other.isEmpty()
                || (!other.contains(QLatin1Char(':')) && !accounts.contains(other))) {
                // An expense or income; a name that is no account's ("-- LedgerSplit Transaction --")
                // leaves the category open.
                movement.account = leafOf(own);
                movement.other = isCategoryAccount(other) ? other : QString();
                movement.cents = cents.at(i);
            } else {
                // Between two of the household's accounts: from the one the money left.
                movement.transfer = true;
                const bool into = cents.at(i) > 0;
                movement.account = into ? leafOf(other) : leafOf(own);
                movement.other = into ? leafOf(own) : leafOf(other);
                movement.cents = std::abs(cents.at(i));
                side = into ? 1 : 0;
            }
            const auto same = std::find_if(movements.begin(), movements.end(), [&](const Movement& known) {
                return known.transfer == movement.transfer && known.account == movement.account
                    && known.other == movement.other && known.cents == movement.cents;
            });
            if (same != movements.end()) {
                ++same->listings[side];
            } else {
                movement.listings[side] = 1;
                movements.append(movement);
            }
        }
        Bills bills(first, 0);
        for (const Movement& movement : std::as_const(movements)) {
            const int times = std::max(movement.listings[0], movement.listings[1]);
            result.joined += movement.listings[0] + movement.listings[1] - times;
            for (int i = 0; i < times; ++i) {
                if (movement.transfer)
                    bills.transfer(movement.account, movement.other, movement.cents, QString());
                else if (movement.cents != 0)
                    bills.add(movement.account, movement.cents, categoryOf(movement.other), QString());
            }
        }
        result.records.append(std::move(bills.records));
    }
    return result;
}

PeerExport::Result joinHomeBank(const QStringList& header, QList<ImportRecord> records, ValueParser::DateOrder order)
{
    const int paymode = columnOf(header, QLatin1String("paymode"));
    PeerExport::Result result;
    struct Listing {
        int record = 0;
        QString account;
        qint64 cents = 0;
        qint64 day = UnknownDay;
    };
    QList<Listing> listings;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const ImportRecord& record = records.at(i);
        if (!record.problem.isEmpty() || fieldOf(record, paymode) != QLatin1String("5"))
            continue;
        Listing listing;
        listing.record = int(i);
        listing.account = record.value(Role::Account).trimmed();
        QDate date;
        if (ValueParser::parseCents(record.value(Role::Amount), &listing.cents)
            && ValueParser::parseDate(record.value(Role::Date), order, &date))
            listing.day = date.toJulianDay();
        listings.append(listing);
    }
    // Opposite amounts in two accounts, nearest days first.
    QList<int> partner(listings.size(), -1);
    for (int distance = 0; distance <= ImportRecord::TransferDays; ++distance) {
        for (qsizetype i = 0; i < listings.size(); ++i) {
            const Listing& one = listings.at(i);
            if (partner.at(i) >= 0 || one.day == UnknownDay || one.account.isEmpty() || one.cents == 0)
                continue;
            for (qsizetype j = i + 1; j < listings.size(); ++j) {
                const Listing& other = listings.at(j);
                if (partner.at(j) < 0 && other.day != UnknownDay && other.cents == -one.cents
                    && !other.account.isEmpty() && other.account != one.account
                    && std::abs(other.day - one.day) == distance) {
                    partner[i] = int(j);
                    partner[j] = int(i);
                    break;
                }
            }
        }
    }
    QList<bool> dropped(records.size(), false);
    for (qsizetype i = 0; i < listings.size(); ++i) {
        const Listing& one = listings.at(i);
        if (partner.at(i) < 0) {
            result.notes.append({ records.at(one.record).line,
                QObject::tr("内部转账（付款方式5）在另一个账户中没有对应的一行，按收支导入") });
            continue;
        }
        const Listing& other = listings.at(partner.at(i));
        if (other.record < one.record)
            continue;
        // The listing first in the file is booked, on its own day.
        const ImportRecord& row = records.at(one.record);
        Bills bills(row, row.group);
        const QString memo
            = row.value(Role::Description).isEmpty() ? records.at(other.record).value(Role::Description) : QString();
        if (one.cents < 0)
            bills.transfer(one.account, other.account, one.cents, memo);
        else
            bills.transfer(other.account, one.account, one.cents, memo);
        records[one.record] = std::move(bills.records.first());
        dropped[other.record] = true;
        ++result.joined;
    }
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (!dropped.at(i))
            result.records.append(std::move(records[i]));
    }
    return result;
}

} // namespace

PeerExport::Layout PeerExport::layoutOf(const QStringList& header)
{
    const auto has = [&header](const char* heading) { return columnOf(header, QLatin1String(heading)) >= 0; };
    if (has("Transaction ID") && has("Full Account Name"))
        return Layout::GnuCashFull;
    if (has("Full Category Path") && has("Account Name"))
        return Layout::GnuCashSimple;
    if (has("paymode") && has("amount"))
        return Layout::HomeBank;
    return Layout::None;
}

ValueParser::DateOrder PeerExport::dateOrder(Layout layout)
{
    return layout == Layout::HomeBank ? ValueParser::DateOrder::DayMonth : ValueParser::DateOrder::Unknown;
}

PeerExport::Result PeerExport::join(
    Layout layout, const QStringList& header, QList<ImportRecord> records, ValueParser::DateOrder order)
{
    switch (layout) {
    case Layout::GnuCashFull:
        return joinGnuCashFull(header, records);
    case Layout::GnuCashSimple:
        return joinGnuCashSimple(header, records);
    case Layout::HomeBank:
        return joinHomeBank(
            header, std::move(records), order == ValueParser::DateOrder::Unknown ? dateOrder(layout) : order);
    case Layout::None:
        break;
    }
    Result result;
    result.records = std::move(records);
    return result;
}
