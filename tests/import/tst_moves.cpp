// Moves between a household's own wallets and cards as WeChat Pay, Alipay and the banks list them,
// in either order of the files, judged by every account's balance: 零钱通 and 余额宝 both ways, a
// fund's yield, top-ups and withdrawals, cards repaid, a platform's card payments the bank lists a
// few days later, one move of which the book holds both accounts' own listings, and one card however
// the files write it.
#include <QSqlQuery>
#include <QTest>

#include "import/importnames.h"
#include "importfixture.h"
#include "statementfiles.h"

namespace {

using StatementFiles::alipay;
using StatementFiles::bank;
using StatementFiles::bankSplit;
using StatementFiles::Statement;
using StatementFiles::wechat;

const QString Debit = QStringLiteral("招商银行储蓄卡(1234)");
const QString Credit = QStringLiteral("招商银行信用卡(5678)");

// The pairs of the book's accounts that are one card written two ways; empty when every card is one
// account.
QStringList cardsTwice()
{
    QList<QPair<ImportNames::Card, QString>> cards;
    QStringList twice;
    QSqlQuery query(QStringLiteral("select name from tbl_account order by name"));
    while (query.next()) {
        ImportNames::Card card;
        if (!ImportNames::readCard(query.value(0).toString(), &card))
            continue;
        for (const auto& [other, name] : std::as_const(cards)) {
            if (card.sameAs(other))
                twice << name + QLatin1Char('/') + query.value(0).toString();
        }
        cards.append({ card, query.value(0).toString() });
    }
    return twice;
}

// The same statements in the order given by indexes.
QList<Statement> inOrder(const QList<Statement>& statements, const QList<int>& indexes)
{
    QList<Statement> ordered;
    for (int index : indexes)
        ordered << statements.at(index);
    return ordered;
}

} // namespace

class TestMoves : public QObject {
    Q_OBJECT

private slots:
    void ownMoves_data();
    void ownMoves();
    void oneMoveOneTransfer();
    void cardMappedOnce();
};

void TestMoves::ownMoves_data()
{
    // The statements imported one after the other, and every touched account's balance afterwards.
    QTest::addColumn<QList<Statement>>("statements");
    QTest::addColumn<QString>("balances");

    const QByteArray changeFund = wechat({
        "2024-03-20 08:00:00|零钱通转出-到零钱|零钱通|/|/|¥350.00|零钱通|支付成功",
        "2024-03-10 08:00:00|转入零钱通-来自零钱|零钱通|/|/|¥500.00|零钱|支付成功",
        "2024-03-01 10:00:00|微信红包|王五|/|收入|¥1000.00|/|已存入零钱",
    });
    QTest::newRow("零钱通 in from 零钱 and out to it")
        << QList<Statement> { { "wechat.csv", changeFund, "零钱" } } << "零钱=850.00;零钱通=150.00";

    // Out of 零钱通 to a card: the bank lists the money coming in the next day.
    const QList<Statement> fundAndCard {
        { "wechat.csv",
            wechat({ "2024-03-12 08:00:00|零钱通转出-到招商银行(1234)|零钱通|/|/|¥80.00|零钱通|支付成功",
                "2024-03-10 08:00:00|转入零钱通-来自招商银行(1234)|零钱通|/|/|¥200.00|" + Debit + "|支付成功" }),
            "零钱" },
        { "bank.csv",
            bank({ "2024-03-10,人民币,-200.00,800.00,财付通快捷支付,财付通-零钱通",
                "2024-03-13,人民币,+80.00,880.00,微信零钱通转出,财付通-零钱通" }),
            Debit },
    };
    const QString fundAndCardBalances = QStringLiteral("招商银行储蓄卡(1234)=-120.00;零钱通=120.00");
    QTest::newRow("零钱通 to a card, then the card's statement") << fundAndCard << fundAndCardBalances;
    QTest::newRow("the card's statement, then 零钱通 to the card")
        << inOrder(fundAndCard, { 1, 0 }) << fundAndCardBalances;

    // 余额宝's yield and its way out, with 余额宝 as the method of both.
    const QByteArray fund = alipay({
        "2024-03-31 05:00:00|投资理财|余额宝|/|余额宝-2024.03.31-收益发放|不计收支|1.23|余额宝|交易成功|"
        "2024033122001400000104|",
        "2024-03-20 10:00:00|投资理财|余额宝|/|余额宝-转出到余额|不计收支|300.00|余额宝|交易成功|"
        "2024032022001400000103|",
        "2024-03-15 10:00:00|投资理财|余额宝|/|余额宝-自动转入|不计收支|1000.00|余额|交易成功|"
        "2024031522001400000102|",
        "2024-03-01 10:00:00|收入|某公司|/|工资|收入|5000.00|余额|交易成功|2024030122001400000101|",
    });
    QTest::newRow("余额宝: in, its yield, out to the balance")
        << QList<Statement> { { "alipay.csv", fund, "支付宝" } } << "余额=4300.00;余额宝=701.23";

    // A withdrawal to a card that only the counterpart names; the card's statement, under its own
    // name, is the same card.
    QTest::newRow("a withdrawal to a card the book does not know, then the card's statement") << QList<Statement> {
        { "wechat.csv",
            wechat({ "2024-03-16 08:00:00|零钱提现|招商银行(1234)|/|/|¥300.00|零钱|提现已到账",
                "2024-03-01 10:00:00|微信红包|王五|/|收入|¥1000.00|/|已存入零钱" }),
            "零钱" },
        { "bank.csv",
            bank({ "2024-03-17,人民币,+300.00,300.00,微信零钱提现,财付通-微信提现",
                "2024-03-20,人民币,-45.00,255.00,POS消费,某超市" }),
            "招商银行储蓄卡（1234）" },
    } << "招商银行(1234)=255.00;零钱=700.00";

    // The wallet topped up from the card, and a purchase of the same amount at the till the same
    // day or the next, which the bank lists first.
    const QByteArray topUp
        = wechat({ "2024-03-06 08:00:00|零钱充值|招商银行(1234)|/|/|¥200.00|" + Debit + "|充值完成" });
    for (const char* day : { "06", "07" }) {
        const QList<Statement> statements {
            { "wechat.csv", topUp, "零钱" },
            { "bank.csv",
                bank({ QStringLiteral("2024-03-%1,人民币,-200.00,800.00,POS消费,某超市").arg(QLatin1String(day)),
                    "2024-03-06,人民币,-200.00,600.00,财付通快捷支付,财付通-微信零钱充值" }),
                Debit },
        };
        const QString balances = QStringLiteral("招商银行储蓄卡(1234)=-400.00;零钱=200.00");
        QTest::addRow("a top-up, then the statement with a purchase of the same amount on the %s", day)
            << statements << balances;
        QTest::addRow("the statement with a purchase of the same amount on the %s, then the top-up", day)
            << inOrder(statements, { 1, 0 }) << balances;
    }

    // Paid by card through WeChat Pay, and an order refunded to the card: the bank lists each two
    // days later.
    const QList<Statement> payments {
        { "wechat.csv",
            wechat({ "2024-03-08 10:00:00|退款|某商城|耳机退款|收入|¥80.00|" + Debit + "|已退款",
                "2024-03-06 10:00:00|商户消费|某商城|耳机|支出|¥80.00|" + Debit + "|已全额退款",
                "2024-03-05 09:00:00|商户消费|某咖啡|咖啡|支出|¥25.00|" + Debit + "|支付成功" }),
            "零钱" },
        { "bank.csv",
            bank({ "2024-03-07,人民币,-25.00,975.00,财付通快捷支付,财付通-某咖啡",
                "2024-03-08,人民币,-80.00,895.00,财付通快捷支付,财付通-某商城",
                "2024-03-10,人民币,+80.00,975.00,财付通退款,财付通-某商城" }),
            Debit },
    };
    QTest::newRow("card payments through WeChat Pay, then the bank two days later")
        << payments << "招商银行储蓄卡(1234)=-25.00";
    QTest::newRow("the bank's listing first, then the payments two days earlier")
        << inOrder(payments, { 1, 0 }) << "招商银行储蓄卡(1234)=-25.00";

    // A credit card repaid from the debit card through a platform; both cards' statements list it,
    // the debit card's naming the platform, the credit card's as the card's bank words it (with the
    // platform's name or a plain "还款").
    const auto repaid = [](const QByteArray& platformFile, const QString& platform, const QString& creditRow) {
        return QList<Statement> { { "platform.csv", platformFile, "零钱" },
            { "debit.csv",
                bank({ "2024-03-10,人民币,+5000.00,5000.00,工资,某公司",
                    "2024-03-20,人民币,-1000.00,4000.00,快捷支付," + platform + "-信用卡还款" }),
                Debit },
            { "credit.csv", bankSplit({ "2024-03-05|-300.00|消费|某商场", creditRow }, QStringLiteral("5678")),
                Credit } };
    };
    const QByteArray throughWeChat
        = wechat({ "2024-03-20 08:00:00|信用卡还款|招商银行(5678)|/|/|¥1000.00|" + Debit + "|支付成功" });
    const QByteArray throughAlipay = alipay({ "2024-03-20 08:00:00|信用借还|招商银行(5678)|/|信用卡还款|不计收支|"
                                              "1000.00|"
        + Debit + "|交易成功|2024032022001400000201|" });
    const QString platformFirst = QStringLiteral("招商银行(5678)=700.00;招商银行储蓄卡(1234)=4000.00");
    const QString banksFirst = QStringLiteral("招商银行信用卡(5678)=700.00;招商银行储蓄卡(1234)=4000.00");
    for (const auto& [platform, file, through] : { std::tuple { "WeChat Pay", throughWeChat, QStringLiteral("财付通") },
             std::tuple { "Alipay", throughAlipay, QStringLiteral("支付宝") } }) {
        for (const auto& [words, creditRow] :
            { std::pair { "naming the platform", "2024-03-21|1000.00|" + through + "还款|" + through },
                std::pair { "as a plain 还款", QStringLiteral("2024-03-22|1000.00|还款|") } }) {
            const QList<Statement> statements = repaid(file, through, creditRow);
            QTest::addRow("a card repaid through %s, then both cards' statements, the card's %s", platform, words)
                << statements << platformFirst;
            QTest::addRow("both cards' statements, the card's %s, then the repayment through %s", words, platform)
                << inOrder(statements, { 1, 2, 0 }) << banksFirst;
            QTest::addRow("the card's statement %s, the repayment through %s, the debit card's", words, platform)
                << inOrder(statements, { 2, 0, 1 }) << banksFirst;
        }
    }

    // 余额宝 out to a card, which the bank lists naming no platform.
    const QList<Statement> fundToCard {
        { "alipay.csv",
            alipay({ "2024-03-21 10:00:00|投资理财|余额宝|/|余额宝-单次转出至银行卡-招商银行(1234)|不计收支|500.00|"
                     "余额宝|交易成功|2024032122001400000301|",
                "2024-03-15 10:00:00|投资理财|余额宝|/|余额宝-自动转入|不计收支|800.00|余额|交易成功|"
                "2024031522001400000302|" }),
            "余额" },
        { "bank.csv", bank({ "2024-03-23,人民币,+500.00,500.00,代付入账,天弘基金管理有限公司" }), Debit },
    };
    QTest::newRow("余额宝 out to a card, then the card's statement naming no platform")
        << fundToCard << "余额=-800.00;余额宝=300.00;招商银行(1234)=500.00";
    QTest::newRow("the card's statement naming no platform, then 余额宝 out to the card")
        << inOrder(fundToCard, { 1, 0 }) << "余额=-800.00;余额宝=300.00;招商银行储蓄卡(1234)=500.00";

    // A card's name over 20 characters, as a payment method and as the statement's account: the card
    // it names, whether the book knows it by another name or not yet.
    const QString longCard = QStringLiteral("中国工商银行股份有限公司储蓄卡(1234)");
    const QByteArray longCardBank = bank({ "2024-03-17,人民币,+300.00,300.00,微信零钱提现,财付通-微信提现",
        "2024-03-07,人民币,-25.00,275.00,财付通快捷支付,财付通-某咖啡",
        "2024-03-20,人民币,-45.00,230.00,POS消费,某超市" });
    QTest::newRow("a card named over 20 characters, the book knowing it by a short name") << QList<Statement> {
        { "withdrawal.csv", wechat({ "2024-03-16 08:00:00|零钱提现|工商银行(1234)|/|/|¥300.00|零钱|提现已到账" }),
            "零钱" },
        { "bank.csv", longCardBank, longCard },
        { "wechat.csv", wechat({ "2024-03-05 09:00:00|商户消费|某咖啡|咖啡|支出|¥25.00|" + longCard + "|支付成功" }),
            "零钱" },
    } << "工商银行(1234)=230.00;零钱=-300.00";
    QTest::newRow("a card named over 20 characters first") << QList<Statement> {
        { "wechat.csv",
            wechat({ "2024-03-16 08:00:00|零钱提现|工商银行(1234)|/|/|¥300.00|零钱|提现已到账",
                "2024-03-05 09:00:00|商户消费|某咖啡|咖啡|支出|¥25.00|" + longCard + "|支付成功" }),
            "零钱" },
        { "bank.csv", longCardBank, longCard },
    } << "中国工商银行股份有限公储蓄卡(1234)=230.00;零钱=-300.00";
}

void TestMoves::ownMoves()
{
    QFETCH(QList<Statement>, statements);
    QFETCH(QString, balances);
    ImportFixture fixture;
    QVERIFY(fixture.isReady());
    QList<ImportSummary> summaries;
    QString error;
    QVERIFY2(StatementFiles::importAll(fixture, statements, &summaries, &error), qPrintable(error));
    QCOMPARE(StatementFiles::balances(), balances);
    QCOMPARE(cardsTwice(), QStringList());

    // The same files again book nothing.
    QVERIFY2(StatementFiles::importAll(fixture, statements, &summaries, &error), qPrintable(error));
    for (const ImportSummary& summary : std::as_const(summaries)) {
        QCOMPARE(summary.booked, 0);
        QCOMPARE(summary.converted, 0);
    }
    QCOMPARE(StatementFiles::balances(), balances);
}

void TestMoves::oneMoveOneTransfer()
{
    // Both cards' statements first, then synchronised: nothing waits to be sent.
    ImportFixture fixture;
    QList<ImportSummary> summaries;
    QString error;
    QVERIFY2(
        StatementFiles::importAll(fixture,
            { { "debit.csv", bank({ "2024-03-20,人民币,-1000.00,4000.00,财付通快捷支付,财付通-信用卡还款" }), Debit },
                { "credit.csv", bankSplit({ "2024-03-21|1000.00|财付通还款|财付通" }, QStringLiteral("5678")),
                    Credit } },
            &summaries, &error),
        qPrintable(error));
    QSqlQuery query;
    QVERIFY(query.exec(QStringLiteral("update tbl_bill set version='2000-01-01 00:00:00'")));
    QVERIFY(query.exec(QStringLiteral("delete from tbl_sync_pending")));
    const QString debitBill = scalar(QStringLiteral("select id from tbl_bill where amount<0")).toString();
    const QString creditBill = scalar(QStringLiteral("select id from tbl_bill where amount>0")).toString();

    // The repayment: the preview tells of both bills, the debit card's to be turned, the credit
    // card's to go.
    const QString path = fixture.dataDir() + QStringLiteral("wechat.csv");
    QVERIFY(writeFile(
        path, wechat({ "2024-03-20 08:00:00|信用卡还款|招商银行(5678)|/|/|¥1000.00|" + Debit + "|支付成功" })));
    QVERIFY(fixture.read(path));
    QCOMPARE(fixture.plan->rows().size(), 1);
    QCOMPARE(fixture.plan->rows().constFirst().status, ImportRow::Status::Converts);
    const QString reason = fixture.plan->rows().constFirst().reason;
    QVERIFY2(reason.contains(QStringLiteral("2024-03-20 的“财付通-信用卡还款”"))
            && reason.contains(QStringLiteral("2024-03-21 的“财付通”")),
        qPrintable(reason));
    const QString preview = ImportPlan::summaryText(fixture.plan->preview());
    QVERIFY2(preview.contains(QStringLiteral("账本中已有的 1 条账目将改为转账")), qPrintable(preview));
    QVERIFY2(preview.contains(QStringLiteral("同一笔转账在另一账户的 1 条账目将删除")), qPrintable(preview));

    ImportPlan::Summary summary;
    QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
    QCOMPARE(summary.converted, 1);
    QCOMPARE(summary.removed, 1);
    QVERIFY2(ImportPlan::summaryText(summary).contains(QStringLiteral("同一笔转账在另一账户的 1 条账目已删除")),
        qPrintable(ImportPlan::summaryText(summary)));
    // One bill: the debit card's, now the transfer, waiting to be sent; the credit card's gone as
    // any deleted bill goes, its deletion waiting to be sent.
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 1);
    QCOMPARE(scalar(QStringLiteral("select id || ' ' || kind || ' ' || amount from tbl_bill")).toString(),
        debitBill + QStringLiteral(" transfer -1000.0"));
    QCOMPARE(scalar(QStringLiteral("select group_concat(id) from tbl_bill_deleted")).toString(), creditBill);
    QStringList pending { debitBill, creditBill };
    pending.sort();
    QCOMPARE(scalar(QStringLiteral("select group_concat(id) from (select distinct id from tbl_sync_pending where "
                                   "tbl='bill' order by id)"))
                 .toString(),
        pending.join(QLatin1Char(',')));
    QCOMPARE(StatementFiles::balances(), QStringLiteral("招商银行信用卡(5678)=1000.00;招商银行储蓄卡(1234)=-1000.00"));
}

void TestMoves::cardMappedOnce()
{
    // The card's statement, its account mapped to the book's own "我的银行卡".
    ImportFixture fixture;
    const QString path = fixture.dataDir() + QStringLiteral("bank.csv");
    QVERIFY(writeFile(path, bank({ "2024-03-01,人民币,+5000.00,5000.00,工资,某公司" })));
    ImportSource::Settings settings;
    settings.defaultAccount = Debit;
    QVERIFY(fixture.read(path, settings));
    int card = -1;
    for (int i = 0; i < fixture.plan->missingNames().size(); ++i) {
        if (fixture.plan->missingNames().at(i).name.name == Debit)
            card = i;
    }
    QVERIFY(card >= 0);
    fixture.plan->mapName(card, QStringLiteral("02"));
    ImportPlan::Summary summary;
    QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));

    // WeChat Pay writes the card otherwise, as a payment method and as a counterpart: the same
    // account.
    QList<ImportSummary> summaries;
    QString error;
    QVERIFY2(StatementFiles::importAll(fixture,
                 { { "wechat.csv",
                     wechat({ "2024-03-16 08:00:00|零钱提现|招商银行(1234)|/|/|¥300.00|零钱|提现已到账",
                         "2024-03-05 09:00:00|商户消费|某咖啡|咖啡|支出|¥25.00|招商银行储蓄卡（1234）|支付成功" }),
                     "零钱" } },
                 &summaries, &error),
        qPrintable(error));
    QCOMPARE(StatementFiles::balances(), QStringLiteral("我的银行卡=5275.00;零钱=-300.00"));
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_account where name like '%1234%'")), 0);
}

QTEST_GUILESS_MAIN(TestMoves)
#include "tst_moves.moc"
