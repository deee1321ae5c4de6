#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "import/importrecord.h"
#include "import/valueparser.h"

// The CSV exports of other bookkeeping programs that write one movement on several rows, joined
// into the bills they stand for:
// - GnuCash's "Export Transactions to CSV", full layout: a row per split, the rows of a
//   transaction sharing its Transaction ID. Splits on Expenses, Income and Equity accounts are
//   categories; the others (assets, liabilities) are the household's accounts. An expense or
//   income is booked on the account that paid or got it, a move between two of the household's
//   accounts is a transfer.
// - The same export's simple layout: a row per split of the exported accounts, "Full Category
//   Path" naming the other side; the rows of a transaction share date, number and description. A
//   transfer (or an expense, when the expense accounts were exported too) is listed once from
//   each side: the two listings are one bill.
// - HomeBank: an internal transfer (payment mode 5) is listed in both accounts with opposite
//   amounts, naming neither: the two listings are one transfer.
// Accounts are named by their last level, as the programs show them.
class PeerExport {
public:
    enum class Layout { None, GnuCashFull, GnuCashSimple, HomeBank };
    // The layout a CSV header is of; None for every other file.
    static Layout layoutOf(const QStringList& header);
    // The order of day and month the layout writes its dates in; Unknown where the user's locale
    // decides.
    static ValueParser::DateOrder dateOrder(Layout layout);

    struct Result {
        QList<ImportRecord> records;
        // Movements listed twice (once from each side) and booked once.
        int joined = 0;
        // What the joining made of the file that the user should hear of, by line.
        QList<QPair<int, QString>> notes;
    };
    // The bills of records, read from a file of layout with header as their column roles say.
    // order reads the dates that pair two listings (Unknown: the layout's own).
    static Result join(
        Layout layout, const QStringList& header, QList<ImportRecord> records, ValueParser::DateOrder order);
};
