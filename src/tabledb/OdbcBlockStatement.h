#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <sql.h>
#include <sqlext.h>

#include <vector>

// A statement on the handle of a QODBC connection whose answer is read a block of rows
// per driver call into bound column arrays: no driver call per value, and no QVariant
// between the driver and the caller. Parameters are whole numbers (keys).
class OdbcBlockStatement
{
public:
    // How a column is bound: the C type the driver converts its values to.
    enum class Binding { Integer, Double, Binary, Text, Timestamp };

    OdbcBlockStatement() = default;
    OdbcBlockStatement(const OdbcBlockStatement &) = delete;
    OdbcBlockStatement &operator=(const OdbcBlockStatement &) = delete;
    ~OdbcBlockStatement() { release(); }

    // The ODBC connection behind a QODBC connection; null when the driver shows none.
    static SQLHDBC connectionHandle(const QSqlDatabase &db);
    // A text as the driver's wide characters, ending in a zero.
    static std::vector<SQLWCHAR> wideText(const QString &text);

    bool isPrepared() const { return m_statement != SQL_NULL_HSTMT; }
    // Prepares sql with a number of parameters; sql empty: each execute names its own.
    bool prepare(SQLHDBC connection, const QString &sql, int parameters, SQLULEN blockRows);
    // The result's columns as the driver describes them (after prepare with a text).
    int columnCount();
    SQLSMALLINT sqlType(int column);
    // Binds the columns; widths in bytes for text and binary values (text counts the
    // terminating zero).
    bool bindColumns(const std::vector<Binding> &bindings, const std::vector<SQLLEN> &widths);
    void setParameter(int index, qint64 value) { m_parameters[size_t(index)] = value; }
    bool execute();
    bool executeDirect(const QString &sql);
    // The next block of rows: how many, 0 at the end, -1 on failure.
    qint64 fetch();
    void closeCursor();
    // Fetches every block of the executed statement and hands each row whose key (in
    // keyColumn) is not null to take(key, row); the number of the last fetch: 0 when all
    // rows came, -1 on failure.
    template <typename Take>
    qint64 takeKeyedRows(int keyColumn, Take take)
    {
        qint64 fetched;
        while ((fetched = fetch()) > 0) {
            for (qint64 r = 0; r < fetched; ++r) {
                if (!isNull(keyColumn, r))
                    take(integer(keyColumn, r), r);
            }
        }
        return fetched;
    }
    QSqlError lastError() const { return m_error; }
    void release();

    // Values of the last block, by column and row.
    bool rowFailed(qint64 row) const { return m_rowStatus[size_t(row)] == SQL_ROW_ERROR; }
    bool isNull(int column, qint64 row) const { return length(column, row) == SQL_NULL_DATA; }
    qint64 integer(int column, qint64 row) const;
    double number(int column, qint64 row) const;
    SQL_TIMESTAMP_STRUCT timestamp(int column, qint64 row) const;
    // False when the value did not fit its column's buffer.
    bool text(int column, qint64 row, QString &value) const;
    bool bytes(int column, qint64 row, QByteArray &value) const;

private:
    struct Column {
        Binding binding = Binding::Text;
        SQLSMALLINT cType = SQL_C_WCHAR;
        SQLLEN width = 0;
        std::vector<char> buffer;
        std::vector<SQLLEN> lengths;
    };
    SQLLEN length(int column, qint64 row) const { return m_columns[size_t(column)].lengths[size_t(row)]; }
    const char *at(int column, qint64 row) const
    {
        const Column &c = m_columns[size_t(column)];
        return c.buffer.data() + c.width * row;
    }
    bool check(SQLRETURN code);

    SQLHSTMT m_statement = SQL_NULL_HSTMT;
    SQLULEN m_blockRows = 1;
    SQLULEN m_fetched = 0;
    std::vector<SQLUSMALLINT> m_rowStatus;
    std::vector<Column> m_columns;
    std::vector<SQLBIGINT> m_parameters;
    std::vector<SQLLEN> m_parameterLengths;
    QSqlError m_error;
};
