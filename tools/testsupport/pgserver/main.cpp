// quorvane-pgserver start|stop STATEFILE: one PostgreSQL server for a whole test run.
//
// "start" makes and starts a server owned by the parent process (the test runner), writes where it
// runs to STATEFILE and leaves it running; should the runner die before "stop", the server's watchdog
// stops it. "stop" stops the server STATEFILE names, removes its folder and STATEFILE.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <unistd.h>

#include "pgserver.h"

namespace {

int startServer(const QString& stateFile)
{
    QTextStream err(stderr);
    // A server left by an earlier run that died before its "stop".
    QString ignored;
    if (std::unique_ptr<PgServer> earlier = PgServer::attach(stateFile, &ignored)) {
        earlier->stop(true);
        QDir(earlier->folder()).removeRecursively();
    }
    QFile::remove(stateFile);

    PgServer server;
    server.setOwnerProcess(::getppid());
    if (!server.start()) {
        err << "the PostgreSQL server did not start: " << server.errorText() << '\n' << server.logTail() << '\n';
        return 1;
    }
    // Every test's database is a copy of this one.
    if (!server.createDatabase(QStringLiteral("quorvane_template"))) {
        err << "no template database: " << server.errorText() << '\n';
        return 1;
    }
    if (!server.writeState(stateFile)) {
        err << "cannot write " << stateFile << '\n';
        return 1;
    }
    server.release();
    QTextStream(stdout) << "PostgreSQL server on port " << server.port() << " in " << server.folder() << '\n';
    return 0;
}

int stopServer(const QString& stateFile)
{
    QString error;
    std::unique_ptr<PgServer> server = PgServer::attach(stateFile, &error);
    QFile::remove(stateFile);
    if (!server) {
        QTextStream(stderr) << error << '\n';
        return 1;
    }
    // At once: the data goes with the folder.
    const bool stopped = server->stop(true);
    const bool removed = QDir(server->folder()).removeRecursively();
    if (!stopped || !removed) {
        QTextStream(stderr) << "the PostgreSQL server in " << server->folder()
                            << " was not stopped and removed: " << server->errorText() << '\n';
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("start"))
        return startServer(arguments.at(2));
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("stop"))
        return stopServer(arguments.at(2));
    QTextStream(stderr) << "usage: quorvane-pgserver start|stop STATEFILE\n";
    return 2;
}
