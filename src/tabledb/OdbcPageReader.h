#pragma once

#include "tabledb/FieldTypes.h"
#include "tabledb/KeyedPageCursor.h"
#include "tabledb/OdbcBlockStatement.h"
#include "tabledb/PageReadAhead.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

// A value QtSql read, as the layer gives it for the column's type.
QVariant DecodeOdbcValue(const FieldDef &field, const QVariant &value);

// How the columns of a page statement (the fields, then the key) are bound and turned
// into a row's values. The cursor and its read-ahead each hold one: the same columns,
// decoded on different threads.
class OdbcRowDecoder
{
public:
    explicit OdbcRowDecoder(QList<FieldDef> fields = {}) : m_fields(std::move(fields)) { ResolveLocalTimeZoneOnce(); }

    int fieldCount() const { return int(m_fields.size()); }
    bool knowsTypes() const { return !m_sqlTypes.empty(); }
    // Learns the server's column types from a prepared statement; false when its columns
    // are not the fields and the key.
    bool describe(OdbcBlockStatement &statement);
    // Binds each column to the C type its field reads as.
    bool bind(OdbcBlockStatement &statement);
    // The values of a fetched row; false when one did not fit its buffer or was in a form
    // read here only through QtSql (the row is then read again that way).
    bool decodeRow(const OdbcBlockStatement &statement, qint64 row, QVariant *values);

private:
    QVariant decodeBound(const OdbcBlockStatement &statement, int column, qint64 row, bool &fits);
    std::optional<QDateTime> decodeDate(const QString &text, SQLSMALLINT type);
    std::optional<QDateTime> decodeTimestamp(const SQL_TIMESTAMP_STRUCT &stamp, SQLSMALLINT type);

    QList<FieldDef> m_fields;
    std::vector<OdbcBlockStatement::Binding> m_bindings;
    std::vector<SQLSMALLINT> m_sqlTypes;
    RecentDates m_dates;
    QString m_text;
};

// Reads pages ahead of a walk on a server connection of its own.
class OdbcReadAhead final : public PageReadAhead
{
public:
    struct Setup {
        QString connectString;          // as handed to SQLDriverConnect
        QStringList sessionStatements;  // run once the connection is open
        QString rangeSql;               // "... WHERE key BETWEEN ? AND ?"
        QString listSql;                // "... WHERE key IN (?, ... kListKeys)"
        SQLULEN blockRows = 256;
    };

    OdbcReadAhead(Setup setup, OdbcRowDecoder decoder);
    ~OdbcReadAhead() override;

protected:
    bool isConnected() const override { return m_connection != SQL_NULL_HDBC; }
    bool connect() override;
    void disconnect() override;
    bool readPage(qint64 start, const std::vector<qint64> &keys, std::vector<QList<QVariant>> &rows,
                  std::vector<char> &present, std::vector<qint64> &again) override;

private:
    const Setup m_setup;
    OdbcRowDecoder m_decoder;

    // Owned by the thread.
    SQLHENV m_environment = SQL_NULL_HENV;
    SQLHDBC m_connection = SQL_NULL_HDBC;
    OdbcBlockStatement m_range;
    OdbcBlockStatement m_list;
};
