#include "data/bookrecords.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>

#include "data/sqlhelper.h"

namespace {

// The tables whose pages may differ while the records do not: the list of changes not yet sent,
// which the synchronisation alone keeps, and the schema and the settings row, whose rows are then
// compared (the settings row without the last sync time).
const char* const pendingTable = "tbl_sync_pending";
const char* const settingTable = "tbl_setting";
const char* const syncTimeColumn = "sync_time";
const char* const schemaTree = "sqlite_schema";

bool isOwnTree(const char* name)
{
    return std::strcmp(name, pendingTable) == 0 || std::strcmp(name, settingTable) == 0
        || std::strcmp(name, schemaTree) == 0;
}

// A read-only connection to one file, all of whose reads see one state of it.
class Reader {
public:
    explicit Reader(const QString& path)
    {
        ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
        if (ok) {
            sqlite3_busy_timeout(db, 5000);
            ok = sqlite3_exec(db, "begin", nullptr, nullptr, nullptr) == SQLITE_OK;
        }
    }
    ~Reader() { sqlite3_close(db); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Runs sql with the one text parameter given (or none) and hands each row to row, which returns
    // false to stop. False when the statement fails.
    template <typename Row> bool each(const char* sql, const char* parameter, Row row)
    {
        sqlite3_stmt* statement = nullptr;
        if (!ok || sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            return false;
        }
        if (parameter)
            sqlite3_bind_text(statement, 1, parameter, -1, SQLITE_STATIC);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            if (!row(statement))
                break;
        }
        sqlite3_finalize(statement);
        return step == SQLITE_ROW || step == SQLITE_DONE;
    }

    // Every value of the rows of sql, each with its storage class, leaving out the column named skip;
    // false when they cannot be read.
    bool rows(const char* sql, QByteArray* bytes, const char* skip = nullptr)
    {
        return each(sql, nullptr, [&](sqlite3_stmt* statement) {
            *bytes += 'r';
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                if (skip && sqlite3_stricmp(sqlite3_column_name(statement, column), skip) == 0)
                    continue;
                const int type = sqlite3_column_type(statement, column);
                *bytes += char('0' + type);
                if (type == SQLITE_INTEGER) {
                    *bytes += QByteArray::number(sqlite3_column_int64(statement, column));
                } else if (type == SQLITE_FLOAT) {
                    const double value = sqlite3_column_double(statement, column);
                    *bytes += QByteArray(reinterpret_cast<const char*>(&value), int(sizeof value));
                } else if (type != SQLITE_NULL) {
                    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
                    const int size = sqlite3_column_bytes(statement, column);
                    *bytes += QByteArray::number(size) + ':' + QByteArray(data, data ? size : 0);
                }
            }
            return true;
        });
    }

    bool ok = false;
    sqlite3* db = nullptr;
};

int pageSizeOf(const uchar* header)
{
    const int size = header[16] << 8 | header[17];
    return size == 1 ? 65536 : size;
}

// The rows whose change would change what the book holds, read from both files.
bool sameOwnRows(Reader& book, Reader& copy)
{
    // The schema, without what belongs to the list of pending changes (the table and its triggers).
    static const char* const schema
        = "select type, name, tbl_name, rootpage, sql from sqlite_master where tbl_name<>'tbl_sync_pending' "
          "and coalesce(sql, '') not like '%tbl_sync_pending%' order by type, name";
    static const char* const settings = "select * from tbl_setting order by rowid";
    QByteArray bookRows;
    QByteArray copyRows;
    return book.rows(schema, &bookRows) && book.rows(settings, &bookRows, syncTimeColumn)
        && copy.rows(schema, &copyRows) && copy.rows(settings, &copyRows, syncTimeColumn) && bookRows == copyRows;
}

} // namespace

bool BookRecords::same(const QString& path, const QString& copy)
{
    if (!finishInterruptedWrite(path) || fileStamp(path).isEmpty() || fileStamp(copy).isEmpty())
        return false;
    QFile bookFile(path);
    QFile copyFile(copy);
    if (!bookFile.open(QIODevice::ReadOnly) || !copyFile.open(QIODevice::ReadOnly))
        return false;
    const qint64 bookSize = bookFile.size();
    const qint64 copySize = copyFile.size();
    if (bookSize < 100 || copySize < 100)
        return false;
    const uchar* book = bookFile.map(0, bookSize);
    const uchar* other = copyFile.map(0, copySize);
    if (!book || !other)
        return false;
    const int pageSize = pageSizeOf(book);
    if (pageSize < 512 || pageSize != pageSizeOf(other) || bookSize % pageSize != 0 || copySize % pageSize != 0)
        return false;
    // SQLite's header: what moves with every write (the change counter, the page count, the free list,
    // the schema's cookie, the library version that wrote last) aside, the same.
    if (std::memcmp(book, other, 24) != 0 || std::memcmp(book + 44, other + 44, 92 - 44) != 0)
        return false;
    // The pages that differ, numbered from 1; the first is the header's and the schema's.
    QSet<qint64> differing;
    if (std::memcmp(book + 100, other + 100, size_t(pageSize - 100)) != 0)
        differing.insert(1);
    const qint64 bookPages = bookSize / pageSize;
    const qint64 copyPages = copySize / pageSize;
    for (qint64 page = 2; page <= bookPages; ++page) {
        const qint64 at = (page - 1) * pageSize;
        if (page > copyPages || std::memcmp(book + at, other + at, size_t(pageSize)) != 0)
            differing.insert(page);
    }
    bookFile.close();
    copyFile.close();
    if (differing.isEmpty())
        return true;

    // Every page that a table of records reaches is the same in both files (roots included, which the
    // schema holds): that table holds the same rows in both. SQLite tells which table each page of the
    // book belongs to.
    Reader bookReader(path);
    Reader copyReader(copy);
    if (!bookReader.ok || !copyReader.ok)
        return false;
    QSet<qint64> own;
    for (const char* tree : { pendingTable, settingTable, schemaTree }) {
        if (!bookReader.each("select pageno from dbstat where name=?", tree, [&own](sqlite3_stmt* statement) {
                own.insert(sqlite3_column_int64(statement, 0));
                return true;
            }))
            return false;
    }
    bool onlyOwn = true;
    for (const qint64 page : std::as_const(differing))
        onlyOwn = onlyOwn && own.contains(page);
    // Otherwise the book's every page: a differing one of another table holds records; one of no
    // table is free.
    if (!onlyOwn) {
        bool records = false;
        const bool walked = bookReader.each("select name, pageno from dbstat", nullptr, [&](sqlite3_stmt* statement) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            records = differing.contains(sqlite3_column_int64(statement, 1)) && !(name && isOwnTree(name));
            return !records;
        });
        if (!walked || records)
            return false;
    }
    return sameOwnRows(bookReader, copyReader);
}

QByteArray BookRecords::fileStamp(const QString& path)
{
    for (const char* leftover : { "-journal", "-wal" }) {
        if (QFileInfo::exists(path + QLatin1String(leftover)))
            return QByteArray();
    }
    QFile file(path);
    struct stat status = {};
    if (!file.open(QIODevice::ReadOnly) || ::fstat(file.handle(), &status) != 0)
        return QByteArray();
    const QByteArray header = file.read(100);
    // SQLite's header: its magic text, the write and read versions (2 for WAL) and the change counter,
    // which every committed write in rollback mode moves.
    if (header.size() < 100 || std::memcmp(header.constData(), "SQLite format 3", 16) != 0 || header.at(18) != 1
        || header.at(19) != 1)
        return QByteArray();
    return QByteArray::number(quint64(status.st_dev)) + ':' + QByteArray::number(quint64(status.st_ino)) + ':'
        + QByteArray::number(qint64(status.st_size)) + ':' + QByteArray::number(qint64(status.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qint64(status.st_mtim.tv_nsec)) + ':' + header.mid(24, 4).toHex();
}
