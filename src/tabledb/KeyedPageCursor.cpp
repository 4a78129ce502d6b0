/*
 * Serves a record set's rows by position from a KeySet of row keys. It holds one page of rows at a
 * time in m_rows, with m_present telling which slots hold a row. loadPage splits a page into
 * ranges of consecutive keys and fixed-size key lists. Before each fetch it records how keys map
 * to positions, so rowFor can place each returned row in its slot. Walks that go on page after
 * page have the following pages read ahead by extra readers. Writes first drop those readers, then
 * send SQL naming rows by key, and mark written rows stale so row() fetches them again;
 * holdAllRows instead keeps every row, with the positions as keys.
 */
#include "tabledb/KeyedPageCursor.h"

#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

KeyedPageCursor::KeyedPageCursor(QList<FieldDef> fields, QString writeTable, QString context, qint64 pageRows)
    : m_fields(std::move(fields)), m_writeTable(std::move(writeTable)), m_context(std::move(context)),
      m_pageRows(pageRows)
{
}

// An estimate rather than a measure. Each slot of the page's capacity is counted at the list's own
// size, plus a QVariant and a fixed 32 bytes per field.
qint64 KeyedPageCursor::pageBytes() const
{
    // Each reader ahead holds a page too.
    return qint64(1 + m_readAhead.size()) * qint64(m_rows.capacity())
        * qint64(sizeof(QList<QVariant>) + m_fields.size() * (sizeof(QVariant) + 32));
}

// A negative start is what row() reads as no page loaded. Held rows are never dropped, since they
// are the whole set.
void KeyedPageCursor::invalidatePage()
{
    if (m_allRowsHeld)
        return;
    m_pageStart = -1;
    m_pageCount = 0;
}

// Keys 0..n-1 form a single run, so the key set stays tiny; the page then spans every row and
// every row is present.
void KeyedPageCursor::holdAllRows(std::vector<QList<QVariant>> rows)
{
    for (qint64 i = 0; i < qint64(rows.size()); ++i)
        m_keys.append(i);
    m_keys.squeeze();
    m_rows = std::move(rows);
    m_present.assign(m_rows.size(), 1);
    m_pageStart = 0;
    m_pageCount = qint64(m_rows.size());
    m_allRowsHeld = true;
}

// Statements are cached by their SQL text and are forward-only. A failed prepare is not cached, so
// the same SQL is prepared again on the next call.
QSqlQuery *KeyedPageCursor::preparedStatement(const QString &sql, QSqlError *error)
{
    const auto found = m_statements.find(sql);
    if (found != m_statements.end())
        return &found.value();
    // Writes use a handful of statement shapes; a cursor that somehow uses many starts over.
    if (m_statements.size() >= 16)
        m_statements.clear();
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        *error = query.lastError();
        return nullptr;
    }
    return &m_statements.insert(sql, query).value();
}

// Refetches one row of the loaded page. The list fetch always takes kListKeys keys, so every entry
// carries the same key. The slot is marked absent first, so a row that no longer exists stays
// absent. A failed fetch drops the page, so row() reloads it.
void KeyedPageCursor::refreshRow(qint64 index)
{
    if (m_allRowsHeld || m_pageStart < 0 || index < m_pageStart || index >= m_pageStart + m_pageCount)
        return;
    const qint64 key = m_keys.at(index);
    qint64 keys[kListKeys];
    std::fill(std::begin(keys), std::end(keys), key);
    m_listFetch = true;
    m_listPositions.clear();
    m_listPositions.insert(key, index);
    m_present[size_t(index - m_pageStart)] = 0;
    if (fetchList(keys))
        invalidatePage();
}

// With no fields, the statement is the table name followed by defaultValues as given; otherwise
// each named column gets one placeholder.
QString KeyedPageCursor::insertText(const QList<int> &fieldIndexes, const QString &defaultValues) const
{
    if (fieldIndexes.isEmpty())
        return QStringLiteral("INSERT INTO ") + m_writeTable + defaultValues;
    QStringList names, marks;
    for (int index : fieldIndexes) {
        names << quote(m_fields[index].name);
        marks << QStringLiteral("?");
    }
    return QStringLiteral("INSERT INTO ") + m_writeTable + QStringLiteral(" (") + names.join(QLatin1Char(','))
        + QStringLiteral(") VALUES (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
}

qint64 KeyedPageCursor::appendKey(qint64 key)
{
    m_keys.append(key);
    invalidatePage();
    return m_keys.size() - 1;
}

// Afterwards, row and the write methods report ObjectClosed.
void KeyedPageCursor::closePages()
{
    m_readAhead.clear();
    m_closed = true;
    m_statements.clear();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_present.clear();
    m_present.shrink_to_fit();
    m_again.clear();
    m_again.shrink_to_fit();
    m_keys.clear();
    m_listPositions.clear();
    m_dates.clear();
}

// Places a row a fetch returns. A list fetch looks the key up in the positions recorded for it. A
// range fetch computes the position from the key: a range whose first key 100 sits at position 40
// puts key 103 at 43. Keys that fall outside the page give null. Otherwise the slot is marked
// present and its list sized to the fields, ready to be filled.
QList<QVariant> *KeyedPageCursor::rowFor(qint64 key)
{
    qint64 position;
    if (m_listFetch) {
        const auto found = m_listPositions.constFind(key);
        if (found == m_listPositions.constEnd())
            return nullptr;
        position = found.value();
    } else {
        position = m_rangeFirstPosition + (key - m_rangeFirstKey);
    }
    const qint64 slot = position - m_pageStart;
    if (slot < 0 || slot >= m_pageCount)
        return nullptr;
    m_present[size_t(slot)] = 1;
    QList<QVariant> &values = m_rows[size_t(slot)];
    values.resize(m_fields.size());
    return &values;
}

// Fetches in lists of exactly kListKeys. A short last list repeats its last position, so positions
// 7 and 9 fill it as 7, 9, 9, 9 and so on, and the repeated key maps to the same position. Stops
// at the first failure.
DbStatus KeyedPageCursor::fetchPositions(const qint64 *positions, qint64 count)
{
    qint64 keys[kListKeys];
    for (qint64 at = 0; at < count; at += kListKeys) {
        const qint64 n = std::min<qint64>(kListKeys, count - at);
        m_listFetch = true;
        m_listPositions.clear();
        for (qint64 i = 0; i < kListKeys; ++i) {
            const qint64 position = positions[at + std::min(i, n - 1)];
            keys[i] = m_keys.at(position);
            m_listPositions.insert(keys[i], position);
        }
        if (DbStatus status = fetchList(keys))
            return status;
    }
    return std::nullopt;
}

DbStatus KeyedPageCursor::loadPage(qint64 start, qint64 count)
{
    // The window is set first, because rowFor checks slots against it during the fetches.
    m_pageStart = start;
    m_pageCount = count;
    // A reader ahead that held this page fills m_rows and m_present itself; positions it leaves in
    // m_again are fetched here by list.
    if (takeReadAhead(start, count)) {
        if (DbStatus status = fetchPositions(m_again.data(), qint64(m_again.size()))) {
            invalidatePage();
            return status;
        }
        return std::nullopt;
    }
    // Rows keep their lists from page to page: the values are overwritten in place.
    m_rows.resize(size_t(count));
    m_present.assign(size_t(count), 0);
    qint64 at = start;
    const qint64 end = start + count;
    qint64 positions[kListKeys];
    while (at < end) {
        DbStatus status;
        // Two or more consecutive keys are read as one range. Otherwise the next positions go out
        // as a list whatever their keys: keys 5, 9, 10, 11 send all four positions in one list
        // when kListKeys is at least 4, since 5 starts no run.
        const qint64 run = m_keys.consecutiveFrom(at, end - at);
        if (run >= 2) {
            m_listFetch = false;
            m_rangeFirstKey = m_keys.at(at);
            m_rangeFirstPosition = at;
            status = fetchRange(m_rangeFirstKey, m_rangeFirstKey + run - 1);
            at += run;
        } else {
            const qint64 n = std::min<qint64>(kListKeys, end - at);
            for (qint64 i = 0; i < n; ++i)
                positions[i] = at + i;
            status = fetchPositions(positions, n);
            at += n;
        }
        // The page is dropped, so the next row() reads it again rather than serving half-filled
        // slots.
        if (status) {
            invalidatePage();
            return status;
        }
    }
    return std::nullopt;
}

bool KeyedPageCursor::takeReadAhead(qint64 start, qint64 count)
{
    if (!mayReadAhead())
        return false;
    for (ReadAhead &ahead : m_readAhead) {
        if (ahead.start != start)
            continue;
        // The reader is freed whether take succeeds or not; a false answer leaves the page to be
        // read normally.
        ahead.start = -1;
        return ahead.reader->take(start, count, writeCount(), m_rows, m_present, m_again);
    }
    return false;
}

void KeyedPageCursor::readAheadAfter(qint64 start, qint64 count)
{
    // Only a walk that goes on page after page, writing nothing meanwhile, is read ahead:
    // the first two pages of a walk are read as they are asked for.
    const bool onward = start == m_lastPageEnd;
    const bool quiet = writeCount() == m_lastPageWrites;
    // These are updated on every page, so the next page can tell whether it continues this one
    // with no write between.
    m_lastPageEnd = start + count;
    m_lastPageWrites = writeCount();
    const qint64 next = start + count;
    if (!onward || !quiet || next >= m_keys.size() || m_allRowsHeld || !mayReadAhead())
        return;
    // Readers are added up to readAheadPages(next), fewer if makeReadAhead gives none.
    const int pages = readAheadPages(next);
    while (int(m_readAhead.size()) < pages) {
        std::unique_ptr<PageReadAhead> reader = makeReadAhead();
        if (!reader)
            break;
        m_readAhead.push_back({std::move(reader), -1});
    }
    std::vector<qint64> keys;
    // Requests pages that follow next: with 100-row pages and next at 300, pages 300 and 400. A
    // page some reader already holds is skipped, and the last page is cut to the keys left.
    for (int k = 0; k < std::min(pages, int(m_readAhead.size())); ++k) {
        const qint64 page = next + k * m_pageRows;
        if (page >= m_keys.size())
            break;
        if (std::any_of(m_readAhead.begin(), m_readAhead.end(), [page](const ReadAhead &ahead) { return ahead.start == page; }))
            continue;
        keys.resize(size_t(std::min(m_pageRows, m_keys.size() - page)));
        for (size_t i = 0; i < keys.size(); ++i)
            keys[i] = m_keys.at(page + qint64(i));
        // A reader holding a page the walk has passed (it jumped) is free again.
        for (ReadAhead &ahead : m_readAhead) {
            // Readers starting at or past next hold pages still ahead of the walk and are not
            // reused.
            if (ahead.start >= next)
                continue;
            if (ahead.reader->request(page, keys, writeCount())) {
                ahead.start = page;
                break;
            }
        }
    }
}

// A page read ahead could predate the write, so every reader drops its page and is freed.
void KeyedPageCursor::beforeWrite()
{
    writing();
    for (ReadAhead &ahead : m_readAhead) {
        ahead.reader->drop();
        ahead.start = -1;
    }
}

// A slot left empty by the fetch, such as a row deleted since its key was listed, gives null with
// no error.
DbResult<const QList<QVariant> *> KeyedPageCursor::row(qint64 index)
{
    if (m_closed)
        return EngineError(DbError::ObjectClosed);
    if (index < 0 || index >= m_keys.size())
        return EngineError(DbError::NoCurrentRecord);
    if (m_pageStart < 0 || index < m_pageStart || index >= m_pageStart + m_pageCount) {
        qint64 start = index;
        qint64 pageRows = m_pageRows;
        // Walking backwards: the page ends at the row asked for.
        if (m_pageStart >= 0 && index < m_pageStart && index >= m_pageStart - m_pageRows)
            start = std::max<qint64>(0, index - m_pageRows + 1);
        // A jump (a viewer showing another part of the list) reads a few rows; a walk
        // that goes on from there reads whole pages again.
        else if (start != 0 && start != m_lastPageEnd)
            pageRows = std::min<qint64>(m_pageRows, kJumpRows);
        // count stops at the last key. With 100-row pages, page 200 to 299 loaded and row 199
        // asked, the new page is rows 100 to 199.
        const qint64 count = std::min(pageRows, m_keys.size() - start);
        if (DbStatus status = loadPage(start, count))
            return *status;
        readAheadAfter(start, count);
    }
    const size_t slot = size_t(index - m_pageStart);
    // A row written since it was fetched is refetched on its own. If that fails, the page is gone
    // and the recursive call reloads the whole page.
    if (m_present[slot] == kStaleRow) {
        refreshRow(index);
        if (m_pageStart < 0)
            return row(index);
    }
    if (!m_present[slot])
        return static_cast<const QList<QVariant> *>(nullptr);
    return &m_rows[slot];
}

// Writes one row through updateRows; with no fields nothing is written. An unmatched row with a
// condition means the guard no longer holds the value or the row is gone, reported as
// WriteConflict; without a condition it is reported as RecordDeleted.
DbStatus KeyedPageCursor::update(qint64 index, const QList<int> &fieldIndexes, const QList<QVariant> &values,
                                 const std::optional<UnchangedField> &condition)
{
    if (fieldIndexes.isEmpty())
        return m_closed ? EngineError(DbError::ObjectClosed) : DbStatus();
    const DbResult<qint64> left = updateRows(fieldIndexes, condition ? condition->field : -1,
                                             {RowChange{index, condition ? condition->value : QVariant(), values}}, {});
    if (!left.ok())
        return left.error;
    if (left.value > 0)
        return EngineError(condition ? DbError::WriteConflict : DbError::RecordDeleted);
    return std::nullopt;
}

// Binds by position in the placeholder order and returns the driver's count of affected rows.
DbResult<qint64> KeyedPageCursor::executeWrite(const QString &sql, const QList<QVariant> &parameters)
{
    QSqlError prepareError;
    QSqlQuery *statement = preparedStatement(sql, &prepareError);
    if (!statement)
        return errorOf(prepareError);
    for (int i = 0; i < parameters.size(); ++i)
        statement->bindValue(i, parameters[i]);
    if (!statement->exec())
        return errorOf(statement->lastError());
    return qint64(statement->numRowsAffected());
}

// Returns how many of rows found no row to update.
DbResult<qint64> KeyedPageCursor::updateRows(const QList<int> &fieldIndexes, int guardField, const std::vector<RowChange> &rows,
                                             const QList<EmptyFill> &fills)
{
    if (m_closed)
        return EngineError(DbError::ObjectClosed);
    if (rows.empty() || (fieldIndexes.isEmpty() && fills.isEmpty()))
        return qint64(0);
    beforeWrite();
    QStringList assignments;
    for (int field : fieldIndexes)
        assignments << quote(m_fields[field].name) + QStringLiteral("=?");
    for (const EmptyFill &fill : fills) {
        const QString column = quote(m_fields[fill.field].name);
        // The fill sets the field only where it is empty, meaning null or, for text, an empty
        // string; otherwise the field keeps its value.
        const QString empty = IsTextFieldType(m_fields[fill.field].type)
            ? column + QStringLiteral(" IS NULL OR ") + column + QStringLiteral("=''")
            : column + QStringLiteral(" IS NULL");
        assignments << column + QStringLiteral("=CASE WHEN ") + empty + QStringLiteral(" THEN ? ELSE ") + column + QStringLiteral(" END");
    }
    const QString update = QStringLiteral("UPDATE ") + m_writeTable + QStringLiteral(" SET ") + assignments.join(QLatin1Char(','));
    // Where a statement finds its rows: one key or a list of them, and the guard still
    // null or still equal to a value.
    const auto whereText = [&](bool keyList, bool guardHasValue) {
        QString where = QStringLiteral(" WHERE ") + keyColumn();
        if (keyList) {
            QStringList marks(kWriteKeys, QStringLiteral("?"));
            where += QStringLiteral(" IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
        } else {
            where += QStringLiteral("=?");
        }
        if (guardField >= 0)
            where += QStringLiteral(" AND ") + quote(m_fields[guardField].name) + (guardHasValue ? QStringLiteral("=?") : QStringLiteral(" IS NULL"));
        return where;
    };
    // The four WHERE forms are built once: one key or a list, and a guard holding a value or null.
    const QString where[2][2] = {{whereText(false, false), whereText(false, true)}, {whereText(true, false), whereText(true, true)}};
    // Rows that take the same values from the same guard go in one statement, where the
    // engine counts the rows it matched: a run advancing a list is a few such groups.
    const auto sameChange = [guardField](const RowChange &a, const RowChange &b) {
        if (guardField >= 0 && (a.guardValue.isNull() != b.guardValue.isNull() || (!a.guardValue.isNull() && a.guardValue != b.guardValue)))
            return false;
        return a.values == b.values;
    };

    qint64 left = 0;
    QList<QVariant> parameters;
    for (size_t first = 0; first < rows.size();) {
        const RowChange &row = rows[first];
        size_t end = first + 1;
        // Grouping happens only when countsMatchedRows(); otherwise each row goes alone, so a
        // short count below concerns that one row. Groups take consecutive rows, at most
        // kWriteKeys.
        while (countsMatchedRows() && end < rows.size() && end - first < size_t(kWriteKeys) && sameChange(row, rows[end]))
            ++end;
        const bool keyList = end - first > 1;
        const bool guardHasValue = guardField >= 0 && !row.guardValue.isNull();
        // Parameters follow the placeholders: SET values, then fill values, then keys, then the
        // guard value. A null guard is matched with IS NULL and takes no parameter.
        parameters.clear();
        for (int i = 0; i < fieldIndexes.size(); ++i)
            parameters << encode(m_fields[fieldIndexes[i]], row.values[i]);
        for (const EmptyFill &fill : fills)
            parameters << encode(m_fields[fill.field], fill.value);
        const qsizetype whereAt = parameters.size();
        // A list always carries kWriteKeys keys, so one statement text serves every group size.
        for (size_t i = first; i < (keyList ? first + size_t(kWriteKeys) : end); ++i)
            parameters << m_keys.at(rows[std::min(i, end - 1)].index);   // a short list repeats its last key
        if (guardHasValue)
            parameters << encode(m_fields[guardField], row.guardValue);
        const QString &condition = where[keyList ? 1 : 0][guardHasValue ? 1 : 0];
        const DbResult<qint64> written = executeWrite(update + condition, parameters);
        if (!written.ok()) {
            invalidatePage();
            return *written.error;
        }
        // Written rows on the loaded page become stale, so row() fetches their new values.
        for (size_t i = first; i < end; ++i) {
            const qint64 index = rows[i].index;
            if (index >= m_pageStart && index < m_pageStart + m_pageCount && !m_allRowsHeld)
                m_present[size_t(index - m_pageStart)] = kStaleRow;
        }
        const qint64 matched = written.value;
        const qint64 count = qint64(end - first);
        first = end;
        // When the engine counts matched rows, a group of 5 keys matching 3 adds 2 to left.
        if (matched >= count)
            continue;
        if (countsMatchedRows()) {
            left += count - matched;
            continue;
        }
        // Only rows whose values changed were counted: ask whether the row is there.
        QSqlQuery exists(database());
        exists.setForwardOnly(true);
        // Reuses the statement's WHERE text and its parameters from whereAt on, so the row is
        // looked for by the same key and guard.
        exists.prepare(QStringLiteral("SELECT 1 FROM ") + m_writeTable + condition);
        for (qsizetype i = whereAt; i < parameters.size(); ++i)
            exists.bindValue(int(i - whereAt), parameters[i]);
        if (!exists.exec() || !exists.next())
            ++left;
    }
    return left;
}

// The key leaves the list even when no row was deleted, which is then reported as RecordDeleted.
// The page is dropped because later positions shift.
DbStatus KeyedPageCursor::remove(qint64 index)
{
    if (m_closed)
        return EngineError(DbError::ObjectClosed);
    beforeWrite();
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("DELETE FROM ") + m_writeTable + QStringLiteral(" WHERE ") + keyColumn()
                       + QStringLiteral("=?")))
        return errorOf(query.lastError());
    query.addBindValue(m_keys.at(index));
    if (!query.exec())
        return errorOf(query.lastError());
    const bool existed = query.numRowsAffected() > 0;
    m_keys.removeAt(index);
    invalidatePage();
    if (!existed)
        return EngineError(DbError::RecordDeleted);
    return std::nullopt;
}

DbResult<qint64> KeyedPageCursor::removeRows(const std::vector<qint64> &positions)
{
    if (m_closed)
        return EngineError(DbError::ObjectClosed);
    if (positions.empty())
        return qint64(0);
    // Positions must be in range and strictly increasing, or nothing is deleted.
    for (size_t i = 0; i < positions.size(); ++i) {
        if (positions[i] < 0 || positions[i] >= m_keys.size() || (i > 0 && positions[i] <= positions[i - 1]))
            return EngineError(DbError::NoCurrentRecord);
    }
    if (m_allRowsHeld) {
        // Positions stand in for keys here: the rows go one by one, from the last.
        return Cursor::removeRows(positions);
    }
    beforeWrite();
    QStringList marks(kWriteKeys, QStringLiteral("?"));
    const QString sql = QStringLiteral("DELETE FROM ") + m_writeTable + QStringLiteral(" WHERE ") + keyColumn()
        + QStringLiteral(" IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
    qint64 deleted = 0;
    QList<QVariant> parameters;
    parameters.reserve(kWriteKeys);
    // Deletes in lists of kWriteKeys keys, the short last list padded with its last key; deleted
    // sums what the engine reports.
    for (size_t first = 0; first < positions.size(); first += size_t(kWriteKeys)) {
        const size_t end = std::min(positions.size(), first + size_t(kWriteKeys));
        parameters.clear();
        for (size_t i = first; i < first + size_t(kWriteKeys); ++i)
            parameters << m_keys.at(positions[std::min(i, end - 1)]);   // a short list repeats its last key
        const DbResult<qint64> written = executeWrite(sql, parameters);
        if (!written.ok()) {
            invalidatePage();
            return *written.error;
        }
        deleted += written.value;
    }
    // The keys that stay, in one pass: a set of runs stays runs.
    KeySet kept;
    size_t next = 0;
    // One pass suffices because positions are sorted: next advances through them alongside index.
    for (qint64 index = 0; index < m_keys.size(); ++index) {
        if (next < positions.size() && positions[next] == index) {
            ++next;
            continue;
        }
        kept.append(m_keys.at(index));
    }
    kept.squeeze();
    m_keys = std::move(kept);
    invalidatePage();
    // Counts the positions whose rows were not deleted: 5 positions with 4 rows deleted give 1.
    return qint64(positions.size()) - deleted;
}
