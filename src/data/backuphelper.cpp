/*
 * Gives the rest of the program one class for work on book files: every static function hands its
 * arguments unchanged to one call of BookBackup, BookRestore, KobelBook, BookMove or BookReset and
 * returns that call's result, so errors and reasons come from those classes.
 */
#include "data/backuphelper.h"

#include <QDateTime>

#include "data/bookmove.h"
#include "data/bookreset.h"
#include "data/bookrestore.h"
#include "data/kobelbook.h"

// The object holds no state of its own; the functions are static and need no instance.
BackupHelper::BackupHelper(QObject* parent)
    : QObject(parent)
{
}

QString BackupHelper::generateBackupFileName()
{
    return BookBackup::generateBackupFileName();
}

QString BackupHelper::generateBackupFileName(const QDateTime& moment)
{
    return BookBackup::generateBackupFileName(moment);
}

bool BackupHelper::backup(const QString& backupFileName, QString* error)
{
    return BookBackup::backup(backupFileName, error);
}

QString BackupHelper::automaticBackup(const QString& moment)
{
    return BookBackup::automaticBackup(moment);
}

bool BackupHelper::keptBackup(QString* name, QString* error)
{
    return BookBackup::keptBackup(name, error);
}

QStringList BackupHelper::automaticBackups(const QString& bookFileName)
{
    return BookBackup::automaticBackups(bookFileName);
}

bool BackupHelper::restore(const QString& file, QString* reason)
{
    return BookRestore::restore(file, reason);
}

// Named kobel here, the import is KobelBook::import; the out-parameters pass through as given,
// null or not.
bool BackupHelper::kobel(const QString& file, int* skippedRows, bool* unopened, QString* reason)
{
    return KobelBook::import(file, skippedRows, unopened, reason);
}

bool BackupHelper::renameBook(const QString& fileName, const QString& newFileName, QString* reason)
{
    return BookMove::renameBook(fileName, newFileName, reason);
}

bool BackupHelper::deleteBook(const QString& fileName, QString* reason)
{
    return BookMove::deleteBook(fileName, reason);
}

// Works on the database handed in, unlike resetBook, which takes none.
bool BackupHelper::addDeleteData(const QSqlDatabase& db)
{
    return BookReset::addDeleteData(db);
}

bool BackupHelper::resetBook(QString* reason)
{
    return BookReset::resetBook(reason);
}

bool BackupHelper::isBook(const QString& path)
{
    return BookRestore::isBook(path);
}

bool BackupHelper::isKobelFile(const QString& path)
{
    return KobelBook::isKobelFile(path);
}
