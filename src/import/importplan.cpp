#include "import/importplan.h"

#include <algorithm>

#include <QFile>
#include <QObject>
#include <QSqlDatabase>

#include "data/backuphelper.h"
#include "data/constants.h"
#include "data/dbhelper.h"
#include "import/importbooking.h"
#include "import/importrefunds.h"
#include "import/importrowreader.h"
#include "import/importsource.h"

using Role = ColumnRole::Role;

ImportPlan::ImportPlan()
{
    names.load();
    matcher.load();
}

void ImportPlan::build(const ImportSource& source, ValueParser::DateOrder order, const QString& defaultAccount)
{
    lastRecords = source.records();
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
    rebuild();
}

ValueParser::DateOrder ImportPlan::settleDateOrder()
{
    int monthDay = 0;
    int dayMonth = 0;
    int ambiguous = 0;
    for (const ImportRecord& record : std::as_const(lastRecords)) {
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
    detectedOrder = monthDay > 0 && dayMonth == 0 ? ValueParser::DateOrder::MonthDay
        : dayMonth > 0 && monthDay == 0           ? ValueParser::DateOrder::DayMonth
                                                  : ValueParser::DateOrder::Unknown;
    // The user's order, else the one the dates show, else the one the file's layout writes.
    const ValueParser::DateOrder effective = lastOrder != ValueParser::DateOrder::Unknown ? lastOrder
        : detectedOrder != ValueParser::DateOrder::Unknown                                ? detectedOrder
                                                                                          : layoutOrder;
    orderNeeded = effective == ValueParser::DateOrder::Unknown && (ambiguous > 0 || (monthDay > 0 && dayMonth > 0));
    return effective;
}

void ImportPlan::rebuild()
{
    const ImportRowReader reader(&names, lastRecords, lastDefaultAccount, settleDateOrder());
    // Mapped names stay mapped; the list of missing ones is made anew.
    names.clearUses();
    planned.clear();
    planned.reserve(lastRecords.size());
    QHash<int, QString> brokenGroups;
    for (const ImportRecord& record : std::as_const(lastRecords)) {
        Row row;
        row.record = int(planned.size());
        reader.read(record, &row);
        if (row.group > 0 && row.status == Status::Unreadable && !brokenGroups.contains(row.group))
            brokenGroups.insert(row.group, row.reason);
        planned.append(std::move(row));
    }
    // Refunds are read again once every order of the file is read: a statement lists them first.
    if (std::any_of(planned.cbegin(), planned.cend(), [](const Row& row) { return row.refund; }))
        ImportRefunds(planned, lastRecords, names, matcher).resolve(&planned, reader);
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
    matcher.mark(&planned, names, lastRecords, tickedRows, &conversions);
}

QString ImportPlan::text(const Row& row, Role role) const
{
    switch (role) {
    case Role::Account:
        return names.shown(row.refs.account);
    case Role::ToAccount:
        return names.shown(row.refs.toAccount);
    case Role::Category:
        if (row.refs.category < 0 && row.refs.subCategory >= 0)
            return names.use(row.refs.subCategory).parentShown;
        return names.shown(row.refs.category);
    case Role::SubCategory:
        return names.shown(row.refs.subCategory);
    case Role::Member:
        return names.shown(row.refs.member);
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

void ImportPlan::setTicked(int index, bool ticked)
{
    if (index < 0 || index >= planned.size()
        || (planned.at(index).status != Status::Duplicate && planned.at(index).status != Status::PossibleDuplicate))
        return;
    planned[index].ticked = ticked;
    if (ticked)
        tickedRows.insert(index);
    else
        tickedRows.remove(index);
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

void ImportPlan::mapName(int index, const QString& id)
{
    if (names.map(index, id))
        rebuild();
}

QString ImportPlan::rememberedAccount(const ImportSource& source) const
{
    return names.rememberedAccount(source.accountKey());
}

int ImportPlan::rowsWithoutAccount() const
{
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
    if (summary->booked == 0 && summary->converted == 0) {
        // Nothing to book: the book stays as it is, without a backup.
        summary->createdNames = 0;
        return true;
    }
    QString reason;
    if (!BackupHelper::keptBackup(&summary->backupName, &reason)) {
        summary->backupName.clear();
        *error = QObject::tr("导入前无法备份账本，没有导入任何账目。") + reason;
        return false;
    }
    ImportBooking booking(
        names, QSqlDatabase::database(), [this](const Row& row, Role role) { return text(row, role); });
    const bool ok = booking.write(planned, conversions, error);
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
    summary->createdNames = booking.created();
    return true;
}

void ImportPlan::spend()
{
    // The plan is spent: booking it again books nothing. A new plan reads the book as it is now.
    // It goes before the book is read again, not beside it. (Assigned empty rather than cleared:
    // clearing a list shared with the source would allocate one of the same capacity.)
    lastRecords = {};
    planned = {};
    conversions.clear();
    names.clearUses();
}

QString ImportPlan::summaryText(const Summary& summary, int maxListed)
{
    return ImportSummary::text(summary, maxListed);
}

QString ImportPlan::statementNotesText(int before, int after)
{
    return ImportSummary::statementNotesText(before, after);
}
