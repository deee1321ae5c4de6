#pragma once

#include <QString>

// The web service's addresses, relative to Constants::getBaseUrl().
namespace ServicePaths {
inline const QString UserId = QStringLiteral("sync/userid.php");
inline const QString Sync = QStringLiteral("sync/syncpc2.php");
inline const QString Version = QStringLiteral("client/pc.php");
inline const QString Feedback = QStringLiteral("client/feedback.php");

// The port on 127.0.0.1 that quorvane-service listens on unless told otherwise, and that a program
// run from its build folder asks.
inline constexpr quint16 DevelopmentPort = 8098;
// The port of the service an installed program asks (the systemd unit's --port says it once more).
inline constexpr quint16 PublicPort = 8099;

// The release of the program, and of the service built beside it: the version the window's title
// shows, and the code an update record is compared by.
inline constexpr int VersionCode = 38;
inline constexpr char VersionName[] = "1.6";
} // namespace ServicePaths
