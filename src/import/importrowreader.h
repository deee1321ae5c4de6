#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "import/importrecord.h"
#include "import/importrow.h"
#include "import/valueparser.h"

class ImportNames;

// Reads a record of a file into the row it is booked as: its kind, signed amount and day, whether
// it moved money at all, and the names it refers to, noted in names.
class ImportRowReader {
public:
    // Rows naming no account are booked on defaultAccount; order settles dates such as 3/4/2023.
    // records are the file's, whose payment methods name the user's cards.
    ImportRowReader(ImportNames* names, const QList<ImportRecord>& records, const QString& defaultAccount,
        ValueParser::DateOrder order);

    void read(const ImportRecord& record, ImportRow* row) const;
    // Reads the refund row again as the income it is, now that its order is known to be booked:
    // on the account it names, else orderAccount (the order's), else the default account.
    void readRefund(const ImportRecord& record, const QString& orderAccount, ImportRow* row) const;
    // The text of a field as it is booked: trimmed, and empty for a placeholder.
    static QString fieldText(const ImportRecord& record, ColumnRole::Role role);
    // The category of an expense or income the file gives none for, and its sub-category's name.
    static QString uncategorised();
    // Why a row that names no account is not read when no default account is given.
    static QString noAccountReason();

private:
    // The row's kind and signed amount, the file's amount as it reads in *amount. False when the
    // row cannot be read (it is marked so).
    bool readKind(const ImportRecord& record, const QString& word, const QString& toAccount, ImportRow* row,
        double* amount) const;
    // A row that moved no money of the household's: skipped, or read as the move between its
    // accounts it is. False when the row moved money.
    bool readNotBooked(const ImportRecord& record, const QString& word, bool dated, ImportRow* row) const;
    // A neutral row that pays a fund's yield into it, read as the income it is. False when it is none.
    bool readYield(const ImportRecord& record, ImportRow* row) const;
    // A neutral row that moves money between two of the user's own accounts, both named, read as
    // the transfer it is. False when it is none.
    bool readMove(const ImportRecord& record, ImportRow* row) const;
    // The two accounts, from first, that a neutral row moves money between; empty when the
    // statement does not name both.
    QPair<QString, QString> ownMove(const ImportRecord& record) const;
    // The account a text such as "招商银行(1234)" names (accountOf()); empty when the text names no
    // card.
    QString cardNamed(const QString& text) const;
    // The wallet or card text names after a move's name ("零钱", "招商银行(1234)"), otherwise when it
    // names none; empty when it names something else.
    QString walletNamed(const QString& text, const QString& otherwise) const;
    // The account a name of the file stands for: a card is one account however it is written
    // (ImportNames::account(), with the cards the file names).
    QString accountOf(const QString& text) const;
    // The name of the account text stands for as it is booked: a card by what it is (accountOf()),
    // before a long name is cut to the book's length (ImportNames::fit()).
    QString accountName(const QString& text, int line) const;
    // The account of the record as it is booked: the one it names, else the default account (cut to
    // the book's length as a name of the file is); empty when there is neither.
    QString bookedAccount(const ImportRecord& record, int line) const;
    // Notes the names of the row: account and toAccount as accountName() gives them.
    void noteNames(const ImportRecord& record, const QString& account, const QString& toAccount, ImportRow* row) const;
    // The category, sub-category and member of an expense or income row.
    void noteCategoryAndMember(const ImportRecord& record, ImportRow* row) const;

    ImportNames* names;
    const QList<ImportRecord>& records;
    // Whether the cards the file names are known to names yet: read when a row first needs them.
    mutable bool cardsRead = false;
    QString defaultAccount;
    ValueParser::DateOrder order;
};
