#pragma once

#include "tabledb/FieldTypes.h"
#include "tabledb/KeyedPageCursor.h"
#include "tabledb/OdbcBlockStatement.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// A value QtSql read, as the layer gives it for the column's type.
QVariant DecodeOdbcValue(const FieldDef &field, const QVariant &value);

// How the columns of a page statement (the fields, then the key) are bound and turned
// into a row's values. The cursor and its read-ahead each hold one: the same columns,
// decoded on different threads.
class OdbcRowDecoder
{
public:
    explicit OdbcRowDecoder(QList<FieldDef> fields = {}) : m_fields(std::move(fields)) {}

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

// Reads a page ahead of a walk, on a thread and server connection of its own, while the
// caller goes through the current one: the caller no longer takes turns with the server.
// It reads what is committed: the cursor asks for a page only while its own connection
// has nothing uncommitted, and drops one read before a write.
class OdbcReadAhead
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
    ~OdbcReadAhead();
    OdbcReadAhead(const OdbcReadAhead &) = delete;
    OdbcReadAhead &operator=(const OdbcReadAhead &) = delete;

    // Starts reading the rows of these keys, at positions start on; tag names the state
    // of the data it reads. False while an earlier page is still being read or when the
    // connection failed.
    bool request(qint64 start, const std::vector<qint64> &keys, quint64 tag);
    // The page asked for at start with count rows under tag, once read (waiting for it):
    // swapped into rows and present, with the positions to read again another way. False
    // when no such page was asked for or it could not be read; a page is taken once.
    bool take(qint64 start, qint64 count, quint64 tag, std::vector<QList<QVariant>> &rows,
              std::vector<char> &present, std::vector<qint64> &again);
    // Forgets a page asked for (it is still read to its end, then dropped).
    void drop();

private:
    void run();
    bool connect();
    void disconnect();
    bool readPage();
    bool readBlocks(OdbcBlockStatement &statement, const qint64 *listKeys, qint64 firstPosition, qint64 firstKey);

    const Setup m_setup;
    OdbcRowDecoder m_decoder;

    // Owned by the thread.
    SQLHENV m_environment = SQL_NULL_HENV;
    SQLHDBC m_connection = SQL_NULL_HDBC;
    OdbcBlockStatement m_range;
    OdbcBlockStatement m_list;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    enum class State { Idle, Asked, Reading, Done };
    State m_state = State::Idle;
    bool m_stop = false;
    bool m_broken = false;
    // The page asked for and, once Done, its rows (the thread's alone while Reading;
    // m_start and m_keys are only read then).
    qint64 m_start = 0;
    quint64 m_tag = 0;
    std::vector<qint64> m_keys;
    std::vector<QList<QVariant>> m_rows;
    std::vector<char> m_present;
    std::vector<qint64> m_again;
    bool m_ok = false;

    std::thread m_thread;
};
