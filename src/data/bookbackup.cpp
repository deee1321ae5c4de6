#include "data/bookbackup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include "data/bookrecords.h"
#include "data/bookfile.h"
#include "data/constants.h"
#include "data/logging.h"
#include "data/scopedumask.h"

namespace {

// The list of a book's automatic backups: a hidden file in the backup folder, one backup a line,
// oldest first. A backup is automatic only when this list names it. A line is the backup's file name,
// then, separated by tabs, the backup file's stamp when it was made and the book's stamp when the book
// was last found to hold the backup's records (BookRecords::fileStamp): while both files keep their
// stamps, the book needs no comparing again. A line of the name alone is compared every time.
QString automaticListPath(const QString& bookFileName)
{
    return Constants::getInstance()->getBackupDir() + QLatin1Char('.') + bookFileName + QStringLiteral(".autobackups");
}

struct AutomaticBackup {
    QString name;
    QByteArray backupStamp;
    QByteArray bookStamp;
};

// Only a name that an automatic backup of that book can have (base, 17 digits, ".db") is ever
// taken from the list: whatever else the file holds names nothing that may be removed.
bool isAutomaticName(const QString& bookFileName, const QString& name)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d{17}\\.db$"));
    const QString base = bookFileName.section(QLatin1Char('.'), 0, 0);
    return name.startsWith(base) && stamp.match(name.mid(base.size())).hasMatch();
}

AutomaticBackup parseLine(const QByteArray& line)
{
    AutomaticBackup backup;
    QList<QByteArray> fields = line.split('\t');
    if (fields.size() >= 3) {
        backup.bookStamp = fields.takeLast();
        backup.backupStamp = fields.takeLast();
    }
    backup.name = QString::fromUtf8(fields.join('\t'));
    return backup;
}

QList<AutomaticBackup> readAutomaticList(const QString& bookFileName)
{
    QList<AutomaticBackup> backups;
    QFile file(automaticListPath(bookFileName));
    if (!file.open(QIODevice::ReadOnly))
        return backups;
    const QString backupDir = Constants::getInstance()->getBackupDir();
    QStringList names;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const AutomaticBackup backup = parseLine(line);
        if (isAutomaticName(bookFileName, backup.name) && !names.contains(backup.name)
            && QFileInfo(backupDir + backup.name).isFile()) {
            names << backup.name;
            backups << backup;
        }
    }
    return backups;
}

QStringList namesOf(const QList<AutomaticBackup>& backups)
{
    QStringList names;
    for (const AutomaticBackup& backup : backups)
        names << backup.name;
    return names;
}

bool writeAutomaticList(const QString& bookFileName, const QList<AutomaticBackup>& backups)
{
    const QString path = automaticListPath(bookFileName);
    if (backups.isEmpty())
        return QFile::remove(path) || !QFileInfo::exists(path);
    // The list is the owner's from the start, like the backups it names.
    const ScopedUmask ownerOnly(077);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const AutomaticBackup& backup : backups) {
        file.write(backup.name.toUtf8());
        if (!backup.backupStamp.isEmpty() && !backup.bookStamp.isEmpty())
            file.write('\t' + backup.backupStamp + '\t' + backup.bookStamp);
        file.write("\n");
    }
    return file.commit();
}

void warnListNotWritten(const QString& bookFileName)
{
    qCWarning(lcSql) << "BackupHelper: the list of automatic backups of" << bookFileName << "was not written";
}

// Notes a new automatic backup and removes the oldest automatic ones beyond the number kept.
void noteAutomaticBackup(const QString& bookFileName, const AutomaticBackup& added)
{
    const QString backupDir = Constants::getInstance()->getBackupDir();
    QList<AutomaticBackup> backups = readAutomaticList(bookFileName);
    backups.removeIf([&added](const AutomaticBackup& backup) { return backup.name == added.name; });
    backups << added;
    while (backups.size() > BookBackup::KeptAutomaticBackups) {
        // One that cannot be removed stays on the list, to be tried again after the next backup.
        if (!QFile::remove(backupDir + backups.first().name))
            break;
        backups.removeFirst();
    }
    if (!writeAutomaticList(bookFileName, backups))
        warnListNotWritten(bookFileName);
}

// The newest automatic backup of the current book when it holds the book's records (what the
// synchronisation keeps about itself aside); empty otherwise. The files are compared only when one
// of them was written since they were last found alike.
QString sameAutomaticBackup()
{
    Constants* constants = Constants::getInstance();
    const QString book = constants->getBookPath();
    QList<AutomaticBackup> backups = readAutomaticList(constants->getBookName());
    if (backups.isEmpty())
        return QString();
    AutomaticBackup& newest = backups.last();
    const QString backup = constants->getBackupDir() + newest.name;
    const QByteArray bookStamp = BookRecords::fileStamp(book);
    const QByteArray backupStamp = BookRecords::fileStamp(backup);
    if (!bookStamp.isEmpty() && bookStamp == newest.bookStamp && backupStamp == newest.backupStamp)
        return newest.name;
    if (!BookRecords::same(book, backup))
        return QString();
    // Until either is written again, the next comparison reads neither. The stamp taken now is the
    // book's as compared: comparing never writes it.
    newest.bookStamp = BookRecords::fileStamp(book);
    newest.backupStamp = backupStamp;
    if (!newest.bookStamp.isEmpty() && !writeAutomaticList(constants->getBookName(), backups))
        warnListNotWritten(constants->getBookName());
    return newest.name;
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
    // A book opened and closed unchanged, or synchronised with nothing new, would otherwise fill the
    // folder with copies of itself.
    if (automatic && !sameAutomaticBackup().isEmpty())
        return true;
    const QString name = automatic ? generateBackupFileName() : backupFileName;
    const QString target = constants->getBackupDir() + name;
    // Never replaces an existing file; an interrupted write is finished first, and a book with a
    // write-ahead log is copied with what the log holds.
    if (!BookFile::copy(constants->getBookPath(), target, error))
        return false;
    if (automatic) {
        // A copy is byte for byte its book: nothing to compare while neither is written.
        noteAutomaticBackup(constants->getBookName(),
            { name, BookRecords::fileStamp(target), BookRecords::fileStamp(constants->getBookPath()) });
    }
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
    QList<AutomaticBackup> backups = readAutomaticList(bookFileName);
    // Off the list, that copy is no longer the automatic backups' to remove.
    if (!same.isEmpty() && backups.removeIf([&same](const AutomaticBackup& backup) { return backup.name == same; }) > 0
        && writeAutomaticList(bookFileName, backups)) {
        *name = same;
        return true;
    }
    *name = generateBackupFileName();
    return backup(*name, error);
}

QStringList BookBackup::automaticBackups(const QString& bookFileName)
{
    return namesOf(readAutomaticList(bookFileName));
}

void BookBackup::moveAutomaticList(const QString& fromFileName, const QString& toFileName)
{
    const QString from = automaticListPath(fromFileName);
    const QString to = automaticListPath(toFileName);
    if (QFileInfo::exists(from) && !QFileInfo::exists(to))
        QFile::rename(from, to);
}
