#include "servicefaults.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "serviceserver/guardedtcpserver.h"

namespace {

// The fault for path in the configuration file; none when the file is missing or unreadable (the
// service itself reports a file it cannot read).
QJsonObject faultFor(const QString& configPath, const QString& path)
{
    if (configPath.isEmpty())
        return {};
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
    return config.value(QLatin1String("faults")).toObject().value(path).toObject();
}

// The answer a fault asks for in place of the service's own; status 0 when it asks for none.
ServiceServer::Reply faultReply(const QJsonObject& fault)
{
    ServiceServer::Reply reply;
    reply.status = 0;
    if (fault.contains(QLatin1String("status"))) {
        reply.status = fault.value(QLatin1String("status")).toInt();
        reply.body = "Fault injected\n";
        // A redirection of the configuration's choosing, to another server say; never one from the
        // request.
        reply.location = QUrl(fault.value(QLatin1String("location")).toString()).toEncoded();
    } else if (fault.contains(QLatin1String("body"))) {
        reply.status = 200;
        reply.mimeType = "text/html; charset=utf-8";
        reply.body = fault.value(QLatin1String("body")).toString().toUtf8();
    } else if (fault.contains(QLatin1String("error"))) {
        reply.status = 200;
        reply.mimeType = "application/json; charset=utf-8";
        reply.body
            = QJsonDocument(QJsonObject { { QStringLiteral("error"), fault.value(QLatin1String("error")).toInt() },
                                { QStringLiteral("message"), fault.value(QLatin1String("message")).toString() } })
                  .toJson(QJsonDocument::Compact);
    }
    return reply;
}

// The listener the connection came through, which keeps its time-outs and limits.
GuardedTcpServer* listenerOf(QTcpSocket* socket)
{
    return qobject_cast<GuardedTcpServer*>(socket->parent());
}

// What marks a request passed on to the service: the service's own to answer, without faults.
const QByteArray relayHeader = "X-Quorvane-Test-Relay";

// Headers of a request that belong to its own connection, not passed on with it.
bool ownHeader(const QByteArray& name)
{
    for (const char* own : { "Host", "Content-Length", "Connection", "Keep-Alive", "Transfer-Encoding" }) {
        if (name.compare(own, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

FaultyServer::FaultyServer(ServiceStore* store, const ServiceServer::Options& options)
    : ServiceServer(store)
    , configPath(options.configPath)
    , relays(new QNetworkAccessManager(this))
{
}

FaultyServer::~FaultyServer() = default;

void FaultyServer::stop()
{
    for (QTcpSocket* socket : std::as_const(held))
        socket->abort();
    ServiceServer::stop();
}

bool FaultyServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const QString path = request.url().path(QUrl::FullyDecoded).mid(1);
    if (hasControlCharacter(path) || !request.value(relayHeader).isEmpty())
        return ServiceServer::handleRequest(request, socket);
    const bool post = request.method() == QHttpServerRequest::Method::Post;
    const QJsonObject entry
        = RequestLog::entry(++arrivals, socket->peerAddress(), request, path, post ? request.body() : QByteArray());
    const QJsonObject fault = faultFor(configPath, path);
    if (held.contains(socket) || fault.value(QLatin1String("hang")).toBool()) {
        requestLog.write(entry, QStringLiteral("hang"));
        hold(socket);
        return true;
    }
    if (fault.value(QLatin1String("close")).toBool()) {
        requestLog.write(entry, QStringLiteral("close"));
        socket->disconnectFromHost();
        return true;
    }
    const int delayMs = fault.value(QLatin1String("delay")).toInt();
    Reply reply = faultReply(fault);
    if (reply.status == 0 && request.method() == QHttpServerRequest::Method::Get
        && (path.startsWith(QLatin1String("r301/")) || path.startsWith(QLatin1String("r302/"))))
        reply = redirection(path);
    if (reply.status == 0 && delayMs <= 0)
        return ServiceServer::handleRequest(request, socket);
    // Waiting for an answer, the connection is never closed for taking too long.
    listenerOf(socket)->requestReceived(socket);
    // Made now: the answer is written later, from the same request object.
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    if (reply.status != 0) {
        requestLog.write(entry, QString::number(reply.status));
        answer(responder, socket, reply, delayMs);
    } else {
        relay(request, responder, socket, delayMs);
    }
    return true;
}

void FaultyServer::hold(QTcpSocket* socket)
{
    listenerOf(socket)->requestReceived(socket);
    if (!held.contains(socket)) {
        held.insert(socket);
        connect(socket, &QObject::destroyed, this, [this, socket] { held.remove(socket); });
    }
}

void FaultyServer::answer(
    const std::shared_ptr<QHttpServerResponder>& responder, QTcpSocket* socket, const Reply& reply, int delayMs)
{
    const QPointer<QTcpSocket> alive(socket);
    const auto write = [responder, alive, reply] {
        if (!alive || alive->state() != QAbstractSocket::ConnectedState)
            return;
        responder->writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
        responder->writeHeader("Content-Type", reply.mimeType);
        responder->writeHeader("Content-Length", QByteArray::number(reply.body.size()));
        responder->writeHeader("Date",
            QLocale::c()
                .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                .toLatin1());
        if (!reply.location.isEmpty())
            responder->writeHeader("Location", reply.location);
        responder->writeBody("", 0);
        alive->write(reply.body);
        listenerOf(alive)->answerWritten(alive);
    };
    if (delayMs > 0)
        QTimer::singleShot(delayMs, this, write);
    else
        write();
}

void FaultyServer::relay(const QHttpServerRequest& request, const std::shared_ptr<QHttpServerResponder>& responder,
    QTcpSocket* socket, int delayMs)
{
    QElapsedTimer arrived;
    arrived.start();
    QUrl url(baseUrl());
    url.setPath(request.url().path(QUrl::FullyEncoded), QUrl::TolerantMode);
    url.setQuery(request.url().query(QUrl::FullyEncoded), QUrl::TolerantMode);
    QNetworkRequest inner(url);
    inner.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : request.headers()) {
        if (!ownHeader(name))
            inner.setRawHeader(name, value);
    }
    inner.setRawHeader(relayHeader, "1");
    QNetworkReply* innerReply = request.method() == QHttpServerRequest::Method::Post
        ? relays->post(inner, request.body())
        : relays->get(inner);
    const QPointer<QTcpSocket> alive(socket);
    connect(innerReply, &QNetworkReply::finished, this, [this, innerReply, responder, alive, delayMs, arrived] {
        innerReply->deleteLater();
        if (!alive)
            return;
        const int status = innerReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 0) {
            // The service gave no answer (it stops): neither does this.
            alive->abort();
            return;
        }
        Reply reply;
        reply.status = status;
        reply.mimeType = innerReply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        reply.location = innerReply->rawHeader("Location");
        reply.body = innerReply->readAll();
        answer(responder, alive, reply, int(qMax<qint64>(0, delayMs - arrived.elapsed())));
    });
}

ServiceServer::Reply FaultyServer::redirection(const QString& path) const
{
    Reply reply;
    reply.status = path.startsWith(QLatin1String("r301/")) ? 301 : 302;
    // The decoded path is encoded again for the header and escaped for the page.
    QUrl target(baseUrl());
    target.setPath(QLatin1Char('/') + path.mid(5), QUrl::DecodedMode);
    reply.location = target.toEncoded();
    reply.mimeType = "text/html; charset=utf-8";
    reply.body = "<html><body>Moved to <a href=\"" + QString::fromLatin1(reply.location).toHtmlEscaped().toUtf8()
        + "\">here</a>.</body></html>\n";
    return reply;
}

namespace {

bool writeFile(const char* path, const QByteArray& text)
{
    const int file = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool written = file >= 0 && ::write(file, text.constData(), size_t(text.size())) == text.size();
    if (file >= 0)
        ::close(file);
    return written;
}

// A mount namespace of this process's own, in which its mounts are seen by it alone: as root, or
// else as root of a user namespace of its own that maps the user it runs as.
bool ownMountNamespace()
{
    if (::unshare(CLONE_NEWNS) == 0)
        return true;
    const QByteArray user = QByteArray::number(::getuid());
    const QByteArray group = QByteArray::number(::getgid());
    return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && writeFile("/proc/self/setgroups", "deny")
        && writeFile("/proc/self/uid_map", "0 " + user + " 1") && writeFile("/proc/self/gid_map", "0 " + group + " 1");
}

} // namespace

bool limitTemporaryRoom()
{
    const QByteArray room = qgetenv("QUORVANE_TEST_TMPDIR_ROOM");
    if (room.isEmpty())
        return true;
    const QByteArray folder = qgetenv("TMPDIR");
    const QByteArray options = "size=" + room + ",mode=0700";
    if (folder.isEmpty() || !ownMountNamespace() || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("quorvane-test-tmp", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        std::fprintf(stderr, "quorvane-service-test: cannot mount a temporary folder of %s bytes at \"%s\": %s\n",
            room.constData(), folder.constData(), folder.isEmpty() ? "TMPDIR is not set" : std::strerror(errno));
        return false;
    }
    return true;
}
