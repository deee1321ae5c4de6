#include "shell/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMenu>
#include <QScreen>
#include <QTimer>

#include "data/backuphelper.h"
#include "data/bookfile.h"
#include "data/booklock.h"
#include "data/constants.h"
#include "data/dbhelper.h"
#include "data/dbsetting.h"
#include "data/filesetting.h"
#include "data/settingkeys.h"
#include "sync/dsync.h"
#include "sync/updatehelper.h"
#include "widgets/appcontrol.h"
#include "widgets/dmessagebox.h"
#include "ui_mainwindow.h"

namespace {

// An automatic backup at start or close. One that cannot be made is told with its reason (a full
// disk, a folder that cannot be written); the book itself is not touched by it.
void automaticBackup(QWidget* window, const QString& moment)
{
    const QString failure = BackupHelper::automaticBackup(moment);
    if (!failure.isEmpty())
        DMessageBox::information(window, MainWindow::tr("自动备份失败"), failure);
}

} // namespace

MainWindow::Environment& MainWindow::environment()
{
    static Environment env;
    return env;
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    QTimer::singleShot(2000, this, &MainWindow::checkUpdate);

    const int year = environment().today().year();
    if (year <= 2012) {
        DMessageBox::information(
            this, tr("系统时间有错误"), tr("您电脑当前的时间是") + QString::number(year) + tr("年,请确认是否有错误!"));
    }

    QString failure;
    bookOpen = openBook(&failure);
    if (!bookOpen) {
        DMessageBox::information(this, bookHeldElsewhere ? tr("账本正在使用") : tr("数据文件错误"),
            failure.isEmpty() ? tr("打开数据文件出现错误。") : failure);
        return;
    }
    if (bookReadOnly) {
        DMessageBox::information(this, tr("账本只能查看"),
            tr("账本“%1”的文件或它所在的文件夹不允许写入：账目可以查看，但任何修改都不能保存。")
                .arg(Constants::getInstance()->getBookName()));
    }

    if (FileSetting::getInstance()->getSyncWhenStartup() && DbSetting::getInstance()->hasSyncAccount()) {
        DSync sync(this);
        sync.exec();
    }

    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
        | Qt::WindowMaximizeButtonHint);
    ui->setupUi(this);
    setWindowTitle(tr("Quorvane记账"));
    enableMouseTracking(this);
    ui->wgtHeader->setContent(ui->wgtContent);
    ui->wgtStatusBar->setContent(ui->wgtContent);
    createTrayIcon();
}

MainWindow::~MainWindow()
{
    delete ui;
}

bool MainWindow::openBook(QString* failure)
{
    Constants* constants = Constants::getInstance();
    const QString path = constants->getDbDir() + constants->getBookName();
    // Held for as long as this program runs on the book: no other copy of the program opens,
    // replaces, renames or deletes it meanwhile, and this one touches nothing of a book another
    // copy has open. (Where no lock file can be made, in a folder nobody may write, the book can
    // only be read, by anyone.)
    if (BookLock::holdOpenBook(path) == BookLock::HeldElsewhere) {
        bookHeldElsewhere = true;
        *failure = BookLock::heldText(constants->getBookName());
        return false;
    }
    const bool isNew = !QFile::exists(path);
    if (isNew && !BookFile::create(path, failure))
        return false;
    if (!DBHelper::openDefaultConnection(path))
        return false;
    // Nothing is copied or written before the file has shown to be a book.
    if (!DBHelper::checkSchema())
        return false;
    bookReadOnly = !isNew && !DBHelper::isWritable(path);
    // The backup comes before anything is written; a book that cannot change needs none.
    if (!isNew && !bookReadOnly && FileSetting::getInstance()->value(SettingKeys::BackupWhenStartup).toBool())
        automaticBackup(this, tr("软件启动时"));
    if (!bookReadOnly && !DBHelper::getInstance()->upgrade())
        return false;
    if (!DBHelper::checkSchema())
        return false;
    // Remembered as the last book once it has opened, so that the next start opens it again.
    constants->rememberBook();
    return true;
}

void MainWindow::enableMouseTracking(QWidget* widget)
{
    widget->setAttribute(Qt::WA_MouseTracking);
    const auto children = widget->findChildren<QWidget*>();
    for (QWidget* child : children)
        child->setAttribute(Qt::WA_MouseTracking);
}

void MainWindow::createTrayMenu()
{
    minimizeAction = new QAction(tr("最小化(&N)"), this);
    connect(minimizeAction, &QAction::triggered, this, &QWidget::hide);
    maximizeAction = new QAction(tr("最大化(&X)"), this);
    connect(maximizeAction, &QAction::triggered, this, &QWidget::showMaximized);
    restoreAction = new QAction(tr("还 原(&R)"), this);
    connect(restoreAction, &QAction::triggered, this, &QWidget::showNormal);
    quitAction = new QAction(tr("退出(&Q)"), this);
    connect(quitAction, &QAction::triggered, qApp, &AppControl::quit);

    trayMenu = new QMenu(this);
    trayMenu->addAction(minimizeAction);
    trayMenu->addAction(maximizeAction);
    trayMenu->addAction(restoreAction);
    trayMenu->addSeparator();
    trayMenu->addAction(quitAction);
}

void MainWindow::createTrayIcon()
{
    createTrayMenu();
    if (!environment().trayAvailable())
        return;
    const QIcon icon(QStringLiteral(":/rc/images/Icon.png"));
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setIcon(icon);
    setWindowIcon(icon);
    trayIcon->setToolTip(tr("Quorvane记账"));
    trayIcon->setContextMenu(trayMenu);
    trayIcon->setVisible(true);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::iconActivated);
}

void MainWindow::showHiddenBalloon()
{
    if (trayIcon)
        trayIcon->showMessage(tr("Quorvane记账"), tr("Quorvane记账隐藏到这里了"), QSystemTrayIcon::Information, 10000);
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::Trigger:
        showNormal();
        break;
    case QSystemTrayIcon::MiddleClick:
        showHiddenBalloon();
        break;
    default:
        break;
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (trayIcon && trayIcon->isVisible()
        && FileSetting::getInstance()->value(SettingKeys::EnableSystemTrayIcon).toBool()) {
        showHiddenBalloon();
        hide();
        event->ignore();
        return;
    }
    if (bookOpen && FileSetting::getInstance()->getSyncWhenClose() && DbSetting::getInstance()->hasSyncAccount()) {
        DSync sync(this);
        sync.exec();
    }
    event->accept();
    if (trayIcon)
        trayIcon->hide();
    if (bookOpen && FileSetting::getInstance()->value(SettingKeys::BackupWhenClose).toBool())
        automaticBackup(this, tr("软件关闭时"));
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || adjustingGeometry)
        return;
    // A frameless window has no frame for the window manager to keep off the panels: maximised, it
    // fills the screen's work area and no more; restored, it takes back the place it had. Without
    // a window manager (or with one that leaves frameless windows alone) nobody else does either.
    const Qt::WindowStates old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    adjustingGeometry = true;
    if (isMaximized() && !(old & Qt::WindowMaximized)) {
        geometryBeforeMaximised = normalGeometry();
        const QRect area = screen() ? screen()->availableGeometry() : QRect();
        if (area.isValid() && geometry() != area) {
            // Setting the geometry ends the maximised state: it is taken up again at once.
            setGeometry(area);
            setWindowState(windowState() | Qt::WindowMaximized);
        }
    } else if (!isMaximized() && (old & Qt::WindowMaximized) && geometryBeforeMaximised.isValid()
        && geometry() != geometryBeforeMaximised) {
        setGeometry(geometryBeforeMaximised);
    }
    adjustingGeometry = false;
}

void MainWindow::checkUpdate()
{
    if (!FileSetting::getInstance()->value(SettingKeys::EnableAutoUpdate).toBool())
        return;
    auto* helper = new UpdateHelper(this, true);
    helper->checkVersion();
}
