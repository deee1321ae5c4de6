#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "import/importrecord.h"
#include "import/importrow.h"

class ImportMatcher;
class ImportNames;
class ImportRowReader;

// A payment platform's refund is money back for an order: booked as an income exactly when its
// order is booked, in the same file or by an earlier import. The order is found by its numbers (a
// refund shares its order's merchant's number, or its own number begins with the order's) or,
// where the file has none or they name no order of the file or the book, by the counterpart and an
// expense of at least the refund in the days before it (then one that has no number: a purchase
// booked before the numbers were kept).
class ImportRefunds {
public:
    // The days before a refund that its order is looked for in, by counterpart.
    static constexpr int OrderDays = 180;
    // An order number shorter than this is no order's that a refund's number begins with.
    static constexpr int ShortestOrder = 8;

    ImportRefunds(const QList<ImportRow>& rows, const QList<ImportRecord>& records, const ImportNames& names,
        const ImportMatcher& matcher);
    // Reads every refund row whose order is booked again as an income, with reader.
    void resolve(QList<ImportRow>* rows, const ImportRowReader& reader) const;

private:
    // The name of the account the refund's order was paid from (empty when unknown); false when
    // the order is not booked.
    bool orderAccount(const ImportRow& refund, QString* account) const;
    // The row of orders and merchants that the refund's numbers name, or -1.
    static int findOrder(const QHash<QString, int>& orders, const QHash<QString, int>& merchants, const QString& order,
        const QString& merchant);
    // The file's latest expense to counterpart of at least cents in the days before day (one
    // without numbers when unnumbered), or -1.
    int fileExpense(const QString& counterpart, qint64 cents, const QDate& day, bool unnumbered) const;
    QString accountOf(int row) const;

    const QList<ImportRow>& rows;
    const QList<ImportRecord>& records;
    const ImportNames& names;
    const ImportMatcher& matcher;
    // The file's expenses by their order numbers and their merchant's; and every row but the
    // refunds, booked or not (an order closed unpaid), by theirs.
    QHash<QString, int> orders;
    QHash<QString, int> merchants;
    QHash<QString, int> listedOrders;
    QHash<QString, int> listedMerchants;
};
