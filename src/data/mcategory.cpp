/*
 * Caches categories and sub-categories: one list of all categories, that list split by kind, one
 * list of all sub-categories and a map from category id to its sub-categories. get() loads the
 * sub-categories first through getSubCategories and links each to its category as parent and
 * child. Each insert, update and remove ends in clearCache, which drops every list and announces
 * categoryDataChanged. Moving a sub-category to another category also moves its bills, in the same
 * transaction, and then refreshes what is kept about the bills.
 */
#include "data/mcategory.h"

#include <QDebug>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>

#include "data/mbill.h"
#include "data/notifier.h"
#include "data/recordarena.h"
#include "data/recordlist.h"
#include "data/sqlhelper.h"
#include "data/sqltransaction.h"
#include "data/logging.h"

namespace {

RecordArena<MCategory> categoryRecords;
RecordArena<QList<MCategory*>> categoryLists;
QList<MCategory*>* allCategories = nullptr;
QList<MCategory*>* expenseCategories = nullptr;
QList<MCategory*>* incomeCategories = nullptr;
QList<MCategory*>* allSubCategories = nullptr;
// Filled while the sub-categories load and on every lookup of an id without sub-categories.
QHash<QString, QList<MCategory*>*> subCategoryMap;

// Emptying the list object shows holders of the old pointer an empty list; nulling the pointer
// makes the next call build a new one.
void forget(QList<MCategory*>*& list)
{
    if (list) {
        list->clear();
        list = nullptr;
    }
}

} // namespace

// "expense" and "income" select that list; any other text, the empty one included, gives all
// categories.
QList<MCategory*>* MCategory::get(const QString& kind)
{
    if (!allCategories) {
        // All three lists exist before the query runs, so a failed query leaves them empty until
        // the next clearCache.
        allCategories = categoryLists.make();
        expenseCategories = categoryLists.make();
        incomeCategories = categoryLists.make();
        QSqlQuery query;
        query.setForwardOnly(true);
        if (query.exec(QStringLiteral("select id,name,kind,description,sort from tbl_category order by sort"))) {
            while (query.next()) {
                MCategory* category = categoryRecords.make();
                category->id = query.value(0).toString();
                category->name = query.value(1).toString();
                category->kind = query.value(2).toString();
                category->description = query.value(3).toString();
                category->sort = query.value(4).toInt();
                // Each category adopts, in their sort order, the sub-categories whose category_id
                // is its id. A sub-category whose category_id names no category stays in
                // allSubCategories and the map, with no parent set.
                for (MCategory* sub : *getSubCategories(category->id)) {
                    sub->parent = category;
                    category->children.append(sub);
                }
                allCategories->append(category);
                // Every kind other than exactly "expense" goes into the income list.
                if (category->kind == QLatin1String("expense"))
                    expenseCategories->append(category);
                else
                    incomeCategories->append(category);
            }
        } else {
            qCWarning(lcSql) << "MCategory: cannot load categories:" << query.lastError().text();
        }
    }
    if (kind == QLatin1String("expense"))
        return expenseCategories;
    if (kind == QLatin1String("income"))
        return incomeCategories;
    return allCategories;
}

QList<MCategory*>* MCategory::getSubCategories(const QString& categoryId)
{
    // allSubCategories doubles as the loaded flag for the map.
    if (!allSubCategories) {
        allSubCategories = categoryLists.make();
        QSqlQuery query;
        query.setForwardOnly(true);
        if (query.exec(QStringLiteral(
                "select id,category_id,name,kind,description, sort  from tbl_sub_category order by sort"))) {
            while (query.next()) {
                MCategory* sub = categoryRecords.make();
                sub->id = query.value(0).toString();
                sub->categoryId = query.value(1).toString();
                sub->name = query.value(2).toString();
                sub->kind = query.value(3).toString();
                sub->description = query.value(4).toString();
                sub->sort = query.value(5).toInt();
                allSubCategories->append(sub);
                // operator[] inserts a null entry for a new id, which is then given its list.
                QList<MCategory*>*& siblings = subCategoryMap[sub->categoryId];
                if (!siblings)
                    siblings = categoryLists.make();
                siblings->append(sub);
            }
        } else {
            qCWarning(lcSql) << "MCategory: cannot load sub-categories:" << query.lastError().text();
        }
    }
    // An empty id gives every sub-category.
    if (categoryId.isEmpty())
        return allSubCategories;
    // An id without sub-categories gets one empty list until the next reload, not a new one per
    // call: the bill dialog asks on every change of category.
    QList<MCategory*>*& siblings = subCategoryMap[categoryId];
    if (!siblings)
        siblings = categoryLists.make();
    return siblings;
}

MCategory* MCategory::getById(const QString& id)
{
    return findById(*get(QString()), id);
}

MCategory* MCategory::getSubCategoryById(const QString& id)
{
    return findById(*getSubCategories(QString()), id);
}

int MCategory::indexOf(const MCategory* category, const QString& kind)
{
    // A category is placed in the list of the given kind; a sub-category among its parent's
    // children. A sub-category with no parent linked (for example one whose category is missing)
    // gives -1.
    if (!category->isSubCategory())
        return indexById(*get(kind), category->id);
    if (!category->parent)
        return -1;
    return indexById(category->parent->children, category->id);
}

int MCategory::getBillCount(const MCategory* category)
{
    const QString sql = category->isSubCategory()
        ? QStringLiteral("select count(*) from tbl_bill where sub_category_id=?")
        : QStringLiteral("select count(*) from tbl_bill where category_id=?");
    // A failed query counts as 0 bills.
    return sqlValue(QSqlDatabase::database(), sql, { category->id }, 0).toInt();
}

bool MCategory::insert(MCategory* category)
{
    const bool ok = insertRow(category, QSqlDatabase::database());
    clearCache();
    return ok;
}

bool MCategory::insertRow(MCategory* category, const QSqlDatabase& db)
{
    if (category->id.isEmpty())
        category->id = newRecordId();
    // A sub-category is numbered among the sub-categories of its category, a category among those
    // of its kind: when the subs of one category have sorts 1 to 3, a new one gets 4. An empty
    // set, or a failed query, gives 1.
    if (category->isSubCategory()) {
        if (category->sort == SortNotSet) {
            category->sort = sqlValue(db,
                QStringLiteral("select coalesce(max(sort),0)+1 from tbl_sub_category where category_id=?"),
                { category->categoryId }, 1)
                                 .toInt();
        }
        return execWrite(db,
            QStringLiteral("insert into tbl_sub_category (id,category_id, name,kind,description,sort)  values (?, ?, "
                           "?, ?, ?, ?) "),
            { category->id, category->categoryId, category->name, category->kind, category->description,
                category->sort });
    }
    if (category->sort == SortNotSet) {
        category->sort = sqlValue(
            db, QStringLiteral("select coalesce(max(sort),0)+1 from tbl_category where kind=?"), { category->kind }, 1)
                             .toInt();
    }
    return execWrite(db,
        QStringLiteral("insert into tbl_category (id, name,kind,description,sort)  values (?, ?, ?, ?, ?) "),
        { category->id, category->name, category->kind, category->description, category->sort });
}

bool MCategory::update(const MCategory* category)
{
    const QSqlDatabase db = QSqlDatabase::database();
    if (!category->isSubCategory()) {
        const bool ok = execWrite(db,
            QStringLiteral("update tbl_category set name = ? ,kind =? ,description=?,sort=? where id = ? "),
            { category->name, category->kind, category->description, category->sort, category->id });
        clearCache();
        return ok;
    }

    // The sub-category and its bills change together or not at all.
    SqlTransaction transaction(db);
    bool ok = transaction.isActive()
        && execWrite(db,
            QStringLiteral(
                "update tbl_sub_category set category_id=? , name = ? ,kind =? ,description=?,sort=? where id = ? "),
            { category->categoryId, category->name, category->kind, category->description, category->sort,
                category->id });
    // Bills are rewritten only when at least one bill of this sub-category still names another
    // category; a failed probe returns the invalid fallback and counts as none.
    const bool billsToMove = ok
        && sqlValue(db, QStringLiteral("select id from tbl_bill where category_id<>? and sub_category_id = ?"),
            { category->categoryId, category->id }, QVariant())
               .isValid();
    if (billsToMove) {
        // Every bill of the sub-category is given the new category, not only the bills that named
        // another one.
        ok = execWrite(db, QStringLiteral("update tbl_bill set category_id=? where sub_category_id = ? "),
            { category->categoryId, category->id });
    }
    // Commits only when every step succeeded; any failure rolls back the sub-category and its
    // bills together.
    ok = ok && transaction.commit();
    if (!ok)
        transaction.rollback();
    // Runs even after a rollback, so the bill list rereads the bills as they stand.
    // notifyBillDataChanged also drops BillIndex unless it is announcing.
    if (billsToMove) {
        MBill::clearCache();
        Notifier::getInstance()->notifyBillDataChanged();
    }
    clearCache();
    return ok;
}

bool MCategory::remove(const MCategory* category)
{
    // The table is chosen by whether the record is a sub-category.
    const bool ok = deleteWithTombstone(
        category->isSubCategory() ? QStringLiteral("tbl_sub_category") : QStringLiteral("tbl_category"), category->id);
    clearCache();
    return ok;
}

void MCategory::clearCache()
{
    forget(expenseCategories);
    forget(incomeCategories);
    forget(allCategories);
    forget(allSubCategories);
    // The per-category lists are not emptied: whoever holds one keeps seeing its records.
    subCategoryMap.clear();
    Notifier::getInstance()->notifyCategoryDataChanged();
}
