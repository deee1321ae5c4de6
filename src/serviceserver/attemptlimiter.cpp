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
        if (windows.size() >= maxKeys) {
            windows.remove(byAge.front());
            byAge.pop_front();
        }
        byAge.push_back(key);
        return *windows.insert(key, Window { now, 0, std::prev(byAge.end()) });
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

qint64 AttemptLimiter::addBelow(const QString& key, int limit, qint64* waitMs)
{
    const QMutexLocker lock(&mutex);
    const qint64 now = clock.elapsed();
    const auto found = windows.constFind(key);
    if (found != windows.constEnd() && now - found->startMs < windowMs && found->count >= limit) {
        *waitMs = found->startMs + windowMs - now;
        return -1;
    }
    Window& window = current(key, now);
    ++window.count;
    return window.startMs;
}

void AttemptLimiter::takeBack(const QString& key, qint64 windowStart)
{
    const QMutexLocker lock(&mutex);
    const auto found = windows.find(key);
    if (found != windows.end() && found->startMs == windowStart && found->count > 0)
        --found->count;
}
