/*
 * Collects sync records from a book's SQLite tables and from the service store into maps keyed
 * "table/id", so tests can compare them. The reads drop the columns each side treats as identity
 * or ownership, so that the two sides compare equal. The comparison helpers return lines of the
 * form "key: ...", and tellTrails splits on that prefix to print each key's history. randomEdit
 * picks a weighted table and operation and runs it through RandomWrites, which records the touched
 * id in the returned Edit.
 */
#include "syncrecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

#include "data/sqlhelper.h"
#include "protocol/syncprotocol.h"
#include "reliabilitykit.h"
#include "servicefixture.h"
#include "servicestore/servicestore.h"

namespace SyncRecords {

// Gives the version first, then a "deleted" marker, then every content pair. A tombstone with
// version V prints as "version=V, deleted".
QString Record::describe() const
{
    QStringList parts { QStringLiteral("version=") + version };
    if (deleted)
        parts << QStringLiteral("deleted");
    for (auto it = content.constBegin(); it != content.constEnd(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value();
    return parts.join(QStringLiteral(", "));
}

// Builds the map key shared by every reader here, e.g. key("bill", "7") gives "bill/7"; tableOf
// reverses it.
QString key(const QString& table, const QString& id)
{
    return table + QLatin1Char('/') + id;
}

// A fixed version stamp that differencesWithService uses to skip default records the book has
// never sent.
const QString& defaultVersion()
{
    static const QString version = QStringLiteral("2007-07-07 07:07:07");
    return version;
}

// Returns the text before the first '/', or the whole key if it has no '/'.
QString tableOf(const QString& recordKey)
{
    return recordKey.section(QLatin1Char('/'), 0, 0);
}

// Pairs each bill column that holds an id with the table that id must exist in; missingReferences
// walks this list.
const QList<QPair<QString, QString>>& billReferences()
{
    static const QList<QPair<QString, QString>> references
        = { { "account_id", "account" }, { "to_account_id", "account" }, { "borrower_id", "borrower" },
              { "category_id", "category" }, { "sub_category_id", "sub_category" }, { "member_id", "member" } };
    return references;
}

// An empty since reads every live row and no tombstones. A non-empty since also reads
// tbl_<table>_deleted, filtered by version >= since. A table whose query fails is skipped
// silently. The content leaves out version, id and user_id, and tombstones keep only their
// version.
QMap<QString, Record> read(const QSqlDatabase& db, const QString& since)
{
    QMap<QString, Record> records;
    for (const QString& table : SyncProtocol::tables()) {
        for (const bool buried : { false, true }) {
            // Tombstones are skipped only for a full read.
            if (buried && since.isEmpty())
                continue;
            QSqlQuery query(db);
            query.setForwardOnly(true);
            query.prepare(QStringLiteral("select * from tbl_%1%2 where version >= ?")
                              .arg(table, buried ? QStringLiteral("_deleted") : QString()));
            // "0" stands in as the lower bound when since is empty.
            query.addBindValue(since.isEmpty() ? QStringLiteral("0") : since);
            if (!query.exec())
                continue;
            const QSqlRecord columns = query.record();
            while (query.next()) {
                Record record;
                record.deleted = buried;
                QString id;
                for (int i = 0; i < columns.count(); ++i) {
                    const QString name = columns.fieldName(i);
                    if (name == QLatin1String("version"))
                        record.version = ReliabilityKit::text(query.value(i));
                    else if (name == QLatin1String("id"))
                        id = ReliabilityKit::text(query.value(i));
                    else if (name != QLatin1String("user_id") && !buried)
                        record.content.insert(name, ReliabilityKit::text(query.value(i)));
                }
                // The deleted pass runs after the live pass, so a tombstone replaces a live row
                // that has the same key.
                records.insert(key(table, id), record);
            }
        }
    }
    return records;
}

// Opens the book read-only under the connection name "records". The map stays empty unless the
// callback runs.
QMap<QString, Record> read(const QString& path, const QString& since)
{
    QMap<QString, Record> records;
    withBookConnection(path, QStringLiteral("records"), BookAccess::ReadOnly, [&](QSqlDatabase& db) {
        records = read(db, since);
        return true;
    });
    return records;
}

// Collects the ids from every deleted table. A failing query returns false at once, but the keys
// from earlier tables stay in the set.
QSet<QString> tombstones(const QString& path)
{
    QSet<QString> keys;
    withBookConnection(path, QStringLiteral("tombstones"), BookAccess::ReadOnly, [&](QSqlDatabase& db) {
        for (const QString& table : SyncProtocol::tables()) {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("select id from tbl_%1_deleted").arg(table)))
                return false;
            while (query.next())
                keys.insert(key(table, query.value(0).toString()));
        }
        return true;
    });
    return keys;
}

// left(19) keeps only the first 19 characters of the stored sync time. If there is no row, the
// empty QString passed as the default is used.
QString syncTime(const QString& path)
{
    QString time;
    withBookConnection(path, QStringLiteral("sync-time"), BookAccess::ReadOnly, [&](QSqlDatabase& db) {
        time = sqlValue(db, QStringLiteral("select sync_time from tbl_setting"), {}, QString()).toString().left(19);
        return true;
    });
    return time;
}

// Reads what the service stores for the account of the named user. tbl is an index into
// SyncProtocol::tables(), and an index out of range gives an empty table name. columns is "*" for
// the full column list, or a comma list whose order matches the JSON cells array.
QMap<QString, Record> held(const QString& store, const QString& user)
{
    QMap<QString, Record> records;
    withServiceStore(store, QStringLiteral("service"), [&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("select r.tbl, r.id, r.columns, r.cells, r.version, r.deleted from records r "
                                     "join users u on u.account=r.account where u.name=?"));
        query.addBindValue(user);
        if (!query.exec())
            return false;
        while (query.next()) {
            const QString table = SyncProtocol::tables().value(query.value(0).toInt());
            Record record;
            record.version = query.value(4).toString();
            record.deleted = query.value(5).toInt() != 0;
            if (!record.deleted) {
                const QString names = query.value(2).toString();
                const QStringList sent
                    = names == QLatin1String("*") ? SyncProtocol::columns(table) : names.split(QLatin1Char(','));
                const QJsonArray cells = QJsonDocument::fromJson(query.value(3).toByteArray()).array();
                for (int i = 0; i < sent.size(); ++i) {
                    // id and version are dropped so this content matches the content that read()
                    // builds.
                    if (sent.at(i) != QLatin1String("id") && sent.at(i) != QLatin1String("version"))
                        record.content.insert(sent.at(i), cells.at(i).toString());
                }
            }
            records.insert(key(table, query.value(1).toString()), record);
        }
        return true;
    });
    return records;
}

// Rewrites numeric amount, sort and month values with 15 significant digits, e.g. "12.50" becomes
// "12.5". Values that are not numbers are left alone. The record is taken by value, so the
// caller's copy does not change.
Record asSent(Record record)
{
    for (auto it = record.content.begin(); it != record.content.end(); ++it) {
        bool number = false;
        const double value = it.value().toDouble(&number);
        if (number
            && (it.key() == QLatin1String("amount") || it.key() == QLatin1String("sort")
                || it.key() == QLatin1String("month")))
            *it = QString::number(value, 'g', 15);
    }
    return record;
}

// Checks the union of both key sets. A key missing on one side is compared against a default
// Record, and the contains test still flags it even when the present record equals the default.
QStringList differences(const QMap<QString, Record>& one, const QString& oneName, const QMap<QString, Record>& other,
    const QString& otherName)
{
    QStringList found;
    QSet<QString> keys(one.keyBegin(), one.keyEnd());
    keys.unite(QSet<QString>(other.keyBegin(), other.keyEnd()));
    for (const QString& recordKey : std::as_const(keys)) {
        if (one.contains(recordKey) != other.contains(recordKey) || one.value(recordKey) != other.value(recordKey))
            found << QStringLiteral("%1: %2 (%3), %4 (%5)")
                         .arg(recordKey, oneName, one.value(recordKey).describe(), otherName,
                             other.value(recordKey).describe());
    }
    return found;
}

// Compares only the book's keys against the service after asSent. Records that still carry the
// default version are skipped unless the service holds them. The second loop reports live service
// records that the book lacks, and ignores service tombstones.
QStringList differencesWithService(const QMap<QString, Record>& live, const QMap<QString, Record>& held)
{
    QStringList found;
    for (auto it = live.constBegin(); it != live.constEnd(); ++it) {
        // The default records are never sent while they keep their first version.
        if (it->version == defaultVersion() && !held.contains(it.key()))
            continue;
        // A key the service lacks yields a default Record here, so it shows up as a difference.
        if (held.value(it.key()) != asSent(*it))
            found << QStringLiteral("%1: service (%2), books (%3)")
                         .arg(it.key(), held.value(it.key()).describe(), it->describe());
    }
    for (auto it = held.constBegin(); it != held.constEnd(); ++it) {
        if (!it->deleted && !live.contains(it.key()))
            found << QStringLiteral("%1: live only at the service (%2)").arg(it.key(), it->describe());
    }
    return found;
}

// Checks only bill records. Each non-empty reference must exist as a live key, e.g. account_id "3"
// needs "account/3".
QStringList missingReferences(const QMap<QString, Record>& live)
{
    QStringList found;
    for (auto it = live.constBegin(); it != live.constEnd(); ++it) {
        if (tableOf(it.key()) != QLatin1String("bill"))
            continue;
        for (const auto& [column, target] : billReferences()) {
            const QString id = it->content.value(column);
            if (!id.isEmpty() && !live.contains(key(target, id)))
                found << QStringLiteral("%1: %2 names %3, which is gone").arg(it.key(), column, id);
        }
    }
    return found;
}

void tellTrails(const QStringList& problems, const QHash<QString, QStringList>& trail)
{
    QSet<QString> told;
    for (const QString& problem : problems) {
        // The key is the text before the first ':', which matches how the comparison lines start.
        const QString recordKey = problem.section(QLatin1Char(':'), 0, 0);
        // Prints at most 10 distinct keys, each once, and skips keys that have no trail.
        if (told.size() < 10 && !told.contains(recordKey) && trail.contains(recordKey)) {
            told.insert(recordKey);
            qInfo("%s went through: %s", qPrintable(recordKey),
                qPrintable(trail.value(recordKey).join(QStringLiteral("; "))));
        }
    }
}

// total must point to an int; it is reset to 0 and then summed. Each part reads "<name> <count>".
QString editSummary(const QMap<QString, int>& counts, int* total)
{
    QStringList parts;
    *total = 0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        parts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
        *total += it.value();
    }
    return parts.join(QStringLiteral(", "));
}

// The weights sum to 100, so the roll walks them in order. Example: 45 minus 40 leaves 5, then 5
// minus 12 is -7, so the table is account.
Edit randomEdit(RandomWrites& writes)
{
    static const QList<QPair<QString, int>> weights = { { "bill", 40 }, { "account", 12 }, { "borrower", 10 },
        { "category", 12 }, { "sub_category", 14 }, { "member", 12 } };
    static const QHash<QString, int> sizes = { { "bill", 30 }, { "account", 6 }, { "borrower", 5 }, { "category", 6 },
        { "sub_category", 10 }, { "member", 5 } };
    Edit edit;
    int roll = writes.between(1, 100);
    for (const auto& [name, weight] : weights) {
        roll -= weight;
        if (roll <= 0) {
            edit.table = name;
            break;
        }
    }
    const int live = int(RandomWrites::liveIds(edit.table).size());
    edit.op = QStringLiteral("update");
    // bill has size 30, so fewer than 15 live ids always inserts. Up to 30 live ids inserts with
    // chance(30). Otherwise it deletes with chance(60) above the size, or chance(25) at or below
    // it, and falls back to update.
    if (live < sizes.value(edit.table) / 2 || (live <= sizes.value(edit.table) && writes.chance(30)))
        edit.op = QStringLiteral("insert");
    else if (writes.chance(live > sizes.value(edit.table) ? 60 : 25))
        edit.op = QStringLiteral("delete");

    // The callback copies the id of each written JSON object into edit.id, so deletes and updates
    // also report which record they touched.
    const RandomWrites::Announce tell
        = [&edit](const QJsonObject& write) { edit.id = write.value(QLatin1String("id")).toString(); };
    const bool bill = edit.table == QLatin1String("bill");
    if (edit.op == QLatin1String("insert"))
        edit.outcome = bill ? writes.insertBill(tell, &edit.id) : writes.insertReference(edit.table, tell, &edit.id);
    else if (edit.op == QLatin1String("delete"))
        edit.outcome = bill ? writes.deleteBill(tell) : writes.deleteReference(edit.table, tell);
    else
        edit.outcome = bill ? writes.updateBill(tell) : writes.updateReference(edit.table, tell);
    return edit;
}

} // namespace SyncRecords
