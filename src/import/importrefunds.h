#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "import/importrecord.h"
#include "import/importrow.h"
#include "import/waitingrefunds.h"

class ImportMatcher;
class ImportNames;
class ImportRowReader;

// A payment platform's refund is money back for an order: booked as an income exactly when its
// order is booked, in the same file, by an earlier import or by a later one (until then it waits in
// the book, WaitingRefunds). The order is found by its numbers (a refund shares its order's
// merchant's number, or its own number begins with the order's) or, where the file has none or they
// name no order of the file or the book, by the counterpart and an expense of at least the refund
// in the days before it (then one that has no number: a purchase booked before the numbers were
// kept). A refund whose order the file lists unbooked (closed unpaid, refunded in full) is none.
class ImportRefunds {
public:
    // The days before a refund that its order is looked for in, by counterpart.
    static constexpr int OrderDays = 180;
    // An order number shorter than this is no order's that a refund's number begins with.
    static constexpr int ShortestOrder = 8;

    // Where a refund's order is.
    enum class Order { Booked, NotBooked, Unknown };

    // waiting: the refunds the book keeps for their orders, which orderOf() is asked for too.
    ImportRefunds(const QList<ImportRow>& rows, const QList<ImportRecord>& records, const ImportNames& names,
        const ImportMatcher& matcher, const QList<WaitingRefunds::Refund>& waiting);
    // Reads every refund row whose order is booked again as an income, with reader; a refund whose
    // order is nowhere yet waits for it.
    void resolve(QList<ImportRow>* rows, const ImportRowReader& reader) const;
    // Where the order of the refund of record (cents on date) is: booked (*account: the name of the
    // account it was paid from, empty when unknown; *row: its row of the file, or -1 when it was
    // booked before), listed by the file unbooked, or nowhere. The book is asked only when inBook.
    Order orderOf(
        const ImportRecord& record, qint64 cents, const QDate& date, bool inBook, QString* account, int* row) const;
    // The text of a refund that waits for its order.
    static QString waitingText();

private:
    // The row of orders and merchants that the refund's numbers name, or -1.
    static int findOrder(const QHash<QString, int>& orders, const QHash<QString, int>& merchants, const QString& order,
        const QString& merchant);
    // The file's latest expense to counterpart of at least cents in the days before day (one
    // without numbers when unnumbered): among those booked, or else among those it lists unbooked;
    // -1 when there is none.
    int fileExpense(const QString& counterpart, qint64 cents, const QDate& day, bool unnumbered, bool booked) const;
    QString accountOf(int row) const;

    const QList<ImportRow>& rows;
    const QList<ImportRecord>& records;
    const ImportNames& names;
    const ImportMatcher& matcher;
    // The file's expenses by the order numbers and merchant's numbers that refunds name; and every
    // row but the refunds, booked or not (an order closed unpaid), by those.
    QHash<QString, int> orders;
    QHash<QString, int> merchants;
    QHash<QString, int> listedOrders;
    QHash<QString, int> listedMerchants;
    // The file's expenses, booked or listed unbooked, by their counterparts (fileExpense()), once
    // asked for.
    mutable QHash<QString, QList<int>> expenses;
    mutable bool expensesGathered = false;
};
