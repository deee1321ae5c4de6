/*
 * Checks that BillIndex's kept lists of row ids, per-kind totals, months and per-column sums agree
 * with what SQLite computes afresh from tbl_bill. Each test gets a new environment and book from
 * init(), loads a sixty-bill fixture, builds the index by reading it once, applies a write and
 * compares again through verifyAgainstTheBook. The writes go through MBill records, through SQL of
 * their own followed by a cache clear or an announcement, or inside a rolled-back transaction.
 * Further tests check that pages from rowIds and MBill::getRange slice the whole list, and that
 * conditions matching nothing give empty results.
 */
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <functional>

#include "data/billindex.h"
#include "data/maccount.h"
#include "data/mbill.h"
#include "data/notifier.h"
#include "data/sqlhelper.h"
#include "data/sqltransaction.h"
#include "testenv.h"

namespace {

using Write = std::function<void()>;

// The conditions the tests keep in the index: every bill, a month, an account, a search.
const QStringList Conditions { " 1=1 ", " 1=1  and  month=202401 ",
    " 1=1  and  ( account_id='A' or to_account_id='A') ",
    " 1=1  and  (description like '%x%' escape '\\' or title like "
    "'%x%' escape '\\')" };

// Sixty bills of January and February 2024 over a few accounts and kinds, with what makes the
// order hard: many share a date and a created time (their order is the book's), and with
// otherForms a few hold dates and times in other forms than the program writes (NULL, a number,
// text of another form), which the index orders another way.
void addFixture(bool otherForms)
{
    // Kinds are picked by i % 7, so transfers are the rows with i % 7 == 2 and the last four kinds
    // are those with i % 7 >= 3.
    const QStringList kinds { "expense", "income", "transfer", "lend", "borrow", "refund", "repay" };
    // All sixty inserts and the odd-form updates are committed together at the end.
    SqlTransaction transaction(QSqlDatabase::database());
    for (int i = 0; i < 60; ++i) {
        // Spreads the bills over the 45 days from Jan 1 to Feb 14, with repeats: i=1 and i=46 both
        // give 7 % 45 = 7 and 322 % 45 = 7, so both fall on Jan 8.
        const QDate date = QDate(2024, 1, 1).addDays((i * 7) % 45);
        // Every fifth bill has title "x" for the search condition, every third is in account A,
        // and the created seconds cycle 00, 10, 20, 30 (i=5 gives 5 % 4 * 10 = "10"), so many
        // bills tie on date and created time.
        QVariantMap columns { { "title", i % 5 == 0 ? "x" : "t" }, { "account_id", i % 3 == 0 ? "A" : "B" },
            { "created_time", QString("2024-03-01 10:00:%1").arg(i % 4 * 10, 2, 10, QLatin1Char('0')) } };
        if (kinds.at(i % 7) == "transfer")
            columns.insert("to_account_id", i % 2 ? "A" : "B");
        if (i % 7 >= 3)
            columns.insert("borrower_id", i % 2 ? "P" : "Q");
        // Odd rows are positive and even rows negative, with a quarter added so totals carry
        // fractions: i=3 gives 3.25 and i=4 gives -4.25.
        addBillRow(kinds.at(i % 7), (i % 2 ? 1 : -1) * (i + 0.25), date, columns);
    }
    if (otherForms) {
        // Rows 5 to 7 get a NULL, a fractional-second and an integer created time; rows 8 to 10
        // get an integer, an unpadded text and a padded text date.
        QVERIFY(execAll({ "update tbl_bill set created_time=NULL where rowid=5",
            "update tbl_bill set created_time='2024-03-01 10:00:00.500' where rowid=6",
            "update tbl_bill set created_time=20240301 where rowid=7",
            "update tbl_bill set date=20240107 where rowid=8", "update tbl_bill set date='2024-1-7' where rowid=9",
            "update tbl_bill set date='2024-01-07' where rowid=10" }));
    }
    QVERIFY(transaction.commit());
}

// Reads the first column of each result row as a 64-bit integer; a failed query is only warned
// about and gives an empty list.
QList<qint64> column64(const QString& sql)
{
    QList<qint64> values;
    QSqlQuery query;
    if (!query.exec(sql))
        qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    while (query.next())
        values << query.value(0).toLongLong();
    return values;
}

// The totals of a grouped query "select <id column>, total(amount) ... group by <id column>", by id
// text. Ids stored as the number 0 and as the text "0" form two groups but name the same record.
QHash<QString, double> sqlTotals(const QString& sql)
{
    // Keys by toString() and adds with +=, so the number 0 and the text "0" fall into one entry.
    QHash<QString, double> totals;
    QSqlQuery query;
    if (!query.exec(sql))
        qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    while (query.next())
        totals[query.value(0).toString()] += query.value(1).toDouble();
    return totals;
}

QList<qint64> indexed(const QString& condition)
{
    // Asks for exactly count() rows from position 0, which is the whole kept list.
    const std::vector<qint64> ids = BillIndex::rowIds(condition, 0, BillIndex::count(condition));
    return QList<qint64>(ids.begin(), ids.end());
}

// True when two sets of totals agree to far below a cent (figures moved by writes add up in
// another order than SQLite's).
bool sameTotals(const BillIndex::Totals& kept, const QHash<QString, double>& read)
{
    QHash<QString, double> nonZero;
    for (auto it = read.cbegin(); it != read.cend(); ++it)
        nonZero.insert(it.key(), it.value());
    const QList<QString> keptKeys = kept.keys();
    const QList<QString> readKeys = nonZero.keys();
    // The key sets must match exactly before any value is compared.
    if (QSet<QString>(keptKeys.begin(), keptKeys.end()) != QSet<QString>(readKeys.begin(), readKeys.end())) {
        qWarning() << "kept" << kept << "read" << read;
        return false;
    }
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
        // Allows a difference of 1e-6, far below a cent, for sums added in another order.
        if (qAbs(it.value() - nonZero.value(it.key())) > 1e-6) {
            qWarning() << "kept" << kept << "read" << read;
            return false;
        }
    }
    return true;
}

// Everything the index holds against the book read afresh by SQLite.
void verifyAgainstTheBook()
{
    for (const QString& condition : Conditions) {
        // Ties on both date and created time are left to SQLite's own order, which the index must
        // reproduce.
        QCOMPARE(indexed(condition),
            column64("select rowid from tbl_bill where " + condition + " order by date desc, created_time desc"));
        QVERIFY(sameTotals(BillIndex::totals(condition),
            sqlTotals("select kind, total(amount) from tbl_bill where " + condition + " group by kind")));
    }
    QList<int> months;
    // Months come newest first as integers, e.g. 202402 before 202401.
    for (qint64 month : column64("select distinct month from tbl_bill order by month desc"))
        months << int(month);
    QCOMPARE(BillIndex::months(), months);
    for (int month : months) {
        QVERIFY(sameTotals(BillIndex::monthTotals(month),
            sqlTotals(QString("select kind, total(amount) from tbl_bill where month=%1 group by kind").arg(month))));
    }
    QVERIFY(sameTotals(BillIndex::sums(BillIndex::SumColumn::Account),
        sqlTotals("select account_id, total(amount) from tbl_bill group by account_id")));
    QVERIFY(sameTotals(BillIndex::sums(BillIndex::SumColumn::ToAccount),
        sqlTotals("select to_account_id, total(amount) from tbl_bill group by to_account_id")));
    QVERIFY(sameTotals(BillIndex::sums(BillIndex::SumColumn::Borrower),
        sqlTotals("select borrower_id, total(amount) from tbl_bill group by borrower_id")));
}

// Finds the bill's id by its rowid, then returns the loaded record object with that id, or null
// when none is loaded.
MBill* billWithRowId(qint64 rowId)
{
    const QString id = scalar(QString("select id from tbl_bill where rowid=%1").arg(rowId)).toString();
    for (MBill* bill : *MBill::get(" 1=1 ")) {
        if (bill->getId() == id)
            return bill;
    }
    return nullptr;
}

void setDate(MBill* bill, const QDate& date)
{
    bill->setDate(date);
    // Keeps month in step with date: 2024-02-28 gives 2024 * 100 + 2 = 202402.
    bill->setMonth(date.year() * 100 + date.month());
}

} // namespace

class TestBillIndex : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void matchesTheBookAfterEveryWrite_data();
    void matchesTheBookAfterEveryWrite();
    void writesBehindTheRecordsAreReadAgain_data();
    void writesBehindTheRecordsAreReadAgain();
    void pagesMakeUpTheList();
    void conditionsWithoutBills_data();
    void conditionsWithoutBills();
    void pagesShowTheBillsAsWritten();

private:
    // Created anew for each test in init() and reset in cleanup().
    std::unique_ptr<TestEnv> env;
    std::unique_ptr<TestBook> book;
    // Keeps the bills made by the write rows alive until cleanup(), which clears them before the
    // book and the environment.
    std::vector<std::unique_ptr<MBill>> owned;
};

void TestBillIndex::init()
{
    env = std::make_unique<TestEnv>();
    book = std::make_unique<TestBook>(env->dataDir() + "book.db");
    QVERIFY(book->isOpen());
}

void TestBillIndex::cleanup()
{
    owned.clear();
    book.reset();
    env.reset();
}

void TestBillIndex::matchesTheBookAfterEveryWrite_data()
{
    // A write through the bill records; bills of the fixture are named by their row ids.
    QTest::addColumn<bool>("otherForms");
    QTest::addColumn<Write>("write");
    std::vector<std::pair<const char*, Write>> writes;
    // Captures this, so each bill it makes goes into owned; the returned pointer stays valid for
    // the rest of the test.
    const auto fresh = [this](const QDate& date, const QString& kind, double amount) {
        owned.push_back(std::make_unique<MBill>());
        MBill* bill = owned.back().get();
        bill->setKind(kind);
        bill->setAmount(amount);
        bill->setDescription("");
        bill->setAccountId("A");
        setDate(bill, date);
        return bill;
    };

    // Feb 20 is later than every fixture date, the latest being Feb 14.
    writes.emplace_back(
        "added as the newest", Write([=] { QVERIFY(MBill::insert(fresh(QDate(2024, 2, 20), "expense", -3))); }));
    // Adds the month 202312, which the fixture does not have.
    writes.emplace_back("added as the oldest, in a new month",
        Write([=] { QVERIFY(MBill::insert(fresh(QDate(2023, 12, 1), "income", 9))); }));
    // Jan 8 already holds fixture bills (i=1 and i=46), so the new bill lands among date ties.
    writes.emplace_back("added among bills of the same day",
        Write([=] { QVERIFY(MBill::insert(fresh(QDate(2024, 1, 8), "lend", -1))); }));
    // Feb 28 makes row 40 the newest bill, so it leaves its old place for the top of the list.
    writes.emplace_back("moved to another page", Write([] {
        MBill* bill = billWithRowId(40);
        setDate(bill, QDate(2024, 2, 28));
        QVERIFY(MBill::update(bill));
    }));
    writes.emplace_back("kind, amount and account changed", Write([] {
        MBill* bill = billWithRowId(3);
        bill->setKind("income");
        bill->setAmount(1000);
        bill->setAccountId("A");
        QVERIFY(MBill::update(bill));
    }));
    // Account C and title "y" take the bill out of the account-A and search conditions, whichever
    // of them it was in.
    writes.emplace_back("moved out of the filters", Write([] {
        MBill* bill = billWithRowId(1);
        bill->setAccountId("C");
        bill->setTitle("y");
        QVERIFY(MBill::update(bill));
    }));
    writes.emplace_back("written from a copy", Write([] {
        // The clone gets the stored bill's id, so the update writes that row through a different
        // object than the loaded one.
        const std::unique_ptr<MBill> copy(billWithRowId(12)->clone());
        copy->setId(billWithRowId(12)->getId());
        setDate(copy.get(), QDate(2023, 11, 30));
        QVERIFY(MBill::update(copy.get()));
    }));
    writes.emplace_back("of odd forms changed", Write([] {
        // (A date the records cannot read is not written back: rows 8 and 9 stay.)
        for (qint64 rowId : { 5, 6, 7, 10 }) {
            MBill* bill = billWithRowId(rowId);
            bill->setAmount(bill->getAmount() + 1);
            QVERIFY(MBill::update(bill));
        }
    }));
    writes.emplace_back("removed", Write([] { QVERIFY(MBill::remove(billWithRowId(30))); }));
    writes.emplace_back("every bill of a month removed", Write([] {
        // Walks a copy of the list, so the loop doesn't depend on how remove changes the records'
        // own list.
        for (MBill* bill : QList<MBill*>(*MBill::get(" 1=1 "))) {
            if (bill->getMonth() == 202402)
                QVERIFY(MBill::remove(bill));
        }
    }));
    writes.emplace_back("several in a batch", Write([=] {
        // The batch lives until the lambda returns, spanning an insert, a removal and an update.
        MBill::Batch batch;
        QVERIFY(MBill::insert(fresh(QDate(2024, 1, 31), "refund", 4)));
        QVERIFY(MBill::remove(billWithRowId(20)));
        MBill* bill = billWithRowId(21);
        setDate(bill, QDate(2024, 1, 2));
        QVERIFY(MBill::update(bill));
    }));
    writes.emplace_back("a write that fails", Write([=] {
        MBill* bill = fresh(QDate(2024, 1, 5), "expense", -1);
        // An invalid date makes the insert fail, and the index must stay as it was.
        bill->setDate(QDate());
        QVERIFY(!MBill::insert(bill));
    }));
    writes.emplace_back("a write the book refuses", Write([] {
        // The trigger aborts every update of tbl_bill, so the update reports failure.
        QVERIFY(execAll({ "create trigger refuse before update on tbl_bill begin select raise(abort, 'no'); end" }));
        MBill* bill = billWithRowId(2);
        setDate(bill, QDate(2024, 2, 1));
        QVERIFY(!MBill::update(bill));
    }));
    writes.emplace_back("a removal the book skips", Write([] {
        // raise(ignore) skips the delete silently: remove still reports success, but the row count
        // stays 60 and the index must still hold the row.
        QVERIFY(execAll({ "create trigger keep before delete on tbl_bill begin select raise(ignore); end" }));
        QVERIFY(MBill::remove(billWithRowId(2)));
        QCOMPARE(scalar("select count(*) from tbl_bill").toInt(), 60);
    }));
    // Each write runs twice, once on the plain fixture and once with the odd forms, the second row
    // name getting a suffix.
    for (const auto& [name, write] : writes) {
        QTest::newRow(name) << false << write;
        QTest::newRow(qPrintable(QString(name) + ", other forms")) << true << write;
    }
}

void TestBillIndex::matchesTheBookAfterEveryWrite()
{
    QFETCH(bool, otherForms);
    QFETCH(Write, write);
    addFixture(otherForms);
    verifyAgainstTheBook(); // builds everything before the write
    write();
    verifyAgainstTheBook();
}

void TestBillIndex::writesBehindTheRecordsAreReadAgain_data()
{
    QTest::addColumn<Write>("write");
    // Doubles the amounts of rows below 20 and moves them into March, deletes rows above 50 and
    // inserts one new January income.
    const QStringList moves { "update tbl_bill set amount=amount*2, month=202403, date='2024-03-02' where rowid<20",
        "delete from tbl_bill where rowid>50",
        "insert into tbl_bill (id, amount, description, date, month, kind) "
        "values ('new', 7, '', '2024-01-09', 202401, 'income')" };
    QTest::newRow("SQL of its own, then clearCache") << Write([=] {
        QVERIFY(execAll(moves));
        MBill::clearCache();
    });
    QTest::newRow("SQL of its own, then an announcement") << Write([=] {
        QVERIFY(execAll(moves));
        Notifier::getInstance()->notifyBillDataChanged();
    });
    // Both writes are rolled back, so after the batch ends the index must match the book as it was
    // before them.
    QTest::newRow("bill writes rolled back") << Write([] {
        MBill::Batch batch;
        SqlTransaction transaction(QSqlDatabase::database());
        QVERIFY(MBill::remove(billWithRowId(3)));
        MBill* bill = billWithRowId(4);
        setDate(bill, QDate(2024, 2, 27));
        QVERIFY(MBill::update(bill));
        transaction.rollback();
    });
    QTest::newRow("SQL of its own, then the account records reload") << Write([] {
        QVERIFY(execAll({ "update tbl_bill set account_id='A', to_account_id='B', borrower_id='P' where rowid<30" }));
        // Only the account records are reloaded here, and the sums are checked against the book
        // straight away.
        MAccount::clearCache();
        // The lists of bills did not change; the sums are read again.
        QVERIFY(sameTotals(BillIndex::sums(BillIndex::SumColumn::Account),
            sqlTotals("select account_id, total(amount) from tbl_bill group by account_id")));
        QVERIFY(sameTotals(BillIndex::sums(BillIndex::SumColumn::Borrower),
            sqlTotals("select borrower_id, total(amount) from tbl_bill group by borrower_id")));
        // Clears the bill records too, so the final check can also read the bill lists again.
        MBill::clearCache();
    });
}

void TestBillIndex::writesBehindTheRecordsAreReadAgain()
{
    QFETCH(Write, write);
    addFixture(true);
    verifyAgainstTheBook();
    write();
    verifyAgainstTheBook();
}

void TestBillIndex::pagesMakeUpTheList()
{
    addFixture(false);
    const QString condition = " 1=1 ";
    const QList<qint64> list = indexed(condition);
    QCOMPARE(list.size(), 60);
    // Page sizes that divide 60 evenly, leave a short last page, and equal or exceed the list:
    // with size 7 the last page starts at 56 and holds 4 ids.
    for (int size : { 1, 7, 20, 59, 60, 61 }) {
        QList<qint64> pages;
        for (int from = 0; from < BillIndex::count(condition); from += size) {
            const std::vector<qint64> page = BillIndex::rowIds(condition, from, size);
            QCOMPARE(int(page.size()), std::min(size, 60 - from));
            pages += QList<qint64>(page.begin(), page.end());
        }
        QCOMPARE(pages, list);
    }
    // A start at the end of the list gives an empty page.
    QVERIFY(BillIndex::rowIds(condition, 60, 20).empty());
    // A negative start is clipped: from -5 with size 7 covers places -5 to 1, leaving the first
    // two ids.
    QCOMPARE(BillIndex::rowIds(condition, -5, 7), std::vector<qint64>({ list.at(0), list.at(1) }));

    // The bills of a page are those of the whole list at its places, as the same objects.
    const QList<MBill*> all = *MBill::get(condition);
    // Compares pointers, so the page must return the very objects of the whole list.
    QCOMPARE(MBill::getRange(condition, 20, 20), all.mid(20, 20));
    // A page running past the end holds only the last 5 bills.
    QCOMPARE(MBill::getRange(condition, 55, 20), all.mid(55));
    QCOMPARE(MBill::count(condition), 60);
}

void TestBillIndex::conditionsWithoutBills_data()
{
    QTest::addColumn<QString>("condition");
    QTest::newRow("no bill matches") << " 1=1  and  month=209912 ";
    // The column doesn't exist, so the book rejects the query; the index gives 0 and empty
    // results.
    QTest::newRow("the book rejects it") << " 1=1  and no_such_column=1";
}

void TestBillIndex::conditionsWithoutBills()
{
    QFETCH(QString, condition);
    addFixture(true);
    QCOMPARE(BillIndex::count(condition), 0);
    QVERIFY(BillIndex::rowIds(condition, 0, 20).empty());
    QVERIFY(BillIndex::totals(condition).isEmpty());
    QVERIFY(MBill::getRange(condition, 0, 20).isEmpty());
    // Writes go on being followed with such a condition kept.
    MBill bill;
    bill.setKind("expense");
    bill.setAmount(-1);
    bill.setDescription("");
    setDate(&bill, QDate(2024, 2, 3));
    // The new bill is in February 2024, so the month-209912 condition still matches nothing.
    QVERIFY(MBill::insert(&bill));
    QCOMPARE(BillIndex::count(condition), 0);
    verifyAgainstTheBook();

    // A book without bills.
    QVERIFY(execAll({ "delete from tbl_bill" }));
    MBill::clearCache();
    QCOMPARE(BillIndex::count(" 1=1 "), 0);
    QVERIFY(BillIndex::months().isEmpty());
    QVERIFY(BillIndex::totals(" 1=1 ").isEmpty());
    QVERIFY(BillIndex::sums(BillIndex::SumColumn::Account).isEmpty());
}

void TestBillIndex::pagesShowTheBillsAsWritten()
{
    addFixture(true);
    // The newest bill of a date the records can read (a text date of another form sorts first).
    const QString condition = " 1=1 ";
    // value(0) gives null on an empty page, which the QVERIFY below catches.
    MBill* first = MBill::getRange(condition, 1, 1).value(0);
    QVERIFY(first && first->getDate().isValid());
    // Written from a copy: the page's object shows the stored row.
    const std::unique_ptr<MBill> copy(first->clone());
    copy->setId(first->getId());
    copy->setTitle("改过");
    QVERIFY(MBill::update(copy.get()));
    // The page still returns the same object, and that object now shows the title written from the
    // copy.
    QCOMPARE(MBill::getRange(condition, 1, 1).value(0), first);
    QCOMPARE(first->getTitle(), QString("改过"));

    // Changed behind the records: shown as stored once clearCache() has run.
    QVERIFY(execAll({ "update tbl_bill set title='又改' where id='" + first->getId() + "'" }));
    MBill::clearCache();
    // After clearCache() the same object is returned again, now showing the title written by SQL.
    QCOMPARE(MBill::getRange(condition, 1, 1).value(0), first);
    QCOMPARE(first->getTitle(), QString("又改"));
}

// Runs the test slots without a GUI application object.
QTEST_GUILESS_MAIN(TestBillIndex)
#include "tst_billindex.moc"
