// What quorvane-service's connections hold of it, tried from outside over real sockets: HTTP/1.0
// clients that expect the connection closed after the answer.
#include <QTest>

#include "rawclient.h"
#include "servicefixture.h"

class TestServiceConnections : public QObject {
    Q_OBJECT

private slots:
    void connectionsCloseWhenAsked_data();
    void connectionsCloseWhenAsked();
};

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
