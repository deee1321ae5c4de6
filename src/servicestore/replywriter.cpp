#include "servicestore/replywriter.h"

#include <QIODevice>
#include <QSqlQuery>
#include <QStringList>
#include <cstdio>

#include "protocol/syncprotocol.h"
#include "servicestore/jsontext.h"
#include "servicestore/storedialect.h"
#include "servicestore/storesupport.h"

using JsonText::appendJsonString;
using JsonText::textArray;
using StoreSupport::exec;

namespace {

namespace Key = SyncProtocol::Key;

// How much of the reply is gathered before it is handed to the device.
const qsizetype chunkBytes = 64 * 1024;

// A key of a table object, with the colon after it.
QByteArray key(QLatin1String name)
{
    return '"' + QByteArray(name.data(), name.size()) + "\":";
}

} // namespace

ReplyWriter::ReplyWriter(
    QSqlDatabase& db, const StoreDialect& dialect, qint64 account, qint64 seen, qint64 seq, bool withSendBack)
    : db(db)
    , dialect(dialect)
    , account(account)
    , seen(seen)
    , seq(seq)
    , withSendBack(withSendBack)
{
}

bool ReplyWriter::select(QSqlQuery& query, const QString& what, const QString& where, int table, const QString& columns,
    const QString& around)
{
    // what and where name the columns with %1 before each: no prefix, or "r." in the part that reads
    // the records sent back. A distinct selection drops the same rows found by both parts.
    const bool distinct = what.startsWith(QLatin1String("distinct "));
    QString statement = QStringLiteral("select %1 from records where account=? and tbl=? and changed_seq>? "
                                       "and changed_seq<? and %2")
                            .arg(what.arg(QString()), where.arg(QString()));
    if (withSendBack) {
        const QString prefix = QStringLiteral("r.");
        statement
            += QStringLiteral(" union %1 select %2 from records r join send_back s on s.tbl=r.tbl and s.id=r.id "
                              "where r.account=? and r.tbl=? and not (r.changed_seq>? and r.changed_seq<?) and %3")
                   .arg(distinct ? QString() : QStringLiteral("all"),
                       QString(what).remove(QLatin1String("distinct ")).arg(prefix), where.arg(prefix));
    }
    if (!around.isEmpty())
        statement = around.arg(statement);
    query.setForwardOnly(true);
    query.prepare(statement);
    for (int part = 0; part < (withSendBack ? 2 : 1); ++part) {
        query.addBindValue(account);
        query.addBindValue(table);
        query.addBindValue(seen);
        query.addBindValue(seq);
        if (!columns.isNull())
            query.addBindValue(columns);
    }
    return exec(query);
}

bool ReplyWriter::write(QIODevice* device)
{
    const QStringList& tables = SyncProtocol::tables();
    // First the column lists of each table's rows, in the order of their texts.
    QList<QStringList> tableColumnLists;
    for (int table = 0; table < tables.size(); ++table) {
        QSqlQuery query(db);
        if (!select(query, QStringLiteral("%1columns"), QStringLiteral("%1deleted=0"), table, QString(),
                QStringLiteral("select columns from (%1) as found group by columns")))
            return false;
        QStringList columnLists;
        while (query.next())
            columnLists << query.value(0).toString();
        query.finish();
        columnLists.sort();
        if (columnLists.isEmpty())
            columnLists << QString();
        tableColumnLists << columnLists;
    }
    // Written in pieces as the rows are read: a reply of every record of a large account is never
    // held here whole.
    QByteArray out;
    out.reserve(chunkBytes + chunkBytes / 4);
    const auto flush = [&](qsizetype atLeast) {
        if (out.size() < atLeast)
            return true;
        if (device->write(out) != out.size()) {
            std::fprintf(stderr, "quorvane-service: cannot write the reply: %s\n", qPrintable(device->errorString()));
            return false;
        }
        out.truncate(0);
        return true;
    };
    out += '[';
    bool firstGroup = true;
    for (int table = 0; table < tables.size(); ++table) {
        const QStringList& columnLists = tableColumnLists.at(table);
        const QByteArray name = textArray({ tables.at(table) }).mid(1).chopped(1);
        for (qsizetype group = 0; group < columnLists.size(); ++group) {
            if (!firstGroup)
                out += ',';
            firstGroup = false;
            // Keys in sorted order, as the clients write theirs.
            out += '{' + key(Key::DeleteColumns) + "[\"id\",\"version\"]," + key(Key::DeleteData) + '[';
            if (group == 0) {
                QSqlQuery deletions(db);
                if (!select(
                        deletions, QStringLiteral("%1id, %1version"), QStringLiteral("%1deleted=1"), table, QString()))
                    return false;
                bool first = true;
                while (deletions.next()) {
                    if (!first)
                        out += ',';
                    first = false;
                    out += '[';
                    appendJsonString(out, deletions.value(0).toString());
                    out += ',';
                    appendJsonString(out, deletions.value(1).toString());
                    out += ']';
                    if (!flush(chunkBytes))
                        return false;
                }
            }
            const QString& columns = columnLists.at(group);
            const QStringList names = columns == QLatin1String("*")
                ? SyncProtocol::columns(tables.at(table))
                : columns.split(QLatin1Char(','), Qt::SkipEmptyParts);
            out += "]," + key(Key::TableName) + name + ',' + key(Key::UpdateColumns) + textArray(names) + ','
                + key(Key::UpdateData) + '[';
            if (!columns.isEmpty()) {
                QSqlQuery rows(db);
                if (!select(
                        rows, QStringLiteral("%1cells"), QStringLiteral("%1deleted=0 and %1columns=?"), table, columns))
                    return false;
                bool first = true;
                while (rows.next()) {
                    if (!first)
                        out += ',';
                    first = false;
                    out += rows.value(0).toByteArray();
                    if (!flush(chunkBytes))
                        return false;
                }
            }
            out += "]}";
        }
    }
    out += ']';
    if (!flush(0))
        return false;
    // Read from its start by whoever sends it. A device that kept a last piece back for later (a
    // file's buffer) writes it now, or fails: before the request's changes are committed.
    if (!device->seek(0)) {
        std::fprintf(stderr, "quorvane-service: cannot write the reply: %s\n", qPrintable(device->errorString()));
        return false;
    }
    return true;
}
