#pragma once

#include "tabledb/EngineConnection.h"

#include <functional>
#include <memory>

class QTemporaryDir;
class SqliteConnection;

// Tables of the file formats copied into an SQLite database of their own, so that a SELECT over
// a text file, a sheet or a dBase file runs with the same dialect and the same results
// as over a list file. Each row keeps its key as its rowid.
class MemoryTables
{
public:
    static DbStatus create(std::unique_ptr<MemoryTables> &tables);

    // A new table; then rows by key, in any order, until the next table begins or
    // finish ends the filling.
    DbStatus beginTable(const TableDef &def);
    DbStatus addRow(qint64 key, const QList<QVariant> &values);
    DbStatus finish();

    std::shared_ptr<EngineConnection> connection() const;
    SqliteConnection *sqlite() const { return m_connection.get(); }

private:
    MemoryTables() = default;
    struct Insert;

    std::shared_ptr<QTemporaryDir> m_folder;
    std::shared_ptr<SqliteConnection> m_connection;
    std::shared_ptr<Insert> m_insert;
    bool m_filling = false;
};

// A cursor of the memory copy, kept with the copy it reads; it is read-only.
class MemoryCursor final : public Cursor
{
public:
    MemoryCursor(std::shared_ptr<MemoryTables> memory, std::unique_ptr<Cursor> inner, EngineConnection *owner);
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
    std::shared_ptr<MemoryTables> m_memory;
    std::unique_ptr<Cursor> m_inner;
    EngineConnection *m_owner;
    bool m_closed = false;
};

// What a read-only file format gives: the names of its tables, and a table read whole
// into the memory copy when it is first used.
class TableSource
{
public:
    virtual ~TableSource() = default;
    virtual QStringList tableNames() = 0;
    // The name a table is loaded under, for any name a caller may use for it; empty when
    // there is no such table.
    virtual QString resolve(const QString &name) = 0;
    // Reads the table of that name into the copy (beginTable, addRow).
    virtual DbStatus load(const QString &name, MemoryTables &tables) = 0;
};

// A database of tables read from files (text files, workbooks): every table and SELECT
// over them can be read, nothing written (3027). A table is read into memory the first
// time it is used and stays there while the database is open.
class ReadOnlyTablesConnection final : public EngineConnection
{
public:
    static DbStatus open(std::unique_ptr<TableSource> source, std::shared_ptr<EngineConnection> &connection);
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
    ReadOnlyTablesConnection() = default;
    static DbStatus readOnly() { return EngineError(DbError::ReadOnly); }
    // Loads the table a name means, and makes the name itself refer to it.
    DbStatus ensure(const QString &name);

    std::unique_ptr<TableSource> m_source;
    std::unique_ptr<MemoryTables> m_tables;
    QStringList m_loaded;    // lower case
    QStringList m_aliases;   // lower case
};

// The table name a caller's source text means: brackets and a "name#ext" or "name.ext"
// form of a file name reduced to the name.
QString PlainTableName(const QString &source);
bool IsSelectSource(const QString &source);
