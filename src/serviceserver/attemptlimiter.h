#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>
#include <list>

// Counts events per key (an address, an account name) in windows of a fixed length that start with
// a key's first event: how many wrong passwords an address sent this minute, say. At most maxKeys
// keys are kept: a new key past that takes the place of the one whose last event is oldest (but for
// keys with attempts under way), one at a time, so memory stays bounded whatever a client sends and
// no flood of new keys wipes the counts of the keys in use. Safe to use from several threads at once.
class AttemptLimiter {
public:
    AttemptLimiter(qint64 windowMs, int maxKeys);

    // The events of key in its current window.
    int count(const QString& key);
    void add(const QString& key);

    // An allowance of events that attempts take their share of before they are known to be events:
    // Taken, the attempt is under way; Spent, limit events are counted in the window (*waitMs: the
    // time until it is over); Busy, the attempts under way could make as many, and the attempt is to
    // wait until one of them is settled.
    enum class Allowance { Taken, Spent, Busy };
    Allowance take(const QString& key, int limit, qint64* waitMs);
    // Settles an attempt that take() let under way: counted as an event in the key's current window
    // when it proved one, otherwise forgotten.
    void settle(const QString& key, bool event);

private:
    struct Window {
        qint64 startMs = 0;
        int count = 0;
        // Attempts let under way and not settled yet, whatever window they were let in.
        int underWay = 0;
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
