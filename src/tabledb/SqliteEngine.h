#pragma once

#include "tabledb/EngineConnection.h"

#include <QSqlDatabase>

class QSqlError;
struct sqlite3;

// The native engine: an SQLite file through QtSql. Each connection has a name of its
// own and is removed from QtSql when it closes. Column types are declared so that they
// read back as the same type codes; dates are stored as "yyyy-MM-dd HH:mm:ss", yes/no
// as 1/0 (any non-zero value reads as yes).
class SqliteConnection final : public EngineConnection
{
public:
    static DbStatus open(const QString &path, const OpenOptions &options, bool create,
                         std::shared_ptr<EngineConnection> &connection);
    ~SqliteConnection() override;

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

    QSqlDatabase database() const { return m_db; }
    // The connection's SQLite handle, for the statements that fetch rows.
    sqlite3 *handle() const { return m_handle; }
    // Where the rows are, for another connection reading them (empty for a database in
    // memory), and how long it waits for a lock.
    const QString &filePath() const { return m_filePath; }
    int busyTimeoutMs() const { return m_busyTimeoutMs; }
    QString lastMessage() const;
    // An SQLite failure as the engine's error number; context names the file, table or
    // statement the error is about.
    ErrorInfo errorOf(const QSqlError &error, const QString &context) const;
    ErrorInfo errorOfCode(int code, const QString &message, const QString &context) const;

private:
    SqliteConnection() = default;
    DbStatus run(const QString &sql, const QString &context);
    DbStatus openSnapshot(const QString &translatedSql, const QStringList &tables, const QString &context,
                          std::unique_ptr<Cursor> &cursor);

    QString m_name;
    QString m_path;
    QString m_filePath;   // as SQLite resolved it; empty in memory
    QSqlDatabase m_db;
    sqlite3 *m_handle = nullptr;
    bool m_readOnly = false;
    int m_busyTimeoutMs = 2000;
    int m_snapshots = 0;
};

// The functions and settings every connection to a list file has: the classic LIKE,
// case-blind comparison of any letter, no text literals in double quotes.
void RegisterEngineFunctions(sqlite3 *handle);

// Declared column types: the text SQLite keeps for a field, and the field read back from
// a declaration (also one written by another program).
QString DeclaredType(const FieldDef &field);
FieldDef FieldFromDeclaration(const QString &name, const QString &declaration, bool integerPrimaryKey);
