/*
 * Keeps the rows of tbl_member in one cached list, in their sort order, and serves lookups,
 * positions and bill counts from it. insert, update and remove each end in clearCache, which drops
 * the list and announces memberDataChanged, so the next get() reads the table again. insertRow
 * writes on the connection it is given and leaves the cache alone.
 */
#include "data/mmember.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include "data/notifier.h"
#include "data/recordarena.h"
#include "data/recordlist.h"
#include "data/sqlhelper.h"
#include "data/logging.h"

namespace {

RecordArena<MMember> memberRecords;
RecordArena<QList<MMember*>> memberLists;
QList<MMember*>* memberCache = nullptr;

} // namespace

QList<MMember*>* MMember::get()
{
    if (memberCache)
        return memberCache;
    // The list is cached before the query runs, so after a failed query get() returns an empty
    // list until the next clearCache.
    memberCache = memberLists.make();
    QSqlQuery query;
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select id,name,description,sort from tbl_member order by sort"))) {
        qCWarning(lcSql) << "MMember: cannot load members:" << query.lastError().text();
        return memberCache;
    }
    while (query.next()) {
        MMember* member = memberRecords.make();
        member->id = query.value(0).toString();
        member->name = query.value(1).toString();
        member->description = query.value(2).toString();
        member->sort = query.value(3).toInt();
        memberCache->append(member);
    }
    return memberCache;
}

MMember* MMember::getById(const QString& id)
{
    return findById(*get(), id);
}

int MMember::indexOf(const MMember* member)
{
    return indexById(*get(), member->id);
}

bool MMember::insert(MMember* member)
{
    const bool ok = insertRow(member, QSqlDatabase::database());
    clearCache();
    return ok;
}

bool MMember::insertRow(MMember* member, const QSqlDatabase& db)
{
    if (member->id.isEmpty())
        member->id = newRecordId();
    // The new sort is one above the largest, 1 on an empty table or a failed query; the id and
    // sort are written into the caller's record.
    if (member->sort == SortNotSet)
        member->sort = sqlValue(db, QStringLiteral("select coalesce(max(sort),0)+1 from tbl_member"), {}, 1).toInt();
    return execWrite(db, QStringLiteral("insert into tbl_member (id, name,description,sort)  values (?, ?, ?,?) "),
        { member->id, member->name, member->description, member->sort });
}

bool MMember::update(const MMember* member)
{
    const bool ok = execWrite(QSqlDatabase::database(),
        QStringLiteral("update tbl_member set name = ? ,description=?,sort=? where id = ? "),
        { member->name, member->description, member->sort, member->id });
    // The cache is dropped even when the write failed.
    clearCache();
    return ok;
}

bool MMember::remove(const QString& id)
{
    const bool ok = deleteWithTombstone(QStringLiteral("tbl_member"), id);
    clearCache();
    return ok;
}

int MMember::getBillCount(const QString& id)
{
    // A failed query counts as 0 bills.
    return sqlValue(
        QSqlDatabase::database(), QStringLiteral("select count(*) from tbl_bill where member_id=?"), { id }, 0)
        .toInt();
}

void MMember::clearCache()
{
    if (memberCache) {
        memberCache->clear();
        memberCache = nullptr;
    }
    Notifier::getInstance()->notifyMemberDataChanged();
}
