#include "data/kobelbook.h"

#include <algorithm>
#include <memory>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryFile>

#include "data/bookreset.h"
#include "data/bookwork.h"
#include "data/constants.h"
#include "data/filesetting.h"
#include "data/logging.h"
#include "data/settingkeys.h"
#include "data/sqlhelper.h"
#include "data/sqltransaction.h"
#include "protocol/syncprotocol.h"

namespace {

int tableCount(const QSqlDatabase& db, const QString& condition)
{
    return sqlValue(db, QStringLiteral("select count(*) from sqlite_master where type='table' and ") + condition, {}, 0)
        .toInt();
}

// A copy of the import: the other program's table and the statements that copy its rows. A row the
// book cannot hold is left out (OR IGNORE) and counted; a statement that fails altogether means the
// file is not what the import knows, and the import stops.
struct Copy {
    const char* source;
    QStringList statements;
};

bool copyRows(const QSqlDatabase& db, const Copy& copy, int* skipped)
{
    const QString source = QLatin1String(copy.source);
    if (!BookWork::hasObject(db, source))
        return true;
    const int rows = sqlValue(db, QStringLiteral("select count(*) from ") + source, {}, -1).toInt();
    if (rows < 0)
        return false;
    int leftOut = 0;
    for (const QString& statement : copy.statements) {
        QSqlQuery query(db);
        if (!query.exec(statement)) {
            qCWarning(lcSql) << "BackupHelper:" << statement << query.lastError().text();
            return false;
        }
        // One category row becomes a category and a sub-category: it counts once.
        leftOut = std::max(leftOut, rows - query.numRowsAffected());
    }
    *skipped += leftOut;
    return true;
}

// Turns the other program's file on db into a book, in one transaction. init holds the template.
bool convertKobel(const QSqlDatabase& init, const QSqlDatabase& db, int* skipped)
{
    SqlTransaction transaction(db, QStringLiteral("kobel"));
    if (!transaction.isActive())
        return false;

    // The other program's triggers go first: seven of them bear the names of the book's own.
    for (const char* trigger : { "account_deleted", "account_updated", "bill_deleted", "bill_updated", "borrow_deleted",
             "borrow_updated", "budget_deleted", "budget_updated", "catelog_deleted", "catelog_updated",
             "excategory_deleted", "excategory_updated" }) {
        if (!execWrite(db, QStringLiteral("DROP TRIGGER IF EXISTS ") + QLatin1String(trigger), {}))
            return false;
    }

    // The book's tables, then its triggers, as the template has them. What the file already has
    // (its own android_metadata) stays.
    QSqlQuery schema(init);
    if (!schema.exec(QStringLiteral("SELECT name,sql FROM sqlite_master WHERE (type='table' or type='trigger') and "
                                    "name <> 'sqlite_sequence' ORDER BY type;")))
        return false;
    while (schema.next()) {
        if (BookWork::hasObject(db, schema.value(0).toString()))
            continue;
        if (!execWrite(db, schema.value(1).toString(), {}))
            return false;
    }

    // The kinds the other program names in words of its own are the book's as the rows are copied.
    const Copy copies[] = {
        { "kbl_accounts",
            { QStringLiteral("insert or ignore INTO tbl_account(id,name,kind,amount,description,sort) select "
                             "account_id,name,case kind when 'creditcard' then 'credit' when 'bankcard' then 'card' "
                             "else kind end,amount,description,sort from kbl_accounts;") } },
        // A bill without a description has an empty one: the book requires the column.
        { "kbl_bills",
            { QStringLiteral("insert or ignore INTO tbl_bill(id,title,amount,description,date,month,category_id,"
                             "sub_category_id,account_id,to_account_id, borrower_id,kind) select "
                             "bill_id,title,amount,coalesce(description,''),date,month,catelog_id,catelog_id,"
                             "account_id,to_account_id, borrower_id,case kind when 'repayin' then 'refund' when "
                             "'repayout' then 'repay' else kind end from kbl_bills;") } },
        { "kbl_borrowers",
            { QStringLiteral("insert or ignore INTO tbl_borrower(id,name,kind,sort) select borrower_id,name,kind,sort "
                             "from kbl_borrowers;") } },
        { "kbl_catelogs",
            { QStringLiteral("insert or ignore INTO tbl_category(id,name,kind,sort) select catelog_id,name,kind,sort "
                             "from kbl_catelogs;"),
                QStringLiteral("insert or ignore INTO tbl_sub_category(id,category_id,name,kind,sort) select "
                               "catelog_id,catelog_id,name,kind,sort from kbl_catelogs;") } },
    };
    for (const Copy& copy : copies) {
        if (!copyRows(db, copy, skipped))
            return false;
    }

    for (const char* statement :
        { "DROP TABLE IF EXISTS kbl_accounts", "DROP TABLE IF EXISTS kbl_bills", "DROP TABLE IF EXISTS kbl_borrowers",
            "DROP TABLE IF EXISTS kbl_budget_items", "DROP TABLE IF EXISTS kbl_budgets",
            "DROP TABLE IF EXISTS kbl_catelogs", "DROP TABLE IF EXISTS kbl_excategories",
            "DROP TABLE IF EXISTS kbl_settings", "DROP TABLE IF EXISTS kbl_trashes" }) {
        if (!execWrite(db, QLatin1String(statement), {}))
            return false;
    }

    // Never synchronised, already at the current schema; no login password, no account.
    if (!execWrite(db, QStringLiteral("insert INTO tbl_setting(sync_time,version) values(?,?);"),
            { SyncProtocol::NeverSynchronised, Constants::getInstance()->getVersionCode() }))
        return false;
    if (!BookReset::addDeleteData(db))
        return false;
    return transaction.commit();
}

} // namespace

bool KobelBook::isKobelFile(const QString& path)
{
    return BookWork::checkFile(path, [](QSqlDatabase& db) {
        return tableCount(db, QStringLiteral("name in ('kbl_accounts','kbl_bills','kbl_borrowers','kbl_catelogs')")) > 0
            && tableCount(db, QStringLiteral("name like 'tbl\\_%' escape '\\'")) == 0;
    });
}

bool KobelBook::import(const QString& file, int* skippedRows, bool* unopened, QString* reason)
{
    if (skippedRows)
        *skippedRows = 0;
    if (unopened)
        *unopened = false;
    if (!BookWork::holdCurrentBook(reason) || !isKobelFile(file))
        return false;
    // The template is read for its schema only, from a private temporary copy.
    const std::unique_ptr<QTemporaryFile> templateCopy(
        QTemporaryFile::createNativeFile(QStringLiteral(":/rc/data/init.db")));
    if (!templateCopy)
        return false;
    const QString staged = BookWork::stageCopy(file, QStringLiteral(".importing"), reason);
    if (staged.isEmpty())
        return false;

    int skipped = 0;
    bool opened = false;
    const bool converted = withBookConnection(
        templateCopy->fileName(), QStringLiteral("init"), BookAccess::ReadOnly, [&](QSqlDatabase& init) {
            return withBookConnection(staged, QStringLiteral("kobel"), BookAccess::ReadWrite, [&](QSqlDatabase& db) {
                opened = true;
                // The copy is this import's alone until it replaces the book: a conversion that fails
                // or is cut off by a crash leaves a copy that is thrown away, never played back, so
                // its rollback journal is kept in memory instead of being written beside it.
                return sqlValue(db, QStringLiteral("pragma journal_mode=memory"), {}, QString()).toString()
                    == QLatin1String("memory")
                    && convertKobel(init, db, &skipped)
                    // A book like every other: no write-ahead log beside it.
                    && sqlValue(db, QStringLiteral("pragma journal_mode=delete"), {}, QString()).toString()
                    == QLatin1String("delete");
            });
        });
    if (!opened && unopened)
        *unopened = true;
    if (!converted) {
        BookWork::discard(staged);
        return false;
    }
    if (!BookWork::replaceBook(staged, reason))
        return false;
    FileSetting::getInstance()->setValue(SettingKeys::EnableBillTitle, true);
    if (skippedRows)
        *skippedRows = skipped;
    return true;
}
