#include "servicestore/servicestore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QUuid>
#include <cstdio>

#include "servicestore/accountstore.h"
#include "servicestore/replywriter.h"
#include "servicestore/servicechangeset.h"
#include "servicestore/signinstore.h"
#include "servicestore/storedialect.h"
#include "servicestore/storemerge.h"
#include "servicestore/storesupport.h"

using StoreSupport::exec;
using StoreSupport::nowText;
using StoreSupport::timeFromText;
using StoreSupport::timeText;

// What every connection of a store is made from, and the connections made so far, one per thread.
struct ServiceStore::Shared {
    StoreDialect dialect;
    QString connectionPrefix
        = QStringLiteral("quorvane-service-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('-');
    QMutex mutex;
    QStringList connections;
    quint64 made = 0;

    // Forgets a connection whose thread ends.
    void release(const QString& name)
    {
        const QMutexLocker lock(&mutex);
        if (connections.removeOne(name))
            QSqlDatabase::removeDatabase(name);
    }
};

namespace {

// Less free space than this next to an SQLite store: it cannot take a synchronisation.
const qint64 minimumFreeBytes = 1024 * 1024;
const QString storageFailedText = QStringLiteral("服务器保存同步数据时出错");

// A device that the service cannot place gets every record of its account: sending more than it
// needs is harmless, since a client takes only versions later than its own.
const qint64 everything = -1;
// How far a device's clock may go back during a run, between its start (the sync time the device
// sends next) and its upload (the client time kept with the run), without the run being missed. A
// device that runs again within this time gets the changes of this time once more.
const int clockStepBackSeconds = 120;
// The longest time between a run's start and its upload (a backup of a large book, the user-id
// request) for which the run is still recognised by the sync time the device sends next.
const int runStartSeconds = 600;
// A sync time or client time further ahead of the service's clock than this is not trusted.
const int clockAheadSeconds = 86400;
// A merge that adds this many records has the database's statistics of the records made anew.
const int refreshStatisticsAfter = 5000;

// The connections this thread made, each with the store it belongs to; removed when the thread ends
// (or by the store, when it goes first).
struct ThreadConnections {
    struct Entry {
        std::weak_ptr<ServiceStore::Shared> store;
        QString name;
    };
    QList<Entry> entries;

    ~ThreadConnections()
    {
        for (const Entry& entry : std::as_const(entries)) {
            if (const auto store = entry.store.lock())
                store->release(entry.name);
        }
    }
};

thread_local ThreadConnections threadConnections;

// Readies a connection just opened; closes it when that fails.
void setUpConnection(QSqlDatabase& db, const StoreDialect& dialect)
{
    if (!db.isOpen()) {
        std::fprintf(stderr, "quorvane-service: cannot connect to %s: %s\n", qPrintable(dialect.shownLocation()),
            qPrintable(db.lastError().text()));
        return;
    }
    QSqlQuery query(db);
    for (const QString& statement : dialect.connectionSetUp()) {
        if (!exec(query, statement)) {
            db.close();
            return;
        }
    }
}

// The error reply for a change set the store refused.
ServiceStore::Failure refusalFailure(StoreMerge::Refusal refusal)
{
    switch (refusal) {
    case StoreMerge::Refusal::BadData:
        return ServiceStore::Failure { ServiceStore::BadData, QStringLiteral("同步数据格式错误") };
    case StoreMerge::Refusal::BadNames:
        return ServiceStore::Failure { ServiceStore::BadNames, QStringLiteral("同步数据的表名或列名错误") };
    default:
        return ServiceStore::Failure { ServiceStore::StorageFailed, storageFailedText };
    }
}

// Merges of one account wait for each other here, in every process on the database.
bool lockAccount(QSqlQuery& query, const StoreDialect& dialect, qint64 account)
{
    if (dialect.lockStatement().isEmpty())
        return true;
    query.prepare(dialect.lockStatement());
    query.addBindValue(account);
    return exec(query);
}

// The account's change sequence moves on first: this request's changes take the new number.
bool nextChangeSequence(QSqlQuery& query, qint64 account, qint64* seq)
{
    query.prepare(QStringLiteral("update users set change_seq = change_seq + 1 where account = ? "
                                 "returning change_seq"));
    query.addBindValue(account);
    if (!exec(query) || !query.next())
        return false;
    *seq = query.value(0).toLongLong();
    query.finish();
    return true;
}

// Keeps the run, with the request number it gets; the send-back list starts empty.
bool recordRun(QSqlQuery& query, qint64 account, const QString& now, const QString& clientTime, qint64* request)
{
    // The run is found again by its client time; one from a clock the service does not trust is
    // not.
    const QDateTime client = timeFromText(clientTime);
    const bool trusted = client.isValid() && client <= QDateTime::currentDateTimeUtc().addSecs(clockAheadSeconds);
    query.prepare(
        QStringLiteral("insert into syncs (account, received, client_time) values (?,?,?) returning request"));
    query.addBindValue(account);
    query.addBindValue(now);
    query.addBindValue(trusted ? QVariant(timeText(client)) : QVariant(QMetaType::fromType<QString>()));
    if (!exec(query) || !query.next())
        return false;
    *request = query.value(0).toLongLong();
    query.finish();
    // Left over from a request of this connection that failed half-way.
    return exec(query, QStringLiteral("delete from send_back"));
}

// Whatever the device has not seen now carries a number after this one.
bool markAnswered(QSqlQuery& query, qint64 request, qint64 seq)
{
    query.prepare(QStringLiteral("update syncs set answered_seq=? where request=?"));
    query.addBindValue(seq);
    query.addBindValue(request);
    return exec(query);
}

// The steps of the schema script: "-- version N" starts step N; statements end with ";" at a line's
// end.
QMap<int, QStringList> schemaSteps(const QString& script)
{
    QMap<int, QStringList> steps;
    int step = 0;
    QString statement;
    static const QRegularExpression versionLine(QStringLiteral("^-- version (\\d+)\\s*$"));
    for (const QString& line : script.split('\n')) {
        const QRegularExpressionMatch version = versionLine.match(line);
        if (version.hasMatch()) {
            step = version.captured(1).toInt();
            continue;
        }
        if (line.trimmed().startsWith(QLatin1String("--")) || line.trimmed().isEmpty())
            continue;
        statement += line + QLatin1Char('\n');
        if (line.trimmed().endsWith(QLatin1Char(';'))) {
            statement = statement.trimmed();
            statement.chop(1);
            steps[step] << statement;
            statement.clear();
        }
    }
    return steps;
}

// The indexes as the schema's steps leave them, each made only where it is missing: the last
// "create index" of each name that no later step drops.
QStringList latestIndexes(const QMap<int, QStringList>& steps)
{
    static const QRegularExpression createIndex(QStringLiteral("^create index (?:if not exists )?(\\w+) "));
    static const QRegularExpression dropIndex(QStringLiteral("^drop index (?:if exists )?(\\w+)$"));
    QMap<QString, QString> byName;
    for (const QStringList& statements : steps) {
        for (const QString& statement : statements) {
            const QRegularExpressionMatch created = createIndex.match(statement);
            const QRegularExpressionMatch dropped = dropIndex.match(statement);
            if (created.hasMatch())
                byName.insert(created.captured(1),
                    QStringLiteral("create index if not exists ") + statement.mid(created.capturedStart(1)));
            else if (dropped.hasMatch())
                byName.remove(dropped.captured(1));
        }
    }
    return byName.values();
}

// Writes the reply and ends the request's transaction.
bool writeReply(QSqlDatabase& db, const StoreDialect& dialect, qint64 account, qint64 seen, qint64 seq, qint64 sentBack,
    QIODevice* reply)
{
    ReplyWriter writer(db, dialect, account, seen, seq, sentBack > 0);
    QSqlQuery query(db);
    return writer.write(reply) && exec(query, QStringLiteral("delete from send_back"))
        && exec(query, QStringLiteral("commit"));
}

} // namespace

ServiceStore::ServiceStore()
    : shared(std::make_shared<Shared>())
{
}

ServiceStore::~ServiceStore()
{
    // Threads that are still there lose their connection to this store now.
    const QMutexLocker lock(&shared->mutex);
    for (const QString& name : std::as_const(shared->connections))
        QSqlDatabase::removeDatabase(name);
    shared->connections.clear();
}

QString ServiceStore::path() const
{
    return shared->dialect.shownLocation();
}

QSqlDatabase ServiceStore::database() const
{
    QList<ThreadConnections::Entry>& entries = threadConnections.entries;
    for (qsizetype i = 0; i < entries.size();) {
        const auto store = entries.at(i).store.lock();
        if (!store) {
            entries.removeAt(i);
            continue;
        }
        if (store == shared) {
            QSqlDatabase db = QSqlDatabase::database(entries.at(i).name, false);
            // A connection lost (the database server went away or restarted) is made again.
            if (!db.isOpen()) {
                db.close();
                db.open();
                setUpConnection(db, shared->dialect);
            }
            return db;
        }
        ++i;
    }
    QString name;
    {
        const QMutexLocker lock(&shared->mutex);
        name = shared->connectionPrefix + QString::number(++shared->made);
        shared->connections << name;
    }
    entries.append({ shared, name });
    QSqlDatabase db = shared->dialect.connect(name);
    setUpConnection(db, shared->dialect);
    return db;
}

template <typename Work> auto ServiceStore::withConnection(Work work) const
{
    // A connection of this thread that the database server dropped meanwhile (it restarted, or went
    // away and came back) shows when the first statement fails: the work is done once more on a new
    // connection. Anything that fails later fails the request.
    QSqlDatabase db = database();
    Attempt attempt = Attempt::Failed;
    auto result = work(db, &attempt);
    if (attempt == Attempt::FailedFirst && !db.isOpen()) {
        db = database();
        result = work(db, &attempt);
    }
    return result;
}

bool ServiceStore::open(const QString& location, QString* error)
{
    if (!shared->dialect.setLocation(location, error))
        return false;
    if (shared->dialect.kind() == StoreDialect::Kind::SQLite) {
        const QString path = shared->dialect.filePath();
        const QFileInfo info(path);
        // Folders made for the file are its owner's alone, whatever the umask lets through: nobody
        // else needs to see even that the file is there.
        QString missing = info.absolutePath();
        while (!QFileInfo::exists(QFileInfo(missing).absolutePath()))
            missing = QFileInfo(missing).absolutePath();
        const bool makeFolders = !QFileInfo::exists(missing);
        QDir().mkpath(info.absolutePath());
        if (makeFolders) {
            for (QString folder = info.absolutePath();; folder = QFileInfo(folder).absolutePath()) {
                QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                if (folder == missing)
                    break;
            }
        }
        const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (!info.exists()) {
            // Created owner-only from the start: it holds the accounts' records and password hashes.
            QFile file(path);
            // Another process may make it at the same time: then it is there.
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly) && !QFileInfo::exists(path)) {
                *error = file.errorString();
                return false;
            }
        }
        QFile::setPermissions(path, ownerOnly);
    }

    QSqlDatabase db = database();
    if (!db.isOpen()) {
        *error = db.lastError().text();
        if (error->trimmed().isEmpty())
            *error = QStringLiteral("cannot connect");
        return false;
    }
    return setUpSchema(db, error);
}

bool ServiceStore::setUpSchema(QSqlDatabase& db, QString* error)
{
    QFile scriptFile(QStringLiteral(":/service/servicestore.sql"));
    if (!scriptFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the schema script is missing: %1").arg(scriptFile.errorString());
        return false;
    }
    const QMap<int, QStringList> steps
        = schemaSteps(shared->dialect.schemaText(QString::fromUtf8(scriptFile.readAll())));
    const int latest = steps.isEmpty() ? 0 : steps.lastKey();

    QSqlQuery query(db);
    const auto failed = [&] {
        *error = query.lastError().text();
        QSqlQuery(db).exec(QStringLiteral("rollback"));
        return false;
    };
    // One process at a time sets the schema up; another that starts meanwhile finds it done.
    if (!exec(query, shared->dialect.beginWriting()))
        return failed();
    if (!shared->dialect.lockStatement().isEmpty()) {
        query.prepare(shared->dialect.lockStatement());
        query.addBindValue(StoreDialect::schemaLock());
        if (!exec(query))
            return failed();
    }
    if (!exec(query, QStringLiteral("create table if not exists schema_version (version integer not null)"))
        || !exec(query, QStringLiteral("select max(version) from schema_version")) || !query.next())
        return failed();
    const int current = query.value(0).toInt();
    query.finish();
    if (current > latest) {
        QSqlQuery(db).exec(QStringLiteral("rollback"));
        *error = QStringLiteral("the store was set up by a newer quorvane-service (schema version %1, this one knows "
                                "up to %2)")
                     .arg(current)
                     .arg(latest);
        return false;
    }
    // Service files from before the schema had versions lack columns that later files have.
    if (shared->dialect.kind() == StoreDialect::Kind::SQLite && !addMissingColumns(db, error)) {
        QSqlQuery(db).exec(QStringLiteral("rollback"));
        return false;
    }
    for (auto it = steps.constBegin(); it != steps.constEnd(); ++it) {
        if (it.key() <= current)
            continue;
        for (const QString& sql : it.value()) {
            if (!exec(query, sql))
                return failed();
        }
    }
    if (current < latest) {
        query.prepare(QStringLiteral("delete from schema_version"));
        if (!exec(query))
            return failed();
        query.prepare(QStringLiteral("insert into schema_version (version) values (?)"));
        query.addBindValue(latest);
        if (!exec(query))
            return failed();
    }
    if (shared->dialect.kind() == StoreDialect::Kind::SQLite) {
        // As the last step makes them, for a file whose indexes went with its columns; replies were
        // once chosen by the time of the change, which nothing reads any more.
        const QStringList indexes
            = QStringList { QStringLiteral("drop index if exists records_changed") } + latestIndexes(steps);
        for (const QString& sql : indexes) {
            if (!exec(query, sql))
                return failed();
        }
    }
    if (!exec(query, QStringLiteral("commit")))
        return failed();
    return true;
}

bool ServiceStore::addMissingColumns(QSqlDatabase& db, QString* error)
{
    QSqlQuery query(db);
    // Columns that service files written before the change sequence lack. Their records count as
    // changed before anything a device can name, and their requests as unknown: every device gets
    // the whole account once.
    const struct {
        const char* table;
        const char* column;
        const char* definition;
    } added[] = {
        { "users", "change_seq", "integer not null default 0" },
        { "syncs", "client_time", "text" },
        { "syncs", "answered_seq", "integer" },
        { "records", "changed_seq", "integer not null default 0" },
    };
    for (const auto& column : added) {
        if (!query.exec(QStringLiteral("pragma table_info(%1)").arg(QLatin1String(column.table)))) {
            *error = query.lastError().text();
            return false;
        }
        // A table that is not there yet is made by the schema script.
        bool exists = false;
        bool present = false;
        while (query.next()) {
            exists = true;
            present = present || query.value(1).toString() == QLatin1String(column.column);
        }
        if (exists && !present
            && !query.exec(QStringLiteral("alter table %1 add column %2 %3")
                               .arg(QLatin1String(column.table), QLatin1String(column.column),
                                   QLatin1String(column.definition)))) {
            *error = query.lastError().text();
            return false;
        }
    }
    return true;
}

bool ServiceStore::addUser(const QString& name, const QString& password, QString* error)
{
    if (name.isEmpty() || password.isEmpty()) {
        *error = QStringLiteral("the name and the password may not be empty");
        return false;
    }
    return withConnection(
        [&](QSqlDatabase& db, Attempt* attempt) { return AccountStore(db).add(name, password, error, attempt); });
}

QString ServiceStore::authenticate(
    const QString& name, const QString& password, qint64* account, Failure* failure) const
{
    AccountStore::Account found;
    const bool read = name.isEmpty() || withConnection([&](QSqlDatabase& db, Attempt* attempt) {
        return AccountStore(db).find(name, &found, attempt);
    });
    if (!read && failure)
        *failure = Failure { StorageFailed, storageFailedText };
    const QString userId = AccountStore::check(found, password);
    if (!userId.isEmpty() && account)
        *account = found.number;
    return userId;
}

bool ServiceStore::isAvailable() const
{
    return withConnection([&](QSqlDatabase& db, Attempt* attempt) {
        *attempt = Attempt::FailedFirst;
        // A query that reads the store: an SQLite file that is no database any more answers "select 1".
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("select 1 from users limit 1")))
            return false;
        *attempt = Attempt::Done;
        return true;
    });
}

bool ServiceStore::isWritable() const
{
    if (shared->dialect.kind() == StoreDialect::Kind::SQLite) {
        // SQLite takes the file's write lock for a write, and would wait for a long merge to end:
        // its file system says whether a write can succeed.
        const QStorageInfo volume(QFileInfo(shared->dialect.filePath()).absolutePath());
        return volume.isValid() && !volume.isReadOnly() && volume.bytesAvailable() >= minimumFreeBytes;
    }
    return withConnection([&](QSqlDatabase& db, Attempt* attempt) {
        *attempt = Attempt::FailedFirst;
        // A row written and taken back: a database out of space or in read-only mode refuses it.
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("begin")))
            return false;
        *attempt = Attempt::Failed;
        query.prepare(QStringLiteral("insert into syncs (account, received) values (?, ?)"));
        query.addBindValue(qint64(0));
        query.addBindValue(nowText());
        const bool written = query.exec();
        QSqlQuery(db).exec(QStringLiteral("rollback"));
        if (!written)
            return false;
        *attempt = Attempt::Done;
        return true;
    });
}

bool ServiceStore::forgetRunsBefore(const QDateTime& cutoff)
{
    return withConnection([&](QSqlDatabase& db, Attempt* attempt) {
        *attempt = Attempt::FailedFirst;
        QSqlQuery query(db);
        if (!exec(query, shared->dialect.beginWriting()))
            return false;
        *attempt = Attempt::Failed;
        const auto failed = [&] {
            QSqlQuery(db).exec(QStringLiteral("rollback"));
            return false;
        };
        const QString before = timeText(cutoff);
        // Runs arriving meanwhile come after this one and stay.
        if (!exec(query, QStringLiteral("select coalesce(max(request), 0) from syncs")) || !query.next())
            return failed();
        const qint64 last = query.value(0).toLongLong();
        // Each account's old answered runs become one: the latest client time and the smallest
        // sequence among them. A device whose previous run was among them finds that row where it
        // found its own (its client time is no earlier) and is sent all it was sent then and more;
        // one whose run is not found at all is sent everything. Never less than it lacks.
        query.prepare(QStringLiteral("insert into syncs (account, received, client_time, answered_seq) "
                                     "select account, max(received), max(client_time), min(answered_seq) from syncs "
                                     "where received < ? and request <= ? and answered_seq is not null "
                                     "and client_time is not null group by account"));
        query.addBindValue(before);
        query.addBindValue(last);
        if (!exec(query))
            return failed();
        query.prepare(QStringLiteral("delete from syncs where received < ? and request <= ?"));
        query.addBindValue(before);
        query.addBindValue(last);
        if (!exec(query) || !exec(query, QStringLiteral("commit")))
            return failed();
        *attempt = Attempt::Done;
        return true;
    });
}

bool ServiceStore::seenSequence(
    QSqlDatabase& db, qint64 account, const QString& syncTime, const QString& clientTime, qint64* seen) const
{
    *seen = everything;
    const QDateTime start = timeFromText(syncTime);
    const QDateTime horizon = QDateTime::currentDateTimeUtc().addSecs(clockAheadSeconds);
    // A request that does not say when its device last ran, or whose clock the service cannot read,
    // gets everything: never less than it may lack.
    if (!start.isValid() || start > horizon || !timeFromText(clientTime).isValid())
        return true;
    // The device's previous run kept the client time of its upload, at or a little after that run's
    // start (which is syncTime now), so it is among the runs with a client time from syncTime on
    // (less the allowance for a clock set back during the run): the smallest sequence among them is
    // at most the one the device's previous run was answered at. Runs of other devices among them
    // only make the reply larger. Unless one of them may be the device's previous run (its upload
    // soon after syncTime), the run is unknown here (a first run, an account changed in the book, a
    // service file older than the run), and the device gets everything.
    QSqlQuery query(db);
    query.prepare(QStringLiteral("select min(answered_seq), count(case when client_time <= ? then 1 end) from syncs "
                                 "where account = ? and answered_seq is not null and client_time >= ?"));
    query.addBindValue(timeText(start.addSecs(runStartSeconds)));
    query.addBindValue(account);
    query.addBindValue(timeText(start.addSecs(-clockStepBackSeconds)));
    if (!exec(query) || !query.next())
        return false;
    if (query.value(1).toInt() > 0)
        *seen = query.value(0).toLongLong();
    return true;
}

bool ServiceStore::synchronise(qint64 account, const QString& syncTime, const QString& clientTime,
    const QByteArray& data, QIODevice* reply, Failure* error)
{
    ServiceChangeSet changeSet(data);
    if (!changeSet.readOutline()) {
        *error = refusalFailure(StoreMerge::Refusal::BadData);
        return false;
    }
    return withConnection([&](QSqlDatabase& db, Attempt* attempt) {
        *attempt = Attempt::FailedFirst;
        const QString now = nowText();
        const auto refused = [&](StoreMerge::Refusal refusal) {
            QSqlQuery(db).exec(QStringLiteral("rollback"));
            *error = refusalFailure(refusal);
            return false;
        };
        QSqlQuery query(db);
        if (!exec(query, shared->dialect.beginWriting()))
            return refused(StoreMerge::Refusal::Storage);
        *attempt = Attempt::Failed;
        qint64 seq = 0;
        qint64 seen = everything;
        qint64 request = 0;
        if (!lockAccount(query, shared->dialect, account) || !nextChangeSequence(query, account, &seq)
            || !seenSequence(db, account, syncTime, clientTime, &seen)
            || !recordRun(query, account, now, clientTime, &request))
            return refused(StoreMerge::Refusal::Storage);

        qint64 sentBack = 0;
        qint64 newRecords = 0;
        {
            StoreMerge merge(db, shared->dialect, account, seq, request, now);
            const StoreMerge::Refusal refusal = merge.mergeChangeSet(changeSet);
            if (refusal != StoreMerge::Refusal::None)
                return refused(refusal);
            sentBack = merge.sentBack;
            newRecords = merge.newRecords;
        }

        if (!markAnswered(query, request, seq) || !writeReply(db, shared->dialect, account, seen, seq, sentBack, reply))
            return refused(StoreMerge::Refusal::Storage);
        *attempt = Attempt::Done;
        // After a large first synchronisation the database's statistics know nothing of the account
        // yet, and its next merges would look their records up the slow way.
        if (newRecords >= refreshStatisticsAfter && !shared->dialect.refreshStatistics().isEmpty())
            exec(query, shared->dialect.refreshStatistics());
        return true;
    });
}

bool ServiceStore::addFeedback(const QString& email, const QString& subject, const QString& content)
{
    return withConnection([&](QSqlDatabase& db, Attempt* attempt) {
        *attempt = Attempt::FailedFirst;
        QSqlQuery query(db);
        query.prepare(QStringLiteral("insert into feedback (received, email, subject, content) values (?,?,?,?)"));
        query.addBindValue(nowText());
        query.addBindValue(email);
        query.addBindValue(subject);
        query.addBindValue(content);
        if (!exec(query))
            return false;
        *attempt = Attempt::Done;
        return true;
    });
}

bool ServiceStore::readSignIns(const QStringList& countKeys, const QStringList& nameKeys, qint64 now,
    qint64 placesSince, QHash<QString, SignInStore::Count>* counts, QList<SignInStore::Place>* places) const
{
    return withConnection([&](QSqlDatabase& db, Attempt* attempt) {
        *attempt = Attempt::FailedFirst;
        counts->clear();
        places->clear();
        SignInStore signIns(db);
        if (!signIns.readCounts(countKeys, now, counts) || !signIns.readPlaces(nameKeys, placesSince, places))
            return false;
        *attempt = Attempt::Done;
        return true;
    });
}

bool ServiceStore::writeSignIns(const QList<SignInStore::Added>& added, const QList<SignInStore::Place>& places,
    int placesPerName, QHash<QString, SignInStore::Count>* totals)
{
    return withConnection([&](QSqlDatabase& db, Attempt* attempt) {
        *attempt = Attempt::FailedFirst;
        totals->clear();
        QSqlQuery query(db);
        if (!exec(query, shared->dialect.beginWriting()))
            return false;
        *attempt = Attempt::Failed;
        SignInStore signIns(db);
        const auto written = [&] {
            for (const SignInStore::Added& one : added) {
                SignInStore::Count total;
                if (!signIns.add(one, &total))
                    return false;
                totals->insert(one.key, total);
            }
            for (const SignInStore::Place& place : places) {
                if (!signIns.keep(place, placesPerName))
                    return false;
            }
            return exec(query, QStringLiteral("commit"));
        };
        if (!written()) {
            QSqlQuery(db).exec(QStringLiteral("rollback"));
            return false;
        }
        *attempt = Attempt::Done;
        return true;
    });
}

bool ServiceStore::sweepSignIns(qint64 now, qint64 placesBefore, int batch, int maxBatches)
{
    for (int i = 0; i < maxBatches; ++i) {
        int removed = 0;
        // Each batch a transaction of its own: merges and sign-ins are not held up by a large sweep.
        const bool swept = withConnection([&](QSqlDatabase& db, Attempt* attempt) {
            *attempt = Attempt::FailedFirst;
            if (!SignInStore(db).sweep(now, placesBefore, batch, &removed))
                return false;
            *attempt = Attempt::Done;
            return true;
        });
        if (!swept)
            return false;
        if (removed < batch)
            break;
    }
    return true;
}
