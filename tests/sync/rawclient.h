#pragma once

// HTTP spoken to quorvane-service by hand, as a hostile or unusual client would: raw requests on
// sockets of the test's own, from loopback source addresses of its choosing, and what the service
// process holds meanwhile.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpSocket>

// How many times longer the service's own work takes here: the sanitizers slow every step of it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int slowdown = 3;
#else
inline constexpr int slowdown = 1;
#endif

// A client on a socket of its own, sending what a test tells it, when it tells it.
class RawClient {
public:
    // From a loopback address of its own, when from is given (127.0.0.2, …).
    explicit RawClient(const QString& baseUrl, const QString& from = QString());
    bool isConnected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray& bytes);
    // Reads until the service closes the connection or timeoutMs pass; true when it closed it.
    bool waitUntilClosed(int timeoutMs);
    // Reads until a whole answer is there (head and as much body as its Content-Length says).
    bool waitForAnswer(int timeoutMs);
    QByteArray statusLine() const { return received.left(received.indexOf("\r\n")); }
    QByteArray header(const QByteArray& name) const;
    QByteArray body() const { return received.mid(received.indexOf("\r\n\r\n") + 4); }
    // Whether anything has arrived, without waiting.
    bool hasReceived();
    // Forgets the answer read, for the next request on the connection.
    void clearAnswer() { received.clear(); }
    const QByteArray& everything() const { return received; }

private:
    bool hasAnswer() const;

    QTcpSocket socket;
    QByteArray received;
};

// The head of a form POST to path whose body has length bytes.
QByteArray postHead(const QByteArray& path, qint64 length);
// A form body, its values encoded.
QByteArray formOf(const QList<QPair<QByteArray, QByteArray>>& fields);
// A synchronisation of a book never synchronised before, with a change set of bills.
QByteArray firstSync(const QByteArray& name, const QByteArray& password, int bills);

// The peak memory of a process so far, and what it holds now, in bytes (-1 when unknown).
qint64 peakMemory(qint64 pid);
qint64 residentMemory(qint64 pid);
