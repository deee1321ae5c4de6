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
// their other account a few days apart, a payment platform's payments listed again by the bank
// (whose row names the platform), moves of which the book has the accounts' own listings as bills
// of their own, and bills like one of the book but for their title (which may be the same movement
// listed by another statement). Each bill of the book answers for one row.
class ImportMatcher {
public:
    // A payment platform's row and the bank's row of the same payment are this many days apart at
    // most: the bank books it when the platform settles.
    static constexpr int PlatformDays = 3;

    // A move of which the book has the accounts' own listings: the bill (its id) that becomes the
    // move's transfer, and the other account's listing (its id, or empty), which goes.
    struct Conversion {
        QString turned;
        QString removed;
    };

    // Reads the bills of the open book (the default connection).
    void load();
    // Marks every row that can be booked New, Duplicate, Converts or PossibleDuplicate, and ticks
    // the new ones, those that convert a bill and those of tickedRows. records are the file's the
    // rows are read from. *conversions: what each Converts row (by index) does to the book's bills.
    void mark(QList<ImportRow>* rows, const ImportNames& names, const QList<ImportRecord>& records,
        const QSet<int>& tickedRows, QHash<int, Conversion>* conversions) const;

    // The account (its id) of an expense of the book that the statement gave order number order
    // (or one that order begins with) or merchant's number merchant. False when there is none.
    bool bookOrder(const QString& order, const QString& merchant, QString* accountId) const;
    // The account (its id) of the latest expense of the book to counterpart of at least cents in
    // the days before date, among those without a kept order number when unnumbered. False when
    // there is none.
    bool bookExpense(const QString& counterpart, qint64 cents, const QDate& date, int days, bool unnumbered,
        QString* accountId) const;

    // Whether a statement's texts name the payment platform a payment went through (财付通, 支付宝…).
    static bool namesPlatform(const QString& title, const QString& description);

private:
    // A transfer of the book: its day, its bill's duplicate key and row, and whether a payment
    // platform's statement listed it.
    struct BookTransfer {
        qint64 day = 0;
        QString key;
        qint64 rowId = 0;
        bool platform = false;
    };
    // A bill of the book as a possible duplicate is compared: its account and amount (sideKey), its
    // day, its title's hash and its row; whether a payment platform's statement listed it, and
    // whether its texts name a platform (a bank's listing of a platform's payment).
    struct NearBill {
        quint64 side = 0;
        qint32 day = 0;
        quint32 title = 0;
        qint64 rowId = 0;
        bool platform = false;
        bool namesPlatform = false;
        bool operator<(const NearBill& other) const { return side < other.side; }
    };
    // A bill of the book as a row's reason tells of it.
    struct BookBill {
        QString id;
        QString date;
        QString title;
        QString accountId;
        qint64 cents = 0;
    };
    // What the matcher needs of a row's record, read once.
    struct RowTexts {
        quint32 title = 0;
        // A payment platform's row (it has an order number), and another statement's row whose texts
        // name a platform.
        bool platform = false;
        bool namesPlatform = false;
        // No category in the file: a bank's listing, which may be one side of a move.
        bool uncategorised = false;
    };

    // Whether a bank's row of cents (as its account sees them) may be one side of a payment
    // platform's move of the book, or a platform's row's move one side of a bank's bill, distance
    // days apart, named: whether the bank's row names the platform.
    static bool platformSide(qint64 cents, bool named, int distance);
    static QString duplicateKey(const ImportRow& row, const QString& accountId, const QString& title);
    static QString transferKey(const QString& accountId, const QString& toAccountId, const QString& amount);
    // An account and a signed amount, as one number (the account by its hash).
    static quint64 sideKey(const QString& accountId, qint64 cents);
    static RowTexts rowTexts(const ImportRecord& record);
    // Takes, of bills (sorted), the first bill under one of sides (an account with a signed amount)
    // that is not taken and like(bill) holds for; its row in *rowId. False when there is none.
    template <typename Like>
    static bool takeBill(const std::vector<NearBill>& bills, const QList<QPair<QString, qint64>>& sides,
        QSet<qint64>* taken, Like like, qint64* rowId);
    // The sides a row moves: its account with its amount, and a transfer's other account the other way.
    static QList<QPair<QString, qint64>> sidesOf(const ImportRow& row, const ImportNames& names);
    // The bill of the book in row rowId; its id is empty when it is gone.
    static BookBill bookBill(qint64 rowId);
    void loadOrders();
    // The rows (by index) that are transfers the book already has, or one account's listing of
    // such a transfer, each of the book's answering for one row; the bills taken leave unmatched
    // and join taken.
    QSet<qsizetype> matchTransfers(const QList<ImportRow>& rows, const ImportNames& names, const QList<RowTexts>& texts,
        QHash<QString, int>* unmatched, QSet<qint64>* taken) const;
    // The bills of the book (their rows) that the duplicate rows repeat.
    QSet<qint64> repeatedBills(
        const QList<ImportRow>& rows, const ImportNames& names, const QList<RowTexts>& texts) const;
    // Marks the new payments of which the book has the other statement's listing (the platform's
    // or the bank's, naming the platform) as duplicates, and takes those bills.
    void markPlatformPayments(QList<ImportRow>* rows, const ImportNames& names, const QList<RowTexts>& texts,
        const QSet<int>& tickedRows, QSet<qint64>* taken) const;
    // Marks the new transfers of which the book has one side or both as bills of their own, not
    // taken, and takes those bills.
    void markConversions(QList<ImportRow>* rows, const ImportNames& names, const QList<RowTexts>& texts,
        QSet<qint64>* taken, QHash<int, Conversion>* conversions) const;
    // Marks the new rows that are like a bill of the book, not taken, but for their title.
    void markPossibleDuplicates(QList<ImportRow>* rows, const ImportNames& names, const QList<RowTexts>& texts,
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
    // without one) that no platform's statement listed, as nearBills: what a statement that names
    // one side of a move (a bank's) leaves of it. Sorted.
    std::vector<NearBill> sideBills;
    // The book's expenses and incomes that a payment platform's statement listed, as nearBills.
    // Sorted.
    std::vector<NearBill> platformBills;
    // Whether the book has the table of order numbers (read once, by load()).
    bool ordersKept = false;
    // The order numbers of the book's bills; those of its expenses, and their merchant's numbers,
    // with the expense's account.
    QSet<QString> orderNumbers;
    QHash<QString, QString> expenseOrders;
    QHash<QString, QString> merchantOrders;
};
