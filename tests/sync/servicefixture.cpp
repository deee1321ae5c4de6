/*
 * Sets up, for each test, a service process with its store in a private folder, and the
 * program-side book and account that talk to it. ServiceFixture chooses SQLite or PostgreSQL from
 * the environment when constructed; on PostgreSQL it uses a process-wide server held in one of two
 * function-local statics, creates a database for each service, and drops it on destruction. The
 * config file and request log in the folder let tests inject faults and read back what arrived.
 * The free functions inspect logged requests and book rows and run a synchronisation in-process or
 * as a program, and AccountBook prepares a book and an account for each test.
 */
#include "servicefixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <utility>

#include "data/dbhelper.h"
#include "data/dbsetting.h"
#include "data/sqlhelper.h"
#include "engine/httphelper.h"
#include "engine/synchelper.h"
#include "pgserver.h"

namespace {

// The PostgreSQL server of this test process: the test run's shared one that QUORVANE_TEST_PGSERVER
// names, or else one of its own, started by its first service and stopped when the application ends
// (the server's watchdog sees to it should the process die first).
std::unique_ptr<PgServer>& sharedServer()
{
    // Function-local, so it is built on first use and stopServers can reset it when the
    // application object is destroyed.
    static std::unique_ptr<PgServer> server;
    return server;
}

// A server of a service that stops it under the running service: never the run's shared one.
std::unique_ptr<PgServer>& privateServer()
{
    static std::unique_ptr<PgServer> server;
    return server;
}

void stopServers()
{
    // Resetting destroys each PgServer; this runs as a post routine, at QCoreApplication's
    // destruction.
    sharedServer().reset();
    privateServer().reset();
}

PgServer* startedServer(std::unique_ptr<PgServer>& server, bool mayAttach, QString* error)
{
    // Only the first call for a slot creates its server; later calls reuse it, restarting it only
    // when it has stopped.
    if (!server) {
        const QString stateFile = qEnvironmentVariable("QUORVANE_TEST_PGSERVER");
        // Attaching is allowed only for the shared slot and only when the run names a state file;
        // otherwise this process makes a server of its own.
        if (mayAttach && !stateFile.isEmpty()) {
            server = PgServer::attach(stateFile, error);
            // On a failed attach the slot stays empty, so a later fixture tries to attach again.
            if (!server)
                return nullptr;
        } else {
            server = std::make_unique<PgServer>();
        }
        // The post routine is registered once for both slots, by whichever is filled first.
        static bool cleanupAdded = false;
        if (!std::exchange(cleanupAdded, true))
            qAddPostRoutine(stopServers);
    }
    // Started again should a test have stopped it and failed before it started it.
    if (!server->isRunning() && !server->start()) {
        *error = QStringLiteral("the PostgreSQL server did not start: ") + server->errorText();
        return nullptr;
    }
    return server.get();
}

} // namespace

ServiceFixture::ServiceFixture(PostgreSqlServer serverKind)
    : process(QStringLiteral(QUORVANE_SERVICE_EXECUTABLE))
{
    // With SQLite the constructor does nothing more: the data file in dir is the store, and
    // database stays empty.
    const QString store = qEnvironmentVariable("QUORVANE_TEST_STORE", QStringLiteral("sqlite"));
    if (store == QLatin1String("sqlite"))
        return;
    // An unknown value is kept in storeError, which makes start() and addUser() return false and
    // errorText() report it.
    if (store != QLatin1String("postgresql")) {
        storeError = QStringLiteral("QUORVANE_TEST_STORE is \"%1\": it must be sqlite or postgresql").arg(store);
        return;
    }
    ownServer = serverKind == PostgreSqlServer::OwnServer;
    // When no server is available, storeError holds why and database stays empty.
    PgServer* server = startedServer(ownServer ? privateServer() : sharedServer(), !ownServer, &storeError);
    if (!server)
        return;
    // A database of its own for every service, as every service on SQLite has a file of its own; named
    // after this process too, as the tests of a run share one server.
    static int services = 0;
    // E.g. the third fixture of process 4242 gets service_4242_3.
    const QString name = QStringLiteral("service_%1_%2").arg(QCoreApplication::applicationPid()).arg(++services);
    // The run's shared server copies each from the template its start made.
    const bool shared = !ownServer && !qEnvironmentVariableIsEmpty("QUORVANE_TEST_PGSERVER");
    if (!server->createDatabase(name, shared ? QStringLiteral("quorvane_template") : QString())) {
        storeError = QStringLiteral("no database for the service: ") + server->errorText();
        return;
    }
    // Set only on success; a non-empty database is what marks the fixture as on PostgreSQL for
    // pgServer, storeLocation and the destructor.
    database = name;
}

ServiceFixture::~ServiceFixture()
{
    // The service is stopped before the drop, as PostgreSQL refuses to drop a database that still
    // has connections.
    process.stop();
    PgServer* server = (ownServer ? privateServer() : sharedServer()).get();
    // Skipped on SQLite, and when a test stopped the server and did not start it again.
    if (!database.isEmpty() && server && server->isRunning())
        server->dropDatabase(database);
}

bool ServiceFixture::usesPostgreSql()
{
    // Reads the environment, not the fixture, so it answers the same even where a constructor
    // failed.
    return qEnvironmentVariable("QUORVANE_TEST_STORE") == QLatin1String("postgresql");
}

PgServer* ServiceFixture::pgServer() const
{
    // Null both on SQLite and when creating the database failed, as each leaves database empty.
    return database.isEmpty() ? nullptr : (ownServer ? privateServer() : sharedServer()).get();
}

QString ServiceFixture::storeLocation() const
{
    if (!database.isEmpty())
        return pgServer()->url(database);
    return dataFile();
}

QString ServiceFixture::dataFile() const
{
    return dir.filePath(QStringLiteral("service.db"));
}

bool ServiceFixture::withStore(const QString& baseName, const std::function<bool(QSqlDatabase& db)>& work) const
{
    return withServiceStore(storeLocation(), baseName, work);
}

bool withServiceStore(
    const QString& location, const QString& baseName, const std::function<bool(QSqlDatabase& db)>& work)
{
    if (!location.startsWith(QLatin1String("postgresql://")))
        return withBookConnection(location, baseName, BookAccess::ReadOnly, work);
    // The counter makes every connection name unique, e.g. rows-store-1 then rows-store-2, as Qt
    // keeps named connections in one registry per process.
    static int connections = 0;
    const QString name = QStringLiteral("%1-store-%2").arg(baseName).arg(++connections);
    bool done = false;
    {
        // db lives in this inner scope so it is gone before removeDatabase, which Qt otherwise
        // warns about as a connection still in use.
        const QUrl url(location);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        // A host query item (as in ?host=folder) names a Unix socket folder and takes precedence
        // over the URL's host.
        const QString socketFolder = QUrlQuery(url).queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
        db.setHostName(socketFolder.isEmpty() ? url.host() : socketFolder);
        if (url.port() > 0)
            db.setPort(url.port());
        db.setUserName(url.userName(QUrl::FullyDecoded));
        db.setPassword(url.password(QUrl::FullyDecoded));
        // The path's leading slash is dropped to give the database name, e.g. /service_1_2 becomes
        // service_1_2.
        db.setDatabaseName(url.path(QUrl::FullyDecoded).mid(1));
        if (db.open())
            done = work(db);
        else
            qWarning("the service's store cannot be opened: %s", qPrintable(db.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

bool ServiceFixture::start(const QStringList& arguments)
{
    // A store error from the constructor blocks every start.
    if (!storeError.isEmpty())
        return false;
    // The fixed arguments point the service at the folder's config file and request log; the
    // caller's arguments follow them.
    return process.start(storeLocation(),
        QStringList { QStringLiteral("--config"), dir.filePath(QStringLiteral("config.json")),
            QStringLiteral("--request-log"), dir.filePath(QStringLiteral("requests.log")) }
            + arguments);
}

void ServiceFixture::stop()
{
    process.stop();
}

bool ServiceFixture::addUser(const QString& name, const QString& password)
{
    if (!storeError.isEmpty())
        return false;
    return process.addUser(storeLocation(), name, password);
}

void ServiceFixture::useFromProgram() const
{
    // Set in the process environment, so every later reader of that variable in this process sees
    // it.
    qputenv("QUORVANE_BASE_URL", baseUrl().toUtf8());
}

void ServiceFixture::setConfig(const QJsonObject& config)
{
    QFile file(dir.filePath(QStringLiteral("config.json")));
    // Truncating replaces any earlier config wholly; when the file cannot be opened nothing is
    // written.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(config).toJson());
}

void ServiceFixture::setFault(const QString& path, const QJsonObject& fault)
{
    // Replaces the whole config with one holding only this fault, so a fault set earlier for
    // another path is gone.
    setConfig({ { QStringLiteral("faults"), QJsonObject { { path, fault } } } });
}

void ServiceFixture::clearConfig()
{
    // Removing the file, rather than emptying it, leaves the service with no config at all.
    QFile::remove(dir.filePath(QStringLiteral("config.json")));
}

QList<QJsonObject> ServiceFixture::requests(const QString& path) const
{
    QList<QJsonObject> list;
    QFile file(dir.filePath(QStringLiteral("requests.log")));
    if (!file.open(QIODevice::ReadOnly))
        return list;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // One JSON object per line; blank or unparsable lines give an empty object and are
        // skipped.
        const QJsonObject request = QJsonDocument::fromJson(line).object();
        // An empty path keeps every logged request.
        if (!request.isEmpty() && (path.isEmpty() || request.value(QLatin1String("path")).toString() == path))
            list << request;
    }
    return list;
}

void ServiceFixture::clearRequests()
{
    // The service appends, so it goes on writing at the new end.
    QFile file(dir.filePath(QStringLiteral("requests.log")));
    file.resize(0);
}

QString refusedBaseUrl()
{
    // A port the system just handed out and took back: nothing listens there any more.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

QList<QPair<QString, QString>> fieldsOf(const QJsonObject& request)
{
    QList<QPair<QString, QString>> fields;
    // Each field is logged as a two-element array of name and value; a request without a fields
    // key gives no pairs.
    for (const QJsonValue& pair : request.value(QLatin1String("fields")).toArray())
        fields.append({ pair.toArray().at(0).toString(), pair.toArray().at(1).toString() });
    return fields;
}

QString fieldOf(const QJsonObject& request, const QString& name)
{
    // The first field of that name wins; an empty string comes back both for an absent field and
    // for an empty value.
    for (const auto& pair : fieldsOf(request)) {
        if (pair.first == name)
            return pair.second;
    }
    return QString();
}

QStringList headerNames(const QJsonObject& request)
{
    QStringList names;
    for (const QJsonValue& header : request.value(QLatin1String("headers")).toArray())
        names << header.toArray().at(0).toString();
    return names;
}

QString headerValue(const QJsonObject& request, const QString& name)
{
    for (const QJsonValue& header : request.value(QLatin1String("headers")).toArray()) {
        // Header names compare exactly here, case included, unlike RawClient::header.
        if (header.toArray().at(0).toString() == name)
            return header.toArray().at(1).toString();
    }
    return QString();
}

QStringList bookRows(const QSqlDatabase& db, bool withTombstones)
{
    QStringList tables;
    // The table order is fixed and rows are ordered by their first column, so two books with equal
    // content give equal lists.
    for (const char* name : { "bill", "account", "borrower", "category", "sub_category", "member" }) {
        tables << QStringLiteral("tbl_") + QLatin1String(name);
        if (withTombstones)
            tables << QStringLiteral("tbl_%1_deleted").arg(QLatin1String(name));
    }
    if (withTombstones)
        tables << QStringLiteral("tbl_setting");
    QStringList rows;
    for (const QString& table : std::as_const(tables)) {
        QSqlQuery query(db);
        // A table that cannot be queried adds one marker row instead of ending the listing, so a
        // comparison still shows the difference.
        if (!query.exec(QStringLiteral("select * from %1 order by 1").arg(table))) {
            rows << table + QStringLiteral(": unreadable");
            continue;
        }
        while (query.next()) {
            QStringList values;
            for (int i = 0; i < query.record().count(); ++i)
                values << query.value(i).toString();
            // E.g. a row with values a, b and c of tbl_bill becomes tbl_bill:a|b|c.
            rows << table + QLatin1Char(':') + values.join(QLatin1Char('|'));
        }
    }
    return rows;
}

QStringList bookRows(const QString& path, bool withTombstones)
{
    QStringList rows;
    // rows stays empty unless the callback runs.
    withBookConnection(path, QStringLiteral("rows"), BookAccess::ReadOnly, [&](QSqlDatabase& db) {
        rows = bookRows(db, withTombstones);
        return true;
    });
    return rows;
}

SyncOutcome runSync(int timeoutMs)
{
    SyncOutcome outcome;
    SyncHelper* sync = SyncHelper::getInstance();
    QEventLoop loop;
    // The handlers capture locals by reference; they are disconnected before returning so that no
    // later signal from the singleton reaches them.
    const auto finished = QObject::connect(sync, &SyncHelper::syncFinished, &loop, [&] {
        outcome.finished = true;
        loop.quit();
    });
    const auto failed = QObject::connect(sync, &SyncHelper::syncError, &loop, [&](int code, const QString& message) {
        outcome.code = code;
        outcome.message = message;
        loop.quit();
    });
    // The timeout sets code -1; a finish or a sync error reached first quits the loop before it
    // fires.
    QTimer::singleShot(timeoutMs, &loop, [&] {
        outcome.code = -1;
        outcome.message = QStringLiteral("no end within the time allowed");
        loop.quit();
    });
    // When sync() does not start, the loop is never entered and code -2 reports it.
    if (sync->sync())
        loop.exec();
    else
        outcome.code = -2;
    QObject::disconnect(finished);
    QObject::disconnect(failed);
    return outcome;
}

int runSyncProcess(const QString& folder, const QString& book, const QStringList& arguments, QString* output)
{
    QProcess process;
    process.start(QStringLiteral(QUORVANE_SYNC_EXECUTABLE),
        QStringList { QStringLiteral("--folder"), folder } + arguments + QStringList { book });
    // Two minutes at most; a child that has not ended is killed and reaped, and -1 returned.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        *output = QStringLiteral("quorvane-sync did not end");
        return -1;
    }
    *output = QString::fromUtf8(process.readAllStandardError());
    // A crash gives -1 just as a timeout does, so -1 alone does not tell them apart.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

AccountBook::AccountBook(ServiceFixture& service, const QString& password)
    : book(env.dataDir() + QStringLiteral("Quorvane.db"))
    , secret(password)
{
    // Every book an account of its own, so that no test sees another's records.
    static int accounts = 0;
    // E.g. the third AccountBook in a test process uses user3.
    name = QStringLiteral("user%1").arg(++accounts);
    // The book must be open, upgraded and filled with default records before the account is added
    // at the service.
    if (!book.isOpen() || !DBHelper::getInstance()->upgrade() || !DBHelper::getInstance()->initDefaultData(QString())) {
        error = QStringLiteral("the book could not be made");
        return;
    }
    if (!service.addUser(name, secret)) {
        error = service.errorText();
        return;
    }
    // The sync account is written to the book's settings, where the engine reads it.
    DbSetting* setting = DbSetting::getInstance();
    setting->setSyncUsername(name);
    setting->setSyncPassword(secret);
    if (!setting->save())
        error = QStringLiteral("the account could not be stored");
    // Points the engine at this service and resets its config and request log, so each test starts
    // with no faults and an empty log.
    service.useFromProgram();
    service.clearConfig();
    service.clearRequests();
    HttpHelper::setTransferTimeout(60000);
}

AccountBook::~AccountBook()
{
    // Waits up to two minutes; past that it only warns, and destruction goes on.
    if (!QTest::qWaitFor([] { return !SyncHelper::getInstance()->isRunning(); }, 120000))
        qWarning("AccountBook: a synchronisation was still running after two minutes");
}

bool AccountBook::openSecondBook(const QString& fileName) const
{
    const QString second = env.dataDir() + fileName;
    if (!TestBook::copyTemplate(second) || !TestBook::openDefault(second))
        return false;
    DbSetting::setInstance(nullptr);
    if (!DBHelper::getInstance()->upgrade() || !DBHelper::getInstance()->initDefaultData(QString()))
        return false;
    DbSetting::getInstance()->setSyncUsername(name);
    DbSetting::getInstance()->setSyncPassword(secret);
    // The second book gets this book's account name and password, so both synchronise the same
    // account.
    return DbSetting::getInstance()->save();
}
