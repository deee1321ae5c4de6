#pragma once

#include <functional>

#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "engine/changesetreader.h"

// Merges the service's tables into the book as the reply is read, with one set of prepared
// statements per table: a row the book lacks is added (unless the book deleted it later), an older
// local row takes the service's values, and an older local row that the service deleted goes.
//
// The service keeps no version later than its own clock and a tolerance: a row this book stamped
// further ahead (its clock was fast) comes back with the service's time. Such a local version yields
// to the service's row and deletion, whatever their order, or the book would hold it for good. horizon
// is that limit as a text, or null when the service's time is unknown.
class TableMerge : public ChangeSetReader::Consumer {
public:
    // A row changed here since the upload was read (pending after uploaded) keeps its change for
    // the next run rather than yield for being ahead; uploaded is -1 without pending changes.
    // beforeWriting, when given, runs once before the first row or deletion is merged; false stops
    // the reading.
    TableMerge(
        const QStringList& tables, const QVariant& horizon, qint64 uploaded, std::function<bool()> beforeWriting = {});

    bool beginTable(const QString& name, const QStringList& sent) override;
    bool row(const QStringList& cells) override;
    bool deletion(const QStringList& pair) override;
    bool endTable() override { return true; }

private:
    bool startWriting();

    const QStringList& synchronised;
    const QVariant horizon;
    const qint64 uploaded;
    std::function<bool()> beforeWriting;
    bool skip = false;
    QString table;
    QStringList columns;
    QList<int> positions;
    int idAt = -1;
    int versionAt = -1;
    bool reportedNoKey = false;
    QStringList values;
    QSqlQuery find;
    QSqlQuery update;
    QSqlQuery tombstone;
    QSqlQuery insert;
    QSqlQuery forget;
    QSqlQuery stale;
    QSqlQuery remove;
    QSqlQuery restamp;
};
