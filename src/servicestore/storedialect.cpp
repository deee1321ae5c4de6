#include "servicestore/storedialect.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Connection settings that a URL's query may carry over to the PostgreSQL client library besides
// "host". Their values are checked: they go into its connection string as they are.
const QStringList& passedSettings()
{
    static const QStringList settings = { QStringLiteral("sslmode"), QStringLiteral("sslrootcert"),
        QStringLiteral("sslcert"), QStringLiteral("sslkey"), QStringLiteral("connect_timeout"),
        QStringLiteral("application_name"), QStringLiteral("target_session_attrs") };
    return settings;
}

} // namespace

bool StoreDialect::isUrl(const QString& location)
{
    return location.startsWith(QLatin1String("postgresql://")) || location.startsWith(QLatin1String("postgres://"));
}

bool StoreDialect::setLocation(const QString& location, QString* error)
{
    if (!isUrl(location)) {
        storeKind = Kind::SQLite;
        file = QFileInfo(location).absoluteFilePath();
        shown = file;
        return true;
    }
    const QUrl url(location, QUrl::StrictMode);
    const QString name = url.path(QUrl::FullyDecoded).mid(1);
    if (!url.isValid() || name.isEmpty() || name.contains(QLatin1Char('/')) || !url.fragment().isEmpty()) {
        *error = QStringLiteral("not a PostgreSQL address of the form postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME");
        return false;
    }
    storeKind = Kind::PostgreSQL;
    databaseName = name;
    host = url.host(QUrl::FullyDecoded);
    port = url.port(-1);
    user = url.userName(QUrl::FullyDecoded);
    password = url.password(QUrl::FullyDecoded);
    // A server that does not answer is given up on rather than waited for without end.
    QStringList settings = { QStringLiteral("connect_timeout=10"), QStringLiteral("application_name=quorvane-service") };
    static const QRegularExpression plainValue(QStringLiteral("^[A-Za-z0-9_./:+-]+$"));
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        bool isNumber = false;
        if (key == QLatin1String("host")) {
            host = value;
        } else if (key == QLatin1String("port") && value.toInt(&isNumber) > 0 && isNumber) {
            port = value.toInt();
        } else if (passedSettings().contains(key) && plainValue.match(value).hasMatch()) {
            settings.erase(std::remove_if(settings.begin(), settings.end(),
                               [&](const QString& setting) { return setting.startsWith(key + QLatin1Char('=')); }),
                settings.end());
            settings << key + QLatin1Char('=') + value;
        } else {
            *error = QStringLiteral("the PostgreSQL address has a setting the service does not take: %1").arg(key);
            return false;
        }
    }
    options = settings.join(QLatin1Char(';'));
    QUrl withoutPassword = url;
    withoutPassword.setPassword(QString());
    shown = withoutPassword.toString();
    return true;
}

QSqlDatabase StoreDialect::connect(const QString& name) const
{
    if (storeKind == Kind::SQLite) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        // Other threads' and processes' merges hold the file's write lock while they run; a large one
        // takes seconds.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=60000"));
        db.open();
        return db;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setDatabaseName(databaseName);
    if (!host.isEmpty())
        db.setHostName(host);
    if (port > 0)
        db.setPort(port);
    if (!user.isEmpty())
        db.setUserName(user);
    if (!password.isEmpty())
        db.setPassword(password);
    db.setConnectOptions(options);
    db.open();
    return db;
}

QStringList StoreDialect::connectionSetUp() const
{
    // The records that a reply sends back although the client sent them: kept per connection for
    // the length of one synchronisation.
    if (storeKind == Kind::SQLite) {
        return { QStringLiteral("pragma synchronous=normal"),
            // A first synchronisation of a large book writes its whole account at once.
            QStringLiteral("pragma cache_size=-32768"),
            // Each statement that writes a batch of records keeps the pages it changes until it ends,
            // so that it can be undone alone: some 800 KiB for a batch of new records, whose ids fall
            // all over the records' key. Kept in a file, that was nine times the store's size written
            // for a first synchronisation; the store's own pages and its rollback journal are files
            // as before.
            QStringLiteral("pragma temp_store=memory"),
            QStringLiteral("create temp table if not exists send_back (tbl integer not null, id text not null, "
                           "primary key (tbl, id))") };
    }
    // Notices ("already exists, skipping") are no news for the service's log.
    return { QStringLiteral("set client_min_messages to warning"),
        QStringLiteral("create temporary table if not exists send_back (tbl integer not null, id text not null, "
                            "primary key (tbl, id)) on commit delete rows") };
}

QString StoreDialect::beginWriting() const
{
    // SQLite: the file's write lock from the start, so that writers queue here, not half-way.
    return storeKind == Kind::SQLite ? QStringLiteral("begin immediate") : QStringLiteral("begin");
}

QString StoreDialect::lockStatement() const
{
    // PostgreSQL: a lock of the transaction, released at its end, whichever process holds it.
    return storeKind == Kind::SQLite ? QString() : QStringLiteral("select pg_advisory_xact_lock(?)");
}

QString StoreDialect::schemaText(const QString& script) const
{
    QString text = script;
    const bool sqlite = storeKind == Kind::SQLite;
    // A key the database numbers itself; in SQLite only these exact words make the row id the key.
    text.replace(QLatin1String("{identity}"),
        sqlite ? QLatin1String("integer primary key") : QLatin1String("bigint generated by default as identity primary key"));
    text.replace(QLatin1String("{bytes}"), sqlite ? QLatin1String("blob") : QLatin1String("bytea"));
    return text;
}

QString StoreDialect::refreshStatistics() const
{
    // PostgreSQL's planner chooses between the records' two indexes by its statistics: ones that
    // do not know an account's records send the lookup by id down the other index, through every
    // record of the table. SQLite's planner takes the key without statistics.
    return storeKind == Kind::SQLite ? QString() : QStringLiteral("analyze records");
}

QVariant StoreDialect::cellsValue(const QByteArray& cells) const
{
    return storeKind == Kind::SQLite ? QVariant(cells) : QVariant(QString::fromUtf8(cells));
}
