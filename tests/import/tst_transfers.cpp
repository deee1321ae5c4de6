// Movements that files list more than once, judged by the book: a QIF file of a bank and a card
// section, GnuCash's two layouts, HomeBank's internal transfers, one transfer in the two accounts'
// own files, transfers the book already has, a transfer's sign, long names cut alike (also over
// several files), and refused imports that must leave nothing behind. The dialog's preview counts
// what quorvane-import books.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "data/dbhelper.h"
#include "datamgmt/dimport.h"
#include "importfixture.h"
#include "importtool.h"
#include "modalanswerer.h"
#include "statementfiles.h"

namespace {

// --account once per name.
QStringList accountOptions(const QStringList& accounts)
{
    // Builds the tool's arguments in the order given, so the nth name is paired with the nth
    // section. Three names for a two-section file give the flag three times, which
    // sectionsTheUserNames expects the tool to refuse.
    QStringList options;
    for (const QString& account : accounts)
        options << QStringLiteral("--account") << account;
    return options;
}

// The first name becomes the default account and the whole list the per-section accounts. An empty
// list leaves both empty, because QList::value(0) returns a default-constructed string rather than
// failing.
ImportSource::Settings settingsFor(const QStringList& accounts)
{
    ImportSource::Settings settings;
    settings.defaultAccount = accounts.value(0);
    settings.sectionAccounts = accounts;
    return settings;
}

// Each account's balance as the book's bills make it, "name=balance;…" by name.
QString balances()
{
    // Covers all accounts, not only those with bills, so 我的钱包 and 我的银行卡 show as 0.00 in every
    // expected string.
    return StatementFiles::balances(StatementFiles::Accounts::All);
}

// Every bill as "kind account>to-account amount", sorted.
QString bills()
{
    // A transfer's destination comes through the left join, and coalesce leaves the part after '>'
    // empty for other kinds, as in "expense 招商银行> -120.00". printf keeps two decimals, so -200
    // reads -200.00. Ordering by the whole text makes the result independent of the order of
    // booking.
    QSqlQuery query;
    query.exec(QStringLiteral(
        "select b.kind || ' ' || a.name || '>' || coalesce(t.name, '') || ' ' || printf('%.2f', b.amount) from "
        "tbl_bill b join tbl_account a on a.id=b.account_id left join tbl_account t on t.id=b.to_account_id "
        "order by 1"));
    QStringList rows;
    while (query.next())
        rows << query.value(0).toString();
    return rows.join(QLatin1Char(';'));
}

// The category and sub-category of the booked bills, "category/sub" (or the category alone) distinct
// and sorted.
QString categories()
{
    // In SQL, '/' || NULL is NULL, so coalesce drops the slash when a bill has no sub-category.
    // distinct collapses bills that share a pair.
    QSqlQuery query;
    query.exec(
        QStringLiteral("select distinct c.name || coalesce('/' || s.name, '') from tbl_bill b join tbl_category c "
                       "on c.id=b.category_id left join tbl_sub_category s on s.id=b.sub_category_id order by 1"));
    QStringList rows;
    while (query.next())
        rows << query.value(0).toString();
    return rows.join(QLatin1Char(','));
}

int billCount(const QString& condition = QStringLiteral("1=1"))
{
    // The condition is pasted into the SQL as it stands. The default 1=1 counts every bill.
    return scalar(QStringLiteral("select count(*) from tbl_bill where ") + condition).toInt();
}

QStringList filesIn(const QString& dir)
{
    // Hidden entries are included so that a dot-named leftover also counts. Sorting by name makes
    // list comparisons stable.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList backups(const QString& dataDir)
{
    // The folder name is joined to dataDir without a separator, so dataDir must end with one. A
    // missing folder gives an empty list, which compares equal to "no backups".
    return QDir(dataDir + QStringLiteral("backup")).entryList(QDir::Files);
}

// The card section of the bank-and-card QIF file, as a file of its own.
QString cardSection(const QString& dir)
{
    // Everything from the !Type:CCard header to the end of the fixture is copied, and the bank
    // section before it is left out. The same card transactions can then be imported once on their
    // own and once inside the whole file.
    const QByteArray whole = fileBytes(ImportFixture::fixture(QStringLiteral("money-bank-card.qif")));
    const QString path = dir + QStringLiteral("card.qif");
    writeFile(path, whole.mid(whole.indexOf("!Type:CCard")));
    return path;
}

// A file of the fixtures, or the card section written for the test.
QString fileOf(const QString& name, const QString& dir)
{
    // Only the literal name card.qif is built on the fly. Calling this again rewrites the same
    // bytes, so the second pass in oneTransferInTwoFiles reads an identical file.
    return name == QLatin1String("card.qif") ? cardSection(dir) : ImportFixture::fixture(name);
}

// The text of a label of the dialog.
QString labelText(DImport& dialog, const char* name)
{
    // The label is found by object name among all of the dialog's descendants.
    return dialog.findChild<QLabel*>(QLatin1String(name))->text();
}

} // namespace

// QTest runs each private slot as a test function. A slot with a _data twin runs once per row that
// twin adds, and QFETCH/QTEST read that row's columns by name.
class TestTransfers : public QObject {
    Q_OBJECT

private slots:
    void fixtures_data();
    void fixtures();
    void previewCountsWhatTheToolBooks_data();
    void previewCountsWhatTheToolBooks();
    void oneTransferInTwoFiles_data();
    void oneTransferInTwoFiles();
    void transfersTheBookHas_data();
    void transfersTheBookHas();
    void signOfATransfer_data();
    void signOfATransfer();
    void longNamesCutAlike();
    void longNamesInThreeFiles();
    void sectionsTheUserNames();
    void refusedImportLeavesNoFile_data();
    void refusedImportLeavesNoFile();
    void failedBookingLeavesNoBackup();
};

// accounts feeds settingsFor. It is empty for the CSV rows, which carry their account names in the
// file. booked counts every bill, transfers included.
void TestTransfers::fixtures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("accounts");
    QTest::addColumn<int>("booked");
    QTest::addColumn<int>("transfers");
    QTest::addColumn<QString>("balances");
    QTest::addColumn<QString>("categories");

    // Only the first section is named, yet the card account 信用卡 still gets a balance. The bank's
    // balance is 15000.00 - 1234.56 - 28.80 - 60.00 - 3000.00 = 10676.64. The card's is 3000.00 -
    // 1999.00 - 256.00 - 45.50 = 699.50. The transfer is one bill counted among the 8.
    QTest::newRow("MS Money QIF, a bank and a card section, no !Account")
        << "money-bank-card.qif" << QStringList { QStringLiteral("招商银行") } << 8 << 1
        << QStringLiteral("信用卡=699.50;我的钱包=0.00;我的银行卡=0.00;招商银行=10676.64")
        << QStringLiteral("交通/交通,家居/电器,工资/工资,数码/数码,日用/日用,餐饮/聚餐,餐饮/食材");
    QTest::newRow("GnuCash, a row per split") << "gnucash-full.csv" << QStringList() << 11 << 3
                                              << QStringLiteral("工资卡=20680.00;我的钱包=0.00;我的银行卡=0.00;"
                                                                "招行信用卡=2743.70;现金=1520.00")
                                              << QStringLiteral("住房/房租,工资/工资,日用品/日用品,期初余额/期初余额,"
                                                                "税费/个人所得税,餐饮/食材");
    QTest::newRow("GnuCash, a row per exported account")
        << "gnucash-simple.csv" << QStringList() << 6 << 2
        << QStringLiteral("Checking Account=3331.46;Credit Card=454.90;Savings Account=1000.00;我的钱包=0.00;"
                          "我的银行卡=0.00")
        << QStringLiteral("Auto/Gas,Groceries/Groceries,Salary/Salary");
    QTest::newRow("HomeBank, all transactions")
        << "homebank-all.csv" << QStringList() << 6 << 2
        << QStringLiteral("信用卡=0.00;储蓄卡=300.00;工资卡=2021.83;我的钱包=0.00;我的银行卡=0.00")
        << QStringLiteral("取现/取现,工资/工资,餐饮/聚餐,餐饮/食材");
}

// Book the fixture, then check the result. The plan's New count must equal both summary.booked and
// the rows in tbl_bill, so every new row is written. Reading the file again must find all of them
// as duplicates.
void TestTransfers::fixtures()
{
    QFETCH(QString, file);
    QFETCH(QStringList, accounts);
    QFETCH(int, booked);
    ImportFixture fixture;
    QVERIFY(fixture.isReady());
    const QString path = ImportFixture::fixture(file);
    QVERIFY2(fixture.read(path, settingsFor(accounts)), qPrintable(fixture.error));
    QVERIFY2(fixture.plan->problem().isEmpty(), qPrintable(fixture.plan->problem()));
    // A fixture whose dates left the day/month order open would need the user to choose it before
    // booking. These fixtures are expected not to.
    QVERIFY(!fixture.plan->needsDateOrder());
    QCOMPARE(fixture.plan->count(ImportPlan::Status::Unreadable), 0);
    QCOMPARE(fixture.plan->count(ImportPlan::Status::New), booked);
    ImportPlan::Summary summary;
    QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
    QCOMPARE(summary.booked, booked);
    QCOMPARE(billCount(), booked);
    // QTEST compares against the row's column of the same name, so the expected transfer count
    // never needs a QFETCH.
    QTEST(billCount(QStringLiteral("kind='transfer'")), "transfers");
    QTEST(balances(), "balances");
    QTEST(categories(), "categories");

    // The same file again books nothing.
    QVERIFY(fixture.read(path, settingsFor(accounts)));
    QCOMPARE(fixture.plan->count(ImportPlan::Status::New), 0);
    QCOMPARE(fixture.plan->count(ImportPlan::Status::Duplicate), booked);
    QVERIFY(fixture.book(&summary));
    QCOMPARE(billCount(), booked);
}

void TestTransfers::previewCountsWhatTheToolBooks_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("accounts");
    QTest::addColumn<int>("booked");
    QTest::newRow("bank and card QIF") << "money-bank-card.qif" << QStringList { QStringLiteral("招商银行") } << 8;
    // The same file with another name for its first section must still count 8. The section's
    // account name does not change which rows are new.
    QTest::newRow("bank and card QIF, the first section named otherwise")
        << "money-bank-card.qif" << QStringList { QStringLiteral("工资卡") } << 8;
    QTest::newRow("GnuCash full") << "gnucash-full.csv" << QStringList { QStringLiteral("我的钱包") } << 11;
    QTest::newRow("GnuCash simple") << "gnucash-simple.csv" << QStringList { QStringLiteral("我的钱包") } << 6;
    QTest::newRow("HomeBank") << "homebank-all.csv" << QStringList { QStringLiteral("我的钱包") } << 6;
    QTest::newRow("checking account QIF") << "bank-checking.qif" << QStringList { QStringLiteral("招商银行") } << 3;
}

void TestTransfers::previewCountsWhatTheToolBooks()
{
    QFETCH(QString, file);
    QFETCH(QStringList, accounts);
    QFETCH(int, booked);
    ImportFixture fixture;
    // The dialog counts in its preview, the tool books into a separate book, and finally the
    // dialog books. All three must agree on one number.
    DImport dialog;
    QVERIFY(dialog.openFile(ImportFixture::fixture(file)));
    auto* account = dialog.findChild<QComboBox*>(QStringLiteral("cbDefaultAccount"));
    account->setEditText(accounts.constFirst());
    // Setting the edit text alone does not commit the name. Emitting editingFinished does what
    // leaving the field would. QTRY_VERIFY then polls, because the import button may only be
    // enabled after the signal has been handled.
    emit account->lineEdit()->editingFinished();
    QTRY_VERIFY(dialog.findChild<QPushButton*>(QStringLiteral("pbImport"))->isEnabled());
    const QString counted = labelText(dialog, "lblPreviewInfo");
    // The preview label must report the expected new rows with zero duplicates and zero unreadable
    // rows. The label is printed when it does not match.
    QVERIFY2(counted.contains(QStringLiteral("将导入 %1 条，重复 0 条").arg(booked)), qPrintable(counted));
    QVERIFY2(counted.contains(QStringLiteral("无法读取 0 条")), qPrintable(counted));

    QTemporaryDir dir;
    // The names go in as --account options, followed by the book path and the input file. The
    // temporary directory starts empty, so the tool books into a book of its own, which valueIn
    // then reads.
    const ImportToolRun tool = runImportTool(
        accountOptions(accounts) << dir.filePath(QStringLiteral("book.db")) << ImportFixture::fixture(file));
    QCOMPARE(tool.code, 0);
    // The tool's first line uses the same wording as the dialog's closing box, so one expected
    // count serves both.
    QVERIFY2(tool.out.startsWith(QStringLiteral("已导入 %1 条账目。").arg(booked)), qPrintable(tool.out + tool.err));
    QCOMPARE(valueIn(dir.filePath(QStringLiteral("book.db")), QStringLiteral("select count(*) from tbl_bill")).toInt(),
        booked);

    // The dialog books what it counted.
    ModalAnswerer boxes;
    // The only modal expected is the closing box whose text starts with the booked count. It is
    // answered by pressing 确定. answeredAll fails with the report when it did not appear.
    boxes.expect(
        [booked](QWidget* modal) {
            return ModalAnswerer::textOf(modal).startsWith(QStringLiteral("已导入 %1 条账目。").arg(booked));
        },
        ModalAnswerer::press(QStringLiteral("确定")), QStringLiteral("the closing box"));
    dialog.findChild<QPushButton*>(QStringLiteral("pbImport"))->click();
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    // The count must equal the tool's, so the dialog books exactly the rows it previewed.
    QCOMPARE(billCount(), booked);
}

void TestTransfers::oneTransferInTwoFiles_data()
{
    // Each file with the account the user names for it; what each import books and leaves as a
    // duplicate; and the book afterwards.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("accounts");
    QTest::addColumn<QList<int>>("booked");
    QTest::addColumn<QList<int>>("duplicates");
    QTest::addColumn<QString>("bills");

    // The transfer is kept once, on 招商银行 toward 储蓄卡 at -2000.00. The same string serves both
    // orders, so the direction stored does not depend on which file books it first.
    const QString checkingAndSavings
        = QStringLiteral("expense 招商银行> -120.00;expense 招商银行> -58.00;income 储蓄卡> 3.21;"
                         "transfer 招商银行>储蓄卡 -2000.00");
    // The halves a day apart, the payees different.
    QTest::newRow("checking, then savings")
        << QStringList { "bank-checking.qif", "bank-savings.qif" } << QStringList { "招商银行", "储蓄卡" }
        << QList<int> { 3, 1 } << QList<int> { 0, 1 } << checkingAndSavings;
    QTest::newRow("savings, then checking")
        << QStringList { "bank-savings.qif", "bank-checking.qif" } << QStringList { "储蓄卡", "招商银行" }
        << QList<int> { 2, 2 } << QList<int> { 0, 1 } << checkingAndSavings;
    // The savings bank books its half four days after the checking account's.
    QTest::newRow("checking, then savings four days later")
        << QStringList { "bank-checking.qif", "bank-savings-late.qif" } << QStringList { "招商银行", "储蓄卡" }
        << QList<int> { 3, 1 } << QList<int> { 0, 1 } << checkingAndSavings;
    QTest::newRow("savings four days later, then checking")
        << QStringList { "bank-savings-late.qif", "bank-checking.qif" } << QStringList { "储蓄卡", "招商银行" }
        << QList<int> { 2, 2 } << QList<int> { 0, 1 } << checkingAndSavings;
    const QString bankAndCard = QStringLiteral(
        "expense 信用卡> -1999.00;expense 信用卡> -256.00;expense 信用卡> -45.50;expense 招商银行> -1234.56;"
        "expense 招商银行> -28.80;expense 招商银行> -60.00;income 招商银行> 15000.00;transfer 招商银行>信用卡 "
        "-3000.00");
    // The card section books 4 (three expenses and the transfer). The whole file then has 8 rows:
    // those 4 are duplicates and the bank's three expenses and income are new. Whole file first
    // books all 8, and the card section then finds its 4 as duplicates.
    QTest::newRow("the card's section, then the whole file")
        << QStringList { "card.qif", "money-bank-card.qif" } << QStringList { "信用卡", "招商银行" }
        << QList<int> { 4, 4 } << QList<int> { 0, 4 } << bankAndCard;
    QTest::newRow("the whole file, then the card's section")
        << QStringList { "money-bank-card.qif", "card.qif" } << QStringList { "招商银行", "信用卡" }
        << QList<int> { 8, 0 } << QList<int> { 0, 4 } << bankAndCard;
}

void TestTransfers::oneTransferInTwoFiles()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, accounts);
    QFETCH(QList<int>, booked);
    QFETCH(QList<int>, duplicates);
    ImportFixture fixture;
    for (int i = 0; i < files.size(); ++i) {
        const QString path = fileOf(files.at(i), fixture.dataDir());
        // A single-name list makes that name both the default and the only section account for
        // this file.
        QVERIFY2(fixture.read(path, settingsFor({ accounts.at(i) })), qPrintable(fixture.error));
        QVERIFY2(fixture.plan->problem().isEmpty(), qPrintable(fixture.plan->problem()));
        ImportPlan::Summary summary;
        QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
        QCOMPARE(summary.booked, booked.at(i));
        QCOMPARE(summary.duplicates, duplicates.at(i));
        QCOMPARE(summary.unreadable, 0);
    }
    QTEST(bills(), "bills");
    // Each file again books nothing.
    for (int i = 0; i < files.size(); ++i) {
        QVERIFY(fixture.read(fileOf(files.at(i), fixture.dataDir()), settingsFor({ accounts.at(i) })));
        // Only the plan's preview is checked here. Nothing is booked on the second pass.
        QCOMPARE(fixture.plan->preview().booked, 0);
    }
}

void TestTransfers::transfersTheBookHas_data()
{
    // A CSV file booked first, then a second one: how many of the second one's rows are new.
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<int>("booked");
    QTest::addColumn<int>("duplicates");

    // In the first file, 500 leaves 工资卡 for 储蓄卡 on 2024-05-06. The rows below are the receiving
    // side's view, +500 on 储蓄卡 from 工资卡. They match when 3 or 4 days later and stay new at 5, so
    // the matching window ends between four and five days.
    const QByteArray header = "date,amount,account,to-account,title\n";
    const QByteArray one = header + "2024-05-06,-500,工资卡,储蓄卡,存钱\n";
    QTest::newRow("the other half, three days later, its own payee")
        << one << header + "2024-05-09,500,储蓄卡,工资卡,转入\n"
        << 0 << 1;
    QTest::newRow("the other half, four days later") << one << header + "2024-05-10,500,储蓄卡,工资卡,转入\n" << 0 << 1;
    QTest::newRow("five days later: another transfer") << one << header + "2024-05-11,500,储蓄卡,工资卡,转入\n"
                                                       << 1 << 0;
    // -500 on 储蓄卡 toward 工资卡 is money going the opposite way, so it is a new transfer even a day
    // later.
    QTest::newRow("the other way round: another transfer") << one << header + "2024-05-07,-500,储蓄卡,工资卡,转出\n"
                                                           << 1 << 0;
    QTest::newRow("another amount: another transfer") << one << header + "2024-05-07,600,储蓄卡,工资卡,转入\n"
                                                      << 1 << 0;
    // Two real transfers of the same amount in a week: the book's one answers for one of them, the
    // nearest.
    QTest::newRow("two of a week, one in the book")
        << one << header + "2024-05-04,500,储蓄卡,工资卡,转入\n2024-05-07,500,储蓄卡,工资卡,转入\n"
        << 1 << 1;
    // Each booked transfer pairs with the row one day after it (06 with 07, 10 with 11), so both
    // are duplicates and nothing is new.
    QTest::newRow("two of a week, both in the book")
        << header + "2024-05-06,-500,工资卡,储蓄卡,存钱\n2024-05-10,-500,工资卡,储蓄卡,存钱\n"
        << header + "2024-05-07,500,储蓄卡,工资卡,转入\n2024-05-11,500,储蓄卡,工资卡,转入\n"
        << 0 << 2;
    // The book's transfer answers for one row only, though a row of another kind is alike to it in
    // day, amount, account and title.
    QTest::newRow("a bill of another kind took the transfer")
        << one << header + "2024-05-06,-500,工资卡,,存钱\n2024-05-06,-500,工资卡,储蓄卡,存钱\n"
        << 1 << 1;
}

void TestTransfers::transfersTheBookHas()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(int, booked);
    QFETCH(int, duplicates);
    ImportFixture fixture;
    const QString firstPath = fixture.dataDir() + QStringLiteral("first.csv");
    const QString secondPath = fixture.dataDir() + QStringLiteral("second.csv");
    QVERIFY(writeFile(firstPath, first));
    QVERIFY(writeFile(secondPath, second));
    ImportPlan::Summary summary;
    // read is called without settings here, since each row names its own account.
    QVERIFY(fixture.read(firstPath));
    QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
    const int before = billCount();
    QVERIFY(fixture.read(secondPath));
    QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
    QCOMPARE(summary.booked, booked);
    QCOMPARE(summary.duplicates, duplicates);
    // The table grows by exactly the booked rows, so duplicates are not written.
    QCOMPARE(billCount(), before + booked);
    // Never booked again.
    QVERIFY(fixture.read(secondPath));
    QCOMPARE(fixture.plan->preview().booked, 0);
}

void TestTransfers::signOfATransfer_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("bills");
    // +200 on 工资卡 toward 储蓄卡 means money arriving in 工资卡, so it is stored as 储蓄卡>工资卡 -200.00. -200
    // is stored as 工资卡>储蓄卡 -200.00. A transfer is kept on the paying account with a negative
    // amount. The opposite directions also keep the two rows, a day apart, from matching.
    QTest::newRow("signed amounts") << QByteArray("date,amount,account,to-account\n2024-05-06,200,工资卡,储蓄卡\n"
                                                  "2024-05-07,-200,工资卡,储蓄卡\n")
                                    << QStringLiteral("transfer 储蓄卡>工资卡 -200.00;transfer 工资卡>储蓄卡 -200.00");
    // An income entry acts as a positive amount and an expense entry as a negative one, so the
    // bills are the same as in the signed case.
    QTest::newRow("income and expense columns")
        << QByteArray("date,income,expense,account,to-account\n2024-05-06,200,,工资卡,储蓄卡\n"
                      "2024-05-07,,200,工资卡,储蓄卡\n")
        << QStringLiteral("transfer 储蓄卡>工资卡 -200.00;transfer 工资卡>储蓄卡 -200.00");
    // A 收/支 column says what a row is; its amounts carry no sign.
    QTest::newRow("kind column, unsigned amounts")
        << QByteArray("date,inout,amount,account,to-account\n2024-05-06,转账,200,工资卡,储蓄卡\n")
        << QStringLiteral("transfer 工资卡>储蓄卡 -200.00");
}

void TestTransfers::signOfATransfer()
{
    QFETCH(QByteArray, file);
    ImportFixture fixture;
    const QString path = fixture.dataDir() + QStringLiteral("moves.csv");
    QVERIFY(writeFile(path, file));
    QVERIFY(fixture.read(path));
    ImportPlan::Summary summary;
    QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
    QTEST(bills(), "bills");
}

void TestTransfers::longNamesCutAlike()
{
    ImportFixture fixture;
    const QString path = fixture.dataDir() + QStringLiteral("long.csv");
    QVERIFY(writeFile(path,
        "date,amount,account,category,title\n"
        "2024-05-06,-10,Industrial and Commercial Bank 1234,Entertainment and Recreation:Cinema,a\n"
        "2024-05-07,-20,Industrial and Commercial Bank 5678,Entertainment and Recreation:Cinema,b\n"
        "2024-05-08,-30,Industrial and Commercial Bank 1234,Entertainment and Recreational Sports:Golf,c\n"
        "2024-05-09,-40,Industrial and Commercial Bank 9012,Food,d\n"));
    QVERIFY(fixture.read(path));
    ImportPlan::Summary summary;
    QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
    QCOMPARE(summary.booked, 4);
    QCOMPARE(balances(),
        QStringLiteral("Industrial and Comme=-40.00;Industrial and Com~2=-20.00;Industrial and Com~3=-40.00;"
                       "我的钱包=0.00;我的银行卡=0.00"));
    // "Entertainment and Recreational Sports" shares the 20-character prefix "Entertainment and
    // Re", so it becomes "Entertainment and ~2". Food has no sub-category in the file and is
    // booked as Food/Food.
    QCOMPARE(categories(), QStringLiteral("Entertainment and Re/Cinema,Entertainment and ~2/Golf,Food/Food"));
    // The closing box says what each long name became, and which line it is told apart from.
    const QString text = ImportPlan::summaryText(summary);
    QVERIFY2(text.contains(
                 QStringLiteral("第 3 行：名称“Industrial and Commercial Bank…”超过20个字符，与第 2 行的名称开头相同，"
                                "记为“Industrial and Com~2”")),
        qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("记为“Entertainment and ~2”")), qPrintable(text));

    // Read again, each long name becomes the same record: nothing is booked twice.
    QVERIFY(fixture.read(path));
    QCOMPARE(fixture.plan->preview().booked, 0);
    // The rereading finds every cut name among existing records, so no name would have to be
    // created.
    QCOMPARE(fixture.plan->missingNames().size(), 0);
}

void TestTransfers::longNamesInThreeFiles()
{
    // Three accounts of one bank whose names are cut alike to the length a name takes.
    const QString bank = QStringLiteral("中国工商银行股份有限公司北京分行专用账户");
    const QString first = bank + QStringLiteral("甲");
    const QString second = bank + QStringLiteral("乙");
    const QString third = bank + QStringLiteral("丙");
    const QString firstCut = bank;
    const QString secondCut = bank.left(18) + QStringLiteral("~2");
    const QString thirdCut = bank.left(18) + QStringLiteral("~3");
    const auto file = [](const QList<QPair<QString, QString>>& rows) {
        QString text = QStringLiteral("date,amount,account,title\n");
        for (const auto& row : rows)
            text += QStringLiteral("2024-05-%1,-%2,%3,x\n").arg(row.second.size() + 10).arg(row.second, row.first);
        return text.toUtf8();
    };
    // An empty c leaves the third account out, because it does not exist yet.
    const auto expected = [&](const QString& a, const QString& b, const QString& c) {
        QStringList parts { firstCut + QLatin1Char('=') + a, secondCut + QLatin1Char('=') + b };
        if (!c.isEmpty())
            parts << thirdCut + QLatin1Char('=') + c;
        parts << QStringLiteral("我的钱包=0.00") << QStringLiteral("我的银行卡=0.00");
        // As the book sorts the names: "~" before any letter.
        std::sort(parts.begin(), parts.end());
        return parts.join(QLatin1Char(';'));
    };

    ImportFixture fixture;
    const QString path = fixture.dataDir() + QStringLiteral("bank.csv");
    ImportPlan::Summary summary;
    // Both names.
    QVERIFY(writeFile(path, file({ { first, "1" }, { second, "20" } })));
    QVERIFY(fixture.read(path));
    QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
    QCOMPARE(balances(), expected("-1.00", "-20.00", QString()));

    // The second alone, on the command line: into its own account, not the first's.
    QVERIFY(writeFile(path, file({ { second, "300" } })));
    // No --account is given, because the CSV names its account. The output must say the name was
    // recorded as secondCut, and the balance -20 - 300 = -320 shows it went to that account.
    ImportToolRun tool = runImportTool({ fixture.bookPath(), path });
    QCOMPARE(tool.code, 0);
    QVERIFY2(tool.out.contains(QStringLiteral("记为“%1”").arg(secondCut)), qPrintable(tool.out + tool.err));
    // The tool wrote to the book from another process, so this process's record caches are cleared
    // before balances are read.
    DBHelper::clearRecordCaches();
    QCOMPARE(balances(), expected("-1.00", "-320.00", QString()));

    // In the other order, after a third name cut alike: none swaps, and the new one takes a name
    // of its own.
    QVERIFY(writeFile(path, file({ { third, "4000" }, { second, "50000" }, { first, "600000" } })));
    QVERIFY(fixture.read(path));
    QCOMPARE(fixture.plan->missingNames().size(), 1);
    QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
    QCOMPARE(summary.booked, 3);
    QCOMPARE(balances(), expected("-600001.00", "-50320.00", "-4000.00"));

    // And each file again books nothing.
    QVERIFY(fixture.read(path));
    QCOMPARE(fixture.plan->preview().booked, 0);
}

void TestTransfers::sectionsTheUserNames()
{
    // A bank and a cash section that no transfer joins: the user names each.
    ImportFixture fixture;
    const QString path = fixture.dataDir() + QStringLiteral("two.qif");
    QVERIFY(writeFile(path, "!Type:Bank\nD2024-05-06\nT-25.00\nP午饭\n^\n!Type:Cash\nD2024-05-07\nT-3.50\nP公交\n^\n"));

    // One account given: the second section is asked for, nothing is booked, and no book is made.
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("two.db"));
    // With one name for two sections, the tool exits with code 2 and lists both sections, and the
    // empty directory shows that no book file was created.
    ImportToolRun tool = runImportTool({ QStringLiteral("--account"), QStringLiteral("工资卡"), book, path });
    QCOMPARE(tool.code, 2);
    QVERIFY2(tool.err.contains(QStringLiteral("第 1 行（Bank）、第 6 行（Cash）")), qPrintable(tool.err));
    QCOMPARE(filesIn(dir.path()), QStringList());
    tool = runImportTool(accountOptions({ "工资卡", "现金", "第三个" }) << book << path);
    QCOMPARE(tool.code, 2);
    QVERIFY2(tool.err.contains(QStringLiteral("给出了 3 次")), qPrintable(tool.err));
    // The two names pair in order, 工资卡 with Bank and 现金 with Cash. Here the amounts come out
    // unformatted, as SQLite renders reals.
    tool = runImportTool(accountOptions({ "工资卡", "现金" }) << book << path);
    QCOMPARE(tool.code, 0);
    QCOMPARE(valueIn(book,
                 QStringLiteral("select group_concat(a.name || ':' || b.amount, ';') from tbl_bill b join tbl_account "
                                "a on a.id=b.account_id"))
                 .toString(),
        QStringLiteral("工资卡:-25.0;现金:-3.5"));

    // The dialog lists both sections; the second waits for its account before anything is booked.
    DImport dialog;
    QVERIFY(dialog.openFile(path));
    // For a file with several sections, the dialog shows the section table and hides the single
    // default-account combo. Column 1 is the row count and column 2 the account combo.
    auto* sections = dialog.findChild<QTableWidget*>(QStringLiteral("twSections"));
    QVERIFY(!sections->isHidden());
    QVERIFY(dialog.findChild<QComboBox*>(QStringLiteral("cbDefaultAccount"))->isHidden());
    QCOMPARE(sections->rowCount(), 2);
    QCOMPARE(sections->item(1, 0)->text(), QStringLiteral("第 6 行起的“Cash”部分"));
    QCOMPARE(sections->item(1, 1)->text(), QStringLiteral("1"));
    auto* first = qobject_cast<QComboBox*>(sections->cellWidget(0, 2));
    auto* second = qobject_cast<QComboBox*>(sections->cellWidget(1, 2));
    // Only the first section starts with an account. The empty second one keeps the import button
    // disabled and is named in the file label.
    QCOMPARE(first->currentText(), QStringLiteral("我的钱包"));
    QCOMPARE(second->currentText(), QString());
    QVERIFY(!dialog.findChild<QPushButton*>(QStringLiteral("pbImport"))->isEnabled());
    QVERIFY2(labelText(dialog, "lblFileInfo").contains(QStringLiteral("第 6 行起的“Cash”部分没有写明账户")),
        qPrintable(labelText(dialog, "lblFileInfo")));
    first->setEditText(QStringLiteral("工资卡"));
    emit first->lineEdit()->editingFinished();
    // The cell widgets are looked up again rather than reused, since the table may rebuild its row
    // widgets after an edit.
    QTRY_COMPARE(qobject_cast<QComboBox*>(sections->cellWidget(0, 2))->currentText(), QStringLiteral("工资卡"));
    second = qobject_cast<QComboBox*>(sections->cellWidget(1, 2));
    second->setEditText(QStringLiteral("现金"));
    emit second->lineEdit()->editingFinished();
    QTRY_VERIFY(dialog.findChild<QPushButton*>(QStringLiteral("pbImport"))->isEnabled());
    QVERIFY2(labelText(dialog, "lblPreviewInfo").contains(QStringLiteral("将导入 2 条，重复 0 条")),
        qPrintable(labelText(dialog, "lblPreviewInfo")));
    ModalAnswerer boxes;
    // Here the closing box is matched by its title rather than its text.
    boxes.expect(ModalAnswerer::titled(QStringLiteral("导入完成")), ModalAnswerer::press(QStringLiteral("确定")));
    dialog.findChild<QPushButton*>(QStringLiteral("pbImport"))->click();
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    QCOMPARE(bills(), QStringLiteral("expense 工资卡> -25.00;expense 现金> -3.50"));
}

void TestTransfers::refusedImportLeavesNoFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    // A single section with no --account is refused with a request to give the flag once.
    QTest::newRow("a section nobody names")
        << QByteArray("!Type:Bank\nD2024-05-06\nT-25.00\n^\n") << QStringList() << "给出一次 --account";
    // A CSV file carries one account, so two names are refused.
    QTest::newRow("two accounts for a CSV file")
        << QByteArray("date,amount\n2024-05-06,-1\n") << accountOptions({ "甲", "乙" }) << "CSV 文件只能有一个";
    QTest::newRow("no amount column") << QByteArray("date,title\n2024-05-06,x\n") << QStringList() << "没有金额列";
    // 3/4/2024 reads as either day/month or month/day, so the tool needs --date-order and books
    // nothing.
    QTest::newRow("dates that do not tell the order")
        << QByteArray("date,amount\n3/4/2024,1\n") << accountOptions({ "甲" }) << "--date-order";
}

void TestTransfers::refusedImportLeavesNoFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, options);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("in.txt"));
    QVERIFY(writeFile(source, file));
    QFETCH(QString, message);
    // The fetched options list is extended locally with the book path and the source. new.db does
    // not exist beforehand.
    const ImportToolRun tool = runImportTool(options << dir.filePath(QStringLiteral("new.db")) << source);
    QCOMPARE(tool.code, 2);
    QVERIFY2(tool.err.contains(message), qPrintable(tool.err));
    // Neither a book nor its backup folder is left.
    QCOMPARE(filesIn(dir.path()), QStringList { QStringLiteral("in.txt") });
}

void TestTransfers::failedBookingLeavesNoBackup()
{
    // A book the program may read but not write.
    ImportFixture fixture;
    // The plan is read while the book is still writable, so only the booking step meets the
    // read-only connection.
    QVERIFY(fixture.read(ImportFixture::fixture(QStringLiteral("gnucash-full.csv"))));
    QSqlDatabase db = QSqlDatabase::database();
    db.close();
    // Connect options take effect when the connection opens, so the default connection is closed,
    // given QSQLITE_OPEN_READONLY, and opened again.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    QVERIFY(db.open());
    const QByteArray before = fileBytes(fixture.bookPath());
    const QStringList backupsBefore = backups(fixture.dataDir());
    ImportPlan::Summary summary;
    // Booking must fail with an error and report no backup. The backup folder's listing and the
    // book's bytes must be unchanged, so a failed booking writes nothing.
    QVERIFY(!fixture.book(&summary));
    QVERIFY(!fixture.error.isEmpty());
    QVERIFY(summary.backupName.isEmpty());
    QCOMPARE(backups(fixture.dataDir()), backupsBefore);
    QCOMPARE(fileBytes(fixture.bookPath()), before);
}

// QTEST_MAIN provides main with an application object, which the widget tests need. The moc
// include is required because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestTransfers)
#include "tst_transfers.moc"
