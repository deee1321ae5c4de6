#include "engine/synchelper.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryFile>
#include <QTimer>

#include "data/backuphelper.h"
#include "data/constants.h"
#include "data/dbsetting.h"
#include "data/filesetting.h"
#include "data/dbhelper.h"
#include "data/maccount.h"
#include "data/mbill.h"
#include "data/mborrower.h"
#include "data/mcategory.h"
#include "data/mmember.h"
#include "data/settingkeys.h"
#include "data/sqltransaction.h"
#include "engine/changesetreader.h"
#include "engine/formwriter.h"
#include "engine/httphelper.h"
#include "engine/json.h"
#include "protocol/servicepaths.h"
#include "protocol/syncprotocol.h"
#include "engine/synclogging.h"
#include "engine/syncsql.h"
#include "engine/tablemerge.h"

using SyncSql::isFatal;
using SyncSql::run;

namespace {

// The synchronised table of the bills; every other one keeps the records that bills refer to.
const QString& billTable()
{
    return SyncProtocol::tables().constFirst();
}

// The columns of a synchronised table that may hold a default record's id: a referred table's own
// ids, and every column that names a record.
QStringList recordIdColumns(const QString& table)
{
    QStringList found;
    for (const QString& column : SyncProtocol::columns(table)) {
        if ((column == QLatin1String("id") && table != billTable()) || column.endsWith(QLatin1String("_id")))
            found << column;
    }
    return found;
}

// The message of the service's error object, or failed when it holds no text.
QString replyMessage(const QVariantMap& reply, const QString& failed)
{
    const QVariant message = reply.value(SyncProtocol::Key::Message);
    const QString text = message.typeId() == QMetaType::QString ? message.toString() : QString();
    return text.trimmed().isEmpty() ? failed : text;
}

std::function<QDateTime()>& clockFunction()
{
    static std::function<QDateTime()> clock;
    return clock;
}

QDateTime nowUtc()
{
    return clockFunction() ? clockFunction()() : QDateTime::currentDateTimeUtc();
}

// The bill columns that name a record of each reference table.
QStringList billColumnsNaming(const QString& name)
{
    if (name == QLatin1String("account"))
        return { QStringLiteral("account_id"), QStringLiteral("to_account_id") };
    return { name + QStringLiteral("_id") };
}

// What of a table goes up: what was written since the last run started, and the changes the book
// recorded as not yet uploaded up to the number pendingUpTo (none when negative).
struct Changes {
    QString since;
    qint64 pendingUpTo = -1;
};

// Selects the columns of the changed rows of bookTable, a book table of the synchronised table name.
bool selectChanged(
    QSqlQuery* query, const QString& columns, const QString& bookTable, const QString& name, const Changes& changes)
{
    // Rows stamped in the very second the last run started may have been written after its upload
    // was read: those are sent again rather than never. A row without a stamp (written by some other
    // program) counts as changed, or no other device would ever get it.
    QString sql = QStringLiteral("select %1 from %2 where version >= ? or version is null").arg(columns, bookTable);
    // Whatever the clock did, every change the book recorded as not yet uploaded goes too. Found by
    // their ids, so that the pass over a table for the stamps is the only one.
    if (changes.pendingUpTo >= 0)
        sql += QStringLiteral(" union all select %1 from %2 where id in (select id from tbl_sync_pending where "
                              "tbl=? and seq<=?) and not (version >= ? or version is null)")
                   .arg(columns, bookTable);
    query->setForwardOnly(true);
    query->prepare(sql);
    query->addBindValue(changes.since);
    if (changes.pendingUpTo >= 0) {
        query->addBindValue(name);
        query->addBindValue(changes.pendingUpTo);
        query->addBindValue(changes.since);
    }
    // A table that cannot be read (the book held by another process, say) would go up empty and its
    // changes never: the run ends instead, and the next one tries again.
    return run(*query);
}

// Writes the selected rows as an array of arrays of the cells of the columns sent; false when
// reading them stopped.
bool writeCells(FormWriter* out, QSqlQuery& rows, const QList<int>& sent)
{
    out->json("[");
    bool first = true;
    QStringList row;
    row.reserve(sent.size());
    while (rows.next()) {
        row.clear();
        for (int i : sent)
            row.append(SyncHelper::cellText(rows.value(i)));
        out->json(first ? "" : ",");
        out->value(row);
        first = false;
    }
    out->json("]");
    return !rows.lastError().isValid();
}

// The deletions of a table in its entry of the change set.
bool writeDeletions(FormWriter* out, const QString& name, const Changes& changes)
{
    QSqlQuery deleted;
    if (!selectChanged(&deleted, QStringLiteral("id,version"), SyncProtocol::deletedTable(name), name, changes))
        return false;
    out->key(SyncProtocol::Key::DeleteColumns);
    out->json(R"(["id","version"],)");
    out->key(SyncProtocol::Key::DeleteData);
    if (!writeCells(out, deleted, { 0, 1 })) {
        qCWarning(lcSync) << "reading the deletions of" << name << "stopped:" << deleted.lastError().text();
        return false;
    }
    return true;
}

// The table's name and its rows, every column but the owner's, in its entry of the change set.
bool writeRows(FormWriter* out, const QString& name, const Changes& changes)
{
    QSqlQuery rows;
    if (!selectChanged(&rows, QStringLiteral("*"), SyncProtocol::bookTable(name), name, changes))
        return false;
    QStringList columns;
    QList<int> sent;
    const QSqlRecord record = rows.record();
    for (int i = 0; i < record.count(); ++i) {
        if (record.fieldName(i) != QLatin1String("user_id")) {
            sent << i;
            columns.append(record.fieldName(i));
        }
    }
    out->key(SyncProtocol::Key::TableName);
    out->value(name);
    out->json(",");
    out->key(SyncProtocol::Key::UpdateColumns);
    out->value(columns);
    out->json(",");
    out->key(SyncProtocol::Key::UpdateData);
    if (!writeCells(out, rows, sent)) {
        qCWarning(lcSync) << "reading" << name << "stopped:" << rows.lastError().text();
        return false;
    }
    return true;
}

} // namespace

QString SyncHelper::cellText(const QVariant& value)
{
    if (value.isNull())
        return QLatin1String("");
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', 15);
    return value.toString();
}

SyncHelper::SyncHelper(QObject* parent)
    : QObject(parent)
{
    qCDebug(lcSync) << "web service:" << Constants::getBaseUrl();
}

SyncHelper* SyncHelper::getInstance()
{
    static SyncHelper* instance = new SyncHelper(nullptr);
    return instance;
}

void SyncHelper::setClock(std::function<QDateTime()> clock)
{
    clockFunction() = std::move(clock);
}

bool SyncHelper::sync()
{
    if (running) {
        qCInfo(lcSync) << "a synchronisation is already running";
        return false;
    }
    running = true;
    startTime = nowUtc();
    backupText.clear();
    busyAnswers = 0;
    renumbered = false;
    emit syncStarted();
    emit syncLog(tr("正在同步数据..."));

    if (FileSetting::getInstance()->value(SettingKeys::BackupBeforeSync, true).toBool())
        automaticBackup(tr("同步前"));

    QSqlQuery query;
    if (!run(query, QStringLiteral("select sync_time from tbl_setting"))) {
        // Without the time of the last run nobody can say what to upload (the book is held by another
        // process, say): nothing is sent, and the next run tries again.
        failLater(RunFailed, unreadableBook());
        return true;
    }
    if (query.next()) {
        lastSyncTime = timestampFromText(query.value(0).toString());
        if (!lastSyncTime.isValid())
            lastSyncTime = timestampFromText(SyncProtocol::NeverSynchronised);
    } else {
        lastSyncTime = QDateTime::currentDateTime().addYears(-10);
    }
    query.finish();
    // The book's own record of what it has not uploaded. Made anew when another program removed or
    // changed it; this run then sends what the change stamps select, as a book without it does.
    bool repaired = false;
    pendingUsable = DBHelper::ensurePendingChanges(QSqlDatabase::database(), &repaired);
    pendingUploaded = -1;
    if (repaired)
        qCInfo(lcSync) << "the record of pending changes was made anew; this run goes by the change stamps";

    if (DbSetting::getInstance()->getUserId().isEmpty())
        requestUserId();
    else
        uploadData();
    return true;
}

HttpHelper* SyncHelper::newRequest()
{
    releaseRequest();
    http = new HttpHelper(this);
    connect(http, &HttpHelper::error, this, &SyncHelper::downloadError);
    return http;
}

void SyncHelper::releaseRequest()
{
    if (http)
        http->deleteLater();
    http = nullptr;
}

void SyncHelper::requestUserId()
{
    DbSetting* setting = DbSetting::getInstance();
    HttpHelper* request = newRequest();
    connect(request, &HttpHelper::finished, this, &SyncHelper::downloadTokenHtml);
    request->post(Constants::getBaseUrl() + ServicePaths::UserId,
        { { SyncProtocol::Field::Username, setting->getSyncUsername() },
            { SyncProtocol::Field::Password, setting->getSyncPassword() } });
}

void SyncHelper::downloadTokenHtml(const QString& text)
{
    releaseRequest();
    qCDebug(lcSync) << "user id reply:" << text.left(200);
    emit syncProgress(20.0f);
    const QVariantMap map = JSON::getInstance()->parseMap(text);
    if (map.contains(SyncProtocol::Key::Error)) {
        fail(map.value(SyncProtocol::Key::Error).toInt(), replyMessage(map, failureText()));
        return;
    }
    // Without an id the default records could not be given the account's ids.
    const QString id = map.value(SyncProtocol::Key::UserId).toString();
    if (id.isEmpty()) {
        fail(RunFailed, failureText());
        return;
    }
    if (DbSetting::getInstance()->getUserId().isEmpty()) {
        if (!migrateIds(id)) {
            fail(RunFailed, failureText());
            return;
        }
        renumbered = true;
    }
    uploadData();
}

bool SyncHelper::migrateIds(const QString& userId)
{
    const QString prefix = userId.size() < 2 ? userId : userId.left(userId.size() - 2);
    const QSqlDatabase db = QSqlDatabase::database();
    SqlTransaction transaction(db, QStringLiteral("quorvane_sync_ids"));
    if (!transaction.isActive())
        return false;
    // The migration's own writes are not recorded as changes: the records keep their version, and the
    // bills it stamps go up with this run by their stamp (the book has never been synchronised). A
    // row for each of them, forgotten at the end of this run, would leave its room free in the file
    // for good. What was pending before follows the records to their new ids.
    if (pendingUsable && !DBHelper::pausePendingChanges(db))
        return false;
    QSqlQuery query(db);
    // Every column of a table in one statement: one pass over the bills, and one change stamp per bill.
    for (const bool deletions : { false, true }) {
        for (const QString& table : SyncProtocol::tables()) {
            QStringList assignments;
            QStringList conditions;
            for (const QString& column : recordIdColumns(table)) {
                assignments << QStringLiteral("%1=case when length(%1)==2 then ?||%1 else %1 end").arg(column);
                conditions << QStringLiteral("length(%1)==2").arg(column);
            }
            // A bill whose references change is stamped here rather than by its update trigger, which
            // would write every such bill a second time.
            if (table == billTable() && !deletions)
                assignments << QStringLiteral("version=CURRENT_TIMESTAMP");
            query.prepare(QStringLiteral("update %1 set %2 where %3")
                              .arg(deletions ? SyncProtocol::deletedTable(table) : SyncProtocol::bookTable(table),
                                  assignments.join(QLatin1Char(',')), conditions.join(QStringLiteral(" or "))));
            for (int i = 0; i < conditions.size(); ++i)
                query.addBindValue(prefix);
            if (!run(query))
                return false;
        }
    }
    if (pendingUsable) {
        query.prepare(QStringLiteral("update tbl_sync_pending set id=?||id where length(id)==2"));
        query.addBindValue(prefix);
        if (!run(query) || !DBHelper::resumePendingChanges(db))
            return false;
    }
    DbSetting* setting = DbSetting::getInstance();
    setting->setUserId(userId);
    if (!setting->save() || !transaction.commit()) {
        setting->setUserId(QString());
        return false;
    }
    return true;
}

bool SyncHelper::writeChangeSet(FormWriter* out, qint64 pendingUpTo) const
{
    const Changes changes { timestampToText(lastSyncTime), pendingUpTo };
    out->json("[");
    // The keys of a table's entry go in ascending order, as everywhere in the change set: its
    // deletions first.
    for (const QString& name : SyncProtocol::tables()) {
        out->json(name == SyncProtocol::tables().constFirst() ? "{" : ",{");
        if (!writeDeletions(out, name, changes))
            return false;
        out->json(",");
        if (!writeRows(out, name, changes))
            return false;
        out->json("}");
    }
    out->json("]");
    return true;
}

void SyncHelper::uploadData()
{
    DbSetting* setting = DbSetting::getInstance();
    // The form goes into a file as it is read from the book and is sent from there: neither the
    // change set nor its text is ever held whole.
    upload = std::make_unique<QTemporaryFile>();
    if (!upload->open()) {
        qCWarning(lcSync) << "cannot make a file for the upload:" << upload->errorString();
        failLater(RunFailed, failureText());
        return;
    }
    FormWriter form(upload.get());
    using namespace SyncProtocol;
    form.fields({ { Field::Version, QString::number(Constants::getInstance()->getVersionCode()) },
        { Field::Username, setting->getSyncUsername() }, { Field::Password, setting->getSyncPassword() },
        { Field::SyncTime, timestampToText(lastSyncTime) }, { Field::ClientTime, timestampToText(nowUtc()) } });
    form.startField(Field::Data);
    // The pending changes up to here go up; those written later stay for the next run.
    pendingUploaded = -1;
    if (pendingUsable) {
        QSqlQuery last;
        if (run(last, QStringLiteral("select coalesce(max(seq), 0) from tbl_sync_pending")) && last.next())
            pendingUploaded = last.value(0).toLongLong();
        else
            pendingUsable = false;
    }
    if (!writeChangeSet(&form, pendingUploaded)) {
        upload.reset();
        failLater(RunFailed, unreadableBook());
        return;
    }
    if (!form.finish() || !upload->seek(0)) {
        qCWarning(lcSync) << "cannot write the upload:" << upload->errorString();
        upload.reset();
        failLater(RunFailed, failureText());
        return;
    }
    postUpload();
}

void SyncHelper::postUpload()
{
    HttpHelper* request = newRequest();
    connect(request, &HttpHelper::spooled, this, &SyncHelper::downloadChanges);
    request->postSpooled(Constants::getBaseUrl() + ServicePaths::Sync, upload.get());
}

int SyncHelper::busyWaitSeconds(const QByteArray& retryAfter, const QDateTime& now)
{
    constexpr qint64 fallback = 2;
    constexpr qint64 longest = 30;
    const QByteArray value = retryAfter.trimmed();
    qint64 seconds = fallback;
    if (!value.isEmpty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        bool fits = false;
        seconds = value.toLongLong(&fits);
        if (!fits)
            seconds = longest;
    } else if (const QDateTime at = HttpHelper::parseHttpDate(value); at.isValid()) {
        seconds = now.secsTo(at);
    }
    // Never at once: a busy service asked again without a pause is only busier.
    return int(std::clamp<qint64>(seconds, 1, longest));
}

void SyncHelper::sendAgain()
{
    if (!running)
        return;
    emit syncLog(tr("正在同步数据..."));
    if (!upload) {
        requestUserId();
        return;
    }
    if (!upload->seek(0)) {
        qCWarning(lcSync) << "cannot read the upload again:" << upload->errorString();
        upload.reset();
        fail(RunFailed, failureText());
        return;
    }
    postUpload();
}

void SyncHelper::downloadError()
{
    const bool tooLarge = http && http->replyTooLarge();
    const int status = http ? http->status() : 0;
    const QByteArray retryAfter = http ? http->retryAfter() : QByteArray();
    releaseRequest();
    if (status == 429 || status == 503) {
        // Turned away before the service took the request (its limits, or a proxy's): nothing of it
        // was stored, so the very same request goes again once the wait is over.
        if (busyAnswers < busyRetries) {
            ++busyAnswers;
            const int seconds = busyWaitSeconds(retryAfter, QDateTime::currentDateTimeUtc());
            qCWarning(lcSync).noquote() << QStringLiteral("the service is busy (HTTP %1); trying again in %2 s (%3 of %4)")
                                               .arg(status)
                                               .arg(seconds)
                                               .arg(busyAnswers)
                                               .arg(busyRetries);
            emit syncLog(tr("同步服务器繁忙，%1 秒后重试（第 %2 次，共 %3 次）...")
                             .arg(seconds)
                             .arg(busyAnswers)
                             .arg(busyRetries));
            QTimer::singleShot(seconds * 1000, this, &SyncHelper::sendAgain);
            return;
        }
        upload.reset();
        fail(ConnectionFailed,
            renumbered ? tr("同步服务器繁忙，请稍后再试。%1").arg(renumberedText())
                       : tr("同步服务器繁忙，请稍后再试。本次同步没有改动账本。"));
        return;
    }
    upload.reset();
    if (tooLarge) {
        const qint64 megabytes = HttpHelper::maxReplyBytes() / (1024 * 1024);
        fail(ConnectionFailed,
            renumbered ? tr("服务器发回的数据超过了 %1 MB 的上限。%2").arg(megabytes).arg(renumberedText())
                       : tr("服务器发回的数据超过了 %1 MB 的上限，本次同步没有改动账本。").arg(megabytes));
        return;
    }
    fail(ConnectionFailed, tr("和服务器通讯时出错"));
}

void SyncHelper::downloadChanges(QIODevice* body)
{
    // The service's time, from its answer: a computer clock far off it is told, and versions this
    // book stamped further ahead than the service takes yield to the service's.
    const QDateTime serviceTime = http ? http->serverTime() : QDateTime();
    QVariant horizon;
    if (serviceTime.isValid()) {
        const qint64 ahead = serviceTime.secsTo(nowUtc());
        if (std::abs(ahead) > clockTolerance)
            emit clockWarning(ahead);
        horizon = timestampToText(serviceTime.addSecs(clockTolerance));
    }
    releaseRequest();
    upload.reset();
    qCDebug(lcSync) << "synchronisation reply:" << body->peek(200);
    // A change set is an array; anything else is the service's error object (or no JSON at all),
    // which is small and read whole.
    char first = 0;
    while (body->getChar(&first) && QChar::isSpace(uchar(first))) { }
    if (first != '[') {
        if (first != 0)
            body->ungetChar(first);
        const QByteArray bytes = body->readAll();
        const QString text
            = QString::fromUtf8(bytes.left(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0')));
        const QVariantMap map = JSON::getInstance()->parseMap(text);
        if (text.contains(SyncProtocol::Key::Message) && map.contains(SyncProtocol::Key::Message))
            fail(map.value(SyncProtocol::Key::Error).toInt(), replyMessage(map, failureText()));
        else
            fail(RunFailed, failureText());
        return;
    }
    body->ungetChar(first);
    if (!applyChanges(body, horizon)) {
        fail(RunFailed, failureText());
        return;
    }
    // The settings row in memory follows the book, so whatever is built later (the status bar after
    // the start-up synchronisation) shows this run's time.
    DbSetting::getInstance()->setSyncTime(timestampFromText(timestampToText(startTime)));
    DBHelper::clearRecordCaches();
    if (FileSetting::getInstance()->value(SettingKeys::BackupAfterSync, true).toBool())
        automaticBackup(tr("同步后"));
    running = false;
    emit syncFinished();
}

bool SyncHelper::applyChanges(QIODevice* reply, const QVariant& horizon)
{
    const QSqlDatabase db = QSqlDatabase::database();
    SqlTransaction transaction(db, QStringLiteral("quorvane_sync"));
    if (!transaction.isActive())
        return false;
    // What the merge writes is the service's, not a change of this book: it is not recorded at all, so
    // that a reply of many rows leaves no room free in the file once the run is over. Paused only
    // when there is something to write: a reply that is no change set leaves the file as it was.
    bool paused = false;
    const auto pause = [&db, &paused] { return paused = DBHelper::pausePendingChanges(db); };
    // Each table is merged as its rows are read; a reply that turns out to be no change set is
    // undone with the transaction, so that nothing of it is applied.
    TableMerge merge(SyncProtocol::tables(), horizon, pendingUsable ? pendingUploaded : -1,
        pendingUsable ? std::function<bool()>(pause) : std::function<bool()>());
    const ChangeSetReader::Outcome outcome = ChangeSetReader::read(reply, &merge);
    if (outcome == ChangeSetReader::Outcome::NotChangeSet) {
        qCWarning(lcSync) << "a reply that is no change set";
        return false;
    }
    if (outcome != ChangeSetReader::Outcome::Read)
        return false;
    // The uploaded changes are the service's now: forgotten, up to the last the upload held. Records
    // that the repair below brings back are changes of this book and stay pending.
    if (pendingUsable) {
        QSqlQuery forget(db);
        forget.prepare(QStringLiteral("delete from tbl_sync_pending where seq<=?"));
        forget.addBindValue(pendingUploaded);
        if (!run(forget) || (paused && !DBHelper::resumePendingChanges(db)))
            return false;
    }
    for (const QString& name : SyncProtocol::tables()) {
        if (name != billTable() && !restoreReferencedRows(name))
            return false;
    }
    QSqlQuery stamp(db);
    stamp.prepare(QStringLiteral("update tbl_setting set sync_time = ?"));
    stamp.addBindValue(timestampToText(startTime));
    return run(stamp) && transaction.commit();
}

bool SyncHelper::restoreReferencedRows(const QString& name)
{
    // Reference records deleted on one side while bills still use them come back from their
    // tombstones, so that no bill points at nothing.
    const QString table = SyncProtocol::bookTable(name);
    const QString buried = SyncProtocol::deletedTable(name);
    // Without tombstones there is nothing to bring back, and no need to read every bill.
    QSqlQuery any;
    any.prepare(QStringLiteral("select exists (select 1 from %1)").arg(buried));
    if (!run(any))
        return !isFatal(any.lastError());
    if (any.next() && any.value(0).toInt() == 0)
        return true;
    // A transfer names its target account too: a target that is gone would leave the amount nowhere.
    QStringList naming;
    for (const QString& column : billColumnsNaming(name))
        naming << QStringLiteral("select %1 from %2").arg(column, SyncProtocol::bookTable(billTable()));
    QSqlQuery used;
    used.prepare(
        QStringLiteral("select id from %1 where id in ( %2)").arg(buried, naming.join(QStringLiteral(" union "))));
    if (!run(used))
        return !isFatal(used.lastError());
    QStringList ids;
    while (used.next())
        ids << used.value(0).toString();
    QSqlQuery restore;
    restore.prepare(QStringLiteral("insert into %1 select * from  %2 where id =?").arg(table, buried));
    QSqlQuery forget;
    forget.prepare(QStringLiteral("delete from %1 where  id = ?").arg(buried));
    for (const QString& id : std::as_const(ids)) {
        restore.addBindValue(id);
        if (!run(restore) && isFatal(restore.lastError()))
            return false;
        forget.addBindValue(id);
        if (!run(forget) && isFatal(forget.lastError()))
            return false;
    }
    QSqlQuery live;
    live.prepare(QStringLiteral("delete from %1 where  id in (select id from %2)").arg(buried, table));
    return run(live) || !isFatal(live.lastError());
}

void SyncHelper::fail(int code, const QString& message)
{
    running = false;
    emit syncError(code, message);
}

void SyncHelper::failLater(int code, const QString& message)
{
    // From the event loop, as every other end of a run: the caller of sync() has not returned yet.
    QMetaObject::invokeMethod(
        this, [this, code, message] { fail(code, message); }, Qt::QueuedConnection);
}

QString SyncHelper::clockDifferenceText(qint64 seconds)
{
    return seconds > 0 ? tr("电脑时钟快了 %1").arg(clockAmount(seconds))
                       : tr("电脑时钟慢了 %1").arg(clockAmount(seconds));
}

void SyncHelper::automaticBackup(const QString& moment)
{
    const QString failure = BackupHelper::automaticBackup(moment);
    if (failure.isEmpty())
        return;
    qCWarning(lcSync).noquote() << failure;
    // Each backup's note a paragraph of its own.
    if (!backupText.isEmpty())
        backupText += QStringLiteral("\n\n");
    backupText += failure;
}

QString SyncHelper::clockWarningText(qint64 seconds)
{
    return tr("这台电脑的时钟比同步服务器%1 %2。同步照常完成，但几台设备改了同一条记录时，以修改时间较晚的为准："
              "时钟不准，较早的修改可能胜出，较晚的修改可能被覆盖。请把电脑的时间调准。")
        .arg(seconds > 0 ? tr("快了") : tr("慢了"), clockAmount(seconds));
}

QString SyncHelper::clockAmount(qint64 seconds)
{
    // Days and hours, or minutes when under a day: enough to tell a wrong time zone from a wrong date.
    // To the nearest minute: the service's time comes in whole seconds.
    const qint64 total = (std::abs(seconds) + 30) / 60;
    const qint64 days = total / 1440;
    const qint64 hours = total % 1440 / 60;
    const qint64 minutes = total % 60;
    QStringList parts;
    if (days > 0)
        parts << tr("%n 天", nullptr, int(days));
    if (hours > 0)
        parts << tr("%n 小时", nullptr, int(hours));
    if (days == 0 && minutes > 0)
        parts << tr("%n 分钟", nullptr, int(minutes));
    return parts.join(QLatin1Char(' '));
}

QString SyncHelper::failureText()
{
    return tr("同步失败，同步时出现严重错误");
}

QString SyncHelper::renumberedText()
{
    return tr("账本已为首次同步做好准备：自带的默认记录（账户、分类等）改用了这个同步账号的编号，"
              "用到它们的账单随之改写，没有丢失数据；其余没有改动。");
}

QString SyncHelper::unreadableBook()
{
    return tr("读取账本时出错，本次同步没有进行。账本可能正被其他程序使用，请稍后再试。");
}
