#pragma once

#include <functional>
#include <vector>

#include <QHash>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QUuid>

#include "import/columnrole.h"
#include "import/importmatcher.h"
#include "import/importrow.h"
#include "import/waitingrefunds.h"

class ImportNames;
class QSqlQuery;

// Writes the ticked rows of a file into the book, with the records of the names the book lacks,
// in one transaction: all of it or nothing.
class ImportBooking {
public:
    // text gives what a row is booked with in a role (its title and description, and the
    // statement's order numbers, kept beside the bill).
    using TextOf = std::function<QString(const ImportRow&, ColumnRole::Role)>;
    // Gives the connection a small cache and no memory map for as long as the booking lives, the
    // book's records read again after the writes included.
    ImportBooking(const ImportNames& names, const QSqlDatabase& db, TextOf text);
    ~ImportBooking();
    ImportBooking(const ImportBooking&) = delete;
    ImportBooking& operator=(const ImportBooking&) = delete;

    // conversions: the bill of the book (its id) that a row (by index) turns into its transfer
    // rather than a bill of its own, and the other account's listing of the move that goes; refunds:
    // what changes of the refunds waiting for their orders. False, with the reason in *error when
    // there is one to tell, when anything failed: the transaction is then rolled back.
    bool write(const QList<ImportRow>& rows, const QHash<int, ImportMatcher::Conversion>& conversions,
        const WaitingRefunds::Changes& refunds, QString* error);
    // The records made for the names the book lacked.
    int created() const { return createdCount; }
    // The member (its use in names) that the ticked rows make first in a book without members: the
    // bill dialog's first once they are booked, and so the one an expense or income naming none is
    // booked with. -1 when the book has members (its first is that one) or the rows make none.
    static int firstMadeMember(const QList<ImportRow>& rows, const QHash<int, ImportMatcher::Conversion>& conversions,
        const ImportNames& names);

private:
    class RowStatement;

    // Makes the ids of the bills rows write: new random ids, ascending in the order of the rows, so
    // that each bill lands beside the one before it in the book's index of ids (and in that of the
    // order numbers) and a large file's inserts touch a few pages of them at a time.
    void newBillIds(const QList<ImportRow>& rows, const QHash<int, ImportMatcher::Conversion>& conversions);
    // The id of the name of use (in names) while booking: the mapped or existing record's, or that
    // of the record made for it now; when that record cannot be written, failed is set.
    QString bookedId(int use, QString* parentId);
    bool insertName(const ImportName& name, const QString& id) const;
    // The id of the account the file's rows that name none went to, once booked; empty when there
    // is none.
    QString fileAccountId() const;
    // Writes the bill of row with insert (its id in *id), and the records of the names it needs
    // first. False, with the reason in *error when the bill's statement failed, when nothing more is
    // to be booked.
    bool bookRow(const ImportRow& row, RowStatement* insert, QString* id, QString* error);
    // Turns the bill with id into the transfer of row with convert, the records of its accounts
    // written first. False, with the reason in *error when the statement failed or the bill is gone.
    bool convertRow(const ImportRow& row, const QString& id, QSqlQuery* convert, QString* error);
    // Removes the bill with id as any deletion of a bill is (its tombstone written, the deletion
    // pending for the synchronisation). False, with the reason in *error, when it failed or the bill
    // is gone.
    bool removeBill(const ImportRow& row, const QString& id, QString* error);

    const ImportNames& names;
    QSqlDatabase db;
    TextOf text;
    // The records made so far by the keys of their names; the id and parent's id of each use settled.
    QHash<QString, QString> ids;
    std::vector<std::pair<QString, QString>> useIds;
    // The member of the expenses and incomes that name none.
    QString defaultMemberId;
    // The ids of the bills to write, handed out in ascending order (newBillIds()).
    std::vector<QUuid> billIds;
    size_t nextBillId = 0;
    int createdCount = 0;
    // A record could not be written: nothing more is booked.
    bool failed = false;
    // The pragmas changed, with the values they had.
    QList<QPair<QString, qint64>> pragmasBefore;
};
