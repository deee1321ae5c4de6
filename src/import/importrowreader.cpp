#include "import/importrowreader.h"

#include <cmath>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include "data/enteredtext.h"
#include "data/mbill.h"
#include "data/money.h"
#include "import/importnames.h"

namespace {

using Role = ColumnRole::Role;
using Status = ImportRow::Status;
using Type = ImportName::Type;

// The kind an in/out column's word names: "收"/"支" and their like, or one of the bill kinds'
// labels; empty when it names none.
QString kindOfWord(const QString& word)
{
    static const QHash<QString, QString> words {
        { QStringLiteral("收"), MBill::Income },
        { QStringLiteral("收入"), MBill::Income },
        { QStringLiteral("入"), MBill::Income },
        { QStringLiteral("存入"), MBill::Income },
        { QStringLiteral("贷"), MBill::Income },
        { MBill::Income, MBill::Income },
        { QStringLiteral("in"), MBill::Income },
        { QStringLiteral("credit"), MBill::Income },
        { QStringLiteral("deposit"), MBill::Income },
        { QStringLiteral("支"), MBill::Expense },
        { QStringLiteral("支出"), MBill::Expense },
        { QStringLiteral("出"), MBill::Expense },
        { QStringLiteral("取出"), MBill::Expense },
        { QStringLiteral("借"), MBill::Expense },
        { MBill::Expense, MBill::Expense },
        { QStringLiteral("out"), MBill::Expense },
        { QStringLiteral("debit"), MBill::Expense },
        { QStringLiteral("withdrawal"), MBill::Expense },
        { QStringLiteral("转账"), MBill::Transfer },
        { MBill::Transfer, MBill::Transfer },
        { QStringLiteral("借出"), MBill::Lend },
        { MBill::Lend, MBill::Lend },
        { QStringLiteral("借入"), MBill::Borrow },
        { MBill::Borrow, MBill::Borrow },
        { QStringLiteral("收款"), MBill::Refund },
        { MBill::Refund, MBill::Refund },
        { QStringLiteral("还款"), MBill::Repay },
        { MBill::Repay, MBill::Repay },
    };
    const auto plain = words.constFind(word);
    if (plain != words.constEnd())
        return plain.value();
    return words.value(word.normalized(QString::NormalizationForm_KC).trimmed().toLower());
}

// Why a row moved no money, for the rows a payment platform lists beside the real movements:
// moves between the user's own wallets (a top-up, a withdrawal, money into a money-market fund, a
// card repaid), marked neutral in the in/out column, and orders that were never paid or were
// refunded in full (the refund then stands as a neutral row of its own). Empty when it moved money.
QString reasonNotBooked(const QString& inOut, const QString& status)
{
    if (inOut == QLatin1String("/") || inOut == QStringLiteral("不计收支"))
        return QObject::tr("不计收支（自己账户之间的往来或退款）");
    if (status == QStringLiteral("交易关闭"))
        return QObject::tr("交易关闭（未付款或已全额退款）");
    if (status == QStringLiteral("等待付款"))
        return QObject::tr("等待付款（还没有付款）");
    return QString();
}

// The row's amount: of its amount column, or of its income and expense columns (an income
// positive, an expense negative). False, with the reason, when it has none or cannot be read.
bool readAmount(const ImportRecord& record, double* amount, QString* reason)
{
    const QString amountText = record.value(Role::Amount);
    const QString incomeText = record.value(Role::Income).trimmed();
    const QString expenseText = record.value(Role::Expense).trimmed();
    if (!amountText.trimmed().isEmpty())
        return ValueParser::parseAmount(amountText, amount, reason);
    if (incomeText.isEmpty() && expenseText.isEmpty()) {
        *reason = QObject::tr("没有金额");
        return false;
    }
    double income = 0;
    double expense = 0;
    if (!incomeText.isEmpty() && !ValueParser::parseAmount(incomeText, &income, reason))
        return false;
    if (!expenseText.isEmpty() && !ValueParser::parseAmount(expenseText, &expense, reason))
        return false;
    if (income != 0 && expense != 0) {
        *reason = QObject::tr("收入和支出都有金额");
        return false;
    }
    *amount = income != 0 ? std::abs(income) : -std::abs(expense);
    return true;
}

// The levels of a category as other programs write them: "餐饮:早餐", "餐饮/早餐",
// "Food > Groceries", "Expense:Housing:Rent".
QStringList categoryLevels(QString text)
{
    text.replace(QStringLiteral(" > "), QStringLiteral(":"));
    QStringList levels;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text.at(i) != QLatin1Char(':') && text.at(i) != QLatin1Char('/')
            && text.at(i) != QChar(0xFF1A))
            continue;
        const QString level = text.mid(start, i - start).trimmed();
        if (!level.isEmpty())
            levels << level;
        start = i + 1;
    }
    return levels;
}

// A top level that only says money went out or came in (GnuCash's "Expenses", KMyMoney's "Income").
bool isKindLevel(const QString& level)
{
    static const QStringList words { QStringLiteral("expense"), QStringLiteral("expenses"), QStringLiteral("income"),
        QStringLiteral("incomes"), QStringLiteral("支出"), QStringLiteral("收入") };
    return words.contains(level.toLower());
}

// Alipay's money-market fund.
const QString MoneyFund = QStringLiteral("余额宝");

void markUnreadable(ImportRow* row, const QString& reason)
{
    row->status = Status::Unreadable;
    row->reason = reason;
}

// A row that moves no money is shown with its day and amount as far as they read; it books nothing,
// so it names nothing to create.
void markSkipped(const ImportRecord& record, const QString& reason, ImportRow* row)
{
    double amount = 0;
    QString unread;
    if (readAmount(record, &amount, &unread))
        row->amount = amount;
    row->status = Status::Skipped;
    row->reason = reason;
}

} // namespace

QString ImportRowReader::fieldText(const ImportRecord& record, ColumnRole::Role role)
{
    QString text = enteredText(record.value(role)).trimmed();
    // A payment platform writes "/" in the fields a row has nothing for.
    if (text == QLatin1String("/"))
        text.clear();
    return text;
}

QString ImportRowReader::uncategorised()
{
    return QObject::tr("未分类");
}

QString ImportRowReader::noAccountReason()
{
    return QObject::tr("没有账户，请选择默认账户");
}

QString ImportRowReader::bookedAccount(const ImportRecord& record, int line) const
{
    const QString named = fieldText(record, Role::Account);
    // The default account is cut to the book's length as a name in the file is. (A QIF file's
    // section that names none carries it as its account.)
    const bool byDefault = !defaultAccount.isEmpty() && (named.isEmpty() || named == defaultAccount);
    const QString account = accountName(named.isEmpty() ? defaultAccount : named, line);
    if (byDefault)
        names->noteFileAccount(account);
    return account;
}

ImportRowReader::ImportRowReader(
    ImportNames* names, const QList<ImportRecord>& records, const QString& defaultAccount, ValueParser::DateOrder order)
    : names(names)
    , records(records)
    , defaultAccount(defaultAccount)
    , order(order)
{
}

void ImportRowReader::read(const ImportRecord& record, ImportRow* row) const
{
    row->line = record.line;
    row->group = record.group;
    if (!record.problem.isEmpty())
        return markUnreadable(row, record.problem);
    QString reason;
    const bool dated = ValueParser::parseDate(record.value(Role::Date), order, &row->date, &reason);
    const QString word = record.value(Role::InOut).trimmed();
    if (readNotBooked(record, word, dated, row))
        return;
    if (!dated)
        return markUnreadable(row, reason);
    double amount = 0;
    QString toAccount = fieldText(record, Role::ToAccount);
    if (!readKind(record, word, toAccount, row, &amount))
        return;
    if (toCents(amount) == 0)
        return markSkipped(record, QObject::tr("金额为0"), row);
    // No account of the user's paid or was paid: the user's default account did.
    QString account = bookedAccount(record, row->line);
    if (account.isEmpty())
        return markUnreadable(row, noAccountReason());
    // A signed amount is seen from the account's side: a transfer that brings money into it came
    // from the other account. (With a 收/支 column the amounts carry no sign of their own.)
    if (row->kind == MBill::Transfer) {
        toAccount = accountName(toAccount, row->line);
        if (word.isEmpty() && amount > 0)
            std::swap(account, toAccount);
    }
    noteNames(record, account, toAccount, row);
}

bool ImportRowReader::readNotBooked(const ImportRecord& record, const QString& word, bool dated, ImportRow* row) const
{
    const QString status = record.value(Role::Status).trimmed();
    const QString notBooked = reasonNotBooked(word, status);
    if (notBooked.isEmpty())
        return false;
    // A move between two of the household's own accounts is a transfer between them where the
    // statement names both; a fund's yield is its income; a refund waits for its order.
    const bool refund = word == QStringLiteral("不计收支") && status == QStringLiteral("退款成功");
    if (dated && !refund && reasonNotBooked(QString(), status).isEmpty()
        && (readYield(record, row) || readMove(record, row)))
        return true;
    row->refund = refund;
    markSkipped(record, notBooked, row);
    return true;
}

void ImportRowReader::readRefund(const ImportRecord& record, const QString& orderAccount, ImportRow* row) const
{
    double amount = 0;
    QString reason;
    if (!row->date.isValid() || !readAmount(record, &amount, &reason) || toCents(amount) == 0)
        return;
    row->status = Status::New;
    row->reason.clear();
    row->kind = MBill::Income;
    row->amount = std::abs(amount);
    QString account = accountName(fieldText(record, Role::Account), row->line);
    if (account.isEmpty())
        account = orderAccount.isEmpty() ? bookedAccount(record, row->line) : orderAccount;
    if (account.isEmpty())
        return markUnreadable(row, noAccountReason());
    noteNames(record, account, QString(), row);
}

bool ImportRowReader::readYield(const ImportRecord& record, ImportRow* row) const
{
    // "余额宝-2024.03.31-收益发放": what the fund earned, paid into the fund.
    const QString goods = fieldText(record, Role::Description);
    if (!goods.contains(QStringLiteral("收益发放"))
        || !(goods.startsWith(MoneyFund) || fieldText(record, Role::Title) == MoneyFund
            || fieldText(record, Role::Account) == MoneyFund))
        return false;
    double amount = 0;
    QString reason;
    if (!readAmount(record, &amount, &reason) || toCents(amount) == 0)
        return false;
    row->kind = MBill::Income;
    row->amount = std::abs(amount);
    noteNames(record, MoneyFund, QString(), row);
    return true;
}

bool ImportRowReader::readMove(const ImportRecord& record, ImportRow* row) const
{
    const auto [from, to] = ownMove(record);
    double amount = 0;
    QString reason;
    if (from.isEmpty() || to.isEmpty() || accountOf(from) == accountOf(to) || !readAmount(record, &amount, &reason)
        || toCents(amount) == 0)
        return false;
    row->kind = MBill::Transfer;
    row->amount = -std::abs(amount);
    noteNames(record, accountName(from, row->line), accountName(to, row->line), row);
    return true;
}

QPair<QString, QString> ImportRowReader::ownMove(const ImportRecord& record) const
{
    const QString method = fieldText(record, Role::Account);
    const QString type = fieldText(record, Role::TradeType);
    const QString counterpart = fieldText(record, Role::Title);
    const QString goods = fieldText(record, Role::Description);
    const QString change = QStringLiteral("零钱");
    const QString changeFund = QStringLiteral("零钱通");
    const QString balance = QStringLiteral("余额");
    // WeChat Pay names the move in its own column, the wallet or card on the other side after the
    // move's name: "转入零钱通-来自工商银行(1230)", "零钱通转出-到招商银行(1234)".
    if (type == QStringLiteral("零钱充值"))
        return { method, change };
    if (type == QStringLiteral("零钱提现"))
        return { method.isEmpty() ? change : method, cardNamed(counterpart) };
    if (type.startsWith(QStringLiteral("转入零钱通")))
        return { walletNamed(type.section(QStringLiteral("来自"), 1), method), changeFund };
    if (type.startsWith(QStringLiteral("零钱通转出")))
        return { changeFund, walletNamed(type.section(QStringLiteral("到"), 1), method) };
    if (type == QStringLiteral("信用卡还款"))
        return { method, cardNamed(counterpart) };
    // Alipay names it in the counterpart and the goods, a card in either.
    QString card = cardNamed(counterpart);
    if (card.isEmpty())
        card = cardNamed(goods.section(QLatin1Char('-'), -1));
    if (goods.contains(QStringLiteral("信用卡还款")))
        return { method, card };
    if (counterpart == MoneyFund || goods.startsWith(MoneyFund)) {
        // Out to the balance or a card, in from either, whatever the method column says.
        const QString other = method == MoneyFund ? QString() : method;
        if (goods.contains(QStringLiteral("转出")))
            return { MoneyFund,
                goods.contains(QStringLiteral("转出到余额")) ? balance : (!card.isEmpty() ? card : other) };
        if (goods.contains(QStringLiteral("转入")))
            return { !card.isEmpty() ? card : (!other.isEmpty() ? other : balance), MoneyFund };
    }
    if (counterpart == QStringLiteral("花呗") && goods.contains(QStringLiteral("还款")))
        return { method, QStringLiteral("花呗") };
    // The balance topped up from a card, or withdrawn to one.
    if (goods.startsWith(QStringLiteral("充值")) || goods.startsWith(QStringLiteral("余额充值")))
        return { method, balance };
    if (goods.startsWith(QStringLiteral("提现")) || goods.startsWith(QStringLiteral("余额提现")))
        return { method.isEmpty() ? balance : method, card };
    return {};
}

QString ImportRowReader::walletNamed(const QString& text, const QString& otherwise) const
{
    const QString name = text.trimmed();
    if (name.isEmpty())
        return otherwise;
    return name == QStringLiteral("零钱") ? name : cardNamed(name);
}

QString ImportRowReader::cardNamed(const QString& text) const
{
    ImportNames::Card card;
    return ImportNames::readCard(text, &card) ? accountOf(text) : QString();
}

QString ImportRowReader::accountOf(const QString& text) const
{
    // A card the file writes in more than one way is one account: the file's own names of cards
    // are known before the first is looked up, the account chosen for the file first.
    if (!cardsRead && (text.endsWith(QLatin1Char(')')) || text.endsWith(QChar(0xFF09)))) {
        cardsRead = true;
        QStringList cards { defaultAccount };
        QSet<QString> methods;
        for (const ImportRecord& other : records) {
            const QString method = fieldText(other, Role::Account);
            if (method.endsWith(QLatin1Char(')')) || method.endsWith(QChar(0xFF09)))
                methods.insert(method);
        }
        QStringList sorted(methods.cbegin(), methods.cend());
        sorted.sort();
        names->setFileCards(cards + sorted);
    }
    return names->account(text);
}

QString ImportRowReader::accountName(const QString& text, int line) const
{
    return names->fit(accountOf(text), line, Type::Account);
}

bool ImportRowReader::readKind(
    const ImportRecord& record, const QString& word, const QString& toAccount, ImportRow* row, double* amount) const
{
    QString kind;
    if (!word.isEmpty()) {
        kind = kindOfWord(word);
        if (kind.isEmpty()) {
            markUnreadable(row, QObject::tr("收/支“%1”无法识别").arg(word.left(20)));
            return false;
        }
    }
    QString reason;
    if (!readAmount(record, amount, &reason)) {
        markUnreadable(row, reason);
        return false;
    }
    if (kind.isEmpty())
        kind = !toAccount.isEmpty() ? MBill::Transfer : (*amount > 0 ? MBill::Income : MBill::Expense);
    if (kind == MBill::Transfer && toAccount.isEmpty()) {
        markUnreadable(row, QObject::tr("转账没有转入账户"));
        return false;
    }
    row->kind = kind;
    row->amount = MBill::isOutgoingKind(kind) ? -std::abs(*amount) : std::abs(*amount);
    return true;
}

void ImportRowReader::noteNames(
    const ImportRecord& record, const QString& account, const QString& toAccount, ImportRow* row) const
{
    QString borrower;
    if (MBill::isLoanKind(row->kind)) {
        borrower = names->fit(fieldText(record, Role::Borrower), row->line, Type::Borrower);
        if (borrower.isEmpty())
            return markUnreadable(row, QObject::tr("借贷账目没有借款人"));
    }
    row->refs.account = names->note(row, ImportName { Type::Account, QString(), QString(), account });
    if (row->kind == MBill::Transfer)
        row->refs.toAccount = names->note(row, ImportName { Type::Account, QString(), QString(), toAccount });
    if (MBill::isCategoryKind(row->kind))
        noteCategoryAndMember(record, row);
    else if (MBill::isLoanKind(row->kind))
        row->refs.borrower = names->note(row, ImportName { Type::Borrower, QString(), QString(), borrower });
}

void ImportRowReader::noteCategoryAndMember(const ImportRecord& record, ImportRow* row) const
{
    QString category = fieldText(record, Role::Category);
    QString sub = fieldText(record, Role::SubCategory);
    // The book has two levels: deeper trees keep their last two, a leading word that only
    // names income or expense goes.
    QStringList levels = categoryLevels(category);
    if (levels.size() > 1 && isKindLevel(levels.constFirst()))
        levels.removeFirst();
    if (sub.isEmpty() && levels.size() > 1) {
        category = levels.at(levels.size() - 2);
        sub = levels.constLast();
    } else {
        category = levels.isEmpty() ? QString() : levels.constLast();
    }
    if (category.isEmpty())
        category = uncategorised();
    category = names->fit(category, row->line, Type::Category);
    // Every expense and income of the book has a sub-category of its category, which the bill
    // dialog shows and saves it with: a file of one level (or none) gives the category's own name,
    // which the user may map to another sub-category of it.
    sub = sub.isEmpty() ? category : names->fit(sub, row->line, Type::SubCategory);
    const ImportName top { Type::Category, row->kind, QString(), category };
    const ImportNames::Known* topRecord = names->resolve(top);
    const ImportName child { Type::SubCategory, row->kind, topRecord ? topRecord->name : category, sub };
    // A sub-category mapped to one of the book's brings its category along.
    if (!names->isMapped(child) || !names->resolve(child))
        row->refs.category = names->note(row, top);
    row->refs.subCategory = names->note(row, child);
    const QString member = names->fit(fieldText(record, Role::Member), row->line, Type::Member);
    if (!member.isEmpty())
        row->refs.member = names->note(row, ImportName { Type::Member, QString(), QString(), member });
}
