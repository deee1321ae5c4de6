#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "data/bookbackup.h"

class QDateTime;
class QSqlDatabase;

// What the rest of the program calls for work on the current book as a file: backups in the backup
// folder (BookBackup), the restore that puts a chosen book in the current book's place
// (BookRestore), the import of the other program's data file, kobel (KobelBook), the rename and
// deletion of books (BookMove) and the reset of the open book to its default records (BookReset).
// Each call is the named class's; see there for what it does and promises.
class BackupHelper : public QObject {
    Q_OBJECT

public:
    explicit BackupHelper(QObject* parent = nullptr);

    static QString generateBackupFileName();
    static QString generateBackupFileName(const QDateTime& moment);
    static bool backup(const QString& backupFileName = QString(), QString* error = nullptr);
    static bool keptBackup(QString* name, QString* error = nullptr);
    static constexpr int KeptAutomaticBackups = BookBackup::KeptAutomaticBackups;
    static QString automaticBackup(const QString& moment);
    static QStringList automaticBackups(const QString& bookFileName);

    static bool restore(const QString& file, QString* reason = nullptr);
    static bool kobel(
        const QString& file, int* skippedRows = nullptr, bool* unopened = nullptr, QString* reason = nullptr);

    static bool renameBook(const QString& fileName, const QString& newFileName, QString* reason);
    static bool deleteBook(const QString& fileName, QString* reason);

    static bool addDeleteData(const QSqlDatabase& db);
    static bool resetBook(QString* reason = nullptr);

    static bool isBook(const QString& path);
    static bool isKobelFile(const QString& path);
};
