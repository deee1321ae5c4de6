/*
 * Maps each role to its command-line key and its dialog label through one table, which all, key,
 * label and parseList search in order. toList joins the key of each role, so a list it writes
 * reads back through parseList as the same roles when no role besides Skip repeats.
 */
#include "import/columnrole.h"

#include <QObject>

namespace {

struct RoleName {
    ColumnRole::Role role;
    const char* key;
    const char* label;
};

// The table's order is the order all() returns. Keys are matched after lowercasing, so they must
// stay lower case.
const RoleName Names[] = {
    { ColumnRole::Skip, "-", "（不导入）" },
    { ColumnRole::Date, "date", "日期" },
    { ColumnRole::Amount, "amount", "金额" },
    { ColumnRole::Income, "income", "收入金额" },
    { ColumnRole::Expense, "expense", "支出金额" },
    { ColumnRole::InOut, "inout", "收/支" },
    { ColumnRole::Account, "account", "账户" },
    { ColumnRole::ToAccount, "to-account", "转入账户" },
    { ColumnRole::Category, "category", "大类别" },
    { ColumnRole::SubCategory, "subcategory", "小类别" },
    { ColumnRole::Member, "member", "成员" },
    { ColumnRole::Title, "title", "标题" },
    { ColumnRole::Description, "description", "说明" },
    { ColumnRole::Borrower, "borrower", "借款人" },
    { ColumnRole::Status, "status", "交易状态" },
    { ColumnRole::OrderNumber, "order-no", "交易订单号" },
    { ColumnRole::MerchantOrder, "merchant-no", "商家订单号" },
    { ColumnRole::TradeType, "trade-type", "交易类型" },
};

} // namespace

QList<ColumnRole::Role> ColumnRole::all()
{
    QList<Role> roles;
    for (const RoleName& name : Names)
        roles.append(name.role);
    return roles;
}

QString ColumnRole::key(Role role)
{
    for (const RoleName& name : Names) {
        if (name.role == role)
            return QLatin1String(name.key);
    }
    // A role missing from the table is written as Skip's key.
    return QStringLiteral("-");
}

QString ColumnRole::label(Role role)
{
    for (const RoleName& name : Names) {
        if (name.role == role)
            return QObject::tr(name.label);
    }
    return QString();
}

bool ColumnRole::parseList(const QString& text, QList<Role>* roles, QString* error)
{
    roles->clear();
    // Example: " Date, amount ,-,-" gives Date, Amount, Skip, Skip, while "date,amount,date" fails
    // with "date" in *error and an empty list.
    for (const QString& word : text.split(QLatin1Char(','))) {
        const QString key = word.trimmed().toLower();
        const auto found = std::find_if(std::begin(Names), std::end(Names),
            [&key](const RoleName& name) { return key == QLatin1String(name.key); });
        // An empty item, such as one between two commas, matches no key and fails.
        if (found == std::end(Names) || (found->role != Skip && roles->contains(found->role))) {
            if (error)
                *error = word.trimmed();
            roles->clear();
            return false;
        }
        roles->append(found->role);
    }
    return true;
}

QString ColumnRole::toList(const QList<Role>& roles)
{
    QStringList keys;
    for (Role role : roles)
        keys << key(role);
    return keys.join(QLatin1Char(','));
}
