#include "DomainThrottle.h"

QString DomainThrottle::domainOf(const QString &address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? QString() : address.mid(at + 1).trimmed().toLower();
}

std::optional<qint64> DomainThrottle::admit(const QString &address, int worker, qint64 nowSeconds)
{
    const QString domain = domainOf(address);
    QSet<int> &holders = m_holders[domain];
    // Another connection may open to the domain once one closes; a second is soon enough.
    if (m_limits.maxConnections > 0 && !holders.contains(worker) && holders.size() >= m_limits.maxConnections)
        return nowSeconds + 1;
    const qint64 minute = nowSeconds / 60;
    Minute &m = m_minutes[domain];
    if (m.minute != minute) {
        m.minute = minute;
        m.count = 0;
    }
    if (m_limits.perMinute > 0 && m.count >= m_limits.perMinute) {
        m_full.insert(domain, (minute + 1) * 60);
        return (minute + 1) * 60;
    }
    ++m.count;
    holders.insert(worker);
    m_held[worker].insert(domain);
    // Domains of past minutes are dropped now and then, so the table stays small.
    if (m_minutes.size() > 4096) {
        for (auto it = m_minutes.begin(); it != m_minutes.end();)
            it = it->minute < minute ? m_minutes.erase(it) : std::next(it);
    }
    return std::nullopt;
}

void DomainThrottle::release(int worker)
{
    for (const QString &domain : m_held.take(worker)) {
        auto it = m_holders.find(domain);
        if (it == m_holders.end())
            continue;
        it->remove(worker);
        if (it->isEmpty())
            m_holders.erase(it);
    }
}
