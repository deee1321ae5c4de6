/*
 * Remembers verified (name, password) pairs for lifetimeMs under a key made with libsodium's keyed
 * generic hash and a random secret. find() and remember() both hash outside the lock, then under
 * the mutex drop expired entries from the front of order before looking up or inserting. The order
 * deque holds (key, expiry) pairs in the order they were remembered. A key remembered twice leaves
 * an older pair behind, which is told apart from the live one by its differing expiry.
 */
#include "serviceserver/passwordcache.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <sodium.h>

namespace {

qint64 nowMs()
{
    // A monotonic clock: setting the computer's clock back does not make an entry live longer.
    return QDeadlineTimer::current().deadline();
}

} // namespace

// A negative lifetime clamps to 0, which turns the cache off; the product is taken in qint64 so a
// large number of seconds cannot overflow int. maxEntries of at least 1 lets the eviction loop
// always leave room.
PasswordCache::PasswordCache(int lifetimeSeconds, int maxEntries)
    : lifetimeMs(qint64(qMax(0, lifetimeSeconds)) * 1000)
    , maxEntries(qMax(1, maxEntries))
    , secret(crypto_generichash_KEYBYTES, Qt::Uninitialized)
{
    // sodium_init() must succeed before randombytes_buf(); it also returns a non-negative value
    // when libsodium is already initialised, so several caches may be built.
    if (sodium_init() < 0)
        qFatal("libsodium could not be initialised");
    randombytes_buf(secret.data(), size_t(secret.size()));
}

QByteArray PasswordCache::keyOf(const QString& name, const QString& password) const
{
    // The name's length first, so that no other split of the same bytes gives the same key.
    const QByteArray nameBytes = name.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    // For example, ("ab", "c") hashes a length of 2 and ("a", "bc") a length of 1, so the two
    // differ although their bytes run the same.
    const quint64 nameLength = quint64(nameBytes.size());
    crypto_generichash_state state;
    crypto_generichash_init(&state, reinterpret_cast<const unsigned char*>(secret.constData()), size_t(secret.size()),
        crypto_generichash_BYTES);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&nameLength), sizeof nameLength);
    crypto_generichash_update(
        &state, reinterpret_cast<const unsigned char*>(nameBytes.constData()), size_t(nameBytes.size()));
    crypto_generichash_update(
        &state, reinterpret_cast<const unsigned char*>(passwordBytes.constData()), size_t(passwordBytes.size()));
    QByteArray key(crypto_generichash_BYTES, Qt::Uninitialized);
    crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(key.data()), size_t(key.size()));
    return key;
}

void PasswordCache::dropExpired(qint64 now)
{
    // Expiries grow along the deque, so the scan stops at the first live pair. With a 60000 ms
    // lifetime and pairs stored at 1000 and 5000, a call at 62000 drops only the first.
    while (!order.empty() && order.front().second <= now) {
        const auto found = entries.constFind(order.front().first);
        // A key remembered again later has a later time of its own, further back in the order.
        if (found != entries.constEnd() && found->expires == order.front().second)
            entries.erase(found);
        order.pop_front();
    }
}

bool PasswordCache::find(const QString& name, const QString& password, qint64* account, QString* userId)
{
    if (lifetimeMs == 0)
        return false;
    // Hashing happens before the lock, so other threads are not held up while it runs.
    const QByteArray key = keyOf(name, password);
    const QMutexLocker lock(&mutex);
    const qint64 now = nowMs();
    dropExpired(now);
    const auto found = entries.constFind(key);
    if (found == entries.constEnd())
        return false;
    *account = found->account;
    *userId = found->userId;
    return true;
}

void PasswordCache::remember(const QString& name, const QString& password, qint64 account, const QString& userId)
{
    if (lifetimeMs == 0)
        return;
    const QByteArray key = keyOf(name, password);
    const QMutexLocker lock(&mutex);
    // The time is read under the lock, so pairs pushed by different threads get non-decreasing
    // expiries in deque order, which dropExpired relies on.
    const qint64 now = nowMs();
    dropExpired(now);
    // Stale pairs pop without shrinking entries, so the loop runs until a live entry goes. With
    // maxEntries 2 and the keys A, B, A, all three pairs are popped and both entries erased.
    while (entries.size() >= maxEntries && !order.empty()) {
        const auto oldest = entries.constFind(order.front().first);
        if (oldest != entries.constEnd() && oldest->expires == order.front().second)
            entries.erase(oldest);
        order.pop_front();
    }
    const qint64 expires = now + lifetimeMs;
    // A key already present is replaced, and its earlier pair in order becomes stale.
    entries.insert(key, Entry { account, userId, expires });
    order.emplace_back(key, expires);
}
