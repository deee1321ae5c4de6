// The main window's synchronisations against a real quorvane-service: at start, at close, and the
// close-time dialog meeting a run the status bar's link started.
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

#include "data/backuphelper.h"
#include "data/constants.h"
#include "data/dbsetting.h"
#include "data/filesetting.h"
#include "data/settingkeys.h"
#include "data/sqlhelper.h"
#include "engine/httphelper.h"
#include "engine/synchelper.h"
#include "modalanswerer.h"
#include "servicefixture.h"
#include "shell/mainwindow.h"
#include "showwatcher.h"
#include "testenv.h"
#include "widgettest.h"

// Drives MainWindow against the one service that initTestCase starts. Every test function gets a
// fresh TestEnv and a new service account from init, and cleanup waits for any run still going
// before it resets the shared singletons.
class TestMainWindowSync : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void synchronisationAtStart_data();
    void synchronisationAtStart();
    void closeMeetsARunningSynchronisation_data();
    void closeMeetsARunningSynchronisation();
    void failureIsToldOnce_data();
    void failureIsToldOnce();
    void backupsNotMadeAreTold_data();
    void backupsNotMadeAreTold();
    void backupsOfABookSynchronisedAtClose_data();
    void backupsOfABookSynchronisedAtClose();

private:
    // The book the window will open, with the given sync account stored in it.
    void makeBook(const QString& user, const QString& password);

    // Started once for the whole test case and shared by every test function; init clears its
    // configuration and its request log before each one.
    ServiceFixture service;
    // Owned here: made in init and deleted last in cleanup, after the book and the settings
    // instance are let go.
    TestEnv* env = nullptr;
    QString user;
    // Counts the accounts made, so each test function signs in as a user the service has not seen
    // before, e.g. the second one gets "window2".
    int accounts = 0;
};

void TestMainWindowSync::initTestCase()
{
    // A failure here stops the whole test case, since no test can run without the service.
    QVERIFY2(service.start(), qPrintable(service.errorText()));
}

void TestMainWindowSync::init()
{
    service.useFromProgram();
    service.clearConfig();
    env = new TestEnv;
    // Every window in these tests believes no tray is there; cleanup puts the default Environment
    // back so this does not leak out of the test.
    MainWindow::environment().trayAvailable = [] { return false; };
    FileSetting* settings = FileSetting::getInstance();
    settings->setValue(SettingKeys::EnableAutoUpdate, false);
    settings->setCloseWhenSyncFinished(true);
    // Prefix increment, so the first account is "window1".
    user = QString("window%1").arg(++accounts);
    QVERIFY2(service.addUser(user, "pw"), qPrintable(service.errorText()));
    // Cleared after the account is added, so the request counts the tests compare start from an
    // empty log.
    service.clearRequests();
    HttpHelper::setTransferTimeout(60000);
}

void TestMainWindowSync::cleanup()
{
    // A run a test started, for instance a failing one the service delays, may still be under way
    // when the test ends; the teardown below must wait for it, for up to 120 s.
    QTRY_VERIFY_WITH_TIMEOUT(!SyncHelper::getInstance()->isRunning(), 120000);
    DbSetting::setInstance(nullptr);
    TestBook::closeDefault();
    MainWindow::environment() = MainWindow::Environment();
    delete env;
}

void TestMainWindowSync::makeBook(const QString& name, const QString& password)
{
    const QString path = env->dataDir() + "Quorvane.db";
    QVERIFY(WidgetTest::makeBook(path));
    // The update has no where clause, so it writes the account into every row of tbl_setting; an
    // empty password is stored as it comes and leaves the book with no usable account.
    QVERIFY(withBookConnection(path, "account", BookAccess::ReadWrite, [&](QSqlDatabase& db) {
        return execWrite(
            db, "update tbl_setting set sync_username=?, sync_password=?", { name, scramblePassword(password) });
    }));
}

// A run at start needs both the switch and a password: only the first row synchronises.
void TestMainWindowSync::synchronisationAtStart_data()
{
    QTest::addColumn<bool>("atStart");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("synchronises");
    QTest::newRow("switch on") << true << "pw" << true;
    QTest::newRow("switch off") << false << "pw" << false;
    QTest::newRow("switch on, no password") << true << "" << false;
}

void TestMainWindowSync::synchronisationAtStart()
{
    QFETCH(bool, atStart);
    QFETCH(QString, password);
    QFETCH(bool, synchronises);
    makeBook(user, password);
    FileSetting::getInstance()->setSyncWhenStartup(atStart);
    // Counts DSync dialogs shown; the callback does nothing to them.
    ShowWatcher dialogs("DSync", [](QWidget*) {});
    ModalAnswerer boxes;
    // The progress dialog is left to work by itself; any other modal box would go unanswered and
    // fail answeredAll.
    boxes.leave(ModalAnswerer::ofClass("DSync"));

    MainWindow window;
    // Checked straight after construction: a run at start has already shown its dialog and made
    // its one request by the time the constructor returns.
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    QVERIFY(window.isBookOpen());
    QCOMPARE(dialogs.count(), synchronises ? 1 : 0);
    // Exactly one synchronisation request when it synchronises, none otherwise, e.g. "switch on,
    // no password" expects 0.
    QCOMPARE(service.requests("sync/syncpc2.php").size(), synchronises ? 1 : 0);
    // The status bar, built after the run, tells of it.
    const QString state = window.findChild<QLabel*>("lblSyncTime")->text();
    if (synchronises)
        QVERIFY2(state.startsWith("  上次同步 " + QDate::currentDate().toString("yyyy-MM-dd")), qPrintable(state));
    else
        QCOMPARE(state, QString("  尚未同步过 "));
}

void TestMainWindowSync::closeMeetsARunningSynchronisation_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<bool>("fromStatusBar");
    QTest::addColumn<QString>("error");
    // The service answers late, so the status bar's run is still open when the window closes.
    QTest::newRow("status bar's run succeeds") << QJsonObject { { "delay", 1500 } } << true << QString();
    QTest::newRow("status bar's run fails")
        << QJsonObject { { "error", 7 }, { "message", "m" }, { "delay", 1500 } } << true << "m";
    // An empty fault means setFault is skipped and the service answers at once; no run is open
    // when the close comes.
    QTest::newRow("nothing running") << QJsonObject() << false << QString();
}

void TestMainWindowSync::closeMeetsARunningSynchronisation()
{
    QFETCH(QJsonObject, fault);
    QFETCH(bool, fromStatusBar);
    QFETCH(QString, error);
    makeBook(user, "pw");
    FileSetting::getInstance()->setSyncWhenClose(true);
    if (!fault.isEmpty())
        service.setFault("sync/syncpc2.php", fault);
    MainWindow window;
    window.show();
    SyncHelper* engine = SyncHelper::getInstance();
    QSignalSpy started(engine, &SyncHelper::syncStarted);
    if (fromStatusBar) {
        // Emitting linkActivated with "#" stands for a click on the status bar's link; the run it
        // starts must already be going right after.
        QVERIFY(QMetaObject::invokeMethod(
            window.findChild<QLabel*>("lblSync"), "linkActivated", Q_ARG(QString, QStringLiteral("#"))));
        QVERIFY(engine->isRunning());
    }

    // Made after the link's run began, so the single dialog counted below is the one the close
    // shows.
    ShowWatcher dialogs("DSync", [](QWidget*) {});
    ModalAnswerer boxes;
    boxes.leave(ModalAnswerer::ofClass("DSync"));
    // The close-time dialog follows the run and tells its failure; the status bar shows it alone.
    if (!error.isNull())
        boxes.expect("同步出错", error, "确定");
    QCloseEvent event;
    // sendEvent is synchronous: the close handler has waited for the run and finished its dialog
    // before it returns.
    QApplication::sendEvent(&window, &event);
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    // The close waited for the run that was under way, and started none of its own.
    QVERIFY(event.isAccepted());
    QVERIFY(!engine->isRunning());
    QCOMPARE(dialogs.count(), 1);
    // The spy was made before the link was used, so one start in all means the close did not start
    // a run of its own.
    QCOMPARE(started.count(), 1);
    QCOMPARE(service.requests("sync/userid.php").size(), 1);
    QCOMPARE(service.requests("sync/syncpc2.php").size(), 1);
}

void TestMainWindowSync::failureIsToldOnce_data()
{
    QTest::addColumn<bool>("fromStatusBar");
    QTest::addColumn<bool>("fromSyncPage");
    QTest::addColumn<QString>("title");
    // The title tells who reported the failure: the link alone uses "错误", while any run the sync
    // page follows uses "同步出错", even when the link started it.
    QTest::newRow("status bar's link") << true << false << "错误";
    QTest::newRow("sync page") << false << true << "同步出错";
    QTest::newRow("sync page while the link's run goes on") << true << true << "同步出错";
}

void TestMainWindowSync::failureIsToldOnce()
{
    QFETCH(bool, fromStatusBar);
    QFETCH(bool, fromSyncPage);
    QFETCH(QString, title);
    makeBook(user, "pw");
    service.setFault("sync/syncpc2.php", { { "error", 7 }, { "message", "m" }, { "delay", 1500 } });
    MainWindow window;
    window.show();
    SyncHelper* engine = SyncHelper::getInstance();
    ModalAnswerer boxes;
    boxes.leave(ModalAnswerer::ofClass("DSync"));
    // Exactly one box with message "m"; a second one would be left unanswered.
    boxes.expect(title, "m", "确定");
    if (fromStatusBar) {
        QVERIFY(QMetaObject::invokeMethod(
            window.findChild<QLabel*>("lblSync"), "linkActivated", Q_ARG(QString, QStringLiteral("#"))));
        QVERIFY(engine->isRunning());
    }
    if (fromSyncPage)
        window.findChild<QPushButton*>("pbSync")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!engine->isRunning(), 60000);
    QVERIFY2(boxes.waitAnswered(), qPrintable(boxes.report()));
    // Nothing more comes after the one box.
    QTest::qWait(200);
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    QCOMPARE(window.findChild<QLabel*>("lblSyncTime")->text(), QString("  上次同步失败"));
}

void TestMainWindowSync::backupsNotMadeAreTold_data()
{
    QTest::addColumn<bool>("fromStatusBar");
    QTest::newRow("status bar's link") << true;
    QTest::newRow("sync page") << false;
}

void TestMainWindowSync::backupsNotMadeAreTold()
{
    QFETCH(bool, fromStatusBar);
    makeBook(user, "pw");
    MainWindow window;
    window.show();
    // Changed since the backup at start, so that the run's backups are due, on a disk with no room.
    QVERIFY(execAll({ "insert into tbl_member (id,name) values ('m9','since the start')" }));
    FullDisk disk(QDir::cleanPath(Constants::getInstance()->getBackupDir()));
    QVERIFY(disk.fill());
    // fill can succeed without a mount of its own; the synchronisation would then also meet a full
    // disk, so the test is skipped.
    if (!disk.isMounted())
        QSKIP("needs a full disk of its own for the backups alone: the synchronisation writes too");
    SyncHelper* engine = SyncHelper::getInstance();
    // Both backups, before and after the run, in the one message; the run itself succeeds.
    const auto tellsBoth = [](const QString& text) {
        // Both failures in one text: the one before the run first, the one after it on a later
        // line, the closing sentence last.
        return text.startsWith("同步前的自动备份没有完成。磁盘空间不足")
            && text.contains("\n同步后的自动备份没有完成。") && text.endsWith("\n账本本身没有受到影响。");
    };
    ModalAnswerer boxes;
    if (fromStatusBar) {
        boxes.expect(
            [&](QWidget* box) {
                return ModalAnswerer::titleOf(box) == "自动备份失败" && tellsBoth(ModalAnswerer::textOf(box));
            },
            ModalAnswerer::press("确定"), "the backups not made");
        QVERIFY(QMetaObject::invokeMethod(
            window.findChild<QLabel*>("lblSync"), "linkActivated", Q_ARG(QString, QStringLiteral("#"))));
    } else {
        // The progress dialog, which would close by itself, waits with the backups' text beside its
        // success until the user has read it.
        boxes.leave(ModalAnswerer::ofClass("DSync"));
        QString told;
        QTimer reader;
        // Polls every 50 ms; it reads the note only after the run has ended and the DSync dialog's
        // lblLog_2 is visible, then presses pbOK, which the dialog waits for instead of closing
        // itself.
        connect(&reader, &QTimer::timeout, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            const auto* note = dialog && dialog->inherits("DSync") ? dialog->findChild<QLabel*>("lblLog_2") : nullptr;
            if (engine->isRunning() || !note || !note->isVisible())
                return;
            told = note->text();
            dialog->findChild<QPushButton*>("pbOK")->click();
        });
        reader.start(50);
        window.findChild<QPushButton*>("pbSync")->click();
        // told stays empty until the reader has seen the note.
        QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 60000);
        QVERIFY2(tellsBoth(told), qPrintable(told));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!engine->isRunning(), 60000);
    if (fromStatusBar)
        QVERIFY2(boxes.waitAnswered(), qPrintable(boxes.report()));
    QTest::qWait(200);
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    // The status bar reports a successful run despite the backups.
    QVERIFY(window.findChild<QLabel*>("lblSyncTime")->text().startsWith("  上次同步 "));
    disk.release();
}

void TestMainWindowSync::backupsOfABookSynchronisedAtClose_data()
{
    // changedInRun is the index among the ten later runs in which a member is added; -1 never
    // matches, so no run changes the book.
    QTest::addColumn<int>("changedInRun");
    QTest::addColumn<int>("added");
    // Each close writes the last sync time: an unchanged book still has its backup.
    QTest::newRow("unchanged") << -1 << 0;
    QTest::newRow("a member added in one run") << 4 << 1;
}

void TestMainWindowSync::backupsOfABookSynchronisedAtClose()
{
    QFETCH(int, changedInRun);
    QFETCH(int, added);
    makeBook(user, "pw");
    FileSetting::getInstance()->setSyncWhenClose(true);
    // Lists the automatic backups of the book that is open.
    const auto automatic = [] { return BackupHelper::automaticBackups(Constants::getInstance()->getBookName()); };
    // Opens the book and closes it, which synchronises it.
    const auto run = [&](bool change) {
        QTest::qWait(2); // backup names carry milliseconds
        {
            MainWindow window;
            QVERIFY(window.isBookOpen());
            if (change)
                QVERIFY(execAll({ "insert into tbl_member (id,name) values ('m1','between two closes')" }));
            ModalAnswerer boxes;
            boxes.leave(ModalAnswerer::ofClass("DSync"));
            QCloseEvent event;
            QApplication::sendEvent(&window, &event);
            QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
            QVERIFY(event.isAccepted());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!SyncHelper::getInstance()->isRunning(), 60000);
        // Same reset as cleanup, so the next run opens the book afresh.
        DbSetting::setInstance(nullptr);
        TestBook::closeDefault();
    };
    // The first run backs the new book up at its start, as its opening brought it up to date and as
    // its first synchronisation left it; from then on the book is a synchronised one.
    run(false);
    const QStringList first = automatic();
    QVERIFY(!first.isEmpty());
    // Requests so far, the first run's included; the loop adds to this count.
    const int syncs = service.requests("sync/syncpc2.php").size();
    for (int i = 0; i < 10; ++i)
        run(i == changedInRun);
    QCOMPARE(service.requests("sync/syncpc2.php").size(), syncs + 10);
    const QStringList now = automatic();
    // Unchanged: the same number of backups; one member added: exactly one more.
    QCOMPARE(now.size(), first.size() + added);
    // The earlier backups are still there, in the same order, ahead of any new one.
    QCOMPARE(now.mid(0, first.size()), first);
}

QTEST_MAIN(TestMainWindowSync)
#include "tst_mainwindowsync.moc"
