#include "serviceserver/signinlimits.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <algorithm>

namespace {

const qint64 limitMinuteMs = 60 * 1000;
const qint64 limitDayMs = 24 * 60 * limitMinuteMs;

qint64 placeClockMs()
{
    // A monotonic clock: setting the computer's clock back keeps no place longer.
    return QDeadlineTimer::current().deadline();
}

// A name is counted by its digest, so that a name of kilobytes, which anyone may send, costs a count
// no more memory than a short one.
QString countKey(const QString& name)
{
    return QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toBase64());
}

// Addresses carry no line break: the key is the pair's alone.
QString placeKey(const QString& address, const QString& name)
{
    return address + QLatin1Char('\n') + countKey(name);
}

} // namespace

SignInLimits::SignInLimits(const Limits& limits)
    : limits(limits)
    , byAddress(limitMinuteMs, maxCounted)
    , byName(limitMinuteMs, maxCounted)
    , byNameToday(limitDayMs, maxCounted)
    , byPlace(limitMinuteMs, maxCounted)
{
}

bool SignInLimits::isPlace(const QString& address, const QString& name)
{
    const QMutexLocker lock(&placesMutex);
    const auto found = places.constFind(name);
    if (found == places.constEnd())
        return false;
    const qint64 since = placeClockMs() - qint64(placeDays) * limitDayMs;
    return std::any_of(found->cbegin(), found->cend(),
        [&](const Place& place) { return place.address == address && place.lastMs > since; });
}

bool SignInLimits::admit(const QString& address, const QString& name, Attempt* attempt, qint64* waitMs)
{
    *attempt = Attempt();
    if (limits.perMinute <= 0)
        return true;
    if (isPlace(address, name)) {
        attempt->atPlace = true;
        attempt->minute = byPlace.addBelow(placeKey(address, name), limits.perMinute, waitMs);
        return attempt->minute >= 0;
    }
    if (limits.perAddress > 0 && byAddress.count(address) >= limits.perAddress) {
        // Its count began at most a minute ago.
        *waitMs = limitMinuteMs;
        return false;
    }
    const QString key = countKey(name);
    attempt->minute = byName.addBelow(key, limits.perMinute, waitMs);
    if (attempt->minute < 0)
        return false;
    if (limits.perDay > 0) {
        attempt->day = byNameToday.addBelow(key, limits.perDay, waitMs);
        if (attempt->day < 0) {
            byName.takeBack(key, attempt->minute);
            attempt->minute = -1;
            return false;
        }
    }
    return true;
}

void SignInLimits::signedIn(const QString& address, const QString& name, const Attempt& attempt)
{
    unchecked(address, name, attempt);
    if (limits.perMinute <= 0)
        return;
    const qint64 now = placeClockMs();
    const qint64 since = now - qint64(placeDays) * limitDayMs;
    const QMutexLocker lock(&placesMutex);
    std::vector<Place>& ofName = places[name];
    ofName.erase(std::remove_if(ofName.begin(), ofName.end(),
                     [&](const Place& place) { return place.address == address || place.lastMs <= since; }),
        ofName.end());
    if (int(ofName.size()) >= limits.placesPerName)
        ofName.erase(std::min_element(
            ofName.begin(), ofName.end(), [](const Place& a, const Place& b) { return a.lastMs < b.lastMs; }));
    ofName.push_back(Place { address, now });
}

void SignInLimits::failed(const QString& address)
{
    if (limits.perMinute > 0 && limits.perAddress > 0)
        byAddress.add(address);
}

void SignInLimits::unchecked(const QString& address, const QString& name, const Attempt& attempt)
{
    if (attempt.atPlace) {
        byPlace.takeBack(placeKey(address, name), attempt.minute);
        return;
    }
    const QString key = countKey(name);
    if (attempt.minute >= 0)
        byName.takeBack(key, attempt.minute);
    if (attempt.day >= 0)
        byNameToday.takeBack(key, attempt.day);
}
