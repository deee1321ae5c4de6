// The values a statement holds: amounts, dates, encodings, CSV records and column headings.
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include "import/columnrole.h"
#include "import/csvreader.h"
#include "import/csvwriter.h"
#include "import/importpreset.h"
#include "import/importsource.h"
#include "import/textdecoder.h"
#include "import/valueparser.h"

// Each private slot is one Qt Test case. A slot named X_data fills a table, and QTest runs X once
// for each row of it; X reads the row through QFETCH, or compares against a column by name with
// QTEST.
class TestImportValues : public QObject {
    Q_OBJECT

private slots:
    void amounts_data();
    void amounts();
    void badAmounts_data();
    void badAmounts();
    void dates_data();
    void dates();
    void dateOrder_data();
    void dateOrder();
    void encodings_data();
    void encodings();
    void refusedBytes_data();
    void refusedBytes();
    void csvRecords();
    void csvInPieces();
    void delimiters_data();
    void delimiters();
    void csvWriterReadsBack();
    void headings_data();
    void headings();
    void columnList();
};

// Each row pairs the text of an amount with the double that ValueParser::parseAmount must give for
// it. The rows show which mark reads as decimal and which as grouping, the sign forms, currency
// marks, full-width characters, rounding to cents and the upper cap.
void TestImportValues::amounts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("amount");
    QTest::newRow("plain") << "12.5" << 12.5;
    QTest::newRow("minus") << "-35.00" << -35.0;
    QTest::newRow("plus") << "+8" << 8.0;
    // A minus after the digits makes the amount negative, just as a leading one does: "100.00-"
    // gives -100.
    QTest::newRow("trailing minus") << "100.00-" << -100.0;
    QTest::newRow("unicode minus") << QStringLiteral("−7.25") << -7.25;
    QTest::newRow("thousands") << "1,234.56" << 1234.56;
    // A single comma followed by exactly three digits reads as grouping, so "1,280" is 1280. With
    // two digits after it, as in "12,50" on the next row, the comma is the decimal mark and the
    // value is 12.5.
    QTest::newRow("lone comma before three digits groups thousands") << "1,280" << 1280.0;
    QTest::newRow("decimal comma") << "12,50" << 12.5;
    // With both marks present, the last one is the decimal mark. In "-1.234,56" the point groups
    // and the comma separates the cents, giving -1234.56.
    QTest::newRow("european thousands") << "-1.234,56" << -1234.56;
    QTest::newRow("swiss") << "1'234.50" << 1234.5;
    QTest::newRow("blanks") << " 2 000,00 " << 2000.0;
    QTest::newRow("yuan sign") << QStringLiteral("¥88") << 88.0;
    QTest::newRow("full-width yuan and digits") << QStringLiteral("￥８８．００") << 88.0;
    QTest::newRow("full-width minus") << QStringLiteral("－５") << -5.0;
    QTest::newRow("dollar before sign") << "$-3.10" << -3.1;
    QTest::newRow("sign before euro") << QStringLiteral("-€4") << -4.0;
    QTest::newRow("parentheses") << "(45.90)" << -45.9;
    QTest::newRow("parentheses with sign") << QStringLiteral("(¥1,000)") << -1000.0;
    QTest::newRow("yuan word") << QStringLiteral("35元") << 35.0;
    QTest::newRow("currency code") << "CNY 10.00" << 10.0;
    // Amounts are rounded to cents, so half a cent at "0.005" rounds up to 0.01.
    QTest::newRow("rounded to cents") << "0.005" << 0.01;
    // The test slot also checks the sign bit, so "-0.00" must come back as plain 0.0 and not as
    // negative zero.
    QTest::newRow("zero is no negative zero") << "-0.00" << 0.0;
    // Half a cent goes away from zero, decided on the decimal digits, not on the nearest double.
    QTest::newRow("half cent up, 1.005") << "1.005" << 1.01;
    // 0.125 is exact in binary, so this row tells rounding away from zero (0.13) apart from
    // rounding half to even (0.12). The 1.005 row above is the reverse case: its nearest double
    // lies just under 1.005, yet 1.01 is expected.
    QTest::newRow("half cent up, 0.125") << "0.125" << 0.13;
    QTest::newRow("half cent away from zero") << "-2.675" << -2.68;
    // Anything below half a cent rounds down, so 1.0049999 gives 1.00.
    QTest::newRow("below half a cent") << "1.0049999" << 1.0;
    QTest::newRow("half cent, grouped") << "1,234.565" << 1234.57;
    QTest::newRow("grouped in points") << "1.234.567" << 1234567.0;
    QTest::newRow("grouped in blanks with decimal comma") << "1 234 567,89" << 1234567.89;
    // The cap is inclusive: exactly 1e13 is accepted, whether plain or grouped. The bad-amount
    // rows refuse anything above it, even by one cent.
    QTest::newRow("at the cap") << "10000000000000" << 1e13;
    QTest::newRow("at the cap, grouped") << "10,000,000,000,000.00" << 1e13;
}

// Each row must parse, and the result must equal the row's amount exactly; on failure the parser's
// reason is printed.
void TestImportValues::amounts()
{
    QFETCH(QString, text);
    QFETCH(double, amount);
    // The value starts at a sentinel, so a call that reports success without writing a result
    // fails the comparison below.
    double value = 99999;
    QString reason;
    QVERIFY2(ValueParser::parseAmount(text, &value, &reason), qPrintable(reason));
    QCOMPARE(value, amount);
    // This passes when the sign bit is clear or the value is non-zero, which means a negative zero
    // fails it.
    QVERIFY(!std::signbit(value) || value != 0);
}

// Each row is text that parseAmount must refuse. The refusal must come with a non-empty reason.
void TestImportValues::badAmounts_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("letters") << "abc";
    QTest::newRow("empty") << "";
    QTest::newRow("digits and letters") << "12abc";
    // Grouping marks that alternate with more than one decimal mark make the text unreadable, not
    // merely ambiguous.
    QTest::newRow("two decimal marks") << "1.2.3,4,5";
    QTest::newRow("only a sign") << "-";
    QTest::newRow("a date") << "2023-01-05";
    QTest::newRow("too large") << "99999999999999999999";
    // One cap, however the digits are written.
    QTest::newRow("over the cap, plain") << "99999999999999";
    QTest::newRow("over the cap, grouped") << "99,999,999,999,999";
    QTest::newRow("over the cap by a cent") << "10000000000000.01";
    QTest::newRow("over the cap, negative") << "-10000000000001";
    // A repeated mark groups thousands only in groups of three.
    QTest::newRow("repeated point, short groups") << "1.2.3";
    QTest::newRow("repeated comma, short groups") << "1,2,3";
    // The first group may hold one to three digits, so four digits before the first comma are
    // refused.
    QTest::newRow("long first group") << "1234,567,890";
    QTest::newRow("short group after the first") << "1,234,56.00";
    QTest::newRow("blank in the decimals") << "12.3 4";
    QTest::newRow("two signs") << "--5";
}

// Only the refusal and its reason are checked; whatever is left in value after a failed parse is
// not inspected.
void TestImportValues::badAmounts()
{
    QFETCH(QString, text);
    double value = 0;
    QString reason;
    QVERIFY(!ValueParser::parseAmount(text, &value, &reason));
    QVERIFY(!reason.isEmpty());
}

// The order column holds a ValueParser::DateOrder cast to int, and dates() casts it back. An
// invalid QDate in the date column means the text must be refused.
void TestImportValues::dates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("order");
    QTest::addColumn<QDate>("date"); // invalid: refused
    const int unknown = int(ValueParser::DateOrder::Unknown);
    const int monthDay = int(ValueParser::DateOrder::MonthDay);
    const int dayMonth = int(ValueParser::DateOrder::DayMonth);
    QTest::newRow("iso") << "2023-03-05" << unknown << QDate(2023, 3, 5);
    QTest::newRow("iso with time") << "2023-03-05 08:15:22" << unknown << QDate(2023, 3, 5);
    QTest::newRow("iso T time") << "2023-03-05T08:15" << unknown << QDate(2023, 3, 5);
    QTest::newRow("slashes year first") << "2023/4/1" << unknown << QDate(2023, 4, 1);
    QTest::newRow("chinese") << QStringLiteral("2023年4月1日") << unknown << QDate(2023, 4, 1);
    QTest::newRow("chinese with time") << QStringLiteral("2023年12月31日 23:59") << unknown << QDate(2023, 12, 31);
    QTest::newRow("dotted day first") << "05.03.2023" << unknown << QDate(2023, 3, 5);
    QTest::newRow("digits only") << "20240105" << unknown << QDate(2024, 1, 5);
    QTest::newRow("digits only with time") << "20240105 093000" << unknown << QDate(2024, 1, 5);
    QTest::newRow("digits only after a tab") << "\t20231231" << unknown << QDate(2023, 12, 31);
    // Eight digits with no separators are read as year, month and day, and the day must exist: 30
    // February is refused, as is a seven-digit string.
    QTest::newRow("digits only, no such day") << "20240230" << unknown << QDate();
    QTest::newRow("seven digits") << "2024015" << unknown << QDate();
    QTest::newRow("month first") << "3/5/2023" << monthDay << QDate(2023, 3, 5);
    QTest::newRow("day first") << "3/5/2023" << dayMonth << QDate(2023, 5, 3);
    // With Unknown order, 13 cannot be a month, so day-first is the only reading left and the
    // result is 13 May.
    QTest::newRow("only one order is a day") << "13/5/2023" << unknown << QDate(2023, 5, 13);
    // Both readings give 4 April, so the order need not be known.
    QTest::newRow("same day and month") << "4/4/2023" << unknown << QDate(2023, 4, 4);
    // In the apostrophe-year form "1/13'23", 13 can only be the day, so the date is 13 January
    // 2023 without any order given.
    QTest::newRow("qif apostrophe year") << "1/13'23" << unknown << QDate(2023, 1, 13);
    QTest::newRow("qif blanks") << " 2/ 3'23" << monthDay << QDate(2023, 2, 3);
    // A two-digit year of 99 becomes 1999.
    QTest::newRow("two-digit year") << "12/31/99" << monthDay << QDate(1999, 12, 31);
    // The same text that the month-first and day-first rows read two different ways is refused
    // when no order is given.
    QTest::newRow("ambiguous without order") << "3/5/2023" << unknown << QDate();
    QTest::newRow("no such day") << "2023-02-30" << unknown << QDate();
    QTest::newRow("no such day, with a time") << "2023-02-30 08:15:22" << unknown << QDate();
    // With month-first given, 30 is not a valid month. The text is refused; the parser does not
    // fall back to the day-first reading.
    QTest::newRow("no such day in the order given") << "30/2/2023" << monthDay << QDate();
    QTest::newRow("text") << "yesterday" << unknown << QDate();
    QTest::newRow("empty") << "" << unknown << QDate();
    QTest::newRow("trailing words") << "2023-03-05 paid" << unknown << QDate();
    QTest::newRow("mixed separators") << "2023-03/05" << unknown << QDate();
}

// The parse must succeed exactly when the expected date is valid. On success the dates must match;
// on refusal there must be a reason.
void TestImportValues::dates()
{
    QFETCH(QString, text);
    QFETCH(int, order);
    QFETCH(QDate, date);
    QDate read;
    QString reason;
    const bool ok = ValueParser::parseDate(text, ValueParser::DateOrder(order), &read, &reason);
    QCOMPARE(ok, date.isValid());
    if (ok)
        QCOMPARE(read, date);
    else
        QVERIFY(!reason.isEmpty());
}

// Each row gives the DateShape flags expected for one text. Positional means month and day are
// told apart only by their places; ambiguous means both orders are possible and give different
// dates.
void TestImportValues::dateOrder_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("positional");
    QTest::addColumn<bool>("monthDay");
    QTest::addColumn<bool>("dayMonth");
    QTest::addColumn<bool>("ambiguous");
    // A year-first ISO date fixes its own order, so every flag is false.
    QTest::newRow("iso tells nothing") << "2023-01-13" << false << false << false << false;
    QTest::newRow("month first only") << "1/13/2023" << true << true << false << false;
    QTest::newRow("day first only") << "13/1/2023" << true << false << true << false;
    QTest::newRow("either") << "1/2/2023" << true << true << true << true;
    // 2/2 can be read either way, but both readings give the same date, so it is not ambiguous.
    // Contrast this with 1/2 on the row above.
    QTest::newRow("equal parts") << "2/2/2023" << true << true << true << false;
}

// Every row must be readable. QTEST then compares each flag with the column of the same name.
void TestImportValues::dateOrder()
{
    QFETCH(QString, text);
    const ValueParser::DateShape shape = ValueParser::dateShape(text);
    QVERIFY(shape.readable);
    QTEST(shape.positional, "positional");
    QTEST(shape.monthDayPossible, "monthDay");
    QTEST(shape.dayMonthPossible, "dayMonth");
    QTEST(shape.ambiguous, "ambiguous");
}

// The same Chinese CSV text is encoded five ways, and each row gives the encoding name TextDecoder
// must report. For the UTF-16 rows the byte order mark is prepended as raw bytes.
void TestImportValues::encodings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("encoding");
    const QString text = QStringLiteral("日期,金额,说明\n2023-01-05,-35.50,兰州拉面 午饭\n2023-01-06,12500,三月工资\n");
    QTest::newRow("utf-8") << text.toUtf8() << "UTF-8";
    // A UTF-8 byte order mark is still reported as plain "UTF-8".
    QTest::newRow("utf-8 with bom") << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << "UTF-8";
    QStringEncoder gb("GB18030");
    QTest::newRow("gb18030") << QByteArray(gb.encode(text)) << "GB18030";
    QStringEncoder le(QStringEncoder::Utf16LE);
    QTest::newRow("utf-16le with bom") << QByteArray("\xFF\xFE") + QByteArray(le.encode(text)) << "UTF-16LE";
    QStringEncoder be(QStringEncoder::Utf16BE);
    QTest::newRow("utf-16be with bom") << QByteArray("\xFE\xFF") + QByteArray(be.encode(text)) << "UTF-16BE";
}

// With no encoding passed, decode must detect it, return the decoded text and report that
// encoding's name.
void TestImportValues::encodings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, encoding);
    const TextDecoder::Result result = TextDecoder::decode(bytes);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.encoding, encoding);
    QVERIFY(result.text.startsWith(QStringLiteral("日期,金额"))); // the mark is gone
    QVERIFY(result.text.contains(QStringLiteral("兰州拉面 午饭")));
}

// Each row is input that decode must refuse. The encoding column is passed as the forced encoding,
// and an empty string leaves it to be detected.
void TestImportValues::refusedBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("encoding");
    QTest::newRow("empty") << QByteArray() << QString();
    QByteArray binary;
    // Because the multiplier is odd, i*7919 mod 256 goes through all 256 byte values in every run
    // of 256, so the 4096 bytes hold each value 16 times.
    for (int i = 0; i < 4096; ++i)
        binary += char((i * 7919) % 256);
    QTest::newRow("binary") << binary << QString();
    // Bytes that are UTF-8 and GB18030 of nothing: lone high bytes between ASCII.
    QTest::newRow("undetectable") << QByteArray("date,amount\n2023-01-05,\xFF\xFF\xFF\n") << QString();
    QStringEncoder gb("GB18030");
    // Forcing UTF-8 onto GB18030 bytes must fail rather than yield text.
    QTest::newRow("gb18030 read as utf-8")
        << QByteArray(gb.encode(QStringLiteral("日期,金额\n2023-01-05,午饭\n"))) << "UTF-8";
}

// A refusal must carry an error message and leave the text empty.
void TestImportValues::refusedBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, encoding);
    const TextDecoder::Result result = TextDecoder::decode(bytes, encoding);
    QVERIFY(!result.ok);
    QVERIFY(!result.error.isEmpty());
    QVERIFY(result.text.isEmpty());
}

// The input holds a header, a record with doubled quotes and a quoted CRLF, an empty line, a
// record with blanks around its date and an empty last field, and a final record with no line
// break. The empty line yields no record, so the reader returns four.
void TestImportValues::csvRecords()
{
    const QString text
        = QStringLiteral("date,amount,title,description\r\n"
                         "2023-06-01,-12.00,\"Caf\u00e9 \"\"Blue\"\"\",\"two lines:\r\nfirst, then second\"\r\n"
                         "\r\n"
                         "  2023-06-02 ,-3.50,\"a, b and c\",\r\n"
                         "2023-06-03,20.00,plain,\"ends with \"\"quote\"\"\"");
    const QList<CsvRecord> records = CsvReader::read(text, ',');
    QCOMPARE(records.size(), 4);
    QCOMPARE(records.at(1).line, 2);
    QCOMPARE(records.at(1).fields,
        QStringList(
            { "2023-06-01", "-12.00", QStringLiteral("Caf\u00e9 \"Blue\""), "two lines:\r\nfirst, then second" }));
    // The record after a quoted line break starts on the line after it, past the empty line.
    QCOMPARE(records.at(2).line, 5);
    // The blanks around the unquoted date are trimmed away.
    QCOMPARE(records.at(2).fields, QStringList({ "2023-06-02", "-3.50", "a, b and c", "" }));
    // A last record with no line break is still read, and its doubled quotes collapse to single
    // ones.
    QCOMPARE(records.at(3).fields.last(), QStringLiteral("ends with \"quote\""));
    // An empty last field is a field: the record keeps its width.
    QCOMPARE(CsvReader::read(QStringLiteral("a,b,\nc,,\n"), ',').at(1).fields, QStringList({ "c", "", "" }));
}

// The reader's other form takes a callable that returns the next piece of bytes.
void TestImportValues::csvInPieces()
{
    // Read a few bytes at a time, a record may go on in the next piece in the middle of a field, of
    // a character or of a line break: the records and the lines they start on are those of the whole.
    const QByteArray bytes
        = QStringLiteral("交易时间,金额,交易订单号,商品\r\n"
                         "2024-03-01 08:00:00,12.50,2024030122001400000101\t,\"两行：\r\n早饭, 午饭\"\r\n"
                         "\r\n"
                         "2024-03-02 09:00:00,\t3.00,2024030222001400000102\t,面包\r\n")
              .toUtf8();
    // This reads the whole byte array at once; the loop below must match its result.
    const QList<CsvRecord> whole = CsvReader::read(bytes, ',');
    QCOMPARE(whole.size(), 3);
    QCOMPARE(whole.at(2).line, 5);
    // A tab around a field of a comma-separated file is space, as a blank is.
    QCOMPARE(whole.at(2).fields,
        QStringList({ "2024-03-02 09:00:00", "3.00", "2024030222001400000102", QStringLiteral("面包") }));
    // Each Chinese character is three UTF-8 bytes, so pieces of 1 to 3 bytes split characters and
    // CRLF pairs. A size of 64 splits whole fields.
    for (const qsizetype size : { 1, 2, 3, 7, 64 }) {
        qsizetype start = 0;
        const QList<CsvRecord> pieces = CsvReader::read(
            [&]() {
                const QByteArray piece = bytes.mid(start, size);
                start += piece.size();
                return piece;
            },
            ',');
        QCOMPARE(pieces.size(), whole.size());
        for (qsizetype i = 0; i < whole.size(); ++i) {
            QCOMPARE(pieces.at(i).line, whole.at(i).line);
            QCOMPARE(pieces.at(i).fields, whole.at(i).fields);
        }
    }

    // A GB18030 statement larger than the pieces it is decoded in as it is split.
    QString text = QStringLiteral("记账日期,货币,交易金额,联机余额,交易摘要,对手信息\n");
    // The check below ensures the encoded file exceeds 512 KiB, however long each row turns out to
    // be.
    const int rows = 9000;
    for (int i = 0; i < rows; ++i)
        text += QStringLiteral("2024-03-01,人民币,-%1.00,0.00,快捷支付,财付通-某某商户第%1号店\n").arg(i + 1);
    QStringEncoder gb18030("GB18030");
    const QByteArray encoded = gb18030.encode(text);
    QVERIFY(encoded.size() > 512 * 1024);
    // The temporary directory and the file inside it are removed when dir goes out of scope.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bank.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(encoded) == encoded.size());
    file.close();
    ImportSource source;
    QString error;
    // parse runs only if load succeeded. Whichever step fails fills error, which is then printed.
    QVERIFY2(source.load(path, &error) && source.parse({}, &error), qPrintable(error));
    // The file is read from disk without naming an encoding, so GB18030 must be detected.
    QCOMPARE(source.encoding(), QStringLiteral("GB18030"));
    const QList<ImportRecord> records = source.records();
    QCOMPARE(records.size(), rows);
    for (const int i : { 0, rows / 2, rows - 1 }) {
        QCOMPARE(records.at(i).line, i + 2);
        QCOMPARE(records.at(i).value(ColumnRole::Title), QStringLiteral("财付通-某某商户第%1号店").arg(i + 1));
    }
}

// Each row gives a short text and the delimiter detectDelimiter must pick.
void TestImportValues::delimiters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<char>("delimiter");
    QTest::newRow("comma") << "a,b,c\n1,2,3\n4,5,6\n" << ',';
    // Only the semicolon count stays at two on every line; the comma counts go 0, 2 and 1, because
    // of the decimal commas.
    QTest::newRow("semicolon with decimal commas") << "a;b;c\n1,5;2,5;3\n4;5,5;6\n" << ';';
    QTest::newRow("tab with commas in text") << "a\tb\tc\n1\tx, y\t3\n4\t5\t6\n" << '\t';
    QTest::newRow("comma inside quotes does not count") << "\"a;b\",c\n\"1;2\",3\n" << ',';
    // With no candidate mark on any line, the result is a comma.
    QTest::newRow("one column") << "abc\ndef\n" << ',';
}

void TestImportValues::delimiters()
{
    QFETCH(QString, text);
    QTEST(CsvReader::detectDelimiter(text), "delimiter");
}

// Fields holding quotes, every delimiter, a CRLF, an empty string and Chinese text must survive
// CsvWriter::record followed by CsvReader::read. The written bytes are decoded as UTF-8 before
// reading.
void TestImportValues::csvWriterReadsBack()
{
    const QStringList fields { QStringLiteral("O'Brien \"the\" <b>"), QStringLiteral("a,b;c\td"),
        QStringLiteral("line\r\nbreak"), QString(), QStringLiteral("中文") };
    const QByteArray line = CsvWriter::record(fields);
    // Each written record ends with CRLF, yet it reads back as one record and not two.
    QVERIFY(line.endsWith("\r\n"));
    const QList<CsvRecord> records = CsvReader::read(QString::fromUtf8(line), ',');
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().fields, fields);
}

// Each row gives a header, the preset name ImportPreset::guess must choose, and the roles it must
// give as a comma list, with "-" for a column given no role.
void TestImportValues::headings_data()
{
    using R = ColumnRole;
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("roles");
    QTest::newRow("own export") << QStringList { "日期", "类型", "金额", "账户", "转入账户", "大类别", "小类别", "成员",
        "标题", "说明", "借款人" }
                                << "quorvane"
                                << "date,inout,amount,account,to-account,category,subcategory,member,title,"
                                   "description,borrower";
    QTest::newRow("payment platform") << QStringList { "交易时间", "交易类型", "交易对方", "商品", "收/支", "金额(元)",
        "支付方式", "备注" } << "wechat"
                                      << "date,trade-type,title,description,inout,amount,account,-";
    QTest::newRow("Alipay record")
        << QStringList { "交易时间", "交易分类", "交易对方", "对方账号", "商品说明", "收/支", "金额", "收/付款方式",
               "交易状态", "交易订单号", "商家订单号", "备注", "" }
        << "alipay"
        << "date,category,title,-,description,inout,amount,account,status,order-no,merchant-no,-,-";
    QTest::newRow("Alipay web export")
        << QStringList { "交易号", "商家订单号", "交易创建时间", "付款时间", "最近修改时间", "交易来源地", "类型",
               "交易对方", "商品名称", "金额（元）", "收/支", "交易状态", "服务费（元）", "成功退款（元）", "备注",
               "资金状态", "" }
        << "alipay"
        << "order-no,merchant-no,date,-,-,-,-,title,description,amount,inout,status,-,-,-,-,-";
    QTest::newRow("WeChat Pay bill")
        << QStringList { "交易时间", "交易类型", "交易对方", "商品", "收/支", "金额(元)", "支付方式", "当前状态",
               "交易单号", "商户单号", "备注" }
        << "wechat"
        << "date,trade-type,title,description,inout,amount,account,status,order-no,merchant-no,-";
    QTest::newRow("full-width heading") << QStringList { "交易日期", "金额（元）", "摘要" } << "bank"
                                        << "date,amount,title";
    QTest::newRow("separate columns") << QStringList { "Date", "Account", "Payee", "Category", "SubCategory",
        "Withdrawal", "Deposit", "Notes" }
                                      << "mmex"
                                      << "date,account,title,category,subcategory,expense,income,description";
    // No preset fits, so the preset name is empty, but columns named after role words still get
    // those roles. "whatever" gets "-".
    QTest::newRow("role words") << QStringList { "inout", "to-account", "borrower", "whatever" } << ""
                                << "inout,to-account,borrower,-";
    // Role words are matched even when they could also be taken for a preset's headings, and no
    // preset is named.
    QTest::newRow("role words before the presets' headings")
        << QStringList { "date", "amount", "title", "description" } << ""
        << "date,amount,title,description";
    // When nothing is recognised, the role list is empty altogether, not a run of "-".
    QTest::newRow("nothing known") << QStringList { "x", "y" } << ""
                                   << "";
    Q_UNUSED(R::Skip);
}

// guess returns the role of each column and writes the chosen preset's name. toList renders the
// roles in the comma form used by the table.
void TestImportValues::headings()
{
    QFETCH(QStringList, header);
    QString preset;
    const QList<ColumnRole::Role> roles = ImportPreset::guess(header, &preset);
    QTEST(preset, "preset");
    QTEST(ColumnRole::toList(roles), "roles");
}

// parseList accepts role words with blanks around them and in any case, and "-" may repeat. It
// refuses an unknown word or a repeated role and puts the offending word into error.
void TestImportValues::columnList()
{
    QList<ColumnRole::Role> roles;
    QString error;
    // The blanks are dropped and "TITLE" comes back as "title".
    QVERIFY(ColumnRole::parseList(QStringLiteral("date, -, amount,-,TITLE"), &roles, &error));
    QCOMPARE(ColumnRole::toList(roles), QStringLiteral("date,-,amount,-,title"));
    // The same roles list is used again; only the return value and error are checked after a
    // refusal.
    QVERIFY(!ColumnRole::parseList(QStringLiteral("date,amount,sum"), &roles, &error));
    QCOMPARE(error, QStringLiteral("sum"));
    // A role given twice is refused, and error names the repeated role.
    QVERIFY(!ColumnRole::parseList(QStringLiteral("date,amount,date"), &roles, &error));
    QCOMPARE(error, QStringLiteral("date"));
}

// This builds main with a QCoreApplication, since the tests need no GUI. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestImportValues)
#include "tst_importvalues.moc"
