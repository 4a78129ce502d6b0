#pragma once

#include <QtGlobal>

#include <vector>

// The keys of a record set's rows in record-set order, and nothing else: rows are read
// by key when needed. Keys usually come as runs (1, 2, 3 ... of a table read in key
// order), which are kept as (first key, length) pairs, so a million-row table costs a
// few bytes; keys in any other order fall back to 8 bytes each.
class KeySet
{
public:
    void clear();
    qint64 size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    qint64 at(qint64 index) const;
    void append(qint64 key);
    void removeAt(qint64 index);
    // How many keys from index on continue key, key + 1, ... (at most limit).
    qint64 consecutiveFrom(qint64 index, qint64 limit) const;
    // Gives back what growing reserved, once all keys are in.
    void squeeze();
    // Bytes held for the keys.
    qint64 memoryBytes() const;

private:
    struct Run {
        qint64 firstKey;
        qint64 length;
    };
    void becomePlain();
    qsizetype runOf(qint64 index) const;
    void recountFrom(qsizetype run);

    std::vector<Run> m_runs;
    std::vector<qint64> m_runStart;   // index of each run's first key
    std::vector<qint64> m_keys;       // used instead of runs once runs stop paying off
    bool m_plain = false;
    qint64 m_size = 0;
    mutable qsizetype m_lastRun = 0;  // sequential walks find their run at once
};
