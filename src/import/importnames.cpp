#include "import/importnames.h"

#include <algorithm>

#include <QObject>
#include <QRegularExpression>
#include <QStringBuilder>

#include "data/maccount.h"
#include "data/mbill.h"
#include "data/mborrower.h"
#include "data/mcategory.h"
#include "data/mmember.h"
#include "import/namememory.h"

namespace {

const QChar NameSeparator(0x1F);
// The type under which the book remembers the account of a file whose rows name none.
const QLatin1Char FileAccountType('F');

// Why a name cannot become a record; empty when it can.
QString nameProblem(const QString& name)
{
    for (QChar c : name) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return QObject::tr("名称“%1”含有换行或控制字符").arg(name.simplified().left(20));
    }
    if (name.size() > ImportNames::MaxNameLength)
        return QObject::tr("名称“%1…”超过%2个字符").arg(name.left(10)).arg(ImportNames::MaxNameLength);
    return QString();
}

// The kinds of card a statement writes after the bank's name, and what each is.
struct CardKind {
    const char16_t* word;
    const char* kind;
};
const CardKind CardKinds[] = { { u"储蓄卡", "debit" }, { u"借记卡", "debit" }, { u"信用卡", "credit" },
    { u"贷记卡", "credit" }, { u"银行卡", "" } };

// The first length characters of text, one fewer where the last would split a pair of surrogates.
QString leftOf(const QString& text, qsizetype length)
{
    return text.left(length > 0 && text.at(length - 1).isHighSurrogate() ? length - 1 : length);
}

// A card's name cut to the longest name of a record by the end of its bank's name, its kind and last
// digits kept ("中国工商银行股份有限公司储蓄卡(1234)": "中国工商银行股份有限公储蓄卡(1234)"). Empty when
// name is no card, or its bank would keep less than two characters.
QString cutCard(const QString& name)
{
    ImportNames::Card card;
    if (!ImportNames::readCard(name, &card))
        return QString();
    const QString tail = name.mid(name.indexOf(card.bank) + card.bank.size()).trimmed();
    const qsizetype room = ImportNames::MaxNameLength - tail.size();
    return room < 2 ? QString() : leftOf(card.bank, room) + tail;
}

} // namespace

bool ImportNames::Card::sameAs(const Card& other) const
{
    return digits == other.digits && (bank.contains(other.bank) || other.bank.contains(bank))
        && (kind.isEmpty() || other.kind.isEmpty() || kind == other.kind);
}

bool ImportNames::readCard(const QString& text, Card* card)
{
    // Most names are no card: those are told without the expression.
    if (!text.endsWith(QLatin1Char(')')) && !text.endsWith(QChar(0xFF09)))
        return false;
    static const QRegularExpression named(QStringLiteral("^(.*)[(\\x{FF08}](\\d{4})[)\\x{FF09}]$"));
    const QRegularExpressionMatch match = named.match(text);
    if (!match.hasMatch())
        return false;
    QString bank = match.captured(1).trimmed();
    QString kind;
    for (const CardKind& cardKind : CardKinds) {
        const QString word = QString::fromUtf16(cardKind.word);
        if (bank.endsWith(word)) {
            bank.chop(word.size());
            kind = QLatin1String(cardKind.kind);
            break;
        }
    }
    bank = bank.trimmed();
    if (bank.isEmpty())
        return false;
    *card = Card { bank, kind, match.captured(2) };
    return true;
}

QChar ImportNames::typeKey(Type type)
{
    switch (type) {
    case Type::Account:
        return QLatin1Char('A');
    case Type::Category:
        return QLatin1Char('C');
    case Type::SubCategory:
        return QLatin1Char('S');
    case Type::Member:
        return QLatin1Char('M');
    case Type::Borrower:
        return QLatin1Char('B');
    }
    return QLatin1Char('?');
}

QString ImportNames::key(const ImportName& name)
{
    return typeKey(name.type) % NameSeparator % name.kind % NameSeparator % name.parent % NameSeparator % name.name;
}

void ImportNames::load()
{
    known.clear();
    knownById.clear();
    bookNames.clear();
    const auto add
        = [this](const ImportName& name, const QString& id, const QString& parentId, const QString& parentName) {
              const Known record { id, parentId, name.name, parentName };
              if (!known.contains(key(name)))
                  known.insert(key(name), record);
              knownById.insert(typeKey(name.type) % id, record);
              bookNames.insert(typeKey(name.type) % NameSeparator % name.name);
          };
    bookCards.clear();
    cardAccounts.clear();
    for (const MAccount* account : *MAccount::get()) {
        add(ImportName { Type::Account, QString(), QString(), account->getName() }, account->getId(), QString(),
            QString());
        Card card;
        if (readCard(account->getName(), &card))
            bookCards.append({ card, account->getName() });
    }
    for (const QLatin1String kind : { MBill::Expense, MBill::Income }) {
        for (const MCategory* category : *MCategory::get(kind)) {
            add(ImportName { Type::Category, kind, QString(), category->getName() }, category->getId(), QString(),
                QString());
            for (const MCategory* sub : category->getChildren())
                add(ImportName { Type::SubCategory, kind, category->getName(), sub->getName() }, sub->getId(),
                    category->getId(), category->getName());
        }
    }
    const QList<MMember*>& members = *MMember::get();
    for (const MMember* member : members)
        add(ImportName { Type::Member, QString(), QString(), member->getName() }, member->getId(), QString(),
            QString());
    bookFirstMember = members.isEmpty()
        ? Known()
        : Known { members.constFirst()->getId(), QString(), members.constFirst()->getName(), QString() };
    for (const MBorrower* borrower : *MBorrower::get())
        add(ImportName { Type::Borrower, QString(), QString(), borrower->getName() }, borrower->getId(), QString(),
            QString());

    mappings.clear();
    rememberedShortNames.clear();
    rememberedShortTaken.clear();
    fileAccounts.clear();
    for (const NameMemory::Entry& entry : NameMemory::read(QSqlDatabase::database())) {
        if (entry.type == FileAccountType) {
            if (knownById.contains(typeKey(Type::Account) % entry.recordId))
                fileAccounts.insert(entry.name, entry.recordId);
        } else if (!entry.shortName.isEmpty()) {
            rememberedShortNames.insert(entry.type % NameSeparator % entry.name, entry.shortName);
            rememberedShortTaken.insert(entry.type % NameSeparator % entry.shortName);
        } else if (knownById.contains(entry.type % entry.recordId)) {
            mappings.insert(
                entry.type % NameSeparator % entry.kind % NameSeparator % entry.parent % NameSeparator % entry.name,
                entry.recordId);
        }
    }
}

void ImportNames::clearUses()
{
    // Assigned empty rather than cleared: a cleared list keeps its room.
    missing = {};
    uses = {};
    useIndex.clear();
    shortenedNames.clear();
    shortNameLines.clear();
    nameNotes.clear();
    fileAccountName.clear();
}

const ImportNames::Known* ImportNames::resolve(const ImportName& name) const
{
    const auto mapped = mappings.constFind(key(name));
    if (mapped != mappings.constEnd() && !mapped.value().isEmpty()) {
        const auto record = knownById.constFind(typeKey(name.type) % mapped.value());
        if (record != knownById.constEnd())
            return &record.value();
    }
    const auto record = known.constFind(key(name));
    return record == known.constEnd() ? nullptr : &record.value();
}

bool ImportNames::isMapped(const ImportName& name) const
{
    return !mappings.value(key(name)).isEmpty();
}

QString ImportNames::fit(const QString& name, int line, Type type)
{
    if (name.size() <= MaxNameLength)
        return name;
    const QString original = typeKey(type) % NameSeparator % name;
    const auto known = shortenedNames.constFind(original);
    if (known != shortenedNames.constEnd())
        return known.value();
    // Two long names alike in their first characters stay two records: the later one gets a number.
    // One cut before keeps what it became, in whatever file and order it comes, and a name cut
    // for the first time takes none of those, nor the name of a record the book has: that record
    // is another's until the user maps the name to it.
    QString fitted = rememberedShortNames.value(original);
    int firstLine = 0;
    bool bookHasIt = false;
    // A card keeps what makes it the card, its kind and last digits, and loses the end of its bank's
    // name: another file's way of writing the card is still that account.
    QString cut = type == Type::Account ? cutCard(name) : QString();
    if (cut.isEmpty())
        cut = leftOf(name, MaxNameLength).trimmed();
    for (int number = 1; fitted.isEmpty(); ++number) {
        const QString suffix = QStringLiteral("~%1").arg(number);
        const QString candidate = number == 1 ? cut : leftOf(name, MaxNameLength - suffix.size()) + suffix;
        const QString candidateKey = typeKey(type) % NameSeparator % candidate;
        const auto taken = shortNameLines.constFind(candidateKey);
        const bool ofTheBook = bookNames.contains(candidateKey) && !rememberedShortTaken.contains(candidateKey);
        if (taken == shortNameLines.constEnd() && !rememberedShortTaken.contains(candidateKey) && !ofTheBook)
            fitted = candidate;
        else if (number == 1 && taken != shortNameLines.constEnd())
            firstLine = taken.value();
        else if (number == 1)
            bookHasIt = ofTheBook;
    }
    shortenedNames.insert(original, fitted);
    shortNameLines.insert(typeKey(type) % NameSeparator % fitted, line);
    QString note;
    if (firstLine > 0)
        note = QObject::tr("名称“%1…”超过%2个字符，与第 %4 行的名称开头相同，记为“%3”")
                   .arg(name.left(30))
                   .arg(MaxNameLength)
                   .arg(fitted)
                   .arg(firstLine);
    else if (bookHasIt)
        note = QObject::tr("名称“%1…”超过%2个字符，账本中已有“%4”，记为“%3”")
                   .arg(name.left(30))
                   .arg(MaxNameLength)
                   .arg(fitted, cut);
    else
        note = QObject::tr("名称“%1…”超过%2个字符，记为“%3”").arg(name.left(30)).arg(MaxNameLength).arg(fitted);
    nameNotes.append({ line, note });
    return fitted;
}

int ImportNames::note(ImportRow* row, const ImportName& name)
{
    const QString nameKey = key(name);
    int index = useIndex.value(nameKey, -1);
    if (index < 0) {
        // What the name stands for depends on the book and the mappings only: settled once.
        index = int(uses.size());
        useIndex.insert(nameKey, index);
        Use use;
        use.name = name;
        const QString mappedTo = mappings.value(nameKey);
        const auto record = mappedTo.isEmpty() ? known.constFind(nameKey) : known.constEnd();
        if (record != known.constEnd()) {
            use.id = record->id;
            use.shown = record->name;
        } else {
            use.missing = int(missing.size());
            MissingName entry;
            entry.name = name;
            entry.problem = nameProblem(name.name);
            entry.mappedTo = mappedTo;
            missing.append(entry);
            const auto mapped
                = mappedTo.isEmpty() ? knownById.constEnd() : knownById.constFind(typeKey(name.type) % mappedTo);
            if (mapped != knownById.constEnd()) {
                use.id = mapped->id;
                use.shown = mapped->name;
                use.parentShown = mapped->parentName;
            } else {
                use.id = QStringLiteral("new:") % name.name;
                use.shown = name.name;
                use.created = true;
            }
        }
        uses.append(std::move(use));
    }
    const Use& use = uses.at(index);
    if (use.missing >= 0) {
        MissingName& entry = missing[use.missing];
        ++entry.rows;
        if (use.created && !entry.problem.isEmpty() && row->status != ImportRow::Status::Unreadable) {
            row->status = ImportRow::Status::Unreadable;
            row->reason = entry.problem;
        }
    }
    return index;
}

QString ImportNames::account(const QString& text) const
{
    const auto asked = cardAccounts.constFind(text);
    if (asked != cardAccounts.constEnd())
        return asked.value();
    Card card;
    if (!readCard(text, &card))
        return text;
    const ImportName name { Type::Account, QString(), QString(), text };
    QString found = text;
    if (!mappings.contains(key(name)) && !known.contains(key(name))) {
        // The book's accounts, then the names the user mapped, then the file's own: the first of
        // those that has the card says which account it is.
        QList<QPair<Card, QString>> mapped;
        const QString mappedPrefix = key(ImportName { Type::Account, QString(), QString(), QString() });
        for (auto mapping = mappings.cbegin(); mapping != mappings.cend(); ++mapping) {
            Card other;
            if (!mapping.value().isEmpty() && mapping.key().startsWith(mappedPrefix)
                && readCard(mapping.key().mid(mappedPrefix.size()), &other))
                mapped.append({ other, mapping.key().mid(mappedPrefix.size()) });
        }
        const QList<QPair<Card, QString>>* const tiers[] = { &bookCards, &mapped, &fileCards };
        for (const QList<QPair<Card, QString>>* cards : tiers) {
            QStringList alike;
            QString same;
            for (const auto& [other, otherName] : *cards) {
                if (!card.sameAs(other) || alike.contains(otherName))
                    continue;
                alike << otherName;
                if (other.bank == card.bank && other.kind == card.kind)
                    same = otherName;
            }
            if (alike.isEmpty())
                continue;
            // Two cards that could be it: the statement's own words, for the user to map.
            if (!same.isEmpty() || alike.size() == 1)
                found = !same.isEmpty() ? same : alike.constFirst();
            break;
        }
    }
    cardAccounts.insert(text, found);
    return found;
}

void ImportNames::setFileCards(const QStringList& names)
{
    fileCards.clear();
    cardAccounts.clear();
    for (const QString& name : names) {
        Card card;
        if (readCard(name, &card))
            fileCards.append({ card, name });
    }
}

QString ImportNames::accountName(const QString& id) const
{
    const auto record = knownById.constFind(typeKey(Type::Account) % id);
    return record == knownById.constEnd() ? QString() : record->name;
}

QString ImportNames::shown(int index) const
{
    return index >= 0 ? uses.at(index).shown : QString();
}

bool ImportNames::map(int index, const QString& id)
{
    if (index < 0 || index >= missing.size())
        return false;
    mappings.insert(key(missing.at(index).name), id);
    cardAccounts.clear();
    return true;
}

QList<QPair<QString, QString>> ImportNames::candidates(const ImportName& name) const
{
    QList<QPair<QString, QString>> records;
    const QString prefix = typeKey(name.type) % NameSeparator;
    for (auto record = known.cbegin(); record != known.cend(); ++record) {
        if (!record.key().startsWith(prefix))
            continue;
        if (!name.kind.isEmpty() && record.key().section(NameSeparator, 1, 1) != name.kind)
            continue;
        // A sub-category's parent is its category as the book has it (the one it is mapped to), or
        // the file's name of one to be created, which has none yet.
        if (name.type == Type::SubCategory && record.key().section(NameSeparator, 2, 2) != name.parent)
            continue;
        records.append({ record->name, record->id });
    }
    std::sort(records.begin(), records.end());
    return records;
}

QString ImportNames::rememberedAccount(const QString& key) const
{
    const auto id = fileAccounts.constFind(key);
    return key.isEmpty() || id == fileAccounts.constEnd() ? QString() : accountName(id.value());
}

bool ImportNames::remember(const QSqlDatabase& db, const QString& fileAccountId) const
{
    QList<NameMemory::Entry> kept;
    QList<NameMemory::Entry> forgotten;
    if (!fileKey.isEmpty() && !fileAccountId.isEmpty())
        kept.append(
            NameMemory::Entry { QString(FileAccountType), QString(), QString(), fileKey, fileAccountId, QString() });
    for (const MissingName& entry : missing) {
        const QString type = typeKey(entry.name.type);
        NameMemory::Entry name { type, entry.name.kind, entry.name.parent, entry.name.name, QString(), QString() };
        if (!entry.mappedTo.isEmpty() && knownById.contains(type % entry.mappedTo)) {
            name.recordId = entry.mappedTo;
            kept.append(name);
        } else {
            forgotten.append(name);
        }
    }
    for (auto shortened = shortenedNames.cbegin(); shortened != shortenedNames.cend(); ++shortened) {
        kept.append(NameMemory::Entry { shortened.key().section(NameSeparator, 0, 0), QString(), QString(),
            shortened.key().section(NameSeparator, 1), QString(), shortened.value() });
    }
    return NameMemory::write(db, kept, forgotten);
}

QString ImportNames::accountKind(const QString& name) const
{
    return accountKinds.value(name, QStringLiteral("other"));
}
