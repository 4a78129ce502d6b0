#pragma once

#include <QHash>
#include <QString>

#include <sodium.h>

#include <array>
#include <chrono>
#include <deque>
#include <optional>

// One-time codes for resetting an account's password. A code is mailed to the account's
// own address; the password changes only when the code comes back through the reset
// page, so that knowing a user name and its address is not enough to change it. Only a
// keyed hash of each code is kept, in memory: a restart forgets the codes (the owner
// asks again). Used on one thread only.
class PasswordResets
{
public:
    using Clock = std::chrono::steady_clock;

    explicit PasswordResets(std::chrono::seconds lifetime = std::chrono::hours(1), int perHour = 3);

    // A new code for the user, replacing any earlier one; none once the user was sent
    // perHour codes within the last hour, so that the owner's mailbox cannot be flooded.
    std::optional<QString> issue(const QString &user, Clock::time_point now = Clock::now());
    // True when code is the user's current code and has not expired.
    bool valid(const QString &user, const QString &code, Clock::time_point now = Clock::now()) const;
    // As valid(), and the code is used up.
    bool redeem(const QString &user, const QString &code, Clock::time_point now = Clock::now());
    std::chrono::seconds lifetime() const { return m_lifetime; }

private:
    using Tag = std::array<unsigned char, crypto_generichash_BYTES>;
    Tag tag(const QString &user, const QString &code) const;
    struct Pending
    {
        Tag tag;
        Clock::time_point expires;
        std::deque<Clock::time_point> issued;   // within the last hour
    };
    std::array<unsigned char, crypto_generichash_KEYBYTES> m_key;
    std::chrono::seconds m_lifetime;
    int m_perHour;
    QHash<QString, Pending> m_pending;
};
