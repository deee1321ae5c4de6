/*
 * Qt Test cases for BackupHelper and BookRecords. Each case builds a book under a fresh TestEnv,
 * then calls backup, automaticBackups, keptBackup, restore or kobel and checks three things: the
 * files in the backup directory, the rows of the resulting book, and that no connection or scratch
 * file is left behind. The helpers in the anonymous namespace run each SQL statement on its own
 * connection through withBookConnection and compare files byte for byte. Paths come from
 * Constants, so a case that renames the book must call setBookName before it uses book() or
 * automaticBackups.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <memory>

#include "data/backuphelper.h"
#include "data/booklock.h"
#include "data/bookrecords.h"
#include "data/constants.h"
#include "data/filesetting.h"
#include "data/settingkeys.h"
#include "data/sqlhelper.h"
#include "kobelfixture.h"
#include "processstatus.h"
#include "testenv.h"

using KobelFixture::columnIn;

namespace {

// Joins the database directory and the book name by plain concatenation, with no separator added
// between them.
QString book()
{
    return Constants::getInstance()->getDbDir() + Constants::getInstance()->getBookName();
}

QStringList backups()
{
    return QDir(Constants::getInstance()->getBackupDir()).entryList(QDir::Files, QDir::Name);
}

// Runs one statement on its own connection to path.
bool execIn(const QString& path, const QString& sql)
{
    // The SQL text goes to exec unbound, and the lambda's result reports whether that one
    // statement succeeded.
    return withBookConnection(
        path, "exec", BookAccess::ReadWrite, [&](QSqlDatabase& db) { return QSqlQuery(db).exec(sql); });
}

// Writes the member row with id 'mark'. Tests read its name back to tell which book a file holds.
// The name is pasted into the SQL text, so it must not contain a single quote.
bool mark(const QString& path, const QString& name)
{
    return execIn(path, QString("insert into tbl_member (id, name) values ('mark', '%1')").arg(name));
}

// Changes the book at path, so that its next automatic backup is a new one.
bool change(const QString& path)
{
    // The id is 32 hex digits from randomblob(16), so repeated calls each add a distinct row and
    // the records always differ from any earlier copy.
    return execIn(path, "insert into tbl_member (id, name) values (lower(hex(randomblob(16))), 'changed')");
}

// Adds count bills with long descriptions to the book at path.
bool addBills(const QString& path, int count)
{
    // The recursive CTE yields i from 1 up to count, so count 3 gives amounts 1, 2 and 3. Each
    // description is the hex of 100 zero bytes, a 200-character string, so bills fill pages fast.
    // A count below 1 still inserts one row, because the seed row is always produced.
    return execIn(path,
        QString("with recursive n(i) as (select 1 union all select i+1 from n where i<%1) "
                "insert into tbl_bill (id, title, amount, description, date, month, kind) "
                "select lower(hex(randomblob(16))), 'lunch', i, hex(zeroblob(100)), '2026-01-02', 202601, "
                "'expense' from n")
            .arg(count));
}

// Adds count changes to the book's list of changes not yet sent.
bool addPending(const QString& path, int count)
{
    // Uses the same counting CTE as addBills. The table must already exist, since tests create
    // tbl_sync_pending themselves before calling this.
    return execIn(path,
        QString("with recursive n(i) as (select 1 union all select i+1 from n where i<%1) "
                "insert into tbl_sync_pending (tbl, id) select 'member', hex(randomblob(16)) from n")
            .arg(count));
}

// True only when the file exists and has no group or other read or write bit and no owner execute
// bit. Owner read and write may be set or clear, so a read-only file passes too.
bool ownerOnly(const QString& path)
{
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
        | QFileDevice::WriteOther | QFileDevice::ExeOwner;
    return QFileInfo::exists(path) && !(QFileInfo(path).permissions() & others);
}

// Writes the first half of a copy of the template book to path.
bool truncatedBook(const QString& path, const QString& scratch)
{
    // The full template goes to scratch first. For an 8193-byte template, integer halving writes
    // 4096 bytes, and the write must report exactly that count.
    if (!TestBook::copyTemplate(scratch))
        return false;
    const QByteArray bytes = fileBytes(scratch);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes.left(bytes.size() / 2)) == bytes.size() / 2;
}

// Makes the peak resident memory (VmHWM) what the process holds now; false where Linux does not let it.
bool resetPeakMemory()
{
    QFile clear("/proc/self/clear_refs");
    // Opening fails where the file is missing or not writable, and the memory test then skips. The
    // write must report exactly one byte and the flush must succeed.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1 && clear.flush();
}

// What is left of the import beside the book and among the connections.
bool importLeftNothing()
{
    // True only when none of the connections named init, kobel or restored remains open and no
    // *.importing or *.restoring file is in the book's directory. The backup directory is not
    // looked at here.
    const QStringList connections = QSqlDatabase::connectionNames();
    return !connections.contains("init") && !connections.contains("kobel") && !connections.contains("restored")
        && QDir(Constants::getInstance()->getDbDir())
               .entryList({ "*.importing", "*.restoring" }, QDir::Files)
               .isEmpty();
}

} // namespace

// Each private slot is one test case. A slot ending in _data supplies the rows for the slot of the
// same name without that suffix, and QFETCH reads them by column name.
class TestBackupHelper : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void backupNames_data();
    void backupNames();
    void backupNeverReplacesAFile();
    void backupOfAMissingBookFails();
    void automaticBackupsKeepTheNewest();
    void automaticBackupOfAnUnchangedBook_data();
    void automaticBackupOfAnUnchangedBook();
    void comparisonOfALargeBookTakesLittleMemory_data();
    void comparisonOfALargeBookTakesLittleMemory();
    void keptBackup_data();
    void keptBackup();
    void restoreReplacesTheBook();
    void restoreRefusesWhatIsNotABook_data();
    void restoreRefusesWhatIsNotABook();
    void restoreKeepsTheOldBook_data();
    void restoreKeepsTheOldBook();
    void backupNameOfAMoment();
    void kobelConvertsTheFile();
    void kobelLeavesTombstonesOfTheDefaults();
    void kobelKeepsWhatTheBookCanHold_data();
    void kobelKeepsWhatTheBookCanHold();
    void kobelKeepsImportedRowsWithDefaultIds();
    void kobelRefusesWhatItCannotConvert_data();
    void kobelRefusesWhatItCannotConvert();

private:
    // Owned here: created in init and deleted in cleanup. Qt Test calls both around every test
    // function and every data row, so each row starts from a new environment.
    TestEnv* env = nullptr;
};

void TestBackupHelper::init()
{
    // root() of this environment holds the source files made outside the book's directory in the
    // restore and import cases.
    env = new TestEnv;
}

void TestBackupHelper::cleanup()
{
    delete env;
}

void TestBackupHelper::backupNames_data()
{
    // The base is the book name up to its first dot, so "my.book.db" gives "my" and a non-ASCII
    // name keeps its characters.
    QTest::addColumn<QString>("bookName");
    QTest::addColumn<QString>("base");
    QTest::newRow("plain") << "home.db"
                           << "home";
    QTest::newRow("several dots") << "my.book.db"
                                  << "my";
    QTest::newRow("chinese") << "家庭.db"
                             << "家庭";
}

void TestBackupHelper::backupNames()
{
    QFETCH(QString, bookName);
    QFETCH(QString, base);
    // setBookName must come before book() and generateBackupFileName, since both read the name
    // from Constants.
    QVERIFY(Constants::getInstance()->setBookName(bookName));
    QVERIFY(TestBook::copyTemplate(book()));
    const QString name = BackupHelper::generateBackupFileName();
    // escape keeps any dot in the base from matching any character. The 17 digits are the moment
    // the name was made, with milliseconds included, as backupNameOfAMoment spells out.
    QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(base) + "\\d{17}\\.db$").match(name).hasMatch(),
        qPrintable(name));
    // A null name asks for an automatic name. The call that follows uses the given name unchanged,
    // so exactly two files must exist afterwards.
    QVERIFY(BackupHelper::backup(QString()));
    QVERIFY(BackupHelper::backup("named.db"));
    QCOMPARE(backups().size(), 2);
    QVERIFY(backups().contains("named.db"));
    for (const QString& name : backups())
        QVERIFY(ownerOnly(Constants::getInstance()->getBackupDir() + name));
    // Reading a value from the named copy shows it opens as a database holding the book's settings
    // row.
    QCOMPARE(
        valueIn(Constants::getInstance()->getBackupDir() + "named.db", "select version from tbl_setting").toInt(), 12);
}

void TestBackupHelper::backupNeverReplacesAFile()
{
    QVERIFY(TestBook::copyTemplate(book()));
    QFile taken(Constants::getInstance()->getBackupDir() + "taken.db");
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.write("keep me");
    taken.close();
    // An existing file under the requested name makes backup return false, and the next check
    // proves its bytes were not touched.
    QVERIFY(!BackupHelper::backup("taken.db"));
    QVERIFY(taken.open(QIODevice::ReadOnly));
    QCOMPARE(taken.readAll(), QByteArray("keep me"));
}

void TestBackupHelper::backupOfAMissingBookFails()
{
    // No book was copied in this case, so backup has nothing to copy and must leave the backup
    // directory empty.
    QVERIFY(!BackupHelper::backup(QString()));
    QVERIFY(backups().isEmpty());
}

void TestBackupHelper::automaticBackupsKeepTheNewest()
{
    const QString dir = Constants::getInstance()->getBackupDir();
    // Two books whose backups look alike: both names begin with "home" up to the first dot.
    for (const char* name : { "home.db", "home.old.db" }) {
        QVERIFY(Constants::getInstance()->setBookName(QLatin1String(name)));
        QVERIFY(TestBook::copyTemplate(book()));
    }
    QVERIFY(BackupHelper::backup(QString()));
    // The wait makes the second name's millisecond digits later than the first's. The change is
    // also needed, because an unchanged book gets no new automatic backup.
    QTest::qWait(2);
    QVERIFY(change(book()));
    QVERIFY(BackupHelper::backup(QString()));
    const QStringList otherBook = BackupHelper::automaticBackups("home.old.db");
    QCOMPARE(otherBook.size(), 2);
    // What is not an automatic backup of home.db, and must stay: a copy named by the restore (with a
    // name like an automatic one's), a manual backup, a deleted book, a file of the user's.
    QVERIFY(Constants::getInstance()->setBookName("home.db"));
    // Made with an explicit name that has the automatic form. automaticBackups still must not list
    // it, so the list is not built from the file name pattern alone.
    QVERIFY(BackupHelper::backup(QStringLiteral("home20000101000000000.db")));
    QVERIFY(BackupHelper::backup(QStringLiteral("手动备份.db")));
    QVERIFY(writeFile(dir + "home.db.deleted", "a deleted book"));
    QVERIFY(writeFile(dir + "home20000101000000001.db", "the user's"));
    // Snapshot of every file before rotation starts. All of them must still exist at the end, so
    // rotation removes nothing outside the automatic list.
    const QStringList kept = backups();

    QStringList automatic;
    // Each round adds one automatic backup, and the list grows by exactly one up to
    // KeptAutomaticBackups, so nothing is removed before the limit is reached.
    for (int i = 0; i < BackupHelper::KeptAutomaticBackups; ++i) {
        QTest::qWait(2); // backup names carry milliseconds
        QVERIFY(change(book()));
        QVERIFY(BackupHelper::backup(QString()));
        automatic = BackupHelper::automaticBackups("home.db");
        QCOMPARE(automatic.size(), i + 1);
    }
    // The list runs oldest first, so first() is the backup the next one beyond the limit must
    // remove.
    const QString oldest = automatic.first();
    QTest::qWait(2);
    QVERIFY(change(book()));
    QVERIFY(BackupHelper::backup(QString()));
    // The 21st removed the oldest, and only that one.
    const QStringList now = BackupHelper::automaticBackups("home.db");
    QCOMPARE(now.size(), BackupHelper::KeptAutomaticBackups);
    // The survivors keep their order and the new backup comes last. With K kept, entries 1 to K−1
    // of the old list become entries 0 to K−2 of the new one.
    QCOMPARE(now.mid(0, BackupHelper::KeptAutomaticBackups - 1), automatic.mid(1));
    QVERIFY(!QFile::exists(dir + oldest));
    for (const QString& name : now)
        QVERIFY(ownerOnly(dir + name));
    for (const QString& name : kept)
        QVERIFY2(QFile::exists(dir + name), qPrintable(name));
    // Rotating home.db's backups left both of home.old.db's backups in place, even though both
    // names begin with "home".
    QCOMPARE(BackupHelper::automaticBackups("home.old.db"), otherBook);
    QCOMPARE(fileBytes(dir + "home20000101000000001.db"), QByteArray("the user's"));
    // The list of automatic backups is the owner's like the backups, and out of the user's way.
    QVERIFY(ownerOnly(dir + ".home.db.autobackups"));
}

void TestBackupHelper::automaticBackupOfAnUnchangedBook_data()
{
    // since names the change made after the first automatic backup. written says whether the
    // second automatic backup must then be a new file.
    QTest::addColumn<QString>("since");
    QTest::addColumn<bool>("written");
    QTest::newRow("nothing changed") << "" << false;
    QTest::newRow("a row added") << "row" << true;
    QTest::newRow("a value changed in place") << "in place" << true;
    QTest::newRow("a tombstone added") << "tombstone" << true;
    QTest::newRow("a setting changed") << "setting" << true;
    QTest::newRow("a bill changed") << "bill" << true;
    // The book grown past the backup's end.
    QTest::newRow("different sizes: bills added") << "bills" << true;
    // Only tbl_sync_pending grows, so the file is longer, but the records match and no backup is
    // written. A size difference alone does not force a new file.
    QTest::newRow("different sizes: more pending changes") << "more pending" << false;
    // Pages the backup holds pending changes in carry records in the book.
    QTest::newRow("pending changes forgotten, bills in their pages") << "bills in pending pages" << true;
    // The same records in pages of another size: told as different, never taken for the same.
    QTest::newRow("different page sizes") << "page size" << true;
    // What the synchronisation keeps about itself changes at every run, the records need not.
    QTest::newRow("only the last sync time changed") << "sync time" << false;
    // Deleting the pending rows leaves free pages, not missing records, so this counts as
    // unchanged.
    QTest::newRow("only the pending changes forgotten") << "pending" << false;
    // The backup's file changed behind the program's back, in a record.
    QTest::newRow("the backup's bytes differ") << "damaged backup" << true;
    QTest::newRow("the backup removed") << "removed backup" << true;
    // A named copy in between (the restore's, the import's) is no automatic backup of the book.
    QTest::newRow("a named copy in between") << "named copy" << false;
}

void TestBackupHelper::automaticBackupOfAnUnchangedBook()
{
    // Each row first backs up a book that has a marked member, one bill and 300 pending rows. It
    // then makes one change to the book or to that backup and asks for a second automatic backup.
    QFETCH(QString, since);
    QFETCH(bool, written);
    const QString dir = Constants::getInstance()->getBackupDir();
    QVERIFY(TestBook::copyTemplate(book()));
    QVERIFY(mark(book(), "first"));
    QVERIFY(addBills(book(), 1));
    // The table is created here and QVERIFY requires that to succeed, so the template book has no
    // tbl_sync_pending of its own.
    QVERIFY(execIn(book(), "create table tbl_sync_pending (seq integer primary key, tbl text, id text)"));
    // Pending changes over many pages, which their removal gives back to the free list.
    QVERIFY(addPending(book(), 300));
    QVERIFY(BackupHelper::backup(QString()));
    // This case does not set a book name, so its automatic backups are listed under Quorvane.db,
    // the name the book has here.
    const QStringList first = BackupHelper::automaticBackups("Quorvane.db");
    QCOMPARE(first.size(), 1);
    const QString newest = dir + first.first();
    // The size after the first backup. The in-place and bill rows assert it is unchanged, so those
    // cases differ only in page contents, not in length.
    const qint64 size = QFileInfo(book()).size();
    if (since == "row") {
        QVERIFY(change(book()));
    } else if (since == "in place") {
        QVERIFY(execIn(book(), "update tbl_member set name='other' where id='mark'"));
        QCOMPARE(QFileInfo(book()).size(), size);
    } else if (since == "tombstone") {
        QVERIFY(execIn(book(), "insert into tbl_member_deleted (id, name) values ('gone', 'gone')"));
    } else if (since == "setting") {
        QVERIFY(execIn(book(), "update tbl_setting set sync_username='someone'"));
    } else if (since == "bill") {
        QVERIFY(execIn(book(), "update tbl_bill set amount=amount+1"));
        QCOMPARE(QFileInfo(book()).size(), size);
    } else if (since == "bills") {
        QVERIFY(addBills(book(), 300));
        QVERIFY(QFileInfo(book()).size() > size);
    } else if (since == "more pending") {
        QVERIFY(addPending(book(), 300));
        QVERIFY(QFileInfo(book()).size() > size);
    } else if (since == "bills in pending pages") {
        // Deleting the pending rows frees their pages, and 20 bills then reuse them. The size
        // stays equal while pages that hold pending rows in the backup hold bills in the book.
        QVERIFY(execIn(book(), "delete from tbl_sync_pending"));
        QVERIFY(addBills(book(), 20));
        QCOMPARE(QFileInfo(book()).size(), size);
    } else if (since == "page size") {
        // page_size only takes effect on an existing file through vacuum, which rewrites every
        // page. Both statements therefore share one connection.
        QVERIFY(withBookConnection(book(), "exec", BookAccess::ReadWrite, [](QSqlDatabase& db) {
            return QSqlQuery(db).exec("pragma page_size=4096") && QSqlQuery(db).exec("vacuum");
        }));
        QCOMPARE(valueIn(book(), "pragma page_size").toInt(), 4096);
    } else if (since == "sync time") {
        QVERIFY(execIn(book(), "update tbl_setting set sync_time='2026-01-02 03:04:05.000'"));
    } else if (since == "pending") {
        QVERIFY(execIn(book(), "delete from tbl_sync_pending"));
        // Confirms the deletion left free pages in the file rather than shrinking it.
        QVERIFY(valueIn(book(), "pragma freelist_count").toInt() > 0);
    } else if (since == "damaged backup") {
        QByteArray bytes = fileBytes(newest);
        // Finds the marked member's name inside the backup's bytes and capitalises its first
        // letter, so one record differs while the size stays the same. Requiring at > 0 also
        // rejects a name that was not found.
        const qsizetype at = bytes.indexOf("first");
        QVERIFY(at > 0);
        bytes[at] = 'F';
        QVERIFY(writeFile(newest, bytes));
    } else if (since == "removed backup") {
        QVERIFY(QFile::remove(newest));
    } else if (since == "named copy") {
        // A named copy made between the two automatic backups is not what the book is compared
        // with. The book still matches the first automatic backup.
        QVERIFY(BackupHelper::backup("named.db"));
    }
    const QStringList filesBefore = backups();

    QTest::qWait(2); // backup names carry milliseconds
    QString reason;
    QVERIFY2(BackupHelper::backup(QString(), &reason), qPrintable(reason));
    const QStringList automatic = BackupHelper::automaticBackups("Quorvane.db");
    // backup still returns true when no file is due. The directory listing and the automatic list
    // must both be exactly what they were.
    if (!written) {
        QCOMPARE(backups(), filesBefore);
        QCOMPARE(automatic, first);
        // A manual backup is made all the same.
        QVERIFY(BackupHelper::backup("manual.db"));
        QCOMPARE(fileBytes(dir + "manual.db"), fileBytes(book()));
        return;
    }
    QCOMPARE(backups().size(), filesBefore.size() + 1);
    // When the first backup was removed by hand, the list holds only the new one. The last entry
    // must be a byte-for-byte copy of the book in every case.
    QCOMPARE(automatic.size(), since == "removed backup" ? 1 : 2);
    QCOMPARE(fileBytes(dir + automatic.last()), fileBytes(book()));
}

void TestBackupHelper::comparisonOfALargeBookTakesLittleMemory_data()
{
    QTest::addColumn<bool>("changed");
    QTest::newRow("records alike after a synchronisation") << false;
    QTest::newRow("a bill near the end of the file changed") << true;
}

void TestBackupHelper::comparisonOfALargeBookTakesLittleMemory()
{
    QFETCH(bool, changed);
    // The reset is tried once before any work, so systems that refuse it skip the row early
    // instead of failing after the large book is built.
    if (!resetPeakMemory())
        QSKIP("this system does not let a process reset its peak resident memory");
    QVERIFY(TestBook::copyTemplate(book()));
    QVERIFY(execIn(book(), "create table tbl_sync_pending (seq integer primary key, tbl text, id text)"));
    // 40000 bills with 200-character descriptions and 20000 pending rows push the file past 12 MiB
    // (12 << 20), as asserted below.
    QVERIFY(addBills(book(), 40000));
    QVERIFY(addPending(book(), 20000));
    QVERIFY(BackupHelper::backup(QString()));
    const QString backup
        = Constants::getInstance()->getBackupDir() + BackupHelper::automaticBackups("Quorvane.db").first();
    // What a synchronisation writes: its pending changes forgotten (a free list of several trunk
    // pages) and its time.
    QVERIFY(execIn(book(), "delete from tbl_sync_pending"));
    QVERIFY(execIn(book(), "update tbl_setting set sync_time='2026-01-02 03:04:05.000'"));
    // Over 500 free pages means the deleted pending rows spread over a long free list, as the
    // comment above describes.
    QVERIFY(valueIn(book(), "pragma freelist_count").toInt() > 500);
    if (changed)
        QVERIFY(execIn(book(), "update tbl_bill set amount=-1 where rowid=(select max(rowid) from tbl_bill)"));
    const qint64 size = QFileInfo(book()).size();
    QVERIFY(size > 12 << 20);

    const qint64 pid = QCoreApplication::applicationPid();
    // The resident size is taken first and the peak is reset just before same(), so the peak minus
    // that value measures what the comparison itself took, which must stay under 4 MiB (4 << 20).
    const qint64 before = residentMemory(pid);
    QVERIFY(resetPeakMemory());
    const bool same = BookRecords::same(book(), backup);
    const qint64 growth = peakMemory(pid) - before;
    QCOMPARE(same, !changed);
    // Neither file's pages stay in memory: what it takes does not grow with the book.
    QVERIFY2(growth < 4 << 20,
        qPrintable(QString("%1 kB more resident memory for two files of %2 kB").arg(growth / 1024).arg(size / 1024)));
}

void TestBackupHelper::keptBackup_data()
{
    QTest::addColumn<bool>("changed");
    // In the false row the book is left exactly as its newest automatic backup.
    QTest::newRow("book as its newest automatic backup") << false;
    QTest::newRow("book changed since") << true;
}

void TestBackupHelper::keptBackup()
{
    QFETCH(bool, changed);
    const QString dir = Constants::getInstance()->getBackupDir();
    QVERIFY(TestBook::copyTemplate(book()));
    QVERIFY(BackupHelper::backup(QString()));
    const QString automatic = BackupHelper::automaticBackups("Quorvane.db").first();
    if (changed)
        QVERIFY(change(book()));
    const QByteArray bytes = fileBytes(book());
    // The wait gives any new copy a millisecond stamp different from the automatic backup's.
    QTest::qWait(2);

    QString name;
    QString reason;
    // name receives the copy's file name, relative to the backup directory.
    QVERIFY2(BackupHelper::keptBackup(&name, &reason), qPrintable(reason));
    QCOMPARE(fileBytes(dir + name), bytes);
    // The book as it was has one copy, never removed with the automatic ones.
    QCOMPARE(backups().size(), changed ? 2 : 1);
    QCOMPARE(name == automatic, !changed);
    // The returned file is dropped from the automatic list, so the loop's K+1 automatic backups,
    // one more than the list holds, rotate everything else out while its bytes stay.
    QVERIFY(!BackupHelper::automaticBackups("Quorvane.db").contains(name));
    for (int i = 0; i <= BackupHelper::KeptAutomaticBackups; ++i) {
        QTest::qWait(2);
        QVERIFY(change(book()));
        QVERIFY(BackupHelper::backup(QString()));
    }
    QCOMPARE(fileBytes(dir + name), bytes);
}

void TestBackupHelper::restoreReplacesTheBook()
{
    QVERIFY(TestBook::copyTemplate(book()));
    QVERIFY(mark(book(), "current"));
    // The source sits outside both the book's directory and the backup directory.
    const QString source = env->root() + "/elsewhere/chosen.db";
    QVERIFY(TestBook::copyTemplate(source));
    QVERIFY(mark(source, "chosen"));
    QVERIFY(execIn(source, "update tbl_setting set sync_time='2020-01-01 00:00:00'"));
    // Read-only for everybody, as a file from elsewhere may be: the book becomes its owner's alone.
    QVERIFY(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));

    // restore takes the source's records but not its sync_time: the book gets the fixed value
    // checked below, and the source file keeps its own.
    QVERIFY(BackupHelper::restore(source));
    QCOMPARE(valueIn(book(), "select name from tbl_member where id='mark'").toString(), QString("chosen"));
    QCOMPARE(valueIn(book(), "select sync_time from tbl_setting").toString(), QString("2008-08-08 08:08:08"));
    // The source stays as it was; the old book survives as the safety backup.
    QCOMPARE(valueIn(source, "select sync_time from tbl_setting").toString(), QString("2020-01-01 00:00:00"));
    // Exactly one backup exists, and it holds the old book marked "current".
    QCOMPARE(backups().size(), 1);
    QCOMPARE(valueIn(Constants::getInstance()->getBackupDir() + backups().first(),
                 "select name from tbl_member where id='mark'")
                 .toString(),
        QString("current"));
    // The book becomes owner-only even though the source was read-only for everybody.
    QVERIFY(ownerOnly(book()));
    QVERIFY(ownerOnly(Constants::getInstance()->getBackupDir() + backups().first()));
    QVERIFY(importLeftNothing());
}

void TestBackupHelper::restoreRefusesWhatIsNotABook_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("text file") << "text";
    QTest::newRow("database without the book's tables") << "database";
    QTest::newRow("missing file") << "missing";
    QTest::newRow("the book itself") << "itself";
    QTest::newRow("truncated book") << "truncated";
    QTest::newRow("no current book") << "nobook";
}

void TestBackupHelper::restoreRefusesWhatIsNotABook()
{
    QFETCH(QString, kind);
    // In the nobook row there is no current book, so a real book as source must still be refused
    // and no book may appear.
    if (kind != "nobook") {
        QVERIFY(TestBook::copyTemplate(book()));
        QVERIFY(mark(book(), "current"));
    }
    QString source = env->root() + "/source.db";
    if (kind == "text") {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a book at all");
    } else if (kind == "database") {
        QVERIFY(execIn(source, "create table t (x)"));
    } else if (kind == "itself") {
        // Restoring the book onto itself is refused, like the other rows.
        source = book();
    } else if (kind == "truncated") {
        // Half a template, so it starts like a valid book but does not open as a whole one.
        QVERIFY(truncatedBook(source, env->root() + "/whole.db"));
    } else if (kind == "nobook") {
        QVERIFY(TestBook::copyTemplate(source));
    }
    const QByteArray before = fileBytes(book());
    // Snapshot of the scratch root. After the refusal it must list the same files, so no partial
    // copy is left beside the source.
    const QStringList filesBefore = QDir(env->root()).entryList(QDir::Files);
    QVERIFY(!BackupHelper::restore(source));
    if (kind != "nobook") {
        // On refusal the book keeps its bytes and no safety backup is made.
        QCOMPARE(fileBytes(book()), before);
        QVERIFY(backups().isEmpty());
    } else {
        QVERIFY(!QFileInfo::exists(book()));
    }
    QCOMPARE(QDir(env->root()).entryList(QDir::Files), filesBefore);
    QVERIFY(importLeftNothing());
}

void TestBackupHelper::restoreKeepsTheOldBook_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("backups on the book's disk") << "same disk";
    QTest::newRow("backups on another disk") << "other disk";
    QTest::newRow("after a replacement cut off by a crash") << "crashed";
}

void TestBackupHelper::restoreKeepsTheOldBook()
{
    QFETCH(QString, where);
    // In the other-disk row the backups live on a separately mounted file system, so the old book
    // cannot simply be renamed into the backup directory.
    const QString backupDir = Constants::getInstance()->getBackupDir();
    std::unique_ptr<FullDisk> otherDisk;
    if (where == "other disk") {
        // Constructed on the cleaned backup directory path. If that mount cannot be made, the row
        // is skipped instead of failing.
        otherDisk = std::make_unique<FullDisk>(QDir::cleanPath(backupDir));
        if (!otherDisk->isMounted())
            QSKIP("no disk of its own can be mounted for the backups here");
    }
    QVERIFY(TestBook::copyTemplate(book()));
    QVERIFY(mark(book(), "current"));
    // A book last written long ago: its safety backup is still the newest backup.
    QFile old(book());
    QVERIFY(old.open(QIODevice::ReadWrite));
    QVERIFY(old.setFileTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5)), QFileDevice::FileModificationTime));
    old.close();
    if (where == "crashed") {
        // The whole book that a crash between the renames of an earlier replacement left beside it.
        QVERIFY(TestBook::copyTemplate(book() + ".replacing"));
        QVERIFY(mark(book() + ".replacing", "earlier"));
    }
    const QString source = env->root() + "/chosen.db";
    QVERIFY(TestBook::copyTemplate(source));
    QVERIFY(mark(source, "chosen"));

    QString reason;
    QVERIFY2(BackupHelper::restore(source, &reason), qPrintable(reason));
    QCOMPARE(valueIn(book(), "select name from tbl_member where id='mark'").toString(), QString("chosen"));
    QStringList kept;
    // Every backup must be owner-only and pass integrity_check. The copy of "current" must have a
    // modification time within 60 s of now, though the book itself was dated 2001.
    for (const QString& backup : backups()) {
        const QString path = backupDir + backup;
        const QString mark = valueIn(path, "select name from tbl_member where id='mark'").toString();
        kept << mark;
        QVERIFY2(ownerOnly(path), qPrintable(backup));
        QCOMPARE(valueIn(path, "pragma integrity_check").toString(), QString("ok"));
        if (mark == "current") {
            const QDateTime made = QFileInfo(path).lastModified();
            QVERIFY2(made.secsTo(QDateTime::currentDateTime()) < 60, qPrintable(made.toString(Qt::ISODate)));
        }
    }
    kept.sort();
    // After a crashed replacement, the earlier whole book left in .replacing is kept as a second
    // backup, and no .replacing file remains.
    const QStringList wanted = where == "crashed" ? QStringList { "current", "earlier" } : QStringList { "current" };
    QCOMPARE(kept, wanted);
    QVERIFY(!QFileInfo::exists(book() + ".replacing"));
    QVERIFY(importLeftNothing());
    BookLock::releaseOpenBook();
}

void TestBackupHelper::backupNameOfAMoment()
{
    QVERIFY(Constants::getInstance()->setBookName("home.db"));
    // The digits are yyyyMMddhhmmss followed by three zero-padded millisecond digits, so 678 ms
    // gives 678 and 7 ms gives 007.
    QCOMPARE(BackupHelper::generateBackupFileName(QDateTime(QDate(2013, 1, 2), QTime(3, 4, 5, 678))),
        QString("home20130102030405678.db"));
    QCOMPARE(BackupHelper::generateBackupFileName(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 7))),
        QString("home20241231235959007.db"));
}

// kobel converts a file whose tables are named kbl into this program's book and replaces the
// current book, whose exact bytes become the only backup. The source is left unchanged, and
// skipped counts the rows left out.
void TestBackupHelper::kobelConvertsTheFile()
{
    QVERIFY(TestBook::copyTemplate(book()));
    QVERIFY(mark(book(), "current"));
    const QByteArray before = fileBytes(book());
    const QString source = env->root() + "/kobel.db";
    QVERIFY(KobelFixture::make(source, KobelFixture::Complete));
    const QByteArray sourceBytes = fileBytes(source);
    // Taken in UTC before the import and truncated to seconds. Stamps made during the import
    // compare as equal or later text.
    const QString started = QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd hh:mm:ss");

    // Starting at −1 shows that kobel writes the count, here 0 for a complete file.
    int skipped = -1;
    QVERIFY(BackupHelper::kobel(source, &skipped));
    QCOMPARE(skipped, 0);
    QCOMPARE(fileBytes(source), sourceBytes);
    QVERIFY(ownerOnly(book()));
    QVERIFY(importLeftNothing());
    // The old book survives as the one safety backup; the template leaves no copy there.
    QCOMPARE(backups().size(), 1);
    QCOMPARE(fileBytes(Constants::getInstance()->getBackupDir() + backups().first()), before);
    // The import turns this setting on. kobelRefusesWhatItCannotConvert checks it stays off when
    // the import fails.
    QVERIFY(FileSetting::getInstance()->value(SettingKeys::EnableBillTitle).toBool());

    // Every row, with the kind words of this program.
    QCOMPARE(columnIn(book(), "select kind from tbl_account order by sort"),
        QStringList({ "cash", "credit", "card", "fund" }));
    QCOMPARE(columnIn(book(), "select kind from tbl_bill order by date"),
        QStringList({ "expense", "income", "transfer", "lend", "borrow", "refund", "repay", "expense" }));
    // group_concat joins the dates with commas, so the comma count plus one is the number of bills
    // in month 201305, which must equal BillCount.
    QCOMPARE(valueIn(book(), "select group_concat(date) from tbl_bill where month=201305").toString().count(','),
        KobelFixture::BillCount - 1);
    // The date keeps its source text form, with no zero padding, rather than being reformatted.
    QCOMPARE(valueIn(book(), "select date from tbl_bill where amount=-3").toString(), QString("2013/5/11"));
    // A single quote in an imported value survives the conversion.
    QCOMPARE(valueIn(book(), "select description from tbl_account where name='基金'").toString(), QString("O'Brien"));
    QCOMPARE(valueIn(book(), "select count(*) from tbl_borrower where name='老王' and kind='lend'").toInt(), 1);
    // Each category is a top category with one sub-category of the same id and name, and every bill
    // points at both.
    QCOMPARE(valueIn(book(), "select count(*) from tbl_category").toInt(), KobelFixture::CategoryCount);
    QCOMPARE(valueIn(book(),
                 "select count(*) from tbl_category c join tbl_sub_category s on s.id=c.id and "
                 "s.category_id=c.id and s.name=c.name and s.kind=c.kind")
                 .toInt(),
        KobelFixture::CategoryCount);
    QCOMPARE(valueIn(book(), "select count(*) from tbl_sub_category").toInt(), KobelFixture::CategoryCount);
    QCOMPARE(valueIn(book(), "select count(*) from tbl_bill where category_id is not sub_category_id").toInt(), 0);
    QCOMPARE(valueIn(book(), "select count(*) from tbl_bill where category_id is not null").toInt(), 3);
    // Stamped with the time of the import.
    QCOMPARE(valueIn(book(),
                 QString("select count(*) from tbl_bill where version < '%1' or created_time < '%1'").arg(started))
                 .toInt(),
        0);

    // A book of this program: its settings row, its schema, none of the other program's tables.
    QCOMPARE(valueIn(book(), "select count(*) from tbl_setting").toInt(), 1);
    // coalesce yields 'none' only when both user_id and password are null, so the converted book
    // carries no account.
    QCOMPARE(valueIn(book(),
                 "select sync_time || '|' || version || '|' || coalesce(user_id, password, 'none') from "
                 "tbl_setting")
                 .toString(),
        QString("2008-08-08 08:08:08|38|none"));
    // No table, index or trigger named with the kbl prefix remains in the converted book.
    QCOMPARE(valueIn(book(), "select count(*) from sqlite_master where name like 'kbl%'").toInt(), 0);
    QCOMPARE(columnIn(book(), "select name from sqlite_master where type='trigger' order by name"),
        QStringList({ "account_deleted", "account_updated", "bill_deleted", "bill_updated", "borrow_updated",
            "borrower_deleted", "budget_deleted", "budget_item_deleted", "budget_item_updated", "budget_updated",
            "category_deleted", "category_updated", "member_deleted", "member_updated", "sub_category_deleted",
            "sub_category_updated" }));
    QCOMPARE(valueIn(book(), "select count(*) from android_metadata").toInt(), 1);
    QVERIFY(BackupHelper::isBook(book()));

    // The book's own triggers are the ones in force: a deleted bill leaves its tombstone, an
    // updated account gets a new version.
    QVERIFY(execIn(book(), "update tbl_account set version='2000-01-01 00:00:00'"));
    QVERIFY(execIn(book(), "update tbl_account set name='零钱' where name='现金'"));
    QVERIFY(valueIn(book(), "select version from tbl_account where name='零钱'").toString() >= started);
    // The bill with amount −3 must reappear as a row in tbl_bill_deleted.
    QVERIFY(execIn(book(), "delete from tbl_bill where amount=-3"));
    QCOMPARE(valueIn(book(), "select count(*) from tbl_bill_deleted where amount=-3").toInt(), 1);
}

// Defaults of the template, identified by two-digit ids, end up as rows in the _deleted tables
// stamped at import time, and none of them stays live.
void TestBackupHelper::kobelLeavesTombstonesOfTheDefaults()
{
    QVERIFY(TestBook::copyTemplate(book()));
    const QString source = env->root() + "/kobel.db";
    QVERIFY(KobelFixture::make(source, KobelFixture::Complete));
    const QString started = QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd hh:mm:ss");
    QVERIFY(BackupHelper::kobel(source));

    // arg with width 2 and '0' fill pads the ids: 1 gives "01" and 12 gives "12". Here tombstones
    // match ids 01 to count exactly, in order.
    auto twoDigitIds = [](int count) {
        QStringList ids;
        for (int i = 1; i <= count; ++i)
            ids << QString("%1").arg(i, 2, 10, QChar('0'));
        return ids;
    };
    QCOMPARE(columnIn(book(), "select id from tbl_account_deleted order by id"), twoDigitIds(2));
    QCOMPARE(columnIn(book(), "select id from tbl_borrower_deleted order by id"), twoDigitIds(1));
    QCOMPARE(columnIn(book(), "select id from tbl_category_deleted order by id"), twoDigitIds(12));
    QCOMPARE(columnIn(book(), "select id from tbl_sub_category_deleted order by id"), twoDigitIds(25));
    QCOMPARE(columnIn(book(), "select id from tbl_member_deleted order by id"), twoDigitIds(2));
    QCOMPARE(valueIn(book(), "select count(*) from tbl_bill_deleted").toInt(), 0);
    QCOMPARE(columnIn(book(), "select name || ':' || kind || ':' || description from tbl_account_deleted order by id"),
        QStringList({ "我的钱包:cash:我的钱包", "我的银行卡:card:我的银行卡" }));
    QCOMPARE(columnIn(book(), "select name || ':' || description from tbl_member_deleted order by id"),
        QStringList({ "自己:我自己", "家人:我的家人" }));
    QCOMPARE(columnIn(book(),
                 "select name || ':' || kind from tbl_category_deleted where id in ('10','11','12') "
                 "order by id"),
        QStringList({ "其它支出:expense", "工资奖金:income", "其它收入:income" }));
    // A sub-category's tombstone keeps its parent and its kind.
    QCOMPARE(columnIn(book(),
                 "select id || ':' || category_id || ':' || name || ':' || kind from "
                 "tbl_sub_category_deleted where id in ('01','04','05','22','23','24','25') order by id"),
        QStringList({ "01:01:早中晚餐:expense", "04:01:零食:expense", "05:02:衣服裤子:expense",
            "22:10:其它支出:expense", "23:11:工资收入:income", "24:11:奖金收入:income", "25:12:其它收入:income" }));
    // Deleted at the time of the import, so the first synchronisation sends them; no default is live.
    for (const char* table : { "tbl_account", "tbl_borrower", "tbl_category", "tbl_sub_category", "tbl_member" }) {
        QCOMPARE(valueIn(book(), QString("select count(*) from %1_deleted where version < '%2'").arg(table, started))
                     .toInt(),
            0);
        QCOMPARE(valueIn(book(), QString("select count(*) from %1 where length(id)=2").arg(table)).toInt(), 0);
    }
}

void TestBackupHelper::kobelKeepsWhatTheBookCanHold_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("bills");
    QTest::addColumn<int>("borrowers");
    // check is a query whose first value must be 1. Several rows use comparisons such as count(*)
    // = 0, which SQLite returns as 1 when true.
    QTest::addColumn<QString>("check"); // a count that must be 1 in the converted book

    QTest::newRow("a bill without a description gets an empty one")
        << int(KobelFixture::NullDescription) << 0 << KobelFixture::BillCount << 1
        << "select count(*) from tbl_bill where kind='income' and description=''";
    // The repeated id counts as one skipped row, and the bill kept under that id is the first one,
    // with description 账单0.
    QTest::newRow("a repeated bill id keeps the first bill")
        << int(KobelFixture::DuplicateBillIds) << 1 << KobelFixture::BillCount << 1
        << "select count(*) from tbl_bill where description='账单0'";
    // The bill without an amount is dropped, so one fewer bill arrives and the transfer kind is
    // gone.
    QTest::newRow("a bill without an amount is left out and counted")
        << int(KobelFixture::NullAmount) << 1 << KobelFixture::BillCount - 1 << 1
        << "select count(*) = 0 from tbl_bill where kind='transfer'";
    // With no borrowers in the source, the import still succeeds and brings all four accounts.
    QTest::newRow("a file without borrowers brings the rest")
        << int(KobelFixture::WithoutBorrowers) << 0 << KobelFixture::BillCount << 0
        << "select count(*) = 4 from tbl_account";
}

void TestBackupHelper::kobelKeepsWhatTheBookCanHold()
{
    QFETCH(int, variant);
    QFETCH(int, skipped);
    QFETCH(int, bills);
    QFETCH(int, borrowers);
    QFETCH(QString, check);
    QVERIFY(TestBook::copyTemplate(book()));
    const QString source = env->root() + "/kobel.db";
    // The int column is cast back to the fixture's Variant enum.
    QVERIFY(KobelFixture::make(source, KobelFixture::Variant(variant)));

    int skippedRows = -1;
    QVERIFY(BackupHelper::kobel(source, &skippedRows));
    QCOMPARE(skippedRows, skipped);
    QCOMPARE(valueIn(book(), "select count(*) from tbl_bill").toInt(), bills);
    QCOMPARE(valueIn(book(), "select count(*) from tbl_borrower").toInt(), borrowers);
    QCOMPARE(valueIn(book(), check).toInt(), 1);
    QCOMPARE(valueIn(book(), "select count(*) from tbl_category").toInt(), KobelFixture::CategoryCount);
    QCOMPARE(valueIn(book(), "select count(*) from sqlite_master where name like 'kbl%'").toInt(), 0);
    // The sub-category tombstones number 25 in every variant, so these defaults do not depend on
    // the source's content.
    QCOMPARE(valueIn(book(), "select count(*) from tbl_sub_category_deleted").toInt(), 25);
}

void TestBackupHelper::kobelKeepsImportedRowsWithDefaultIds()
{
    QVERIFY(TestBook::copyTemplate(book()));
    const QString source = env->root() + "/kobel.db";
    // The source's own rows reuse the ids of defaults, among them "01".
    QVERIFY(KobelFixture::make(source, KobelFixture::DefaultIds));
    QVERIFY(BackupHelper::kobel(source));

    // The user's own "01" rows stay live and are not reported as deleted; the other defaults are.
    QCOMPARE(valueIn(book(), "select name from tbl_account where id='01'").toString(), QString("现金"));
    QCOMPARE(valueIn(book(), "select name from tbl_category where id='01'").toString(), QString("吃饭"));
    QCOMPARE(valueIn(book(), "select name from tbl_sub_category where id='01'").toString(), QString("吃饭"));
    // Only the default whose id the import did not take becomes a tombstone: 1 of 2 accounts, 11
    // of 12 categories and 24 of 25 sub-categories, while both members are still tombstoned.
    QCOMPARE(columnIn(book(), "select id from tbl_account_deleted"), QStringList({ "02" }));
    QCOMPARE(valueIn(book(), "select count(*) from tbl_category_deleted").toInt(), 11);
    QCOMPARE(valueIn(book(), "select count(*) from tbl_category_deleted where id='01'").toInt(), 0);
    QCOMPARE(valueIn(book(), "select count(*) from tbl_sub_category_deleted").toInt(), 24);
    QCOMPARE(valueIn(book(), "select count(*) from tbl_sub_category_deleted where id='01'").toInt(), 0);
    // The default sub-categories under "01" still name it as their parent.
    QCOMPARE(valueIn(book(), "select count(*) from tbl_sub_category_deleted where category_id='01'").toInt(), 3);
    QCOMPARE(valueIn(book(), "select count(*) from tbl_member_deleted").toInt(), 2);
}

void TestBackupHelper::kobelRefusesWhatItCannotConvert_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("no import tables") << "none";
    QTest::newRow("not an SQLite file") << "text";
    QTest::newRow("a book of this program") << "book";
    QTest::newRow("a table without a column the import reads") << "column";
    QTest::newRow("a truncated file") << "truncated";
    QTest::newRow("missing file") << "missing";
}

void TestBackupHelper::kobelRefusesWhatItCannotConvert()
{
    QFETCH(QString, kind);
    QVERIFY(TestBook::copyTemplate(book()));
    QVERIFY(mark(book(), "current"));
    // The book's exact bytes before the import, which every refused import must leave in place.
    const QByteArray before = fileBytes(book());
    const QString source = env->root() + "/kobel.db";
    if (kind == "none")
        QVERIFY(KobelFixture::make(source, KobelFixture::NoImportTables));
    else if (kind == "text")
        QVERIFY(KobelFixture::make(source, KobelFixture::NotSqlite));
    else if (kind == "book")
        QVERIFY(TestBook::copyTemplate(source));
    else if (kind == "column")
        QVERIFY(KobelFixture::make(source, KobelFixture::MissingColumn));
    else if (kind == "truncated") {
        const QString whole = env->root() + "/whole.db";
        QVERIFY(KobelFixture::make(whole, KobelFixture::Complete));
        // Two thirds of a complete source. The write check only requires that some bytes were
        // written.
        const QByteArray bytes = fileBytes(whole);
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(bytes.left(bytes.size() * 2 / 3)) > 0);
    }

    int skipped = -1;
    // Every refused import reports 0 skipped rows, makes no backup, leaves no connection or
    // scratch file, and keeps EnableBillTitle off.
    QVERIFY(!BackupHelper::kobel(source, &skipped));
    QCOMPARE(skipped, 0);
    QCOMPARE(fileBytes(book()), before);
    QVERIFY(backups().isEmpty());
    QVERIFY(importLeftNothing());
    QVERIFY(!FileSetting::getInstance()->value(SettingKeys::EnableBillTitle).toBool());
}

// QTEST_MAIN supplies main for this test object. The moc include follows because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(TestBackupHelper)
#include "tst_backuphelper.moc"
