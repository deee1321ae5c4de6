#include "service/servicemain.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "passwordinput.h"
#include "service/servicecommandline.h"
#include "serviceserver/serviceserver.h"
#include "servicestore/servicestore.h"

namespace {

// SIGTERM and SIGINT reach the event loop through this pipe; a second one ends the process at once.
int signalPipe[2] = { -1, -1 };
volatile sig_atomic_t signalsReceived = 0;

void onStopSignal(int number)
{
    if (signalsReceived++ > 0) {
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    const char byte = 's';
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// The open files this process may have: as many as the system allows it (systemd starts services
// with a soft limit of 1,024).
rlim_t raiseFileLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

// Request bodies, change sets and replies grow to many megabytes by doubling. Kept in mapped memory
// of their own from 1 MiB on, they grow in place and go back to the system when freed; glibc's
// moving threshold would put those up to 32 MiB on the heap, where growing copies them.
void keepLargeBuffersMapped()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

// Opens the store; false, having said why, when it cannot be opened.
bool openStore(ServiceStore& store, const QString& location, const QStringList& storeArguments)
{
    QString error;
    if (store.open(location, &error))
        return true;
    // What was given, as it was given (an address the service cannot read has no form of its own
    // to show), without a password.
    QString given = location;
    given.replace(QRegularExpression(QStringLiteral("(://[^:/@]*):[^@]*@")), QStringLiteral("\\1:***@"));
    given = QLatin1Char('"') + given + QLatin1Char('"');
    std::fprintf(stderr, "quorvane-service: cannot open %s: %s\n",
        qPrintable(storeArguments.last().isEmpty() ? given : storeArguments.last()), qPrintable(error));
    return false;
}

// The --add-user command: the account name, and the password after it or else asked for; the exit code.
int addUser(ServiceStore& store, const QString& name, const QStringList& rest)
{
    if (ServiceServer::hasControlCharacter(name)) {
        std::fprintf(stderr, "quorvane-service: an account name may not hold control characters\n");
        return 2;
    }
    if (rest.size() > 1) {
        std::fprintf(stderr, "quorvane-service: --add-user NAME [PASSWORD]\n");
        return 2;
    }
    QString error;
    const QString password = rest.isEmpty()
        ? PasswordInput::read(QStringLiteral("Password for %1: ").arg(name), true, &error)
        : rest.first();
    if (password.isEmpty() && rest.isEmpty()) {
        std::fprintf(stderr, "quorvane-service: %s\n", qPrintable(error));
        return 2;
    }
    if (!store.addUser(name, password, &error)) {
        std::fprintf(stderr, "quorvane-service: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("account \"%s\" added\n", qPrintable(name));
    return 0;
}

// Lowers --max-connections to what the open files the system allows can take. Each connection is a
// file, as many on the proxy's socket as over TCP, and a second one while a large reply waits in a
// file for its client; the rest (the store, the log, the workers' connections) needs some too.
void fitConnectionsToFileLimit(ServiceServer::Options* options)
{
    const rlim_t files = raiseFileLimit();
    const rlim_t reserve = rlim_t(64 + 2 * options->workers);
    const rlim_t perConnection = options->proxySocketPath.isEmpty() ? 2 : 4;
    int& connections = options->limits.maxConnections;
    if (files != RLIM_INFINITY && rlim_t(connections) * perConnection + reserve > files) {
        const int allowed = int(qMax<rlim_t>(16, files > reserve ? (files - reserve) / perConnection : 16));
        std::fprintf(stderr,
            "quorvane-service: the system allows %llu open files; --max-connections lowered from %d to %d\n",
            static_cast<unsigned long long>(files), connections, allowed);
        connections = allowed;
    }
}

// Starts the server and says where it listens; false, having said why, when it cannot listen.
bool startListening(ServiceServer& server, const ServiceServer::Options& options)
{
    QString error;
    if (!server.start(options, &error)) {
        std::fprintf(stderr, "quorvane-service: cannot listen on %s\n", qPrintable(error));
        return false;
    }
    // Tests that ask for any free port read it from this line.
    std::printf("quorvane-service listening on %s\n", qPrintable(server.baseUrl()));
    std::fflush(stdout);
    return true;
}

// Serves until SIGTERM or SIGINT has stopped the server; the exit code.
int serveUntilStopped(QCoreApplication& app, ServiceServer& server)
{
    if (::pipe(signalPipe) != 0) {
        std::perror("quorvane-service: pipe");
        return 1;
    }
    QSocketNotifier stopNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &server, [&] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
        stopNotifier.setEnabled(false);
        server.stop();
    });
    QObject::connect(&server, &ServiceServer::stopped, &app, &QCoreApplication::quit);
    struct sigaction action { };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return app.exec();
}

} // namespace

ServiceProgram::ServiceProgram(int& argc, char* argv[])
{
    keepLargeBuffersMapped();
    app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-service"));

    ServiceCommandLine commandLine(serverOptions);
    commandLine.process(*app);
    QString location;
    if (!commandLine.readStore(&location, &serverOptions.storeArguments) || !commandLine.readOptions(&serverOptions)) {
        code = 2;
        return;
    }
    auto opened = std::make_unique<ServiceStore>();
    if (!openStore(*opened, location, serverOptions.storeArguments)) {
        code = 1;
        return;
    }
    if (commandLine.addsUser()) {
        code = addUser(*opened, commandLine.userName(), commandLine.positionalArguments());
        return;
    }
    openedStore = std::move(opened);
    fitConnectionsToFileLimit(&serverOptions);
}

// The server, made on the store, goes before it.
ServiceProgram::~ServiceProgram() = default;

int ServiceProgram::serve(ServiceServer& server)
{
    if (!startListening(server, serverOptions))
        return 1;
    return serveUntilStopped(*app, server);
}
