#pragma once

#include <QCoreApplication>
#include <QString>

// Renaming a book of the book folder, and deleting one into the backup folder.
class BookMove {
    Q_DECLARE_TR_FUNCTIONS(BookMove)

public:
    // Renames the book file fileName in the book folder to newFileName, or moves it into the backup
    // folder as "<fileName>.deleted"; its list of automatic backups goes with it. Never the open
    // book, never a book another running program holds, never onto an existing file; an
    // interrupted write is finished first. False with the reason for the user.
    static bool renameBook(const QString& fileName, const QString& newFileName, QString* reason);
    static bool deleteBook(const QString& fileName, QString* reason);
};
