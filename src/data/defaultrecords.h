#pragma once

#include <functional>

#include <QCoreApplication>
#include <QMultiMap>
#include <QString>
#include <QStringList>

class MAccount;
class MBorrower;
class MCategory;
class MMember;

// The records every new or emptied book starts with: two accounts, a borrower, the category tree
// and two members, with fixed two-digit ids.
class DefaultRecords {
    Q_DECLARE_TR_FUNCTIONS(DefaultRecords)

public:
    // Each walk gives visit the default records of one kind in order, each with its number from 1
    // on, which gives the two-digit id ("01" …); the sort is left unset. The walk stops at the first
    // false, and returns it.
    static bool forEachAccount(const std::function<bool(MAccount& record, int number)>& visit);
    static bool forEachBorrower(const std::function<bool(MBorrower& record, int number)>& visit);
    // The default category tree, the expense kind and then the income kind: each top category
    // followed by its sub-categories. Top categories and sub-categories are numbered apart. A
    // record has its id, name, kind, description, and a sub-category its top category id.
    static bool forEachCategory(const std::function<bool(MCategory& record, int number)>& visit);
    static bool forEachMember(const std::function<bool(MMember& record, int number)>& visit);

private:
    // The default category tree of one kind ("expense" or "income"): the top category names in
    // order, and by top name the sub-category names in order. Empty for another kind.
    static QStringList categoryNames(const QString& kind);
    static QMultiMap<QString, QStringList> subCategoryNames(const QString& kind);
};
