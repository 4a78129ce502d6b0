/*
 * Keeps a record set's keys by index in one of two forms. The first form is runs of consecutive
 * keys, each with the index its run starts at. The second is a plain vector, used once runs stop
 * saving space; only clear returns to runs. append grows the last run or opens a new one. at and
 * consecutiveFrom find an index's run by binary search over the run starts, with the cached last
 * run making sequential access immediate. removeAt shrinks or splits a run and then recounts the
 * starts after it.
 */
#include "tabledb/KeySet.h"

#include <algorithm>

// Frees the memory as well as the contents, and returns to the run form.
void KeySet::clear()
{
    m_runs.clear();
    m_runs.shrink_to_fit();
    m_runStart.clear();
    m_runStart.shrink_to_fit();
    m_keys.clear();
    m_keys.shrink_to_fit();
    m_plain = false;
    m_size = 0;
    m_lastRun = 0;
}

// index must lie in 0..size()-1 while runs are in use. The cached run and the one after it are
// tried first. Otherwise upper_bound finds the first run starting after index, and the run before
// it holds index: starts {0,3,7} and index 5 give run 1.
qsizetype KeySet::runOf(qint64 index) const
{
    if (m_lastRun < qsizetype(m_runs.size())) {
        const qint64 start = m_runStart[m_lastRun];
        if (index >= start && index < start + m_runs[m_lastRun].length)
            return m_lastRun;
        const qsizetype following = m_lastRun + 1;
        if (following < qsizetype(m_runs.size()) && index >= m_runStart[following]
            && index < m_runStart[following] + m_runs[following].length)
            return m_lastRun = following;
    }
    const auto it = std::upper_bound(m_runStart.begin(), m_runStart.end(), index);
    m_lastRun = (it - m_runStart.begin()) - 1;
    return m_lastRun;
}

// Within a run, keys step by one: runs {10,3},{50,2} have starts {0,3}, so index 4 gives 50 + 1 =
// 51.
qint64 KeySet::at(qint64 index) const
{
    if (m_plain)
        return m_keys[size_t(index)];
    const qsizetype run = runOf(index);
    return m_runs[run].firstKey + (index - m_runStart[run]);
}

void KeySet::append(qint64 key)
{
    ++m_size;
    if (m_plain) {
        m_keys.push_back(key);
        return;
    }
    if (!m_runs.empty()) {
        Run &last = m_runs.back();
        if (last.firstKey + last.length == key) {
            ++last.length;
            return;
        }
    }
    m_runs.push_back({key, 1});
    m_runStart.push_back(m_size - 1);
    // A run costs 24 bytes, a plain key 8: past a third of the keys, plain is smaller.
    if (m_runs.size() > 64 && qint64(m_runs.size()) * 3 > m_size)
        becomePlain();
}

// Expands each run into its keys, reserving a quarter more room for keys still to be appended.
void KeySet::becomePlain()
{
    std::vector<qint64> keys;
    keys.reserve(size_t(m_size) + size_t(m_size) / 4);
    for (const Run &run : m_runs) {
        for (qint64 i = 0; i < run.length; ++i)
            keys.push_back(run.firstKey + i);
    }
    m_keys = std::move(keys);
    m_runs.clear();
    m_runs.shrink_to_fit();
    m_runStart.clear();
    m_runStart.shrink_to_fit();
    m_plain = true;
}

// Each start from run on is the previous run's start plus its length.
void KeySet::recountFrom(qsizetype run)
{
    qint64 start = run > 0 ? m_runStart[run - 1] + m_runs[run - 1].length : 0;
    for (qsizetype i = run; i < qsizetype(m_runs.size()); ++i) {
        m_runStart[i] = start;
        start += m_runs[i].length;
    }
}

void KeySet::removeAt(qint64 index)
{
    --m_size;
    if (m_plain) {
        m_keys.erase(m_keys.begin() + index);
        return;
    }
    const qsizetype run = runOf(index);
    Run &r = m_runs[run];
    const qint64 offset = index - m_runStart[run];
    // A one-key run is erased, and a first or last key just shortens its run. A key inside splits
    // the run: removing index 2 from run {10,5} leaves {10,2} and {13,2}.
    if (r.length == 1) {
        m_runs.erase(m_runs.begin() + run);
        m_runStart.erase(m_runStart.begin() + run);
    } else if (offset == 0) {
        ++r.firstKey;
        --r.length;
    } else if (offset == r.length - 1) {
        --r.length;
    } else {
        const Run tail{r.firstKey + offset + 1, r.length - offset - 1};
        r.length = offset;
        m_runs.insert(m_runs.begin() + run + 1, tail);
        m_runStart.insert(m_runStart.begin() + run + 1, 0);
    }
    // After the last run is erased, run equals the run count, so min keeps the index in bounds.
    // The cache is reset because the run it named may be gone.
    recountFrom(std::min<qsizetype>(run, qsizetype(m_runs.size())));
    m_lastRun = 0;
}

qint64 KeySet::consecutiveFrom(qint64 index, qint64 limit) const
{
    if (index >= m_size)
        return 0;
    limit = std::min(limit, m_size - index);
    // In the run form only the rest of index's own run counts, so a following run whose keys
    // happen to continue is not joined.
    if (!m_plain) {
        const qsizetype run = runOf(index);
        return std::min(limit, m_runs[run].length - (index - m_runStart[run]));
    }
    // In the plain form keys are compared one by one: keys 4,5,6,9 from index 0 give 3.
    qint64 count = 1;
    while (count < limit && m_keys[size_t(index + count)] == m_keys[size_t(index)] + count)
        ++count;
    return count;
}

void KeySet::squeeze()
{
    m_runs.shrink_to_fit();
    m_runStart.shrink_to_fit();
    m_keys.shrink_to_fit();
}

// Counts capacity rather than size, so room reserved by growth is included until squeeze.
qint64 KeySet::memoryBytes() const
{
    return qint64(m_runs.capacity() * sizeof(Run) + m_runStart.capacity() * sizeof(qint64)
                  + m_keys.capacity() * sizeof(qint64));
}
