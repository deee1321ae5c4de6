#pragma once

#include <functional>

#include <QString>

class QSqlDatabase;

// The steps that the work on the current book as a file shares: the refusal with its reason, the
// hold on the current book, the check of a file before anything looks at its tables, and the staged
// copy beside the book that one rename puts in the book's place.
class BookWork {
public:
    // Sets *reason to text (when asked for) and returns false.
    static bool refuse(QString* reason, const QString& text);
    // Takes the current book as this program's open book; false with the reason when another running
    // program holds it. (A lock that cannot be made at all, in a folder nobody may write, refuses
    // nothing here: whatever would be written there fails on its own.)
    static bool holdCurrentBook(QString* reason);

    // True when SQLite finds the whole file on db sound. It reads every page: through a memory map
    // that takes half the time of a copy of each page into SQLite's cache.
    static bool isSound(const QSqlDatabase& db);
    // Opens path read-only and asks check of it, once SQLite has found the file whole: a text file, a
    // truncated book or a damaged one is refused before anything looks at its tables.
    static bool checkFile(const QString& path, const std::function<bool(QSqlDatabase& db)>& check);
    // True when the file on db has a table, trigger or other object of that name.
    static bool hasObject(const QSqlDatabase& db, const QString& name);

    // Copies source beside the book, owner-only, under a name that is no book's. Empty when the copy
    // failed.
    static QString stageCopy(const QString& source, const QString& suffix, QString* reason);
    // Removes a staged copy and whatever SQLite left beside it.
    static void discard(const QString& staged);
    // Puts staged in the current book's place with one rename, so that there is never a moment without
    // a whole book file, once the book has given up whatever it keeps beside itself (a journal or a log
    // would otherwise be played into the new file) and its safety backup is made. staged is gone
    // afterwards either way.
    static bool replaceBook(const QString& staged, QString* reason);
};
