#pragma once

#include <QList>
#include <QPair>
#include <QString>

struct ImportRow;

// What an import booked or would book, counted by what became of the rows, and its texts.
struct ImportSummary {
    int booked = 0;
    int duplicates = 0;
    // The rows like a bill of the book but for their title, left unticked.
    int possibleDuplicates = 0;
    // The bills of the book turned into the transfers of the file's moves, and the other accounts'
    // listings of those moves removed.
    int converted = 0;
    int removed = 0;
    int unreadable = 0;
    // Line and reason of every row that cannot be read.
    QList<QPair<int, QString>> unreadableRows;
    // The rows that moved no money, by reason, in the order the reasons first come.
    int notBooked = 0;
    QList<QPair<QString, int>> notBookedReasons;
    // The refunds that wait in the book for their orders.
    int waiting = 0;
    // The lines of a statement's notes before its header row and after its last row.
    int notesBefore = 0;
    int notesAfter = 0;
    // Line and text of what the import changed from the file to book it (a name shortened,
    // the rest of a split).
    QList<QPair<int, QString>> notes;
    int createdNames = 0;
    QString backupName;
    bool dryRun = false;

    // Counts row by what becomes of it.
    void count(const ImportRow& row);

    // The closing text: how many were booked, skipped as duplicates and unreadable (with lines).
    // At most maxListed unreadable rows are listed when it is not negative.
    static QString text(const ImportSummary& summary, int maxListed = -1);
    // The line that counts the rows not booked by reason, and the one that counts the refunds that
    // wait for their orders; empty when there are none.
    static QString notBookedText(const ImportSummary& summary);
    // The line that counts the bills of the book turned into transfers; empty when there are none.
    static QString convertedText(const ImportSummary& summary);
    // The line that counts the possible duplicates left out; empty when there are none.
    static QString possibleDuplicatesText(const ImportSummary& summary);
    // The line that says how many lines before the header row and after the last row were a
    // statement's notes; empty when there are none.
    static QString statementNotesText(int before, int after);
};
