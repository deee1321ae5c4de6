#pragma once

#include <QString>

class QSqlError;
class QSqlQuery;

// The small SQL steps a synchronisation run and its table merge share, on the open book.
namespace SyncSql {

// An identifier in double quotes.
QString quoted(const QString& identifier);
// Runs a prepared query, or the statement sql; false, with the statement and its error logged, when
// it failed.
bool run(QSqlQuery& query);
bool run(QSqlQuery& query, const QString& sql);
// A statement failed: true when the book itself is in trouble (locked, full, unwritable) and the run
// must be undone, false when only that row is at fault and is skipped.
bool isFatal(const QSqlError& error);

} // namespace SyncSql
