#include "import/textdecoder.h"

#include <memory>

#include <QObject>
#include <QStringDecoder>

#include <uchardet/uchardet.h>

namespace {

const QByteArray Utf8Bom("\xEF\xBB\xBF");
const QByteArray Utf16LeBom("\xFF\xFE");
const QByteArray Utf16BeBom("\xFE\xFF");

// What uchardet has seen enough of: the first megabyte tells the encoding of a statement.
const qsizetype DetectionBytes = 1 << 20;

QString fromBom(const QByteArray& bytes)
{
    if (bytes.startsWith(Utf8Bom))
        return QStringLiteral("UTF-8");
    if (bytes.startsWith(Utf16LeBom))
        return QStringLiteral("UTF-16LE");
    if (bytes.startsWith(Utf16BeBom))
        return QStringLiteral("UTF-16BE");
    return QString();
}

// True when every byte of bytes reads in encoding; their text in *text when it is not null.
bool readsAs(const QByteArray& bytes, const QString& encoding, QString* text = nullptr)
{
    QStringDecoder decoder(encoding.toLatin1().constData(), QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        return false;
    QString read = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    if (text)
        *text = std::move(read);
    return true;
}

// True when bytes are UTF-8 throughout, with their text in *text when it is not null. A file in
// another encoding is told by its first piece that is no UTF-8 (a statement's first lines), not
// after all of it is decoded.
bool readsAsUtf8(const QByteArray& bytes, QString* text = nullptr)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString read;
    if (text)
        read.reserve(bytes.size());
    for (qsizetype start = 0; start < bytes.size();) {
        // A piece ends before a byte that begins a character, not inside one.
        qsizetype end = std::min(start + TextDecoder::PieceBytes, bytes.size());
        for (int back = 0; back < 3 && end < bytes.size() && (static_cast<uchar>(bytes.at(end)) & 0xC0) == 0x80; ++back)
            --end;
        const QString piece = utf8.decode(QByteArrayView(bytes).sliced(start, end - start));
        if (utf8.hasError())
            return false;
        if (text)
            read += piece;
        start = end;
    }
    if (text)
        *text = std::move(read);
    return true;
}

// uchardet's names for what the offered encodings cover.
QString offeredName(const QString& detected)
{
    const QString upper = detected.toUpper();
    if (upper == QLatin1String("GB18030") || upper == QLatin1String("GBK") || upper == QLatin1String("GB2312")
        || upper == QLatin1String("HZ-GB-2312") || upper == QLatin1String("EUC-CN"))
        return QStringLiteral("GB18030");
    if (upper == QLatin1String("UTF-8") || upper == QLatin1String("ASCII"))
        return QStringLiteral("UTF-8");
    return detected;
}

} // namespace

QStringList TextDecoder::encodings()
{
    return { QStringLiteral("UTF-8"), QStringLiteral("GB18030"), QStringLiteral("UTF-16LE"),
        QStringLiteral("UTF-16BE") };
}

bool TextDecoder::looksBinary(const QByteArray& bytes)
{
    // Text has no NUL bytes (outside UTF-16, which the caller has ruled out) and few control
    // characters besides tab and the line ends.
    const qsizetype sample = std::min<qsizetype>(bytes.size(), DetectionBytes);
    qsizetype controls = 0;
    for (qsizetype i = 0; i < sample; ++i) {
        const auto c = static_cast<unsigned char>(bytes.at(i));
        if (c == 0)
            return true;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f')
            ++controls;
    }
    return controls * 100 > sample;
}

QString TextDecoder::detect(const QByteArray& bytes)
{
    const QString marked = fromBom(bytes);
    if (!marked.isEmpty())
        return marked;
    if (looksBinary(bytes))
        return QString();
    if (readsAsUtf8(bytes))
        return QStringLiteral("UTF-8");
    return detectOther(bytes, nullptr);
}

QString TextDecoder::detectOther(const QByteArray& bytes, QString* text)
{
    const std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(
        uchardet_new(), uchardet_delete);
    const QByteArray sample = bytes.left(DetectionBytes);
    if (uchardet_handle_data(detector.get(), sample.constData(), size_t(sample.size())) == 0) {
        uchardet_data_end(detector.get());
        const QString detected = offeredName(QString::fromLatin1(uchardet_get_charset(detector.get())));
        // Statements come in the offered encodings; a guess of another one (a Western code page for
        // a few stray bytes) is no more than a guess, and one whose decoding fails tells nothing.
        if (encodings().contains(detected) && detected != QLatin1String("UTF-8") && readsAs(bytes, detected, text))
            return detected;
    }
    // uchardet judges by the first megabyte: a bank's statement whose first megabyte is plain ASCII
    // is taken for ASCII, and its Chinese further on then fails to read. A file that is not UTF-8
    // but reads as GB18030 throughout is the bank's.
    const QString chinese = QStringLiteral("GB18030");
    return readsAs(bytes, chinese, text) ? chinese : QString();
}

QByteArrayView TextDecoder::body(const QByteArray& bytes, const QString& encoding)
{
    const QString marked = fromBom(bytes);
    if (marked.isEmpty() || marked != encoding)
        return bytes;
    return QByteArrayView(bytes).sliced(marked == QLatin1String("UTF-8") ? Utf8Bom.size() : Utf16LeBom.size());
}

TextDecoder::Result TextDecoder::decode(const QByteArray& bytes, const QString& encoding)
{
    Result result;
    if (bytes.isEmpty()) {
        result.error = QObject::tr("文件是空的。");
        return result;
    }
    // Most files are UTF-8: one pass tells it and decodes them. Another file's encoding is found by
    // reading it in that encoding, which gives its text.
    QString read;
    if (!encoding.isEmpty())
        result.encoding = encoding;
    else if (!fromBom(bytes).isEmpty() || looksBinary(bytes))
        result.encoding = detect(bytes);
    else if (readsAsUtf8(bytes, &read))
        result.encoding = QStringLiteral("UTF-8");
    else
        result.encoding = detectOther(bytes, &read);
    if (result.encoding.isEmpty()) {
        result.error = looksBinary(bytes) && fromBom(bytes).isEmpty()
            ? QObject::tr("这不是一个文本文件。")
            : QObject::tr("无法识别文件的编码，请选择文件的编码。");
        return result;
    }
    if (read.isNull()) {
        QStringDecoder decoder(result.encoding.toLatin1().constData(), QStringConverter::Flag::Stateless);
        if (!decoder.isValid()) {
            result.error = QObject::tr("不支持的编码：%1").arg(result.encoding);
            return result;
        }
        read = decoder.decode(body(bytes, result.encoding));
        if (decoder.hasError()) {
            result.error = QObject::tr("文件不是 %1 编码，请选择文件的编码。").arg(result.encoding);
            return result;
        }
    }
    if (read.contains(QChar(0))) {
        result.error = QObject::tr("这不是一个文本文件。");
        return result;
    }
    result.text = std::move(read);
    result.ok = true;
    return result;
}
