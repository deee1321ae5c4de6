#include "sync/dsync.h"

#include <QLabel>
#include <QLayout>
#include <QScreen>

#include "data/filesetting.h"
#include "engine/synchelper.h"
#include "engine/synclogging.h"
#include "widgets/dmessagebox.h"
#include "widgets/styledbackground.h"
#include "ui_dsync.h"

namespace {

// The dialogs that follow the running synchronisation.
int followers = 0;

} // namespace

DSync::DSync(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::DSync)
{
    setProperty("style", QStringLiteral("dialog"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    ui->setupUi(this);
    ui->wgtTitle->setTitle(tr("数据同步"));
    // The start-up run comes before the main window shows: centred on a window nobody sees yet, the
    // dialog would sit in a corner beside the splash screen.
    if (parent && !parent->window()->isVisible())
        move(screen()->availableGeometry().center() - rect().center());

    SyncHelper* engine = SyncHelper::getInstance();
    connect(engine, &SyncHelper::syncLog, this, &DSync::syncLog);
    connect(engine, &SyncHelper::syncProgress, this, &DSync::syncProgress);
    connect(engine, &SyncHelper::syncFinished, this, &DSync::syncFinished);
    connect(engine, &SyncHelper::syncError, this, &DSync::syncError);
    connect(engine, &SyncHelper::clockWarning, this, &DSync::clockWarning);
    ++followers;
    // Only one synchronisation runs at a time: while one is under way (started from the status bar,
    // say) this dialog shows that one and ends with it.
    if (!engine->sync())
        ui->lblLog->setText(tr("正在同步数据..."));

    ui->pbOK->hide();
    ui->pbProgress->setRange(0, 0);
    ui->cbAutoClose->setChecked(FileSetting::getInstance()->getCloseWhenSyncFinished());
}

DSync::~DSync()
{
    stopFollowing();
    delete ui;
}

bool DSync::isFollowingARun()
{
    return followers > 0;
}

void DSync::paintEvent(QPaintEvent*)
{
    paintStyledBackground(this);
}

void DSync::done(int result)
{
    // Closed, also in the middle of the run: the run goes on, but its end is no longer this
    // dialog's business.
    stopFollowing();
    QDialog::done(result);
}

void DSync::stopFollowing()
{
    if (!following)
        return;
    following = false;
    --followers;
    disconnect(SyncHelper::getInstance(), nullptr, this, nullptr);
}

void DSync::closeWith(int result)
{
    if (isVisible())
        done(result);
    else
        QMetaObject::invokeMethod(
            this, [this, result] { done(result); }, Qt::QueuedConnection);
}

void DSync::syncLog(const QString& text)
{
    ui->lblLog->setText(text);
}

void DSync::syncProgress(float progress)
{
    qCDebug(lcSync) << "synchronisation progress" << progress;
    // The range stays 0-0: the bar goes on showing a busy run, never a percentage.
    ui->pbProgress->setValue(int(progress));
}

void DSync::clockWarning(qint64 seconds)
{
    clockText = SyncHelper::clockWarningText(seconds);
}

QString DSync::runNotes() const
{
    QStringList notes;
    if (!clockText.isEmpty())
        notes << clockText;
    const QString backup = SyncHelper::getInstance()->backupWarning();
    if (!backup.isEmpty())
        notes << backup;
    return notes.join(QStringLiteral("\n\n"));
}

void DSync::syncFinished()
{
    stopFollowing();
    const QString notes = runNotes();
    // The stored setting decides, so a click on the box during the run counts for this run; a wrong
    // clock or a backup that was not made is told all the same, so the dialog waits for the user then.
    if (FileSetting::getInstance()->getCloseWhenSyncFinished() && notes.isEmpty()) {
        closeWith(QDialog::Accepted);
        return;
    }
    ui->lblLog->setText(tr("您已经成功完成数据同步。"));
    ui->pbOK->show();
    ui->pbOK->setFocus();
    ui->pbProgress->hide();
    if (notes.isEmpty())
        ui->lblLog_2->hide();
    else
        showNotes(notes);
}

void DSync::showNotes(const QString& notes)
{
    QLabel* note = ui->lblLog_2;
    note->setWordWrap(true);
    // Paragraphs read from the left; the one-line texts above stay centred.
    note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    note->setText(notes);
    // The dialog keeps its width and grows taller for the notes; where the screen is too low for that
    // it grows wider too, so that the notes are never cut off.
    // The new text's height reaches the dialog's layout at once, not at the next turn of the event loop.
    ui->wgtContent->layout()->invalidate();
    ui->wgtContent->updateGeometry();
    QLayout* grid = layout();
    grid->invalidate();
    const auto heightAt = [grid](int width) {
        return grid->hasHeightForWidth() ? grid->totalHeightForWidth(width) : grid->totalSizeHint().height();
    };
    const QRect area = screen()->availableGeometry();
    int width = qMax(this->width(), grid->totalMinimumSize().width());
    while (heightAt(width) > area.height() && width < area.width())
        width = qMin(area.width(), width + 80);
    const QPoint centre = geometry().center();
    resize(width, qMin(qMax(height(), heightAt(width)), area.height()));
    // Grown about its centre, and on the screen.
    QRect placed = geometry();
    placed.moveCenter(centre);
    placed.moveLeft(qBound(area.left(), placed.left(), area.right() - placed.width() + 1));
    placed.moveTop(qBound(area.top(), placed.top(), area.bottom() - placed.height() + 1));
    move(placed.topLeft());
}

void DSync::syncError(int, const QString& message)
{
    stopFollowing();
    const QString notes = runNotes();
    DMessageBox::information(
        this, tr("同步出错"), notes.isEmpty() ? message : message + QStringLiteral("\n\n") + notes);
    closeWith(QDialog::Rejected);
}

void DSync::on_pbOK_clicked()
{
    accept();
}

void DSync::on_cbAutoClose_clicked()
{
    FileSetting::getInstance()->setCloseWhenSyncFinished(ui->cbAutoClose->isChecked());
}
