/*
 * Counts failed logins per peer and per account and turns the counts into waits. admit refuses a
 * peer whose block still runs, or returns a hold for the account; failed raises both counts and
 * sets the peer's block; succeeded forgives what that peer failed on that account. A record quiet
 * for the memory window starts again from zero, and prune bounds both tables before each failure
 * is recorded.
 */
#include "LoginThrottle.h"

#include <algorithm>
#include <utility>
#include <vector>

LoginThrottle::LoginThrottle(Policy policy) : m_policy(policy)
{
}

// Returns first doubled times-1 times, capped: with first 1000 ms and times 3 the result is 4000
// ms. Zero or fewer times means no wait. The loop stops at the cap so that large counts cannot
// overflow.
LoginThrottle::Millis LoginThrottle::doubled(Millis first, int times, Millis cap)
{
    if (times <= 0)
        return Millis(0);
    Millis wait = first;
    for (int i = 1; i < times && wait < cap; ++i)
        wait *= 2;
    return std::min(wait, cap);
}

LoginThrottle::Admission LoginThrottle::admit(const QString &peer, const QString &user, Clock::time_point now)
{
    Admission a;
    const auto p = m_peers.constFind(peer);
    if (p != m_peers.cend() && now < p->blockedUntil) {
        a.refused = true;
        // Rounded up, so a caller that waits exactly this long is not refused again.
        a.wait = std::chrono::ceil<Millis>(p->blockedUntil - now);
        return a;
    }
    const auto account = m_accounts.constFind(user);
    // With the defaults, the 6th failure gives a 250 ms hold, the 8th 1000 ms, and from the 9th on
    // the 2000 ms cap.
    if (account != m_accounts.cend() && now - account->last < m_policy.memory)
        a.wait = doubled(m_policy.firstAccountHold, account->failures - m_policy.freeAccountFailures,
                         m_policy.maxAccountHold);
    return a;
}

void LoginThrottle::failed(const QString &peer, const QString &user, Clock::time_point now)
{
    prune(now);
    Peer &p = m_peers[peer];
    // A peer whose block is still running keeps its count, so its next failure doubles the wait
    // further.
    if (now - p.last >= m_policy.memory && now >= p.blockedUntil)
        p = Peer();
    ++p.failures;
    // A peer guessing over many accounts forgives nothing past the first few it tried.
    if (p.byAccount.contains(user) || p.byAccount.size() < 16)
        ++p.byAccount[user];
    p.last = now;
    // With the defaults, the 6th failure blocks for 1000 ms and the 7th for 2000 ms.
    const Millis wait = doubled(m_policy.firstPeerWait, p.failures - m_policy.freePeerFailures, m_policy.maxPeerWait);
    if (wait > Millis(0))
        p.blockedUntil = now + wait;

    AccountRecord &a = m_accounts[user];
    if (now - a.last >= m_policy.memory)
        a = AccountRecord();
    ++a.failures;
    a.last = now;
}

void LoginThrottle::succeeded(const QString &peer, const QString &user)
{
    m_accounts.remove(user);
    const auto p = m_peers.find(peer);
    if (p == m_peers.end())
        return;
    // take reads and removes the per-account count, so a second success on that account forgives
    // nothing more.
    p->failures -= p->byAccount.take(user);
    if (p->failures <= 0)
        m_peers.erase(p);
    // A wait already running is served out: the success came after it.
}

void LoginThrottle::prune(Clock::time_point now)
{
    const auto stale = [&](Clock::time_point last, Clock::time_point until) {
        return now - last >= m_policy.memory && now >= until;
    };
    // Work is done only once a table has reached maxTracked.
    if (m_peers.size() >= m_policy.maxTracked) {
        m_peers.removeIf([&](const auto &entry) { return stale(entry.value().last, entry.value().blockedUntil); });
        // Too many at once to keep: the oldest half goes, waits and all.
        if (m_peers.size() >= m_policy.maxTracked) {
            std::vector<std::pair<Clock::time_point, QString>> byAge;
            for (auto it = m_peers.cbegin(); it != m_peers.cend(); ++it)
                byAge.emplace_back(it->last, it.key());
            // nth_element moves the entries with the oldest last times in front of half; those are
            // dropped, so 10000 peers become 5000.
            const auto half = byAge.begin() + qsizetype(byAge.size() / 2);
            std::nth_element(byAge.begin(), half, byAge.end());
            for (auto it = byAge.begin(); it != half; ++it)
                m_peers.remove(it->second);
        }
    }
    if (m_accounts.size() >= m_policy.maxTracked) {
        // An account has no block, so a default time point stands in for one that has already
        // passed.
        m_accounts.removeIf([&](const auto &entry) { return stale(entry.value().last, {}); });
        if (m_accounts.size() >= m_policy.maxTracked)
            m_accounts.clear();   // many names tried at once: each starts its count again
    }
}
