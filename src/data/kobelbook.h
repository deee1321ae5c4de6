#pragma once

#include <QString>

// The import of the other program's data file (kobel): the file converted into a book and put in
// the current book's place.
class KobelBook {
public:
    // Replaces the current book, after a safety backup, with the other program's data file
    // converted into a book. The conversion is whole or not at all: the book is replaced only once
    // it has succeeded, and a file without the other program's tables replaces nothing. Rows the book
    // cannot hold (a repeated id, an empty required column) are left out and counted in
    // *skippedRows. *unopened tells the caller that the file (or the template) could not be opened
    // at all, which the user is told apart from the failed import. True when the converted file
    // now stands in the book's place.
    static bool import(
        const QString& file, int* skippedRows = nullptr, bool* unopened = nullptr, QString* reason = nullptr);
    // True when path is a sound SQLite file with the other program's tables and none of a book's.
    static bool isKobelFile(const QString& path);
};
