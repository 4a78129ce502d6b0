#pragma once

#include <QHash>
#include <QString>

#include <sodium.h>

#include <array>
#include <chrono>

// Remembers for a while that a user's password matched the account's stored hash, so
// that a client logging in again (each command is a login) does not pay the slow
// Argon2id check each time. Only a keyed hash of user, stored hash and password is
// kept, under a key made at random for this process; a new stored hash (a changed
// password, a removed account) no longer matches. Used on one thread only.
class LoginCache
{
public:
    using Clock = std::chrono::steady_clock;
    using Tag = std::array<unsigned char, crypto_generichash_BYTES>;

    explicit LoginCache(std::chrono::seconds lifetime = std::chrono::minutes(10), qsizetype capacity = 4096);

    Tag tag(const QString &user, const QString &storedHash, const QString &password) const;
    // True when the tag was remembered for this user within the lifetime.
    bool knows(const QString &user, const Tag &tag, Clock::time_point now = Clock::now()) const;
    // Only after a verification that succeeded.
    void remember(const QString &user, const Tag &tag, Clock::time_point now = Clock::now());
    void forget(const QString &user);

private:
    struct Entry
    {
        Tag tag;
        Clock::time_point expires;
    };
    std::array<unsigned char, crypto_generichash_KEYBYTES> m_key;
    std::chrono::seconds m_lifetime;
    qsizetype m_capacity;
    QHash<QString, Entry> m_entries;
};
