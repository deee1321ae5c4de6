// The service's limits of wrong passwords: a name's guesses bounded in total from any number of addresses,
// cached password or not, while the places where the name signed in keep an allowance of their own; the
// households that share an address left alone, an address held back only by guesses at many names, a
// refusal told as too many attempts (and shown so by the program); and client addresses believed from the
// proxy's socket alone. Clients bind loopback addresses of their own (127.x.y.z) to be different households.
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "processstatus.h"
#include "protocol/syncprotocol.h"
#include "rawclient.h"
#include "servicefixture.h"
#include "testenv.h"

namespace {

const QString tooManyAttempts = QStringLiteral("尝试次数过多，请 1 分钟后再试");

struct Answer {
    int error = 0;
    QString message;
    QString id;
    bool changes = false;
};

// What the service answers the request sent on client: an error object's code and message, a sign-in's
// id, or a synchronisation's changes.
Answer answerOf(RawClient& client)
{
    Answer answer;
    if (!client.waitForAnswer(60000)) {
        answer.error = -1;
        return answer;
    }
    const QJsonDocument reply = QJsonDocument::fromJson(client.body());
    answer.changes = reply.isArray();
    answer.error = reply.object().value("error").toInt();
    answer.message = reply.object().value("message").toString();
    answer.id = reply.object().value("id").toString();
    return answer;
}

Answer ask(RawClient& client, const QByteArray& request)
{
    client.clearAnswer();
    client.send(request);
    return answerOf(client);
}

Answer signInFrom(
    const ServiceFixture& service, const QString& from, const QByteArray& name, const QByteArray& password)
{
    RawClient client(service.baseUrl(), from);
    return ask(client, signIn(name, password));
}

QByteArray password(const QByteArray& name)
{
    return "password of " + name;
}

// The request with a header added after its request line.
QByteArray withHeader(const QByteArray& request, const QByteArray& header)
{
    return QByteArray(request).insert(request.indexOf("\r\n") + 2, header + "\r\n");
}

// Sign-ins no account can have (no password), count of them from each of addresses (127.0.x.y from
// firstAddress on), sent one after the other on a connection per address, all addresses at once; how
// many were answered as a wrong password.
int impossibleSignIns(const ServiceFixture& service, int firstAddress, int addresses, int count)
{
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int a = firstAddress; a < firstAddress + addresses; ++a) {
        clients.push_back(
            std::make_unique<RawClient>(service.baseUrl(), QString("127.0.%1.%2").arg(a / 200).arg(a % 200 + 1)));
        QByteArray requests;
        for (int i = 0; i < count; ++i) {
            const QByteArray request = signIn("flood " + QByteArray::number(a * count + i), "");
            requests += i + 1 < count ? request : withHeader(request, "Connection: close");
        }
        clients.back()->send(requests);
    }
    int wrong = 0;
    for (auto& client : clients) {
        if (!client->waitUntilClosed(60000))
            return -1;
        wrong += int(client->everything().count("{\"error\":1,"));
    }
    return wrong;
}

} // namespace

class TestServiceLimits : public QObject {
    Q_OBJECT

private slots:
    void oneNameGuessedLeavesTheAddressIn();
    void ownerOfAGuessedName_data();
    void ownerOfAGuessedName();
    void guessesWhileTheOwnerSignsIn_data();
    void guessesWhileTheOwnerSignsIn();
    void limitsOfAName_data();
    void limitsOfAName();
    void placesOfOtherNamesLeaveTheOwners();
    void floodAndRestartLeaveAGuessedName();
    void processesOnOneStoreShareACount();
    void guessesBehindTheHouseholdsAddress();
    void placeHasADaysAllowance();
    void manyNamesAtOnceFromOneAddress();
    void devicesAtOnceWaitForEachOther_data();
    void devicesAtOnceWaitForEachOther();
    void guessesAtManyNamesHoldTheAddressBack();
    void forgedForwardedForCountsForNothing();
    void proxySocketIsTheGroupsAlone_data();
    void proxySocketIsTheGroupsAlone();
    void trustedProxyOverTcpIsRefused();
    void programShowsTooManyAttempts();
};

void TestServiceLimits::oneNameGuessedLeavesTheAddressIn()
{
    // Every password is checked again, as for devices whose remembered sign-in has gone.
    ServiceFixture service;
    QVERIFY2(service.start({ "--password-cache", "0" }), qPrintable(service.errorText()));
    QVERIFY(service.addUser("guessed", password("guessed")));
    for (int i = 0; i < 16; ++i)
        QVERIFY(service.addUser(QString("household %1").arg(i), password("household " + QByteArray::number(i))));

    // Twelve wrong passwords for one name from the shared address: ten are checked, the rest refused as
    // too many, never as wrong, the right one included.
    RawClient guesser(service.baseUrl(), "127.0.0.2");
    for (int i = 0; i < 12; ++i) {
        const Answer answer = ask(guesser, signIn("guessed", "guess " + QByteArray::number(i)));
        QCOMPARE(answer.error, i < 10 ? 1 : SyncProtocol::TooManyAttempts);
        QCOMPARE(answer.message, i < 10 ? QString("用户名或密码错误") : tooManyAttempts);
    }
    QCOMPARE(ask(guesser, firstSync("guessed", password("guessed"), 1)).error, SyncProtocol::TooManyAttempts);

    // The other households behind the address sign in and synchronise, each from a computer of its own.
    for (int i = 0; i < 16; ++i) {
        const QByteArray name = "household " + QByteArray::number(i);
        RawClient household(service.baseUrl(), "127.0.0.2");
        const Answer signedIn = ask(household, signIn(name, password(name)));
        QVERIFY2(!signedIn.id.isEmpty(), qPrintable(name + ": " + signedIn.message));
        const Answer synchronised = ask(household, firstSync(name, password(name), 1));
        QVERIFY2(synchronised.changes, qPrintable(name + ": " + synchronised.message));
    }
}

void TestServiceLimits::ownerOfAGuessedName_data()
{
    // Where the owner signed in rightly before the name was guessed at from ten other addresses (none:
    // never), and whether the service remembers verified passwords; the owner then mistypes once from
    // 127.0.0.20 and gives the right password: both checked and signed in, or both told to wait (a
    // password remembered is no way past the limit).
    QTest::addColumn<QString>("signedInFrom");
    QTest::addColumn<bool>("cache");
    QTest::addColumn<bool>("signsIn");
    QTest::newRow("first sign-in from here") << QString() << false << false;
    QTest::newRow("signed in from here before") << "127.0.0.20" << false << true;
    QTest::newRow("signed in elsewhere before, password remembered") << "127.0.0.21" << true << false;
    QTest::newRow("signed in elsewhere before, nothing remembered") << "127.0.0.21" << false << false;
}

void TestServiceLimits::ownerOfAGuessedName()
{
    QFETCH(QString, signedInFrom);
    QFETCH(bool, cache);
    QFETCH(bool, signsIn);
    ServiceFixture service;
    QVERIFY2(service.start({ "--password-cache", cache ? "300" : "0" }), qPrintable(service.errorText()));
    QVERIFY(service.addUser("anna", password("anna")));
    if (!signedInFrom.isEmpty())
        QVERIFY(!signInFrom(service, signedInFrom, "anna", password("anna")).id.isEmpty());
    for (int i = 0; i < 10; ++i)
        QCOMPARE(signInFrom(service, QString("127.0.0.%1").arg(3 + i), "anna", "guess").error, 1);

    RawClient owner(service.baseUrl(), "127.0.0.20");
    QCOMPARE(ask(owner, signIn("anna", "pasword of anna")).error, signsIn ? 1 : SyncProtocol::TooManyAttempts);
    const Answer answer = ask(owner, signIn("anna", password("anna")));
    if (signsIn) {
        QVERIFY2(!answer.id.isEmpty(), qPrintable(answer.message));
    } else {
        QCOMPARE(answer.error, SyncProtocol::TooManyAttempts);
        QCOMPARE(answer.message, tooManyAttempts);
    }
}

void TestServiceLimits::guessesWhileTheOwnerSignsIn_data()
{
    // The addresses of the 300 guesses at the name, the right password the 250th.
    QTest::addColumn<bool>("oneAddress");
    QTest::newRow("one address") << true;
    QTest::newRow("an address each") << false;
}

void TestServiceLimits::guessesWhileTheOwnerSignsIn()
{
    QFETCH(bool, oneAddress);
    // The owner's devices keep the password remembered; the limits per address of requests and
    // connections are lifted, so that every guess is under way at once.
    ServiceFixture service;
    QVERIFY2(service.start({ "--max-per-address", "0", "--max-connections-per-address", "0" }),
        qPrintable(service.errorText()));
    QVERIFY(service.addUser("anna", password("anna")));
    const QString place = "127.0.0.20";
    QVERIFY(!signInFrom(service, place, "anna", password("anna")).id.isEmpty());

    const auto guessFrom = [&](int i) {
        return oneAddress ? QString("127.0.1.1") : QString("127.1.%1.%2").arg(i / 200).arg(i % 200 + 1);
    };
    const auto guessAll = [&](int first, int last) {
        std::vector<std::unique_ptr<RawClient>> guesses;
        for (int i = first; i <= last; ++i) {
            guesses.push_back(std::make_unique<RawClient>(service.baseUrl(), guessFrom(i)));
            guesses.back()->send(signIn("anna", i == 250 ? password("anna") : "guess " + QByteArray::number(i)));
        }
        return guesses;
    };
    QList<int> errors;
    const auto answersOf = [&](std::vector<std::unique_ptr<RawClient>>& guesses) {
        for (auto& guess : guesses) {
            const Answer answer = answerOf(*guess);
            errors << (answer.id.isEmpty() ? answer.error : 0);
        }
    };

    // All at once, the owner signing in at the same time; then the right password alone; then the rest.
    auto before = guessAll(1, 249);
    QVERIFY(!signInFrom(service, place, "anna", password("anna")).id.isEmpty());
    answersOf(before);
    QCOMPARE(errors.count(1), 10);
    QCOMPARE(errors.count(SyncProtocol::TooManyAttempts), 239);
    auto right = guessAll(250, 250);
    answersOf(right);
    QCOMPARE(errors.constLast(), SyncProtocol::TooManyAttempts);
    auto after = guessAll(251, 300);
    QVERIFY(!signInFrom(service, place, "anna", password("anna")).id.isEmpty());
    answersOf(after);
    QCOMPARE(errors.size(), 300);
    QCOMPARE(errors.count(1), 10);
    QCOMPARE(errors.count(SyncProtocol::TooManyAttempts), 290);

    // The owner's place still signs in, from a computer of its own, while the name is refused anywhere
    // else.
    QVERIFY(!signInFrom(service, place, "anna", password("anna")).id.isEmpty());
    QCOMPARE(signInFrom(service, "127.0.0.21", "anna", password("anna")).error, SyncProtocol::TooManyAttempts);
}

void TestServiceLimits::limitsOfAName_data()
{
    // The limits a minute and a day, and how many guesses at the name, one from each address, are
    // checked before the rest are refused, with what message.
    QTest::addColumn<QString>("perMinute");
    QTest::addColumn<QString>("perDay");
    QTest::addColumn<int>("checked");
    QTest::addColumn<QString>("message");
    QTest::newRow("a minute") << "10"
                              << "100" << 10 << tooManyAttempts;
    QTest::newRow("a day") << "10"
                           << "4" << 4 << QString("尝试次数过多，请 24 小时后再试");
    QTest::newRow("no limit a day") << "3"
                                    << "0" << 3 << tooManyAttempts;
    // The longest wait: the day's, not the minute's.
    QTest::newRow("a minute and a day") << "3"
                                        << "3" << 3 << QString("尝试次数过多，请 24 小时后再试");
}

void TestServiceLimits::limitsOfAName()
{
    QFETCH(QString, perMinute);
    QFETCH(QString, perDay);
    QFETCH(int, checked);
    QFETCH(QString, message);
    ServiceFixture service;
    QVERIFY2(service.start({ "--sign-in-failures", perMinute, "--sign-in-failures-per-day", perDay }),
        qPrintable(service.errorText()));
    QVERIFY(service.addUser("anna", password("anna")));
    for (int i = 0; i < checked + 2; ++i) {
        const Answer answer = signInFrom(service, QString("127.0.2.%1").arg(i + 1), "anna", "guess");
        QCOMPARE(answer.error, i < checked ? 1 : SyncProtocol::TooManyAttempts);
        if (i >= checked)
            QCOMPARE(answer.message, message);
    }
    // The right password from yet another address is not checked either.
    const Answer right = signInFrom(service, "127.0.2.100", "anna", password("anna"));
    QCOMPARE(right.error, SyncProtocol::TooManyAttempts);
    QCOMPARE(right.message, message);
}

void TestServiceLimits::placesOfOtherNamesLeaveTheOwners()
{
    // Four places kept for each name.
    ServiceFixture service;
    QVERIFY2(service.start({ "--sign-in-places", "4" }), qPrintable(service.errorText()));
    for (const QByteArray name : { "anna", "many places" })
        QVERIFY(service.addUser(name, password(name)));
    QVERIFY(!signInFrom(service, "127.0.0.20", "anna", password("anna")).id.isEmpty());
    // Another account signs in from more addresses than that, and both names are guessed at to their
    // limit from elsewhere.
    for (int i = 1; i <= 6; ++i)
        QVERIFY(
            !signInFrom(service, QString("127.0.3.%1").arg(i), "many places", password("many places")).id.isEmpty());
    for (const QByteArray name : { "anna", "many places" }) {
        for (int i = 0; i < 10; ++i)
            QCOMPARE(signInFrom(service, "127.0.1.1", name, "guess").error, 1);
    }

    // The owner's place is kept; of the other name's six, the two where it signed in first are gone.
    QVERIFY(!signInFrom(service, "127.0.0.20", "anna", password("anna")).id.isEmpty());
    for (int i = 1; i <= 6; ++i) {
        const Answer answer = signInFrom(service, QString("127.0.3.%1").arg(i), "many places", password("many places"));
        QVERIFY2(i <= 2 ? answer.error == SyncProtocol::TooManyAttempts : !answer.id.isEmpty(),
            qPrintable(QString("127.0.3.%1: %2").arg(i).arg(answer.message)));
    }
}

void TestServiceLimits::floodAndRestartLeaveAGuessedName()
{
    // A cache far smaller than the names and addresses that come; the guesser spends the name's day,
    // which no minute passing during the flood gives back.
    const QStringList arguments { "--sign-in-cache", "64", "--sign-in-failures-per-day", "10", "--max-per-address", "0",
        "--password-cache", "0" };
    ServiceFixture service;
    QVERIFY2(service.start(arguments), qPrintable(service.errorText()));
    QVERIFY(service.addUser("anna", password("anna")));
    QVERIFY(!signInFrom(service, "127.0.0.20", "anna", password("anna")).id.isEmpty());
    RawClient guesser(service.baseUrl(), "127.0.0.2");
    for (int i = 0; i < 11; ++i)
        QCOMPARE(ask(guesser, signIn("anna", "guess " + QByteArray::number(i))).error,
            i < 10 ? 1 : SyncProtocol::TooManyAttempts);

    // Other names guessed at from twenty addresses, and sign-ins no account can have from six hundred.
    for (int i = 0; i < 200; ++i) {
        const QString from = QString("127.0.5.%1").arg(i / 10 + 1);
        QCOMPARE(signInFrom(service, from, "other " + QByteArray::number(i), "guess").error, 1);
    }
    const int each = 100 / slowdown;
    QCOMPARE(impossibleSignIns(service, 1200, 600, each), 600 * each);
    const Answer right = signInFrom(service, "127.0.0.3", "anna", password("anna"));
    QCOMPARE(right.error, SyncProtocol::TooManyAttempts);

    // Nor does a restart give the guesser more, while the household signs in at its place.
    service.stop();
    QVERIFY2(service.start(arguments), qPrintable(service.errorText()));
    QCOMPARE(signInFrom(service, "127.0.0.4", "anna", "guess").error, SyncProtocol::TooManyAttempts);
    QVERIFY(!signInFrom(service, "127.0.0.20", "anna", password("anna")).id.isEmpty());
}

void TestServiceLimits::processesOnOneStoreShareACount()
{
    ServiceFixture service;
    QVERIFY2(service.start(), qPrintable(service.errorText()));
    ServiceProcess second(QUORVANE_SERVICE_EXECUTABLE);
    QVERIFY2(second.start(service.storeLocation()), qPrintable(second.errorText()));
    QVERIFY(service.addUser("anna", password("anna")));
    QVERIFY(!signInFrom(service, "127.0.0.20", "anna", password("anna")).id.isEmpty());
    RawClient guesser(service.baseUrl(), "127.0.0.2");
    for (int i = 0; i < 10; ++i)
        QCOMPARE(ask(guesser, signIn("anna", "guess " + QByteArray::number(i))).error, 1);
    // Each process writes what it counted about once a second.
    QTest::qWait(2500 * slowdown);
    RawClient elsewhere(second.baseUrl(), "127.0.0.3");
    QCOMPARE(ask(elsewhere, signIn("anna", "guess")).error, SyncProtocol::TooManyAttempts);
    RawClient household(second.baseUrl(), "127.0.0.20");
    QVERIFY(!ask(household, signIn("anna", password("anna"))).id.isEmpty());
}

void TestServiceLimits::guessesBehindTheHouseholdsAddress()
{
    ServiceFixture service;
    QVERIFY2(service.start({ "--sign-in-failures-per-address", "25", "--password-cache", "0" }),
        qPrintable(service.errorText()));
    for (const QByteArray name : { "anna", "bob", "carl", "dora" })
        QVERIFY(service.addUser(name, password(name)));
    for (const QByteArray name : { "anna", "bob", "carl" })
        QVERIFY(!signInFrom(service, "127.0.0.2", name, password(name)).id.isEmpty());

    // A guesser behind the households' address: ten a minute at a place, and no more than the
    // address's allowance over all its places.
    RawClient guesser(service.baseUrl(), "127.0.0.2");
    for (int i = 0; i < 11; ++i)
        QCOMPARE(ask(guesser, signIn("anna", "guess")).error, i < 10 ? 1 : SyncProtocol::TooManyAttempts);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(ask(guesser, signIn("bob", "guess")).error, 1);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(ask(guesser, signIn("carl", "guess")).error, i < 5 ? 1 : SyncProtocol::TooManyAttempts);
    QCOMPARE(signInFrom(service, "127.0.0.2", "carl", password("carl")).message, tooManyAttempts);
    // Those count for the address as any wrong passwords: a name new to it is heard elsewhere only.
    QCOMPARE(signInFrom(service, "127.0.0.2", "dora", password("dora")).error, SyncProtocol::TooManyAttempts);
    QVERIFY(!signInFrom(service, "127.0.0.3", "dora", password("dora")).id.isEmpty());
}

void TestServiceLimits::placeHasADaysAllowance()
{
    ServiceFixture service;
    QVERIFY2(service.start({ "--sign-in-failures", "20", "--sign-in-failures-per-day", "4" }),
        qPrintable(service.errorText()));
    QVERIFY(service.addUser("anna", password("anna")));
    QVERIFY(!signInFrom(service, "127.0.0.20", "anna", password("anna")).id.isEmpty());
    RawClient guesser(service.baseUrl(), "127.0.0.20");
    for (int i = 0; i < 4; ++i)
        QCOMPARE(ask(guesser, signIn("anna", "guess")).error, 1);
    // The place's day is spent, for the household there too; the name's own elsewhere is not.
    const QString tomorrow = "尝试次数过多，请 24 小时后再试";
    QCOMPARE(ask(guesser, signIn("anna", "guess")).message, tomorrow);
    QCOMPARE(signInFrom(service, "127.0.0.20", "anna", password("anna")).message, tomorrow);
    QVERIFY(!signInFrom(service, "127.0.0.21", "anna", password("anna")).id.isEmpty());
}

void TestServiceLimits::manyNamesAtOnceFromOneAddress()
{
    ServiceFixture service;
    QVERIFY2(service.start({ "--max-per-address", "0", "--max-connections-per-address", "0", "--max-connections",
                 "3000", "--password-cache", "0" }),
        qPrintable(service.errorText()));
    // A thousand names at once from one address: the address's hundred checked, the rest refused.
    std::vector<std::unique_ptr<RawClient>> guesses;
    for (int i = 0; i < 1000; ++i) {
        guesses.push_back(std::make_unique<RawClient>(service.baseUrl(), "127.0.0.2"));
        guesses.back()->send(signIn("name " + QByteArray::number(i), "guess"));
    }
    QList<int> errors;
    for (auto& guess : guesses)
        errors << answerOf(*guess).error;
    QCOMPARE(errors.count(1), 100);
    QCOMPARE(errors.count(SyncProtocol::TooManyAttempts), 900);
}

void TestServiceLimits::devicesAtOnceWaitForEachOther_data()
{
    QTest::addColumn<bool>("synchronise");
    QTest::newRow("sign-in") << false;
    QTest::newRow("synchronisation") << true;
}

void TestServiceLimits::devicesAtOnceWaitForEachOther()
{
    QFETCH(bool, synchronise);
    // Three times as many devices of a household as the name's allowance of wrong passwords, each at an
    // address the name never signed in from, ask at the same moment, every password checked: those
    // beyond the allowance wait for the checks under way and none is refused.
    ServiceFixture service;
    QVERIFY2(service.start({ "--password-cache", "0" }), qPrintable(service.errorText()));
    QVERIFY(service.addUser("anna", password("anna")));
    std::vector<std::unique_ptr<RawClient>> devices;
    for (int i = 0; i < 30; ++i) {
        devices.push_back(std::make_unique<RawClient>(service.baseUrl(), QString("127.0.4.%1").arg(i + 1)));
        devices.back()->send(synchronise ? firstSync("anna", password("anna"), 1) : signIn("anna", password("anna")));
    }
    for (int i = 0; i < 30; ++i) {
        const Answer answer = answerOf(*devices[i]);
        QVERIFY2(synchronise ? answer.changes : !answer.id.isEmpty(),
            qPrintable(QString("device %1: %2 %3").arg(i).arg(answer.error).arg(answer.message)));
    }
}

void TestServiceLimits::guessesAtManyNamesHoldTheAddressBack()
{
    ServiceFixture service;
    QVERIFY2(service.start({ "--password-cache", "0" }), qPrintable(service.errorText()));
    for (const QByteArray name : { "early", "late", "elsewhere" })
        QVERIFY(service.addUser(name, password(name)));
    // Ten names guessed at ten times each from one address: the address's whole allowance of a
    // hundred a minute, less one.
    RawClient guesser(service.baseUrl(), "127.0.0.2");
    for (int i = 0; i < 99; ++i)
        QCOMPARE(ask(guesser, signIn("name " + QByteArray::number(i / 10), "guess")).error, 1);
    QVERIFY(!signInFrom(service, "127.0.0.2", "early", password("early")).id.isEmpty());
    QCOMPARE(ask(guesser, signIn("name 9", "guess")).error, 1);

    // From now on the address is heard only for the names its households signed in with; a name new
    // to it waits, and is heard from anywhere else.
    QCOMPARE(ask(guesser, signIn("name 10", "guess")).error, SyncProtocol::TooManyAttempts);
    const Answer late = signInFrom(service, "127.0.0.2", "late", password("late"));
    QCOMPARE(late.error, SyncProtocol::TooManyAttempts);
    QCOMPARE(late.message, tooManyAttempts);
    QVERIFY(!signInFrom(service, "127.0.0.2", "early", password("early")).id.isEmpty());
    QVERIFY(!signInFrom(service, "127.0.0.3", "late", password("late")).id.isEmpty());
}

void TestServiceLimits::forgedForwardedForCountsForNothing()
{
    ServiceFixture service;
    const QString socket = service.folder() + "/proxy.sock";
    QVERIFY2(service.start({ "--proxy-socket", socket }), qPrintable(service.errorText()));
    for (const QByteArray name : { "anna", "bob" })
        QVERIFY(service.addUser(name, password(name)));
    const auto forged = [](const QByteArray& request, int i) {
        const QByteArray header = "X-Forwarded-For: 203.0.113." + QByteArray::number(i) + "\r\n";
        return QByteArray(request).insert(request.indexOf("\r\n") + 2, header);
    };

    // A process of this computer naming a new client address at every guess is one address all the
    // same: past ten its guesses are not checked.
    RawClient local(service.baseUrl(), "127.0.0.2");
    for (int i = 0; i < 12; ++i)
        QCOMPARE(ask(local, forged(signIn("anna", "guess"), i)).error, i < 10 ? 1 : SyncProtocol::TooManyAttempts);
    for (const QJsonObject& request : service.requests())
        QCOMPARE(request.value("address").toString(), QString("127.0.0.2"));

    // The service says so once, on its output and on its home page to this computer.
    QString output;
    QVERIFY(QTest::qWaitFor([&] {
        output += service.takeErrorOutput();
        return output.contains('\n');
    }));
    QCOMPARE(output.count("X-Forwarded-For"), 1);
    QVERIFY2(output.contains("every client of that proxy counts as 127.0.0.2") && output.contains("--proxy-socket"),
        qPrintable(output));
    RawClient visitor(service.baseUrl(), "127.0.0.1");
    visitor.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QVERIFY(visitor.waitForAnswer(60000));
    QVERIFY(QString::fromUtf8(visitor.body()).contains("来自 127.0.0.2 的请求带有 X-Forwarded-For"));
    RawClient stranger(service.baseUrl(), "127.0.0.3");
    stranger.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QVERIFY(stranger.waitForAnswer(60000));
    QVERIFY(!stranger.body().contains("X-Forwarded-For"));

    // Through the proxy's socket the address the proxy names is the client's.
    const std::unique_ptr<RawClient> proxied = RawClient::throughSocket(socket);
    QVERIFY(!ask(*proxied, forged(signIn("bob", password("bob")), 7)).id.isEmpty());
    QCOMPARE(service.requests().constLast().value("address").toString(), QString("203.0.113.7"));
    QCOMPARE(service.takeErrorOutput(), QString());
}

void TestServiceLimits::proxySocketIsTheGroupsAlone_data()
{
    // The group asked for, what stands at the socket's path before the start, and the start's error
    // (empty: it starts).
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("error");
    // Root may give the socket to any group; anyone else to one of their own.
    const QString otherGroup = geteuid() == 0 ? "nogroup" : QString::fromLocal8Bit(getgrgid(getegid())->gr_name);
    QTest::newRow("the service's own group") << QString() << QString() << QString();
    QTest::newRow("the proxy's group") << otherGroup << QString() << QString();
    QTest::newRow("a socket left by a service gone") << QString() << "socket" << QString();
    QTest::newRow("a file in the way") << QString() << "file"
                                       << "exists and is not a socket";
    QTest::newRow("no such group") << "no-such-group-here" << QString() << "no group no-such-group-here";
}

void TestServiceLimits::proxySocketIsTheGroupsAlone()
{
    QFETCH(QString, group);
    QFETCH(QString, before);
    QFETCH(QString, error);
    ServiceFixture service;
    const QString path = service.folder() + "/proxy.sock";
    const QByteArray encoded = QFile::encodeName(path);
    if (before == "file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a socket");
    } else if (before == "socket") {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, encoded.constData(), sizeof address.sun_path);
        const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QCOMPARE(::bind(left, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(left);
    }
    QStringList arguments { "--proxy-socket", path };
    if (!group.isEmpty())
        arguments << "--proxy-socket-group" << group;
    const bool started = service.start(arguments);
    if (!error.isEmpty()) {
        QVERIFY(!started);
        QVERIFY2(service.errorText().contains(error), qPrintable(service.errorText()));
        QCOMPARE(QFileInfo(path).isFile(), before == "file");
        return;
    }
    QVERIFY2(started, qPrintable(service.errorText()));
    struct stat status { };
    QCOMPARE(::lstat(encoded.constData(), &status), 0);
    QVERIFY(S_ISSOCK(status.st_mode));
    QCOMPARE(status.st_mode & 07777, mode_t(0660));
    QCOMPARE(status.st_gid, group.isEmpty() ? getegid() : getgrnam(group.toLocal8Bit().constData())->gr_gid);
    const std::unique_ptr<RawClient> proxy = RawClient::throughSocket(path);
    proxy->send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: 198.51.100.1\r\n\r\n");
    QVERIFY(proxy->waitForAnswer(60000));
    QCOMPARE(proxy->statusLine(), QByteArray("HTTP/1.1 200 OK"));
    // Gone with the service.
    service.stop();
    QVERIFY(!QFileInfo::exists(path));
}

void TestServiceLimits::trustedProxyOverTcpIsRefused()
{
    ServiceFixture service;
    QVERIFY(!service.start({ "--trusted-proxy", "127.0.0.1" }));
    QVERIFY2(service.errorText().contains("--proxy-socket"), qPrintable(service.errorText()));
}

void TestServiceLimits::programShowsTooManyAttempts()
{
    ServiceFixture service;
    QVERIFY2(service.start(), qPrintable(service.errorText()));
    AccountBook book(service);
    QVERIFY2(book.isReady(), qPrintable(book.errorText()));
    const QVariant syncTime = scalar("select sync_time from tbl_setting");
    // Someone on this computer guessed at the book's account.
    RawClient guesser(service.baseUrl(), "127.0.0.1");
    for (int i = 0; i < 10; ++i)
        QCOMPARE(ask(guesser, signIn(book.user().toUtf8(), "guess")).error, 1);

    const SyncOutcome outcome = runSync();
    QVERIFY(!outcome.finished);
    QCOMPARE(outcome.code, SyncProtocol::TooManyAttempts);
    QCOMPARE(outcome.message, tooManyAttempts);
    // Nothing of the run reached the book or the service.
    QCOMPARE(scalar("select sync_time from tbl_setting"), syncTime);
    QVERIFY(service.requests("sync/syncpc2.php").isEmpty());
}

QTEST_GUILESS_MAIN(TestServiceLimits)
#include "tst_servicelimits.moc"
