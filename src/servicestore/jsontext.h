#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The service's JSON writer, for the cells it stores and the replies it sends. Its own, not the
// client's: the client's escapes while it URL-encodes for a form post, the service's writes raw JSON
// straight into a reply buffer.
namespace JsonText {

// Appends UTF-8 text as a JSON string, escaped as JSON.stringify escapes: '"', '\\' and the control
// characters, the short forms where JSON has them, else \u00xx. The cells of every stored row are
// written this way, 100,000 of them for a large first synchronisation.
void appendJsonString(QByteArray& out, const QByteArray& text);
void appendJsonString(QByteArray& out, const QString& text);

// A JSON array of texts.
QByteArray textArray(const QStringList& texts);

} // namespace JsonText
