#pragma once

#include <QDateTime>
#include <QString>

class QSqlError;
class QSqlQuery;

// What the parts of the service's store share: statements run with their failures reported, and the
// times the store keeps as texts.
namespace StoreSupport {

// How far a piece of work on a connection got: a first statement that failed may mean a connection
// the database server dropped, and the work is done once more on a new one.
enum class Attempt { Done, Failed, FailedFirst };

QString timeText(const QDateTime& time);
QString nowText();
// A time as the clients write it (anything after the seconds is ignored); invalid when it is none.
QDateTime timeFromText(const QString& text);

void reportFailure(const QString& statement, const QSqlError& error);
bool exec(QSqlQuery& query);
bool exec(QSqlQuery& query, const QString& statement);

// "?,?,?" for count placeholders.
QString placeholders(int count);

} // namespace StoreSupport
