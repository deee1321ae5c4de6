#include "servicestore/storesupport.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <cstdio>

namespace StoreSupport {

namespace {

const char* const timeFormat = "yyyy-MM-dd hh:mm:ss";

// What a statement does, for a message: its first words ("insert into records"). The whole text of
// a batch runs to megabytes, and with a store that is down every request would print it.
QString operationOf(const QString& statement)
{
    static const QRegularExpression words(QStringLiteral("^\\s*(\\w+(\\s+\\w+){0,2})"));
    const QString found = words.match(statement).captured(1);
    return found.isEmpty() ? QStringLiteral("statement") : found.simplified();
}

} // namespace

QString timeText(const QDateTime& time)
{
    return time.toString(QLatin1String(timeFormat));
}

QString nowText()
{
    return timeText(QDateTime::currentDateTimeUtc());
}

QDateTime timeFromText(const QString& text)
{
    QDateTime time = QDateTime::fromString(text.left(19), QLatin1String(timeFormat));
    time.setTimeSpec(Qt::UTC);
    return time;
}

void reportFailure(const QString& statement, const QSqlError& error)
{
    // The database's message, without the driver's copy of the statement.
    const QString message = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    std::fprintf(stderr, "quorvane-service: %s: %s\n", qPrintable(operationOf(statement)),
        qPrintable(message.left(1000).simplified()));
}

bool exec(QSqlQuery& query)
{
    if (query.exec())
        return true;
    reportFailure(query.lastQuery(), query.lastError());
    return false;
}

bool exec(QSqlQuery& query, const QString& statement)
{
    if (query.exec(statement))
        return true;
    reportFailure(statement, query.lastError());
    return false;
}

QString placeholders(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += i == 0 ? QLatin1String("?") : QLatin1String(",?");
    return text;
}

} // namespace StoreSupport
