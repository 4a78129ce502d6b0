#include "tabledb/PageReadAhead.h"

#include <QtGlobal>

PageReadAhead::~PageReadAhead()
{
    Q_ASSERT(!m_thread.joinable());
}

void PageReadAhead::startThread()
{
    m_thread = std::thread([this] { run(); });
}

void PageReadAhead::stopThread()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

bool PageReadAhead::request(qint64 start, const std::vector<qint64> &keys, quint64 tag)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_broken || m_state == State::Asked || m_state == State::Reading)
            return false;
        m_start = start;
        m_keys = keys;
        m_tag = tag;
        m_ok = false;
        m_state = State::Asked;
    }
    m_changed.notify_all();
    return true;
}

bool PageReadAhead::take(qint64 start, qint64 count, quint64 tag, std::vector<QList<QVariant>> &rows,
                         std::vector<char> &present, std::vector<qint64> &again)
{
    std::unique_lock lock(m_mutex);
    if (m_state == State::Idle || m_start != start || qint64(m_keys.size()) != count || m_tag != tag)
        return false;
    m_changed.wait(lock, [this] { return m_state == State::Done; });
    m_state = State::Idle;
    if (!m_ok)
        return false;
    // The caller's rows come back for the next page: their lists are filled in place.
    rows.swap(m_rows);
    present.swap(m_present);
    again.swap(m_again);
    return true;
}

void PageReadAhead::drop()
{
    std::lock_guard lock(m_mutex);
    if (m_state == State::Asked || m_state == State::Done)
        m_state = State::Idle;
}

void PageReadAhead::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || m_state == State::Asked; });
        if (m_stop)
            break;
        m_state = State::Reading;
        lock.unlock();
        bool ok = isConnected() || connect();
        const bool broken = !ok;
        if (ok) {
            m_rows.resize(m_keys.size());
            m_present.assign(m_keys.size(), 0);
            m_again.clear();
            ok = readPage(m_start, m_keys, m_rows, m_present, m_again);
        }
        // A connection the server dropped meanwhile (an idle list) is opened again next time.
        if (!ok && !broken)
            disconnect();
        lock.lock();
        m_ok = ok;
        m_broken = m_broken || broken;
        m_state = State::Done;
        m_changed.notify_all();
    }
    lock.unlock();
    disconnect();
}
