#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>

// What the names of statement files became in a book, for the imports after: the record the user
// mapped a name to, and the name a name too long for the book was cut to. Kept in a table of the
// book's own that is no synchronised table: another computer's book has records of other ids and
// names of its own.
class NameMemory {
public:
    // A name as a file gives it: its type (the import's letter for accounts, categories,
    // sub-categories, members and borrowers), the category kind and the category of a sub-category,
    // and what it became, one of the record's id and the shortened name.
    struct Entry {
        QString type;
        QString kind;
        QString parent;
        QString name;
        QString recordId;
        QString shortName;
    };

    // What the book on db remembers; nothing when it has never remembered anything.
    static QList<Entry> read(const QSqlDatabase& db);
    // Remembers kept (in place of what was remembered for each of their names) and forgets the
    // names of forgotten, in the caller's transaction. The table is made on first use.
    static bool write(const QSqlDatabase& db, const QList<Entry>& kept, const QList<Entry>& forgotten);
};
