// A household of the test's own making: three months of Alipay, WeChat Pay, a debit card and a
// credit card, written as the platforms and the bank write their statements, with the truth of
// every account computed from the movements apart from the program. Imported in several orders, the
// book's balances must be the truth, and the same files again must book nothing.
#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

#include "importfixture.h"
#include "statementfiles.h"

namespace {

using StatementFiles::Encoding;
using StatementFiles::Statement;

const QString Debit = QStringLiteral("招商银行储蓄卡(1234)");
const QString Credit = QStringLiteral("招商银行信用卡(5678)");
// The accounts as the truth knows them: a card by its last digits, a wallet by its name.
const QString DebitCard = QStringLiteral("1234");
const QString CreditCard = QStringLiteral("5678");

QString money(qint64 cents)
{
    return QString::number(double(std::abs(cents)) / 100.0, 'f', 2);
}

QString signedMoney(qint64 cents)
{
    return (cents < 0 ? QStringLiteral("-") : QStringLiteral("+")) + money(cents);
}

// The statements of a household and what really happened to each of its accounts.
class Household {
public:
    Household()
    {
        for (int month = 3; month <= 5; ++month)
            liveMonth(month);
    }

    // The twelve statements, each month's four in the order of kinds given ("alipay", "wechat",
    // "debit", "credit").
    QList<Statement> statements(const QList<int>& months, const QStringList& kinds) const
    {
        QList<Statement> list;
        for (int month : months) {
            for (const QString& kind : kinds)
                list << statement(kind, month);
        }
        return list;
    }

    Statement statement(const QString& kind, int month) const
    {
        const QString name = QStringLiteral("%1-%2.csv").arg(kind).arg(month, 2, 10, QLatin1Char('0'));
        QStringList rows = files.value(name);
        if (kind == QLatin1String("alipay") || kind == QLatin1String("wechat"))
            std::reverse(rows.begin(), rows.end());
        if (kind == QLatin1String("alipay"))
            return { name, StatementFiles::alipay(rows, Encoding::Gb18030), QStringLiteral("余额") };
        if (kind == QLatin1String("wechat"))
            return { name, StatementFiles::wechat(rows), QStringLiteral("零钱") };
        if (kind == QLatin1String("debit"))
            return { name, StatementFiles::bank(rows, DebitCard, Encoding::Gb18030), Debit };
        return { name, StatementFiles::bankSplit(rows, CreditCard), Credit };
    }

    // "account=balance;…" of every account the movements touched, by the truth's names.
    QString truth() const
    {
        QStringList parts;
        for (auto account = balances.cbegin(); account != balances.cend(); ++account)
            parts << account.key() + QLatin1Char('=') + (account.value() < 0 ? QStringLiteral("-") : QString())
                    + money(account.value());
        return parts.join(QLatin1Char(';'));
    }

private:
    // Money moving: from one account to another (either empty for the world outside).
    void move(const QString& from, const QString& to, qint64 cents)
    {
        if (!from.isEmpty())
            balances[from] -= cents;
        if (!to.isEmpty())
            balances[to] += cents;
    }

    QString file(const QString& kind, const QDate& date) const
    {
        return QStringLiteral("%1-%2.csv").arg(kind).arg(date.month(), 2, 10, QLatin1Char('0'));
    }

    // A row of Alipay's record; order numbers made from the day and a running number.
    QString alipayOrder(const QDate& date)
    {
        return date.toString(QStringLiteral("yyyyMMdd"))
            + QStringLiteral("2200140000%1").arg(++number, 4, 10, QLatin1Char('0'));
    }
    void alipay(const QDate& date, const QString& category, const QString& counterpart, const QString& goods,
        const QString& inOut, qint64 cents, const QString& method, const QString& status, const QString& merchant = {})
    {
        const QString time = QStringLiteral("%1 %2:%3:00")
                                 .arg(date.toString(Qt::ISODate))
                                 .arg(8 + number % 12, 2, 10, QLatin1Char('0'))
                                 .arg(number % 60, 2, 10, QLatin1Char('0'));
        files[file(QStringLiteral("alipay"), date)] << QStringList { time, category, counterpart, QStringLiteral("/"),
            goods, inOut, money(cents), method, status, alipayOrder(date), merchant }
                                                           .join(QLatin1Char('|'));
    }
    void wechat(const QDate& date, const QString& type, const QString& counterpart, const QString& goods,
        const QString& inOut, qint64 cents, const QString& method, const QString& status)
    {
        ++number;
        const QString time = QStringLiteral("%1 %2:%3:00")
                                 .arg(date.toString(Qt::ISODate))
                                 .arg(8 + number % 12, 2, 10, QLatin1Char('0'))
                                 .arg(number % 60, 2, 10, QLatin1Char('0'));
        files[file(QStringLiteral("wechat"), date)]
            << QStringList { time, type, counterpart, goods, inOut, QStringLiteral("¥") + money(cents), method, status }
                   .join(QLatin1Char('|'));
    }
    // The debit card's row, signed as the bank writes it; large amounts with a thousands separator.
    void debit(const QDate& posted, qint64 cents, const QString& summary, const QString& counterpart)
    {
        QString amount = signedMoney(cents);
        if (std::abs(cents) >= 100000)
            amount = QStringLiteral("\"%1%2\"")
                         .arg(amount.left(1),
                             QLocale(QLocale::English, QLocale::UnitedStates)
                                 .toString(double(std::abs(cents)) / 100.0, 'f', 2));
        files[file(QStringLiteral("debit"), posted)]
            << QStringLiteral("%1,人民币,%2,0.00,%3,%4")
                   .arg(posted.toString(Qt::ISODate), amount, summary, counterpart);
    }
    void credit(const QDate& posted, qint64 cents, const QString& summary, const QString& counterpart)
    {
        files[file(QStringLiteral("credit"), posted)]
            << QStringLiteral("%1|%2|%3|%4")
                   .arg(posted.toString(Qt::ISODate), QString::number(double(cents) / 100.0, 'f', 2), summary,
                       counterpart);
    }

    void liveMonth(int month)
    {
        const QDate first(2024, month, 1);
        const auto day = [&first](int n) { return first.addDays(n - 1); };
        // A cent or two of the month in every amount: no two movements alike by chance.
        const qint64 m = month;

        // The debit card alone: the salary, a purchase at the till; the credit card alone.
        move({}, DebitCard, 800000 + m);
        debit(day(2), 800000 + m, QStringLiteral("代发工资"), QStringLiteral("某公司"));
        move(DebitCard, {}, 15037 + m);
        debit(day(3), -(15037 + m), QStringLiteral("POS消费"), QStringLiteral("某超市A"));
        move(CreditCard, {}, 30011 + m);
        credit(day(4), -(30011 + m), QStringLiteral("消费"), QStringLiteral("某商场"));

        // Alipay: money in, purchases from the balance and on the credit line.
        move({}, QStringLiteral("余额"), 20003 + m);
        alipay(day(5), QStringLiteral("转账红包"), QStringLiteral("张三"), QStringLiteral("转账收款"),
            QStringLiteral("收入"), 20003 + m, QStringLiteral("余额"), QStringLiteral("交易成功"));
        move(QStringLiteral("余额"), {}, 2817 + m);
        alipay(day(6), QStringLiteral("餐饮美食"), QStringLiteral("老王面馆"), QStringLiteral("牛肉面"),
            QStringLiteral("支出"), 2817 + m, QStringLiteral("余额"), QStringLiteral("交易成功"),
            QStringLiteral("SHOP%1A").arg(month));
        // A coat on the credit line, partly refunded next month (in next month's file).
        move(QStringLiteral("花呗"), {}, 46019 + m);
        alipay(day(7), QStringLiteral("服饰装扮"), QStringLiteral("服装店"), QStringLiteral("外套"),
            QStringLiteral("支出"), 46019 + m, QStringLiteral("花呗"), QStringLiteral("交易成功"),
            QStringLiteral("SHOP%1B").arg(month));
        if (month > 3) {
            move({}, QStringLiteral("花呗"), 12000 + m);
            alipay(day(3), QStringLiteral("退款"), QStringLiteral("服装店"), QStringLiteral("退款-外套"),
                QStringLiteral("不计收支"), 12000 + m, QStringLiteral("花呗"), QStringLiteral("退款成功"),
                QStringLiteral("SHOP%1B").arg(month - 1));
        }
        // A purchase refunded in part the next day.
        move(QStringLiteral("余额"), {}, 9023 + m);
        alipay(day(8), QStringLiteral("日用百货"), QStringLiteral("杂货店"), QStringLiteral("杂货"),
            QStringLiteral("支出"), 9023 + m, QStringLiteral("余额"), QStringLiteral("交易成功"),
            QStringLiteral("SHOP%1C").arg(month));
        move({}, QStringLiteral("余额"), 3000);
        alipay(day(9), QStringLiteral("退款"), QStringLiteral("杂货店"), QStringLiteral("退款-杂货"),
            QStringLiteral("不计收支"), 3000, QStringLiteral("余额"), QStringLiteral("退款成功"),
            QStringLiteral("SHOP%1C").arg(month));
        // Paid by debit card through Alipay: the bank lists it the next day.
        move(DebitCard, {}, 6661 + m);
        alipay(day(10), QStringLiteral("数码电器"), QStringLiteral("电器行"), QStringLiteral("耳机"),
            QStringLiteral("支出"), 6661 + m, Debit, QStringLiteral("交易成功"), QStringLiteral("SHOP%1D").arg(month));
        debit(day(11), -(6661 + m), QStringLiteral("快捷支付"), QStringLiteral("支付宝-电器行"));
        // Paid by card and refunded in full: the order closed, the bank lists both ways.
        alipay(day(11), QStringLiteral("文化休闲"), QStringLiteral("书店"), QStringLiteral("书"),
            QStringLiteral("支出"), 5500 + m, Debit, QStringLiteral("交易关闭"), QStringLiteral("SHOP%1E").arg(month));
        alipay(day(12), QStringLiteral("退款"), QStringLiteral("书店"), QStringLiteral("退款-书"),
            QStringLiteral("不计收支"), 5500 + m, Debit, QStringLiteral("退款成功"),
            QStringLiteral("SHOP%1E").arg(month));
        debit(day(11), -(5500 + m), QStringLiteral("快捷支付"), QStringLiteral("支付宝-书店"));
        debit(day(13), 5500 + m, QStringLiteral("退款"), QStringLiteral("支付宝-书店"));
        // 余额宝: in from the balance, its yield, out to the balance with 余额宝 as the method.
        move(QStringLiteral("余额"), QStringLiteral("余额宝"), 100000);
        alipay(day(12), QStringLiteral("投资理财"), QStringLiteral("余额宝"), QStringLiteral("余额宝-自动转入"),
            QStringLiteral("不计收支"), 100000, QStringLiteral("余额"), QStringLiteral("交易成功"));
        move(QStringLiteral("余额宝"), QStringLiteral("余额"), 30000 + m);
        alipay(day(20), QStringLiteral("投资理财"), QStringLiteral("余额宝"), QStringLiteral("余额宝-转出到余额"),
            QStringLiteral("不计收支"), 30000 + m, QStringLiteral("余额宝"), QStringLiteral("交易成功"));
        const QDate last = first.addMonths(1).addDays(-1);
        move({}, QStringLiteral("余额宝"), 150 + m);
        alipay(last, QStringLiteral("投资理财"), QStringLiteral("余额宝"),
            QStringLiteral("余额宝-%1-收益发放").arg(last.toString(QStringLiteral("yyyy.MM.dd"))),
            QStringLiteral("不计收支"), 150 + m, QStringLiteral("余额宝"), QStringLiteral("交易成功"));
        // 花呗 repaid: from the balance, in April from the debit card (which the bank lists).
        const QString repayFrom = month == 4 ? DebitCard : QStringLiteral("余额");
        move(repayFrom, QStringLiteral("花呗"), 40000 + m);
        alipay(day(21), QStringLiteral("信用借还"), QStringLiteral("花呗"),
            QStringLiteral("花呗主动还款-%1月账单").arg(month), QStringLiteral("不计收支"), 40000 + m,
            month == 4 ? Debit : QStringLiteral("余额"), QStringLiteral("还款成功"));
        if (month == 4)
            debit(day(21), -(40000 + m), QStringLiteral("快捷支付"), QStringLiteral("支付宝-花呗还款"));

        // The credit card repaid from the debit card: through Alipay in March, WeChat Pay after;
        // both cards' statements list it, the credit card's a day later, naming the platform only
        // in May (a plain "还款" before).
        move(DebitCard, CreditCard, 100000 + m);
        const QString platform = month == 3 ? QStringLiteral("支付宝") : QStringLiteral("财付通");
        if (month == 3)
            alipay(day(22), QStringLiteral("信用借还"), QStringLiteral("招商银行(5678)"), QStringLiteral("信用卡还款"),
                QStringLiteral("不计收支"), 100000 + m, Debit, QStringLiteral("交易成功"));
        else
            wechat(day(22), QStringLiteral("信用卡还款"), QStringLiteral("招商银行(5678)"), QStringLiteral("/"),
                QStringLiteral("/"), 100000 + m, Debit, QStringLiteral("支付成功"));
        debit(day(22), -(100000 + m), QStringLiteral("快捷支付"), platform + QStringLiteral("-信用卡还款"));
        if (month == 5)
            credit(day(23), 100000 + m, platform + QStringLiteral("还款"), platform);
        else
            credit(day(23), 100000 + m, QStringLiteral("还款"), QString());

        // WeChat Pay: a red packet, a purchase from 零钱, card payments the banks list later.
        move({}, QStringLiteral("零钱"), 50007 + m);
        wechat(day(2), QStringLiteral("微信红包"), QStringLiteral("王五"), QStringLiteral("/"), QStringLiteral("收入"),
            50007 + m, QStringLiteral("/"), QStringLiteral("已存入零钱"));
        move(QStringLiteral("零钱"), {}, 3513 + m);
        wechat(day(6), QStringLiteral("商户消费"), QStringLiteral("面包店"), QStringLiteral("面包"),
            QStringLiteral("支出"), 3513 + m, QStringLiteral("零钱"), QStringLiteral("支付成功"));
        move(DebitCard, {}, 2531 + m);
        wechat(day(14), QStringLiteral("商户消费"), QStringLiteral("咖啡店"), QStringLiteral("咖啡"),
            QStringLiteral("支出"), 2531 + m, Debit, QStringLiteral("支付成功"));
        debit(day(16), -(2531 + m), QStringLiteral("快捷支付"), QStringLiteral("财付通-咖啡店"));
        move(CreditCard, {}, 8843 + m);
        wechat(day(15), QStringLiteral("商户消费"), QStringLiteral("书城"), QStringLiteral("杂志"),
            QStringLiteral("支出"), 8843 + m, Credit, QStringLiteral("支付成功"));
        credit(day(16), -(8843 + m), QStringLiteral("快捷支付"), QStringLiteral("财付通-书城"));
        // Refunded in full to the card: the purchase and the refund are rows of their own; the
        // bank lists each two days later.
        wechat(day(16), QStringLiteral("商户消费"), QStringLiteral("某商城"), QStringLiteral("台灯"),
            QStringLiteral("支出"), 8009 + m, Debit, QStringLiteral("已全额退款"));
        wechat(day(17), QStringLiteral("退款"), QStringLiteral("某商城"), QStringLiteral("台灯退款"),
            QStringLiteral("收入"), 8009 + m, Debit, QStringLiteral("已退款"));
        debit(day(18), -(8009 + m), QStringLiteral("快捷支付"), QStringLiteral("财付通-某商城"));
        debit(day(19), 8009 + m, QStringLiteral("退款"), QStringLiteral("财付通-某商城"));
        // 零钱 topped up from the card, and in March and April a purchase of the same amount at the
        // till the same day and the next.
        move(DebitCard, QStringLiteral("零钱"), 20000);
        wechat(day(18), QStringLiteral("零钱充值"), QStringLiteral("招商银行(1234)"), QStringLiteral("/"),
            QStringLiteral("/"), 20000, Debit, QStringLiteral("充值完成"));
        if (month < 5) {
            move(DebitCard, {}, 20000);
            debit(day(month == 3 ? 18 : 19), -20000, QStringLiteral("POS消费"), QStringLiteral("某超市B"));
        }
        debit(day(18), -20000, QStringLiteral("快捷支付"), QStringLiteral("财付通-微信零钱充值"));
        // 零钱 withdrawn to the card, which only the counterpart names.
        move(QStringLiteral("零钱"), DebitCard, 15000 + m);
        wechat(day(24), QStringLiteral("零钱提现"), QStringLiteral("招商银行(1234)"), QStringLiteral("/"),
            QStringLiteral("/"), 15000 + m, QStringLiteral("零钱"), QStringLiteral("提现已到账"));
        debit(day(25), 15000 + m, QStringLiteral("微信零钱提现"), QStringLiteral("财付通-微信提现"));
        // 零钱通 in from 零钱 and from the card, out to 零钱 and to the card.
        move(QStringLiteral("零钱"), QStringLiteral("零钱通"), 30000);
        wechat(day(9), QStringLiteral("转入零钱通-来自零钱"), QStringLiteral("零钱通"), QStringLiteral("/"),
            QStringLiteral("/"), 30000, QStringLiteral("零钱"), QStringLiteral("支付成功"));
        move(DebitCard, QStringLiteral("零钱通"), 10000 + m);
        wechat(day(10), QStringLiteral("转入零钱通-来自招商银行(1234)"), QStringLiteral("零钱通"), QStringLiteral("/"),
            QStringLiteral("/"), 10000 + m, Debit, QStringLiteral("支付成功"));
        debit(day(10), -(10000 + m), QStringLiteral("快捷支付"), QStringLiteral("财付通-零钱通"));
        move(QStringLiteral("零钱通"), QStringLiteral("零钱"), 12000 + m);
        wechat(day(19), QStringLiteral("零钱通转出-到零钱"), QStringLiteral("零钱通"), QStringLiteral("/"),
            QStringLiteral("/"), 12000 + m, QStringLiteral("零钱通"), QStringLiteral("支付成功"));
        move(QStringLiteral("零钱通"), DebitCard, 8000 + m);
        wechat(day(26), QStringLiteral("零钱通转出-到招商银行(1234)"), QStringLiteral("零钱通"), QStringLiteral("/"),
            QStringLiteral("/"), 8000 + m, QStringLiteral("零钱通"), QStringLiteral("支付成功"));
        debit(day(27), 8000 + m, QStringLiteral("微信零钱通转出"), QStringLiteral("财付通-零钱通"));
        // Paid by card on the month's last day: the bank lists it in the next month's statement.
        move(DebitCard, {}, 4217 + m);
        wechat(last, QStringLiteral("商户消费"), QStringLiteral("药店"), QStringLiteral("药"), QStringLiteral("支出"),
            4217 + m, Debit, QStringLiteral("支付成功"));
        if (month < 5)
            debit(last.addDays(2), -(4217 + m), QStringLiteral("快捷支付"), QStringLiteral("财付通-药店"));
    }

    QMap<QString, QStringList> files;
    QMap<QString, qint64> balances;
    int number = 0;
};

// Every account's balance by the truth's names: a card by its last digits. Accounts that are one
// card twice show as two entries of the same name.
QString bookBalances()
{
    static const QRegularExpression card(QStringLiteral("[(\\x{FF08}](\\d{4})[)\\x{FF09}]="));
    QStringList parts = StatementFiles::balances().split(QLatin1Char(';'));
    for (QString& part : parts) {
        const QRegularExpressionMatch digits = card.match(part);
        if (digits.hasMatch())
            part = digits.captured(1) + part.mid(digits.capturedEnd() - 1);
    }
    parts.sort();
    return parts.join(QLatin1Char(';'));
}

} // namespace

class TestHousehold : public QObject {
    Q_OBJECT

private slots:
    void inAnyOrder_data();
    void inAnyOrder();
};

void TestHousehold::inAnyOrder_data()
{
    QTest::addColumn<QList<Statement>>("statements");
    const Household household;
    const QStringList platformsFirst { "alipay", "wechat", "debit", "credit" };
    const QStringList banksFirst { "debit", "credit", "alipay", "wechat" };
    const QList<int> months { 3, 4, 5 };
    QTest::newRow("month by month, platforms first") << household.statements(months, platformsFirst);
    QTest::newRow("month by month, banks first") << household.statements(months, banksFirst);
    QTest::newRow("newest month first") << household.statements({ 5, 4, 3 }, platformsFirst);
    QTest::newRow("newest month first, banks first") << household.statements({ 5, 4, 3 }, banksFirst);
    QTest::newRow("months out of order") << household.statements(
        { 4, 3, 5 }, { "wechat", "credit", "alipay", "debit" });
    QList<Statement> allBanks = household.statements(months, { "debit", "credit" });
    const QList<Statement> allPlatforms = household.statements(months, { "alipay", "wechat" });
    QTest::newRow("all banks, then all platforms") << allBanks + allPlatforms;
    QTest::newRow("all platforms, then all banks") << allPlatforms + allBanks;
    QList<Statement> twice;
    for (const Statement& statement : household.statements(months, platformsFirst))
        twice << statement << statement;
    QTest::newRow("every file twice") << twice;
}

void TestHousehold::inAnyOrder()
{
    QFETCH(QList<Statement>, statements);
    const QString truth = Household().truth();
    ImportFixture fixture;
    QVERIFY(fixture.isReady());
    QList<ImportSummary> summaries;
    QString error;
    QVERIFY2(StatementFiles::importAll(fixture, statements, &summaries, &error), qPrintable(error));
    QCOMPARE(bookBalances(), truth);

    // Every file once more: nothing is booked, turned or removed.
    QVERIFY2(StatementFiles::importAll(fixture, statements, &summaries, &error), qPrintable(error));
    for (int i = 0; i < summaries.size(); ++i) {
        QVERIFY2(summaries.at(i).booked == 0 && summaries.at(i).converted == 0,
            qPrintable(statements.at(i).name + QLatin1Char('\n') + ImportPlan::summaryText(summaries.at(i))));
    }
    QCOMPARE(bookBalances(), truth);
}

QTEST_GUILESS_MAIN(TestHousehold)
#include "tst_household.moc"
