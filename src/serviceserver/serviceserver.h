#pragma once

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "protocol/servicepaths.h"
#include "serviceserver/attemptlimiter.h"
#include "serviceserver/guardedtcpserver.h"
#include "serviceserver/passwordcache.h"
#include "serviceserver/requestlog.h"
#include "serviceserver/signinlimits.h"
#include "serviceserver/workerpool.h"

class ProxySocket;
class QIODevice;
class QTcpSocket;
class ServiceStore;
struct ServiceConfig;

// The service's HTTP side on Qt HttpServer: the synchronisation endpoints, the update record, the
// feedback form, the installer download with its cloud-disk page, the health check and the home page,
// each a row of the route table, plus a request log.
//
// Sockets, the request log and the config file are the main thread's. What needs the store (the
// synchronisation endpoints, feedback, the health check) runs on a pool of workers, and the answer
// comes back to the main thread to be written; a connection's answers are written in the order of
// its requests. The synchronisation requests of one account are merged one after the other in the
// order they arrived; the password is checked first, on any worker, and only then is the change set
// decoded.
class ServiceServer : public QAbstractHttpServer {
    Q_OBJECT

public:
    // What the service is started with; the command line's defaults are these.
    struct Options {
        quint16 port = ServicePaths::DevelopmentPort;
        QString configPath;
        // One JSON line per request: its number in the order requests arrived, method, path,
        // headers in the order they arrived, form fields (passwords masked, values over 64 KiB as
        // their size) and the outcome. Empty: no log.
        QString requestLogPath;
        // Threads that serve the requests that need the store: one a core, at least minimumWorkers.
        static constexpr int minimumWorkers = 2;
        int workers = defaultWorkers();
        // What a request, a connection and an address may hold of the service, and for how long
        // (largePaths is the server's own).
        GuardedTcpServer::Limits limits;
        // How long a verified password is remembered (0: never).
        int passwordCacheSeconds = 300;
        // Wrong passwords, after which a sign-in's password is not checked but answered as too many
        // attempts (SignInLimits tells how they are counted).
        SignInLimits::Limits signIn;
        // Feedback forms an hour from one address (0: no limit).
        int feedbackPerHour = 20;
        // The Unix socket the reverse proxy connects through, whose X-Forwarded-For alone names the
        // client, and the group it is opened to (empty: none; the service's own group).
        QString proxySocketPath;
        QString proxySocketGroup;
        // How the home page names the store in the command that adds an account, e.g.
        // {"--data", "/path/service.db"}.
        QStringList storeArguments;

        static int defaultWorkers();
    };

    struct Reply {
        int status = 200;
        QByteArray mimeType = "text/plain; charset=utf-8";
        QByteArray body;
        QByteArray location;
        // In place of body: a reply read from its start as the client takes it.
        std::shared_ptr<QIODevice> stream;
    };

    explicit ServiceServer(ServiceStore* store, QObject* parent = nullptr);
    ~ServiceServer() override;

    // Listens on 127.0.0.1 (port 0: a free port), and on the proxy's socket when one is given; false
    // with what it could not listen on and why.
    bool start(const Options& options, QString* error);
    // "http://127.0.0.1:<port>/".
    QString baseUrl() const;

    // Takes no new connections, answers the requests received, then emits stopped(). Connections
    // still sending a request after the request time-out are closed. A server built on this one
    // that holds requests of its own ends them here.
    virtual void stop();

    // Whether text has a control character (CR and LF that would end a header line, NUL, and the
    // rest of C0, DEL and C1): a decoded path or an account name with one names nothing here (a path
    // is answered 400) and must never reach a header, a page, a terminal or the store.
    static bool hasControlCharacter(const QString& text);

signals:
    void stopped();

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

    // The request log, open once start() has opened it, and the number of requests that arrived: a
    // server built on this one that answers requests of its own logs them here, numbered in the
    // same order.
    RequestLog requestLog;
    quint64 arrivals = 0;

private:
    struct Job;
    using JobPtr = std::shared_ptr<Job>;
    // A path, the method it takes and what answers it: on the main thread, or by handing the job to
    // a worker.
    struct Route {
        QString path;
        QHttpServerRequest::Method method;
        std::function<void(const JobPtr&, const ServiceConfig&)> handle;
    };

    // The steps of a request's arrival: the job that answers it, queued behind the connection's
    // earlier ones; who the client is (the address that the limits count).
    JobPtr receive(const QHttpServerRequest& request, QTcpSocket* socket);
    void identifyClient(Job& job, const QHttpServerRequest& request, QTcpSocket* socket);
    void route(const JobPtr& job, QHttpServerRequest::Method method, const ServiceConfig& config);
    // The handlers of the route table.
    void signIn(const JobPtr& job);
    void feedback(const JobPtr& job);
    void health(const JobPtr& job);
    void updateRecord(const JobPtr& job, const ServiceConfig& config);
    Reply installer(qint64 size, const QString& script);
    Reply homePage(bool local) const;

    // Runs work on a worker; its reply comes back to finish() on the main thread.
    void runOnWorker(const JobPtr& job, std::function<Reply()> work);
    // The job's answer is ready: written once the answers before it on its connection are.
    void finish(const JobPtr& job, Reply reply);
    // Answers with an HTTP error status and a line of text.
    void refuse(const JobPtr& job, int status, const QByteArray& text);
    void flush(QTcpSocket* socket);
    void write(const JobPtr& job);
    // Hands the socket's streamed answer on, a piece whenever the client has taken the one before.
    void pump(QTcpSocket* socket);
    // The job's answer has been handed to socket, all of it.
    void written(QTcpSocket* socket, const Job& job);

    // The synchronisation of an account: the password checked on a worker, then the merge once the
    // account's earlier requests are done.
    void startSynchronisation(const JobPtr& job);
    void authenticated(const JobPtr& job, bool ok, qint64 account, const QByteArray& refusal);
    void nextOfAccount(const QString& name);
    // The account that the form's user name and password name, from the cache or the store (on a
    // worker); false with *refusal, the JSON error to answer, when they do not match an account or
    // the store cannot be read.
    bool verify(const QByteArray& body, qint64* account, QString* userId, QByteArray* refusal);

    // Lets job's password be checked as the limits of wrong passwords allow: then() runs with an empty
    // refusal at once, or once the attempts under way leave room or the store has told the limits
    // what they need (the job waits until then), or with the answer "too many attempts" when the
    // limits leave no check at all.
    void whenAdmitted(const JobPtr& job, std::function<void(const QByteArray& tooMany)> then);
    // Asks again for the jobs waiting for what keys name (SignInLimits::changed).
    void admitWaiting(const QStringList& keys);
    // A sign-in no account can have: no name or password, one longer than any, a control character
    // in the name.
    static bool isImpossibleSignIn(const QByteArray& body, const QString& name);
    // Settles job's attempt once its password has been checked (ok: it was right); on a worker.
    void settleAttempt(const JobPtr& job, bool ok, const QByteArray& refusal);
    // Says once that a peer not taken as a proxy sends X-Forwarded-For: its clients all count as it.
    void warnOfForwarding(const QHostAddress& peer);
    // The listener that the connection came through.
    GuardedTcpServer* guardOf(QTcpSocket* socket) const;
    void stopWhenDone();

    void logRefused(const QString& outcome);

    ServiceStore* store;
    Options options;
    quint16 port = 0;
    GuardedTcpServer* tcp = nullptr;
    // The reverse proxy's listener on its Unix socket (null: none).
    GuardedTcpServer* proxy = nullptr;
    std::unique_ptr<ProxySocket> proxySocket;
    // The first peer that sent X-Forwarded-For without being the proxy (empty: none did).
    QString forwardingPeer;
    QByteArray installerBody;
    QString installerBodyScript;
    std::unique_ptr<PasswordCache> passwords;
    std::vector<Route> routes;
    // Requests not answered yet, of every connection (also those gone).
    int pending = 0;
    bool stopping = false;
    std::unique_ptr<SignInLimits> signInLimits;
    // Sign-ins and synchronisations whose password waits, by what they wait for: the attempts under
    // way of a count, or the store's answer.
    QHash<QString, std::deque<std::pair<JobPtr, std::function<void(const QByteArray&)>>>> waitingFor;
    AttemptLimiter feedbackByAddress { 60 * 60 * 1000, 50000 };
    // Each connection's requests that are not answered yet, in order.
    QHash<QTcpSocket*, std::deque<JobPtr>> unanswered;
    // The request of each connection whose answer is being streamed to it.
    QHash<QTcpSocket*, JobPtr> streams;
    // Each account name's synchronisation requests, in the order they arrived; the first is merged.
    QHash<QString, std::deque<JobPtr>> accountQueues;
    // Last: waited for, and its threads ended, before anything the workers use goes away.
    WorkerPool workers;
};
