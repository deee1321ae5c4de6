#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "import/columnrole.h"
#include "import/csvreader.h"
#include "import/importrecord.h"
#include "import/peerexport.h"
#include "import/qifreader.h"
#include "import/valueparser.h"

// A statement file read into records: its bytes decoded, a CSV file split into fields with its
// header row found and its columns given roles (by the user, a preset or the headings), a QIF file
// read by its sections.
class ImportSource {
public:
    // Larger files are refused before they are read: a statement of 100,000 rows is some 10 MB.
    static constexpr qint64 MaxFileSize = 100 * 1024 * 1024;
    // The first records a statement's notes may come before its header row.
    static constexpr int HeaderSearch = 50;

    // How to read the file; every empty or negative setting is found from the file.
    struct Settings {
        QString encoding;
        char delimiter = 0;
        // -1 found from the file, 0 no header row, 1 a header row.
        int header = -1;
        // The line of the file the header row is on; 0: the first of the first records whose
        // headings name a date and an amount (or income and expense), else the first record.
        int headerLine = 0;
        // The role of each column; empty: from the headings (with preset's first when set).
        QList<ColumnRole::Role> columns;
        QString preset;
        // The account of the rows of a CSV file that name none, and of the first QIF section that
        // names none.
        QString defaultAccount;
        // The accounts of the QIF sections that name none, in their order, the first one in place
        // of defaultAccount; an empty one (or none) is found from the transfers between them.
        QStringList sectionAccounts;
        // The order of day and month that pairs the halves of a QIF file's transfers (Unknown: as
        // the file's dates show).
        ValueParser::DateOrder dateOrder = ValueParser::DateOrder::Unknown;
        // Reads only the first records of a CSV file when not negative: enough for a first look.
        int maxRecords = -1;
    };

    // Reads the file's bytes. False with the reason for the user when it cannot be read or is too large.
    bool load(const QString& path, QString* error);
    // Splits the loaded bytes into records as settings say. False with the reason when they hold
    // no text or no record.
    bool parse(const Settings& settings, QString* error);

    // Forgets the file's bytes and lines, keeping what the last parse read of them: for a caller
    // that reads the file once. The next parse needs another load.
    void releaseFile();

    QString fileName() const { return path; }
    bool isQif() const { return qif; }
    QString encoding() const { return usedEncoding; }
    char delimiter() const { return usedDelimiter; }
    bool hasHeader() const { return headerRow; }
    // The line of the file the header row is on (0 without one); the lines of a statement's notes
    // before it and after its last row.
    int headerLine() const { return headerAt; }
    int preambleLines() const { return notesBefore; }
    int footerLines() const { return notesAfter; }
    // The header row's fields, or "列1", "列2"… for a file without one.
    QStringList header() const { return headings; }
    // The role of each column (CSV); the preset that gave them, empty when none did.
    QList<ColumnRole::Role> columns() const { return roles; }
    QString presetKey() const { return preset; }
    // The first records as the file has them, for showing the columns (CSV).
    QList<CsvRecord> sampleRecords() const { return samples; }
    QList<ImportRecord> records() const { return readRecords; }
    QHash<QString, QString> accountKinds() const { return kinds; }
    // A QIF file's sections of bills, with the account of each (empty: none named yet).
    QList<QifReader::Section> sections() const { return qifSections; }
    int pairedTransfers() const { return pairs; }
    // The order of day and month the file's layout writes dates in (HomeBank's), or Unknown.
    ValueParser::DateOrder layoutDateOrder() const { return PeerExport::dateOrder(layout); }
    // What the reading made of the file that the user should hear of, by line.
    QList<QPair<int, QString>> notes() const { return readNotes; }
    // False when the last parse gave only the first records of the file, whatever an earlier
    // parse had read of it.
    bool isComplete() const { return qif || wholeRead; }

    // True when the header row was looked for and none of the first HeaderSearch records names a
    // date and an amount: the header row lies further down (or the file holds only notes), unless
    // the headings are words of the user's own. Not set when the header line or the columns were
    // given.
    bool headerNotFound() const { return headerMissing; }
    // What to tell the user then: in the dialog, or on the command line with its options for the
    // header line and the columns.
    static QString headerNotFoundText(const QString& lineOption = QString(), const QString& columnsOption = QString());

    // What tells this statement apart for the account of its rows that name none: the account
    // number its notes give ("账号：6214 **** 1234"), else its kind (the headings of a CSV file, the
    // sections of a QIF file that name no account). Empty before a parse.
    QString accountKey() const;

private:
    static bool looksLikeHeader(const QStringList& fields);
    // The index of the first of the first records whose headings name a date and an amount, or -1.
    static qsizetype findHeader(const QList<CsvRecord>& records);
    // The account number in the records before end (a statement's notes), or empty.
    static QString findAccountNumber(const QList<CsvRecord>& records, qsizetype end);
    // The index of the first record of a footer after the rows [first, end): a separator, a count
    // or sums, in which no record has a date where the rows have theirs; end when there is none.
    static qsizetype findFooter(
        const QList<CsvRecord>& records, qsizetype first, qsizetype end, int dateColumn, int width);

    // The steps of a parse. What the last one read is forgotten first; the bytes are decoded unless
    // they were already in that encoding; a QIF file is read by its sections, a CSV file split.
    void forgetParse();
    bool decode(const QString& encoding, QString* error);
    bool readQif(const Settings& settings, QString* error);
    bool readCsv(const Settings& settings, QString* error);
    // Splits the CSV records unless those split last hold what settings ask for.
    bool split(const Settings& settings, QString* error);
    // The index of the header row among the records, -1 without one; notes whether the search for
    // it found none (headerNotFound()). False when the line asked for has no record.
    bool locateHeader(const Settings& settings, qsizetype* index, QString* error);
    // The headings, from the header row or numbered; the width of the rows, which is theirs.
    int takeHeadings(qsizetype headerIndex);
    void chooseRoles(const Settings& settings, int width);
    // The end of the rows read from firstRow on: the records asked for, and no footer.
    qsizetype rowsEnd(int maxRecords, qsizetype firstRow, int width);
    void takeRows(qsizetype firstRow, qsizetype end, int width);
    // Joins the rows another program's export writes for one movement into one bill.
    void joinMovements(ValueParser::DateOrder dateOrder);

    QString path;
    QByteArray bytes;
    bool decoded = false;
    QString decodedWith;
    // A QIF file's text until it is read; the delimiter a CSV file's first lines show.
    QString text;
    char detectedDelimiter = ',';
    char splitWith = 0;
    QList<CsvRecord> csvRecords;
    bool csvComplete = false;
    bool wholeRead = false;

    bool qif = false;
    QString usedEncoding;
    char usedDelimiter = ',';
    bool headerRow = false;
    bool headerMissing = false;
    int headerAt = 0;
    int notesBefore = 0;
    int notesAfter = 0;
    QString accountNumber;
    QStringList headings;
    QList<ColumnRole::Role> roles;
    QString preset;
    QList<CsvRecord> samples;
    QList<ImportRecord> readRecords;
    QHash<QString, QString> kinds;
    QList<QifReader::Section> qifSections;
    PeerExport::Layout layout = PeerExport::Layout::None;
    int pairs = 0;
    QList<QPair<int, QString>> readNotes;
};
