#pragma once

#include <memory>

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PostgreSQL server of a test's or a benchmark's own: Debian's server binaries (the newest
// version under /usr/lib/postgresql) run initdb in a private temporary folder, and pg_ctl starts the
// server on a free loopback port with its Unix socket in that folder. It holds one database, which
// url() names for the service. The server can be stopped and started again on the same port and data
// (a database that goes away and comes back); the destructor stops it and removes the folder.
//
// Run as root, the server binaries run as the unprivileged "postgres" user that Debian's package
// creates (initdb refuses root), and the folder belongs to that user.
//
// Should the process that owns a server die without its destructor (a crash, a kill, a time-out), a
// watchdog of the server's own stops it and removes the folder within seconds; a folder left behind
// all the same (the watchdog killed too) is cleaned up by the next server that starts.
//
// One server may serve a whole test run: a process starts it with another process as its owner
// (setOwnerProcess), writes where it runs to a file (writeState) and leaves it running (release);
// the tests attach() to it through that file, each with a database of its own, and a last process
// attaches to stop it. The watchdog then watches the owner, so the server never outlives the run.
class PgServer {
public:
    PgServer();
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Makes the cluster and the database on the first call; starts the server and waits until it
    // accepts connections. False, with errorText(), when it does not come up.
    bool start();
    // Stops the server: with immediate, at once, as a crash would (no shutdown checkpoint; it
    // recovers on the next start); otherwise after closing every session. False when it would not.
    bool stop(bool immediate = false);
    bool isRunning() const;

    // postgresql://USER:PASSWORD@127.0.0.1:PORT/DBNAME: over TCP, with the password; of the
    // server's own database or of another one made with createDatabase().
    QString url(const QString& databaseName = QString()) const;
    // postgresql://USER@localhost:PORT/DBNAME?host=FOLDER: through the Unix socket in the server's folder.
    QString socketUrl(const QString& databaseName = QString()) const;
    QString user() const { return userName; }
    QString password() const { return secret; }
    QString databaseName() const { return database; }
    quint16 port() const { return listenPort; }
    // The server's private folder: its data, its socket, its log.
    QString folder() const { return folderPath; }
    QString errorText() const { return error; }
    // The last lines of the server's own log: what it said about a failure.
    QString logTail(int lines = 30) const;

    // A QPSQL connection named connectionName to the server's database (or to databaseName) through
    // its socket (added, not opened): for a test to look into the store or to prepare it.
    QSqlDatabase addConnection(const QString& connectionName, const QString& databaseName = QString()) const;
    // A further empty database on the running server, e.g. one for each service a test starts, and
    // its removal (sessions still connected to it are ended).
    // With templateName, the new database is a copy of that one.
    bool createDatabase(const QString& name, const QString& templateName = QString());
    bool dropDatabase(const QString& name);
    // Runs SQL text (several statements) with psql on the database; false with errorText() on an
    // error. For set-up and inspection only: never with text from outside the test.
    bool runSql(const QString& sql, QString* output = nullptr);

    // The process whose end stops the server (by default this one): set before the first start.
    void setOwnerProcess(qint64 pid);
    // Leaves the server, its folder and its watchdog as they are when this object goes.
    void release();
    // Writes where the running server is and how to sign in to it to file, for attach().
    bool writeState(const QString& file) const;
    // The running server that writeState() described in stateFile, null with *error when there is none.
    // Its destructor leaves the server alone; stop() stops it all the same.
    static std::unique_ptr<PgServer> attach(const QString& stateFile, QString* error);

    // The process id of the watchdog, 0 before the first start.
    qint64 watchdogProcessId() const { return watchdog; }

    // The folder of the newest installed server's binaries, or empty when none is installed.
    static QString binaryFolder();

private:
    struct AttachTag { };
    explicit PgServer(AttachTag);
    QString filePath(const QString& name) const;
    void writeOwner();
    bool initialise();
    bool startOn(quint16 port);
    bool runTool(const QString& tool, const QStringList& arguments, QString* output = nullptr,
        const QByteArray& input = QByteArray(), int timeoutMs = 120000);
    void startWatchdog();
    void stopWatchdog();
    static void removeStaleFolders();

    std::unique_ptr<QTemporaryDir> dir; // null for a server attached to
    QString folderPath;
    QString binaries;
    QString userName;
    QString secret;
    QString database;
    QString runAs; // the unprivileged user the binaries run as when we are root, else empty
    quint16 listenPort = 0;
    bool initialised = false;
    bool databaseMade = false;
    bool running = false;
    qint64 watchdog = 0;
    qint64 owner = 0;
    bool released = false;
    QString error;
    QString startLog; // what the server logged while the last start failed
};
