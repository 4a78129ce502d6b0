#pragma once

#include "tabledb/EngineErrors.h"
#include "tabledb/FieldTypes.h"
#include "tabledb/KeySet.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// What one engine (SQLite, database servers through ODBC; file formats later) gives the layer.
// TableDatabase and Recordset hold the rules callers see (positions, edit modes,
// conversions, error numbers); an engine only stores, finds and fetches.

struct OpenOptions {
    bool readOnly = false;
    // Format and password as the callers write them: "" (or "MSAccess") for the native
    // format, "Text;", "dBASE IV;", "ODBC;DSN=...", each optionally with "; pwd=...".
    QString connect;
    // Changes go to a separate log first, so a crash never leaves a half-written file.
    bool writeAheadLog = false;
    // How long a change waits for another program's lock before failing with 3262.
    int busyTimeoutMs = 2000;
};

// A row is written only while one of its fields still holds the value it was read with.
struct UnchangedField {
    int field;
    QVariant value;   // null: the field must still be null
};

// One row of a write to many rows: its position, the value its guard field was read with
// (null: the field must still be null), and its new values.
struct RowChange {
    qint64 index;
    QVariant guardValue;
    QList<QVariant> values;
};

// A field given a value where it is empty (null, or an empty text) as rows are written.
struct EmptyFill {
    int field;
    QVariant value;
};

// The engine side of a record set: the keys of its rows and access to one row by key.
class Cursor
{
public:
    virtual ~Cursor() = default;

    virtual const QList<FieldDef> &fields() const = 0;
    virtual bool isUpdatable() const = 0;
    virtual const KeySet &keys() const = 0;
    // The values of the row at a position, typed by their fields (bool, int, qlonglong,
    // double, QDateTime, QString, QByteArray; null as an invalid QVariant); nullptr when
    // the row is gone.
    virtual DbResult<const QList<QVariant> *> row(qint64 index) = 0;
    // Writes a new row from values already fit for their fields; its position (the keys
    // grow by one).
    virtual DbResult<qint64> insert(const QList<int> &fieldIndexes, const QList<QVariant> &values) = 0;
    // With a condition, a row whose field changed meanwhile is left as it is (3197).
    virtual DbStatus update(qint64 index, const QList<int> &fieldIndexes, const QList<QVariant> &values,
                            const std::optional<UnchangedField> &condition = std::nullopt) = 0;
    // The same fields of many rows, each written only while its guard field still holds
    // the value it was read with (guardField -1: unguarded), with the fills for empty
    // fields; values are fit for their fields. The number of rows left as they were
    // because another writer changed or deleted them.
    virtual DbResult<qint64> updateRows(const QList<int> &fieldIndexes, int guardField, const std::vector<RowChange> &rows,
                                        const QList<EmptyFill> &fills) = 0;
    virtual DbStatus remove(qint64 index) = 0;   // the key leaves the set too
    // Deletes the rows at these positions (ascending, each once); their keys leave the
    // set. The number of rows another writer had deleted already. An engine that can
    // deletes them with a few statements instead of one per row.
    virtual DbResult<qint64> removeRows(const std::vector<qint64> &positions)
    {
        qint64 gone = 0;
        for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
            if (DbStatus status = remove(*it)) {
                if (status->number != DbError::RecordDeleted)
                    return *status;
                ++gone;
            }
        }
        return gone;
    }
    virtual void close() = 0;
    virtual bool isClosed() const = 0;
    // Bytes held for rows beyond the keys (the page of fetched rows).
    virtual qint64 pageBytes() const = 0;
};

class EngineConnection
{
public:
    virtual ~EngineConnection() = default;

    virtual QString connectionName() const = 0;
    virtual DbStatus tableNames(QStringList &names) = 0;
    virtual DbStatus queryNames(QStringList &names) = 0;
    // Lookups of a table by name ignore case; a missing table is 3265.
    virtual DbStatus tableDef(const QString &name, TableDef &def) = 0;
    virtual DbStatus createTable(const TableDef &def) = 0;
    virtual DbStatus appendField(const QString &table, const FieldDef &field) = 0;
    virtual DbStatus deleteField(const QString &table, const QString &field) = 0;
    virtual DbStatus createIndex(const QString &table, const IndexDef &index) = 0;
    // A table name or a SELECT text of the classic dialect.
    virtual DbStatus openCursor(const QString &source, bool readOnly, std::unique_ptr<Cursor> &cursor) = 0;
    virtual DbResult<qint64> execute(const QString &sql) = 0;
    virtual DbStatus beginTransaction() = 0;
    virtual DbStatus commit() = 0;
    virtual DbStatus rollback() = 0;
    virtual void close() = 0;

    // The server's own messages behind the last failure (its number and text), which
    // the layer lists before its own number as the classic engine listed them.
    QList<ErrorInfo> takeErrorDetail() { return std::exchange(m_errorDetail, {}); }

    // Open cursors end with their connection.
    void registerCursor(Cursor *cursor) { m_cursors.push_back(cursor); }
    void unregisterCursor(Cursor *cursor) { std::erase(m_cursors, cursor); }

protected:
    QList<ErrorInfo> m_errorDetail;

    void closeCursors()
    {
        const std::vector<Cursor *> open = m_cursors;
        for (Cursor *cursor : open)
            cursor->close();
    }

private:
    std::vector<Cursor *> m_cursors;
};
