#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>

// What a client hears when its request would go over a budget.
inline QString BudgetExceededText()
{
    return QStringLiteral("The service is receiving too many large requests at once; please try again in a few minutes.");
}

// A number of bytes shared by everything that takes from it, on any thread: what all
// unfinished requests hold in memory together, or in spooled files. Taking more than is
// left fails, and the caller refuses or waits instead of growing.
class ByteBudget
{
public:
    explicit ByteBudget(qint64 limit) : m_limit(limit) {}
    ByteBudget(const ByteBudget &) = delete;
    ByteBudget &operator=(const ByteBudget &) = delete;

    bool take(qint64 bytes)
    {
        if (bytes <= 0)
            return true;
        qint64 used = m_used.load();
        do {
            if (used + bytes > m_limit)
                return false;
        } while (!m_used.compare_exchange_weak(used, used + bytes));
        return true;
    }
    void give(qint64 bytes)
    {
        if (bytes > 0)
            m_used.fetch_sub(bytes);
    }
    qint64 used() const { return m_used.load(); }
    qint64 limit() const { return m_limit; }

private:
    const qint64 m_limit;
    std::atomic<qint64> m_used{0};
};

// What one holder has taken from a budget; given back when it is dropped.
class BudgetShare
{
public:
    explicit BudgetShare(ByteBudget *budget) : m_budget(budget) {}
    ~BudgetShare() { release(); }
    BudgetShare(const BudgetShare &) = delete;
    BudgetShare &operator=(const BudgetShare &) = delete;

    // Holds exactly bytes from now on; false, holding what it held, when the budget has
    // not that much left.
    bool resize(qint64 bytes)
    {
        if (!m_budget)
            return true;
        if (bytes > m_held && !m_budget->take(bytes - m_held))
            return false;
        if (bytes < m_held)
            m_budget->give(m_held - bytes);
        m_held = bytes;
        return true;
    }
    void release() { resize(0); }
    qint64 held() const { return m_held; }

private:
    ByteBudget *m_budget;
    qint64 m_held = 0;
};
