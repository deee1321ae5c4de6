#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "engine/httphelper.h"

class QIODevice;

// The upload's form body, written to a device as it is made: the fields as
// HttpHelper::encodeForm writes them, then a last field whose value (the change set's JSON)
// comes in pieces. The JSON is written as QJsonDocument's compact form writes the same values,
// byte for byte, and percent-encoded as QByteArray::toPercentEncoding does, a block at a time.
// Not the service's JSON writer: this one escapes and percent-encodes in one pass as the book is
// read, for a form streamed to disk; the service's writes plain JSON into a reply in memory.
class FormWriter {
public:
    explicit FormWriter(QIODevice* out);

    void fields(const HttpHelper::FormFields& fields);
    void startField(const QString& name);
    // JSON text of the caller's (punctuation and keys, ASCII).
    void json(const char* text);
    // A key of the object being written, and its colon.
    void key(QLatin1String name);
    // A JSON string.
    void value(const QString& text);
    // A JSON array of strings.
    void value(const QStringList& texts);
    // Writes what is left; false when the device did not take everything.
    bool finish();

private:
    void raw(const QByteArray& bytes);
    void escape(const QString& text);
    void encodePending();
    void flush();

    QIODevice* out;
    // JSON text not percent-encoded yet, and the form's bytes not written yet.
    QByteArray pending;
    QByteArray buffer;
    bool ok = true;
};
