#include "servicestore/storemerge.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include "protocol/syncprotocol.h"
#include "servicestore/jsontext.h"
#include "servicestore/storedialect.h"
#include "servicestore/storesupport.h"

using JsonText::appendJsonString;
using JsonText::textArray;
using StoreSupport::exec;
using StoreSupport::placeholders;
using StoreSupport::timeFromText;
using StoreSupport::timeText;

namespace {

// A version further ahead of the service's clock than this is stored with the service's time.
const int aheadToleranceSeconds = 300;

// Rows and deletions are looked up and written this many at a time: few round trips to a database
// server, little memory, whatever the size of the change set.
const int batchSize = 200;

// The version one second after version, or an empty text when version is no time the service can
// move on (the clients write nothing else).
QString secondLater(const QString& version)
{
    const QDateTime time = timeFromText(version);
    if (!time.isValid())
        return QString();
    const QString later = timeText(time.addSecs(1));
    return later > version ? later : QString();
}

} // namespace

QByteArray StoreMerge::Change::cellsWithVersion(const QString& other) const
{
    QStringList values;
    for (const QJsonValue& cell : QJsonDocument::fromJson(cells).array())
        values << cell.toString();
    if (versionCell >= 0 && versionCell < values.size())
        values[versionCell] = other;
    return textArray(values);
}

StoreMerge::StoreMerge(
    QSqlDatabase& db, const StoreDialect& dialect, qint64 account, qint64 seq, qint64 request, const QString& now)
    : db(db)
    , dialect(dialect)
    , account(account)
    , seq(seq)
    , request(request)
    , now(now)
    , horizon(timeText(timeFromText(now).addSecs(aheadToleranceSeconds)))
    , lookup(db)
    , sendBack(db)
{
    lookup.prepare(QStringLiteral("select id, version, deleted, columns, cells from records "
                                  "where account=? and tbl=? and id in (%1)")
                       .arg(placeholders(batchSize)));
    sendBack.prepare(QStringLiteral("insert into send_back (tbl, id) values (?,?) on conflict do nothing"));
}

StoreMerge::Refusal StoreMerge::mergeChangeSet(const ServiceChangeSet& changeSet)
{
    for (const ServiceChangeSet::Table& object : changeSet.tables()) {
        const Refusal refusal = mergeTable(changeSet, object);
        if (refusal != Refusal::None)
            return refusal;
    }
    return flush() ? Refusal::None : Refusal::Storage;
}

StoreMerge::Refusal StoreMerge::readLayout(const ServiceChangeSet::Table& object, Layout* layout)
{
    const QStringList& tables = SyncProtocol::tables();
    if (!object.isObject)
        return Refusal::BadData;
    const int table = object.named ? int(tables.indexOf(object.name)) : -1;
    if (table < 0)
        return Refusal::BadNames;
    const QStringList& known = SyncProtocol::columns(tables.at(table));

    // The sent columns, and for each stored column (in the stored order) where it is in a row.
    for (qsizetype i = 0; i < object.columns.size(); ++i) {
        if (!object.columnIsText.at(i) || object.columns.indexOf(object.columns.at(i)) < i)
            return Refusal::BadData;
        if (!known.contains(object.columns.at(i)))
            return Refusal::BadNames;
    }
    // Built with -fno-strict-aliasing (CMakeLists.txt): without it GCC 12.2 moved the first
    // append's read of this list's size above its initialisation.
    QStringList stored;
    QList<int> positions;
    for (const QString& column : known) {
        const qsizetype at = object.columns.indexOf(column);
        if (at >= 0) {
            stored << column;
            positions << int(at);
        }
    }
    layout->table = table;
    // "*" stands for every column in the usual order, as nearly every client sends them.
    layout->columns = stored == known ? QStringLiteral("*") : stored.join(QLatin1Char(','));
    layout->positions = positions;
    layout->width = object.columns.size();
    layout->idAt = int(object.columns.indexOf(QLatin1String("id")));
    layout->versionAt = int(object.columns.indexOf(QLatin1String("version")));
    layout->versionCell = int(stored.indexOf(QLatin1String("version")));
    return Refusal::None;
}

StoreMerge::Refusal StoreMerge::mergeTable(const ServiceChangeSet& changeSet, const ServiceChangeSet::Table& object)
{
    Layout layout;
    const Refusal refusal = readLayout(object, &layout);
    if (refusal != Refusal::None)
        return refusal;
    if (object.rowsAt >= 0) {
        const Refusal refusal = mergeElements(changeSet, layout.table, object.rowsAt,
            [&](const ServiceChangeSet::Element& row, Change* change) { return rowChange(layout, row, change); });
        if (refusal != Refusal::None)
            return refusal;
    }
    if (object.deletionsAt >= 0) {
        const Refusal refusal = mergeElements(changeSet, layout.table, object.deletionsAt, &deletionChange);
        if (refusal != Refusal::None)
            return refusal;
    }
    return Refusal::None;
}

StoreMerge::Refusal StoreMerge::mergeElements(const ServiceChangeSet& changeSet, int table, qsizetype offset,
    const std::function<bool(const ServiceChangeSet::Element&, Change*)>& make)
{
    Refusal refusal = Refusal::None;
    const bool read = changeSet.readElements(offset, [&](const ServiceChangeSet::Element& element) {
        Change change;
        if (!make(element, &change))
            refusal = Refusal::BadData;
        else if (!add(table, std::move(change)))
            refusal = Refusal::Storage;
        return refusal == Refusal::None;
    });
    return refusal != Refusal::None ? refusal : read ? Refusal::None : Refusal::BadData;
}

bool StoreMerge::rowChange(const Layout& layout, const ServiceChangeSet::Element& row, Change* change)
{
    if (layout.idAt < 0 || layout.versionAt < 0 || !row.isArray || row.cells.size() != layout.width
        || row.firstNotText >= 0 || row.cells.at(layout.idAt).isEmpty())
        return false;
    change->id = QString::fromUtf8(row.cells.at(layout.idAt));
    change->version = QString::fromUtf8(row.cells.at(layout.versionAt));
    change->columns = layout.columns;
    change->versionCell = layout.versionCell;
    change->cells = "[";
    for (const int position : std::as_const(layout.positions)) {
        if (change->cells.size() > 1)
            change->cells += ',';
        appendJsonString(change->cells, row.cells.at(position));
    }
    change->cells += ']';
    return true;
}

bool StoreMerge::deletionChange(const ServiceChangeSet::Element& pair, Change* change)
{
    if (!pair.isArray || pair.cells.size() < 2 || (pair.firstNotText >= 0 && pair.firstNotText < 2)
        || pair.cells.at(0).isEmpty())
        return false;
    change->id = QString::fromUtf8(pair.cells.at(0));
    change->version = QString::fromUtf8(pair.cells.at(1));
    change->deletion = true;
    return true;
}

bool StoreMerge::add(int table, Change&& change)
{
    // A version from a clock that runs ahead would win over every change made until that clock's
    // time comes: the service keeps none later than its own clock and a tolerance, stores such a
    // change with its own time and sends it back to the uploader, as it does a tie.
    if (change.version > horizon) {
        if (!change.deletion)
            change.cells = change.cellsWithVersion(now);
        change.version = now;
        change.restamped = true;
    }
    if ((!batch.isEmpty() && (table != batchTable || batchIds.contains(change.id))) || batch.size() >= batchSize) {
        if (!flush())
            return false;
    }
    batchTable = table;
    batchIds.insert(change.id);
    batch.append(std::move(change));
    return true;
}

QSqlQuery& StoreMerge::writer(int count, bool deletions, bool newOnly)
{
    const int key = count * 4 + (deletions ? 2 : 0) + (newOnly ? 1 : 0);
    const auto found = writers.find(key);
    if (found != writers.end())
        return found->second;
    QSqlQuery query(db);
    // New records are inserted as they came (a deletion of a record the service never had is kept
    // as such); for the others, rows replace what is stored and a deletion keeps the record's last
    // columns and cells.
    // What all rows share comes first and is bound once, as the first parameters; then each row's
    // own values. Both databases take "$n" for a parameter used more than once, and the values are
    // bound in the order of the numbers, which is the order in which they first appear in the
    // statement (SQLite numbers them so).
    const QString insert = deletions
        ? QStringLiteral("insert into records (account, tbl, changed_at, changed_by, changed_seq, id, version, "
                         "columns, cells, deleted) values %1 ")
        : QStringLiteral("insert into records (account, tbl, changed_at, changed_by, changed_seq, id, columns, cells, "
                         "version, deleted) values %1 ");
    const QString statement = newOnly
        ? insert + QStringLiteral("on conflict (account, tbl, id) do nothing returning id")
        : deletions ? insert
            + QStringLiteral("on conflict (account, tbl, id) do update set version=excluded.version, deleted=1, "
                             "changed_at=excluded.changed_at, changed_by=excluded.changed_by, "
                             "changed_seq=excluded.changed_seq")
                    : insert
            + QStringLiteral("on conflict (account, tbl, id) do update set columns=excluded.columns, "
                             "cells=excluded.cells, version=excluded.version, deleted=0, "
                             "changed_at=excluded.changed_at, changed_by=excluded.changed_by, "
                             "changed_seq=excluded.changed_seq");
    const auto p = [](int number) { return QLatin1Char('$') + QString::number(number); };
    const QString shared = QStringLiteral("%1,%2,%3,%4,%5").arg(p(1), p(2), p(3), p(4), p(5));
    const int own = deletions ? 2 : 4;
    QStringList values;
    for (int i = 0; i < count; ++i) {
        const int at = 6 + i * own;
        values << (deletions
                ? QStringLiteral("(%1,%2,%3,'','[]',1)").arg(shared, p(at), p(at + 1))
                : QStringLiteral("(%1,%2,%3,%4,%5,0)").arg(shared, p(at), p(at + 1), p(at + 2), p(at + 3)));
    }
    query.prepare(statement.arg(values.join(QLatin1Char(','))));
    return writers.emplace(key, std::move(query)).first->second;
}

bool StoreMerge::write(const QList<Write>& writes, bool deletions, bool newOnly, QSet<QString>* inserted)
{
    if (writes.isEmpty())
        return true;
    QSqlQuery& query = writer(int(writes.size()), deletions, newOnly);
    query.addBindValue(account);
    query.addBindValue(batchTable);
    query.addBindValue(now);
    query.addBindValue(request);
    query.addBindValue(seq);
    for (const Write& w : writes) {
        query.addBindValue(w.change->id);
        if (!deletions) {
            query.addBindValue(w.change->columns);
            query.addBindValue(dialect.cellsValue(
                w.version == w.change->version ? w.change->cells : w.change->cellsWithVersion(w.version)));
        }
        query.addBindValue(w.version);
    }
    if (!exec(query))
        return false;
    while (inserted && query.next()) {
        inserted->insert(query.value(0).toString());
        ++newRecords;
    }
    query.finish();
    return true;
}

bool StoreMerge::flush()
{
    if (batch.isEmpty())
        return true;
    QSet<QString> inserted;
    if (!sendBackRestamped() || !insertNew(&inserted))
        return false;
    QList<const Change*> existing;
    for (const Change& change : std::as_const(batch)) {
        if (!inserted.contains(change.id))
            existing << &change;
    }
    if (!existing.isEmpty() && !mergeExisting(existing))
        return false;
    batch.clear();
    batchIds.clear();
    return true;
}

bool StoreMerge::sendBackRestamped()
{
    for (const Change& change : std::as_const(batch)) {
        if (change.restamped && !sendBackChange(change))
            return false;
    }
    return true;
}

bool StoreMerge::sendBackChange(const Change& change)
{
    sendBack.addBindValue(batchTable);
    sendBack.addBindValue(change.id);
    if (!exec(sendBack))
        return false;
    ++sentBack;
    return true;
}

bool StoreMerge::insertNew(QSet<QString>* inserted)
{
    // Records the service does not have yet (all of them in a first synchronisation) are inserted
    // as they came, without a look first.
    QList<Write> rows;
    QList<Write> deletions;
    for (const Change& change : std::as_const(batch))
        (change.deletion ? deletions : rows).append({ &change, change.version });
    return write(rows, false, true, inserted) && write(deletions, true, true, inserted);
}

bool StoreMerge::readStored(const QList<const Change*>& changes, QHash<QString, Stored>* stored)
{
    // One query, the list filled up with the first id.
    lookup.addBindValue(account);
    lookup.addBindValue(batchTable);
    for (int i = 0; i < batchSize; ++i)
        lookup.addBindValue(changes.at(i < changes.size() ? i : 0)->id);
    if (!exec(lookup))
        return false;
    while (lookup.next()) {
        stored->insert(lookup.value(0).toString(),
            { lookup.value(1).toString(), lookup.value(2).toInt() != 0, lookup.value(3).toString(),
                lookup.value(4).toByteArray() });
    }
    lookup.finish();
    return true;
}

StoreMerge::Outcome StoreMerge::outcome(const Change& change, const Stored* stored)
{
    Outcome outcome { true, change.version, false };
    if (!stored)
        return outcome;
    const bool bothDeleted = stored->deleted && change.deletion;
    // The later version wins, as on the clients. Equal versions (two changes within one second, on
    // two devices or on one) that leave the record otherwise than it is here: the upload that
    // arrives later wins, and the record takes a version one second later. A client takes only a
    // strictly later version, so every device takes the winner, the uploader too (it is sent back);
    // with equal versions each would keep its own for good.
    if (change.restamped && stored->version >= change.version) {
        // A change stamped ahead counts as made when it arrives, after what is stored here (a tie
        // moved a second on, a clock ahead within the tolerance): it wins a second later.
        if (bothDeleted)
            return Outcome {};
        const QString later = secondLater(stored->version);
        if (!later.isEmpty())
            outcome.version = later;
    } else if (stored->version > change.version) {
        return Outcome { false, QString(), !bothDeleted };
    } else if (stored->version == change.version) {
        if (bothDeleted
            || (!stored->deleted && !change.deletion && stored->columns == change.columns
                && stored->cells == change.cells))
            return Outcome {};
        const QString later = secondLater(stored->version);
        if (!later.isEmpty()) {
            outcome.version = later;
            outcome.sendBack = true;
        }
    }
    return outcome;
}

bool StoreMerge::mergeExisting(const QList<const Change*>& changes)
{
    QHash<QString, Stored> stored;
    if (!readStored(changes, &stored))
        return false;
    QList<Write> rows;
    QList<Write> deletions;
    for (const Change* change : changes) {
        const auto found = stored.constFind(change->id);
        const Outcome result = outcome(*change, found == stored.constEnd() ? nullptr : &*found);
        if (result.write)
            (change->deletion ? deletions : rows).append({ change, result.version });
        // A restamped change was sent back already.
        if (result.sendBack && !change->restamped && !sendBackChange(*change))
            return false;
    }
    return write(rows, false, false, nullptr) && write(deletions, true, false, nullptr);
}
