/*
 * Builds raw HTTP requests for the service's sync endpoints and drives them over a blocking
 * socket, either TCP or a Unix socket. RawClient appends everything it reads to one buffer, and
 * statusLine, header, body and hasAnswer each parse that buffer afresh, so clearAnswer must run
 * before a second request on the same connection. The free helpers compose form POSTs, open many
 * connections from distinct loopback addresses, and time repeated first synchronisations.
 */
#include "rawclient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QUrl>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

RawClient::RawClient(const QString& baseUrl, const QString& from)
{
    const QUrl base(baseUrl);
    // Binding before connecting fixes the source address the service sees, e.g. 127.0.0.2.
    if (!from.isEmpty())
        socket.bind(QHostAddress(from));
    socket.connectToHost(base.host(), quint16(base.port()));
    // Blocks for up to a minute; a connection that failed shows later through isConnected().
    socket.waitForConnected(60000);
}

std::unique_ptr<RawClient> RawClient::throughSocket(const QString& path)
{
    std::unique_ptr<RawClient> client(new RawClient);
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // At most sun_path's size less one byte is copied, so the zero-initialised address keeps a
    // terminating null; a longer path is cut short.
    std::memcpy(address.sun_path, encoded.constData(), qMin(size_t(encoded.size()), sizeof address.sun_path - 1));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // When connecting or handing the descriptor to the socket fails, the descriptor is closed and
    // the client comes back unconnected, which isConnected() reports.
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || !client->socket.setSocketDescriptor(descriptor))
        ::close(descriptor);
    return client;
}

void RawClient::send(const QByteArray& bytes)
{
    socket.write(bytes);
    socket.waitForBytesWritten(60000);
}

bool RawClient::waitUntilClosed(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Waits in 200 ms slices so that a close is noticed soon while the deadline is still checked
    // between waits.
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < timeoutMs) {
        if (socket.waitForReadyRead(200))
            received += socket.readAll();
    }
    // A last read collects bytes that arrived together with the close.
    received += socket.readAll();
    return socket.state() != QAbstractSocket::ConnectedState;
}

bool RawClient::waitForAnswer(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // What an event loop read meanwhile is in the socket already.
    received += socket.readAll();
    // Leaves early when the connection drops before a whole answer, rather than waiting out the
    // timeout.
    while (!hasAnswer() && clock.elapsed() < timeoutMs) {
        if (socket.waitForReadyRead(200))
            received += socket.readAll();
        else if (socket.state() != QAbstractSocket::ConnectedState)
            break;
    }
    return hasAnswer();
}

QByteArray RawClient::header(const QByteArray& name) const
{
    const qsizetype end = received.indexOf("\r\n\r\n");
    for (const QByteArray& line : received.left(end).split('\n')) {
        // Names compare case-insensitively; trimming the value also drops the \r that splitting on
        // \n leaves at each line's end.
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return QByteArray();
}

bool RawClient::hasReceived()
{
    // waitForReadyRead(0) only takes in bytes that are already there, without blocking.
    if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(0))
        received += socket.readAll();
    return !received.isEmpty();
}

bool RawClient::hasAnswer() const
{
    const qsizetype end = received.indexOf("\r\n\r\n");
    // Complete once the blank line is found and the bytes after it reach Content-Length; with no
    // such header toLongLong gives 0, so the head alone counts. E.g. end 100, size 114 and
    // Content-Length 10 give 114-100-4 = 10 >= 10.
    return end >= 0 && received.size() - end - 4 >= header("Content-Length").toLongLong();
}

QByteArray postHead(const QByteArray& path, qint64 length)
{
    return "POST /" + path
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
          "Content-Length: "
        + QByteArray::number(length) + "\r\n\r\n";
}

QByteArray formOf(const QList<QPair<QByteArray, QByteArray>>& fields)
{
    QByteArray body;
    for (const auto& [name, value] : fields)
        body += (body.isEmpty() ? "" : "&") + name + '=' + value.toPercentEncoding();
    return body;
}

QByteArray signIn(const QByteArray& name, const QByteArray& password)
{
    const QByteArray form = formOf({ { "username", name }, { "password", password } });
    return postHead("sync/userid.php", form.size()) + form;
}

QByteArray firstSync(const QByteArray& name, const QByteArray& password, int bills)
{
    QByteArray data = R"([{"table_name":"bill","update_columns":["id","title","amount","version"],"update_data":[)";
    for (int i = 0; i < bills; ++i) {
        // Each bill's id is its index joined to the user name, e.g. "0-user1", so different
        // accounts send different ids.
        data += (i == 0 ? "[\"" : ",[\"") + QByteArray::number(i) + "-" + name + "\",\"bill " + QByteArray::number(i)
            + "\",\"12.5\",\"2020-01-01 00:00:00\"]";
    }
    data += R"(],"delete_columns":["id","version"],"delete_data":[]}])";
    const QByteArray form = formOf({ { "version", "38" }, { "username", name }, { "password", password },
        { "sync_time", "2008-08-08 08:08:08" }, { "client_time", "2020-01-01 00:00:00" }, { "data", data } });
    return postHead("sync/syncpc2.php", form.size()) + form;
}

std::vector<std::unique_ptr<QTcpSocket>> connectionsFrom(
    const QUrl& base, int addresses, int firstAddress, int perAddress)
{
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int address = 0; address < addresses; ++address) {
        for (int i = 0; i < perAddress; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->bind(QHostAddress(QString("127.0.0.%1").arg(firstAddress + address)));
            // Connecting is not waited for here; it proceeds as the caller later waits or runs an
            // event loop.
            sockets.back()->connectToHost(base.host(), quint16(base.port()));
        }
    }
    return sockets;
}

qint64 quickestOfThreeSyncs(const QString& baseUrl, const QString& address, const QByteArray& name,
    const QByteArray& password, int waitMs, QByteArray* failure)
{
    qint64 took = -1;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        // A new connection each round, started after the clock, so connecting counts in every time
        // measured.
        RawClient client(baseUrl, address);
        client.send(firstSync(name, password, 10));
        if (!client.waitForAnswer(waitMs) || !QJsonDocument::fromJson(client.body()).isArray()) {
            *failure = client.everything().left(300);
            return -1;
        }
        // Keeps the smallest of the elapsed times; -1 marks that no round has finished yet.
        took = took < 0 ? clock.elapsed() : qMin(took, clock.elapsed());
    }
    return took;
}
