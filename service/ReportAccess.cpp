/*
 * Signs and checks report-link tokens and login-form tokens with one HMAC-SHA256 key, and keeps
 * login sessions in a hash under random ids. A report token is the base64url payload of user,
 * reference and expiry, then a dot, then the payload's MAC. A form token is an expiry, a dot, and
 * a MAC over a prefixed payload holding the form cookie's nonce, so it only verifies when sent
 * with that cookie. If loadKey() is never called, the constructor's random key signs everything
 * until the object is gone.
 */
#include "ReportAccess.h"

#include <QFile>
#include <QList>

#include <sodium.h>

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
// Once this many sessions exist, startSession() removes expired ones and then the ones expiring
// soonest.
constexpr qsizetype kMaxSessions = 10000;

QByteArray randomBytes(qsizetype n)
{
    QByteArray bytes(n, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(n));
    return bytes;
}

} // namespace

ReportAccess::ReportAccess()
{
    // The function-local static runs sodium_init() once per process, before the first random bytes
    // are drawn.
    static const bool ready = sodium_init() >= 0;
    Q_UNUSED(ready);
    m_key = randomBytes(crypto_auth_hmacsha256_KEYBYTES);
}

bool ReportAccess::loadKey(const QString &path, QString *error)
{
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = file.errorString();
            return false;
        }
        // The file holds the key as one base64 line; trimmed() drops the newline written below,
        // and a decoded length other than the HMAC key size is refused.
        const QByteArray key = QByteArray::fromBase64(file.readAll().trimmed());
        if (key.size() != crypto_auth_hmacsha256_KEYBYTES) {
            if (error)
                *error = QStringLiteral("%1 does not hold a key").arg(path);
            return false;
        }
        m_key = key;
        return true;
    }
    const QByteArray key = randomBytes(crypto_auth_hmacsha256_KEYBYTES);
    // NewOnly fails the open if the file appeared after the exists() check, and the new file is
    // readable only by its owner. m_key changes only after the key is written and flushed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(key.toBase64() + '\n') < 0 || !file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    m_key = key;
    return true;
}

QByteArray ReportAccess::mac(const QByteArray &payload) const
{
    QByteArray out(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha256(reinterpret_cast<unsigned char *>(out.data()),
                           reinterpret_cast<const unsigned char *>(payload.constData()), quint64(payload.size()),
                           reinterpret_cast<const unsigned char *>(m_key.constData()));
    return out;
}

QString ReportAccess::issueToken(const QString &user, const QString &reference)
{
    // The expiry is absolute UTC seconds: with the default 600 s lifetime, a token issued at
    // second 1000 carries 1600.
    const qint64 expires = now().toSecsSinceEpoch() + m_tokenLifetime.count();
    // checkToken() accepts only a payload that splits into exactly three lines, so a user or
    // reference containing a newline gives a token that never checks out.
    const QByteArray payload = user.toUtf8() + '\n' + reference.toUtf8() + '\n' + QByteArray::number(expires);
    return QString::fromLatin1(payload.toBase64(kBase64Url) + '.' + mac(payload).toBase64(kBase64Url));
}

std::optional<ReportAccess::Grant> ReportAccess::checkToken(const QString &token) const
{
    // An overlong token is refused before any decoding or hashing.
    if (token.size() > 2048)
        return std::nullopt;
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 2)
        return std::nullopt;
    const auto payloadResult = QByteArray::fromBase64Encoding(parts[0], kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    const auto signatureResult = QByteArray::fromBase64Encoding(parts[1], kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!payloadResult || !signatureResult)
        return std::nullopt;
    const QByteArray *payload = &payloadResult.decoded, *signature = &signatureResult.decoded;
    if (signature->size() != crypto_auth_hmacsha256_BYTES)
        return std::nullopt;
    // The MAC is checked before any field of the payload is read, and the libsodium verify call
    // compares in constant time.
    if (crypto_auth_hmacsha256_verify(reinterpret_cast<const unsigned char *>(signature->constData()),
                                      reinterpret_cast<const unsigned char *>(payload->constData()),
                                      quint64(payload->size()), reinterpret_cast<const unsigned char *>(m_key.constData()))
        != 0)
        return std::nullopt;
    const QList<QByteArray> fields = payload->split('\n');
    if (fields.size() != 3)
        return std::nullopt;
    bool ok = false;
    const qint64 expires = fields[2].toLongLong(&ok);
    // A token counts only while now is strictly before its expiry: at second 1600, a token
    // expiring at 1600 is already refused.
    if (!ok || now().toSecsSinceEpoch() >= expires)
        return std::nullopt;
    return Grant{QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1])};
}

QString ReportAccess::startSession(const QString &user)
{
    const QDateTime at = now();
    // Expired sessions are pruned only here and in sessionUser(), so below the cap they stay in
    // the map until they are looked up.
    if (m_sessions.size() >= kMaxSessions) {
        for (auto it = m_sessions.begin(); it != m_sessions.end();)
            it = it->expires <= at ? m_sessions.erase(it) : std::next(it);
        // Still full: the oldest logins make room.
        while (m_sessions.size() >= kMaxSessions) {
            // A linear scan for the earliest expiry; since every session gets the same lifetime,
            // this removes the oldest login.
            auto oldest = m_sessions.begin();
            for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
                if (it->expires < oldest->expires)
                    oldest = it;
            m_sessions.erase(oldest);
        }
    }
    // 24 random bytes encode to a 32-character base64url id, with no padding.
    const QString id = QString::fromLatin1(randomBytes(24).toBase64(kBase64Url));
    m_sessions.insert(id, {user, at.addSecs(m_sessionLifetime.count())});
    return id;
}

QByteArray ReportAccess::cookieValue(const QByteArray &cookieHeader, const char *name)
{
    const QByteArray prefix = QByteArray(name) + '=';
    // Each semicolon-separated item is trimmed, and the value of the first item starting with
    // "name=" is returned; the result is empty when no item matches.
    for (const QByteArray &raw : cookieHeader.split(';')) {
        const QByteArray item = raw.trimmed();
        if (item.startsWith(prefix))
            return item.mid(prefix.size());
    }
    return {};
}

QString ReportAccess::sessionOf(const QByteArray &cookieHeader) const
{
    return QString::fromLatin1(cookieValue(cookieHeader, kCookieName));
}

namespace {

constexpr qsizetype kFormNonceBytes = 18;

// What a form token signs; its own prefix, so that a form token is never a report token
// nor the other way round.
QByteArray formPayload(const QByteArray &nonce, qint64 expires)
{
    return "login-form\n" + nonce + '\n' + QByteArray::number(expires);
}

bool isFormNonce(const QByteArray &value)
{
    const auto decoded = QByteArray::fromBase64Encoding(value, kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == kFormNonceBytes;
}

} // namespace

ReportAccess::FormToken ReportAccess::issueFormToken(const QByteArray &cookieHeader) const
{
    FormToken form;
    form.cookieValue = cookieValue(cookieHeader, kFormCookieName);
    // The browser's cookie is kept only if it decodes to exactly 18 bytes; otherwise a fresh nonce
    // is made and newCookie tells the caller to set it.
    if (!isFormNonce(form.cookieValue)) {
        form.cookieValue = randomBytes(kFormNonceBytes).toBase64(kBase64Url);
        form.newCookie = true;
    }
    const qint64 expires = now().toSecsSinceEpoch() + m_formLifetime.count();
    // The token carries only the expiry and the MAC; the nonce comes back in the cookie, and
    // checkFormToken() rebuilds the same payload from the two.
    form.token = QString::number(expires) + QLatin1Char('.')
        + QString::fromLatin1(mac(formPayload(form.cookieValue, expires)).toBase64(kBase64Url));
    return form;
}

bool ReportAccess::checkFormToken(const QString &token, const QByteArray &cookieHeader) const
{
    const QByteArray nonce = cookieValue(cookieHeader, kFormCookieName);
    if (token.size() > 256 || !isFormNonce(nonce))
        return false;
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 2)
        return false;
    bool ok = false;
    const qint64 expires = parts[0].toLongLong(&ok);
    const qint64 at = now().toSecsSinceEpoch();
    // An expiry further ahead than one form lifetime is refused as well; a token from
    // issueFormToken() never carries one.
    if (!ok || at >= expires || expires - at > m_formLifetime.count())
        return false;
    const auto signature = QByteArray::fromBase64Encoding(parts[1], kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || signature.decoded.size() != crypto_auth_hmacsha256_BYTES)
        return false;
    const QByteArray payload = formPayload(nonce, expires);
    return crypto_auth_hmacsha256_verify(reinterpret_cast<const unsigned char *>(signature.decoded.constData()),
                                         reinterpret_cast<const unsigned char *>(payload.constData()), quint64(payload.size()),
                                         reinterpret_cast<const unsigned char *>(m_key.constData()))
        == 0;
}

std::optional<QString> ReportAccess::sessionUser(const QByteArray &cookieHeader)
{
    const QString id = sessionOf(cookieHeader);
    if (id.isEmpty())
        return std::nullopt;
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return std::nullopt;
    // An expired session is erased as soon as it is met here.
    if (it->expires <= now()) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    return it->user;
}

void ReportAccess::endSession(const QByteArray &cookieHeader)
{
    // Removing an id that is absent, or empty, leaves the map unchanged.
    m_sessions.remove(sessionOf(cookieHeader));
}
