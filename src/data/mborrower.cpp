/*
 * Keeps the rows of tbl_borrower in one cached list, in their sort order, and serves lookups,
 * positions and bill counts from it. Balances come from the per-borrower sums of BillIndex, filled
 * in right after each load and again by calculateBalance. Every insert, update and remove ends in
 * clearCache, which drops the list, forgets those sums and announces borrowerDataChanged, so the
 * next get() reads the table and the sums anew. insertRow writes on the connection it is given and
 * leaves the cache alone.
 */
#include "data/mborrower.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include "data/billindex.h"
#include "data/notifier.h"
#include "data/recordarena.h"
#include "data/recordlist.h"
#include "data/sqlhelper.h"
#include "data/logging.h"

namespace {

// Records come from arenas; clearCache only empties and drops the list and never deletes a record.
RecordArena<MBorrower> borrowerRecords;
RecordArena<QList<MBorrower*>> borrowerLists;
// Null means not loaded: get() builds a new list on its next call.
QList<MBorrower*>* borrowerCache = nullptr;

} // namespace

// The argument is not used: the list is always the whole table.
QList<MBorrower*>* MBorrower::get(const QString&)
{
    if (borrowerCache)
        return borrowerCache;
    // The list is cached before the query runs, so a failed query leaves an empty list that get()
    // keeps returning until the next clearCache.
    borrowerCache = borrowerLists.make();
    QSqlQuery query;
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select id,name,kind,description,sort  from tbl_borrower order by sort  "))) {
        qCWarning(lcSql) << "MBorrower: cannot load borrowers:" << query.lastError().text();
        return borrowerCache;
    }
    while (query.next()) {
        MBorrower* borrower = borrowerRecords.make();
        borrower->id = query.value(0).toString();
        borrower->name = query.value(1).toString();
        borrower->description = query.value(3).toString();
        borrower->sort = query.value(4).toInt();
        borrowerCache->append(borrower);
    }
    // borrowerCache is set by now, so calculateBalance fills the balances instead of calling get()
    // again.
    calculateBalance();
    return borrowerCache;
}

void MBorrower::calculateBalance()
{
    if (!borrowerCache) {
        get(); // loading computes the balances
        return;
    }
    // The sums per borrower that the bill records keep current: no pass over the bills.
    const BillIndex::Totals totals = BillIndex::sums(BillIndex::SumColumn::Borrower);
    for (MBorrower* borrower : *borrowerCache)
        borrower->balance = totals.value(borrower->id);
}

MBorrower* MBorrower::getById(const QString& id)
{
    return findById(*get(), id);
}

int MBorrower::indexOf(const MBorrower* borrower)
{
    return indexById(*get(), borrower->id);
}

bool MBorrower::insert(MBorrower* borrower)
{
    const bool ok = insertRow(borrower, QSqlDatabase::database());
    clearCache();
    return ok;
}

// The new id and sort are written into the caller's record. The sort is one above the largest:
// sorts 1, 2 and 5 give 6; an empty table gives 0+1 = 1, and so does a failed query, through the
// fallback.
bool MBorrower::insertRow(MBorrower* borrower, const QSqlDatabase& db)
{
    if (borrower->id.isEmpty())
        borrower->id = newRecordId();
    if (borrower->sort == SortNotSet)
        borrower->sort
            = sqlValue(db, QStringLiteral("select coalesce(max(sort),0)+1 from tbl_borrower"), {}, 1).toInt();
    return execWrite(db, QStringLiteral("insert into tbl_borrower (id, name, description, sort) values (?, ?, ?, ?) "),
        { borrower->id, borrower->name, borrower->description, borrower->sort });
}

bool MBorrower::update(const MBorrower* borrower)
{
    const bool ok = execWrite(QSqlDatabase::database(),
        QStringLiteral("update tbl_borrower set name = ?, description=?, sort=? where id = ? "),
        { borrower->name, borrower->description, borrower->sort, borrower->id });
    // The cache is dropped even when the write failed, so listeners reread the table as it stands.
    clearCache();
    return ok;
}

bool MBorrower::remove(const QString& id)
{
    const bool ok = deleteWithTombstone(QStringLiteral("tbl_borrower"), id);
    clearCache();
    return ok;
}

int MBorrower::getBillCount(const QString& id)
{
    // A failed query counts as 0 bills.
    return sqlValue(
        QSqlDatabase::database(), QStringLiteral("select count(*) from tbl_bill where borrower_id=?"), { id }, 0)
        .toInt();
}

void MBorrower::clearCache()
{
    if (borrowerCache) {
        borrowerCache->clear();
        borrowerCache = nullptr;
    }
    // The next load reads the balances from the book as it is now.
    BillIndex::forgetSums();
    Notifier::getInstance()->notifyBorrowerDataChanged();
}
