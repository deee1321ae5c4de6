#pragma once

#include <QString>

#include "import/importrecord.h"
#include "import/importrow.h"
#include "import/valueparser.h"

class ImportNames;

// Reads a record of a file into the row it is booked as: its kind, signed amount and day, whether
// it moved money at all, and the names it refers to, noted in names.
class ImportRowReader {
public:
    // Rows naming no account are booked on defaultAccount; order settles dates such as 3/4/2023.
    ImportRowReader(ImportNames* names, const QString& defaultAccount, ValueParser::DateOrder order);

    void read(const ImportRecord& record, ImportRow* row) const;
    // The text of a field as it is booked: trimmed, and empty for a placeholder.
    static QString fieldText(const ImportRecord& record, ColumnRole::Role role);

private:
    // The row's kind and signed amount, the file's amount as it reads in *amount. False when the
    // row cannot be read (it is marked so).
    bool readKind(const ImportRecord& record, const QString& word, const QString& toAccount, ImportRow* row,
        double* amount) const;
    // The names of a row whose kind and accounts are read.
    void noteNames(const ImportRecord& record, const QString& account, const QString& toAccount, ImportRow* row) const;
    // The category, sub-category and member of an expense or income row.
    void noteCategoryAndMember(const ImportRecord& record, ImportRow* row) const;

    ImportNames* names;
    QString defaultAccount;
    ValueParser::DateOrder order;
};
