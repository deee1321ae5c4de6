#include "servicemain.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "passwordinput.h"
#include "serviceserver.h"
#include "servicestore.h"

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

// Whether name has a control character, which no account name may have (nor a terminal be sent).
bool hasControlCharacter(const QString& name)
{
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            return true;
    }
    return false;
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

} // namespace

int runService(int argc, char* argv[], const std::function<void(ServiceServer&, const QString&)>& prepare)
{
#ifdef __GLIBC__
    // Request bodies, change sets and replies grow to many megabytes by doubling. Kept in mapped
    // memory of their own from 1 MiB on, they grow in place and go back to the system when freed;
    // glibc's moving threshold would put those up to 32 MiB on the heap, where growing copies them.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The web service of Quorvane记账: synchronisation, update record, feedback and installer download.\n"
        "Add an account: quorvane-service [--store LOCATION] --add-user NAME\n"
        "(the password is asked for and not shown, or read from the first line of standard input).\n"
        "GET /health answers 200 {\"status\":\"ok\"} while the store answers, 503 otherwise."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port on 127.0.0.1 to listen on (0: any free port). Default 8098."), QStringLiteral("port"),
        QStringLiteral("8098"));
    const QString defaultData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/quorvane-service/service.db");
    const QCommandLineOption storeOption(QStringLiteral("store"),
        QStringLiteral("Where accounts, records and feedback are kept: an SQLite file (made, readable by its owner "
                       "alone, when missing), or a PostgreSQL database "
                       "postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME (add ?host=/socket/folder for a Unix "
                       "socket), whose tables the service makes on first start and brings up to date itself. A "
                       "password in the address is visible to every user of this computer while the service runs: "
                       "leave it out and keep it in ~/.pgpass. Several services may share one PostgreSQL database. "
                       "Default %1.")
            .arg(defaultData),
        QStringLiteral("location"));
    const QCommandLineOption dataOption(
        QStringLiteral("data"), QStringLiteral("The same as --store with an SQLite file."), QStringLiteral("file"));
    const QCommandLineOption addUserOption(QStringLiteral("add-user"),
        QStringLiteral("Create the account NAME, then end. Its password is asked for (not shown) or read from "
                       "the first line of standard input; a PASSWORD argument after NAME is visible to every user "
                       "of this computer while the command runs."),
        QStringLiteral("name"));
    const QCommandLineOption configOption(QStringLiteral("config"),
        QStringLiteral("A JSON file read at every request: update record, installer size, cloud-disk link."),
        QStringLiteral("file"));
    const QCommandLineOption logOption(QStringLiteral("request-log"),
        QStringLiteral("Append one JSON line per request to this file."), QStringLiteral("file"));
    const QCommandLineOption limitOption(QStringLiteral("max-request-bytes"),
        QStringLiteral("Answer larger requests with 413. Default 268435456 (256 MiB)."), QStringLiteral("bytes"),
        QStringLiteral("268435456"));
    const int cores = QThread::idealThreadCount();
    const QCommandLineOption workersOption(QStringLiteral("workers"),
        QStringLiteral("Threads that serve synchronisation, feedback and health requests, each with a connection "
                       "of its own to the store; requests of different accounts are served at the same time, "
                       "those of one account one after the other, in the order they arrived. At least 2. "
                       "Default: the number of cores (%1).")
            .arg(qMax(2, cores)),
        QStringLiteral("n"), QString::number(qMax(2, cores)));
    const QCommandLineOption perAddressOption(QStringLiteral("max-per-address"),
        QStringLiteral("Requests under way at once from one client address; more are answered 503 with "
                       "Retry-After and their connections closed (0: no limit). Behind a reverse proxy every "
                       "request comes from the proxy's address: raise this or give 0, and limit clients in the "
                       "proxy. Default 16."),
        QStringLiteral("n"), QStringLiteral("16"));
    const QCommandLineOption connectionsOption(QStringLiteral("max-connections"),
        QStringLiteral("Connections open at once; a new one beyond takes the place of one that has not sent a "
                       "whole request (the one nearest its deadline), else of the one idle longest, or is closed "
                       "when every one is waiting for or taking its answer. Kept below half the open files the "
                       "system allows the service. Default 1000."),
        QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption connectionsPerAddressOption(QStringLiteral("max-connections-per-address"),
        QStringLiteral("Connections open at once from one client address, in the same way (0: no limit; behind a "
                       "reverse proxy give 0 and limit clients in the proxy). Default 64."),
        QStringLiteral("n"), QStringLiteral("64"));
    const QCommandLineOption formLimitOption(QStringLiteral("max-form-bytes"),
        QStringLiteral("Answer requests other than a synchronisation's upload (feedback, sign-in, pages) that are "
                       "larger than this with 413, before their body is kept. Default 262144 (256 KiB)."),
        QStringLiteral("bytes"), QStringLiteral("262144"));
    const QCommandLineOption feedbackOption(QStringLiteral("feedback-per-hour"),
        QStringLiteral("Feedback forms taken from one client address in an hour; more are answered 429 "
                       "(0: no limit). Default 20."),
        QStringLiteral("n"), QStringLiteral("20"));
    const QCommandLineOption signInOption(QStringLiteral("sign-in-failures"),
        QStringLiteral("Wrong passwords within a minute for one account name from one client address, after which "
                       "that address's sign-ins for the name are answered \"too many attempts\" (error 6, with "
                       "when to try again) at once, without being checked, until the minute is over; and for the "
                       "name from all addresses, after which the addresses that sent a wrong password for it are "
                       "answered so (one that did not, or that signed in with it rightly within a day, is heard). "
                       "0: no limit of wrong passwords at all. Default 10."),
        QStringLiteral("n"), QStringLiteral("10"));
    const QCommandLineOption signInPerAddressOption(QStringLiteral("sign-in-failures-per-address"),
        QStringLiteral("Wrong passwords within a minute from one client address over all names (each name adding "
                       "at most --sign-in-failures), after which the address's sign-ins are answered \"too many "
                       "attempts\" until the minute is over, but for the names that signed in from it rightly "
                       "within a day. Households behind one carrier NAT share an address: a thousand of them, "
                       "each mistyping once a week, make one wrong password in ten minutes. 0: no limit. "
                       "Default 100."),
        QStringLiteral("n"), QStringLiteral("100"));
    const QCommandLineOption proxySocketOption(QStringLiteral("proxy-socket"),
        QStringLiteral("Also listen on this Unix socket, made with mode 0660, for the reverse proxy in front of the "
                       "service: the client address the proxy adds last to X-Forwarded-For is taken as the "
                       "client's, for the limits, the request log and the home page. Over TCP the header is "
                       "believed from nobody, for any process on this computer can connect from a loopback "
                       "address and write one."),
        QStringLiteral("path"));
    const QCommandLineOption proxySocketGroupOption(QStringLiteral("proxy-socket-group"),
        QStringLiteral("The group the --proxy-socket is opened to: the proxy's (the service's user must be a "
                       "member). Default: the service's own group."),
        QStringLiteral("group"));
    // Believed X-Forwarded-For from an address any local process can connect from; refused, saying
    // what took its place.
    QCommandLineOption trustedProxyOption(QStringLiteral("trusted-proxy"), QString(), QStringLiteral("address"));
    trustedProxyOption.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption requestTimeoutOption(QStringLiteral("request-timeout"),
        QStringLiteral("Close a connection that sends nothing of a request under way, or takes nothing of its "
                       "answer, for this long, or whose request is not whole this long after its first byte (plus "
                       "a second for every 16 KiB it has). On SIGTERM or SIGINT the service takes no new "
                       "connections, answers the requests it has, lets those under way arrive within this time, "
                       "then ends; a second signal ends it at once. Default 30."),
        QStringLiteral("seconds"), QStringLiteral("30"));
    const QCommandLineOption idleTimeoutOption(QStringLiteral("idle-timeout"),
        QStringLiteral("Close a kept-alive connection that sends no new request for this long. Default 60."),
        QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption passwordCacheOption(QStringLiteral("password-cache"),
        QStringLiteral("Remember a verified account and password for this long, by a keyed hash that is never "
                       "stored (the password itself is not kept), so that the salted hash is not computed at "
                       "every request; a wrong password is never remembered (0: check every time). Default 300."),
        QStringLiteral("seconds"), QStringLiteral("300"));
    parser.addOptions({ portOption, storeOption, dataOption, addUserOption, configOption, logOption, limitOption,
        workersOption, perAddressOption, connectionsOption, connectionsPerAddressOption, formLimitOption,
        feedbackOption, signInOption, signInPerAddressOption, proxySocketOption, proxySocketGroupOption,
        trustedProxyOption, requestTimeoutOption, idleTimeoutOption, passwordCacheOption });
    parser.addPositionalArgument(QStringLiteral("password"),
        QStringLiteral("With --add-user, the password (for scripts and tests: visible to other users)."),
        QStringLiteral("[password]"));
    parser.process(app);

    // Where the store is: a PostgreSQL address as it is, a file as an absolute path.
    if (parser.isSet(storeOption) && parser.isSet(dataOption)
        && parser.value(storeOption) != parser.value(dataOption)) {
        std::fprintf(stderr, "quorvane-service: give --store or --data, not both\n");
        return 2;
    }
    if ((parser.isSet(storeOption) && parser.value(storeOption).isEmpty())
        || (parser.isSet(dataOption) && parser.value(dataOption).isEmpty())) {
        std::fprintf(stderr,
            "quorvane-service: the store's location is empty: give an SQLite file or a postgresql:// address\n");
        return 2;
    }
    QString location = parser.isSet(storeOption) ? parser.value(storeOption)
        : parser.isSet(dataOption)               ? parser.value(dataOption)
                                                 : defaultData;
    QStringList storeArguments;
    const QUrl storeUrl(location);
    if (storeUrl.scheme() == QLatin1String("postgresql") || storeUrl.scheme() == QLatin1String("postgres")) {
        // Never a password on the home page.
        storeArguments = QStringList { QStringLiteral("--store"), storeUrl.toString(QUrl::RemovePassword) };
    } else {
        location = QDir::cleanPath(QDir::current().absoluteFilePath(location));
        storeArguments = QStringList { QStringLiteral("--data"), location };
    }

    ServiceServer::Options options;
    options.configPath = parser.value(configOption);
    options.requestLogPath = parser.value(logOption);
    options.storeArguments = storeArguments;
    bool ok = false;
    options.port = parser.value(portOption).toUShort(&ok);
    if (!ok) {
        std::fprintf(stderr, "quorvane-service: bad --port\n");
        return 2;
    }
    options.maxRequestBytes = parser.value(limitOption).toLongLong(&ok);
    if (!ok || options.maxRequestBytes <= 0) {
        std::fprintf(stderr, "quorvane-service: bad --max-request-bytes\n");
        return 2;
    }
    options.maxFormBytes = parser.value(formLimitOption).toLongLong(&ok);
    if (!ok || options.maxFormBytes <= 0) {
        std::fprintf(stderr, "quorvane-service: bad --max-form-bytes\n");
        return 2;
    }
    if (parser.isSet(trustedProxyOption)) {
        std::fprintf(stderr,
            "quorvane-service: --trusted-proxy is no longer taken: the service listens on 127.0.0.1, where every "
            "process of this computer can connect and name any client in X-Forwarded-For. Let the proxy connect "
            "through --proxy-socket PATH instead (see --help)\n");
        return 2;
    }
    options.proxySocketPath = parser.value(proxySocketOption);
    options.proxySocketGroup = parser.value(proxySocketGroupOption);
    if (parser.isSet(proxySocketGroupOption) && options.proxySocketPath.isEmpty()) {
        std::fprintf(stderr, "quorvane-service: --proxy-socket-group needs --proxy-socket\n");
        return 2;
    }
    // Whole numbers in a range; anything else is refused rather than taken as 0.
    const auto number = [&](const QCommandLineOption& option, int lowest, int highest, int* value) {
        *value = parser.value(option).toInt(&ok);
        if (ok && *value >= lowest && *value <= highest)
            return true;
        std::fprintf(stderr, "quorvane-service: --%s must be a whole number from %d to %d\n",
            qPrintable(option.names().constFirst()), lowest, highest);
        return false;
    };
    const int day = 86400;
    int requestTimeout = 0;
    int idleTimeout = 0;
    if (!number(workersOption, 2, 1024, &options.workers)
        || !number(perAddressOption, 0, 1000000, &options.maxPerAddress)
        || !number(requestTimeoutOption, 1, day, &requestTimeout) || !number(idleTimeoutOption, 1, day, &idleTimeout)
        || !number(passwordCacheOption, 0, day, &options.passwordCacheSeconds)
        || !number(connectionsOption, 1, 1000000, &options.maxConnections)
        || !number(connectionsPerAddressOption, 0, 1000000, &options.maxConnectionsPerAddress)
        || !number(feedbackOption, 0, 1000000, &options.feedbackPerHour)
        || !number(signInOption, 0, 1000000, &options.signInFailures)
        || !number(signInPerAddressOption, 0, 1000000, &options.signInFailuresPerAddress))
        return 2;
    options.requestTimeoutMs = requestTimeout * 1000;
    options.idleTimeoutMs = idleTimeout * 1000;
    ServiceStore store;
    QString error;
    if (!store.open(location, &error)) {
        // What was given, as it was given (an address the service cannot read has no form of its own
        // to show), without a password.
        QString given = location;
        given.replace(QRegularExpression(QStringLiteral("(://[^:/@]*):[^@]*@")), QStringLiteral("\\1:***@"));
        given = QLatin1Char('"') + given + QLatin1Char('"');
        std::fprintf(stderr, "quorvane-service: cannot open %s: %s\n",
            qPrintable(storeArguments.last().isEmpty() ? given : storeArguments.last()), qPrintable(error));
        return 1;
    }

    if (parser.isSet(addUserOption) && hasControlCharacter(parser.value(addUserOption))) {
        std::fprintf(stderr, "quorvane-service: an account name may not hold control characters\n");
        return 2;
    }
    if (parser.isSet(addUserOption)) {
        const QStringList rest = parser.positionalArguments();
        if (rest.size() > 1) {
            std::fprintf(stderr, "quorvane-service: --add-user NAME [PASSWORD]\n");
            return 2;
        }
        const QString name = parser.value(addUserOption);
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
        std::printf("account \"%s\" added\n", qPrintable(parser.value(addUserOption)));
        return 0;
    }

    // Each connection is a file, as many on the proxy's socket as over TCP, and a second one while a
    // large reply waits in a file for its client; the rest (the store, the log, the workers'
    // connections) needs some too.
    const rlim_t files = raiseFileLimit();
    const rlim_t reserve = rlim_t(64 + 2 * options.workers);
    const rlim_t perConnection = options.proxySocketPath.isEmpty() ? 2 : 4;
    if (files != RLIM_INFINITY && rlim_t(options.maxConnections) * perConnection + reserve > files) {
        const int allowed = int(qMax<rlim_t>(16, files > reserve ? (files - reserve) / perConnection : 16));
        std::fprintf(stderr,
            "quorvane-service: the system allows %llu open files; --max-connections lowered from %d to %d\n",
            static_cast<unsigned long long>(files), options.maxConnections, allowed);
        options.maxConnections = allowed;
    }

    ServiceServer server(&store);
    if (prepare)
        prepare(server, options.configPath);
    if (!server.start(options, &error)) {
        std::fprintf(stderr, "quorvane-service: cannot listen on %s\n", qPrintable(error));
        return 1;
    }
    // Tests that ask for any free port read it from this line.
    std::printf("quorvane-service listening on %s\n", qPrintable(server.baseUrl()));
    std::fflush(stdout);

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
