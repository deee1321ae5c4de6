#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <functional>
#include <map>

#include "servicestore/servicechangeset.h"

class StoreDialect;

// The merge of one change set into an account's records, inside the transaction of the request:
// changes are gathered into batches of one table; a batch's new records are inserted with one
// statement, the others looked up with one query and written with one or two more.
class StoreMerge {
public:
    // Why a change set cannot be stored.
    enum class Refusal { None, BadData, BadNames, Storage };

    StoreMerge(
        QSqlDatabase& db, const StoreDialect& dialect, qint64 account, qint64 seq, qint64 request, const QString& now);

    // Merges the change set table by table, in the order the client sent them: its rows, then its
    // deletions. A change set the service cannot store is refused at the first fault, in that order.
    Refusal mergeChangeSet(const ServiceChangeSet& changeSet);

    // How many records the reply sends back although the client sent them: kept as they were here,
    // or won with a later version.
    qint64 sentBack = 0;
    // How many records were new here.
    qint64 newRecords = 0;

private:
    // One row or deletion of an incoming change set, with its cells in the stored column order.
    struct Change {
        QString id;
        QString version;
        QString columns;
        int versionCell = -1;
        QByteArray cells;
        bool deletion = false;
        // Its version was ahead of the service's clock and is the service's time now.
        bool restamped = false;

        // The row's cells with another version (seldom needed: read back from the cells).
        QByteArray cellsWithVersion(const QString& other) const;
    };

    // Where a table object's rows have what the service stores of them.
    struct Layout {
        int table = -1;
        // The sent columns, as rows are stored: "*" for every column in the usual order, else the
        // list of them.
        QString columns;
        // For each stored column (in the stored order), where it is in a row.
        QList<int> positions;
        // How many cells a row has.
        qsizetype width = 0;
        int idAt = -1;
        int versionAt = -1;
        // Where the version is among the stored cells.
        int versionCell = -1;
    };

    struct Stored {
        QString version;
        bool deleted = false;
        QString columns;
        QByteArray cells;
    };

    struct Write {
        const Change* change;
        QString version;
    };

    // What becomes of a change of a record: written, with this version, or not; sent back to the
    // uploader, or not.
    struct Outcome {
        bool write = false;
        QString version;
        bool sendBack = false;
    };

    // The layout of a table object, or why its table or columns cannot be stored.
    static Refusal readLayout(const ServiceChangeSet::Table& object, Layout* layout);
    Refusal mergeTable(const ServiceChangeSet& changeSet, const ServiceChangeSet::Table& object);
    // Each element of the array at offset made a change by make (false: it is no change the
    // service can store) and merged.
    Refusal mergeElements(const ServiceChangeSet& changeSet, int table, qsizetype offset,
        const std::function<bool(const ServiceChangeSet::Element&, Change*)>& make);
    // A change from a row or a deletion (an id and its version); false when it is none the service
    // can store.
    static bool rowChange(const Layout& layout, const ServiceChangeSet::Element& row, Change* change);
    static bool deletionChange(const ServiceChangeSet::Element& pair, Change* change);

    // Adds a change of table; false when the store failed.
    bool add(int table, Change&& change);
    // Writes what is gathered: the new records at once, the others after a look at what is stored;
    // false when the store failed.
    bool flush();
    // The batch's changes that were stamped anew go back to the uploader whatever comes of them.
    bool sendBackRestamped();
    bool sendBackChange(const Change& change);
    // Inserts the changes of records not stored yet; their ids in *inserted.
    bool insertNew(QSet<QString>* inserted);
    // What is stored of the records of changes, by id.
    bool readStored(const QList<const Change*>& changes, QHash<QString, Stored>* stored);
    // What comes of change against what is stored of its record (null: nothing).
    static Outcome outcome(const Change& change, const Stored* stored);
    // Merges changes of records that are stored already.
    bool mergeExisting(const QList<const Change*>& changes);
    // The statement that writes count rows or deletions; with newOnly, only records not stored yet,
    // whose ids it returns.
    QSqlQuery& writer(int count, bool deletions, bool newOnly);
    bool write(const QList<Write>& writes, bool deletions, bool newOnly, QSet<QString>* inserted);

    QSqlDatabase& db;
    const StoreDialect& dialect;
    const qint64 account;
    const qint64 seq;
    const qint64 request;
    const QString now;
    const QString horizon;
    QSqlQuery lookup;
    QSqlQuery sendBack;
    std::map<int, QSqlQuery> writers;
    int batchTable = -1;
    QList<Change> batch;
    QSet<QString> batchIds;
};
