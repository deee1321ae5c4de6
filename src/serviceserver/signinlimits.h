#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <list>
#include <vector>

#include "serviceserver/workerpool.h"
#include "servicestore/signinstore.h"

class ServiceStore;

// The limits of wrong passwords, which decide whether a sign-in's password is checked at all.
//
// A name's wrong passwords are limited in total, from whatever address (perMinute a minute and
// perDay a day), so that no number of addresses makes more guesses. A place, an (address, name) where
// the name signed in rightly within placeDays, has an allowance of its own instead, as much a minute
// and a day, so that a guesser elsewhere does not shut the household's own devices out; whoever
// shares that address shares it. An address is allowed perAddress wrong passwords a minute over all
// names, and as many again at its places: past the first its sign-ins are heard only at its places,
// past the second there neither. Attempts under way take their share of each allowance until their
// password is known, so that attempts checked at the same time never exceed a limit: one that would
// wait for them rather than be refused while fewer wrong passwords than the limit are counted. A
// refusal names the longest wait of the limits it is over.
//
// What the limits remember lives in the service's store (SignInStore), shared by every process on it
// and kept over a restart. This process holds up to cacheEntries of it, the one used longest ago
// going first, but never one with attempts under way or with wrong passwords not written yet; what is
// not held is read from the store (on a thread of the limits' own) before a sign-in that needs it is
// decided. Wrong passwords and new places are written together about once a second, when the counts
// in use are read anew, and one not used for a while is read again before it is used: so the
// processes on one store see each other's counts within about a second.
//
// Safe to use from several threads at once.
class SignInLimits : public QObject {
    Q_OBJECT

public:
    struct Limits {
        // 0: no limit of wrong passwords at all.
        int perMinute = 10;
        // 0: none a day.
        int perDay = 100;
        // 0: none per address.
        int perAddress = 100;
        int placesPerName = 64;
        int cacheEntries = 50000;
    };
    static const int placeDays = 30;
    // Milliseconds since 1970: every process on a store shares that clock.
    using Clock = std::function<qint64()>;

    // The allowances an admitted attempt took its share of, to be settled once its password is known.
    struct Attempt {
        bool counted = false;
        QString address;
        QString nameKey;
        // The counts it took a share of; a wrong password adds to each, and to addressKey.
        QStringList shares;
        QString addressKey;
    };
    enum class Admission {
        Checked, // its password may be checked now
        Refused, // answered as too many attempts, unchecked
        Waiting, // to be asked again once what it waits for changed (changed() names it)
    };
    enum class Outcome { Right, Wrong, Unchecked };

    // clock: the system's when not given.
    SignInLimits(ServiceStore* store, const Limits& limits, Clock clock = Clock());
    // Writes what is not written yet.
    ~SignInLimits() override;

    // The key a name is counted under: its digest, worked out once per request.
    static QString nameKey(const QString& name);

    // Whether the password of a sign-in of a name (by its key) from address may be checked: Checked
    // with *attempt under way until settled; Refused with *waitMs the time until every limit it is
    // over lets up; Waiting until changed() names *waitFor.
    Admission admit(const QString& address, const QString& nameKey, Attempt* attempt, qint64* waitMs, QString* waitFor);
    // Settles an attempt admitted: its password was right (it counts as no wrong password, and the
    // place is the name's from now on), wrong, or could not be checked (the store did not answer:
    // it counts for nothing).
    void settle(const Attempt& attempt, Outcome outcome);
    // A sign-in no account can have (no name or password, or one longer than any): answered at once
    // as a wrong password and counted for its address alone, never reading the store.
    void countImpossible(const QString& address);

    // Writes what is pending about once a second from now on, and sweeps what expired.
    void start();
    // Writes what is pending now and reads anew the counts used since; on the calling thread.
    bool flush();
    // Removes from the store what expired; on the calling thread.
    bool sweep();

signals:
    // Something that admissions wait for changed: they may be asked again.
    void changed(const QStringList& keys);

private:
    struct Place {
        QString address;
        qint64 signedIn = 0;
        // Not written to the store yet.
        bool pending = false;
    };
    // A count, or a name's places ("p" keys), as far as this process knows it.
    struct Entry {
        bool loaded = false;
        bool loading = false;
        // When the store's count was last read or written, and when an admission last used it, on
        // this process's monotonic clock.
        qint64 readAt = 0;
        qint64 usedAt = 0;
        qint64 windowMs = 0;
        qint64 ends = 0;
        // The store's failures and this process's.
        int failures = 0;
        // This process's failures not written yet.
        int pending = 0;
        int underWay = 0;
        std::vector<Place> places;
        std::list<QString>::iterator age;
    };
    struct Share {
        QString key;
        int limit = 0;
    };

    Entry& entry(const QString& key);
    // Whether admissions may decide on what the entry holds: read from the store lately (or about to
    // be corrected by a write of this process's).
    bool isCurrent(const Entry& entry) const;
    void use(const QString& key, Entry& entry);
    bool pinned(const Entry& entry) const;
    int failuresOf(const Entry& entry, qint64 now) const;
    void addFailure(Entry& entry, qint64 now);
    // The shares an attempt of nameKey from address takes.
    std::vector<Share> sharesOf(const QString& address, const QString& nameKey, bool atPlace) const;
    // Reads what admit() needs of address and nameKey that is not held; the first key it waits for.
    QString load(const QString& address, const QString& nameKey);
    void remember(const QString& address, const QString& nameKey, qint64 now);
    // What the store answered, taken into an entry.
    void takeCount(Entry& entry, const QString& key, const QHash<QString, SignInStore::Count>& counts, qint64 now);
    void takePlaces(Entry& entry, const QString& nameKey, const QList<SignInStore::Place>& read, qint64 now);
    // Keeps the places as the store does: none expired, the newest placesPerName.
    void keepNewest(std::vector<Place>& places, qint64 now) const;

    ServiceStore* store;
    const Limits limits;
    Clock clock;
    QMutex mutex;
    QHash<QString, Entry> entries;
    // The keys, the one used longest ago first.
    std::list<QString> byAge;
    // What the next flush writes.
    QSet<QString> dirty;
    // What admissions used lately, read anew at every flush while they use it.
    QSet<QString> recent;
    QElapsedTimer monotonic;
    QMutex flushing;
    qint64 lastSweep = 0;
    std::atomic<bool> flushQueued { false };
    QTimer timer;
    // Reads for admissions, and the writes: apart, so that a write waiting for the store's lock
    // holds no sign-in up.
    WorkerPool reads;
    WorkerPool writes;
};
