/*
 * Builds one JSON object per request with entry() and appends it, with its outcome added, as a
 * single compact line with write(). A log that is not open makes write() do nothing.
 */
#include "serviceserver/requestlog.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>

#include "serviceserver/formbody.h"

namespace {

QString methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    default:
        return QStringLiteral("OTHER");
    }
}

} // namespace

bool RequestLog::open(const QString& path, QString* error)
{
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    file.setFileName(path);
    // The permissions argument applies only when the file is created; setPermissions also narrows
    // a file that already existed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, ownerOnly) || !file.setPermissions(ownerOnly)) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

QJsonObject RequestLog::entry(quint64 number, const QHostAddress& address, const QHttpServerRequest& request,
    const QString& path, const QByteArray& form)
{
    QJsonArray headers;
    // Header names are decoded as Latin-1 and values as UTF-8.
    for (const auto& header : request.headers())
        headers.append(QJsonArray { QString::fromLatin1(header.first), QString::fromUtf8(header.second) });
    QJsonArray fields;
    // Passwords never reach the log; a large change set appears as its size, undecoded.
    for (const auto& [name, value] : FormBody::forLog(form, 65536, 64))
        fields.append(QJsonArray { name, name == QLatin1String("password") ? QStringLiteral("***") : value });
    return QJsonObject { { QStringLiteral("received"), qint64(number) },
        { QStringLiteral("address"), address.toString() }, { QStringLiteral("method"), methodName(request.method()) },
        { QStringLiteral("path"), path }, { QStringLiteral("headers"), headers },
        { QStringLiteral("fields"), fields } };
}

void RequestLog::write(QJsonObject entry, const QString& outcome)
{
    if (!file.isOpen())
        return;
    entry.insert(QStringLiteral("outcome"), outcome);
    // Compact JSON holds no newline, so each entry stays on one line; flushing after each entry
    // pushes it to the file at once.
    file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    file.flush();
}
