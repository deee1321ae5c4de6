#pragma once

#include <functional>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include "import/importrow.h"

class ImportNames;

// Tells the rows of a file that the book already has from the new ones: bills of the same day,
// amount, account and title, and transfers listed again by their other account a few days apart.
class ImportMatcher {
public:
    // Reads the bills of the open book (the default connection).
    void load();
    // Marks every row that can be booked New or Duplicate, and ticks the new ones and those of
    // tickedRows. title gives a row's title as it is booked.
    void mark(QList<ImportRow>* rows, const ImportNames& names, const std::function<QString(const ImportRow&)>& title,
        const QSet<int>& tickedRows) const;

private:
    static QString duplicateKey(const ImportRow& row, const QString& accountId, const QString& title);
    static QString transferKey(const QString& accountId, const QString& toAccountId, const QString& amount);
    // The rows (by index) that are transfers the book already has, each of the book's answering for
    // one; the bills taken leave unmatched.
    QSet<qsizetype> matchTransfers(
        const QList<ImportRow>& rows, const ImportNames& names, QHash<QString, int>* unmatched) const;

    // The book's bills by duplicate key, with how many of each.
    QHash<QString, int> existingBills;
    // A transfer of the book: its day, and its bill's duplicate key.
    struct BookTransfer {
        qint64 day = 0;
        QString key;
    };
    // The book's transfers by accounts and amount (transferKey).
    QHash<QString, QList<BookTransfer>> bookTransfers;
};
