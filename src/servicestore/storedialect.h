#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

// Where the service keeps its store and what differs between the two databases it can keep it in:
// an SQLite file (one household, nothing to install) or a PostgreSQL database (a service that many
// households share, possibly several processes on one database). Everything else the store does is
// the same SQL on both.
class StoreDialect {
public:
    enum class Kind { SQLite, PostgreSQL };

    // A location is a PostgreSQL URL, postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME (a "host"
    // query item may name the folder of the server's Unix socket instead), or else a file path.
    static bool isUrl(const QString& location);
    // Takes the location; false with the reason when it is a URL the service cannot use.
    bool setLocation(const QString& location, QString* error);

    Kind kind() const { return storeKind; }
    // The location for messages and pages: the file as an absolute path, or the URL without its
    // password.
    QString shownLocation() const { return shown; }
    // The file of an SQLite store.
    QString filePath() const { return file; }

    // A new connection of the calling thread under name, opened, or with the reason it could not be
    // in lastError().
    QSqlDatabase connect(const QString& name) const;
    // Statements every new connection runs before its first use.
    QStringList connectionSetUp() const;

    // The statement that starts a transaction that writes; with lockStatement(), run right after it
    // (when not empty, with the number of what is locked bound), nothing else that locks the same
    // number runs at the same time, in this process or another, until the transaction ends.
    QString beginWriting() const;
    QString lockStatement() const;
    // The lock number of the schema's set-up; account numbers are positive and never meet it.
    static qint64 schemaLock() { return -1; }

    // The schema script with the words that differ put in.
    QString schemaText(const QString& script) const;

    // What makes the statistics of the records table anew, or empty where its planner needs none.
    QString refreshStatistics() const;

    // How the cells of a record are bound: PostgreSQL stores them as text, SQLite as they came.
    QVariant cellsValue(const QByteArray& cells) const;

private:
    Kind storeKind = Kind::SQLite;
    QString file;
    QString shown;
    QString databaseName;
    QString host;
    int port = -1;
    QString user;
    QString password;
    QString options;
};
