/*
 * Reads a statement's answer straight through the ODBC handle behind a QODBC connection, one block
 * of rows per driver call, into column buffers. prepare allocates the statement and makes it
 * forward-only with column-wise binding and a row array of blockRows. It also points the driver at
 * the row-status array and the fetched counter, can prepare the text, and binds each parameter to
 * a slot of m_parameters. bindColumns then gives each column a buffer of width × blockRows bytes;
 * setParameter fills the slots, execute or executeDirect runs, fetch fills one block at a time,
 * and the accessors read a value by column and row. closeCursor readies the statement to run
 * again, release frees everything, and every driver failure passes through check, which leaves the
 * driver's messages in m_error.
 */
#include "tabledb/OdbcBlockStatement.h"

#include <QSqlDriver>
#include <QVariant>

#include <cstring>

// Builds the zero-terminated copy that SQLPrepareW and SQLExecDirectW take; callers pass size() -
// 1 as the length, so the terminator is not counted.
std::vector<SQLWCHAR> OdbcBlockStatement::wideText(const QString &text)
{
    std::vector<SQLWCHAR> wide;
    // Where the driver's wide character is 16 bits, the QString code units are copied unchanged;
    // otherwise each character is widened from UCS-4.
    if constexpr (sizeof(SQLWCHAR) == sizeof(char16_t)) {
        // Not utf16(): on a string over static or raw data it reallocates the string in
        // place to add a terminator, and statements' texts are shared between the cursor
        // and its read-ahead thread. constData() only reads; the terminator is added below.
        const auto *chars = reinterpret_cast<const char16_t *>(text.constData());
        wide.assign(chars, chars + text.size());
    } else {
        for (const char32_t c : text.toUcs4())
            wide.push_back(SQLWCHAR(c));
    }
    wide.push_back(0);
    return wide;
}

namespace {

// Maps a Binding to the C type SQLBindCol converts to; the final return only covers a value
// outside the enum.
SQLSMALLINT cTypeOf(OdbcBlockStatement::Binding binding)
{
    switch (binding) {
    case OdbcBlockStatement::Binding::Integer: return SQL_C_SBIGINT;
    case OdbcBlockStatement::Binding::Double: return SQL_C_DOUBLE;
    case OdbcBlockStatement::Binding::Binary: return SQL_C_BINARY;
    case OdbcBlockStatement::Binding::Text: return SQL_C_WCHAR;
    case OdbcBlockStatement::Binding::Timestamp: return SQL_C_TYPE_TIMESTAMP;
    }
    return SQL_C_WCHAR;
}

// Byte width of the bindings whose C type has a fixed size; 0 for Text and Binary, whose width the
// caller gives to bindColumns.
SQLLEN fixedWidthOf(OdbcBlockStatement::Binding binding)
{
    switch (binding) {
    case OdbcBlockStatement::Binding::Integer: return sizeof(SQLBIGINT);
    case OdbcBlockStatement::Binding::Double: return sizeof(SQLDOUBLE);
    case OdbcBlockStatement::Binding::Timestamp: return sizeof(SQL_TIMESTAMP_STRUCT);
    default: return 0;
    }
}

} // namespace

SQLHDBC OdbcBlockStatement::connectionHandle(const QSqlDatabase &db)
{
    // A closed database, or one without a driver, has no handle to share.
    if (!db.isOpen() || !db.driver())
        return SQL_NULL_HDBC;
    const QVariant handle = db.driver()->handle();
    // The QODBC driver hands over its connection handle as a QVariant holding an SQLHANDLE; a
    // handle of any other type counts as none, so callers go through QtSql instead.
    if (!handle.isValid() || handle.metaType() != QMetaType::fromType<SQLHANDLE>())
        return SQL_NULL_HDBC;
    return *static_cast<const SQLHANDLE *>(handle.constData());
}

// Success includes SQL_SUCCESS_WITH_INFO. On failure, every diagnostic record of the statement is
// gathered, numbered from 1 until SQLGetDiagRecW stops answering, and stored in m_error.
bool OdbcBlockStatement::check(SQLRETURN code)
{
    if (SQL_SUCCEEDED(code))
        return true;
    // The driver's messages as QODBC words them: bracketed prefixes, the first native number.
    QString messages;
    QString native;
    SQLWCHAR state[6];
    SQLWCHAR message[1024];
    SQLINTEGER number = 0;
    SQLSMALLINT length = 0;
    // With no statement handle the loop does not run, and the error carries an empty driver text.
    for (SQLSMALLINT record = 1; m_statement != SQL_NULL_HSTMT; ++record) {
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_STMT, m_statement, record, state, &number, message,
                                          SQLSMALLINT(std::size(message)), &length)))
            break;
        // A message longer than the buffer is cut by the driver while length still reports its
        // full size; clamping keeps the conversion inside the 1023 characters actually written.
        length = std::min<SQLSMALLINT>(length, SQLSMALLINT(std::size(message) - 1));
        QString text;
        if constexpr (sizeof(SQLWCHAR) == sizeof(char16_t))
            text = QString::fromUtf16(reinterpret_cast<const char16_t *>(message), length);
        else
            text = QString::fromUcs4(reinterpret_cast<const char32_t *>(message), length);
        if (!messages.isEmpty())
            messages += QLatin1Char(' ');
        messages += text;
        // Only the first record's native number is kept, as the leading number of the native code
        // text.
        if (native.isEmpty())
            native = QString::number(number);
    }
    m_error = QSqlError(QStringLiteral("Unable to fetch rows"), messages, QSqlError::StatementError, native);
    return false;
}

bool OdbcBlockStatement::prepare(SQLHDBC connection, const QString &sql, int parameters, SQLULEN blockRows)
{
    // A second prepare on the same object frees the old handle and buffers and starts from a fresh
    // handle.
    release();
    m_error = QSqlError();
    if (connection == SQL_NULL_HDBC || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &m_statement))) {
        m_statement = SQL_NULL_HSTMT;
        m_error = QSqlError(QStringLiteral("Unable to allocate a statement"), QString(), QSqlError::ConnectionError);
        return false;
    }
    m_blockRows = blockRows;
    // The driver writes into m_rowStatus and m_fetched through the addresses set below, so neither
    // may move while the handle lives; release clears them only after freeing the handle.
    m_rowStatus.assign(blockRows, SQL_ROW_NOROW);
    bool ok = check(SQLSetStmtAttr(m_statement, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0))
        && check(SQLSetStmtAttr(m_statement, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0))
        && check(SQLSetStmtAttr(m_statement, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(blockRows), 0))
        && check(SQLSetStmtAttr(m_statement, SQL_ATTR_ROW_STATUS_PTR, m_rowStatus.data(), 0))
        && check(SQLSetStmtAttr(m_statement, SQL_ATTR_ROWS_FETCHED_PTR, &m_fetched, 0));
    // An empty text skips SQLPrepareW; such a statement runs its text with executeDirect.
    if (ok && !sql.isEmpty()) {
        std::vector<SQLWCHAR> text = wideText(sql);
        ok = check(SQLPrepareW(m_statement, text.data(), SQLINTEGER(text.size() - 1)));
    }
    // The slots are sized before binding because the driver keeps their addresses: setParameter
    // writes into them and execute reads them. A length of 0 is ignored for the fixed-size
    // SQL_C_SBIGINT type.
    m_parameters.assign(size_t(parameters), 0);
    m_parameterLengths.assign(size_t(parameters), 0);
    for (int i = 0; ok && i < parameters; ++i)
        ok = check(SQLBindParameter(m_statement, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                    &m_parameters[size_t(i)], 0, &m_parameterLengths[size_t(i)]));
    // A failure leaves no half-set statement: isPrepared is false afterwards, and lastError still
    // gives the driver's reason.
    if (!ok) {
        const QSqlError error = m_error;
        release();
        m_error = error;
    }
    return ok;
}

// Needs a statement prepared with a text; -1 when the driver cannot say, with m_error set.
int OdbcBlockStatement::columnCount()
{
    SQLSMALLINT count = 0;
    if (!check(SQLNumResultCols(m_statement, &count)))
        return -1;
    return count;
}

// column counts from 0 here and from 1 for the driver; SQL_UNKNOWN_TYPE means the description
// failed.
SQLSMALLINT OdbcBlockStatement::sqlType(int column)
{
    SQLWCHAR name[256];
    SQLSMALLINT nameLength = 0, type = SQL_UNKNOWN_TYPE, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!check(SQLDescribeColW(m_statement, SQLUSMALLINT(column + 1), name, SQLSMALLINT(std::size(name)), &nameLength,
                               &type, &size, &digits, &nullable)))
        return SQL_UNKNOWN_TYPE;
    return type;
}

// widths needs an entry for every column, though only Text and Binary read it. For example, a Text
// column of width 512 with 1024 rows per block gets a 524288-byte buffer and 1024 length slots.
// The driver keeps these buffer addresses, so m_columns must not be reassigned until the statement
// is released or bound again.
bool OdbcBlockStatement::bindColumns(const std::vector<Binding> &bindings, const std::vector<SQLLEN> &widths)
{
    m_columns.assign(bindings.size(), Column());
    for (size_t i = 0; i < bindings.size(); ++i) {
        Column &column = m_columns[i];
        column.binding = bindings[i];
        column.cType = cTypeOf(bindings[i]);
        const SQLLEN fixed = fixedWidthOf(bindings[i]);
        column.width = fixed > 0 ? fixed : widths[i];
        column.buffer.assign(size_t(column.width) * m_blockRows, 0);
        column.lengths.assign(m_blockRows, 0);
        if (!check(SQLBindCol(m_statement, SQLUSMALLINT(i + 1), column.cType, column.buffer.data(), column.width,
                              column.lengths.data())))
            return false;
    }
    return true;
}

bool OdbcBlockStatement::execute()
{
    return check(SQLExecute(m_statement));
}

bool OdbcBlockStatement::executeDirect(const QString &sql)
{
    std::vector<SQLWCHAR> text = wideText(sql);
    return check(SQLExecDirectW(m_statement, text.data(), SQLINTEGER(text.size() - 1)));
}

// m_fetched is reset first so a failed call reports no stale count. SQL_NO_DATA is the normal end
// and gives 0, while a success with warnings, such as a cut value, still returns the block.
qint64 OdbcBlockStatement::fetch()
{
    m_fetched = 0;
    const SQLRETURN code = SQLFetchScroll(m_statement, SQL_FETCH_NEXT, 0);
    if (code == SQL_NO_DATA)
        return 0;
    if (!check(code))
        return -1;
    return qint64(m_fetched);
}

// SQL_CLOSE ends the open result but keeps the prepared text, the parameters and the column
// bindings, so execute can run the statement again.
void OdbcBlockStatement::closeCursor()
{
    if (m_statement != SQL_NULL_HSTMT)
        SQLFreeStmt(m_statement, SQL_CLOSE);
}

// Freeing the handle drops its bindings; the parameter slots stay sized, and m_error is kept for
// the caller.
void OdbcBlockStatement::release()
{
    if (m_statement != SQL_NULL_HSTMT)
        SQLFreeHandle(SQL_HANDLE_STMT, m_statement);
    m_statement = SQL_NULL_HSTMT;
    m_columns.clear();
    m_rowStatus.clear();
}

qint64 OdbcBlockStatement::integer(int column, qint64 row) const
{
    SQLBIGINT value;
    // Copying out of the byte buffer does not depend on how the value's address is aligned.
    std::memcpy(&value, at(column, row), sizeof value);
    return value;
}

double OdbcBlockStatement::number(int column, qint64 row) const
{
    SQLDOUBLE value;
    std::memcpy(&value, at(column, row), sizeof value);
    return value;
}

SQL_TIMESTAMP_STRUCT OdbcBlockStatement::timestamp(int column, qint64 row) const
{
    SQL_TIMESTAMP_STRUCT value;
    std::memcpy(&value, at(column, row), sizeof value);
    return value;
}

bool OdbcBlockStatement::text(int column, qint64 row, QString &value) const
{
    // A length of SQL_NO_TOTAL, or one above the width minus one character, means the driver cut
    // the value, so the caller gets false instead of a shortened text. For example, with a 2-byte
    // SQLWCHAR and a width of 512, up to 510 bytes pass and give 255 characters, while 600 bytes
    // fail.
    const SQLLEN bytes = length(column, row);
    // The buffer keeps room for the terminating zero.
    if (bytes == SQL_NO_TOTAL || bytes < 0 || bytes > m_columns[size_t(column)].width - SQLLEN(sizeof(SQLWCHAR)))
        return false;
    const qsizetype units = qsizetype(bytes / SQLLEN(sizeof(SQLWCHAR)));
    if constexpr (sizeof(SQLWCHAR) == sizeof(char16_t))
        value = QString::fromUtf16(reinterpret_cast<const char16_t *>(at(column, row)), units);
    else
        value = QString::fromUcs4(reinterpret_cast<const char32_t *>(at(column, row)), units);
    return true;
}

bool OdbcBlockStatement::bytes(int column, qint64 row, QByteArray &value) const
{
    // Binary values carry no terminator, so the whole width is usable.
    const SQLLEN count = length(column, row);
    if (count == SQL_NO_TOTAL || count < 0 || count > m_columns[size_t(column)].width)
        return false;
    value = QByteArray(at(column, row), qsizetype(count));
    return true;
}
