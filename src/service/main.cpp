// quorvane-service: the web service Quorvane记账 synchronises books with, asks for new releases and
// sends feedback to. Run it, create an account with --add-user and point the program at it.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "passwordinput.h"
#include "serviceserver.h"
#include "servicestore.h"

int main(int argc, char* argv[])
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
    const QCommandLineOption dataOption(QStringLiteral("data"),
        QStringLiteral("The same as --store with an SQLite file."), QStringLiteral("file"));
    const QCommandLineOption addUserOption(QStringLiteral("add-user"),
        QStringLiteral("Create the account NAME, then end. Its password is asked for (not shown) or read from "
                       "the first line of standard input; a PASSWORD argument after NAME is visible to every user "
                       "of this computer while the command runs."),
        QStringLiteral("name"));
    const QCommandLineOption configOption(QStringLiteral("config"),
        QStringLiteral("A JSON file read at every request: update record, installer size, cloud-disk link, faults."),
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
    const QCommandLineOption requestTimeoutOption(QStringLiteral("request-timeout"),
        QStringLiteral("Close a connection that sends nothing of a request under way, or takes nothing of its "
                       "answer, for this long. Default 30."),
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
        workersOption, perAddressOption, requestTimeoutOption, idleTimeoutOption, passwordCacheOption });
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
    if (!number(workersOption, 2, 1024, &options.workers) || !number(perAddressOption, 0, 1000000, &options.maxPerAddress)
        || !number(requestTimeoutOption, 1, day, &requestTimeout) || !number(idleTimeoutOption, 1, day, &idleTimeout)
        || !number(passwordCacheOption, 0, day, &options.passwordCacheSeconds))
        return 2;
    options.requestTimeoutMs = requestTimeout * 1000;
    options.idleTimeoutMs = idleTimeout * 1000;
    ServiceStore store;
    QString error;
    if (!store.open(location, &error)) {
        std::fprintf(stderr, "quorvane-service: cannot open %s: %s\n", qPrintable(storeArguments.last()),
            qPrintable(error));
        return 1;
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

    ServiceServer server(&store);
    if (!server.start(options, &error)) {
        std::fprintf(
            stderr, "quorvane-service: cannot listen on 127.0.0.1:%u: %s\n", unsigned(options.port), qPrintable(error));
        return 1;
    }
    // Tests that ask for any free port read it from this line.
    std::printf("quorvane-service listening on %s\n", qPrintable(server.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
