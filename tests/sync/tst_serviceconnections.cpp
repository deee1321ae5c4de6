// What quorvane-service's connections hold of it, tried from outside over real sockets: clients that
// read a large reply slowly, connections that send half a request and stop, HTTP/1.0 clients that
// expect the connection closed after the answer.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "processstatus.h"
#include "protocol/syncprotocol.h"
#include "rawclient.h"
#include "servicefixture.h"
#include "servicestore/servicestore.h"
#include "storereply.h"

namespace {

// A client that asks once and then takes the answer at its own pace, as a phone on a poor line would:
// with a small receive window (in bytes; 0: the system's), what it does not take waits at the service.
class Reader {
public:
    Reader(const QString& baseUrl, const char* from, const QByteArray& request, int window)
    {
        const QUrl base(baseUrl);
        socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (window > 0)
            ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in service {};
        service.sin_family = AF_INET;
        service.sin_port = htons(quint16(base.port()));
        ::inet_pton(AF_INET, "127.0.0.1", &service.sin_addr);
        if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
            || ::connect(socket, reinterpret_cast<sockaddr*>(&service), sizeof service) != 0)
            return;
        for (qsizetype sent = 0; sent < request.size();) {
            const ssize_t step = ::send(socket, request.constData() + sent, size_t(request.size() - sent), 0);
            if (step <= 0)
                return;
            sent += step;
        }
        sending = true;
    }
    ~Reader() { ::close(socket); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool isAsking() const { return sending; }
    // Takes at most bytes of what has arrived, without waiting; false once the service has closed
    // the connection.
    bool take(qint64 bytes)
    {
        char buffer[65536];
        while (bytes > 0) {
            const ssize_t got = ::recv(socket, buffer, size_t(qMin<qint64>(bytes, sizeof buffer)), MSG_DONTWAIT);
            if (got == 0)
                return false;
            if (got < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            received.append(buffer, got);
            bytes -= got;
        }
        return true;
    }
    // Takes the answer until the service closes the connection, or until the answer is whole when
    // closed is false; false when timeoutMs pass first.
    bool takeTheRest(int timeoutMs, bool closed)
    {
        QElapsedTimer clock;
        clock.start();
        pollfd waiting { socket, POLLIN, 0 };
        const auto whole
            = [this] { return hasHead() && received.size() - received.indexOf("\r\n\r\n") - 4 == length(); };
        while (clock.elapsed() < timeoutMs && (closed || !whole())) {
            if (::poll(&waiting, 1, 100) > 0 && !take(std::numeric_limits<qint64>::max()))
                return closed;
        }
        return !closed && whole();
    }
    const QByteArray& everything() const { return received; }
    bool hasHead() const { return received.contains("\r\n\r\n"); }
    QByteArray body() const { return hasHead() ? received.mid(received.indexOf("\r\n\r\n") + 4) : QByteArray(); }

private:
    // The answer's Content-Length (-1 until its head is there).
    qint64 length() const
    {
        static const QByteArray name = "\r\nContent-Length: ";
        const qsizetype at = received.indexOf(name);
        if (!hasHead() || at < 0)
            return -1;
        const qsizetype from = at + name.size();
        return received.mid(from, received.indexOf('\r', from) - from).toLongLong();
    }

    int socket = -1;
    bool sending = false;
    QByteArray received;
};

// An upload of bills with every column a book sends, a few hundred bytes each as a household's are.
QByteArray billsUpload(const QByteArray& name, const QByteArray& password, int bills)
{
    const QStringList columns = SyncProtocol::columns(QStringLiteral("bill"));
    const auto id = [] { return QUuid::createUuid().toByteArray(QUuid::WithoutBraces); };
    QByteArray rows;
    for (int i = 0; i < bills; ++i) {
        const QByteArray number = QByteArray::number(i);
        // In the order of the columns: the bill's id, title, amount, description, date, month, its
        // category, subcategory, account, transfer account, borrower and member, kind, creation and
        // version.
        const QList<QByteArray> cells { id(), "午餐 " + number, "-" + number + ".50",
            "和同事在公司楼下的餐厅吃饭，AA 制，发票已拿 " + number, "2024-03-15", "202403", id(), id(), id(),
            QByteArray(), QByteArray(), id(), "0", "2024-03-15 12:30:00", "2024-03-15 12:30:00" };
        rows += i == 0 ? "[" : ",[";
        for (qsizetype c = 0; c < cells.size(); ++c)
            rows += (c == 0 ? "\"" : ",\"") + cells.at(c) + '"';
        rows += ']';
    }
    const QByteArray data = "[{\"table_name\":\"bill\",\"update_columns\":"
        + QJsonDocument(QJsonArray::fromStringList(columns)).toJson(QJsonDocument::Compact) + ",\"update_data\":["
        + rows + "],\"delete_columns\":[\"id\",\"version\"],\"delete_data\":[]}]";
    const QByteArray form = formOf({ { "version", "38" }, { "username", name }, { "password", password },
        { "sync_time", SyncProtocol::NeverSynchronised.latin1() }, { "client_time", "2024-03-15 12:31:00" },
        { "data", data } });
    return postHead("sync/syncpc2.php", form.size()) + form;
}

// The synchronisation of a new device of the account, which is sent every record the account has.
QByteArray fullDownload(const QByteArray& version = "HTTP/1.1")
{
    const QByteArray form = formOf({ { "version", "38" }, { "username", "anna" }, { "password", "right password" },
        { "sync_time", SyncProtocol::NeverSynchronised.latin1() },
        { "client_time", QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd hh:mm:ss").toLatin1() },
        { "data", "[]" } });
    QByteArray head = postHead("sync/syncpc2.php", form.size());
    head.replace("HTTP/1.1", version);
    return head + form;
}

// The files a process has open in folder (removed ones too).
int filesOpenIn(qint64 pid, const QString& folder)
{
    int count = 0;
    const QDir fds(QString("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t length = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target);
        if (length > 0 && QFile::decodeName(QByteArray(target, length)).startsWith(folder + '/'))
            ++count;
    }
    return count;
}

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

// Starts service with the environment variables given set for it alone.
bool startWith(
    ServiceFixture& service, const QList<QPair<QByteArray, QByteArray>>& environment, const QStringList& arguments = {})
{
    QList<QPair<QByteArray, std::optional<QByteArray>>> before;
    for (const auto& [name, value] : environment) {
        before.append({ name,
            qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData())) : std::nullopt });
        qputenv(name.constData(), value);
    }
    const bool started = service.start(arguments);
    for (const auto& [name, value] : std::as_const(before)) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
    return started;
}

} // namespace

class TestServiceConnections : public QObject {
    Q_OBJECT

private slots:
    void slowReadersHoldLittle();
    void replyWithoutRoomStoresNothing_data();
    void replyWithoutRoomStoresNothing();
    void halfSentRequestsYieldFirst();
    void connectionsCloseWhenAsked_data();
    void connectionsCloseWhenAsked();
};

void TestServiceConnections::slowReadersHoldLittle()
{
    // The replies that wait in files are made in a folder of this test's own, where they are counted.
    ServiceFixture service;
    QTemporaryDir spoolFolder;
    QVERIFY(spoolFolder.isValid());
    // Each worker's connection to the store keeps a cache of its own (SQLite: up to 32 MiB), however
    // many read: two of them, warmed below, leave the replies' own cost to be measured.
    QVERIFY2(startWith(service, { { "TMPDIR", QFile::encodeName(spoolFolder.path()) } }, { "--workers", "2" }),
        qPrintable(service.errorText()));
    QVERIFY(service.addUser("anna", "right password"));
    const qint64 pid = service.processId();
    {
        RawClient upload(service.baseUrl());
        upload.send(billsUpload("anna", "right password", 20000));
        QVERIFY(upload.waitForAnswer(120000 * slowdown));
        QVERIFY2(QJsonDocument::fromJson(upload.body()).isArray(), upload.everything().left(300).constData());
    }

    // The reply as the store writes it in one piece, for a device that never synchronised.
    QByteArray whole;
    {
        ServiceStore store;
        QString error;
        QVERIFY2(store.open(service.storeLocation(), &error), qPrintable(error));
        qint64 account = 0;
        QVERIFY(!store.authenticate("anna", "right password", &account).isEmpty());
        ServiceStore::Failure failure;
        QVERIFY2(synchroniseInto(store, account, SyncProtocol::NeverSynchronised, QString(), "[]", &whole, &failure),
            qPrintable(failure.message));
    }
    QVERIFY2(whole.size() > 5 * 1000 * 1000, qPrintable(QString("%1 bytes").arg(whole.size())));

    // Read fast first, by several at once: the store's caches are as warm as they get, and the replies
    // are the store's byte for byte.
    {
        std::vector<std::unique_ptr<Reader>> fast;
        for (int i = 0; i < 6; ++i)
            fast.push_back(std::make_unique<Reader>(service.baseUrl(), "127.0.0.2", fullDownload("HTTP/1.0"), 0));
        for (const auto& reader : fast) {
            QVERIFY(reader->isAsking());
            // HTTP/1.0: closed once the reply is written.
            QVERIFY(reader->takeTheRest(120000 * slowdown, true));
            QVERIFY(reader->everything().startsWith("HTTP/1.1 200 OK\r\n"));
            QCOMPARE(reader->body(), whole);
        }
    }
    const qint64 residentBefore = residentMemory(pid);
    const qint64 peakBefore = peakMemory(pid);

    // 30 devices of the household take their replies at 1 KiB/s.
    std::vector<std::unique_ptr<Reader>> slow;
    for (int i = 0; i < 30; ++i) {
        const QByteArray from = "127.0.0." + QByteArray::number(10 + i);
        slow.push_back(std::make_unique<Reader>(service.baseUrl(), from.constData(), fullDownload(), 4096));
        QVERIFY(slow.back()->isAsking());
    }
    QElapsedTimer clock;
    clock.start();
    const auto readFor = [&](qint64 ms) {
        const qint64 until = clock.elapsed() + ms;
        while (clock.elapsed() < until) {
            for (const auto& reader : slow) {
                if (!reader->take(clock.elapsed() * 1024 / 1000 - reader->everything().size()))
                    return false;
            }
            QTest::qWait(100);
        }
        return true;
    };
    // Every reply made and on its way, then a few seconds more of reading.
    const auto allAnswering
        = [&] { return std::all_of(slow.cbegin(), slow.cend(), [](const auto& reader) { return reader->hasHead(); }); };
    while (!allAnswering() && clock.elapsed() < 180000 * slowdown)
        QVERIFY(readFor(200));
    QVERIFY2(allAnswering(), "not every reply came within 3 minutes");
    QVERIFY(readFor(3000));
    const qint64 resident = residentMemory(pid);
    const qint64 peak = peakMemory(pid);
    // Each waits in a file of its own.
    QCOMPARE(filesOpenIn(pid, spoolFolder.path()), 30);
    qInfo("30 slow readers of %lld bytes: resident %lld -> %lld KiB, peak %lld -> %lld KiB", qint64(whole.size()),
        residentBefore / 1024, resident / 1024, peakBefore / 1024, peak / 1024);
#if !defined(__SANITIZE_ADDRESS__)
    // (The sanitizer's allocator keeps freed memory: its figures say nothing of the program's.)
    const qint64 bound = 64 * 1024 * 1024;
    QVERIFY2(resident - residentBefore <= bound,
        qPrintable(QString("30 slow readers added %1 MiB").arg((resident - residentBefore) / 1024 / 1024)));
    QVERIFY2(peak - peakBefore <= bound,
        qPrintable(QString("the peak grew by %1 MiB with 30 slow readers").arg((peak - peakBefore) / 1024 / 1024)));
#endif

    // A slow reader's reply is the store's all the same, to its last byte.
    QVERIFY(slow.front()->takeTheRest(60000 * slowdown, false));
    QCOMPARE(slow.front()->body(), whole);
    // Those that go away let go of their files.
    slow.clear();
    QTRY_COMPARE_WITH_TIMEOUT(filesOpenIn(pid, spoolFolder.path()), 0, 10000 * slowdown);
}

void TestServiceConnections::replyWithoutRoomStoresNothing_data()
{
    QTest::addColumn<bool>("lastPiece");
    // A temporary "folder" that is a file: no reply can wait there.
    QTest::newRow("no temporary folder") << false;
    // A temporary folder on a file system of its own that takes all of the reply but its last piece,
    // which the reply's file would otherwise keep back in its buffer until it is read.
    QTest::newRow("no room for the last piece") << true;
}

void TestServiceConnections::replyWithoutRoomStoresNothing()
{
    QFETCH(bool, lastPiece);
    // One device's 925 bills, whose reply to its own upload is small; a second device's first
    // synchronisation is sent them all, a reply whose last piece is some 10 KiB.
    const int bills = 925;
    const auto uploadThenSecondDevice = [](ServiceFixture& service, const QByteArray& name, QByteArray* answer) {
        RawClient first(service.baseUrl());
        first.send(billsUpload(name, "right password", bills));
        QVERIFY(first.waitForAnswer(60000 * slowdown));
        QVERIFY2(QJsonDocument::fromJson(first.body()).isArray(), first.everything().left(300).constData());
        service.takeErrorOutput();
        RawClient second(service.baseUrl());
        second.send(firstSync(name, "right password", 10));
        QVERIFY(second.waitForAnswer(60000 * slowdown));
        *answer = second.body();
    };
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QList<QPair<QByteArray, QByteArray>> environment;
    if (lastPiece) {
        // The reply's size, from the same uploads of another account at a service with room.
        ServiceFixture roomy;
        QVERIFY2(roomy.start(), qPrintable(roomy.errorText()));
        QVERIFY(roomy.addUser("bert", "right password"));
        QByteArray whole;
        uploadThenSecondDevice(roomy, "bert", &whole);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(QJsonDocument::fromJson(whole).isArray(), whole.left(300).constData());
        QVERIFY(QDir(folder.path()).mkdir("tmp"));
        // Whole pages, up to 4 KiB short of the reply.
        environment = { { "TMPDIR", QFile::encodeName(folder.filePath("tmp")) },
            { "QUORVANE_TEST_TMPDIR_ROOM", QByteArray::number((whole.size() - 1) / 4096 * 4096) } };
    } else {
        QFile notAFolder(folder.filePath("tmp"));
        QVERIFY(notAFolder.open(QIODevice::WriteOnly));
        notAFolder.close();
        environment = { { "TMPDIR", QFile::encodeName(notAFolder.fileName()) } };
    }
    ServiceFixture service;
    const bool started = startWith(service, environment);
    if (!started && service.errorText().contains("cannot mount"))
        QSKIP(qPrintable(service.errorText()));
    QVERIFY2(started, qPrintable(service.errorText()));
    QVERIFY(service.addUser("anna", "right password"));

    // The second device's synchronisation fails as the store's failure, with the reason said, and
    // its own bills are not kept either.
    QByteArray answer;
    uploadThenSecondDevice(service, "anna", &answer);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(QJsonDocument::fromJson(answer).object().value("error").toInt(), int(ServiceStore::StorageFailed));
    const QString reason
        = lastPiece ? QString("cannot write the reply: No space left on device") : QString("cannot write the reply: ");
    QString said;
    QTRY_VERIFY2_WITH_TIMEOUT((said += service.takeErrorOutput()).contains(reason), qPrintable(said), 10000);
    QVERIFY2(!said.contains("Unknown error"), qPrintable(said));
    int records = -1;
    QVERIFY(service.withStore("records", [&](QSqlDatabase& db) {
        QSqlQuery query("select count(*) from records", db);
        records = query.next() ? query.value(0).toInt() : -1;
        return records >= 0;
    }));
    QCOMPARE(records, bills);
}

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
    const QByteArray request = firstSync("anna", "right password", 10);
    const std::vector<std::unique_ptr<QTcpSocket>> halves = connectionsFrom(crowded.baseUrl(), 70, 100, 15);
    for (const auto& half : halves) {
        // Sent once connected.
        half->write(request.left(request.size() / 2));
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

    // A new client's synchronisation is answered at once, in place of a half-sent request.
    QByteArray failure;
    const qint64 took
        = quickestOfThreeSyncs(crowded.baseUrl(), "127.0.0.4", "anna", "right password", 30000 * slowdown, &failure);
    QVERIFY2(took >= 0, failure.constData());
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
