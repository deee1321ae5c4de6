// The limits of wrong passwords on their own, against a real store (an SQLite file) and on a clock of
// the test's own: counts that no traffic of other names pushes out of a small cache and that a new
// instance on the store (a restart, another process) keeps; a place's allowances a minute and a day and
// its address's; attempts under way counted for the address; the longest wait named; and what expired
// swept out of the store.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

#include "serviceserver/signinlimits.h"
#include "servicestore/servicestore.h"

namespace {

const qint64 minuteMs = 60 * 1000;
const qint64 dayMs = 24 * 60 * minuteMs;

using Admission = SignInLimits::Admission;
using Outcome = SignInLimits::Outcome;

// A store in a folder of the test's own, and the clock every instance of the limits on it reads.
struct Fixture {
    QTemporaryDir dir;
    ServiceStore store;
    std::atomic<qint64> now { 1700000000000 };

    bool open()
    {
        QString error;
        return store.open(dir.filePath("service.db"), &error);
    }
    std::unique_ptr<SignInLimits> limits(SignInLimits::Limits limits = {})
    {
        return std::make_unique<SignInLimits>(&store, limits, [this] { return now.load(); });
    }
    // Rows of a table of the limits in the store.
    int rows(const QString& table)
    {
        QSqlQuery query(QSqlDatabase::database(connectionName()));
        return query.exec("select count(*) from " + table) && query.next() ? query.value(0).toInt() : -1;
    }
    QString connectionName()
    {
        const QString name = "fixture";
        if (!QSqlDatabase::contains(name)) {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
            db.setDatabaseName(dir.filePath("service.db"));
            db.open();
        }
        return name;
    }
    ~Fixture()
    {
        QSqlDatabase::database("fixture", false).close();
        QSqlDatabase::removeDatabase("fixture");
    }
};

// Asks until the store has answered what the admission needs (nothing else makes it wait here: every
// attempt is settled before the next).
Admission admit(SignInLimits& limits, const QString& address, const QString& name, SignInLimits::Attempt* attempt,
    qint64* waitMs = nullptr)
{
    qint64 wait = 0;
    QString waitFor;
    QElapsedTimer timer;
    timer.start();
    Admission admission = Admission::Waiting;
    while (
        (admission = limits.admit(address, SignInLimits::nameKey(name), attempt, &wait, &waitFor)) == Admission::Waiting
        && timer.elapsed() < 10000)
        QThread::msleep(1);
    if (waitMs)
        *waitMs = wait;
    return admission;
}

// A sign-in checked and settled: whether it was checked (false: refused).
bool signIn(SignInLimits& limits, const QString& address, const QString& name, Outcome outcome)
{
    SignInLimits::Attempt attempt;
    if (admit(limits, address, name, &attempt) != Admission::Checked)
        return false;
    limits.settle(attempt, outcome);
    return true;
}

} // namespace

class TestSignInLimits : public QObject {
    Q_OBJECT

private slots:
    void floodOfOtherNamesAndRestartKeepTheCount();
    void instancesOnOneStoreShareACount();
    void longestWaitIsNamed_data();
    void longestWaitIsNamed();
    void placeAllowancesAndItsAddress();
    void attemptsUnderWayCountForTheAddress();
    void placesPushedOutStayOut();
    void expiredRowsAreSwept();
};

void TestSignInLimits::floodOfOtherNamesAndRestartKeepTheCount()
{
    Fixture fixture;
    QVERIFY(fixture.open());
    SignInLimits::Limits small;
    small.perDay = 15;
    small.cacheEntries = 16;
    const qint64 firstGuess = fixture.now;
    {
        auto limits = fixture.limits(small);
        QVERIFY(signIn(*limits, "10.0.0.20", "anna", Outcome::Right));
        for (int i = 0; i < 10; ++i)
            QVERIFY(signIn(*limits, QString("10.1.0.%1").arg(i), "anna", Outcome::Wrong));
        QVERIFY(!signIn(*limits, "10.1.1.1", "anna", Outcome::Wrong));
        // Many other names and addresses through the small cache, none of them the guessed name, and
        // impossible sign-ins from a thousand addresses; written as they come.
        for (int i = 0; i < 2000; ++i) {
            QVERIFY(signIn(*limits, QString("10.2.%1.%2").arg(i / 100).arg(i % 100), QString("other %1").arg(i),
                i % 2 ? Outcome::Wrong : Outcome::Right));
            limits->countImpossible(QString("10.3.%1.%2").arg(i / 200).arg(i % 200));
            if (i % 100 == 0)
                QVERIFY(limits->flush());
        }
        QVERIFY(!signIn(*limits, "10.1.1.2", "anna", Outcome::Right));
    }
    // A new instance on the store: the name's minute is still spent, and its household's place is
    // still one.
    auto restarted = fixture.limits(small);
    qint64 waitMs = 0;
    SignInLimits::Attempt attempt;
    QCOMPARE(admit(*restarted, "10.1.1.3", "anna", &attempt, &waitMs), Admission::Refused);
    QVERIFY2(waitMs > 0 && waitMs <= minuteMs, qPrintable(QString::number(waitMs)));
    QVERIFY(signIn(*restarted, "10.0.0.20", "anna", Outcome::Right));
    // A minute on, the day's count is the one before the restart: five more, then the rest of the day.
    fixture.now += minuteMs + 1000;
    for (int i = 0; i < 5; ++i)
        QVERIFY(signIn(*restarted, QString("10.1.2.%1").arg(i), "anna", Outcome::Wrong));
    QCOMPARE(admit(*restarted, "10.1.2.9", "anna", &attempt, &waitMs), Admission::Refused);
    QCOMPARE(waitMs, firstGuess + dayMs - fixture.now);
}

void TestSignInLimits::instancesOnOneStoreShareACount()
{
    Fixture fixture;
    QVERIFY(fixture.open());
    auto first = fixture.limits();
    auto second = fixture.limits();
    // The second has the name's counts in its cache already when the first counts the guesses.
    QVERIFY(signIn(*second, "10.0.0.1", "anna", Outcome::Wrong));
    QVERIFY(second->flush());
    for (int i = 0; i < 9; ++i)
        QVERIFY(signIn(*first, QString("10.1.0.%1").arg(i), "anna", Outcome::Wrong));
    QVERIFY(first->flush());
    QVERIFY(second->flush());
    QVERIFY(!signIn(*second, "10.0.0.2", "anna", Outcome::Wrong));
    QVERIFY(!signIn(*first, "10.0.0.3", "anna", Outcome::Wrong));
    // A place one of them learnt is the other's too.
    QVERIFY(signIn(*first, "10.0.0.20", "bob", Outcome::Right));
    QVERIFY(first->flush());
    for (int i = 0; i < 10; ++i)
        QVERIFY(signIn(*second, QString("10.1.1.%1").arg(i), "bob", Outcome::Wrong));
    QVERIFY(!signIn(*second, "10.1.1.99", "bob", Outcome::Right));
    QVERIFY(signIn(*second, "10.0.0.20", "bob", Outcome::Right));
}

void TestSignInLimits::longestWaitIsNamed_data()
{
    // The limits a minute and a day, wrong passwords now and a minute later, and the wait named then.
    QTest::addColumn<int>("perMinute");
    QTest::addColumn<int>("perDay");
    QTest::addColumn<int>("now");
    QTest::addColumn<int>("later");
    QTest::addColumn<qint64>("waitMs");
    QTest::newRow("a minute spent") << 3 << 100 << 3 << 0 << minuteMs;
    QTest::newRow("a day spent") << 10 << 3 << 3 << 0 << dayMs;
    QTest::newRow("a minute and its day spent") << 3 << 3 << 3 << 0 << dayMs;
    QTest::newRow("a day spent in its second minute") << 3 << 5 << 3 << 2 << dayMs - 2 * minuteMs;
}

void TestSignInLimits::longestWaitIsNamed()
{
    QFETCH(int, perMinute);
    QFETCH(int, perDay);
    QFETCH(int, now);
    QFETCH(int, later);
    QFETCH(qint64, waitMs);
    Fixture fixture;
    QVERIFY(fixture.open());
    SignInLimits::Limits limits;
    limits.perMinute = perMinute;
    limits.perDay = perDay;
    auto signIns = fixture.limits(limits);
    for (int i = 0; i < now; ++i)
        QVERIFY(signIn(*signIns, QString("10.1.0.%1").arg(i), "anna", Outcome::Wrong));
    if (later > 0)
        fixture.now += 2 * minuteMs;
    for (int i = 0; i < later; ++i)
        QVERIFY(signIn(*signIns, QString("10.1.1.%1").arg(i), "anna", Outcome::Wrong));
    qint64 wait = 0;
    SignInLimits::Attempt attempt;
    QCOMPARE(admit(*signIns, "10.2.0.1", "anna", &attempt, &wait), Admission::Refused);
    QCOMPARE(wait, waitMs);
}

void TestSignInLimits::placeAllowancesAndItsAddress()
{
    Fixture fixture;
    QVERIFY(fixture.open());
    SignInLimits::Limits limits;
    limits.perDay = 12;
    limits.perAddress = 25;
    auto signIns = fixture.limits(limits);
    const QString shared = "10.0.0.20";
    for (const char* name : { "anna", "bob", "carl" })
        QVERIFY(signIn(*signIns, shared, name, Outcome::Right));

    // A guesser behind the households' address: ten a minute at a place, then the next minute two
    // more for the day's twelve; at the others the address's 25 at its places are spent by then.
    for (int i = 0; i < 10; ++i)
        QVERIFY(signIn(*signIns, shared, "anna", Outcome::Wrong));
    QVERIFY(!signIn(*signIns, shared, "anna", Outcome::Right));
    for (int i = 0; i < 10; ++i)
        QVERIFY(signIn(*signIns, shared, "bob", Outcome::Wrong));
    for (int i = 0; i < 5; ++i)
        QVERIFY(signIn(*signIns, shared, "carl", Outcome::Wrong));
    QVERIFY(!signIn(*signIns, shared, "carl", Outcome::Right));
    // Those failures count for the address as any others: a name new to it is refused there, heard
    // elsewhere.
    QVERIFY(!signIn(*signIns, shared, "dora", Outcome::Right));
    QVERIFY(signIn(*signIns, "10.0.0.21", "dora", Outcome::Right));

    fixture.now += minuteMs + 1000;
    QVERIFY(signIn(*signIns, shared, "anna", Outcome::Wrong));
    QVERIFY(signIn(*signIns, shared, "anna", Outcome::Wrong));
    qint64 waitMs = 0;
    SignInLimits::Attempt attempt;
    QCOMPARE(admit(*signIns, shared, "anna", &attempt, &waitMs), Admission::Refused);
    QVERIFY2(waitMs > 23 * 60 * minuteMs, qPrintable(QString::number(waitMs)));
    // The name's own allowance elsewhere is untouched.
    QVERIFY(signIn(*signIns, "10.0.0.30", "anna", Outcome::Right));
}

void TestSignInLimits::attemptsUnderWayCountForTheAddress()
{
    Fixture fixture;
    QVERIFY(fixture.open());
    SignInLimits::Limits limits;
    limits.perAddress = 5;
    auto signIns = fixture.limits(limits);
    // Ten names at once from one address: five under way, the rest wait for them.
    std::vector<SignInLimits::Attempt> underWay(5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(admit(*signIns, "10.0.0.1", QString("name %1").arg(i), &underWay[i]), Admission::Checked);
    SignInLimits::Attempt attempt;
    qint64 waitMs = 0;
    QString waitFor;
    for (int i = 5; i < 10; ++i) {
        const QString key = SignInLimits::nameKey(QString("name %1").arg(i));
        QElapsedTimer timer;
        timer.start();
        Admission admission = Admission::Waiting;
        while ((admission = signIns->admit("10.0.0.1", key, &attempt, &waitMs, &waitFor)) == Admission::Waiting
            && waitFor.startsWith("p ") && timer.elapsed() < 10000)
            QThread::msleep(1);
        QCOMPARE(admission, Admission::Waiting);
        QVERIFY2(waitFor.startsWith("am "), qPrintable(waitFor));
    }
    // One proves right: its share is given back; the rest prove wrong, and the minute is spent.
    signIns->settle(underWay[0], Outcome::Right);
    QCOMPARE(admit(*signIns, "10.0.0.1", "name 5", &underWay[0]), Admission::Checked);
    for (SignInLimits::Attempt& one : underWay)
        signIns->settle(one, Outcome::Wrong);
    QCOMPARE(admit(*signIns, "10.0.0.1", "name 6", &attempt, &waitMs), Admission::Refused);
    QVERIFY(waitMs > 0 && waitMs <= minuteMs);

    // Attempts under way at a place take their share of the address's allowance too; settled, they
    // tell those waiting for it.
    QVERIFY(signIn(*signIns, "10.0.0.4", "name 1", Outcome::Right));
    std::vector<SignInLimits::Attempt> atPlace(5);
    for (SignInLimits::Attempt& one : atPlace)
        QCOMPARE(admit(*signIns, "10.0.0.4", "name 1", &one), Admission::Checked);
    const QString newName = SignInLimits::nameKey("name 9");
    QElapsedTimer timer;
    timer.start();
    while (signIns->admit("10.0.0.4", newName, &attempt, &waitMs, &waitFor) == Admission::Waiting
        && waitFor != "am 10.0.0.4" && timer.elapsed() < 10000)
        QThread::msleep(1);
    QCOMPARE(waitFor, QString("am 10.0.0.4"));
    QSignalSpy changed(signIns.get(), &SignInLimits::changed);
    signIns->settle(atPlace[0], Outcome::Right);
    QCOMPARE(changed.size(), 1);
    QVERIFY(changed.at(0).at(0).toStringList().contains(waitFor));
    QCOMPARE(signIns->admit("10.0.0.4", newName, &attempt, &waitMs, &waitFor), Admission::Checked);

    // Impossible sign-ins count for their address alone, written with the rest.
    for (int i = 0; i < 5; ++i)
        signIns->countImpossible("10.0.0.2");
    QVERIFY(!signIn(*signIns, "10.0.0.2", "name 1", Outcome::Right));
    QVERIFY(signIn(*signIns, "10.0.0.3", "name 1", Outcome::Right));
    QVERIFY(signIns->flush());
    auto restarted = fixture.limits(limits);
    QVERIFY(!signIn(*restarted, "10.0.0.2", "name 2", Outcome::Right));
}

void TestSignInLimits::placesPushedOutStayOut()
{
    // Four places kept for a name; two written, then four newer ones push them out while the store
    // refuses to write places for a while and still holds the two.
    Fixture fixture;
    QVERIFY(fixture.open());
    SignInLimits::Limits limits;
    limits.placesPerName = 4;
    auto signIns = fixture.limits(limits);
    const auto place = [](int i) { return QString("10.0.0.%1").arg(i); };
    for (int i = 1; i <= 2; ++i)
        QVERIFY(signIn(*signIns, place(i), "anna", Outcome::Right));
    QVERIFY(signIns->flush());
    for (int i = 3; i <= 6; ++i)
        QVERIFY(signIn(*signIns, place(i), "anna", Outcome::Right));
    QSqlQuery query(QSqlDatabase::database(fixture.connectionName()));
    QVERIFY(query.exec("create trigger refuse before insert on sign_in_places begin select raise(abort, 'full'); end"));
    QVERIFY(!signIns->flush());

    // The name's minute spent elsewhere: its four newest places sign in, the two pushed out do not,
    // before the places are written and, in a new instance, after.
    for (int i = 0; i < 10; ++i)
        QVERIFY(signIn(*signIns, QString("10.1.0.%1").arg(i), "anna", Outcome::Wrong));
    const auto checkPlaces = [&](SignInLimits& limits) {
        for (int i = 1; i <= 6; ++i) {
            if (signIn(limits, place(i), "anna", Outcome::Right) != (i > 2))
                return place(i);
        }
        return QString();
    };
    QCOMPARE(checkPlaces(*signIns), QString());
    QVERIFY(query.exec("drop trigger refuse"));
    QVERIFY(signIns->flush());
    auto restarted = fixture.limits(limits);
    QCOMPARE(checkPlaces(*restarted), QString());
}

void TestSignInLimits::expiredRowsAreSwept()
{
    Fixture fixture;
    QVERIFY(fixture.open());
    auto signIns = fixture.limits();
    for (int i = 0; i < 50; ++i) {
        QVERIFY(signIn(*signIns, QString("10.0.0.%1").arg(i), QString("name %1").arg(i), Outcome::Wrong));
        QVERIFY(signIn(*signIns, QString("10.0.1.%1").arg(i), QString("name %1").arg(i), Outcome::Right));
    }
    QVERIFY(signIns->flush());
    // Each name's minute and day and each address's minute; each name's place.
    QCOMPARE(fixture.rows("sign_in_counts"), 150);
    QCOMPARE(fixture.rows("sign_in_places"), 50);
    // The minutes go after a minute, the days after a day; the places after thirty days.
    fixture.now += minuteMs;
    QVERIFY(signIns->sweep());
    QCOMPARE(fixture.rows("sign_in_counts"), 50);
    fixture.now += dayMs;
    QVERIFY(signIns->sweep());
    QCOMPARE(fixture.rows("sign_in_counts"), 0);
    QCOMPARE(fixture.rows("sign_in_places"), 50);
    fixture.now += SignInLimits::placeDays * dayMs;
    QVERIFY(signIns->sweep());
    QCOMPARE(fixture.rows("sign_in_places"), 0);
}

QTEST_GUILESS_MAIN(TestSignInLimits)
#include "tst_signinlimits.moc"
