/*
 * Sets up the program's own singletons for the benchmark steps and drives its import the way the
 * command-line tool does. useProgramFolder comes first: it installs the Constants and FileSetting
 * instances that the later calls read. makeEmptyBook and copyFresh then produce books, and
 * forgetBook tears down the default connection, the model caches and the open-book lock between
 * runs. ToolImport keeps source, plan, summary and error on one object, so read and then book run
 * in that order on the same state. addImportPeak measures the separate quorvane-import executable
 * through /usr/bin/time, setting a large file's peak beside a one-transaction file's.
 */
#include "benchprogram.h"

#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QWindow>

#include "benchsupport.h"
#include "data/bookfile.h"
#include "data/booklock.h"
#include "data/constants.h"
#include "data/dbhelper.h"
#include "data/dbsetting.h"
#include "data/filesetting.h"
#include "data/maccount.h"
#include "data/mbill.h"
#include "data/mborrower.h"
#include "data/mcategory.h"
#include "data/mmember.h"
#include "data/settingkeys.h"
#include "data/sqlhelper.h"
#include "shell/mainwindow.h"

const char* const benchBookName = "bench.db";

void useProgramFolder(const QString& root)
{
    Constants::Roots roots;
    roots.appDir = root + QStringLiteral("/app");
    roots.documentsRoot = root + QStringLiteral("/documents");
    roots.configRoot = root + QStringLiteral("/config");
    QDir().mkpath(roots.appDir);
    // Installs a new Constants instance on every call, so each group's root gets paths of its own.
    Constants::setInstance(new Constants(roots));
    Constants::makeDir(Constants::getInstance()->getDbDir());
    FileSetting::setInstance(new FileSetting(Constants::getInstance()->getSettingDir() + "Quorvane.ini"));
    FileSetting* settings = FileSetting::getInstance();
    // Written before any window or book opens, so no timed step takes a backup at startup or
    // close, and none checks for updates.
    settings->setValue(SettingKeys::BackupWhenStartup, false);
    settings->setValue(SettingKeys::BackupWhenClose, false);
    settings->setValue(SettingKeys::EnableAutoUpdate, false);
    // The main window is made to see no system tray, whatever the display offers.
    MainWindow::environment().trayAvailable = [] { return false; };
}

bool copyFresh(const QString& from, const QString& to)
{
    QFile::remove(to);
    // QFile::copy will not overwrite an existing file, hence the remove first. The owner read and
    // write bits are set so the copy can be written even when its source could not.
    return QFile::copy(from, to) && QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool makeEmptyBook(const QString& path)
{
    QFile::remove(path);
    // The upgrade runs on its own connection named bench-upgrade, which leaves the default
    // connection free for the program.
    return BookFile::create(path)
        && withBookConnection(path, QStringLiteral("bench-upgrade"), BookAccess::ReadWrite,
            [](QSqlDatabase& db) { return DBHelper::getInstance()->upgradeBook(db); });
}

void forgetBook()
{
    // The settings instance is dropped first. The connection is closed before it is removed, so no
    // handle to the old book stays open, and the caches are cleared so the next book is never
    // served rows read from this one.
    DbSetting::setInstance(nullptr);
    const QString name = QLatin1String(QSqlDatabase::defaultConnection);
    if (QSqlDatabase::contains(name)) {
        // The false argument fetches the connection without opening it, so a closed connection is
        // not reopened just to be closed.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    MAccount::clearCache();
    MBorrower::clearCache();
    MCategory::clearCache();
    MMember::clearCache();
    MBill::resetState();
    // A restore or an import keeps the book locked as this program's open book until then.
    BookLock::releaseOpenBook();
}

std::unique_ptr<MainWindow> showMainWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->resize(1200, 800);
    window->show();
    QElapsedTimer waited;
    waited.start();
    // Waits at most 5000 ms for the window to be exposed, handling events in slices of up to 50
    // ms. If it never shows, the window is returned anyway; the last processEvents handles
    // whatever the exposure queued.
    while ((!window->windowHandle() || !window->windowHandle()->isExposed()) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::processEvents();
    return window;
}

bool ToolImport::read(const QString& file)
{
    // Stops at the first failure, so a load error leaves parse undone. The file is let go of after
    // parsing, so its bytes are not held while the plan is built and booked.
    if (!source.load(file, &error) || !source.parse({}, &error))
        return false;
    source.releaseFile();
    plan.build(source, ValueParser::DateOrder::Unknown, QString());
    return true;
}

namespace {

// The peak resident size of tool importing file into a new book, in kB, as GNU time reads it from
// the kernel (the tool started from a small process: a fork of this large one would count its size);
// 0 when it failed or time is missing.
long peakOfImport(const QString& tool, const QString& book, const QString& file)
{
    QFile::remove(book);
    QProcess child;
    child.setStandardOutputFile(QProcess::nullDevice());
    // GNU time with -f %M writes the maximum resident size in kB on stderr after anything the tool
    // itself wrote there, which is why the last line is read. The tool's stdout is discarded.
    child.start(QStringLiteral("/usr/bin/time"), { QStringLiteral("-f"), QStringLiteral("%M"), tool, book, file });
    // The wait is capped at 600000 ms (ten minutes); a timeout, a crash or a nonzero exit all give
    // 0.
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return 0;
    const QList<QByteArray> lines = child.readAllStandardError().trimmed().split('\n');
    return lines.isEmpty() ? 0 : lines.constLast().trimmed().toLong();
}

} // namespace

void addImportPeak(const BenchBook& book, const std::string& step, const char* what, const QString& file,
    const QByteArray& small, GroupResult* result)
{
    // The tool is looked for beside the program given by --program; without that option nothing is
    // measured.
    const QString tool = book.program.isEmpty()
        ? QString()
        : QFileInfo(book.program).dir().filePath(QStringLiteral("quorvane-import"));
    if (tool.isEmpty() || !QFileInfo(tool).isExecutable() || !QFileInfo(QStringLiteral("/usr/bin/time")).isExecutable())
        return;
    const QString one = book.root + QStringLiteral("/one-") + QFileInfo(file).fileName();
    QFile smallFile(one);
    if (smallFile.open(QIODevice::WriteOnly))
        smallFile.write(small);
    smallFile.close();
    // Subtracting the one-transaction peak removes the tool's fixed cost. Example: peak 204800 kB,
    // base 51200 kB and a 30720 kB file give a row of 150.0 MiB and a note of 5.0 times the file.
    const long base = peakOfImport(tool, book.root + QStringLiteral("/peak-one.db"), one);
    const long peak = peakOfImport(tool, book.root + QStringLiteral("/peak.db"), file);
    const qint64 fileKb = QFileInfo(file).size() / 1024;
    Timing memory;
    memory.program = double(peak - base) / 1024.0;
    result->rows.push_back({ step + ": peak memory beyond the tool's own", memory, "MiB" });
    char line[200];
    std::snprintf(line, sizeof line, "%s: peak %.1f MiB of quorvane-import (its own %.1f MiB), %.1f times the file.",
        what, peak / 1024.0, base / 1024.0, double(peak - base) / double(std::max<qint64>(fileKb, 1)));
    result->notes.push_back(line);
}
