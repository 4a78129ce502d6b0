#pragma once

#include "tabledb/EngineConnection.h"
#include "tabledb/EngineErrors.h"
#include "tabledb/FieldTypes.h"
#include "tabledb/SqlDialect.h"

#include <QString>
#include <QStringList>

#include <memory>

class Recordset;

// One open table database: its table definitions, record sets over its tables and
// SELECT texts, and transactions. Every failure comes back as the engine's error
// number and description (EngineErrors.h); nothing is shown to the user here.
class TableDatabase
{
public:
    TableDatabase();
    ~TableDatabase();
    TableDatabase(TableDatabase &&other) noexcept;
    TableDatabase &operator=(TableDatabase &&other) noexcept;
    TableDatabase(const TableDatabase &) = delete;
    TableDatabase &operator=(const TableDatabase &) = delete;

    // Opens an existing file for shared use (3024 when it does not exist, 3343 when it
    // is not a database of a format the layer reads).
    DbStatus Open(const QString &path, const OpenOptions &options = {});
    // Creates a new, empty database (3204 when the file exists already).
    DbStatus Create(const QString &path, const OpenOptions &options = {});
    // Closes the database and every record set still open on it.
    void Close();
    bool IsOpen() const { return m_connection != nullptr; }
    QString Path() const { return m_path; }
    // The QtSql connection name, unique per open database.
    QString ConnectionName() const;
    // The SQL dialect statements on ConnectionName() are written in: the server's for a
    // database server, SQLite's otherwise.
    SqlTarget Dialect() const;

    DbResult<QStringList> TableNames();
    DbResult<QStringList> QueryNames();
    // A table's columns in order, with type codes, sizes and indexes; 3265 when missing.
    DbResult<TableDef> GetTableDef(const QString &name);
    DbStatus CreateTable(const TableDef &table);
    DbStatus AppendField(const QString &table, const FieldDef &field);
    DbStatus DeleteField(const QString &table, const QString &field);
    DbStatus CreateIndex(const QString &table, const IndexDef &index);

    // A record set over a table name or a SELECT text of the classic dialect.
    DbStatus OpenRecordset(const QString &source, Recordset &recordset, bool readOnly = false);
    // An action statement (UPDATE, DELETE, INSERT, DDL) of the same dialect; the rows
    // it changed.
    DbResult<qint64> Execute(const QString &sql);

    DbStatus BeginTrans();
    DbStatus CommitTrans();
    DbStatus Rollback();

    // The errors of the last failed operation, as the engine listed them.
    QList<ErrorInfo> Errors() const { return m_errors; }

private:
    DbStatus connect(const QString &path, const OpenOptions &options, bool create);
    DbStatus track(DbStatus status);
    template <typename T>
    DbResult<T> track(DbResult<T> result)
    {
        (void)track(result.error);  // the same error goes back inside result
        return result;
    }
    DbStatus notOpen() const;

    std::shared_ptr<EngineConnection> m_connection;
    QString m_path;
    QList<ErrorInfo> m_errors;
};
