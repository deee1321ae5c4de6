#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

class BusyProxyServer;

// A reverse proxy of the test's own on a free loopback port, in front of a real service, that turns
// requests away as a busy service or a proxy does: the first `times` requests of `path` (of every
// path when empty; every one of them when times is negative) it answers itself with `status` and,
// when retryAfter is given, that "Retry-After" header. Every other request it passes on to the
// service and hands the service's answer back. It runs on a thread of its own, so it answers while
// the test waits for a process without an event loop.
class BusyProxy {
public:
    struct Rule {
        QString path;
        int status = 429;
        int times = 2;
        QByteArray retryAfter;
    };
    // What came: the path, the moment (ms since the proxy started) and the status the proxy answered
    // itself (0: passed on to the service).
    struct Arrival {
        QString path;
        qint64 atMs = 0;
        int turnedAway = 0;
    };

    BusyProxy(const QString& serviceBaseUrl, const Rule& rule);
    ~BusyProxy();
    BusyProxy(const BusyProxy&) = delete;
    BusyProxy& operator=(const BusyProxy&) = delete;

    // False when no port could be had.
    bool start();
    QString baseUrl() const;
    // The requests of path (all when empty) in the order they came.
    QList<Arrival> arrivals(const QString& path = QString()) const;

private:
    friend class BusyProxyServer;
    void record(const Arrival& arrival);

    QThread thread;
    BusyProxyServer* server = nullptr;
    quint16 port = 0;
    mutable QMutex mutex;
    QList<Arrival> seen;
};
