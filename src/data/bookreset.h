#pragma once

#include <QString>

class QSqlDatabase;

// The reset of the open book to its default records, and the tombstones of the default records
// that a book made elsewhere leaves for the server.
class BookReset {
public:
    // Empties the open book down to its default records, as a book that was never synchronised,
    // in one transaction: on failure nothing is changed. The record caches are dropped afterwards,
    // so that every page hears of the change once. True when it was committed.
    static bool resetBook(QString* reason = nullptr);

    // Leaves a tombstone for each default record in the book on db, so that the first
    // synchronisation deletes the defaults on the server: the record is written and deleted again,
    // and the delete trigger keeps the copy. A default id that a live row already holds is left
    // alone, so that the row (the user's own) is neither deleted nor reported as deleted. Plain SQL
    // on db, inside the caller's transaction; the open book and its change signals are not touched.
    static bool addDeleteData(const QSqlDatabase& db);
};
