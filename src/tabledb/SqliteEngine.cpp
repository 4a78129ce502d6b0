#include "tabledb/SqliteEngine.h"

#include "tabledb/CursorPlan.h"
#include "tabledb/KeyedPageCursor.h"
#include "tabledb/SqlDialect.h"
#include "tabledb/SqlLexer.h"
#include "tabledb/SqliteRows.h"

#include <QFileInfo>
#include <QHash>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

namespace {

// Gives each connection a distinct Qt connection name. It is atomic so that two threads opening at
// the same moment still get different numbers; QSqlDatabase::addDatabase would replace a
// connection that already has the same name.
std::atomic<quint64> connectionCounter{0};

// Rows fetched at a time around the current one.
constexpr qint64 kPageRows = 1024;

// SQLite is asked for the UTF-16 text first and its length second, so the byte count describes
// that same UTF-16 form. It is halved to get the number of char16_t units.
QString textArgument(sqlite3_value *value)
{
    const auto *data = static_cast<const char16_t *>(sqlite3_value_text16(value));
    return QString::fromUtf16(data, sqlite3_value_bytes16(value) / 2);
}

// SQLite calls this when it discards the compiled pattern that classicLike attached to the
// statement.
void deletePattern(void *pattern)
{
    delete static_cast<ClassicLikePattern *>(pattern);
}

// like(pattern, text): the LIKE operator of every statement on the connection, with the
// classic wildcards and letters compared regardless of case.
void classicLike(sqlite3_context *context, int, sqlite3_value **arguments)
{
    // A NULL pattern or text gives NULL, as SQL's own LIKE does, so such a row is neither matched
    // nor rejected by the outer WHERE.
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL || sqlite3_value_type(arguments[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // SQLite evaluates "X LIKE Y" as like(Y, X), so argument 0 is the pattern and argument 1 is
    // the text being tested.
    const QString text = textArgument(arguments[1]);
    // A pattern compiled on an earlier row is reused. SQLite keeps auxdata only while argument 0
    // stays the same and may drop it at any time, so a null here just means the pattern is
    // compiled again.
    if (auto *pattern = static_cast<ClassicLikePattern *>(sqlite3_get_auxdata(context, 0))) {
        sqlite3_result_int(context, pattern->matches(text) ? 1 : 0);
        return;
    }
    auto *pattern = new ClassicLikePattern(textArgument(arguments[0]));
    // The match is computed before the pattern is handed to SQLite, because sqlite3_set_auxdata
    // may run deletePattern before it returns.
    const bool matches = pattern->matches(text);
    // SQLite keeps the compiled pattern for the next row of the same statement.
    sqlite3_set_auxdata(context, 0, pattern, deletePattern);
    sqlite3_result_int(context, matches ? 1 : 0);
}

// Collation callback. Because the collation is registered as UTF-16, the lengths are byte counts
// and are halved into char16_t units. Qt's case folding covers all of Unicode, whereas SQLite's
// NOCASE folds only ASCII letters. The sign of the result orders a before or after b.
int unicodeNoCase(void *, int length1, const void *text1, int length2, const void *text2)
{
    const QStringView a(static_cast<const char16_t *>(text1), length1 / 2);
    const QStringView b(static_cast<const char16_t *>(text2), length2 / 2);
    return a.compare(b, Qt::CaseInsensitive);
}

// For example, table Orders with index ByDate becomes the SQLite index name "Orders.ByDate".
// tableDef removes the "Orders." prefix again when it reads the index back.
QString physicalIndexName(const QString &table, const QString &index)
{
    // Index names are per table for callers but per file in SQLite.
    return table + QLatin1Char('.') + index;
}

// createTable writes this exact text, and tableDef searches a table's CREATE statement for it to
// restore allowZeroLength, so the two must stay identical. A NULL still passes, because NULL <> ''
// is NULL and a CHECK treats NULL as satisfied.
QString zeroLengthCheck(const QString &name)
{
    return QStringLiteral("CHECK (") + QuoteIdentifier(name) + QStringLiteral(" <> '')");
}

// forAlter leaves out NOT NULL because SQLite refuses ADD COLUMN with NOT NULL when there is no
// non-null default. An auto-increment column gets no NOT NULL, since a rowid alias is never NULL
// anyway. Example: a required Text field Name of size 50 that rejects zero-length text gives the
// quoted name, VARCHAR(50), NOT NULL, COLLATE NOCASE and the zero-length CHECK, in that order.
QString columnDefinition(const FieldDef &field, bool forAlter)
{
    QString text = QuoteIdentifier(field.name) + QLatin1Char(' ') + DeclaredType(field);
    if (field.isAutoIncrement())
        text += QStringLiteral(" PRIMARY KEY AUTOINCREMENT");
    else if (field.required && !forAlter)
        text += QStringLiteral(" NOT NULL");
    if (IsTextFieldType(field.type) || field.type == FieldType::Guid)
        text += QStringLiteral(" COLLATE NOCASE");
    if (IsTextFieldType(field.type) && !field.allowZeroLength)
        text += QLatin1Char(' ') + zeroLengthCheck(field.name);
    return text;
}

// Returns no status when the definition is acceptable. createTable and appendField run this before
// building any SQL, so DeclaredType is never asked for a type it cannot name.
DbStatus checkDefinition(const FieldDef &field)
{
    if (field.name.trimmed().isEmpty())
        return EngineError(DbError::InvalidArgument);
    if (!IsKnownFieldType(field.type))
        return EngineError(DbError::InvalidFieldType);
    if (field.isAutoIncrement() && field.type != FieldType::Long)
        return EngineError(DbError::InvalidFieldType);
    return std::nullopt;
}

// Converts a value into the form SQLite stores: invalid or null becomes an untyped null, a bool
// becomes 1 or 0, and a date-time becomes ISO text. Anything else passes through unchanged.
// bindStored handles exactly the types this can return.
QVariant encodeForStorage(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QVariant();
    if (value.typeId() == QMetaType::Bool)
        return QVariant(value.toBool() ? 1 : 0);
    if (value.typeId() == QMetaType::QDateTime)
        return QVariant(IsoDateText(value.toDateTime()));
    return value;
}

// How a cursor reaches its rows: the keys in order, and the columns by key.
struct SqliteKeyedRows {
    QString writeTable;        // quoted base table; empty when read-only
    // load runs these statements in order and appends their keys one after another. keyQueries
    // produces two of them when an index walk replaces a full sort.
    QStringList keySql;        // the keys in record-set order, one statement's after another's
    QString selectList;        // the record set's columns
    QString fromItems;         // where they are fetched from
    QString keyExpression;     // the key inside fromItems
    // One entry per column of selectList, in the same order; fetch reads the key from the column
    // just after the last of them.
    QList<FieldDef> fields;
    QList<bool> inferType;     // computed columns: type taken from the first row
    QString snapshotTable;     // temporary copy to drop at close
    QString context;           // source text for error messages
};

// A record set over SQLite, read and written by rowid. The base class walks the list of keys and
// asks fetchRange or fetchList for the pages it is missing. The cursor registers with its
// connection so that closing the connection closes every cursor still open on it.
class SqliteCursor final : public KeyedPageCursor
{
public:
    // The base class is built before any member, so it reads plan.fields and plan.writeTable
    // before the plan is moved into m_plan. m_decoder is declared after m_plan, so
    // m_plan.inferType is already in place when the decoder takes it.
    SqliteCursor(SqliteConnection *connection, SqliteKeyedRows plan)
        : KeyedPageCursor(plan.fields, plan.writeTable, plan.context, kPageRows), m_connection(connection),
          m_plan(std::move(plan)), m_decoder(m_fields, m_plan.inferType)
    {
        m_connection->registerCursor(this);
    }
    // close unregisters the cursor from the connection, so a destroyed cursor is never left in the
    // connection's list.
    ~SqliteCursor() override { close(); }

    // Must succeed before the cursor is handed out; openCursor and openSnapshot discard a cursor
    // whose load fails.
    DbStatus load();

    DbResult<qint64> insert(const QList<int> &fieldIndexes, const QList<QVariant> &values) override;
    void close() override;

protected:
    DbStatus fetchRange(qint64 firstKey, qint64 lastKey) override;
    DbStatus fetchList(const qint64 *keys) override;
    QSqlDatabase database() const override { return m_connection->database(); }
    QString keyColumn() const override { return QStringLiteral("rowid"); }
    QString quote(const QString &name) const override { return QuoteIdentifier(name); }
    QVariant encode(const FieldDef &, const QVariant &value) const override { return encodeForStorage(value); }
    ErrorInfo errorOf(const QSqlError &error) override { return m_connection->errorOf(error, m_context); }
    // SQLite's change count includes rows that an UPDATE matched but left with the values they
    // already held.
    bool countsMatchedRows() const override { return true; }
    DbResult<qint64> executeWrite(const QString &sql, const QList<QVariant> &parameters) override;
    std::unique_ptr<PageReadAhead> makeReadAhead() override;
    // A page of keys in order is one range, read quicker than the walk takes it: one
    // reader keeps ahead, and a second would only take processor time from the walk.
    // Scattered keys (a list in address order) take about as long to read as the walk
    // spends on them: there a second reader keeps the walk from waiting.
    int readAheadPages(qint64 next) const override
    {
        // If the keys from next onward run consecutively for a whole page (or up to the last key),
        // one reader is enough; otherwise two are used. Example: 1500 keys and next = 1024 leave
        // 476 keys. If consecutiveFrom reports all 476 the answer is 1; if it reports 100 the
        // answer is 2.
        return m_keys.consecutiveFrom(next, kPageRows) < std::min(kPageRows, m_keys.size() - next) ? 2 : 1;
    }
    // A copy of the rows made for this record set lives in this connection only.
    bool mayReadAhead() const override
    {
        // Read-ahead needs rows another connection can see. That rules out an open transaction
        // (uncommitted changes are invisible elsewhere), a temporary copy, and a database without
        // a file path to reopen. The decoder must also already know every column's type.
        return m_connection->handle() && sqlite3_get_autocommit(m_connection->handle()) && m_plan.snapshotTable.isEmpty()
            && m_decoder.knowsTypes() && !m_connection->filePath().isEmpty();
    }
    // Grows with every row inserted, updated or deleted on the connection, whether by this cursor
    // or by anything else using it.
    quint64 writeCount() const override { return quint64(sqlite3_total_changes64(m_connection->handle())); }

private:
    DbStatus fetch(sqlite3_stmt *statement);
    DbStatus prepare(SqliteStatement &statement, const QString &sql);
    QString fetchHead() const;
    QString listCondition() const;

    SqliteConnection *m_connection;
    SqliteKeyedRows m_plan;
    // Prepared on the first range fetch and kept until close, so each later page only rebinds the
    // two bounds.
    SqliteStatement m_rangeFetch;
    SqliteStatement m_listFetch;
    SqliteRowDecoder m_decoder;
    // Row writes by their text, bound directly: a walk that advances row after row
    // spends its time in the engine, not in binding.
    std::unordered_map<QString, std::unique_ptr<SqliteStatement>> m_writes;
    // Reused while consecutive inserts name the same fields; m_insertFields records which fields
    // it was prepared for.
    std::optional<QSqlQuery> m_insertQuery;
    QList<int> m_insertFields;
};

// Does nothing when the statement is already prepared, so callers may call this before every use.
// On failure the error is captured before finalize, which clears the slot so that the next call
// tries to prepare again.
DbStatus SqliteCursor::prepare(SqliteStatement &statement, const QString &sql)
{
    if (statement)
        return std::nullopt;
    const int code = statement.prepare(m_connection->handle(), sql);
    if (code != SQLITE_OK) {
        const ErrorInfo error = m_connection->errorOfCode(code, m_connection->lastMessage(), m_context);
        statement.finalize();
        return error;
    }
    return std::nullopt;
}

// Fills the key list by running each key statement in turn. An empty result is not an error and
// leaves a cursor with no rows. A connection that is already closed fails before any statement
// runs.
DbStatus SqliteCursor::load()
{
    if (!m_connection->handle())
        return EngineError(DbError::ObjectClosed);
    for (const QString &sql : std::as_const(m_plan.keySql)) {
        SqliteStatement keys;
        if (DbStatus status = prepare(keys, sql))
            return status;
        int code;
        // Each key statement returns the rowid as its only column.
        while ((code = sqlite3_step(keys.get())) == SQLITE_ROW)
            m_keys.append(sqlite3_column_int64(keys.get(), 0));
        if (code != SQLITE_DONE)
            return m_connection->errorOfCode(code, m_connection->lastMessage(), m_context);
    }
    // The key list is complete at this point, so the capacity left over from growing it is
    // released.
    m_keys.squeeze();

    // Computed columns take their type from the first row.
    if (!m_decoder.knowsTypes() && !m_keys.isEmpty()) {
        if (const auto first = row(0); !first.ok())
            return first.error;
    }
    m_decoder.settleTypes();
    return std::nullopt;
}

DbStatus SqliteCursor::fetch(sqlite3_stmt *statement)
{
    const int columns = int(m_fields.size());
    int code;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
        // The key sits in column `columns`, just after the record set's own columns, because
        // fetchHead places keyExpression there. rowFor gives no storage for a key the walk does
        // not want, and such a row is skipped. Example: with three fields, columns 0 to 2 are
        // values and column 3 is the key.
        QList<QVariant> *values = rowFor(sqlite3_column_int64(statement, columns));
        if (values)
            m_decoder.decodeRow(statement, values->data());
    }
    // A reset statement holds no read lock between fetches.
    sqlite3_reset(statement);
    // Checked after the reset, so the statement is released even when stepping failed.
    if (code != SQLITE_DONE)
        return m_connection->errorOfCode(code, m_connection->lastMessage(), m_context);
    return std::nullopt;
}

QString SqliteCursor::fetchHead() const
{
    // Builds "SELECT <columns>, <key> FROM <sources> WHERE <key>". fetchRange and fetchList each
    // add their own condition on the key; makeReadAhead uses the same text.
    return QStringLiteral("SELECT ") + m_plan.selectList + QStringLiteral(", ") + m_plan.keyExpression
        + QStringLiteral(" FROM ") + m_plan.fromItems + QStringLiteral(" WHERE ") + m_plan.keyExpression;
}

DbStatus SqliteCursor::fetchRange(qint64 firstKey, qint64 lastKey)
{
    // BETWEEN includes both ends, so keys firstKey through lastKey are all fetched.
    if (DbStatus status = prepare(m_rangeFetch, fetchHead() + QStringLiteral(" BETWEEN ? AND ?")))
        return status;
    sqlite3_bind_int64(m_rangeFetch.get(), 1, firstKey);
    sqlite3_bind_int64(m_rangeFetch.get(), 2, lastKey);
    return fetch(m_rangeFetch.get());
}

QString SqliteCursor::listCondition() const
{
    // The number of placeholders is always kListKeys, so one prepared statement serves every list.
    // With three keys this produces " IN (?,?,?)".
    QString marks = QStringLiteral(" IN (?");
    for (int i = 1; i < kListKeys; ++i)
        marks += QStringLiteral(",?");
    return marks + QLatin1Char(')');
}

// keys must point to kListKeys values, because every placeholder is bound.
DbStatus SqliteCursor::fetchList(const qint64 *keys)
{
    if (DbStatus status = prepare(m_listFetch, fetchHead() + listCondition()))
        return status;
    for (int i = 0; i < kListKeys; ++i)
        sqlite3_bind_int64(m_listFetch.get(), i + 1, keys[i]);
    return fetch(m_listFetch.get());
}

std::unique_ptr<PageReadAhead> SqliteCursor::makeReadAhead()
{
    // The read-ahead gets everything it needs to read the same rows on its own: the file path, the
    // busy timeout, both fetch statements and the field list for decoding.
    SqliteReadAhead::Setup setup;
    setup.path = m_connection->filePath();
    setup.busyTimeoutMs = m_connection->busyTimeoutMs();
    setup.rangeSql = fetchHead() + QStringLiteral(" BETWEEN ? AND ?");
    setup.listSql = fetchHead() + listCondition();
    setup.fields = m_fields;
    return std::make_unique<SqliteReadAhead>(setup);
}

DbResult<qint64> SqliteCursor::insert(const QList<int> &fieldIndexes, const QList<QVariant> &values)
{
    if (isClosed())
        return EngineError(DbError::ObjectClosed);
    // insertText builds the INSERT for the given field indexes; " DEFAULT VALUES" is passed for
    // the case where the statement has no column list.
    const QString sql = insertText(fieldIndexes, QStringLiteral(" DEFAULT VALUES"));
    // Imports add rows one by one with the same columns: the statement is kept.
    if (m_insertQuery && m_insertFields != fieldIndexes)
        m_insertQuery.reset();
    if (!m_insertQuery) {
        m_insertQuery.emplace(m_connection->database());
        if (!m_insertQuery->prepare(sql)) {
            const ErrorInfo error = errorOf(m_insertQuery->lastError());
            // A statement that failed to prepare is not kept, so the next insert prepares again.
            m_insertQuery.reset();
            return error;
        }
    }
    QSqlQuery &query = *m_insertQuery;
    // Recorded only after a successful prepare, so a failed prepare is never mistaken for a match
    // by a later insert.
    m_insertFields = fieldIndexes;
    // Values are bound by position, in the same order as fieldIndexes.
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, encodeForStorage(values[i]));
    if (!query.exec()) {
        const ErrorInfo error = errorOf(query.lastError());
        // finish releases the statement's hold on the database. The prepared query itself is kept
        // for the next insert.
        query.finish();
        return error;
    }
    // The new row's rowid. appendKey adds it to the key list, so the walk can reach the row it
    // just inserted.
    const qint64 key = query.lastInsertId().toLongLong();
    query.finish();
    return appendKey(key);
}

// Binds a value as encodeForStorage gives it.
int bindStored(sqlite3_stmt *statement, int position, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return sqlite3_bind_null(statement, position);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return sqlite3_bind_int64(statement, position, value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::ULongLong:
        return sqlite3_bind_double(statement, position, value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return sqlite3_bind_blob64(statement, position, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
    }
    default: {
        const QString text = value.toString();
        // The length is in bytes: two for each UTF-16 unit.
        return sqlite3_bind_text16(statement, position, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
    }
    }
}

DbResult<qint64> SqliteCursor::executeWrite(const QString &sql, const QList<QVariant> &parameters)
{
    // Statements are cached by their SQL text. Example: an UPDATE repeated for every row of a walk
    // is prepared once and then only rebound. operator[] creates an empty slot on first use.
    std::unique_ptr<SqliteStatement> &statement = m_writes[sql];
    if (!statement)
        statement = std::make_unique<SqliteStatement>();
    if (DbStatus status = prepare(*statement, sql)) {
        // The slot is removed so that no unprepared statement stays in the cache.
        m_writes.erase(sql);
        return *status;
    }
    sqlite3_stmt *write = statement->get();
    for (int i = 0; i < parameters.size(); ++i)
        bindStored(write, i + 1, parameters[i]);
    // A write returns no rows, so anything other than SQLITE_DONE is a failure.
    const int code = sqlite3_step(write);
    std::optional<ErrorInfo> error;
    if (code != SQLITE_DONE)
        error = m_connection->errorOfCode(sqlite3_extended_errcode(m_connection->handle()), m_connection->lastMessage(), m_context);
    // Read after the step and before the reset, while it still describes this statement.
    const qint64 changes = sqlite3_changes(m_connection->handle());
    // A reset statement holds no lock between rows.
    sqlite3_reset(write);
    // Clearing the bindings means a parameter that the next use leaves unbound is NULL rather than
    // this row's value.
    sqlite3_clear_bindings(write);
    if (error)
        return *error;
    return changes;
}

// Safe to call twice, because a closed cursor returns at once. The statements are released before
// the temporary copy is dropped, so nothing in this cursor still refers to it. Unregistering comes
// last.
void SqliteCursor::close()
{
    if (isClosed())
        return;
    m_rangeFetch.finalize();
    m_listFetch.finalize();
    m_writes.clear();
    m_insertQuery.reset();
    // snapshotTable is already quoted. The drop is skipped when the connection's database has
    // already been closed.
    if (!m_plan.snapshotTable.isEmpty() && m_connection->database().isOpen()) {
        QSqlQuery drop(m_connection->database());
        drop.exec(QStringLiteral("DROP TABLE IF EXISTS temp.") + m_plan.snapshotTable);
    }
    closePages();
    m_connection->unregisterCursor(this);
}

// The name an SQLite message puts after its colon, without a schema prefix.
QString nameInMessage(const QString &message)
{
    QString name = message.section(QLatin1Char(':'), 1).trimmed();
    for (const char *schema : {"main.", "temp."}) {
        if (name.startsWith(QLatin1String(schema)))
            name.remove(0, int(qstrlen(schema)));
    }
    return name;
}

} // namespace

// Run once on every handle this engine opens. The functions are registered as UTF-16 so that Qt
// strings reach them without conversion.
void RegisterEngineFunctions(sqlite3 *handle)
{
    // A quoted name that matches no column must fail, not turn into a text literal.
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // A two-argument like replaces what the plain LIKE operator calls. LIKE with ESCAPE calls the
    // three-argument form, which remains SQLite's own. Marking it deterministic lets SQLite treat
    // a call with the same arguments as giving the same result.
    sqlite3_create_function_v2(handle, "like", 2, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr, classicLike, nullptr,
                               nullptr, nullptr);
    sqlite3_create_collation_v2(handle, "UNICODE_NOCASE", SQLITE_UTF16, nullptr, unicodeNoCase, nullptr);
}

// Each name here maps back to the same field type in FieldFromDeclaration's table, so a column
// written by createTable is read back with the type it was given. Example: TINYINT becomes Byte,
// SMALLINT becomes Integer, INT becomes Long, and BINARY(n) becomes a sized Binary.
QString DeclaredType(const FieldDef &field)
{
    switch (field.type) {
    case FieldType::Boolean: return QStringLiteral("BOOLEAN");
    case FieldType::Byte: return QStringLiteral("TINYINT");
    case FieldType::Integer: return QStringLiteral("SMALLINT");
    // Only "INTEGER PRIMARY KEY" makes SQLite assign the key itself.
    case FieldType::Long: return field.isAutoIncrement() ? QStringLiteral("INTEGER") : QStringLiteral("INT");
    case FieldType::Currency: return QStringLiteral("CURRENCY");
    case FieldType::Single: return QStringLiteral("SINGLE");
    case FieldType::Double: return QStringLiteral("DOUBLE");
    case FieldType::Date: return QStringLiteral("DATETIME");
    // A size of zero or less is written as kMaxTextSize. The same holds for Text below.
    case FieldType::Binary: return QStringLiteral("BINARY(%1)").arg(field.size > 0 ? field.size : kMaxTextSize);
    case FieldType::Text: return QStringLiteral("VARCHAR(%1)").arg(field.size > 0 ? field.size : kMaxTextSize);
    case FieldType::LongBinary: return QStringLiteral("BLOB");
    // "TEXT" in the name gives text affinity: a memo of digits stays text.
    case FieldType::Memo: return QStringLiteral("LONGTEXT");
    case FieldType::Guid: return QStringLiteral("GUID");
    case FieldType::BigInt: return QStringLiteral("BIGINT");
    case FieldType::Decimal: return QStringLiteral("DECIMAL");
    // Unknown types give no text; checkDefinition rejects them before any column is built.
    default: return QString();
    }
}

namespace {

bool isWholeNumber(const SqlToken &token)
{
    // Only digits are accepted, so sizes such as "10.5" or "1e3" do not count.
    return token.kind == SqlToken::Number
        && std::all_of(token.text.cbegin(), token.text.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

// A declared type with a size, "VARCHAR (30)" or "DECIMAL(10, 2)": its name (words of
// the letters A to Z) and its first number; false for any other declaration.
bool splitSizedType(const QString &declaration, QString &base, int &size)
{
    // The caller has already upper-cased the declaration, so lower-case type names also pass the
    // A-to-Z test below.
    const DbResult<QList<SqlToken>> read = TokenizeSql(declaration);
    if (!read.ok())
        return false;
    QList<SqlToken> tokens;
    QString name;
    bool inName = true;
    for (const SqlToken &token : read.value) {
        // Only the first "(" ends the name. Any later parenthesis is collected with the size
        // tokens and fails the shape check.
        if (inName && token.isPunctuation("("))
            inName = false;
        if (inName) {
            const bool letters = token.kind == SqlToken::Word
                && std::all_of(token.text.cbegin(), token.text.cend(), [](QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z'); });
            // A word containing a digit or another symbol, or any token other than a word or a
            // space, ends the attempt. Example: "INT8(4)" returns false here, and
            // FieldFromDeclaration's fallback then treats the whole text as containing INT, giving
            // Long.
            if (!letters && token.kind != SqlToken::Space)
                return false;
            name += token.text;
        } else if (token.kind != SqlToken::Space) {
            tokens << token;
        }
    }
    // Accepts "(n)" or "(n, m)" and nothing else. Example: "DECIMAL(10, 2)" leaves the five tokens
    // "(", "10", ",", "2" and ")", and size becomes 10; the second number is not kept.
    const bool sized = tokens.size() >= 3 && tokens.first().isPunctuation("(") && isWholeNumber(tokens[1])
        && tokens.last().isPunctuation(")")
        && (tokens.size() == 3 || (tokens.size() == 5 && tokens[2].isPunctuation(",") && isWholeNumber(tokens[3])));
    // A size with no type name in front, such as "(30)", is rejected.
    if (!sized || name.trimmed().isEmpty())
        return false;
    base = name.trimmed();
    size = tokens[1].text.toInt();
    return true;
}

} // namespace

// Maps an SQLite declared type to a field type. The declaration is upper-cased and any size is
// split off first, so "varchar (30)" is looked up as VARCHAR with size 30. A name missing from the
// table is tested for INT, then CHAR, CLOB or TEXT, then BLOB, in that order; anything else
// becomes Double.
FieldDef FieldFromDeclaration(const QString &name, const QString &declaration, bool integerPrimaryKey)
{
    FieldDef field;
    field.name = name;
    QString base = declaration.trimmed().toUpper();
    int size = 0;
    if (QString sizedBase; splitSizedType(base, sizedBase, size))
        base = sizedBase;
    static const std::map<QString, int> exact = {
        {QStringLiteral("BOOLEAN"), FieldType::Boolean}, {QStringLiteral("BOOL"), FieldType::Boolean},
        {QStringLiteral("BIT"), FieldType::Boolean}, {QStringLiteral("YESNO"), FieldType::Boolean},
        {QStringLiteral("LOGICAL"), FieldType::Boolean},
        {QStringLiteral("TINYINT"), FieldType::Byte}, {QStringLiteral("BYTE"), FieldType::Byte},
        {QStringLiteral("SMALLINT"), FieldType::Integer}, {QStringLiteral("SHORT"), FieldType::Integer},
        {QStringLiteral("INT2"), FieldType::Integer}, {QStringLiteral("INTEGER2"), FieldType::Integer},
        {QStringLiteral("INT"), FieldType::Long}, {QStringLiteral("INTEGER"), FieldType::Long},
        {QStringLiteral("LONG"), FieldType::Long}, {QStringLiteral("INT4"), FieldType::Long},
        {QStringLiteral("INTEGER4"), FieldType::Long}, {QStringLiteral("MEDIUMINT"), FieldType::Long},
        {QStringLiteral("COUNTER"), FieldType::Long}, {QStringLiteral("AUTOINCREMENT"), FieldType::Long},
        {QStringLiteral("BIGINT"), FieldType::BigInt}, {QStringLiteral("INT8"), FieldType::BigInt},
        {QStringLiteral("INTEGER8"), FieldType::BigInt},
        {QStringLiteral("CURRENCY"), FieldType::Currency}, {QStringLiteral("MONEY"), FieldType::Currency},
        {QStringLiteral("SINGLE"), FieldType::Single}, {QStringLiteral("FLOAT4"), FieldType::Single},
        {QStringLiteral("REAL4"), FieldType::Single},
        {QStringLiteral("DOUBLE"), FieldType::Double}, {QStringLiteral("DOUBLE PRECISION"), FieldType::Double},
        {QStringLiteral("FLOAT"), FieldType::Double}, {QStringLiteral("FLOAT8"), FieldType::Double},
        {QStringLiteral("REAL"), FieldType::Double}, {QStringLiteral("NUMBER"), FieldType::Double},
        {QStringLiteral("NUMERIC"), FieldType::Decimal}, {QStringLiteral("DECIMAL"), FieldType::Decimal},
        {QStringLiteral("DEC"), FieldType::Decimal},
        {QStringLiteral("DATETIME"), FieldType::Date}, {QStringLiteral("DATE"), FieldType::Date},
        {QStringLiteral("TIME"), FieldType::Date}, {QStringLiteral("TIMESTAMP"), FieldType::Date},
        {QStringLiteral("SMALLDATETIME"), FieldType::Date},
        {QStringLiteral("VARCHAR"), FieldType::Text}, {QStringLiteral("CHAR"), FieldType::Text},
        {QStringLiteral("NVARCHAR"), FieldType::Text}, {QStringLiteral("NCHAR"), FieldType::Text},
        {QStringLiteral("CHARACTER"), FieldType::Text}, {QStringLiteral("VARYING CHARACTER"), FieldType::Text},
        {QStringLiteral("NATIVE CHARACTER"), FieldType::Text},
        {QStringLiteral("TEXT"), FieldType::Memo}, {QStringLiteral("LONGTEXT"), FieldType::Memo},
        {QStringLiteral("MEMO"), FieldType::Memo}, {QStringLiteral("CLOB"), FieldType::Memo},
        {QStringLiteral("NTEXT"), FieldType::Memo}, {QStringLiteral("MEDIUMTEXT"), FieldType::Memo},
        {QStringLiteral("LONGCHAR"), FieldType::Memo}, {QStringLiteral("NOTE"), FieldType::Memo},
        {QStringLiteral("STRING"), FieldType::Memo}, {QString(), FieldType::Memo},
        {QStringLiteral("BINARY"), FieldType::Binary}, {QStringLiteral("VARBINARY"), FieldType::Binary},
        {QStringLiteral("BLOB"), FieldType::LongBinary}, {QStringLiteral("LONGBINARY"), FieldType::LongBinary},
        {QStringLiteral("IMAGE"), FieldType::LongBinary}, {QStringLiteral("OLEOBJECT"), FieldType::LongBinary},
        {QStringLiteral("GUID"), FieldType::Guid}, {QStringLiteral("UNIQUEIDENTIFIER"), FieldType::Guid},
    };
    const auto found = exact.find(base);
    if (found != exact.end()) {
        field.type = found->second;
    } else if (base.contains(QLatin1String("INT"))) {
        field.type = FieldType::Long;
    } else if (base.contains(QLatin1String("CHAR")) || base.contains(QLatin1String("CLOB")) || base.contains(QLatin1String("TEXT"))) {
        field.type = FieldType::Memo;
    } else if (base.contains(QLatin1String("BLOB"))) {
        field.type = FieldType::LongBinary;
    } else {
        field.type = FieldType::Double;
    }
    // Only Text and Binary carry a size; for every other type the size that was parsed is dropped.
    if (field.type == FieldType::Text) {
        // Texts past the classic limit behave as memos.
        if (size > kMaxTextSize)
            field.type = FieldType::Memo;
        else
            field.size = size > 0 ? size : kMaxTextSize;
    } else if (field.type == FieldType::Binary) {
        field.size = size > 0 ? size : kMaxTextSize;
    }
    // The declared type is kept (INTEGER gives Long); only the attribute marks the column as
    // SQLite's rowid alias.
    if (integerPrimaryKey)
        field.attributes |= kAutoIncrField;
    return field;
}

DbStatus SqliteConnection::open(const QString &path, const OpenOptions &options, bool create,
                                std::shared_ptr<EngineConnection> &connection)
{
    const QFileInfo info(path);
    // The folder must already exist; only the file itself is ever created.
    if (path.isEmpty() || !QFileInfo(info.absolutePath()).isDir())
        return EngineError(DbError::InvalidPath, path);
    if (create && info.exists())
        return EngineError(DbError::DatabaseExists, path);
    if (!create && !info.exists())
        return EngineError(DbError::FileNotFound, path);
    if (info.isDir())
        return EngineError(DbError::CannotOpenFile, path);

    std::shared_ptr<SqliteConnection> opened(new SqliteConnection);
    opened->m_name = QStringLiteral("orbelle_tabledb_%1").arg(++connectionCounter);
    opened->m_path = path;
    opened->m_readOnly = options.readOnly;
    // A negative timeout is treated as zero.
    opened->m_busyTimeoutMs = std::max(0, options.busyTimeoutMs);
    // The connection is invalid when Qt has no QSQLITE driver, which is reported as a missing
    // format.
    opened->m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), opened->m_name);
    if (!opened->m_db.isValid()) {
        opened->close();
        return EngineError(DbError::FormatNotInstalled, QStringLiteral("SQLite"));
    }
    opened->m_db.setDatabaseName(path);
    QStringList connectOptions{QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(std::max(0, options.busyTimeoutMs))};
    if (options.readOnly)
        connectOptions << QStringLiteral("QSQLITE_OPEN_READONLY");
    opened->m_db.setConnectOptions(connectOptions.join(QLatin1Char(';')));
    // Each failure after addDatabase goes through close, so the Qt connection name is removed
    // again.
    if (!opened->m_db.open()) {
        const ErrorInfo error = opened->errorOf(opened->m_db.lastError(), path);
        opened->close();
        return error;
    }
    // Qt's SQLite driver hands out its sqlite3* in a QVariant whose type name is "sqlite3*".
    // Without that handle no engine functions are installed, and load reports ObjectClosed.
    const QVariant handle = opened->m_db.driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        opened->m_handle = *static_cast<sqlite3 *const *>(handle.constData());
    if (opened->m_handle) {
        RegisterEngineFunctions(opened->m_handle);
        // For a database with no file SQLite gives an empty name, and an empty m_filePath keeps
        // read-ahead off.
        if (const char *file = sqlite3_db_filename(opened->m_handle, "main"))
            opened->m_filePath = QString::fromUtf8(file);
        // A large sort (a list in address order) runs on helper threads.
        sqlite3_limit(opened->m_handle, SQLITE_LIMIT_WORKER_THREADS, 2);
    }

    // SQLite opens any file lazily; the first read tells whether it is a database.
    if (DbStatus status = opened->run(QStringLiteral("SELECT count(*) FROM sqlite_master"), path)) {
        opened->close();
        return status;
    }
    // WAL is set only for writable opens. FULL synchronous is requested only after WAL has been
    // accepted, and a failure of either closes the connection.
    if (options.writeAheadLog && !options.readOnly) {
        DbStatus status = opened->run(QStringLiteral("PRAGMA journal_mode=WAL"), path);
        if (!status)
            status = opened->run(QStringLiteral("PRAGMA synchronous=FULL"), path);
        if (status) {
            opened->close();
            return status;
        }
    }
    // The caller's pointer is set only on success; on any failure it is left untouched.
    connection = opened;
    return std::nullopt;
}

SqliteConnection::~SqliteConnection()
{
    close();
}

// Cursors are closed first, so their statements are finalized while the database is still open. An
// empty m_name means close already ran, and a second call stops after closeCursors. m_db is
// emptied before removeDatabase so this object no longer holds a reference to the connection Qt is
// removing.
void SqliteConnection::close()
{
    closeCursors();
    if (m_name.isEmpty())
        return;
    if (m_db.isOpen())
        m_db.close();
    m_db = QSqlDatabase();
    m_handle = nullptr;
    QSqlDatabase::removeDatabase(m_name);
    m_name.clear();
}

// Describes the most recent failing call on the handle, so it must be read before any other call
// is made on that handle.
QString SqliteConnection::lastMessage() const
{
    return m_handle ? QString::fromUtf8(sqlite3_errmsg(m_handle)) : QString();
}

ErrorInfo SqliteConnection::errorOf(const QSqlError &error, const QString &context) const
{
    // Qt reports SQLite's code as text; the engine's own message is preferred when the driver
    // supplies one.
    return errorOfCode(error.nativeErrorCode().toInt(),
                       error.databaseText().isEmpty() ? error.text() : error.databaseText(), context);
}

ErrorInfo SqliteConnection::errorOfCode(int extendedCode, const QString &message, const QString &context) const
{
    // The low byte of an extended code is its primary code. Example: SQLITE_CONSTRAINT_UNIQUE,
    // 2067, gives 19, which is SQLITE_CONSTRAINT.
    const int code = extendedCode & 0xff;
    switch (code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return EngineError(DbError::TableLocked, context);
    case SQLITE_READONLY:
        return EngineError(DbError::ReadOnly);
    case SQLITE_IOERR:
        return EngineError(DbError::DiskError);
    case SQLITE_CORRUPT:
        return EngineError(DbError::DatabaseCorrupt, m_path);
    case SQLITE_FULL:
        return EngineError(DbError::DiskFull);
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return EngineError(DbError::CannotOpenFile, m_path);
    case SQLITE_NOTADB:
        return EngineError(DbError::NotADatabase, m_path);
    case SQLITE_NOMEM:
        return EngineError(DbError::OutOfResources);
    case SQLITE_MISMATCH:
        return EngineError(DbError::ConversionError);
    case SQLITE_CONSTRAINT:
        // Example: "NOT NULL constraint failed: Orders.Total" becomes NullNotAllowed with
        // "Orders.Total".
        if (message.contains(QLatin1String("NOT NULL")))
            return EngineError(DbError::NullNotAllowed, nameInMessage(message));
        // The only CHECK this engine writes is the zero-length one, so a failed CHECK is reported
        // as zero-length text. Every other constraint failure is reported as a duplicate key.
        if (message.contains(QLatin1String("CHECK")))
            return EngineError(DbError::ZeroLengthNotAllowed, nameInMessage(message));
        return EngineError(DbError::DuplicateKey);
    default:
        break;
    }
    // Reached for codes not listed above, such as SQLITE_ERROR; the message text decides the error
    // from here on.
    if (message.startsWith(QLatin1String("no such table")))
        return EngineError(DbError::TableNotFound, nameInMessage(message));
    if (message.startsWith(QLatin1String("no such column")))
        return EngineError(DbError::TooFewParameters, nameInMessage(message));
    if (message.startsWith(QLatin1String("ambiguous column name")))
        return EngineError(DbError::AmbiguousField, nameInMessage(message));
    if (message.startsWith(QLatin1String("no such function")))
        return EngineError(DbError::UndefinedFunction, nameInMessage(message));
    if (message.startsWith(QLatin1String("duplicate column name")))
        return EngineError(DbError::FieldDefinedTwice, nameInMessage(message));
    // Example: 'table "Orders" already exists' keeps its second word and drops the quotes, giving
    // Orders.
    if (message.startsWith(QLatin1String("table")) && message.contains(QLatin1String("already exists")))
        return EngineError(DbError::TableExists, message.section(QLatin1Char(' '), 1, 1).remove(QLatin1Char('"')));
    if (message.contains(QLatin1String("syntax error")) || message.startsWith(QLatin1String("incomplete input"))
        || message.startsWith(QLatin1String("unrecognized token")))
        return EngineError(DbError::SyntaxInExpression, context);
    // Anything unrecognised keeps SQLite's own message.
    return {DbError::Reserved, message};
}

// Runs one statement without parameters or results; a failure is reported with context as the
// object it concerns.
DbStatus SqliteConnection::run(const QString &sql, const QString &context)
{
    QSqlQuery query(m_db);
    if (!query.exec(sql))
        return errorOf(query.lastError(), context);
    return std::nullopt;
}

DbStatus SqliteConnection::tableNames(QStringList &names)
{
    QSqlQuery query(m_db);
    // SQLite's internal tables, whose names start with "sqlite_", are left out. The order is that
    // of the rows in sqlite_master.
    if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' "
                                   "AND substr(name,1,7)<>'sqlite_' ORDER BY rowid")))
        return errorOf(query.lastError(), m_path);
    names.clear();
    while (query.next())
        names << query.value(0).toString();
    return std::nullopt;
}

DbStatus SqliteConnection::queryNames(QStringList &names)
{
    QSqlQuery query(m_db);
    // Views are listed as the database's queries.
    if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='view' ORDER BY rowid")))
        return errorOf(query.lastError(), m_path);
    names.clear();
    while (query.next())
        names << query.value(0).toString();
    return std::nullopt;
}

DbStatus SqliteConnection::tableDef(const QString &name, TableDef &def)
{
    QSqlQuery master(m_db);
    // The name is matched regardless of case; def.name takes the spelling stored in the file.
    master.prepare(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type IN ('table','view') "
                                  "AND name = ? COLLATE NOCASE"));
    master.addBindValue(name);
    if (!master.exec())
        return errorOf(master.lastError(), name);
    if (!master.next())
        return EngineError(DbError::ItemNotFound);
    def = TableDef();
    def.name = master.value(0).toString();
    const QString createSql = master.value(1).toString();
    master.finish();

    QSqlQuery columns(m_db);
    if (!columns.exec(QStringLiteral("PRAGMA table_info(") + QuoteIdentifier(def.name) + QLatin1Char(')')))
        return errorOf(columns.lastError(), def.name);
    struct Column { QString name, type; bool notNull; int pk; };
    QList<Column> list;
    int keyColumns = 0;
    while (columns.next()) {
        // table_info returns cid, name, type, notnull, default and pk in that order; pk is the
        // column's position in the primary key, or 0.
        list.append({columns.value(1).toString(), columns.value(2).toString(), columns.value(3).toInt() != 0,
                     columns.value(5).toInt()});
        if (list.last().pk > 0)
            ++keyColumns;
    }
    columns.finish();
    for (const Column &column : list) {
        // Only a one-column primary key declared exactly INTEGER is SQLite's rowid alias. Example:
        // "id INTEGER PRIMARY KEY" qualifies, while "id INT PRIMARY KEY" gives an ordinary Long
        // column plus a unique index that index_list reports.
        const bool rowidAlias = keyColumns == 1 && column.pk == 1
            && column.type.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
        FieldDef field = FieldFromDeclaration(column.name, column.type, rowidAlias);
        // A rowid alias never holds NULL, so it counts as required even without NOT NULL.
        field.required = column.notNull || rowidAlias;
        field.allowZeroLength = !createSql.contains(zeroLengthCheck(column.name));
        def.fields << field;
        if (rowidAlias)
            def.indexes << IndexDef{QStringLiteral("PrimaryKey"), {column.name}, true, true, true, false};
    }

    QSqlQuery indexes(m_db);
    if (!indexes.exec(QStringLiteral("PRAGMA index_list(") + QuoteIdentifier(def.name) + QLatin1Char(')')))
        return errorOf(indexes.lastError(), def.name);
    QList<IndexDef> found;
    // index_list returns seq, name, unique, origin and partial. Origin "pk" marks a declared
    // primary key, and any partial index is read back as one that ignores nulls.
    while (indexes.next()) {
        IndexDef index;
        index.name = indexes.value(1).toString();
        index.unique = indexes.value(2).toInt() != 0;
        index.primary = indexes.value(3).toString() == QLatin1String("pk");
        index.ignoreNulls = indexes.value(4).toInt() != 0;
        index.required = index.primary;
        found << index;
    }
    indexes.finish();
    const QString prefix = def.name + QLatin1Char('.');
    for (IndexDef &index : found) {
        QSqlQuery info(m_db);
        if (!info.exec(QStringLiteral("PRAGMA index_info(") + QuoteIdentifier(index.name) + QLatin1Char(')')))
            return errorOf(info.lastError(), def.name);
        // index_info puts the column name in column 2; the fields keep their order in the index.
        while (info.next())
            index.fields << info.value(2).toString();
        // Removes the table prefix that physicalIndexName added. Indexes SQLite created itself
        // keep their own names.
        if (index.name.startsWith(prefix, Qt::CaseInsensitive))
            index.name.remove(0, prefix.size());
        def.indexes << index;
    }
    return std::nullopt;
}

DbStatus SqliteConnection::createTable(const TableDef &def)
{
    if (def.name.trimmed().isEmpty() || def.fields.isEmpty())
        return EngineError(DbError::InvalidArgument);
    TableDef existing;
    // tableDef returning no error means the table already exists.
    if (!tableDef(def.name, existing))
        return EngineError(DbError::TableExists, def.name);
    QStringList columns;
    int autoIncrements = 0;
    for (int i = 0; i < def.fields.size(); ++i) {
        const FieldDef &field = def.fields[i];
        if (DbStatus status = checkDefinition(field))
            return status;
        // Each field is compared only with the fields before it, so the second of two equal names
        // is the one reported.
        if (FieldIndexOf(def.fields.mid(0, i), field.name) >= 0)
            return EngineError(DbError::FieldDefinedTwice, field.name);
        if (field.isAutoIncrement() && ++autoIncrements > 1)
            return EngineError(DbError::InvalidArgument);
        columns << columnDefinition(field, false);
    }
    // The table and its indexes appear together or not at all.
    if (DbStatus status = run(QStringLiteral("SAVEPOINT create_table"), def.name))
        return status;
    DbStatus status = run(QStringLiteral("CREATE TABLE ") + QuoteIdentifier(def.name) + QStringLiteral(" (")
                              + columns.join(QStringLiteral(", ")) + QLatin1Char(')'),
                          def.name);
    for (const IndexDef &index : def.indexes) {
        if (status)
            break;
        // An INTEGER PRIMARY KEY already keys the table, so no separate unique index is created
        // for it.
        if (index.primary && def.fields.size() > 0 && index.fields.size() == 1) {
            const int at = def.fieldIndex(index.fields.first());
            if (at >= 0 && def.fields[at].isAutoIncrement())
                continue;   // the auto-increment column is the key already
        }
        // createIndex reads the table back through tableDef; it can see the new table because this
        // runs inside the same savepoint.
        status = createIndex(def.name, index);
    }
    if (status) {
        // The error that stopped the table is the one to report, whatever the undo says.
        (void)run(QStringLiteral("ROLLBACK TO create_table"), def.name);
        (void)run(QStringLiteral("RELEASE create_table"), def.name);
        return status;
    }
    return run(QStringLiteral("RELEASE create_table"), def.name);
}

DbStatus SqliteConnection::appendField(const QString &table, const FieldDef &field)
{
    if (DbStatus status = checkDefinition(field))
        return status;
    TableDef def;
    if (DbStatus status = tableDef(table, def))
        return status;
    if (def.fieldIndex(field.name) >= 0)
        return EngineError(DbError::FieldDefinedTwice, field.name);
    // SQLite assigns keys only to a column declared with its table.
    if (field.isAutoIncrement())
        return EngineError(DbError::OperationNotSupported);
    // forAlter is true, so the column is added without NOT NULL.
    return run(QStringLiteral("ALTER TABLE ") + QuoteIdentifier(def.name) + QStringLiteral(" ADD COLUMN ")
                   + columnDefinition(field, true),
               def.name);
}

DbStatus SqliteConnection::deleteField(const QString &table, const QString &field)
{
    TableDef def;
    if (DbStatus status = tableDef(table, def))
        return status;
    const int at = def.fieldIndex(field);
    if (at < 0)
        return EngineError(DbError::ItemNotFound);
    // The stored spelling of the name is used. SQLite refuses to drop a column that an index or
    // key uses, and that refusal comes back as an error.
    return run(QStringLiteral("ALTER TABLE ") + QuoteIdentifier(def.name) + QStringLiteral(" DROP COLUMN ")
                   + QuoteIdentifier(def.fields[at].name),
               def.name);
}

DbStatus SqliteConnection::createIndex(const QString &table, const IndexDef &index)
{
    if (index.name.trimmed().isEmpty() || index.fields.isEmpty())
        return EngineError(DbError::InvalidArgument);
    TableDef def;
    if (DbStatus status = tableDef(table, def))
        return status;
    QStringList columns, notNull;
    for (const QString &name : index.fields) {
        const int at = def.fieldIndex(name);
        if (at < 0)
            return EngineError(DbError::ItemNotFound);
        columns << QuoteIdentifier(def.fields[at].name);
        notNull << QuoteIdentifier(def.fields[at].name) + QStringLiteral(" IS NOT NULL");
    }
    // A primary index is created UNIQUE as well. Example: index ByDate on Orders(Date) that
    // ignores nulls becomes CREATE INDEX "Orders.ByDate" ON Orders (Date) WHERE Date IS NOT NULL,
    // with the names quoted. keyQueries can walk such an index instead of sorting.
    QString sql = QStringLiteral("CREATE ") + (index.unique || index.primary ? QStringLiteral("UNIQUE ") : QString())
        + QStringLiteral("INDEX ") + QuoteIdentifier(physicalIndexName(def.name, index.name)) + QStringLiteral(" ON ")
        + QuoteIdentifier(def.name) + QStringLiteral(" (") + columns.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (index.ignoreNulls)
        sql += QStringLiteral(" WHERE ") + notNull.join(QStringLiteral(" AND "));
    return run(sql, def.name);
}

DbStatus SqliteConnection::openSnapshot(const QString &translatedSql, const QStringList &tables,
                                        const QString &context, std::unique_ptr<Cursor> &cursor)
{
    // Rows without a key of their own (joins, groups) are copied once into a temporary
    // table, on disk like any other, and read from there by its keys.
    const QString name = QuoteIdentifier(QStringLiteral("orbelle_snapshot_%1").arg(++m_snapshots));
    // The name is numbered per connection and already quoted. The copy's rowids follow the order
    // in which the statement returned its rows, so reading it by rowid keeps that order.
    if (DbStatus status = run(QStringLiteral("CREATE TEMP TABLE ") + name + QStringLiteral(" AS ") + translatedSql, context))
        return status;
    SqliteKeyedRows plan;
    plan.snapshotTable = name;
    plan.context = context;
    plan.keySql = QStringList{QStringLiteral("SELECT rowid FROM temp.") + name + QStringLiteral(" ORDER BY rowid")};
    plan.fromItems = QStringLiteral("temp.") + name;
    plan.keyExpression = QStringLiteral("rowid");

    QList<TableDef> sources;
    for (const QString &table : tables) {
        TableDef def;
        // Tables that cannot be read are skipped; their columns then take their types from the
        // first row.
        if (!tableDef(table, def))
            sources << def;
    }
    QSqlQuery columns(m_db);
    if (!columns.exec(QStringLiteral("PRAGMA temp.table_info(") + name + QLatin1Char(')'))) {
        const ErrorInfo error = errorOf(columns.lastError(), context);
        // A temporary table left behind goes with the connection; the error above is the news.
        (void)run(QStringLiteral("DROP TABLE IF EXISTS temp.") + name, context);
        return error;
    }
    QStringList select;
    while (columns.next()) {
        const QString column = columns.value(1).toString();
        select << QuoteIdentifier(column);
        // Duplicate names come back as "ID:1"; the source column is "ID".
        const QString sourceName = column.section(QLatin1Char(':'), 0, 0);
        FieldDef field;
        bool known = false;
        for (const TableDef &source : sources) {
            const int at = source.fieldIndex(sourceName);
            if (at >= 0) {
                field = source.fields[at];
                known = true;
                break;
            }
        }
        // Every column of a copy is read-only and loses its auto-increment mark, since it is no
        // longer the source's key. writeTable stays empty, so the whole cursor is read-only.
        field.name = column;
        field.updatable = false;
        field.attributes &= ~kAutoIncrField;
        plan.fields << field;
        plan.inferType << !known;
    }
    columns.finish();
    plan.selectList = select.join(QLatin1Char(','));
    auto snapshot = std::make_unique<SqliteCursor>(this, std::move(plan));
    // If load fails, destroying the cursor runs close, which drops the temporary table.
    if (DbStatus status = snapshot->load())
        return status;
    cursor = std::move(snapshot);
    return std::nullopt;
}

namespace {

// The statements that give a record set's keys in its order. Rows in ascending order of
// a column that an index over its values only covers (a list's address index) are read
// as the rows without a value, which sort first, and then the others in the index's
// order, so that a large list is not sorted whole each time it is opened. Equal values
// come by their key either way; walking the index backwards would turn those round, so
// a descending order is still sorted.
QStringList keyQueries(const TranslatedSql &sql, const TableDef &table, const QString &keyExpression)
{
    // Each statement returns only the key. The statement's tail supplies any conditions and its
    // order.
    const QString head = QStringLiteral("SELECT ") + keyExpression + QStringLiteral(" FROM ") + sql.fromItems;
    // The index walk is used only for an ascending order on a column that leads an index ignoring
    // nulls; every other order stays a single statement.
    const bool indexed = !sql.orderColumn.isEmpty() && !sql.orderDescending && std::any_of(table.indexes.cbegin(), table.indexes.cend(), [&](const IndexDef &index) {
        return index.ignoreNulls && !index.fields.isEmpty() && index.fields.first().compare(sql.orderColumn, Qt::CaseInsensitive) == 0;
    });
    if (!indexed)
        return {head + (sql.tail.isEmpty() ? QString() : QLatin1Char(' ') + sql.tail)};
    const QString column = sql.tableReference + QLatin1Char('.') + QuoteIdentifier(sql.orderColumn);
    // The statement's own condition is put in parentheses, so an OR inside it cannot absorb the
    // added null test. Example: "A = 1 OR B = 2" becomes "(A = 1 OR B = 2) AND Orders.Zip IS
    // NULL".
    const QString where = QStringLiteral(" WHERE ") + (sql.condition.isEmpty() ? QString() : QLatin1Char('(') + sql.condition + QStringLiteral(") AND "));
    const QString withoutValue = head + where + column + QStringLiteral(" IS NULL");
    // The rows with a value are read in the statement's own order, which SQLite can take from the
    // partial index because IS NOT NULL matches that index's condition.
    const QString withValue = head + where + column + QStringLiteral(" IS NOT NULL ") + sql.orderBy;
    return {withoutValue, withValue};
}

} // namespace

DbStatus SqliteConnection::openCursor(const QString &source, bool readOnly, std::unique_ptr<Cursor> &cursor)
{
    const RecordSource read = ReadRecordSource(source);
    const QString &trimmed = read.text;
    // A connection opened read-only makes every cursor read-only, whatever the caller asks for.
    const bool writable = !readOnly && !m_readOnly;

    if (!read.isStatement) {
        TableDef def;
        if (DbStatus status = SourceTableDef(*this, read.tableName, def))
            return status;
        SqliteKeyedRows plan;
        plan.context = def.name;
        plan.fields = def.fields;
        plan.inferType = QList<bool>(def.fields.size(), false);
        QStringList select;
        for (FieldDef &field : plan.fields) {
            select << QuoteIdentifier(field.name);
            // An auto-increment column takes the key SQLite assigns, so it is never updatable.
            field.updatable = writable && !field.isAutoIncrement();
        }
        plan.selectList = select.join(QLatin1Char(','));
        plan.fromItems = QuoteIdentifier(def.name);
        plan.keyExpression = QStringLiteral("rowid");
        plan.keySql = QStringList{QStringLiteral("SELECT rowid FROM ") + plan.fromItems + QStringLiteral(" ORDER BY rowid")};
        if (writable)
            plan.writeTable = plan.fromItems;
        auto opened = std::make_unique<SqliteCursor>(this, std::move(plan));
        // A view or a table without rowid fails here because it has no rowid to select.
        DbStatus status = opened->load();
        if (!status) {
            cursor = std::move(opened);
            return std::nullopt;
        }
        opened.reset();
        // Views and tables without rowid are read through a copy.
        return openSnapshot(QStringLiteral("SELECT * FROM ") + QuoteIdentifier(def.name), {def.name}, def.name, cursor);
    }

    TableDefCache tables(*this);
    const DbResult<TranslatedSql> translated = TranslateClassicSql(trimmed, tables.lookup());
    if (!translated.ok())
        return translated.error;
    const TranslatedSql &sql = translated.value;
    // Only statements that return rows can be record sets.
    if (!sql.isSelect)
        return EngineError(DbError::SyntaxInExpression, trimmed);

    // A statement over a single known table is read through that table's own rowids, which keeps
    // its rows writable; anything else is copied.
    if (const TableDef *base = sql.singleTable ? tables.find(sql.table) : nullptr) {
        SqliteKeyedRows plan;
        plan.context = trimmed;
        plan.keyExpression = sql.tableReference + QStringLiteral(".rowid");
        plan.selectList = sql.selectList;
        plan.fromItems = sql.fromItems;
        plan.keySql = keyQueries(sql, *base, plan.keyExpression);
        // The column names come with an empty fetch.
        QSqlQuery probe(m_db);
        // WHERE 0 returns no rows but still reports the names of the result columns.
        if (probe.exec(QStringLiteral("SELECT ") + plan.selectList + QStringLiteral(", ") + plan.keyExpression
                       + QStringLiteral(" FROM ") + plan.fromItems + QStringLiteral(" WHERE 0"))) {
            const QSqlRecord record = probe.record();
            probe.finish();
            // The last column of the record is the key, so it is excluded from the fields.
            RecordSetColumns columns = ColumnsOfSelect(record, record.count() - 1, *base, sql.directColumns, writable);
            plan.fields = std::move(columns.fields);
            plan.inferType = std::move(columns.computed);
            // The base table is writable only when at least one column maps directly onto it.
            if (writable && columns.anyWritable)
                plan.writeTable = QuoteIdentifier(base->name);
            auto opened = std::make_unique<SqliteCursor>(this, std::move(plan));
            if (!opened->load()) {
                cursor = std::move(opened);
                return std::nullopt;
            }
        }
    }
    // Reached when the probe or load fails, or when the statement has no single base table.
    return openSnapshot(sql.sql, tables.names(), trimmed, cursor);
}

DbResult<qint64> SqliteConnection::execute(const QString &sql)
{
    TableDefCache tables(*this);
    const DbResult<TranslatedSql> translated = TranslateClassicSql(sql, tables.lookup());
    if (!translated.ok())
        return *translated.error;
    QSqlQuery query(m_db);
    if (!query.exec(translated.value.sql))
        return errorOf(query.lastError(), sql);
    // Qt reports -1 when it cannot tell how many rows changed; that becomes 0.
    return qint64(std::max(0, query.numRowsAffected()));
}

DbStatus SqliteConnection::beginTransaction()
{
    // Immediate: the write lock is taken now, so a transaction that reads first and
    // writes later cannot fail half-way on another program's change.
    return run(QStringLiteral("BEGIN IMMEDIATE"), m_path);
}

DbStatus SqliteConnection::commit()
{
    // COMMIT can fail as busy while other readers hold the file; errorOfCode reports that as
    // TableLocked with the file path.
    return run(QStringLiteral("COMMIT"), m_path);
}

DbStatus SqliteConnection::rollback()
{
    return run(QStringLiteral("ROLLBACK"), m_path);
}
