#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>

// What a book and the web service exchange in a synchronisation, named once for both sides.
namespace SyncProtocol {

// The synchronised tables by their names on the wire, in the order a change set lists them (the
// bills first). In a book each is "tbl_<name>", with its deletions in "tbl_<name>_deleted".
const QStringList& tables();
// The columns of a synchronised table as the service keeps and sends them (id first, version last);
// empty for any other name.
const QStringList& columns(const QString& table);
// The book's table of a synchronised table, and the one that keeps its deletions.
QString bookTable(const QString& table);
QString deletedTable(const QString& table);

// The last synchronisation time of a book that was never synchronised: its default records are older.
inline constexpr QLatin1String NeverSynchronised("2008-08-08 08:08:08");

// The fields of the forms posted to the service.
namespace Field {
inline constexpr QLatin1String Version("version");
inline constexpr QLatin1String Username("username");
inline constexpr QLatin1String Password("password");
inline constexpr QLatin1String SyncTime("sync_time");
inline constexpr QLatin1String ClientTime("client_time");
inline constexpr QLatin1String Data("data");
inline constexpr QLatin1String Email("email");
inline constexpr QLatin1String Subject("subject");
inline constexpr QLatin1String Content("content");
} // namespace Field

// The keys of a table's entry in a change set, of the sign-in's answer and of the service's error object.
namespace Key {
inline constexpr QLatin1String TableName("table_name");
inline constexpr QLatin1String UpdateColumns("update_columns");
inline constexpr QLatin1String UpdateData("update_data");
inline constexpr QLatin1String DeleteColumns("delete_columns");
inline constexpr QLatin1String DeleteData("delete_data");
inline constexpr QLatin1String UserId("id");
inline constexpr QLatin1String Message("message");
inline constexpr QLatin1String Error("error");
} // namespace Key

// The service's error code for a sign-in refused unchecked, too many wrong passwords having come for
// the name or from the address lately; its message says when to try again.
inline constexpr int TooManyAttempts = 6;

} // namespace SyncProtocol
