/*
 * Drives the sync engine's singleton against a local test service, checking both what a run
 * uploads and what it leaves in the SQLite book. init gives each test a fresh environment, book
 * and service account, so no test sees another's records. syncOnce performs the first run, which
 * renumbers the default records and gives the book its user id, so later-run behaviour can be
 * tested from there. Faults come from the service's per-path settings, from a BusyProxy that
 * answers with busy statuses, or from a bare local server named through the base-URL environment
 * variable. Results are judged by the service's logged requests, the book's rows, the emitted
 * signals and the number of backup files.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "data/constants.h"
#include "data/dbhelper.h"
#include "data/dbsetting.h"
#include "engine/httphelper.h"
#include "engine/synchelper.h"
#include "busyproxy.h"
#include "notifierrecorder.h"
#include "servicefixture.h"
#include "testenv.h"

namespace {

// The message expected, with code 0, when a run fails on a malformed reply, a reply without the
// user id, a migration that could not be written, or a transaction that could not be committed.
const QString failedText = QString::fromUtf8("同步失败，同步时出现严重错误");
// Expected with code 505 when the service stays busy through every retry and the run changed
// nothing in the book; a first run cut short after renumbering expects a different busy message
// followed by renumberedText instead.
const QString busyText = QString::fromUtf8("同步服务器繁忙，请稍后再试。本次同步没有改动账本。");
// What a first run that ends early says it kept.
const QString renumberedText
    = QString::fromUtf8("账本已为首次同步做好准备：自带的默认记录（账户、分类等）改用了这个"
                        "同步账号的编号，用到它们的账单随之改写，没有丢失数据；其余没有改动。");
// Three version stamps one second apart in the fixed-width format the book uses, so plain string
// comparison orders them; tests pick among them to set up older, equal and newer cases.
const QString V0 = "2020-01-01 00:00:00";
const QString V1 = "2020-01-01 00:00:01";
const QString V2 = "2020-01-01 00:00:02";

// The bill columns in the order the engine uploads them, which firstSyncGivesDefaultsTheAccountIds
// asserts; billRow fills its cells in the same order, so indexOf on this list finds a cell in an
// uploaded row.
const QStringList billColumns = { "id", "title", "amount", "description", "date", "month", "category_id",
    "sub_category_id", "account_id", "to_account_id", "borrower_id", "member_id", "kind", "created_time", "version" };

// The arguments are pasted into the SQL text, so ids and versions given here must hold no quote;
// the amount goes in unquoted and is stored as a number. The same text serves for a table's
// tombstones by passing its _deleted table.
QString billInsert(const QString& table, const QString& id, const QString& amount, const QString& version)
{
    return QString("insert into %1 (id, title, amount, description, date, month, kind, account_id, version) "
                   "values ('%2', 't', %3, 'd', '2024-01-01', 202401, 'expense', '', '%4')")
        .arg(table, id, amount, version);
}

// Fifteen string cells matching billColumns: the id, title 't', the amount, the description, a
// fixed date and month, six empty references, kind 'expense', a fixed created time, then the
// version.
QJsonArray billRow(const QString& id, const QString& amount, const QString& description, const QString& version)
{
    return { id, "t", amount, description, "2024-01-01", "202401", "", "", "", "", "", "", "expense",
        "2024-01-01 00:00:00", version };
}

// Compact output matters: several failure cases chop a known number of characters off this text's
// end to build a broken reply.
QString reply(const QJsonArray& tables)
{
    return QString::fromUtf8(QJsonDocument(tables).toJson(QJsonDocument::Compact));
}

// Rows and pairs are arrays of arrays: a list keeps one array from being read as the list itself.
QJsonArray arrays(const QList<QJsonArray>& list)
{
    QJsonArray array;
    for (const QJsonArray& element : list)
        array.append(element);
    return array;
}

// Serialised through QJsonObject, the keys come out sorted (delete_columns, delete_data,
// table_name, update_columns, update_data), so the reply's text always ends with the update rows;
// the case with keys in another order has to build its text by hand.
QJsonObject table(const QString& name, const QJsonArray& columns, const QList<QJsonArray>& rows,
    const QList<QJsonArray>& deletions = {})
{
    return { { "table_name", name }, { "update_columns", columns }, { "update_data", arrays(rows) },
        { "delete_columns", QJsonArray { "id", "version" } }, { "delete_data", arrays(deletions) } };
}

// A whole reply holding only the bill table, with its rows and optional id/version deletion pairs.
QJsonArray bills(const QList<QJsonArray>& rows, const QList<QJsonArray>& deletions = {})
{
    return { table("bill", QJsonArray::fromStringList(billColumns), rows, deletions) };
}

int backups()
{
    // Counts only plain files; tests compare it before and after a run, since a run that fails
    // after it started leaves one backup more and a clean first run leaves two.
    return int(QDir(Constants::getInstance()->getBackupDir()).entryList(QDir::Files).size());
}

// The change set of a logged upload, by table name.
QHash<QString, QJsonObject> changeSetOf(const QJsonObject& request)
{
    // Parses the form field data of the logged request as a JSON array; a later table of the same
    // name replaces an earlier one in the hash.
    QHash<QString, QJsonObject> tables;
    for (const QJsonValue& value : QJsonDocument::fromJson(fieldOf(request, "data").toUtf8()).array())
        tables.insert(value.toObject().value("table_name").toString(), value.toObject());
    return tables;
}

// The rows of a table of a change set, by id.
QHash<QString, QStringList> rowsOf(const QJsonObject& table)
{
    // The column list of the table is read first so each row can be keyed by its cell under id.
    QStringList columns;
    for (const QJsonValue& column : table.value("update_columns").toArray())
        columns << column.toString();
    QHash<QString, QStringList> rows;
    // Cells go through toString, so a number, boolean or null cell reads as an empty string; a row
    // too short to reach the id column, or a table with no id column, is keyed by an empty string.
    for (const QJsonValue& row : table.value("update_data").toArray()) {
        QStringList cells;
        for (const QJsonValue& cell : row.toArray())
            cells << cell.toString();
        rows.insert(cells.value(int(columns.indexOf("id"))), cells);
    }
    return rows;
}

} // namespace

// Each private slot is a test case run by QTest in declaration order, with init before and cleanup
// after every one; the _data slots feed rows to the case of the same name.
class TestSyncHelper : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstSyncGivesDefaultsTheAccountIds();
    void firstSyncLeavesNoRoomFree_data();
    void firstSyncLeavesNoRoomFree();
    void laterSyncUploadsWhatChangedSince();
    void emptyReplyStillCompletesTheRun();
    void replyIsMerged_data();
    void replyIsMerged();
    void failureLeavesTheBookAlone_data();
    void failureLeavesTheBookAlone();
    void replyOverTheCapIsRefused();
    void busyWait_data();
    void busyWait();
    void busyServiceIsWaitedOut_data();
    void busyServiceIsWaitedOut();
    void firstSyncCutShortKeepsTheNewIds_data();
    void firstSyncCutShortKeepsTheNewIds();
    void untrustedCertificateIsRefused();
    void firstSyncFailures_data();
    void firstSyncFailures();
    void failedMigrationIsUndone();
    void failedTransactionIsUndone_data();
    void failedTransactionIsUndone();
    void unreadableBookEndsTheRun_data();
    void unreadableBookEndsTheRun();
    void oneRunAtATime();
    void ownChangesGoUpWhateverTheStamps();
    void changeDuringTheRunStaysPending();
    void recordBroughtBackGoesUp();
    void damagedPendingRecordIsMadeAnew_data();
    void damagedPendingRecordIsMadeAnew();
    void clockDifferenceIsTold_data();
    void clockDifferenceIsTold();
    void unusableDateGivesNoWarning_data();
    void unusableDateGivesNoWarning();

private:
    // The account's first synchronisation, clean; the book then has its user id.
    void syncOnce();
    // The service answers every synchronisation from now on with 200 bills the book lacks; the
    // reply's text.
    QString answerWithManyBills();

    // Started once in initTestCase and shared by every test; init clears its faults and logged
    // requests so nothing one test set carries into the next.
    ServiceFixture service;
    // Both created in init and deleted in cleanup; firstSyncLeavesNoRoomFree swaps book for a
    // second one during its run.
    TestEnv* env = nullptr;
    TestBook* book = nullptr;
    // Counts up in init to name each test's account user1, user2 and so on.
    int accounts = 0;
};

void TestSyncHelper::initTestCase()
{
    // If the service cannot start, every test would fail on connection errors, so the whole run
    // stops here with its error text.
    QVERIFY2(service.start(), qPrintable(service.errorText()));
    // init repeats this after each test's setup, because tests redirect the program's base URL
    // through the environment.
    service.useFromProgram();
}

void TestSyncHelper::init()
{
    env = new TestEnv;
    // A fresh book file in the test's own data directory; upgrade and initDefaultData bring it to
    // the state of a new user, with the default records whose two-character ids ('01', '02') the
    // first run renumbers.
    book = new TestBook(env->dataDir() + "Quorvane.db");
    QVERIFY(book->isOpen());
    QVERIFY(DBHelper::getInstance()->upgrade());
    QVERIFY(DBHelper::getInstance()->initDefaultData(QString()));
    // An account of its own for every test, so that no test sees another's records.
    const QString user = QString("user%1").arg(++accounts);
    // The password holds a space and a plus sign, so the form encoding of the upload must carry
    // them through for the sign-in to work.
    QVERIFY2(service.addUser(user, "secret 1+1"), qPrintable(service.errorText()));
    // The credentials live in the book's settings and are saved before any run; a book that failed
    // to save them would sync without an account.
    DbSetting::getInstance()->setSyncUsername(user);
    DbSetting::getInstance()->setSyncPassword("secret 1+1");
    QVERIFY(DbSetting::getInstance()->save());
    service.clearConfig();
    service.clearRequests();
    service.useFromProgram();
    // A minute for each transfer, restored here because failureLeavesTheBookAlone lowers it to one
    // second.
    HttpHelper::setTransferTimeout(60000);
    // A test that lowered the cap and failed before it put it back leaves no other test under it.
    HttpHelper::setMaxReplyBytes(qint64(1) << 30);
}

void TestSyncHelper::cleanup()
{
    delete book;
    delete env;
}

void TestSyncHelper::syncOnce()
{
    // QVERIFY inside a helper returns only from the helper, so a failure here is recorded but the
    // calling test carries on past it.
    const SyncOutcome outcome = runSync();
    QVERIFY2(outcome.finished, qPrintable(outcome.message));
    QVERIFY(!DbSetting::getInstance()->getUserId().isEmpty());
    // Leaves the request log empty, so the caller's checks see only its own runs.
    service.clearRequests();
}

QString TestSyncHelper::answerWithManyBills()
{
    QList<QJsonArray> many;
    // Ids r0 to r199 let tests count the merged rows with like 'r%'; the body stays set until
    // clearConfig, so every later run in the test gets it.
    for (int i = 0; i < 200; ++i)
        many << billRow(QString("r%1").arg(i), "1", "d", V2);
    const QString answer = reply(bills(many));
    service.setFault("sync/syncpc2.php", { { "body", answer } });
    return answer;
}

void TestSyncHelper::firstSyncGivesDefaultsTheAccountIds()
{
    // b-null and b-neg name default records and must be rewritten; b-old names one with a version
    // from 2000; b-still names none and carries an equally old version; member abc is the user's
    // own, and deleting default member 02 leaves a tombstone. Clearing the pending record leaves
    // only the version stamps to choose what goes up.
    QVERIFY(execAll({ "insert into tbl_bill (id, title, amount, description, date, month, kind, account_id, "
                      "category_id, sub_category_id, member_id) values ('b-null', NULL, 12.5, 'd', '2024-01-02', "
                      "202401, 'expense', '01', '01', '01', '01')",
        "insert into tbl_bill (id, amount, description, date, month, kind, account_id) values ('b-neg', -3.0, '', "
        "'2024-01-03', 202401, 'income', '02')",
        "insert into tbl_bill (id, amount, description, date, month, kind, account_id, version) values ('b-old', 1, "
        "'', '2000-01-01', 200001, 'expense', '01', '2000-01-01 00:00:00')",
        "insert into tbl_bill (id, amount, description, date, month, kind, account_id, version) values ('b-still', 1, "
        "'', '2000-01-01', 200001, 'expense', '', '2000-01-01 00:00:00')",
        "insert into tbl_member (id, name, version) values ('abc', 'three', '2020-01-01 00:00:00')",
        "delete from tbl_member where id='02'",
        // As rows that came into the book otherwise than by its own writes: their stamps alone say
        // what goes.
        "delete from tbl_sync_pending" }));
    QSqlQuery sum;
    sum.prepare("insert into tbl_bill (id, amount, description, date, month, kind) values ('b-sum', ?, '', "
                "'2024-01-04', 202401, 'expense')");
    // 0.1 + 0.2 is 0.30000000000000004 as a double; the upload is expected to read 0.3, not the
    // full binary expansion.
    sum.addBindValue(0.1 + 0.2);
    QVERIFY(sum.exec());

    SyncHelper* sync = SyncHelper::getInstance();
    QSignalSpy started(sync, &SyncHelper::syncStarted);
    QSignalSpy logged(sync, &SyncHelper::syncLog);
    QSignalSpy progress(sync, &SyncHelper::syncProgress);
    // Both bounds use the engine's whole-second format, so string comparison can tell whether
    // client_time and the stored sync_time fall within the run.
    const QString before = QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd hh:mm:ss");
    const SyncOutcome outcome = runSync();
    const QString after = QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd hh:mm:ss");
    QVERIFY2(outcome.finished, qPrintable(outcome.message));
    // One start, one log message and a single progress signal at 20 for a first run.
    QCOMPARE(started.count(), 1);
    QCOMPARE(logged.count(), 1);
    QCOMPARE(logged.first().first().toString(), QString::fromUtf8("正在同步数据..."));
    QCOMPARE(progress.count(), 1);
    QCOMPARE(progress.first().first().toFloat(), 20.0f);

    const QList<QJsonObject> requests = service.requests();
    // A first run makes exactly two requests: the user id looked up by username, then the upload.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).value("path").toString(), QString("sync/userid.php"));
    QCOMPARE(fieldOf(requests.at(0), "username"), DbSetting::getInstance()->getSyncUsername());
    const QJsonObject upload = requests.at(1);
    QCOMPARE(upload.value("path").toString(), QString("sync/syncpc2.php"));
    QStringList names;
    for (const auto& field : fieldsOf(upload))
        names << field.first;
    // The order of the form fields is asserted, not only their values.
    QCOMPARE(names, QStringList({ "version", "username", "password", "sync_time", "client_time", "data" }));
    QCOMPARE(fieldOf(upload, "version"), QString("38"));
    // A book never synced holds this fixed sync time, and the first upload sends it unchanged.
    QCOMPARE(fieldOf(upload, "sync_time"), QString("2008-08-08 08:08:08"));
    QVERIFY(fieldOf(upload, "client_time") >= before && fieldOf(upload, "client_time") <= after);

    // The six tables in order, each with its keys sorted, never the user_id column.
    const QString data = fieldOf(upload, "data");
    // The raw text is checked because parsing would hide the order: bill comes first and each
    // table's keys appear sorted, so delete_columns leads.
    QVERIFY2(data.startsWith(R"([{"delete_columns":["id","version"],"delete_data":[],"table_name":"bill",)"
                             R"("update_columns":["id","title","amount","description","date","month",)"),
        qPrintable(data.left(200)));
    QStringList tables;
    for (const QJsonValue& value : QJsonDocument::fromJson(data.toUtf8()).array())
        tables << value.toObject().value("table_name").toString();
    QCOMPARE(tables, QStringList({ "bill", "account", "borrower", "category", "sub_category", "member" }));
    QVERIFY(!data.contains("user_id"));
    const QHash<QString, QJsonObject> changes = changeSetOf(upload);
    QCOMPARE(changes.value("bill").value("update_columns").toArray(), QJsonArray::fromStringList(billColumns));

    // The default records took the account's ids: 34 characters of its id, then their own two.
    const QString userId = DbSetting::getInstance()->getUserId();
    QCOMPARE(scalar("select user_id from tbl_setting").toString(), userId);
    const QString prefix = userId.left(userId.size() - 2);
    QCOMPARE(scalar("select group_concat(id) from (select id from tbl_account order by id)").toString(),
        prefix + "01," + prefix + "02");
    QCOMPARE(scalar("select account_id from tbl_bill where id='b-neg'").toString(), prefix + "02");
    // No sub-category still points at a two-character category id, so references between default
    // records were rewritten as well as those in bills.
    QCOMPARE(scalar("select count(*) from tbl_sub_category where length(category_id)=2").toInt(), 0);
    // The user's own member keeps its id; only the default records are renumbered.
    QCOMPARE(scalar("select count(*) from tbl_member where id='abc'").toInt(), 1);

    // Bills whose references changed went up; the default records themselves (old versions) did not.
    const QHash<QString, QStringList> billRows = rowsOf(changes.value("bill"));
    QStringList uploadedBills = billRows.keys();
    uploadedBills.sort();
    // b-old goes up although its version is from 2000, because its account reference changed;
    // b-still, equally old but naming no default, stays behind.
    QCOMPARE(uploadedBills, QStringList({ "b-neg", "b-null", "b-old", "b-sum" }));
    const QStringList nullTitle = billRows.value("b-null");
    // A NULL title is sent as an empty string.
    QCOMPARE(nullTitle.at(billColumns.indexOf("title")), QString(""));
    QCOMPARE(nullTitle.at(billColumns.indexOf("amount")), QString("12.5"));
    QCOMPARE(nullTitle.at(billColumns.indexOf("account_id")), prefix + "01");
    QCOMPARE(nullTitle.at(billColumns.indexOf("sub_category_id")), prefix + "01");
    // -3.0 is sent as -3, with no trailing fraction.
    QCOMPARE(billRows.value("b-neg").at(billColumns.indexOf("amount")), QString("-3"));
    QCOMPARE(billRows.value("b-sum").at(billColumns.indexOf("amount")), QString("0.3"));
    QVERIFY(rowsOf(changes.value("account")).isEmpty());
    // Of the members, only the user's own abc goes up; the renumbered defaults kept their old
    // versions.
    QCOMPARE(rowsOf(changes.value("member")).keys(), QStringList({ "abc" }));
    const QJsonArray deleted = changes.value("member").value("delete_data").toArray();
    QCOMPARE(deleted.size(), 1);
    // The deleted default member goes up under its new id, so tombstones are renumbered together
    // with the live rows.
    QCOMPARE(deleted.first().toArray().first().toString(), prefix + "02");

    const QString syncTime = scalar("select sync_time from tbl_setting").toString();
    QVERIFY2(syncTime >= before && syncTime <= after, qPrintable(syncTime));
    // A clean first run leaves two backup files in the backup directory.
    QCOMPARE(backups(), 2);
}

void TestSyncHelper::firstSyncLeavesNoRoomFree_data()
{
    // false syncs a single book; true first uploads the bills from one book and then takes them
    // into a second, empty book of the same account.
    QTest::addColumn<bool>("fromAnotherBook");
    QTest::newRow("the book's own bills") << false;
    QTest::newRow("bills another book of the account sent") << true;
}

void TestSyncHelper::firstSyncLeavesNoRoomFree()
{
    QFETCH(bool, fromAnotherBook);
    // 20,000 bills on the default records, as the demo book's generator writes them: none pending,
    // so that what is free afterwards is what the run itself left.
    QVERIFY(execAll({ "insert into tbl_bill (id, title, amount, description, date, month, kind, account_id, "
                      "category_id, member_id, version) "
                      "with recursive n(i) as (select 1 union all select i+1 from n where i<20000) "
                      "select printf('%08d-0000-4000-8000-000000000000', i), '午饭', -(i % 97) - 0.5, '', "
                      "date('2024-01-01', '+' || (i % 365) || ' days'), 202401, 'expense', '0' || (1 + i % 2), "
                      "'01', '01', '2024-01-01 00:00:00' from n",
        "delete from tbl_sync_pending" }));
    if (fromAnotherBook) {
        syncOnce();
        // The account's next book, new and empty, takes the bills in at its first run.
        const QString user = DbSetting::getInstance()->getSyncUsername();
        // The old book is closed before the next opens; env, its data directory and the account
        // stay.
        delete book;
        book = new TestBook(env->dataDir() + "Second.db");
        QVERIFY(DBHelper::getInstance()->upgrade());
        QVERIFY(DBHelper::getInstance()->initDefaultData(QString()));
        DbSetting::getInstance()->setSyncUsername(user);
        DbSetting::getInstance()->setSyncPassword("secret 1+1");
        QVERIFY(DbSetting::getInstance()->save());
    }
    syncOnce();
    // In both cases the book ends with all 20,000 bills, whether it renumbered its own or received
    // the other book's.
    QCOMPARE(scalar("select count(*) from tbl_bill").toInt(), 20000);
    QCOMPARE(scalar("select count(*) from tbl_sync_pending").toInt(), 0);
    const int pages = scalar("pragma page_count").toInt();
    const int free = scalar("pragma freelist_count").toInt();
    // At most one page in fifty may be free: with 5,000 pages, 100 free pages pass and 101 fail.
    QVERIFY2(free * 50 <= pages, qPrintable(QString("%1 of %2 pages free").arg(free).arg(pages)));
    // The record of changes goes on as before.
    QVERIFY(execAll({ "update tbl_bill set amount=1 where id='00000001-0000-4000-8000-000000000000'" }));
    // One changed bill gives exactly one pending entry, so the triggers still record after the
    // run.
    QCOMPARE(scalar("select count(*) from tbl_sync_pending").toInt(), 1);
}

void TestSyncHelper::laterSyncUploadsWhatChangedSince()
{
    syncOnce();
    // With the last sync time at V1, 'same' is stamped V1, 'before' V0 and 'after' V2, and 'gone'
    // is deleted with its tombstone stamped V1; only what is stamped V1 or later is expected to go
    // up.
    QVERIFY(execAll({ "update tbl_setting set sync_time='" + V1 + "'", billInsert("tbl_bill", "same", "1", V1),
        billInsert("tbl_bill", "before", "1", V0), billInsert("tbl_bill", "after", "1", V2),
        billInsert("tbl_bill", "gone", "1", V0), "delete from tbl_bill where id='gone'",
        "update tbl_bill_deleted set version='" + V1 + "' where id='gone'",
        // Nothing pending: the version rule alone.
        "delete from tbl_sync_pending" }));
    QSignalSpy progress(SyncHelper::getInstance(), &SyncHelper::syncProgress);
    const SyncOutcome outcome = runSync();
    QVERIFY2(outcome.finished, qPrintable(outcome.message));

    // A later run emits no progress and does not ask for the user id again, since the book already
    // has it.
    QVERIFY(progress.isEmpty());
    QVERIFY(service.requests("sync/userid.php").isEmpty());
    const QList<QJsonObject> uploads = service.requests("sync/syncpc2.php");
    QCOMPARE(uploads.size(), 1);
    // The upload sends the stored sync time back as it was, here V1.
    QCOMPARE(fieldOf(uploads.first(), "sync_time"), V1);
    // A row stamped in the very second of the last run's start goes again: it may have missed it.
    const QJsonObject bill = changeSetOf(uploads.first()).value("bill");
    QStringList ids = rowsOf(bill).keys();
    ids.sort();
    QCOMPARE(ids, QStringList({ "after", "same" }));
    QCOMPARE(bill.value("delete_data").toArray(), arrays({ QJsonArray { "gone", V1 } }));
}

void TestSyncHelper::emptyReplyStillCompletesTheRun()
{
    // [] is a reply with no tables; the run must still store a new sync time and reload every
    // list.
    service.setFault("sync/syncpc2.php", { { "body", "[]" } });
    NotifierRecorder notifier;
    const QString before = QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd hh:mm:ss");
    const SyncOutcome outcome = runSync();
    QVERIFY2(outcome.finished, qPrintable(outcome.message));
    // Every list reloads, in the order the caches are dropped.
    QStringList lists = notifier.signalList;
    // Reloads of months are left out, so only the order of the other lists is compared.
    lists.removeAll("months");
    QCOMPARE(lists, QStringList({ "account", "borrower", "category", "member", "bill" }));
    QVERIFY(scalar("select sync_time from tbl_setting").toString() >= before);
    // The empty reply still makes a first run, so it leaves the same two backups as any clean
    // first run.
    QCOMPARE(backups(), 2);
}

void TestSyncHelper::replyIsMerged_data()
{
    // setup is SQL run before the sync, answer the body the service returns, and each check is a
    // query and its expected single value joined by a bar.
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("checks");

    // Equal versions leave the local row as it is, amount 1 rather than the reply's 2.
    QTest::newRow("same version: local row kept")
        << QStringList { billInsert("tbl_bill", "x", "1", V1) } << reply(bills({ billRow("x", "2", "d", V1) }))
        << QStringList { "select amount from tbl_bill where id='x'|1" };
    // The description holds a quote, so the merge must bind or escape values, and all three
    // columns must come from the reply.
    QTest::newRow("older local row: every column taken")
        << QStringList { billInsert("tbl_bill", "x", "1", V1) } << reply(bills({ billRow("x", "2.5", "it's", V2) }))
        << QStringList { "select amount||' '||description||' '||version from tbl_bill where id='x'|2.5 it's " + V2 };
    // A local tombstone at V2 outranks the reply's row at V1: no row appears and the tombstone
    // keeps V2.
    QTest::newRow("later local deletion: stays deleted")
        << QStringList { billInsert("tbl_bill_deleted", "x", "1", V2) } << reply(bills({ billRow("x", "2", "d", V1) }))
        << QStringList { "select count(*) from tbl_bill where id='x'|0", "select version from tbl_bill_deleted|" + V2 };
    // A reply row at V2 outranks a tombstone at V1: the row is restored and the tombstone removed.
    QTest::newRow("earlier local deletion: row back, tombstone gone")
        << QStringList { billInsert("tbl_bill_deleted", "x", "1", V1) } << reply(bills({ billRow("x", "2", "d", V2) }))
        << QStringList { "select amount from tbl_bill where id='x'|2", "select count(*) from tbl_bill_deleted|0" };
    // The id is SQL text; it must land as plain data, and the check doubles its quote to look it
    // up.
    QTest::newRow("new row whose id holds a quote")
        << QStringList() << reply(bills({ billRow("q'); drop table tbl_bill; --", "4", "d", V1) }))
        << QStringList { "select amount from tbl_bill where id='q''); drop table tbl_bill; --'|4" };
    // A deletion pair at V2 removes the row stamped V1 and leaves a tombstone for it.
    QTest::newRow("deletion of an older local row")
        << QStringList { billInsert("tbl_bill", "x", "1", V1) } << reply(bills({}, { QJsonArray { "x", V2 } }))
        << QStringList { "select count(*) from tbl_bill where id='x'|0",
               "select count(*) from tbl_bill_deleted where id='x'|1" };
    QTest::newRow("deletion of a newer local row: kept")
        << QStringList { billInsert("tbl_bill", "x", "1", V2) } << reply(bills({}, { QJsonArray { "x", V1 } }))
        << QStringList { "select count(*) from tbl_bill where id='x'|1" };
    // An existing tombstone at V0 must not block the new deletion; afterwards the tombstone no
    // longer carries V0.
    QTest::newRow("deletion despite a stale tombstone")
        << QStringList { billInsert("tbl_bill", "x", "1", V1), billInsert("tbl_bill_deleted", "x", "1", V0) }
        << reply(bills({}, { QJsonArray { "x", V2 } }))
        << QStringList { "select count(*) from tbl_bill where id='x'|0",
               "select count(*) from tbl_bill_deleted where id='x' and version<>'" + V0 + "'|1" };
    // Both accounts are deleted while bills still name them; even with an empty reply the run
    // restores both and removes their tombstones.
    QTest::newRow("deleted accounts that bills use come back")
        << QStringList { "insert into tbl_account (id, name, kind, amount) values ('acc-a', 'A', 'cash', 0)",
               "insert into tbl_account (id, name, kind, amount) values ('acc-b', 'B', 'cash', 0)",
               "insert into tbl_bill (id, amount, description, date, month, kind, account_id) values ('ba', 1, '', "
               "'2024-01-01', 202401, 'expense', 'acc-a')",
               "insert into tbl_bill (id, amount, description, date, month, kind, account_id) values ('bb', 1, '', "
               "'2024-01-01', 202401, 'expense', 'acc-b')",
               "delete from tbl_account where id in ('acc-a', 'acc-b')" }
        << "[]"
        << QStringList { "select count(*) from tbl_account where id in ('acc-a', 'acc-b')|2",
               "select count(*) from tbl_account_deleted|0" };
    // The same restoring holds for an account named only as a transfer's to_account_id.
    QTest::newRow("deleted transfer target that a bill names comes back")
        << QStringList { "insert into tbl_account (id, name, kind, amount) values ('from', 'F', 'cash', 0)",
               "insert into tbl_account (id, name, kind, amount) values ('target', 'T', 'card', 0)",
               "insert into tbl_bill (id, amount, description, date, month, kind, account_id, to_account_id) values "
               "('bt', -5, '', '2024-01-01', 202401, 'transfer', 'from', 'target')",
               "delete from tbl_account where id='target'" }
        << "[]"
        << QStringList { "select name from tbl_account where id='target'|T",
               "select count(*) from tbl_account_deleted|0" };
    // A table named setting, a name carrying SQL and a column named evil" are all ignored, while
    // the row's known columns still merge; the sqlite_master check shows tbl_member still exists.
    QTest::newRow("unknown table and column names ignored")
        << QStringList()
        << reply({ table("setting", { "sync_time" }, { QJsonArray { "2000-01-01 00:00:00" } }),
               table("bill; drop table tbl_member", { "id" }, { QJsonArray { "y" } }),
               table("bill", QJsonArray::fromStringList(billColumns + QStringList { "evil\"" }),
                   { billRow("x", "3", "d", V1) << QJsonValue("boom") }) })
        << QStringList { "select amount from tbl_bill where id='x'|3",
               "select count(*) from tbl_setting where sync_time like '2000%'|0",
               "select count(*) from sqlite_master where name='tbl_member'|1" };
    // The keys are written out of their sorted order, with deletions before rows and rows before
    // the table's name and columns, plus an unknown nested key. mid(1).chopped(1) strips the outer
    // brackets of the rows array so both rows splice into update_data.
    QTest::newRow("keys in another order: rows before the table's name and columns, deletions first")
        << QStringList { billInsert("tbl_bill", "gone", "1", V0), billInsert("tbl_bill", "older", "1", V0) }
        << QString(R"([{"delete_data":[["gone",")" + V1 + R"("]],"update_data":[)"
               + QJsonDocument(arrays({ billRow("older", "6", "d", V1), billRow("new", "7", "d", V1) }))
                     .toJson(QJsonDocument::Compact)
                     .mid(1)
                     .chopped(1)
               + R"(],"unknown":{"nested":[[{"deep":[1]}]]},"update_columns":)"
               + QJsonDocument(QJsonArray::fromStringList(billColumns)).toJson(QJsonDocument::Compact)
               + R"(,"table_name":"bill","delete_columns":["id","version"]}])")
        << QStringList { "select amount from tbl_bill where id='older'|6",
               "select amount from tbl_bill where id='new'|7", "select count(*) from tbl_bill where id='gone'|0",
               "select count(*) from tbl_bill_deleted where id='gone'|1" };
    // Cells that are not strings: true is stored as the text true, 2.50 as 2.5, null as an empty
    // string, and the 17-digit integer as a double printed to 15 significant digits,
    // 1.23456789012346e+16.
    QTest::newRow("numbers, true, false and null as cells")
        << QStringList()
        << QString(R"([{"table_name":"member","update_columns":["id","name","description","version"],)"
                   R"("update_data":[["m1",true,2.50,")"
               + V1 + R"("],["m2",null,12345678901234567,")" + V1 + R"("]]}])")
        << QStringList { "select name||'/'||description from tbl_member where id='m1'|true/2.5",
               "select quote(name)||'/'||description from tbl_member where id='m2'|''/1.23456789012346e+16" };
    // The service keeps no version further ahead of its clock (its Date) than five minutes: a local
    // version beyond that was stamped by a fast clock and yields to the service's row or deletion.
    const QString week = QDateTime::currentDateTimeUtc().addDays(7).toString("yyyy-MM-dd hh:mm:ss");
    // Both stamps are taken when the rows are built: a week ahead lies past the five-minute
    // tolerance, 120 seconds within it.
    const QString minutes = QDateTime::currentDateTimeUtc().addSecs(120).toString("yyyy-MM-dd hh:mm:ss");
    QTest::newRow("local row a week ahead: the service's taken")
        << QStringList { billInsert("tbl_bill", "x", "1", week) } << reply(bills({ billRow("x", "2", "d", V1) }))
        << QStringList { "select amount from tbl_bill where id='x'|2",
               "select version from tbl_bill where id='x'|" + V1 };
    QTest::newRow("local row ahead within the tolerance: kept")
        << QStringList { billInsert("tbl_bill", "x", "1", minutes) } << reply(bills({ billRow("x", "2", "d", V1) }))
        << QStringList { "select amount from tbl_bill where id='x'|1" };
    QTest::newRow("local row a week ahead, deleted by the service")
        << QStringList { billInsert("tbl_bill", "x", "1", week) } << reply(bills({}, { QJsonArray { "x", V1 } }))
        << QStringList { "select count(*) from tbl_bill where id='x'|0" };
    QTest::newRow("local deletion a week ahead: takes the service's version")
        << QStringList { billInsert("tbl_bill_deleted", "x", "1", week) }
        << reply(bills({}, { QJsonArray { "x", V1 } }))
        << QStringList { "select version from tbl_bill_deleted where id='x'|" + V1 };
    QTest::newRow("local deletion a week ahead, the row live at the service")
        << QStringList { billInsert("tbl_bill_deleted", "x", "1", week) }
        << reply(bills({ billRow("x", "2", "d", V1) }))
        << QStringList { "select amount from tbl_bill where id='x'|2", "select count(*) from tbl_bill_deleted|0" };
    // Three bill tables in one reply: the first has no id column, the second holds a one-cell row
    // and a row lacking most columns, and only the third's complete row x is kept.
    QTest::newRow("rows without id, short rows and refused rows skipped")
        << QStringList()
        << reply({ table("bill", { "title", "amount" }, { QJsonArray { "t", "1" } }),
               table("bill", { "id", "amount", "version" },
                   { QJsonArray { "short" }, QJsonArray { "no-description", "1", V1 } }),
               table("bill", QJsonArray::fromStringList(billColumns), { billRow("x", "5", "d", V1) }) })
        << QStringList { "select count(*) from tbl_bill|1", "select amount from tbl_bill where id='x'|5" };
}

void TestSyncHelper::replyIsMerged()
{
    QFETCH(QStringList, setup);
    QFETCH(QString, answer);
    QFETCH(QStringList, checks);
    // Each row's setup runs in the fresh book before the run.
    QVERIFY(execAll(setup));
    service.setFault("sync/syncpc2.php", { { "body", answer } });
    const SyncOutcome outcome = runSync();
    QVERIFY2(outcome.finished, qPrintable(outcome.message));
    // The split is at the last bar, so queries may hold bars of their own, as the ||
    // concatenations do; e.g. "select amount||' '||description||' '||version ...|2.5 it's V2"
    // splits just before 2.5.
    for (const QString& check : std::as_const(checks)) {
        const qsizetype bar = check.lastIndexOf('|');
        QCOMPARE(scalar(check.left(bar)).toString(), check.mid(bar + 1));
    }
}

void TestSyncHelper::failureLeavesTheBookAlone_data()
{
    // fault is what the service does at the upload, empty meaning the program is pointed at a
    // server that never answers; code and message are what the run must report.
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QString commError = QString::fromUtf8("和服务器通讯时出错");
    QTest::newRow("refused connection") << QJsonObject() << 505 << commError;
    // Failures of the transport all map to code 505 and the same communication message.
    QTest::newRow("HTTP 500") << QJsonObject { { "status", 500 } } << 505 << commError;
    QTest::newRow("connection closed") << QJsonObject { { "close", true } } << 505 << commError;
    QTest::newRow("no answer: time-out") << QJsonObject { { "hang", true } } << 505 << commError;
    // An error object from the service passes its own code and message through.
    QTest::newRow("error object") << QJsonObject { { "error", 7 }, { "message", "m" } } << 7 << "m";
    // A body that cannot be read as the expected JSON gives code 0 and the generic failure text.
    QTest::newRow("HTML page") << QJsonObject { { "body", "<html><body>Service down</body></html>" } } << 0
                               << failedText;
    QTest::newRow("object without a message") << QJsonObject { { "body", R"({"error":3})" } } << 0 << failedText;
    // The rows are merged as they are read: those before the fault are undone with it.
    const QString rows = reply(bills({ billRow("new", "2", "d", V2), billRow("local", "3", "d", V2) }));
    // The compact reply ends in ]]}]; chopping three characters leaves the last row closed, and
    // the appended text adds a third row whose only cell is an array, then closes the table and
    // the reply.
    QTest::newRow("rows, then a cell that is an array")
        << QJsonObject { { "body", rows.chopped(3) + R"(,[["x"]]]}])" } } << 0 << failedText;
    // Chopping the final ] and appending a string puts a bare "bill" beside the table object in
    // the top array.
    QTest::newRow("rows, then a table that is no object")
        << QJsonObject { { "body", rows.chopped(1) + R"(,"bill"])" } } << 0 << failedText;
    // Ten characters off the end cut the reply off inside its last row.
    QTest::newRow("rows, then the reply breaks off") << QJsonObject { { "body", rows.chopped(10) } } << 0 << failedText;
    // The second table object has update rows but no table_name.
    QTest::newRow("rows, then a table without a name")
        << QJsonObject { { "body", rows.chopped(1) + R"(,{"update_data":[]}])" } } << 0 << failedText;
}

void TestSyncHelper::failureLeavesTheBookAlone()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, code);
    QFETCH(QString, message);
    // The book must already have its user id, so the failure hits a later run rather than the
    // first one.
    syncOnce();
    QVERIFY(execAll({ billInsert("tbl_bill", "local", "1", V1) }));
    // A snapshot of every row of the book, to prove the failed run wrote nothing, not even the
    // rows merged before the fault.
    const QStringList rows = bookRows(QSqlDatabase::database(), true);
    const int backupsBefore = backups();
    // One second, so the case where the service never answers ends quickly.
    HttpHelper::setTransferTimeout(1000);
    if (fault.isEmpty()) {
        QTcpServer closed;
        // Nothing ever reads from or writes to connections to this server, so the request fails
        // within the one-second time-out.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        qputenv("QUORVANE_BASE_URL", QString("http://127.0.0.1:%1/").arg(closed.serverPort()).toUtf8());
    } else {
        service.setFault("sync/syncpc2.php", fault);
    }

    const SyncOutcome outcome = runSync();
    QVERIFY(!outcome.finished);
    QCOMPARE(outcome.code, code);
    QCOMPARE(outcome.message, message);
    // The run must have ended, not just reported failure, or the next sync() would be refused.
    QVERIFY(!SyncHelper::getInstance()->isRunning());
    QCOMPARE(bookRows(QSqlDatabase::database(), true), rows);
    // The backup before the run, none after it.
    QCOMPARE(backups(), backupsBefore + 1);
}

void TestSyncHelper::replyOverTheCapIsRefused()
{
    syncOnce();
    QVERIFY(execAll({ billInsert("tbl_bill", "local", "1", V1) }));
    const QStringList rows = bookRows(QSqlDatabase::database(), true);
    const QString answer = answerWithManyBills();
    // One below the body's length; the body is plain ASCII, so its length in characters is its
    // length in bytes.
    HttpHelper::setMaxReplyBytes(answer.size() - 1);
    const SyncOutcome outcome = runSync();
    // Restored at once, so the second run below is not also refused.
    HttpHelper::setMaxReplyBytes(qint64(1) << 30);
    QVERIFY(!outcome.finished);
    QCOMPARE(outcome.code, 505);
    QCOMPARE(outcome.message, QString::fromUtf8("服务器发回的数据超过了 0 MB 的上限，本次同步没有改动账本。"));
    QCOMPARE(bookRows(QSqlDatabase::database(), true), rows);

    // At the cap itself the reply is taken.
    HttpHelper::setMaxReplyBytes(answer.size());
    const SyncOutcome taken = runSync();
    HttpHelper::setMaxReplyBytes(qint64(1) << 30);
    QVERIFY2(taken.finished, qPrintable(taken.message));
    // All 200 rows of the reply were merged.
    QCOMPARE(scalar("select count(*) from tbl_bill where id like 'r%'").toInt(), 200);
}

void TestSyncHelper::busyWait_data()
{
    // retryAfter is the raw header value, seconds the wait expected for it.
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<int>("seconds");
    // Plain seconds are taken as given inside the range of 1 to 30; a missing, negative,
    // fractional or non-numeric value gives 2.
    QTest::newRow("seconds") << QByteArray("1") << 1;
    QTest::newRow("none") << QByteArray() << 2;
    // Zero still waits a second, the floor of the range.
    QTest::newRow("zero: not at once") << QByteArray("0") << 1;
    QTest::newRow("spaces around") << QByteArray(" 5 ") << 5;
    // 3600 and a number too long for any integer type both give 30, the ceiling.
    QTest::newRow("an hour: the longest wait") << QByteArray("3600") << 30;
    QTest::newRow("more digits than a number holds") << QByteArray("99999999999999999999999") << 30;
    QTest::newRow("negative") << QByteArray("-3") << 2;
    QTest::newRow("fraction") << QByteArray("1.5") << 2;
    QTest::newRow("text") << QByteArray("soon") << 2;
    // Dates are counted from the fixed now in busyWait: 10:00:10 gives 10, 11:00:00 is capped at
    // 30, and 09:59:00, already past, gives the 1-second floor.
    QTest::newRow("date 10 s ahead") << QByteArray("Mon, 05 Jan 2026 10:00:10 GMT") << 10;
    QTest::newRow("date an hour ahead") << QByteArray("Mon, 05 Jan 2026 11:00:00 GMT") << 30;
    QTest::newRow("date passed") << QByteArray("Mon, 05 Jan 2026 09:59:00 GMT") << 1;
}

void TestSyncHelper::busyWait()
{
    QFETCH(QByteArray, retryAfter);
    QFETCH(int, seconds);
    // A fixed now at 10:00:00 UTC on the date the date rows carry, so those rows give exact waits.
    const QDateTime now(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC);
    QCOMPARE(SyncHelper::busyWaitSeconds(retryAfter, now), seconds);
}

void TestSyncHelper::busyServiceIsWaitedOut_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    // times is how often the proxy turns the request away, -1 meaning every time; synced is
    // whether the run should get through in the end.
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("synced");
    QTest::newRow("user id: 429 twice") << "sync/userid.php" << 429 << 2 << true;
    QTest::newRow("upload: 503 twice") << "sync/syncpc2.php" << 503 << 2 << true;
    QTest::newRow("user id: 503 every time") << "sync/userid.php" << 503 << -1 << false;
    QTest::newRow("upload: 429 every time") << "sync/syncpc2.php" << 429 << -1 << false;
}

void TestSyncHelper::busyServiceIsWaitedOut()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(int, times);
    QFETCH(bool, synced);
    // The upload is only asked for once the book has its user id.
    if (path == "sync/syncpc2.php")
        syncOnce();
    QVERIFY(execAll({ billInsert("tbl_bill", "local", "1", V1) }));
    const QStringList rows = bookRows(QSqlDatabase::database(), true);
    // The proxy stands between the program and the service, turning away requests for path with
    // status and asking for a one-second wait.
    BusyProxy proxy(service.baseUrl(), { path, status, times, "1" });
    QVERIFY(proxy.start());
    qputenv("QUORVANE_BASE_URL", proxy.baseUrl().toUtf8());

    const SyncOutcome outcome = runSync();
    const QList<BusyProxy::Arrival> arrivals = proxy.arrivals(path);
    // The first request and three more, each after the second the answer asked to wait.
    QCOMPARE(arrivals.size(), synced ? times + 1 : 4);
    for (int i = 1; i < arrivals.size(); ++i) {
        QCOMPARE(arrivals.at(i - 1).turnedAway, status);
        // At least 950 ms between arrivals: the requested second, less a little slack for timer
        // precision.
        QVERIFY2(arrivals.at(i).atMs - arrivals.at(i - 1).atMs >= 950,
            qPrintable(QString("%1 ms").arg(arrivals.at(i).atMs - arrivals.at(i - 1).atMs)));
    }
    if (!synced) {
        QVERIFY(!outcome.finished);
        QCOMPARE(outcome.code, 505);
        QCOMPARE(outcome.message, busyText);
        QCOMPARE(bookRows(QSqlDatabase::database(), true), rows);
        // When the run gives up, the service behind the proxy never saw the request at all.
        QVERIFY(service.requests(path).isEmpty());
        return;
    }
    QVERIFY2(outcome.finished, qPrintable(outcome.message));
    // The last arrival went through to the service.
    QCOMPARE(arrivals.last().turnedAway, 0);
    // The service took each request once, the upload whole from the start of its form.
    QCOMPARE(service.requests(path).size(), 1);
    const QList<QJsonObject> uploads = service.requests("sync/syncpc2.php");
    QCOMPARE(uploads.size(), 1);
    // The upload the service got still holds the bill written before the run.
    QVERIFY(rowsOf(changeSetOf(uploads.first()).value("bill")).contains("local"));
    // The stored sync time moved on from the never-synced value.
    QVERIFY(!scalar("select sync_time from tbl_setting").toString().startsWith("2008-08-08"));
}

void TestSyncHelper::firstSyncCutShortKeepsTheNewIds_data()
{
    // true keeps the upload busy to the end; false lets the reply come back but sets the cap just
    // under its size.
    QTest::addColumn<bool>("busy");
    QTest::newRow("upload busy to the end") << true;
    QTest::newRow("reply over the cap") << false;
}

void TestSyncHelper::firstSyncCutShortKeepsTheNewIds()
{
    QFETCH(bool, busy);
    // 60 bills: 40 on the default records, the others on records of the user's own (few enough for
    // the service's log to keep the upload whole).
    const QString own = "0a0a0a0a-0000-4000-8000-000000000000";
    // Makes a SQL case column: rows 1 to 40 take the given default-id expression, the rest the
    // user's own id. E.g. onDefault("c", "'01'") gives case when i <= 40 then '01' else
    // '0a0a0a0a-0000-4000-8000-000000000000' end as c.
    const auto onDefault = [&own](const QString& column, const QString& id) {
        return QString("case when i <= 40 then %1 else '%2' end as %3").arg(id, own, column);
    };
    QVERIFY(execAll({ QString("insert into tbl_account (id, name, kind, amount, version) values ('%1', '银行卡', "
                              "'bank', 0, '%2')")
                          .arg(own, V0),
        QString("insert into tbl_category (id, name, kind, version) values ('%1', '旅行', 'expense', '%2')")
            .arg(own, V0),
        QString("insert into tbl_member (id, name, version) values ('%1', '孩子', '%2')").arg(own, V0),
        "insert into tbl_bill (id, title, amount, description, date, month, kind, account_id, category_id, "
        "sub_category_id, member_id, version) with recursive n(i) as (select 1 union all select i+1 from n where "
        "i<60) select printf('%08d-0000-4000-8000-000000000000', i), '午饭', -(i % 97) - 0.5, '', '2024-01-02', "
        "202401, 'expense', "
            + QStringList { onDefault("a", "'0' || (1 + i % 2)"), onDefault("c", "'01'"), onDefault("s", "'01'"),
                onDefault("m", "'01'") }
                  .join(", ")
            + ", '" + V0 + "' from n" }));
    // Forty bills name a default account; the other twenty name the user's own.
    QCOMPARE(scalar("select count(*) from tbl_bill where length(account_id)=2").toInt(), 40);
    // Every row of the book but its settings, the given prefix taken out of the ids and the bills'
    // change stamps left out: what must be as it was besides the new ids.
    const auto records = [](const QString& prefix) {
        QStringList rows;
        for (QString row : bookRows(QSqlDatabase::database(), true)) {
            if (row.startsWith("tbl_setting:"))
                continue;
            if (!prefix.isEmpty())
                row.remove(prefix);
            rows << (row.startsWith("tbl_bill:") ? row.left(row.lastIndexOf('|')) : row);
        }
        // The new ids may sort otherwise.
        rows.sort();
        return rows;
    };
    // The state before the run, with nothing to strip from the ids.
    const QStringList before = records(QString());

    // The proxy is only started in the busy case; otherwise it stays unused.
    BusyProxy proxy(service.baseUrl(), { "sync/syncpc2.php", 503, -1, "1" });
    QString message;
    if (busy) {
        QVERIFY(proxy.start());
        qputenv("QUORVANE_BASE_URL", proxy.baseUrl().toUtf8());
        message = QString::fromUtf8("同步服务器繁忙，请稍后再试。") + renumberedText;
    } else {
        // The cap is one byte below the body the service will now send at the upload.
        HttpHelper::setMaxReplyBytes(answerWithManyBills().size() - 1);
        message = QString::fromUtf8("服务器发回的数据超过了 0 MB 的上限。") + renumberedText;
    }
    const SyncOutcome outcome = runSync();
    QVERIFY(!outcome.finished);
    QCOMPARE(outcome.code, 505);
    // The message ends with renumberedText because the renumbering of defaults had been written
    // before the upload failed.
    QCOMPARE(outcome.message, message);
    // The new ids stay, with the user id they came from; nothing else changed, nothing was lost.
    const QString userId = DbSetting::getInstance()->getUserId();
    QCOMPARE(scalar("select user_id from tbl_setting").toString(), userId);
    // A 36-character id, so the prefix the defaults take is its first 34 characters.
    QCOMPARE(userId.size(), 36);
    const QString prefix = userId.left(34);
    QSqlQuery renumbered;
    // The same prefix is bound to all four placeholders: a bill counts only if all four of its
    // references were renumbered.
    renumbered.prepare("select count(*) from tbl_bill where account_id like ? || '%' and category_id like ? || '%' "
                       "and sub_category_id like ? || '%' and member_id like ? || '%'");
    for (int i = 0; i < 4; ++i)
        renumbered.addBindValue(prefix);
    QVERIFY(renumbered.exec() && renumbered.next());
    QCOMPARE(renumbered.value(0).toInt(), 40);
    // No two-character account id remains.
    QCOMPARE(scalar("select count(*) from tbl_account where length(id)=2").toInt(), 0);
    // Stripping the prefix from every row gives back the earlier state exactly, so the new ids are
    // the only change.
    QCOMPARE(records(prefix), before);
    // The sync time was not advanced; the next run still sends everything as a first upload would.
    QCOMPARE(scalar("select sync_time from tbl_setting").toString(), QString("2008-08-08 08:08:08.000"));

    // The next run meets the same answer: it changed nothing itself, and says so.
    const QStringList rows = bookRows(QSqlDatabase::database(), true);
    const SyncOutcome again = runSync();
    HttpHelper::setMaxReplyBytes(qint64(1) << 30);
    // With nothing left to renumber, the repeat run reports only the busy or cap failure and that
    // it changed nothing.
    QCOMPARE(again.message,
        busy ? busyText : QString::fromUtf8("服务器发回的数据超过了 0 MB 的上限，本次同步没有改动账本。"));
    QCOMPARE(bookRows(QSqlDatabase::database(), true), rows);

    // Once the service takes it, the run goes on from there: every bill goes up with the account's ids.
    service.useFromProgram();
    service.clearConfig();
    service.clearRequests();
    const SyncOutcome through = runSync();
    QVERIFY2(through.finished, qPrintable(through.message));
    const QList<QJsonObject> uploads = service.requests("sync/syncpc2.php");
    QCOMPARE(uploads.size(), 1);
    const QHash<QString, QStringList> sent = rowsOf(changeSetOf(uploads.first()).value("bill"));
    // All 60 bills go up on the completed run.
    QCOMPARE(sent.size(), 60);
    int onAccountIds = 0;
    for (const QStringList& cells : sent)
        onAccountIds += cells.at(billColumns.indexOf("account_id")).startsWith(prefix) ? 1 : 0;
    // The 40 bills on the default records go up with the account's prefix, the 20 on the user's
    // own records with theirs.
    QCOMPARE(onAccountIds, 40);
    // The completed run kept the user id the interrupted one had stored.
    QCOMPARE(DbSetting::getInstance()->getUserId(), userId);
}

void TestSyncHelper::untrustedCertificateIsRefused()
{
    // A service behind a certificate that nobody vouches for: its own, naming the very address.
    QTemporaryDir dir;
    QProcess openssl;
    openssl.start("openssl", { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir.filePath("key.pem"),
                                 "-out", dir.filePath("cert.pem"), "-days", "2", "-subj", "/CN=127.0.0.1",
                                 "-addext", "subjectAltName=IP:127.0.0.1" });
    // Generating the key can take a while, hence the minute's wait.
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);
    QFile certificate(dir.filePath("cert.pem"));
    QFile key(dir.filePath("key.pem"));
    QVERIFY(certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(&certificate));
    tls.setPrivateKey(QSslKey(&key, QSsl::Rsa));
    QSslServer server;
    server.setSslConfiguration(tls);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // Points the program at the TLS server over https.
    qputenv("QUORVANE_BASE_URL", QString("https://127.0.0.1:%1/").arg(server.serverPort()).toUtf8());
    const QStringList rows = bookRows(QSqlDatabase::database(), true);

    // The engine must log this warning, naming the address, the self-signed certificate and
    // update-ca-certificates; QTest fails the test if no such message comes, and keeps it out of
    // the output if it does.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^TLS handshake with 127\\.0\\.0\\.1 failed: .*self-signed.*"
                                                          "update-ca-certificates"));
    const SyncOutcome outcome = runSync();
    QVERIFY(!outcome.finished);
    QCOMPARE(outcome.code, 505);
    QCOMPARE(outcome.message, QString::fromUtf8("和服务器通讯时出错"));
    // The handshake failure ends the run before anything is sent, leaving every row as it was.
    QCOMPARE(bookRows(QSqlDatabase::database(), true), rows);
}

void TestSyncHelper::firstSyncFailures_data()
{
    // path is where the fault is set; migrated is whether the defaults were renumbered before the
    // failure.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("migrated");
    QTest::newRow("account refused") << "sync/userid.php" << QJsonObject { { "error", 3 }, { "message", "x" } } << 3
                                     << "x" << false;
    QTest::newRow("no id in the answer") << "sync/userid.php" << QJsonObject { { "body", "{}" } } << 0 << failedText
                                         << false;
    // Here the user id was received and the defaults renumbered before the upload failed.
    QTest::newRow("upload fails after the migration") << "sync/syncpc2.php" << QJsonObject { { "status", 500 } } << 505
                                                      << QString::fromUtf8("和服务器通讯时出错") << true;
}

void TestSyncHelper::firstSyncFailures()
{
    QFETCH(QString, path);
    QFETCH(QJsonObject, fault);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, migrated);
    service.setFault(path, fault);
    const SyncOutcome outcome = runSync();
    QCOMPARE(outcome.code, code);
    QCOMPARE(outcome.message, message);

    // An upload is only asked for after the renumbering; a refused account or a missing id stops
    // the run before it.
    QCOMPARE(service.requests("sync/syncpc2.php").size(), migrated ? 1 : 0);
    QCOMPARE(scalar("select count(*) from tbl_account where length(id)=2").toInt(), migrated ? 0 : 2);
    // Without the migration the stored user id is empty, so its length reads 0.
    QCOMPARE(scalar("select length(user_id) from tbl_setting").toInt(), migrated ? 36 : 0);
    QCOMPARE(DbSetting::getInstance()->getUserId().isEmpty(), !migrated);
    // The failed first run leaves the never-synced time, so the next run starts as a first one
    // again.
    QCOMPARE(scalar("select sync_time from tbl_setting").toString(), QString("2008-08-08 08:08:08.000"));
    // Only the backup taken before the run.
    QCOMPARE(backups(), 1);
}

void TestSyncHelper::failedMigrationIsUndone()
{
    // The trigger aborts any update of a member, so the renumbering fails part way, after the
    // bill's account reference may already have been rewritten.
    QVERIFY(execAll({ "insert into tbl_bill (id, amount, description, date, month, kind, account_id) values ('b', "
                      "1, '', '2024-01-01', 202401, 'expense', '01')",
        "create trigger refuse before update on tbl_member begin select raise(abort, 'refused'); end" }));
    const SyncOutcome outcome = runSync();
    QCOMPARE(outcome.code, 0);
    QCOMPARE(outcome.message, failedText);
    // Nothing of the migration stays, and the next run tries it again.
    QCOMPARE(scalar("select account_id from tbl_bill where id='b'").toString(), QString("01"));
    QCOMPARE(scalar("select count(*) from tbl_account where length(id)=2").toInt(), 2);
    QVERIFY(scalar("select user_id from tbl_setting").toString().isEmpty());
    QVERIFY(DbSetting::getInstance()->getUserId().isEmpty());
    // A failed migration stops the run before the upload.
    QVERIFY(service.requests("sync/syncpc2.php").isEmpty());
}

void TestSyncHelper::failedTransactionIsUndone_data()
{
    // false blocks storing the sync time with a trigger; true holds the book's write lock from a
    // second connection.
    QTest::addColumn<bool>("locked");
    QTest::newRow("sync time cannot be stored") << false;
    QTest::newRow("book locked by another connection") << true;
}

void TestSyncHelper::failedTransactionIsUndone()
{
    QFETCH(bool, locked);
    // The book must already be synced, so the failure hits a later run's merge.
    syncOnce();
    QVERIFY(execAll({ billInsert("tbl_bill", "older", "1", V0) }));
    // The reply adds bill new and updates older; both must vanish with the failed transaction.
    service.setFault("sync/syncpc2.php",
        { { "body", reply(bills({ billRow("new", "2", "d", V1), billRow("older", "3", "d", V1) })) } });
    QSqlDatabase other;
    if (locked) {
        // With a zero busy time-out the run's write fails at once instead of waiting for the lock.
        QVERIFY(execAll({ "pragma busy_timeout=0" }));
        other = QSqlDatabase::addDatabase("QSQLITE", "other");
        other.setDatabaseName(book->path());
        QVERIFY(other.open());
        // begin immediate takes the write lock on the second connection; reads still work, so the
        // run can upload but not write what it merges.
        QVERIFY(QSqlQuery(other).exec("begin immediate"));
    } else {
        // The trigger aborts the transaction when the sync time is updated.
        QVERIFY(execAll({ "create trigger refuse before update of sync_time on tbl_setting begin select "
                          "raise(abort, 'refused'); end" }));
    }
    const QStringList rows = bookRows(QSqlDatabase::database(), true);

    const SyncOutcome outcome = runSync();
    QCOMPARE(outcome.code, 0);
    QCOMPARE(outcome.message, failedText);
    // Neither merged row nor the new sync time stays.
    QCOMPARE(bookRows(QSqlDatabase::database(), true), rows);
    if (locked) {
        QSqlQuery(other).exec("rollback");
        other.close();
        // The handle is reset before removeDatabase, which otherwise warns that the connection is
        // still in use.
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase("other");
    }
}

void TestSyncHelper::unreadableBookEndsTheRun_data()
{
    // What keeps the run from reading the book's changes, and what gives it back.
    QTest::addColumn<QStringList>("block");
    QTest::addColumn<QStringList>("release");
    // An empty block means another connection holds the book locked.
    QTest::newRow("book held by another connection") << QStringList() << QStringList();
    QTest::newRow("tombstones of a table unreadable")
        << QStringList { "alter table tbl_member_deleted rename to tbl_member_aside" }
        << QStringList { "alter table tbl_member_aside rename to tbl_member_deleted" };
    QTest::newRow("a table unreadable") << QStringList { "alter table tbl_borrower rename to tbl_borrower_aside" }
                                        << QStringList { "alter table tbl_borrower_aside rename to tbl_borrower" };
}

void TestSyncHelper::unreadableBookEndsTheRun()
{
    QFETCH(QStringList, block);
    QFETCH(QStringList, release);
    syncOnce();
    // The last sync time is set to V1, and a bill and a member deletion are stamped V2, so both
    // are due in the next upload.
    QVERIFY(execAll({ "update tbl_setting set sync_time='" + V1 + "'", billInsert("tbl_bill", "local", "1", V2),
        "insert into tbl_member (id, name, version) values ('m', 'member', '" + V2 + "')",
        "delete from tbl_member where id='m'", "update tbl_member_deleted set version='" + V2 + "' where id='m'" }));
    const QString syncTime = scalar("select sync_time from tbl_setting").toString();
    const QStringList rows = bookRows(QSqlDatabase::database(), true);

    QSqlDatabase other;
    if (block.isEmpty()) {
        // Another process writing the book past the busy time-out: not even the last sync time reads.
        QVERIFY(execAll({ "pragma busy_timeout=0" }));
        other = QSqlDatabase::addDatabase("QSQLITE", "other");
        other.setDatabaseName(book->path());
        QVERIFY(other.open());
        // The exclusive lock on the second connection keeps the run from reading, as the existing
        // comment says; the zero busy time-out makes it give up at once.
        QVERIFY(QSqlQuery(other).exec("begin exclusive"));
    } else {
        QVERIFY(execAll(block));
    }
    SyncHelper* sync = SyncHelper::getInstance();
    QSignalSpy failed(sync, &SyncHelper::syncError);
    const SyncOutcome outcome = runSync();
    // Exactly one syncError for the failed run.
    QCOMPARE(failed.count(), 1);
    QVERIFY(!outcome.finished);
    QCOMPARE(outcome.code, 0);
    QCOMPARE(
        outcome.message, QString::fromUtf8("读取账本时出错，本次同步没有进行。账本可能正被其他程序使用，请稍后再试。"));
    QVERIFY(!sync->isRunning());
    // Nothing went up, and the next run sends the changes again.
    QVERIFY(service.requests("sync/syncpc2.php").isEmpty());
    if (block.isEmpty()) {
        QSqlQuery(other).exec("rollback");
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase("other");
    } else {
        QVERIFY(execAll(release));
    }
    // The sync time was not advanced, so the held-back changes stay due.
    QCOMPARE(scalar("select sync_time from tbl_setting").toString(), syncTime);
    QCOMPARE(bookRows(QSqlDatabase::database(), true), rows);

    const SyncOutcome next = runSync();
    QVERIFY2(next.finished, qPrintable(next.message));
    const QJsonObject upload = service.requests("sync/syncpc2.php").value(0);
    // Once the book reads again, the bill and the member deletion go up in the next run.
    QCOMPARE(rowsOf(changeSetOf(upload).value("bill")).keys(), QStringList({ "local" }));
    QCOMPARE(changeSetOf(upload).value("member").value("delete_data").toArray().size(), 1);
}

void TestSyncHelper::oneRunAtATime()
{
    SyncHelper* sync = SyncHelper::getInstance();
    QSignalSpy started(sync, &SyncHelper::syncStarted);
    QSignalSpy finished(sync, &SyncHelper::syncFinished);
    // sync() starts a run and returns true at once; a second call while it runs returns false and
    // starts nothing.
    QVERIFY(sync->sync());
    QVERIFY(sync->isRunning());
    QVERIFY(!sync->sync());
    // Waits up to a minute for the run started above.
    QVERIFY(finished.wait(60000));
    QCOMPARE(started.count(), 1);
    // Only one run reached the service: one user id request and one upload.
    QCOMPARE(service.requests("sync/userid.php").size(), 1);
    QCOMPARE(service.requests("sync/syncpc2.php").size(), 1);
    QVERIFY(!sync->isRunning());
    // Once finished, a new run is accepted.
    QVERIFY(runSync().finished);
}

// The upload's bill rows and bill deletions, by id.
QStringList uploadedIds(const QJsonObject& upload, const QString& table, bool deletions)
{
    // table names which table of the change set; deletions reads the first cell of each id/version
    // pair.
    const QJsonObject object = changeSetOf(upload).value(table);
    QStringList ids;
    if (deletions) {
        for (const QJsonValue& pair : object.value("delete_data").toArray())
            ids << pair.toArray().first().toString();
    } else {
        ids = rowsOf(object).keys();
    }
    // Sorted, so comparisons do not depend on the order of the hash.
    ids.sort();
    return ids;
}

void TestSyncHelper::ownChangesGoUpWhateverTheStamps()
{
    syncOnce();
    // The last run's time stored a year ahead (the clock ran fast then), and changes stamped long
    // before it (the clock is slow now): a new bill, a changed one, a deletion, a new borrower.
    QVERIFY(execAll({ billInsert("tbl_bill", "kept", "1", "2001-01-01 00:00:00"),
        billInsert("tbl_bill", "gone", "1", "2001-01-01 00:00:00"), "delete from tbl_sync_pending",
        "update tbl_setting set sync_time='" + V2 + "'", billInsert("tbl_bill", "behind", "1", "2001-01-01 00:00:00"),
        "update tbl_bill set amount=2, version='2001-01-02 00:00:00' where id='kept'",
        "delete from tbl_bill where id='gone'",
        "update tbl_bill_deleted set version='2001-01-03 00:00:00' where id='gone'",
        "insert into tbl_borrower (id, name, version) values ('lender', 'L', '2001-01-01 00:00:00')" }));
    const SyncOutcome outcome = runSync();
    QVERIFY2(outcome.finished, qPrintable(outcome.message));
    const QJsonObject upload = service.requests("sync/syncpc2.php").value(0);
    QCOMPARE(uploadedIds(upload, "bill", false), QStringList({ "behind", "kept" }));
    QCOMPARE(uploadedIds(upload, "bill", true), QStringList({ "gone" }));
    QCOMPARE(uploadedIds(upload, "borrower", false), QStringList({ "lender" }));
    // The changed bill goes up with its new amount.
    QCOMPARE(rowsOf(changeSetOf(upload).value("bill")).value("kept").at(billColumns.indexOf("amount")), QString("2"));
    // Sent, so forgotten: the next run sends none of them again.
    QCOMPARE(scalar("select count(*) from tbl_sync_pending").toInt(), 0);
    service.clearRequests();
    QVERIFY(runSync().finished);
    const QJsonObject next = service.requests("sync/syncpc2.php").value(0);
    // The second run sends neither bills nor bill deletions.
    QCOMPARE(uploadedIds(next, "bill", false), QStringList());
    QCOMPARE(uploadedIds(next, "bill", true), QStringList());
}

void TestSyncHelper::changeDuringTheRunStaysPending()
{
    syncOnce();
    const QString old = "2001-01-01 00:00:00";
    // What the service sends is merged without becoming a change of this book.
    service.setFault(
        "sync/syncpc2.php", { { "body", reply(bills({ billRow("theirs", "2", "d", "2002-01-01 00:00:00") })) } });
    SyncHelper* sync = SyncHelper::getInstance();
    QSignalSpy finished(sync, &SyncHelper::syncFinished);
    // sync() returns at once, so the insert below lands while the run is still under way.
    QVERIFY(sync->sync());
    // Written after the upload was read, before the answer is merged.
    QVERIFY(execAll({ billInsert("tbl_bill", "late", "1", old) }));
    QVERIFY(finished.wait(60000));
    const QJsonObject upload = service.requests("sync/syncpc2.php").value(0);
    // The late bill was not in this upload.
    QCOMPARE(uploadedIds(upload, "bill", false), QStringList());
    QCOMPARE(scalar("select count(*) from tbl_bill where id='theirs'").toInt(), 1);
    // group_concat yields NULL on an empty table, so this check fails if the pending entry was
    // lost as well as if theirs was recorded.
    QCOMPARE(scalar("select group_concat(tbl||':'||id) from tbl_sync_pending").toString(), QString("bill:late"));

    service.clearConfig();
    service.clearRequests();
    QVERIFY(runSync().finished);
    // The next run sends late, whose stamp is long before the last sync time, and the record is
    // then empty.
    QCOMPARE(uploadedIds(service.requests("sync/syncpc2.php").value(0), "bill", false), QStringList({ "late" }));
    QCOMPARE(scalar("select count(*) from tbl_sync_pending").toInt(), 0);
}

void TestSyncHelper::recordBroughtBackGoesUp()
{
    syncOnce();
    // A member deleted long ago while a bill still names it (a book written by another tool).
    QVERIFY(execAll({ "insert into tbl_member (id, name, version) values ('m', 'M', '2001-01-01 00:00:00')",
        "insert into tbl_bill (id, amount, description, date, month, kind, member_id, version) values ('b', 1, '', "
        "'2024-01-01', 202401, 'expense', 'm', '2001-01-01 00:00:00')",
        "delete from tbl_member where id='m'", "update tbl_member_deleted set version='2001-01-02 00:00:00'",
        "delete from tbl_sync_pending" }));
    service.setFault("sync/syncpc2.php", { { "body", "[]" } });
    QVERIFY(runSync().finished);
    // The restored member takes its tombstone's version.
    QCOMPARE(scalar("select version from tbl_member where id='m'").toString(), QString("2001-01-02 00:00:00"));

    // The next run sends it, so that the service and the other books have it again too.
    service.clearConfig();
    service.clearRequests();
    QVERIFY(runSync().finished);
    // The member goes up on the next run although its version is far older than the last sync
    // time.
    QCOMPARE(uploadedIds(service.requests("sync/syncpc2.php").value(0), "member", false), QStringList({ "m" }));
}

void TestSyncHelper::damagedPendingRecordIsMadeAnew_data()
{
    QTest::addColumn<QStringList>("damage");
    // Each row damages the pending record differently: the table and the bill triggers dropped, a
    // table of the wrong shape, a view in its place, or an insert trigger that records nothing.
    QTest::newRow("table and triggers removed") << QStringList { "drop table tbl_sync_pending",
        "drop trigger bill_pending_insert", "drop trigger bill_pending_update", "drop trigger bill_pending_delete" };
    QTest::newRow("table with other columns")
        << QStringList { "drop table tbl_sync_pending", "create table tbl_sync_pending (what)" };
    QTest::newRow("a view in its place") << QStringList { "drop table tbl_sync_pending",
        "create view tbl_sync_pending as select 1 as seq" };
    QTest::newRow("a trigger that records nothing") << QStringList { "drop trigger bill_pending_insert",
        "create trigger bill_pending_insert after insert on tbl_bill begin select 1; end" };
}

void TestSyncHelper::damagedPendingRecordIsMadeAnew()
{
    QFETCH(QStringList, damage);
    syncOnce();
    // Stamped now, so the version rule alone picks it up while the record is broken.
    const QString now = QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd hh:mm:ss");
    QVERIFY(execAll({ billInsert("tbl_bill", "stamped", "1", now) }));
    QVERIFY(execAll(damage));
    const SyncOutcome outcome = runSync();
    QVERIFY2(outcome.finished, qPrintable(outcome.message));
    // This run went by the stamps; the record works again for the next.
    QVERIFY(uploadedIds(service.requests("sync/syncpc2.php").value(0), "bill", false).contains("stamped"));
    // Starts true, so a false after the call shows the check itself found nothing to repair.
    bool repaired = true;
    // The record is whole again after the run.
    QVERIFY(DBHelper::ensurePendingChanges(QSqlDatabase::database(), &repaired));
    QVERIFY(!repaired);
    // Stamped 2001, long before the last sync time: only a working record can carry this bill up.
    QVERIFY(execAll({ billInsert("tbl_bill", "behind", "1", "2001-01-01 00:00:00") }));
    service.clearRequests();
    QVERIFY(runSync().finished);
    QVERIFY(uploadedIds(service.requests("sync/syncpc2.php").value(0), "bill", false).contains("behind"));
}

void TestSyncHelper::clockDifferenceIsTold_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<bool>("warned");
    // offset is how far the computer's clock is moved, in seconds; warned is whether a warning is
    // expected.
    QTest::newRow("right") << qint64(0) << false;
    // Four minutes either way lies within the tolerance; an hour does not.
    QTest::newRow("four minutes ahead") << qint64(240) << false;
    QTest::newRow("four minutes behind") << qint64(-240) << false;
    QTest::newRow("a week behind") << qint64(-7 * 86400) << true;
    QTest::newRow("a week ahead") << qint64(7 * 86400) << true;
    QTest::newRow("an hour ahead") << qint64(3600) << true;
}

void TestSyncHelper::clockDifferenceIsTold()
{
    QFETCH(qint64, offset);
    QFETCH(bool, warned);
    syncOnce();
    // The computer's clock alone; the service keeps the real one.
    SyncHelper::setClock([offset] { return QDateTime::currentDateTimeUtc().addSecs(offset); });
    SyncHelper* sync = SyncHelper::getInstance();
    QSignalSpy warning(sync, &SyncHelper::clockWarning);
    const SyncOutcome outcome = runSync();
    SyncHelper::setClock({});
    // Nothing held back: the run completes either way.
    QVERIFY2(outcome.finished, qPrintable(outcome.message));
    QCOMPARE(warning.count(), warned ? 1 : 0);
    if (!warned)
        return;
    const qint64 told = warning.first().first().toLongLong();
    // Within five seconds of the offset, allowing for request time and the whole-second Date
    // header.
    QVERIFY2(std::abs(told - offset) <= 5, qPrintable(QString::number(told)));
    const QString text = SyncHelper::clockWarningText(told);
    // The text is checked for the direction and the rounded size of the difference, an hour or
    // seven days.
    QVERIFY2(text.contains(offset > 0 ? QString::fromUtf8("快了") : QString::fromUtf8("慢了")), qPrintable(text));
    QVERIFY2(text.contains(offset == 3600 ? QString::fromUtf8("1 小时") : QString::fromUtf8("7 天")), qPrintable(text));
    QVERIFY2(text.contains(QString::fromUtf8("较晚")), qPrintable(text));
}

void TestSyncHelper::unusableDateGivesNoWarning_data()
{
    // Each row is the complete Date line with its CRLF, empty meaning no Date line.
    QTest::addColumn<QByteArray>("dateHeader");
    QTest::newRow("none") << QByteArray();
    QTest::newRow("empty") << QByteArray("Date: \r\n");
    // Neither a word, an impossible day, an ISO date with a zone offset nor a 6000-character value
    // may be read as a date.
    QTest::newRow("not a date") << QByteArray("Date: yesterday\r\n");
    QTest::newRow("no such day") << QByteArray("Date: Fri, 32 Dec 2026 10:00:00 GMT\r\n");
    QTest::newRow("another zone") << QByteArray("Date: 2026-12-11T10:00:00+08:00\r\n");
    QTest::newRow("very long") << "Date: " + QByteArray(6000, 'x') + "\r\n";
}

void TestSyncHelper::unusableDateGivesNoWarning()
{
    QFETCH(QByteArray, dateHeader);
    syncOnce();
    // A service of the test's own that answers the upload with an empty change set and the header.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // Shared by the handlers below by reference; it outlives them because runSync returns before
    // the test does.
    QByteArray request;
    connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            request += socket->readAll();
            // Waits until the blank line closing the headers has arrived.
            const qsizetype end = request.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const qsizetype length = request.indexOf("Content-Length: ");
            // "Content-Length: " is 16 characters, so the number runs from there to the next CR;
            // e.g. "Content-Length: 512\r" gives 512. With no such header the body is taken as
            // empty.
            const qsizetype size
                = length < 0 ? 0 : request.mid(length + 16, request.indexOf('\r', length) - length - 16).toLongLong();
            // Waits until the headers (end + 4) and the whole body have arrived.
            if (request.size() < end + 4 + size)
                return;
            // dateHeader carries its own CRLF; the extra CRLF ends the headers, and [] is the
            // two-byte body Content-Length declares.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\nConnection: close\r\n"
                + dateHeader + "\r\n[]");
            socket->disconnectFromHost();
        });
    });
    qputenv("QUORVANE_BASE_URL", QString("http://127.0.0.1:%1/").arg(server.serverPort()).toUtf8());
    // A clock a week off, which a usable date would have told.
    SyncHelper::setClock([] { return QDateTime::currentDateTimeUtc().addDays(-7); });
    QSignalSpy warning(SyncHelper::getInstance(), &SyncHelper::clockWarning);
    const SyncOutcome outcome = runSync();
    SyncHelper::setClock({});
    QVERIFY2(outcome.finished, qPrintable(outcome.message));
    // No warning, and the run still completes.
    QCOMPARE(warning.count(), 0);
}

// A QCoreApplication with no GUI, whose event loop carries the network replies and the signal
// spies.
QTEST_GUILESS_MAIN(TestSyncHelper)
#include "tst_synchelper.moc"
