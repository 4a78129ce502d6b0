/*
 * Turns rows fetched in blocks over ODBC into the layer's values, and reads pages of them ahead on
 * a connection and thread of their own. OdbcRowDecoder first learns the server's column types from
 * a prepared statement (describe), then binds each column to a C buffer (bind), then decodes each
 * fetched row from those buffers (decodeRow). It gives up on a row whose value did not fit or came
 * in a form only QtSql reads, so that the row can be read again. OdbcReadAhead opens its
 * connection, prepares a range statement and a list statement bound through a copy of the decoder,
 * and fills a page piece by piece. DecodeOdbcValue shapes a QtSql value, or a bound text, to the
 * field's type.
 */
#include "tabledb/OdbcPageReader.h"

#include <algorithm>
#include <cstring>

QVariant DecodeOdbcValue(const FieldDef &field, const QVariant &value)
{
    // An invalid or null value becomes an invalid QVariant for every field type, so callers see
    // one form of null.
    if (!value.isValid() || value.isNull())
        return QVariant();
    switch (field.type) {
    case FieldType::Boolean: {
        // psqlODBC hands booleans over as "1"/"0" text by default.
        if (value.typeId() == QMetaType::QString) {
            const QString text = value.toString().trimmed().toLower();
            // Only empty, "0", "f" and "false" (after trimming and lower-casing) read as false, so
            // "t", "1" or "yes" all read as true.
            return QVariant(!(text.isEmpty() || text == QLatin1String("0") || text == QLatin1String("f")
                              || text == QLatin1String("false")));
        }
        return QVariant(value.toBool());
    }
    case FieldType::Byte: case FieldType::Integer: case FieldType::Long:
        return QVariant(value.toInt());
    case FieldType::BigInt:
        return QVariant(value.toLongLong());
    case FieldType::Currency: case FieldType::Single: case FieldType::Double: case FieldType::Decimal:
        return QVariant(value.toDouble());
    case FieldType::Date:
        if (value.typeId() == QMetaType::QDate)
            return QVariant(value.toDate().startOfDay());
        if (value.typeId() == QMetaType::QTime)
            return QVariant(QDateTime(QDate(1899, 12, 30), value.toTime()));
        if (value.typeId() == QMetaType::QString) {
            if (const auto date = ParseDateText(value.toString()))
                return QVariant(*date);
            // Text that ParseDateText cannot read is passed on unchanged rather than turned into
            // null.
            return value;
        }
        return QVariant(value.toDateTime());
    case FieldType::Binary: case FieldType::LongBinary:
        return QVariant(value.toByteArray());
    default:
        return QVariant(value.toString());
    }
}

bool OdbcRowDecoder::describe(OdbcBlockStatement &statement)
{
    const int columns = fieldCount();
    // The statement must have the fields followed by exactly one more column, the key; for three
    // fields it needs four columns.
    if (statement.columnCount() != columns + 1)
        return false;
    m_sqlTypes.clear();
    // The loop runs to columns inclusive, so the key's type is recorded last, at index
    // fieldCount().
    for (int c = 0; c <= columns; ++c)
        m_sqlTypes.push_back(statement.sqlType(c));
    return true;
}

bool OdbcRowDecoder::bind(OdbcBlockStatement &statement)
{
    // Each value is converted by the driver to the C type its field reads as; a column
    // of an unexpected kind comes as text and is read as the driver's text would be.
    const int columns = fieldCount();
    std::vector<OdbcBlockStatement::Binding> bindings;
    std::vector<SQLLEN> widths;
    for (int c = 0; c <= columns; ++c) {
        using Binding = OdbcBlockStatement::Binding;
        // Reads the types stored by describe, so describe must have succeeded on a statement with
        // the same columns before bind is called.
        const SQLSMALLINT type = m_sqlTypes[size_t(c)];
        const bool whole = type == SQL_TINYINT || type == SQL_SMALLINT || type == SQL_INTEGER || type == SQL_BIGINT;
        const bool numeric = whole || type == SQL_NUMERIC || type == SQL_DECIMAL || type == SQL_REAL || type == SQL_FLOAT
            || type == SQL_DOUBLE;
        Binding binding = Binding::Text;
        SQLLEN units = 256;
        // The last column is the key, always bound as an integer whatever its field list says.
        if (c == columns) {
            binding = Binding::Integer;
        } else {
            const FieldDef &field = m_fields[c];
            switch (field.type) {
            case FieldType::Byte: case FieldType::Integer: case FieldType::Long: case FieldType::BigInt:
                // An integer field on a column the server does not report as an integer falls back
                // to text, 64 units wide.
                binding = whole ? Binding::Integer : Binding::Text;
                units = 64;
                break;
            case FieldType::Currency: case FieldType::Single: case FieldType::Double: case FieldType::Decimal:
                binding = numeric ? Binding::Double : Binding::Text;
                units = 64;
                break;
            case FieldType::Date:
                // Dates with a day come as the driver's date structure: asked for text, the
                // driver would parse the server's text and print it again. Times of day come
                // as text (see decodeDate).
                if (type == SQL_TYPE_TIMESTAMP || type == SQL_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_DATE)
                    binding = Binding::Timestamp;
                units = 64;
                break;
            case FieldType::Boolean:
                units = 16;
                break;
            case FieldType::Binary: case FieldType::LongBinary:
                // Binary fields on other server types keep the text binding.
                if (type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY)
                    binding = Binding::Binary;
                break;
            case FieldType::Text:
                // A character beyond the basic plane takes two units; such a text is read again.
                if (field.size > 0)
                    units = field.size + 1;
                break;
            default:
                break;
            }
        }
        bindings.push_back(binding);
        // Widths are in bytes: a text field of size 50 gets 51 units, which is 102 bytes with a
        // two-byte SQLWCHAR. Binary columns always get 256 bytes.
        widths.push_back(binding == Binding::Binary ? 256 : units * SQLLEN(sizeof(SQLWCHAR)));
    }
    if (!statement.bindColumns(bindings, widths))
        return false;
    // The bindings are kept only when the statement accepted them, so decodeBound reads the kinds
    // actually bound.
    m_bindings = std::move(bindings);
    return true;
}

// A date column's text in the server's plain forms ("2004-01-15 10:00:00", "2004-01-15",
// "10:00:00"), read as the driver's date structures read. Other forms (fractions, time
// zones, eras) give nothing: their row is read again through QtSql.
std::optional<QDateTime> OdbcRowDecoder::decodeDate(const QString &text, SQLSMALLINT type)
{
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    // Returns -1 on any non-digit, which makes the QTime or QDate built from it invalid and so
    // rejects the text.
    const auto number = [units](int at, int digits) {
        int value = 0;
        for (int i = at; i < at + digits; ++i) {
            const int digit = int(units[i]) - '0';
            if (digit < 0 || digit > 9)
                return -1;
            value = value * 10 + digit;
        }
        return value;
    };
    const auto timeAt = [&](int at) {
        if (units[at + 2] != u':' || units[at + 5] != u':')
            return QTime();
        return QTime(number(at, 2), number(at + 3, 2), number(at + 6, 2));
    };
    const auto dateAt = [&]() {
        if (units[4] != u'-' || units[7] != u'-')
            return QDate();
        return QDate(number(0, 4), number(5, 2), number(8, 2));
    };
    if (type == SQL_TYPE_TIME || type == SQL_TIME) {
        // Only the eight-character form "10:00:00" is read; anything else goes back through QtSql.
        const QTime time = text.size() == 8 ? timeAt(0) : QTime();
        if (!time.isValid())
            return std::nullopt;
        return QDateTime(QDate(1899, 12, 30), time);
    }
    const bool withTime = type == SQL_TYPE_TIMESTAMP || type == SQL_TIMESTAMP;
    // The length is checked before any character is indexed: 19 with a space at position 10 for a
    // timestamp, 10 for a date.
    if (text.size() != (withTime ? 19 : 10) || (withTime && units[10] != u' '))
        return std::nullopt;
    // The same text gives the same date: recent ones are kept by their characters
    // (plain ASCII, one byte each, and the kind).
    char key[RecentDates::kMaxKeyBytes];
    int length = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A non-ASCII character cannot be in the plain forms, so it rejects the text before the
        // key is built.
        if (units[i] > 0x7f)
            return std::nullopt;
        key[length++] = char(units[i]);
    }
    // The kind is appended so the same text read as a date and as a timestamp is kept apart.
    // "2004-01-15 10:00:00" gives the 20-byte key "2004-01-15 10:00:00T".
    key[length++] = withTime ? 'T' : 'D';
    if (const QDateTime *kept = m_dates.find(key, length))
        return *kept;
    const QDate date = dateAt();
    const QTime time = withTime ? timeAt(11) : QTime(0, 0);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // A date alone starts at the day's first moment, as in decodeTimestamp.
    const QDateTime value = withTime ? QDateTime(date, time) : date.startOfDay();
    m_dates.keep(key, length, value);
    return value;
}

std::optional<QDateTime> OdbcRowDecoder::decodeTimestamp(const SQL_TIMESTAMP_STRUCT &stamp, SQLSMALLINT type)
{
    // Kept by the structure's bytes and the column's kind: a day alone starts at the
    // day's first moment, which is not always midnight.
    const bool dayOnly = type == SQL_TYPE_DATE || type == SQL_DATE;
    char key[sizeof stamp + 1];
    static_assert(sizeof key <= RecentDates::kMaxKeyBytes);
    std::memcpy(key, &stamp, sizeof stamp);
    key[sizeof stamp] = dayOnly ? 'D' : 'T';
    if (const QDateTime *kept = m_dates.find(key, int(sizeof key)))
        return *kept;
    const QDate date(stamp.year, stamp.month, stamp.day);
    // Fractions in nanoseconds, as QtSql reads them: to the millisecond.
    const QTime time(stamp.hour, stamp.minute, stamp.second, int(stamp.fraction / 1000000));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime value = dayOnly ? date.startOfDay() : QDateTime(date, time);
    m_dates.keep(key, int(sizeof key), value);
    return value;
}

QVariant OdbcRowDecoder::decodeBound(const OdbcBlockStatement &statement, int column, qint64 row, bool &fits)
{
    using Binding = OdbcBlockStatement::Binding;
    // The null indicator is checked before the binding, so a null comes back as an invalid
    // QVariant for every binding.
    if (statement.isNull(column, row))
        return QVariant();
    const FieldDef &field = m_fields[column];
    switch (m_bindings[size_t(column)]) {
    case Binding::Integer: {
        const qint64 value = statement.integer(column, row);
        // Integer fields other than BigInt are given as int, matching DecodeOdbcValue.
        return field.type == FieldType::BigInt ? QVariant(qlonglong(value)) : QVariant(int(value));
    }
    case Binding::Double:
        return QVariant(statement.number(column, row));
    case Binding::Timestamp: {
        const std::optional<QDateTime> date = decodeTimestamp(statement.timestamp(column, row), m_sqlTypes[size_t(column)]);
        // An invalid date in the structure marks the row as not fitting, so it is read again
        // rather than given as null.
        fits = fits && date.has_value();
        return date ? QVariant(*date) : QVariant();
    }
    case Binding::Binary: {
        QByteArray bytes;
        fits = statement.bytes(column, row, bytes) && fits;
        return QVariant(bytes);
    }
    case Binding::Text:
        break;
    }
    QString text;
    // Text that does not come back whole from its buffer marks the row for rereading.
    if (!statement.text(column, row, text)) {
        fits = false;
        return QVariant();
    }
    if (field.type == FieldType::Date) {
        const SQLSMALLINT type = m_sqlTypes[size_t(column)];
        if (type == SQL_TYPE_DATE || type == SQL_DATE || type == SQL_TYPE_TIME || type == SQL_TIME
            || type == SQL_TYPE_TIMESTAMP || type == SQL_TIMESTAMP) {
            const std::optional<QDateTime> date = decodeDate(text, type);
            // The row fits only when the text was one of the plain forms decodeDate reads.
            fits = date.has_value();
            return date ? QVariant(*date) : QVariant();
        }
    }
    // Text and Guid fields keep the driver's text as it is; other fields on a text binding go
    // through DecodeOdbcValue, so "1" on a Boolean field becomes true.
    if (IsTextFieldType(field.type) || field.type == FieldType::Guid)
        return QVariant(std::move(text));
    return DecodeOdbcValue(field, QVariant(text));
}

bool OdbcRowDecoder::decodeRow(const OdbcBlockStatement &statement, qint64 row, QVariant *values)
{
    // A row the driver flagged as failed is not decoded at all.
    bool fits = !statement.rowFailed(row);
    const int columns = fieldCount();
    // Decoding stops at the first value that does not fit, so later values are left as they were.
    // The key column is not decoded here.
    for (int c = 0; fits && c < columns; ++c)
        values[c] = decodeBound(statement, c, row, fits);
    return fits;
}

OdbcReadAhead::OdbcReadAhead(Setup setup, OdbcRowDecoder decoder)
    : m_setup(std::move(setup)), m_decoder(std::move(decoder))
{
    // The thread starts at once and waits for a request. It calls connect, readPage and disconnect
    // on this object, so the destructor must stop it while the object is still whole.
    startThread();
}

OdbcReadAhead::~OdbcReadAhead()
{
    stopThread();
}

bool OdbcReadAhead::connect()
{
    // On failure the handle is reset to null so disconnect frees nothing that was not allocated.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_environment))) {
        m_environment = SQL_NULL_HENV;
        return false;
    }
    SQLSetEnvAttr(m_environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, m_environment, &m_connection))) {
        m_connection = SQL_NULL_HDBC;
        // disconnect releases the environment already allocated.
        disconnect();
        return false;
    }
    std::vector<SQLWCHAR> text = OdbcBlockStatement::wideText(m_setup.connectString);
    // The length passed leaves out the last element of the wide text. SQL_DRIVER_NOPROMPT keeps
    // the driver from asking for anything the connect string lacks.
    if (!SQL_SUCCEEDED(SQLDriverConnectW(m_connection, nullptr, text.data(), SQLSMALLINT(text.size() - 1), nullptr, 0,
                                         nullptr, SQL_DRIVER_NOPROMPT))) {
        // The connection handle is freed without SQLDisconnect because it never connected.
        SQLFreeHandle(SQL_HANDLE_DBC, m_connection);
        m_connection = SQL_NULL_HDBC;
        disconnect();
        return false;
    }
    bool ok = true;
    for (const QString &sql : m_setup.sessionStatements) {
        OdbcBlockStatement statement;
        // Each session statement runs on a statement of its own. Once one fails, the rest are
        // skipped and the connection is dropped.
        ok = ok && statement.prepare(m_connection, QString(), 0, 1) && statement.executeDirect(sql);
    }
    // The range statement takes two parameters and the list statement kListKeys. Both are bound
    // through the decoder, which must already know the column types from describe.
    ok = ok && m_range.prepare(m_connection, m_setup.rangeSql, 2, m_setup.blockRows) && m_decoder.bind(m_range)
        && m_list.prepare(m_connection, m_setup.listSql, KeyedPageCursor::kListKeys, m_setup.blockRows)
        && m_decoder.bind(m_list);
    if (!ok)
        disconnect();
    return ok;
}

void OdbcReadAhead::disconnect()
{
    m_range.release();
    m_list.release();
    if (m_connection != SQL_NULL_HDBC) {
        SQLDisconnect(m_connection);
        SQLFreeHandle(SQL_HANDLE_DBC, m_connection);
        m_connection = SQL_NULL_HDBC;
    }
    if (m_environment != SQL_NULL_HENV) {
        SQLFreeHandle(SQL_HANDLE_ENV, m_environment);
        m_environment = SQL_NULL_HENV;
    }
}

bool OdbcReadAhead::readPage(qint64 start, const std::vector<qint64> &keys, std::vector<QList<QVariant>> &rows,
                             std::vector<char> &present, std::vector<qint64> &again)
{
    return readInPieces(keys, [&](const Piece &piece) {
        // A piece with list keys goes to the list statement; a run of consecutive keys goes to the
        // range statement as its first and last key.
        OdbcBlockStatement &statement = piece.listKeys ? m_list : m_range;
        if (piece.listKeys) {
            for (int i = 0; i < KeyedPageCursor::kListKeys; ++i)
                m_list.setParameter(i, piece.listKeys[i]);
        } else {
            m_range.setParameter(0, piece.firstKey);
            m_range.setParameter(1, piece.lastKey);
        }
        if (!statement.execute())
            return false;
        const int columns = m_decoder.fieldCount();
        const qint64 fetched = statement.takeKeyedRows(columns, [&](qint64 key, qint64 r) {
            const qint64 position = piece.positionOf(key, keys);
            // Rows whose key is not in this piece at its expected place are skipped, leaving their
            // place marked absent.
            if (position < 0)
                return;
            QList<QVariant> &values = rows[size_t(position)];
            // The list may hold values from an earlier page: it is resized to the field count and
            // overwritten in place.
            values.resize(columns);
            // Positions here count from the page's first row; again takes the record set's own.
            if (m_decoder.decodeRow(statement, r, values.data()))
                present[size_t(position)] = 1;
            else
                again.push_back(start + position);
        });
        // The cursor is closed so the same prepared statement can run again for the next piece.
        statement.closeCursor();
        return fetched == 0;
    });
}
