#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "serviceserver/workerpool.h"

namespace {

// Set by a thread's own last destructor, a while after its work: as a thread that closes its
// database connection on its way out.
std::atomic<int> threadsUsed { 0 };
std::atomic<int> threadsEnded { 0 };

struct SlowToEnd {
    bool used = false;
    ~SlowToEnd()
    {
        if (!used)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ++threadsEnded;
    }
};

thread_local SlowToEnd slowToEnd;

} // namespace

class TestWorkerPool : public QObject {
    Q_OBJECT

private slots:
    void runsAllWorkOnAtMostItsThreads();
    void threadsAreWhollyEndedWithThePool();
};

void TestWorkerPool::runsAllWorkOnAtMostItsThreads()
{
    std::atomic<int> done { 0 };
    std::atomic<int> atOnce { 0 };
    std::atomic<int> most { 0 };
    {
        WorkerPool pool;
        pool.setMaxThreadCount(3);
        for (int i = 0; i < 40; ++i) {
            pool.start([&] {
                const int now = ++atOnce;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) { }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                --atOnce;
                ++done;
            });
        }
        pool.waitForDone();
        QCOMPARE(done.load(), 40);
        QVERIFY2(most.load() <= 3, qPrintable(QString("%1 at once").arg(most.load())));
        QVERIFY(most.load() > 1);

        // Work given after a wait runs too, on the threads that stayed.
        pool.start([&] { ++done; });
        pool.waitForDone();
        QCOMPARE(done.load(), 41);
    }
}

void TestWorkerPool::threadsAreWhollyEndedWithThePool()
{
    threadsUsed = 0;
    threadsEnded = 0;
    {
        WorkerPool pool;
        pool.setMaxThreadCount(4);
        for (int i = 0; i < 8; ++i) {
            pool.start([] {
                if (!slowToEnd.used) {
                    slowToEnd.used = true;
                    ++threadsUsed;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            });
        }
    }
    // No thread of the pool is still ending beside what comes after it (the store's end, the
    // process's).
    QVERIFY(threadsUsed.load() > 0);
    QCOMPARE(threadsEnded.load(), threadsUsed.load());
}

QTEST_GUILESS_MAIN(TestWorkerPool)
#include "tst_workerpool.moc"
