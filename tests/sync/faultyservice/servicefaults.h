#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>

#include "serviceserver/requestlog.h"
#include "serviceserver/serviceserver.h"

class QHttpServerResponder;
class QNetworkAccessManager;
class QTcpSocket;

// The service with what the tests of the program make it do wrong, read from the configuration file
// at every request like the rest of it: {"faults": {"<path>": fault}}, a fault for every request of
// that path, an object with one of
//   {"hang": true}                 never answer (the connection stays open, and its later requests
//                                  wait behind it),
//   {"close": true}                close the connection without an answer,
//   {"status": 500}                answer with that HTTP status (with "location": "http://…",
//                                  a redirection there),
//   {"body": "<html>…"}            answer 200 with that text instead of the endpoint's own,
//   {"error": 7, "message": "m"}   answer 200 with that JSON error object,
// and optionally {"delay": ms}: the answer is sent that much later (with none of the above, the
// service's own answer: the request is passed on to the service through a connection of its own,
// which the request log shows in place of the client's).
// Besides, a chain of redirections for the installer download: r302/r301/<path> answers 302 to
// r301/<path>, which answers 301 to <path>.
// What it answers itself it logs in the service's request log as the service does, numbered in an
// order of its own.
class FaultyServer : public ServiceServer {
public:
    FaultyServer(ServiceStore* store, const ServiceServer::Options& options);
    ~FaultyServer() override;

    // Closes the connections it holds, then stops as the service does.
    void stop() override;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    // The connection's request, and every later one, is never answered.
    void hold(QTcpSocket* socket);
    // Answers through responder with reply, delayMs later.
    void answer(
        const std::shared_ptr<QHttpServerResponder>& responder, QTcpSocket* socket, const Reply& reply, int delayMs);
    // Answers through responder with the service's own answer to request, delayMs after it arrived.
    void relay(const QHttpServerRequest& request, const std::shared_ptr<QHttpServerResponder>& responder,
        QTcpSocket* socket, int delayMs);
    Reply redirection(const QString& path) const;

    QString configPath;
    QSet<QTcpSocket*> held;
    QNetworkAccessManager* relays = nullptr;
};

// With QUORVANE_TEST_TMPDIR_ROOM=<bytes> in the environment: the temporary folder (TMPDIR, which
// must be an empty folder) is a file system of that size, this process's own, that fills up as a
// disk does. Called first thing, while the process has one thread; false, having said why, when
// the process may not mount one.
bool limitTemporaryRoom();
