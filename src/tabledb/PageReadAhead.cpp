/*
 * Runs page reads on a worker thread for a walk over a record set, one page at a time. The caller
 * asks with request, collects the result with take, or abandons it with drop. A small state
 * machine under m_mutex (Idle, Asked, Reading, Done) hands the page's keys to the thread and its
 * rows back. readInPieces splits a page's keys into consecutive runs and fixed-size lists for
 * readPage to fetch.
 */
#include "tabledb/PageReadAhead.h"

#include "tabledb/KeyedPageCursor.h"

#include <QtGlobal>

#include <algorithm>

PageReadAhead::~PageReadAhead()
{
    // The derived class must call stopThread in its own destructor, since run calls its virtual
    // methods.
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
        // m_stop is set under the lock so the thread cannot miss it between checking and waiting.
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

bool PageReadAhead::request(qint64 start, const std::vector<qint64> &keys, quint64 tag)
{
    {
        std::lock_guard lock(m_mutex);
        // A connection that failed once marks the read-ahead broken, and every later request is
        // refused. A request is also refused while one is still pending or being read.
        if (m_broken || m_state == State::Asked || m_state == State::Reading)
            return false;
        m_start = start;
        // The fields are written only while the thread is not reading, which is why run can use
        // them after unlocking.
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
    // A take must name exactly the start, key count and tag of the last request, or it gets
    // nothing and the result stays where it is.
    if (m_state == State::Idle || m_start != start || qint64(m_keys.size()) != count || m_tag != tag)
        return false;
    // May block until the thread finishes the page; afterwards the slot is Idle for the next
    // request.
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
        // A failed connect sets broken. A failed read on a good connection drops the connection
        // instead, so the next request can reconnect.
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

qint64 PageReadAhead::Piece::positionOf(qint64 key, const std::vector<qint64> &keys) const
{
    qint64 position = -1;
    if (listKeys) {
        for (int i = 0; i < KeyedPageCursor::kListKeys && position < 0; ++i) {
            if (listKeys[i] == key)
                position = at + i;
        }
    } else {
        // For a range piece the position follows from the key: with at 3 and firstKey 10, key 12
        // lands at 5. The check below then confirms that the page holds that key there.
        position = at + (key - firstKey);
    }
    if (position < 0 || position >= qint64(keys.size()) || keys[size_t(position)] != key)
        return -1;
    return position;
}

bool PageReadAhead::readInPieces(const std::vector<qint64> &keys, const std::function<bool(const Piece &piece)> &readPiece)
{
    const qint64 count = qint64(keys.size());
    qint64 listKeys[KeyedPageCursor::kListKeys];
    qint64 at = 0;
    while (at < count) {
        qint64 run = 1;
        // Measures the run of consecutive keys starting at at; keys 5, 6, 7, 10 give a run of 3.
        while (at + run < count && keys[size_t(at + run)] == keys[size_t(at)] + run)
            ++run;
        if (run >= 2) {
            if (!readPiece({at, keys[size_t(at)], keys[size_t(at)] + run - 1, nullptr}))
                return false;
            at += run;
            continue;
        }
        const qint64 n = std::min<qint64>(KeyedPageCursor::kListKeys, count - at);
        for (qint64 i = 0; i < KeyedPageCursor::kListKeys; ++i)
            listKeys[i] = keys[size_t(at + std::min(i, n - 1))];
        if (!readPiece({at, listKeys[0], listKeys[n - 1], listKeys}))
            return false;
        at += n;
    }
    return true;
}
