// quorvane-import: books a CSV or QIF file into a book with the import dialog's own engine, for
// scripted migrations. A missing book is created with its default records; a book that a running
// program holds is refused. Prints the same summary as the dialog's closing box.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTranslator>
#include <cstdio>
#include <syslog.h>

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
        return given > 1 ? QObject::tr("--account 给出了 %1 次：CSV 文件只能有一个。").arg(given) : QString();
    QStringList unnamed;
    int open = 0;
    for (const QifReader::Section& section : source.sections()) {
        if (section.namedBy == QifReader::Section::NamedBy::File)
            continue;
        unnamed << QObject::tr("第 %1 行（%2）").arg(section.line).arg(section.type);
        if (section.account.isEmpty())
            ++open;
    }
    // One account is the default of any file; more name the sections that name none.
    if (given > 1 && given > unnamed.size())
        return QObject::tr("--account 给出了 %1 次，但文件中只有 %2 个部分没有写明账户。")
            .arg(given)
            .arg(unnamed.size());
    if (open > 0)
        return QObject::tr("文件中以下部分没有写明账户：%1。请按顺序为每一部分给出一次 --account；"
                           "空的一次按部分之间的转账得出。")
            .arg(unnamed.join(QObject::tr("、")));
    return QString();
}

// The log (the statements that failed and why) as the system's log keeps it for programs without a
// terminal: what the tool prints are its own messages. QT_FORCE_STDERR_LOGGING=1 keeps it on the
// error output, as Qt does.
void logToSystem(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const int priority = type == QtDebugMsg ? LOG_DEBUG
        : type == QtInfoMsg                 ? LOG_INFO
        : type == QtWarningMsg              ? LOG_WARNING
                                            : LOG_ERR;
    syslog(priority, "%s", qFormatLogMessage(type, context, message).toUtf8().constData());
}

// Qt's own texts (the help's headings, the parser's errors) in the program's language, from the
// system's Qt translations; in Qt's English when they are not installed.
void translateQt(QCoreApplication& app)
{
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    translateQt(app);
    if (!qEnvironmentVariableIntValue("QT_FORCE_STDERR_LOGGING")) {
        openlog("quorvane-import", LOG_PID, LOG_USER);
        qInstallMessageHandler(logToSystem);
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(QObject::tr("把CSV或QIF文件中的账目记入账本BOOK。"));
    parser.addHelpOption();
    QStringList presets;
    for (const ImportPreset& preset : ImportPreset::all())
        presets << preset.key;
    const QString listed = QObject::tr("、");
    const QCommandLineOption presetOption(QStringLiteral("preset"),
        QObject::tr("CSV文件的格式：%1（默认按标题行识别）。").arg(presets.join(listed)), QStringLiteral("name"));
    const QCommandLineOption columnsOption(QStringLiteral("columns"),
        QObject::tr("CSV文件各列的内容，按列的顺序用逗号隔开：date、amount、income、expense、inout、account、"
                    "to-account、category、subcategory、member、title、description、borrower、status、order-no、"
                    "merchant-no、trade-type，不导入的列写 -。"),
        QStringLiteral("roles"));
    const QCommandLineOption headerLineOption(QStringLiteral("header-line"),
        QObject::tr("CSV文件中标题行所在的行（默认从文件中找出，它上面的几行是对账单的说明）。0：文件没有标题行。"),
        QStringLiteral("N"));
    const QCommandLineOption encodingOption(QStringLiteral("encoding"),
        QObject::tr("文件的编码：%1（默认自动识别）。").arg(TextDecoder::encodings().join(listed)),
        QStringLiteral("encoding"));
    const QCommandLineOption orderOption(QStringLiteral("date-order"),
        QObject::tr("dmy或mdy：3/4/2023这样的日期中日和月的顺序。"), QStringLiteral("order"));
    const QCommandLineOption accountOption(QStringLiteral("account"),
        QObject::tr("没有写明账户的账目记入的账户（超过%1个字符的名称截短）。不给出时，记入上次导入同一账号的对账单"
                    "（对账单开头没有账号时，同一格式的文件）时的账户。QIF 文件按顺序为每个没有写明账户的部分各给一次"
                    "（不给出的部分按部分之间的转账得出）。")
            .arg(ImportPlan::MaxNameLength),
        QStringLiteral("name"));
    const QCommandLineOption dryRunOption(
        QStringLiteral("dry-run"), QObject::tr("只显示将要导入的账目，不改变任何文件。"));
    const QCommandLineOption keepOption(QStringLiteral("keep-possible-duplicates"),
        QObject::tr("也导入可能重复的账目（账本中已有账户、金额相同，日期相差不超过一天而标题不同的账目），"
                    "否则不导入它们。"));
    parser.addOptions({ presetOption, columnsOption, headerLineOption, encodingOption, orderOption, accountOption,
        dryRunOption, keepOption });
    parser.addPositionalArgument(QStringLiteral("BOOK"), QObject::tr("账本文件（不存在时新建）。"));
    parser.addPositionalArgument(QStringLiteral("FILE"), QObject::tr("CSV或QIF文件。"));
    // An option it does not know is refused as any option it cannot use (Qt would end with 1, which
    // says a booking failed).
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText());
    parser.process(app);
    if (parser.positionalArguments().size() != 2)
        parser.showHelp(2);

    ImportSource::Settings settings;
    if (parser.isSet(presetOption)) {
        settings.preset = parser.value(presetOption);
        if (!ImportPreset::find(settings.preset))
            return fail(QObject::tr("没有格式 %1（可以是 %2）。").arg(settings.preset, presets.join(listed)));
    }
    if (parser.isSet(columnsOption)) {
        QString word;
        if (!ColumnRole::parseList(parser.value(columnsOption), &settings.columns, &word))
            return fail(QObject::tr("--columns：%1 不是列的内容，或者给出了两次。").arg(word));
    }
    if (parser.isSet(headerLineOption)) {
        bool number = false;
        const int line = parser.value(headerLineOption).toInt(&number);
        if (!number || line < 0)
            return fail(QObject::tr("--header-line：请给出行号，文件没有标题行时给出 0。"));
        settings.header = line > 0 ? 1 : 0;
        settings.headerLine = line;
    }
    if (parser.isSet(encodingOption)) {
        settings.encoding = parser.value(encodingOption).toUpper();
        if (!TextDecoder::encodings().contains(settings.encoding))
            return fail(QObject::tr("--encoding：可以是 %1。").arg(TextDecoder::encodings().join(listed)));
    }
    ValueParser::DateOrder order = ValueParser::DateOrder::Unknown;
    if (parser.isSet(orderOption)) {
        const QString word = parser.value(orderOption);
        if (word != QLatin1String("dmy") && word != QLatin1String("mdy"))
            return fail(QObject::tr("--date-order：可以是 dmy 或 mdy。"));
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
        return fail(QObject::tr("%1 不是账本文件的路径。").arg(bookInfo.filePath()));

    // The file is read before the book is touched: a file that cannot be read leaves no new book.
    ImportSource source;
    QString error;
    if (!source.load(file, &error))
        return fail(error);
    const bool parsed = source.parse(settings, &error);
    // A header row further down than it is looked for, or a file of notes only.
    if (!source.isQif() && source.headerNotFound() && (!parsed || !source.columns().contains(ColumnRole::Date)))
        return fail(ImportSource::headerNotFoundText(QStringLiteral("--header-line N"), QStringLiteral("--columns")));
    if (!parsed)
        return fail(error);
    if (!source.isQif() && settings.columns.isEmpty() && !source.hasHeader())
        return fail(QObject::tr("文件没有标题行：请用 --columns 写明各列的内容。"));
    // Accounts given are checked before the book is touched; without them, once the book has said
    // what it remembers.
    if (parser.isSet(accountOption)) {
        if (const QString wrong = accountProblem(source, settings); !wrong.isEmpty())
            return fail(wrong);
    }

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
        return refuse(QObject::tr("账本 %1 已在运行的程序中打开，请先关闭它。").arg(path), 3);
    case BookLock::Unavailable:
        return refuse(QObject::tr("无法锁定账本 %1：它所在的文件夹不能写入。").arg(path));
    }
    if (!QFileInfo::exists(path)) {
        if (!BookFile::create(path, &error))
            return refuse(error);
        madeBook = true;
    }
    if (!DBHelper::openDefaultConnection(path) || !DBHelper::checkSchema() || !DBHelper::getInstance()->upgrade())
        return refuse(QObject::tr("无法打开账本 %1。").arg(path));

    ImportPlan plan;
    // The rows that name no account go where such a file's went the last time, unless told.
    if (!parser.isSet(accountOption)) {
        settings.defaultAccount = plan.rememberedAccount(source);
        // A QIF file's first section that names none is read with it.
        if (source.isQif() && !settings.defaultAccount.isEmpty() && !source.parse(settings, &error))
            return refuse(error);
        if (const QString wrong = accountProblem(source, settings); !wrong.isEmpty())
            return refuse(wrong);
    }
    // The file is read once: its records are all that is needed of it from here on.
    source.releaseFile();
    plan.build(source, order, settings.defaultAccount);
    if (!plan.problem().isEmpty())
        return refuse(plan.problem());
    if (plan.needsDateOrder())
        return refuse(QObject::tr("文件中的日期分不清日和月：请用 --date-order 给出 dmy 或 mdy。"));
    // Rows left unread for want of an account would be a failure told as success.
    if (const int unnamed = plan.rowsWithoutAccount(); unnamed > 0)
        return refuse(QObject::tr("文件中有 %1 行没有写明账户，账本也没有记住这类文件的账户：请用 --account "
                                  "给出它们的账户。")
                          .arg(unnamed));

    if (parser.isSet(keepOption)) {
        for (int i = 0; i < plan.rows().size(); ++i) {
            if (plan.rows().at(i).status == ImportPlan::Status::PossibleDuplicate)
                plan.setTicked(i, true);
        }
    }
    ImportPlan::Summary summary;
    if (dryRun) {
        summary = plan.preview();
    } else if (!QFileInfo(path).isWritable()) {
        return refuse(QObject::tr("账本 %1 是只读文件，不能写入：没有导入任何账目。").arg(path), 1);
    } else if (!plan.book(&summary, &error)) {
        return refuse(error, 1);
    }
    madeBook = false;
    std::printf("%s\n", ImportPlan::summaryText(summary).toUtf8().constData());
    if (summary.possibleDuplicates > 0)
        std::printf("%s\n",
            QObject::tr("要导入这 %1 条可能重复的账目，请加上 --keep-possible-duplicates。")
                .arg(summary.possibleDuplicates)
                .toUtf8()
                .constData());
    tidy();
    return 0;
}
