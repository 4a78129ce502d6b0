#pragma once

#include <QList>
#include <QVariant>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Reads a page of a record set ahead of a walk, on a thread and connection of its own,
// while the walk goes through the current page: the walk no longer waits for the engine
// between pages. It reads what is committed: the cursor asks for a page only while its own
// connection has nothing uncommitted, tags each page with its connection's count of
// writes, and drops a page read before a write. An engine gives the connection and the
// reading of one page.
class PageReadAhead
{
public:
    virtual ~PageReadAhead();
    PageReadAhead(const PageReadAhead &) = delete;
    PageReadAhead &operator=(const PageReadAhead &) = delete;

    // Starts reading the rows of these keys, at positions start on; tag names the state
    // of the data it reads. False while an earlier page is still being read or when the
    // connection failed.
    bool request(qint64 start, const std::vector<qint64> &keys, quint64 tag);
    // The page asked for at start with count rows under tag, once read (waiting for it):
    // swapped into rows and present, with the positions to read again another way. False
    // when no such page was asked for or it could not be read; a page is taken once.
    bool take(qint64 start, qint64 count, quint64 tag, std::vector<QList<QVariant>> &rows,
              std::vector<char> &present, std::vector<qint64> &again);
    // Forgets a page asked for (it is still read to its end, then dropped).
    void drop();

protected:
    PageReadAhead() = default;
    // The thread starts once the engine's part is built, and ends before it is taken down:
    // the last and first steps of the engine's constructor and destructor.
    void startThread();
    void stopThread();

    // On the thread: opening and closing the connection, and reading the rows of keys,
    // which stand at positions start on, into rows (sized to keys) and present (1 for a
    // row read; the rows to read another way listed in again by position).
    virtual bool isConnected() const = 0;
    virtual bool connect() = 0;
    virtual void disconnect() = 0;
    virtual bool readPage(qint64 start, const std::vector<qint64> &keys, std::vector<QList<QVariant>> &rows,
                          std::vector<char> &present, std::vector<qint64> &again) = 0;

    // A piece of a page read with one query: a range of consecutive keys, or a list of
    // KeyedPageCursor::kListKeys keys (a short one repeating its last key).
    struct Piece {
        qint64 at;                  // the position of its first key in the page
        qint64 firstKey;
        qint64 lastKey;
        const qint64 *listKeys;     // nullptr for a range
        // Where a row the query found goes in the page; -1 for a key not asked for.
        qint64 positionOf(qint64 key, const std::vector<qint64> &keys) const;
    };
    // Reads keys in the pieces the cursor reads its own pages in: a range for each run of
    // consecutive keys, lists for the keys between runs. False as soon as a piece fails.
    static bool readInPieces(const std::vector<qint64> &keys, const std::function<bool(const Piece &piece)> &readPiece);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    enum class State { Idle, Asked, Reading, Done };
    State m_state = State::Idle;
    bool m_stop = false;
    bool m_broken = false;
    // The page asked for and, once Done, its rows (the thread's alone while Reading;
    // m_start and m_keys are only read then).
    qint64 m_start = 0;
    quint64 m_tag = 0;
    std::vector<qint64> m_keys;
    std::vector<QList<QVariant>> m_rows;
    std::vector<char> m_present;
    std::vector<qint64> m_again;
    bool m_ok = false;

    std::thread m_thread;
};
