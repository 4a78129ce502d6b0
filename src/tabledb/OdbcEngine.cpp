/*
 * Connects the table engine to PostgreSQL and MariaDB servers through QtSql's ODBC driver. A
 * connect string is split into attributes, checked and rebuilt before open, and the server's
 * version text picks the SQL target, which then decides column types, catalog queries, error
 * mapping and insert syntax. openCursor translates a classic statement, looks for the table's
 * single-column numeric primary key, and loads the keys in record-set order into an OdbcCursor.
 * KeyedPageCursor then asks that cursor for pages by key range or key list, and it reads them in
 * blocks on the connection's own ODBC handle, or through QtSql when there is none. A statement
 * without such a key is read whole into a read-only cursor.
 */
#include "tabledb/OdbcEngine.h"

#include "tabledb/CursorPlan.h"
#include "tabledb/KeyedPageCursor.h"
#include "tabledb/OdbcBlockStatement.h"
#include "tabledb/OdbcPageReader.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <map>

namespace {

// Gives each opened connection a distinct QSqlDatabase name, since QtSql keeps its connections in
// a process-wide table by name; being atomic, opens on several threads never draw the same number.
std::atomic<quint64> connectionCounter{0};

// Rows fetched at a time around the current one, rows per driver call, and keys per
// batch of a server-side cursor.
constexpr qint64 kPageRows = 4096;
// With 1024 rows per SQLFetchScroll, a full page of 4096 rows read by one range comes in four
// driver calls.
constexpr SQLULEN kBlockRows = 1024;
// Pages a walk reads ahead, each on a connection of its own: while one waits for the
// server, another turns its answer into rows.
constexpr int kReadAheadPages = 2;
// Keys per FETCH from the server-side cursor on the PostgreSQL target; the next constant gives the
// rows per driver call inside each batch.
constexpr int kKeyBatch = 20000;
constexpr SQLULEN kKeyBlockRows = 1024;

// One attribute of a connect string; a value in braces may hold ";".
struct Attribute {
    QString key;
    QString value;
};

// Keys and unbraced values are trimmed, and a braced value keeps its braces. For example, "DSN=x;
// PWD={a;b};UID=u" gives DSN "x", PWD "{a;b}" and UID "u", because the semicolon inside the braces
// does not end the value.
QList<Attribute> splitAttributes(const QString &text)
{
    QList<Attribute> attributes;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype equals = text.indexOf(QLatin1Char('='), i);
        const qsizetype semicolon = text.indexOf(QLatin1Char(';'), i);
        // There is no "=" before the next semicolon, or none at all.
        if (equals < 0 || (semicolon >= 0 && semicolon < equals)) {
            // A piece without "=" is no attribute (the driver would ignore it too).
            i = semicolon < 0 ? n : semicolon + 1;
            continue;
        }
        Attribute attribute{text.mid(i, equals - i).trimmed(), QString()};
        qsizetype at = equals + 1;
        while (at < n && text[at] == QLatin1Char(' '))
            ++at;
        // A brace opens a value that runs to the first "}"; anything after it up to the next
        // semicolon is dropped, and an unclosed brace takes the rest of the text.
        if (at < n && text[at] == QLatin1Char('{')) {
            const qsizetype close = text.indexOf(QLatin1Char('}'), at + 1);
            const qsizetype end = close < 0 ? n : close + 1;
            attribute.value = text.mid(at, end - at);
            const qsizetype next = text.indexOf(QLatin1Char(';'), end);
            i = next < 0 ? n : next + 1;
        } else {
            const qsizetype end = semicolon < 0 ? n : semicolon;
            attribute.value = text.mid(at, end - at).trimmed();
            i = end + 1;
        }
        attributes.append(attribute);
    }
    return attributes;
}

// Strips one pair of enclosing braces, so "{a;b}" is compared and stored as "a;b".
QString withoutBraces(const QString &value)
{
    if (value.startsWith(QLatin1Char('{')) && value.endsWith(QLatin1Char('}')))
        return value.mid(1, value.size() - 2);
    return value;
}

// Drops a leading "ODBC" in any case and the one semicolon after it, so "odbc;DSN=x" and "DSN=x"
// split alike.
QString afterOdbcPrefix(const QString &connect)
{
    QString text = connect.trimmed();
    if (text.startsWith(QLatin1String("ODBC"), Qt::CaseInsensitive)) {
        text.remove(0, 4);
        if (text.startsWith(QLatin1Char(';')))
            text.remove(0, 1);
    }
    return text;
}

bool isKey(const Attribute &attribute, const char *key)
{
    return attribute.key.compare(QLatin1String(key), Qt::CaseInsensitive) == 0;
}

bool isPasswordKey(const Attribute &attribute)
{
    return isKey(attribute, "PWD") || isKey(attribute, "PASSWORD");
}

// A value handed on in braces when it holds a character the string syntax gives meaning to.
QString attributeText(const Attribute &attribute)
{
    QString value = attribute.value;
    // For example, the password "a;b" goes on as "PWD={a;b}", and a value with a leading blank
    // keeps that blank only inside braces; a value that already starts with "{" is passed as read.
    if (!value.startsWith(QLatin1Char('{')) && (value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('}'))
                                                 || value.contains(QLatin1Char('{')) || value != value.trimmed()))
        value = QLatin1Char('{') + value + QLatin1Char('}');
    return attribute.key + QLatin1Char('=') + value;
}

// columnType is the column_type text on the MySql target and empty on the PostgreSQL target. For
// example, "tinyint" with column type "tinyint(1)" is Boolean and any other tinyint is Byte;
// numeric with precision 19 and scale 4 is Currency; "timestamp with time zone" and "time" both
// pass the Date tests; "tinyblob" ends in "blob". Any type not listed is Memo.
int fieldTypeOf(const QString &dataType, const QString &columnType, int length, int precision, int scale)
{
    const QString type = dataType.toLower();
    if (type == QLatin1String("boolean") || type == QLatin1String("bool") || type == QLatin1String("bit"))
        return FieldType::Boolean;
    if (type == QLatin1String("tinyint"))
        return columnType.toLower().startsWith(QLatin1String("tinyint(1)")) ? FieldType::Boolean : FieldType::Byte;
    if (type == QLatin1String("smallint"))
        return FieldType::Integer;
    if (type == QLatin1String("integer") || type == QLatin1String("int") || type == QLatin1String("mediumint"))
        return FieldType::Long;
    if (type == QLatin1String("bigint"))
        return FieldType::BigInt;
    if (type == QLatin1String("numeric") || type == QLatin1String("decimal"))
        return precision == 19 && scale == 4 ? FieldType::Currency : FieldType::Decimal;
    if (type == QLatin1String("money"))
        return FieldType::Currency;
    if (type == QLatin1String("real") || type == QLatin1String("float"))
        return FieldType::Single;
    if (type == QLatin1String("double precision") || type == QLatin1String("double"))
        return FieldType::Double;
    if (type.startsWith(QLatin1String("timestamp")) || type == QLatin1String("datetime") || type == QLatin1String("date")
        || type.startsWith(QLatin1String("time")))
        return FieldType::Date;
    // A character column is Text only when its length is known and at most kMaxTextSize; a length
    // of 0, as a missing maximum reads, or a larger one makes it Memo.
    if (type == QLatin1String("character varying") || type == QLatin1String("varchar") || type == QLatin1String("character")
        || type == QLatin1String("char"))
        return length > 0 && length <= kMaxTextSize ? FieldType::Text : FieldType::Memo;
    if (type == QLatin1String("bytea") || type.endsWith(QLatin1String("blob")))
        return FieldType::LongBinary;
    if (type == QLatin1String("binary") || type == QLatin1String("varbinary"))
        return FieldType::Binary;
    if (type == QLatin1String("uuid"))
        return FieldType::Guid;
    return FieldType::Memo;
}

// The column type of a value QtSql read from a statement whose columns are no table's.
int fieldTypeOfMeta(int metaType)
{
    // Unsigned types share the field type of their signed counterparts; unlisted types, texts
    // among them, become Memo.
    switch (metaType) {
    case QMetaType::Bool: return FieldType::Boolean;
    case QMetaType::Short: case QMetaType::UShort: return FieldType::Integer;
    case QMetaType::Int: case QMetaType::UInt: return FieldType::Long;
    case QMetaType::LongLong: case QMetaType::ULongLong: return FieldType::BigInt;
    case QMetaType::Float: return FieldType::Single;
    case QMetaType::Double: return FieldType::Double;
    case QMetaType::QDate: case QMetaType::QDateTime: case QMetaType::QTime: return FieldType::Date;
    case QMetaType::QByteArray: return FieldType::LongBinary;
    default: return FieldType::Memo;
    }
}

// The QVariant type that encode gives a null of this field type. Byte and Integer widen to Int,
// and Currency and Decimal go as Double.
QMetaType metaTypeOf(int fieldType)
{
    switch (fieldType) {
    case FieldType::Boolean: return QMetaType(QMetaType::Bool);
    case FieldType::Byte: case FieldType::Integer: case FieldType::Long: return QMetaType(QMetaType::Int);
    case FieldType::BigInt: return QMetaType(QMetaType::LongLong);
    case FieldType::Currency: case FieldType::Single: case FieldType::Double: case FieldType::Decimal:
        return QMetaType(QMetaType::Double);
    case FieldType::Date: return QMetaType(QMetaType::QDateTime);
    case FieldType::Binary: case FieldType::LongBinary: return QMetaType(QMetaType::QByteArray);
    default: return QMetaType(QMetaType::QString);
    }
}

// Cursor over a keyed table on an OdbcConnection; its Plan holds the SQL pieces that openCursor
// worked out.
class OdbcCursor final : public KeyedPageCursor
{
public:
    struct Plan {
        QString writeTable;      // quoted base table; empty when read-only
        QString keyColumn;       // quoted key column of the base table
        QString keySql;          // the keys in record-set order
        QString spanSql;         // the keys' count, least and greatest; empty when not in key order
        // The translated select list; each page query adds the key after it.
        QString selectList;
        // The FROM text shared by the key query, the span query and the page queries.
        QString fromItems;
        QString keyExpression;   // the key inside fromItems
        QList<FieldDef> fields;
        bool keyAssigned = false;   // the server gives new rows their key
        QString context;
    };

    // m_decoder is built from m_fields, which the base class has already filled before this
    // member's initializer runs. The cursor registers with the connection here and unregisters in
    // close.
    OdbcCursor(OdbcConnection *connection, Plan plan)
        : KeyedPageCursor(plan.fields, plan.writeTable, plan.context, kPageRows), m_connection(connection),
          m_plan(std::move(plan)), m_decoder(m_fields)
    {
        m_connection->registerCursor(this);
    }
    // close returns at once when the cursor is already closed, so the destructor may call it after
    // an explicit close.
    ~OdbcCursor() override { close(); }

    // Fills m_keys by span when spanSql is set and the keys leave no gap, and otherwise key by
    // key.
    DbStatus load() { return m_connection->loadKeys(m_plan.keySql, m_plan.spanSql, m_context, m_keys); }
    // Rows without a key: all read now, their positions standing in for keys.
    DbStatus loadAll(QSqlQuery &query);

    DbResult<qint64> insert(const QList<int> &fieldIndexes, const QList<QVariant> &values) override;
    void close() override;

protected:
    DbStatus fetchRange(qint64 firstKey, qint64 lastKey) override;
    DbStatus fetchList(const qint64 *keys) override;
    QSqlDatabase database() const override { return m_connection->database(); }
    QString keyColumn() const override { return m_plan.keyColumn; }
    QString quote(const QString &name) const override { return m_connection->quote(name); }
    QVariant encode(const FieldDef &field, const QVariant &value) const override;
    ErrorInfo errorOf(const QSqlError &error) override { return m_connection->errorOf(error, m_context); }
    // MariaDB counts only the rows whose values changed.
    bool countsMatchedRows() const override { return false; }
    std::unique_ptr<PageReadAhead> makeReadAhead() override;
    int readAheadPages(qint64) const override { return kReadAheadPages; }
    // Reading ahead also needs the connection's own ODBC handle and the column types, which the
    // first block statement learns; until then, or once QtSql has taken over, pages come one at a
    // time.
    bool mayReadAhead() const override
    {
        return m_connection->mayReadAhead() && !m_noHandle && m_decoder.knowsTypes();
    }
    quint64 writeCount() const override { return m_connection->writeCount(); }
    void writing() override { m_connection->noteWrite(); }

private:
    QString fetchHead() const;
    // The page statement of a kind, prepared and bound on first use; false when the
    // connection gives no handle of its own (rows then come through QtSql).
    bool blockStatement(OdbcBlockStatement &statement, const QString &condition, int parameters, DbStatus &status);
    DbStatus fetchBlocks(OdbcBlockStatement &statement);
    QString rangeCondition() const { return QStringLiteral(" BETWEEN ? AND ?"); }
    QString listCondition() const;
    // Through QtSql: the rows of a condition on the key, bound to keys.
    DbStatus fetchByQuery(const QString &condition, const QList<qint64> &keys);

    OdbcConnection *m_connection;
    Plan m_plan;
    OdbcBlockStatement m_rangeFetch;
    OdbcBlockStatement m_listFetch;
    OdbcRowDecoder m_decoder;
    bool m_noHandle = false;
    QList<qint64> m_refetch;   // rows with a value longer than its buffer
};

// Reads every remaining row of the executed query, decoding each value by its field, and hands the
// rows to holdAllRows; an error while stepping returns before any row is kept.
DbStatus OdbcCursor::loadAll(QSqlQuery &query)
{
    std::vector<QList<QVariant>> rows;
    while (query.next()) {
        QList<QVariant> values;
        values.reserve(m_fields.size());
        for (int i = 0; i < m_fields.size(); ++i)
            values << DecodeOdbcValue(m_fields[i], query.value(i));
        rows.push_back(std::move(values));
    }
    if (query.lastError().isValid())
        return errorOf(query.lastError());
    holdAllRows(std::move(rows));
    return std::nullopt;
}

// The key goes after the select list as one more column, at index m_fields.size(), so each row can
// be matched back to its key. For example, select list "a, b", key "t.ID" and FROM text "t" give
// "SELECT a, b, t.ID FROM t WHERE t.ID", to which a BETWEEN or IN condition is appended.
QString OdbcCursor::fetchHead() const
{
    return QStringLiteral("SELECT ") + m_plan.selectList + QStringLiteral(", ") + m_plan.keyExpression
        + QStringLiteral(" FROM ") + m_plan.fromItems + QStringLiteral(" WHERE ") + m_plan.keyExpression;
}

// Reads rows through QtSql when no block statement is available, and reads again the rows whose
// values did not fit their buffers.
DbStatus OdbcCursor::fetchByQuery(const QString &condition, const QList<qint64> &keys)
{
    QSqlQuery query(m_connection->database());
    query.setForwardOnly(true);
    if (!query.prepare(fetchHead() + condition))
        return errorOf(query.lastError());
    for (qint64 key : keys)
        query.addBindValue(key);
    if (!query.exec())
        return errorOf(query.lastError());
    // The key is the column after the fields.
    const int keyColumn = int(m_fields.size());
    while (query.next()) {
        // A key whose row the page does not want gives nullptr, and its values are skipped.
        QList<QVariant> *values = rowFor(query.value(keyColumn).toLongLong());
        if (!values)
            continue;
        for (int i = 0; i < keyColumn; ++i)
            (*values)[i] = DecodeOdbcValue(m_fields[i], query.value(i));
    }
    if (query.lastError().isValid())
        return errorOf(query.lastError());
    return std::nullopt;
}

// There are three outcomes. True with status empty means the statement is ready; true with status
// set means preparing or binding failed and the caller returns that error; false means the caller
// goes through QtSql. Column types are described once, from whichever statement is prepared first,
// and the decoder binds both statements alike.
bool OdbcCursor::blockStatement(OdbcBlockStatement &statement, const QString &condition, int parameters, DbStatus &status)
{
    if (statement.isPrepared())
        return true;
    if (m_noHandle)
        return false;
    const SQLHDBC connection = OdbcBlockStatement::connectionHandle(m_connection->database());
    if (connection == SQL_NULL_HDBC) {
        // Remembered, so later pages do not ask for the handle again.
        m_noHandle = true;
        return false;
    }
    if (!statement.prepare(connection, fetchHead() + condition, parameters, kBlockRows)) {
        status = errorOf(statement.lastError());
        return true;
    }
    // A result the decoder cannot describe is read through QtSql from then on, for both
    // statements.
    if (!m_decoder.knowsTypes() && !m_decoder.describe(statement)) {
        statement.release();
        m_noHandle = true;
        return false;
    }
    if (!m_decoder.bind(statement)) {
        status = errorOf(statement.lastError());
        // Releasing the statement lets the next page try to prepare and bind again.
        statement.release();
    }
    return true;
}

// A value longer than its bound buffer is not decoded; its key goes to m_refetch instead.
DbStatus OdbcCursor::fetchBlocks(OdbcBlockStatement &statement)
{
    m_refetch.clear();
    if (!statement.execute())
        return errorOf(statement.lastError());
    const qint64 fetched = statement.takeKeyedRows(int(m_fields.size()), [&](qint64 key, qint64 r) {
        QList<QVariant> *values = rowFor(key);
        if (values && !m_decoder.decodeRow(statement, r, values->data()))
            m_refetch << key;
    });
    // The error is taken before closeCursor, so the result is closed even on failure and the
    // statement can run again for the next page.
    const ErrorInfo failure = fetched < 0 ? errorOf(statement.lastError()) : ErrorInfo();
    statement.closeCursor();
    if (fetched < 0)
        return failure;
    // Values longer than their buffer are read again, whole, through QtSql.
    for (qsizetype at = 0; at < m_refetch.size(); at += kListKeys) {
        const QList<qint64> keys = m_refetch.mid(at, kListKeys);
        QString marks = QStringLiteral("?");
        for (qsizetype i = 1; i < keys.size(); ++i)
            marks += QStringLiteral(",?");
        if (DbStatus status = fetchByQuery(QStringLiteral(" IN (") + marks + QLatin1Char(')'), keys))
            return status;
    }
    return std::nullopt;
}

// Reads the rows whose keys lie between firstKey and lastKey, in blocks when possible.
DbStatus OdbcCursor::fetchRange(qint64 firstKey, qint64 lastKey)
{
    DbStatus status;
    // Two parameters: the first and the last key of the run.
    if (!blockStatement(m_rangeFetch, rangeCondition(), 2, status))
        return fetchByQuery(rangeCondition(), {firstKey, lastKey});
    if (status)
        return status;
    m_rangeFetch.setParameter(0, firstKey);
    m_rangeFetch.setParameter(1, lastKey);
    return fetchBlocks(m_rangeFetch);
}

// The list always has kListKeys marks, so one prepared statement serves every list fetch.
QString OdbcCursor::listCondition() const
{
    QString marks = QStringLiteral("?");
    for (int i = 1; i < kListKeys; ++i)
        marks += QStringLiteral(",?");
    return QStringLiteral(" IN (") + marks + QLatin1Char(')');
}

// keys must point at exactly kListKeys keys, since all of them are bound.
DbStatus OdbcCursor::fetchList(const qint64 *keys)
{
    const QString condition = listCondition();
    DbStatus status;
    if (!blockStatement(m_listFetch, condition, kListKeys, status))
        return fetchByQuery(condition, QList<qint64>(keys, keys + kListKeys));
    if (status)
        return status;
    for (int i = 0; i < kListKeys; ++i)
        m_listFetch.setParameter(i, keys[i]);
    return fetchBlocks(m_listFetch);
}

// Each reader gets the same connect string and session statements as this connection, the same
// page texts as the cursor's own statements, and the cursor's decoder with the types it has
// learned.
std::unique_ptr<PageReadAhead> OdbcCursor::makeReadAhead()
{
    OdbcReadAhead::Setup setup;
    setup.connectString = m_connection->connectString();
    setup.sessionStatements = m_connection->sessionStatements();
    setup.rangeSql = fetchHead() + rangeCondition();
    setup.listSql = fetchHead() + listCondition();
    setup.blockRows = kBlockRows;
    return std::make_unique<OdbcReadAhead>(setup, m_decoder);
}

QVariant OdbcCursor::encode(const FieldDef &field, const QVariant &value) const
{
    // A null is bound as a null of the field's own type rather than as an untyped value.
    if (!value.isValid() || value.isNull())
        return QVariant(metaTypeOf(field.type));
    if (m_connection->target() == SqlTarget::MySql) {
        // MariaDB keeps yes/no in a small integer.
        if (value.typeId() == QMetaType::Bool)
            return QVariant(value.toBool() ? 1 : 0);
        // MariaDB's driver counts a bound wide text in bytes, so a text of half the
        // column's size already fails as too long; UTF-8 bytes arrive as they are.
        if (value.typeId() == QMetaType::QString)
            return QVariant(value.toString().toUtf8());
    }
    return value;
}

// On the PostgreSQL target the key comes from RETURNING. Otherwise it comes from LAST_INSERT_ID(),
// unless the caller gave a valid value for the key column, which then wins. The key is appended as
// the cursor's last key.
DbResult<qint64> OdbcCursor::insert(const QList<int> &fieldIndexes, const QList<QVariant> &values)
{
    if (isClosed())
        return EngineError(DbError::ObjectClosed);
    beforeWrite();
    const bool postgres = m_connection->target() == SqlTarget::PostgreSql;
    // With no columns given, the statement needs the target's own spelling for a row of defaults.
    QString sql = insertText(fieldIndexes, postgres ? QStringLiteral(" DEFAULT VALUES") : QStringLiteral(" () VALUES ()"));
    if (postgres)
        sql += QStringLiteral(" RETURNING ") + m_plan.keyColumn;
    QSqlQuery query(m_connection->database());
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        return errorOf(query.lastError());
    for (int i = 0; i < values.size(); ++i)
        query.addBindValue(encode(m_fields[fieldIndexes[i]], values[i]));
    if (!query.exec())
        return errorOf(query.lastError());
    qint64 key = 0;
    if (postgres) {
        if (!query.next())
            return errorOf(query.lastError());
        key = query.value(0).toLongLong();
    } else {
        // finish releases the insert's result before another query runs on the same connection.
        query.finish();
        QSqlQuery last(m_connection->database());
        if (!last.exec(QStringLiteral("SELECT LAST_INSERT_ID()")) || !last.next())
            return errorOf(last.lastError());
        key = last.value(0).toLongLong();
        // A key the caller gave is not one the server assigned.
        const QString bare = m_plan.keyColumn.mid(1, m_plan.keyColumn.size() - 2);
        for (int i = 0; i < fieldIndexes.size(); ++i) {
            if (m_fields[fieldIndexes[i]].name.compare(bare, Qt::CaseInsensitive) == 0 && values[i].isValid())
                key = values[i].toLongLong();
        }
    }
    return appendKey(key);
}

// The block statements are released before closePages, which ends the base part, and the
// connection is told last.
void OdbcCursor::close()
{
    if (isClosed())
        return;
    m_rangeFetch.release();
    m_listFetch.release();
    closePages();
    m_connection->unregisterCursor(this);
}

// The text in the driver's message after its bracketed prefixes ("[ma-3.1.15][10.11...]").
QString serverMessage(const QSqlError &error)
{
    // For example, "[a][b] text" becomes "text"; a message without a bracketed prefix is only
    // trimmed.
    QString text = error.databaseText().trimmed();
    static const QRegularExpression prefixes(QStringLiteral(R"(^(\[[^\]]*\])+)"));
    text.remove(prefixes);
    return text.trimmed();
}

// The quoted name in a server message: relation "People" / column "Ag" / 'appdb.People'.
QString quotedInMessage(const QString &message)
{
    // Takes the first run between quote marks of any of the three kinds and keeps the part after
    // its last dot. For example, relation "s.T" gives T, and a message with no quotes gives an
    // empty name.
    static const QRegularExpression quoted(QStringLiteral(R"(["'`]([^"'`]+)["'`])"));
    const QRegularExpressionMatch match = quoted.match(message);
    QString name = match.hasMatch() ? match.captured(1) : QString();
    if (name.contains(QLatin1Char('.')))
        name = name.section(QLatin1Char('.'), -1);
    return name;
}

} // namespace

// Rebuilds a connect string for QtSql. The password is taken out and put back last, the DRIVER
// value is given braces, and a string naming neither DRIVER nor DSN gets the location as its DSN,
// placed first. For example, "ODBC;PWD=p;UID=u" with location "sales" becomes
// "DSN=sales;UID=u;PWD=p". Any refused attribute or name fails the whole string with
// OdbcConnectionFailed for the location.
DbResult<QString> OdbcConnectString(const QString &connect, const QString &location)
{
    const QList<Attribute> attributes = splitAttributes(afterOdbcPrefix(connect));
    QStringList parts;
    QString password;
    bool named = false;
    const auto refused = [&location] { return EngineError(DbError::OdbcConnectionFailed, location); };
    for (const Attribute &attribute : attributes) {
        // Pieces with an empty key, such as a bare "=value", are dropped.
        if (attribute.key.isEmpty())
            continue;
        if (isPasswordKey(attribute)) {
            password = withoutBraces(attribute.value);
            continue;
        }
        // Each of these makes the driver manager or the driver load or write a file named in the text.
        if (isKey(attribute, "FILEDSN") || isKey(attribute, "SAVEFILE") || isKey(attribute, "PLUGIN_DIR")
            || isKey(attribute, "SETUP"))
            return refused();
        if (isKey(attribute, "DRIVER")) {
            const QString name = withoutBraces(attribute.value);
            // A driver given by a path or by a library file name is refused, so only a bare driver
            // name passes.
            if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
                || name.endsWith(QLatin1String(".so"), Qt::CaseInsensitive)
                || name.contains(QLatin1String(".so."), Qt::CaseInsensitive)
                || name.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
                return refused();
            parts << QStringLiteral("DRIVER={") + name + QLatin1Char('}');
            named = true;
            continue;
        }
        // A DSN attribute must carry a name; it counts as naming the source, so the location is
        // not added.
        if (isKey(attribute, "DSN")) {
            if (withoutBraces(attribute.value).isEmpty())
                return refused();
            named = true;
        }
        parts << attributeText(attribute);
    }
    // Without DRIVER or DSN the location names the data source, and an empty location leaves
    // nothing to connect to.
    if (!named) {
        if (location.trimmed().isEmpty())
            return refused();
        parts.prepend(attributeText({QStringLiteral("DSN"), location.trimmed()}));
    }
    // When the text held several passwords, the last one is used, since each one overwrote the one
    // before.
    if (!password.isEmpty())
        parts << attributeText({QStringLiteral("PWD"), password});
    const QString string = parts.join(QLatin1Char(';'));
    // QtSql reads any text holding ".dsn" as the name of a file data source.
    if (string.contains(QLatin1String(".dsn"), Qt::CaseInsensitive))
        return refused();
    return string;
}

// Every PWD or PASSWORD value is removed, and the last one becomes result.password; the "ODBC;"
// prefix is kept when the input had one. For example, "ODBC;DSN=x;PWD={p;q}" gives the connect
// text "ODBC;DSN=x" and the password "p;q".
OdbcConnectText SplitOdbcPassword(const QString &connect)
{
    OdbcConnectText result;
    const bool prefixed = connect.trimmed().startsWith(QLatin1String("ODBC"), Qt::CaseInsensitive);
    QStringList kept;
    for (const Attribute &attribute : splitAttributes(afterOdbcPrefix(connect))) {
        if (isPasswordKey(attribute))
            result.password = withoutBraces(attribute.value);
        else if (!attribute.key.isEmpty())
            kept << attributeText(attribute);
    }
    result.connect = (prefixed ? QStringLiteral("ODBC;") : QString()) + kept.join(QLatin1Char(';'));
    return result;
}

// Lists the data source names the driver manager knows, without duplicates and sorted regardless
// of case; the list is empty when no environment can be allocated. The ODBC 3 version is set
// first, since an environment needs a version before other calls.
QStringList OdbcDataSources()
{
    QStringList names;
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return names;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
    SQLCHAR description[256];
    SQLSMALLINT nameLength = 0, descriptionLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDataSources(env, direction, name, sizeof name, &nameLength, description,
                                        sizeof description, &descriptionLength))) {
        // Names are read as local 8-bit text with the length the driver reported.
        const QString dsn = QString::fromLocal8Bit(reinterpret_cast<const char *>(name), nameLength);
        if (!names.contains(dsn))
            names << dsn;
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    names.sort(Qt::CaseInsensitive);
    return names;
}

// Opens a QODBC connection under a fresh name. When SELECT version() answers, a text that mentions
// MariaDB, or that does not mention PostgreSQL, makes the target MySql; otherwise the target keeps
// its default. Every failure closes the half-made connection so that its name is removed from
// QtSql, and only on success does connection receive the shared pointer.
DbStatus OdbcConnection::open(const QString &location, const OpenOptions &options,
                              std::shared_ptr<EngineConnection> &connection, QList<ErrorInfo> &detail)
{
    const DbResult<QString> connectString = OdbcConnectString(options.connect, location);
    if (!connectString.ok())
        return connectString.error;
    std::shared_ptr<OdbcConnection> opened(new OdbcConnection);
    opened->m_name = QStringLiteral("orbelle_odbc_%1").arg(++connectionCounter);
    opened->m_dataSource = location;
    opened->m_readOnly = options.readOnly;
    opened->m_db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), opened->m_name);
    if (!opened->m_db.isValid()) {
        opened->close();
        return EngineError(DbError::FormatNotInstalled, QStringLiteral("ODBC"));
    }
    // QtSql puts "DSN=" in front of a text naming neither DRIVER= nor SERVER=.
    QString databaseName = connectString.value;
    // For example, "DSN=sales;UID=u" is passed as "sales;UID=u", to which QtSql adds its own
    // "DSN=", so the prefix appears once; a text with DRIVER= or SERVER= goes unchanged.
    if (databaseName.startsWith(QLatin1String("DSN="), Qt::CaseInsensitive)
        && !databaseName.contains(QLatin1String("DRIVER="), Qt::CaseInsensitive)
        && !databaseName.contains(QLatin1String("SERVER="), Qt::CaseInsensitive))
        databaseName.remove(0, 4);
    opened->m_db.setDatabaseName(databaseName);
    // The unaltered string is kept; makeReadAhead hands it to the readers ahead.
    opened->m_connectString = connectString.value;
    // Forward-only statements; the driver's own cursor library is not wanted.
    opened->m_db.setConnectOptions(QStringLiteral("SQL_ATTR_ACCESS_MODE=")
                                   + (options.readOnly ? QStringLiteral("SQL_MODE_READ_ONLY") : QStringLiteral("SQL_MODE_READ_WRITE")));
    if (!opened->m_db.open()) {
        const QSqlError error = opened->m_db.lastError();
        // The detail keeps the leading number of the native code and the server's message without
        // its bracketed prefixes.
        detail << ErrorInfo{error.nativeErrorCode().section(QLatin1Char(' '), 0, 0).toInt(), serverMessage(error)};
        opened->close();
        return EngineError(DbError::OdbcConnectionFailed, location);
    }
    QSqlQuery version(opened->m_db);
    if (version.exec(QStringLiteral("SELECT version()")) && version.next()) {
        const QString text = version.value(0).toString();
        if (text.contains(QLatin1String("MariaDB"), Qt::CaseInsensitive) || !text.contains(QLatin1String("PostgreSQL")))
            opened->m_target = SqlTarget::MySql;
    }
    // finish frees the version result before the session statement runs on the same connection.
    version.finish();
    if (opened->m_target == SqlTarget::MySql) {
        // Literals are written with doubled apostrophes only, and "||" joins texts.
        opened->m_sessionStatements << QStringLiteral("SET SESSION sql_mode = CONCAT(@@sql_mode, "
                                                      "',NO_BACKSLASH_ESCAPES,PIPES_AS_CONCAT')");
        // The statement is also kept in m_sessionStatements, which makeReadAhead passes to the
        // readers ahead.
        if (DbStatus status = opened->run(opened->m_sessionStatements.first(), location)) {
            detail << opened->takeErrorDetail();
            opened->close();
            return status;
        }
    }
    connection = opened;
    return std::nullopt;
}

OdbcConnection::~OdbcConnection()
{
    close();
}

// Cursors are closed first, while the database is still open, and an empty m_name means the
// connection is already closed. The handle is dropped before removeDatabase, as QtSql warns when a
// connection is removed while a QSqlDatabase still refers to it.
void OdbcConnection::close()
{
    closeCursors();
    if (m_name.isEmpty())
        return;
    if (m_db.isOpen())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
    m_name.clear();
}

// Maps a server error to the engine's error numbers: by native code on the MySql target, and by
// words in the message otherwise. Whatever the mapping, m_errorDetail first receives the native
// number and the driver's own text, or QtSql's text when the driver gave none. Names in the result
// come from the first quoted name in the message.
ErrorInfo OdbcConnection::errorOf(const QSqlError &error, const QString &context)
{
    const QString message = serverMessage(error);
    // The native code text may hold several numbers separated by blanks, and the first one is
    // used; a text that is not a number reads as 0, which matches no case.
    const int native = error.nativeErrorCode().section(QLatin1Char(' '), 0, 0).toInt();
    m_errorDetail = {ErrorInfo{native, error.databaseText().trimmed().isEmpty() ? error.text() : error.databaseText().trimmed()}};
    const QString lower = message.toLower();
    if (m_target == SqlTarget::MySql) {
        switch (native) {
        case 1146: return EngineError(DbError::TableNotFound, quotedInMessage(message));
        case 1054: return EngineError(DbError::TooFewParameters, quotedInMessage(message));
        case 1062: return EngineError(DbError::DuplicateKey);
        case 1048: return EngineError(DbError::NullNotAllowed, quotedInMessage(message));
        case 4025: return EngineError(DbError::ZeroLengthNotAllowed, quotedInMessage(message));
        case 1406: return EngineError(DbError::FieldTooSmall);
        case 1050: return EngineError(DbError::TableExists, quotedInMessage(message));
        case 1060: return EngineError(DbError::FieldDefinedTwice, quotedInMessage(message));
        case 1205: case 1213: return EngineError(DbError::TableLocked, context);
        default: break;
        }
    } else {
        if (lower.contains(QLatin1String("relation")) && lower.contains(QLatin1String("does not exist")))
            return EngineError(DbError::TableNotFound, quotedInMessage(message));
        if (lower.contains(QLatin1String("column")) && lower.contains(QLatin1String("does not exist")))
            return EngineError(DbError::TooFewParameters, quotedInMessage(message));
        if (lower.contains(QLatin1String("duplicate key")))
            return EngineError(DbError::DuplicateKey);
        if (lower.contains(QLatin1String("null value in column")))
            return EngineError(DbError::NullNotAllowed, quotedInMessage(message));
        // A failed check constraint is reported as an empty text not allowed, the meaning of the
        // checks that columnDefinition writes.
        if (lower.contains(QLatin1String("violates check constraint")))
            return EngineError(DbError::ZeroLengthNotAllowed, context);
        if (lower.contains(QLatin1String("value too long")))
            return EngineError(DbError::FieldTooSmall);
        if (lower.contains(QLatin1String("already exists")) && lower.contains(QLatin1String("relation")))
            return EngineError(DbError::TableExists, quotedInMessage(message));
        if (lower.contains(QLatin1String("lock timeout")) || lower.contains(QLatin1String("deadlock")))
            return EngineError(DbError::TableLocked, context);
    }
    // Anything else is the server's to explain: its message stays first in the list.
    return EngineError(DbError::OdbcCallFailed);
}

// Raises the connection's write count before running, whatever the statement does, DECLARE and
// FETCH included.
DbStatus OdbcConnection::run(const QString &sql, const QString &context)
{
    noteWrite();
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        return errorOf(query.lastError(), context);
    return std::nullopt;
}

// Restricts catalog queries to the current database on the MySql target and to the current schema
// otherwise.
QString OdbcConnection::schemaCondition() const
{
    return m_target == SqlTarget::MySql ? QStringLiteral("table_schema = DATABASE()")
                                        : QStringLiteral("table_schema = current_schema()");
}

DbStatus OdbcConnection::listTables(const char *tableType, QStringList &names)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // tableType only ever comes from the two fixed strings below, so it is placed into the text as
    // it is.
    if (!query.exec(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE ") + schemaCondition()
                    + QStringLiteral(" AND table_type = '") + QLatin1String(tableType)
                    + QStringLiteral("' ORDER BY table_name")))
        return errorOf(query.lastError(), m_dataSource);
    names.clear();
    while (query.next())
        names << query.value(0).toString();
    return std::nullopt;
}

DbStatus OdbcConnection::tableNames(QStringList &names)
{
    return listTables("BASE TABLE", names);
}

DbStatus OdbcConnection::queryNames(QStringList &names)
{
    return listTables("VIEW", names);
}

// Matches the table name regardless of case, and def takes the name as the catalog stores it;
// ItemNotFound when no column matches.
DbStatus OdbcConnection::tableDef(const QString &name, TableDef &def)
{
    QSqlQuery columns(m_db);
    columns.setForwardOnly(true);
    const bool mysql = m_target == SqlTarget::MySql;
    // The eighth column is 1 for an auto-increment or identity column; the ninth is the
    // column_type on the MySql target, empty otherwise, which fieldTypeOf uses to tell tinyint(1)
    // apart.
    const QString sql = QStringLiteral("SELECT table_name, column_name, data_type, character_maximum_length, "
                                       "numeric_precision, numeric_scale, is_nullable, ")
        + (mysql ? QStringLiteral("CASE WHEN extra LIKE '%auto_increment%' THEN 1 ELSE 0 END, column_type")
                 : QStringLiteral("CASE WHEN is_identity = 'YES' OR column_default LIKE 'nextval(%' THEN 1 ELSE 0 END, ''"))
        + QStringLiteral(" FROM information_schema.columns WHERE ") + schemaCondition()
        + QStringLiteral(" AND lower(table_name) = lower(") + QuoteText(name) + QStringLiteral(") ORDER BY table_name, ordinal_position");
    // MariaDB answers catalog questions with a parameter for the name with no rows:
    // the name is a literal, apostrophes doubled (backslashes mean nothing in either session).
    if (!columns.exec(sql))
        return errorOf(columns.lastError(), name);
    def = TableDef();
    while (columns.next()) {
        // Rows are ordered by table name, so tables whose names differ only in case come one after
        // the other.
        const QString table = columns.value(0).toString();
        if (def.name.isEmpty())
            def.name = table;
        else if (table != def.name)
            break;   // two tables differing only in case: the first one
        FieldDef field;
        field.name = columns.value(1).toString();
        const int length = columns.value(3).toInt();
        field.type = fieldTypeOf(columns.value(2).toString(), columns.value(8).toString(), length,
                                 columns.value(4).toInt(), columns.value(5).toInt());
        // Text and Binary sizes are capped at kMaxTextSize, and an unknown length takes the cap.
        if (field.type == FieldType::Text || field.type == FieldType::Binary)
            field.size = length > 0 ? std::min(length, kMaxTextSize) : kMaxTextSize;
        field.required = columns.value(6).toString() == QLatin1String("NO");
        if (columns.value(7).toInt() != 0)
            field.attributes |= kAutoIncrField;
        def.fields << field;
    }
    columns.finish();
    if (def.fields.isEmpty())
        return EngineError(DbError::ItemNotFound);

    QSqlQuery key(m_db);
    key.setForwardOnly(true);
    // The key is looked up by the stored table name found above, not by the name asked for.
    if (!key.exec(QStringLiteral("SELECT k.column_name FROM information_schema.table_constraints c "
                                 "JOIN information_schema.key_column_usage k ON k.constraint_name = c.constraint_name "
                                 "AND k.table_schema = c.table_schema AND k.table_name = c.table_name "
                                 "WHERE c.constraint_type = 'PRIMARY KEY' AND c.")
                  + schemaCondition() + QStringLiteral(" AND c.table_name = ") + QuoteText(def.name)
                  + QStringLiteral(" ORDER BY k.ordinal_position")))
        return errorOf(key.lastError(), name);
    // Built as a primary, unique index and added only when the table has primary key columns.
    IndexDef primary{QStringLiteral("PrimaryKey"), {}, true, true, true, false};
    while (key.next())
        primary.fields << key.value(0).toString();
    key.finish();
    if (!primary.fields.isEmpty())
        def.indexes << primary;

    // A text column that takes no empty text carries a check against ''.
    QSqlQuery checks(m_db);
    checks.setForwardOnly(true);
    // A failing query here returns no error; the fields then keep their default zero-length
    // setting.
    if (checks.exec((mysql ? QStringLiteral("SELECT check_clause FROM information_schema.check_constraints "
                                            "WHERE constraint_schema = DATABASE() AND table_name = ")
                           : QStringLiteral("SELECT pg_get_constraintdef(c.oid) FROM pg_constraint c "
                                            "JOIN pg_class t ON c.conrelid = t.oid JOIN pg_namespace n ON t.relnamespace = n.oid "
                                            "WHERE c.contype = 'c' AND n.nspname = current_schema() AND t.relname = "))
                    + QuoteText(def.name))) {
        while (checks.next()) {
            const QString clause = checks.value(0).toString();
            // Only the two check forms that columnDefinition writes are recognized, and a field is
            // marked when its quoted name appears in the clause.
            if (!clause.contains(QLatin1String("<> ''")) && !clause.contains(QLatin1String("char_length("), Qt::CaseInsensitive))
                continue;
            for (FieldDef &field : def.fields) {
                if (clause.contains(quote(field.name)))
                    field.allowZeroLength = false;
            }
        }
    }
    return std::nullopt;
}

// Builds one column's text for CREATE TABLE or ADD COLUMN in the target's types. An auto-increment
// column declares PRIMARY KEY itself, and a text column that refuses empty text gets a check in a
// form that tableDef recognizes.
QString OdbcConnection::columnDefinition(const FieldDef &field) const
{
    const bool postgres = m_target == SqlTarget::PostgreSql;
    QString type;
    switch (field.type) {
    case FieldType::Boolean: type = postgres ? QStringLiteral("BOOLEAN") : QStringLiteral("TINYINT(1)"); break;
    case FieldType::Byte: type = postgres ? QStringLiteral("SMALLINT") : QStringLiteral("TINYINT UNSIGNED"); break;
    case FieldType::Integer: type = QStringLiteral("SMALLINT"); break;
    case FieldType::Long: type = QStringLiteral("INTEGER"); break;
    case FieldType::Currency: type = QStringLiteral("NUMERIC(19,4)"); break;
    case FieldType::Single: type = postgres ? QStringLiteral("REAL") : QStringLiteral("FLOAT"); break;
    case FieldType::Double: type = postgres ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("DOUBLE"); break;
    case FieldType::Date: type = postgres ? QStringLiteral("TIMESTAMP(0)") : QStringLiteral("DATETIME"); break;
    case FieldType::Binary:
        // On the MySql target the binary size defaults to kMaxTextSize; BYTEA takes no size.
        type = (postgres ? QStringLiteral("BYTEA") : QStringLiteral("VARBINARY(%1)").arg(field.size > 0 ? field.size : kMaxTextSize));
        break;
    case FieldType::Text: type = QStringLiteral("VARCHAR(%1)").arg(field.size > 0 ? field.size : kMaxTextSize); break;
    case FieldType::LongBinary: type = postgres ? QStringLiteral("BYTEA") : QStringLiteral("LONGBLOB"); break;
    case FieldType::Memo: type = postgres ? QStringLiteral("TEXT") : QStringLiteral("LONGTEXT"); break;
    case FieldType::Guid: type = postgres ? QStringLiteral("UUID") : QStringLiteral("CHAR(36)"); break;
    case FieldType::BigInt: type = QStringLiteral("BIGINT"); break;
    case FieldType::Decimal: type = QStringLiteral("NUMERIC(28,8)"); break;
    default: break;
    }
    QString text = quote(field.name) + QLatin1Char(' ') + type;
    if (field.isAutoIncrement())
        text += postgres ? QStringLiteral(" GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                         : QStringLiteral(" AUTO_INCREMENT PRIMARY KEY");
    else if (field.required)
        text += QStringLiteral(" NOT NULL");
    // MariaDB compares texts without their trailing blanks, so " " would equal "".
    if (IsTextFieldType(field.type) && !field.allowZeroLength)
        text += postgres ? QStringLiteral(" CHECK (") + quote(field.name) + QStringLiteral(" <> '')")
                         : QStringLiteral(" CHECK (CHAR_LENGTH(") + quote(field.name) + QStringLiteral(") > 0)");
    return text;
}

DbStatus OdbcConnection::createTable(const TableDef &def)
{
    if (def.name.trimmed().isEmpty() || def.fields.isEmpty())
        return EngineError(DbError::InvalidArgument);
    TableDef existing;
    // tableDef succeeding, with no status, means that a table of that name, in any case, already
    // exists.
    if (!tableDef(def.name, existing))
        return EngineError(DbError::TableExists, def.name);
    QStringList columns;
    for (int i = 0; i < def.fields.size(); ++i) {
        const FieldDef &field = def.fields[i];
        if (field.name.trimmed().isEmpty())
            return EngineError(DbError::InvalidArgument);
        // Auto-increment is accepted only on Long columns, which become INTEGER with the identity
        // or AUTO_INCREMENT clause.
        if (!IsKnownFieldType(field.type) || (field.isAutoIncrement() && field.type != FieldType::Long))
            return EngineError(DbError::InvalidFieldType);
        // Each name is checked only against the fields before it, so the second of two equal names
        // is the one reported.
        if (FieldIndexOf(def.fields.mid(0, i), field.name) >= 0)
            return EngineError(DbError::FieldDefinedTwice, field.name);
        columns << columnDefinition(field);
    }
    for (const IndexDef &index : def.indexes) {
        if (!index.primary)
            continue;
        // A one-field primary key on the auto-increment column is skipped, since that column
        // already declares PRIMARY KEY; any other primary key becomes a table constraint.
        const int at = index.fields.size() == 1 ? def.fieldIndex(index.fields.first()) : -1;
        if (at >= 0 && def.fields[at].isAutoIncrement())
            continue;
        QStringList keyColumns;
        for (const QString &column : index.fields)
            keyColumns << quote(column);
        columns << QStringLiteral("PRIMARY KEY (") + keyColumns.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    if (DbStatus status = run(QStringLiteral("CREATE TABLE ") + quote(def.name) + QStringLiteral(" (")
                                  + columns.join(QStringLiteral(", ")) + QLatin1Char(')'),
                              def.name))
        return status;
    // The other indexes are made through createIndex once the table exists, so each one reads the
    // new table back.
    for (const IndexDef &index : def.indexes) {
        if (index.primary)
            continue;
        if (DbStatus status = createIndex(def.name, index))
            return status;
    }
    return std::nullopt;
}

// tableDef supplies the stored table name and the existing fields, against which the new name is
// checked before ALTER TABLE.
DbStatus OdbcConnection::appendField(const QString &table, const FieldDef &field)
{
    if (field.name.trimmed().isEmpty())
        return EngineError(DbError::InvalidArgument);
    if (!IsKnownFieldType(field.type))
        return EngineError(DbError::InvalidFieldType);
    TableDef def;
    if (DbStatus status = tableDef(table, def))
        return status;
    if (def.fieldIndex(field.name) >= 0)
        return EngineError(DbError::FieldDefinedTwice, field.name);
    return run(QStringLiteral("ALTER TABLE ") + quote(def.name) + QStringLiteral(" ADD COLUMN ") + columnDefinition(field),
               def.name);
}

// The field is found regardless of case through fieldIndex and dropped by its stored name.
DbStatus OdbcConnection::deleteField(const QString &table, const QString &field)
{
    TableDef def;
    if (DbStatus status = tableDef(table, def))
        return status;
    const int at = def.fieldIndex(field);
    if (at < 0)
        return EngineError(DbError::ItemNotFound);
    return run(QStringLiteral("ALTER TABLE ") + quote(def.name) + QStringLiteral(" DROP COLUMN ") + quote(def.fields[at].name),
               def.name);
}

// A primary index is made here as a unique index. On the PostgreSQL target the physical name joins
// table and index, for example People and Name give "People_Name", and every name is cut to 63
// characters.
DbStatus OdbcConnection::createIndex(const QString &table, const IndexDef &index)
{
    if (index.name.trimmed().isEmpty() || index.fields.isEmpty())
        return EngineError(DbError::InvalidArgument);
    TableDef def;
    if (DbStatus status = tableDef(table, def))
        return status;
    QStringList columns;
    for (const QString &name : index.fields) {
        const int at = def.fieldIndex(name);
        if (at < 0)
            return EngineError(DbError::ItemNotFound);
        columns << quote(def.fields[at].name);
    }
    // PostgreSQL names indexes per schema, not per table.
    const QString physical = (m_target == SqlTarget::PostgreSql ? def.name + QLatin1Char('_') + index.name : index.name).left(63);
    return run(QStringLiteral("CREATE ") + (index.unique || index.primary ? QStringLiteral("UNIQUE ") : QString())
                   + QStringLiteral("INDEX ") + quote(physical) + QStringLiteral(" ON ") + quote(def.name)
                   + QStringLiteral(" (") + columns.join(QStringLiteral(", ")) + QLatin1Char(')'),
               def.name);
}

// Appends the keys from the first column of sql, leaving existing keys in place, and sets count to
// the rows read. Without the connection's own handle QtSql reads them row by row; otherwise a
// block statement with no prepared text runs sql directly, with one bound integer column and
// kKeyBlockRows rows per driver call.
DbStatus OdbcConnection::readKeys(const QString &sql, const QString &context, KeySet &keys, qint64 &count)
{
    count = 0;
    const SQLHDBC handle = OdbcBlockStatement::connectionHandle(m_db);
    if (handle == SQL_NULL_HDBC) {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (!query.exec(sql))
            return errorOf(query.lastError(), context);
        for (; query.next(); ++count)
            keys.append(query.value(0).toLongLong());
        return std::nullopt;
    }
    OdbcBlockStatement statement;
    // The width 0 goes unused, since Integer has a fixed width.
    if (!statement.prepare(handle, QString(), 0, kKeyBlockRows)
        || !statement.bindColumns({OdbcBlockStatement::Binding::Integer}, {0}) || !statement.executeDirect(sql))
        return errorOf(statement.lastError(), context);
    qint64 fetched;
    while ((fetched = statement.fetch()) > 0) {
        for (qint64 r = 0; r < fetched; ++r)
            keys.append(statement.integer(0, r));
        count += fetched;
    }
    if (fetched < 0)
        return errorOf(statement.lastError(), context);
    return std::nullopt;
}

// Fills keys from COUNT, MIN and MAX when the keys form a run without gaps. For example, a count
// of 5 with least 10 and greatest 14 gives 10 to 14, while a count of 5 with greatest 20 returns
// false, and the caller then reads the keys one by one. A count of 0 returns true with no keys.
bool OdbcConnection::loadKeySpan(const QString &spanSql, KeySet &keys)
{
    QSqlQuery span(m_db);
    span.setForwardOnly(true);
    if (!span.exec(spanSql) || !span.next())
        return false;
    const qint64 count = span.value(0).toLongLong();
    const qint64 first = span.value(1).toLongLong();
    const qint64 last = span.value(2).toLongLong();
    // More than one row does not give a single span.
    if (span.next())
        return false;
    // Distinct keys as many as the span is wide fill it.
    if (count > 0 && last - first + 1 != count)
        return false;
    for (qint64 key = first; count > 0 && key <= last; ++key)
        keys.append(key);
    return true;
}

// Tries the span first. When it does not fit, every key is read: in batches from a server-side
// cursor inside a transaction on the PostgreSQL target, and in one statement otherwise.
DbStatus OdbcConnection::loadKeys(const QString &keySql, const QString &spanSql, const QString &context, KeySet &keys)
{
    if (!spanSql.isEmpty() && loadKeySpan(spanSql, keys)) {
        keys.squeeze();
        return std::nullopt;
    }
    if (m_target == SqlTarget::PostgreSql) {
        // psqlODBC keeps a whole answer in memory; a server-side cursor hands the keys
        // over in batches.
        if (!m_db.transaction())
            return errorOf(m_db.lastError(), context);
        // A failing DECLARE skips the loop and leads to the rollback below.
        DbStatus status = run(QStringLiteral("DECLARE orbelle_keys NO SCROLL CURSOR FOR ") + keySql, context);
        while (!status) {
            qint64 fetched = 0;
            status = readKeys(QStringLiteral("FETCH %1 FROM orbelle_keys").arg(kKeyBatch), context, keys, fetched);
            // For example, 45000 keys come as 20000, 20000 and 5000, and the short batch ends the
            // loop; 40000 keys need a third FETCH, which returns 0.
            if (fetched < kKeyBatch)
                break;
        }
        if (status) {
            m_db.rollback();
            return status;
        }
        (void)run(QStringLiteral("CLOSE orbelle_keys"), context);  // the keys are read; the commit closes it anyway
        m_db.commit();
    } else {
        qint64 fetched = 0;
        if (DbStatus status = readKeys(keySql, context, keys, fetched))
            return status;
    }
    keys.squeeze();
    return std::nullopt;
}

// Runs sql once and keeps all its rows in the cursor. The fields are named and typed from QtSql's
// record and none is updatable; the plan has no key or page SQL, since no page is fetched again.
DbStatus OdbcConnection::openReadOnly(const QString &sql, const QString &context, std::unique_ptr<Cursor> &cursor)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        return errorOf(query.lastError(), context);
    OdbcCursor::Plan plan;
    plan.context = context;
    const QSqlRecord record = query.record();
    for (int i = 0; i < record.count(); ++i) {
        FieldDef field;
        field.name = record.fieldName(i);
        field.type = fieldTypeOfMeta(record.field(i).metaType().id());
        field.updatable = false;
        plan.fields << field;
    }
    auto opened = std::make_unique<OdbcCursor>(this, std::move(plan));
    if (DbStatus status = opened->loadAll(query))
        return status;
    cursor = std::move(opened);
    return std::nullopt;
}

// A table name becomes SELECT * of its stored name, and the text is translated for the target. A
// single-table select with a one-column numeric primary key gets a keyed cursor that can be
// written; anything else is read whole and read-only.
DbStatus OdbcConnection::openCursor(const QString &source, bool readOnly, std::unique_ptr<Cursor> &cursor)
{
    const RecordSource read = ReadRecordSource(source);
    const QString &trimmed = read.text;
    const bool writable = !readOnly && !m_readOnly;
    QString text = trimmed;
    if (!read.isStatement) {
        TableDef def;
        if (DbStatus status = SourceTableDef(*this, read.tableName, def))
            return status;
        // Square brackets are the classic quoting the translator reads.
        text = QStringLiteral("SELECT * FROM [") + def.name + QLatin1Char(']');
    }

    TableDefCache tables(*this);
    const DbResult<TranslatedSql> translated = TranslateClassicSql(text, tables.lookup(), m_target);
    if (!translated.ok()) {
        // A statement the classic reader cannot follow is in the server's own dialect:
        // it goes as written, once, and its rows are read only. Several statements never
        // go; as the text could not be read, any semicolon in it counts.
        if (translated.error->number != DbError::SyntaxInExpression || text.contains(QLatin1Char(';')))
            return translated.error;
        // Only a SyntaxInExpression error on a text without a semicolon reaches this point, and
        // the text then runs untranslated; any other translation error has already been returned.
        return openReadOnly(text, trimmed, cursor);
    }
    const TranslatedSql &sql = translated.value;
    if (!sql.isSelect)
        return EngineError(DbError::SyntaxInExpression, trimmed);

    // Rows are found again by the table's one-column numeric key; a statement with
    // clauses of the server's own is passed on as it is.
    const TableDef *def = sql.singleTable && !sql.otherClauses ? tables.find(sql.table) : nullptr;
    int keyAt = -1;
    if (def) {
        // Only a primary index of one field gives a key, and it must also be numeric, as the
        // cursor handles keys as 64-bit integers.
        for (const IndexDef &index : def->indexes) {
            if (index.primary && index.fields.size() == 1)
                keyAt = def->fieldIndex(index.fields.first());
        }
        if (keyAt >= 0 && !IsNumericFieldType(def->fields[keyAt].type))
            keyAt = -1;
    }
    if (keyAt < 0) {
        // No key to come back by: the rows are read once, and cannot be written.
        return openReadOnly(sql.sql, trimmed, cursor);
    }

    const FieldDef &keyField = def->fields[keyAt];
    OdbcCursor::Plan plan;
    plan.context = trimmed;
    plan.keyColumn = quote(keyField.name);
    plan.keyExpression = sql.tableReference + QLatin1Char('.') + plan.keyColumn;
    plan.selectList = sql.selectList;
    plan.fromItems = sql.fromItems;
    plan.keyAssigned = keyField.isAutoIncrement();
    // Rows come in key order unless the statement orders them; equal sort values keep
    // key order too.
    const QString filter = sql.condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + sql.condition;
    // For example, with key expression t.ID, no condition and the sort text "ORDER BY Name", the
    // query is "SELECT t.ID FROM t ORDER BY Name, t.ID"; with no sort it ends in "ORDER BY t.ID".
    // The key as the last sort term keeps rows with equal sort values in a fixed order.
    plan.keySql = QStringLiteral("SELECT ") + plan.keyExpression + QStringLiteral(" FROM ") + sql.fromItems + filter
        + (sql.orderBy.isEmpty() ? QStringLiteral(" ORDER BY ") : QLatin1Char(' ') + sql.orderBy + QStringLiteral(", "))
        + plan.keyExpression + (sql.limit.isEmpty() ? QString() : QStringLiteral(" LIMIT ") + sql.limit);
    // Keys in key order that leave no gap are known by their span: the common list read
    // whole needs no key sent one by one.
    if (sql.orderBy.isEmpty() && sql.limit.isEmpty())
        plan.spanSql = QStringLiteral("SELECT COUNT(*), MIN(") + plan.keyExpression + QStringLiteral("), MAX(")
            + plan.keyExpression + QStringLiteral(") FROM ") + sql.fromItems + filter;

    QSqlQuery probe(m_db);
    probe.setForwardOnly(true);
    // WHERE 1=0 returns no rows, only the result's columns, whose types ColumnsOfSelect and the
    // computed columns need.
    if (!probe.exec(QStringLiteral("SELECT ") + plan.selectList + QStringLiteral(" FROM ") + plan.fromItems
                    + QStringLiteral(" WHERE 1=0")))
        return errorOf(probe.lastError(), trimmed);
    const QSqlRecord record = probe.record();
    probe.finish();
    RecordSetColumns columns = ColumnsOfSelect(record, record.count(), *def, sql.directColumns, writable);
    // A computed column has no table column to take its type from, so its type comes from the
    // probe's metadata.
    for (int i = 0; i < columns.fields.size(); ++i) {
        if (columns.computed[i])
            columns.fields[i].type = fieldTypeOfMeta(record.field(i).metaType().id());
    }
    plan.fields = std::move(columns.fields);
    // The base table is named for writing only when the cursor may write and at least one selected
    // column can be written.
    if (writable && columns.anyWritable)
        plan.writeTable = quote(def->name);
    auto opened = std::make_unique<OdbcCursor>(this, std::move(plan));
    // The keys are loaded before the cursor is handed out; when loading fails, the cursor is
    // discarded.
    if (DbStatus status = opened->load())
        return status;
    cursor = std::move(opened);
    return std::nullopt;
}

// Runs one translated action statement and returns the number of rows it changed; QtSql's -1 for
// an unknown count becomes 0.
DbResult<qint64> OdbcConnection::execute(const QString &sql)
{
    TableDefCache tables(*this);
    const DbResult<TranslatedSql> translated = TranslateClassicSql(sql, tables.lookup(), m_target);
    if (!translated.ok())
        return *translated.error;
    noteWrite();
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(translated.value.sql))
        return errorOf(query.lastError(), sql);
    return qint64(std::max(0, query.numRowsAffected()));
}

// Each transaction call raises the write count first, whatever its outcome.
DbStatus OdbcConnection::beginTransaction()
{
    noteWrite();
    m_inTransaction = true;
    if (!m_db.transaction())
        return errorOf(m_db.lastError(), m_dataSource);
    return std::nullopt;
}

DbStatus OdbcConnection::commit()
{
    noteWrite();
    m_inTransaction = false;
    if (!m_db.commit())
        return errorOf(m_db.lastError(), m_dataSource);
    return std::nullopt;
}

DbStatus OdbcConnection::rollback()
{
    noteWrite();
    m_inTransaction = false;
    if (!m_db.rollback())
        return errorOf(m_db.lastError(), m_dataSource);
    return std::nullopt;
}
