#include "data/bookrestore.h"

#include <memory>

#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryFile>

#include "data/bookwork.h"
#include "data/constants.h"
#include "data/dbhelper.h"
#include "data/sqlhelper.h"
#include "protocol/syncprotocol.h"

namespace {

QStringList columnsOf(const QSqlDatabase& db, const QString& table)
{
    QStringList columns;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("select name from pragma_table_info(?)"));
    query.addBindValue(table);
    if (query.exec()) {
        while (query.next())
            columns << query.value(0).toString();
    }
    return columns;
}

// The columns of the tables that hold a book's settings and records, as the template has them.
const QHash<QString, QStringList>& recordColumns()
{
    static const QHash<QString, QStringList> columns = [] {
        QHash<QString, QStringList> read;
        const std::unique_ptr<QTemporaryFile> copy(
            QTemporaryFile::createNativeFile(QStringLiteral(":/rc/data/init.db")));
        if (!copy)
            return read;
        withBookConnection(
            copy->fileName(), QStringLiteral("template"), BookAccess::ReadOnly, [&read](QSqlDatabase& db) {
                for (const QString& table : SyncProtocol::tables())
                    read.insert(SyncProtocol::bookTable(table), columnsOf(db, SyncProtocol::bookTable(table)));
                read.insert(QStringLiteral("tbl_setting"), columnsOf(db, QStringLiteral("tbl_setting")));
                return true;
            });
        return read;
    }();
    return columns;
}

// Every table of the settings and the records with every column a book has: a file that lost one
// would replace a sound book with one the program cannot open or use.
bool hasBookColumns(const QSqlDatabase& db)
{
    const QHash<QString, QStringList>& wanted = recordColumns();
    if (wanted.isEmpty())
        return false;
    for (auto table = wanted.constBegin(); table != wanted.constEnd(); ++table) {
        const QStringList columns = columnsOf(db, table.key());
        for (const QString& column : table.value()) {
            if (!columns.contains(column, Qt::CaseInsensitive))
                return false;
        }
    }
    return true;
}

} // namespace

bool BookRestore::isBook(const QString& path)
{
    return BookWork::checkFile(path, hasBookColumns);
}

bool BookRestore::restore(const QString& file, QString* reason)
{
    // The book is this program's from here until it has opened what was restored.
    if (!BookWork::holdCurrentBook(reason))
        return false;
    // The book cannot be restored from itself.
    if (QFileInfo(file).canonicalFilePath() == QFileInfo(Constants::getInstance()->getBookPath()).canonicalFilePath())
        return false;
    const QString staged = BookWork::stageCopy(file, QStringLiteral(".restoring"), reason);
    if (staged.isEmpty())
        return false;
    // Only a book replaces a book: one that the schema upgrade brings up to date (an older book is
    // upgraded here, before it takes the book's place), never synchronised since, and with the
    // rollback journal whatever the file used. The file is checked once, before anything is
    // written to it; what SQLite then writes on the same connection needs no second check.
    const bool prepared
        = withBookConnection(staged, QStringLiteral("restored"), BookAccess::ReadWrite, [](QSqlDatabase& db) {
              return BookWork::isSound(db) && DBHelper::checkSchema(db) && DBHelper::getInstance()->upgradeBook(db)
                  && execWrite(
                      db, QStringLiteral("update tbl_setting set sync_time=?;"), { SyncProtocol::NeverSynchronised })
                  && sqlValue(db, QStringLiteral("pragma journal_mode=delete"), {}, QString()).toString()
                  == QLatin1String("delete")
                  && hasBookColumns(db);
          });
    if (!prepared) {
        BookWork::discard(staged);
        return false;
    }
    return BookWork::replaceBook(staged, reason);
}
