#include "serviceserver/signinlimits.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMutexLocker>
#include <QSet>
#include <algorithm>
#include <utility>

#include "servicestore/servicestore.h"

namespace {

const qint64 minuteMs = 60 * 1000;
const qint64 dayMs = 24 * 60 * minuteMs;
const qint64 placeMs = qint64(SignInLimits::placeDays) * dayMs;
// A place where its name signs in again has its time written anew no more often than this.
const qint64 placeRefreshMs = 60 * minuteMs;
const int flushIntervalMs = 1000;
const qint64 sweepIntervalMs = 10 * 1000;
const int sweepBatch = 1000;
const int sweepBatches = 10;
// A count no admission used for this long is read from the store again before it is used.
const qint64 staleMs = 10 * 1000;

// The keys, one per count or list: "p" a name's places, "n" a name's counts, "a" an address's (of
// every name, and at its places alone), "s" a place's; "m" a minute's, "d" a day's. Addresses carry
// no space, names only as their digest.
QString placesKey(const QString& nameKey)
{
    return QStringLiteral("p ") + nameKey;
}

QString nameCount(char span, const QString& nameKey)
{
    return QStringLiteral("n%1 ").arg(QLatin1Char(span)) + nameKey;
}

QString placeCount(char span, const QString& address, const QString& nameKey)
{
    return QStringLiteral("s%1 ").arg(QLatin1Char(span)) + address + QLatin1Char(' ') + nameKey;
}

QString addressCount(const QString& address)
{
    return QStringLiteral("am ") + address;
}

QString addressAtPlacesCount(const QString& address)
{
    return QStringLiteral("ap ") + address;
}

bool isPlacesKey(const QString& key)
{
    return key.startsWith(QLatin1String("p "));
}

qint64 windowOf(const QString& key)
{
    return key.size() > 1 && key.at(1) == QLatin1Char('d') ? dayMs : minuteMs;
}

} // namespace

SignInLimits::SignInLimits(ServiceStore* store, const Limits& limits, Clock clock)
    : store(store)
    , limits(limits)
    , clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); }))
{
    monotonic.start();
    reads.setMaxThreadCount(2);
    writes.setMaxThreadCount(1);
    timer.setInterval(flushIntervalMs);
    connect(&timer, &QTimer::timeout, this, [this] {
        // One write at a time; another comes a second later should the store be slow.
        if (flushQueued.exchange(true))
            return;
        writes.start([this] {
            flush();
            flushQueued = false;
        });
    });
}

SignInLimits::~SignInLimits()
{
    timer.stop();
    reads.waitForDone();
    writes.waitForDone();
    // On the writing thread, whose connection to the store is open.
    writes.start([this] { flush(); });
    writes.waitForDone();
}

QString SignInLimits::nameKey(const QString& name)
{
    return QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toBase64());
}

void SignInLimits::start()
{
    timer.start();
}

SignInLimits::Entry& SignInLimits::entry(const QString& key)
{
    const auto found = entries.find(key);
    if (found != entries.end()) {
        byAge.splice(byAge.end(), byAge, found->age);
        return *found;
    }
    // The one used longest ago goes, unless it holds what must not be lost or attempts under way
    // (far fewer than the entries): those are passed over.
    for (qsizetype passed = 0; entries.size() >= limits.cacheEntries && passed < entries.size(); ++passed) {
        const auto oldest = entries.find(byAge.front());
        if (pinned(*oldest)) {
            byAge.splice(byAge.end(), byAge, byAge.begin());
            continue;
        }
        entries.erase(oldest);
        byAge.pop_front();
    }
    byAge.push_back(key);
    Entry fresh;
    fresh.windowMs = windowOf(key);
    fresh.age = std::prev(byAge.end());
    return *entries.insert(key, fresh);
}

bool SignInLimits::pinned(const Entry& entry) const
{
    return entry.loading || entry.underWay > 0 || entry.pending > 0
        || std::any_of(entry.places.cbegin(), entry.places.cend(), [](const Place& place) { return place.pending; });
}

bool SignInLimits::isCurrent(const Entry& entry) const
{
    return entry.loaded && (entry.readAt > monotonic.elapsed() - staleMs || entry.pending > 0);
}

void SignInLimits::use(const QString& key, Entry& entry)
{
    entry.usedAt = monotonic.elapsed();
    recent.insert(key);
}

int SignInLimits::failuresOf(const Entry& entry, qint64 now) const
{
    return entry.ends > now ? entry.failures : 0;
}

void SignInLimits::addFailure(Entry& entry, qint64 now)
{
    // A window that is over is begun anew; what it had not written yet counts no more.
    if (entry.ends <= now) {
        entry.failures = 0;
        entry.pending = 0;
        entry.ends = now + entry.windowMs;
    }
    ++entry.failures;
    ++entry.pending;
}

std::vector<SignInLimits::Share> SignInLimits::sharesOf(
    const QString& address, const QString& nameKey, bool atPlace) const
{
    std::vector<Share> shares;
    if (atPlace) {
        shares.push_back({ placeCount('m', address, nameKey), limits.perMinute });
        if (limits.perDay > 0)
            shares.push_back({ placeCount('d', address, nameKey), limits.perDay });
        if (limits.perAddress > 0)
            shares.push_back({ addressAtPlacesCount(address), limits.perAddress });
    } else {
        shares.push_back({ nameCount('m', nameKey), limits.perMinute });
        if (limits.perDay > 0)
            shares.push_back({ nameCount('d', nameKey), limits.perDay });
        if (limits.perAddress > 0)
            shares.push_back({ addressCount(address), limits.perAddress });
    }
    return shares;
}

SignInLimits::Admission SignInLimits::admit(
    const QString& address, const QString& nameKey, Attempt* attempt, qint64* waitMs, QString* waitFor)
{
    *attempt = Attempt();
    *waitMs = 0;
    if (limits.perMinute <= 0)
        return Admission::Checked;
    const qint64 now = clock();
    const QMutexLocker lock(&mutex);
    const QString places = placesKey(nameKey);
    if (!isCurrent(entry(places))) {
        *waitFor = load(address, nameKey);
        return Admission::Waiting;
    }
    Entry& placesEntry = entry(places);
    use(places, placesEntry);
    const bool atPlace = std::any_of(placesEntry.places.cbegin(), placesEntry.places.cend(),
        [&](const Place& place) { return place.address == address && place.signedIn > now - placeMs; });
    const std::vector<Share> shares = sharesOf(address, nameKey, atPlace);
    for (const Share& share : shares) {
        if (!isCurrent(entry(share.key))) {
            *waitFor = load(address, nameKey);
            return Admission::Waiting;
        }
    }
    // Every limit it is over, and the longest wait of them: a day spent says so even in a minute
    // whose allowance is spent too.
    QString busy;
    for (const Share& share : shares) {
        Entry& count = entries[share.key];
        use(share.key, count);
        const int failures = failuresOf(count, now);
        if (failures >= share.limit)
            *waitMs = qMax(*waitMs, count.ends - now);
        else if (failures + count.underWay >= share.limit && busy.isEmpty())
            busy = share.key;
    }
    if (*waitMs > 0)
        return Admission::Refused;
    if (!busy.isEmpty()) {
        *waitFor = busy;
        return Admission::Waiting;
    }
    attempt->counted = true;
    attempt->address = address;
    attempt->nameKey = nameKey;
    for (const Share& share : shares) {
        ++entries[share.key].underWay;
        attempt->shares << share.key;
    }
    // A wrong password at a place counts for its address as any other.
    if (atPlace && limits.perAddress > 0) {
        attempt->addressKey = addressCount(address);
        ++entry(attempt->addressKey).underWay;
    }
    return Admission::Checked;
}

QString SignInLimits::load(const QString& address, const QString& nameKey)
{
    // Everything a sign-in of the name from the address may need, at a place or not, in one read.
    QStringList keys { placesKey(nameKey) };
    for (const bool atPlace : { false, true }) {
        for (const Share& share : sharesOf(address, nameKey, atPlace))
            keys << share.key;
    }
    // The address's own count, which an attempt at a place adds to too, is among those away from one.
    keys.removeDuplicates();
    QStringList toRead;
    QString first;
    for (const QString& key : std::as_const(keys)) {
        Entry& one = entry(key);
        if (isCurrent(one))
            continue;
        one.loaded = false;
        if (first.isEmpty())
            first = key;
        if (!one.loading) {
            one.loading = true;
            toRead << key;
        }
    }
    if (toRead.isEmpty())
        return first;
    reads.start([this, toRead] {
        const qint64 now = clock();
        QStringList countKeys;
        QStringList nameKeys;
        for (const QString& key : toRead) {
            if (isPlacesKey(key))
                nameKeys << key.mid(2);
            else
                countKeys << key;
        }
        QHash<QString, SignInStore::Count> counts;
        QList<SignInStore::Place> places;
        const bool read = store->readSignIns(countKeys, nameKeys, now, now - placeMs, &counts, &places);
        {
            const QMutexLocker lock(&mutex);
            for (const QString& key : toRead) {
                const auto found = entries.find(key);
                if (found == entries.end())
                    continue;
                Entry& one = *found;
                one.loading = false;
                // A write that returned the store's count first has filled it already.
                if (one.loaded)
                    continue;
                one.loaded = true;
                // A store that does not answer: decided on what this process knows for a while.
                one.readAt = monotonic.elapsed();
                if (!read)
                    continue;
                if (isPlacesKey(key))
                    takePlaces(one, key.mid(2), places, now);
                else
                    takeCount(one, key, counts, now);
            }
        }
        emit changed(toRead);
    });
    return first;
}

void SignInLimits::takeCount(
    Entry& entry, const QString& key, const QHash<QString, SignInStore::Count>& counts, qint64 now)
{
    // The store's count, and this process's failures not written yet.
    const auto count = counts.constFind(key);
    if (count != counts.constEnd()) {
        entry.failures = count->failures + entry.pending;
        entry.ends = count->ends;
    } else if (entry.pending == 0 || entry.ends <= now) {
        entry.failures = 0;
        entry.pending = 0;
        entry.ends = 0;
    }
}

void SignInLimits::takePlaces(Entry& entry, const QString& nameKey, const QList<SignInStore::Place>& read, qint64 now)
{
    // What this process knows beside what the store holds, kept as the store keeps them: the latest
    // time of each address, the newest few of the name. A read that began before this process's
    // places were written, or whose write failed, brings back no place pushed out meanwhile.
    std::vector<Place> known = entry.places;
    for (const SignInStore::Place& place : read) {
        if (place.nameKey != nameKey)
            continue;
        const auto mine
            = std::find_if(known.begin(), known.end(), [&](const Place& one) { return one.address == place.address; });
        if (mine == known.end())
            known.push_back({ place.address, place.signedIn, false });
        else
            mine->signedIn = qMax(mine->signedIn, place.signedIn);
    }
    keepNewest(known, now);
    entry.places = std::move(known);
}

void SignInLimits::keepNewest(std::vector<Place>& places, qint64 now) const
{
    places.erase(std::remove_if(places.begin(), places.end(),
                     [&](const Place& place) { return place.signedIn <= now - placeMs && !place.pending; }),
        places.end());
    if (int(places.size()) > limits.placesPerName) {
        std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.signedIn > b.signedIn; });
        places.resize(size_t(limits.placesPerName));
    }
}

void SignInLimits::settle(const Attempt& attempt, Outcome outcome)
{
    if (!attempt.counted)
        return;
    const bool wrong = outcome == Outcome::Wrong;
    const qint64 now = clock();
    QStringList counted = attempt.shares;
    if (!attempt.addressKey.isEmpty())
        counted << attempt.addressKey;
    {
        const QMutexLocker lock(&mutex);
        for (const QString& key : std::as_const(counted)) {
            Entry& count = entry(key);
            count.underWay = qMax(0, count.underWay - 1);
            if (wrong) {
                addFailure(count, now);
                dirty.insert(key);
            }
        }
        if (outcome == Outcome::Right)
            remember(attempt.address, attempt.nameKey, now);
    }
    emit changed(counted);
}

void SignInLimits::remember(const QString& address, const QString& nameKey, qint64 now)
{
    const QString key = placesKey(nameKey);
    Entry& placesEntry = entry(key);
    std::vector<Place>& places = placesEntry.places;
    const auto found
        = std::find_if(places.begin(), places.end(), [&](const Place& place) { return place.address == address; });
    if (found != places.end()) {
        // A place in use is kept alive, written anew once an hour at most.
        if (found->signedIn > now - placeRefreshMs)
            return;
        found->signedIn = now;
        found->pending = true;
        dirty.insert(key);
        return;
    }
    // Sign-ins within one millisecond keep their order.
    qint64 signedIn = now;
    for (const Place& place : places)
        signedIn = qMax(signedIn, place.signedIn + 1);
    places.push_back({ address, signedIn, true });
    keepNewest(places, now);
    dirty.insert(key);
}

void SignInLimits::countImpossible(const QString& address)
{
    if (limits.perMinute <= 0 || limits.perAddress <= 0)
        return;
    const qint64 now = clock();
    const QString key = addressCount(address);
    const QMutexLocker lock(&mutex);
    addFailure(entry(key), now);
    dirty.insert(key);
}

bool SignInLimits::flush()
{
    const QMutexLocker flushLock(&flushing);
    const qint64 now = clock();
    struct Written {
        qint64 ends = 0;
        int failures = 0;
    };
    QHash<QString, Written> written;
    QList<SignInStore::Added> added;
    QList<SignInStore::Place> places;
    QStringList readCounts;
    QStringList readNames;
    {
        const QMutexLocker lock(&mutex);
        const QSet<QString> keys = std::exchange(dirty, QSet<QString>());
        for (const QString& key : keys) {
            const auto found = entries.find(key);
            if (found == entries.end())
                continue;
            Entry& one = *found;
            if (one.pending > 0) {
                added << SignInStore::Added { key, one.ends - one.windowMs, one.windowMs, one.pending };
                written.insert(key, Written { one.ends, one.pending });
            }
            for (Place& place : one.places) {
                if (place.pending) {
                    places << SignInStore::Place { key.mid(2), place.address, place.signedIn };
                    place.pending = false;
                }
            }
        }
        // Counts in use are read anew below, to see what other processes on the store counted; a
        // write returns those it writes.
        const qint64 since = monotonic.elapsed() - staleMs;
        for (auto it = recent.begin(); it != recent.end();) {
            const auto found = entries.constFind(*it);
            if (found == entries.constEnd() || found->usedAt <= since) {
                it = recent.erase(it);
                continue;
            }
            if (found->loaded && !written.contains(*it)) {
                if (isPlacesKey(*it))
                    readNames << it->mid(2);
                else
                    readCounts << *it;
            }
            ++it;
        }
    }
    QHash<QString, SignInStore::Count> totals;
    const bool stored
        = (added.isEmpty() && places.isEmpty()) || store->writeSignIns(added, places, limits.placesPerName, &totals);
    {
        const QMutexLocker lock(&mutex);
        for (auto it = written.cbegin(); it != written.cend(); ++it) {
            const auto found = entries.find(it.key());
            if (found == entries.end())
                continue;
            Entry& one = *found;
            if (!stored) {
                dirty.insert(it.key());
                continue;
            }
            // A window begun anew meanwhile keeps its own count.
            if (one.ends != it->ends)
                continue;
            const SignInStore::Count total = totals.value(it.key());
            one.pending -= it->failures;
            one.failures = total.failures + one.pending;
            one.ends = total.ends;
            one.loaded = true;
            one.readAt = monotonic.elapsed();
        }
        if (!stored) {
            for (const SignInStore::Place& place : std::as_const(places)) {
                const QString key = placesKey(place.nameKey);
                const auto found = entries.find(key);
                if (found == entries.end())
                    continue;
                for (Place& known : found->places) {
                    if (known.address == place.address && known.signedIn == place.signedIn)
                        known.pending = true;
                }
                dirty.insert(key);
            }
        }
    }
    if (!readCounts.isEmpty() || !readNames.isEmpty()) {
        QHash<QString, SignInStore::Count> counts;
        QList<SignInStore::Place> read;
        if (store->readSignIns(readCounts, readNames, now, now - placeMs, &counts, &read)) {
            const QMutexLocker lock(&mutex);
            for (const QString& key : std::as_const(readCounts)) {
                const auto found = entries.find(key);
                if (found == entries.end() || !found->loaded)
                    continue;
                found->readAt = monotonic.elapsed();
                takeCount(*found, key, counts, now);
            }
            for (const QString& nameKey : std::as_const(readNames)) {
                const auto found = entries.find(placesKey(nameKey));
                if (found == entries.end() || !found->loaded)
                    continue;
                found->readAt = monotonic.elapsed();
                takePlaces(*found, nameKey, read, now);
            }
        }
    }
    if (now - lastSweep >= sweepIntervalMs) {
        lastSweep = now;
        sweep();
    }
    return stored;
}

bool SignInLimits::sweep()
{
    const qint64 now = clock();
    return store->sweepSignIns(now, now - placeMs, sweepBatch, sweepBatches);
}
