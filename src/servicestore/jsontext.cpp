/*
 * Appends text to a byte buffer as quoted JSON strings, and builds a JSON array from such strings.
 * The byte form copies unescaped runs in single appends and escapes only quotes, backslashes and
 * control bytes; bytes from 0x80 up pass through, so UTF-8 stays intact.
 */
#include "jsontext.h"

namespace JsonText {

void appendJsonString(QByteArray& out, const QByteArray& text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    // The bytes between two that need escaping go in at once.
    const char* run = text.constData();
    const char* const end = run + text.size();
    for (const char* at = run; at != end; ++at) {
        const auto c = static_cast<unsigned char>(*at);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, at - run);
        run = at + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            const char escaped[] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 15] };
            out.append(escaped, sizeof escaped);
        }
        }
    }
    // The run after the last escape, or the whole text when nothing needed escaping.
    out.append(run, end - run);
    out += '"';
}

void appendJsonString(QByteArray& out, const QString& text)
{
    appendJsonString(out, text.toUtf8());
}

QByteArray textArray(const QStringList& texts)
{
    QByteArray array = "[";
    for (const QString& text : texts) {
        // A size above 1 means an element already follows the '[', so a comma comes first; an
        // empty list gives [].
        if (array.size() > 1)
            array += ',';
        appendJsonString(array, text);
    }
    array += ']';
    return array;
}

} // namespace JsonText
