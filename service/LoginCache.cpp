/*
 * Turns a user, the account's stored hash and a password into a keyed tag, and keeps at most one
 * tag per user with an expiry time. A tag only matches one made by the same object, whose key is
 * random.
 */
#include "LoginCache.h"

#include <QByteArray>

LoginCache::LoginCache(std::chrono::seconds lifetime, qsizetype capacity)
    : m_lifetime(lifetime), m_capacity(std::max<qsizetype>(1, capacity))
{
    // The library must be set up before the key is drawn or any hashing is done; if that fails no
    // tag can be made, so the process stops.
    if (sodium_init() < 0)
        qFatal("libsodium cannot be initialised");
    crypto_generichash_keygen(m_key.data());
}

LoginCache::Tag LoginCache::tag(const QString &user, const QString &storedHash, const QString &password) const
{
    crypto_generichash_state state;
    crypto_generichash_init(&state, m_key.data(), m_key.size(), crypto_generichash_BYTES);
    // Each piece after its length, so that no two different triples run together alike.
    const auto feed = [&state](QByteArray bytes) {
        const quint64 length = quint64(bytes.size());
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(&length), sizeof length);
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(bytes.constData()), length);
        // The lambda's copy holds the password's bytes on the third call, so it is wiped before it
        // is freed.
        sodium_memzero(bytes.data(), size_t(bytes.size()));
    };
    feed(user.toUtf8());
    feed(storedHash.toUtf8());
    feed(password.toUtf8());
    Tag out;
    crypto_generichash_final(&state, out.data(), out.size());
    return out;
}

bool LoginCache::knows(const QString &user, const Tag &tag, Clock::time_point now) const
{
    const auto it = m_entries.constFind(user);
    // An expired entry stays stored but counts as unknown; sodium_memcmp takes the same time
    // wherever the tags differ.
    return it != m_entries.cend() && now < it->expires && sodium_memcmp(it->tag.data(), tag.data(), tag.size()) == 0;
}

void LoginCache::remember(const QString &user, const Tag &tag, Clock::time_point now)
{
    // A user already stored is overwritten in place, so only a new user can push past capacity.
    // With 4096 live entries, expired ones go first, and if none had expired the whole table is
    // emptied.
    if (m_entries.size() >= m_capacity && !m_entries.contains(user)) {
        m_entries.removeIf([now](const auto &entry) { return entry.value().expires <= now; });
        if (m_entries.size() >= m_capacity)
            m_entries.clear();   // many accounts at once: they pay the full check again
    }
    m_entries.insert(user, {tag, now + m_lifetime});
}

void LoginCache::forget(const QString &user)
{
    m_entries.remove(user);
}
