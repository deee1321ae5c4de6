// What quorvane-service's connections hold of it, tried from outside over real sockets: connections
// that send half a request and stop, HTTP/1.0 clients that expect the connection closed after the
// answer.
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <sys/resource.h>
#include <vector>

#include "rawclient.h"
#include "servicefixture.h"

namespace {

// Lets this process hold files more than the service's connection cap; false when it may not.
bool allowFiles(rlim_t wanted)
{
    rlimit files {};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < wanted && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = qMin<rlim_t>(files.rlim_max, wanted);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    return files.rlim_cur >= wanted;
}

} // namespace

class TestServiceConnections : public QObject {
    Q_OBJECT

private slots:
    void halfSentRequestsYieldFirst();
    void connectionsCloseWhenAsked_data();
    void connectionsCloseWhenAsked();
};

void TestServiceConnections::halfSentRequestsYieldFirst()
{
    // This process holds some 1,060 connections and the service its 1,000.
    if (!allowFiles(4096))
        QSKIP("this process may not open 4,096 files");
    ServiceFixture crowded;
    // Half-sent requests stay for as long as the test runs unless the service closes them itself.
    QVERIFY2(crowded.start({ "--request-timeout", "600" }), qPrintable(crowded.errorText()));
    QVERIFY(crowded.addUser("anna", "right password"));
    const QByteArray ask = "GET /client/pc.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    // A connection idle after its answer, and one whose answer takes a while to come.
    RawClient idle(crowded.baseUrl(), "127.0.0.2");
    idle.send(ask);
    QVERIFY(idle.waitForAnswer(60000));
    crowded.setFault("pan/quorvane.html", QJsonObject { { "delay", 5000 * slowdown } });
    RawClient working(crowded.baseUrl(), "127.0.0.3");
    working.send("GET /pan/quorvane.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

    // 1,050 connections from 70 addresses each send half a request and stop.
    const QUrl base(crowded.baseUrl());
    const QByteArray request = firstSync("anna", "right password", 10);
    std::vector<std::unique_ptr<QTcpSocket>> halves;
    for (int address = 0; address < 70; ++address) {
        for (int i = 0; i < 15; ++i) {
            halves.push_back(std::make_unique<QTcpSocket>());
            halves.back()->bind(QHostAddress(QString("127.0.0.%1").arg(100 + address)));
            halves.back()->connectToHost(base.host(), quint16(base.port()));
            // Sent once connected.
            halves.back()->write(request.left(request.size() / 2));
        }
    }
    // Until each has sent its half or been closed for room.
    const auto settled = [&] {
        return std::all_of(halves.cbegin(), halves.cend(), [](const auto& half) {
            return half->state() == QAbstractSocket::UnconnectedState
                || (half->state() == QAbstractSocket::ConnectedState && half->bytesToWrite() == 0);
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 120000);
    QTest::qWait(1000);
    const auto stillOpen = [&] {
        return std::count_if(halves.cbegin(), halves.cend(),
            [](const auto& half) { return half->state() == QAbstractSocket::ConnectedState; });
    };
    // The service is at its cap of 1,000 connections.
    QVERIFY2(stillOpen() <= 1000, qPrintable(QString("%1 half-sent requests open").arg(stillOpen())));

    // A new client's synchronisation is answered at once, in place of a half-sent request: the best
    // of a few tries, as a busy machine only adds to one.
    qint64 took = -1;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        RawClient client(crowded.baseUrl(), "127.0.0.4");
        client.send(firstSync("anna", "right password", 10));
        QVERIFY2(client.waitForAnswer(30000 * slowdown), "no answer");
        QVERIFY2(QJsonDocument::fromJson(client.body()).isArray(), client.everything().left(300).constData());
        took = took < 0 ? clock.elapsed() : qMin(took, clock.elapsed());
    }
    qInfo("a new client's synchronisation beside 1,050 half-sent requests answered in %lld ms", took);
    QVERIFY2(took < 2000 * slowdown, qPrintable(QString("answered after %1 ms").arg(took)));

    // The idle connection and the one waiting for its answer were left alone.
    QVERIFY(working.waitForAnswer(60000 * slowdown));
    QCOMPARE(working.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(idle.isConnected());
    idle.clearAnswer();
    idle.send(ask);
    QVERIFY(idle.waitForAnswer(60000));
    QCOMPARE(idle.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY2(stillOpen() >= 990, qPrintable(QString("%1 half-sent requests open").arg(stillOpen())));
}

void TestServiceConnections::connectionsCloseWhenAsked_data()
{
    // The request's version and its Connection header; whether the service closes the connection
    // once it has answered.
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("connection");
    QTest::addColumn<bool>("closed");
    QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0") << QByteArray() << true;
    QTest::newRow("HTTP/1.0, keep-alive") << QByteArray("HTTP/1.0") << QByteArray("Keep-Alive") << false;
    QTest::newRow("HTTP/1.1") << QByteArray("HTTP/1.1") << QByteArray() << false;
    QTest::newRow("HTTP/1.1, close") << QByteArray("HTTP/1.1") << QByteArray("close") << true;
    QTest::newRow("HTTP/1.1, close among others") << QByteArray("HTTP/1.1") << QByteArray("TE, Close") << true;
}

void TestServiceConnections::connectionsCloseWhenAsked()
{
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, connection);
    QFETCH(bool, closed);
    ServiceFixture service;
    QVERIFY2(service.start(), qPrintable(service.errorText()));
    const QByteArray request = "GET /client/pc.php " + version + "\r\nHost: 127.0.0.1\r\n"
        + (connection.isEmpty() ? QByteArray() : "Connection: " + connection + "\r\n") + "\r\n";
    RawClient client(service.baseUrl());
    client.send(request);
    QVERIFY(client.waitForAnswer(60000));
    QCOMPARE(client.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    if (closed) {
        QCOMPARE(client.header("Connection"), QByteArray("close"));
        // Well within the idle time-out (60 s).
        QVERIFY2(client.waitUntilClosed(10000 * slowdown), "the connection stayed open");
    } else {
        // Kept for the next request.
        QCOMPARE(client.header("Connection"), QByteArray());
        client.clearAnswer();
        client.send(request);
        QVERIFY(client.waitForAnswer(60000));
        QCOMPARE(client.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    }
}

QTEST_GUILESS_MAIN(TestServiceConnections)
#include "tst_serviceconnections.moc"
