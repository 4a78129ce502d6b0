#pragma once

#include "tabledb/EngineConnection.h"

#include <functional>
#include <memory>

class SqliteConnection;

// Tables of the file formats kept in an SQLite database in memory, so that a SELECT over
// a text file, a sheet or a dBase file runs with the same dialect and the same results
// as over a list file. Each row keeps its key as its rowid.
class MemoryTables
{
public:
    static DbStatus create(std::unique_ptr<MemoryTables> &tables);

    // A new table; then rows by key, in any order, until the next table begins.
    DbStatus beginTable(const TableDef &def);
    DbStatus addRow(qint64 key, const QList<QVariant> &values);
    DbStatus finish();

    std::shared_ptr<EngineConnection> connection() const;
    SqliteConnection *sqlite() const { return m_connection.get(); }

private:
    MemoryTables() = default;
    struct Insert;

    std::shared_ptr<SqliteConnection> m_connection;
    std::shared_ptr<Insert> m_insert;
};

// A cursor of the memory copy, kept with the copy it reads; it is read-only.
class MemoryCursor final : public Cursor
{
public:
    MemoryCursor(std::shared_ptr<EngineConnection> memory, std::unique_ptr<Cursor> inner, EngineConnection *owner);
    ~MemoryCursor() override;

    const QList<FieldDef> &fields() const override { return m_inner->fields(); }
    bool isUpdatable() const override { return false; }
    const KeySet &keys() const override { return m_inner->keys(); }
    DbResult<const QList<QVariant> *> row(qint64 index) override { return m_inner->row(index); }
    DbResult<qint64> insert(const QList<int> &, const QList<QVariant> &) override;
    DbStatus update(qint64, const QList<int> &, const QList<QVariant> &, const std::optional<UnchangedField> &) override;
    DbResult<qint64> updateRows(const QList<int> &, int, const std::vector<RowChange> &, const QList<EmptyFill> &) override;
    DbStatus remove(qint64) override;
    void close() override;
    bool isClosed() const override { return m_closed; }
    qint64 pageBytes() const override { return m_closed ? 0 : m_inner->pageBytes(); }

private:
    std::shared_ptr<EngineConnection> m_memory;
    std::unique_ptr<Cursor> m_inner;
    EngineConnection *m_owner;
    bool m_closed = false;
};

// A database whose tables are read whole from a file (text files, workbooks) into memory
// when it opens: every table and SELECT over them can be read, nothing written (3027).
class ReadOnlyTablesConnection final : public EngineConnection
{
public:
    explicit ReadOnlyTablesConnection(std::unique_ptr<MemoryTables> tables, const QString &label);
    ~ReadOnlyTablesConnection() override;

    QString connectionName() const override;
    DbStatus tableNames(QStringList &names) override;
    DbStatus queryNames(QStringList &names) override;
    DbStatus tableDef(const QString &name, TableDef &def) override;
    DbStatus createTable(const TableDef &) override { return readOnly(); }
    DbStatus appendField(const QString &, const FieldDef &) override { return readOnly(); }
    DbStatus deleteField(const QString &, const QString &) override { return readOnly(); }
    DbStatus createIndex(const QString &, const IndexDef &) override { return readOnly(); }
    DbStatus openCursor(const QString &source, bool readOnly, std::unique_ptr<Cursor> &cursor) override;
    DbResult<qint64> execute(const QString &) override { return *readOnly(); }
    // Nothing is ever written, so a transaction has nothing to keep or undo.
    DbStatus beginTransaction() override { return std::nullopt; }
    DbStatus commit() override { return std::nullopt; }
    DbStatus rollback() override { return std::nullopt; }
    void close() override;

private:
    static DbStatus readOnly() { return EngineError(DbError::ReadOnly); }

    std::unique_ptr<MemoryTables> m_tables;
    QString m_label;
};

// The table name a caller's source text means: brackets and a "name#ext" or "name.ext"
// form of a file name reduced to the name.
QString PlainTableName(const QString &source);
bool IsSelectSource(const QString &source);
