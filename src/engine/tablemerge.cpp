/*
 * Merges one table at a time: beginTable keeps the service's columns that the book also has and
 * prepares that table's statements, then row and deletion bind each record to them. Each returns
 * false only when beforeWriting refuses or a statement fails with an error that isFatal counts as
 * the book's; any other failed statement skips just that record. Every ahead test binds horizon,
 * so a null horizon makes no local version count as ahead.
 */
#include "engine/tablemerge.h"

#include <utility>

#include <QSqlError>

#include "engine/synclogging.h"
#include "engine/syncsql.h"
#include "protocol/syncprotocol.h"

using SyncSql::isFatal;
using SyncSql::quoted;
using SyncSql::run;

namespace {

QStringList columnsOf(const QString& table)
{
    QStringList columns;
    QSqlQuery query;
    if (query.exec(QStringLiteral("pragma table_info(%1)").arg(quoted(table)))) {
        while (query.next())
            columns << query.value(1).toString();
    }
    return columns;
}

} // namespace

// synchronised is held by reference, so the tables list must outlive the merge.
TableMerge::TableMerge(
    const QStringList& tables, const QVariant& horizon, qint64 uploaded, std::function<bool()> beforeWriting)
    : synchronised(tables)
    , horizon(horizon)
    , uploaded(uploaded)
    , beforeWriting(std::move(beforeWriting))
{
}

bool TableMerge::startWriting()
{
    if (!beforeWriting)
        return true;
    // The callback is cleared before it runs, so it runs at most once: a later call returns true
    // without running it, even after it returned false.
    const std::function<bool()> once = std::exchange(beforeWriting, {});
    return once();
}

bool TableMerge::beginTable(const QString& name, const QStringList& sent)
{
    skip = !synchronised.contains(name);
    if (skip) {
        qCInfo(lcSync) << "ignored a table the book does not synchronise:" << name;
        return true;
    }
    table = SyncProtocol::bookTable(name);
    const QString buried = quoted(SyncProtocol::deletedTable(name));
    // A null horizon makes version>? null, which coalesce turns to 0. With pending changes, an id
    // changed after the uploaded number is never ahead, so its local edit is kept for the next
    // run.
    const QString ahead = uploaded < 0
        ? QStringLiteral("coalesce(version>?, 0)")
        : QStringLiteral("(coalesce(version>?, 0) and id not in (select id from tbl_sync_pending where tbl='%1' "
                         "and seq>%2))")
              .arg(name, QString::number(uploaded));
    // The service's columns that the book has, and where each is in a row; other names are ignored.
    const QStringList local = columnsOf(table);
    columns.clear();
    positions.clear();
    // Example: sent [id, x, version, name] on a table without x gives columns [id, version, name]
    // and positions [0, 2, 3]; a repeated name keeps its first position.
    for (int i = 0; i < sent.size(); ++i) {
        const QString& column = sent.at(i);
        if (local.contains(column) && !columns.contains(column)) {
            columns << column;
            positions << i;
        } else {
            qCInfo(lcSync) << "ignored a column" << table << "does not have:" << column;
        }
    }
    idAt = int(columns.indexOf(QLatin1String("id")));
    versionAt = int(columns.indexOf(QLatin1String("version")));
    reportedNoKey = false;
    // Without both id and version, row() ignores the table. Deletions still work, because the
    // statements below need only id and version.
    if (idAt >= 0 && versionAt >= 0) {
        QStringList assignments;
        QStringList quotedColumns;
        for (const QString& column : std::as_const(columns)) {
            assignments << quoted(column) + QStringLiteral("=?");
            quotedColumns << quoted(column);
        }
        find.prepare(QStringLiteral("select 1 from %1 where id=?").arg(quoted(table)));
        update.prepare(QStringLiteral("update %1 set %2 where id=? and (version<? or %3)")
                           .arg(quoted(table), assignments.join(QLatin1Char(',')), ahead));
        tombstone.prepare(
            QStringLiteral("select version>? and not coalesce(version>?, 0) from %1 where id=?").arg(buried));
        insert.prepare(QStringLiteral("insert into %1 (%2) values (%3)")
                           .arg(quoted(table), quotedColumns.join(QLatin1Char(',')),
                               QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(','))));
        forget.prepare(QStringLiteral("delete from %1 where id=?").arg(buried));
    }
    // Deletions: only an older local row goes; its delete trigger leaves a fresh tombstone, which
    // needs the id's stale one out of the way.
    stale.prepare(
        QStringLiteral("delete from %1 where id=? and exists (select 1 from %2 where id=? and (version<? or %3))")
            .arg(buried, quoted(table), ahead));
    remove.prepare(QStringLiteral("delete from %1 where id=? and (version<? or %2)").arg(quoted(table), ahead));
    // A deletion stamped ahead here takes the service's version of it.
    restamp.prepare(QStringLiteral("update %1 set version=? where id=? and coalesce(version>?, 0)").arg(buried));
    return true;
}

bool TableMerge::row(const QStringList& cells)
{
    if (skip)
        return true;
    if (idAt < 0 || versionAt < 0) {
        if (!reportedNoKey)
            qCInfo(lcSync) << "ignored the rows of" << table << "without id or version";
        reportedNoKey = true;
        return true;
    }
    values.clear();
    // With positions [0, 2, 3], three cells give two values for three columns, so the row is
    // dropped as short.
    for (int position : std::as_const(positions)) {
        if (position >= cells.size())
            break;
        values << cells.at(position);
    }
    if (values.size() != columns.size()) {
        qCInfo(lcSync) << "ignored a short row of" << table;
        return true;
    }
    // beforeWriting runs only once a row is known to be merged, so a table whose rows are all
    // ignored never triggers it.
    if (!startWriting())
        return false;
    const QString& id = values.at(idAt);
    const QString& version = values.at(versionAt);
    find.addBindValue(id);
    if (!run(find))
        return !isFatal(find.lastError());
    const bool live = find.next();
    find.finish();
    if (live) {
        // Only an older local row takes the service's values, its version included.
        for (const QString& value : std::as_const(values))
            update.addBindValue(value);
        // The binds follow the placeholders: the values, the id, the service's version, then
        // horizon for the ahead test. An update that matches nothing, because the local row is
        // newer, still succeeds.
        update.addBindValue(id);
        update.addBindValue(version);
        update.addBindValue(horizon);
        return run(update) || !isFatal(update.lastError());
    }
    // A local deletion later than the service's row keeps the row deleted; an earlier one makes
    // way for it.
    tombstone.addBindValue(version);
    tombstone.addBindValue(horizon);
    tombstone.addBindValue(id);
    if (!run(tombstone))
        return !isFatal(tombstone.lastError());
    const bool buried = tombstone.next();
    // later means the tombstone is newer than the service's row and is not itself ahead of
    // horizon.
    const bool later = buried && tombstone.value(0).toInt() != 0;
    tombstone.finish();
    if (later)
        return true;
    for (const QString& value : std::as_const(values))
        insert.addBindValue(value);
    if (!run(insert))
        return !isFatal(insert.lastError());
    if (!buried)
        return true;
    // The tombstone is dropped only after the insert succeeded, so a row skipped for an error
    // leaves it in place.
    forget.addBindValue(id);
    return run(forget) || !isFatal(forget.lastError());
}

bool TableMerge::deletion(const QStringList& pair)
{
    if (skip)
        return true;
    if (pair.size() < 2) {
        qCInfo(lcSync) << "ignored a short deletion of" << table;
        return true;
    }
    if (!startWriting())
        return false;
    const QString& id = pair.at(0);
    const QString& version = pair.at(1);
    stale.addBindValue(id);
    stale.addBindValue(id);
    stale.addBindValue(version);
    stale.addBindValue(horizon);
    if (!run(stale))
        return !isFatal(stale.lastError());
    remove.addBindValue(id);
    remove.addBindValue(version);
    remove.addBindValue(horizon);
    // A non-fatal failure here still goes on to restamp.
    if (!run(remove) && isFatal(remove.lastError()))
        return false;
    restamp.addBindValue(version);
    restamp.addBindValue(id);
    restamp.addBindValue(horizon);
    return run(restamp) || !isFatal(restamp.lastError());
}
