#include "data/bookreset.h"

#include <QList>
#include <QPair>
#include <QSignalBlocker>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

#include "data/booklock.h"
#include "data/bookwork.h"
#include "data/constants.h"
#include "data/dbhelper.h"
#include "data/defaultrecords.h"
#include "data/maccount.h"
#include "data/mborrower.h"
#include "data/mcategory.h"
#include "data/mmember.h"
#include "data/notifier.h"
#include "data/sqlhelper.h"
#include "data/sqltransaction.h"
#include "protocol/syncprotocol.h"

namespace {

// Writes record through its class on db and deletes it again, so that the delete trigger leaves its
// tombstone; a live row that already holds the id is left alone.
template <typename Record> bool tombstone(const QSqlDatabase& db, const QString& table, Record& record)
{
    if (sqlValue(db, QStringLiteral("select count(*) from %1 where id=?").arg(table), { record.getId() }, 1).toInt()
        > 0)
        return true;
    return Record::insertRow(&record, db)
        && execWrite(db, QStringLiteral("delete from %1 where id=?").arg(table), { record.getId() });
}

// Empties every synchronised table and its tombstones, as deleting the rows one by one and then the
// tombstones their delete triggers leave would: no tombstone stays, so that the next synchronisation
// sends no deletions. The tables' triggers are set aside while they are emptied and put back as
// they were, in the caller's transaction, so that SQLite empties each table at once instead of
// running a trigger for every row.
bool emptyBookTables(const QSqlDatabase& db)
{
    QStringList tables;
    for (const QString& table : SyncProtocol::tables())
        tables << SyncProtocol::bookTable(table);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select name, sql from sqlite_master where type='trigger' and tbl_name in ('%1')")
                        .arg(tables.join(QStringLiteral("','")))))
        return false;
    QList<QPair<QString, QString>> triggers;
    while (query.next())
        triggers.append({ query.value(0).toString(), query.value(1).toString() });
    query.finish();
    for (const auto& trigger : std::as_const(triggers)) {
        QString quoted = trigger.first;
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        if (!execWrite(db, QStringLiteral("drop trigger \"%1\"").arg(quoted), {}))
            return false;
    }
    for (const QString& table : std::as_const(tables)) {
        for (const char* suffix : { "", "_deleted" }) {
            if (!execWrite(db, QStringLiteral("delete from ") + table + QLatin1String(suffix), {}))
                return false;
        }
    }
    // Nothing of the emptied book waits to be sent, nor a refund of an import for its order.
    for (const QString& waiting : { QStringLiteral("tbl_sync_pending"), QStringLiteral("tbl_import_refund") }) {
        if (BookWork::hasObject(db, waiting) && !execWrite(db, QStringLiteral("delete from ") + waiting, {}))
            return false;
    }
    for (const auto& trigger : std::as_const(triggers)) {
        if (!execWrite(db, trigger.second, {}))
            return false;
    }
    return true;
}

} // namespace

bool BookReset::addDeleteData(const QSqlDatabase& db)
{
    bool ok = DefaultRecords::forEachAccount(
        [&db](MAccount& account, int) { return tombstone(db, QStringLiteral("tbl_account"), account); });
    ok = ok && DefaultRecords::forEachBorrower([&db](MBorrower& borrower, int) {
        return tombstone(db, QStringLiteral("tbl_borrower"), borrower);
    });
    ok = ok && DefaultRecords::forEachCategory([&db](MCategory& category, int) {
        const bool top = category.getCategoryId().isEmpty();
        return tombstone(db, top ? QStringLiteral("tbl_category") : QStringLiteral("tbl_sub_category"), category);
    });
    return ok && DefaultRecords::forEachMember([&db](MMember& member, int) {
        return tombstone(db, QStringLiteral("tbl_member"), member);
    });
}

bool BookReset::resetBook(QString* reason)
{
    // The open book is this program's; a book that another running program holds as well (it
    // could not be locked when it opened) is not emptied under it.
    Constants* constants = Constants::getInstance();
    BookLock lock(constants->getBookPath());
    if (lock.lock() == BookLock::HeldElsewhere)
        return BookWork::refuse(reason, BookLock::heldText(constants->getBookName()));
    const QSqlDatabase db = QSqlDatabase::database();
    bool ok = false;
    {
        // The default records are written through the record classes; the pages hear of the whole
        // reset once, below, and never see a half-emptied book.
        const QSignalBlocker quiet(Notifier::getInstance());
        SqlTransaction transaction(db, QStringLiteral("reset"));
        ok = transaction.isActive();
        ok = ok && emptyBookTables(db);
        ok = ok
            && execWrite(
                db, QStringLiteral("update tbl_setting set sync_time=?;"), { SyncProtocol::NeverSynchronised });
        ok = ok && DBHelper::getInstance()->initDefaultData(QString());
        ok = ok && transaction.commit();
    }
    DBHelper::clearRecordCaches();
    return ok;
}
