#pragma once

#include <vector>

#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include "import/importrecord.h"
#include "import/importrow.h"

class ImportNames;

// Tells the rows of a file that the book already has from the new ones: bills of the same day,
// amount, account and title, bills of an order number the book has, transfers listed again by
// their other account a few days apart, moves of which the book has one account's listing as a bill
// of its own, and bills like one of the book but for their title (which may be the same movement
// listed by another statement).
class ImportMatcher {
public:
    // Reads the bills of the open book (the default connection).
    void load();
    // Marks every row that can be booked New, Duplicate, Converts or PossibleDuplicate, and ticks
    // the new ones, those that convert a bill and those of tickedRows. records are the file's the
    // rows are read from. *conversions: the id of the bill each Converts row (by index) turns into
    // its transfer.
    void mark(QList<ImportRow>* rows, const ImportNames& names, const QList<ImportRecord>& records,
        const QSet<int>& tickedRows, QHash<int, QString>* conversions) const;

    // The account (its id) of an expense of the book that the statement gave order number order
    // (or one that order begins with) or merchant's number merchant. False when there is none.
    bool bookOrder(const QString& order, const QString& merchant, QString* accountId) const;
    // The account (its id) of the latest expense of the book to counterpart of at least cents in
    // the days before date, among those without a kept order number when unnumbered. False when
    // there is none.
    bool bookExpense(const QString& counterpart, qint64 cents, const QDate& date, int days, bool unnumbered,
        QString* accountId) const;

private:
    // A transfer of the book: its day, and its bill's duplicate key.
    struct BookTransfer {
        qint64 day = 0;
        QString key;
    };
    // A bill of the book as a possible duplicate is compared: its account and amount (sideKey), its
    // day, its title's hash and its row.
    struct NearBill {
        quint64 side = 0;
        qint32 day = 0;
        quint32 title = 0;
        qint64 rowId = 0;
        bool operator<(const NearBill& other) const { return side < other.side; }
    };

    static QString duplicateKey(const ImportRow& row, const QString& accountId, const QString& title);
    static QString transferKey(const QString& accountId, const QString& toAccountId, const QString& amount);
    // An account and a signed amount, as one number (the account by its hash).
    static quint64 sideKey(const QString& accountId, qint64 cents);
    // The bills of bills (sorted) of an account and a signed amount.
    static std::pair<std::vector<NearBill>::const_iterator, std::vector<NearBill>::const_iterator> billsOf(
        const std::vector<NearBill>& bills, const QString& accountId, qint64 cents);
    // Takes, of bills (sorted), the first bill under one of row's sides (its account with its
    // amount, and a transfer's other account the other way) that is not taken and like(bill) holds
    // for; its row in *rowId. False when there is none.
    template <typename Like>
    static bool takeBill(const std::vector<NearBill>& bills, const ImportRow& row, const ImportNames& names,
        QSet<qint64>* taken, Like like, qint64* rowId);
    void loadOrders();
    // The rows (by index) that are transfers the book already has, or one account's listing of
    // such a transfer, each of the book's answering for one row; the bills taken leave unmatched.
    QSet<qsizetype> matchTransfers(const QList<ImportRow>& rows, const ImportNames& names,
        const QList<ImportRecord>& records, QHash<QString, int>* unmatched) const;
    // The bills of the book (their rows) that the duplicate rows repeat.
    QSet<qint64> repeatedBills(
        const QList<ImportRow>& rows, const ImportNames& names, const QList<ImportRecord>& records) const;
    // Marks the new transfers of which the book has one side as a bill of its own, not taken, and
    // takes those bills.
    void markConversions(
        QList<ImportRow>* rows, const ImportNames& names, QSet<qint64>* taken, QHash<int, QString>* conversions) const;
    // Marks the new rows that are like a bill of the book, not taken, but for their title.
    void markPossibleDuplicates(QList<ImportRow>* rows, const ImportNames& names, const QList<ImportRecord>& records,
        const QSet<int>& tickedRows, QSet<qint64>* taken) const;

    // The book's bills by duplicate key, with how many of each.
    QHash<QString, int> existingBills;
    // The book's transfers, and their indexes by accounts and amount (transferKey) and under each of
    // their two accounts with the amount as that account sees it (sideKey).
    QList<BookTransfer> bookTransfers;
    QHash<QString, QList<int>> transfersByAccounts;
    QHash<quint64, QList<int>> transfersBySide;
    // The book's bills by account and signed amount (sideKey), a transfer under both of its
    // accounts; sorted.
    std::vector<NearBill> nearBills;
    // The book's expenses and incomes without a category (or with the one an import gives a row
    // without one), as nearBills: what a statement that names one side of a move (a bank's) leaves
    // of it. Sorted.
    std::vector<NearBill> sideBills;
    // Whether the book has the table of order numbers (read once, by load()).
    bool ordersKept = false;
    // The order numbers of the book's bills; those of its expenses, and their merchant's numbers,
    // with the expense's account.
    QSet<QString> orderNumbers;
    QHash<QString, QString> expenseOrders;
    QHash<QString, QString> merchantOrders;
};
