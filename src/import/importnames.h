#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QSqlDatabase>
#include <QString>

#include "import/importrow.h"

// The names a file's rows refer to and the book's records they stand for: the records of the open
// book by name, the mappings the user made, the names the book lacks, and the names cut to the
// length a record takes. What the user mapped a name to and what a long name was cut to are kept in
// the book (NameMemory), so that the next file's names go the same way.
class ImportNames {
public:
    using Type = ImportName::Type;

    // The longest name of a record, as the dialogs that make records take it.
    static constexpr int MaxNameLength = 20;

    struct Known {
        QString id;
        QString parentId;
        QString name;
        QString parentName;
    };
    // A name the book does not have: created when the rows are booked, unless the user maps it to a
    // record the book has.
    struct MissingName {
        ImportName name;
        int rows = 0;
        // Why it cannot be created (too long, a line break); mapping it is the only way then.
        QString problem;
        // The id of the record it is mapped to; empty: created.
        QString mappedTo;
    };
    // A name the rows refer to, once however many rows do: what is shown and booked for it, the
    // id duplicates are compared by (the record's, or "new:" and the name for one to be
    // created), and its entry among the missing names (-1 when the book has it).
    struct Use {
        ImportName name;
        QString shown;
        // The category of a sub-category mapped to one of the book's.
        QString parentShown;
        QString id;
        int missing = -1;
        // Created when the rows are booked (missing and not mapped to one of the book's).
        bool created = false;
    };

    // A bank card as statements write it: the bank, the card's kind where it is said (储蓄卡,
    // 信用卡…) and the card's last four digits, as in "招商银行(1234)" or "招商银行储蓄卡（1234）".
    struct Card {
        QString bank;
        QString kind;
        QString digits;
        // Whether other may be the same card: the same digits, one bank's name within the other's,
        // and no two kinds said that differ.
        bool sameAs(const Card& other) const;
    };

    static QChar typeKey(Type type);
    static QString key(const ImportName& name);
    // Reads text as a card; false when it names none.
    static bool readCard(const QString& text, Card* card);

    // Reads the records of the open book (the default connection), and what it remembers of earlier
    // imports: a mapping to a record the book no longer has is none.
    void load();
    // Forgets the names of the rows read so far; the mappings stay.
    void clearUses();
    // The record the name stands for, the mapped one or the book's of that name; null when it is
    // to be created.
    const Known* resolve(const ImportName& name) const;
    // Whether the user mapped the name to one of the book's records.
    bool isMapped(const ImportName& name) const;
    // The name as the book can hold it: one over the dialogs' limit is cut to it, and noted; two
    // names of a type cut alike are told apart by a number ("~2"), and so is a name cut to one of
    // the book's records' (mapping it there is the user's). A name cut by an earlier import is cut
    // as it was then, and no other name is cut to that.
    QString fit(const QString& name, int line, Type type);
    // Notes that row refers to name and returns its index among the uses; a name the book lacks is
    // listed as missing (and its row is unreadable when the name cannot be created).
    int note(ImportRow* row, const ImportName& name);
    const Use& use(int index) const { return uses.at(index); }
    // The account a name of an account stands for. A card is one account however a file writes it:
    // the book's account of that card, else the name of it the user mapped, else the one the file
    // names (setFileCards); the text itself when there is none, or two that could be it (the user
    // maps it then). Any other name is itself.
    QString account(const QString& text) const;
    // The names of cards the file itself gives, the one the user chose for the file first.
    void setFileCards(const QStringList& names);
    // The name of the book's account with id; empty when there is none.
    QString accountName(const QString& id) const;
    // The use's shown text, empty for -1.
    QString shown(int index) const;
    // The book's first member, as the bill dialog lists the members: the one the dialog gives an
    // expense or income that names none. Null when the book has no member.
    const Known* firstMember() const { return bookFirstMember.id.isEmpty() ? nullptr : &bookFirstMember; }

    const QList<MissingName>& missingNames() const { return missing; }
    // Maps the missing name at index to the record with id (empty: create it). False when there is
    // no such name.
    bool map(int index, const QString& id);
    // The records of the book that name may be mapped to, of its type and kind, a sub-category's
    // among those of its category: (name, id).
    QList<QPair<QString, QString>> candidates(const ImportName& name) const;
    // The file being read, by what tells it apart (ImportSource::accountKey()), for the account its
    // rows that name none go to.
    void setFileKey(const QString& key) { fileKey = key; }
    // The name of the account the book remembers for the rows of a file of key that name none;
    // empty when it remembers none, or that account is gone.
    QString rememberedAccount(const QString& key) const;
    // Notes that rows of the file that name no account went to account (as it is booked).
    void noteFileAccount(const QString& account) { fileAccountName = account; }
    const QString& fileAccount() const { return fileAccountName; }
    // Keeps in the book on db what the names of the rows read became, in the caller's transaction:
    // the mappings of the missing names (a name the user set to be created again is forgotten), the
    // names cut, and the account with fileAccountId for the file's rows that name none (when not
    // empty).
    bool remember(const QSqlDatabase& db, const QString& fileAccountId) const;
    // Line and text of every name shortened.
    const QList<QPair<int, QString>>& notes() const { return nameNotes; }

    // The kinds of the accounts the file names (a QIF section's type), for the accounts it creates.
    void setAccountKinds(const QHash<QString, QString>& kinds) { accountKinds = kinds; }
    QString accountKind(const QString& name) const;

private:
    QHash<QString, Known> known;
    QHash<QString, Known> knownById;
    QList<Use> uses;
    QHash<QString, int> useIndex;
    QList<MissingName> missing;
    QHash<QString, QString> mappings;
    QHash<QString, QString> accountKinds;
    Known bookFirstMember;
    // The cards among the book's accounts and among the file's names, and what account() made of
    // the names asked for so far.
    QList<QPair<Card, QString>> bookCards;
    QList<QPair<Card, QString>> fileCards;
    mutable QHash<QString, QString> cardAccounts;
    // The names cut to the limit (by type and name) and what each became; the names they became,
    // with the first line that had each.
    QHash<QString, QString> shortenedNames;
    QHash<QString, int> shortNameLines;
    QList<QPair<int, QString>> nameNotes;
    // What earlier imports cut long names to (by type and name), and those names by type.
    QHash<QString, QString> rememberedShortNames;
    QSet<QString> rememberedShortTaken;
    // The names of the book's records by type: a name cut afresh is never cut to one of them.
    QSet<QString> bookNames;
    // The accounts remembered for files that name none (by file key, the account's id); the key of
    // the file read and the account its rows that name none went to.
    QHash<QString, QString> fileAccounts;
    QString fileKey;
    QString fileAccountName;
};
