/*
 * Asks the service for its latest release record, reads its fields into an MVersion and decides
 * whether that release is offered. To be offered, a release must be newer than the running build
 * and carry a digest and signature that can be decoded.
 */
#include "engine/updatecheck.h"

#include <QVariantMap>
#include <cmath>
#include <limits>

#include "data/constants.h"
#include "data/mversion.h"
#include "engine/httphelper.h"
#include "engine/json.h"
#include "engine/releasedigest.h"
#include "engine/releasesignature.h"
#include "protocol/servicepaths.h"
#include "engine/synclogging.h"

UpdateCheck::UpdateCheck(QObject* parent)
    : QObject(parent)
{
}

void UpdateCheck::request()
{
    // Each call makes a new helper owned by this object; its finished signal leads to answered.
    auto* http = new HttpHelper(this);
    connect(http, &HttpHelper::finished, this, &UpdateCheck::answered);
    http->get(Constants::getBaseUrl() + ServicePaths::Version);
}

void UpdateCheck::read(const QString& text, MVersion* version)
{
    // A key the map lacks reads as an empty text, and a vercode that is not a whole number reads
    // as 0.
    const QVariantMap map = JSON::getInstance()->parseMap(text);
    version->description = map.value(QStringLiteral("description")).toString();
    version->vername = map.value(QStringLiteral("vername")).toString();
    version->vercode = versionCode(map.value(QStringLiteral("vercode")));
    version->url1 = map.value(QStringLiteral("url1")).toString();
    version->url2 = map.value(QStringLiteral("url2")).toString();
    version->panurl = map.value(QStringLiteral("panurl")).toString();
    version->panreg = map.value(QStringLiteral("panreg")).toString();
    version->sha256 = map.value(QStringLiteral("sha256")).toString();
    version->signature = map.value(QStringLiteral("signature")).toString();
}

int UpdateCheck::versionCode(const QVariant& value)
{
    // A decimal text gives its number: "39" is 39 and "39a" is 0. Anything that is neither a text
    // nor a double, such as a bool or null, is 0.
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const int code = value.toString().toInt(&ok, 10);
        return ok ? code : 0;
    }
    if (value.typeId() != QMetaType::Double)
        return 0;
    // Only a whole number that fits: 39.5 or 1e20 is no release number.
    const double number = value.toDouble();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()
        || number != std::trunc(number))
        return 0;
    return static_cast<int>(number);
}

bool UpdateCheck::isNewer(const MVersion& version)
{
    return version.vercode > Constants::getInstance()->getVersionCode();
}

bool UpdateCheck::isOffered(const MVersion& version)
{
    if (!isNewer(version))
        return false;
    // Only decodability is checked here, digest first, so the warning names the first field that
    // failed.
    const char* missing = nullptr;
    if (ReleaseDigest::fromHex(version.sha256).isEmpty())
        missing = "sha256";
    else if (ReleaseSignature::fromBase64(version.signature).isEmpty())
        missing = "signature";
    if (!missing)
        return true;
    qCWarning(lcSync).noquote() << QStringLiteral("update: release %1 not offered: its record has no valid \"%2\"")
                                       .arg(version.vercode)
                                       .arg(QLatin1String(missing));
    return false;
}
