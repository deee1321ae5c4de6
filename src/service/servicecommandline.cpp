#include "service/servicecommandline.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>
#include <cstdio>

#include "protocol/syncprotocol.h"
#include "servicestore/storedialect.h"

namespace {

// A size as the help gives it: in bytes, and in KiB or MiB.
QString sizeText(qint64 bytes)
{
    const qint64 mebibyte = 1024 * 1024;
    return bytes % mebibyte == 0 ? QStringLiteral("%1 (%2 MiB)").arg(bytes).arg(bytes / mebibyte)
                                 : QStringLiteral("%1 (%2 KiB)").arg(bytes).arg(bytes / 1024);
}

// An option that takes a number, value when it is not given; its help ends with that default (as
// shown, when given).
QCommandLineOption numberOption(
    const char* name, const QString& help, const char* valueName, qint64 value, const QString& shown = QString())
{
    return QCommandLineOption(QLatin1String(name),
        help + QStringLiteral(" Default ") + (shown.isNull() ? QString::number(value) : shown) + QLatin1Char('.'),
        QLatin1String(valueName), QString::number(value));
}

// An option the help does not list.
QCommandLineOption hiddenOption(const char* name, const char* valueName)
{
    QCommandLineOption option { QLatin1String(name), QString(), QLatin1String(valueName) };
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

} // namespace

ServiceCommandLine::ServiceCommandLine(const ServiceServer::Options& defaults)
    : defaultData(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/quorvane-service/service.db"))
    , portOption(numberOption(
          "port", QStringLiteral("Port on 127.0.0.1 to listen on (0: any free port)."), "port", defaults.port))
    , storeOption(QStringLiteral("store"),
          QStringLiteral("Where accounts, records and feedback are kept: an SQLite file (made, readable by its owner "
                         "alone, when missing), or a PostgreSQL database "
                         "postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME (add ?host=/socket/folder for a Unix "
                         "socket), whose tables the service makes on first start and brings up to date itself. A "
                         "password in the address is visible to every user of this computer while the service "
                         "runs: leave it out and keep it in ~/.pgpass. Several services may share one PostgreSQL "
                         "database. Default %1.")
              .arg(defaultData),
          QStringLiteral("location"))
    , dataOption(
          QStringLiteral("data"), QStringLiteral("The same as --store with an SQLite file."), QStringLiteral("file"))
    , addUserOption(QStringLiteral("add-user"),
          QStringLiteral("Create the account NAME, then end. Its password is asked for (not shown) or read from "
                         "the first line of standard input; a PASSWORD argument after NAME is visible to every "
                         "user of this computer while the command runs."),
          QStringLiteral("name"))
    , configOption(QStringLiteral("config"),
          QStringLiteral("A JSON file read at every request: update record, installer size, cloud-disk link."),
          QStringLiteral("file"))
    , logOption(QStringLiteral("request-log"), QStringLiteral("Append one JSON line per request to this file."),
          QStringLiteral("file"))
    , limitOption(numberOption("max-request-bytes", QStringLiteral("Answer larger requests with 413."), "bytes",
          defaults.limits.maxRequestBytes, sizeText(defaults.limits.maxRequestBytes)))
    , workersOption(QStringLiteral("workers"),
          QStringLiteral("Threads that serve synchronisation, feedback and health requests, each with a "
                         "connection of its own to the store; requests of different accounts are served at the "
                         "same time, those of one account one after the other, in the order they arrived. At "
                         "least %1. Default: the number of cores (%2).")
              .arg(ServiceServer::Options::minimumWorkers)
              .arg(defaults.workers),
          QStringLiteral("n"), QString::number(defaults.workers))
    , perAddressOption(numberOption("max-per-address",
          QStringLiteral("Requests under way at once from one client address; more are answered 503 with "
                         "Retry-After and their connections closed (0: no limit). Behind a reverse proxy every "
                         "request comes from the proxy's address: raise this or give 0, and limit clients in the "
                         "proxy."),
          "n", defaults.limits.maxPerAddress))
    , connectionsOption(numberOption("max-connections",
          QStringLiteral("Connections open at once; a new one beyond takes the place of one that has not sent a "
                         "whole request (the one nearest its deadline), else of the one idle longest, or is "
                         "closed when every one is waiting for or taking its answer. Kept below half the open "
                         "files the system allows the service."),
          "n", defaults.limits.maxConnections))
    , connectionsPerAddressOption(numberOption("max-connections-per-address",
          QStringLiteral("Connections open at once from one client address, in the same way (0: no limit; behind "
                         "a reverse proxy give 0 and limit clients in the proxy)."),
          "n", defaults.limits.maxConnectionsPerAddress))
    , formLimitOption(numberOption("max-form-bytes",
          QStringLiteral("Answer requests other than a synchronisation's upload (feedback, sign-in, pages) that "
                         "are larger than this with 413, before their body is kept."),
          "bytes", defaults.limits.maxFormBytes, sizeText(defaults.limits.maxFormBytes)))
    , feedbackOption(numberOption("feedback-per-hour",
          QStringLiteral("Feedback forms taken from one client address in an hour; more are answered 429 "
                         "(0: no limit)."),
          "n", defaults.feedbackPerHour))
    , signInOption(numberOption("sign-in-failures",
          QStringLiteral("Wrong passwords a minute for one account name, after which its sign-ins are answered "
                         "\"too many attempts\" (error %1, with when to try again) at once, their passwords not "
                         "checked at all, not even against those remembered (--password-cache): counted in total "
                         "over every address where the name has not signed in rightly within %2 days, and for each "
                         "address where it has on its own (a household's devices, which a guesser elsewhere does "
                         "not shut out; a guesser behind the same address shares their allowance). 0: no limit of "
                         "wrong passwords at all.")
              .arg(SyncProtocol::TooManyAttempts)
              .arg(SignInLimits::placeDays),
          "n", defaults.signIn.perMinute))
    , signInPerDayOption(numberOption("sign-in-failures-per-day",
          QStringLiteral("Wrong passwords a day for one account name, in total over every address where it has "
                         "not signed in rightly within %1 days, and for each address where it has on its own; past "
                         "it they are answered \"too many attempts\" until the day is over (0: no limit a day).")
              .arg(SignInLimits::placeDays),
          "n", defaults.signIn.perDay))
    , signInPerAddressOption(numberOption("sign-in-failures-per-address",
          QStringLiteral("Wrong passwords within a minute from one client address over all names (each name "
                         "adding at most --sign-in-failures), after which the address's sign-ins are answered "
                         "\"too many attempts\" until the minute is over, but for the names that signed in from "
                         "it rightly within %1 days; as many again at those, after which they are refused there "
                         "too. Households behind one carrier NAT share an address: a thousand of them, each "
                         "mistyping once a week, make one wrong password in ten minutes. 0: no limit.")
              .arg(SignInLimits::placeDays),
          "n", defaults.signIn.perAddress))
    , signInPlacesOption(numberOption("sign-in-places",
          QStringLiteral("Addresses kept for each account name where it signed in rightly within %1 days, each "
                         "with its own allowance of wrong passwords; past that the one where it signed in longest "
                         "ago is forgotten first, and no other name's sign-ins take them (so at most this many "
                         "for each account).")
              .arg(SignInLimits::placeDays),
          "n", defaults.signIn.placesPerName))
    , signInCacheOption(numberOption("sign-in-cache",
          QStringLiteral("Counts of wrong passwords and lists of places the service holds in memory; all of them "
                         "are kept in the store, which every service on it shares and a restart keeps, and one not "
                         "held is read from there when a sign-in needs it."),
          "n", defaults.signIn.cacheEntries))
    , proxySocketOption(QStringLiteral("proxy-socket"),
          QStringLiteral("Also listen on this Unix socket, made with mode 0660, for the reverse proxy in front of "
                         "the service: the client address the proxy adds last to X-Forwarded-For is taken as the "
                         "client's, for the limits, the request log and the home page. Over TCP the header is "
                         "believed from nobody, for any process on this computer can connect from a loopback "
                         "address and write one."),
          QStringLiteral("path"))
    , proxySocketGroupOption(QStringLiteral("proxy-socket-group"),
          QStringLiteral("The group the --proxy-socket is opened to: the proxy's (the service's user must be a "
                         "member). Default: the service's own group."),
          QStringLiteral("group"))
    , trustedProxyOption(hiddenOption("trusted-proxy", "address"))
    , requestTimeoutOption(numberOption("request-timeout",
          QStringLiteral("Close a connection that sends nothing of a request under way, or takes nothing of its "
                         "answer, for this long, or whose request is not whole this long after its first byte "
                         "(plus a second for every %1 KiB it has). On SIGTERM or SIGINT the service takes no new "
                         "connections, answers the requests it has, lets those under way arrive within this time, "
                         "then ends; a second signal ends it at once.")
              .arg(GuardedTcpServer::slowestUploadBytesPerSecond / 1024),
          "seconds", defaults.limits.requestTimeoutMs / 1000))
    , idleTimeoutOption(numberOption("idle-timeout",
          QStringLiteral("Close a kept-alive connection that sends no new request for this long."), "seconds",
          defaults.limits.idleTimeoutMs / 1000))
    , passwordCacheOption(numberOption("password-cache",
          QStringLiteral("Remember a verified account and password for this long, by a keyed hash that is never "
                         "stored (the password itself is not kept), so that the salted hash is not computed at "
                         "every request; a wrong password is never remembered (0: check every time)."),
          "seconds", defaults.passwordCacheSeconds))
{
    parser.setApplicationDescription(QStringLiteral(
        "The web service of Quorvane记账: synchronisation, update record, feedback and installer download.\n"
        "Add an account: quorvane-service [--store LOCATION] --add-user NAME\n"
        "(the password is asked for and not shown, or read from the first line of standard input).\n"
        "GET /health answers 200 {\"status\":\"ok\"} while the store answers, 503 otherwise."));
    parser.addHelpOption();
    parser.addOptions({ portOption, storeOption, dataOption, addUserOption, configOption, logOption, limitOption,
        workersOption, perAddressOption, connectionsOption, connectionsPerAddressOption, formLimitOption,
        feedbackOption, signInOption, signInPerDayOption, signInPerAddressOption, signInPlacesOption, signInCacheOption,
        proxySocketOption, proxySocketGroupOption, trustedProxyOption, requestTimeoutOption, idleTimeoutOption,
        passwordCacheOption });
    parser.addPositionalArgument(QStringLiteral("password"),
        QStringLiteral("With --add-user, the password (for scripts and tests: visible to other users)."),
        QStringLiteral("[password]"));
}

void ServiceCommandLine::process(const QCoreApplication& app)
{
    parser.process(app);
}

bool ServiceCommandLine::readStore(QString* location, QStringList* storeArguments) const
{
    if (parser.isSet(storeOption) && parser.isSet(dataOption)
        && parser.value(storeOption) != parser.value(dataOption)) {
        std::fprintf(stderr, "quorvane-service: give --store or --data, not both\n");
        return false;
    }
    if ((parser.isSet(storeOption) && parser.value(storeOption).isEmpty())
        || (parser.isSet(dataOption) && parser.value(dataOption).isEmpty())) {
        std::fprintf(stderr,
            "quorvane-service: the store's location is empty: give an SQLite file or a postgresql:// address\n");
        return false;
    }
    *location = parser.isSet(storeOption) ? parser.value(storeOption)
        : parser.isSet(dataOption)        ? parser.value(dataOption)
                                          : defaultData;
    if (StoreDialect::isUrl(*location)) {
        // Never a password on the home page.
        *storeArguments = QStringList { QStringLiteral("--store"), QUrl(*location).toString(QUrl::RemovePassword) };
    } else {
        *location = QDir::cleanPath(QDir::current().absoluteFilePath(*location));
        *storeArguments = QStringList { QStringLiteral("--data"), *location };
    }
    return true;
}

bool ServiceCommandLine::readOptions(ServiceServer::Options* options) const
{
    options->configPath = parser.value(configOption);
    options->requestLogPath = parser.value(logOption);
    return readPort(options) && readSizes(&options->limits) && readProxySocket(options) && readCounts(options);
}

bool ServiceCommandLine::readPort(ServiceServer::Options* options) const
{
    bool ok = false;
    options->port = parser.value(portOption).toUShort(&ok);
    if (!ok)
        std::fprintf(stderr, "quorvane-service: bad --port\n");
    return ok;
}

bool ServiceCommandLine::readSizes(GuardedTcpServer::Limits* limits) const
{
    return positiveSize(limitOption, &limits->maxRequestBytes) && positiveSize(formLimitOption, &limits->maxFormBytes);
}

bool ServiceCommandLine::readProxySocket(ServiceServer::Options* options) const
{
    if (parser.isSet(trustedProxyOption)) {
        std::fprintf(stderr,
            "quorvane-service: --trusted-proxy is no longer taken: the service listens on 127.0.0.1, where every "
            "process of this computer can connect and name any client in X-Forwarded-For. Let the proxy connect "
            "through --proxy-socket PATH instead (see --help)\n");
        return false;
    }
    options->proxySocketPath = parser.value(proxySocketOption);
    options->proxySocketGroup = parser.value(proxySocketGroupOption);
    if (parser.isSet(proxySocketGroupOption) && options->proxySocketPath.isEmpty()) {
        std::fprintf(stderr, "quorvane-service: --proxy-socket-group needs --proxy-socket\n");
        return false;
    }
    return true;
}

bool ServiceCommandLine::readCounts(ServiceServer::Options* options) const
{
    const int day = 86400;
    const int many = 1000000;
    GuardedTcpServer::Limits& limits = options->limits;
    int requestTimeout = 0;
    int idleTimeout = 0;
    if (!wholeNumber(workersOption, ServiceServer::Options::minimumWorkers, 1024, &options->workers)
        || !wholeNumber(perAddressOption, 0, many, &limits.maxPerAddress)
        || !wholeNumber(requestTimeoutOption, 1, day, &requestTimeout)
        || !wholeNumber(idleTimeoutOption, 1, day, &idleTimeout)
        || !wholeNumber(passwordCacheOption, 0, day, &options->passwordCacheSeconds)
        || !wholeNumber(connectionsOption, 1, many, &limits.maxConnections)
        || !wholeNumber(connectionsPerAddressOption, 0, many, &limits.maxConnectionsPerAddress)
        || !wholeNumber(feedbackOption, 0, many, &options->feedbackPerHour)
        || !wholeNumber(signInOption, 0, many, &options->signIn.perMinute)
        || !wholeNumber(signInPerDayOption, 0, many, &options->signIn.perDay)
        || !wholeNumber(signInPerAddressOption, 0, many, &options->signIn.perAddress)
        || !wholeNumber(signInPlacesOption, 1, 100000, &options->signIn.placesPerName)
        || !wholeNumber(signInCacheOption, 16, 100 * many, &options->signIn.cacheEntries))
        return false;
    limits.requestTimeoutMs = requestTimeout * 1000;
    limits.idleTimeoutMs = idleTimeout * 1000;
    return true;
}

bool ServiceCommandLine::wholeNumber(const QCommandLineOption& option, int lowest, int highest, int* value) const
{
    bool ok = false;
    *value = parser.value(option).toInt(&ok);
    if (ok && *value >= lowest && *value <= highest)
        return true;
    std::fprintf(stderr, "quorvane-service: --%s must be a whole number from %d to %d\n",
        qPrintable(option.names().constFirst()), lowest, highest);
    return false;
}

bool ServiceCommandLine::positiveSize(const QCommandLineOption& option, qint64* value) const
{
    bool ok = false;
    *value = parser.value(option).toLongLong(&ok);
    if (ok && *value > 0)
        return true;
    std::fprintf(stderr, "quorvane-service: bad --%s\n", qPrintable(option.names().constFirst()));
    return false;
}
