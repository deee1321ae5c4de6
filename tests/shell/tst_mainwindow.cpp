/*
 * Checks how the main window starts and closes against a book in a fresh TestEnv: making a missing
 * book once, refusing a book that is held elsewhere, damaged, not a book or a folder, opening a
 * read-only one, the clock warning, automatic backups at start and close, the close policy, the
 * update check and maximise/restore. init() replaces the window's environment hooks (today's date,
 * tray availability) and turns automatic updates off, and cleanup() undoes both. Any test that
 * builds a second window must call forgetBook() between the two, so the second opens the default
 * connection afresh. A ModalAnswerer set up before a step lists the boxes that step must show, and
 * answeredAll() is checked once the step is done.
 */
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QScreen>
#include <QSqlDatabase>
#include <QSettings>
#include <QTest>

#include <memory>

#include "data/booklock.h"
#include "data/constants.h"
#include "data/dbsetting.h"
#include "data/filesetting.h"
#include "data/settingkeys.h"
#include "modalanswerer.h"
#include "shell/mainwindow.h"
#include "sync/updatehelper.h"
#include "testenv.h"

namespace {

// Names of the plain files in the backup folder, so a test can count the copies a window made;
// sub-folders are not listed.
QStringList backups()
{
    return QDir(Constants::getInstance()->getBackupDir()).entryList(QDir::Files);
}

// Joined by plain concatenation of the data folder and the book's name, with no separator added
// between them.
QString bookPath()
{
    return Constants::getInstance()->getDbDir() + Constants::getInstance()->getBookName();
}

// Closes the default connection the window opened, so the next window opens it afresh.
void forgetBook()
{
    DbSetting::setInstance(nullptr);
    TestBook::closeDefault();
}

// Returns false when the permissions cannot be changed, so callers wrap it in QVERIFY.
bool setMode(const QString& path, QFileDevice::Permissions permissions)
{
    return QFile::setPermissions(path, permissions);
}

// Every read, write and execute bit, put on each folder along the book's path so the ordinary user
// of readOnlyBook can reach it.
const QFileDevice::Permissions everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
    | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::WriteOther | QFileDevice::ExeOther;
// Read bits only, for the book file in the read-only file row.
const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
// Read plus execute: the folder can still be entered and listed, but no file can be created in it.
const QFileDevice::Permissions readOnlyFolder
    = readOnly | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void missingBookIsCreatedOnce();
    void newBookThatFailsHalfWayIsNotKept();
    void clockWarning_data();
    void clockWarning();
    void backupAtStartComesBeforeTheBookIsOpened();
    void bookThatCannotBeOpened();
    void bookHeldByAnotherCopy();
    void fileThatIsNoBook_data();
    void fileThatIsNoBook();
    void readOnlyBook_data();
    void readOnlyBook();
    void closePolicy_data();
    void closePolicy();
    void automaticBackupsOfAnUnchangedBook_data();
    void automaticBackupsOfAnUnchangedBook();
    void failedAutomaticBackupIsTold_data();
    void failedAutomaticBackupIsTold();
    void updateCheckFollowsTheSetting_data();
    void updateCheckFollowsTheSetting();
    void maximiseThenRestore();

private:
    // A new environment for each test, made in init() and deleted in cleanup().
    TestEnv* env = nullptr;
};

void TestMainWindow::init()
{
    env = new TestEnv;
    // A date well past 2012, so the clock warning (see clockWarning_data) stays away in every test
    // that does not ask for it.
    MainWindow::environment().today = [] { return QDate(2026, 12, 10); };
    // Without a tray, closing the window closes it instead of hiding it, unless a test says
    // otherwise.
    MainWindow::environment().trayAvailable = [] { return false; };
    // With this off, checkUpdate makes no UpdateHelper (see updateCheckFollowsTheSetting), so no
    // test reaches a service by chance.
    FileSetting::getInstance()->setValue(SettingKeys::EnableAutoUpdate, false);
}

void TestMainWindow::cleanup()
{
    // The book's connection is closed before the environment that holds the book is deleted.
    forgetBook();
    // A default-made Environment drops the hooks set in init() or by a test.
    MainWindow::environment() = MainWindow::Environment();
    delete env;
}

void TestMainWindow::missingBookIsCreatedOnce()
{
    QVERIFY(!QFileInfo::exists(bookPath()));
    {
        MainWindow window;
        QVERIFY(window.isBookOpen());
        QCOMPARE(window.windowTitle(), QString("Quorvane记账"));
        QCOMPARE(window.size(), QSize(1024, 700));
    }
    const QFileInfo file(bookPath());
    QVERIFY(file.exists());
    // The owner may write the new book; others may neither read nor write it.
    QVERIFY(file.permissions() & QFileDevice::WriteOwner);
    QVERIFY(!(file.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther)));
    QCOMPARE(scalar("select count(*) from tbl_account").toInt(), 2);
    QCOMPARE(scalar("select version from tbl_setting").toInt(), 38);
    // Removing member '02' marks the book: if a later start put the default records in again, the
    // count would go back to 2.
    QVERIFY(execAll({ "delete from tbl_member where id='02'" }));
    // Without this the second window would find the first one's connection still open.
    forgetBook();

    // An existing book never gets the default records again.
    MainWindow again;
    QVERIFY(again.isBookOpen());
    QCOMPARE(scalar("select count(*) from tbl_member").toInt(), 1);
}

void TestMainWindow::newBookThatFailsHalfWayIsNotKept()
{
    // A folder where the new book's journal goes: the default records cannot be written, even by
    // root, once the template is in place.
    const QString journal = bookPath() + ".creating-journal";
    // mkdir fails if the path exists already, so this also proves the journal folder was not left
    // by an earlier test.
    QVERIFY(QDir().mkdir(journal));
    {
        ModalAnswerer boxes;
        boxes.expect("数据文件错误", "无法写入新账本的默认数据，账本没有建立。", "确定");
        MainWindow window;
        QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
        QVERIFY(!window.isBookOpen());
    }
    QVERIFY(!QFileInfo::exists(bookPath()));
    // QDir::Files leaves the journal folder itself out, so only the ini file may match: no
    // half-made book or journal file is left.
    QCOMPARE(QDir(Constants::getInstance()->getDbDir()).entryList({ "Quorvane*" }, QDir::Files),
        QStringList { "Quorvane.ini" });
    // Not remembered either: the book never opened.
    QVERIFY(!QSettings(env->iniPath(), QSettings::IniFormat).contains("Common/LastBook"));

    // The next start makes the book afresh, with every default record.
    QVERIFY(QDir().rmdir(journal));
    forgetBook();
    MainWindow again;
    QVERIFY(again.isBookOpen());
    QCOMPARE(scalar("select count(*) from tbl_member").toInt(), 2);
    QCOMPARE(scalar("select count(*) from tbl_sub_category").toInt(), 25);
}

void TestMainWindow::bookHeldByAnotherCopy()
{
    {
        MainWindow first;
        QVERIFY(first.isBookOpen());
    }
    // This copy has ended (its lock goes with it); another copy opens the book.
    forgetBook();
    // Drops this process's own lock, so only the BookHolder below holds the book.
    BookLock::releaseOpenBook();
    // A name other than the book's, so the test can tell whether the refused window wrote it.
    FileSetting::getInstance()->setValue(SettingKeys::LastBook, "Other.db");
    const QByteArray before = fileBytes(bookPath());
    {
        // Holds the book as another running copy would, for as long as this scope lasts.
        BookHolder other(QStringLiteral(QUORVANE_BOOK_DRIVER), bookPath());
        QVERIFY(other.isHolding());
        ModalAnswerer boxes;
        boxes.expect(
            "账本正在使用", "账本“Quorvane”正在被另一个运行中的Quorvane记账使用。请先在那里关闭它，再试一次。", "确定");
        MainWindow window;
        QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
        QVERIFY(!window.isBookOpen());
        // Nothing of the book touched: not opened, not backed up, not remembered.
        QVERIFY(!QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).isOpen());
        QCOMPARE(backups(), QStringList());
        QCOMPARE(fileBytes(bookPath()), before);
        QCOMPARE(FileSetting::getInstance()->value(SettingKeys::LastBook).toString(), QString("Other.db"));
    }
    // The BookHolder has gone with its scope, so the book is free again.
    forgetBook();
    // Once the other copy has ended, the book opens, and is remembered then.
    MainWindow again;
    QVERIFY(again.isBookOpen());
    QCOMPARE(FileSetting::getInstance()->value(SettingKeys::LastBook).toString(), QString("Quorvane.db"));
}

void TestMainWindow::clockWarning_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<bool>("warned");
    // The edge: the last day of 2012 gets the warning, the first day of 2013 does not.
    QTest::newRow("2012") << QDate(2012, 12, 31) << true;
    QTest::newRow("2013") << QDate(2013, 1, 1) << false;
}

void TestMainWindow::clockWarning()
{
    QFETCH(QDate, today);
    QFETCH(bool, warned);
    MainWindow::environment().today = [today] { return today; };
    ModalAnswerer boxes;
    // For 2013 no box is expected at all.
    if (warned)
        boxes.expect("系统时间有错误", "您电脑当前的时间是2012年,请确认是否有错误!", "确定");
    MainWindow window;
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    QVERIFY(window.isBookOpen());
}

void TestMainWindow::backupAtStartComesBeforeTheBookIsOpened()
{
    {
        MainWindow first; // a new book: nothing to back up yet, and no complaint
    }
    QCOMPARE(backups().size(), 0);
    QVERIFY(execAll({ "insert into tbl_member (id,name) values ('m9','after the backup')" }));
    forgetBook();
    QTest::qWait(2); // backup names carry milliseconds

    MainWindow second;
    // Exactly one copy: the first window, on a new book, made none.
    QCOMPARE(backups().size(), 1);
    QVERIFY(backups().first().startsWith("Quorvane"));
    // The copy is the book as the last run left it.
    const QString copy = Constants::getInstance()->getBackupDir() + backups().first();
    // Row m9 was written after the first window closed; finding it in the copy shows the copy
    // holds the book as it was just before the second start.
    QCOMPARE(valueIn(copy, "select count(*) from tbl_member where id='m9'").toInt(), 1);
}

void TestMainWindow::bookThatCannotBeOpened()
{
    // A folder at the book's path, which the window cannot open as a book.
    QVERIFY(QDir().mkpath(bookPath())); // a folder where the book should be
    ModalAnswerer boxes;
    boxes.expect("数据文件错误", "打开数据文件出现错误。", "确定");
    MainWindow window;
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    QVERIFY(!window.isBookOpen());
}

void TestMainWindow::fileThatIsNoBook_data()
{
    QTest::addColumn<QStringList>("damage");
    QTest::newRow("no bill table") << QStringList { "drop table tbl_bill" };
    QTest::newRow("no settings table") << QStringList { "drop table tbl_setting" };
    QTest::newRow("no member table") << QStringList { "drop table tbl_member" };
    QTest::newRow("no sub-category table") << QStringList { "drop table tbl_sub_category" };
    QTest::newRow("an account table without kinds")
        << QStringList { "drop table tbl_account", "create table tbl_account (id, name, amount, description, sort)" };
    QTest::newRow("some other database") << QStringList { "drop table tbl_bill", "drop table tbl_account",
        "drop table tbl_setting", "drop table tbl_member", "drop table tbl_borrower" };
}

void TestMainWindow::fileThatIsNoBook()
{
    QFETCH(QStringList, damage);
    {
        // The first window makes a valid book for the damage to work on.
        MainWindow first;
    }
    QVERIFY(execAll(damage));
    forgetBook();
    // Read after forgetBook(), once the connection is closed.
    const QByteArray before = fileBytes(bookPath());

    // Told once, like any file that does not open; nothing is copied to the backups or written.
    QVERIFY(FileSetting::getInstance()->value(SettingKeys::BackupWhenStartup).toBool());
    ModalAnswerer boxes;
    boxes.expect("数据文件错误", "打开数据文件出现错误。", "确定");
    MainWindow window;
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    QVERIFY(!window.isBookOpen());
    QCOMPARE(backups(), QStringList());
    QFile file(bookPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == before);
}

void TestMainWindow::readOnlyBook_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("read-only file") << false;
    QTest::newRow("read-only folder") << true;
}

void TestMainWindow::readOnlyBook()
{
    QFETCH(bool, folder);
    {
        MainWindow first;
    }
    forgetBook();
    const QString dataDir = Constants::getInstance()->getDbDir();
    for (const QString& dir : { env->root(), env->appDir(), dataDir })
        QVERIFY(setMode(dir, everyone));
    // In the folder row the file itself stays writable; only its folder is made read-only.
    QVERIFY(setMode(bookPath(), folder ? everyone : readOnly));
    if (folder)
        QVERIFY(setMode(dataDir, readOnlyFolder));
    // An unchanged modification time below shows that nothing wrote the book.
    const QDateTime modified = QFileInfo(bookPath()).lastModified();

    ModalAnswerer boxes;
    // Matched by title alone: the text of this box is not checked.
    boxes.expect(ModalAnswerer::titled("账本只能查看"), ModalAnswerer::press("确定"));
    {
        AsOrdinaryUser user;
        MainWindow window;
        QVERIFY(window.isBookOpen());
        QCOMPARE(scalar("select count(*) from tbl_account").toInt(), 2);
    }
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    QCOMPARE(backups(), QStringList());
    QCOMPARE(QFileInfo(bookPath()).lastModified(), modified);
    // The data folder is made writable again before cleanup() deletes the environment.
    QVERIFY(setMode(dataDir, everyone));
}

void TestMainWindow::closePolicy_data()
{
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("trayOption");
    QTest::addColumn<bool>("syncWhenClose");
    QTest::addColumn<bool>("backupWhenClose");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("backupsMade");
    // Tray and option both on: the close event is ignored, the window is hidden and no backup is
    // made.
    QTest::newRow("tray and option: hide") << true << true << false << true << false << 0;
    QTest::newRow("tray without option: close") << true << false << false << true << true << 1;
    QTest::newRow("no tray: close") << false << true << false << true << true << 1;
    // The sync-on-close setting with only a user name set: no sync dialog appears, and the window
    // closes with its backup.
    QTest::newRow("sync without account: backup only") << false << false << true << true << true << 1;
    QTest::newRow("no backup wanted") << false << false << false << false << true << 0;
}

void TestMainWindow::closePolicy()
{
    QFETCH(bool, tray);
    QFETCH(bool, trayOption);
    QFETCH(bool, syncWhenClose);
    QFETCH(bool, backupWhenClose);
    QFETCH(bool, accepted);
    QFETCH(int, backupsMade);
    MainWindow::environment().trayAvailable = [tray] { return tray; };
    FileSetting* settings = FileSetting::getInstance();
    settings->setValue(SettingKeys::EnableSystemTrayIcon, trayOption);
    settings->setValue(SettingKeys::BackupWhenClose, backupWhenClose);
    settings->setSyncWhenClose(syncWhenClose);

    MainWindow window;
    // A user name and no password, set once the window has opened the book.
    DbSetting::getInstance()->setSyncUsername("only a name");
    window.show();
    // Counted after the window's start, so only the backup made at close is measured.
    const int before = backups().size();
    ModalAnswerer boxes; // no sync dialog may appear
    QCloseEvent event;
    // sendEvent delivers the close synchronously, so its backup and hiding are done before the
    // checks.
    QApplication::sendEvent(&window, &event);
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    QCOMPARE(event.isAccepted(), accepted);
    QCOMPARE(window.isVisible(), accepted);
    QCOMPARE(backups().size() - before, backupsMade);
}

void TestMainWindow::automaticBackupsOfAnUnchangedBook_data()
{
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QList<int>>("backupsAfterEachRun");
    // The first start copies the book; after that the book equals its newest backup.
    QTest::newRow("unchanged") << false << QList<int> { 1, 1, 1 };
    // The start finds the book as the last close left it; each close after a change adds one.
    QTest::newRow("changed in each run") << true << QList<int> { 2, 3, 4 };
}

void TestMainWindow::automaticBackupsOfAnUnchangedBook()
{
    QFETCH(bool, changed);
    QFETCH(QList<int>, backupsAfterEachRun);
    {
        MainWindow first; // a new book, up to date, without a backup yet
    }
    forgetBook();
    QCOMPARE(backups(), QStringList());
    for (int run = 0; run < backupsAfterEachRun.size(); ++run) {
        QTest::qWait(2); // backup names carry milliseconds
        {
            MainWindow window;
            QVERIFY(window.isBookOpen());
            if (changed)
                QVERIFY(execAll({ QString("insert into tbl_member (id,name) values ('m%1','run')").arg(run) }));
            ModalAnswerer boxes;
            QCloseEvent event;
            QApplication::sendEvent(&window, &event);
            QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
        }
        forgetBook();
        // Changed rows, traced: run 0's start copies the new book (1) and its close copies the
        // change (2); runs 1 and 2 find the book equal to the newest backup at start, and each
        // close adds one (3, 4).
        QCOMPARE(backups().size(), backupsAfterEachRun.at(run));
    }
}

void TestMainWindow::failedAutomaticBackupIsTold_data()
{
    QTest::addColumn<bool>("atStart");
    QTest::newRow("at start") << true;
    QTest::newRow("at close") << false;
}

void TestMainWindow::failedAutomaticBackupIsTold()
{
    QFETCH(bool, atStart);
    {
        MainWindow first;
    }
    // A book changed since its last backup, whose backups go to a full disk of their own.
    QVERIFY(execAll({ "insert into tbl_member (id,name) values ('m9','not backed up')" }));
    forgetBook();
    const QString backupDir = QDir::cleanPath(Constants::getInstance()->getBackupDir());
    FullDisk disk(backupDir);
    std::unique_ptr<MainWindow> window;
    if (!atStart) {
        // Backed up at its start, then changed.
        window = std::make_unique<MainWindow>();
        QVERIFY(execAll({ "insert into tbl_member (id,name) values ('m10','changed since the start')" }));
    }
    QVERIFY(disk.fill());
    const QByteArray before = fileBytes(bookPath());

    const QString moment = atStart ? "软件启动时的自动备份没有完成。" : "软件关闭时的自动备份没有完成。";
    // The reason is expected only when the full disk is really mounted; otherwise the text is
    // matched on the moment alone.
    const QString reason = disk.isMounted()
        ? QString("磁盘空间不足：文件夹“%1”所在的磁盘已经写满，请先腾出空间。").arg(QDir::toNativeSeparators(backupDir))
        : QString();
    ModalAnswerer boxes;
    boxes.expect(
        [&](QWidget* box) {
            const QString text = ModalAnswerer::textOf(box);
            return ModalAnswerer::titleOf(box) == "自动备份失败" && text.startsWith(moment + reason)
                && text.endsWith("\n账本本身没有受到影响。") && text.size() > moment.size() + 12;
        },
        ModalAnswerer::press("确定"), moment + reason);
    if (atStart) {
        window = std::make_unique<MainWindow>();
    } else {
        QCloseEvent event;
        QApplication::sendEvent(window.get(), &event);
        QVERIFY(event.isAccepted());
    }
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    // The disk is emptied again before the backup folder is listed below.
    disk.release();
    // The book goes on as it was: opened, unchanged by the failure, and nothing half-made left.
    QVERIFY(window->isBookOpen());
    QCOMPARE(fileBytes(bookPath()), before);
    // At start nothing is in the backup folder; at close only the copy made at start, and nothing
    // of the failed one.
    QCOMPARE(QDir(backupDir).entryList(QDir::Files).size(), atStart ? 0 : 1);
}

void TestMainWindow::updateCheckFollowsTheSetting_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void TestMainWindow::updateCheckFollowsTheSetting()
{
    QFETCH(bool, enabled);
    // Set before the window is built.
    FileSetting::getInstance()->setValue(SettingKeys::EnableAutoUpdate, enabled);
    MainWindow window;
    // invokeMethod finds checkUpdate by name and returns false if it is not invokable.
    QVERIFY(QMetaObject::invokeMethod(&window, "checkUpdate"));
    // One helper with the setting on, none with it off.
    QCOMPARE(window.findChildren<UpdateHelper*>().size(), enabled ? 1 : 0);
}

void TestMainWindow::maximiseThenRestore()
{
    // The states as a window system without a window manager leaves them: the window itself fills
    // the work area and brings its geometry back.
    MainWindow window;
    window.setMinimumSize(300, 200); // the test's screen is smaller than the window's least size
    window.setGeometry(120, 90, 500, 380);
    const QRect normal = window.geometry();
    const QRect area = window.screen()->availableGeometry();
    // Two rounds, so a second maximise still brings back the same normal geometry.
    for (int round = 0; round < 2; ++round) {
        window.setWindowState(Qt::WindowMaximized);
        QVERIFY(window.isMaximized());
        // Maximised means the screen's available area, which leaves out space the system reserves.
        QCOMPARE(window.geometry(), area);
        window.setWindowState(Qt::WindowNoState);
        QVERIFY(!window.isMaximized());
        QCOMPARE(window.geometry(), normal);
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
