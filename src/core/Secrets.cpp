/*
 * Stores secrets encrypted with libsodium's secretbox under one per-user key, and still reads the
 * older filler-character encoding. userKey looks the key up in a cache keyed by key-file path,
 * then in the desktop keychain (skipped when ORBELLE_HOME is set), then in the key file. Otherwise
 * it generates a key and keeps it in the keychain when the store answered, else in the file.
 * ProtectSecret writes the nonce, then the MAC and ciphertext, base64-encoded behind the prefix;
 * RevealSecret undoes that layout and passes values without the prefix to the older decoding or
 * returns them unchanged.
 */
#include "core/Secrets.h"

#include "core/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QTimer>

#include <qt6keychain/keychain.h>
#include <sodium.h>

#include <cmath>
#include <optional>

QString EncodePassword(const QString &password)
{
    QString encoded;
    // Each character gets three fillers, so the result is four times the input length.
    encoded.reserve(password.size() * 4);
    auto *random = QRandomGenerator::global();
    for (const QChar c : password) {
        // bounded excludes its upper bound, which gives the 50-130 and 50-150 ranges.
        encoded += QChar(random->bounded(50, 131));
        encoded += QChar(random->bounded(50, 151));
        encoded += QChar(random->bounded(50, 151));
        encoded += c;
    }
    return encoded;
}

QString DecodePassword(const QString &encoded)
{
    // A 10-character text gives 2.5, rounded to 2, so indexes 3 and 7 are kept; a 6-character text
    // gives 1.5, rounded to 2, but index 7 is out of range so only index 3 is read.
    const auto count = static_cast<qsizetype>(std::nearbyint(encoded.size() / 4.0));  // halves to even
    QString decoded;
    for (qsizetype i = 1; i <= count && 4 * i - 1 < encoded.size(); ++i)
        decoded += encoded[4 * i - 1];
    return decoded;
}

namespace {

using Key = QByteArray;
const QString kKeychainService = QStringLiteral("Orbelle");
const QString kKeychainEntry = QStringLiteral("secret-key");
constexpr int kKeychainTimeoutMs = 3000;

// A secret store that does not answer (no session bus, a locked store waiting for a
// password prompt nobody sees) must not hang the program.
template <typename Job>
bool runKeychainJob(Job &job)
{
    // Without an application object there is no event loop to deliver the job's signal, so the
    // store counts as not answering.
    if (!QCoreApplication::instance())
        return false;
    QEventLoop loop;
    bool finished = false;
    // Only this lambda sets finished; a quit from the timer leaves it false and reports a timeout.
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] { finished = true; loop.quit(); });
    QTimer::singleShot(kKeychainTimeoutMs, &loop, &QEventLoop::quit);
    // The job lives on the caller's stack, so the library must not delete it.
    job.setAutoDelete(false);
    job.start();
    // The job may already have finished inside start(); checking first avoids waiting out the
    // timeout.
    if (!finished)
        loop.exec();
    return finished;
}

// The desktop's secret store, unless ORBELLE_HOME relocates everything (tests).
bool keychainWanted()
{
    return qEnvironmentVariableIsEmpty("ORBELLE_HOME");
}

std::optional<Key> readKeychainKey(bool *storeAnswers)
{
    QKeychain::ReadPasswordJob job(kKeychainService);
    job.setKey(kKeychainEntry);
    *storeAnswers = runKeychainJob(job)
        && (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound);
    // An entry of the wrong length counts as no key, which sends userKey on to the key file.
    if (!*storeAnswers || job.error() != QKeychain::NoError || job.binaryData().size() != crypto_secretbox_KEYBYTES)
        return std::nullopt;
    return job.binaryData();
}

bool writeKeychainKey(const Key &key)
{
    QKeychain::WritePasswordJob job(kKeychainService);
    job.setKey(kKeychainEntry);
    job.setBinaryData(key);
    return runKeychainJob(job) && job.error() == QKeychain::NoError;
}

std::optional<Key> readKeyFile()
{
    QFile file(SecretKeyFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reading one byte more than a key lets the size check reject a longer file.
    const Key key = file.read(crypto_secretbox_KEYBYTES + 1);
    if (key.size() != crypto_secretbox_KEYBYTES)
        return std::nullopt;
    return key;
}

bool writeKeyFile(const Key &key)
{
    QDir().mkpath(QFileInfo(SecretKeyFilePath()).absolutePath());
    QFile file(SecretKeyFilePath());
    // NewOnly fails if the file exists, so a key written by another process is never overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    return file.write(key) == key.size() && file.flush();
}

// The per-user key: found in the secret store or the key file, else made and kept in
// whichever of the two is there.
Key userKey()
{
    static QHash<QString, Key> keys;  // per key file, since tests move ORBELLE_HOME
    const QString id = SecretKeyFilePath();
    if (const auto it = keys.constFind(id); it != keys.cend())
        return *it;

    bool storeAnswers = false;
    std::optional<Key> key = keychainWanted() ? readKeychainKey(&storeAnswers) : std::nullopt;
    if (!key)
        key = readKeyFile();
    if (!key) {
        Key fresh(crypto_secretbox_KEYBYTES, Qt::Uninitialized);
        crypto_secretbox_keygen(reinterpret_cast<unsigned char *>(fresh.data()));
        // The file is written only when the store did not answer or refused the write.
        const bool kept = (storeAnswers && writeKeychainKey(fresh)) || writeKeyFile(fresh);
        // Another process may have written the key file first: use theirs.
        key = kept ? std::optional<Key>(fresh) : readKeyFile();
        // If neither a write nor the reread works, the fresh key is still cached and used until
        // the program exits.
        if (!key)
            key = fresh;
    }
    keys.insert(id, *key);
    return *key;
}

bool sodiumReady()
{
    // sodium_init runs only once; a negative result makes both encryption and decryption give up.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

QString SecretKeyFilePath()
{
    return QFileInfo(SettingsFilePath(kProductName)).absolutePath() + QStringLiteral("/secret.key");
}

bool IsProtectedSecret(const QString &stored)
{
    return stored.startsWith(kProtectedSecretPrefix);
}

QString ProtectSecret(const QString &secret)
{
    // An empty secret is stored as empty text, not in the encrypted form.
    if (secret.isEmpty() || !sodiumReady())
        return QString();
    const Key key = userKey();
    const QByteArray plain = secret.toUtf8();
    // With libsodium's secretbox sizes, a 5-byte UTF-8 secret gives 24 + 16 + 5 = 45 bytes.
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(plain.constData()),
                          plain.size(), nonce, reinterpret_cast<const unsigned char *>(key.constData()));
    return kProtectedSecretPrefix + QString::fromLatin1(sealed.toBase64());
}

QString RevealSecret(const QString &stored, OlderSecretForm older, bool *ok)
{
    if (ok)
        *ok = true;
    // Values without the prefix leave ok set to true.
    if (!IsProtectedSecret(stored))
        return older == OlderSecretForm::Encoded ? DecodePassword(stored) : stored;
    const QByteArray sealed = QByteArray::fromBase64(stored.mid(kProtectedSecretPrefix.size()).toLatin1());
    const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Data shorter than nonce plus MAC cannot be opened and fails just like a wrong key or altered
    // bytes.
    if (sodiumReady() && sealed.size() >= overhead) {
        const Key key = userKey();
        QByteArray plain(sealed.size() - overhead, Qt::Uninitialized);
        const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.constData());
        // The length passed includes the MAC, which is checked before any plain text is accepted.
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                       sealed.size() - crypto_secretbox_NONCEBYTES, nonce,
                                       reinterpret_cast<const unsigned char *>(key.constData())) == 0)
            return QString::fromUtf8(plain);
    }
    if (ok)
        *ok = false;
    return QString();
}
