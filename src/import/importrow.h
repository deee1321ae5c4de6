#pragma once

#include <QDate>
#include <QString>

// A name of a record the rows of a file refer to, and a row of the file as it will be booked.

// kind is the category kind for categories and sub-categories; parent the category of a
// sub-category.
struct ImportName {
    enum class Type { Account, Category, SubCategory, Member, Borrower };
    Type type = Type::Account;
    QString kind;
    QString parent;
    QString name;
    bool operator==(const ImportName& other) const
    {
        return type == other.type && kind == other.kind && parent == other.parent && name == other.name;
    }
};

struct ImportRow {
    // Skipped: a row that moved no money (an order closed unpaid, a move between the user's own
    // wallets the statement does not name both sides of); it is never booked, and counted by its
    // reason. PossibleDuplicate: a row like a bill of the book in account, amount and day (give or
    // take one) but not in title; booked only when ticked. Converts: a move between two of the
    // household's own accounts of which the book has one side or both, bills of the accounts from
    // their own statements (a bank's listing of a wallet's top-up): one of them becomes the
    // transfer, the other goes.
    enum class Status : quint8 { New, Duplicate, Unreadable, Skipped, PossibleDuplicate, Converts };

    int line = 0;
    // Rows of one QIF split share a number above 0: they are booked all or none.
    int group = 0;
    Status status = Status::New;
    // Booked when ticked: new rows are, duplicates are not until the user ticks them.
    bool ticked = false;
    // A payment platform's refund: booked as an income when the order it refunds is booked, in the
    // file or before; skipped otherwise, and kept waiting for its order when the order is nowhere yet.
    bool refund = false;
    bool waits = false;
    QDate date;
    // Signed as the book stores it: negative for expense, transfer, lend and repay.
    double amount = 0;
    // The record of the file the row is read from, by index.
    int record = -1;
    QString reason;
    QString kind;
    // The names the row refers to, as indexes into the plan's table of names (text() gives
    // them as they will be booked), or -1: a row of a large file costs little more than its
    // record. A category is none when the sub-category is mapped to one of the book's, which
    // brings its own.
    struct Refs {
        int account = -1;
        int toAccount = -1;
        int category = -1;
        int subCategory = -1;
        int member = -1;
        int borrower = -1;
    } refs;
};
