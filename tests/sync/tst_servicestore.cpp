// The service's store on its own, on an SQLite file and on a PostgreSQL server of the test's own:
// the same merges give the same stores, merges of several accounts and of one account from two
// processes run side by side without losing a change, the schema is set up and upgraded, and a
// database that goes away mid-request loses nothing and is used again once it is back.
#include <QAtomicInt>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <functional>
#include <memory>

#include "pgserver.h"
#include "protocol/syncprotocol.h"
#include "servicestore/servicestore.h"
#include "servicestore/storedialect.h"
#include "storereply.h"

namespace {

const QString billColumns = SyncProtocol::columns(QStringLiteral("bill")).join(QLatin1Char(','));

QString timeAfter(qint64 seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// A bill with every column: its title, amount and version as given, the rest made up from its id.
QJsonArray bill(const QString& id, const QString& title, const QString& version, const QString& amount = "1")
{
    QJsonArray row;
    for (const QString& column : SyncProtocol::columns(QStringLiteral("bill"))) {
        if (column == QLatin1String("id"))
            row << id;
        else if (column == QLatin1String("title"))
            row << title;
        else if (column == QLatin1String("amount"))
            row << amount;
        else if (column == QLatin1String("version"))
            row << version;
        else
            row << column + QLatin1Char('-') + id;
    }
    return row;
}

QJsonObject billTable(const QJsonArray& rows, const QJsonArray& deletions = {})
{
    return { { "table_name", "bill" }, { "update_columns", QJsonArray::fromStringList(billColumns.split(',')) },
        { "update_data", rows }, { "delete_columns", QJsonArray { "id", "version" } }, { "delete_data", deletions } };
}

QByteArray json(const QJsonArray& tables)
{
    return QJsonDocument(tables).toJson(QJsonDocument::Compact);
}

// The records of a reply, "table/id=cells" for rows and "table/id@version" for deletions, sorted.
QStringList recordsOf(const QByteArray& reply)
{
    QStringList found;
    for (const QJsonValue& value : QJsonDocument::fromJson(reply).array()) {
        const QJsonObject table = value.toObject();
        const QString name = table.value("table_name").toString();
        const QJsonArray columns = table.value("update_columns").toArray();
        for (const QJsonValue& row : table.value("update_data").toArray()) {
            QStringList cells;
            for (qsizetype i = 0; i < columns.size(); ++i)
                cells << columns.at(i).toString() + ':' + row.toArray().at(i).toString();
            found << name + '/' + row.toArray().at(0).toString() + '=' + cells.join('|');
        }
        for (const QJsonValue& pair : table.value("delete_data").toArray())
            found << name + '/' + pair.toArray().at(0).toString() + '@' + pair.toArray().at(1).toString();
    }
    found.sort();
    return found;
}

// The records whose text matches pattern, over lines too.
QStringList matching(const QStringList& records, const QString& pattern)
{
    return records.filter(QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption));
}

// One device of an account: every run sends the start of its run before as the sync time.
struct Device {
    ServiceStore* store;
    qint64 account;
    QString syncTime = QStringLiteral("2008-08-08 08:08:08");

    // The reply's records, or the failure's code as "error N".
    QStringList run(const QByteArray& data, QByteArray* raw = nullptr)
    {
        const QString start = timeAfter(0);
        QByteArray reply;
        ServiceStore::Failure failure;
        if (!synchroniseInto(*store, account, syncTime, start, data, &reply, &failure))
            return { QStringLiteral("error %1").arg(failure.code) };
        syncTime = start;
        if (raw)
            *raw = reply;
        return recordsOf(reply);
    }
};

// Opens store at location with an account "ann" (password "pw"); its number, or 0.
qint64 openWithAccount(ServiceStore& store, const QString& location)
{
    QString error;
    qint64 account = 0;
    if (!store.open(location, &error) || !store.addUser("ann", "pw", &error)
        || store.authenticate("ann", "pw", &account).isEmpty())
        qWarning("no store with an account at %s: %s", qPrintable(location), qPrintable(error));
    return account;
}

} // namespace

class TestServiceStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void locationsAreReadSafely_data();
    void locationsAreReadSafely();
    void mergesGiveTheSameStoreOnBoth();
    void changeSetsAreReadWhateverTheirKeyOrder_data();
    void changeSetsAreReadWhateverTheirKeyOrder();
    void concurrentMergesLoseNothing_data();
    void concurrentMergesLoseNothing();
    void oldRunsAreFoldedWithoutLoss_data();
    void oldRunsAreFoldedWithoutLoss();
    void schemaIsSetUpAndUpgraded_data();
    void schemaIsSetUpAndUpgraded();
    void databaseGoneMidRequestLosesNothing();
    void threadConnectionsGoWithTheirThread();

private:
    // A new, empty store of kind ("sqlite" or "postgresql"): a file, or a database of its own.
    QString freshLocation(const QString& kind);
    // The rows of sql on the store at location, their values as texts joined by spaces.
    QStringList rowsAt(const QString& location, const QString& sql);
    // The first row of sql, or "<none>".
    QString valueAt(const QString& location, const QString& sql);
    // The account's records as stored, one line each, sorted.
    QStringList storedRecords(const QString& location, qint64 account);

    PgServer server;
    QTemporaryDir folder;
    int made = 0;
};

QString TestServiceStore::freshLocation(const QString& kind)
{
    const QString name = QStringLiteral("store%1").arg(++made);
    if (kind == QLatin1String("sqlite"))
        return folder.filePath(name + QStringLiteral(".db"));
    if (!server.runSql(QStringLiteral("create database %1").arg(name)))
        qWarning("no database %s: %s", qPrintable(name), qPrintable(server.errorText()));
    QUrl url(server.url());
    url.setPath(QLatin1Char('/') + name);
    return url.toString();
}

QStringList TestServiceStore::rowsAt(const QString& location, const QString& sql)
{
    QStringList rows;
    {
        QSqlDatabase db;
        if (location.startsWith(QLatin1String("postgresql://"))) {
            db = server.addConnection(QStringLiteral("look"));
            db.setDatabaseName(QUrl(location).path().mid(1));
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
            db.setDatabaseName(location);
        }
        QSqlQuery query(db);
        if (!db.open()) {
            rows << QStringLiteral("<cannot open: %1>").arg(db.lastError().text());
        } else if (!query.exec(sql)) {
            rows << QStringLiteral("<%1>").arg(query.lastError().text());
        } else {
            while (query.next()) {
                QStringList cells;
                for (int i = 0; i < query.record().count(); ++i)
                    cells << query.value(i).toString();
                rows << cells.join(QLatin1Char(' '));
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("look"));
    return rows;
}

QString TestServiceStore::valueAt(const QString& location, const QString& sql)
{
    const QStringList rows = rowsAt(location, sql);
    return rows.isEmpty() ? QStringLiteral("<none>") : rows.first();
}

QStringList TestServiceStore::storedRecords(const QString& location, qint64 account)
{
    return rowsAt(location,
        QStringLiteral("select tbl, id, columns, cells, version, deleted, changed_seq from records where account=%1 "
                       "order by tbl, id")
            .arg(account));
}

void TestServiceStore::initTestCase()
{
    QVERIFY(folder.isValid());
    QVERIFY2(server.start(), qPrintable(server.errorText() + '\n' + server.logTail()));
}

void TestServiceStore::locationsAreReadSafely_data()
{
    QTest::addColumn<QString>("location");
    // What the service shows of it, or "refused".
    QTest::addColumn<QString>("shown");
    QTest::newRow("a file") << "/srv/quorvane/service.db" << "/srv/quorvane/service.db";
    QTest::newRow("a server, the password not shown")
        << "postgresql://ann:se%20cret@db.example:6543/books" << "postgresql://ann@db.example:6543/books";
    QTest::newRow("a socket folder") << "postgres://ann@/books?host=/var/run/postgresql&sslmode=disable"
                                     << "postgres://ann@/books?host=/var/run/postgresql&sslmode=disable";
    QTest::newRow("no database") << "postgresql://ann@db.example/" << "refused";
    QTest::newRow("a path for a database") << "postgresql://ann@db.example/a/b" << "refused";
    QTest::newRow("a setting that is not taken") << "postgresql://ann@h/books?options=-c%20x%3D1" << "refused";
    // The value would reach the client library's connection string as it is.
    QTest::newRow("a setting with a space") << "postgresql://ann@h/books?sslmode=disable%20host%3Devil" << "refused";
    QTest::newRow("a setting with a quote") << "postgresql://ann@h/books?application_name=a'b" << "refused";
}

void TestServiceStore::locationsAreReadSafely()
{
    QFETCH(QString, location);
    QFETCH(QString, shown);
    StoreDialect dialect;
    QString error;
    const bool taken = dialect.setLocation(location, &error);
    QCOMPARE(taken ? dialect.shownLocation() : QString("refused"), shown);
    QVERIFY(taken || !error.isEmpty());
}

// The same requests, one after another, leave the two stores with the same records and give the same
// replies: rows of every kind of outcome, over more than one batch, and one id twice in a change set.
void TestServiceStore::mergesGiveTheSameStoreOnBoth()
{
    const QString v0 = timeAfter(-20);
    const QString v1 = timeAfter(-10);
    const QString v2 = timeAfter(-5);
    const QString v3 = timeAfter(-1);
    const QString v1later = QDateTime::fromString(v1, "yyyy-MM-dd hh:mm:ss").addSecs(1).toString("yyyy-MM-dd hh:mm:ss");
    QJsonArray many;
    for (int i = 0; i < 450; ++i)
        many << bill(QStringLiteral("b%1").arg(i), QStringLiteral("账单 \"%1\"\n\t\\").arg(i), v1);
    // A member with some columns only, and a deletion of a record the service never had.
    const QJsonObject member { { "table_name", "member" }, { "update_columns", QJsonArray { "version", "name", "id" } },
        { "update_data", QJsonArray { QJsonArray { v1, QString::fromUtf8("成员"), "m1" } } },
        { "delete_data", QJsonArray { QJsonArray { "gone", v1 } } } };
    const QByteArray first = json({ billTable(many), member });
    const QByteArray second = json({ billTable(
        QJsonArray {
            bill("b0", "older", v0), // stays as it is here and comes back
            bill("b1", QStringLiteral("账单 \"1\"\n\t\\"), v1), // the same: nothing happens
            bill("b2", "same second, other text", v1), // wins a second later and comes back
            bill("b5", "row, then deleted below", v2),
            bill("new", "new", v2),
        },
        QJsonArray {
            QJsonArray { "b3", v2 }, // deleted
            QJsonArray { "b4", v0 }, // older: the row stays and comes back
            QJsonArray { "b5", v3 },
        }) });

    QMap<QString, QList<QStringList>> replies;
    QMap<QString, QStringList> stores;
    for (const QString kind : { "sqlite", "postgresql" }) {
        const QString location = freshLocation(kind);
        ServiceStore store;
        const qint64 account = openWithAccount(store, location);
        QVERIFY(account > 0);
        Device a { &store, account };
        Device b { &store, account };
        QList<QStringList>& got = replies[kind];
        got << a.run(first);
        got << b.run(second);
        got << a.run("[]");
        got << b.run("[]");
        stores[kind] = storedRecords(location, account);
    }
    QCOMPARE(replies["postgresql"], replies["sqlite"]);
    QCOMPARE(stores["postgresql"], stores["sqlite"]);

    const QList<QStringList>& got = replies["sqlite"];
    QCOMPARE(got.at(0), QStringList());
    // B gets what A sent, but for what B settled itself: b0 and b4 as kept here, b2 as won.
    const QStringList toB = got.at(1);
    QCOMPARE(toB.size(), 448 + 2);
    QVERIFY(toB.contains("member/gone@" + v1));
    QCOMPARE(matching(toB, "^bill/b0=.*title:账单 \"0\"\n\t\\\\").size(), 1);
    QCOMPARE(matching(toB, "^bill/b2=.*title:same second, other text.*version:" + v1later).size(), 1);
    QCOMPARE(matching(toB, "^bill/b4=.*version:" + v1).size(), 1);
    QCOMPARE(matching(toB, "^bill/(b3|new|b5)[=@]"), QStringList());
    // A gets what B changed.
    const QStringList toA = got.at(2);
    QVERIFY(toA.contains("bill/b3@" + v2));
    QVERIFY(toA.contains("bill/b5@" + v3));
    QCOMPARE(matching(toA, "^bill/new=").size(), 1);
    QCOMPARE(matching(toA, "^bill/b2=.*same second.*version:" + v1later).size(), 1);
    QCOMPARE(matching(toA, "^bill/(b0|b1|b4)[=@]"), QStringList());
}

void TestServiceStore::changeSetsAreReadWhateverTheirKeyOrder_data()
{
    QTest::addColumn<QByteArray>("data");
    // "error N", or the records a device that has nothing is sent afterwards.
    QTest::addColumn<QStringList>("expected");
    const QStringList one = { "member/m1=id:m1|name:N|version:2020-01-01 00:00:00" };
    QTest::newRow("keys sorted, as clients write them")
        << QByteArray(R"([{"delete_columns":["id","version"],"delete_data":[["d","2020-01-01 00:00:00"]],)"
                      R"("table_name":"member","update_columns":["id","name","version"],)"
                      R"("update_data":[["m1","N","2020-01-01 00:00:00"]]}])")
        << QStringList { "member/d@2020-01-01 00:00:00", one.first() };
    QTest::newRow("rows before their columns and name")
        << QByteArray(R"([{"update_data":[["m1","N","2020-01-01 00:00:00"]],"update_columns":["id","name","version"],)"
                      R"("x":{"nested":[[1,{"a":[]}]]},"table_name":"member"}])")
        << one;
    QTest::newRow("a deletion of a row sent before it")
        << QByteArray(R"([{"table_name":"member","update_columns":["id","name","version"],)"
                      R"("update_data":[["m1","N","2020-01-01 00:00:00"]],"delete_data":[["m1","2020-01-01 00:00:05",7]]}])")
        << QStringList { "member/m1@2020-01-01 00:00:05" };
    QTest::newRow("white space everywhere")
        << QByteArray(" [ { \"table_name\" : \"member\" , \"update_columns\" : [ \"id\" , \"name\" , \"version\" ] ,"
                      " \"update_data\" : [ [ \"m1\" , \"N\" , \"2020-01-01 00:00:00\" ] ] } ] \n")
        << one;
    QTest::newRow("a zero byte") << QByteArray("[]\0[", 4) << QStringList { "error 2" };
    QTest::newRow("not UTF-8")
        << QByteArray("[{\"table_name\":\"member\",\"update_columns\":[\"id\",\"name\",\"version\"],"
                      "\"update_data\":[[\"m1\",\"\xff\",\"2020-01-01 00:00:00\"]]}]")
        << QStringList { "error 2" };
    QTest::newRow("nested without end") << QByteArray(100000, '[') << QStringList { "error 2" };
    QTest::newRow("a row that is an object")
        << QByteArray(R"([{"table_name":"member","update_columns":["id","name","version"],"update_data":[{"id":"m1"}]}])")
        << QStringList { "error 2" };
    QTest::newRow("a row that is an object holding an array")
        << QByteArray(R"([{"table_name":"member","update_columns":["id","name","version"],)"
                      R"("update_data":[{"id":["m1"],"x":{"y":[[]]}}]}])")
        << QStringList { "error 2" };
    QTest::newRow("a deletion that is an object holding an array")
        << QByteArray(R"([{"table_name":"member","delete_data":[{"id":["m1","v"]}]}])") << QStringList { "error 2" };
    QTest::newRow("a cell that is an array")
        << QByteArray(
               R"([{"table_name":"member","update_columns":["id","name","version"],"update_data":[["m1",["N"],"v"]]}])")
        << QStringList { "error 2" };
    QTest::newRow("a deletion without its version")
        << QByteArray(R"([{"table_name":"member","delete_data":[["m1"]]}])") << QStringList { "error 2" };
    QTest::newRow("a column twice")
        << QByteArray(R"([{"table_name":"member","update_columns":["id","id","version"],"update_data":[]}])")
        << QStringList { "error 2" };
    QTest::newRow("a good row before a bad one")
        << QByteArray(R"([{"table_name":"member","update_columns":["id","name","version"],)"
                      R"("update_data":[["m1","N","2020-01-01 00:00:00"],["","N","2020-01-01 00:00:00"]]}])")
        << QStringList { "error 2" };
}

void TestServiceStore::changeSetsAreReadWhateverTheirKeyOrder()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, expected);
    ServiceStore store;
    const qint64 account = openWithAccount(store, freshLocation("sqlite"));
    QVERIFY(account > 0);
    Device uploader { &store, account };
    const QStringList answer = uploader.run(data);
    if (expected.size() == 1 && expected.first().startsWith("error")) {
        QCOMPARE(answer, expected);
        // Nothing of it was kept.
        expected.clear();
    } else {
        QCOMPARE(answer, QStringList());
    }
    Device other { &store, account };
    QCOMPARE(other.run("[]"), expected);
}

void TestServiceStore::concurrentMergesLoseNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
}

// Two accounts, each with two devices, one on each of two stores opened on the same database (as two
// service processes would be), every device merging in a thread of its own at the same time: each
// request takes its own number of the account's sequence, and every device ends up with every record
// of its account.
void TestServiceStore::concurrentMergesLoseNothing()
{
    QFETCH(QString, kind);
    const QString location = freshLocation(kind);
    ServiceStore first;
    ServiceStore second;
    QString error;
    QVERIFY2(first.open(location, &error), qPrintable(error));
    QVERIFY2(second.open(location, &error), qPrintable(error));
    QVERIFY(first.addUser("x", "pw", &error));
    QVERIFY(second.addUser("y", "pw", &error));
    qint64 x = 0;
    qint64 y = 0;
    QVERIFY(!first.authenticate("x", "pw", &x).isEmpty());
    QVERIFY(!second.authenticate("y", "pw", &y).isEmpty());

    const int rounds = qEnvironmentVariableIntValue("QUORVANE_STORE_ROUNDS") > 0
        ? qEnvironmentVariableIntValue("QUORVANE_STORE_ROUNDS")
        : 12;
    const int rowsPerRound = 30;
    struct Worker {
        ServiceStore* store;
        qint64 account;
        QString name;
        QSet<QString> has = {};
        QStringList failures = {};
        QString syncTime = {};
    };
    QList<Worker> workers = { { &first, x, "x1" }, { &second, x, "x2" }, { &first, y, "y1" }, { &second, y, "y2" } };
    QList<QThread*> threads;
    for (Worker& worker : workers) {
        threads << QThread::create([&worker, rounds] {
            Device device { worker.store, worker.account };
            for (int round = 0; round < rounds; ++round) {
                QJsonArray rows;
                for (int i = 0; i < rowsPerRound; ++i) {
                    const QString id = QStringLiteral("%1-%2-%3").arg(worker.name).arg(round).arg(i);
                    rows << bill(id, id, timeAfter(0));
                    worker.has.insert(id);
                }
                const QStringList reply = device.run(json({ billTable(rows) }));
                if (reply.size() == 1 && reply.first().startsWith("error"))
                    worker.failures << reply.first();
                for (const QString& record : reply)
                    worker.has.insert(record.section('=', 0, 0).section('/', 1));
            }
            worker.syncTime = device.syncTime;
        });
    }
    for (QThread* thread : std::as_const(threads))
        thread->start();
    for (QThread* thread : std::as_const(threads)) {
        QVERIFY(thread->wait(240000));
        delete thread;
    }
    // Once every device is done, each asks once more.
    for (Worker& worker : workers) {
        Device device { worker.store, worker.account, worker.syncTime };
        for (const QString& record : device.run("[]"))
            worker.has.insert(record.section('=', 0, 0).section('/', 1));
    }
    for (const Worker& worker : std::as_const(workers)) {
        QVERIFY2(worker.failures.isEmpty(), qPrintable(worker.name + ": " + worker.failures.join(", ")));
        // Its own rows and all of the other device's of its account.
        QCOMPARE(worker.has.size(), 2 * rounds * rowsPerRound);
        QVERIFY(worker.has.contains(worker.name.left(1) + (worker.name.endsWith('1') ? "2" : "1") + "-0-0"));
    }
    for (const qint64 account : { x, y }) {
        QCOMPARE(valueAt(location, QStringLiteral("select change_seq from users where account=%1").arg(account)),
            QString::number(2 * (rounds + 1)));
        QCOMPARE(valueAt(location,
                     QStringLiteral("select count(distinct answered_seq) from syncs where account=%1").arg(account)),
            QString::number(2 * (rounds + 1)));
        QCOMPARE(valueAt(location, QStringLiteral("select count(*) from records where account=%1").arg(account)),
            QString::number(2 * rounds * rowsPerRound));
    }
}

void TestServiceStore::schemaIsSetUpAndUpgraded_data()
{
    concurrentMergesLoseNothing_data();
}

void TestServiceStore::oldRunsAreFoldedWithoutLoss_data()
{
    concurrentMergesLoseNothing_data();
}

// The runs kept for replies are forgotten once old, all but one row per account: a device whose
// previous run was among them is still sent what another device changed after it, though a newer
// run of that other device is still there (and alone would say it had seen that change).
void TestServiceStore::oldRunsAreFoldedWithoutLoss()
{
    QFETCH(QString, kind);
    const QString location = freshLocation(kind);
    ServiceStore store;
    const qint64 account = openWithAccount(store, location);
    QVERIFY(account > 0);
    Device a { &store, account };
    Device b { &store, account };
    a.run("[]");
    a.run("[]");
    // The runs so far are older than the cutoff, those after it are not.
    const qint64 second = QDateTime::currentDateTimeUtc().toSecsSinceEpoch();
    QTRY_VERIFY(QDateTime::currentDateTimeUtc().toSecsSinceEpoch() > second);
    const QDateTime cutoff = QDateTime::currentDateTimeUtc();
    QTest::qWait(1100);
    QJsonArray rows;
    rows << bill("b1", "from B", timeAfter(0));
    QVERIFY(!b.run(json({ billTable(rows) })).join(' ').startsWith("error"));
    QCOMPARE(valueAt(location, "select count(*) from syncs"), QString("3"));

    QVERIFY(store.forgetRunsBefore(cutoff));
    QCOMPARE(matching(a.run("[]"), "^bill/b1=").size(), 1);
    // A's two old runs became one; B's run and A's new one are there as they were, and folding
    // again changes nothing.
    QCOMPARE(valueAt(location, "select count(*) from syncs"), QString("3"));
    QVERIFY(store.forgetRunsBefore(cutoff));
    QCOMPARE(valueAt(location, "select count(*) from syncs"), QString("3"));
}

// An empty database gets the schema (two stores opening it at once included); one of the first
// version is brought up to date with its records kept; one of a newer service is refused.
void TestServiceStore::schemaIsSetUpAndUpgraded()
{
    QFETCH(QString, kind);
    const QString indexSql = kind == "sqlite"
        ? QStringLiteral("select sql from sqlite_master where name='records_sequence'")
        : QStringLiteral("select indexdef from pg_indexes where indexname='records_sequence'");
    {
        const QString empty = freshLocation(kind);
        ServiceStore one;
        ServiceStore other;
        QString errors[2];
        bool opened[2] = { false, false };
        QThread* opening = QThread::create([&] { opened[0] = one.open(empty, &errors[0]); });
        opening->start();
        opened[1] = other.open(empty, &errors[1]);
        QVERIFY(opening->wait(60000));
        delete opening;
        QVERIFY2(opened[0], qPrintable(errors[0]));
        QVERIFY2(opened[1], qPrintable(errors[1]));
        QCOMPARE(valueAt(empty, "select max(version) from schema_version"), QString("3"));
        QCOMPARE(valueAt(empty, "select count(*) from schema_version"), QString("1"));
        QVERIFY2(valueAt(empty, indexSql).contains("tbl"), qPrintable(valueAt(empty, indexSql)));
    }
    {
        // A store of the first version (its index of the records' changes over all tables), with an
        // account and a record in it.
        const QString older = freshLocation(kind);
        ServiceStore made;
        const qint64 account = openWithAccount(made, older);
        QVERIFY(account > 0);
        QString error;
        Device device { &made, account };
        QCOMPARE(device.run(json({ billTable({ QJsonValue(bill("b1", "kept", timeAfter(0))) }) })), QStringList());
        QCOMPARE(valueAt(older, "drop index records_sequence"), QString("<none>"));
        QCOMPARE(valueAt(older, "create index records_sequence on records (account, changed_seq)"), QString("<none>"));
        QCOMPARE(valueAt(older, "update schema_version set version=1"), QString("<none>"));

        ServiceStore upgraded;
        QVERIFY2(upgraded.open(older, &error), qPrintable(error));
        QCOMPARE(valueAt(older, "select max(version) from schema_version"), QString("3"));
        QVERIFY2(valueAt(older, indexSql).contains("tbl"), qPrintable(valueAt(older, indexSql)));
        // The limits of wrong passwords have their tables, empty.
        QCOMPARE(valueAt(older, "select count(*) from sign_in_counts"), QString("0"));
        QCOMPARE(valueAt(older, "select count(*) from sign_in_places"), QString("0"));
        Device another { &upgraded, account };
        QCOMPARE(another.run("[]").filter("bill/b1=").size(), 1);

        // A store of a newer service is left alone.
        QCOMPARE(valueAt(older, "update schema_version set version=99"), QString("<none>"));
        ServiceStore newer;
        QVERIFY(!newer.open(older, &error));
        QVERIFY2(error.contains("newer"), qPrintable(error));
        QCOMPARE(valueAt(older, "select max(version) from schema_version"), QString("99"));
    }
}

// The server stops while a large change set is merged: the request fails with the storage error and
// nothing of it is kept; while the server is away a password check says the store failed (not that
// the password is wrong); once it is back the next requests work on new connections, and the same
// upload stores everything.
void TestServiceStore::databaseGoneMidRequestLosesNothing()
{
    const QString location = freshLocation("postgresql");
    ServiceStore store;
    const qint64 account = openWithAccount(store, location);
    QVERIFY(account > 0);

    // Enough that the merge takes a while, here and under the sanitizers.
    const int count = 25000;
    QJsonArray rows;
    for (int i = 0; i < count; ++i)
        rows << bill(QStringLiteral("b%1").arg(i), QStringLiteral("bill %1").arg(i), timeAfter(0));
    const QByteArray upload = json({ billTable(rows) });
    rows = QJsonArray();

    bool merged = true;
    ServiceStore::Failure failure;
    QThread* merging = QThread::create([&] {
        QByteArray reply;
        merged = synchroniseInto(store, account, "2008-08-08 08:08:08", timeAfter(0), upload, &reply, &failure);
    });
    merging->start();
    // The merge holds its account's lock from its start to its end.
    QTRY_VERIFY_WITH_TIMEOUT(
        valueAt(location, "select count(*) from pg_locks where locktype='advisory' and granted") == "1", 30000);
    QVERIFY(server.stop(true));
    QVERIFY(merging->wait(60000));
    delete merging;
    QVERIFY(!merged);
    QCOMPARE(failure.code, int(ServiceStore::StorageFailed));

    ServiceStore::Failure down;
    QCOMPARE(store.authenticate("ann", "pw", nullptr, &down), QString());
    QCOMPARE(down.code, int(ServiceStore::StorageFailed));
    QVERIFY(!store.isAvailable());

    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QCOMPARE(valueAt(location, QString("select count(*) from records where account=%1").arg(account)), QString("0"));
    QCOMPARE(valueAt(location, QString("select change_seq from users where account=%1").arg(account)), QString("0"));
    QVERIFY(store.isAvailable());
    QVERIFY(!store.authenticate("ann", "pw").isEmpty());
    QByteArray reply;
    QVERIFY(synchroniseInto(store, account, "2008-08-08 08:08:08", timeAfter(0), upload, &reply, &failure));
    QCOMPARE(valueAt(location, QString("select count(*) from records where account=%1").arg(account)),
        QString::number(count));
}

// Each thread's connection goes when the thread ends, and the rest when the store goes.
void TestServiceStore::threadConnectionsGoWithTheirThread()
{
    const qsizetype before = QSqlDatabase::connectionNames().size();
    {
        ServiceStore store;
        QString error;
        QVERIFY2(store.open(freshLocation("postgresql"), &error), qPrintable(error));
        QCOMPARE(QSqlDatabase::connectionNames().size(), before + 1);
        QThread* thread = QThread::create([&] { store.isAvailable(); });
        thread->start();
        QVERIFY(thread->wait(30000));
        delete thread;
        // The thread's connection goes once the thread is wholly done.
        QTRY_COMPARE(QSqlDatabase::connectionNames().size(), before + 1);
        QVERIFY(store.isAvailable());
    }
    QCOMPARE(QSqlDatabase::connectionNames().size(), before);
}

QTEST_GUILESS_MAIN(TestServiceStore)
#include "tst_servicestore.moc"
