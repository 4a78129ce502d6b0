#pragma once

#include <QHash>
#include <QString>

#include <chrono>

// How quickly waits grow, and how much is remembered (see LoginThrottle).
struct LoginThrottlePolicy
{
    int freePeerFailures = 5;
    std::chrono::milliseconds firstPeerWait = std::chrono::milliseconds(1000);
    std::chrono::milliseconds maxPeerWait = std::chrono::minutes(15);
    int freeAccountFailures = 5;
    std::chrono::milliseconds firstAccountHold = std::chrono::milliseconds(250);
    std::chrono::milliseconds maxAccountHold = std::chrono::milliseconds(2000);
    // Failures older than this are forgotten, once any wait they caused is over.
    std::chrono::milliseconds memory = std::chrono::minutes(30);
    qsizetype maxTracked = 10000;   // peers and accounts each
};

// Slows password guessing. Failed logins are counted per peer address and per account:
// - a peer address past a few failures must wait before its next login is checked, and
//   the wait doubles with each further failure (up to maxPeerWait); its logins before
//   then are refused without a check;
// - an account past a few failures has each of its checks held back a little, growing
//   only to maxAccountHold, so that strangers guessing from many addresses slow the owner
//   down by that much at most and never lock the owner out.
// A login that succeeds forgives the failures its peer made on that account (a mistyped
// password), not those on other accounts, which a guesser could otherwise wipe out with
// a login of its own. Used on one thread only.
class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;
    using Millis = std::chrono::milliseconds;

    using Policy = LoginThrottlePolicy;

    struct Admission
    {
        bool refused = false;
        Millis wait{0};   // refused: how long the peer still has to wait; else how long to hold the check
    };

    explicit LoginThrottle(Policy policy = {});

    Admission admit(const QString &peer, const QString &user, Clock::time_point now = Clock::now());
    void failed(const QString &peer, const QString &user, Clock::time_point now = Clock::now());
    void succeeded(const QString &peer, const QString &user);

private:
    struct Peer
    {
        int failures = 0;
        QHash<QString, int> byAccount;   // what a later success on that account forgives
        Clock::time_point last;
        Clock::time_point blockedUntil;
    };
    struct AccountRecord
    {
        int failures = 0;
        Clock::time_point last;
    };
    static Millis doubled(Millis first, int times, Millis cap);
    void prune(Clock::time_point now);

    Policy m_policy;
    QHash<QString, Peer> m_peers;
    QHash<QString, AccountRecord> m_accounts;
};
