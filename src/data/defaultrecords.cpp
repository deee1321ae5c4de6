/*
 * Builds the default accounts, borrower, category tree and members, and hands each record to the
 * caller's visit function with its number from 1. twoDigits turns that number into the record's
 * id. forEachCategory combines two private tables: categoryNames gives the top names of a kind in
 * order, and subCategoryNames lists each top name's sub-category names. Every walk stops and
 * returns false as soon as visit does.
 */
#include "data/defaultrecords.h"

#include "data/maccount.h"
#include "data/mborrower.h"
#include "data/mcategory.h"
#include "data/mmember.h"

namespace {

// "01" … "09", then the plain number.
QString twoDigits(int n)
{
    // Numbers 1 to 9 get a leading zero, so 3 gives "03", while 12 stays "12".
    return n <= 9 ? QStringLiteral("0") + QString::number(n) : QString::number(n);
}

} // namespace

bool DefaultRecords::forEachAccount(const std::function<bool(MAccount& record, int number)>& visit)
{
    const struct {
        QString name;
        const char* kind;
    } accounts[] = { { tr("我的钱包"), "cash" }, { tr("我的银行卡"), "card" } };
    int number = 1;
    for (const auto& [name, kind] : accounts) {
        MAccount account;
        account.setId(twoDigits(number));
        account.setName(name);
        account.setKind(QLatin1String(kind));
        account.setAmount(0);
        account.setDescription(name);
        // The number moves on only after visit accepts the record, so the ids stay consecutive.
        if (!visit(account, number))
            return false;
        ++number;
    }
    return true;
}

bool DefaultRecords::forEachBorrower(const std::function<bool(MBorrower& record, int number)>& visit)
{
    MBorrower borrower;
    borrower.setId(twoDigits(1));
    borrower.setName(tr("借款人"));
    borrower.setDescription(tr("借款人"));
    // There is only one default borrower, so visit's answer is returned as it is.
    return visit(borrower, 1);
}

bool DefaultRecords::forEachCategory(const std::function<bool(MCategory& record, int number)>& visit)
{
    // Both counters run across the two kinds. The 10 expense tops take 1 to 10, so the first
    // income top gets "11". The 22 expense sub-categories take 1 to 22, so the first income
    // sub-category gets "23".
    int categoryId = 1;
    int subCategoryId = 1;
    for (const char* kind : { "expense", "income" }) {
        const QString kindKey = QLatin1String(kind);
        const QMultiMap<QString, QStringList> subNames = subCategoryNames(kindKey);
        for (const QString& name : categoryNames(kindKey)) {
            MCategory category;
            category.setId(twoDigits(categoryId));
            category.setName(name);
            category.setKind(kindKey);
            category.setDescription(name);
            if (!visit(category, categoryId))
                return false;
            ++categoryId;

            // value() gives an empty list for a name with no entry, so such a top category is
            // visited on its own.
            for (const QString& subName : subNames.value(name)) {
                MCategory sub;
                sub.setId(twoDigits(subCategoryId));
                // Each sub-category points at the top category just visited, for example "02" for
                // the second expense top.
                sub.setCategoryId(category.getId());
                sub.setName(subName);
                sub.setKind(kindKey);
                sub.setDescription(subName);
                if (!visit(sub, subCategoryId))
                    return false;
                ++subCategoryId;
            }
        }
    }
    return true;
}

bool DefaultRecords::forEachMember(const std::function<bool(MMember& record, int number)>& visit)
{
    const struct {
        QString name;
        QString description;
    } members[] = { { tr("自己"), tr("我自己") }, { tr("家人"), tr("我的家人") } };
    int number = 1;
    for (const auto& [name, description] : members) {
        MMember member;
        member.setId(twoDigits(number));
        member.setName(name);
        member.setDescription(description);
        if (!visit(member, number))
            return false;
        ++number;
    }
    return true;
}

QStringList DefaultRecords::categoryNames(const QString& kind)
{
    if (kind == QLatin1String("expense"))
        return { tr("餐饮食品"), tr("服装鞋帽"), tr("日常居家"), tr("交通出行"), tr("休闲娱乐"), tr("文化教育"),
            tr("人情交际"), tr("医疗保健"), tr("投资保险"), tr("其它支出") };
    if (kind == QLatin1String("income"))
        return { tr("工资奖金"), tr("其它收入") };
    // For any other kind, forEachCategory visits nothing for that kind.
    return {};
}

QMultiMap<QString, QStringList> DefaultRecords::subCategoryNames(const QString& kind)
{
    // The keys have to equal categoryNames' translated names exactly, because the lookup goes by
    // name.
    QMultiMap<QString, QStringList> names;
    if (kind == QLatin1String("expense")) {
        names.insert(tr("餐饮食品"), { tr("早中晚餐"), tr("烟酒茶饮"), tr("水果"), tr("零食") });
        names.insert(tr("服装鞋帽"), { tr("衣服裤子"), tr("鞋帽包包"), tr("化妆饰品") });
        names.insert(tr("日常居家"), { tr("日常用品"), tr("水电煤气") });
        names.insert(tr("交通出行"), { tr("公交车"), tr("打的") });
        names.insert(tr("休闲娱乐"), { tr("电影演出"), tr("腐败聚会"), tr("旅游度假") });
        names.insert(tr("文化教育"), { tr("书刊杂志"), tr("培训进修") });
        names.insert(tr("人情交际"), { tr("送礼请客"), tr("孝敬长辈") });
        names.insert(tr("医疗保健"), { tr("治疗药品") });
        names.insert(tr("投资保险"), { tr("证券期货"), tr("保险") });
        names.insert(tr("其它支出"), { tr("其它支出") });
    } else if (kind == QLatin1String("income")) {
        names.insert(tr("工资奖金"), { tr("工资收入"), tr("奖金收入") });
        names.insert(tr("其它收入"), { tr("其它收入") });
    }
    return names;
}
