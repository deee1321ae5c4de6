/*
 * Keeps the import's remembered names in a table of the book's SQLite database, keyed by type,
 * kind, parent and name, each giving a record id and a short name. read returns every row of that
 * table, or an empty list when the table is missing or cannot be read. write makes sure the table
 * has exactly the expected schema, then deletes the forgotten entries and inserts or replaces the
 * kept ones. A failing statement is logged and makes write return false at once.
 */
#include "import/namememory.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "data/logging.h"

namespace {

const char* const Table = "tbl_import_name";
const char* const TableSql = "CREATE TABLE [tbl_import_name] ([type] TEXT NOT NULL, [kind] TEXT NOT NULL, [parent] "
                             "TEXT NOT NULL, [name] TEXT NOT NULL, [record_id] TEXT NOT NULL, [short_name] TEXT NOT "
                             "NULL, PRIMARY KEY ([type], [kind], [parent], [name]))";

// Makes the table where the book lacks it, and anew where something else stands under its name.
bool ensureTable(const QSqlDatabase& db)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("select type, sql from sqlite_master where name=?"));
    query.addBindValue(QLatin1String(Table));
    if (!query.exec()) {
        qCWarning(lcSql) << "NameMemory: cannot read the schema:" << query.lastError().text();
        return false;
    }
    QString type;
    if (query.next()) {
        type = query.value(0).toString();
        // The stored CREATE text must match TableSql exactly; any other table under that name,
        // even one differing only in spacing, is dropped with its rows and made anew.
        if (type == QLatin1String("table") && query.value(1).toString() == QLatin1String(TableSql))
            return true;
    }
    // Ends the schema select so the same query object can run the DROP and CREATE.
    query.finish();
    if (!type.isEmpty()) {
        qCInfo(lcSql) << "NameMemory: the" << type << Table << "is not the import's own: made anew";
        // The stored type picks the statement, so a view or index under that name gets DROP VIEW
        // or DROP INDEX.
        if (!query.exec(QStringLiteral("DROP %1 [%2]").arg(type, QLatin1String(Table)))) {
            qCWarning(lcSql) << "NameMemory:" << query.lastError().text();
            return false;
        }
    }
    if (!query.exec(QLatin1String(TableSql))) {
        qCWarning(lcSql) << "NameMemory: cannot make the table:" << query.lastError().text();
        return false;
    }
    return true;
}

} // namespace

QList<NameMemory::Entry> NameMemory::read(const QSqlDatabase& db)
{
    QList<Entry> entries;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("select count(*) from sqlite_master where type='table' and name=?"));
    query.addBindValue(QLatin1String(Table));
    // Checking first means a book without the table gives an empty list without a warning.
    if (!query.exec() || !query.next() || query.value(0).toInt() == 0)
        return entries;
    query.finish();
    if (!query.exec(
            QStringLiteral("select type, kind, parent, name, record_id, short_name from ") + QLatin1String(Table))) {
        // A table of that name that is not ours: nothing remembered; booking makes ours.
        qCWarning(lcSql) << "NameMemory: cannot read what the book remembers:" << query.lastError().text();
        return entries;
    }
    while (query.next()) {
        entries.append(Entry { query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
            query.value(3).toString(), query.value(4).toString(), query.value(5).toString() });
    }
    return entries;
}

bool NameMemory::write(const QSqlDatabase& db, const QList<Entry>& kept, const QList<Entry>& forgotten)
{
    // With nothing to change, a book without the table is left without one.
    if (kept.isEmpty() && forgotten.isEmpty())
        return true;
    if (!ensureTable(db))
        return false;
    QSqlQuery keep(db);
    QSqlQuery forget(db);
    if (!keep.prepare(QStringLiteral("insert or replace into %1 (type, kind, parent, name, record_id, short_name) "
                                     "values (?, ?, ?, ?, ?, ?)")
                          .arg(QLatin1String(Table)))
        || !forget.prepare(QStringLiteral("delete from %1 where type=? and kind=? and parent=? and name=?")
                               .arg(QLatin1String(Table)))) {
        qCWarning(lcSql) << "NameMemory:" << keep.lastError().text() << forget.lastError().text();
        return false;
    }
    // Bound as text, never null: the table's columns hold no nulls.
    const auto text = [](const QString& value) { return value.isNull() ? QStringLiteral("") : value; };
    // Deletes run before inserts, so an entry in both lists ends up kept.
    for (const Entry& entry : forgotten) {
        for (const QString& value : { entry.type, entry.kind, entry.parent, entry.name })
            forget.addBindValue(text(value));
        if (!forget.exec()) {
            qCWarning(lcSql) << "NameMemory:" << forget.lastError().text();
            return false;
        }
    }
    for (const Entry& entry : kept) {
        for (const QString& value :
            { entry.type, entry.kind, entry.parent, entry.name, entry.recordId, entry.shortName })
            keep.addBindValue(text(value));
        if (!keep.exec()) {
            qCWarning(lcSql) << "NameMemory:" << keep.lastError().text();
            return false;
        }
    }
    return true;
}
