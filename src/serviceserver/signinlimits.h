#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <vector>

#include "serviceserver/attemptlimiter.h"

// The limits of wrong passwords, which decide whether a sign-in's password is checked at all.
//
// A name's wrong passwords are limited in total, from whatever address (perMinute a minute and
// perDay a day), so that no number of addresses makes more guesses. A place, an (address, name) where
// the name signed in rightly within placeDays, has an allowance of its own of perMinute a minute
// instead, so that a guesser elsewhere does not shut the household's own devices out; whoever shares
// that address shares it. An address over perAddress wrong passwords a minute, over all names, is
// heard only at its places. Attempts under way take their share of an allowance until their password
// is known, so that attempts checked at the same time never exceed a limit: one that would wait for
// them rather than be refused while fewer wrong passwords than the limit are counted.
//
// Bounded, never cleared whole: each count keeps maxCounted keys (the one whose last wrong password is
// oldest goes first), and the places are kept per name, placesPerName of them (the one where it
// signed in longest ago goes first), so that no traffic of other names takes a household's places.
// Safe to use from several threads at once.
class SignInLimits {
public:
    struct Limits {
        // 0: no limit of wrong passwords at all.
        int perMinute = 10;
        // 0: none a day.
        int perDay = 100;
        // 0: none per address.
        int perAddress = 100;
        int placesPerName = 64;
    };
    static const int placeDays = 30;
    static const int maxCounted = 50000;

    // The allowances an admitted attempt took its share of, to be settled once its password is known.
    struct Attempt {
        bool atPlace = false;
        bool minute = false;
        bool day = false;
        // The key its allowances count it under, worked out (a digest of the name) once on admission.
        QString key;
    };
    enum class Admission {
        Checked, // its password may be checked now
        Refused, // answered as too many attempts, unchecked
        Waiting, // to be asked again once an attempt under way is settled
    };

    explicit SignInLimits(const Limits& limits);

    // Whether the password of a sign-in of name from address may be checked: Checked with *attempt
    // under way until settled; Refused with *waitMs the time until the limit it is over lets up.
    Admission admit(const QString& address, const QString& name, Attempt* attempt, qint64* waitMs);
    // Settles an attempt admitted: its password was right (it counts as no wrong password, and the
    // place is the name's from now on), wrong, or could not be checked (the store did not answer:
    // it counts for nothing).
    enum class Outcome { Right, Wrong, Unchecked };
    void settle(const QString& address, const QString& name, const Attempt& attempt, Outcome outcome);

private:
    struct Place {
        QString address;
        qint64 lastMs = 0;
    };
    bool isPlace(const QString& address, const QString& name);
    // The address is one of name's places from now on.
    void remember(const QString& address, const QString& name);

    const Limits limits;
    AttemptLimiter byAddress;
    AttemptLimiter byName;
    AttemptLimiter byNameToday;
    AttemptLimiter byPlace;
    QMutex placesMutex;
    // Each name's places, at most placesPerName.
    QHash<QString, std::vector<Place>> places;
};
