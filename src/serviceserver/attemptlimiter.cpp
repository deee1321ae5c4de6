/*
 * Keeps one Window per key in a hash, and the same keys in a recency list that each Window points
 * into, all under one mutex. current() is the one place that finds or creates a window, restarts
 * an expired one and makes the key newest. add() counts an event outright, while take() reserves a
 * share in underWay and settle() releases it, counting it only if it proved an event. count()
 * reads without touching recency.
 */
#include "serviceserver/attemptlimiter.h"

#include <QMutexLocker>

AttemptLimiter::AttemptLimiter(qint64 windowMs, int maxKeys)
    : windowMs(windowMs)
    , maxKeys(qMax(1, maxKeys))
{
    clock.start();
}

int AttemptLimiter::count(const QString& key)
{
    const QMutexLocker lock(&mutex);
    const auto found = windows.constFind(key);
    if (found == windows.constEnd() || clock.elapsed() - found->startMs >= windowMs)
        return 0;
    return found->count;
}

AttemptLimiter::Window& AttemptLimiter::current(const QString& key, qint64 now)
{
    auto found = windows.find(key);
    if (found == windows.end()) {
        // The oldest key goes, unless attempts of it are under way (far fewer than the keys): their
        // settling must find it.
        for (qsizetype passed = 0; windows.size() >= maxKeys && passed < windows.size(); ++passed) {
            const auto oldest = windows.find(byAge.front());
            if (oldest->underWay > 0) {
                byAge.splice(byAge.end(), byAge, byAge.begin());
                continue;
            }
            windows.erase(oldest);
            byAge.pop_front();
        }
        byAge.push_back(key);
        return *windows.insert(key, Window { now, 0, 0, std::prev(byAge.end()) });
    }
    byAge.splice(byAge.end(), byAge, found->age);
    if (now - found->startMs >= windowMs) {
        found->startMs = now;
        found->count = 0;
    }
    return *found;
}

void AttemptLimiter::add(const QString& key)
{
    const QMutexLocker lock(&mutex);
    ++current(key, clock.elapsed()).count;
}

AttemptLimiter::Allowance AttemptLimiter::take(const QString& key, int limit, qint64* waitMs)
{
    const QMutexLocker lock(&mutex);
    const qint64 now = clock.elapsed();
    Window& window = current(key, now);
    if (window.count >= limit) {
        *waitMs = window.startMs + windowMs - now;
        return Allowance::Spent;
    }
    // Reserved attempts count as well: with limit 5, count 3 and 2 under way, the answer is Busy.
    if (window.count + window.underWay >= limit)
        return Allowance::Busy;
    ++window.underWay;
    return Allowance::Taken;
}

void AttemptLimiter::settle(const QString& key, bool event)
{
    const QMutexLocker lock(&mutex);
    Window& window = current(key, clock.elapsed());
    window.underWay = qMax(0, window.underWay - 1);
    if (event)
        ++window.count;
}
