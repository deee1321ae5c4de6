// The import of a CSV file as large as the book: the bill list's CSV export of the generated book,
// read into an empty book the way the import dialog reads it (its first rows shown, then the whole
// file checked) and booked, each beside the same statements run through SQLite alone; and the
// import tool's peak memory beside the file's size. Then an Alipay record of as many rows and of
// five times as many, imported as quorvane-import does it, beside the plain insert of the bills it
// books and beside the import of the same bills as a plain CSV file.
#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QSqlQuery>
#include <QStringEncoder>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <sqlite3.h>

#include "benchprogram.h"
#include "benchsupport.h"
#include "bills/exporthelper.h"
#include "data/constants.h"
#include "data/dbhelper.h"
#include "data/mbill.h"
#include "datamgmt/dimport.h"
#include "import/importplan.h"
#include "import/importsource.h"

namespace {

bool openBook(const QString& path)
{
    forgetBook();
    return DBHelper::openDefaultConnection(path) && DBHelper::getInstance()->upgrade();
}

// An Alipay transaction record as the app exports it, of rows rows over the three years up to
// 2024: GB18030, CRLF, its notes and a dashed line before the header, order numbers ending in a tab,
// the newest row first. Of every 100 rows about 60 are purchases (from the balance, on 花呗, by
// card), 12 incomes, 4 orders closed unpaid, 8 refunds of an order some rows earlier (in part, or in
// full for a closed order), and 16 moves between the household's own wallets and cards (余额宝 in
// and out and its yield, 花呗 repaid, the balance topped up and withdrawn, a credit card repaid).
QByteArray alipayRecord(int rows)
{
    std::mt19937 random(20240331);
    const auto pick = [&random](int below) { return int(random() % unsigned(below)); };
    static const char* const categories[] = { "餐饮美食", "日用百货", "交通出行", "服饰装扮", "数码电器", "文化休闲",
        "医疗健康", "充值缴费", "家居家装", "母婴亲子", "运动户外", "美容美发" };
    static const char* const methods[] = { "余额", "余额", "余额", "花呗", "花呗", "招商银行储蓄卡(1234)",
        "招商银行储蓄卡(1234)", "工商银行信用卡(5678)" };
    const QDate first(2022, 1, 1);
    const qint64 days = first.daysTo(QDate(2024, 12, 31));
    QStringList lines;
    lines.reserve(rows);
    int orders = 0;
    // Refunds due at a later row: the row, then the refund's fields.
    std::multimap<int, QStringList> refunds;
    const auto money
        = [](int cents) { return QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0')); };
    for (int i = 0; i < rows; ++i) {
        const QDate date = first.addDays(days * i / rows);
        const QString time = QStringLiteral("%1 %2:%3:%4")
                                 .arg(date.toString(Qt::ISODate))
                                 .arg(8 + i % 14, 2, 10, QLatin1Char('0'))
                                 .arg(i % 60, 2, 10, QLatin1Char('0'))
                                 .arg((i * 7) % 60, 2, 10, QLatin1Char('0'));
        const QString order = date.toString(QStringLiteral("yyyyMMdd"))
            + QStringLiteral("2200140%1").arg(++orders, 12, 10, QLatin1Char('0'));
        // 时间,分类,对方,对方账号,商品,收/支,金额,方式,状态,订单号,商家订单号
        QStringList fields;
        const auto due = refunds.find(i);
        if (due != refunds.end()) {
            // A refund's number is its order's with one of its own after it; it shares the merchant's.
            fields = due->second;
            fields[0] = time;
            fields[9] += QStringLiteral("_%1").arg(i);
            refunds.erase(due);
        } else {
            const int kind = pick(100);
            const int cents = 100 + pick(50000);
            const QString shop = QStringLiteral("商户%1").arg(pick(400));
            const QString merchant = QStringLiteral("M%1").arg(i);
            if (kind < 64) {
                // A purchase; one in ten refunded some rows later, one in sixteen closed unpaid (half of
                // those refunded in full: the money came back).
                const bool closed = kind >= 60;
                const QString method = QString::fromUtf8(methods[pick(int(std::size(methods)))]);
                fields = QStringList { time, QString::fromUtf8(categories[pick(int(std::size(categories)))]), shop,
                    QStringLiteral("/"), QStringLiteral("商品%1").arg(pick(1000)), QStringLiteral("支出"), money(cents),
                    method, closed ? QStringLiteral("交易关闭") : QStringLiteral("交易成功"), order, merchant };
                if ((closed && kind % 2 == 0) || (!closed && pick(10) == 0)) {
                    QStringList refund = fields;
                    refund[1] = QStringLiteral("退款");
                    refund[4] = QStringLiteral("退款-") + fields[4];
                    refund[5] = QStringLiteral("不计收支");
                    refund[6] = money(closed ? cents : 1 + pick(cents));
                    refund[8] = QStringLiteral("退款成功");
                    int at = i + 1 + pick(200);
                    while (refunds.count(at) > 0)
                        ++at;
                    if (at < rows)
                        refunds.emplace(at, refund);
                }
            } else if (kind < 76) {
                fields = QStringList { time, QStringLiteral("转账红包"), QStringLiteral("张%1").arg(pick(50)),
                    QStringLiteral("/"), QStringLiteral("转账收款"), QStringLiteral("收入"), money(cents),
                    QStringLiteral("余额"), QStringLiteral("交易成功"), order, QString() };
            } else {
                // The household's own moves, 不计收支.
                static const char* const moves[][3] = { { "余额宝", "余额宝-自动转入", "余额" },
                    { "余额宝", "余额宝-转出到余额", "余额宝" }, { "余额宝", "余额宝-收益发放", "余额宝" },
                    { "花呗", "花呗主动还款", "余额" }, { "支付宝", "充值-普通充值", "招商银行储蓄卡(1234)" },
                    { "招商银行(1234)", "提现-实时提现", "余额" },
                    { "招商银行(5678)", "信用卡还款", "招商银行储蓄卡(1234)" } };
                const auto& move = moves[kind % int(std::size(moves))];
                QString goods = QString::fromUtf8(move[1]);
                if (goods.endsWith(QStringLiteral("收益发放")))
                    goods = QStringLiteral("余额宝-%1-收益发放").arg(date.toString(QStringLiteral("yyyy.MM.dd")));
                fields = QStringList { time, QStringLiteral("投资理财"), QString::fromUtf8(move[0]),
                    QStringLiteral("/"), goods, QStringLiteral("不计收支"), money(cents), QString::fromUtf8(move[2]),
                    QStringLiteral("交易成功"), order, QString() };
            }
        }
        for (int number : { 9, 10 }) {
            if (!fields[number].isEmpty())
                fields[number] += QLatin1Char('\t');
        }
        lines.append(fields.join(QLatin1Char(',')) + QStringLiteral(",,\r\n"));
    }
    QString text = QStringLiteral(
        "------------------------------------------------------------------------------------\r\n"
        "导出信息：\r\n姓名：测试用户\r\n支付宝账户：test@example.com\r\n"
        "起始时间：[2022-01-01 00:00:00]    终止时间：[2024-12-31 23:59:59]\r\n"
        "导出交易类型：[全部]\r\n导出时间：[2025-01-01 10:00:00]\r\n共%1笔记录\r\n"
        "收入：0笔 0.00元\r\n支出：0笔 0.00元\r\n不计收支：0笔 0.00元\r\n\r\n"
        "特别提示：\r\n1.本回单内容可表明支付宝受理了相关交易申请。\r\n"
        "------------------------支付宝（中国）网络技术有限公司  电子客户回单------------------------\r\n"
        "交易时间,交易分类,交易对方,对方账号,商品说明,收/支,金额,收/付款方式,交易状态,交易订单号,"
        "商家订单号,备注,\r\n")
                       .arg(rows);
    // The newest first, as the app writes them.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        text += *line;
    QStringEncoder gb18030("GB18030");
    return gb18030.encode(text);
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The median time of importing file into a fresh copy of empty at target as quorvane-import does
// it (read, checked, the backup, booked), of runs runs; the last run's book stays at target. The
// bills booked in *booked.
double importAsTool(const QString& file, const QString& empty, const QString& target, int runs, int* booked)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        copyFresh(empty, target);
        openBook(target);
        QElapsedTimer timer;
        timer.start();
        ToolImport import;
        const bool ok = import.read(file) && import.book();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!ok)
            std::fprintf(stderr, "import of %s failed: %s\n", qPrintable(file), qPrintable(import.error));
        *booked = import.summary.booked;
    }
    return median(times);
}

// The bills of the open book as plain inserts into tbl_bill, their values written in, in one
// transaction, as the other floors run the statements of the program: what SQLite alone takes to
// store them as a script of inserts gives them.
Statements plainInserts()
{
    Statements statements { "begin" };
    QSqlQuery query;
    query.setForwardOnly(true);
    query.exec(QStringLiteral(
        "select 'insert into tbl_bill (id,amount,description,date,month,category_id,sub_category_id,account_id,"
        "to_account_id,borrower_id,member_id,title,kind) values (' || quote(id) || ',' || quote(amount) || ',' || "
        "quote(description) || ',' || quote(date) || ',' || quote(month) || ',' || quote(category_id) || ',' || "
        "quote(sub_category_id) || ',' || quote(account_id) || ',' || quote(to_account_id) || ',' || "
        "quote(borrower_id) || ',' || quote(member_id) || ',' || quote(title) || ',' || quote(kind) || ')' from "
        "tbl_bill order by rowid"));
    while (query.next())
        statements.push_back(query.value(0).toString().toStdString());
    statements.push_back("commit");
    return statements;
}

// A bill as SQLite stores it: the texts of its columns (id, description, date, category, sub-category,
// account, to-account, borrower, member, title, kind; null as null), its amount and its month.
struct StoredBill {
    std::array<std::optional<std::string>, 11> texts;
    double amount = 0;
    qint64 month = 0;
};

// The bills of the open book, in the order they were written.
std::vector<StoredBill> storedBills()
{
    std::vector<StoredBill> bills;
    QSqlQuery query;
    query.setForwardOnly(true);
    query.exec(QStringLiteral("select id, description, date, category_id, sub_category_id, account_id, to_account_id, "
                              "borrower_id, member_id, title, kind, amount, month from tbl_bill order by rowid"));
    while (query.next()) {
        StoredBill bill;
        for (size_t column = 0; column < bill.texts.size(); ++column) {
            const QVariant value = query.value(int(column));
            if (!value.isNull())
                bill.texts[column] = value.toString().toStdString();
        }
        bill.amount = query.value(11).toDouble();
        bill.month = query.value(12).toLongLong();
        bills.push_back(std::move(bill));
    }
    return bills;
}

// Milliseconds for SQLite alone to store bills in the book at path: one transaction, one prepared
// insert, each bill's values bound to it. -1 when a statement failed.
double plainInsert(const QString& path, const std::vector<StoredBill>& bills)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    StatementRecorder::ignore(db);
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt* insert = nullptr;
    bool ok = sqlite3_exec(db, "begin", nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db,
               "insert into tbl_bill (id,description,date,category_id,sub_category_id,account_id,to_account_id,"
               "borrower_id,member_id,title,kind,amount,month) values (?,?,?,?,?,?,?,?,?,?,?,?,?)",
               -1, &insert, nullptr)
            == SQLITE_OK;
    for (size_t i = 0; ok && i < bills.size(); ++i) {
        const StoredBill& bill = bills[i];
        for (size_t column = 0; column < bill.texts.size(); ++column) {
            const auto& text = bill.texts[column];
            if (text)
                sqlite3_bind_text(insert, int(column) + 1, text->data(), int(text->size()), SQLITE_STATIC);
            else
                sqlite3_bind_null(insert, int(column) + 1);
        }
        sqlite3_bind_double(insert, 12, bill.amount);
        sqlite3_bind_int64(insert, 13, bill.month);
        ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) == SQLITE_OK;
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    if (!ok)
        std::fprintf(stderr, "plain insert into %s: %s\n", qPrintable(path), sqlite3_errmsg(db));
    StatementRecorder::unignore(db);
    sqlite3_close(db);
    return ok ? elapsed : -1;
}

// The median wall time of quorvane-import (beside book.program) importing file into a new book at
// bookPath, runs times, each in a process of its own as a user runs it: a fresh heap, whose pages a
// large file's rows take anew, where the runs inside this process reuse those of the runs before.
// 0 when the tool is missing or failed.
double toolTime(const BenchBook& book, const QString& file, const QString& bookPath)
{
    const QString tool = book.program.isEmpty()
        ? QString()
        : QFileInfo(book.program).dir().filePath(QStringLiteral("quorvane-import"));
    if (tool.isEmpty() || !QFileInfo(tool).isExecutable())
        return 0;
    std::vector<double> times;
    for (int i = 0; i < book.runs; ++i) {
        QFile::remove(bookPath);
        QProcess child;
        child.setStandardOutputFile(QProcess::nullDevice());
        child.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        child.start(tool, { bookPath, file });
        if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::fprintf(stderr, "quorvane-import of %s failed\n", qPrintable(file));
            return 0;
        }
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

// An Alipay record of the book's size in rows and of five times as many, imported into a new book,
// beside the plain inserts of the bills it books and beside the same bills imported as a plain CSV
// file (the bill list's export of them).
void importAlipay(const BenchBook& book, const QString& empty, GroupResult* result)
{
    const QString target = Constants::getInstance()->getDbDir() + benchBookName;
    const QString floorPath = book.root + QStringLiteral("/alipay-floor.db");
    const QString alipay = book.root + QStringLiteral("/alipay.csv");
    const QString alipayFive = book.root + QStringLiteral("/alipay-5.csv");
    const QString plain = book.root + QStringLiteral("/alipay-bills.csv");
    if (!writeBytes(alipay, alipayRecord(book.bills)) || !writeBytes(alipayFive, alipayRecord(5 * book.bills)))
        return;
    int booked = 0;
    const double alipayTime = importAsTool(alipay, empty, target, book.runs, &booked);

    // The bills it booked: stored by SQLite alone (as a script of inserts, and through one prepared
    // insert), and exported as a plain CSV file.
    const Statements inserts = plainInserts();
    const std::vector<StoredBill> bills = storedBills();
    QString error;
    if (!ExportHelper::exportBillsCsv(plain, *MBill::get(QStringLiteral(" 1=1 ")), &error))
        std::fprintf(stderr, "cannot export %s: %s\n", qPrintable(plain), qPrintable(error));
    forgetBook();
    Floor floor;
    std::vector<double> floorTimes;
    std::vector<double> preparedTimes;
    for (int i = 0; i < book.runs; ++i) {
        copyFresh(empty, floorPath);
        floor.open(floorPath);
        floorTimes.push_back(floor.run(inserts));
        floor.close();
        copyFresh(empty, floorPath);
        preparedTimes.push_back(plainInsert(floorPath, bills));
    }
    const double insertTime = median(floorTimes);
    const double preparedTime = median(preparedTimes);
    int plainBooked = 0;
    const double plainTime = importAsTool(plain, empty, target, book.runs, &plainBooked);
    int fiveBooked = 0;
    const double fiveTime = importAsTool(alipayFive, empty, target, book.runs, &fiveBooked);
    forgetBook();

    result->rows.push_back(
        { "Alipay record, the book's size in rows: read, checked, booked (floor: its bills' plain inserts)",
            { alipayTime, insertTime, true }, {} });
    result->rows.push_back({ "the same bills as a plain CSV: read, checked, booked (floor: the bills' plain inserts)",
        { plainTime, insertTime, true }, {} });
    result->rows.push_back({ "Alipay record beside the same bills as a plain CSV (floor: the CSV's import)",
        { alipayTime, plainTime, true }, {} });
    result->rows.push_back({ "Alipay record, 5× the book's size in rows: read, checked, booked (floor: 1× the rows)",
        { fiveTime, alipayTime, true }, {} });
    // The same two files, each imported by the tool in a process of its own.
    const QString toolBook = book.root + QStringLiteral("/alipay-tool.db");
    const double toolOne = toolTime(book, alipay, toolBook);
    const double toolFive = toolOne > 0 ? toolTime(book, alipayFive, toolBook) : 0;
    if (toolFive > 0) {
        result->rows.push_back(
            { "Alipay record, the book's size in rows: quorvane-import's whole run", { toolOne, 0, false }, "ms" });
        result->rows.push_back(
            { "Alipay record, 5× the book's size in rows: quorvane-import's whole run (floor: 1× the rows)",
                { toolFive, toolOne, true }, {} });
    }
    addImportPeak(book, "Alipay record, the book's size in rows", "Alipay", alipay, alipayRecord(1), result);
    char line[200];
    std::snprintf(line, sizeof line,
        "The same bills through one prepared insert, values bound: %.1f ms (Alipay %.2fx, plain CSV %.2fx of it).",
        preparedTime, alipayTime / preparedTime, plainTime / preparedTime);
    result->notes.push_back(line);
    result->notes.push_back("Alipay record: " + std::to_string(book.bills) + " rows ("
        + std::to_string(QFileInfo(alipay).size() / 1024) + " kB), " + std::to_string(booked)
        + " bills booked; as a plain CSV " + std::to_string(QFileInfo(plain).size() / 1024) + " kB, "
        + std::to_string(plainBooked) + " booked; " + std::to_string(5 * book.bills) + " rows ("
        + std::to_string(QFileInfo(alipayFive).size() / 1024) + " kB), " + std::to_string(fiveBooked) + " booked.");
}

GroupResult importRows(const BenchBook& book)
{
    GroupResult result;
    useProgramFolder(book.root);
    const QString dir = Constants::getInstance()->getDbDir();
    const QString csv = book.root + QStringLiteral("/bills.csv");
    const QString empty = book.root + QStringLiteral("/empty.db");
    const QString target = dir + benchBookName;
    const QString floorPath = book.root + QStringLiteral("/import-floor.db");
    Constants::getInstance()->setBookName(QLatin1String(benchBookName));

    // The file: every bill of the generated book, exported as the bill list exports it.
    copyFresh(book.generated, target);
    openBook(target);
    QString error;
    if (!ExportHelper::exportBillsCsv(csv, *MBill::get(QStringLiteral(" 1=1 ")), &error)) {
        std::fprintf(stderr, "cannot export %s: %s\n", qPrintable(csv), qPrintable(error));
        return result;
    }
    forgetBook();
    if (!makeEmptyBook(empty)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(empty));
        return result;
    }

    // The dialog opening the file: its first rows shown, then (the event it queued) the whole file.
    Floor floor;
    copyFresh(empty, floorPath);
    floor.open(floorPath);
    std::unique_ptr<DImport> dialog;
    const auto freshDialog = [&] {
        dialog.reset();
        copyFresh(empty, target);
        openBook(target);
        dialog = std::make_unique<DImport>();
    };
    result.rows.push_back({ "import of every bill as CSV: first rows shown",
        timeStep(book.runs, floor, freshDialog, [&] { dialog->openFile(csv); }), {} });
    result.rows.push_back({ "import of every bill as CSV: whole file checked",
        timeStep(
            book.runs, floor,
            [&] {
                freshDialog();
                dialog->openFile(csv);
            },
            [&] {
                auto* importButton = dialog->findChild<QPushButton*>(QStringLiteral("pbImport"));
                while (!importButton->isEnabled())
                    QCoreApplication::processEvents();
            }),
        {} });
    dialog.reset();
    floor.close();

    // Booking: the plan the dialog books, on a fresh copy of the empty book each time, beside the
    // same statements on a fresh copy of its own.
    std::vector<double> program;
    std::vector<double> whole;
    std::vector<double> floorTimes;
    int booked = 0;
    for (int i = 0; i < book.runs; ++i) {
        copyFresh(empty, target);
        copyFresh(empty, floorPath);
        openBook(target);
        // The whole import as quorvane-import runs it, and the booking in it.
        QElapsedTimer timer;
        timer.start();
        ToolImport import;
        if (!import.read(csv))
            std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(csv), qPrintable(import.error));
        Statements statements;
        StatementRecorder::start(&statements);
        const qint64 read = timer.nsecsElapsed();
        if (!import.book())
            std::fprintf(stderr, "import failed: %s\n", qPrintable(import.error));
        program.push_back(double(timer.nsecsElapsed() - read) / 1e6);
        whole.push_back(double(timer.nsecsElapsed()) / 1e6);
        StatementRecorder::stop();
        booked = import.summary.booked;
        floor.open(floorPath);
        floorTimes.push_back(floor.run(statements));
        floor.close();
    }
    result.rows.push_back({ "import of every bill as CSV: booked", { median(program), median(floorTimes), true }, {} });
    result.rows.push_back(
        { "import of every bill as CSV: read, checked, booked", { median(whole), median(floorTimes), true }, {} });
    // Peak memory of the tool, beyond that of the same tool importing one row.
    addImportPeak(book, "import of every bill as CSV", "CSV", csv,
        QStringLiteral("日期,类型,金额,账户\n2023-01-01,支出,-1.00,现金\n").toUtf8(), &result);
    // Every row is booked: bills alike in day, amount, account and title are booked as often as the file has them.
    result.notes.push_back(std::to_string(book.bills) + " bills: the CSV file holds " + std::to_string(book.bills)
        + " rows (" + std::to_string(QFile(csv).size() / 1024) + " kB), " + std::to_string(booked)
        + " booked into a new book (the backup before, one transaction).");
    forgetBook();
    importAlipay(book, empty, &result);
    return result;
}

const bool registered = registerSteps(100, "import", importRows);

} // namespace
