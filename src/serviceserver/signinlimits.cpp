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

SignInLimits::Admission SignInLimits::admit(
    const QString& address, const QString& name, Attempt* attempt, qint64* waitMs)
{
    *attempt = Attempt();
    if (limits.perMinute <= 0)
        return Admission::Checked;
    using Allowance = AttemptLimiter::Allowance;
    const auto admission = [](Allowance allowance) {
        return allowance == Allowance::Taken ? Admission::Checked
            : allowance == Allowance::Spent  ? Admission::Refused
                                             : Admission::Waiting;
    };
    if (isPlace(address, name)) {
        attempt->key = placeKey(address, name);
        const Allowance allowance = byPlace.take(attempt->key, limits.perMinute, waitMs);
        attempt->atPlace = true;
        attempt->minute = allowance == Allowance::Taken;
        return admission(allowance);
    }
    if (limits.perAddress > 0 && byAddress.count(address) >= limits.perAddress) {
        // Its count began at most a minute ago.
        *waitMs = limitMinuteMs;
        return Admission::Refused;
    }
    attempt->key = countKey(name);
    const QString& key = attempt->key;
    const Allowance minute = byName.take(key, limits.perMinute, waitMs);
    if (minute != Allowance::Taken)
        return admission(minute);
    if (limits.perDay > 0) {
        const Allowance day = byNameToday.take(key, limits.perDay, waitMs);
        if (day != Allowance::Taken) {
            byName.settle(key, false);
            return admission(day);
        }
        attempt->day = true;
    }
    attempt->minute = true;
    return Admission::Checked;
}

void SignInLimits::settle(const QString& address, const QString& name, const Attempt& attempt, Outcome outcome)
{
    const bool wrong = outcome == Outcome::Wrong;
    if (attempt.atPlace) {
        if (attempt.minute)
            byPlace.settle(attempt.key, wrong);
    } else if (attempt.minute) {
        byName.settle(attempt.key, wrong);
        if (attempt.day)
            byNameToday.settle(attempt.key, wrong);
    }
    if (wrong && limits.perMinute > 0 && limits.perAddress > 0)
        byAddress.add(address);
    if (outcome == Outcome::Right && limits.perMinute > 0)
        remember(address, name);
}

void SignInLimits::remember(const QString& address, const QString& name)
{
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
