#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

// Limits per destination domain, as mailbox providers expect of a bulk sender: how many
// delivery connections carry mail for one domain at once, and how many messages go to it
// per clock minute. 0: no limit.
struct DomainLimits
{
    int maxConnections = 4;
    int perMinute = 600;
};

// Decides, recipient by recipient, what a delivery thread may take into its next batch.
// A thread delivers its batch over one connection, so a domain's connections are the
// threads holding some of its recipients. Used from the queue's thread only.
class DomainThrottle
{
public:
    explicit DomainThrottle(DomainLimits limits = {}) : m_limits(limits) {}

    // Empty when the recipient may go with worker's batch now (and is counted); else the
    // time (seconds since the epoch) to put it off to.
    std::optional<qint64> admit(const QString &address, int worker, qint64 nowSeconds);
    // The worker's batch is done: its connections count no more.
    void release(int worker);
    // The domains whose minute filled up since the last call, with the next minute's
    // start: all their waiting recipients can be put off at once.
    QHash<QString, qint64> takeFullDomains() { return std::exchange(m_full, {}); }

    static QString domainOf(const QString &address);

private:
    struct Minute
    {
        qint64 minute = -1;
        int count = 0;
    };
    DomainLimits m_limits;
    QHash<QString, Minute> m_minutes;
    QHash<QString, QSet<int>> m_holders;
    QHash<int, QSet<QString>> m_held;
    QHash<QString, qint64> m_full;
};
