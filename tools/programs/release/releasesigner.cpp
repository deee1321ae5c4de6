/*
 * Makes Ed25519 key pairs from a random 32-byte seed, stores each half as one line of base64 in a
 * new file, reads the secret seed back after checking its file mode, and signs a release digest.
 * The seed is the only secret that is kept. Each time the full key is needed, ExpandedKey derives
 * it and wipes the 64-byte form when it goes out of scope. Every entry point that calls libsodium
 * first runs sodium_init and returns an empty result if that fails.
 */
#include "releasesigner.h"

#include <QFile>
#include <QFileInfo>
#include <sodium.h>

#include "engine/releasedigest.h"
#include "engine/releasesignature.h"

namespace {

// Mode for the secret key file (owner read and write); the public key file adds read for group and
// others.
const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The secret key's seed and the 64-byte form libsodium signs with, wiped when done.
class ExpandedKey {
public:
    // Reads exactly crypto_sign_SEEDBYTES bytes from seed, so every caller checks the size first.
    explicit ExpandedKey(const QByteArray& seed)
    {
        crypto_sign_seed_keypair(publicKey, secretKey, reinterpret_cast<const unsigned char*>(seed.constData()));
    }
    ~ExpandedKey() { sodium_memzero(secretKey, sizeof secretKey); }
    // Copying is refused so that the expanded secret lives in one object, whose destructor wipes
    // it.
    ExpandedKey(const ExpandedKey&) = delete;
    ExpandedKey& operator=(const ExpandedKey&) = delete;

    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
};

// NewOnly makes the open fail when the path already exists, and the permissions are set as the
// file is created. After a short write or a failed flush the partial file is removed, so no
// half-written key stays on disk.
bool writeNewFile(const QString& path, const QByteArray& text, QFileDevice::Permissions permissions, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, permissions)) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    if (file.write(text) != text.size() || !file.flush()) {
        *error = path + QStringLiteral(": ") + file.errorString();
        file.close();
        file.remove();
        return false;
    }
    return true;
}

} // namespace

// If sodium_init fails, the pair comes back empty, and writeKeyPair then rejects it with "no key
// pair could be made".
ReleaseSigner::KeyPair ReleaseSigner::generate()
{
    KeyPair pair;
    if (sodium_init() < 0)
        return pair;
    pair.secretKey.resize(crypto_sign_SEEDBYTES);
    randombytes_buf(pair.secretKey.data(), size_t(pair.secretKey.size()));
    pair.publicKey = publicKeyOf(pair.secretKey);
    return pair;
}

QByteArray ReleaseSigner::publicKeyOf(const QByteArray& secretKey)
{
    // Only a 32-byte seed is expanded; any other size gives an empty key.
    if (secretKey.size() != crypto_sign_SEEDBYTES || sodium_init() < 0)
        return QByteArray();
    const ExpandedKey key(secretKey);
    return QByteArray(reinterpret_cast<const char*>(key.publicKey), sizeof key.publicKey);
}

bool ReleaseSigner::writeKeyPair(
    const KeyPair& pair, const QString& secretPath, const QString& publicPath, QString* error)
{
    if (pair.secretKey.size() != crypto_sign_SEEDBYTES || pair.publicKey.size() != ReleaseSignature::publicKeyBytes) {
        *error = QStringLiteral("no key pair could be made");
        return false;
    }
    // The public path is checked before the secret file is written, so an existing public file
    // stops the run before a lone secret file appears. An existing secret path is caught by
    // NewOnly in writeNewFile.
    if (QFileInfo::exists(publicPath)) {
        *error = publicPath + QStringLiteral(": a file of that name is there");
        return false;
    }
    if (!writeNewFile(secretPath, pair.secretKey.toBase64() + '\n', ownerOnly, error))
        return false;
    if (!writeNewFile(publicPath, pair.publicKey.toBase64() + '\n',
            ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther, error)) {
        // The public file failed, so the secret file written just before is deleted and neither
        // half is left.
        QFile::remove(secretPath);
        return false;
    }
    return true;
}

QByteArray ReleaseSigner::readSecretKey(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return QByteArray();
    }
    const QFileDevice::Permissions others
        = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    // Any read or write bit for group or others rejects the file; for example, mode 640 fails and
    // mode 600 passes.
    if (file.permissions() & others) {
        *error = path
            + QStringLiteral(": others may read or change this secret key; make it the owner's alone (chmod 600)");
        return QByteArray();
    }
    // A seed has the size of a public key: the same one-line base64 form.
    const QByteArray key = ReleaseSignature::publicKeyFromBase64(QString::fromLatin1(file.read(4096)));
    // *error is set when the decoded length is not 32 bytes.
    if (key.size() != crypto_sign_SEEDBYTES)
        *error = path + QStringLiteral(": not a secret key (base64 of 32 bytes on one line)");
    return key;
}

QByteArray ReleaseSigner::sign(const QByteArray& digest, const QByteArray& secretKey)
{
    // Any size mismatch or a libsodium start-up failure returns an empty signature.
    if (digest.size() != ReleaseDigest::bytes || secretKey.size() != crypto_sign_SEEDBYTES || sodium_init() < 0)
        return QByteArray();
    const ExpandedKey key(secretKey);
    QByteArray signature(crypto_sign_BYTES, '\0');
    // Makes a detached 64-byte signature of the digest alone; the length out-parameter is null
    // because crypto_sign_BYTES already fixes the size.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char*>(digest.constData()), static_cast<unsigned long long>(digest.size()),
        key.secretKey);
    return signature;
}
