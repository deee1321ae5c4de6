// The counts behind the service's limits of wrong passwords: bounded by forgetting the key counted
// longest ago, one at a time, never all of them; and an allowance that attempts under way take their
// share of at once, given back when they prove right.
#include <QTest>

#include "serviceserver/attemptlimiter.h"

class TestAttemptLimiter : public QObject {
    Q_OBJECT

private slots:
    void fullForgetsTheKeyCountedLongestAgo();
    void allowanceTakenAndGivenBack();
};

void TestAttemptLimiter::fullForgetsTheKeyCountedLongestAgo()
{
    AttemptLimiter limiter(60000, 3);
    for (const char* key : { "guessed", "guessed", "quiet", "busy" })
        limiter.add(QString::fromLatin1(key));
    limiter.add("guessed");
    // A fourth key takes the place of the one counted longest ago; the others keep counting.
    limiter.add("new");
    QCOMPARE(limiter.count("quiet"), 0);
    QCOMPARE(limiter.count("guessed"), 3);
    QCOMPARE(limiter.count("busy"), 1);
    QCOMPARE(limiter.count("new"), 1);
    // However many new keys come, a key in use stays while others are older.
    for (int i = 0; i < 1000; ++i) {
        limiter.add("guessed");
        limiter.add(QString::number(i));
    }
    QCOMPARE(limiter.count("guessed"), 1003);
}

void TestAttemptLimiter::allowanceTakenAndGivenBack()
{
    AttemptLimiter limiter(60000, 10);
    qint64 waitMs = -1;
    QList<qint64> windows;
    for (int i = 0; i < 3; ++i)
        windows << limiter.addBelow("anna", 3, &waitMs);
    QVERIFY(windows.constFirst() >= 0);
    QCOMPARE(windows.count(windows.constFirst()), 3);
    // Over the allowance nothing is counted, and the wait is what is left of the window.
    QCOMPARE(limiter.addBelow("anna", 3, &waitMs), qint64(-1));
    QVERIFY2(waitMs > 0 && waitMs <= 60000, qPrintable(QString::number(waitMs)));
    QCOMPARE(limiter.count("anna"), 3);
    // An attempt that proved right gives its share back, once; another name's allowance is its own.
    limiter.takeBack("anna", windows.constFirst());
    QCOMPARE(limiter.count("anna"), 2);
    QVERIFY(limiter.addBelow("anna", 3, &waitMs) >= 0);
    QCOMPARE(limiter.addBelow("anna", 3, &waitMs), qint64(-1));
    limiter.takeBack("anna", windows.constFirst() - 1);
    QCOMPARE(limiter.count("anna"), 3);
    QVERIFY(limiter.addBelow("bob", 3, &waitMs) >= 0);
}

QTEST_GUILESS_MAIN(TestAttemptLimiter)
#include "tst_attemptlimiter.moc"
