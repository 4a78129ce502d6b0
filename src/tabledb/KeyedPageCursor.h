#pragma once

#include "tabledb/EngineConnection.h"
#include "tabledb/PageReadAhead.h"

#include <QDateTime>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlDatabase>

#include <cstring>
#include <memory>
#include <vector>

class QSqlError;

// Making a local date costs a time-zone lookup, and the dates of a list repeat from row
// to row: recent ones are kept by the bytes they were read from (stored text, a driver's
// date structure).
class RecentDates
{
public:
    static constexpr int kMaxKeyBytes = 24;

    // The date kept for these bytes, or nullptr.
    const QDateTime *find(const void *bytes, int length) const
    {
        const Slot &slot = m_slots[slotOf(bytes, length)];
        return slot.length == length && std::memcmp(slot.bytes, bytes, size_t(length)) == 0 ? &slot.value : nullptr;
    }
    void keep(const void *bytes, int length, const QDateTime &value)
    {
        if (length > kMaxKeyBytes)
            return;
        Slot &slot = m_slots[slotOf(bytes, length)];
        std::memcpy(slot.bytes, bytes, size_t(length));
        slot.length = length;
        slot.value = value;
    }
    void clear() { m_slots.assign(m_slots.size(), Slot()); }

private:
    struct Slot {
        char bytes[kMaxKeyBytes];
        int length = -1;
        QDateTime value;
    };
    size_t slotOf(const void *bytes, int length) const
    {
        // Direct-mapped: a slot per hash of the bytes, replaced on a miss.
        size_t hash = 14695981039346656037ULL;
        for (int i = 0; i < length; ++i)
            hash = (hash ^ static_cast<const unsigned char *>(bytes)[i]) * 1099511628211ULL;
        return hash % m_slots.size();
    }
    std::vector<Slot> m_slots = std::vector<Slot>(512);
};

// The rows of a record set found again by an integer key: the keys in record-set order,
// and one page of fetched rows around the current one. A page is read with one range
// query for each run of consecutive keys and a list query for the keys between runs.
// The engine runs the queries and decodes the values; paging, and changing and deleting
// rows by key, are the same for every engine and live here.
class KeyedPageCursor : public Cursor
{
public:
    const QList<FieldDef> &fields() const override { return m_fields; }
    bool isUpdatable() const override { return !m_writeTable.isEmpty(); }
    const KeySet &keys() const override { return m_keys; }
    DbResult<const QList<QVariant> *> row(qint64 index) override;
    DbStatus update(qint64 index, const QList<int> &fieldIndexes, const QList<QVariant> &values,
                    const std::optional<UnchangedField> &condition) override;
    DbResult<qint64> updateRows(const QList<int> &fieldIndexes, int guardField, const std::vector<RowChange> &rows,
                                const QList<EmptyFill> &fills) override;
    DbStatus remove(qint64 index) override;
    // One prepared statement for all rows, kWriteKeys keys bound at a time, and the keys
    // left in one pass over the set.
    DbResult<qint64> removeRows(const std::vector<qint64> &positions) override;
    bool isClosed() const override { return m_closed; }
    qint64 pageBytes() const override;

    // Keys per list query; a shorter list repeats its last key.
    static constexpr int kListKeys = 64;
    // Rows read for a page that a jump asks for, not a walk: about what a window shows.
    static constexpr qint64 kJumpRows = kListKeys;
    // Keys per statement that writes a group of rows alike.
    static constexpr int kWriteKeys = 512;

protected:
    KeyedPageCursor(QList<FieldDef> fields, QString writeTable, QString context, qint64 pageRows);

    // The rows with keys first..last, each handed to rowFor.
    virtual DbStatus fetchRange(qint64 firstKey, qint64 lastKey) = 0;
    // The rows of kListKeys keys.
    virtual DbStatus fetchList(const qint64 *keys) = 0;

    // Writing rows: the connection, the key column, names and values as the engine
    // writes them, and its number for a failed statement.
    virtual QSqlDatabase database() const = 0;
    virtual QString keyColumn() const = 0;
    virtual QString quote(const QString &name) const = 0;
    virtual QVariant encode(const FieldDef &field, const QVariant &value) const = 0;
    virtual ErrorInfo errorOf(const QSqlError &error) = 0;
    // Whether a statement counts the rows it matched; otherwise an update that changed
    // nothing is asked again whether its row is there.
    virtual bool countsMatchedRows() const = 0;
    // Runs a row-writing statement with its parameters (as encode gives them); the
    // number of rows it counted. The statement is kept for the next row.
    virtual DbResult<qint64> executeWrite(const QString &sql, const QList<QVariant> &parameters);

    // Reading ahead (PageReadAhead): an engine that can makes readers for the pages after
    // the current one of a walk, tells when it may read ahead (nothing of its own connection
    // uncommitted, the rows' types known) and counts its connection's writes.
    virtual std::unique_ptr<PageReadAhead> makeReadAhead() { return nullptr; }
    // How many pages after the one starting at a position are read ahead.
    virtual int readAheadPages(qint64 /*next*/) const { return 0; }
    virtual bool mayReadAhead() const { return false; }
    virtual quint64 writeCount() const { return 0; }
    // A row is about to be written through the cursor (pages read ahead are dropped).
    virtual void writing() {}

    // Where a fetched row's values go (sized to the fields); nullptr for a key the page
    // does not want.
    QList<QVariant> *rowFor(qint64 key);
    // "INSERT INTO table (a,b) VALUES (?,?)"; with no columns, the engine's words for a
    // row of defaults follow the table.
    QString insertText(const QList<int> &fieldIndexes, const QString &defaultValues) const;
    // A row the engine added; it becomes the last key.
    qint64 appendKey(qint64 key);
    // All rows read at once: positions stand in for keys, and no page is fetched again.
    void holdAllRows(std::vector<QList<QVariant>> rows);
    void invalidatePage();
    // Reads one row of the page again after it was written, instead of the whole page:
    // a walk that edits row after row then costs one row read per edit.
    void refreshRow(qint64 index);
    // A prepared statement kept for the cursor's life: a walk that writes row after row
    // prepares its statement once.
    // nullptr when it does not prepare (error tells why).
    QSqlQuery *preparedStatement(const QString &sql, QSqlError *error);
    // Engines call it before a row is written through the cursor.
    void beforeWrite();
    // Ends the cursor's own part, its readers ahead first; engines release their own
    // statements before it.
    void closePages();

    // m_present of a row written since it was read: read again when it is next asked for.
    static constexpr char kStaleRow = 2;

    QList<FieldDef> m_fields;
    QString m_writeTable;   // quoted base table; empty when read-only
    QString m_context;      // source text for error messages
    QHash<QString, QSqlQuery> m_statements;
    KeySet m_keys;
    RecentDates m_dates;

private:
    DbStatus loadPage(qint64 start, qint64 count);
    // A page read ahead for start, swapped into the page; false when there is none.
    bool takeReadAhead(qint64 start, qint64 count);
    // A page is in place: asks the readers for the pages after it when the walk goes on.
    void readAheadAfter(qint64 start, qint64 count);

    // The rows at these positions of the page, by list queries.
    DbStatus fetchPositions(const qint64 *positions, qint64 count);

    qint64 m_pageRows;
    qint64 m_pageStart = -1;
    qint64 m_pageCount = 0;
    std::vector<QList<QVariant>> m_rows;
    std::vector<char> m_present;
    std::vector<qint64> m_again;
    bool m_allRowsHeld = false;
    bool m_closed = false;
    // The fetch under way: a range maps keys to positions by arithmetic, a list by lookup.
    qint64 m_rangeFirstKey = 0;
    qint64 m_rangeFirstPosition = 0;
    QHash<qint64, qint64> m_listPositions;
    bool m_listFetch = false;
    // The readers ahead and the page each was asked for (-1: none); where the last page
    // ended and the connection's writes by then.
    struct ReadAhead {
        std::unique_ptr<PageReadAhead> reader;
        qint64 start;
    };
    std::vector<ReadAhead> m_readAhead;
    qint64 m_lastPageEnd = -1;
    quint64 m_lastPageWrites = 0;
};
