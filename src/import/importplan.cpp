/*
 * Turns a read import source into rows ready to book. build() takes the source's records, notes
 * and file-level problems, then rebuild() reads each record into a Row through ImportRowReader,
 * places refunds against their orders, marks a split wholly unreadable when one part fails, and
 * lets the matcher mark duplicates and conversions. The names, the matcher and the waiting refunds
 * are loaded once in the constructor and kept across rebuilds, so mappings the user makes survive
 * them. book() refuses while a file problem or an unsettled date order stands, backs the book up,
 * writes through ImportBooking and then spends the plan, so booking it again writes nothing.
 */
#include "import/importplan.h"

#include <algorithm>

#include <QFile>
#include <QObject>
#include <QSqlDatabase>

#include "data/backuphelper.h"
#include "data/constants.h"
#include "data/dbhelper.h"
#include "data/mbill.h"
#include "data/money.h"
#include "import/importbooking.h"
#include "import/importrefunds.h"
#include "import/importrowreader.h"
#include "import/importsource.h"

using Role = ColumnRole::Role;

ImportPlan::ImportPlan()
{
    // Everything the plan compares against is read here, once, from the default connection;
    // rebuilds reuse it, so the plan sees the book as it was when the plan was made.
    names.load();
    matcher.load();
    waitingRefunds = WaitingRefunds::read(QSqlDatabase::database());
}

void ImportPlan::build(const ImportSource& source, ValueParser::DateOrder order, const QString& defaultAccount)
{
    fileRecords = source.records();
    sourceNotes = source.notes();
    sourceNotesBefore = source.preambleLines();
    sourceNotesAfter = source.footerLines();
    // Ticks belong to the rows of the file as it was read.
    tickedRows.clear();
    lastOrder = order;
    lastDefaultAccount = defaultAccount;
    names.setAccountKinds(source.accountKinds());
    names.setFileKey(source.accountKey());
    layoutOrder = source.layoutDateOrder();
    // Only the first QIF section without an account is reported; the column checks below run
    // afterwards and overwrite it for a non-QIF source. A missing date column takes precedence
    // over a missing amount column.
    fileProblem.clear();
    for (const QifReader::Section& section : source.sections()) {
        if (section.account.isEmpty()) {
            fileProblem
                = QObject::tr("第 %1 行起的“%2”部分没有写明账户：请为它选择账户。").arg(section.line).arg(section.type);
            break;
        }
    }
    if (!source.isQif()) {
        const QList<Role> roles = source.columns();
        if (!roles.contains(Role::Date))
            fileProblem = source.headerNotFound() ? ImportSource::headerNotFoundText()
                                                  : QObject::tr("没有日期列：请指定哪一列是日期。");
        else if (!roles.contains(Role::Amount) && !roles.contains(Role::Income) && !roles.contains(Role::Expense))
            fileProblem = QObject::tr("没有金额列：请指定哪一列是金额（或收入和支出）。");
    }
    // Rebuild runs whatever problem was found; fileProblem only stops book().
    rebuild();
}

// Counts the dates that only one order can read, skipping year-first ones and those with no
// positional shape. For example, a file with one date readable only month-first and one readable
// only day-first gives monthDay 1 and dayMonth 1, so detectedOrder is Unknown.
ValueParser::DateOrder ImportPlan::settleDateOrder()
{
    int monthDay = 0;
    int dayMonth = 0;
    int ambiguous = 0;
    for (const ImportRecord& record : std::as_const(fileRecords)) {
        const QString& date = record.value(Role::Date);
        // Year first (2023-03-05, 2023/3/5): nothing to tell.
        if (date.size() >= 8 && date.at(4) == QLatin1Char('-') && date.at(0).isDigit())
            continue;
        const ValueParser::DateShape shape = ValueParser::dateShape(date);
        if (!shape.positional)
            continue;
        if (shape.ambiguous)
            ++ambiguous;
        else if (shape.monthDayPossible && !shape.dayMonthPossible)
            ++monthDay;
        else if (shape.dayMonthPossible && !shape.monthDayPossible)
            ++dayMonth;
    }
    // Only one-sided evidence settles an order: ambiguous dates count toward neither side.
    detectedOrder = monthDay > 0 && dayMonth == 0 ? ValueParser::DateOrder::MonthDay
        : dayMonth > 0 && monthDay == 0           ? ValueParser::DateOrder::DayMonth
                                                  : ValueParser::DateOrder::Unknown;
    // The user's order, else the one the dates show, else the one the file's layout writes.
    const ValueParser::DateOrder effective = lastOrder != ValueParser::DateOrder::Unknown ? lastOrder
        : detectedOrder != ValueParser::DateOrder::Unknown                                ? detectedOrder
                                                                                          : layoutOrder;
    // A date order is needed only when nothing settled one and the dates are ambiguous or
    // conflict; a file of year-first dates never needs one.
    orderNeeded = effective == ValueParser::DateOrder::Unknown && (ambiguous > 0 || (monthDay > 0 && dayMonth > 0));
    return effective;
}

void ImportPlan::rebuild()
{
    // The waiting refunds' records join the file's anew each time.
    lastRecords = fileRecords;
    // The reader holds lastRecords, which placeWaitingRefunds extends, so the records of waiting
    // refunds get indices after the file's own records.
    const ImportRowReader reader(&names, lastRecords, lastDefaultAccount, settleDateOrder());
    // Mapped names stay mapped; the list of missing ones is made anew.
    names.clearUses();
    planned.clear();
    planned.reserve(fileRecords.size());
    placedRefunds.clear();
    closedRefunds.clear();
    QHash<int, QString> brokenGroups;
    for (const ImportRecord& record : std::as_const(fileRecords)) {
        Row row;
        // One row per record at this point, so the row's index equals its record's index.
        row.record = int(planned.size());
        reader.read(record, &row);
        // Only the first unreadable part's reason is kept for each group.
        if (row.group > 0 && row.status == Status::Unreadable && !brokenGroups.contains(row.group))
            brokenGroups.insert(row.group, row.reason);
        planned.append(std::move(row));
    }
    // Refunds are read again once every order of the file is read: a statement lists them first.
    if (!waitingRefunds.isEmpty()
        || std::any_of(planned.cbegin(), planned.cend(), [](const Row& row) { return row.refund; })) {
        const ImportRefunds refunds(planned, lastRecords, names, matcher, waitingRefunds);
        refunds.resolve(&planned, reader);
        placeWaitingRefunds(refunds, reader);
    }
    // A split is booked whole or not at all.
    if (!brokenGroups.isEmpty()) {
        for (Row& row : planned) {
            const auto broken = brokenGroups.constFind(row.group);
            if (row.group > 0 && broken != brokenGroups.constEnd() && row.status != Status::Unreadable) {
                row.status = Status::Unreadable;
                row.reason = QObject::tr("拆分的另一部分无法读取：%1").arg(broken.value());
            }
        }
    }
    // tickedRows is passed in on each rebuild; conversions is filled here and read by preview()
    // and book().
    matcher.mark(&planned, names, lastRecords, tickedRows, &conversions);
    for (auto placed = placedRefunds.cbegin(); placed != placedRefunds.cend(); ++placed) {
        Row& row = planned[placed.key()];
        // Only rows the matcher left New get this reason; a placed refund marked otherwise keeps
        // the matcher's reason.
        if (row.status == Status::New)
            row.reason = QObject::tr("先前读到的退款，随它的订单记账");
    }
    settleDefaultMember();
}

// Takes the book's first member's name, else the shown name of the member the booking would create
// first from the current rows, so it can change with ticks, which is why setTicked calls it again
// when the book has no member.
void ImportPlan::settleDefaultMember()
{
    const ImportNames::Known* first = names.firstMember();
    defaultMember = first ? first->name : names.shown(ImportBooking::firstMadeMember(planned, conversions, names));
}

// Puts each waiting refund whose order is booked right after that order's row. Refunds the file
// lists are skipped; a refund whose order is NotBooked is closed and later forgotten. For example,
// with rows 0, 1, 2 and one refund whose order is row 1, the result is 0, 1, R, 2 and
// placedRefunds maps 2 to the refund's key.
void ImportPlan::placeWaitingRefunds(const ImportRefunds& refunds, const ImportRowReader& reader)
{
    if (waitingRefunds.isEmpty())
        return;
    // A refund the file lists itself is its row, waiting or not.
    QSet<QString> listed;
    for (const Row& row : std::as_const(planned)) {
        if (row.refund)
            listed.insert(refundKey(row));
    }
    // Each refund with the row of its order.
    QList<std::pair<int, std::pair<Row, QString>>> placed;
    for (const WaitingRefunds::Refund& refund : std::as_const(waitingRefunds)) {
        if (listed.contains(refund.key))
            continue;
        const ImportRecord record = refund.record();
        QString account;
        int order = -1;
        // The account of the order comes back through account and is used by readRefund for the
        // placed row.
        const ImportRefunds::Order found = refunds.orderOf(record, refund.cents, refund.date, false, &account, &order);
        if (found == ImportRefunds::Order::NotBooked)
            closedRefunds << refund.key;
        if (found != ImportRefunds::Order::Booked || order < 0)
            continue;
        Row row;
        row.record = int(lastRecords.size());
        lastRecords.append(record);
        reader.read(lastRecords.constLast(), &row);
        reader.readRefund(lastRecords.constLast(), account, &row);
        placed.append({ order, { std::move(row), refund.key } });
    }
    if (placed.isEmpty())
        return;
    // A stable sort keeps refunds with the same order in the waiting list's order; the merge below
    // relies on orders being ascending.
    std::stable_sort(
        placed.begin(), placed.end(), [](const auto& one, const auto& other) { return one.first < other.first; });
    QList<Row> rows;
    rows.reserve(planned.size() + placed.size());
    auto next = placed.begin();
    for (int index = 0; index < planned.size(); ++index) {
        rows.append(std::move(planned[index]));
        for (; next != placed.end() && next->first == index; ++next) {
            // Keyed by the row's index in the merged list, the one planned will have.
            placedRefunds.insert(int(rows.size()), next->second.second);
            rows.append(std::move(next->second.first));
        }
    }
    planned = std::move(rows);
}

QString ImportPlan::refundKey(const Row& row) const
{
    // The amount is taken as an absolute number of cents, so a refund keys the same whatever sign
    // the row carries.
    return WaitingRefunds::key(lastRecords.at(row.record), row.date, std::abs(toCents(row.amount)));
}

// Works out which waiting refunds to store and which to drop. closedRefunds are dropped, as are
// refunds booked with their order. A file refund that still waits is stored once, since kept
// starts with the keys already waiting; one that no longer waits but was waiting is dropped.
// Unreadable rows change nothing.
WaitingRefunds::Changes ImportPlan::refundChanges() const
{
    WaitingRefunds::Changes changes;
    changes.forgotten = closedRefunds;
    QSet<QString> kept;
    for (const WaitingRefunds::Refund& refund : waitingRefunds)
        kept.insert(refund.key);
    for (int index = 0; index < planned.size(); ++index) {
        const Row& row = planned.at(index);
        if (row.status == Status::Unreadable)
            continue;
        // Booked with its order, or answered by a bill of the book.
        const auto placed = placedRefunds.constFind(index);
        if (placed != placedRefunds.constEnd()) {
            changes.forgotten << placed.value();
            continue;
        }
        if (!row.refund)
            continue;
        const QString key = refundKey(row);
        if (row.waits && !kept.contains(key)) {
            changes.kept << WaitingRefunds::fromRecord(
                lastRecords.at(row.record), row.line, row.date, std::abs(toCents(row.amount)));
            kept.insert(key);
        } else if (!row.waits && kept.contains(key)) {
            changes.forgotten << key;
        }
    }
    return changes;
}

QString ImportPlan::text(const Row& row, Role role) const
{
    switch (role) {
    case Role::Account:
        return names.shown(row.refs.account);
    case Role::ToAccount:
        return names.shown(row.refs.toAccount);
    case Role::Category:
        // A sub-category mapped to one of the book's records with no category of its own shows
        // that record's category.
        if (row.refs.category < 0 && row.refs.subCategory >= 0)
            return names.use(row.refs.subCategory).parentShown;
        return names.shown(row.refs.category);
    case Role::SubCategory:
        return names.shown(row.refs.subCategory);
    case Role::Member:
        // An expense or income that names no member shows the member the booking would give it.
        return row.refs.member < 0 && MBill::isCategoryKind(row.kind) ? defaultMember : names.shown(row.refs.member);
    case Role::Borrower:
        return names.shown(row.refs.borrower);
    case Role::Title:
    case Role::Description:
    case Role::OrderNumber:
    case Role::MerchantOrder:
        // As the record has it: read again rather than kept beside it.
        return row.record >= 0 && row.record < lastRecords.size()
            ? ImportRowReader::fieldText(lastRecords.at(row.record), role)
            : QString();
    default:
        return QString();
    }
}

// Only duplicates and possible duplicates can be ticked or unticked here; any other index is
// ignored.
void ImportPlan::setTicked(int index, bool ticked)
{
    if (index < 0 || index >= planned.size()
        || (planned.at(index).status != Status::Duplicate && planned.at(index).status != Status::PossibleDuplicate))
        return;
    planned[index].ticked = ticked;
    // Kept by row index and handed to the matcher on each rebuild.
    if (ticked)
        tickedRows.insert(index);
    else
        tickedRows.remove(index);
    if (!names.firstMember())
        settleDefaultMember();
}

int ImportPlan::count(Status status) const
{
    return int(
        std::count_if(planned.cbegin(), planned.cend(), [status](const Row& row) { return row.status == status; }));
}

int ImportPlan::tickedCount() const
{
    return int(std::count_if(planned.cbegin(), planned.cend(), [](const Row& row) { return row.ticked; }));
}

// Refund changes alone are work, even with no row ticked.
bool ImportPlan::hasWork() const
{
    return tickedCount() > 0 || !refundChanges().isEmpty();
}

void ImportPlan::mapName(int index, const QString& id)
{
    // Rebuilds only when the index named a missing name.
    if (names.map(index, id))
        rebuild();
}

QString ImportPlan::rememberedAccount(const ImportSource& source) const
{
    return names.rememberedAccount(source.accountKey());
}

int ImportPlan::rowsWithoutAccount() const
{
    // Rows lacking an account are told apart by their reason text, which must match the reader's
    // exactly.
    const QString reason = ImportRowReader::noAccountReason();
    return int(std::count_if(planned.cbegin(), planned.cend(),
        [&reason](const Row& row) { return row.status == Status::Unreadable && row.reason == reason; }));
}

QList<QPair<QString, QString>> ImportPlan::candidates(const Name& name) const
{
    return names.candidates(name);
}

ImportPlan::Summary ImportPlan::preview() const
{
    Summary summary;
    summary.dryRun = true;
    for (const Row& row : planned)
        summary.count(row);
    for (const ImportMatcher::Conversion& conversion : conversions) {
        // Counts the conversions that removed anything, one each.
        if (!conversion.removed.isEmpty())
            ++summary.removed;
    }
    // Each created name is counted once however many ticked rows use it; unticked and unreadable
    // rows create nothing.
    QSet<int> needed;
    for (const Row& row : planned) {
        if (row.ticked && row.status != Status::Unreadable) {
            for (int index : { row.refs.account, row.refs.toAccount, row.refs.category, row.refs.subCategory,
                     row.refs.member, row.refs.borrower }) {
                if (index >= 0 && names.use(index).created)
                    needed.insert(index);
            }
        }
    }
    summary.createdNames = int(needed.size());
    summary.notes = sourceNotes + names.notes();
    summary.notesBefore = sourceNotesBefore;
    summary.notesAfter = sourceNotesAfter;
    return summary;
}

bool ImportPlan::book(Summary* summary, QString* error)
{
    *summary = preview();
    summary->dryRun = false;
    if (!fileProblem.isEmpty() || orderNeeded) {
        *error = !fileProblem.isEmpty() ? fileProblem : QObject::tr("文件中的日期分不清日和月，请选择日期顺序。");
        return false;
    }
    // Computed before writing, while planned and placedRefunds still hold the rows; spend() clears
    // them.
    const WaitingRefunds::Changes refunds = refundChanges();
    if (summary->booked == 0 && summary->converted == 0 && refunds.isEmpty()) {
        // Nothing to book: the book stays as it is, without a backup.
        summary->createdNames = 0;
        return true;
    }
    QString reason;
    // A failed backup stops the import before anything is written.
    if (!BackupHelper::keptBackup(&summary->backupName, &reason)) {
        summary->backupName.clear();
        *error = QObject::tr("导入前无法备份账本，没有导入任何账目。") + reason;
        return false;
    }
    ImportBooking booking(
        names, QSqlDatabase::database(), [this](const Row& row, Role role) { return text(row, role); });
    // The booking gets the plan's text() to read each row's fields, so a member left unnamed is
    // booked as defaultMember.
    const bool ok = booking.write(planned, conversions, refunds, error);
    if (ok)
        spend();
    // Whatever happened, the caches and the bill index are read from the book again (while the
    // booking's small cache and no memory map stand).
    DBHelper::clearRecordCaches();
    if (!ok) {
        if (error->isEmpty())
            *error = QObject::tr("写入账本时出现错误，没有导入任何账目。");
        // The book is as the backup has it: a copy that no import stands behind would only be
        // taken for one.
        QFile::remove(Constants::getInstance()->getBackupDir() + summary->backupName);
        summary->backupName.clear();
        return false;
    }
    // The count of names actually created replaces the preview's count.
    summary->createdNames = booking.created();
    return true;
}

void ImportPlan::spend()
{
    // The plan is spent: booking it again books nothing. A new plan reads the book as it is now.
    // It goes before the book is read again, not beside it. (Assigned empty rather than cleared:
    // clearing a list shared with the source would allocate one of the same capacity.)
    fileRecords = {};
    lastRecords = {};
    planned = {};
    placedRefunds.clear();
    conversions.clear();
    // Mappings and remembered names stay in names; only the rows' uses go.
    names.clearUses();
}

QString ImportPlan::summaryText(const Summary& summary, int maxListed)
{
    // Plain pass-throughs to ImportSummary, kept as static members of the plan.
    return ImportSummary::text(summary, maxListed);
}

QString ImportPlan::statementNotesText(int before, int after)
{
    return ImportSummary::statementNotesText(before, after);
}
