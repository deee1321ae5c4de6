#include "import/importsource.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>
#include <QStringDecoder>

#include "import/importpreset.h"
#include "import/peerexport.h"
#include "import/qifreader.h"
#include "import/textdecoder.h"
#include "import/valueparser.h"

bool ImportSource::load(const QString& filePath, QString* error)
{
    path = filePath;
    bytes.clear();
    decoded = false;
    decodedWith.clear();
    text.clear();
    csvRecords.clear();
    splitWith = 0;
    const QFileInfo info(filePath);
    if (!info.isFile()) {
        *error = QObject::tr("找不到文件 %1。").arg(filePath);
        return false;
    }
    if (info.size() > MaxFileSize) {
        *error = QObject::tr("文件太大（%1 MB），最多可以导入 %2 MB 的文件。")
                     .arg(info.size() / (1024 * 1024))
                     .arg(MaxFileSize / (1024 * 1024));
        return false;
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QObject::tr("无法读取文件 %1：%2").arg(filePath, file.errorString());
        return false;
    }
    // Read into a buffer of the file's size (readAll would grow one by half again), and one byte
    // more to see whether the file grew meanwhile.
    bytes = QByteArray(info.size(), Qt::Uninitialized);
    const qint64 got = file.read(bytes.data(), info.size());
    char more = 0;
    const bool grew = got == info.size() && file.read(&more, 1) > 0;
    if (got < 0 || file.error() != QFileDevice::NoError) {
        bytes.clear();
        *error = QObject::tr("无法读取文件 %1：%2").arg(filePath, file.errorString());
        return false;
    }
    // A file written to while it is read gives part of one state and part of another (a row cut
    // short reads as another amount): only a file that stayed as it was is imported.
    const QFileInfo after(filePath);
    if (got != info.size() || grew || after.size() != info.size() || after.lastModified() != info.lastModified()) {
        bytes.clear();
        *error = QObject::tr("文件 %1 在读取时发生了变化，没有导入。请等它写完后再导入。").arg(filePath);
        return false;
    }
    return true;
}

QString ImportSource::headerNotFoundText(const QString& lineOption, const QString& columnsOption)
{
    if (!lineOption.isEmpty())
        return QObject::tr("文件的前 %1 行中没有含日期和金额的标题行。标题行在更后面时，请用 %2 写明它所在的行；"
                           "否则请用 %3 写明各列的内容。")
            .arg(HeaderSearch)
            .arg(lineOption, columnsOption);
    return QObject::tr("文件的前 %1 行中没有含日期和金额的标题行。标题行在更后面时，请在“标题行”中填写它所在的行；"
                       "否则请指定哪一列是日期、哪一列是金额。")
        .arg(HeaderSearch);
}

QString ImportSource::findAccountNumber(const QList<CsvRecord>& records, qsizetype end)
{
    // "账号：6222 **** 1234", "账号:[2088…]", "支付宝账户：abc***@example.com": a label of an account or
    // card number, and a value with digits (or a masked mail address) that names the account alone.
    static const QRegularExpression labelled(
        QStringLiteral("^[^:\\x{FF1A}]{0,6}(?:账号|帐号|卡号|账户|帐户)\\s*[:\\x{FF1A}]\\s*\\[?([^\\]]*)\\]?\\s*$"));
    static const QRegularExpression digitOrMail(QStringLiteral("[0-9@]"));
    static const QRegularExpression blanks(QStringLiteral("\\s"));
    for (qsizetype i = 0; i < std::min(end, records.size()); ++i) {
        for (const QString& field : records.at(i).fields) {
            const QRegularExpressionMatch match = labelled.match(field.trimmed());
            if (!match.hasMatch())
                continue;
            QString number = match.captured(1).normalized(QString::NormalizationForm_KC);
            number.remove(blanks);
            if (number.size() >= 4 && number.size() <= 64 && number.contains(digitOrMail))
                return number;
        }
    }
    return QString();
}

QString ImportSource::accountKey() const
{
    if (!accountNumber.isEmpty())
        return QStringLiteral("number:") + accountNumber;
    if (qif) {
        QStringList types;
        for (const QifReader::Section& section : qifSections) {
            if (section.namedBy != QifReader::Section::NamedBy::File)
                types << section.type;
        }
        return types.isEmpty() ? QString() : QStringLiteral("qif:") + types.join(QLatin1Char(','));
    }
    if (headerRow)
        return QStringLiteral("header:") + headings.join(QLatin1Char(','));
    // Without headings a file is known by what its columns hold.
    return roles.isEmpty() ? QString() : QStringLiteral("columns:") + ColumnRole::toList(roles);
}

void ImportSource::releaseFile()
{
    bytes = QByteArray();
    text = QString();
    csvRecords = QList<CsvRecord>();
    decoded = false;
    splitWith = 0;
    csvComplete = false;
}

bool ImportSource::looksLikeHeader(const QStringList& fields)
{
    // A data row has a date or an amount somewhere; a header row has neither.
    for (const QString& field : fields) {
        double amount = 0;
        if (ValueParser::dateShape(field).readable || ValueParser::parseAmount(field, &amount))
            return false;
    }
    return true;
}

qsizetype ImportSource::findHeader(const QList<CsvRecord>& records)
{
    const qsizetype searched = std::min<qsizetype>(records.size(), HeaderSearch);
    for (qsizetype i = 0; i < searched; ++i) {
        const QStringList& fields = records.at(i).fields;
        if (fields.size() < 2)
            continue;
        const QList<ColumnRole::Role> roles = ImportPreset::guess(fields);
        if (roles.contains(ColumnRole::Date)
            && (roles.contains(ColumnRole::Amount) || roles.contains(ColumnRole::Income)
                || roles.contains(ColumnRole::Expense)))
            return i;
    }
    return -1;
}

qsizetype ImportSource::findFooter(
    const QList<CsvRecord>& records, qsizetype first, qsizetype end, int dateColumn, int width)
{
    const auto dated
        = [&](qsizetype i) { return ValueParser::dateShape(records.at(i).fields.value(dateColumn)).readable; };
    qsizetype footer = end;
    while (footer > first && !dated(footer - 1))
        --footer;
    // A row whose date is missing stays a row (and unreadable); a footer begins with a line shorter
    // than the rows or with words where the date goes (a dashed line, "合计").
    while (footer < end) {
        const CsvRecord& record = records.at(footer);
        if (record.fields.size() < width || !record.fields.value(dateColumn).trimmed().isEmpty())
            break;
        ++footer;
    }
    return footer;
}

bool ImportSource::parse(const Settings& settings, QString* error)
{
    forgetParse();
    if (!decode(settings.encoding, error))
        return false;
    return qif ? readQif(settings, error) : readCsv(settings, error);
}

void ImportSource::forgetParse()
{
    readRecords.clear();
    wholeRead = false;
    samples.clear();
    kinds.clear();
    qifSections.clear();
    layout = PeerExport::Layout::None;
    pairs = 0;
    readNotes.clear();
    roles.clear();
    preset.clear();
    headings.clear();
    headerMissing = false;
    headerAt = 0;
    notesBefore = 0;
    notesAfter = 0;
    accountNumber.clear();
}

bool ImportSource::decode(const QString& encoding, QString* error)
{
    if (decoded && decodedWith == encoding)
        return true;
    TextDecoder::Result result = TextDecoder::decode(bytes, encoding);
    decoded = result.ok;
    text.clear();
    csvRecords.clear();
    splitWith = 0;
    if (!result.ok) {
        *error = result.error;
        return false;
    }
    decodedWith = encoding;
    usedEncoding = result.encoding;
    qif = QifReader::looksLikeQif(result.text);
    if (qif) {
        text = std::move(result.text);
    } else {
        // A CSV file is split from UTF-8: a UTF-8 file's bytes as they lie, another file's decoded
        // into UTF-8 a piece at a time as it is split. The text itself (twice the file's size) is
        // not kept.
        detectedDelimiter = CsvReader::detectDelimiter(result.text);
    }
    return true;
}

bool ImportSource::readQif(const Settings& settings, QString* error)
{
    QStringList accounts = settings.sectionAccounts;
    if (accounts.isEmpty())
        accounts.append(settings.defaultAccount);
    else if (accounts.constFirst().trimmed().isEmpty())
        accounts.first() = settings.defaultAccount;
    QifReader::Result read = QifReader::read(text, accounts, settings.dateOrder);
    readRecords = std::move(read.records);
    kinds = std::move(read.accountKinds);
    qifSections = std::move(read.sections);
    pairs = read.pairedTransfers;
    readNotes = std::move(read.notes);
    // The records hold what the bills need: the decoded text (twice the file's size) is
    // decoded again from the bytes only should the file be read once more.
    text = QString();
    decoded = false;
    if (readRecords.isEmpty()) {
        *error = QObject::tr("文件里没有可以导入的账目。");
        return false;
    }
    return true;
}

bool ImportSource::readCsv(const Settings& settings, QString* error)
{
    if (!split(settings, error))
        return false;
    if (csvRecords.isEmpty()) {
        *error = QObject::tr("文件里没有可以导入的账目。");
        return false;
    }
    qsizetype headerIndex = -1;
    if (!locateHeader(settings, &headerIndex, error))
        return false;
    const qsizetype firstRow = headerIndex + 1;
    accountNumber = findAccountNumber(csvRecords, headerIndex);
    const int width = takeHeadings(headerIndex);
    chooseRoles(settings, width);
    const qsizetype end = rowsEnd(settings.maxRecords, firstRow, width);
    takeRows(firstRow, end, width);
    joinMovements(settings.dateOrder);
    if (readRecords.isEmpty()) {
        *error = headerMissing ? headerNotFoundText() : QObject::tr("文件里只有标题行，没有可以导入的账目。");
        return false;
    }
    // The records split earlier may be the whole file while this parse was asked for its first ones.
    wholeRead = csvComplete && (end == csvRecords.size() || notesAfter > 0);
    return true;
}

bool ImportSource::split(const Settings& settings, QString* error)
{
    usedDelimiter = settings.delimiter ? settings.delimiter : detectedDelimiter;
    if (splitWith == usedDelimiter && (csvComplete || settings.maxRecords >= 0))
        return true;
    // The first records are the header row, the notes that may come before it, and the rows
    // asked for.
    const int limit
        = settings.maxRecords < 0 ? -1 : settings.maxRecords + std::max(HeaderSearch, settings.headerLine) + 1;
    const QByteArrayView body = TextDecoder::body(bytes, usedEncoding);
    QString refused;
    if (usedEncoding == QLatin1String("UTF-8")) {
        csvRecords
            = CsvReader::read(QByteArray::fromRawData(body.constData(), body.size()), usedDelimiter, limit, &refused);
    } else {
        // The bytes were read whole in their encoding once (decode()): these pieces decode.
        QStringDecoder decoder(usedEncoding.toLatin1().constData());
        qsizetype start = 0;
        csvRecords = CsvReader::read(
            [&]() {
                QByteArray utf8;
                while (utf8.isEmpty() && start < body.size()) {
                    const QByteArrayView piece
                        = body.sliced(start, std::min<qsizetype>(TextDecoder::PieceBytes, body.size() - start));
                    start += piece.size();
                    utf8 = QString(decoder.decode(piece)).toUtf8();
                }
                return utf8;
            },
            usedDelimiter, limit, &refused);
    }
    if (!refused.isEmpty()) {
        splitWith = 0;
        *error = refused;
        return false;
    }
    splitWith = usedDelimiter;
    csvComplete = limit < 0 || csvRecords.size() < limit;
    return true;
}

bool ImportSource::locateHeader(const Settings& settings, qsizetype* index, QString* error)
{
    // The header row: the one asked for; else the first whose headings a preset or the roles know,
    // the lines above it being the statement's notes; else the first record when it looks like one.
    *index = -1;
    headerMissing = false;
    if (settings.header != 0 && settings.headerLine > 0) {
        const auto at = std::find_if(csvRecords.cbegin(), csvRecords.cend(),
            [&settings](const CsvRecord& record) { return record.line >= settings.headerLine; });
        if (at == csvRecords.cend()) {
            *error = QObject::tr("第 %1 行之后没有内容，不能作为标题行。").arg(settings.headerLine);
            return false;
        }
        *index = at - csvRecords.cbegin();
    } else if (settings.header != 0) {
        *index = findHeader(csvRecords);
        headerMissing = *index < 0 && settings.columns.isEmpty();
        if (*index < 0 && (settings.header == 1 || looksLikeHeader(csvRecords.constFirst().fields)))
            *index = 0;
    }
    return true;
}

int ImportSource::takeHeadings(qsizetype headerIndex)
{
    headerRow = headerIndex >= 0;
    if (headerRow) {
        headings = csvRecords.at(headerIndex).fields;
        headerAt = csvRecords.at(headerIndex).line;
        notesBefore = headerAt - 1;
        return int(headings.size());
    }
    int width = 0;
    for (const CsvRecord& record : std::as_const(csvRecords).mid(headerIndex + 1, 100))
        width = std::max(width, int(record.fields.size()));
    for (int i = 0; i < width; ++i)
        headings << QObject::tr("列%1").arg(i + 1);
    return width;
}

void ImportSource::chooseRoles(const Settings& settings, int width)
{
    if (!settings.columns.isEmpty()) {
        roles = settings.columns;
    } else if (headerRow) {
        const ImportPreset* chosen = ImportPreset::find(settings.preset);
        int matched = 0;
        if (chosen)
            roles = chosen->rolesFor(headings, &matched);
        if (matched > 0)
            preset = chosen->key;
        else
            roles = ImportPreset::guess(headings, &preset);
    }
    while (roles.size() < width)
        roles.append(ColumnRole::Skip);
}

qsizetype ImportSource::rowsEnd(int maxRecords, qsizetype firstRow, int width)
{
    const qsizetype end
        = maxRecords < 0 ? csvRecords.size() : std::min<qsizetype>(csvRecords.size(), maxRecords + firstRow);
    // A footer is known only once the file is read to its end.
    const int dateColumn = int(roles.indexOf(ColumnRole::Date));
    if (!csvComplete || end != csvRecords.size() || dateColumn < 0)
        return end;
    const qsizetype footer = findFooter(csvRecords, firstRow, end, dateColumn, width);
    if (footer < end)
        notesAfter = csvRecords.constLast().line - csvRecords.at(footer).line + 1;
    return footer;
}

void ImportSource::takeRows(qsizetype firstRow, qsizetype end, int width)
{
    auto columns = std::make_shared<ImportRecord::Columns>();
    columns->fill(-1);
    for (int column = 0; column < roles.size(); ++column) {
        if (roles.at(column) != ColumnRole::Skip)
            (*columns)[size_t(roles.at(column))] = column;
    }
    samples = csvRecords.mid(firstRow, std::clamp<qsizetype>(end - firstRow, 0, 100));
    readRecords.reserve(end - firstRow);
    for (qsizetype i = firstRow; i < end; ++i) {
        const CsvRecord& csv = csvRecords.at(i);
        ImportRecord record;
        record.line = csv.line;
        if (csv.fields.size() < width)
            record.problem = QObject::tr("只有 %1 个字段，应有 %2 个").arg(csv.fields.size()).arg(width);
        else
            record.fields = csv.fields;
        record.columns = columns;
        readRecords.append(std::move(record));
    }
}

void ImportSource::joinMovements(ValueParser::DateOrder dateOrder)
{
    // Other programs' rows of one movement are one bill.
    layout = headerRow ? PeerExport::layoutOf(headings) : PeerExport::Layout::None;
    if (layout == PeerExport::Layout::None)
        return;
    PeerExport::Result joined = PeerExport::join(layout, headings, std::move(readRecords), dateOrder);
    readRecords = std::move(joined.records);
    pairs = joined.joined;
    readNotes = std::move(joined.notes);
}
