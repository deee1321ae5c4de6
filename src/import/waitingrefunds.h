#pragma once

#include <QDate>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include "import/importrecord.h"

// The refunds of payment platforms read before the orders they refund, kept in the book until an
// import books their order: then they are booked beside it, so that a household's months give the
// same book in whatever order they come. Kept in a table of the import's own that is no
// synchronised table: another computer's book waits for its own.
class WaitingRefunds {
public:
    // A refund as its statement gave it: what the reader needs to book it.
    struct Refund {
        // What tells it from every other refund (WaitingRefunds::key()).
        QString key;
        int line = 0;
        QDate date;
        qint64 cents = 0;
        QString account;
        QString title;
        QString description;
        QString category;
        QString orderNumber;
        QString merchantNumber;

        // The refund as a record of a statement, as the rows of a file are read.
        ImportRecord record() const;
    };
    // What an import changes of the refunds waiting: those it keeps waiting and those it forgets
    // (booked with their orders, or whose order was closed unpaid), by key.
    struct Changes {
        QList<Refund> kept;
        QStringList forgotten;
        bool isEmpty() const { return kept.isEmpty() && forgotten.isEmpty(); }
    };

    // What tells a refund from every other: its own number where the statement gives one, else its
    // day, amount, counterpart and goods.
    static QString key(const ImportRecord& record, const QDate& date, qint64 cents);
    // The refund of record on date of cents, read on line.
    static Refund fromRecord(const ImportRecord& record, int line, const QDate& date, qint64 cents);

    // The refunds waiting in the book on db; none when it has never kept any.
    static QList<Refund> read(const QSqlDatabase& db);
    // Writes changes in the caller's transaction. The table is made on first use.
    static bool write(const QSqlDatabase& db, const Changes& changes);
};
