#pragma once

#include <QByteArray>
#include <QString>

// Whether two states of a book hold the same records, told cheaply, for the automatic backups: a
// backup is due only when the book's records differ from those of its newest automatic backup.
class BookRecords {
public:
    // True when the book at path holds the records of the book file at copy: every table (bills,
    // accounts, categories, sub-categories, borrowers, members, budgets, their tombstones) and the
    // settings row are the same, leaving out only what the synchronisation records about itself
    // (the settings row's last sync time, the list of changes not yet sent), which changes at every
    // synchronisation although the records do not. Only the schema and the settings row are read as
    // rows; the rest is compared page by page, both files read a small window at a time (the memory
    // it takes does not grow with the book), and the first differing page that belongs to neither
    // those trees nor the free list ends it: a changed book is told at once. A book whose pages were
    // rearranged (vacuumed) counts as different. False when either cannot be read, has a journal or
    // write-ahead log beside it, or an interrupted write of the book cannot be finished.
    static bool same(const QString& path, const QString& copy);

    // What the book's file looks like from outside (its identity, size, modification time and
    // SQLite's change counter), cheap to read: while it is unchanged, no write has reached the file
    // since. Empty where that cannot be told: not an SQLite file, a book in WAL mode (whose writes
    // leave the counter as it was), or one with a journal beside it.
    static QByteArray fileStamp(const QString& path);
};
