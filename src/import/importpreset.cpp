/*
 * Keeps the table of known CSV layouts and turns a file's header row into column roles. all()
 * builds the presets once into a function-local static, and find() looks one up by key. rolesFor()
 * matches each column against one preset, after normalHeading() folds width, case, spaces and the
 * "(元)" unit. guess() runs rolesFor() for every preset and keeps the one that matches most
 * headings. The roles' own command-line words win when they match at least as many, and columns
 * still left as Skip are then filled from those words and from the other presets.
 */
#include "import/importpreset.h"

#include <QObject>

namespace {

using Role = ColumnRole::Role;

// A heading spelled as a UTF-8 literal with its role, so each preset's table can be written
// inline.
struct Heading {
    const char* text;
    Role role;
};

// The label goes through QObject::tr to be translated, and the heading text is decoded as UTF-8
// because most literals are Chinese.
ImportPreset make(const char* key, const char* label, std::initializer_list<Heading> headings)
{
    ImportPreset preset;
    preset.key = QLatin1String(key);
    preset.label = QObject::tr(label);
    for (const Heading& heading : headings)
        preset.headings.append({ QString::fromUtf8(heading.text), heading.role });
    return preset;
}

} // namespace

QList<ImportPreset> ImportPreset::all()
{
    // Headings as the formats' descriptions give them; they are compared without case, blanks and
    // a "(元)" unit.
    static const QList<ImportPreset> presets {
        make("quorvane", "本程序导出的CSV",
            { { "日期", Role::Date }, { "类型", Role::InOut }, { "金额", Role::Amount }, { "账户", Role::Account },
                { "转入账户", Role::ToAccount }, { "大类别", Role::Category }, { "小类别", Role::SubCategory },
                { "成员", Role::Member }, { "标题", Role::Title }, { "说明", Role::Description },
                { "借款人", Role::Borrower } }),
        make("bank", "银行/支付平台对账单",
            { { "交易日期", Role::Date }, { "记账日期", Role::Date }, { "交易时间", Role::Date },
                { "交易创建时间", Role::Date }, { "日期", Role::Date }, { "交易金额", Role::Amount },
                { "金额", Role::Amount }, { "发生额", Role::Amount }, { "收入金额", Role::Income },
                { "存入金额", Role::Income }, { "贷方金额", Role::Income }, { "收入", Role::Income },
                { "支出金额", Role::Expense }, { "取出金额", Role::Expense }, { "借方金额", Role::Expense },
                { "支出", Role::Expense }, { "收/支", Role::InOut }, { "收支", Role::InOut },
                { "收支类型", Role::InOut }, { "借贷标志", Role::InOut }, { "交易对方", Role::Title },
                { "对方户名", Role::Title }, { "摘要", Role::Description }, { "交易摘要", Role::Description },
                { "商品", Role::Description }, { "商品名称", Role::Description }, { "备注", Role::Description },
                { "附言", Role::Description }, { "用途", Role::Description }, { "账户", Role::Account },
                { "支付方式", Role::Account }, { "分类", Role::Category }, { "交易分类", Role::Category },
                { "对手信息", Role::Title } }),
        // The app's transaction record and the older web export; the order numbers tie a refund to
        // its order.
        make("alipay", "支付宝交易明细",
            { { "交易时间", Role::Date }, { "交易创建时间", Role::Date }, { "交易分类", Role::Category },
                { "交易对方", Role::Title }, { "商品说明", Role::Description }, { "商品名称", Role::Description },
                { "收/支", Role::InOut }, { "金额", Role::Amount }, { "收/付款方式", Role::Account },
                { "交易状态", Role::Status }, { "对方账号", Role::Skip }, { "交易订单号", Role::OrderNumber },
                { "商家订单号", Role::MerchantOrder }, { "交易号", Role::OrderNumber }, { "资金状态", Role::Skip } }),
        make("wechat", "微信支付账单",
            { { "交易时间", Role::Date }, { "交易对方", Role::Title }, { "商品", Role::Description },
                { "收/支", Role::InOut }, { "金额", Role::Amount }, { "支付方式", Role::Account },
                { "当前状态", Role::Status }, { "交易单号", Role::OrderNumber }, { "商户单号", Role::MerchantOrder },
                { "交易类型", Role::TradeType } }),
        make("homebank", "HomeBank CSV",
            { { "date", Role::Date }, { "payee", Role::Title }, { "memo", Role::Description },
                { "amount", Role::Amount }, { "category", Role::Category }, { "account", Role::Account } }),
        make("gnucash", "GnuCash CSV",
            { { "Date", Role::Date }, { "Description", Role::Title }, { "Notes", Role::Description },
                { "Memo", Role::Description }, { "Account Name", Role::Account }, { "Transfer", Role::Category },
                { "Full Category Path", Role::Category }, { "Amount Num.", Role::Amount },
                { "Amount", Role::Amount } }),
        make("kmymoney", "KMyMoney CSV",
            { { "Account", Role::Account }, { "Date", Role::Date }, { "Payee", Role::Title },
                { "Amount", Role::Amount }, { "Category", Role::Category }, { "Memo", Role::Description } }),
        make("mmex", "Money Manager Ex CSV",
            { { "Date", Role::Date }, { "Account", Role::Account }, { "Payee", Role::Title },
                { "Category", Role::Category }, { "SubCategory", Role::SubCategory }, { "Withdrawal", Role::Expense },
                { "Deposit", Role::Income }, { "Amount", Role::Amount }, { "Notes", Role::Description } }),
        make("skrooge", "Skrooge CSV",
            { { "date", Role::Date }, { "account", Role::Account }, { "payee", Role::Title },
                { "comment", Role::Description }, { "category", Role::Category }, { "amount", Role::Amount } }),
    };
    return presets;
}

const ImportPreset* ImportPreset::find(const QString& key)
{
    // A second static copy, so that the returned pointer stays valid for the life of the program;
    // a pointer into the list all() returns by value would dangle.
    static const QList<ImportPreset> presets = all();
    for (const ImportPreset& preset : presets) {
        if (preset.key == key)
            return &preset;
    }
    return nullptr;
}

QString ImportPreset::normalHeading(const QString& heading)
{
    // NFKC turns full-width forms into ASCII, so "交易金额（元）" becomes "交易金额(元)" before the unit is
    // removed, leaving "交易金额". The ideographic space also becomes a plain space, which the next
    // steps remove.
    QString text = heading.normalized(QString::NormalizationForm_KC).toLower();
    text.remove(QStringLiteral("(元)"));
    text.remove(QLatin1Char(' '));
    // Spaces are already gone; this strips the other whitespace at the ends, such as tabs or a
    // trailing carriage return.
    return text.trimmed();
}

QList<ColumnRole::Role> ImportPreset::rolesFor(const QStringList& header, int* matched) const
{
    // The preset's headings are normalised once per call instead of once per column.
    QStringList known;
    for (const auto& heading : headings)
        known << normalHeading(heading.first);
    QList<Role> roles;
    int count = 0;
    for (const QString& column : header) {
        const QString text = normalHeading(column);
        Role role = Role::Skip;
        for (qsizetype i = 0; i < headings.size(); ++i) {
            const Role candidate = headings.at(i).second;
            // The first heading with this text wins unless an earlier column already holds its
            // role; Skip may repeat. With the bank preset, the header "交易日期","记账日期" gives Date
            // then Skip, and only the first column counts as matched.
            if (known.at(i) == text && (candidate == Role::Skip || !roles.contains(candidate))) {
                role = candidate;
                ++count;
                break;
            }
        }
        roles.append(role);
    }
    // A statement's memo (摘要, 附言…) is its description; with no payee beside it, it is the title.
    if (key == QLatin1String("bank") && !roles.contains(Role::Title)) {
        const qsizetype memo = roles.indexOf(Role::Description);
        if (memo >= 0)
            roles[memo] = Role::Title;
    }
    if (matched)
        *matched = count;
    return roles;
}

QList<ColumnRole::Role> ImportPreset::guess(const QStringList& header, QString* presetKey)
{
    const QList<ImportPreset> presets = all();
    int best = 0;
    QList<Role> roles;
    for (const ImportPreset& preset : presets) {
        int matched = 0;
        const QList<Role> candidate = preset.rolesFor(header, &matched);
        // Only a strictly larger count replaces the best, so on a tie the earlier preset in
        // all()'s order keeps it. When nothing matches, *presetKey is left untouched.
        if (matched > best) {
            best = matched;
            roles = candidate;
            if (presetKey)
                *presetKey = preset.key;
        }
    }
    // The command line's words for the roles serve as headings too ("date", "to-account"…).
    QList<Role> byKey;
    int keys = 0;
    for (const QString& column : header) {
        Role role = Role::Skip;
        for (Role candidate : ColumnRole::all()) {
            // byKey.contains keeps each role on the first column that names it.
            if (candidate != Role::Skip && ColumnRole::key(candidate) == normalHeading(column)
                && !byKey.contains(candidate)) {
                role = candidate;
                ++keys;
            }
        }
        byKey.append(role);
    }
    // Gives an empty list, not a list of Skips, so callers can tell that no heading was recognised
    // at all.
    if (best == 0 && keys == 0)
        return {};
    // A header made of the roles' own words ("date", "title"…) means just those.
    if (keys >= best) {
        if (presetKey)
            presetKey->clear();
        roles = byKey;
    }
    // Columns the best preset does not know may carry a role's own word, or a heading another
    // preset knows, in that order.
    for (int i = 0; i < roles.size(); ++i) {
        // A role that already appears in the list is not taken again, so no role ends up on two
        // columns.
        if (roles.at(i) == Role::Skip && byKey.at(i) != Role::Skip && !roles.contains(byKey.at(i)))
            roles[i] = byKey.at(i);
    }
    // The presets fill the remaining Skip columns in all()'s order, so an earlier preset's reading
    // of a heading wins over a later one's.
    for (const ImportPreset& preset : presets) {
        const QList<Role> other = preset.rolesFor(header);
        for (int i = 0; i < roles.size(); ++i) {
            if (roles.at(i) == Role::Skip && other.at(i) != Role::Skip && !roles.contains(other.at(i)))
                roles[i] = other.at(i);
        }
    }
    return roles;
}
