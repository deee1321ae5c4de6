// Statements and other programs' files booked into a book: the fixtures, duplicates, bad input,
// names mapped, the order of day and month, and the booking as one whole after a backup.
#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTest>

#include "bills/exporthelper.h"
#include "data/constants.h"
#include "data/maccount.h"
#include "data/mbill.h"
#include "importfixture.h"

namespace {

using Order = ValueParser::DateOrder;

// Joins dir and name with no separator between them, so dir must already end in one, as the
// fixture's data folder does; the path written is what the test then hands to read().
QString writeTemp(const QString& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir + name;
    writeFile(path, bytes);
    return path;
}

// Only the file names in the data folder's backup folder are listed; fixtures() counts them before
// and after a booking to check that one booking adds one backup.
QStringList backups(const QString& dataDir)
{
    return QDir(dataDir + QStringLiteral("backup")).entryList(QDir::Files);
}

// Totals per category, sub-category and month, as the analyses group them.
QString categoryTotals()
{
    // The totals are keyed by names, not ids, so two books whose records got different ids still
    // compare equal. The left joins keep transfers and loans, which have no category, under empty
    // names. Rounding to cents in SQL and again in the formatting keeps float noise out of the
    // comparison.
    QSqlQuery query;
    query.exec(
        QStringLiteral("select coalesce(c.name,''), coalesce(s.name,''), b.month, b.kind, round(total(b.amount),2) "
                       "from tbl_bill b left join tbl_category c on c.id=b.category_id left join "
                       "tbl_sub_category s on s.id=b.sub_category_id group by 1,2,3,4 order by 1,2,3,4"));
    QStringList rows;
    while (query.next())
        rows << QStringLiteral("%1/%2/%3/%4=%5")
                    .arg(query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                        query.value(3).toString(), QString::number(query.value(4).toDouble(), 'f', 2));
    return rows.join(QLatin1Char('\n'));
}

// The index of the plan's missing name of type for which matches is true, or -1.
int missingName(
    const ImportPlan& plan, ImportPlan::NameType type, const std::function<bool(const ImportPlan::Name&)>& matches)
{
    // Only the first match is returned, and its index into missingNames() is the index that
    // mapName() takes.
    const QList<ImportPlan::MissingName>& missing = plan.missingNames();
    for (int i = 0; i < missing.size(); ++i) {
        if (missing.at(i).name.type == type && matches(missing.at(i).name))
            return i;
    }
    return -1;
}

} // namespace

// QTest runs each private slot in the order declared and feeds a slot the rows of its _data slot;
// each test slot builds its own ImportFixture.
class TestImportPlan : public QObject {
    Q_OBJECT

private slots:
    void fixtures_data();
    void fixtures();
    void csvRowsFieldByField();
    void qifTransfersAndSplits();
    void duplicates();
    void asTheFileSays_data();
    void asTheFileSays();
    void badFiles_data();
    void badFiles();
    void badRows_data();
    void badRows();
    void hostileNames();
    void changingFile_data();
    void changingFile();
    void pathologicalFiles_data();
    void pathologicalFiles();
    void tooLarge();
    void wholeOrNothing();
    void failedBackupBooksNothing();
    void mappedNames();
    void dateOrderAsked();
    void roundTrip();
    void accountKey_data();
    void accountKey();
};

void TestImportPlan::fixtures_data()
{
    // The fixture file's name, which ImportFixture::fixture() turns into a path.
    QTest::addColumn<QString>("file");
    // Handed to the read as Settings::defaultAccount; left empty where the file is read without
    // one.
    QTest::addColumn<QString>("defaultAccount");
    QTest::addColumn<int>("booked");
    // Every account after booking as "name=balance", joined by semicolons, in the form
    // ImportFixture::balances() returns.
    QTest::addColumn<QString>("balances");
    // The encoding name the source reports for the bytes, compared with source.encoding().
    QTest::addColumn<QString>("encoding");

    // A bank statement in GB18030 on the given default account: its four bills move 我的银行卡 to
    // 11096.50 and leave 我的钱包 at zero.
    QTest::newRow("gb18030 statement") << "bank-gb18030.csv" << QStringLiteral("我的银行卡") << 4
                                       << QStringLiteral("我的钱包=0.00;我的银行卡=11096.50") << "GB18030";
    QTest::newRow("utf-8, income and expense columns")
        << "statement-utf8.csv" << QString() << 4
        << QStringLiteral("交通卡=-100.00;我的钱包=0.00;我的银行卡=0.00;招商银行=8383.60") << "UTF-8";
    QTest::newRow("utf-8 with bom, semicolons, decimal commas")
        << "semicolon-bom.csv" << QStringLiteral("我的钱包") << 3 << QStringLiteral("我的钱包=719.54;我的银行卡=0.00")
        << "UTF-8";
    QTest::newRow("utf-16, tabs, own export")
        << "own-utf16.tsv" << QString() << 3 << QStringLiteral("我的钱包=158.00;我的银行卡=-500.00") << "UTF-16LE";
    QTest::newRow("quoted fields") << "quoted.csv" << QStringLiteral("我的钱包") << 3
                                   << QStringLiteral("我的钱包=4.50;我的银行卡=0.00") << "UTF-8";
    // The QIF brings two accounts of its own, Checking and Visa, which the booking adds beside the
    // book's 我的钱包 and 我的银行卡.
    QTest::newRow("qif, two accounts") << "accounts.qif" << QString() << 5
                                       << QStringLiteral("Checking=2080.00;Visa=255.00;我的钱包=0.00;我的银行卡=0.00")
                                       << "UTF-8";
    QTest::newRow("qif, cash, month first") << "cash-mdy.qif" << QStringLiteral("我的钱包") << 3
                                            << QStringLiteral("我的钱包=83.50;我的银行卡=0.00") << "UTF-8";
}

void TestImportPlan::fixtures()
{
    QFETCH(QString, file);
    QFETCH(QString, defaultAccount);
    QFETCH(int, booked);
    ImportFixture fixture;
    QVERIFY(fixture.isReady());
    ImportSource::Settings settings;
    settings.defaultAccount = defaultAccount;
    QVERIFY2(fixture.read(ImportFixture::fixture(file), settings), qPrintable(fixture.error));
    // QTEST takes the expected encoding from the current row's "encoding" column.
    QTEST(fixture.source.encoding(), "encoding");
    // An empty problem() means nothing in the plan stops the booking.
    QVERIFY2(fixture.plan->problem().isEmpty(), qPrintable(fixture.plan->problem()));
    QCOMPARE(fixture.plan->count(ImportPlan::Status::New), booked);
    QCOMPARE(fixture.plan->count(ImportPlan::Status::Unreadable), 0);

    // Counts taken before booking let the checks hold for whatever bills and backups the fresh
    // book already has.
    const int billsBefore = ImportFixture::count(QStringLiteral("tbl_bill"));
    const int backupsBefore = int(backups(fixture.dataDir()).size());
    ImportPlan::Summary summary;
    QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
    QCOMPARE(summary.booked, booked);
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), billsBefore + booked);
    QCOMPARE(int(backups(fixture.dataDir()).size()), backupsBefore + 1);
    // entryList gives bare file names, so the summary's backupName must be the name alone for this
    // to match.
    QVERIFY(backups(fixture.dataDir()).contains(summary.backupName));
    // The closing box names the backup and does not promise more of a restore than it gives once the
    // book has been synchronised: the service hands the imported bills back.
    const QString closing = ImportPlan::summaryText(summary);
    QVERIFY2(closing.contains(summary.backupName) && closing.contains(QStringLiteral("请在同步之前恢复")),
        qPrintable(closing));
    // Each booked bill has moved its account's amount, and the accounts the file named now exist
    // with the expected balances.
    QTEST(ImportFixture::balances(), "balances");
    // Every new record has an id of its own, the way a record entered by hand gets one.
    QCOMPARE(scalar(QStringLiteral("select count(*) from tbl_bill where length(id)<>36")).toInt(), 0);
    QCOMPARE(scalar(QStringLiteral("select count(*) from tbl_bill where version is null")).toInt(), 0);

    // The same file once more books nothing.
    QVERIFY(fixture.read(ImportFixture::fixture(file), settings));
    // Each row now finds its own bill in the book, so every row that was New before turns
    // Duplicate.
    QCOMPARE(fixture.plan->count(ImportPlan::Status::New), 0);
    QCOMPARE(fixture.plan->count(ImportPlan::Status::Duplicate), booked);
    QVERIFY(fixture.book(&summary));
    // Booking a plan with nothing new still succeeds and books zero bills.
    QCOMPARE(summary.booked, 0);
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), billsBefore + booked);
}

void TestImportPlan::csvRowsFieldByField()
{
    ImportFixture fixture;
    ImportSource::Settings settings;
    settings.defaultAccount = QStringLiteral("我的银行卡");
    QVERIFY(fixture.read(ImportFixture::fixture(QStringLiteral("bank-gb18030.csv")), settings));
    const QList<ImportPlan::Row>& rows = fixture.plan->rows();
    // text() gives the value a row carries for a column role, after any defaults and mappings the
    // plan applies.
    QCOMPARE(rows.size(), 4);
    const ImportPlan::Row& pay = rows.at(2);
    QCOMPARE(pay.line, 4);
    QCOMPARE(pay.date, QDate(2023, 3, 5));
    // The row's kind follows its amount here: 12500.0 is income, and -88.0 below is expense.
    QCOMPARE(pay.kind, QStringLiteral("income"));
    QCOMPARE(pay.amount, 12500.0);
    // The row's account comes out as the settings' default account.
    QCOMPARE(fixture.plan->text(pay, ColumnRole::Account), QStringLiteral("我的银行卡"));
    QCOMPARE(fixture.plan->text(pay, ColumnRole::Title), QStringLiteral("星辰科技有限公司"));
    QCOMPARE(fixture.plan->text(pay, ColumnRole::Description), QStringLiteral("三月工资"));
    QCOMPARE(fixture.plan->text(pay, ColumnRole::Category), QStringLiteral("未分类"));
    QCOMPARE(fixture.plan->text(pay, ColumnRole::SubCategory), QStringLiteral("未分类"));
    const ImportPlan::Row& shop = rows.at(3);
    QCOMPARE(shop.kind, QStringLiteral("expense"));
    QCOMPARE(shop.amount, -88.0);

    // The header's categories: an existing pair, a new sub-category under an existing category.
    QVERIFY(fixture.read(ImportFixture::fixture(QStringLiteral("statement-utf8.csv"))));
    const ImportPlan::Row& power = fixture.plan->rows().at(1);
    QCOMPARE(fixture.plan->text(power, ColumnRole::Category), QStringLiteral("日常居家"));
    QCOMPARE(fixture.plan->text(power, ColumnRole::SubCategory), QStringLiteral("水电煤气"));
    QCOMPARE(power.amount, -156.3);
    ImportPlan::Summary summary;
    QVERIFY(fixture.book(&summary));
    // 招商银行, 交通卡, the income category 未分类 with its sub-category of that name, and 交通出行's own
    // sub-category for its one level.
    QCOMPARE(summary.createdNames, 5);
    // The bill lands on the book's existing records '03' and '09' for 日常居家/水电煤气, and month is year
    // times 100 plus month: 2023 * 100 + 4 = 202304.
    QCOMPARE(scalar(QStringLiteral("select count(*) from tbl_bill where category_id='03' and sub_category_id='09' and "
                                   "amount=-156.3 and date='2023-04-03' and month=202304 and title='电费'"))
                 .toInt(),
        1);
    // A category given on one level gets a sub-category of its own name, and the join on
    // s.category_id checks it sits under that very category.
    QCOMPARE(scalar(QStringLiteral("select c.name || '/' || s.name from tbl_bill b join tbl_category c on "
                                   "c.id=b.category_id join tbl_sub_category s on s.id=b.sub_category_id and "
                                   "s.category_id=c.id where b.title='地铁充值'"))
                 .toString(),
        QStringLiteral("交通出行/交通出行"));
    // An account the import makes for a CSV gets the kind "other", where the QIF below gives its
    // accounts other kinds.
    QCOMPARE(scalar(QStringLiteral("select kind from tbl_account where name='招商银行'")).toString(),
        QStringLiteral("other"));
}

void TestImportPlan::qifTransfersAndSplits()
{
    ImportFixture fixture;
    QVERIFY(fixture.read(ImportFixture::fixture(QStringLiteral("accounts.qif"))));
    // The two halves of one transfer, one in each account's section, are paired into a single
    // record.
    QCOMPARE(fixture.source.pairedTransfers(), 1);
    // The order found in the file itself is day before month.
    QCOMPARE(fixture.plan->fileDateOrder(), Order::DayMonth);
    const QList<ImportPlan::Row>& rows = fixture.plan->rows();
    QCOMPARE(rows.size(), 5);
    const ImportPlan::Row& transfer = rows.at(1);
    QCOMPARE(transfer.kind, QStringLiteral("transfer"));
    QCOMPARE(fixture.plan->text(transfer, ColumnRole::Account), QStringLiteral("Checking"));
    QCOMPARE(fixture.plan->text(transfer, ColumnRole::ToAccount), QStringLiteral("Visa"));
    QCOMPARE(transfer.amount, -300.0);
    // Each split is a bill of its own, on the transaction's date and payee.
    QCOMPARE(rows.at(2).line, rows.at(3).line);
    QCOMPARE(fixture.plan->text(rows.at(2), ColumnRole::Category), QStringLiteral("Food"));
    QCOMPARE(fixture.plan->text(rows.at(2), ColumnRole::SubCategory), QStringLiteral("Groceries"));
    QCOMPARE(fixture.plan->text(rows.at(2), ColumnRole::Description), QStringLiteral("Food"));
    QCOMPARE(fixture.plan->text(rows.at(3), ColumnRole::Category), QStringLiteral("Household"));
    QCOMPARE(rows.at(3).amount, -30.0);
    QCOMPARE(fixture.plan->text(rows.at(3), ColumnRole::Title), QStringLiteral("Supermarket"));
    // The class after "/" is no part of the category; day before month: 03/01 is the third of January.
    QCOMPARE(fixture.plan->text(rows.at(4), ColumnRole::Category), QStringLiteral("Entertainment"));
    QCOMPARE(rows.at(4).date, QDate(2023, 1, 3));
    // "Income" only says what the bill's kind says.
    QCOMPARE(fixture.plan->text(rows.at(0), ColumnRole::Category), QStringLiteral("Salary"));
    QCOMPARE(fixture.plan->text(rows.at(0), ColumnRole::SubCategory), QStringLiteral("Salary"));

    // Read again as the dialog does after a change (here the date order), from the bytes kept,
    // not the text: the same records.
    QString error;
    ImportSource::Settings again;
    again.dateOrder = Order::MonthDay;
    QVERIFY2(fixture.source.parse(again, &error), qPrintable(error));
    // Under month-first the same five records still come out from the kept bytes.
    QCOMPARE(fixture.source.records().size(), 5);
    QCOMPARE(fixture.source.records().at(4).value(ColumnRole::Title), QStringLiteral("Cinema"));
    again.dateOrder = Order::DayMonth;
    QVERIFY2(fixture.source.parse(again, &error), qPrintable(error));
    // The plan is rebuilt from the reparsed source with day-month order, and the fifth row's 03/01
    // is again the third of January.
    fixture.plan->build(fixture.source, Order::DayMonth, QString());
    QCOMPARE(fixture.plan->rows().size(), 5);
    QCOMPARE(fixture.plan->rows().at(4).date, QDate(2023, 1, 3));

    ImportPlan::Summary summary;
    QVERIFY(fixture.book(&summary));
    // The kinds the booking gives the QIF's two accounts: Visa credit, Checking card.
    QCOMPARE(
        scalar(QStringLiteral("select kind from tbl_account where name='Visa'")).toString(), QStringLiteral("credit"));
    QCOMPARE(scalar(QStringLiteral("select kind from tbl_account where name='Checking'")).toString(),
        QStringLiteral("card"));
    // The paired transfer is booked once, not once per account section.
    QCOMPARE(scalar(QStringLiteral("select count(*) from tbl_bill where kind='transfer'")).toInt(), 1);
}

void TestImportPlan::duplicates()
{
    ImportFixture fixture;
    // Two identical coffees and a tea, all on the same date with the same amount.
    const QByteArray text
        = "date,amount,title\n2023-01-05,-4.50,Coffee\n2023-01-05,-4.50,Coffee\n2023-01-05,-4.50,Tea\n";
    const QString path = writeTemp(fixture.dataDir(), QStringLiteral("twice.csv"), text);
    ImportSource::Settings settings;
    settings.defaultAccount = QStringLiteral("我的钱包");
    // The book has one of the two coffees: the other one and the tea are new.
    QVERIFY(
        execAll({ QStringLiteral("insert into tbl_bill (id,amount,description,date,month,category_id,"
                                 "sub_category_id,account_id,to_account_id,borrower_id,member_id,title,kind) values "
                                 "('c1',-4.5,'','2023-01-05',202301,'01','01','01','','','','Coffee','expense')") }));
    QVERIFY(fixture.read(path, settings));
    // Matching counts bills: the book's one coffee answers for one coffee row only, so one row is
    // Duplicate while the second coffee and the tea are New.
    QCOMPARE(fixture.plan->count(ImportPlan::Status::New), 2);
    QCOMPARE(fixture.plan->count(ImportPlan::Status::Duplicate), 1);
    // It is the first coffee row that is marked duplicate, with the reason shown to the user; the
    // second stays New.
    QCOMPARE(fixture.plan->rows().at(0).reason, QStringLiteral("账本中已有相同的账目"));
    QCOMPARE(fixture.plan->rows().at(1).status, ImportPlan::Status::New);
    // preview() counts what a booking would book now, before any ticking.
    QCOMPARE(fixture.plan->preview().booked, 2);
    // A ticked duplicate is booked too.
    fixture.plan->setTicked(0, true);
    ImportPlan::Summary summary;
    QVERIFY(fixture.book(&summary));
    QCOMPARE(summary.booked, 3);
    // The one coffee already there plus the three booked gives four bills.
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 4);

    // Three coffees in the book answer for both rows of the file.
    QVERIFY(fixture.read(path, settings));
    // Now three coffees in the book cover both coffee rows and the booked tea covers the tea row.
    QCOMPARE(fixture.plan->count(ImportPlan::Status::New), 0);
    QCOMPARE(fixture.plan->rows().at(1).reason, QStringLiteral("账本中已有相同的账目"));
}

void TestImportPlan::asTheFileSays_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    // Settings::preset for the read; only the skrooge row gives one.
    QTest::addColumn<QString>("preset");
    // What the book holds afterwards: the bills booked, their sum, "category/sub-category" of each
    // (sorted, distinct) and each bill's "kind account>to-account amount description" (sorted).
    QTest::addColumn<int>("booked");
    QTest::addColumn<QString>("total");
    QTest::addColumn<QString>("categories");
    QTest::addColumn<QString>("bills");
    // A text the closing box must hold, or empty.
    QTest::addColumn<QString>("said");

    // Rows alike inside one file are all booked, and transfers that differ only in their
    // to-account are distinct bills; "餐饮:咖啡" splits at the colon into two levels. Total: -4.50 * 2
    // - 50 * 2 - 10 * 2 = -129.00. Each bill line ends in a space since no row fills the
    // description.
    QTest::newRow("twins") << "twins.csv"
                           << QByteArray("date,amount,account,to-account,category,title\n"
                                         "2023-01-05,-4.50,我的钱包,,餐饮:咖啡,Coffee\n"
                                         "2023-01-05,-4.50,我的钱包,,餐饮:咖啡,Coffee\n"
                                         "2023-01-06,-50,我的钱包,我的银行卡,,Move\n"
                                         "2023-01-06,-50,我的钱包,储蓄卡,,Move\n"
                                         "2023-01-07,-10,我的钱包,,餐饮:午餐,Shop\n"
                                         "2023-01-07,-10,我的钱包,,日用:纸巾,Shop\n")
                           << QString() << 6 << "-129.00" << QStringLiteral("日用/纸巾,餐饮/午餐,餐饮/咖啡")
                           << QStringLiteral("expense 我的钱包> -10.00 ;expense 我的钱包> -10.00 ;"
                                             "expense 我的钱包> -4.50 ;expense 我的钱包> -4.50 ;"
                                             "transfer 我的钱包>储蓄卡 -50.00 ;transfer 我的钱包>我的银行卡 -50.00 ")
                           << QString();
    // A split whose two parts are equal makes two bills of -20.00, each with a one-level category
    // that gets a sub-category of its own name.
    QTest::newRow("split of two equal parts")
        << "equal.qif" << QByteArray("!Type:Cash\nD2023-02-01\nT-40.00\nPMarket\nSFood\n$-20.00\nSFood\n$-20.00\n^\n")
        << QString() << 2 << "-40.00" << QStringLiteral("Food/Food")
        << QStringLiteral("expense 我的钱包> -20.00 ;expense 我的钱包> -20.00 ") << QString();
    // Parts of -30.00 and -20.00 sum to -50.00 against a total of -100.00, so a third bill takes
    // the -50.00 gap under 未分类; the transaction's memo Weekly becomes each bill's description.
    QTest::newRow("split short of its total")
        << "short.qif"
        << QByteArray("!Type:Cash\nD2023-02-01\nT-100.00\nPMarket\nMWeekly\nSFood\n$-30.00\nSHome\n$-20.00\n^\n")
        << QString() << 3 << "-100.00" << QStringLiteral("Food/Food,Home/Home,未分类/未分类")
        << QStringLiteral("expense 我的钱包> -20.00 Weekly;expense 我的钱包> -30.00 Weekly;"
                          "expense 我的钱包> -50.00 Weekly")
        << QStringLiteral("第 2 行：拆分各部分合计 -50.00，与总额 -100.00 相差 -50.00，差额记为“未分类”");
    QTest::newRow("split with an unreadable part")
        << "broken.qif"
        << QByteArray("!Type:Cash\nD2023-02-01\nT-50.00\nPMarket\nSFood\n$-30.00\nSHome\n$-2O.00\n^\n"
                      "D2023-02-02\nT-5.00\nPBus\n^\n")
        << QString() << 1 << "-5.00" << QStringLiteral("未分类/未分类") << QStringLiteral("expense 我的钱包> -5.00 ")
        << QStringLiteral("第 2 行：拆分的第 2 部分：金额“-2O.00”无法识别");
    // A control character in a part's category drops the whole split transaction, so nothing is
    // booked and the total over no rows prints 0.00.
    QTest::newRow("split with a part whose name cannot be a record")
        << "control.qif"
        << QByteArray("!Type:Cash\nD2023-02-01\nT-50.00\nPMarket\nMThe weekly shopping at the market on the "
                      "first day of the month, with the whole family\nSFood\n$-30.00\nSHo\x01me\n$-20.00\n^\n")
        << QString() << 0 << "0.00" << QString() << QString() << QStringLiteral("拆分的另一部分无法读取");
    // Dates here are month first. Each Checking half pairs with a Savings half one and three days
    // later, though the payees differ, so four halves make two transfers of -300.00; transfers
    // carry no category, hence no categories.
    QTest::newRow("transfer halves a day apart, payees differ")
        << "transfer.qif"
        << QByteArray("!Account\nNChecking\nTBank\n^\n!Type:Bank\nD01/30/2023\nT-300.00\nPTo savings\n"
                      "L[Savings]\n^\nD02/03/2023\nT-300.00\nPTo savings again\nL[Savings]\n^\n"
                      "!Account\nNSavings\nTBank\n^\n!Type:Bank\nD01/31/2023\nT300.00\nPFrom checking\n"
                      "L[Checking]\n^\nD02/06/2023\nT300.00\nPChecking\nL[Checking]\n^\n")
        << QString() << 2 << "-600.00" << QString()
        << QStringLiteral("transfer Checking>Savings -300.00 ;transfer Checking>Savings -300.00 ") << QString();
    // With the skrooge preset, " > " parts the levels, and of three levels the last two are kept:
    // Housing > Rent > Flat becomes Rent/Flat. The file's account Cash is used over the default.
    QTest::newRow("skrooge categories") << "skrooge.csv"
                                        << QByteArray("date,account,payee,comment,category,amount\n"
                                                      "2023-03-01,Cash,Shop,,Food > Groceries,-12.00\n"
                                                      "2023-03-02,Cash,Rent,,Housing > Rent > Flat,-500.00\n")
                                        << QStringLiteral("skrooge") << 2 << "-512.00"
                                        << QStringLiteral("Food/Groceries,Rent/Flat")
                                        << QStringLiteral("expense Cash> -12.00 ;expense Cash> -500.00 ") << QString();
    // A leading Expense, Expenses, Income or 支出 level is dropped: Expense:Housing:Rent gives
    // Housing/Rent, and Expenses:Groceries leaves one level, so Groceries/Groceries. Total: -700 -
    // 8 - 9 + 900 = 183.00.
    QTest::newRow("gnucash and kmymoney categories")
        << "levels.csv"
        << QByteArray("date,amount,category,title\n2023-03-01,-700,Expense:Housing:Rent,a\n"
                      "2023-03-02,-8,Expenses:Groceries,b\n2023-03-03,-9,支出:餐饮:午餐,c\n"
                      "2023-03-04,900,Income:Salary,d\n")
        << QString() << 4 << "183.00" << QStringLiteral("Groceries/Groceries,Housing/Rent,Salary/Salary,餐饮/午餐")
        << QStringLiteral("expense 我的钱包> -700.00 ;expense 我的钱包> -8.00 ;expense 我的钱包> -9.00 ;"
                          "income 我的钱包> 900.00 ")
        << QString();
    QTest::newRow("over-long names shortened")
        << "long.csv"
        << QByteArray("date,amount,category,member,title\n"
                      "2023-03-01,-1,Entertainment and Recreation:Concerts and Theatre,,a\n"
                      "2023-03-02,-2,Entertainment and Recreation:Concerts and Theatre,Grandmother Elisabeth Smith,b\n")
        << QString() << 2 << "-3.00" << QStringLiteral("Entertainment and Re/Concerts and Theatre")
        << QStringLiteral("expense 我的钱包> -1.00 ;expense 我的钱包> -2.00 ")
        << QStringLiteral("第 2 行：名称“Entertainment and Recreation…”超过20个字符，记为“Entertainment and Re”");
    // "1.2.3" is unreadable and the 14-digit amount is out of range, so three of five rows are
    // booked. The expected amounts show halves rounded away from zero on the decimal text: -1.005
    // to -1.01, -0.125 to -0.13, and "-1,234.565" with its thousands comma to -1234.57. Total
    // -1235.71.
    QTest::newRow("malformed amounts")
        << "amounts.csv"
        << QByteArray("date,amount,title\n2023-03-01,1.2.3,a\n2023-03-02,99999999999999,b\n"
                      "2023-03-03,-1.005,c\n2023-03-04,-0.125,d\n2023-03-05,\"-1,234.565\",e\n")
        << QString() << 3 << "-1235.71" << QStringLiteral("未分类/未分类")
        << QStringLiteral("expense 我的钱包> -0.13 ;expense 我的钱包> -1.01 ;expense 我的钱包> -1234.57 ")
        << QStringLiteral("第 2 行：金额“1.2.3”无法识别\n第 3 行：金额“99999999999999”超出范围");
    // Nothing moved on a row of 0.00; "/" where a platform has nothing to say; one level given twice.
    QTest::newRow("zero amounts and placeholders")
        << "placeholders.csv"
        << QByteArray("date,amount,category,subcategory,title,description\n2023-03-01,0.00,餐饮,,/,/\n"
                      "2023-03-02,-5.00,餐饮美食,餐饮美食,面馆,/\n2023-03-03,-6.00,/,/,/,牛肉面\n")
        << QString() << 2 << "-11.00" << QStringLiteral("未分类/未分类,餐饮美食/餐饮美食")
        << QStringLiteral("expense 我的钱包> -5.00 ;expense 我的钱包> -6.00 牛肉面")
        << QStringLiteral("没有动用资金、不记账的行 1 条：金额为0 1 条。");
    // The file is read with no preset: 摘要 becomes each bill's description, and with no category
    // column each bill is 未分类.
    QTest::newRow("bank statement memo") << "bank.csv"
                                         << QByteArray("交易日期,交易金额,对方户名,摘要\n"
                                                       "2023-03-01,-25.00,兰州拉面,午饭\n2023-03-02,-3.00,地铁,通勤\n")
                                         << QString() << 2 << "-28.00" << QStringLiteral("未分类/未分类")
                                         << QStringLiteral("expense 我的钱包> -25.00 午饭;expense 我的钱包> -3.00 通勤")
                                         << QString();
}

void TestImportPlan::asTheFileSays()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, preset);
    QFETCH(int, booked);
    QFETCH(QString, said);
    ImportFixture fixture;
    const QString path = writeTemp(fixture.dataDir(), name, bytes);
    ImportSource::Settings settings;
    // Rows naming no account go to 我的钱包, which is why most expected bills name it.
    settings.defaultAccount = QStringLiteral("我的钱包");
    settings.preset = preset;
    QVERIFY2(fixture.read(path, settings), qPrintable(fixture.error));
    QVERIFY2(fixture.plan->problem().isEmpty(), qPrintable(fixture.plan->problem()));
    // The preview's count must equal what the booking then books.
    QCOMPARE(fixture.plan->preview().booked, booked);
    ImportPlan::Summary summary;
    QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
    const QString text = ImportPlan::summaryText(summary);
    QVERIFY2(text.startsWith(QStringLiteral("已导入 %1 条账目。").arg(booked)), qPrintable(text));
    QVERIFY2(text.contains(said), qPrintable(text));

    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), booked);
    // Adding 0.0 turns a negative zero into positive zero, so a total of zero prints 0.00.
    QTEST(QString::number(scalar(QStringLiteral("select total(amount) from tbl_bill")).toDouble() + 0.0, 'f', 2),
        "total");
    QSqlQuery query;
    // Only bills with a category pass the inner join, and the sub-category must belong to that
    // category; coalesce leaves a bare category name where no such sub-category is found.
    QVERIFY(query.exec(
        QStringLiteral("select distinct c.name || coalesce('/' || s.name, '') from tbl_bill b join tbl_category c on "
                       "c.id=b.category_id left join tbl_sub_category s on s.id=b.sub_category_id and "
                       "s.category_id=c.id order by 1")));
    QStringList categories;
    while (query.next())
        categories << query.value(0).toString();
    QTEST(categories.join(QLatin1Char(',')), "categories");
    // One line per bill: kind, account>to-account, amount to two places, then description. Sorting
    // by the whole string sets the order of the expected list.
    QVERIFY(query.exec(QStringLiteral(
        "select b.kind || ' ' || a.name || '>' || coalesce(t.name,'') || ' ' || printf('%.2f', b.amount) || ' ' || "
        "b.description from tbl_bill b join tbl_account a on a.id=b.account_id left join tbl_account t on "
        "t.id=b.to_account_id order by 1")));
    QStringList bills;
    while (query.next())
        bills << query.value(0).toString();
    QTEST(bills.join(QLatin1Char(';')), "bills");

    // The same file once more books nothing.
    QVERIFY(fixture.read(path, settings));
    // The second read previews nothing to book, before the booking confirms it.
    QCOMPARE(fixture.plan->preview().booked, 0);
    QVERIFY(fixture.book(&summary));
    QCOMPARE(summary.booked, 0);
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), booked);
}

void TestImportPlan::badFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("文件是空的。");
    // A PNG signature followed by 2048 bytes running through every byte value, NUL included.
    QByteArray binary("\x89PNG\r\n\x1a\n");
    for (int i = 0; i < 2048; ++i)
        binary += char(i % 256);
    QTest::newRow("binary") << binary << QStringLiteral("这不是一个文本文件。");
    // The amount field is made of bytes that leave the file's encoding undetected.
    QTest::newRow("undetectable encoding") << QByteArray("date,amount\n2023-01-05,\xFF\xFE\xFF\xFF\n")
                                           << QStringLiteral("无法识别文件的编码，请选择文件的编码。");
    // A header with no rows gets its own message, apart from an empty file.
    QTest::newRow("header only") << QByteArray("date,amount\n")
                                 << QStringLiteral("文件里只有标题行，没有可以导入的账目。");
    // Lines that are empty or hold only spaces count as no content, whatever their line endings.
    QTest::newRow("blank lines") << QByteArray("\n\r\n  \n") << QStringLiteral("文件里没有可以导入的账目。");
}

void TestImportPlan::badFiles()
{
    QFETCH(QByteArray, bytes);
    ImportFixture fixture;
    const QString path = writeTemp(fixture.dataDir(), QStringLiteral("bad.csv"), bytes);
    // read() fails and sets error to the exact message of the row.
    QVERIFY(!fixture.read(path));
    QTEST(fixture.error, "error");
}

void TestImportPlan::badRows_data()
{
    // Each row is placed between two good rows under a three-column header.
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("reason");
    // A short row is reported by its field count against the header's.
    QTest::newRow("too few fields") << QByteArray("2023-01-05,-3") << QStringLiteral("只有 2 个字段，应有 3 个");
    QTest::newRow("amount abc") << QByteArray("2023-01-05,abc,x") << QStringLiteral("金额“abc”无法识别");
    // 2023-02-30 has the shape of a date but no such day.
    QTest::newRow("no such day") << QByteArray("2023-02-30,-3,x") << QStringLiteral("日期“2023-02-30”不存在");
    QTest::newRow("no date") << QByteArray(",-3,x") << QStringLiteral("没有日期");
    QTest::newRow("no amount") << QByteArray("2023-01-05,,x") << QStringLiteral("没有金额");
}

void TestImportPlan::badRows()
{
    QFETCH(QByteArray, row);
    QFETCH(QString, reason);
    ImportFixture fixture;
    const QString path = writeTemp(fixture.dataDir(), QStringLiteral("rows.csv"),
        "date,amount,title\n2023-01-04,-1,good\n" + row + "\n2023-01-06,-2,good too\n");
    ImportSource::Settings settings;
    settings.defaultAccount = QStringLiteral("我的钱包");
    QVERIFY(fixture.read(path, settings));
    QCOMPARE(fixture.plan->count(ImportPlan::Status::Unreadable), 1);
    // The bad row is plan row 1; the good rows around it stay readable.
    QCOMPARE(fixture.plan->rows().at(1).reason, reason);
    ImportPlan::Summary summary;
    QVERIFY(fixture.book(&summary));
    QCOMPARE(summary.booked, 2);
    QCOMPARE(summary.unreadable, 1);
    // unreadableRows pairs a file line with its reason; the first pair's line is 3.
    QCOMPARE(summary.unreadableRows.first().first, 3);
    const QString text = ImportPlan::summaryText(summary);
    // The closing box writes each unreadable row as "第 N 行：" followed by its reason.
    QVERIFY2(text.contains(QStringLiteral("第 3 行：") + reason), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("已导入 2 条账目。")));
}

void TestImportPlan::hostileNames()
{
    ImportFixture fixture;
    // 10,000 characters, far over the 20-character limit on names.
    const QString longName(10000, QLatin1Char('x'));
    const QByteArray text = "date,amount,category,title\n"
                            "2023-01-01,-1,O'Brien,quote\n"
                            "2023-01-02,-2,<script>alert(1)</script>,script\n"
                            "2023-01-03,-3,\"two\nlines\",break\n"
                            "2023-01-04,-4,"
        + longName.toUtf8()
        + ",long\n"
          "2023-01-05,-5,');drop table x;--,sql\n";
    const QString path = writeTemp(fixture.dataDir(), QStringLiteral("names.csv"), text);
    ImportSource::Settings settings;
    settings.defaultAccount = QStringLiteral("我的钱包");
    QVERIFY(fixture.read(path, settings));
    const QList<ImportPlan::Row>& rows = fixture.plan->rows();
    QCOMPARE(rows.at(0).status, ImportPlan::Status::New);
    // "/" parts a category from its sub-category, whatever else the name holds.
    QCOMPARE(fixture.plan->text(rows.at(1), ColumnRole::Category), QStringLiteral("<script>alert(1)<"));
    QCOMPARE(fixture.plan->text(rows.at(1), ColumnRole::SubCategory), QStringLiteral("script>"));
    // A quoted field spanning two lines makes its row unreadable, with a reason about the line
    // break.
    QCOMPARE(rows.at(2).status, ImportPlan::Status::Unreadable);
    QVERIFY(rows.at(2).reason.contains(QStringLiteral("换行")));
    // An over-long name is cut to the limit, and the closing box says so briefly.
    QCOMPARE(rows.at(3).status, ImportPlan::Status::New);
    QCOMPARE(fixture.plan->text(rows.at(3), ColumnRole::Category), QString(20, QLatin1Char('x')));
    // Only the over-long row adds a note, and the note stays under 80 characters rather than
    // quoting the whole name.
    QCOMPARE(fixture.plan->preview().notes.size(), 1);
    QVERIFY(fixture.plan->preview().notes.first().second.contains(QStringLiteral("超过20个字符")));
    QVERIFY(fixture.plan->preview().notes.first().second.size() < 80);

    ImportPlan::Summary summary;
    QVERIFY(fixture.book(&summary));
    // Four of five rows are booked; the two-line row alone is left out.
    QCOMPARE(summary.booked, 4);
    QCOMPARE(summary.unreadable, 1);
    // The quote is doubled only in this SQL literal; the stored name holds O'Brien with one quote.
    QCOMPARE(scalar(QStringLiteral("select count(*) from tbl_category where name='O''Brien'")).toInt(), 1);
    QCOMPARE(scalar(QStringLiteral("select count(*) from tbl_category where name='<script>alert(1)<'")).toInt(), 1);
    // The last name, with its quote, semicolon and comment marks, is stored as one category name.
    QCOMPARE(scalar(QStringLiteral("select count(*) from tbl_category where name like '%drop table%'")).toInt(), 1);
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 4);
}

void TestImportPlan::changingFile_data()
{
    // Files whose size the system gives otherwise than their bytes stand in for one written to
    // while it is read: the kernel's settings files read shorter than their size, its process files
    // longer.
    QTest::addColumn<QString>("path");
    QTest::newRow("read shorter than its size") << QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled");
    QTest::newRow("read longer than its size") << QStringLiteral("/proc/self/status");
}

void TestImportPlan::changingFile()
{
    QFETCH(QString, path);
    const QFileInfo info(path);
    // Runs only where the system has the file.
    if (!info.isFile())
        QSKIP("the system has no such file");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // A file whose read size matches its reported size cannot stand in for one that changes, so
    // the row is skipped.
    if (bytes.size() == info.size())
        QSKIP("the system gives this file's true size");
    ImportFixture fixture;
    // read() must fail with an error naming the change, and no bill is booked.
    QVERIFY(!fixture.read(path));
    QVERIFY2(fixture.error.contains(QStringLiteral("在读取时发生了变化")), qPrintable(fixture.error));
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 0);
}

void TestImportPlan::pathologicalFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    // The header has 2 + 2,000,000 = 2,000,002 columns, far above the limit of 500 the message
    // names.
    QByteArray wide = "date,amount";
    for (int i = 0; i < 2000000; ++i)
        wide += ",c";
    wide += "\n2023-01-01,-1\n";
    QTest::newRow("a header of two million columns")
        << wide << QStringLiteral("第 1 行有超过 500 列，这不是账目文件。");
    QTest::newRow("a field of 5 MB") << "date,amount,title\n2023-01-01,-1,a\n2023-01-02,-2," + QByteArray(5 << 20, 'x')
            + "\n" << QStringLiteral("第 3 行有一个超过 16 KB 的字段，这不是账目文件。");
    QTest::newRow("an open quote to the end") << "date,amount,title\n2023-01-01,-1,\"" + QByteArray(1 << 20, 'y')
                                              << QStringLiteral("第 2 行有一个超过 16 KB 的字段，这不是账目文件。");
}

void TestImportPlan::pathologicalFiles()
{
    QFETCH(QByteArray, bytes);
    ImportFixture fixture;
    const QString path = writeTemp(fixture.dataDir(), QStringLiteral("odd.csv"), bytes);
    // Each such file fails to read with its exact message, and nothing is booked.
    QVERIFY(!fixture.read(path));
    QTEST(fixture.error, "error");
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 0);
}

void TestImportPlan::tooLarge()
{
    ImportFixture fixture;
    const QString path = fixture.dataDir() + QStringLiteral("huge.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(200LL * 1024 * 1024)); // sparse: no 200 MB written
    file.close();
    // 200 * 1024 * 1024 = 209,715,200 bytes is reported as 200 MB in the error.
    QVERIFY(!fixture.read(path));
    QVERIFY2(fixture.error.contains(QStringLiteral("文件太大（200 MB）")), qPrintable(fixture.error));
}

void TestImportPlan::wholeOrNothing()
{
    ImportFixture fixture;
    // Three rows, each on an account and a category the book lacks, so the booking must first make
    // 新账户 and 新类别.
    const QString path = writeTemp(fixture.dataDir(), QStringLiteral("boom.csv"),
        "date,amount,account,category,title\n2023-01-01,-1,新账户,新类别,one\n2023-01-02,-2,新账户,新类别,boom\n"
        "2023-01-03,-3,新账户,新类别,three\n");
    QVERIFY(fixture.read(path));
    // The book refuses the second bill half-way through.
    QVERIFY(execAll({ QStringLiteral("create temp trigger refuse before insert on tbl_bill when new.title='boom' "
                                     "begin select raise(abort, 'refused'); end") }));
    // Counts taken before booking show afterwards that the new account and category were undone
    // too.
    const int accounts = ImportFixture::count(QStringLiteral("tbl_account"));
    const int categories = ImportFixture::count(QStringLiteral("tbl_category"));
    ImportPlan::Summary summary;
    QVERIFY(!fixture.book(&summary));
    // The error names the file line of the refused row.
    QVERIFY2(fixture.error.contains(QStringLiteral("第 3 行")), qPrintable(fixture.error));
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 0);
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_account")), accounts);
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_category")), categories);
    // tbl_sub_category_deleted gains no row from the failed booking.
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_sub_category_deleted")), 0);
    // clearCache makes MBill::count go to the table again rather than to any records it holds.
    MBill::clearCache();
    QCOMPARE(MBill::count(QStringLiteral(" 1=1 ")), 0);
}

void TestImportPlan::failedBackupBooksNothing()
{
    ImportFixture fixture;
    QVERIFY(fixture.read(ImportFixture::fixture(QStringLiteral("accounts.qif"))));
    // A file where the backup folder should be: no backup can be written.
    const QString backupDir = QDir::cleanPath(Constants::getInstance()->getBackupDir());
    QVERIFY(QDir(backupDir).removeRecursively());
    QFile blocker(backupDir);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ImportPlan::Summary summary;
    QVERIFY(!fixture.book(&summary));
    // The booking stops before any bill, and the error names the folder with the platform's
    // separators.
    QCOMPARE(fixture.error,
        QStringLiteral("导入前无法备份账本，没有导入任何账目。文件夹“%1”不存在。")
            .arg(QDir::toNativeSeparators(backupDir)));
    QVERIFY(summary.backupName.isEmpty());
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 0);
    // Only the book's two accounts remain; the QIF's Checking and Visa are not made.
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_account")), 2);
}

void TestImportPlan::mappedNames()
{
    ImportFixture fixture;
    QVERIFY(fixture.read(ImportFixture::fixture(QStringLiteral("statement-utf8.csv"))));
    const QList<ImportPlan::MissingName>& missing = fixture.plan->missingNames();
    int bank = -1;
    for (int i = 0; i < missing.size(); ++i) {
        if (missing.at(i).name.name == QStringLiteral("招商银行"))
            bank = i;
    }
    QVERIFY(bank >= 0);
    // 招商银行 is used by three rows of the file.
    QCOMPARE(missing.at(bank).rows, 3);
    const auto accounts = fixture.plan->candidates(missing.at(bank).name);
    // The candidates for the missing account are the book's two accounts.
    QCOMPARE(accounts.size(), 2);
    // Mapping to id '02' shows at once in the row's text as 我的银行卡, and the missing name records
    // the id it maps to.
    fixture.plan->mapName(bank, QStringLiteral("02"));
    QCOMPARE(fixture.plan->text(fixture.plan->rows().at(0), ColumnRole::Account), QStringLiteral("我的银行卡"));
    QCOMPARE(fixture.plan->missingNames().at(bank).mappedTo, QStringLiteral("02"));

    // The refund names no category: its new category mapped to one of the book's is shown and booked,
    // and the new one is not made; so is its sub-category of the category's own name, mapped to a
    // sub-category of the book's category.
    const int uncategorised = missingName(*fixture.plan, ImportPlan::NameType::Category,
        [](const ImportPlan::Name& name) { return name.kind == QLatin1String("income"); });
    QVERIFY(uncategorised >= 0);
    QString other;
    // The candidates pair a shown name with an id; the id of 其它收入 is the one to map to.
    for (const auto& candidate : fixture.plan->candidates(fixture.plan->missingNames().at(uncategorised).name)) {
        if (candidate.first == QStringLiteral("其它收入"))
            other = candidate.second;
    }
    QVERIFY(!other.isEmpty());
    fixture.plan->mapName(uncategorised, other);
    // With only the category mapped, the row's sub-category still reads 未分类 until the second
    // mapping.
    QCOMPARE(fixture.plan->text(fixture.plan->rows().at(3), ColumnRole::Category), QStringLiteral("其它收入"));
    QCOMPARE(fixture.plan->text(fixture.plan->rows().at(3), ColumnRole::SubCategory), QStringLiteral("未分类"));
    // The missing sub-category is now looked for under 其它收入, and its one candidate is 其它收入's own
    // sub-category of the same name.
    const int ownName = missingName(*fixture.plan, ImportPlan::NameType::SubCategory,
        [](const ImportPlan::Name& name) { return name.parent == QStringLiteral("其它收入"); });
    QVERIFY(ownName >= 0);
    const auto subs = fixture.plan->candidates(fixture.plan->missingNames().at(ownName).name);
    QCOMPARE(subs.size(), 1);
    QCOMPARE(subs.constFirst().first, QStringLiteral("其它收入"));
    fixture.plan->mapName(ownName, subs.constFirst().second);
    const ImportPlan::Row& refund = fixture.plan->rows().at(3);
    QCOMPARE(fixture.plan->text(refund, ColumnRole::Category), QStringLiteral("其它收入"));
    QCOMPARE(fixture.plan->text(refund, ColumnRole::SubCategory), QStringLiteral("其它收入"));

    ImportPlan::Summary summary;
    QVERIFY(fixture.book(&summary));
    // 招商银行 is never made, and all three of its rows are on '02'.
    QCOMPARE(scalar(QStringLiteral("select count(*) from tbl_account where name='招商银行'")).toInt(), 0);
    QCOMPARE(scalar(QStringLiteral("select count(*) from tbl_bill where account_id='02'")).toInt(), 3);
    QCOMPARE(scalar(QStringLiteral("select count(*) from tbl_bill where category_id='%1' and sub_category_id='%2'")
                        .arg(other, subs.constFirst().second))
                 .toInt(),
        1);
    // Neither the income category nor the sub-category 未分类 is made, since both names were mapped.
    QCOMPARE(
        scalar(QStringLiteral("select count(*) from tbl_category where name='未分类' and kind='income'")).toInt(), 0);
    QCOMPARE(
        scalar(QStringLiteral("select count(*) from tbl_sub_category where kind='income' and name='未分类'")).toInt(),
        0);
}

void TestImportPlan::dateOrderAsked()
{
    ImportFixture fixture;
    // Both dates read as a day in either order, so the file alone cannot tell the order.
    const QString path = writeTemp(
        fixture.dataDir(), QStringLiteral("order.csv"), "date,amount,title\n3/4/2023,-1,a\n5/6/2023,-2,b\n");
    ImportSource::Settings settings;
    settings.defaultAccount = QStringLiteral("我的钱包");
    QVERIFY(fixture.read(path, settings));
    QVERIFY(fixture.plan->needsDateOrder());
    ImportPlan::Summary summary;
    // While the plan needs a date order, booking fails and books nothing.
    QVERIFY(!fixture.book(&summary));
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 0);

    // The order given as read()'s third argument settles it: 3/4/2023 is 3 April day first and 4
    // March month first.
    QVERIFY(fixture.read(path, settings, Order::DayMonth));
    QVERIFY(!fixture.plan->needsDateOrder());
    QCOMPARE(fixture.plan->rows().at(0).date, QDate(2023, 4, 3));
    QVERIFY(fixture.read(path, settings, Order::MonthDay));
    QCOMPARE(fixture.plan->rows().at(0).date, QDate(2023, 3, 4));

    // One date that only one order makes a day tells the order of the whole file.
    const QString told = writeTemp(
        fixture.dataDir(), QStringLiteral("told.csv"), "date,amount,title\n3/4/2023,-1,a\n25/6/2023,-2,b\n");
    // 25/6 can only be day first, so 3/4 is read as 3 April with no question asked.
    QVERIFY(fixture.read(told, settings));
    QVERIFY(!fixture.plan->needsDateOrder());
    QCOMPARE(fixture.plan->rows().at(0).date, QDate(2023, 4, 3));
}

void TestImportPlan::roundTrip()
{
    ImportFixture source;
    QVERIFY(source.isReady());
    // A book of 10,000 bills of every kind, on further accounts, borrowers and members too.
    QVERIFY(execAll({ QStringLiteral("insert into tbl_account (id,name,kind,amount,description,sort) values "
                                     "('a3','招商银行','card',0,'',3),('a4','支付宝','other',0,'',4)"),
        QStringLiteral("insert into tbl_borrower (id,name,kind,description,sort) values ('b2','小王','debtor','',2)"),
        QStringLiteral("insert into tbl_member (id,name,description,sort) values ('m3','孩子','',3)") }));
    // '01' and '02' are the book's own accounts, used by id beside the two added here.
    const QStringList accounts { "01", "02", "a3", "a4" };
    // expense appears three times, so about a third of the bills are expenses.
    const QStringList kinds { "expense", "expense", "expense", "income", "transfer", "lend", "borrow", "refund",
        "repay" };
    // Descriptions that need CSV quoting: an empty one, one with a comma, one with quotes, one
    // with a line break.
    const QStringList titles { "午饭", "", "超市, 日用品", "房租 \"三月\"", "工资", "两行\n说明" };
    // A fixed seed makes the 10,000 bills the same on each run.
    QRandomGenerator random(31);
    QSqlQuery insert;
    insert.prepare(QStringLiteral("insert into tbl_bill (id,amount,description,date,month,category_id,sub_category_id,"
                                  "account_id,to_account_id,borrower_id,member_id,title,kind) values "
                                  "(?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    // One transaction, so the 10,000 inserts are committed together.
    QVERIFY(QSqlDatabase::database().transaction());
    for (int i = 0; i < 10000; ++i) {
        const QString kind = kinds.at(random.bounded(int(kinds.size())));
        // Dates run from 2020-01-01 over up to 1,499 more days, the last being in February 2024.
        const QDate date = QDate(2020, 1, 1).addDays(random.bounded(1500));
        // bounded(100000) gives 0 to 99999, so amounts run from 0.01 to 1000.00.
        const double amount = (random.bounded(100000) + 1) / 100.0;
        // These kinds take money out of the account and are stored negative.
        const bool negative = kind == "expense" || kind == "transfer" || kind == "lend" || kind == "repay";
        // Income bills use sub-categories 23 to 25, the others 1 to 22; the id is written with two
        // digits, so 5 becomes "05".
        const int sub = kind == "income" ? 23 + random.bounded(3) : 1 + random.bounded(22);
        QString category;
        // Only category kinds look up the category their sub-category belongs to; the others keep
        // both ids empty.
        if (MBill::isCategoryKind(kind))
            category = scalar(QStringLiteral("select category_id from tbl_sub_category where id='%1'")
                                  .arg(sub, 2, 10, QLatin1Char('0')))
                           .toString();
        const QString account = accounts.at(random.bounded(4));
        QString toAccount;
        if (kind == "transfer")
            toAccount = accounts.at((accounts.indexOf(account) + 1 + random.bounded(3)) % 4);
        // Loans are the kinds that are neither category kinds nor transfers; odd i gets borrower
        // '01' and even i 'b2', while category bills get member 'm3' when i is a multiple of 3.
        const bool loan = !MBill::isCategoryKind(kind) && kind != "transfer";
        // A title of its own per bill: two bills alike in date, amount, account and title would be
        // the same bill to the import.
        const QVariantList values { QStringLiteral("rt-%1").arg(i), negative ? -amount : amount,
            titles.at(i % titles.size()), date, date.year() * 100 + date.month(), category,
            category.isEmpty() ? QString("") : QStringLiteral("%1").arg(sub, 2, 10, QLatin1Char('0')), account,
            toAccount.isEmpty() ? QString("") : toAccount, loan ? (i % 2 ? "01" : "b2") : "",
            MBill::isCategoryKind(kind) ? (i % 3 ? "01" : "m3") : "", titles.at(i % titles.size()) + QString::number(i),
            kind };
        // Values are bound in the column order of the prepared insert.
        for (const QVariant& value : values)
            insert.addBindValue(value);
        QVERIFY2(insert.exec(), qPrintable(QString::number(i)));
    }
    QVERIFY(QSqlDatabase::database().commit());
    // clearCache makes MBill::get read the bills just inserted around the model.
    MBill::clearCache();
    // The expected balances and totals are those of the source book before export.
    const QString expectedBalances = ImportFixture::balances();
    const QString expectedTotals = categoryTotals();

    const QString exported = source.dataDir() + QStringLiteral("bills.csv");
    QString reason;
    QVERIFY2(ExportHelper::exportBillsCsv(exported, *MBill::get(QStringLiteral(" 1=1 ")), &reason), qPrintable(reason));
    // The export starts with the UTF-8 byte order mark and quoted headers 日期, 类型, 金额.
    QVERIFY(fileBytes(exported).startsWith("\xEF\xBB\xBF\"日期\",\"类型\",\"金额\""));

    // A second fixture gives a fresh book to import into.
    ImportFixture target;
    QVERIFY(target.isReady());
    QVERIFY2(target.read(exported), qPrintable(target.error));
    // The source recognises the file as this program's own export.
    QCOMPARE(target.source.presetKey(), QStringLiteral("quorvane"));
    QCOMPARE(target.plan->count(ImportPlan::Status::Unreadable), 0);
    // The unique titles keep any row from matching another, and no row is unreadable despite the
    // commas, quotes and line breaks.
    QCOMPARE(target.plan->count(ImportPlan::Status::New), 10000);
    ImportPlan::Summary summary;
    QVERIFY2(target.book(&summary), qPrintable(target.error));
    QCOMPARE(summary.booked, 10000);
    // Balances and category totals, compared by name, match the source book.
    QCOMPARE(ImportFixture::balances(), expectedBalances);
    QCOMPARE(categoryTotals(), expectedTotals);
    // In the target book, the lends whose borrower is neither empty nor '01' all go to a borrower
    // named 小王.
    QCOMPARE(scalar(QStringLiteral("select count(*) from tbl_bill where kind='lend' and borrower_id in (select id "
                                   "from tbl_borrower where name='小王')"))
                 .toInt(),
        scalar(QStringLiteral("select count(*) from tbl_bill where kind='lend' and title like '%' and borrower_id<>'' "
                              "and borrower_id<>'01'"))
            .toInt());

    // A second import of the same export finds every bill already there.
    QVERIFY(target.read(exported));
    QCOMPARE(target.plan->count(ImportPlan::Status::New), 0);
    QVERIFY(target.book(&summary));
    QCOMPARE(summary.booked, 0);
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 10000);
}

void TestImportPlan::accountKey_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");
    // Each row shares this header and data row, so only the lines before the header vary.
    const QByteArray header = "交易日期,交易金额,摘要\n";
    const QByteArray rows = "20240103,-12.00,消费\n";
    const QString byHeader = QStringLiteral("header:交易日期,交易金额,摘要");
    // The account number's spaces are dropped and its masking stars kept.
    QTest::newRow("a card's number in the notes") << "交易明细\n账号：6222 **** **** 5678\n户名：测试用户\n" + header
            + rows << QStringLiteral("number:6222********5678");
    // The brackets around the number are dropped.
    QTest::newRow("an account in brackets")
        << "账号:[20880000000000000156]\n" + header + rows << QStringLiteral("number:20880000000000000156");
    // A masked mail address counts as an account number.
    QTest::newRow("a platform's account, a mail address")
        << "支付宝账户：test****@example.com\n" + header + rows << QStringLiteral("number:test****@example.com");
    // 户名 and 账户类型 give no account number and [全部] is no number, so the key falls back to the
    // header.
    QTest::newRow("the holder's name and the kind of account only")
        << "户名：测试用户\n账户类型：储蓄卡\n账号：[全部]\n" + header + rows << byHeader;
    // The header fallback is "header:" followed by the header's fields.
    QTest::newRow("no notes") << header + rows << byHeader;
    // A number in a data row is ignored; only lines before the header count.
    QTest::newRow("a number in a row, not in the notes") << header + "20240103,-12.00,账号：6222 1234\n" << byHeader;
    // A QIF section with no !Account block is keyed by its type.
    QTest::newRow("a QIF section naming none")
        << QByteArray("!Type:Bank\nD2024-05-06\nT-25.00\n^\n") << QStringLiteral("qif:Bank");
    // A QIF that names its account gets an empty key.
    QTest::newRow("a QIF file naming its account")
        << QByteArray("!Account\nN工资卡\nTBank\n^\n!Type:Bank\nD2024-05-06\nT-25.00\n^\n") << QString();
}

void TestImportPlan::accountKey()
{
    // What tells a statement apart for the account of its rows that name none.
    QFETCH(QByteArray, text);
    ImportFixture fixture;
    // The same .txt name carries CSV statements and QIF text alike, and read() takes both.
    const QString path = writeTemp(fixture.dataDir(), QStringLiteral("statement.txt"), text);
    QVERIFY2(fixture.read(path), qPrintable(fixture.error));
    QTEST(fixture.source.accountKey(), "key");
}

QTEST_GUILESS_MAIN(TestImportPlan)
#include "tst_importplan.moc"
