#include "import/importbooking.h"

#include <algorithm>
#include <memory>

#include <QObject>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <sqlite3.h>

#include "data/dbhelper.h"
#include "data/maccount.h"
#include "data/mbill.h"
#include "data/mborrower.h"
#include "data/mcategory.h"
#include "data/mmember.h"
#include "data/sqlhelper.h"
#include "data/sqltransaction.h"
#include "import/importnames.h"
#include "import/valueparser.h"

namespace {

using Role = ColumnRole::Role;
using Type = ImportName::Type;

// Writes a record of a name the book lacks, with what else its kind needs, on db.
template <typename Record>
bool insertNamed(
    const QString& id, const QString& name, const QSqlDatabase& db, const std::function<void(Record&)>& more = nullptr)
{
    Record record;
    record.setId(id);
    record.setName(name);
    record.setDescription(QStringLiteral(""));
    if (more)
        more(record);
    return Record::insertRow(&record, db);
}

// The SQLite connection behind db, or null when it has none.
sqlite3* handleOf(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

} // namespace

// A statement run once per row on the booking's connection through SQLite's own API, its values
// bound as they are: no QVariant, no placeholder's name made per value. The texts bound must live
// until run().
class ImportBooking::RowStatement {
public:
    RowStatement(const QSqlDatabase& db, const QString& sql)
        : handle(handleOf(db))
    {
        const QByteArray utf8 = sql.toUtf8();
        if (handle && sqlite3_prepare_v2(handle, utf8.constData(), int(utf8.size()), &statement, nullptr) != SQLITE_OK)
            statement = nullptr;
    }
    ~RowStatement() { sqlite3_finalize(statement); }
    RowStatement(const RowStatement&) = delete;
    RowStatement& operator=(const RowStatement&) = delete;

    bool isValid() const { return statement; }
    // A null text is bound as an empty one, as the book keeps a text it has none of.
    void bind(int index, const QString& text)
    {
        sqlite3_bind_text16(statement, index, text.utf16(), int(text.size() * sizeof(char16_t)), SQLITE_STATIC);
    }
    void bind(int index, double value) { sqlite3_bind_double(statement, index, value); }
    void bind(int index, qint64 value) { sqlite3_bind_int64(statement, index, value); }
    bool run()
    {
        const bool done = sqlite3_step(statement) == SQLITE_DONE;
        if (!done)
            lastError = QString::fromUtf8(sqlite3_errmsg(handle));
        sqlite3_reset(statement);
        return done;
    }
    QString error() const { return handle ? lastError : QObject::tr("账本没有打开"); }

private:
    sqlite3* handle = nullptr;
    sqlite3_stmt* statement = nullptr;
    QString lastError;
};

ImportBooking::ImportBooking(const ImportNames& names, const QSqlDatabase& db, TextOf text)
    : names(names)
    , db(db)
    , text(std::move(text))
{
    // The connection's large cache and memory map serve the browsing of the book; the inserts of a
    // large file would keep every page they write in the one until the commit, and the book read
    // again after them would be mapped whole. With a small cache the pages go on to the file as it
    // fills, and the import's memory stays near the file's size.
    QSqlQuery query(db);
    for (const auto& [name, value] : { std::pair { "cache_size", -1024 }, std::pair { "mmap_size", 0 } }) {
        const QString pragma = QLatin1String(name);
        if (query.exec(QStringLiteral("pragma ") + pragma) && query.next()) {
            const qint64 before = query.value(0).toLongLong();
            if (query.exec(QStringLiteral("pragma %1=%2").arg(pragma).arg(value)))
                pragmasBefore.append({ pragma, before });
        }
    }
}

ImportBooking::~ImportBooking()
{
    QSqlQuery query(db);
    for (const auto& [pragma, before] : std::as_const(pragmasBefore))
        query.exec(QStringLiteral("pragma %1=%2").arg(pragma).arg(before));
}

bool ImportBooking::write(const QList<ImportRow>& rows, const QHash<int, ImportMatcher::Conversion>& conversions,
    const WaitingRefunds::Changes& refunds, QString* error)
{
    SqlTransaction transaction(db, QStringLiteral("import"));
    bool ok = transaction.isActive();
    RowStatement insert(db, MBill::insertStatement());
    QSqlQuery convert(db);
    std::unique_ptr<RowStatement> order;
    ok = ok && insert.isValid() && (conversions.isEmpty() || convert.prepare(MBill::transferStatement()));
    // An expense or income naming no member is booked as the bill dialog would save it: with the
    // first of its member list. In a book without members that is the first the rows make, made
    // before any other.
    if (const ImportNames::Known* member = names.firstMember())
        defaultMemberId = member->id;
    else if (const int made = firstMadeMember(rows, conversions, names); ok && made >= 0)
        defaultMemberId = bookedId(made, nullptr);
    ok = ok && !failed;
    newBillIds(rows, conversions);
    for (qsizetype index = 0; index < rows.size(); ++index) {
        if (!ok)
            break;
        const ImportRow& row = rows.at(index);
        if (!row.ticked || row.status == ImportRow::Status::Unreadable)
            continue;
        const auto conversion = conversions.constFind(int(index));
        QString id;
        if (conversion == conversions.constEnd()) {
            ok = bookRow(row, &insert, &id, error);
        } else {
            id = conversion->turned;
            ok = convertRow(row, id, &convert, error)
                && (conversion->removed.isEmpty() || removeBill(row, conversion->removed, error));
        }
        const QString number = text(row, Role::OrderNumber);
        const QString merchant = text(row, Role::MerchantOrder);
        if (!ok || (number.isEmpty() && merchant.isEmpty()))
            continue;
        // The table of order numbers is made by the first import that has any.
        if (!order) {
            ok = DBHelper::ensureImportOrders(db);
            order = std::make_unique<RowStatement>(db,
                QStringLiteral(
                    "insert or replace into tbl_import_order (bill_id, order_no, merchant_no) values (?,?,?)"));
        }
        ok = ok && order->isValid();
        if (ok) {
            order->bind(1, id);
            order->bind(2, number);
            order->bind(3, merchant);
            ok = order->run();
        }
        if (!ok && error->isEmpty())
            *error = QObject::tr("第 %1 行的订单号无法写入账本：%2").arg(row.line).arg(order->error());
    }
    // What the names became, the account of the file's rows that name none, and the refunds that
    // wait, for the next import: kept with the bills or not at all.
    ok = ok && names.remember(db, fileAccountId()) && WaitingRefunds::write(db, refunds);
    return ok && transaction.commit();
}

void ImportBooking::newBillIds(const QList<ImportRow>& rows, const QHash<int, ImportMatcher::Conversion>& conversions)
{
    size_t count = 0;
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const ImportRow& row = rows.at(index);
        if (row.ticked && row.status != ImportRow::Status::Unreadable && !conversions.contains(int(index)))
            ++count;
    }
    billIds.clear();
    billIds.reserve(count);
    for (size_t i = 0; i < count; ++i)
        billIds.push_back(QUuid::createUuid());
    // Random ids all of one variant compare field by field, as their texts do in the book.
    std::sort(billIds.begin(), billIds.end());
    nextBillId = 0;
}

int ImportBooking::firstMadeMember(
    const QList<ImportRow>& rows, const QHash<int, ImportMatcher::Conversion>& conversions, const ImportNames& names)
{
    if (names.firstMember())
        return -1;
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const ImportRow& row = rows.at(index);
        if (row.ticked && row.status != ImportRow::Status::Unreadable && row.refs.member >= 0
            && MBill::isCategoryKind(row.kind) && !conversions.contains(int(index)))
            return row.refs.member;
    }
    return -1;
}

QString ImportBooking::fileAccountId() const
{
    if (names.fileAccount().isEmpty())
        return QString();
    const ImportName account { Type::Account, QString(), QString(), names.fileAccount() };
    // The book's record, or the one made for it now; none when no row needed it made.
    if (const ImportNames::Known* record = names.resolve(account))
        return record->id;
    return ids.value(ImportNames::key(account));
}

bool ImportBooking::convertRow(const ImportRow& row, const QString& id, QSqlQuery* convert, QString* error)
{
    const QString accountId = failed ? QString() : bookedId(row.refs.account, nullptr);
    const QString toAccountId = failed ? QString() : bookedId(row.refs.toAccount, nullptr);
    if (failed)
        return false;
    // The values in the order of MBill::transferStatement(). An update marks the bill changed for
    // the synchronisation, as any edit of a bill does.
    convert->addBindValue(row.amount);
    convert->addBindValue(accountId);
    convert->addBindValue(toAccountId);
    convert->addBindValue(QString(MBill::Transfer));
    convert->addBindValue(id);
    if (!convert->exec()) {
        *error = QObject::tr("第 %1 行无法写入账本：%2").arg(row.line).arg(convert->lastError().text());
        return false;
    }
    if (convert->numRowsAffected() != 1) {
        *error = QObject::tr("第 %1 行要改为转账的账目已不在账本中，请重新导入。").arg(row.line);
        return false;
    }
    return true;
}

bool ImportBooking::removeBill(const ImportRow& row, const QString& id, QString* error)
{
    // The bills are the default connection's, where the booking writes.
    if (sqlValue(db, QStringLiteral("select count(*) from tbl_bill where id=?"), { id }, 0).toInt() != 1) {
        *error = QObject::tr("第 %1 行要删除的账目已不在账本中，请重新导入。").arg(row.line);
        return false;
    }
    if (!deleteWithTombstone(QStringLiteral("tbl_bill"), id)) {
        *error = QObject::tr("第 %1 行要删除的账目无法删除。").arg(row.line);
        return false;
    }
    return true;
}

QString ImportBooking::bookedId(int use, QString* parentId)
{
    // Rows refer to few names: each is settled once.
    if (size_t(use) < useIds.size() && !useIds[size_t(use)].first.isEmpty()) {
        const auto& [id, parent] = useIds[size_t(use)];
        if (parentId && !parent.isEmpty())
            *parentId = parent;
        return id;
    }
    const ImportName& name = names.use(use).name;
    QString id;
    QString parent;
    if (const ImportNames::Known* record = names.resolve(name)) {
        id = record->id;
        parent = record->parentId;
    } else if (const QString nameKey = ImportNames::key(name); ids.contains(nameKey)) {
        id = ids.value(nameKey);
    } else {
        id = newRecordId();
        if (!insertName(name, id)) {
            failed = true;
            return QString();
        }
        ++createdCount;
        ids.insert(nameKey, id);
    }
    if (useIds.size() <= size_t(use))
        useIds.resize(size_t(use) + 1);
    useIds[size_t(use)] = { id, parent };
    if (parentId && !parent.isEmpty())
        *parentId = parent;
    return id;
}

bool ImportBooking::insertName(const ImportName& name, const QString& id) const
{
    switch (name.type) {
    case Type::Account:
        return insertNamed<MAccount>(
            id, name.name, db, [&](MAccount& account) { account.setKind(names.accountKind(name.name)); });
    case Type::Category:
    case Type::SubCategory:
        return insertNamed<MCategory>(id, name.name, db, [&](MCategory& category) {
            category.setKind(name.kind);
            if (name.type == Type::SubCategory) {
                const ImportName top { Type::Category, name.kind, QString(), name.parent };
                const ImportNames::Known* topRecord = names.resolve(top);
                category.setCategoryId(topRecord ? topRecord->id : ids.value(ImportNames::key(top)));
            }
        });
    case Type::Member:
        return insertNamed<MMember>(id, name.name, db);
    case Type::Borrower:
        return insertNamed<MBorrower>(id, name.name, db);
    }
    return false;
}

bool ImportBooking::bookRow(const ImportRow& row, RowStatement* insert, QString* id, QString* error)
{
    // A record that cannot be made stops the booking.
    const auto idOf
        = [&](int use, QString* parentId = nullptr) { return failed ? QString() : bookedId(use, parentId); };
    const QString none = QStringLiteral("");
    const QString accountId = idOf(row.refs.account);
    QString toAccountId = none;
    QString categoryId = none;
    QString subCategoryId = none;
    QString memberId = none;
    QString borrowerId = none;
    if (row.kind == MBill::Transfer)
        toAccountId = idOf(row.refs.toAccount);
    if (MBill::isCategoryKind(row.kind)) {
        if (row.refs.category >= 0)
            categoryId = idOf(row.refs.category);
        if (row.refs.subCategory >= 0)
            subCategoryId = idOf(row.refs.subCategory, &categoryId);
        if (row.refs.member >= 0)
            memberId = idOf(row.refs.member);
        else if (!defaultMemberId.isEmpty())
            memberId = defaultMemberId;
    } else if (MBill::isLoanKind(row.kind)) {
        borrowerId = idOf(row.refs.borrower);
    }
    if (failed)
        return false;
    // The values in the order of MBill::insertStatement(); a date as the book stores it.
    *id = nextBillId < billIds.size() ? billIds[nextBillId++].toString(QUuid::WithoutBraces) : newRecordId();
    const QString description = text(row, Role::Description);
    const QString date = ValueParser::isoDate(row.date);
    const QString title = text(row, Role::Title);
    int column = 0;
    insert->bind(++column, *id);
    insert->bind(++column, row.amount);
    insert->bind(++column, description);
    insert->bind(++column, date);
    insert->bind(++column, qint64(row.date.year() * 100 + row.date.month()));
    for (const QString* value : std::initializer_list<const QString*> {
             &categoryId, &subCategoryId, &accountId, &toAccountId, &borrowerId, &memberId, &title, &row.kind })
        insert->bind(++column, *value);
    if (!insert->run()) {
        *error = QObject::tr("第 %1 行无法写入账本：%2").arg(row.line).arg(insert->error());
        return false;
    }
    return true;
}
