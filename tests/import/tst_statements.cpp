// Statements as households bring them — Alipay's record and older web export, WeChat Pay's bill,
// bank card statements in both layouts — each imported as it comes, only the statement's account
// given where the file names none, and judged by the book; the notes before a header and after the
// rows; the dialog's counts against what quorvane-import books; the header line picked by hand, and
// a header row too far down to be found; a GB18030 statement that starts in plain ASCII; a name
// mapped once, mapped the same way by the next import.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringEncoder>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "data/dbhelper.h"
#include "datamgmt/dimport.h"
#include "importfixture.h"
#include "importtool.h"
#include "modalanswerer.h"

namespace {

// Every account's bills as "name=total", by name; and how many bills of each kind.
const QString AccountTotals
    = QStringLiteral("select group_concat(name || '=' || printf('%.2f', total), ';') from (select a.name as name, "
                     "total(b.amount) as total from tbl_bill b join tbl_account a on a.id=b.account_id group by a.name "
                     "order by a.name)");
// Each account's balance as the book's bills make it, "name=balance;…" by name.
const QString Balances = QStringLiteral(
    "select group_concat(name || '=' || balance, ';') from (select a.name as name, printf('%.2f', (select "
    "total(amount) from tbl_bill where account_id=a.id) - (select total(amount) from tbl_bill where "
    "to_account_id=a.id and kind='transfer')) as balance from tbl_account a order by a.name)");

const QString KindCounts = QStringLiteral(
    "select group_concat(kind || '=' || n, ';') from (select kind, count(*) as n from tbl_bill group by kind "
    "order by kind)");

// The reasons of the rows not booked by their first word, with their counts: "交易关闭 2, 不计收支 3".
QString reasonsCounted(const ImportPlan::Summary& summary)
{
    QStringList reasons;
    for (const auto& reason : summary.notBookedReasons)
        reasons << QStringLiteral("%1 %2").arg(reason.first.section(QStringLiteral("（"), 0, 0)).arg(reason.second);
    return reasons.join(QStringLiteral(", "));
}

// A WeChat Pay bill as the app exports it: UTF-8 with a byte-order mark, 16 lines of notes padded
// with commas, then the rows given.
QByteArray wechatBill(const QByteArray& rows)
{
    QByteArray bill = "\xEF\xBB\xBF";
    const char* const notes[] = { "微信支付账单明细", "微信昵称：[某人]",
        "起始时间：[2024-01-01 00:00:00] "
        "终止时间：[2024-01-31 23:59:59]",
        "导出类型：[全部]", "导出时间：[2024-02-01 10:00:00]", "", "共3笔记录", "收入：1笔 50.00元",
        "支出：2笔 1385.50元", "中性交易：0笔 0.00元", "注：",
        "1. 充值/提现/理财通购买/零钱通存取/信用卡还款等交易，将计入中性交易",
        "2. 本明细仅展示当前账单中的交易，不包括已删除的记录", "3. 本明细仅供个人对账使用", "",
        "----------------------微信支付账单明细列表--------------------" };
    for (const char* note : notes)
        bill += QByteArray(note) + ",,,,,,,,,,\n";
    return bill + "交易时间,交易类型,交易对方,商品,收/支,金额(元),支付方式,当前状态,交易单号,商户单号,备注\n" + rows;
}

template <typename T> T* child(QWidget& parent, const char* name)
{
    return parent.findChild<T*>(QLatin1String(name));
}

void chooseAccount(DImport& dialog, const QString& name)
{
    QComboBox* account = child<QComboBox>(dialog, "cbDefaultAccount");
    account->lineEdit()->setText(name);
    emit account->lineEdit()->editingFinished();
}

// The mapping box of the name in the dialog's table of names the book lacks; null when it is not
// listed.
QComboBox* mappingOf(DImport& dialog, const QString& name)
{
    QTableWidget* names = child<QTableWidget>(dialog, "twNames");
    for (int row = 0; row < names->rowCount(); ++row) {
        if (names->item(row, 1)->text() == name)
            return qobject_cast<QComboBox*>(names->cellWidget(row, 3));
    }
    return nullptr;
}

QString previewInfo(DImport& dialog)
{
    return child<QLabel>(dialog, "lblPreviewInfo")->text();
}

} // namespace

class TestStatements : public QObject {
    Q_OBJECT

private slots:
    void asTheyCome_data();
    void asTheyCome();
    void dialogCountsWhatTheToolBooks_data();
    void dialogCountsWhatTheToolBooks();
    void notesAroundTheRows_data();
    void notesAroundTheRows();
    void readAgainWithOtherSettings();
    void headerPickedInTheDialog();
    void headerLineOnTheCommandLine();
    void headerNotFound_data();
    void headerNotFound();
    void chineseAfterAMegabyteOfAscii();
    void mappedNameOnTheNextImport_data();
    void mappedNameOnTheNextImport();
};

void TestStatements::asTheyCome_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("account");
    QTest::addColumn<int>("booked");
    QTest::addColumn<QString>("notBooked");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("accounts");
    QTest::addColumn<QString>("kinds");
    // Names of the rows left out, which must not become accounts or categories.
    QTest::addColumn<QStringList>("absent");

    // GB18030 with CRLF, 17 lines of notes, a trailing comma, order numbers ending in a tab; two
    // closed orders (one refunded in full, its refund a neutral row left out with it), a move into
    // the money-market fund and a repayment of the credit line (transfers between the user's own
    // accounts), an order waiting for payment; an income with no method.
    QTest::newRow("Alipay record") << "alipay-record.csv"
                                   << "支付宝" << 8 << "交易关闭 2, 不计收支 1, 等待付款 1"
                                   << "跳过开头 17 行说明。"
                                   << "余额=3538.00;招商银行储蓄卡(1234)=-206.80;支付宝=200.00"
                                   << "expense=4;income=2;transfer=2" << QStringList { "投资理财", "信用借还", "退款" };
    // Padded fields, a closed order, the footer of counts and sums.
    QTest::newRow("Alipay web export") << "alipay-web.csv"
                                       << "支付宝" << 4 << "交易关闭 1"
                                       << "跳过开头 4 行和末尾 7 行说明。"
                                       << "支付宝=-877.30"
                                       << "expense=3;income=1" << QStringList();
    // UTF-8 with a byte-order mark, 16 lines padded with commas, "¥1,299.00"; a purchase refunded
    // in full and its refund (both booked), a withdrawal to the card and a top-up from it
    // (transfers), incomes paid to "/", the same purchase twice.
    QTest::newRow("WeChat Pay bill") << "wechat-bill.csv"
                                     << "微信" << 10 << ""
                                     << "跳过开头 16 行说明。"
                                     << "微信=811.00;招商银行储蓄卡(1234)=-1499.00;零钱=-604.50"
                                     << "expense=5;income=3;transfer=2" << QStringList { "/", "招商银行(1234)" };
    // yyyyMMdd, income and expense columns with a leading tab, a footer of sums.
    QTest::newRow("bank card, split columns") << "bank-split.csv"
                                              << "工资卡" << 5 << ""
                                              << "跳过开头 6 行和末尾 2 行说明。"
                                              << "工资卡=13065.44"
                                              << "expense=4;income=1" << QStringList { "合计" };
    QTest::newRow("bank card, signed amounts") << "bank-signed.csv"
                                               << "工资卡" << 3 << ""
                                               << "跳过开头 5 行说明。"
                                               << "工资卡=13676.64"
                                               << "expense=2;income=1" << QStringList();
}

void TestStatements::asTheyCome()
{
    QFETCH(QString, file);
    QFETCH(QString, account);
    QFETCH(int, booked);
    QFETCH(QString, notBooked);
    QFETCH(QString, notes);
    ImportFixture fixture;
    QVERIFY(fixture.isReady());
    ImportSource::Settings settings;
    settings.defaultAccount = account;
    QVERIFY2(fixture.read(ImportFixture::fixture(file), settings), qPrintable(fixture.error));
    QVERIFY2(fixture.plan->problem().isEmpty(), qPrintable(fixture.plan->problem()));
    ImportPlan::Summary summary;
    QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
    QCOMPARE(summary.booked, booked);
    QCOMPARE(summary.unreadable, 0);
    QCOMPARE(reasonsCounted(summary), notBooked);
    QCOMPARE(ImportPlan::statementNotesText(summary.notesBefore, summary.notesAfter), notes);
    QVERIFY(ImportPlan::summaryText(summary).contains(notes));

    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), booked);
    QTEST(scalar(AccountTotals).toString(), "accounts");
    QTEST(scalar(KindCounts).toString(), "kinds");
    QFETCH(QStringList, absent);
    for (const QString& name : std::as_const(absent)) {
        for (const char* table : { "tbl_account", "tbl_category", "tbl_sub_category" })
            QCOMPARE(scalar(QStringLiteral("select count(*) from %1 where name='%2'").arg(table, name)).toInt(), 0);
    }

    // The same file again books nothing, and leaves out the same rows.
    QVERIFY(fixture.read(ImportFixture::fixture(file), settings));
    QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
    QCOMPARE(summary.booked, 0);
    QCOMPARE(summary.duplicates, booked);
    QCOMPARE(reasonsCounted(summary), notBooked);
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), booked);
}

void TestStatements::dialogCountsWhatTheToolBooks_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("account");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("booked");
    QTest::newRow("Alipay record") << "alipay-record.csv"
                                   << "支付宝" << 12 << 8;
    QTest::newRow("Alipay web export") << "alipay-web.csv"
                                       << "支付宝" << 5 << 4;
    QTest::newRow("WeChat Pay bill") << "wechat-bill.csv"
                                     << "微信" << 10 << 10;
    QTest::newRow("bank card, split columns") << "bank-split.csv"
                                              << "工资卡" << 5 << 5;
    QTest::newRow("bank card, signed amounts") << "bank-signed.csv"
                                               << "工资卡" << 3 << 3;
}

void TestStatements::dialogCountsWhatTheToolBooks()
{
    QFETCH(QString, file);
    QFETCH(QString, account);
    QFETCH(int, rows);
    QFETCH(int, booked);
    const QString path = ImportFixture::fixture(file);

    QTemporaryDir dir;
    const QString toolBook = dir.filePath(QStringLiteral("tool.db"));
    const ImportToolRun tool = runImportTool({ QStringLiteral("--account"), account, toolBook, path });
    QCOMPARE(tool.code, 0);
    QVERIFY2(tool.out.startsWith(QStringLiteral("已导入 %1 条账目。").arg(booked)), qPrintable(tool.out + tool.err));
    QCOMPARE(valueIn(toolBook, QStringLiteral("select count(*) from tbl_bill")).toInt(), booked);

    ImportFixture fixture;
    DImport dialog;
    QVERIFY(dialog.openFile(path));
    chooseAccount(dialog, account);
    QPushButton* import = child<QPushButton>(dialog, "pbImport");
    QTRY_VERIFY(import->isEnabled());
    dialog.showStep(3);
    const QStringList info = child<QLabel>(dialog, "lblPreviewInfo")->text().split(QLatin1Char('\n'));
    QVERIFY2(
        info.constFirst().startsWith(
            QStringLiteral("共 %1 行：将导入 %2 条，重复 0 条（勾选后也导入），无法读取 0 条。").arg(rows).arg(booked)),
        qPrintable(info.join(QLatin1Char('\n'))));
    // The rows left out and the notes, on lines of their own, as the command line says them.
    for (const QString& line : info.mid(1))
        QVERIFY2(tool.out.contains(line + QLatin1Char('\n')), qPrintable(line + QLatin1Char('\n') + tool.out));
    for (const QString& line : tool.out.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("不记账")) || line.startsWith(QStringLiteral("跳过开头"))
            || line.startsWith(QStringLiteral("跳过末尾")))
            QVERIFY2(info.contains(line), qPrintable(line));
    }

    ModalAnswerer boxes;
    boxes.expect(
        [booked](QWidget* modal) {
            return ModalAnswerer::textOf(modal).startsWith(QStringLiteral("已导入 %1 条账目。").arg(booked));
        },
        ModalAnswerer::press(QStringLiteral("确定")), QStringLiteral("the closing box"));
    import->click();
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    // Both books hold the same bills.
    QCOMPARE(scalar(AccountTotals).toString(), valueIn(toolBook, AccountTotals).toString());
    QCOMPARE(scalar(KindCounts).toString(), valueIn(toolBook, KindCounts).toString());
}

void TestStatements::notesAroundTheRows_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("booked");
    QTest::addColumn<int>("unreadable");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    const QByteArray header = "交易日期,交易金额,摘要\n";
    const QByteArray rows = "20240101,-1.00,a\n20240102,-2.00,b\n";
    QTest::newRow("nothing around") << header + rows << 2 << 0 << 0 << 0;
    QTest::newRow("notes with dates and sums before")
        << "账号：6222 **** 1234\n起止日期：2024-01-01,2024-01-31\n支出合计,3.00\n\n" + header + rows << 2 << 0 << 4
        << 0;
    QTest::newRow("a row of sums after") << header + rows + "合计,-3.00,\n" << 2 << 0 << 0 << 1;
    QTest::newRow("a dashed line and counts after") << header + rows + "----------\n共2笔记录\n" << 2 << 0 << 0 << 2;
    // Rows that only lack their date are rows, also at the end.
    QTest::newRow("last row without its date") << header + rows + ",-3.00,c\n" << 2 << 1 << 0 << 0;
    QTest::newRow("last row on a day that does not exist") << header + rows + "20240230,-3.00,c\n" << 2 << 1 << 0 << 0;
    QTest::newRow("sums between the rows") << header + "20240101,-1.00,a\n合计,-1.00,\n20240102,-2.00,b\n"
                                           << 2 << 1 << 0 << 0;
}

void TestStatements::notesAroundTheRows()
{
    QFETCH(QByteArray, text);
    ImportFixture fixture;
    const QString path = fixture.dataDir() + QStringLiteral("statement.csv");
    QVERIFY(writeFile(path, text));
    ImportSource::Settings settings;
    settings.defaultAccount = QStringLiteral("工资卡");
    QVERIFY2(fixture.read(path, settings), qPrintable(fixture.error));
    const ImportPlan::Summary summary = fixture.plan->preview();
    QTEST(summary.booked, "booked");
    QTEST(summary.unreadable, "unreadable");
    QTEST(summary.notesBefore, "before");
    QTEST(summary.notesAfter, "after");
}

void TestStatements::readAgainWithOtherSettings()
{
    // The file is decoded once and kept as bytes: each new reading, as the dialog's choices change,
    // finds the same rows from them.
    ImportSource source;
    QString error;
    QVERIFY(source.load(ImportFixture::fixture(QStringLiteral("bank-split.csv")), &error));
    const auto rowsRead = [&source](const ImportSource::Settings& settings, QString* error) {
        return source.parse(settings, error) ? int(source.records().size()) : -1;
    };
    ImportSource::Settings settings;
    QCOMPARE(rowsRead(settings, &error), 5);
    QCOMPARE(source.header().value(2), QStringLiteral("收入金额"));
    settings.delimiter = ';';
    QVERIFY(rowsRead(settings, &error) > 0);
    QCOMPARE(source.header().size(), 1);
    settings.delimiter = 0;
    QCOMPARE(rowsRead(settings, &error), 5);
    QCOMPARE(source.delimiter(), ',');
    settings.encoding = QStringLiteral("UTF-8");
    QCOMPARE(rowsRead(settings, &error), -1);
    QVERIFY(error.contains(QStringLiteral("UTF-8")));
    settings.encoding = QStringLiteral("GB18030");
    settings.maxRecords = 2;
    QCOMPARE(rowsRead(settings, &error), 2);
    settings.maxRecords = -1;
    QCOMPARE(rowsRead(settings, &error), 5);
    QCOMPARE(source.header().value(2), QStringLiteral("收入金额"));
    QCOMPARE(source.footerLines(), 2);
}

void TestStatements::headerPickedInTheDialog()
{
    ImportFixture fixture;
    {
        // The first step shows the file from its header row on, the notes above it said.
        DImport dialog;
        QVERIFY(dialog.openFile(ImportFixture::fixture(QStringLiteral("alipay-record.csv"))));
        QTableWidget* file = child<QTableWidget>(dialog, "twFile");
        QCOMPARE(file->verticalHeaderItem(0)->text(), QStringLiteral("第18行"));
        QCOMPARE(file->item(0, 0)->text(), QStringLiteral("交易时间"));
        QCOMPARE(file->item(1, 0)->text(), QStringLiteral("2024-03-31 12:34:56"));
        QCOMPARE(child<QSpinBox>(dialog, "sbHeaderLine")->value(), 18);
        QVERIFY(child<QLabel>(dialog, "lblFileInfo")->text().contains(QStringLiteral("跳过开头 17 行说明。")));
        QCOMPARE(child<QComboBox>(dialog, "cbPreset")->currentText(), QStringLiteral("按标题行识别（支付宝交易明细）"));
    }

    // Headings no preset knows: the header row is picked by hand, the lines above it become notes
    // instead of unreadable rows.
    const QString path = fixture.dataDir() + QStringLiteral("konto.csv");
    QVERIFY(writeFile(path, "Kontoauszug\nKonto 1234\nDatum,Betrag,Text\n2024-01-05,-4.50,Kaffee\n"));
    DImport dialog;
    QVERIFY(dialog.openFile(path));
    chooseAccount(dialog, QStringLiteral("现金"));
    QSpinBox* line = child<QSpinBox>(dialog, "sbHeaderLine");
    QCOMPARE(line->value(), 1);
    line->setValue(3);
    QTableWidget* file = child<QTableWidget>(dialog, "twFile");
    QCOMPARE(file->verticalHeaderItem(0)->text(), QStringLiteral("第3行"));
    QCOMPARE(file->item(0, 1)->text(), QStringLiteral("Betrag"));
    QCOMPARE(file->rowCount(), 2);
    QTableWidget* columns = child<QTableWidget>(dialog, "twColumns");
    const ColumnRole::Role roles[] = { ColumnRole::Date, ColumnRole::Amount, ColumnRole::Title };
    for (int column = 0; column < 3; ++column) {
        auto* role = qobject_cast<QComboBox*>(columns->cellWidget(0, column));
        QVERIFY(role);
        role->setCurrentIndex(role->findData(int(roles[column])));
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY(child<QPushButton>(dialog, "pbImport")->isEnabled());
    const QString info = child<QLabel>(dialog, "lblPreviewInfo")->text();
    QVERIFY2(info.startsWith(QStringLiteral("共 1 行：将导入 1 条，重复 0 条（勾选后也导入），无法读取 0 条。"))
            && info.contains(QStringLiteral("\n跳过开头 2 行说明。")),
        qPrintable(info));
    // The line stays as picked while the columns change.
    QCOMPARE(line->value(), 3);
}

void TestStatements::headerLineOnTheCommandLine()
{
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("konto.csv"));
    QVERIFY(writeFile(csv, "Kontoauszug\nKonto 1234\nDatum,Betrag,Text\n2024-01-05,-4.50,Kaffee\n"));
    const QString book = dir.filePath(QStringLiteral("b.db"));
    ImportToolRun result
        = runImportTool({ QStringLiteral("--header-line"), QStringLiteral("3"), QStringLiteral("--columns"),
            QStringLiteral("date,amount,title"), QStringLiteral("--account"), QStringLiteral("现金"), book, csv });
    QCOMPARE(result.code, 0);
    QVERIFY2(result.out.startsWith(QStringLiteral("已导入 1 条账目。\n跳过重复的账目 0 条。\n无法读取的行 0 条。\n"
                                                  "跳过开头 2 行说明。\n")),
        qPrintable(result.out + result.err));

    // The status column named on the command line leaves out what it leaves out from the headings.
    result = runImportTool(
        { QStringLiteral("--columns"), QStringLiteral("date,category,title,-,description,inout,amount,account,status"),
            QStringLiteral("--account"), QStringLiteral("支付宝"), QStringLiteral("--dry-run"), book,
            ImportFixture::fixture(QStringLiteral("alipay-record.csv")) });
    QCOMPARE(result.code, 0);
    QVERIFY2(result.out.startsWith(QStringLiteral("将导入 8 条账目。")), qPrintable(result.out + result.err));
    QVERIFY(result.out.contains(QStringLiteral("不记账的行 4 条")));

    // A line past the end, or no line at all, is refused before any book is made.
    const QString fresh = dir.filePath(QStringLiteral("new.db"));
    for (const QString& line : { QStringLiteral("9"), QStringLiteral("x"), QStringLiteral("-1") }) {
        result = runImportTool({ QStringLiteral("--header-line"), line, QStringLiteral("--columns"),
            QStringLiteral("date,amount,title"), QStringLiteral("--account"), QStringLiteral("现金"), fresh, csv });
        QCOMPARE(result.code, 2);
        QVERIFY2(result.err.contains(
                     line == QLatin1String("9") ? QStringLiteral("不能作为标题行") : QStringLiteral("--header-line")),
            qPrintable(result.err));
        QVERIFY(!QFile::exists(fresh));
    }
}

void TestStatements::headerNotFound_data()
{
    QTest::addColumn<QByteArray>("text");
    // The line of the header row; 0 when there is none.
    QTest::addColumn<int>("headerLine");
    QByteArray notes;
    for (int line = 1; line < 60; ++line)
        notes += "说明第" + QByteArray::number(line) + "行,,,,,,\n";
    QTest::newRow("header at line 60") << notes
            + "交易日期,交易时间,收入金额,支出金额,余额,摘要,对方户名\n"
              "20240105,09:30:00,,35.50,964.50,午饭,某餐厅\n20240106,10:00:00,1000.00,,1964.50,转入,某人\n"
                                       << 60;
    QTest::newRow("notes only") << notes.left(notes.indexOf("说明第6行")) << 0;
}

void TestStatements::headerNotFound()
{
    QFETCH(QByteArray, text);
    QFETCH(int, headerLine);
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("statement.csv"));
    QVERIFY(writeFile(csv, text));

    // The command line names its option, and refuses before any book is made or touched.
    const QString fresh = dir.filePath(QStringLiteral("new.db"));
    ImportToolRun result = runImportTool({ QStringLiteral("--account"), QStringLiteral("工资卡"), fresh, csv });
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains(
                 QStringLiteral("前 50 行中没有含日期和金额的标题行。标题行在更后面时，请用 --header-line N")),
        qPrintable(result.err));
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList { "statement.csv" });

    ImportFixture fixture;
    const QByteArray before = fileBytes(fixture.bookPath());
    result = runImportTool({ QStringLiteral("--account"), QStringLiteral("工资卡"), fixture.bookPath(), csv });
    QCOMPARE(result.code, 2);
    QCOMPARE(fileBytes(fixture.bookPath()), before);

    // The dialog names its header line box, and books nothing until the line is given.
    DImport dialog;
    const bool opened = dialog.openFile(csv);
    if (headerLine == 0) {
        QVERIFY(!opened || !child<QPushButton>(dialog, "pbImport")->isEnabled());
        QVERIFY2(child<QLabel>(dialog, "lblFileInfo")->text().contains(QStringLiteral("请在“标题行”中填写它所在的行")),
            qPrintable(child<QLabel>(dialog, "lblFileInfo")->text()));
        return;
    }
    QVERIFY(opened);
    chooseAccount(dialog, QStringLiteral("工资卡"));
    const QString info = child<QLabel>(dialog, "lblFileInfo")->text();
    QVERIFY2(info.contains(QStringLiteral("前 50 行中没有含日期和金额的标题行"))
            && info.contains(QStringLiteral("请在“标题行”中填写它所在的行"))
            && !info.contains(QStringLiteral("没有日期列")),
        qPrintable(info));
    QVERIFY(!child<QPushButton>(dialog, "pbImport")->isEnabled());
    child<QSpinBox>(dialog, "sbHeaderLine")->setValue(headerLine);
    QTRY_VERIFY(child<QPushButton>(dialog, "pbImport")->isEnabled());
    ModalAnswerer boxes;
    boxes.expect(ModalAnswerer::titled(QStringLiteral("导入完成")), ModalAnswerer::press(QStringLiteral("确定")));
    child<QPushButton>(dialog, "pbImport")->click();
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    QCOMPARE(scalar(AccountTotals).toString(), QStringLiteral("工资卡=964.50"));

    // The command line books the same once it is given the line.
    result = runImportTool({ QStringLiteral("--header-line"), QString::number(headerLine), QStringLiteral("--account"),
        QStringLiteral("工资卡"), fresh, csv });
    QCOMPARE(result.code, 0);
    QCOMPARE(valueIn(fresh, AccountTotals).toString(), QStringLiteral("工资卡=964.50"));
}

void TestStatements::chineseAfterAMegabyteOfAscii()
{
    // A bank's statement in GB18030 whose first megabyte is plain ASCII: its Chinese comes later.
    QByteArray ascii = "date,amount,title,description\n";
    const QByteArray note(80, 'x');
    int rows = 0;
    while (ascii.size() <= 1024 * 1024) {
        ascii += "2024-01-05,-1.00,ATM fee," + note + '\n';
        ++rows;
    }
    QStringEncoder gb18030("GB18030");
    const QByteArray bytes = ascii + QByteArray(gb18030.encode(QStringLiteral("2024-02-01,-35.50,兰州拉面,午饭\n")));
    ImportFixture fixture;
    const QString path = fixture.dataDir() + QStringLiteral("statement.csv");
    QVERIFY(writeFile(path, bytes));
    ImportSource::Settings settings;
    settings.defaultAccount = QStringLiteral("工资卡");
    QVERIFY2(fixture.read(path, settings), qPrintable(fixture.error));
    QCOMPARE(fixture.source.encoding(), QStringLiteral("GB18030"));
    ImportPlan::Summary summary;
    QVERIFY2(fixture.book(&summary), qPrintable(fixture.error));
    QCOMPARE(summary.booked, rows + 1);
    QCOMPARE(scalar(AccountTotals).toString(), QStringLiteral("工资卡=%1").arg(-rows - 35.5, 0, 'f', 2));
    QCOMPARE(
        scalar(QStringLiteral("select count(*) from tbl_bill where title='兰州拉面' and description='午饭'")).toInt(),
        1);
}

void TestStatements::mappedNameOnTheNextImport_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("balances");
    // Once the account it was mapped to is deleted with its bills.
    QTest::addColumn<QString>("unmapped");
    QTest::newRow("WeChat Pay card") << wechatBill(
        "2024-01-31 19:20:00,商户消费,某超市,\"超市购物\",支出,¥86.50,零钱,支付成功,4200001\t,1001\t,\"/\"\n"
        "2024-01-30 12:00:00,商户消费,某电器商城,\"电视机\",支出,\"¥1,299.00\",招商银行储蓄卡(1234),"
        "支付成功,4200002\t,1002\t,\"/\"\n"
        "2024-01-20 09:00:00,转账,李四,\"转账备注:午饭钱\",收入,¥50.00,/,已存入零钱,4200003\t,1003\t,"
        "\"/\"\n") << "微信"
                                     << "招商银行储蓄卡(1234)" << 3
                                     << "微信=50.00;我的钱包=0.00;我的银行卡=-1299.00;零钱=-86.50"
                                     << "微信=50.00;我的钱包=0.00;招商银行储蓄卡(1234)=-1299.00;零钱=-86.50";
    // Quotes and SQL's own characters in the name are the name's.
    QTest::newRow("quotes in the name") << QByteArray("date,amount,account,title\n"
                                                      "2024-05-06,-12.50,\"O'Neil's \"\"card\"\"; --\",coffee\n")
                                        << "我的钱包"
                                        << "O'Neil's \"card\"; --" << 1 << "我的钱包=0.00;我的银行卡=-12.50"
                                        << "O'Neil's \"card\"; --=-12.50;我的钱包=0.00";
}

void TestStatements::mappedNameOnTheNextImport()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, account);
    QFETCH(QString, name);
    QFETCH(int, rows);
    QFETCH(QString, balances);
    ImportFixture fixture;
    QVERIFY(fixture.isReady());
    const QString path = fixture.dataDir() + QStringLiteral("bill.csv");
    QVERIFY(writeFile(path, file));
    const QString toBank = QStringLiteral("对应到：我的银行卡");
    {
        DImport dialog;
        QVERIFY(dialog.openFile(path));
        chooseAccount(dialog, account);
        QComboBox* mapping = mappingOf(dialog, name);
        QVERIFY(mapping);
        QCOMPARE(mapping->currentText(), QStringLiteral("新建"));
        mapping->setCurrentIndex(mapping->findText(toBank));
        QTRY_VERIFY(mappingOf(dialog, name) && mappingOf(dialog, name)->currentText() == toBank);
        ModalAnswerer boxes;
        boxes.expect(ModalAnswerer::titled(QStringLiteral("导入完成")), ModalAnswerer::press(QStringLiteral("确定")));
        child<QPushButton>(dialog, "pbImport")->click();
        QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    }
    QCOMPARE(scalar(Balances).toString(), balances);

    // The same file again: the dialog offers the mapping as the default and books nothing, and
    // the mapping can still be changed.
    {
        DImport dialog;
        QVERIFY(dialog.openFile(path));
        chooseAccount(dialog, account);
        QComboBox* mapping = mappingOf(dialog, name);
        QVERIFY(mapping);
        QCOMPARE(mapping->currentText(), toBank);
        QVERIFY2(previewInfo(dialog).startsWith(QStringLiteral("共 %1 行：将导入 0 条，重复 %1 条").arg(rows)),
            qPrintable(previewInfo(dialog)));
        QVERIFY(!child<QPushButton>(dialog, "pbImport")->isEnabled());
        // Set to be created, the name is its own account in the preview again.
        const auto previewAccounts = [&dialog] {
            QStringList accounts;
            QTableWidget* preview = child<QTableWidget>(dialog, "twPreview");
            for (int row = 0; row < preview->rowCount(); ++row)
                accounts << preview->item(row, 6)->text();
            return accounts;
        };
        QVERIFY(!previewAccounts().contains(name));
        mapping->setCurrentIndex(mapping->findText(QStringLiteral("新建")));
        QTRY_VERIFY(previewAccounts().contains(name));
    }

    // The command line follows it too.
    ImportToolRun tool = runImportTool({ QStringLiteral("--account"), account, fixture.bookPath(), path });
    QCOMPARE(tool.code, 0);
    QVERIFY2(tool.out.startsWith(QStringLiteral("已导入 0 条账目。\n跳过重复的账目 %1 条。").arg(rows)),
        qPrintable(tool.out + tool.err));
    DBHelper::clearRecordCaches();
    QCOMPARE(scalar(Balances).toString(), balances);

    // A record deleted is no mapping: the name becomes an account of its own again.
    QVERIFY(execAll({ QStringLiteral("delete from tbl_bill where account_id='02'"),
        QStringLiteral("delete from tbl_account where id='02'") }));
    DBHelper::clearRecordCaches();
    tool = runImportTool({ QStringLiteral("--account"), account, fixture.bookPath(), path });
    QCOMPARE(tool.code, 0);
    QVERIFY2(tool.out.startsWith(QStringLiteral("已导入 1 条账目。")), qPrintable(tool.out + tool.err));
    QTEST(scalar(Balances).toString(), "unmapped");
}

QTEST_MAIN(TestStatements)
#include "tst_statements.moc"
