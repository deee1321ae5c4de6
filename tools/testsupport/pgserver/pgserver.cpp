/*
 * Runs a private PostgreSQL cluster in a fresh temporary folder, driving initdb, pg_ctl, createdb,
 * dropdb and psql as child processes and handing out connection details. The constructor makes the
 * folder and owner.pid. start() first clears folders whose owner died, then initialises the
 * cluster once, launches a detached watchdog, starts the server on a loopback port with retries
 * and creates the default database. isRunning reads postmaster.pid instead of trusting the running
 * flag. writeState and attach carry folder, port, user, password and database through a JSON file,
 * so another process can reach and stop a released server.
 */
#include "pgserver.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>
#include <QUrl>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The constructor's folder template and removeStaleFolders' glob both use this prefix, so they
// must stay in step.
const QString folderPrefix = QStringLiteral("quorvane-pgserver-");
// Holds the id of the process whose death makes the folder stale; removeStaleFolders reads it.
const QString ownerFile = QStringLiteral("owner.pid");

bool processAlive(qint64 pid)
{
    // Signal 0 only tests for existence. EPERM means the process exists under another user, so it
    // still counts as alive. Ids of 0 or less are rejected because kill would address process
    // groups.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// The unprivileged user the server binaries run as when we are root: initdb and postgres refuse root.
QString unprivilegedUser(QString* error)
{
    // An empty name tells commandFor to run binaries directly as the current user.
    if (::geteuid() != 0)
        return QString();
    if (!::getpwnam("postgres")) {
        *error = QStringLiteral("running as root, the PostgreSQL server needs the unprivileged user "
                                "\"postgres\" that Debian's postgresql package creates (scripts/install-deps.sh)");
        return QString();
    }
    return QStringLiteral("postgres");
}

bool chownTo(const QString& path, const QString& user)
{
    // Fails when the account is unknown or chown fails; the group given is the account's primary
    // group.
    const passwd* account = ::getpwnam(user.toLocal8Bit().constData());
    return account && ::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid) == 0;
}

// The program and arguments that run a server binary, as the unprivileged user when there is one.
QPair<QString, QStringList> commandFor(const QString& runAs, const QString& program, const QStringList& arguments)
{
    // With no user to switch to, the binary runs directly with the given arguments.
    if (runAs.isEmpty())
        return { program, arguments };
    const passwd* account = ::getpwnam(runAs.toLocal8Bit().constData());
    const QString uid = QString::number(account ? account->pw_uid : 0);
    const QString gid = QString::number(account ? account->pw_gid : 0);
    // setpriv sets real and effective uid and gid and loads the user's supplementary groups, then
    // runs what follows "--". For example, uid 105 gives "setpriv --reuid=105 --regid=…
    // --init-groups -- <program> <arguments>".
    return { QStringLiteral("setpriv"),
        QStringList { QStringLiteral("--reuid=") + uid, QStringLiteral("--regid=") + gid,
            QStringLiteral("--init-groups"), QStringLiteral("--") }
            + QStringList { program } + arguments };
}

// The environment the tools see: none of the PG* variables of whoever runs the test, which would point
// psql or pg_ctl elsewhere.
QProcessEnvironment toolEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The loop walks the list of names taken before it starts, so removing entries does not
    // disturb it. PGHOST, PGPORT and every other name starting with PG is dropped.
    for (const QString& name : env.keys()) {
        if (name.startsWith(QLatin1String("PG")))
            env.remove(name);
    }
    return env;
}

// A loopback port that nothing listens on right now.
quint16 freeLoopbackPort()
{
    // Binding port 0 lets the kernel pick an unused port, and getsockname reads which one. The
    // socket closes at once, so the port is only known free at that instant, which is why start()
    // retries. Any failure returns 0, which start() reports as no free port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

QString quotedConfigValue(const QString& value)
{
    QString quoted = value;
    // Doubles single quotes as postgresql.conf string values expect: /tmp/a'b becomes '/tmp/a''b'.
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

// QTemporaryDir replaces the trailing XXXXXX with random characters. owner starts as this process
// until setOwnerProcess moves it.
PgServer::PgServer()
    : dir(std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(folderPrefix + QStringLiteral("XXXXXX"))))
    , userName(QStringLiteral("quorvane"))
    , database(QStringLiteral("quorvane"))
    , owner(QCoreApplication::applicationPid())
{
    // The password is a random 64-bit number in hex, at most 16 characters.
    secret = QString::number(QRandomGenerator::system()->generate64(), 16);
    // On failure folderPath stays empty and initialise refuses to run.
    if (!dir->isValid()) {
        error = QStringLiteral("no temporary folder for the PostgreSQL server: ") + dir->errorString();
        return;
    }
    folderPath = dir->path();
    // Written at once so that removeStaleFolders in another process sees a live owner and does not
    // fall back to the folder's age.
    writeOwner();
}

// Leaves dir null, so destroying an attached server neither stops it nor removes its folder; the
// caller does both explicitly.
PgServer::PgServer(AttachTag) { }

PgServer::~PgServer()
{
    // A released or attached server keeps its process and folder; stop() or the watchdog must end
    // them.
    if (released || !dir)
        return;
    // The data lives in the folder, so the server stops immediately before the folder goes. The
    // watchdog is ended first so it does not act on a folder being removed.
    if (isRunning())
        stop(true);
    stopWatchdog();
    dir->remove();
}

QString PgServer::filePath(const QString& name) const
{
    return QDir(folderPath).filePath(name);
}

void PgServer::writeOwner()
{
    // Truncate keeps a shorter id from leaving digits of a longer earlier one.
    QFile file(filePath(ownerFile));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray::number(owner));
}

void PgServer::setOwnerProcess(qint64 pid)
{
    // Must come before start(): startWatchdog hands the owner id to the shell at launch, and later
    // changes reach only owner.pid.
    owner = pid;
    if (dir && dir->isValid())
        writeOwner();
}

void PgServer::release()
{
    // With autoRemove off and released set, neither QTemporaryDir nor the destructor touches the
    // folder or server. main calls it only after writeState succeeded, so a failed start still
    // cleans up.
    released = true;
    if (dir)
        dir->setAutoRemove(false);
}

bool PgServer::writeState(const QString& file) const
{
    // Keys match those attach reads back, for example
    // {"folder":"/tmp/quorvane-pgserver-Ab12Cd","port":54321,…}.
    const QJsonObject state { { QStringLiteral("folder"), folderPath }, { QStringLiteral("port"), int(listenPort) },
        { QStringLiteral("user"), userName }, { QStringLiteral("password"), secret },
        { QStringLiteral("database"), database } };
    // QSaveFile writes a temporary file and renames it on commit, so a reader never sees half a
    // state file and a failure leaves the old one in place.
    QSaveFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(state).toJson()) >= 0 && out.commit();
}

std::unique_ptr<PgServer> PgServer::attach(const QString& stateFile, QString* error)
{
    QFile file(stateFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the shared PostgreSQL server's state %1: %2")
                     .arg(stateFile, file.errorString());
        return nullptr;
    }
    // Invalid JSON yields an empty object, which then fails the completeness check below.
    const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
    std::unique_ptr<PgServer> server(new PgServer(AttachTag {}));
    server->folderPath = state.value(QStringLiteral("folder")).toString();
    server->listenPort = quint16(state.value(QStringLiteral("port")).toInt());
    server->userName = state.value(QStringLiteral("user")).toString();
    server->secret = state.value(QStringLiteral("password")).toString();
    server->database = state.value(QStringLiteral("database")).toString();
    // Only folder, port and user are required; a missing or non-numeric port reads as 0 and fails
    // here.
    if (server->folderPath.isEmpty() || server->listenPort == 0 || server->userName.isEmpty()) {
        *error = QStringLiteral("the shared PostgreSQL server's state %1 is incomplete").arg(stateFile);
        return nullptr;
    }
    // Binaries and the run-as user are looked up again in this process, not read from the state.
    server->binaries = binaryFolder();
    QString userError;
    server->runAs = unprivilegedUser(&userError);
    if (!userError.isEmpty()) {
        *error = userError;
        return nullptr;
    }
    // Marking both done lets isRunning consult postmaster.pid and keeps start() from running
    // initdb or createdb again.
    server->initialised = true;
    server->databaseMade = true;
    if (!server->isRunning()) {
        *error = QStringLiteral("the shared PostgreSQL server of %1 does not run").arg(stateFile);
        return nullptr;
    }
    server->running = true;
    return server;
}

QString PgServer::binaryFolder()
{
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator numeric;
    numeric.setNumericMode(true);
    std::sort(versions.begin(), versions.end(),
        [&](const QString& a, const QString& b) { return numeric.compare(a, b) > 0; });
    for (const QString& version : std::as_const(versions)) {
        const QString bin = root.filePath(version + QStringLiteral("/bin"));
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable()
            && QFileInfo(bin + QStringLiteral("/pg_ctl")).isExecutable()
            && QFileInfo(bin + QStringLiteral("/postgres")).isExecutable())
            return bin;
    }
    return QString();
}

bool PgServer::runTool(
    const QString& tool, const QStringList& arguments, QString* output, const QByteArray& input, int timeoutMs)
{
    // binaryFolder checks only initdb, pg_ctl and postgres, yet createdb, dropdb and psql are
    // taken from the same folder.
    const auto command = commandFor(runAs, QDir(binaries).filePath(tool), arguments);
    QProcess process;
    process.setProcessEnvironment(toolEnvironment());
    // The unprivileged user may not enter the caller's working folder.
    process.setWorkingDirectory(folderPath);
    // stderr and stdout become one text, so a tool's complaints reach both output and error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first, command.second);
    if (!process.waitForStarted(30000)) {
        error = tool + QStringLiteral(" did not start: ") + process.errorString();
        return false;
    }
    // Closing the write channel gives end of input right after the bytes, so psql stops after the
    // statements and tools that read nothing are not kept waiting.
    process.write(input);
    process.closeWriteChannel();
    // On timeout the tool is killed and reaped for up to 10 s. The message shows whole seconds:
    // 150000 ms gives "150 s".
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(10000);
        error = tool + QStringLiteral(" did not end within %1 s").arg(timeoutMs / 1000);
        return false;
    }
    const QString text = QString::fromLocal8Bit(process.readAll());
    if (output)
        *output = text;
    // A crash and a non-zero exit both fail. Output was already handed over, so the caller sees
    // the tool's text either way.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = tool + QStringLiteral(" failed: ") + text.trimmed();
        return false;
    }
    return true;
}

bool PgServer::initialise()
{
    // Fails without a message for an attached server, which has no dir.
    if (!dir || !dir->isValid())
        return false;
    binaries = binaryFolder();
    if (binaries.isEmpty()) {
        error = QStringLiteral("no PostgreSQL server is installed (/usr/lib/postgresql/<version>/bin; "
                               "scripts/install-deps.sh installs Debian's postgresql)");
        return false;
    }
    // unprivilegedUser writes error only on failure. A non-empty error therefore means root
    // without that account, which relies on start() having cleared error.
    runAs = unprivilegedUser(&error);
    if (!error.isEmpty())
        return false;

    // initdb reads the superuser password from this file; it is removed once initdb succeeds.
    const QString passwordFile = filePath(QStringLiteral("password"));
    {
        QFile file(passwordFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(secret.toUtf8() + '\n') < 0) {
            error = QStringLiteral("cannot write ") + passwordFile;
            return false;
        }
    }
    // As root, the unprivileged user must own the folder to create data/ in it and read the
    // password file.
    if (!runAs.isEmpty() && (!chownTo(folderPath, runAs) || !chownTo(passwordFile, runAs))) {
        error = QStringLiteral("cannot hand %1 to the user %2").arg(folderPath, runAs);
        return false;
    }
    if (!runAs.isEmpty()) {
        // The folder lies in the temporary folder, which every user may enter; anywhere else the
        // unprivileged user may be kept out by a parent folder.
        const auto command = commandFor(runAs, QStringLiteral("test"), { QStringLiteral("-w"), folderPath });
        // "test -w" run as that user exits non-zero when the user cannot write the folder.
        if (QProcess::execute(command.first, command.second) != 0) {
            error = QStringLiteral("the user %1 cannot write to %2 (is a parent folder closed to it?)")
                        .arg(runAs, folderPath);
            return false;
        }
    }

    // Sorting in the C locale compares bytes, as SQLite does; UTF-8 for every text a book holds.
    // No sync to disk: a test's server is thrown away, and a crash of the machine is not tested.
    if (!runTool(QStringLiteral("initdb"),
            { QStringLiteral("--pgdata=") + filePath(QStringLiteral("data")), QStringLiteral("--username=") + userName,
                QStringLiteral("--pwfile=") + passwordFile, QStringLiteral("--auth-local=trust"),
                QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("--encoding=UTF8"),
                QStringLiteral("--locale=C"), QStringLiteral("--no-sync") }))
        return false;
    // On an initdb failure the file stays, but it goes with the folder.
    QFile::remove(passwordFile);

    // initdb wrote this file. Settings appended to it win, since the last occurrence of a setting
    // in postgresql.conf counts.
    QFile config(filePath(QStringLiteral("data/postgresql.conf")));
    if (!config.open(QIODevice::Append)) {
        error = QStringLiteral("cannot extend ") + config.fileName();
        return false;
    }
    // Commits stay synchronous: a server stopped at once, as a crash, keeps every commit it
    // acknowledged, which is what the tests of a database that goes away rely on. Only the flush
    // to the disk below is left out, which matters for a crash of the machine alone.
    const QString settings
        = QStringLiteral("\n# A test's server: loopback only, its socket in its own folder, no waits for the disk.\n"
                         "listen_addresses = '127.0.0.1'\n"
                         "unix_socket_directories = %1\n"
                         "fsync = off\n"
                         "full_page_writes = off\n"
                         "shared_buffers = 32MB\n"
                         "max_connections = 200\n")
              .arg(quotedConfigValue(folderPath));
    // With the socket in the folder, the tools, socketUrl and addConnection reach the server by
    // giving the folder as host.
    config.write(settings.toUtf8());
    config.close();
    initialised = true;
    return true;
}

bool PgServer::startOn(quint16 port)
{
    // The log's size before this start, or 0 when there is none, so a failure reads only what this
    // start added.
    const QString log = filePath(QStringLiteral("server.log"));
    const qint64 logged = QFileInfo(log).size();
    QString output;
    // --wait returns once the server accepts connections or pg_ctl's 120 s pass; the 150000 ms
    // process timeout leaves 30 s beyond that. -o passes "-p PORT" on to postgres.
    if (runTool(QStringLiteral("pg_ctl"),
            { QStringLiteral("start"), QStringLiteral("--pgdata=") + filePath(QStringLiteral("data")),
                QStringLiteral("--log=") + log, QStringLiteral("--wait"), QStringLiteral("--timeout=120"),
                QStringLiteral("-o"), QStringLiteral("-p %1").arg(port) },
            &output, QByteArray(), 150000)) {
        listenPort = port;
        running = true;
        return true;
    }
    // What the server said about this start alone.
    QFile file(log);
    if (file.open(QIODevice::ReadOnly) && file.seek(logged))
        startLog = QString::fromLocal8Bit(file.readAll()).trimmed();
    // The server's own words follow runTool's message, so the caller sees both.
    error += QLatin1Char('\n') + startLog;
    return false;
}

bool PgServer::start()
{
    // Returns at once and keeps the previous error text.
    if (isRunning())
        return true;
    error.clear();
    if (!initialised) {
        // Before the first initialisation, folders of dead owners are cleared so the temporary
        // folder does not fill up.
        removeStaleFolders();
        if (!initialise())
            return false;
        // From here on there is something to clean up should this process die.
        startWatchdog();
    }
    // The port was free when we looked; another process may take it before the server does. A first
    // start takes another port then; a restart keeps the service's URL and waits for the port instead.
    const bool samePort = listenPort != 0;
    running = false;
    // At most 10 attempts. A first start asks for a new port each time; a restart reuses
    // listenPort and sleeps 500 ms between tries, about 5 s of waiting in all plus pg_ctl's time.
    for (int attempt = 0; attempt < 10 && !running; ++attempt) {
        const quint16 port = samePort ? listenPort : freeLoopbackPort();
        if (port == 0) {
            error = QStringLiteral("no free loopback port");
            return false;
        }
        startLog.clear();
        if (startOn(port))
            break;
        // Only bind failures are retried; any other failure returns with startOn's error.
        if (!startLog.contains(QLatin1String("could not bind")) && !startLog.contains(QLatin1String("in use")))
            return false;
        if (samePort)
            QThread::msleep(500);
    }
    if (!running)
        return false;
    // Runs once per cluster. stop() may overwrite error, so createdb's reason is saved and
    // restored.
    if (!databaseMade) {
        if (!createDatabase(database)) {
            const QString reason = error;
            stop(true);
            error = reason;
            return false;
        }
        databaseMade = true;
    }
    return true;
}

bool PgServer::stop(bool immediate)
{
    // A cluster never initialised has nothing to stop, which counts as success.
    if (!initialised)
        return true;
    // A server that crashed or was stopped elsewhere counts as stopped.
    if (!isRunning()) {
        running = false;
        return true;
    }
    // Immediate mode aborts without a checkpoint and fast mode shuts down cleanly after
    // disconnecting clients. Callers that delete the folder pass immediate, since the data goes
    // anyway.
    const bool stopped = runTool(QStringLiteral("pg_ctl"),
        { QStringLiteral("stop"), QStringLiteral("--pgdata=") + filePath(QStringLiteral("data")),
            QStringLiteral("--mode=") + (immediate ? QLatin1String("immediate") : QLatin1String("fast")),
            QStringLiteral("--wait"), QStringLiteral("--timeout=120") },
        nullptr, QByteArray(), 150000);
    // running stays true only when pg_ctl failed and the postmaster still lives.
    running = !stopped && isRunning();
    return stopped;
}

bool PgServer::isRunning() const
{
    if (!initialised)
        return false;
    // The postmaster's process id is the first line of its lock file while it runs.
    QFile lock(filePath(QStringLiteral("data/postmaster.pid")));
    if (!lock.open(QIODevice::ReadOnly))
        return false;
    // An unreadable or non-numeric first line parses as 0, which processAlive treats as not
    // running.
    return processAlive(lock.readLine().trimmed().toLongLong());
}

QString PgServer::url(const QString& databaseName) const
{
    return QStringLiteral("postgresql://%1:%2@127.0.0.1:%3/%4")
        .arg(userName, secret)
        .arg(listenPort)
        .arg(databaseName.isEmpty() ? database : databaseName);
}

QString PgServer::socketUrl(const QString& databaseName) const
{
    // No password is given: local connections are trusted by initdb's --auth-local=trust. The host
    // query holds the socket folder percent-encoded with '/' kept, so /tmp/x y becomes /tmp/x%20y.
    return QStringLiteral("postgresql://%1@localhost:%2/%3?host=%4")
        .arg(userName)
        .arg(listenPort)
        .arg(databaseName.isEmpty() ? database : databaseName,
            QString::fromUtf8(QUrl::toPercentEncoding(folderPath, "/")));
}

bool PgServer::createDatabase(const QString& name, const QString& templateName)
{
    // Giving the folder as host makes the tool use the Unix socket there, where trust
    // authentication needs no password.
    QStringList arguments { QStringLiteral("--host=") + folderPath, QStringLiteral("--port=%1").arg(listenPort),
        QStringLiteral("--username=") + userName };
    // An empty templateName leaves the server's default template.
    if (!templateName.isEmpty())
        arguments << QStringLiteral("--template=") + templateName;
    // "--" keeps a name beginning with '-' from being read as an option.
    return runTool(QStringLiteral("createdb"), arguments << QStringLiteral("--") << name);
}

bool PgServer::dropDatabase(const QString& name)
{
    // --force ends sessions still connected, and --if-exists makes dropping an absent database
    // succeed.
    return runTool(QStringLiteral("dropdb"),
        { QStringLiteral("--host=") + folderPath, QStringLiteral("--port=%1").arg(listenPort),
            QStringLiteral("--username=") + userName, QStringLiteral("--force"), QStringLiteral("--if-exists"),
            QStringLiteral("--"), name });
}

QString PgServer::logTail(int lines) const
{
    QFile log(filePath(QStringLiteral("server.log")));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    // Blank lines are skipped and do not count. For example, with 100 lines and lines = 20,
    // mid(80) keeps the last 20; with fewer lines than asked, all are kept.
    QStringList all = QString::fromLocal8Bit(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return all.mid(qMax(0, int(all.size()) - lines)).join(QLatin1Char('\n'));
}

QSqlDatabase PgServer::addConnection(const QString& connectionName, const QString& databaseName) const
{
    // A host name starting with '/' makes the QPSQL driver connect through the socket in that
    // folder.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(folderPath);
    db.setPort(listenPort);
    db.setUserName(userName);
    db.setPassword(secret);
    db.setDatabaseName(databaseName.isEmpty() ? database : databaseName);
    return db;
}

bool PgServer::runSql(const QString& sql, QString* output)
{
    // psql reads the statements from its standard input.
    QString text;
    // ON_ERROR_STOP makes psql exit non-zero at the first failing statement, so runTool reports
    // it. --tuples-only and --no-align leave bare values, one row per line. Statements always run
    // in the default database.
    const bool ran = runTool(QStringLiteral("psql"),
        { QStringLiteral("--no-psqlrc"), QStringLiteral("--quiet"), QStringLiteral("--no-align"),
            QStringLiteral("--tuples-only"), QStringLiteral("--set=ON_ERROR_STOP=1"),
            QStringLiteral("--host=") + folderPath, QStringLiteral("--port=%1").arg(listenPort),
            QStringLiteral("--username=") + userName, QStringLiteral("--dbname=") + database },
        &text, sql.toUtf8());
    if (output)
        *output = text;
    return ran;
}

void PgServer::startWatchdog()
{
    // A shell in a session of its own, outside the test's process tree and group, so that whatever
    // kills the test leaves it: once the test's process is gone while the folder is still there, it
    // stops the server and removes the folder.
    static const QString script
        = QStringLiteral("owner=$1; folder=$2; shift 2\n"
                         "while kill -0 \"$owner\" 2>/dev/null && [ -d \"$folder\" ]; do sleep 1; done\n"
                         "[ -d \"$folder\" ] || exit 0\n"
                         "\"$@\" >/dev/null 2>&1\n"
                         "rm -rf \"$folder\"\n");
    // The stop command is built now with runAs, so the shell later runs pg_ctl as the unprivileged
    // user without knowing about it.
    const auto stopCommand = commandFor(runAs, QDir(binaries).filePath(QStringLiteral("pg_ctl")),
        { QStringLiteral("stop"), QStringLiteral("--pgdata=") + filePath(QStringLiteral("data")),
            QStringLiteral("--mode=immediate"), QStringLiteral("--wait"), QStringLiteral("--timeout=60") });
    // The word after the script becomes $0, then owner is $1 and folder $2. "shift 2" leaves the
    // stop command and its arguments in "$@".
    const QStringList arguments = QStringList { QStringLiteral("sh"), QStringLiteral("-c"), script,
        QStringLiteral("sh"), QString::number(owner), folderPath, stopCommand.first }
        + stopCommand.second;
    // Nothing of the owner's output channels: whoever reads them (a test runner) would wait for the
    // watchdog to end too.
    QProcess launcher;
    // setsid gives the shell a session of its own.
    launcher.setProgram(QStringLiteral("setsid"));
    launcher.setArguments(arguments);
    launcher.setWorkingDirectory(QDir::rootPath());
    launcher.setStandardInputFile(QProcess::nullDevice());
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(QProcess::nullDevice());
    // The launched process id is kept for stopWatchdog.
    launcher.startDetached(&watchdog);
}

void PgServer::stopWatchdog()
{
    // SIGTERM ends the shell before it acts; 0 means no watchdog was launched.
    if (watchdog > 0)
        ::kill(pid_t(watchdog), SIGTERM);
    watchdog = 0;
}

void PgServer::removeStaleFolders()
{
    QString ignored;
    // Looked up once for all folders, with failures ignored. Without binaries no server is
    // stopped, but folders are still removed.
    const QString runAs = unprivilegedUser(&ignored);
    const QString bin = binaryFolder();
    const QDir temp(QDir::tempPath());
    const QFileInfoList folders
        = temp.entryInfoList({ folderPrefix + QLatin1Char('*') }, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : folders) {
        QFile owner(QDir(folder.filePath()).filePath(ownerFile));
        if (owner.open(QIODevice::ReadOnly)) {
            // A folder whose owner still lives belongs to a running test.
            if (processAlive(owner.readAll().trimmed().toLongLong()))
                continue;
        } else if (folder.birthTime().isValid() ? folder.birthTime().secsTo(QDateTime::currentDateTime()) < 600
                                                : folder.lastModified().secsTo(QDateTime::currentDateTime()) < 600) {
            // Being made right now by another test, which writes its owner next.
            continue;
        }
        const QString data = QDir(folder.filePath()).filePath(QStringLiteral("data"));
        // Only a folder with postmaster.pid may hold a running server; it is stopped immediately
        // through the folder's user.
        if (!bin.isEmpty() && QFile::exists(QDir(data).filePath(QStringLiteral("postmaster.pid")))) {
            const auto command = commandFor(runAs, QDir(bin).filePath(QStringLiteral("pg_ctl")),
                { QStringLiteral("stop"), QStringLiteral("--pgdata=") + data, QStringLiteral("--mode=immediate"),
                    QStringLiteral("--wait"), QStringLiteral("--timeout=60") });
            QProcess stopper;
            stopper.setProcessEnvironment(toolEnvironment());
            stopper.setWorkingDirectory(QDir::rootPath());
            stopper.start(command.first, command.second);
            // Waits up to 90 s, beyond pg_ctl's own 60 s timeout.
            stopper.waitForFinished(90000);
            // A server that would not stop writes on in the folder while it goes: it ends now.
            QFile lock(QDir(data).filePath(QStringLiteral("postmaster.pid")));
            const qint64 postmaster = lock.open(QIODevice::ReadOnly) ? lock.readLine().trimmed().toLongLong() : 0;
            // A postmaster still alive gets SIGKILL, then is polled every 100 ms up to 100 times,
            // about 10 s.
            if (processAlive(postmaster)) {
                ::kill(pid_t(postmaster), SIGKILL);
                for (int wait = 0; wait < 100 && processAlive(postmaster); ++wait)
                    QThread::msleep(100);
            }
        }
        // A second try after 500 ms, for files the ending server was still writing; its result is
        // ignored.
        if (!QDir(folder.filePath()).removeRecursively()) {
            QThread::msleep(500);
            QDir(folder.filePath()).removeRecursively();
        }
    }
}
