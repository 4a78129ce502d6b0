#pragma once

#include "tabledb/EngineConnection.h"
#include "tabledb/SqlDialect.h"

#include <QSqlDatabase>

class QSqlError;

// A database server reached through unixODBC and QtSql's QODBC driver; PostgreSQL and
// MariaDB (or MySQL) get their own dialect, any other server the PostgreSQL one.
// Record sets are keyset cursors on the table's one-column integer primary key; rows
// without such a key (other tables, joins, the server's own statements) are read once
// and cannot be written.
class OdbcConnection final : public EngineConnection
{
public:
    // location: the data source name when the connect text names none. detail: the
    // driver's messages when the connection fails.
    static DbStatus open(const QString &location, const OpenOptions &options,
                         std::shared_ptr<EngineConnection> &connection, QList<ErrorInfo> &detail);
    ~OdbcConnection() override;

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
    SqlTarget target() const { return m_target; }
    QString quote(const QString &name) const { return QuoteIdentifier(name, m_target); }
    // A failed statement as the layer's number; the server's message goes to the
    // error detail, where callers look for the server's own numbers.
    ErrorInfo errorOf(const QSqlError &error, const QString &context);
    // The keys of a large record set, fetched in batches where the driver would otherwise
    // hold the whole answer in memory; spanSql (when given) counts them first.
    DbStatus loadKeys(const QString &keySql, const QString &spanSql, const QString &context, KeySet &keys);

    // Rows read ahead on a connection of their own see only what is committed: they hold
    // while this connection has written nothing since, and none are read in a transaction.
    void noteWrite() { ++m_writes; }
    quint64 writeCount() const { return m_writes; }
    bool mayReadAhead() const { return !m_inTransaction; }
    // What opens another connection to the same server, set up as this one.
    QString connectString() const { return m_connectString; }
    QStringList sessionStatements() const { return m_sessionStatements; }

private:
    OdbcConnection() = default;
    DbStatus run(const QString &sql, const QString &context);
    // Appends the keys a statement reads (its first column); count: how many.
    DbStatus readKeys(const QString &sql, const QString &context, KeySet &keys, qint64 &count);
    // The keys as the span from the least to the greatest, when they fill it.
    bool loadKeySpan(const QString &spanSql, KeySet &keys);
    QString schemaCondition() const;
    DbStatus listTables(const char *tableType, QStringList &names);
    QString columnDefinition(const FieldDef &field) const;
    DbStatus openReadOnly(const QString &sql, const QString &context, std::unique_ptr<Cursor> &cursor);

    QString m_name;
    QString m_dataSource;
    QSqlDatabase m_db;
    SqlTarget m_target = SqlTarget::PostgreSql;
    bool m_readOnly = false;
    QString m_connectString;
    QStringList m_sessionStatements;
    quint64 m_writes = 0;
    bool m_inTransaction = false;
};

// The connect string handed to the driver for a stored connect text ("ODBC;DSN=crm;UID=x",
// optionally ending "; pwd=..."). A stored text may name only a configured data source
// (DSN=) or a driver registered by name (DRIVER={name}), never a library file or a file
// data source, so that a configuration cannot make the program load code of its choice.
// 3151 when the text breaks that rule.
DbResult<QString> OdbcConnectString(const QString &connect, const QString &location);

// A connect text without its password: what may be stored in a configuration. The
// password (PWD= or PASSWORD=) comes back on its own.
struct OdbcConnectText {
    QString connect;
    QString password;
};
OdbcConnectText SplitOdbcPassword(const QString &connect);

// The data source names configured for unixODBC (user and system), sorted.
QStringList OdbcDataSources();
