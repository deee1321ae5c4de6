#include "import/importmatcher.h"

#include <cmath>
#include <limits>

#include <QObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringBuilder>

#include "data/logging.h"
#include "data/mbill.h"
#include "data/money.h"
#include "import/importnames.h"
#include "import/importrecord.h"

namespace {

using Status = ImportRow::Status;

const QChar BillSeparator(0x1F);

// The day of a book's transfer that answers for a row already.
const qint64 Taken = std::numeric_limits<qint64>::min();

} // namespace

void ImportMatcher::load()
{
    existingBills.clear();
    bookTransfers.clear();
    QSqlQuery query;
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select date, amount, account_id, title, kind, to_account_id from tbl_bill"))) {
        qCWarning(lcSql) << "ImportPlan: cannot read the bills:" << query.lastError().text();
        return;
    }
    while (query.next()) {
        const QString date = query.value(0).toString();
        const QString amount = QString::number(toCents(query.value(1).toDouble()));
        const QString account = query.value(2).toString();
        QString bill
            = date % BillSeparator % amount % BillSeparator % account % BillSeparator % query.value(3).toString();
        if (query.value(4).toString() == MBill::Transfer) {
            bookTransfers[transferKey(account, query.value(5).toString(), amount)].append(
                { QDate::fromString(date, Qt::ISODate).toJulianDay(), bill });
        }
        ++existingBills[std::move(bill)];
    }
}

QString ImportMatcher::transferKey(const QString& accountId, const QString& toAccountId, const QString& amount)
{
    return accountId % BillSeparator % toAccountId % BillSeparator % amount;
}

QString ImportMatcher::duplicateKey(const ImportRow& row, const QString& accountId, const QString& title)
{
    // yyyy-MM-dd as the book stores dates, written without the date formatter: this runs per row.
    char16_t date[10];
    int year = row.date.year();
    for (int i = 3; i >= 0; --i, year /= 10)
        date[i] = char16_t(u'0' + year % 10);
    date[4] = date[7] = u'-';
    date[5] = char16_t(u'0' + row.date.month() / 10);
    date[6] = char16_t(u'0' + row.date.month() % 10);
    date[8] = char16_t(u'0' + row.date.day() / 10);
    date[9] = char16_t(u'0' + row.date.day() % 10);
    return QStringView(date, 10) % BillSeparator % QString::number(toCents(row.amount)) % BillSeparator % accountId
        % BillSeparator % title;
}

void ImportMatcher::mark(QList<ImportRow>* rows, const ImportNames& names,
    const std::function<QString(const ImportRow&)>& title, const QSet<int>& tickedRows) const
{
    // A statement lists real movements: two equal rows are two coffees. A row repeats only a bill
    // the book already has, and each bill of the book answers for one row of the file.
    QHash<QString, int> unmatched = existingBills;
    const QSet<qsizetype> bookedTransfers = matchTransfers(*rows, names, &unmatched);
    // One text for every duplicate row rather than a copy each.
    const QString duplicate = QObject::tr("账本中已有相同的账目");
    const QString duplicateTransfer = QObject::tr("账本中已有这笔转账");
    for (qsizetype index = 0; index < rows->size(); ++index) {
        ImportRow& row = (*rows)[index];
        if (row.status == Status::Unreadable || row.status == Status::Skipped) {
            row.ticked = false;
            continue;
        }
        bool repeated = false;
        if (row.kind == MBill::Transfer) {
            repeated = bookedTransfers.contains(index);
        } else {
            const auto same = unmatched.find(duplicateKey(row, names.use(row.refs.account).id, title(row)));
            repeated = same != unmatched.end() && same.value() > 0;
            if (repeated)
                --same.value();
        }
        if (repeated) {
            row.status = Status::Duplicate;
            row.reason = row.kind == MBill::Transfer ? duplicateTransfer : duplicate;
        } else {
            row.status = Status::New;
            row.reason.clear();
        }
        row.ticked = row.status == Status::New || tickedRows.contains(int(index));
    }
}

QSet<qsizetype> ImportMatcher::matchTransfers(
    const QList<ImportRow>& rows, const ImportNames& names, QHash<QString, int>* unmatched) const
{
    // A transfer is listed by both of its accounts, and the two lists may come in different files
    // (one per account), a few days apart and with other payees: one already in the book from the
    // same account to the same account with the same amount, nearest day first, is this one. Each
    // of the book's transfers answers for one row, so two real transfers of a week stay two.
    QSet<qsizetype> matched;
    if (bookTransfers.isEmpty())
        return matched;
    QHash<QString, QList<BookTransfer>> left = bookTransfers;
    QList<qsizetype> transfers;
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const ImportRow& row = rows.at(index);
        if (row.status != Status::Unreadable && row.kind == MBill::Transfer)
            transfers.append(index);
    }
    for (int distance = 0; distance <= ImportRecord::TransferDays; ++distance) {
        for (qsizetype index : std::as_const(transfers)) {
            if (matched.contains(index))
                continue;
            const ImportRow& row = rows.at(index);
            const auto candidates = left.find(transferKey(names.use(row.refs.account).id,
                names.use(row.refs.toAccount).id, QString::number(toCents(row.amount))));
            if (candidates == left.end())
                continue;
            const qint64 day = row.date.toJulianDay();
            for (BookTransfer& bill : candidates.value()) {
                if (bill.day == Taken || std::abs(bill.day - day) != distance)
                    continue;
                bill.day = Taken;
                matched.insert(index);
                // The bill no longer answers for a row of another kind either.
                const auto same = unmatched->find(bill.key);
                if (same != unmatched->end() && same.value() > 0)
                    --same.value();
                break;
            }
        }
    }
    return matched;
}
