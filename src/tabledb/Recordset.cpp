/*
 * Walks the rows a Cursor gives by position. It holds only a position, a flag for a deleted
 * current row, an edit buffer with one changed flag per field, and the position of the last row
 * written. Every move goes through moveTo, which drops any pending edit, clears the deleted flag
 * and clamps the position to -1..RecordCount(), so -1 is BOF and RecordCount() is EOF. Reads fetch
 * the current row from the cursor by position. AddNew and Edit fill the buffer and SetValue
 * coerces into it. Update checks the required and zero-length rules before handing only the
 * changed fields to the cursor's insert or update.
 */
#include "tabledb/Recordset.h"

#include <algorithm>

namespace {

// Fields() returns a reference, so a closed recordset needs an empty list that lasts to point at;
// a function-local static gives one, built on first use.
const QList<FieldDef> &noFields()
{
    static const QList<FieldDef> none;
    return none;
}

} // namespace

Recordset::Recordset() = default;

Recordset::~Recordset()
{
    Close();
}

// Delegates to move assignment; the members start at their defaults, so the Close() there only
// resets an already empty object.
Recordset::Recordset(Recordset &&other) noexcept
{
    *this = std::move(other);
}

// A self-move does nothing. Otherwise this object's own cursor and connection are released first,
// every member is then taken from other, and other is closed so it reads as a closed, empty
// recordset rather than one with a stale position.
Recordset &Recordset::operator=(Recordset &&other) noexcept
{
    if (this != &other) {
        Close();
        m_connection = std::move(other.m_connection);
        m_cursor = std::move(other.m_cursor);
        m_source = std::move(other.m_source);
        m_position = other.m_position;
        m_currentDeleted = other.m_currentDeleted;
        m_editMode = other.m_editMode;
        m_buffer = std::move(other.m_buffer);
        m_changed = std::move(other.m_changed);
        m_lastModified = other.m_lastModified;
        other.Close();
    }
    return *this;
}

void Recordset::attach(std::shared_ptr<EngineConnection> connection, std::unique_ptr<Cursor> cursor,
                       const QString &source)
{
    Close();
    m_connection = std::move(connection);
    m_cursor = std::move(cursor);
    m_source = source;
    // An empty key list starts at -1, which is both BOF and EOF since the count is 0; otherwise
    // the first row is current.
    m_position = m_cursor->keys().isEmpty() ? -1 : 0;
}

bool Recordset::IsOpen() const
{
    return m_cursor && !m_cursor->isClosed();
}

void Recordset::Close()
{
    // The cursor is released before the connection, which must outlive it.
    m_cursor.reset();
    m_connection.reset();
    m_source.clear();
    m_position = -1;
    m_currentDeleted = false;
    m_editMode = EditMode::None;
    m_buffer.clear();
    m_changed.clear();
    m_lastModified = -1;
}

DbStatus Recordset::usable() const
{
    if (!IsOpen())
        return EngineError(DbError::ObjectClosed);
    return std::nullopt;
}

bool Recordset::IsUpdatable() const
{
    return IsOpen() && m_cursor->isUpdatable();
}

qint64 Recordset::RecordCount() const
{
    return IsOpen() ? m_cursor->keys().size() : 0;
}

bool Recordset::IsBOF() const
{
    // -1 marks BOF; an empty or closed set counts as both BOF and EOF.
    return !IsOpen() || RecordCount() == 0 || m_position < 0;
}

bool Recordset::IsEOF() const
{
    return !IsOpen() || RecordCount() == 0 || m_position >= RecordCount();
}

qint64 Recordset::AbsolutePosition() const
{
    // A deleted current row has no position to report, though m_position still marks where it
    // stood until the next move.
    if (IsBOF() || IsEOF() || m_currentDeleted)
        return -1;
    return m_position;
}

DbStatus Recordset::moveTo(qint64 position)
{
    // A move abandons a pending edit, as it always has.
    CancelUpdate();
    // Clearing the flag here is what ends a deleted row's time as the current row.
    m_currentDeleted = false;
    // Example with 5 rows: Move(10) from row 3 asks for 13 and lands on 5 (EOF); Move(-10) asks
    // for -7 and lands on -1 (BOF).
    m_position = std::clamp<qint64>(position, -1, RecordCount());
    return std::nullopt;
}

DbStatus Recordset::MoveFirst()
{
    if (DbStatus status = usable())
        return status;
    if (RecordCount() == 0)
        return EngineError(DbError::NoCurrentRecord);
    return moveTo(0);
}

DbStatus Recordset::MoveLast()
{
    if (DbStatus status = usable())
        return status;
    if (RecordCount() == 0)
        return EngineError(DbError::NoCurrentRecord);
    return moveTo(RecordCount() - 1);
}

DbStatus Recordset::MoveNext()
{
    if (DbStatus status = usable())
        return status;
    // The row after a deleted one has already slid into its place (or the end has).
    if (m_currentDeleted)
        return moveTo(m_position);
    if (IsEOF())
        return EngineError(DbError::NoCurrentRecord);
    return moveTo(m_position + 1);
}

DbStatus Recordset::MovePrevious()
{
    if (DbStatus status = usable())
        return status;
    // From EOF, whose position is RecordCount(), this lands on the last row.
    if (IsBOF())
        return EngineError(DbError::NoCurrentRecord);
    return moveTo(m_position - 1);
}

DbStatus Recordset::Move(qint64 rows)
{
    if (DbStatus status = usable())
        return status;
    // AbsolutePosition is -1 at BOF, at EOF and on a deleted row, so a relative move cannot start
    // from any of those.
    if (AbsolutePosition() < 0)
        return EngineError(DbError::NoCurrentRecord);
    return moveTo(m_position + rows);
}

int Recordset::FieldCount() const
{
    return IsOpen() ? int(m_cursor->fields().size()) : 0;
}

const QList<FieldDef> &Recordset::Fields() const
{
    return IsOpen() ? m_cursor->fields() : noFields();
}

int Recordset::FieldIndex(const QString &name) const
{
    return FieldIndexOf(Fields(), name);
}

// The checks run in the order the errors rank: no position, then the deleted flag, then the
// cursor's own error. A fetch that succeeds with no row means the key no longer finds one, which
// reads as deleted. row is set to the cursor's pointer, not to a copy.
DbStatus Recordset::currentRow(const QList<QVariant> *&row) const
{
    if (IsBOF() || IsEOF())
        return EngineError(DbError::NoCurrentRecord);
    if (m_currentDeleted)
        return EngineError(DbError::RecordDeleted);
    const auto fetched = m_cursor->row(m_position);
    if (!fetched.ok())
        return fetched.error;
    if (!fetched.value)
        return EngineError(DbError::RecordDeleted);
    row = fetched.value;
    return std::nullopt;
}

DbResult<QVariant> Recordset::Value(const QString &name) const
{
    // Checked before the name lookup, so a closed recordset reports ObjectClosed rather than the
    // ItemNotFound that the empty field list would give.
    if (DbStatus status = usable())
        return *status;
    const int index = FieldIndex(name);
    if (index < 0)
        return EngineError(DbError::ItemNotFound);
    return Value(index);
}

DbResult<QVariant> Recordset::Value(int index) const
{
    // Called for every field of every row: one check of each condition, in the order
    // the errors rank.
    if (!m_cursor || m_cursor->isClosed())
        return EngineError(DbError::ObjectClosed);
    if (index < 0 || index >= m_cursor->fields().size())
        return EngineError(DbError::ItemNotFound);
    // While adding or editing, the buffer answers even at BOF, at EOF or on a deleted row. The
    // index is already checked, and AddNew and Edit size the buffer to the field count.
    if (m_editMode != EditMode::None)
        return m_buffer[index];
    if (m_position < 0 || m_position >= m_cursor->keys().size())
        return EngineError(DbError::NoCurrentRecord);
    if (m_currentDeleted)
        return EngineError(DbError::RecordDeleted);
    const auto fetched = m_cursor->row(m_position);
    if (!fetched.ok())
        return *fetched.error;
    if (!fetched.value)
        return EngineError(DbError::RecordDeleted);
    return fetched.value->at(index);
}

const QList<QVariant> *Recordset::CurrentValues() const
{
    if (!m_cursor || m_cursor->isClosed())
        return nullptr;
    // The buffer itself is given while editing; any error from currentRow becomes nullptr.
    if (m_editMode != EditMode::None)
        return &m_buffer;
    const QList<QVariant> *row = nullptr;
    if (currentRow(row))
        return nullptr;
    return row;
}

DbStatus Recordset::SetValue(const QString &name, const QVariant &value)
{
    if (DbStatus status = usable())
        return status;
    const int index = FieldIndex(name);
    if (index < 0)
        return EngineError(DbError::ItemNotFound);
    return SetValue(index, value);
}

DbStatus Recordset::SetValue(int index, const QVariant &value)
{
    if (DbStatus status = usable())
        return status;
    // The index is checked before the edit mode, so a bad index outranks the missing AddNew or
    // Edit.
    if (index < 0 || index >= FieldCount())
        return EngineError(DbError::ItemNotFound);
    if (m_editMode == EditMode::None)
        return EngineError(DbError::UpdateWithoutEdit);
    const FieldDef &field = Fields()[index];
    if (!field.updatable)
        return EngineError(DbError::FieldNotUpdatable, field.name);
    // On a failed conversion neither the buffer nor the changed flag moves. Setting m_changed is
    // what makes update send this field.
    DbResult<QVariant> coerced = CoerceToField(field, value);
    if (!coerced.ok())
        return coerced.error;
    m_buffer[index] = std::move(coerced.value);
    m_changed[index] = true;
    return std::nullopt;
}

DbStatus Recordset::AddNew()
{
    if (DbStatus status = usable())
        return status;
    if (!m_cursor->isUpdatable())
        return EngineError(DbError::ReadOnly);
    // Any edit in progress is dropped. The new buffer holds one invalid QVariant per field, which
    // update reads as null.
    CancelUpdate();
    m_editMode = EditMode::Adding;
    m_buffer = QList<QVariant>(FieldCount());
    m_changed = QList<bool>(FieldCount(), false);
    return std::nullopt;
}

DbStatus Recordset::Edit()
{
    if (DbStatus status = usable())
        return status;
    if (!m_cursor->isUpdatable())
        return EngineError(DbError::ReadOnly);
    // The edit is cancelled before the row is read, so a failed read leaves no edit mode set; the
    // buffer then starts as a copy of the row with nothing marked changed.
    CancelUpdate();
    const QList<QVariant> *row = nullptr;
    if (DbStatus status = currentRow(row))
        return status;
    m_buffer = *row;
    m_changed = QList<bool>(FieldCount(), false);
    m_editMode = EditMode::Editing;
    return std::nullopt;
}

DbStatus Recordset::Update()
{
    return update(std::nullopt);
}

DbStatus Recordset::UpdateIfUnchanged(const QString &field, const QVariant &readValue)
{
    // Only an edit of an existing row can be guarded, since a row being added has no value it was
    // read with.
    if (m_editMode != EditMode::Editing)
        return EngineError(DbError::UpdateWithoutEdit);
    const int index = FieldIndex(field);
    if (index < 0)
        return EngineError(DbError::ItemNotFound);
    return update(UnchangedField{index, readValue});
}

DbStatus Recordset::update(const std::optional<UnchangedField> &condition)
{
    if (DbStatus status = usable())
        return status;
    if (m_editMode == EditMode::None)
        return EngineError(DbError::UpdateWithoutEdit);
    QList<int> indexes;
    QList<QVariant> values;
    // A required, writable field must be non-null when changed, and always when adding. Example:
    // adding with a required field 2 that was never set gives checked true, the buffer value
    // invalid, so NullNotAllowed names field 2 and nothing is written. The zero-length rule looks
    // only at changed text fields.
    for (int i = 0; i < FieldCount(); ++i) {
        const FieldDef &field = Fields()[i];
        const QVariant &value = m_buffer[i];
        const bool isNull = !value.isValid() || value.isNull();
        const bool checked = m_changed[i] || m_editMode == EditMode::Adding;
        if (checked && field.updatable && field.required && isNull)
            return EngineError(DbError::NullNotAllowed, field.name);
        if (m_changed[i] && !field.allowZeroLength && IsTextFieldType(field.type) && !isNull
            && value.toString().isEmpty())
            return EngineError(DbError::ZeroLengthNotAllowed, field.name);
        // Only changed fields are sent; while editing, the other fields keep what the row holds.
        if (m_changed[i]) {
            indexes << i;
            values << value;
        }
    }
    if (m_editMode == EditMode::Adding) {
        const qint64 countBefore = RecordCount();
        // insert gives the new row's position, kept for MoveToLastModified. A recordset that sat
        // at EOF is moved to the new count so it stays at EOF: with 4 rows at position 4, the
        // insert makes 5 rows and the position becomes 5.
        const DbResult<qint64> added = m_cursor->insert(indexes, values);
        if (!added.ok())
            return added.error;
        m_lastModified = added.value;
        if (m_position >= countBefore)
            m_position = RecordCount();   // still past the last row
    } else {
        // condition carries the guard from UpdateIfUnchanged. On failure this returns before the
        // buffer is cleared, so the edit stays open to retry or cancel.
        if (DbStatus status = m_cursor->update(m_position, indexes, values, condition))
            return status;
        m_lastModified = m_position;
    }
    m_editMode = EditMode::None;
    m_buffer.clear();
    m_changed.clear();
    return std::nullopt;
}

DbResult<qint64> Recordset::UpdateRowsIfUnchanged(const QStringList &fields, const QString &guardField, std::vector<RowChange> rows,
                                                  const QList<std::pair<QString, QVariant>> &fills)
{
    if (DbStatus status = usable())
        return *status;
    if (!m_cursor->isUpdatable())
        return EngineError(DbError::ReadOnly);
    // The edit under way is dropped even if a later check fails.
    CancelUpdate();
    const int guard = FieldIndex(guardField);
    if (guard < 0)
        return EngineError(DbError::ItemNotFound);
    // Shared by the named fields and the fills: a name must exist and its field must be writable.
    const auto writableIndex = [this](const QString &name) -> DbResult<int> {
        const int index = FieldIndex(name);
        if (index < 0)
            return EngineError(DbError::ItemNotFound);
        if (!Fields()[index].updatable)
            return EngineError(DbError::FieldNotUpdatable, Fields()[index].name);
        return index;
    };
    QList<int> indexes;
    for (const QString &name : fields) {
        const DbResult<int> index = writableIndex(name);
        if (!index.ok())
            return *index.error;
        indexes << index.value;
    }
    QList<EmptyFill> emptyFills;
    for (const auto &[name, value] : fills) {
        const DbResult<int> index = writableIndex(name);
        if (!index.ok())
            return *index.error;
        DbResult<QVariant> coerced = CoerceToField(Fields()[index.value], value);
        if (!coerced.ok())
            return *coerced.error;
        emptyFills << EmptyFill{index.value, std::move(coerced.value)};
    }
    // Every row is checked and converted before the single cursor call, so one bad row rejects the
    // whole batch with nothing written. A row needs a position in range and one value per named
    // field; either failure reports NoCurrentRecord.
    for (RowChange &row : rows) {
        if (row.index < 0 || row.index >= RecordCount() || row.values.size() != indexes.size())
            return EngineError(DbError::NoCurrentRecord);
        for (int i = 0; i < indexes.size(); ++i) {
            const FieldDef &field = Fields()[indexes[i]];
            DbResult<QVariant> coerced = CoerceToField(field, row.values[i]);
            if (!coerced.ok())
                return *coerced.error;
            // The required and zero-length rules apply to every value given, since every named
            // field is written. Converted values replace the originals in place, so the cursor
            // gets typed values.
            if (field.required && coerced.value.isNull())
                return EngineError(DbError::NullNotAllowed, field.name);
            if (!field.allowZeroLength && IsTextFieldType(field.type) && !coerced.value.isNull() && coerced.value.toString().isEmpty())
                return EngineError(DbError::ZeroLengthNotAllowed, field.name);
            row.values[i] = std::move(coerced.value);
        }
    }
    return m_cursor->updateRows(indexes, guard, rows, emptyFills);
}

void Recordset::CancelUpdate()
{
    m_editMode = EditMode::None;
    m_buffer.clear();
    m_changed.clear();
}

DbStatus Recordset::Delete()
{
    if (DbStatus status = usable())
        return status;
    if (!m_cursor->isUpdatable())
        return EngineError(DbError::ReadOnly);
    CancelUpdate();
    // Checked after CancelUpdate, so a Delete with no current row still drops a pending edit.
    if (IsBOF() || IsEOF() || m_currentDeleted)
        return EngineError(DbError::NoCurrentRecord);
    const DbStatus status = m_cursor->remove(m_position);
    // The key is gone whether this program or another removed the row.
    m_currentDeleted = true;
    // m_lastModified keeps pointing at the same row. If it was the deleted row it is forgotten; a
    // later row moves up one, e.g. deleting row 2 turns a last-modified 5 into 4.
    if (m_lastModified == m_position)
        m_lastModified = -1;
    else if (m_lastModified > m_position)
        --m_lastModified;
    return status;
}

DbStatus Recordset::DeleteRows(std::vector<qint64> positions, qint64 *gone)
{
    if (gone)
        *gone = 0;
    if (DbStatus status = usable())
        return status;
    if (!m_cursor->isUpdatable())
        return EngineError(DbError::ReadOnly);
    CancelUpdate();
    // Sorting and removing repeats lets the range check look only at the two ends: {7, 2, 7}
    // becomes {2, 7}, checked as 2 >= 0 and 7 < RecordCount().
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    if (positions.empty())
        return std::nullopt;
    if (positions.front() < 0 || positions.back() >= RecordCount())
        return EngineError(DbError::NoCurrentRecord);
    const DbResult<qint64> removed = m_cursor->removeRows(positions);
    // The state resets before the result is checked, so even after a failed removeRows the
    // position is 0: the first row, or EOF when no rows are left.
    m_lastModified = -1;
    m_currentDeleted = false;
    m_position = 0;
    if (!removed.ok())
        return removed.error;
    if (gone)
        *gone = removed.value;
    return std::nullopt;
}

DbStatus Recordset::MoveToLastModified()
{
    if (DbStatus status = usable())
        return status;
    // Fails when no row was written since the last reset, or when that row no longer falls inside
    // the count.
    if (m_lastModified < 0 || m_lastModified >= RecordCount())
        return EngineError(DbError::NoCurrentRecord);
    return moveTo(m_lastModified);
}

qint64 Recordset::KeyMemoryBytes() const
{
    // Both sizes report 0 for a closed recordset.
    return IsOpen() ? m_cursor->keys().memoryBytes() : 0;
}

qint64 Recordset::PageMemoryBytes() const
{
    return IsOpen() ? m_cursor->pageBytes() : 0;
}
