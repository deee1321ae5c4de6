#pragma once

#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "import/importmatcher.h"
#include "import/importnames.h"
#include "import/importrecord.h"
#include "import/importrow.h"
#include "import/importsummary.h"
#include "import/valueparser.h"
#include "import/waitingrefunds.h"

class ImportRefunds;
class ImportRowReader;
class ImportSource;

// The bills a file's records become in the open book (the default connection), before and when
// they are booked: each row's kind, signed amount and names as they will be stored, whether it is
// new, a duplicate of a bill already there, one that moved no money, or cannot be read and why; the
// names the book does not have yet; and the booking of all of it in one transaction. The front of
// the import: the rows are read by ImportRowReader, their names kept by ImportNames, told from the
// book's bills by ImportMatcher, refunds tied to their orders by ImportRefunds, written by
// ImportBooking and counted by ImportSummary; refunds read before their orders wait in the book
// (WaitingRefunds) and join the rows of the file that has their order, beside it.
class ImportPlan {
public:
    static constexpr int MaxNameLength = ImportNames::MaxNameLength;

    using Status = ImportRow::Status;
    using NameType = ImportName::Type;
    using Name = ImportName;
    using Row = ImportRow;
    using MissingName = ImportNames::MissingName;
    using Summary = ImportSummary;

    // Reads the book's names, bills and waiting refunds once, for the checks of every build() after
    // it.
    ImportPlan();

    // The rows of source's records. order settles dates such as 3/4/2023 (Unknown: only when the
    // file itself tells); rows naming no account are booked on defaultAccount. Mappings of names
    // made before stay.
    void build(const ImportSource& source, ValueParser::DateOrder order, const QString& defaultAccount);

    // What is wrong with the whole file (no date column, no amount column); empty when the rows
    // can be booked.
    QString problem() const { return fileProblem; }
    // True when the file has dates such as 3/4/2023 and nothing in it tells the order: the user
    // must choose one.
    bool needsDateOrder() const { return orderNeeded; }
    // The order the file's dates themselves show, or Unknown.
    ValueParser::DateOrder fileDateOrder() const { return detectedOrder; }

    const QList<Row>& rows() const { return planned; }
    // The text a row is booked with in role: its Title or Description, or the name of its
    // Account, ToAccount, Category, SubCategory, Member or Borrower (the book's record's, or the
    // file's for one to be created), or the statement's OrderNumber or MerchantOrder; empty when
    // none.
    QString text(const Row& row, ColumnRole::Role role) const;
    // Books or skips the duplicate or possible duplicate row at index.
    void setTicked(int index, bool ticked);
    int count(Status status) const;
    int tickedCount() const;
    // Whether book() has anything to write: a ticked row, or a refund that starts waiting for its
    // order (or stops waiting).
    bool hasWork() const;
    // The rows that name no account and have no default account to go to.
    int rowsWithoutAccount() const;
    // The account the book remembers for the rows of source that name none (the one chosen when a
    // statement of its account number, else a file of its kind, was booked before); empty when none.
    QString rememberedAccount(const ImportSource& source) const;

    const QList<MissingName>& missingNames() const { return names.missingNames(); }
    // Maps the missing name at index to the record with id (empty: create it); the rows follow.
    void mapName(int index, const QString& id);
    // The records of the book that name may be mapped to, of its type and kind, a sub-category's
    // among those of its category: (name, id).
    QList<QPair<QString, QString>> candidates(const Name& name) const;

    // Books every ticked row: first an automatic backup of the book (as before a synchronisation;
    // when it cannot be made nothing is booked), then, in one transaction, the missing names and the
    // bills, a move of which the book has one side turning that bill into its transfer. Nothing is written when
    // anything fails; the record caches and the bill index are read again afterwards. False with the reason in *error.
    // Once booked, the plan holds no rows: a file is checked against the book anew by a new plan.
    bool book(Summary* summary, QString* error);
    // What book() would do, without writing.
    Summary preview() const;

    // The texts of a summary (ImportSummary's).
    static QString summaryText(const Summary& summary, int maxListed = -1);
    static QString statementNotesText(int before, int after);

private:
    void rebuild();
    // Places every refund waiting in the book whose order is a row of the file beside that row, to be
    // booked with it; notes those whose order the file lists unbooked.
    void placeWaitingRefunds(const ImportRefunds& refunds, const ImportRowReader& reader);
    // The key of a refund row (WaitingRefunds::key()).
    QString refundKey(const Row& row) const;
    // What booking the rows changes of the refunds waiting in the book.
    WaitingRefunds::Changes refundChanges() const;
    // The order of day and month the rows are read in; notes whether the user must choose one.
    ValueParser::DateOrder settleDateOrder();
    // Drops the rows once they are booked.
    void spend();
    // Notes the member an expense or income naming none is booked with (ImportBooking's).
    void settleDefaultMember();

    ImportNames names;
    ImportMatcher matcher;
    // The file's records, and those the rows are read from: the file's and the waiting refunds'
    // placed beside their orders.
    QList<ImportRecord> fileRecords;
    QList<ImportRecord> lastRecords;
    // The refunds waiting in the book; the rows (by index) that book one of them, with its key; the
    // keys of those whose order the file lists unbooked.
    QList<WaitingRefunds::Refund> waitingRefunds;
    QHash<int, QString> placedRefunds;
    QStringList closedRefunds;
    ValueParser::DateOrder lastOrder = ValueParser::DateOrder::Unknown;
    QString lastDefaultAccount;
    // The duplicate rows the user ticked, by index.
    QSet<int> tickedRows;
    QList<Row> planned;
    // What each row of a move does to the book's bills (the one it turns into its transfer, the
    // other account's listing it removes), by index.
    QHash<int, ImportMatcher::Conversion> conversions;
    // The name of the member of the expenses and incomes that name none; empty when there is none.
    QString defaultMember;
    QList<QPair<int, QString>> sourceNotes;
    int sourceNotesBefore = 0;
    int sourceNotesAfter = 0;
    QString fileProblem;
    bool orderNeeded = false;
    ValueParser::DateOrder detectedOrder = ValueParser::DateOrder::Unknown;
    ValueParser::DateOrder layoutOrder = ValueParser::DateOrder::Unknown;
};
