/*
 * Renames a book of the book folder, or deletes one by moving it into the backup folder as
 * "<name>.deleted", refusing the book now open. Both go through BookFile::move, which locks,
 * settles and renames; the list of automatic backups follows the new name only after that move
 * succeeds.
 */
#include "data/bookmove.h"

#include <QDir>
#include <QFileInfo>

#include "data/bookbackup.h"
#include "data/bookfile.h"
#include "data/bookwork.h"
#include "data/constants.h"

bool BookMove::renameBook(const QString& fileName, const QString& newFileName, QString* reason)
{
    Constants* constants = Constants::getInstance();
    if (fileName == constants->getBookName())
        return BookWork::refuse(reason, tr("账本正在被使用，您不能修改正在使用的账本"));
    if (!BookFile::move(constants->getDbDir() + fileName, constants->getDbDir() + newFileName, reason))
        return false;
    // Only after the file has moved: a failed move leaves the list under the old name.
    BookBackup::moveAutomaticList(fileName, newFileName);
    return true;
}

bool BookMove::deleteBook(const QString& fileName, QString* reason)
{
    Constants* constants = Constants::getInstance();
    if (fileName == constants->getBookName())
        return BookWork::refuse(reason, tr("账本正在被使用，您不能删除正在使用的账本"));
    // Moved aside, never erased; an earlier deleted book of the same name is never replaced.
    const QString deleted = fileName + QStringLiteral(".deleted");
    const QString target = constants->getBackupDir() + deleted;
    // Checked here so the user is told where the earlier deleted book lies.
    if (QFileInfo::exists(target))
        return BookWork::refuse(
            reason, tr("备份目录中已经有一个删除过的同名账本（%1）。").arg(QDir::toNativeSeparators(target)));
    if (!BookFile::move(constants->getDbDir() + fileName, target, reason))
        return false;
    BookBackup::moveAutomaticList(fileName, deleted);
    return true;
}
