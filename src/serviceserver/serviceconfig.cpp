/*
 * Builds a ServiceConfig from defaults derived from baseUrl, then overlays what a JSON file gives.
 * Keys of its "update" object replace or add to the default update record; the file also sets the
 * installer size and script, and panLink. String values have "{base}" replaced by baseUrl. An
 * empty path, an unreadable file or bad JSON leaves the defaults, and bad JSON is also reported on
 * stderr.
 */
#include "serviceserver/serviceconfig.h"

#include <QFile>
#include <QJsonDocument>
#include <cstdio>

#include "protocol/servicepaths.h"

const char* const ServiceConfig::installerPath = "download/quorvane-setup.exe";
const char* const ServiceConfig::panPath = "pan/quorvane.html";
const char* const ServiceConfig::healthPath = "health";

namespace {

// Slightly above the smallest installer the update dialog accepts (5 MiB).
const qint64 defaultInstallerSize = 6 * 1024 * 1024;

// Non-string values, such as numeric version codes, pass unchanged. Every "{base}" is replaced, so
// "{base}x.exe" becomes baseUrl followed by x.exe.
QJsonValue withBase(const QJsonValue& value, const QString& baseUrl)
{
    if (!value.isString())
        return value;
    return value.toString().replace(QLatin1String("{base}"), baseUrl);
}

} // namespace

ServiceConfig ServiceConfig::load(const QString& path, const QString& baseUrl)
{
    ServiceConfig config;
    // By default the update record is the program's own release: nothing newer is offered.
    config.update = QJsonObject {
        { QStringLiteral("vercode"), ServicePaths::VersionCode },
        { QStringLiteral("vername"), QLatin1String(ServicePaths::VersionName) },
        { QStringLiteral("description"), QString() },
        { QStringLiteral("url1"), baseUrl + QLatin1String(installerPath) },
        { QStringLiteral("url2"), QString() },
        { QStringLiteral("panurl"), baseUrl + QLatin1String(panPath) },
        { QStringLiteral("panreg"), QStringLiteral("href=\"(http://[^\"]+\\.exe)\"") },
    };
    config.installerSize = defaultInstallerSize;
    config.panLink = baseUrl + QLatin1String(installerPath);
    if (path.isEmpty())
        return config;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return config;
    QJsonParseError error;
    // A document whose top level is not an object parses without error but yields an empty object,
    // so the defaults stay.
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll(), &error).object();
    if (error.error != QJsonParseError::NoError) {
        std::fprintf(stderr, "quorvane-service: %s: %s\n", qPrintable(path), qPrintable(error.errorString()));
        return config;
    }
    const QJsonObject update = stored.value(QLatin1String("update")).toObject();
    // Set only when "update" has at least one key; a key the file does not give keeps its default.
    config.updateConfigured = !update.isEmpty();
    for (auto it = update.constBegin(); it != update.constEnd(); ++it)
        config.update.insert(it.key(), withBase(it.value(), baseUrl));
    const QJsonObject installer = stored.value(QLatin1String("installer")).toObject();
    const QJsonValue size = installer.value(QLatin1String("size"));
    // A negative or non-numeric size keeps the default; a fraction is truncated, so 7340032.5
    // becomes 7340032.
    if (size.isDouble() && size.toDouble() >= 0)
        config.installerSize = qint64(size.toDouble());
    // A missing script gives an empty string.
    config.installerScript = installer.value(QLatin1String("script")).toString();
    // A panLink that is not a string keeps the default.
    if (stored.value(QLatin1String("panLink")).isString())
        config.panLink = withBase(stored.value(QLatin1String("panLink")), baseUrl).toString();
    return config;
}
