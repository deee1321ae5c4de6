#pragma once

#include <QFile>
#include <QJsonObject>
#include <QString>

class QByteArray;
class QHostAddress;
class QHttpServerRequest;

// The request log: one JSON line per request, written once its outcome is known: its number in the
// order requests arrived, the client's address, method, path, headers in the order they arrived,
// form fields (passwords masked, values over 64 KiB as their size) and the outcome. The file is the
// owner's alone, as the store: it holds account names, feedback addresses and records.
class RequestLog {
public:
    // Opens path to append to; false with what it could not open and why.
    bool open(const QString& path, QString* error);
    bool isOpen() const { return file.isOpen(); }

    // What the log says of a request as it arrived, path decoded; form is the body whose fields are
    // logged (empty: none).
    static QJsonObject entry(quint64 number, const QHostAddress& address, const QHttpServerRequest& request,
        const QString& path, const QByteArray& form);
    // Writes entry with its outcome (an HTTP status, or what became of the request).
    void write(QJsonObject entry, const QString& outcome);

private:
    QFile file;
};
