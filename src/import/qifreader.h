#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "import/importrecord.h"
#include "import/valueparser.h"

// Reads a QIF file: the sections of bank, cash, credit card and other asset and liability accounts
// (!Type:Bank, Cash, CCard, Oth A, Oth L), the !Account blocks that name the account of the
// sections after them, and each transaction's date (D), amount (T or U), payee (P), memo (M),
// category or [transfer account] (L), number (N), cleared mark (C) and splits (S, E, $), each
// split a bill of its own (what the parts leave of the total is one more part; a split whose parts
// cannot all be read is refused whole). Each section is an account: one the file names, else the
// user's, else the one the other sections' transfers name (the bank section's "L[信用卡]" names the
// card section). A transfer between two accounts of the file appears in both accounts' sections,
// often on days apart: halves of the same accounts and amount within a few days are booked once.
class QifReader {
public:
    // A section of bills, as the file lists them.
    struct Section {
        // The line of its "!Type:" header, and the type it gives ("Bank", "CCard"…).
        int line = 0;
        QString type;
        int bills = 0;
        // Who named its account: the file (an !Account block), the user, the transfers of the other
        // sections, or nobody (account empty: the user must name it).
        enum class NamedBy { File, User, Transfers, Nobody };
        NamedBy namedBy = NamedBy::Nobody;
        QString account;
    };

    struct Result {
        QList<ImportRecord> records;
        // The kind of account ("card", "cash", "credit", "other") each named account's sections
        // are of, for accounts the import creates.
        QHash<QString, QString> accountKinds;
        // The sections of bills in the order of the file.
        QList<Section> sections;
        // Transfers seen twice and booked once.
        int pairedTransfers = 0;
        // What the reader made of the file that the user should hear of, by line.
        QList<QPair<int, QString>> notes;
    };

    // True when text starts like a QIF file (its first line a "!Type:" or "!Account" or "!Option").
    static bool looksLikeQif(const QString& text);
    // The bills of text. accounts are the user's accounts of the sections that the file names none
    // for, in their order (an empty one, or one past the list's end: found from the transfers). A
    // transfer is turned around so that its amount is what leaves its account. order reads the
    // dates that pair transfer halves (Unknown: as the file's dates show).
    static Result read(const QString& text, const QStringList& accounts,
        ValueParser::DateOrder order = ValueParser::DateOrder::Unknown);
};
