#pragma once

#include <QString>

// Restore: a chosen book file put in the current book's place.
class BookRestore {
public:
    // Replaces the current book with file, after a safety backup; the restored book counts as never
    // synchronised, keeps the rollback journal and is brought to the current schema. A file that is
    // not a book the schema upgrade can bring up to date replaces nothing, and neither does a book
    // that another running program holds (*reason then says so). True when file now stands in its
    // place. The book stays locked as this program's open book.
    static bool restore(const QString& file, QString* reason = nullptr);
    // True when path is a sound SQLite file with the tables of a book's settings and records, each
    // with every column a book of the current version has; it is opened read-only.
    static bool isBook(const QString& path);
};
