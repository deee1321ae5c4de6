#include "data/bookrecords.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "data/sqlhelper.h"

namespace {

// The tables whose pages may differ while the records do not: the list of changes not yet sent,
// which the synchronisation alone keeps, and the schema and the settings row, whose rows are then
// compared (the settings row without the last sync time).
const char* const pendingTable = "tbl_sync_pending";
const char* const settingTable = "tbl_setting";
const char* const syncTimeColumn = "sync_time";
const char* const schemaTree = "sqlite_schema";

// A read-only connection to one file, all of whose reads see one state of it.
class Reader {
public:
    explicit Reader(const QString& path)
    {
        ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
        if (ok) {
            sqlite3_busy_timeout(db, 5000);
            // Its page cache holds what a walk of the list of pending changes passes through, which
            // may be long: a small one does as well.
            ok = sqlite3_exec(db, "pragma cache_size=-256; begin", nullptr, nullptr, nullptr) == SQLITE_OK;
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

// One file read through a descriptor of its own, a piece at a time, so that comparing two books costs
// a few buffers whatever their size. The descriptor is opened before SQLite locks the file and closed
// after SQLite has let it go: closing any descriptor of a file drops every lock the process holds on
// it, SQLite's included.
class PageFile {
public:
    explicit PageFile(const QString& path)
        : file(path)
    {
        ok = file.open(QIODevice::ReadOnly);
    }

    // The file's size as it is now; -1 when it cannot be told.
    qint64 size() const
    {
        struct stat status = {};
        return ::fstat(file.handle(), &status) == 0 ? qint64(status.st_size) : -1;
    }

    // Reads count bytes at offset into buffer; false unless all of them were read.
    bool read(qint64 offset, char* buffer, qint64 count) const
    {
        while (count > 0) {
            const ssize_t got = ::pread(file.handle(), buffer, size_t(count), off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            buffer += got;
            offset += got;
            count -= got;
        }
        return true;
    }

    bool ok = false;

private:
    QFile file;
};

// How much of each file is read at a time: a multiple of every page size (at most 64 KiB). Larger
// windows were slower: a buffer of 128 KiB or more is a fresh mapping of its own, whose every page
// faults in at the first read, and two small ones stay in the processor's cache between the read
// and the comparison.
constexpr qint64 windowBytes = 64 * 1024;

// Marks the book's free pages (SQLite's free list: trunk pages, each naming the next trunk and its
// leaf pages, from the header's first trunk and count). False when the list is not what the header
// says.
bool markFreePages(const PageFile& file, const uchar* header, int pageSize, std::vector<bool>* pages)
{
    const qint64 lastPage = qint64(pages->size()) - 1;
    const qint64 count = qFromBigEndian<quint32>(header + 36);
    const quint32 mostLeaves = quint32((pageSize - header[20]) / 4 - 2);
    QByteArray trunk(pageSize, Qt::Uninitialized);
    const auto* bytes = reinterpret_cast<const uchar*>(trunk.constData());
    qint64 listed = 0;
    for (qint64 page = qFromBigEndian<quint32>(header + 32); page != 0; page = qFromBigEndian<quint32>(bytes)) {
        if (page < 2 || page > lastPage || ++listed > count
            || !file.read((page - 1) * pageSize, trunk.data(), pageSize))
            return false;
        (*pages)[size_t(page)] = true;
        const quint32 leaves = qFromBigEndian<quint32>(bytes + 4);
        if (leaves > mostLeaves || (listed += leaves) > count)
            return false;
        for (quint32 leaf = 0; leaf < leaves; ++leaf) {
            const qint64 number = qFromBigEndian<quint32>(bytes + 8 + 4 * leaf);
            if (number < 2 || number > lastPage)
                return false;
            (*pages)[size_t(number)] = true;
        }
    }
    return listed == count;
}

// The pages of the book whose bytes may differ from the copy's while the records do not: those of
// the trees the synchronisation keeps for itself, of the settings and of the schema (whose rows are
// compared) and the free ones. Numbered from 1; empty when they cannot be told.
std::vector<bool> pagesThatMayDiffer(
    Reader& reader, const PageFile& file, const uchar* header, int pageSize, qint64 pageCount)
{
    std::vector<bool> pages(size_t(pageCount + 1), false);
    for (const char* tree : { pendingTable, settingTable, schemaTree }) {
        bool inFile = true;
        const bool read = reader.each("select pageno from dbstat where name=?", tree, [&](sqlite3_stmt* statement) {
            const qint64 page = sqlite3_column_int64(statement, 0);
            inFile = page >= 1 && page <= pageCount;
            if (inFile)
                pages[size_t(page)] = true;
            return inFile;
        });
        if (!read || !inFile)
            return {};
    }
    if (!markFreePages(file, header, pageSize, &pages))
        return {};
    return pages;
}

// True when every page of the book that mayDiffer leaves out holds the bytes of the copy's page of the
// same number. Both are read a window at a time, and the first page that differs ends the reading.
bool otherPagesAlike(const PageFile& book, qint64 bookPages, const PageFile& copy, qint64 copyPages, int pageSize,
    const std::vector<bool>& mayDiffer)
{
    const qint64 windowPages = qMax<qint64>(1, windowBytes / pageSize);
    QByteArray bookWindow(windowPages * pageSize, Qt::Uninitialized);
    QByteArray copyWindow(windowPages * pageSize, Qt::Uninitialized);
    for (qint64 first = 1; first <= bookPages; first += windowPages) {
        const qint64 pages = qMin(windowPages, bookPages - first + 1);
        // A page beyond the copy's end differs.
        const qint64 inCopy = qBound<qint64>(0, copyPages - first + 1, pages);
        const qint64 offset = (first - 1) * pageSize;
        if (!book.read(offset, bookWindow.data(), pages * pageSize)
            || !copy.read(offset, copyWindow.data(), inCopy * pageSize))
            return false;
        if (inCopy == pages
            && std::memcmp(bookWindow.constData(), copyWindow.constData(), size_t(pages * pageSize)) == 0)
            continue;
        for (qint64 page = 0; page < pages; ++page) {
            const qint64 at = page * pageSize;
            if (!mayDiffer[size_t(first + page)]
                && (page >= inCopy
                    || std::memcmp(bookWindow.constData() + at, copyWindow.constData() + at, size_t(pageSize)) != 0))
                return false;
        }
    }
    return true;
}

} // namespace

bool BookRecords::same(const QString& path, const QString& copy)
{
    if (!finishInterruptedWrite(path) || fileStamp(path).isEmpty() || fileStamp(copy).isEmpty())
        return false;
    const PageFile bookFile(path);
    const PageFile copyFile(copy);
    if (!bookFile.ok || !copyFile.ok)
        return false;
    Reader bookReader(path);
    Reader copyReader(copy);
    // Reading the rows takes both files' shared locks, held until the readers go: no write reaches
    // either file while its pages are read.
    if (!bookReader.ok || !copyReader.ok || !sameOwnRows(bookReader, copyReader))
        return false;
    const qint64 bookSize = bookFile.size();
    const qint64 copySize = copyFile.size();
    uchar book[100];
    uchar other[100];
    if (bookSize < 100 || copySize < 100 || !bookFile.read(0, reinterpret_cast<char*>(book), 100)
        || !copyFile.read(0, reinterpret_cast<char*>(other), 100))
        return false;
    const int pageSize = pageSizeOf(book);
    if (pageSize < 512 || pageSize != pageSizeOf(other) || bookSize % pageSize != 0 || copySize % pageSize != 0)
        return false;
    // SQLite's header: what moves with every write (the change counter, the page count, the free list,
    // the schema's cookie, the library version that wrote last) aside, the same.
    if (std::memcmp(book, other, 24) != 0 || std::memcmp(book + 44, other + 44, 92 - 44) != 0)
        return false;
    // Every page that a table of records reaches in the book is the same in the copy (roots included,
    // which the compared schema holds): that table holds the same rows in both. Only the pages of
    // mayDiffer may differ: the list of pending changes is the synchronisation's own, the schema and
    // the settings row were compared as rows, and no table reaches a free page.
    const std::vector<bool> mayDiffer = pagesThatMayDiffer(bookReader, bookFile, book, pageSize, bookSize / pageSize);
    return !mayDiffer.empty()
        && otherPagesAlike(bookFile, bookSize / pageSize, copyFile, copySize / pageSize, pageSize, mayDiffer);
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
