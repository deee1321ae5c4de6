#include "servicestore/signinstore.h"

#include <QSqlQuery>
#include <functional>

#include "servicestore/storesupport.h"

using StoreSupport::exec;
using StoreSupport::placeholders;

namespace {

// Keys read with one statement.
const int keysPerRead = 200;

// Runs select, whose "%1" stands for the keys' placeholders after one for after, over the keys a
// chunk at a time, handing each row to take.
bool selectByKeys(QSqlDatabase& db, const QString& select, const QStringList& keys, qint64 after,
    const std::function<void(const QSqlQuery&)>& take)
{
    QSqlQuery query(db);
    for (qsizetype first = 0; first < keys.size(); first += keysPerRead) {
        const QStringList some = keys.mid(first, keysPerRead);
        query.prepare(select.arg(placeholders(int(some.size()))));
        query.addBindValue(after);
        for (const QString& key : some)
            query.addBindValue(key);
        if (!exec(query))
            return false;
        while (query.next())
            take(query);
    }
    return true;
}

} // namespace

SignInStore::SignInStore(QSqlDatabase& db)
    : db(db)
{
}

bool SignInStore::readCounts(const QStringList& keys, qint64 now, QHash<QString, Count>* counts)
{
    return selectByKeys(db,
        QStringLiteral("select limit_key, ends, failures from sign_in_counts where ends > ? and limit_key in (%1)"),
        keys, now, [&](const QSqlQuery& row) {
            counts->insert(row.value(0).toString(), Count { row.value(1).toLongLong(), row.value(2).toInt() });
        });
}

bool SignInStore::readPlaces(const QStringList& nameKeys, qint64 since, QList<Place>* places)
{
    return selectByKeys(db,
        QStringLiteral(
            "select name_key, address, signed_in from sign_in_places where signed_in > ? and name_key in (%1)"),
        nameKeys, since, [&](const QSqlQuery& row) {
            places->append(Place { row.value(0).toString(), row.value(1).toString(), row.value(2).toLongLong() });
        });
}

bool SignInStore::add(const Added& added, Count* total)
{
    // One statement whatever another process did meanwhile: it adds to the window the store has, or
    // begins the window anew where that one ended before this one began.
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "insert into sign_in_counts (limit_key, ends, failures) values (?, ?, ?) on conflict (limit_key) do update set "
        "failures = case when sign_in_counts.ends <= ? then excluded.failures "
        "else sign_in_counts.failures + excluded.failures end, "
        "ends = case when sign_in_counts.ends <= ? then excluded.ends else sign_in_counts.ends end "
        "returning ends, failures"));
    query.addBindValue(added.key);
    query.addBindValue(added.start + added.windowMs);
    query.addBindValue(added.failures);
    query.addBindValue(added.start);
    query.addBindValue(added.start);
    if (!exec(query) || !query.next())
        return false;
    *total = Count { query.value(0).toLongLong(), query.value(1).toInt() };
    query.finish();
    return true;
}

bool SignInStore::keep(const Place& place, int placesPerName)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("insert into sign_in_places (name_key, address, signed_in) values (?, ?, ?) "
                                 "on conflict (name_key, address) do update set signed_in = excluded.signed_in"));
    query.addBindValue(place.nameKey);
    query.addBindValue(place.address);
    query.addBindValue(place.signedIn);
    if (!exec(query))
        return false;
    query.prepare(QStringLiteral("delete from sign_in_places where name_key = ? and address not in (select address "
                                 "from sign_in_places where name_key = ? order by signed_in desc limit ?)"));
    query.addBindValue(place.nameKey);
    query.addBindValue(place.nameKey);
    query.addBindValue(placesPerName);
    return exec(query);
}

bool SignInStore::sweep(qint64 now, qint64 placesBefore, int batch, int* removed)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("delete from sign_in_counts where limit_key in (select limit_key from "
                                 "sign_in_counts where ends <= ? limit ?)"));
    query.addBindValue(now);
    query.addBindValue(batch);
    if (!exec(query))
        return false;
    *removed = query.numRowsAffected();
    query.prepare(QStringLiteral("delete from sign_in_places where (name_key, address) in (select name_key, address "
                                 "from sign_in_places where signed_in <= ? limit ?)"));
    query.addBindValue(placesBefore);
    query.addBindValue(batch);
    if (!exec(query))
        return false;
    *removed += query.numRowsAffected();
    return true;
}
