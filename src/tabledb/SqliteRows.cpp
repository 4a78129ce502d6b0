/*
 * Turns the columns of SQLite result rows into QVariant values by each field's type, and reads
 * pages of rows on a read-only connection of its own. SqliteRowDecoder decodes one row at a time
 * into caller-owned slots, reusing a QString already in a slot, keeping parsed dates, and can set
 * a field's type from the first row's storage class. SqliteStatement owns one prepared statement.
 * SqliteReadAhead must connect before reading; readPage then wraps readPieces in one transaction,
 * and readPieces places each row in the page by the key in the column after the fields.
 */
#include "tabledb/SqliteRows.h"

#include "tabledb/SqliteEngine.h"

#include <sqlite3.h>

#include <limits>

namespace {

// Only text of exactly this length takes the fast parse and is kept in the date cache.
constexpr int kStoredDateLength = 19;   // "yyyy-MM-dd HH:mm:ss"

// "yyyy-MM-dd HH:mm:ss" read straight from the stored UTF-8: dates are read for every row.
std::optional<QDateTime> parseStoredDate(const char *text, int length)
{
    // The space at offset 10 is not checked; any other shape falls through to ParseDateText.
    if (length == kStoredDateLength && text[4] == '-' && text[7] == '-' && text[13] == ':' && text[16] == ':') {
        const auto number = [text](int at, int digits) {
            int value = 0;
            for (int i = at; i < at + digits; ++i) {
                // A non-digit makes number return -1, so QDate or QTime is invalid and the general
                // parser runs instead.
                const int d = text[i] - '0';
                if (d < 0 || d > 9)
                    return -1;
                value = value * 10 + d;
            }
            return value;
        };
        const QDate date(number(0, 4), number(5, 2), number(8, 2));
        const QTime time(number(11, 2), number(14, 2), number(17, 2));
        if (date.isValid() && time.isValid())
            return QDateTime(date, time);
    }
    return ParseDateText(QString::fromUtf8(text, length));
}

// Type for a column with no known type, from the first row's storage: 3000000000 exceeds
// 2147483647 and gives BigInt, 42 gives Long; text gives Memo.
int inferredType(int storage, sqlite3_int64 integer)
{
    switch (storage) {
    case SQLITE_INTEGER:
        return integer >= std::numeric_limits<qint32>::min() && integer <= std::numeric_limits<qint32>::max()
            ? FieldType::Long : FieldType::BigInt;
    case SQLITE_FLOAT:
        return FieldType::Double;
    case SQLITE_BLOB:
        return FieldType::LongBinary;
    default:
        return FieldType::Memo;
    }
}

} // namespace

int SqliteStatement::prepare(sqlite3 *handle, const QString &sql)
{
    // Any earlier statement is released first, so one object can be prepared again without leaking
    // the old one.
    finalize();
    const QByteArray text = sql.toUtf8();
    return sqlite3_prepare_v3(handle, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr);
}

void SqliteStatement::finalize()
{
    if (m_statement)
        sqlite3_finalize(m_statement);
    m_statement = nullptr;
}

SqliteRowDecoder::SqliteRowDecoder(QList<FieldDef> &fields, QList<bool> inferType)
    : m_fields(fields), m_inferType(std::move(inferType)), m_inferPending(m_inferType.contains(true))
{
    ResolveLocalTimeZoneOnce();
}

void SqliteRowDecoder::decodeRow(sqlite3_stmt *statement, QVariant *values)
{
    const int columns = int(m_fields.size());
    for (int c = 0; c < columns; ++c) {
        if (!reuseText(statement, c, values[c]))
            values[c] = decodeColumn(statement, c);
    }
    // Types are inferred from the first row only; a column that is null there keeps the type it
    // had.
    m_inferPending = false;
}

QVariant SqliteRowDecoder::decodeDate(const char *text, int length)
{
    // Other lengths are parsed on every read and never cached; text that does not parse is
    // returned as a string.
    if (length != kStoredDateLength) {
        if (const auto date = parseStoredDate(text, length))
            return QVariant(*date);
        return QVariant(QString::fromUtf8(text, length));
    }
    // A repeated date is found by its stored bytes and skips parsing.
    if (const QDateTime *kept = m_dates.find(text, length))
        return QVariant(*kept);
    const auto date = parseStoredDate(text, length);
    if (!date)
        return QVariant(QString::fromUtf8(text, length));
    m_dates.keep(text, length, *date);
    return QVariant(*date);
}

bool SqliteRowDecoder::reuseText(sqlite3_stmt *statement, int column, QVariant &slot)
{
    // In-place reuse needs a string already in the slot from an earlier row and text in this row.
    if (slot.typeId() != QMetaType::QString || sqlite3_column_type(statement, column) != SQLITE_TEXT)
        return false;
    const int type = std::as_const(m_fields)[column].type;
    // Dates and booleans need conversion, and a column still awaiting inference must pass through
    // decodeColumn so its type gets set.
    if (type == FieldType::Date || type == FieldType::Boolean || (m_inferPending && m_inferType[column]))
        return false;
    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    const int length = sqlite3_column_bytes(statement, column);
    auto *held = static_cast<QString *>(slot.data());
    // An empty value, or a string shared with another holder, goes through decodeColumn so the
    // other holder keeps its text.
    if (length == 0 || !held->isDetached())
        return false;
    held->resize(length);   // UTF-16 never needs more units than UTF-8 has bytes
    // The converter writes into the string's own buffer and returns its end; the resize then
    // trims, e.g. 5 bytes holding one two-byte letter leave 4 units.
    QChar *end = m_utf8.appendToBuffer(held->data(), QByteArrayView(text, length));
    held->resize(end - held->constData());
    return true;
}

QVariant SqliteRowDecoder::decodeColumn(sqlite3_stmt *statement, int column)
{
    const int storage = sqlite3_column_type(statement, column);
    if (storage == SQLITE_NULL)
        return QVariant();
    if (m_inferPending && m_inferType[column])
        m_fields[column].type = inferredType(storage, sqlite3_column_int64(statement, column));
    // Read through a const reference: the fields' list is shared with the record set's
    // callers, and writing to it would copy it for every value.
    const FieldDef &field = std::as_const(m_fields)[column];
    switch (storage) {
    case SQLITE_INTEGER: {
        const sqlite3_int64 value = sqlite3_column_int64(statement, column);
        // Integer storage is converted by the field's type: any non-zero value is yes, and a Date
        // field reads the number as a day number.
        switch (field.type) {
        case FieldType::Boolean:
            return QVariant(value != 0);
        case FieldType::Currency: case FieldType::Single: case FieldType::Double: case FieldType::Decimal:
            return QVariant(double(value));
        case FieldType::Date:
            return QVariant(DateFromDayNumber(double(value)));
        case FieldType::Text: case FieldType::Memo: case FieldType::Guid:
            return QVariant(QString::number(value));
        default:
            // Values that fit in int stay int so small keys and counts compare as plain integers.
            if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                return QVariant(int(value));
            return QVariant(qlonglong(value));
        }
    }
    case SQLITE_FLOAT: {
        const double value = sqlite3_column_double(statement, column);
        switch (field.type) {
        case FieldType::Boolean:
            return QVariant(value != 0);
        case FieldType::Date:
            return QVariant(DateFromDayNumber(value));
        case FieldType::Text: case FieldType::Memo: case FieldType::Guid:
            // 15 significant digits, so 0.1 prints as 0.1 and not with trailing binary noise.
            return QVariant(QString::number(value, 'g', 15));
        default:
            return QVariant(value);
        }
    }
    case SQLITE_TEXT: {
        const char *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        const int length = sqlite3_column_bytes(statement, column);
        if (field.type == FieldType::Date)
            return decodeDate(text, length);
        const QString value = QString::fromUtf8(text, length);
        // Boolean text goes through the same coercion as writes; if it fails the raw text is
        // returned.
        if (field.type == FieldType::Boolean) {
            if (const auto coerced = CoerceToField(field, value); coerced.ok())
                return coerced.value;
        }
        return QVariant(value);
    }
    default:
        // Blobs, and any other storage class, are copied into a QByteArray.
        return QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                                   sqlite3_column_bytes(statement, column)));
    }
}

SqliteReadAhead::SqliteReadAhead(Setup setup)
    : m_setup(std::move(setup)), m_fields(m_setup.fields), m_decoder(m_fields, {})
{
    // The reading thread starts here and is stopped by the destructor.
    startThread();
}

SqliteReadAhead::~SqliteReadAhead()
{
    stopThread();
}

bool SqliteReadAhead::connect()
{
    const QByteArray path = m_setup.path.toUtf8();
    // The connection is the thread's alone: SQLite need not lock it for each call.
    if (sqlite3_open_v2(path.constData(), &m_handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, so it is closed here too.
        disconnect();
        return false;
    }
    sqlite3_busy_timeout(m_handle, m_setup.busyTimeoutMs);
    RegisterEngineFunctions(m_handle);
    // All four statements must prepare; one failure releases every statement and the handle.
    if (m_range.prepare(m_handle, m_setup.rangeSql) != SQLITE_OK || m_list.prepare(m_handle, m_setup.listSql) != SQLITE_OK
        || m_begin.prepare(m_handle, QStringLiteral("BEGIN")) != SQLITE_OK || m_end.prepare(m_handle, QStringLiteral("COMMIT")) != SQLITE_OK) {
        disconnect();
        return false;
    }
    return true;
}

void SqliteReadAhead::disconnect()
{
    m_range.finalize();
    m_list.finalize();
    m_begin.finalize();
    m_end.finalize();
    // Statements are finalized before the handle is closed.
    if (m_handle)
        sqlite3_close_v2(m_handle);
    m_handle = nullptr;
}

bool SqliteReadAhead::readPage(qint64 /*start*/, const std::vector<qint64> &keys, std::vector<QList<QVariant>> &rows,
                               std::vector<char> &present, std::vector<qint64> & /*again*/)
{
    // All pieces of the page in one read transaction, which takes the file's lock once.
    if (sqlite3_step(m_begin.get()) != SQLITE_DONE) {
        // Reset so BEGIN can be stepped again for the next page.
        sqlite3_reset(m_begin.get());
        return false;
    }
    sqlite3_reset(m_begin.get());
    const bool read = readPieces(keys, rows, present);
    // COMMIT runs even after a failed read so the read lock is not held.
    const bool ended = sqlite3_step(m_end.get()) == SQLITE_DONE;
    sqlite3_reset(m_end.get());
    return read && ended;
}

bool SqliteReadAhead::readPieces(const std::vector<qint64> &keys, std::vector<QList<QVariant>> &rows, std::vector<char> &present)
{
    const int columns = int(m_fields.size());
    // Each piece is either a fixed-size list of keys or a first-to-last key range.
    return readInPieces(keys, [&](const Piece &piece) {
        sqlite3_stmt *statement = piece.listKeys ? m_list.get() : m_range.get();
        if (piece.listKeys) {
            // List pieces bind kListKeys keys to parameters 1 to kListKeys; range pieces bind the
            // bounds to parameters 1 and 2.
            for (int i = 0; i < KeyedPageCursor::kListKeys; ++i)
                sqlite3_bind_int64(statement, i + 1, piece.listKeys[i]);
        } else {
            sqlite3_bind_int64(statement, 1, piece.firstKey);
            sqlite3_bind_int64(statement, 2, piece.lastKey);
        }
        int code;
        while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
            // The key is read from the column after the fields; rows whose key has no place in
            // this page are skipped.
            const qint64 position = piece.positionOf(sqlite3_column_int64(statement, columns), keys);
            if (position < 0)
                continue;
            QList<QVariant> &values = rows[size_t(position)];
            // Sizing to the field count lets decodeRow write every slot and reuse strings left
            // from the page before.
            values.resize(columns);
            m_decoder.decodeRow(statement, values.data());
            present[size_t(position)] = 1;
        }
        // The piece succeeds only if stepping ended with SQLITE_DONE; the reset readies the
        // statement for the next piece's bindings.
        sqlite3_reset(statement);
        return code == SQLITE_DONE;
    });
}
