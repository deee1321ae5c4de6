#include "data/bookbackup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include "data/bookfile.h"
#include "data/constants.h"
#include "data/logging.h"
#include "data/scopedumask.h"

namespace {

// The list of a book's automatic backups: a hidden file in the backup folder, one backup's file
// name a line, oldest first. A backup is automatic only when this list names it.
QString automaticListPath(const QString& bookFileName)
{
    return Constants::getInstance()->getBackupDir() + QLatin1Char('.') + bookFileName + QStringLiteral(".autobackups");
}

// Only a name that an automatic backup of that book can have (base, 17 digits, ".db") is ever
// taken from the list: whatever else the file holds names nothing that may be removed.
bool isAutomaticName(const QString& bookFileName, const QString& name)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d{17}\\.db$"));
    const QString base = bookFileName.section(QLatin1Char('.'), 0, 0);
    return name.startsWith(base) && stamp.match(name.mid(base.size())).hasMatch();
}

QStringList readAutomaticList(const QString& bookFileName)
{
    QStringList names;
    QFile file(automaticListPath(bookFileName));
    if (!file.open(QIODevice::ReadOnly))
        return names;
    const QString backupDir = Constants::getInstance()->getBackupDir();
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QString name = QString::fromUtf8(line);
        if (isAutomaticName(bookFileName, name) && !names.contains(name) && QFileInfo(backupDir + name).isFile())
            names << name;
    }
    return names;
}

bool writeAutomaticList(const QString& bookFileName, const QStringList& names)
{
    const QString path = automaticListPath(bookFileName);
    if (names.isEmpty())
        return QFile::remove(path) || !QFileInfo::exists(path);
    // The list is the owner's from the start, like the backups it names.
    const ScopedUmask ownerOnly(077);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const QString& name : names)
        file.write(name.toUtf8() + '\n');
    return file.commit();
}

// Notes a new automatic backup and removes the oldest automatic ones beyond the number kept.
void noteAutomaticBackup(const QString& bookFileName, const QString& name)
{
    const QString backupDir = Constants::getInstance()->getBackupDir();
    QStringList names = readAutomaticList(bookFileName);
    names.removeAll(name);
    names << name;
    while (names.size() > BookBackup::KeptAutomaticBackups) {
        // One that cannot be removed stays on the list, to be tried again after the next backup.
        if (!QFile::remove(backupDir + names.first()))
            break;
        names.removeFirst();
    }
    if (!writeAutomaticList(bookFileName, names))
        qCWarning(lcSql) << "BackupHelper: the list of automatic backups of" << bookFileName << "was not written";
}

// The newest automatic backup of the current book when it equals the book byte for byte; empty
// otherwise.
QString sameAutomaticBackup()
{
    Constants* constants = Constants::getInstance();
    const QStringList names = readAutomaticList(constants->getBookName());
    if (names.isEmpty() || !BookFile::isSameBook(constants->getBookPath(), constants->getBackupDir() + names.last()))
        return QString();
    return names.last();
}

} // namespace

QString BookBackup::generateBackupFileName()
{
    return generateBackupFileName(QDateTime::currentDateTime());
}

QString BookBackup::generateBackupFileName(const QDateTime& moment)
{
    const QString fileName = QFileInfo(Constants::getInstance()->getBookPath()).fileName();
    const QString base = fileName.section(QLatin1Char('.'), 0, 0);
    return base + moment.toString(QStringLiteral("yyyyMMddhhmmsszzz")) + QStringLiteral(".db");
}

bool BookBackup::backup(const QString& backupFileName, QString* error)
{
    Constants* constants = Constants::getInstance();
    const bool automatic = backupFileName.isEmpty();
    // A book opened and closed unchanged would otherwise fill the folder with copies of itself.
    if (automatic && !sameAutomaticBackup().isEmpty())
        return true;
    const QString name = automatic ? generateBackupFileName() : backupFileName;
    // Never replaces an existing file; an interrupted write is finished first, and a book with a
    // write-ahead log is copied with what the log holds.
    if (!BookFile::copy(constants->getBookPath(), constants->getBackupDir() + name, error))
        return false;
    if (automatic)
        noteAutomaticBackup(constants->getBookName(), name);
    return true;
}

QString BookBackup::automaticBackup(const QString& moment)
{
    QString reason;
    if (backup(QString(), &reason))
        return QString();
    return QCoreApplication::translate("BookBackup", "%1的自动备份没有完成。").arg(moment) + reason
        + QCoreApplication::translate("BookBackup", "\n账本本身没有受到影响。");
}

bool BookBackup::keptBackup(QString* name, QString* error)
{
    const QString bookFileName = Constants::getInstance()->getBookName();
    const QString same = sameAutomaticBackup();
    QStringList names = readAutomaticList(bookFileName);
    // Off the list, that copy is no longer the automatic backups' to remove.
    if (!same.isEmpty() && names.removeAll(same) > 0 && writeAutomaticList(bookFileName, names)) {
        *name = same;
        return true;
    }
    *name = generateBackupFileName();
    return backup(*name, error);
}

QStringList BookBackup::automaticBackups(const QString& bookFileName)
{
    return readAutomaticList(bookFileName);
}

void BookBackup::moveAutomaticList(const QString& fromFileName, const QString& toFileName)
{
    const QString from = automaticListPath(fromFileName);
    const QString to = automaticListPath(toFileName);
    if (QFileInfo::exists(from) && !QFileInfo::exists(to))
        QFile::rename(from, to);
}
