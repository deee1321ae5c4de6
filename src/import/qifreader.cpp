#include "import/qifreader.h"

#include <algorithm>
#include <limits>

#include <QObject>
#include <QSet>
#include <QStringList>

#include "import/valueparser.h"

namespace {

using Role = ColumnRole::Role;

struct Split {
    QString category;
    QString memo;
    QString amount;
};

struct Transaction {
    int line = 0;
    QString date;
    QString amount;
    QString payee;
    QString memo;
    QString category;
    QList<Split> splits;
    bool empty() const { return line == 0; }
};

// The account kind of a section type; empty for a section the import does not read.
QString accountKindOf(const QString& type)
{
    const QString t = type.simplified().toLower();
    if (t == QLatin1String("bank"))
        return QStringLiteral("card");
    if (t == QLatin1String("cash"))
        return QStringLiteral("cash");
    if (t == QLatin1String("ccard"))
        return QStringLiteral("credit");
    if (t == QLatin1String("oth a") || t == QLatin1String("oth l"))
        return QStringLiteral("other");
    return QString();
}

// Lists of categories, classes and memorised transactions name no bill.
bool isList(const QString& type)
{
    const QString t = type.simplified().toLower();
    return t == QLatin1String("cat") || t == QLatin1String("class") || t == QLatin1String("memorized")
        || t == QLatin1String("prices") || t == QLatin1String("security");
}

// The day of a half whose date no order reads.
const qint64 NoDay = std::numeric_limits<qint64>::min();

using Section = QifReader::Section;

class Reader {
public:
    Reader(const QStringList& accounts, ValueParser::DateOrder order)
        : userAccounts(accounts)
        , order(order)
    {
    }

    void line(int number, QStringView text);
    void finish();

    QifReader::Result result;

private:
    // A record that names an account in brackets: a transfer to or from another account, or the
    // opening balance of its own. Which, and which way, is known once every section has its account.
    struct Half {
        qsizetype record = 0;
        int section = 0;
        QString target;
        // The amount as its section lists it; readable false when it cannot be read.
        qint64 cents = 0;
        bool readable = false;
        QString date;
        qint64 day = NoDay;
        // The accounts and amount of a transfer, for pairing; empty for the opening balance.
        QString key;
    };

    void startSection(int number, const QString& type);
    void endTransaction();
    void emitBill(const Transaction& t, const QString& category, const QString& memo, const QString& amount, int group);
    void readDays();
    void nameSections();
    void placeAccounts();
    void pairTransfers();
    // The account a transfer's bracket stands for: the name itself, or the section's account it
    // is another name of.
    QString accountOf(const QString& target) const { return aliases.value(target, target); }
    // The index of the section whose account is name, or -1.
    int sectionNamed(const QString& name) const;
    // The one copy of a text that many transactions repeat (dates, payees, categories).
    QString shared(const QString& text);

    QStringList userAccounts;
    ValueParser::DateOrder order;
    QString account;
    QString sectionType;
    bool readSection = false;
    bool inAccountBlock = false;
    QString blockName;
    QString blockType;
    // The section being read (an index of result.sections), or -1 outside one the import reads.
    int section = -1;
    int unnamedSections = 0;
    // The first record of each section.
    QList<qsizetype> sectionStarts;
    int groups = 0;
    Transaction current;
    QList<Half> halves;
    // Other names the transfers give to the sections' accounts.
    QHash<QString, QString> aliases;
    QSet<QString> texts;
    // How many dates only one order of day and month reads, for each order.
    int monthDayDates = 0;
    int dayMonthDates = 0;
};

void Reader::line(int number, QStringView text)
{
    if (text.startsWith(QLatin1Char('!'))) {
        endTransaction();
        const QString header = text.mid(1).trimmed().toString();
        if (header.compare(QLatin1String("Account"), Qt::CaseInsensitive) == 0) {
            inAccountBlock = true;
            blockName.clear();
            blockType.clear();
        } else if (header.startsWith(QLatin1String("Type:"), Qt::CaseInsensitive)) {
            startSection(number, header.mid(5).trimmed());
        }
        // !Option and !Clear switches change nothing the import reads.
        return;
    }
    if (text.isEmpty())
        return;
    const QChar code = text.at(0);
    const QString value = text.mid(1).trimmed().toString();
    if (inAccountBlock) {
        if (code == QLatin1Char('N'))
            blockName = value;
        else if (code == QLatin1Char('T'))
            blockType = value;
        else if (code == QLatin1Char('^')) {
            account = blockName;
            if (!blockName.isEmpty() && !accountKindOf(blockType).isEmpty())
                result.accountKinds.insert(blockName, accountKindOf(blockType));
        }
        return;
    }
    if (code == QLatin1Char('^')) {
        endTransaction();
        return;
    }
    if (current.empty())
        current.line = number;
    switch (code.toLatin1()) {
    case 'D': {
        current.date = shared(value);
        const ValueParser::DateShape shape = ValueParser::dateShape(value);
        if (shape.monthDayPossible && !shape.dayMonthPossible)
            ++monthDayDates;
        else if (shape.dayMonthPossible && !shape.monthDayPossible)
            ++dayMonthDates;
        break;
    }
    case 'T':
        current.amount = value;
        break;
    case 'U':
        if (current.amount.isEmpty())
            current.amount = value;
        break;
    case 'P':
        current.payee = shared(value);
        break;
    case 'M':
        current.memo = value;
        break;
    case 'L':
        current.category = shared(value);
        break;
    case 'S':
        current.splits.append(Split { shared(value), QString(), QString() });
        break;
    case 'E':
        if (!current.splits.isEmpty())
            current.splits.last().memo = value;
        break;
    case '$':
        if (!current.splits.isEmpty())
            current.splits.last().amount = value;
        break;
    default:
        // N (number), C (cleared), A (address) and the rest name nothing a bill keeps.
        break;
    }
}

void Reader::startSection(int number, const QString& type)
{
    inAccountBlock = false;
    sectionType = type;
    readSection = !accountKindOf(sectionType).isEmpty();
    section = -1;
    if (!readSection)
        return;
    Section read;
    read.line = number;
    read.type = sectionType;
    if (!account.isEmpty()) {
        read.namedBy = Section::NamedBy::File;
        read.account = account;
    } else {
        // Sections the file names no account for take the user's accounts in their order.
        const QString given = userAccounts.value(unnamedSections++).trimmed();
        if (!given.isEmpty()) {
            read.namedBy = Section::NamedBy::User;
            read.account = given;
        }
    }
    section = int(result.sections.size());
    result.sections.append(read);
    sectionStarts.append(result.records.size());
}

void Reader::endTransaction()
{
    const Transaction t = std::move(current);
    current = Transaction();
    if (t.empty())
        return;
    if (!readSection) {
        // Investment and other sections hold no bill of this program; lists hold no bill at all.
        if (!isList(sectionType)) {
            ImportRecord record;
            record.line = t.line;
            record.problem = QObject::tr("QIF的“%1”部分不能导入").arg(sectionType);
            result.records.append(record);
        }
        return;
    }
    if (t.splits.isEmpty()) {
        emitBill(t, t.category, t.memo, t.amount, 0);
        return;
    }
    // A split is booked whole or not at all: every part must be read, and what the parts leave of
    // the total is one more part.
    const auto refuse = [&](const QString& reason) {
        ImportRecord record;
        record.line = t.line;
        record.problem = reason;
        result.records.append(record);
    };
    qint64 parts = 0;
    for (qsizetype i = 0; i < t.splits.size(); ++i) {
        qint64 cents = 0;
        QString reason;
        if (!ValueParser::parseCents(t.splits.at(i).amount, &cents, &reason))
            return refuse(QObject::tr("拆分的第 %1 部分：%2").arg(i + 1).arg(reason));
        parts += cents;
    }
    qint64 total = parts;
    QString reason;
    if (!t.amount.isEmpty() && !ValueParser::parseCents(t.amount, &total, &reason))
        return refuse(reason);
    const int group = ++groups;
    for (const Split& split : t.splits)
        emitBill(t, split.category, split.memo.isEmpty() ? t.memo : split.memo, split.amount, group);
    if (total != parts) {
        const QString rest = QString::number(double(total - parts) / 100.0, 'f', 2);
        emitBill(t, QString(), t.memo, rest, group);
        result.notes.append({ t.line,
            QObject::tr("拆分各部分合计 %1，与总额 %2 相差 %3，差额记为“未分类”")
                .arg(QString::number(double(parts) / 100.0, 'f', 2), QString::number(double(total) / 100.0, 'f', 2),
                    rest) });
    }
}

void Reader::emitBill(
    const Transaction& t, const QString& category, const QString& memo, const QString& amount, int group)
{
    // The account goes in once every section has its own (placeAccounts).
    ImportRecord record = ImportRecord::compact(t.line);
    record.group = group;
    record.set(Role::Date, t.date);
    record.set(Role::Title, t.payee);
    record.set(Role::Description, memo);
    record.set(Role::Amount, amount);
    ++result.sections[section].bills;

    QString target;
    if (category.startsWith(QLatin1Char('[')) && category.contains(QLatin1Char(']')))
        target = category.mid(1, category.indexOf(QLatin1Char(']')) - 1).trimmed();
    if (target.isEmpty()) {
        // A category may carry a class after "/"; a bill keeps the category.
        record.set(Role::Category,
            category.contains(QLatin1Char('/')) ? shared(category.section(QLatin1Char('/'), 0, 0).trimmed())
                                                : category);
        result.records.append(std::move(record));
        return;
    }
    Half half;
    half.record = result.records.size();
    half.section = section;
    half.target = shared(target);
    half.readable = ValueParser::parseCents(amount, &half.cents);
    half.date = t.date;
    half.date.remove(QLatin1Char(' '));
    halves.append(std::move(half));
    result.records.append(std::move(record));
}

int Reader::sectionNamed(const QString& name) const
{
    for (qsizetype i = 0; i < result.sections.size(); ++i) {
        if (result.sections.at(i).account == name)
            return int(i);
    }
    return -1;
}

QString Reader::shared(const QString& text)
{
    const auto known = texts.constFind(text);
    if (known != texts.constEnd())
        return *known;
    texts.insert(text);
    return text;
}

void Reader::finish()
{
    endTransaction();
    readDays();
    nameSections();
    placeAccounts();
    pairTransfers();
}

void Reader::readDays()
{
    // The halves' days in the order the user chose, or the one the file's dates show; a date no
    // order reads pairs only with the same text.
    ValueParser::DateOrder used = order;
    if (used == ValueParser::DateOrder::Unknown)
        used = monthDayDates > 0 && dayMonthDates == 0 ? ValueParser::DateOrder::MonthDay
            : dayMonthDates > 0 && monthDayDates == 0  ? ValueParser::DateOrder::DayMonth
                                                       : ValueParser::DateOrder::Unknown;
    for (Half& half : halves) {
        QDate date;
        if (ValueParser::parseDate(half.date, used, &date))
            half.day = date.toJulianDay();
    }
}

void Reader::nameSections()
{
    const bool unsettled = std::any_of(result.sections.cbegin(), result.sections.cend(),
        [](const Section& read) { return read.namedBy != Section::NamedBy::File; });
    if (!unsettled)
        return;
    // The two halves of a transfer between two sections: opposite amounts in two sections within
    // a few days, each naming an account in brackets, and no other half that could be either's
    // other half. Each half names the other's section.
    QHash<qint64, QList<int>> byAmount;
    for (qsizetype i = 0; i < halves.size(); ++i) {
        if (halves.at(i).readable && halves.at(i).day != NoDay && halves.at(i).cents != 0)
            byAmount[std::abs(halves.at(i).cents)].append(int(i));
    }
    QList<int> partner(halves.size(), -1);
    QList<int> partners(halves.size(), 0);
    for (const QList<int>& same : std::as_const(byAmount)) {
        for (qsizetype a = 0; a < same.size(); ++a) {
            for (qsizetype b = a + 1; b < same.size(); ++b) {
                const Half& one = halves.at(same.at(a));
                const Half& other = halves.at(same.at(b));
                if (one.cents != -other.cents || one.section == other.section || one.target == other.target
                    || std::abs(one.day - other.day) > ImportRecord::TransferDays)
                    continue;
                partner[same.at(a)] = same.at(b);
                partner[same.at(b)] = same.at(a);
                ++partners[same.at(a)];
                ++partners[same.at(b)];
            }
        }
    }
    // What a half says of the other's section: the section's account when it has none, or another
    // name of it when it has one the user gave or the transfers found. Until nothing more is learnt.
    for (bool learnt = true; learnt;) {
        learnt = false;
        for (qsizetype i = 0; i < halves.size(); ++i) {
            if (partners.at(i) != 1 || partners.at(partner.at(i)) != 1)
                continue;
            const Half& half = halves.at(i);
            const Half& other = halves.at(partner.at(i));
            const QString name = accountOf(half.target);
            Section& named = result.sections[other.section];
            // A name some section has already says nothing new (or contradicts what is known).
            if (sectionNamed(name) >= 0)
                continue;
            if (named.account.isEmpty()) {
                named.account = name;
                named.namedBy = Section::NamedBy::Transfers;
                result.notes.append(
                    { named.line, QObject::tr("“%1”部分没有写明账户，按文件中的转账记入“%2”").arg(named.type, name) });
            } else if (named.namedBy != Section::NamedBy::File) {
                aliases.insert(half.target, named.account);
                result.notes.append({ result.records.at(half.record).line,
                    QObject::tr("转账中的账户“%1”就是“%2”").arg(half.target, named.account) });
            } else {
                continue;
            }
            learnt = true;
        }
    }
}

void Reader::placeAccounts()
{
    for (qsizetype index = 0; index < result.sections.size(); ++index) {
        const Section& read = result.sections.at(index);
        const qsizetype end = index + 1 < sectionStarts.size() ? sectionStarts.at(index + 1) : result.records.size();
        if (!read.account.isEmpty() && !result.accountKinds.contains(read.account))
            result.accountKinds.insert(read.account, accountKindOf(read.type));
        const QString unnamed = read.account.isEmpty()
            ? QObject::tr("第 %1 行起的“%2”部分没有写明账户，请为它选择账户").arg(read.line).arg(read.type)
            : QString();
        for (qsizetype i = sectionStarts.at(index); i < end; ++i) {
            ImportRecord& record = result.records[i];
            if (!record.problem.isEmpty())
                continue;
            if (read.account.isEmpty()) {
                record.problem = unnamed;
                record.fields.clear();
            } else {
                record.set(Role::Account, read.account);
            }
        }
    }
    for (Half& half : halves) {
        const QString own = result.sections.at(half.section).account;
        ImportRecord& record = result.records[half.record];
        if (own.isEmpty())
            continue;
        const QString target = accountOf(half.target);
        if (!half.readable) {
            record.set(Role::ToAccount, target);
            continue;
        }
        // An account naming itself is the opening balance: money in or out like any other.
        if (target == own)
            continue;
        // Money that came in came from the other account.
        const QString& from = half.cents > 0 ? target : own;
        const QString& to = half.cents > 0 ? own : target;
        record.set(Role::Account, from);
        record.set(Role::ToAccount, to);
        record.set(Role::Amount, QString::number(-double(std::abs(half.cents)) / 100.0, 'f', 2));
        half.key = from + QChar(0x1F) + to + QChar(0x1F) + QString::number(std::abs(half.cents));
        if (half.day == NoDay)
            half.key += QChar(0x1F) + half.date;
    }
}

void Reader::pairTransfers()
{
    QList<Half> transfers;
    for (Half& half : halves) {
        if (!half.key.isEmpty())
            transfers.append(std::move(half));
    }
    halves = {};
    if (transfers.isEmpty())
        return;
    // The same accounts and amount, nearest days first, halves of two different sections.
    std::stable_sort(transfers.begin(), transfers.end(),
        [](const Half& a, const Half& b) { return a.key != b.key ? a.key < b.key : a.day < b.day; });
    QList<bool> paired(transfers.size(), false);
    QList<bool> dropped(result.records.size(), false);
    for (int distance = 0; distance <= ImportRecord::TransferDays; ++distance) {
        for (qsizetype i = 0; i < transfers.size(); ++i) {
            if (paired.at(i))
                continue;
            for (qsizetype j = i + 1; j < transfers.size() && transfers.at(j).key == transfers.at(i).key
                 && transfers.at(j).day - transfers.at(i).day <= distance;
                 ++j) {
                if (paired.at(j) || transfers.at(j).section == transfers.at(i).section
                    || transfers.at(j).day - transfers.at(i).day != distance)
                    continue;
                paired[i] = paired[j] = true;
                // The half listed first is booked, on its own day.
                dropped[std::max(transfers.at(i).record, transfers.at(j).record)] = true;
                ++result.pairedTransfers;
                break;
            }
        }
    }
    if (result.pairedTransfers == 0)
        return;
    // Closed up in place: a second list of a large file's records would double their room.
    qsizetype kept = 0;
    for (qsizetype i = 0; i < result.records.size(); ++i) {
        if (dropped.at(i))
            continue;
        if (kept != i)
            result.records[kept] = std::move(result.records[i]);
        ++kept;
    }
    result.records.resize(kept);
}

} // namespace

bool QifReader::looksLikeQif(const QString& text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    const QString head = text.mid(start, 16);
    return head.startsWith(QLatin1String("!Type:"), Qt::CaseInsensitive)
        || head.startsWith(QLatin1String("!Account"), Qt::CaseInsensitive)
        || head.startsWith(QLatin1String("!Option"), Qt::CaseInsensitive);
}

QifReader::Result QifReader::read(const QString& text, const QStringList& accounts, ValueParser::DateOrder order)
{
    Reader reader(accounts, order);
    // Room for the records at once (a transaction ends in "^", a split has a record per "S" line):
    // a list that grows by halves holds the old and the new block at once when it grows.
    qsizetype expected = 0;
    for (qsizetype i = text.indexOf(QLatin1Char('\n')); i >= 0 && i + 1 < text.size();
         i = text.indexOf(QLatin1Char('\n'), i + 1)) {
        if (text.at(i + 1) == QLatin1Char('^') || text.at(i + 1) == QLatin1Char('S'))
            ++expected;
    }
    reader.result.records.reserve(expected);
    int number = 0;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        ++number;
        QStringView line = QStringView(text).mid(start, end - start);
        while (line.endsWith(QLatin1Char('\r')) || line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        reader.line(number, line);
        start = end + 1;
    }
    reader.finish();
    return std::move(reader.result);
}
