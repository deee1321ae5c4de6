/*
 * Builds the form body in two stages. JSON pieces are escaped into pending, pending is
 * percent-encoded into buffer once it reaches encodeBlock, and buffer goes to the device once it
 * reaches writeBlock. Raw form bytes drain pending first, so the output keeps the order of the
 * calls. finish() drains both stages and reports whether any write fell short.
 */
#include "engine/formwriter.h"

#include <QIODevice>
#include <QUrl>

namespace {

// JSON text is percent-encoded in blocks of this size, and the form written out in blocks of the
// other.
constexpr qsizetype encodeBlock = 64 * 1024;
// Both limits are checked after each append, so a block can pass its size by one piece.
constexpr qsizetype writeBlock = 1024 * 1024;

// The bytes that QByteArray::toPercentEncoding leaves as they are: letters, digits and "-._~".
struct Unreserved {
    // Indexed by byte value and built at compile time, so each byte is encoded with one lookup.
    bool keep[256] = {};
    constexpr Unreserved()
    {
        for (int c = 'a'; c <= 'z'; ++c)
            keep[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c)
            keep[c] = true;
        for (int c = '0'; c <= '9'; ++c)
            keep[c] = true;
        keep[int('-')] = keep[int('.')] = keep[int('_')] = keep[int('~')] = true;
    }
};
constexpr Unreserved unreserved;

} // namespace

FormWriter::FormWriter(QIODevice* out)
    : out(out)
{
    // Room for one block and the piece that pushed it over, so that most appends do not
    // reallocate.
    pending.reserve(encodeBlock + 1024);
    // Room for a buffer just under writeBlock plus one pending block of up to encodeBlock + 1024
    // bytes, each byte tripled by percent-encoding.
    buffer.reserve(writeBlock + 3 * encodeBlock + 3072);
}

void FormWriter::fields(const HttpHelper::FormFields& fields)
{
    raw(HttpHelper::encodeForm(fields));
}

void FormWriter::startField(const QString& name)
{
    // The '&' separates this field from the fields written before it; the value then comes through
    // json(), key() and value().
    raw('&' + QUrl::toPercentEncoding(name) + '=');
}

void FormWriter::json(const char* text)
{
    pending.append(text);
    if (pending.size() >= encodeBlock)
        encodePending();
}

void FormWriter::key(QLatin1String name)
{
    // The name goes in as it is, with no JSON escaping.
    pending.append('"').append(name.data(), name.size()).append("\":");
    if (pending.size() >= encodeBlock)
        encodePending();
}

void FormWriter::value(const QString& text)
{
    escape(text);
    if (pending.size() >= encodeBlock)
        encodePending();
}

void FormWriter::value(const QStringList& texts)
{
    pending.append('[');
    // Commas without spaces, as in the compact form: ["a","b"].
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            pending.append(',');
        escape(texts.at(i));
    }
    pending.append(']');
    if (pending.size() >= encodeBlock)
        encodePending();
}

bool FormWriter::finish()
{
    encodePending();
    flush();
    return ok;
}

void FormWriter::raw(const QByteArray& bytes)
{
    // Without this step, JSON written earlier would land after these bytes.
    encodePending();
    buffer += bytes;
    if (buffer.size() >= writeBlock)
        flush();
}

// A JSON string as QJsonDocument writes one: '"', '\\' and the control characters escaped (the
// short forms where JSON has them, else \u00xx), every other character as UTF-8, and a surrogate
// that is not half of a pair (which has no UTF-8) as \uxxxx.
void FormWriter::escape(const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    const qsizetype start = pending.size();
    // At most six bytes for each UTF-16 unit, and the quotes.
    pending.resize(start + 6 * text.size() + 2);
    char* cursor = pending.data() + start;
    const auto* src = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = src + text.size();
    *cursor++ = '"';
    while (src != end) {
        const char16_t u = *src++;
        if (u < 0x80) {
            if (u >= 0x20 && u != '"' && u != '\\') {
                *cursor++ = char(u);
                continue;
            }
            *cursor++ = '\\';
            switch (u) {
            case '"':
                *cursor++ = '"';
                break;
            case '\\':
                *cursor++ = '\\';
                break;
            case '\b':
                *cursor++ = 'b';
                break;
            case '\f':
                *cursor++ = 'f';
                break;
            case '\n':
                *cursor++ = 'n';
                break;
            case '\r':
                *cursor++ = 'r';
                break;
            case '\t':
                *cursor++ = 't';
                break;
            default:
                *cursor++ = 'u';
                *cursor++ = '0';
                *cursor++ = '0';
                *cursor++ = hex[u >> 4];
                *cursor++ = hex[u & 0xf];
            }
        } else if (u < 0x800) {
            *cursor++ = char(0xc0 | (u >> 6));
            *cursor++ = char(0x80 | (u & 0x3f));
        } else if (!QChar::isSurrogate(u)) {
            *cursor++ = char(0xe0 | (u >> 12));
            *cursor++ = char(0x80 | ((u >> 6) & 0x3f));
            *cursor++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && src != end && QChar::isLowSurrogate(*src)) {
            const char32_t c = QChar::surrogateToUcs4(u, *src++);
            *cursor++ = char(0xf0 | (c >> 18));
            *cursor++ = char(0x80 | ((c >> 12) & 0x3f));
            *cursor++ = char(0x80 | ((c >> 6) & 0x3f));
            *cursor++ = char(0x80 | (c & 0x3f));
        } else {
            *cursor++ = '\\';
            *cursor++ = 'u';
            *cursor++ = hex[u >> 12];
            *cursor++ = hex[(u >> 8) & 0xf];
            *cursor++ = hex[(u >> 4) & 0xf];
            *cursor++ = hex[u & 0xf];
        }
    }
    *cursor++ = '"';
    // Cuts pending back to the bytes written, since most units take three bytes or fewer.
    pending.resize(cursor - pending.constData());
}

// The JSON written so far, percent-encoded onto the form in one pass.
void FormWriter::encodePending()
{
    if (pending.isEmpty())
        return;
    static const char hex[] = "0123456789ABCDEF";
    const qsizetype start = buffer.size();
    // Sized for every byte becoming three, then cut back: C3 A9 becomes "%C3%A9" and a quote
    // becomes "%22".
    buffer.resize(start + 3 * pending.size());
    char* cursor = buffer.data() + start;
    for (const char byte : std::as_const(pending)) {
        const auto c = static_cast<unsigned char>(byte);
        if (unreserved.keep[c]) {
            *cursor++ = char(c);
        } else {
            *cursor++ = '%';
            *cursor++ = hex[c >> 4];
            *cursor++ = hex[c & 0xf];
        }
    }
    buffer.resize(cursor - buffer.constData());
    pending.clear();
    if (buffer.size() >= writeBlock)
        flush();
}

void FormWriter::flush()
{
    // A short write clears ok for good, and the buffer is dropped either way.
    if (!buffer.isEmpty() && out->write(buffer) != buffer.size())
        ok = false;
    buffer.clear();
}
