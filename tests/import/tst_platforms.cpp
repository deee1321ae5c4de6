// A household's statements imported month after month from Alipay, WeChat Pay and its bank card,
// judged by every account's balance in the book: refunds of orders booked in the same file or
// before, moves between the household's own accounts, and the same card payment in the bank's
// statement and in the platform's bill.
#include <QLabel>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "data/bookreset.h"
#include "datamgmt/dimport.h"
#include "importfixture.h"
#include "importtool.h"
#include "modalanswerer.h"
#include "statementfiles.h"

namespace {

using StatementFiles::alipay;
using StatementFiles::balancesOf;
using StatementFiles::bank;
using StatementFiles::Statement;
using StatementFiles::wechat;

// Each statement's file, as the user downloads it.
QStringList statementsPaths(const ImportFixture& fixture, const QList<Statement>& statements)
{
    QStringList paths;
    for (const Statement& statement : statements) {
        paths << fixture.dataDir() + statement.name;
        writeFile(paths.constLast(), statement.bytes);
    }
    return paths;
}

// The card's statement of bankRows booked into fixture's book, and the WeChat bill of billRows
// written beside it: the bill's path, or empty when the statement was not booked.
QString bankBooked(ImportFixture& fixture, const QStringList& bankRows, const QStringList& billRows)
{
    const QString bankPath = fixture.dataDir() + QStringLiteral("bank.csv");
    const QString billPath = fixture.dataDir() + QStringLiteral("wechat.csv");
    ImportSource::Settings settings;
    settings.defaultAccount = QStringLiteral("招商银行储蓄卡(1234)");
    ImportPlan::Summary summary;
    if (!writeFile(bankPath, bank(bankRows)) || !writeFile(billPath, wechat(billRows))
        || !fixture.read(bankPath, settings) || !fixture.book(&summary))
        return QString();
    return billPath;
}

} // namespace

class TestPlatforms : public QObject {
    Q_OBJECT

private slots:
    void monthAfterMonth_data();
    void monthAfterMonth();
    void possibleDuplicatesLeftOut();
    void possibleDuplicateInTheDialog();
    void billTurnedIntoTheTransfer();
    void refundBeforeItsOrder_data();
    void refundBeforeItsOrder();
    void refundOfAnOrderClosedLater();
    void refundAloneInTheDialog();
    void resetForgetsWaitingRefunds();
};

void TestPlatforms::monthAfterMonth_data()
{
    // The statements imported one after the other; what each books, leaves as possible duplicates
    // and turns from a bill of the book into a transfer; the balances of the accounts the rows touch
    // afterwards.
    QTest::addColumn<QList<Statement>>("statements");
    QTest::addColumn<QList<int>>("booked");
    QTest::addColumn<QList<int>>("possible");
    QTest::addColumn<QList<int>>("converted");
    QTest::addColumn<QString>("balances");

    // Newest first, as Alipay lists them: a coat on the credit line and half of it refunded (the
    // refund shares the merchant's number), shoes refunded in full (their order closed: neither is
    // booked), lunch and a refund that names no method (it goes back where the order was paid from;
    // its number begins with the order's).
    const QByteArray refunds = alipay({
        "2024-03-16 09:00:00|退款|面馆|/|退款-午饭|不计收支|10.00||退款成功|2024031522001400000003_R1|",
        "2024-03-15 12:00:00|餐饮美食|面馆|/|午饭|支出|30.00|余额|交易成功|2024031522001400000003|SHOP0003",
        "2024-03-12 10:00:00|退款|鞋店|/|退款-鞋子|不计收支|459.00|余额|退款成功|2024031222001400000008|SHOP0002",
        "2024-03-10 10:00:00|服饰装扮|鞋店|/|鞋子|支出|459.00|余额|交易关闭|2024031022001400000002|SHOP0002",
        "2024-03-08 10:00:00|退款|服装店|/|退款-外套|不计收支|50.00|花呗|退款成功|2024030822001400000009|SHOP0001",
        "2024-03-05 10:00:00|服饰装扮|服装店|/|外套|支出|200.00|花呗|交易成功|2024030522001400000001|SHOP0001",
    });
    QTest::newRow("a partial refund, a closed order and its refund")
        << QList<Statement> { { "alipay-03.csv", refunds, "支付宝" } } << QList<int> { 4 } << QList<int> { 0 }
        << QList<int> { 0 } << "花呗=-150.00;余额=-20.00";
    // Without order numbers a refund finds its order by the counterpart and an earlier expense of at
    // least the refund.
    const QByteArray unnumbered = alipay({
        "2024-03-21 09:00:00|退款|别家|/|退款|不计收支|30.00|余额|退款成功||",
        "2024-03-20 09:00:00|退款|某店|/|退款|不计收支|40.00|余额|退款成功||",
        "2024-03-05 10:00:00|日用百货|某店|/|杂货|支出|120.00|余额|交易成功||",
    });
    QTest::newRow("refunds by counterpart")
        << QList<Statement> { { "alipay-03.csv", unnumbered, "支付宝" } } << QList<int> { 2 } << QList<int> { 0 }
        << QList<int> { 0 } << "余额=-80.00";

    const QByteArray march = alipay(
        { "2024-03-05 10:00:00|服饰装扮|服装店|/|外套|支出|459.00|余额|交易成功|2024030522001400000001|SHOP0001" });
    // The same month exported after the refund: the order refunded in full is closed.
    const QByteArray marchLater = alipay(
        { "2024-03-05 10:00:00|服饰装扮|服装店|/|外套|支出|459.00|余额|交易关闭|2024030522001400000001|SHOP0001" });
    const QByteArray april = alipay({
        "2024-04-03 12:00:00|餐饮美食|面馆|/|午饭|支出|20.00|余额|交易成功|2024040322001400000004|SHOP0004",
        "2024-04-02 10:00:00|退款|服装店|/|退款-外套|不计收支|459.00|余额|退款成功|2024040222001400000005|SHOP0001",
    });
    QTest::newRow("the refund in the next month's file")
        << QList<Statement> { { "alipay-03.csv", march, "支付宝" }, { "alipay-04.csv", april, "支付宝" } }
        << QList<int> { 1, 2 } << QList<int> { 0, 0 } << QList<int> { 0, 0 } << "余额=-20.00";
    QTest::newRow("the month exported after its refund, imported first")
        << QList<Statement> { { "alipay-03.csv", marchLater, "支付宝" }, { "alipay-04.csv", april, "支付宝" } }
        << QList<int> { 0, 1 } << QList<int> { 0, 0 } << QList<int> { 0, 0 } << "余额=-20.00";
    QTest::newRow("the month exported after its refund, imported second")
        << QList<Statement> { { "alipay-04.csv", april, "支付宝" }, { "alipay-03.csv", marchLater, "支付宝" } }
        << QList<int> { 1, 0 } << QList<int> { 0, 0 } << QList<int> { 0, 0 } << "余额=-20.00";
    // A book whose purchases were imported before their numbers were kept: a refund whose numbers
    // name no order of the file or the book finds an unnumbered one by its counterpart, never a
    // numbered one, nor one beside an order of the file that was not booked.
    const QByteArray marchUnnumbered
        = alipay({ "2024-03-05 10:00:00|服饰装扮|服装店|/|外套|支出|459.00|余额|交易成功||" });
    QTest::newRow("a refund of an order booked before its numbers were kept")
        << QList<Statement> { { "alipay-03.csv", marchUnnumbered, "支付宝" }, { "alipay-04.csv", april, "支付宝" } }
        << QList<int> { 1, 2 } << QList<int> { 0, 0 } << QList<int> { 0, 0 } << "余额=-20.00";
    const QByteArray aprilOtherOrder = alipay({
        "2024-04-02 10:00:00|退款|服装店|/|退款-围巾|不计收支|459.00|余额|退款成功|2024040222001400000099|SHOP0099",
    });
    QTest::newRow("a refund of another order of a numbered order's counterpart")
        << QList<Statement> { { "alipay-03.csv", march, "支付宝" }, { "alipay-04.csv", aprilOtherOrder, "支付宝" } }
        << QList<int> { 1, 0 } << QList<int> { 0, 0 } << QList<int> { 0, 0 } << "余额=-459.00";
    const QByteArray february = alipay({ "2024-02-20 10:00:00|服饰装扮|服装店|/|大衣|支出|600.00|余额|交易成功||" });
    const QByteArray closedAndRefunded = alipay({
        "2024-04-02 10:00:00|退款|服装店|/|退款-外套|不计收支|459.00|余额|退款成功|2024040222001400000005|SHOP0001",
        "2024-03-05 10:00:00|服饰装扮|服装店|/|外套|支出|459.00|余额|交易关闭|2024030522001400000001|SHOP0001",
    });
    QTest::newRow("a closed order's refund, an unnumbered purchase of the counterpart before") << QList<Statement> {
        { "alipay-02.csv", february, "支付宝" }, { "alipay-03.csv", closedAndRefunded, "支付宝" }
    } << QList<int> { 1, 0 } << QList<int> { 0, 0 } << QList<int> { 0, 0 } << "余额=-600.00";

    // A television paid by card through WeChat Pay, which the bank lists under another title; a
    // purchase from the wallet; the salary, which only the bank lists; the wallet topped up from the
    // card and withdrawn to it, and a credit card repaid from the card, which the bank lists as
    // money out or in of the card alone, a day or two later.
    const QString card = QStringLiteral("招商银行储蓄卡(1234)");
    const QByteArray bill
        = wechat({ "2024-03-05 12:00:00|商户消费|某电器商城|电视机|支出|\"¥1,299.00\"|" + card + "|支付成功",
            "2024-03-07 18:00:00|商户消费|某超市|超市购物|支出|¥86.50|零钱|支付成功",
            "2024-03-11 08:00:00|零钱充值|招商银行(1234)|/|/|¥500.00|" + card + "|充值完成",
            "2024-03-16 08:00:00|零钱提现|招商银行(1234)|/|/|¥100.00|零钱|提现已到账",
            "2024-03-20 08:00:00|信用卡还款|招商银行信用卡(5678)|/|/|¥300.00|" + card + "|支付成功" });
    const QByteArray cardStatement = bank({ "2024-03-05,人民币,\"-1,299.00\",\"3,701.00\",财付通快捷支付,"
                                            "财付通-某电器商城",
        "2024-03-10,人民币,\"+5,000.00\",\"8,701.00\",工资,某公司",
        "2024-03-13,人民币,-500.00,\"8,201.00\",财付通快捷支付,财付通-微信零钱充值",
        "2024-03-17,人民币,+100.00,\"8,301.00\",微信零钱提现,财付通-微信提现",
        "2024-03-20,人民币,-300.00,\"8,001.00\",财付通快捷支付,财付通-信用卡还款" });
    const QString both = QStringLiteral("招商银行储蓄卡(1234)=3001.00;零钱=313.50;招商银行信用卡(5678)=300.00");
    QTest::newRow("the WeChat bill, then the card's statement")
        << QList<Statement> { { "wechat.csv", bill, "微信" }, { "bank.csv", cardStatement, card } }
        << QList<int> { 5, 1 } << QList<int> { 0, 0 } << QList<int> { 0, 0 } << both;
    QTest::newRow("the card's statement, then the WeChat bill")
        << QList<Statement> { { "bank.csv", cardStatement, card }, { "wechat.csv", bill, "微信" } }
        << QList<int> { 5, 1 } << QList<int> { 0, 0 } << QList<int> { 0, 3 } << both;
    // The wallet topped up from the card: the bank's row of it is the transfer's other listing.
    const QByteArray topUp
        = wechat({ "2024-03-06 08:00:00|零钱充值|招商银行(1234)|/|/|¥200.00|" + card + "|充值完成" });
    const QByteArray topUpAtTheBank
        = bank({ "2024-03-07,人民币,-200.00,\"3,501.00\",财付通快捷支付,财付通-微信零钱充值" });
    QTest::newRow("a top-up in the WeChat bill, then in the card's statement")
        << QList<Statement> { { "wechat.csv", topUp, "微信" }, { "bank.csv", topUpAtTheBank, card } }
        << QList<int> { 1, 0 } << QList<int> { 0, 0 } << QList<int> { 0, 0 }
        << "招商银行储蓄卡(1234)=-200.00;零钱=200.00";

    // Every move between the household's own accounts that the bill names both sides of, and one
    // whose card it does not name (left out).
    const QByteArray moves = wechat({
        "2024-03-20 08:00:00|信用卡还款|招商银行信用卡(5678)|/|/|¥300.00|零钱|支付成功",
        "2024-03-18 08:00:00|转入零钱通-来自零钱|零钱通|/|/|¥200.00|零钱|支付成功",
        "2024-03-16 08:00:00|零钱提现|招商银行(1234)|/|/|¥100.00|零钱|提现已到账",
        "2024-03-12 08:00:00|零钱充值|/|/|/|¥70.00|/|充值完成",
        "2024-03-10 08:00:00|零钱充值|招商银行(1234)|/|/|¥500.00|" + card + "|充值完成",
        "2024-03-08 12:00:00|商户消费|某超市|超市购物|支出|¥50.00|零钱|支付成功",
        "2024-03-01 10:00:00|微信红包|王五|/|收入|¥1000.00|/|已存入零钱",
    });
    QTest::newRow("WeChat: top-up, withdrawal, 零钱通, credit card repaid")
        << QList<Statement> { { "wechat.csv", moves, "零钱" } } << QList<int> { 6 } << QList<int> { 0 }
        << QList<int> { 0 } << "零钱=850.00;零钱通=200.00;招商银行储蓄卡(1234)=-400.00;招商银行信用卡(5678)=300.00";
    const QByteArray wallets = alipay({
        "2024-03-25 10:00:00|信用借还|招商银行信用卡(5678)|/|信用卡还款|不计收支|500.00|余额|交易成功|"
        "2024032522001400000016|",
        "2024-03-22 10:00:00|信用借还|花呗|/|花呗主动还款-2024年03月账单|不计收支|402.00|" + card + "|还款成功|"
            + "2024032222001400000015|",
        "2024-03-20 10:00:00|投资理财|余额宝|/|余额宝-转出到余额|不计收支|300.00|余额|交易成功|"
        "2024032022001400000014|",
        "2024-03-15 10:00:00|投资理财|余额宝|/|余额宝-自动转入|不计收支|1000.00|余额|交易成功|"
        "2024031522001400000013|",
        "2024-03-08 10:00:00|日用百货|某超市|/|杂货|支出|402.00|花呗|交易成功|2024030822001400000012|SHOP0012",
        "2024-03-01 10:00:00|收入|某公司|/|工资|收入|5000.00|余额|交易成功|2024030122001400000011|",
    });
    QTest::newRow("Alipay: 余额宝 in and out, 花呗 and a credit card repaid")
        << QList<Statement> { { "alipay.csv", wallets, "支付宝" } } << QList<int> { 6 } << QList<int> { 0 }
        << QList<int> { 0 }
        << "余额=3800.00;余额宝=700.00;花呗=0.00;招商银行储蓄卡(1234)=-402.00;招商银行信用卡(5678)=500.00";
}

void TestPlatforms::monthAfterMonth()
{
    QFETCH(QList<Statement>, statements);
    QFETCH(QList<int>, booked);
    QFETCH(QList<int>, possible);
    QFETCH(QList<int>, converted);
    QFETCH(QString, balances);
    ImportFixture fixture;
    QVERIFY(fixture.isReady());
    const QStringList paths = statementsPaths(fixture, statements);
    for (int i = 0; i < statements.size(); ++i) {
        ImportSource::Settings settings;
        settings.defaultAccount = statements.at(i).account;
        QVERIFY2(fixture.read(paths.at(i), settings), qPrintable(fixture.error));
        QVERIFY2(fixture.plan->problem().isEmpty(), qPrintable(fixture.plan->problem()));
        ImportPlan::Summary summary;
        QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
        QCOMPARE(summary.unreadable, 0);
        QCOMPARE(summary.booked, booked.at(i));
        QCOMPARE(summary.possibleDuplicates, possible.at(i));
        QCOMPARE(summary.converted, converted.at(i));
    }
    QStringList accounts;
    for (const QString& part : balances.split(QLatin1Char(';')))
        accounts << part.section(QLatin1Char('='), 0, 0);
    QCOMPARE(balancesOf(accounts), balances);

    // Every statement again books nothing.
    const QString before = ImportFixture::balances();
    for (int i = 0; i < statements.size(); ++i) {
        ImportSource::Settings settings;
        settings.defaultAccount = statements.at(i).account;
        QVERIFY(fixture.read(paths.at(i), settings));
        ImportPlan::Summary summary;
        QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
        QCOMPARE(summary.booked, 0);
        QCOMPARE(summary.converted, 0);
    }
    QCOMPARE(ImportFixture::balances(), before);
}

void TestPlatforms::possibleDuplicatesLeftOut()
{
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("book.db"));
    const QString card = QStringLiteral("招商银行储蓄卡(1234)");
    const QString bankPath = dir.filePath(QStringLiteral("bank.csv"));
    const QString billPath = dir.filePath(QStringLiteral("wechat.csv"));
    QVERIFY(writeFile(bankPath, bank({ "2024-03-06,人民币,-88.00,912.00,POS消费,书店POS" })));
    QVERIFY(
        writeFile(billPath, wechat({ "2024-03-06 12:00:00|商户消费|某书店|书|支出|¥88.00|" + card + "|支付成功" })));
    ImportToolRun run = runImportTool({ QStringLiteral("--account"), card, book, bankPath });
    QCOMPARE(run.code, 0);

    // The purchase the bank listed the same day under another title: left out and counted.
    run = runImportTool({ QStringLiteral("--account"), QStringLiteral("微信"), book, billPath });
    QCOMPARE(run.code, 0);
    QVERIFY2(run.out.startsWith(QStringLiteral("已导入 0 条账目。")), qPrintable(run.out + run.err));
    QVERIFY2(run.out.contains(QStringLiteral("可能重复、没有导入的账目 1 条")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("--keep-possible-duplicates")), qPrintable(run.out));
    QCOMPARE(valueIn(book, QStringLiteral("select count(*) from tbl_bill")).toInt(), 1);

    // Booked when the user says it is another purchase.
    run = runImportTool({ QStringLiteral("--keep-possible-duplicates"), QStringLiteral("--account"),
        QStringLiteral("微信"), book, billPath });
    QCOMPARE(run.code, 0);
    QVERIFY2(run.out.startsWith(QStringLiteral("已导入 1 条账目。")), qPrintable(run.out + run.err));
    QCOMPARE(valueIn(book, QStringLiteral("select total(amount) from tbl_bill")).toDouble(), -176.0);
}

void TestPlatforms::possibleDuplicateInTheDialog()
{
    ImportFixture fixture;
    const QString card = QStringLiteral("招商银行储蓄卡(1234)");
    const QString billPath = bankBooked(fixture, { "2024-03-05,人民币,-88.00,912.00,POS消费,书店POS" },
        { "2024-03-05 12:00:00|商户消费|某书店|书|支出|¥88.00|" + card + "|支付成功",
            "2024-03-05 13:00:00|商户消费|某面馆|午饭|支出|¥25.00|零钱|支付成功" });
    QVERIFY2(!billPath.isEmpty(), qPrintable(fixture.error));

    DImport dialog;
    QVERIFY(dialog.openFile(billPath));
    QPushButton* import = dialog.findChild<QPushButton*>(QStringLiteral("pbImport"));
    QTRY_VERIFY(import->isEnabled());
    dialog.showStep(3);
    const QString info = dialog.findChild<QLabel*>(QStringLiteral("lblPreviewInfo"))->text();
    QVERIFY2(info.contains(QStringLiteral("\n可能重复、没有导入的账目 1 条")), qPrintable(info));
    // It stands unticked, beside the bill of the book it resembles.
    QTableWidget* preview = dialog.findChild<QTableWidget*>(QStringLiteral("twPreview"));
    QTableWidgetItem* status = nullptr;
    QString reason;
    for (int row = 0; row < preview->rowCount(); ++row) {
        for (int column = 0; column < preview->columnCount(); ++column) {
            const QTableWidgetItem* item = preview->item(row, column);
            if (item && item->text() == QStringLiteral("可能重复"))
                status = preview->item(row, column);
            if (item && item->text().contains(QStringLiteral("书店POS")))
                reason = item->text();
        }
    }
    QVERIFY(status);
    QVERIFY(status->flags() & Qt::ItemIsUserCheckable);
    QCOMPARE(status->checkState(), Qt::Unchecked);
    QVERIFY2(reason.contains(QStringLiteral("2024-03-05")), qPrintable(reason));
    // Ticked, it is booked with the rest.
    status->setCheckState(Qt::Checked);
    QVERIFY2(dialog.findChild<QLabel*>(QStringLiteral("lblPreviewInfo"))
                 ->text()
                 .startsWith(QStringLiteral("共 2 行：将导入 2 条")),
        qPrintable(dialog.findChild<QLabel*>(QStringLiteral("lblPreviewInfo"))->text()));
}

void TestPlatforms::billTurnedIntoTheTransfer()
{
    // The card's statement first: the wallet's top-up is an expense of the card. Then synchronised:
    // nothing is waiting to be sent and the bill has an old change stamp.
    ImportFixture fixture;
    const QString card = QStringLiteral("招商银行储蓄卡(1234)");
    const QString billPath
        = bankBooked(fixture, { "2024-03-13,人民币,-500.00,\"8,201.00\",财付通快捷支付,财付通-微信零钱充值" },
            { "2024-03-11 08:00:00|零钱充值|招商银行(1234)|/|/|¥500.00|" + card + "|充值完成",
                "2024-03-11 13:00:00|商户消费|某面馆|午饭|支出|¥25.00|零钱|支付成功" });
    QVERIFY2(!billPath.isEmpty(), qPrintable(fixture.error));
    QSqlQuery query;
    QVERIFY(query.exec(QStringLiteral("select id from tbl_bill")) && query.next());
    const QString id = query.value(0).toString();
    QVERIFY(query.exec(QStringLiteral("update tbl_bill set version='2000-01-01 00:00:00'")));
    QVERIFY(query.exec(QStringLiteral("delete from tbl_sync_pending")));

    // The dialog shows the top-up as the bill it turns into a transfer.
    {
        DImport dialog;
        QVERIFY(dialog.openFile(billPath));
        QTRY_VERIFY(dialog.findChild<QPushButton*>(QStringLiteral("pbImport"))->isEnabled());
        dialog.showStep(3);
        const QString info = dialog.findChild<QLabel*>(QStringLiteral("lblPreviewInfo"))->text();
        QVERIFY2(info.startsWith(QStringLiteral("共 2 行：将导入 1 条")), qPrintable(info));
        QVERIFY2(info.contains(QStringLiteral("\n账本中已有的 1 条账目将改为转账")), qPrintable(info));
        QTableWidget* preview = dialog.findChild<QTableWidget*>(QStringLiteral("twPreview"));
        const QList<QTableWidgetItem*> converted = preview->findItems(QStringLiteral("改为转账"), Qt::MatchExactly);
        QCOMPARE(converted.size(), 1);
        QVERIFY(!(converted.constFirst()->flags() & Qt::ItemIsUserCheckable));
        QStringList cells;
        for (int column = 0; column < preview->columnCount(); ++column)
            cells << preview->item(converted.constFirst()->row(), column)->text();
        const QString shown = cells.join(QLatin1Char('|'));
        QVERIFY2(shown.contains(QStringLiteral("2024-03-13 的“财付通-微信零钱充值”")), qPrintable(shown));
    }

    QVERIFY(fixture.read(billPath));
    ImportPlan::Summary summary;
    QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
    QVERIFY2(ImportPlan::summaryText(summary).contains(QStringLiteral("\n已有的 1 条账目改为转账")),
        qPrintable(ImportPlan::summaryText(summary)));
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 2);
    // The same bill, now the transfer, waiting to be sent.
    query.prepare(QStringLiteral("select b.kind, b.amount, a.name, t.name, b.version from tbl_bill b join tbl_account "
                                 "a on a.id=b.account_id join tbl_account t on t.id=b.to_account_id where b.id=?"));
    query.addBindValue(id);
    QVERIFY(query.exec() && query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("transfer"));
    QCOMPARE(query.value(1).toDouble(), -500.0);
    QCOMPARE(query.value(2).toString(), card);
    QCOMPARE(query.value(3).toString(), QStringLiteral("零钱"));
    QVERIFY(query.value(4).toString() != QStringLiteral("2000-01-01 00:00:00"));
    query.prepare(QStringLiteral("select count(*) from tbl_sync_pending where tbl='bill' and id=?"));
    query.addBindValue(id);
    QVERIFY(query.exec() && query.next());
    QCOMPARE(query.value(0).toInt(), 1);
    QCOMPARE(balancesOf({ card, QStringLiteral("零钱") }), QStringLiteral("招商银行储蓄卡(1234)=-500.00;零钱=475.00"));
}

namespace {

// A coat on the credit line in March, part of it refunded in April; lunch each month.
const QByteArray CoatMarch = alipay({
    "2024-03-20 10:00:00|服饰装扮|服装店|/|大衣|支出|800.00|花呗|交易成功|2024032022001400000301|SHOP0301",
    "2024-03-10 12:00:00|餐饮美食|面馆|/|午饭|支出|30.00|余额|交易成功|2024031022001400000302|SHOP0302",
});
const QByteArray CoatApril = alipay({
    "2024-04-05 12:00:00|餐饮美食|面馆|/|午饭|支出|25.00|余额|交易成功|2024040522001400000401|SHOP0401",
    "2024-04-02 10:00:00|退款|服装店|/|退款-大衣|不计收支|520.00|花呗|退款成功|2024040222001400000402|SHOP0301",
});

} // namespace

void TestPlatforms::refundBeforeItsOrder_data()
{
    QTest::addColumn<QList<Statement>>("statements");
    const Statement march { "alipay-03.csv", CoatMarch, "支付宝" };
    const Statement april { "alipay-04.csv", CoatApril, "支付宝" };
    QTest::newRow("March, then April") << QList<Statement> { march, april };
    QTest::newRow("April, then March") << QList<Statement> { april, march };
    QTest::newRow("every month twice, newest first") << QList<Statement> { april, april, march, march };
}

void TestPlatforms::refundBeforeItsOrder()
{
    // The refund is booked once, with its order, whichever month comes first; the book is the same.
    QFETCH(QList<Statement>, statements);
    ImportFixture fixture;
    QList<ImportSummary> summaries;
    QString error;
    QVERIFY2(StatementFiles::importAll(fixture, statements, &summaries, &error), qPrintable(error));
    QCOMPARE(StatementFiles::balances(), QStringLiteral("余额=-55.00;花呗=-280.00"));
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 4);
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill where title='服装店' and amount=520")), 1);
    // Nothing waits any more.
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_import_refund")), 0);

    // Read before its order, the refund waits: counted as such, not as money that moved nowhere.
    if (statements.constFirst().name == QLatin1String("alipay-04.csv")) {
        const ImportSummary& first = summaries.constFirst();
        QCOMPARE(first.booked, 1);
        QCOMPARE(first.waiting, 1);
        QCOMPARE(first.notBooked, 0);
        QVERIFY2(ImportPlan::summaryText(first).contains(QStringLiteral("等待订单的退款 1 条")),
            qPrintable(ImportPlan::summaryText(first)));
        const ImportSummary& march = summaries.constLast();
        QCOMPARE(march.booked, statements.size() == 2 ? 3 : 0);
    }
}

void TestPlatforms::refundOfAnOrderClosedLater()
{
    // April's refund waits in the book, and nowhere else: the synchronised tables know nothing of it.
    ImportFixture fixture;
    const QString april = fixture.dataDir() + QStringLiteral("alipay-04.csv");
    QVERIFY(writeFile(april, CoatApril));
    ImportSource::Settings settings;
    settings.defaultAccount = QStringLiteral("支付宝");
    QVERIFY(fixture.read(april, settings));
    ImportPlan::Summary summary;
    QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_import_refund")), 1);
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_sync_pending where tbl='bill'")), 1);

    // March as the preview shows it: the refund beside its order.
    const QString march = fixture.dataDir() + QStringLiteral("alipay-03.csv");
    QVERIFY(writeFile(march, CoatMarch));
    QVERIFY(fixture.read(march, settings));
    const QList<ImportPlan::Row>& rows = fixture.plan->rows();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(fixture.plan->text(rows.at(0), ColumnRole::Description), QStringLiteral("大衣"));
    QCOMPARE(fixture.plan->text(rows.at(1), ColumnRole::Description), QStringLiteral("退款-大衣"));
    QCOMPARE(rows.at(1).status, ImportRow::Status::New);
    QCOMPARE(rows.at(1).amount, 520.0);
    QCOMPARE(fixture.plan->text(rows.at(1), ColumnRole::Account), QStringLiteral("花呗"));
    QVERIFY2(rows.at(1).reason.contains(QStringLiteral("先前读到的退款")), qPrintable(rows.at(1).reason));

    // March exported once the coat was refunded in full: its order is closed, and the refund that
    // waited for it is no refund of a booked order.
    QVERIFY(writeFile(march,
        alipay({ "2024-03-20 10:00:00|服饰装扮|服装店|/|大衣|支出|800.00|花呗|交易关闭|"
                 "2024032022001400000301|SHOP0301" })));
    QVERIFY(fixture.read(march, settings));
    QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
    QCOMPARE(summary.booked, 0);
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_import_refund")), 0);
    QCOMPARE(StatementFiles::balances(), QStringLiteral("余额=-25.00"));
}

void TestPlatforms::refundAloneInTheDialog()
{
    // A file of nothing but a refund whose order has not come yet: importing it keeps the refund.
    ImportFixture fixture;
    const QString path = fixture.dataDir() + QStringLiteral("refund.csv");
    QVERIFY(writeFile(path,
        alipay({ "2024-04-02 10:00:00|退款|服装店|/|退款-大衣|不计收支|520.00|花呗|退款成功|2024040222001400000402|"
                 "SHOP0301" })));
    DImport dialog;
    QVERIFY(dialog.openFile(path));
    QPushButton* import = dialog.findChild<QPushButton*>(QStringLiteral("pbImport"));
    QTRY_VERIFY(import->isEnabled());
    ModalAnswerer boxes;
    boxes.expect(ModalAnswerer::titled(QStringLiteral("导入完成")), ModalAnswerer::press(QStringLiteral("确定")));
    import->click();
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_import_refund")), 1);
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 0);
}

void TestPlatforms::resetForgetsWaitingRefunds()
{
    // A book reset to its default records keeps no refund of a file imported before: its order,
    // imported after the reset, is booked alone.
    ImportFixture fixture;
    QList<ImportSummary> summaries;
    QString error;
    QVERIFY2(StatementFiles::importAll(fixture, { { "alipay-04.csv", CoatApril, "支付宝" } }, &summaries, &error),
        qPrintable(error));
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_import_refund")), 1);
    QVERIFY(BookReset::resetBook());
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_import_refund")), 0);
    QVERIFY2(StatementFiles::importAll(fixture, { { "alipay-03.csv", CoatMarch, "支付宝" } }, &summaries, &error),
        qPrintable(error));
    QCOMPARE(StatementFiles::balances(), QStringLiteral("余额=-30.00;花呗=-800.00"));
}

QTEST_MAIN(TestPlatforms)
#include "tst_platforms.moc"
