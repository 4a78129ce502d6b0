#pragma once

#include "tabledb/FieldTypes.h"
#include "tabledb/KeyedPageCursor.h"
#include "tabledb/PageReadAhead.h"

#include <QList>
#include <QString>
#include <QStringDecoder>
#include <QVariant>

#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A prepared statement, finalized with its owner.
class SqliteStatement
{
public:
    SqliteStatement() = default;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;
    ~SqliteStatement() { finalize(); }

    int prepare(sqlite3 *handle, const QString &sql);
    void finalize();
    sqlite3_stmt *get() const { return m_statement; }
    explicit operator bool() const { return m_statement != nullptr; }

private:
    sqlite3_stmt *m_statement = nullptr;
};

// Turns the columns of a fetched row (the fields, then the key) into the row's values as
// the layer gives them for each field's type; values that do not fit the type (text in a
// number column of another program's table) come back as stored. A computed column takes
// its type from the first row read. The cursor and its reader ahead each hold one.
class SqliteRowDecoder
{
public:
    // fields: the record set's, whose computed columns (inferType) get their types here.
    SqliteRowDecoder(QList<FieldDef> &fields, QList<bool> inferType);

    bool knowsTypes() const { return !m_inferPending; }
    // From now on the types stand as they are (a record set without rows).
    void settleTypes() { m_inferPending = false; }
    // The values of the statement's current row into values, one per field. Rows keep
    // their lists from page to page: a text value goes into the text its slot already
    // holds, when no one else shares it, instead of a new one for every value.
    void decodeRow(sqlite3_stmt *statement, QVariant *values);

private:
    QVariant decodeColumn(sqlite3_stmt *statement, int column);
    bool reuseText(sqlite3_stmt *statement, int column, QVariant &slot);
    QVariant decodeDate(const char *text, int length);

    QList<FieldDef> &m_fields;
    QList<bool> m_inferType;
    bool m_inferPending;
    RecentDates m_dates;
    QStringDecoder m_utf8{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
};

// Reads pages ahead of a walk on a connection of its own to the same file.
class SqliteReadAhead final : public PageReadAhead
{
public:
    struct Setup {
        QString path;          // the list file
        int busyTimeoutMs = 2000;
        QString rangeSql;      // "... WHERE key BETWEEN ? AND ?"
        QString listSql;       // "... WHERE key IN (?, ... kListKeys)"
        QList<FieldDef> fields;
    };

    explicit SqliteReadAhead(Setup setup);
    ~SqliteReadAhead() override;

protected:
    bool isConnected() const override { return m_handle != nullptr; }
    bool connect() override;
    void disconnect() override;
    bool readPage(qint64 start, const std::vector<qint64> &keys, std::vector<QList<QVariant>> &rows,
                  std::vector<char> &present, std::vector<qint64> &again) override;

private:
    bool readPieces(const std::vector<qint64> &keys, std::vector<QList<QVariant>> &rows, std::vector<char> &present);
    const Setup m_setup;
    QList<FieldDef> m_fields;
    SqliteRowDecoder m_decoder;

    // Owned by the thread.
    sqlite3 *m_handle = nullptr;
    SqliteStatement m_range;
    SqliteStatement m_list;
    SqliteStatement m_begin;
    SqliteStatement m_end;
};
