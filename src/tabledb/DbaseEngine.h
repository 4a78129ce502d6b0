#pragma once

#include "tabledb/EngineConnection.h"

#include <QTemporaryDir>

#include <map>
#include <memory>

class DbaseTable;

// dBase lists: a folder is the database and each .dbf file in it a table, named by the
// file's name without ".dbf". Rows are found again by their record numbers, which are the
// record set's keys; a deleted record keeps its number, so keys never move.
//
// Tables and record sets over one table can be written. A SELECT runs over a copy of its
// tables in memory, which also gives its rows' order; one that takes columns of one table
// as they are is written back to that table, any other is read-only. Action statements
// run on such a copy and its changes are written back record by record.
//
// The format has no transactions of its own: the first change to a table inside one
// keeps a copy of its file, put back on Rollback. It has no indexes either (3251).
class DbaseConnection final : public EngineConnection
{
public:
    // path: the folder, or one .dbf file in it (then that file is checked at once).
    static DbStatus open(const QString &path, const OpenOptions &options, bool create,
                         std::shared_ptr<EngineConnection> &connection);
    ~DbaseConnection() override;

    QString connectionName() const override { return m_name; }
    DbStatus tableNames(QStringList &names) override;
    DbStatus queryNames(QStringList &names) override;
    DbStatus tableDef(const QString &name, TableDef &def) override;
    DbStatus createTable(const TableDef &def) override;
    DbStatus appendField(const QString &table, const FieldDef &field) override;
    DbStatus deleteField(const QString &table, const QString &field) override;
    DbStatus createIndex(const QString &table, const IndexDef &index) override;
    DbStatus openCursor(const QString &source, bool readOnly, std::unique_ptr<Cursor> &cursor) override;
    DbResult<qint64> execute(const QString &sql) override;
    DbStatus beginTransaction() override;
    DbStatus commit() override;
    DbStatus rollback() override;
    void close() override;

    // Called before anything is written to a table's file.
    DbStatus aboutToWrite(DbaseTable &table);

private:
    DbaseConnection() = default;
    QString fileOf(const QString &tableName) const;
    DbStatus table(const QString &name, std::shared_ptr<DbaseTable> &table);
    // Every table a statement names, copied into memory with their record numbers.
    struct Copy;
    DbStatus copyFor(const QString &sql, Copy &copy);

    QString m_name;
    QString m_folder;
    bool m_readOnly = false;
    std::map<QString, std::shared_ptr<DbaseTable>> m_tables;   // by lower-case name
    bool m_inTransaction = false;
    std::unique_ptr<QTemporaryDir> m_undoFolder;
    std::map<DbaseTable *, QString> m_undoCopies;
};
