/*
 * Issues, checks and uses up per-user password reset codes. issue() first drops stale entries,
 * then applies the hourly cap through the issued deque, draws 16 random bytes as a 32-character
 * hex code and keeps only that code's keyed hash and its expiry. valid() hashes the offered code
 * the same way and compares the two in constant time. redeem() calls valid(), then expires the
 * entry and wipes its tag. The key is random for each object, so no tag made before a restart can
 * ever match.
 */
#include "PasswordReset.h"

#include <QByteArray>

PasswordResets::PasswordResets(std::chrono::seconds lifetime, int perHour) : m_lifetime(lifetime), m_perHour(perHour)
{
    if (sodium_init() < 0)
        qFatal("libsodium cannot be initialised");
    crypto_generichash_keygen(m_key.data());
}

PasswordResets::Tag PasswordResets::tag(const QString &user, const QString &code) const
{
    // The NUL byte keeps "ab" with "c" apart from "a" with "bc". Trimming and lower-casing let a
    // pasted code with spaces or capital hex still match the lower-case hex that issue() produced.
    const QByteArray bytes = user.toUtf8() + '\0' + code.trimmed().toLower().toUtf8();
    Tag out;
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bytes.constData()),
                       quint64(bytes.size()), m_key.data(), m_key.size());
    return out;
}

std::optional<QString> PasswordResets::issue(const QString &user, Clock::time_point now)
{
    // Codes of users gone quiet are dropped, so that made-up names do not pile up.
    m_pending.removeIf([now](const auto &entry) {
        // An entry goes only once its code has expired and its last send is an hour old, so
        // pruning never resets a user's hourly count.
        return entry.value().expires <= now && (entry.value().issued.empty() || now - entry.value().issued.back() >= std::chrono::hours(1));
    });
    Pending &p = m_pending[user];
    while (!p.issued.empty() && now - p.issued.front() >= std::chrono::hours(1))
        p.issued.pop_front();
    if (int(p.issued.size()) >= m_perHour)
        return std::nullopt;
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    const QString code = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex());
    p.tag = tag(user, code);
    p.expires = now + m_lifetime;
    p.issued.push_back(now);
    return code;
}

bool PasswordResets::valid(const QString &user, const QString &code, Clock::time_point now) const
{
    const auto it = m_pending.constFind(user);
    if (it == m_pending.cend() || now >= it->expires || code.trimmed().isEmpty())
        return false;
    const Tag given = tag(user, code);
    return sodium_memcmp(given.data(), it->tag.data(), given.size()) == 0;
}

bool PasswordResets::redeem(const QString &user, const QString &code, Clock::time_point now)
{
    if (!valid(user, code, now))
        return false;
    Pending &p = m_pending[user];
    p.expires = now;   // used up; the count of codes sent this hour stays
    sodium_memzero(p.tag.data(), p.tag.size());
    return true;
}
