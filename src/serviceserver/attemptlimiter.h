#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>
#include <list>

// Counts events per key (an address, an account name) in windows of a fixed length that start with
// a key's first event: how many wrong passwords an address sent this minute, say. At most maxKeys
// keys are kept: a new key past that takes the place of the one whose last event is oldest, one at a
// time, so memory stays bounded whatever a client sends and no flood of new keys wipes the counts of
// the keys in use. Safe to use from several threads at once.
class AttemptLimiter {
public:
    AttemptLimiter(qint64 windowMs, int maxKeys);

    // The events of key in its current window.
    int count(const QString& key);
    void add(const QString& key);
    // Counts an event of key when fewer than limit are counted in its window, and returns that
    // window's start, by which takeBack() finds it; otherwise counts nothing and returns -1, with
    // *waitMs the time until the window is over.
    qint64 addBelow(const QString& key, int limit, qint64* waitMs);
    // Takes back an event that addBelow() counted in the window that started at windowStart; nothing
    // once that window is over.
    void takeBack(const QString& key, qint64 windowStart);

private:
    struct Window {
        qint64 startMs = 0;
        int count = 0;
        // The key's place in recency.
        std::list<QString>::iterator age;
    };
    // The key's window, begun afresh when the one it had is over, and made the newest key.
    Window& current(const QString& key, qint64 now);

    const qint64 windowMs;
    const int maxKeys;
    QElapsedTimer clock;
    QMutex mutex;
    QHash<QString, Window> windows;
    // The keys, the one whose last event is oldest first.
    std::list<QString> byAge;
};
