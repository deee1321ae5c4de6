/*
 * Runs a small HTTP server on a thread of its own that answers requests matching a rule itself
 * with a chosen status and passes every other request on to a service, recording each arrival.
 * BusyProxy owns the thread and the server object; the server is moved to the thread at
 * construction and only listens once start runs listen there. The server calls record from its
 * thread while the test reads arrivals from its own, so both go through one mutex. The destructor
 * deletes the server on the server's thread before stopping that thread.
 */
#include "busyproxy.h"

#include <memory>

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QUrl>

class BusyProxyServer : public QAbstractHttpServer {
public:
    BusyProxyServer(BusyProxy* owner, const QString& serviceBaseUrl, const BusyProxy::Rule& rule)
        : owner(owner)
        , service(serviceBaseUrl)
        , rule(rule)
    {
        clock.start();
    }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        // Dropping the leading slash turns "/a/b" into "a/b", the form Rule::path is compared with
        // and that passOn resolves relative to the service.
        const QString path = request.url().path().mid(1);
        BusyProxy::Arrival arrival { path, clock.elapsed(), 0 };
        QHttpServerResponder responder = makeResponder(request, socket);
        // One counter serves the rule: with times 2, the first two matching requests are turned
        // away and the third is passed on; a negative times turns every matching request away.
        if ((rule.path.isEmpty() || rule.path == path) && (rule.times < 0 || turnedAway < rule.times)) {
            ++turnedAway;
            arrival.turnedAway = rule.status;
            owner->record(arrival);
            responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(rule.status));
            const QByteArray body("Too busy\n");
            responder.writeHeader("Content-Type", "text/plain");
            responder.writeHeader("Content-Length", QByteArray::number(body.size()));
            if (!rule.retryAfter.isEmpty())
                responder.writeHeader("Retry-After", rule.retryAfter);
            responder.writeBody(body);
            return true;
        }
        owner->record(arrival);
        // The responder moves into a shared pointer so the finished handler can keep it alive
        // until the service has answered.
        passOn(request, std::make_shared<QHttpServerResponder>(std::move(responder)));
        return true;
    }

    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override { }

private:
    void passOn(const QHttpServerRequest& request, std::shared_ptr<QHttpServerResponder> responder)
    {
        // Made on first use, which runs on the server's thread, and parented to the server so it
        // is deleted with it.
        if (!network)
            network = new QNetworkAccessManager(this);
        QUrl target = service.resolved(QUrl(request.url().path().mid(1)));
        target.setQuery(request.url().query());
        QNetworkRequest forward(target);
        for (const auto& [name, value] : request.headers()) {
            const QByteArray lower = name.toLower();
            // The connection and the transfer's encoding are this hop's own.
            if (lower != "host" && lower != "content-length" && lower != "connection" && lower != "accept-encoding")
                forward.setRawHeader(name, value);
        }
        // Every method other than POST is sent on as GET.
        const QByteArray method = request.method() == QHttpServerRequest::Method::Post ? "POST" : "GET";
        QNetworkReply* reply = network->sendCustomRequest(forward, method, request.body());
        QObject::connect(reply, &QNetworkReply::finished, this, [reply, responder] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray body = reply->readAll();
            // No HTTP status means the service gave no answer, so the client gets 502 instead.
            if (status == 0) {
                responder->write(QByteArray("No answer\n"), "text/plain", QHttpServerResponder::StatusCode::BadGateway);
                return;
            }
            responder->writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(status));
            for (const QByteArray name : { QByteArray("Content-Type"), QByteArray("Date"), QByteArray("Location") }) {
                if (reply->hasRawHeader(name))
                    responder->writeHeader(name, reply->rawHeader(name));
            }
            // The length is taken from the body as read, not copied from the service.
            responder->writeHeader("Content-Length", QByteArray::number(body.size()));
            responder->writeBody(body);
        });
    }

    BusyProxy* owner;
    QUrl service;
    BusyProxy::Rule rule;
    int turnedAway = 0;
    QElapsedTimer clock;
    QNetworkAccessManager* network = nullptr;
};

BusyProxy::BusyProxy(const QString& serviceBaseUrl, const Rule& rule)
    : server(new BusyProxyServer(this, serviceBaseUrl, rule))
{
    thread.setObjectName(QStringLiteral("busy proxy"));
    server->moveToThread(&thread);
}

BusyProxy::~BusyProxy()
{
    if (thread.isRunning()) {
        // The server's sockets live on its thread, so it is deleted there, blocking until done
        // before the thread is stopped.
        QMetaObject::invokeMethod(server, [this] { delete server; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    } else {
        delete server;
    }
}

bool BusyProxy::start()
{
    thread.start();
    QMetaObject::invokeMethod(
        server, [this] { port = server->listen(QHostAddress::LocalHost); }, Qt::BlockingQueuedConnection);
    return port != 0;
}

QString BusyProxy::baseUrl() const
{
    // Gives port 0 until start has succeeded.
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

QList<BusyProxy::Arrival> BusyProxy::arrivals(const QString& path) const
{
    QMutexLocker lock(&mutex);
    QList<Arrival> found;
    for (const Arrival& arrival : seen) {
        if (path.isEmpty() || arrival.path == path)
            found << arrival;
    }
    return found;
}

void BusyProxy::record(const Arrival& arrival)
{
    QMutexLocker lock(&mutex);
    seen << arrival;
}
