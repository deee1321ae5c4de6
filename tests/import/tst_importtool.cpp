// quorvane-import on the command line: a new book, a second run, a dry run, columns named on the
// command line, refusals with their exit codes, and a book held by a running program.
#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "data/booklock.h"
#include "importtool.h"
#include "testenv.h"

namespace {

using Run = ImportToolRun;

Run run(const QStringList& arguments)
{
    return runImportTool(arguments);
}

QString fixture(const QString& name)
{
    return QStringLiteral(QUORVANE_IMPORT_FIXTURES "/") + name;
}

// Everything in a folder, hidden files included.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A bank card's statement: its notes (with the card's number when given), then its rows.
QByteArray statement(const QString& number, const QByteArray& rows)
{
    QByteArray text = "交易明细\n";
    if (!number.isEmpty())
        text += QStringLiteral("账号：%1\n").arg(number).toUtf8();
    return text + "户名：测试用户\n交易日期,收入金额,支出金额,摘要,对方户名\n" + rows;
}

// A book's bytes but for what SQLite counts in its header at every write transaction, rolled back
// or not (the change counter and the number it is valid for).
QByteArray withoutCounters(QByteArray bytes)
{
    for (int offset : { 24, 92 })
        bytes.replace(offset, 4, QByteArray(4, '\0'));
    return bytes;
}

// "name=balance" of every account of the book at path, by name.
QString balancesIn(const QString& book)
{
    return valueIn(book,
        QStringLiteral("select group_concat(name || '=' || printf('%.2f', total), ';') from (select a.name, "
                       "total(b.amount) total from tbl_account a left join tbl_bill b on b.account_id=a.id group by "
                       "a.id order by a.name)"))
        .toString();
}

} // namespace

class TestImportTool : public QObject {
    Q_OBJECT

private slots:
    void newBookThenNothingTwice();
    void dryRunChangesNothing();
    void columnsOnTheCommandLine();
    void refusals_data();
    void refusals();
    void heldBookRefused();
    void accountOfAFileThatNamesNone();
    void longAccountCutApartFromTheBooks();
    void failedBookingSaysWhy();
};

void TestImportTool::newBookThenNothingTwice()
{
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("迁移.db"));
    Run first = run({ book, fixture(QStringLiteral("accounts.qif")) });
    QCOMPARE(first.code, 0);
    QVERIFY2(first.out.contains(QStringLiteral("已导入 5 条账目。")), qPrintable(first.out + first.err));
    // A new book has its default records besides the imported ones.
    QCOMPARE(valueIn(book, QStringLiteral("select count(*) from tbl_bill")).toInt(), 5);
    QCOMPARE(valueIn(book, QStringLiteral("select count(*) from tbl_account where id in ('01','02')")).toInt(), 2);
    QCOMPARE(valueIn(book, QStringLiteral("select count(*) from tbl_sub_category where id='25'")).toInt(), 1);
    QCOMPARE(QDir(dir.filePath(QStringLiteral("backup"))).entryList(QDir::Files).size(), 1);
    // Nothing else lands beside the book: no settings, no lock left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("迁移.db") });

    Run second = run({ book, fixture(QStringLiteral("accounts.qif")) });
    QCOMPARE(second.code, 0);
    QVERIFY(second.out.contains(QStringLiteral("已导入 0 条账目。")));
    QVERIFY(second.out.contains(QStringLiteral("跳过重复的账目 5 条。")));
    QCOMPARE(valueIn(book, QStringLiteral("select count(*) from tbl_bill")).toInt(), 5);
}

void TestImportTool::dryRunChangesNothing()
{
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("new.db"));
    Run dry = run({ QStringLiteral("--dry-run"), QStringLiteral("--account"), QStringLiteral("现金"), book,
        fixture(QStringLiteral("bank-gb18030.csv")) });
    QCOMPARE(dry.code, 0);
    QVERIFY2(dry.out.contains(QStringLiteral("将导入 4 条账目。")), qPrintable(dry.out + dry.err));
    QVERIFY(!QFile::exists(book));

    QVERIFY(
        run({ book, fixture(QStringLiteral("cash-mdy.qif")), QStringLiteral("--account"), QStringLiteral("现金") }).code
        == 0);
    const QByteArray before = fileBytes(book);
    QCOMPARE(run({ QStringLiteral("--dry-run"), QStringLiteral("--account"), QStringLiteral("现金"), book,
                     fixture(QStringLiteral("bank-gb18030.csv")) })
                 .code,
        0);
    QCOMPARE(fileBytes(book), before);
}

void TestImportTool::columnsOnTheCommandLine()
{
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("b.db"));
    const QString csv = dir.filePath(QStringLiteral("plain.csv"));
    QVERIFY(writeFile(csv, "05.01.2023;Coffee;-4,50;Kaffee\n06.01.2023;Salary;2.000,00;\n"));
    Run result = run({ QStringLiteral("--columns"), QStringLiteral("date,title,amount,-"), QStringLiteral("--account"),
        QStringLiteral("Giro"), book, csv });
    QCOMPARE(result.code, 0);
    QVERIFY2(result.out.contains(QStringLiteral("已导入 2 条账目。")), qPrintable(result.out + result.err));
    QCOMPARE(valueIn(book, QStringLiteral("select sum(amount) from tbl_bill")).toDouble(), 1995.5);
    QCOMPARE(valueIn(book, QStringLiteral("select count(*) from tbl_account where name='Giro'")).toInt(), 1);

    // A header row the roles replace is no row of bills.
    const QString headed = dir.filePath(QStringLiteral("headed.csv"));
    QVERIFY(writeFile(headed, "Datum;Text;Betrag;Notiz\n07.01.2023;Bread;-2,20;\n"));
    result = run({ QStringLiteral("--columns"), QStringLiteral("date,title,amount,-"), QStringLiteral("--account"),
        QStringLiteral("Giro"), book, headed });
    QCOMPARE(result.code, 0);
    QVERIFY2(result.out.contains(QStringLiteral("已导入 1 条账目。")), qPrintable(result.out + result.err));
    QVERIFY(result.out.contains(QStringLiteral("无法读取的行 0 条。")));
}

void TestImportTool::refusals_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown preset") << QStringList { "--preset", "excel" } << QByteArray("date,amount\n2023-01-01,1\n")
                                    << "没有格式 excel";
    QTest::newRow("unknown option") << QStringList { "--acount", "A" } << QByteArray("date,amount\n2023-01-01,1\n")
                                    << "未知选项";
    QTest::newRow("unknown role") << QStringList { "--columns", "date,sum" } << QByteArray("2023-01-01,1\n")
                                  << "--columns：sum";
    QTest::newRow("no header, no columns")
        << QStringList {} << QByteArray("2023-01-01,1\n2023-01-02,2\n") << "--header-line N";
    QTest::newRow("ambiguous dates") << QStringList { "--account", "A" } << QByteArray("date,amount\n3/4/2023,1\n")
                                     << "--date-order";
    QTest::newRow("empty file") << QStringList {} << QByteArray() << "文件是空的。";
    QTest::newRow("no amount column") << QStringList {} << QByteArray("date,title\n2023-01-01,x\n") << "没有金额列";
}

void TestImportTool::refusals()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("in.csv"));
    QVERIFY(writeFile(csv, file));
    const QString book = dir.filePath(QStringLiteral("x.db"));
    const Run result = run(options + QStringList { book, csv });
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    // A refused file leaves nothing behind: no book, no backup folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("in.csv") });
}

void TestImportTool::heldBookRefused()
{
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("open.db"));
    QVERIFY(run({ book, fixture(QStringLiteral("accounts.qif")) }).code == 0);
    const QByteArray before = fileBytes(book);
    QLockFile held(BookLock::lockFilePath(book));
    QVERIFY(held.tryLock(0));
    const Run result
        = run({ book, fixture(QStringLiteral("cash-mdy.qif")), QStringLiteral("--account"), QStringLiteral("现金") });
    QCOMPARE(result.code, 3);
    QVERIFY2(result.err.contains(QStringLiteral("已在运行的程序中打开")), qPrintable(result.err));
    QCOMPARE(fileBytes(book), before);
}

void TestImportTool::accountOfAFileThatNamesNone()
{
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("b.db"));
    const QString march = dir.filePath(QStringLiteral("march.csv"));
    const QString april = dir.filePath(QStringLiteral("april.csv"));
    const QString otherCard = dir.filePath(QStringLiteral("other.csv"));
    const QString card = QStringLiteral("6222 **** **** 1234");
    QVERIFY(writeFile(march, statement(card, "20240305,,35.50,午饭,某餐厅\n20240306,1000.00,,转入,某人\n")));
    QVERIFY(writeFile(april, statement(card, "20240405,,20.00,午饭,某餐厅\n")));
    QVERIFY(writeFile(otherCard, statement(QStringLiteral("6222 **** **** 9999"), "20240305,,8.00,早饭,某店\n")));

    // Nothing given and nothing remembered: refused, naming the option, and no book is left.
    Run result = run({ book, march });
    QCOMPARE(result.code, 2);
    QVERIFY2(
        result.err.contains(QStringLiteral("2 行没有写明账户")) && result.err.contains(QStringLiteral("--account")),
        qPrintable(result.err));
    QCOMPARE(entries(dir.path()), QStringList({ "april.csv", "march.csv", "other.csv" }));

    result = run({ QStringLiteral("--account"), QStringLiteral("工资卡"), book, march });
    QCOMPARE(result.code, 0);
    QVERIFY2(result.out.startsWith(QStringLiteral("已导入 2 条账目。")), qPrintable(result.out + result.err));

    // The same statement again, and the card's next month, go where the card's went.
    result = run({ book, march });
    QCOMPARE(result.code, 0);
    QVERIFY2(result.out.startsWith(QStringLiteral("已导入 0 条账目。\n跳过重复的账目 2 条。")),
        qPrintable(result.out + result.err));
    result = run({ book, april });
    QCOMPARE(result.code, 0);
    QVERIFY2(result.out.startsWith(QStringLiteral("已导入 1 条账目。")), qPrintable(result.out + result.err));
    QCOMPARE(balancesIn(book), QStringLiteral("工资卡=944.50;我的钱包=0.00;我的银行卡=0.00"));

    // A card the book knows by another name (from a file that names it), given for a statement as the
    // bank writes it: booked on the book's card, and remembered for the card's next statement.
    const QString named = dir.filePath(QStringLiteral("named.csv"));
    const QString credit = dir.filePath(QStringLiteral("credit.csv"));
    const QString creditNext = dir.filePath(QStringLiteral("credit-next.csv"));
    QVERIFY(writeFile(named, "date,amount,account,title\n2024-03-01,-5.00,招商银行(5678),咖啡\n"));
    QVERIFY(writeFile(credit, statement(QStringLiteral("6225 **** **** 5678"), "20240310,,60.00,晚饭,某店\n")));
    QVERIFY(writeFile(creditNext, statement(QStringLiteral("6225 **** **** 5678"), "20240410,,7.00,早饭,某店\n")));
    QCOMPARE(run({ book, named }).code, 0);
    QCOMPARE(run({ QStringLiteral("--account"), QStringLiteral("招商银行信用卡（5678）"), book, credit }).code, 0);
    result = run({ book, creditNext });
    QCOMPARE(result.code, 0);
    QVERIFY2(result.out.startsWith(QStringLiteral("已导入 1 条账目。")), qPrintable(result.out + result.err));
    QCOMPARE(balancesIn(book), QStringLiteral("工资卡=944.50;我的钱包=0.00;我的银行卡=0.00;招商银行(5678)=-72.00"));

    // Another card's statement of the same layout is not given that account: refused, the book as
    // it was and no backup more.
    const QByteArray before = fileBytes(book);
    const QStringList backups = entries(dir.filePath(QStringLiteral("backup")));
    result = run({ book, otherCard });
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains(QStringLiteral("--account")), qPrintable(result.err));
    QCOMPARE(fileBytes(book), before);
    QCOMPARE(entries(dir.filePath(QStringLiteral("backup"))), backups);

    // A file whose rows name their accounts but one is refused for that one.
    const QString some = dir.filePath(QStringLiteral("some.csv"));
    QVERIFY(writeFile(some, "date,amount,account,title\n2024-03-07,-1,现金,a\n2024-03-08,-2,,b\n"));
    result = run({ book, some });
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains(QStringLiteral("1 行没有写明账户")), qPrintable(result.err));
    QCOMPARE(fileBytes(book), before);
}

void TestImportTool::longAccountCutApartFromTheBooks()
{
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("b.db"));
    const QString first = dir.filePath(QStringLiteral("first.csv"));
    const QString second = dir.filePath(QStringLiteral("second.csv"));
    QVERIFY(writeFile(first, statement(QString(), "20240305,,35.50,午饭,某餐厅\n")));
    QVERIFY(writeFile(second, statement(QString(), "20240310,,300.00,房租,房东\n")));
    // A name of the book's full length, and a longer one that begins with it.
    const QString bank = QStringLiteral("中国工商银行股份有限公司北京分行专用账户");
    QCOMPARE(bank.size(), 20);
    const QString longer = bank + QStringLiteral("（备用）");
    const QString cut = bank.left(18) + QStringLiteral("~2");
    QCOMPARE(run({ QStringLiteral("--account"), bank, book, first }).code, 0);

    // The longer name is cut, told apart from the book's account, and said so.
    Run result = run({ QStringLiteral("--account"), longer, book, second });
    QCOMPARE(result.code, 0);
    QVERIFY2(result.out.startsWith(QStringLiteral("已导入 1 条账目。")), qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains(QStringLiteral("账本中已有“%1”，记为“%2”").arg(bank, cut)), qPrintable(result.out));
    const QString split = QStringLiteral("%1=-300.00;%2=-35.50;我的钱包=0.00;我的银行卡=0.00").arg(cut, bank);
    QCOMPARE(balancesIn(book), split);

    // Cut alike the next time, and remembered for the file without --account: nothing more booked.
    result = run({ QStringLiteral("--account"), longer, book, second });
    QCOMPARE(result.code, 0);
    QVERIFY2(result.out.startsWith(QStringLiteral("已导入 0 条账目。")), qPrintable(result.out + result.err));
    result = run({ book, second });
    QCOMPARE(result.code, 0);
    QVERIFY2(result.out.startsWith(QStringLiteral("已导入 0 条账目。")), qPrintable(result.out + result.err));
    QCOMPARE(balancesIn(book), split);
}

void TestImportTool::failedBookingSaysWhy()
{
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("b.db"));
    QCOMPARE(run({ book, fixture(QStringLiteral("accounts.qif")) }).code, 0);
    {
        // A book that takes no more bills.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("refusing"));
        db.setDatabaseName(book);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral(
            "create trigger refuse before insert on tbl_bill begin select raise(abort, 'refused'); end")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("refusing"));
    const QByteArray before = fileBytes(book);
    const QStringList backups = entries(dir.filePath(QStringLiteral("backup")));
    const Run result = run(
        { QStringLiteral("--account"), QStringLiteral("现金"), book, fixture(QStringLiteral("bank-gb18030.csv")) });
    QCOMPARE(result.code, 1);
    // The program's words; the statement that failed is the log's.
    QVERIFY2(
        result.err.startsWith(QStringLiteral("quorvane-import: 第 2 行无法写入账本：refused")), qPrintable(result.err));
    QVERIFY2(!result.err.contains(QStringLiteral("insert into")), qPrintable(result.err));
    QCOMPARE(result.err.count(QLatin1Char('\n')), 1);
    QCOMPARE(withoutCounters(fileBytes(book)), withoutCounters(before));
    QCOMPARE(entries(dir.filePath(QStringLiteral("backup"))), backups);
}

QTEST_GUILESS_MAIN(TestImportTool)
#include "tst_importtool.moc"
