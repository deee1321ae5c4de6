#include "data/bookwork.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "data/bookbackup.h"
#include "data/bookfile.h"
#include "data/booklock.h"
#include "data/constants.h"
#include "data/logging.h"
#include "data/sqlhelper.h"

bool BookWork::refuse(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
    return false;
}

bool BookWork::holdCurrentBook(QString* reason)
{
    Constants* constants = Constants::getInstance();
    if (BookLock::holdOpenBook(constants->getBookPath()) != BookLock::HeldElsewhere)
        return true;
    return refuse(reason, BookLock::heldText(constants->getBookName()));
}

bool BookWork::isSound(const QSqlDatabase& db)
{
    // (A file that is no database refuses this as well; the check then says so.)
    QSqlQuery(db).exec(QStringLiteral("pragma mmap_size=268435456"));
    return sqlValue(db, QStringLiteral("pragma quick_check"), {}, QString()).toString() == QLatin1String("ok");
}

bool BookWork::checkFile(const QString& path, const std::function<bool(QSqlDatabase& db)>& check)
{
    if (!QFileInfo(path).isFile())
        return false;
    return withBookConnection(path, QStringLiteral("backup-check"), BookAccess::ReadOnly,
        [&check](QSqlDatabase& db) { return isSound(db) && check(db); });
}

bool BookWork::hasObject(const QSqlDatabase& db, const QString& name)
{
    return sqlValue(db, QStringLiteral("select count(*) from sqlite_master where name=?"), { name }, 0).toInt() > 0;
}

QString BookWork::stageCopy(const QString& source, const QString& suffix, QString* reason)
{
    const QString staged = Constants::getInstance()->getBookPath() + suffix;
    // A run that broke off while it converted its copy left the copy, and its journal, which SQLite
    // would play back into this new copy of another file.
    discard(staged);
    if (!BookFile::copy(source, staged, reason))
        return QString();
    return staged;
}

void BookWork::discard(const QString& staged)
{
    QFile::remove(staged);
    BookFile::removeLeftovers(staged);
}

bool BookWork::replaceBook(const QString& staged, QString* reason)
{
    const QString book = Constants::getInstance()->getBookPath();
    const QString backupDir = Constants::getInstance()->getBackupDir();
    // A replacement that a crash cut off left a whole book beside this one (the old book or the one
    // it was replaced with): it joins the backups instead of being lost.
    const QString safetyBackup = backupDir + BookBackup::generateBackupFileName();
    const QString interrupted = BookFile::interruptedReplacement(book);
    if (!interrupted.isEmpty()) {
        // Named after the moment it was last written, and never taking the safety backup's name.
        QDateTime moment = QFileInfo(interrupted).lastModified();
        QString name = backupDir + BookBackup::generateBackupFileName(moment);
        for (int tries = 0; tries < 100 && (name == safetyBackup || QFileInfo::exists(name)); ++tries) {
            moment = moment.addMSecs(-1);
            name = backupDir + BookBackup::generateBackupFileName(moment);
        }
        if (!BookFile::move(interrupted, name))
            qCWarning(lcSql) << "BackupHelper: the interrupted replacement" << interrupted << "stays where it is";
    }
    if (!BookFile::settle(book) || !BookFile::replaceKeeping(staged, book, safetyBackup, reason)) {
        discard(staged);
        return false;
    }
    return true;
}
