#pragma once

#include <QSqlDatabase>
#include <QString>

class QIODevice;
class QSqlQuery;
class StoreDialect;

// The reply: per table, what changed after the device's last look (changed_seq between seen and
// this request's number), but for what this request stored as the client sent it, and what the
// client sent that ends here otherwise (send_back). Rows of the same columns go together, the
// deletions with the first of them; handed to a device in pieces as they are read.
class ReplyWriter {
public:
    ReplyWriter(
        QSqlDatabase& db, const StoreDialect& dialect, qint64 account, qint64 seen, qint64 seq, bool withSendBack);

    // Writes the reply to device and puts the device back at its start (seek(0)), for the reply to
    // be read from there; false when the store or the device failed.
    bool write(QIODevice* device);

private:
    // A query of the table's records that the reply holds, with what and where given; around, when
    // given, is a query over it (%1 in around).
    bool select(QSqlQuery& query, const QString& what, const QString& where, int table, const QString& columns,
        const QString& around = QString());

    QSqlDatabase& db;
    const StoreDialect& dialect;
    const qint64 account;
    const qint64 seen;
    const qint64 seq;
    const bool withSendBack;
};
