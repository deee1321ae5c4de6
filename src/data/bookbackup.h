#pragma once

#include <QString>
#include <QStringList>

class QDateTime;

// Backups of the current book in the backup folder, and each book's list of its automatic backups.
class BookBackup {
public:
    // The current book's name up to its first ".", then the local time as yyyyMMddhhmmsszzz, ".db".
    static QString generateBackupFileName();
    // The same for the given moment.
    static QString generateBackupFileName(const QDateTime& moment);
    // Copies the current book into the backup folder under the given name; never replaces an
    // existing file. True when the copy was made; otherwise false with the reason, as the user is
    // told it, in *error. Without a name it is an automatic backup (start, close, before and after a
    // synchronisation): none is made when the newest automatic backup of the book holds the book's
    // records (BookDigest: what the synchronisation keeps about itself, such as the last sync time,
    // aside), and true is returned then: the book has its backup. Otherwise it is named by
    // generateBackupFileName(), noted with the digest of its records in the book's list of automatic
    // backups, and the oldest automatic ones beyond the newest KeptAutomaticBackups are removed.
    // Nothing else in the folder is ever removed: named copies (the restore's safety copy, the
    // import's), manual backups, deleted books, other books' backups.
    static bool backup(const QString& backupFileName = QString(), QString* error = nullptr);
    static constexpr int KeptAutomaticBackups = 20;
    // The automatic backup at moment ("软件启动时", "同步前"): empty when it was made (or the book
    // has it already), else what the user is told: that it was not made, why, and that the book
    // itself is untouched.
    static QString automaticBackup(const QString& moment);
    // A backup of the current book that is never removed, for a caller that names it to the user as
    // the way back (the import's): the newest automatic backup when it holds the book's records,
    // taken off the list of automatic backups; otherwise a new copy named by generateBackupFileName().
    // Its file name in *name; false with the reason in *error when no copy could be made.
    static bool keptBackup(QString* name, QString* error = nullptr);
    // The automatic backups of the book file bookFileName that the backup folder still holds,
    // oldest first.
    static QStringList automaticBackups(const QString& bookFileName);
    // The list follows its book when the book is renamed or deleted: a book of the old name made
    // later has backups of its own.
    static void moveAutomaticList(const QString& fromFileName, const QString& toFileName);
};
