#pragma once

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// What the limits of wrong passwords keep in the store, on one connection: counts of wrong passwords
// in windows of time, and the places where each name signed in rightly. Times are milliseconds since
// 1970, which every process on the store shares.
class SignInStore {
public:
    struct Count {
        qint64 ends = 0;
        int failures = 0;
    };
    // Wrong passwords to add to a count: those of the window from start, windowMs long. A window
    // the store has that ended by start is begun anew.
    struct Added {
        QString key;
        qint64 start = 0;
        qint64 windowMs = 0;
        int failures = 0;
    };
    struct Place {
        QString nameKey;
        QString address;
        qint64 signedIn = 0;
    };

    explicit SignInStore(QSqlDatabase& db);

    // The counts of keys whose window has not ended at now; keys without one are left out.
    bool readCounts(const QStringList& keys, qint64 now, QHash<QString, Count>* counts);
    // The places of the names (by key) where they signed in after since.
    bool readPlaces(const QStringList& nameKeys, qint64 since, QList<Place>* places);
    // Adds failures to a count (within the caller's transaction): *total is the count now.
    bool add(const Added& added, Count* total);
    // Keeps a place (within the caller's transaction), and at most placesPerName of its name's, the
    // ones where it signed in last.
    bool keep(const Place& place, int placesPerName);
    // Removes up to batch counts whose window ended by now and places from before placesBefore;
    // *removed says how many went.
    bool sweep(qint64 now, qint64 placesBefore, int batch, int* removed);

private:
    QSqlDatabase& db;
};
