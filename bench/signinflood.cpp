#include "signinflood.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <sys/resource.h>

#include "engine/httphelper.h"
#include "loaddevice.h"
#include "protocol/servicepaths.h"
#include "protocol/syncprotocol.h"

namespace {

// 127.0.1.1 to 127.0.2.250: away from the devices' 127.0.0.1, so that what the service holds against
// the flood's addresses never reaches the devices.
const int floodAddresses = SignInFlood::addresses;
// Sign-ins unanswered at once; one due beyond it is held back rather than sent, so that open
// sockets stay bounded however slow the service gets: as many as the service takes connections, and
// never more than half the files this process may open, the devices' connections and books being
// the other half.
int mostInFlight()
{
    rlimit files {};
    const rlim_t half = getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur / 2 : 256;
    return int(std::min<rlim_t>(1000, half));
}
const qint64 answerTimeoutMs = 10000;
// After the load's stop, what is still unanswered is waited for this long, then given up.
const qint64 drainMs = 5000;

QHostAddress floodAddress(int index)
{
    const int i = index % floodAddresses;
    return QHostAddress(quint32(0x7F000000u | quint32(1 + i / 250) << 8 | quint32(1 + i % 250)));
}

} // namespace

class FloodWorker : public QObject {
public:
    // The figures go to out when the flood has stopped, just before its thread ends.
    FloodWorker(const QUrl& url, int perMinute, qint64 limit, LoadShared* shared, FloodFigures* out)
        : url(url)
        , perMinute(perMinute)
        , limit(limit)
        , shared(shared)
        , out(out)
    {
    }

    // In the flood's thread.
    void run()
    {
        QTcpSocket probe;
        bindAddresses = probe.bind(floodAddress(0), 0);
        figures.addresses = bindAddresses ? floodAddresses : 1;
        timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(10);
        connect(timer, &QTimer::timeout, this, [this] { tick(); });
        clock.start();
        timer->start();
        tick();
    }

private:
    struct Request {
        qint64 startMs = 0;
        QByteArray received;
    };

    void tick()
    {
        const qint64 now = clock.elapsed();
        for (auto at = inFlight.begin(); at != inFlight.end();) {
            QTcpSocket* socket = at.key();
            if (now - at->startMs > answerTimeoutMs || (stopping && now > drainUntil)) {
                ++figures.failed;
                at = inFlight.erase(at);
                socket->abort();
                socket->deleteLater();
            } else {
                ++at;
            }
        }
        if (!stopping && shared->stop.load()) {
            stopping = true;
            drainUntil = now + drainMs;
        }
        if (stopping) {
            if (inFlight.isEmpty()) {
                timer->stop();
                *out = std::move(figures);
                thread()->quit();
            }
            return;
        }
        const qint64 due = std::min(limit, now * perMinute / 60000 + 1);
        while (issued < due) {
            ++issued;
            if (inFlight.size() >= mostAtOnce)
                ++figures.heldBack;
            else
                send();
        }
    }

    void send()
    {
        const int number = figures.sent++;
        auto* socket = new QTcpSocket(this);
        if (bindAddresses && !socket->bind(floodAddress(number), 0)) {
            ++figures.failed;
            socket->deleteLater();
            return;
        }
        QByteArray password(SignInFlood::passwordBytes, 'x');
        const QByteArray tag = QByteArray::number(number);
        password.replace(0, tag.size(), tag);
        const QByteArray body
            = HttpHelper::encodeForm({ { SyncProtocol::Field::Username, QStringLiteral("flood-%1").arg(number) },
                { SyncProtocol::Field::Password, QString::fromLatin1(password) } });
        const QByteArray request = "POST " + url.path(QUrl::FullyEncoded).toUtf8()
            + " HTTP/1.1\r\nHost: " + url.host().toUtf8() + ':' + QByteArray::number(url.port()) + "\r\nContent-Type: "
            + "application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\nConnection: close\r\n\r\n" + body;
        inFlight.insert(socket, Request { clock.elapsed(), QByteArray() });
        connect(socket, &QTcpSocket::connected, this, [socket, request] { socket->write(request); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            const auto at = inFlight.find(socket);
            if (at == inFlight.end())
                return;
            at->received += socket->readAll();
            if (const int status = answered(at->received, false); status != 0)
                end(socket, status);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            const auto at = inFlight.find(socket);
            if (at != inFlight.end())
                end(socket, answered(at->received + socket->readAll(), true));
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
            // A service that closes after its answer is no failure: disconnected() reads it.
            if (error != QAbstractSocket::RemoteHostClosedError && inFlight.contains(socket))
                end(socket, 0);
        });
        socket->connectToHost(url.host(), quint16(url.port()));
    }

    // The status of a whole answer in received (0 while it is not whole, or, closed, not an answer).
    static int answered(const QByteArray& received, bool closed)
    {
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (headEnd < 0 || !received.startsWith("HTTP/1."))
            return 0;
        const QList<QByteArray> lines = received.left(headEnd).split('\n');
        const QList<QByteArray> statusLine = lines.first().split(' ');
        const int status = statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
        for (const QByteArray& line : lines) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                return received.size() - headEnd - 4 >= line.mid(colon + 1).trimmed().toLongLong() ? status : 0;
        }
        return closed ? status : 0;
    }

    void end(QTcpSocket* socket, int status)
    {
        const auto at = inFlight.find(socket);
        if (at == inFlight.end())
            return;
        const qint64 startMs = at->startMs;
        const QByteArray received = at->received;
        inFlight.erase(at);
        socket->abort();
        socket->deleteLater();
        if (status == 0) {
            ++figures.failed;
            return;
        }
        ++figures.answered;
        figures.answerMs.push_back(double(clock.elapsed() - startMs));
        const QJsonObject reply = QJsonDocument::fromJson(received.mid(received.indexOf("\r\n\r\n") + 4)).object();
        if (status == 429 || status == 503
            || reply.value(SyncProtocol::Key::Error).toInt() == SyncProtocol::TooManyAttempts)
            ++figures.tooMany;
    }

    QUrl url;
    int perMinute = 0;
    qint64 limit = 0;
    LoadShared* shared = nullptr;
    FloodFigures* out = nullptr;
    FloodFigures figures;
    QTimer* timer = nullptr;
    QElapsedTimer clock;
    const int mostAtOnce = mostInFlight();
    bool bindAddresses = false;
    bool stopping = false;
    qint64 drainUntil = 0;
    qint64 issued = 0;
    QHash<QTcpSocket*, Request> inFlight;
};

SignInFlood::SignInFlood(const QString& baseUrl, int perMinute, int seconds, LoadShared* shared)
    : baseUrl(baseUrl)
    , perMinute(perMinute)
    , seconds(seconds)
    , shared(shared)
{
}

SignInFlood::~SignInFlood()
{
    thread.quit();
    thread.wait();
}

bool SignInFlood::start(QString* error)
{
    const QUrl url(baseUrl + ServicePaths::UserId);
    if (!QHostAddress(url.host()).isLoopback() || url.port() <= 0) {
        *error = QStringLiteral("the flood goes to a loopback service only, not to ") + baseUrl;
        return false;
    }
    // The most a run of seconds asks for: its minutes' share, never more.
    const qint64 limit = qint64(perMinute) * seconds / 60 + 1;
    worker = new FloodWorker(url, perMinute, limit, shared, &figures);
    worker->moveToThread(&thread);
    // Deleted in its own thread as that ends, with the sockets it still has.
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
    QMetaObject::invokeMethod(worker, [this] { worker->run(); });
    return true;
}

FloodFigures SignInFlood::finish()
{
    thread.wait();
    return figures;
}
