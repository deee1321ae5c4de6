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
} // namespace ServicePaths
