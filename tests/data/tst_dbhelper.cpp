/*
 * Tests for DBHelper: opening the default connection, filling a book with its default records, and
 * upgrading the schema according to the version stored in tbl_setting, including the record of
 * pending changes. Books come from a template copy through TestBook or from an SQL fixture through
 * ScriptBook, and are opened as the default QSqlDatabase connection. Checks read the database
 * directly through the local helpers schema, columns and count, together with scalar and execAll.
 * Several tests also watch Notifier signals with NotifierRecorder and the MAccount and MCategory
 * caches, to show that what the open book announces and caches matches what was committed.
 */
#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTest>

#include "data/dbhelper.h"
#include "data/dbsetting.h"
#include "data/maccount.h"
#include "data/mcategory.h"
#include "data/notifier.h"
#include "notifierrecorder.h"
#include "testenv.h"

namespace {

// A book made from an SQL script of tests/data/fixtures, open as the default connection.
class ScriptBook {
public:
    // The old file is removed first so the script runs on an empty database. The outcome goes to
    // loaded, because a constructor cannot use QVERIFY; each test checks it right away.
    ScriptBook(const QString& path, const QString& script)
    {
        QFile::remove(path);
        loaded = bookFromScript(path, QStringLiteral(QUORVANE_FIXTURES "/") + script);
        TestBook::openDefault(path);
    }
    // The DbSetting instance is cleared before the connection closes, so the next book's settings
    // are not taken from this one.
    ~ScriptBook()
    {
        DbSetting::setInstance(nullptr);
        TestBook::closeDefault();
    }
    bool loaded = false;
};

// Every table, index and trigger, with its SQL and sorted by name. Two snapshots compare equal
// only if nothing was added, dropped or altered.
QStringList schema()
{
    QStringList rows;
    QSqlQuery query("select type, name, sql from sqlite_master order by name");
    while (query.next())
        rows << query.value(0).toString() + " " + query.value(1).toString() + " " + query.value(2).toString();
    return rows;
}

QStringList columns(const QString& table)
{
    QStringList names;
    QSqlQuery query("select name from pragma_table_info('" + table + "')");
    while (query.next())
        names << query.value(0).toString();
    return names;
}

// The default "1=1" counts every row; the where text is spliced in as written.
int count(const QString& table, const QString& where = "1=1")
{
    return scalar("select count(*) from " + table + " where " + where).toInt();
}

} // namespace

class TestDBHelper : public QObject {
    Q_OBJECT

private slots:
    void openedBookIsReadFastAndLeftAsItWas();
    void newBookGetsTheDefaultRecords();
    void defaultSubCategoriesBelongToTheirParents_data();
    void defaultSubCategoriesBelongToTheirParents();
    void defaultRecordsOfTheOpenBookAnnounceThemselves();
    void failedDefaultRecordsLeaveNothing();
    void otherBookIsFilledOnItsOwnConnection();
    void otherBookThatIsMissingIsNotCreated();
    void upgradeByStoredVersion_data();
    void upgradeByStoredVersion();
    void upgradeFromVersion7RunsEveryStatement();
    void upgradeSkipsWhatTheBookAlreadyHas();
    void failingUpgradeRollsBackAndKeepsTheVersion();
    void bookWithoutSettingsRowGetsOne();
    void eachWriteIsPendingOnce_data();
    void eachWriteIsPendingOnce();
};

// Opening tunes the connection only: mmap_size above 0 enables memory-mapped reads. A negative
// cache_size is a size in KiB, and SQLite's default is -2000, so a lower value means a larger
// cache.
void TestDBHelper::openedBookIsReadFastAndLeftAsItWas()
{
    TestEnv env;
    const QString path = env.dataDir() + "fast.db";
    QVERIFY(TestBook::copyTemplate(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The first 100 bytes are the SQLite file header. Any persistent change to page size or
    // journal format would alter them, so they are compared after closing.
    const QByteArray header = file.read(100);
    file.close();

    QVERIFY(DBHelper::openDefaultConnection(path));
    QVERIFY(scalar("pragma mmap_size").toLongLong() > 0);
    QVERIFY(scalar("pragma cache_size").toInt() < -2000);
    QCOMPARE(scalar("pragma journal_mode").toString(), QString("delete"));
    QVERIFY(scalar("select count(*) from tbl_bill").isValid());
    TestBook::closeDefault();

    // Connection settings only: the file's header (page size, journal and schema format) is as it was.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(100), header);
    DbSetting::setInstance(nullptr);
}

void TestDBHelper::newBookGetsTheDefaultRecords()
{
    TestEnv env;
    TestBook book(env.dataDir() + "new.db");
    QVERIFY(DBHelper::getInstance()->upgrade());
    // An empty path means the book open on the default connection; a path names another file.
    QVERIFY(DBHelper::getInstance()->initDefaultData(""));

    QCOMPARE(count("tbl_account"), 2);
    QCOMPARE(count("tbl_borrower"), 1);
    QCOMPARE(count("tbl_category"), 12);
    QCOMPARE(count("tbl_category", "kind='expense'"), 10);
    QCOMPARE(count("tbl_category", "kind='income'"), 2);
    QCOMPARE(count("tbl_sub_category"), 25);
    QCOMPARE(count("tbl_member"), 2);
    for (const char* table : { "tbl_account", "tbl_borrower", "tbl_category", "tbl_sub_category", "tbl_member" })
        QCOMPARE(count(table, "version<>'2007-07-07 07:07:07'"), 0);
    // The settings row is brought to version 38, the same code the Constants tests expect.
    QCOMPARE(scalar("select version from tbl_setting").toInt(), 38);
    QCOMPARE(scalar("select password from tbl_setting").toString(), QString("d41d88427e"));
    QCOMPARE(scalar("select sync_password from tbl_setting").toString(), QString("d41d88427e"));

    QCOMPARE(scalar("select name||'/'||kind||'/'||amount||'/'||sort from tbl_account where id='02'").toString(),
        QString("我的银行卡/card/0.0/2"));
    QCOMPARE(
        scalar("select name||'/'||description||'/'||sort||'/'||ifnull(kind,'null') from tbl_borrower where id='01'")
            .toString(),
        QString("借款人/借款人/1/null"));
    QCOMPARE(scalar("select group_concat(name||'='||description, ',') from (select * from tbl_member order by id)")
                 .toString(),
        QString("自己=我自己,家人=我的家人"));
    // Ids equal sorts; income follows expense in both counters.
    QCOMPARE(count("tbl_category", "cast(id as integer)<>sort"), 0);
    QCOMPARE(count("tbl_sub_category", "cast(id as integer)<>sort"), 0);
    QCOMPARE(scalar("select name from tbl_category where id='11'").toString(), QString("工资奖金"));
    QCOMPARE(scalar("select id from tbl_category where name='其它支出'").toString(), QString("10"));
}

void TestDBHelper::defaultSubCategoriesBelongToTheirParents_data()
{
    QTest::addColumn<QString>("subId");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parentId");
    QTest::addColumn<QString>("kind");
    // The rows sample the boundaries: the first sub-category, one in the middle, the last expense
    // one, and the first and last income ones, each with its parent's id.
    QTest::newRow("first") << "01"
                           << "早中晚餐"
                           << "01"
                           << "expense";
    QTest::newRow("bus") << "10"
                         << "公交车"
                         << "04"
                         << "expense";
    QTest::newRow("last expense") << "22"
                                  << "其它支出"
                                  << "10"
                                  << "expense";
    QTest::newRow("salary") << "23"
                            << "工资收入"
                            << "11"
                            << "income";
    QTest::newRow("last income") << "25"
                                 << "其它收入"
                                 << "12"
                                 << "income";
}

void TestDBHelper::defaultSubCategoriesBelongToTheirParents()
{
    QFETCH(QString, subId);
    QFETCH(QString, name);
    QFETCH(QString, parentId);
    QFETCH(QString, kind);
    TestEnv env;
    TestBook book(env.dataDir() + "new.db");
    QVERIFY(DBHelper::getInstance()->initDefaultData(""));
    MCategory::get(""); // attaches the sub-categories to their parents
    MCategory* sub = MCategory::getSubCategoryById(subId);
    QVERIFY(sub);
    QCOMPARE(sub->getName(), name);
    // Default sub-categories use their name as description too.
    QCOMPARE(sub->getDescription(), name);
    QCOMPARE(sub->getKind(), kind);
    QCOMPARE(sub->getCategoryId(), parentId);
    QVERIFY(sub->getParent());
    QCOMPARE(sub->getParent()->getId(), parentId);
}

void TestDBHelper::defaultRecordsOfTheOpenBookAnnounceThemselves()
{
    TestEnv env;
    TestBook book(env.dataDir() + "new.db");
    NotifierRecorder recorder;
    QVERIFY(DBHelper::getInstance()->initDefaultData(""));
    // Each inserted record emits one signal of its kind. The 37 category signals are the 12
    // categories plus the 25 sub-categories, followed by the two members.
    QStringList expected = { "account", "account", "borrower" };
    for (int i = 0; i < 37; ++i)
        expected << "category";
    expected << "member"
             << "member";
    QCOMPARE(recorder.signalList, expected);
    // The account cache is read after the announcements and already holds both committed accounts.
    QCOMPARE(MAccount::get()->size(), 2);
}

void TestDBHelper::failedDefaultRecordsLeaveNothing()
{
    TestEnv env;
    TestBook book(env.dataDir() + "new.db");
    // A member "02" already exists, so the last insert fails.
    QVERIFY(execAll({ "insert into tbl_member (id, name, sort, version) values ('02', '旧家人', 7, 'x')" }));
    QList<MAccount*>* loadedInside = nullptr;
    NotifierRecorder recorder;
    QObject listener;
    // The listener reloads the account cache while the failing transaction is still open, so that
    // cache briefly holds rows that are later rolled back.
    connect(Notifier::getInstance(), &Notifier::accountDataChanged, &listener,
        [&] { loadedInside = MAccount::get(); }); // a page reloading inside the transaction
    QVERIFY(!DBHelper::getInstance()->initDefaultData(""));

    // The rollback removes everything the fill inserted, and the member table keeps only its
    // earlier row, stamp included.
    QCOMPARE(count("tbl_account"), 0);
    QCOMPARE(count("tbl_category"), 0);
    QCOMPARE(count("tbl_sub_category"), 0);
    QCOMPARE(count("tbl_member"), 1);
    QCOMPARE(scalar("select version from tbl_member").toString(), QString("x"));
    // Whatever was loaded inside the transaction is dropped again.
    QVERIFY(loadedInside);
    QCOMPARE(MAccount::get()->size(), 0);
    // After the failure, the last four signals are one of each kind, in this order.
    QCOMPARE(recorder.signalList.mid(recorder.signalList.size() - 4),
        QStringList({ "account", "borrower", "category", "member" }));
}

void TestDBHelper::otherBookIsFilledOnItsOwnConnection()
{
    TestEnv env;
    TestBook book(env.dataDir() + "open.db");
    QVERIFY(DBHelper::getInstance()->initDefaultData(""));
    QVERIFY(execAll({ "update tbl_account set name='开着的钱包' where id='01'" }));
    // The cache is reloaded so it holds the renamed account. The pointer and name checks after the
    // fill then show the cache was neither reloaded nor refilled from the other book.
    MAccount::clearCache();
    QList<MAccount*>* accounts = MAccount::get();
    QList<MCategory*>* categories = MCategory::get("expense");
    QCOMPARE(categories->size(), 10);

    const QString other = env.dataDir() + "other.db";
    QVERIFY(TestBook::copyTemplate(other));
    NotifierRecorder recorder;
    // Filling another file goes through a connection of its own, which is gone afterwards. It
    // emits no signals and leaves the default connection on the open book.
    QVERIFY(DBHelper::getInstance()->initDefaultData(other));

    QVERIFY(recorder.signalList.isEmpty());
    QCOMPARE(QSqlDatabase::connectionNames(), QStringList({ QSqlDatabase::defaultConnection }));
    QCOMPARE(QSqlDatabase::database().databaseName(), book.path());
    QCOMPARE(MAccount::get(), accounts);
    QCOMPARE(accounts->at(0)->getName(), QString("开着的钱包"));
    QCOMPARE(MCategory::get("expense"), categories);
    QCOMPARE(categories->size(), 10);

    // The other book is opened to inspect what the fill wrote there.
    TestBook::openDefault(other);
    QCOMPARE(count("tbl_account"), 2);
    QCOMPARE(count("tbl_sub_category"), 25);
    QCOMPARE(count("tbl_member", "version='2007-07-07 07:07:07'"), 2);
    QCOMPARE(scalar("select name from tbl_account where id='01'").toString(), QString("我的钱包"));
    // The other book keeps its template settings until it is opened and upgraded.
    QCOMPARE(scalar("select version from tbl_setting").toInt(), 12);

    // Filling it a second time fails on the existing ids and changes nothing.
    TestBook::openDefault(book.path());
    QVERIFY(!DBHelper::getInstance()->initDefaultData(other));
    TestBook::openDefault(other);
    QCOMPARE(count("tbl_account"), 2);
    QCOMPARE(count("tbl_category"), 12);
}

void TestDBHelper::otherBookThatIsMissingIsNotCreated()
{
    TestEnv env;
    TestBook book(env.dataDir() + "open.db");
    const QString missing = env.dataDir() + "missing.db";
    // Opening a missing SQLite file would normally create it, so the file's absence shows the fill
    // refused before opening. No extra connection is left behind either.
    QVERIFY(!DBHelper::getInstance()->initDefaultData(missing));
    QVERIFY(!QFile::exists(missing));
    QCOMPARE(QSqlDatabase::connectionNames(), QStringList({ QSqlDatabase::defaultConnection }));
}

void TestDBHelper::upgradeByStoredVersion_data()
{
    QTest::addColumn<QString>("storedVersion");
    QTest::addColumn<int>("versionAfter");
    QTest::addColumn<bool>("rowRewritten");
    // The stored version is spliced into SQL as written, so "null" stores NULL. Every version
    // below 38, NULL included, is raised to 38 and the row is rewritten, with the password set.
    // Rows at 38 or above are left untouched, and a newer version is not lowered.
    QTest::newRow("version 8") << "8" << 38 << true;
    QTest::newRow("template version 12") << "12" << 38 << true;
    QTest::newRow("version 37") << "37" << 38 << true;
    QTest::newRow("null counts as 0") << "null" << 38 << true;
    QTest::newRow("current version 38") << "38" << 38 << false;
    QTest::newRow("newer version 40") << "40" << 40 << false;
}

void TestDBHelper::upgradeByStoredVersion()
{
    QFETCH(QString, storedVersion);
    QFETCH(int, versionAfter);
    QFETCH(bool, rowRewritten);
    TestEnv env;
    TestBook book(env.dataDir() + "book.db");
    QVERIFY(execAll({ "update tbl_setting set version=" + storedVersion }));
    const QStringList before = schema();

    QVERIFY(DBHelper::getInstance()->upgrade());

    // Every statement's effect is already in a template book: none runs. The record of pending
    // changes is all it adds, whatever the version (a book of this version made before it lacks it).
    QStringList after = schema();
    // The record of pending changes is one table plus an insert, an update and a delete trigger
    // for each of six tables: 1 + 6 * 3 = 19 rows. Once these are removed, the rest must equal the
    // earlier snapshot.
    const QStringList pending = after.filter(QRegularExpression("^(table tbl_sync_pending|trigger "
                                                                "\\w+_pending_(insert|update|delete)) "));
    QCOMPARE(pending.size(), 1 + 6 * 3);
    for (const QString& row : pending)
        after.removeOne(row);
    QCOMPARE(after, before);
    QCOMPARE(scalar("select version from tbl_setting").toInt(), versionAfter);
    // The cached DbSetting must agree with the stored row.
    QCOMPARE(DbSetting::getInstance()->getVersion(), versionAfter);
    const QVariant password = scalar("select password from tbl_setting");
    if (rowRewritten) {
        QCOMPARE(password.toString(), QString("d41d88427e"));
    } else {
        QVERIFY(password.isNull()); // not written at all
    }
    // sync_time keeps its template value in every row, rewritten or not.
    QCOMPARE(scalar("select sync_time from tbl_setting").toString(), QString("2008-08-08 08:08:08.000"));
}

void TestDBHelper::upgradeFromVersion7RunsEveryStatement()
{
    TestEnv env;
    ScriptBook book(env.dataDir() + "old.db", "book-v7.sql");
    QVERIFY(book.loaded);
    // The v7 fixture also passes checkSchema, and so does the book after the upgrade.
    QCOMPARE(DbSetting::getInstance()->getVersion(), 7);
    // A book of its version: the categories come with the upgrade.
    QVERIFY(DBHelper::checkSchema());

    QVERIFY(DBHelper::getInstance()->upgrade());
    QVERIFY(DBHelper::checkSchema());
    QCOMPARE(scalar("select version from tbl_setting").toInt(), 38);
    // The fixture's sync_time survives the upgrade.
    QCOMPARE(scalar("select sync_time from tbl_setting").toString(), QString("2010-01-02 03:04:05"));

    // 1-4: the category columns are appended to the bills and their tombstones; old rows keep
    // their data with the new columns empty.
    QCOMPARE(
        columns("tbl_bill").mid(columns("tbl_bill").size() - 2), QStringList({ "category_id", "sub_category_id" }));
    QCOMPARE(columns("tbl_bill_deleted"), columns("tbl_bill"));
    // NULL columns render as '-', so the expected value is the title, the amount -12.5, and '-'
    // for a bill with no category yet.
    QCOMPARE(scalar("select title||amount||ifnull(category_id,'-') from tbl_bill where id='old-bill'").toString(),
        QString("午饭-12.5-"));
    // 5, 8, 9, 12: the four category tables, the sub-categories with their parent second.
    QCOMPARE(
        columns("tbl_category"), QStringList({ "id", "user_id", "name", "kind", "description", "sort", "version" }));
    QCOMPARE(columns("tbl_category_deleted"), columns("tbl_category"));
    QCOMPARE(columns("tbl_sub_category"),
        QStringList({ "id", "category_id", "user_id", "name", "kind", "description", "sort", "version" }));
    QCOMPARE(columns("tbl_sub_category_deleted"), columns("tbl_sub_category"));

    // The upgraded book takes the default records; the bill can be moved into a category.
    QVERIFY(DBHelper::getInstance()->initDefaultData(""));
    QCOMPARE(count("tbl_sub_category"), 25);
    QVERIFY(execAll({ "update tbl_bill set category_id='01', sub_category_id='01' where id='old-bill'" }));

    // 6, 10: the update triggers have no condition, so even the old stamp written by the default
    // records is replaced by the time of the write.
    QCOMPARE(count("tbl_account", "id in ('01', '02') and version='2007-07-07 07:07:07'"), 2);
    QCOMPARE(count("tbl_category", "version='2007-07-07 07:07:07'"), 0);
    QCOMPARE(count("tbl_sub_category", "version='2007-07-07 07:07:07'"), 0);
    // 7, 11: the delete triggers keep tombstones.
    QVERIFY(execAll({ "delete from tbl_sub_category where id='25'", "delete from tbl_category where id='12'" }));
    QCOMPARE(scalar("select name from tbl_sub_category_deleted where id='25'").toString(), QString("其它收入"));
    QCOMPARE(scalar("select category_id from tbl_sub_category_deleted where id='25'").toString(), QString("12"));
    QCOMPARE(scalar("select name from tbl_category_deleted where id='12'").toString(), QString("其它收入"));

    // Stored as 38, the statements never run again.
    const QStringList after = schema();
    // The cached settings are cleared so the second upgrade reads version 38 from the row; an
    // unchanged schema shows that no statement ran.
    DbSetting::setInstance(nullptr);
    QVERIFY(DBHelper::getInstance()->upgrade());
    QCOMPARE(schema(), after);
}

void TestDBHelper::upgradeSkipsWhatTheBookAlreadyHas()
{
    TestEnv env;
    ScriptBook book(env.dataDir() + "old.db", "book-v7.sql");
    QVERIFY(book.loaded);
    // A book where an earlier run got half-way: two columns and one table are there already.
    QVERIFY(execAll({ "ALTER TABLE tbl_bill ADD COLUMN category_id VARCHAR(36)",
        "ALTER TABLE tbl_bill_deleted ADD COLUMN category_id VARCHAR(36)",
        "CREATE TABLE tbl_category (id VARCHAR(36) NOT NULL, user_id int DEFAULT 0, name NVARCHAR(10) NOT NULL, "
        "kind nvarchar(10) NOT NULL, description NVARCHAR(50), sort INTEGER DEFAULT 0, version TIMESTAMP DEFAULT "
        "CURRENT_TIMESTAMP, PRIMARY KEY (id))",
        "insert into tbl_category (id, name, kind) values ('keep', '留着', 'expense')" }));

    QVERIFY(DBHelper::getInstance()->upgrade());
    QCOMPARE(scalar("select version from tbl_setting").toInt(), 38);
    QCOMPARE(columns("tbl_bill").count("category_id"), 1);
    QCOMPARE(columns("tbl_bill").last(), QString("sub_category_id"));
    QCOMPARE(scalar("select name from tbl_category where id='keep'").toString(), QString("留着"));
    // The upgrade's own four, beside those of the record of pending changes.
    QCOMPARE(count("sqlite_master", "type='trigger' and name like '%category%' and name not like '%pending%'"), 4);
}

void TestDBHelper::failingUpgradeRollsBackAndKeepsTheVersion()
{
    TestEnv env;
    ScriptBook book(env.dataDir() + "old.db", "book-v7.sql");
    QVERIFY(book.loaded);
    // Without the bill tombstones the third statement fails.
    QVERIFY(execAll({ "drop table tbl_bill_deleted", "drop trigger bill_deleted" }));
    const QStringList before = schema();

    // The whole upgrade runs as one transaction. On failure the version stays 7 in both the row
    // and DbSetting, and the password is not written.
    QVERIFY(!DBHelper::getInstance()->upgrade());
    QCOMPARE(schema(), before); // the two columns added before the failure are gone again
    QCOMPARE(scalar("select version from tbl_setting").toInt(), 7);
    QCOMPARE(DbSetting::getInstance()->getVersion(), 7);
    QVERIFY(scalar("select password from tbl_setting").isNull());

    // Repaired, the next open upgrades.
    QVERIFY(execAll({ "create table tbl_bill_deleted as select * from tbl_bill where 0" }));
    QVERIFY(DBHelper::getInstance()->upgrade());
    QCOMPARE(scalar("select version from tbl_setting").toInt(), 38);
    QCOMPARE(columns("tbl_bill_deleted").mid(columns("tbl_bill_deleted").size() - 2),
        QStringList({ "category_id", "sub_category_id" }));
}

void TestDBHelper::bookWithoutSettingsRowGetsOne()
{
    TestEnv env;
    TestBook book(env.dataDir() + "book.db");
    // With the settings row gone, hasRow is false before the upgrade.
    QVERIFY(execAll({ "delete from tbl_setting" }));
    QVERIFY(!DbSetting::getInstance()->hasRow());

    // The upgrade inserts a fresh row with version 38 and the default sync_time, and DbSetting
    // reads it back with the time in UTC.
    QVERIFY(DBHelper::getInstance()->upgrade());
    QCOMPARE(count("tbl_setting"), 1);
    QCOMPARE(scalar("select version from tbl_setting").toInt(), 38);
    QCOMPARE(scalar("select sync_time from tbl_setting").toString(), QString("2008-08-08 08:08:08.000"));
    QCOMPARE(scalar("select password from tbl_setting").toString(), QString("d41d88427e"));
    DbSetting* setting = DbSetting::getInstance();
    QVERIFY(setting->hasRow());
    QCOMPARE(setting->getVersion(), 38);
    QCOMPARE(setting->getSyncTime(), QDateTime(QDate(2008, 8, 8), QTime(8, 8, 8), Qt::UTC));
    // A setting saved afterwards lands in that row.
    setting->setSyncUsername("alice");
    QVERIFY(setting->save());
    QCOMPARE(scalar("select sync_username from tbl_setting").toString(), QString("alice"));
}

void TestDBHelper::eachWriteIsPendingOnce_data()
{
    QTest::addColumn<bool>("formerTrigger");
    QTest::addColumn<QString>("write");
    QTest::addColumn<QStringList>("pending");

    QStringList everyBill;
    for (int i = 1; i <= 100; ++i)
        everyBill << QString("bill:b%1").arg(i, 3, 10, QChar('0'));
    QTest::newRow("one bill changed") << false << "update tbl_bill set amount=-2, description='x' where id='b007'"
                                      << QStringList { "bill:b007" };
    QTest::newRow("a quick change of every bill") << false << "update tbl_bill set category_id='02'" << everyBill;
    QTest::newRow("bill added") << false
                                << "insert into tbl_bill (id, amount, description, date, month, kind) values "
                                   "('new', 1, '', '2024-02-01', 202402, 'income')"
                                << QStringList { "bill:new" };
    QTest::newRow("bill deleted") << false << "delete from tbl_bill where id='b050'" << QStringList { "bill:b050" };
    QTest::newRow("account renamed") << false << "update tbl_account set name='钱包' where id='01'"
                                     << QStringList { "account:01" };
    // The moved sub-category's id is only known after the defaults are in, so the row carries the
    // bare prefix and the test fills in the id.
    QTest::newRow("sub-category moved") << false
                                        << "update tbl_sub_category set category_id='02' where id=(select min(id) "
                                           "from tbl_sub_category where category_id='01')"
                                        << QStringList { "sub_category:" };
    QTest::newRow("book with the former trigger")
        << true << "update tbl_bill set amount=-2 where id='b007'" << QStringList { "bill:b007" };
}

void TestDBHelper::eachWriteIsPendingOnce()
{
    QFETCH(bool, formerTrigger);
    QFETCH(QString, write);
    QFETCH(QStringList, pending);
    TestEnv env;
    TestBook book(env.dataDir() + "book.db");
    // A book with the old pending triggers gets the current ones, then its bill update trigger is
    // swapped for the earlier unconditional one. The upgrade has to put the current trigger back.
    if (formerTrigger) {
        // As books kept it before: every update recorded, the change stamp's own included.
        QVERIFY(DBHelper::ensurePendingChanges(QSqlDatabase::database()));
        QVERIFY(execAll({ "drop trigger bill_pending_update",
            "CREATE TRIGGER [bill_pending_update] AFTER UPDATE ON [tbl_bill] FOR EACH ROW BEGIN INSERT INTO "
            "tbl_sync_pending (tbl, id) VALUES ('bill', new.id); END" }));
    }
    // The upgrade runs before the defaults so their tables exist.
    QVERIFY(DBHelper::getInstance()->upgrade());
    QVERIFY(DBHelper::getInstance()->initDefaultData(QString()));
    // Bills of an earlier day, and of this very second: the stamp of an edit may equal the one before.
    QVERIFY(execAll({ "insert into tbl_bill (id, amount, description, date, month, kind, category_id, version) "
                      "with recursive n(i) as (select 1 union all select i+1 from n where i<100) "
                      "select printf('b%03d', i), -i, '', '2024-01-01', 202401, 'expense', '01', "
                      "case when i%2 then '2020-01-01 00:00:00' else current_timestamp end from n",
        "delete from tbl_sync_pending" }));
    if (pending.constFirst() == "sub_category:")
        pending
            = { "sub_category:" + scalar("select min(id) from tbl_sub_category where category_id='01'").toString() };

    // recorded is sorted by table then id, matching the order of the expected list.
    QVERIFY(execAll({ write }));
    QStringList recorded;
    QSqlQuery rows("select tbl||':'||id from tbl_sync_pending order by tbl, id");
    while (rows.next())
        recorded << rows.value(0).toString();
    QCOMPARE(recorded, pending);
    // The change stamps are written as ever.
    const QString today = QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd");
    for (const QString& change : std::as_const(pending)) {
        const QString id = change.section(':', 1);
        if (change.startsWith("bill:") && count("tbl_bill", "id='" + id + "'") == 1)
            QVERIFY2(scalar("select version from tbl_bill where id='" + id + "'").toString() >= today, qPrintable(id));
    }
}

QTEST_GUILESS_MAIN(TestDBHelper)
#include "tst_dbhelper.moc"
