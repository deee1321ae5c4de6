#include "serviceserver/serviceserver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <utility>

#include "protocol/servicepaths.h"
#include "protocol/syncprotocol.h"
#include "serviceserver/formbody.h"
#include "serviceserver/guardedtcpserver.h"
#include "serviceserver/proxysocket.h"
#include "serviceserver/replyspool.h"
#include "serviceserver/requestlog.h"
#include "serviceserver/serviceconfig.h"
#include "servicestore/servicestore.h"

// A request, from its arrival until its answer is written.
struct ServiceServer::Job {
    // Its place in the order requests arrived.
    quint64 number = 0;
    QPointer<QTcpSocket> socket;
    // The client's address (named by the trusted proxy when it came through one), and whether it is
    // this computer itself, not through a proxy.
    QHostAddress address;
    bool local = false;
    std::shared_ptr<QHttpServerResponder> responder;
    QString path;
    // The form, until the work that needs it has taken what it needs.
    QByteArray body;
    // What the request log says of it, gathered as it arrived.
    QJsonObject logEntry;

    // A sign-in or synchronisation request: the account name it is for (and queued under), and how
    // far it is.
    enum class Stage { Checking, Ready, Merging };
    QString accountName;
    Stage stage = Stage::Checking;
    qint64 account = 0;
    // The name's key for the limits, worked out once, and what it was counted against as a wrong
    // password until its password is checked.
    QString nameKey;
    SignInLimits::Attempt attempt;

    // The client asked for its connection to end with this answer (HTTP/1.0 without keep-alive, or
    // "Connection: close").
    bool closeAfter = false;
    bool done = false;
    Reply reply;
};

namespace {

namespace Field = SyncProtocol::Field;

// No account name, password or time of a request is longer, encoded; longer ones are not decoded.
const qsizetype maxCredentialBytes = 4096;
const qsizetype maxTimeBytes = 256;
// How long the runs of an account are kept one by one.
const int runsKeptDays = 30;
// A reply larger than this waits in a file for its client, and goes to it in pieces of this size.
const qint64 replyChunkBytes = 64 * 1024;

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray errorObject(int code, const QString& message)
{
    return json({ { SyncProtocol::Key::Error, code }, { SyncProtocol::Key::Message, message } });
}

// Made once: every sign-in starts from it and is told from the other refusals by it.
const QByteArray& badCredentials()
{
    static const QByteArray text = errorObject(ServiceStore::BadCredentials, QStringLiteral("用户名或密码错误"));
    return text;
}

// A sign-in refused unchecked: never told as a wrong password, which would make the owner doubt a
// right one. It says when the limit lets up: in minutes, in hours when that is long.
QByteArray tooManyAttempts(qint64 waitMs)
{
    const qint64 minutes = qMax<qint64>(1, (waitMs + 59999) / 60000);
    if (minutes <= 120)
        return errorObject(
            SyncProtocol::TooManyAttempts, QStringLiteral("尝试次数过多，请 %1 分钟后再试").arg(minutes));
    return errorObject(
        SyncProtocol::TooManyAttempts, QStringLiteral("尝试次数过多，请 %1 小时后再试").arg((minutes + 59) / 60));
}

// A word of a shell command as a user can paste it: as it is when the shell takes it so, otherwise
// in single quotes.
QString shellWord(const QString& word)
{
    static const QRegularExpression plain(
        QStringLiteral("^[\\w./:@%+=,-]+$"), QRegularExpression::UseUnicodePropertiesOption);
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The answer to a feedback form from an address that has sent its share of the hour.
QByteArray tooManyFeedbacks()
{
    return "Too many feedback forms from this address; try again later\n";
}

const QByteArray jsonType = "application/json; charset=utf-8";
const QByteArray htmlType = "text/html; charset=utf-8";

// The cloud-disk page: the one link the update dialog searches for.
ServiceServer::Reply panPage(const QString& link)
{
    ServiceServer::Reply reply;
    reply.mimeType = htmlType;
    reply.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Quorvane记账 网盘</title></head>"
                 "<body><p>Quorvane记账 安装程序</p><p><a href=\""
        + link.toHtmlEscaped().toUtf8() + "\">下载</a></p></body></html>\n";
    return reply;
}

// Whether the request asks for its connection to be closed once it is answered: HTTP/1.0 keeps a
// connection only when asked to, HTTP/1.1 unless asked not to. version is that of the request line.
bool closesAfterAnswer(const QByteArray& version, const QHttpServerRequest& request)
{
    QList<QByteArray> options;
    for (const auto& header : request.headers()) {
        if (header.first.compare("Connection", Qt::CaseInsensitive) == 0) {
            for (const QByteArray& option : header.second.split(','))
                options << option.trimmed().toLower();
        }
    }
    return options.contains("close") || (version == "HTTP/1.0" && !options.contains("keep-alive"));
}

} // namespace

ServiceServer::ServiceServer(ServiceStore* store, QObject* parent)
    : QAbstractHttpServer(parent)
    , store(store)
{
    using Method = QHttpServerRequest::Method;
    const Method get = Method::Get;
    const Method post = Method::Post;
    routes = {
        { ServicePaths::UserId, post, [this](const JobPtr& job, const ServiceConfig&) { signIn(job); } },
        { ServicePaths::Sync, post, [this](const JobPtr& job, const ServiceConfig&) { startSynchronisation(job); } },
        { ServicePaths::Feedback, post, [this](const JobPtr& job, const ServiceConfig&) { feedback(job); } },
        { QLatin1String(ServiceConfig::healthPath), get,
            [this](const JobPtr& job, const ServiceConfig&) { health(job); } },
        { ServicePaths::Version, get,
            [this](const JobPtr& job, const ServiceConfig& config) { updateRecord(job, config); } },
        { QLatin1String(ServiceConfig::installerPath), get,
            [this](const JobPtr& job, const ServiceConfig& config) {
                finish(job, installer(config.installerSize, config.installerScript));
            } },
        { QLatin1String(ServiceConfig::panPath), get,
            [this](const JobPtr& job, const ServiceConfig& config) { finish(job, panPage(config.panLink)); } },
        { QString(), get, [this](const JobPtr& job, const ServiceConfig&) { finish(job, homePage(job->local)); } },
    };
}

int ServiceServer::Options::defaultWorkers()
{
    return qMax(minimumWorkers, QThread::idealThreadCount());
}

// The workers, which use the store, the password cache and this object to hand back their answers,
// are the last member: their pool, gone first, waits for them and ends their threads.
ServiceServer::~ServiceServer() = default;

bool ServiceServer::start(const Options& serverOptions, QString* error)
{
    options = serverOptions;
    if (!options.requestLogPath.isEmpty() && !requestLog.open(options.requestLogPath, error))
        return false;
    passwords = std::make_unique<PasswordCache>(options.passwordCacheSeconds, 10000);
    signInLimits = std::make_unique<SignInLimits>(store, options.signIn);
    connect(signInLimits.get(), &SignInLimits::changed, this, &ServiceServer::admitWaiting, Qt::QueuedConnection);
    signInLimits->start();
    // Runs older than a month are folded into one per account, now and then, on a worker.
    auto* forgetting = new QTimer(this);
    const auto forget = [this] {
        workers.start([this] { store->forgetRunsBefore(QDateTime::currentDateTimeUtc().addDays(-runsKeptDays)); });
    };
    connect(forgetting, &QTimer::timeout, this, forget);
    forgetting->start(60 * 60 * 1000);
    QTimer::singleShot(60 * 1000, this, forget);
    // Threads stay, and with them their database connections.
    workers.setMaxThreadCount(qMax(1, options.workers));

    GuardedTcpServer::Limits limits = options.limits;
    limits.largePaths = QStringList { ServicePaths::Sync };
    tcp = new GuardedTcpServer(limits, this);
    connect(tcp, &GuardedTcpServer::refused, this, &ServiceServer::logRefused);
    if (!tcp->listen(QHostAddress::LocalHost, options.port)) {
        *error = QStringLiteral("127.0.0.1:%1: ").arg(options.port) + tcp->errorString();
        delete tcp;
        tcp = nullptr;
        return false;
    }
    port = tcp->serverPort();
    bind(tcp);
    if (!options.proxySocketPath.isEmpty()) {
        proxySocket = std::make_unique<ProxySocket>();
        const int descriptor = proxySocket->listen(options.proxySocketPath, options.proxySocketGroup, error);
        if (descriptor < 0)
            return false;
        // Every connection here is the proxy's, which limits each of its clients itself.
        limits.maxPerAddress = 0;
        limits.maxConnectionsPerAddress = 0;
        proxy = new GuardedTcpServer(limits, this);
        connect(proxy, &GuardedTcpServer::refused, this, &ServiceServer::logRefused);
        if (!proxy->setSocketDescriptor(descriptor)) {
            *error = options.proxySocketPath + QStringLiteral(": ") + proxy->errorString();
            ::close(descriptor);
            return false;
        }
        bind(proxy);
    }
    return true;
}

QString ServiceServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

bool ServiceServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const JobPtr job = receive(request, socket);
    identifyClient(*job, request, socket);
    if (request.method() == QHttpServerRequest::Method::Post)
        job->body = request.body();
    const bool refusedPath = hasControlCharacter(job->path);
    if (requestLog.isOpen())
        job->logEntry
            = RequestLog::entry(job->number, job->address, request, job->path, refusedPath ? QByteArray() : job->body);
    if (refusedPath)
        refuse(job, 400, "Bad request\n");
    else
        route(job, request.method(), ServiceConfig::load(options.configPath, baseUrl()));
    return true;
}

ServiceServer::JobPtr ServiceServer::receive(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const QByteArray version = guardOf(socket)->requestReceived(socket);
    auto job = std::make_shared<Job>();
    job->number = ++arrivals;
    job->socket = socket;
    job->closeAfter = closesAfterAnswer(version, request);
    ++pending;
    // Made now: the answer may be written long after this returns, from the same request object,
    // which lives as long as its connection.
    job->responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    job->path = request.url().path(QUrl::FullyDecoded).mid(1);
    if (!unanswered.contains(socket)) {
        connect(socket, &QObject::destroyed, this, [this, socket] {
            unanswered.remove(socket);
            streams.remove(socket);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
    }
    unanswered[socket].push_back(job);
    return job;
}

void ServiceServer::identifyClient(Job& job, const QHttpServerRequest& request, QTcpSocket* socket)
{
    QByteArray forwarded;
    for (const auto& header : request.headers()) {
        if (header.first.compare("X-Forwarded-For", Qt::CaseInsensitive) == 0)
            forwarded += (forwarded.isEmpty() ? "" : ",") + header.second;
    }
    if (proxy && socket->parent() == proxy) {
        // The address the proxy adds last to X-Forwarded-For is the one its client came from (what a
        // client wrote there itself comes before). A Unix socket has no address of its own.
        job.address = QHostAddress(QString::fromLatin1(forwarded.split(',').constLast().trimmed()));
        job.local = false;
        return;
    }
    // Over TCP anyone on this computer may connect and write any X-Forwarded-For: it is believed
    // from nobody.
    job.address = socket->peerAddress();
    job.local = (job.address.isEqual(QHostAddress::LocalHost) || job.address.isEqual(QHostAddress::LocalHostIPv6))
        && forwarded.isEmpty();
    if (!forwarded.isEmpty())
        warnOfForwarding(job.address);
}

void ServiceServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Not reached (every request is handled above), but answered all the same.
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.write(
        QByteArray("Not found\n"), QByteArray("text/plain; charset=utf-8"), QHttpServerResponder::StatusCode::NotFound);
}

bool ServiceServer::hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            return true;
    }
    return false;
}

void ServiceServer::route(const JobPtr& job, QHttpServerRequest::Method method, const ServiceConfig& config)
{
    const QString& path = job->path;
    const auto found
        = std::find_if(routes.cbegin(), routes.cend(), [&](const Route& route) { return path == route.path; });
    if (found == routes.cend())
        refuse(job, 404, "Not found\n");
    else if (found->method != method)
        refuse(job, 405, "Method not allowed\n");
    else
        found->handle(job, config);
}

void ServiceServer::signIn(const JobPtr& job)
{
    job->accountName = FormBody::firstText(job->body, Field::Username.latin1(), maxCredentialBytes);
    if (isImpossibleSignIn(job->body, job->accountName)) {
        signInLimits->countImpossible(job->address.toString());
        job->body = QByteArray();
        Reply refused;
        refused.mimeType = jsonType;
        refused.body = badCredentials();
        finish(job, refused);
        return;
    }
    job->nameKey = SignInLimits::nameKey(job->accountName);
    whenAdmitted(job, [this, job](const QByteArray& tooMany) {
        if (!tooMany.isEmpty()) {
            Reply refused;
            refused.mimeType = jsonType;
            refused.body = tooMany;
            finish(job, refused);
            return;
        }
        runOnWorker(job, [this, job, body = std::exchange(job->body, QByteArray())] {
            qint64 account = 0;
            QString userId;
            QByteArray refusal;
            Reply reply;
            reply.mimeType = jsonType;
            const bool ok = verify(body, &account, &userId, &refusal);
            settleAttempt(job, ok, refusal);
            reply.body = ok ? json({ { SyncProtocol::Key::UserId, userId } }) : refusal;
            return reply;
        });
    });
}

void ServiceServer::feedback(const JobPtr& job)
{
    if (options.feedbackPerHour > 0) {
        const QString address = job->address.toString();
        if (feedbackByAddress.count(address) >= options.feedbackPerHour) {
            refuse(job, 429, tooManyFeedbacks());
            return;
        }
        feedbackByAddress.add(address);
    }
    runOnWorker(job, [this, body = std::exchange(job->body, QByteArray())] {
        const FormBody form(body, { "email", "subject", "content" });
        const QString content = QString::fromUtf8(form.bytes(form.find("content")));
        const bool stored = !content.isEmpty()
            && store->addFeedback(QString::fromUtf8(form.bytes(form.find("email"))),
                QString::fromUtf8(form.bytes(form.find("subject"))), content);
        Reply reply;
        reply.body = stored ? "success" : "failed: no feedback stored";
        return reply;
    });
}

void ServiceServer::health(const JobPtr& job)
{
    runOnWorker(job, [this] {
        Reply reply;
        reply.mimeType = jsonType;
        // A store that reads but cannot take a write (a full disk, a read-only database) cannot
        // serve a synchronisation either.
        const bool available = store->isAvailable() && store->isWritable();
        reply.status = available ? 200 : 503;
        reply.body
            = json({ { QStringLiteral("status"), available ? QStringLiteral("ok") : QStringLiteral("unavailable") } });
        return reply;
    });
}

void ServiceServer::updateRecord(const JobPtr& job, const ServiceConfig& config)
{
    Reply reply;
    reply.mimeType = jsonType;
    reply.body = json(config.update);
    if (config.updateConfigured
        && !(config.update.contains(QLatin1String("sha256")) && config.update.contains(QLatin1String("signature"))))
        std::fprintf(stderr,
            "quorvane-service: warning: the configured update record has no \"sha256\" and \"signature\" of its "
            "file; served as it is, and the program offers no such release\n");
    finish(job, reply);
}

void ServiceServer::refuse(const JobPtr& job, int status, const QByteArray& text)
{
    job->body = QByteArray();
    Reply reply;
    reply.status = status;
    reply.body = text;
    finish(job, reply);
}

ServiceServer::Reply ServiceServer::homePage(bool local) const
{
    Reply reply;
    reply.mimeType = htmlType;
    // The commands that add an account to the very file this service reads, for the household's own
    // computer; where the program and its store are is nobody else's business.
    QStringList words { QCoreApplication::applicationFilePath() };
    words += options.storeArguments.isEmpty() ? QStringList { QStringLiteral("--data"), store->path() }
                                              : options.storeArguments;
    for (QString& word : words)
        word = shellWord(word);
    if (!local)
        words
            = QStringList { QStringLiteral("quorvane-service"), QStringLiteral("--store"), QStringLiteral("存储位置") };
    const QString command = (words.join(QLatin1Char(' ')) + QStringLiteral(" --add-user 用户名")).toHtmlEscaped();
    // What the service said on its output once, for whoever looks after it from this computer.
    QByteArray warning;
    if (local && !forwardingPeer.isEmpty()) {
        const QByteArray peer = forwardingPeer.toHtmlEscaped().toUtf8();
        warning = "<p><strong>注意：</strong>来自 " + peer
            + " 的请求带有 X-Forwarded-For，但服务只相信从代理专用的套接字连来的代理：这个代理后面的每个客户端"
              "都算作 "
            + peer
            + "，共用一个地址的各项限制（密码错误次数、反馈次数、同时的请求和连接）。请让代理经服务的 "
              "<code>--proxy-socket 路径</code> 连接（tools/deploy/nginx/quorvane-service.conf 是个例子）。</p>";
    }
    reply.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Quorvane记账</title></head><body>"
                 "<h1>Quorvane记账 同步服务</h1>"
        + warning + "<p>账号由服务的管理员创建：<code>" + command.toUtf8()
        + "</code>，然后按提示输入密码（输入时不显示）；脚本可从标准输入的第一行提供密码：<code>" + command.toUtf8()
        + " &lt; 密码文件</code>。"
          "请勿把密码写在命令行上：本机的其他用户都能看到。</p>"
          "<h2>同步的规则</h2><ul>"
          "<li>每条记录（账目、账户、分类、借款人、成员）都带有修改时间，精确到秒。同一条记录以修改时间较晚的"
          "为准，删除也算一次修改。</li>"
          "<li>两台设备（或同一台设备的两次修改）在同一秒内把同一条记录改成了不同的内容，修改时间相同：以后到达"
          "服务的那次上传为准。服务把它的修改时间往后推一秒再保存，并发给这个账号的每一台设备，包括上传它的"
          "那一台，所以每台设备同步后都保存同一个结果。</li>"
          "<li>服务不保存比自己的时钟晚五分钟以上的修改时间：时钟快了的设备上传的这种修改，按服务收到它的时间"
          "保存，并发回给上传它的设备。设备的时钟和服务相差五分钟以上时，同步照常完成，设备会提示时钟不准。"
          "设备自己记着还没上传的修改，不看时钟，所以时钟慢了或调过之后做的修改也都会上传。</li>"
          "<li>每台设备还缺哪些记录，由服务自己记录的同步进度决定，不比较设备和服务的时钟，所以设备时钟不准"
          "或被调整过都不会漏掉别的设备的修改。服务无法判断时（第一次同步、换了账号的账本），会把账号的全部"
          "记录发给设备；设备只接受比自己更晚的修改（自己的修改时间比服务的时钟晚五分钟以上的除外），多发不会"
          "改坏数据。</li>"
          "</ul></body></html>\n";
    return reply;
}

bool ServiceServer::verify(const QByteArray& body, qint64* account, QString* userId, QByteArray* refusal)
{
    *refusal = badCredentials();
    const FormBody form(body, { Field::Username.latin1(), Field::Password.latin1() });
    bool nameTooLong = false;
    bool passwordTooLong = false;
    QString name = form.text(Field::Username.latin1(), maxCredentialBytes, &nameTooLong);
    const QString password = form.text(Field::Password.latin1(), maxCredentialBytes, &passwordTooLong);
    if (nameTooLong || passwordTooLong)
        return false;
    // No account has such a name, and it is never sent to the store (whose driver may write it into
    // a statement's text); it costs the hash of an unknown name all the same.
    if (hasControlCharacter(name))
        name = QString();
    if (passwords->find(name, password, account, userId))
        return true;
    ServiceStore::Failure failure;
    *userId = store->authenticate(name, password, account, &failure);
    if (userId->isEmpty()) {
        // A store that cannot be read is not a wrong password: the client is told so.
        if (failure.code != 0)
            *refusal = errorObject(failure.code, failure.message);
        return false;
    }
    passwords->remember(name, password, *account, *userId);
    return true;
}

void ServiceServer::startSynchronisation(const JobPtr& job)
{
    // The queue is chosen here, in the order requests arrive; the name is the first field the
    // program sends, so little of the body is looked at on this thread.
    job->accountName = FormBody::firstText(job->body, Field::Username.latin1(), maxCredentialBytes);
    accountQueues[job->accountName].push_back(job);
    if (isImpossibleSignIn(job->body, job->accountName)) {
        signInLimits->countImpossible(job->address.toString());
        authenticated(job, false, 0, badCredentials());
        return;
    }
    job->nameKey = SignInLimits::nameKey(job->accountName);
    whenAdmitted(job, [this, job](const QByteArray& tooMany) {
        if (!tooMany.isEmpty()) {
            authenticated(job, false, 0, tooMany);
            return;
        }
        // Checked at once, at the same time as the account's earlier requests are merged; the change
        // set is not touched.
        workers.start([this, job, body = job->body]() mutable {
            qint64 account = 0;
            QString userId;
            QByteArray refusal;
            const bool ok = verify(body, &account, &userId, &refusal);
            body = QByteArray();
            settleAttempt(job, ok, refusal);
            QMetaObject::invokeMethod(
                this,
                [this, job = std::move(job), ok, account, refusal = std::move(refusal)] {
                    authenticated(job, ok, account, refusal);
                },
                Qt::QueuedConnection);
        });
    });
}

void ServiceServer::authenticated(const JobPtr& job, bool ok, qint64 account, const QByteArray& refusal)
{
    if (!ok) {
        auto& queue = accountQueues[job->accountName];
        queue.erase(std::remove(queue.begin(), queue.end(), job), queue.end());
        job->body = QByteArray();
        Reply refused;
        refused.mimeType = jsonType;
        refused.body = refusal;
        finish(job, refused);
    } else {
        job->account = account;
        job->stage = Job::Stage::Ready;
    }
    nextOfAccount(job->accountName);
}

void ServiceServer::nextOfAccount(const QString& name)
{
    const auto queue = accountQueues.find(name);
    if (queue == accountQueues.end())
        return;
    if (queue->empty()) {
        accountQueues.erase(queue);
        return;
    }
    const JobPtr head = queue->front();
    if (head->stage != Job::Stage::Ready)
        return;
    head->stage = Job::Stage::Merging;
    // Made here, so that it belongs to this thread, which writes it to the client and lets it go.
    auto spool = std::make_shared<ReplySpool>(replyChunkBytes);
    spool->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    workers.start([this, head, spool, body = std::exchange(head->body, QByteArray())]() mutable {
        Reply reply;
        reply.mimeType = jsonType;
        bool stored = false;
        {
            const FormBody form(body, { Field::SyncTime.latin1(), Field::ClientTime.latin1(), Field::Data.latin1() });
            const QString syncTime = form.text(Field::SyncTime.latin1(), maxTimeBytes);
            const QString clientTime = form.text(Field::ClientTime.latin1(), maxTimeBytes);
            // The change set decoded once, into one byte array, and the form let go of.
            QByteArray data = form.bytes(form.find(Field::Data.latin1()));
            body = QByteArray();
            ServiceStore::Failure failure;
            stored = store->synchronise(head->account, syncTime, clientTime, data, spool.get(), &failure);
            if (!stored)
                reply.body = errorObject(failure.code, failure.message);
        }
        QMetaObject::invokeMethod(
            this,
            [this, head = std::move(head), reply = std::move(reply), spool = std::move(spool), stored]() mutable {
                auto& queue = accountQueues[head->accountName];
                if (!queue.empty() && queue.front() == head)
                    queue.pop_front();
                // The store has put the reply back at its start, checked, before it committed.
                if (stored)
                    reply.stream = std::move(spool);
                finish(head, std::move(reply));
                nextOfAccount(head->accountName);
            },
            Qt::QueuedConnection);
    });
}

void ServiceServer::runOnWorker(const JobPtr& job, std::function<Reply()> work)
{
    workers.start([this, job, work = std::move(work)]() mutable {
        Reply reply = work();
        // The work lets go of what it held here; the job itself is let go of on the main thread.
        work = nullptr;
        QMetaObject::invokeMethod(
            this, [this, job = std::move(job), reply = std::move(reply)]() mutable { finish(job, std::move(reply)); },
            Qt::QueuedConnection);
    });
}

void ServiceServer::finish(const JobPtr& job, Reply reply)
{
    --pending;
    job->reply = std::move(reply);
    requestLog.write(job->logEntry, QString::number(job->reply.status));
    job->done = true;
    if (job->socket)
        flush(job->socket);
    stopWhenDone();
}

void ServiceServer::flush(QTcpSocket* socket)
{
    const auto found = unanswered.find(socket);
    if (found == unanswered.end())
        return;
    // Answers go out in the order of the connection's requests, each once the one before is written.
    while (!found->empty() && found->front()->done && !streams.contains(socket)) {
        const JobPtr job = found->front();
        found->pop_front();
        write(job);
    }
}

void ServiceServer::write(const JobPtr& job)
{
    QTcpSocket* socket = job->socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    QHttpServerResponder& responder = *job->responder;
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(job->reply.status));
    responder.writeHeader("Content-Type", job->reply.mimeType);
    const qint64 length = job->reply.stream ? job->reply.stream->size() : job->reply.body.size();
    responder.writeHeader("Content-Length", QByteArray::number(length));
    // The service's time, by which a device tells that its own clock is off.
    responder.writeHeader("Date",
        QLocale::c()
            .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
            .toLatin1());
    if (!job->reply.location.isEmpty())
        responder.writeHeader("Location", job->reply.location);
    // The client opens a new connection for its next request, after the restart.
    if (stopping || job->closeAfter)
        responder.writeHeader("Connection", "close");
    responder.writeBody("", 0);
    if (job->reply.stream) {
        streams.insert(socket, job);
        pump(socket);
        return;
    }
    // Handed over as it is: the socket keeps a reference to a byte array of a chunk or more rather
    // than a copy, and lets go of it once it is sent.
    socket->write(std::exchange(job->reply.body, QByteArray()));
    written(socket, *job);
}

void ServiceServer::pump(QTcpSocket* socket)
{
    const auto found = streams.find(socket);
    if (found == streams.end())
        return;
    const JobPtr job = *found;
    QIODevice& stream = *job->reply.stream;
    // A piece more whenever the client has taken what was handed over: never more than a piece or
    // two of the reply held here for a client that reads slowly.
    while (socket->bytesToWrite() < replyChunkBytes && !stream.atEnd()) {
        const QByteArray piece = stream.read(replyChunkBytes);
        if (piece.isEmpty()) {
            std::fprintf(stderr, "quorvane-service: cannot read the reply: %s\n", qPrintable(stream.errorString()));
            socket->abort();
            return;
        }
        socket->write(piece);
    }
    if (!stream.atEnd()) {
        guardOf(socket)->answerContinued(socket);
        return;
    }
    streams.erase(found);
    job->reply.stream.reset();
    written(socket, *job);
    flush(socket);
}

void ServiceServer::written(QTcpSocket* socket, const Job& job)
{
    guardOf(socket)->answerWritten(socket);
    // Closed once what was handed over is sent; the connection's later requests go unanswered.
    if (job.closeAfter)
        socket->disconnectFromHost();
}

ServiceServer::Reply ServiceServer::installer(qint64 size, const QString& script)
{
    // A script that runs the configured lines (none by default), padded with comment lines to the
    // configured size.
    if (installerBody.size() != size || installerBodyScript != script) {
        installerBodyScript = script;
        QByteArray body = "#!/bin/sh\n# Quorvane记账 installer stand-in\n" + script.toUtf8();
        if (!body.endsWith('\n'))
            body += '\n';
        body += "exit 0\n";
        const QByteArray line = '#' + QByteArray(78, '-') + '\n';
        body.reserve(size);
        while (body.size() + line.size() <= size)
            body += line;
        body += QByteArray(qMax<qint64>(0, size - body.size()), '\n');
        installerBody = body.left(size);
    }
    Reply reply;
    reply.mimeType = "application/octet-stream";
    reply.body = installerBody;
    return reply;
}

void ServiceServer::logRefused(const QString& outcome)
{
    requestLog.write(QJsonObject(), outcome);
}

void ServiceServer::whenAdmitted(const JobPtr& job, std::function<void(const QByteArray& refusal)> then)
{
    // Decided here, as the request arrives and before anything of its password is looked at: over a
    // limit no password is checked, neither against the store nor against the remembered ones.
    qint64 waitMs = 0;
    QString waitFor;
    switch (signInLimits->admit(job->address.toString(), job->nameKey, &job->attempt, &waitMs, &waitFor)) {
    case SignInLimits::Admission::Checked:
        then(QByteArray());
        return;
    case SignInLimits::Admission::Waiting:
        waitingFor[waitFor].emplace_back(job, std::move(then));
        return;
    case SignInLimits::Admission::Refused:
        job->body = QByteArray();
        then(tooManyAttempts(waitMs));
        return;
    }
}

void ServiceServer::admitWaiting(const QStringList& keys)
{
    // In the order they came; those that still may not be checked wait again.
    for (const QString& key : keys) {
        auto waiting = waitingFor.take(key);
        for (auto& [job, then] : waiting)
            whenAdmitted(job, std::move(then));
    }
}

bool ServiceServer::isImpossibleSignIn(const QByteArray& body, const QString& name)
{
    // Answered at once, for nothing need be read to know it: no account has such a name, and no
    // account an empty password.
    return name.isEmpty() || hasControlCharacter(name)
        || FormBody::firstText(body, Field::Password.latin1(), maxCredentialBytes).isEmpty();
}

void ServiceServer::settleAttempt(const JobPtr& job, bool ok, const QByteArray& refusal)
{
    using Outcome = SignInLimits::Outcome;
    const Outcome outcome = ok ? Outcome::Right : refusal == badCredentials() ? Outcome::Wrong : Outcome::Unchecked;
    // Those waiting for it are asked again through SignInLimits::changed.
    signInLimits->settle(job->attempt, outcome);
}

void ServiceServer::warnOfForwarding(const QHostAddress& peer)
{
    if (!forwardingPeer.isEmpty())
        return;
    forwardingPeer = peer.toString();
    std::fprintf(stderr,
        "quorvane-service: warning: requests from %s carry X-Forwarded-For, which the service believes only "
        "from the proxy's socket: every client of that proxy counts as %s, one address for all the limits per "
        "address (wrong passwords, feedback, requests and connections at once). Let the proxy connect through "
        "--proxy-socket PATH (tools/deploy/nginx/quorvane-service.conf shows how).\n",
        qPrintable(forwardingPeer), qPrintable(forwardingPeer));
    std::fflush(stderr);
}

GuardedTcpServer* ServiceServer::guardOf(QTcpSocket* socket) const
{
    return proxy && socket->parent() == proxy ? proxy : tcp;
}

void ServiceServer::stop()
{
    if (stopping)
        return;
    stopping = true;
    for (GuardedTcpServer* guard : { tcp, proxy }) {
        if (!guard)
            continue;
        connect(guard, &GuardedTcpServer::drained, this, &ServiceServer::stopWhenDone);
        guard->stop();
    }
    // Each request under way has had its time to arrive whole by then, and a reply still being taken
    // its time to be read.
    QTimer::singleShot(options.limits.requestTimeoutMs, this, [this] {
        for (GuardedTcpServer* guard : { tcp, proxy }) {
            if (guard)
                guard->closeUnfinished();
        }
        for (QTcpSocket* socket : streams.keys())
            socket->abort();
    });
}

void ServiceServer::stopWhenDone()
{
    if (!stopping || pending > 0 || tcp->connectionCount() > 0 || (proxy && proxy->connectionCount() > 0))
        return;
    stopping = false;
    emit stopped();
}
