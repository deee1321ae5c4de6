#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpSocket>
#include <QUrl>
#include <memory>
#include <vector>

// A client of the service on a socket of its own, sending what a test tells it, when it tells it: raw
// bytes, with no client library in between to clean them up.
class RawClient {
public:
    // Over TCP to baseUrl's host and port, from a loopback address of its own when from is given
    // (127.0.0.2, …).
    explicit RawClient(const QString& baseUrl, const QString& from = QString());
    // Over the Unix socket at path, as the reverse proxy reaches the service.
    static std::unique_ptr<RawClient> throughSocket(const QString& path);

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
    RawClient() = default;
    bool hasAnswer() const;

    QTcpSocket socket;
    QByteArray received;
};

// The head of a form POST to path whose body has length bytes.
QByteArray postHead(const QByteArray& path, qint64 length);
// A form body, its values encoded.
QByteArray formOf(const QList<QPair<QByteArray, QByteArray>>& fields);
// A whole sign-in request (sync/userid.php).
QByteArray signIn(const QByteArray& name, const QByteArray& password);
// A whole synchronisation request (sync/syncpc2.php) of a book never synchronised before, with a
// change set of bills.
QByteArray firstSync(const QByteArray& name, const QByteArray& password, int bills);

// perAddress connections to the service at base from each of addresses loopback addresses,
// 127.0.0.firstAddress on: sockets of this process, connecting as they are returned.
std::vector<std::unique_ptr<QTcpSocket>> connectionsFrom(
    const QUrl& base, int addresses, int firstAddress, int perAddress);

// How long the quickest of three first synchronisations of a small book of name's, from address,
// took in ms (a busy machine only ever adds to one); -1 when one was not answered within waitMs with
// the service's list of records, with what came instead in *failure.
qint64 quickestOfThreeSyncs(const QString& baseUrl, const QString& address, const QByteArray& name,
    const QByteArray& password, int waitMs, QByteArray* failure);
