// The counts behind the service's limits of wrong passwords: bounded by forgetting the key counted
// longest ago, one at a time, never all of them nor one with attempts under way; and an allowance that
// attempts under way take their share of at once, given back when they prove right.
#include <QTest>

#include "serviceserver/attemptlimiter.h"

class TestAttemptLimiter : public QObject {
    Q_OBJECT

private slots:
    void fullForgetsTheKeyCountedLongestAgo();
    void allowanceTakenAndGivenBack();
    void keysUnderWayStayWhenFull();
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
    using Allowance = AttemptLimiter::Allowance;
    AttemptLimiter limiter(60000, 10);
    qint64 waitMs = -1;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(limiter.take("anna", 3, &waitMs), Allowance::Taken);
    // Three under way: a fourth waits for them, while another key's allowance is its own.
    QCOMPARE(limiter.take("anna", 3, &waitMs), Allowance::Busy);
    QCOMPARE(limiter.take("bob", 3, &waitMs), Allowance::Taken);
    // One proves no event: its share is given back.
    limiter.settle("anna", false);
    QCOMPARE(limiter.count("anna"), 0);
    QCOMPARE(limiter.take("anna", 3, &waitMs), Allowance::Taken);
    // All three prove events: the allowance is spent until the window is over.
    for (int i = 0; i < 3; ++i)
        limiter.settle("anna", true);
    QCOMPARE(limiter.count("anna"), 3);
    QCOMPARE(limiter.take("anna", 3, &waitMs), Allowance::Spent);
    QVERIFY2(waitMs > 0 && waitMs <= 60000, qPrintable(QString::number(waitMs)));
}

void TestAttemptLimiter::keysUnderWayStayWhenFull()
{
    // Attempts under way keep their key however many new keys come, so that their settling counts.
    AttemptLimiter limiter(60000, 2);
    qint64 waitMs = -1;
    QCOMPARE(limiter.take("anna", 1, &waitMs), AttemptLimiter::Allowance::Taken);
    for (int i = 0; i < 10; ++i)
        limiter.add(QString::number(i));
    QCOMPARE(limiter.take("anna", 1, &waitMs), AttemptLimiter::Allowance::Busy);
    limiter.settle("anna", true);
    QCOMPARE(limiter.take("anna", 1, &waitMs), AttemptLimiter::Allowance::Spent);
}

QTEST_GUILESS_MAIN(TestAttemptLimiter)
#include "tst_attemptlimiter.moc"
