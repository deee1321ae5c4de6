#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "serviceserver/guardedtcpserver.h"
#include "serviceserver/serviceserver.h"

class QCoreApplication;

// The service's command line: its options, whose help texts give the server's default options, and
// what was given read into the server's options. What is wrong is said on the error stream.
class ServiceCommandLine {
public:
    explicit ServiceCommandLine(const ServiceServer::Options& defaults);

    // Reads the command line (and ends the process for --help or an unknown option).
    void process(const QCoreApplication& app);
    // Where the store is (a PostgreSQL address as it is, a file as an absolute path) and how the
    // home page names it; false when --store or --data is wrong.
    bool readStore(QString* location, QStringList* storeArguments) const;
    // The rest of the server's options; false when one is wrong.
    bool readOptions(ServiceServer::Options* options) const;

    bool addsUser() const { return parser.isSet(addUserOption); }
    QString userName() const { return parser.value(addUserOption); }
    QStringList positionalArguments() const { return parser.positionalArguments(); }

private:
    bool readPort(ServiceServer::Options* options) const;
    bool readSizes(GuardedTcpServer::Limits* limits) const;
    bool readProxySocket(ServiceServer::Options* options) const;
    bool readCounts(ServiceServer::Options* options) const;
    // Whole numbers in a range; anything else is refused rather than taken as 0.
    bool wholeNumber(const QCommandLineOption& option, int lowest, int highest, int* value) const;
    bool positiveSize(const QCommandLineOption& option, qint64* value) const;

    QCommandLineParser parser;
    const QString defaultData;
    const QCommandLineOption portOption;
    const QCommandLineOption storeOption;
    const QCommandLineOption dataOption;
    const QCommandLineOption addUserOption;
    const QCommandLineOption configOption;
    const QCommandLineOption logOption;
    const QCommandLineOption limitOption;
    const QCommandLineOption workersOption;
    const QCommandLineOption perAddressOption;
    const QCommandLineOption connectionsOption;
    const QCommandLineOption connectionsPerAddressOption;
    const QCommandLineOption formLimitOption;
    const QCommandLineOption feedbackOption;
    const QCommandLineOption signInOption;
    const QCommandLineOption signInPerDayOption;
    const QCommandLineOption signInPerAddressOption;
    const QCommandLineOption signInPlacesOption;
    const QCommandLineOption signInCacheOption;
    const QCommandLineOption proxySocketOption;
    const QCommandLineOption proxySocketGroupOption;
    // Believed X-Forwarded-For from an address any local process can connect from; refused, saying
    // what took its place.
    const QCommandLineOption trustedProxyOption;
    const QCommandLineOption requestTimeoutOption;
    const QCommandLineOption idleTimeoutOption;
    const QCommandLineOption passwordCacheOption;
};
