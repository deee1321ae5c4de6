// quorvane-import: books a CSV or QIF file into a book with the import dialog's own engine, for
// scripted migrations. A missing book is created with its default records; a book that a running
// program holds is refused. Prints the same summary as the dialog's closing box.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

#include "data/bookfile.h"
#include "data/booklock.h"
#include "data/constants.h"
#include "data/dbhelper.h"
#include "data/filesetting.h"
#include "import/columnrole.h"
#include "import/importplan.h"
#include "import/importpreset.h"
#include "import/importsource.h"
#include "import/textdecoder.h"

namespace {

int fail(const QString& message, int code = 2)
{
    std::fprintf(stderr, "quorvane-import: %s\n", message.toUtf8().constData());
    return code;
}

// What is wrong with the accounts given for the file's rows that name none; empty when nothing is.
QString accountProblem(const ImportSource& source, const ImportSource::Settings& settings)
{
    const qsizetype given = settings.sectionAccounts.size();
    if (!source.isQif())
        return given > 1 ? QStringLiteral("--account is given %1 times: a CSV file takes one").arg(given) : QString();
    QStringList unnamed;
    int open = 0;
    for (const QifReader::Section& section : source.sections()) {
        if (section.namedBy == QifReader::Section::NamedBy::File)
            continue;
        unnamed << QStringLiteral("line %1 (%2)").arg(section.line).arg(section.type);
        if (section.account.isEmpty())
            ++open;
    }
    // One account is the default of any file; more name the sections that name none.
    if (given > 1 && given > unnamed.size())
        return QStringLiteral("--account is given %1 times, but %2 section(s) of the file name no account")
            .arg(given)
            .arg(unnamed.size());
    if (open > 0)
        return QStringLiteral("no account for the sections that name none (%1): give --account once per section, "
                              "in this order; an empty one is named by the transfers")
            .arg(unnamed.join(QStringLiteral(", ")));
    return QString();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Books the bills of a CSV or QIF file into BOOK."));
    parser.addHelpOption();
    QStringList presets;
    for (const ImportPreset& preset : ImportPreset::all())
        presets << preset.key;
    const QCommandLineOption presetOption(QStringLiteral("preset"),
        QStringLiteral("The layout of the CSV file: %1 (default: found from the header row).")
            .arg(presets.join(QStringLiteral(", "))),
        QStringLiteral("name"));
    const QCommandLineOption columnsOption(QStringLiteral("columns"),
        QStringLiteral("The role of each CSV column in order, comma-separated: date, amount, income, expense, inout, "
                       "account, to-account, category, subcategory, member, title, description, borrower, status, "
                       "order-no, merchant-no, trade-type, or - to skip it."),
        QStringLiteral("roles"));
    const QCommandLineOption headerLineOption(QStringLiteral("header-line"),
        QStringLiteral("The line of the CSV file that holds the column headings (default: found from the file; the "
                       "lines above it are the statement's notes). 0: the file has no header row."),
        QStringLiteral("N"));
    const QCommandLineOption encodingOption(QStringLiteral("encoding"),
        QStringLiteral("The file's encoding: %1 (default: detected).")
            .arg(TextDecoder::encodings().join(QStringLiteral(", "))),
        QStringLiteral("encoding"));
    const QCommandLineOption orderOption(QStringLiteral("date-order"),
        QStringLiteral("dmy or mdy: the order of day and month in dates such as 3/4/2023."), QStringLiteral("order"));
    const QCommandLineOption accountOption(QStringLiteral("account"),
        QStringLiteral("The account of rows that name none. A QIF file takes it once per section that names no "
                       "account, in their order (a section left out is named by the transfers between them)."),
        QStringLiteral("name"));
    const QCommandLineOption dryRunOption(
        QStringLiteral("dry-run"), QStringLiteral("Print what would be booked; change nothing."));
    const QCommandLineOption keepOption(QStringLiteral("keep-possible-duplicates"),
        QStringLiteral("Book the rows like a bill of the book in account, amount and day (give or take one) but not "
                       "in title, which are otherwise left out as possible duplicates."));
    parser.addOptions({ presetOption, columnsOption, headerLineOption, encodingOption, orderOption, accountOption,
        dryRunOption, keepOption });
    parser.addPositionalArgument(QStringLiteral("BOOK"), QStringLiteral("The book file (created when missing)."));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The CSV or QIF file."));
    parser.process(app);
    if (parser.positionalArguments().size() != 2)
        parser.showHelp(2);

    ImportSource::Settings settings;
    if (parser.isSet(presetOption)) {
        settings.preset = parser.value(presetOption);
        if (!ImportPreset::find(settings.preset))
            return fail(
                QStringLiteral("no preset %1 (one of %2)").arg(settings.preset, presets.join(QStringLiteral(", "))));
    }
    if (parser.isSet(columnsOption)) {
        QString word;
        if (!ColumnRole::parseList(parser.value(columnsOption), &settings.columns, &word))
            return fail(QStringLiteral("--columns: %1 is no role, or a role given twice").arg(word));
    }
    if (parser.isSet(headerLineOption)) {
        bool number = false;
        const int line = parser.value(headerLineOption).toInt(&number);
        if (!number || line < 0)
            return fail(QStringLiteral("--header-line: a line number, or 0 for no header row"));
        settings.header = line > 0 ? 1 : 0;
        settings.headerLine = line;
    }
    if (parser.isSet(encodingOption)) {
        settings.encoding = parser.value(encodingOption).toUpper();
        if (!TextDecoder::encodings().contains(settings.encoding))
            return fail(
                QStringLiteral("--encoding: one of %1").arg(TextDecoder::encodings().join(QStringLiteral(", "))));
    }
    ValueParser::DateOrder order = ValueParser::DateOrder::Unknown;
    if (parser.isSet(orderOption)) {
        const QString word = parser.value(orderOption);
        if (word != QLatin1String("dmy") && word != QLatin1String("mdy"))
            return fail(QStringLiteral("--date-order: dmy or mdy"));
        order = word == QLatin1String("dmy") ? ValueParser::DateOrder::DayMonth : ValueParser::DateOrder::MonthDay;
    }
    for (const QString& account : parser.values(accountOption))
        settings.sectionAccounts.append(account.trimmed());
    settings.defaultAccount = settings.sectionAccounts.value(0);
    settings.dateOrder = order;
    const bool dryRun = parser.isSet(dryRunOption);

    const QFileInfo bookInfo(parser.positionalArguments().at(0));
    const QString file = parser.positionalArguments().at(1);
    if (!Constants::isValidBookName(bookInfo.fileName()) || !bookInfo.absoluteDir().exists())
        return fail(QStringLiteral("not a book path: %1").arg(bookInfo.filePath()));

    // The file is read before the book is touched: a file that cannot be read leaves no new book.
    ImportSource source;
    QString error;
    if (!source.load(file, &error))
        return fail(error);
    const bool parsed = source.parse(settings, &error);
    // A header row further down than it is looked for, or a file of notes only.
    if (!source.isQif() && source.headerNotFound() && (!parsed || !source.columns().contains(ColumnRole::Date)))
        return fail(QStringLiteral("no header row naming a date and an amount in the first %1 lines: give its line "
                                   "with --header-line N, or the columns with --columns")
                        .arg(ImportSource::HeaderSearch));
    if (!parsed)
        return fail(error);
    if (!source.isQif() && settings.columns.isEmpty() && !source.hasHeader())
        return fail(QStringLiteral("the file has no header row: name the columns with --columns"));
    if (const QString wrong = accountProblem(source, settings); !wrong.isEmpty())
        return fail(wrong);
    // The file is read once: its records are all that is needed of it from here on.
    source.releaseFile();

    // A dry run of a book that does not exist yet reads the file against a new book that nobody keeps.
    QTemporaryDir scratch;
    const bool exists = bookInfo.exists();
    const QString folder = dryRun && !exists ? scratch.path() : bookInfo.absolutePath();
    Constants::Roots roots;
    // Nothing of the program's own folders is made: the book's folder holds all.
    roots.appDir = scratch.path();
    Constants::setInstance(new Constants(roots));
    const QString backupDir = QDir(folder).filePath(QStringLiteral("backup"));
    const bool hadBackupDir = QFileInfo::exists(backupDir);
    Constants::getInstance()->setBookDir(folder);
    // The program's settings are not this tool's: nothing is written beside the book but its backup.
    FileSetting::setInstance(new FileSetting(scratch.filePath(QStringLiteral("Quorvane.ini"))));
    Constants::getInstance()->setBookName(bookInfo.fileName());
    const QString path = QDir(folder).filePath(bookInfo.fileName());

    // A refused or failed import leaves no file it made: neither a new book nor an empty backup folder.
    bool madeBook = false;
    const auto tidy = [&] {
        DBHelper::closeDefaultConnection();
        if (madeBook) {
            QFile::remove(path);
            BookFile::removeLeftovers(path);
        }
        if (!hadBackupDir)
            QDir().rmdir(backupDir);
    };
    const auto refuse = [&](const QString& message, int code = 2) {
        tidy();
        return fail(message, code);
    };

    // The book is locked as the program locks the book it opens: a book another running program
    // holds is left alone.
    BookLock lock(path);
    switch (lock.lock()) {
    case BookLock::Held:
        break;
    case BookLock::HeldElsewhere:
        return refuse(QStringLiteral("%1 is open in a running program; close it first").arg(path), 3);
    case BookLock::Unavailable:
        return refuse(QStringLiteral("cannot lock the book %1: its folder cannot be written").arg(path));
    }
    if (!QFileInfo::exists(path)) {
        if (!BookFile::create(path, &error))
            return refuse(error);
        madeBook = true;
    }
    if (!DBHelper::openDefaultConnection(path) || !DBHelper::checkSchema() || !DBHelper::getInstance()->upgrade())
        return refuse(QStringLiteral("cannot open the book %1").arg(path));

    ImportPlan plan;
    plan.build(source, order, settings.defaultAccount);
    if (!plan.problem().isEmpty())
        return refuse(plan.problem());
    if (plan.needsDateOrder())
        return refuse(QStringLiteral("the dates do not tell day from month: use --date-order dmy or mdy"));

    if (parser.isSet(keepOption)) {
        for (int i = 0; i < plan.rows().size(); ++i) {
            if (plan.rows().at(i).status == ImportPlan::Status::PossibleDuplicate)
                plan.setTicked(i, true);
        }
    }
    ImportPlan::Summary summary;
    if (dryRun) {
        summary = plan.preview();
    } else if (!plan.book(&summary, &error)) {
        return refuse(error, 1);
    }
    madeBook = false;
    std::printf("%s\n", ImportPlan::summaryText(summary).toUtf8().constData());
    if (summary.possibleDuplicates > 0)
        std::printf(
            "%d possible duplicate(s) left out: --keep-possible-duplicates books them.\n", summary.possibleDuplicates);
    tidy();
    return 0;
}
