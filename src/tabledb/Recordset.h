#pragma once

#include "tabledb/EngineConnection.h"
#include "tabledb/EngineErrors.h"
#include "tabledb/FieldTypes.h"

#include <QStringList>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

class TableDatabase;

// The rows of a table or a SELECT, walked one at a time. Only the rows' keys are held;
// the current row (and a page around it) is read by key when it is needed, so the
// record count is exact from the start and a million rows cost a few megabytes.
//
// Positions follow the classic rules: an empty set is at BOF and EOF; moving past the
// last row sets EOF, before the first BOF; reading or changing without a current row is
// 3021. A deleted row stays current (reading it is 3167) until the next move.
// Column names are matched regardless of case; a missing one is 3265.
class Recordset
{
public:
    enum class EditMode { None, Editing, Adding };

    Recordset();
    ~Recordset();
    Recordset(Recordset &&other) noexcept;
    Recordset &operator=(Recordset &&other) noexcept;
    Recordset(const Recordset &) = delete;
    Recordset &operator=(const Recordset &) = delete;

    bool IsOpen() const;
    void Close();
    QString Source() const { return m_source; }
    // Rows can be added, changed and deleted (3027 otherwise).
    bool IsUpdatable() const;

    bool IsBOF() const;
    bool IsEOF() const;
    qint64 RecordCount() const;
    // 0-based position of the current row; -1 when there is none.
    qint64 AbsolutePosition() const;

    DbStatus MoveFirst();
    DbStatus MoveLast();
    DbStatus MoveNext();
    DbStatus MovePrevious();
    // Moves by a number of rows from the current one; past either end gives EOF or BOF.
    DbStatus Move(qint64 rows);

    int FieldCount() const;
    const QList<FieldDef> &Fields() const;
    int FieldIndex(const QString &name) const;

    // The current row's value (the edit buffer's while adding or editing), typed by the
    // column: bool, int, qlonglong, double, QDateTime, QString or QByteArray. A stored
    // null is an invalid QVariant.
    DbResult<QVariant> Value(const QString &name) const;
    DbResult<QVariant> Value(int index) const;
    // Every value of the current row (the edit buffer's while adding or editing), as
    // Value gives them one by one; nullptr where Value fails.
    const QList<QVariant> *CurrentValues() const;
    // Sets a column of the row being added or edited, converted as the engine converts
    // (3421, 3163 on failure; 3164 for a column that cannot be written).
    DbStatus SetValue(const QString &name, const QVariant &value);
    DbStatus SetValue(int index, const QVariant &value);

    DbStatus AddNew();
    DbStatus Edit();
    // Writes the row being added or edited. A new row's auto-increment value is given by
    // the engine now: MoveToLastModified makes the row current.
    DbStatus Update();
    // The same for an edited row, written only while the named field still holds the
    // value it was read with; another writer's change in between fails with 3197 and
    // leaves the row as that writer left it.
    DbStatus UpdateIfUnchanged(const QString &field, const QVariant &readValue);
    // Many rows changed at once as Edit, SetValue and UpdateIfUnchanged would change them
    // one by one: the named fields of each row (values converted as SetValue converts
    // them), each row written only while guardField still holds the value it was read
    // with. A fill gives its field a value where that field is empty. The number of rows
    // left as another writer changed them; an edit under way is cancelled.
    DbResult<qint64> UpdateRowsIfUnchanged(const QStringList &fields, const QString &guardField, std::vector<RowChange> rows,
                                           const QList<std::pair<QString, QVariant>> &fills = {});
    void CancelUpdate();
    DbStatus Delete();
    // Deletes the rows at these 0-based positions (any order, repeats ignored) in one go:
    // a few statements, not one per row. Rows another writer deleted already are
    // counted in gone. The first row is then the current one.
    DbStatus DeleteRows(std::vector<qint64> positions, qint64 *gone = nullptr);
    EditMode GetEditMode() const { return m_editMode; }
    DbStatus MoveToLastModified();

    // Bytes held for keys, and for fetched rows.
    qint64 KeyMemoryBytes() const;
    qint64 PageMemoryBytes() const;

private:
    friend class TableDatabase;
    void attach(std::shared_ptr<EngineConnection> connection, std::unique_ptr<Cursor> cursor, const QString &source);
    DbStatus usable() const;
    DbStatus moveTo(qint64 position);
    DbStatus update(const std::optional<UnchangedField> &condition);
    DbStatus currentRow(const QList<QVariant> *&row) const;

    std::shared_ptr<EngineConnection> m_connection;   // outlives the cursor
    std::unique_ptr<Cursor> m_cursor;
    QString m_source;
    qint64 m_position = -1;       // -1 at BOF, RecordCount() at EOF
    bool m_currentDeleted = false;
    EditMode m_editMode = EditMode::None;
    QList<QVariant> m_buffer;
    QList<bool> m_changed;
    qint64 m_lastModified = -1;
};
