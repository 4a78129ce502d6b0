/*
 * Holds file tables in a temporary SQLite database and serves them read-only. MemoryTables builds
 * the copy: beginTable opens one transaction and prepares an insert, addRow binds each row, and
 * finish commits. ReadOnlyTablesConnection loads a source's table into that copy the first time a
 * name or a SELECT needs it, adds views for other spellings of the name, and answers with the
 * SQLite connection's definitions and cursors. MemoryCursor wraps an inner cursor over such a
 * copy, refuses every change, and closes the copy's connection when it closes.
 */
#include "tabledb/TextTableStore.h"

#include "tabledb/SqlDialect.h"
#include "tabledb/SqlLexer.h"
#include "tabledb/SqliteEngine.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <map>

// The prepared insert for the table being filled, together with the field list its placeholders
// follow.
struct MemoryTables::Insert {
    QSqlQuery query;
    QList<FieldDef> fields;
    explicit Insert(const QSqlDatabase &db) : query(db) {}
};

DbStatus MemoryTables::create(std::unique_ptr<MemoryTables> &tables)
{
    // The copy lives in a temporary file, so a large sheet or text file costs SQLite's
    // page cache in memory, not its whole size; it is never kept, so nothing is journalled.
    std::unique_ptr<MemoryTables> made(new MemoryTables);
    // The folder is held by a shared_ptr; when the last owner releases it, QTemporaryDir removes
    // the folder and the copy inside it.
    made->m_folder = std::make_shared<QTemporaryDir>();
    if (!made->m_folder->isValid())
        return EngineError(DbError::DiskError);
    std::shared_ptr<EngineConnection> connection;
    if (DbStatus status = SqliteConnection::open(made->m_folder->filePath(QStringLiteral("copy.db")), OpenOptions{}, true, connection))
        return status;
    // The connection was just opened by SqliteConnection::open, which is what makes the static
    // cast valid.
    made->m_connection = std::static_pointer_cast<SqliteConnection>(connection);
    QSqlQuery settings(made->m_connection->database());
    settings.exec(QStringLiteral("PRAGMA journal_mode=OFF"));
    settings.exec(QStringLiteral("PRAGMA synchronous=OFF"));
    tables = std::move(made);
    return std::nullopt;
}

std::shared_ptr<EngineConnection> MemoryTables::connection() const
{
    return m_connection;
}

DbStatus MemoryTables::beginTable(const TableDef &def)
{
    // Dropping the previous insert first means that rows added after a failed beginTable fail with
    // ObjectClosed instead of going into the previous table.
    m_insert.reset();
    // One transaction around every row of the copy: filling it costs no journal writes.
    if (!m_filling) {
        if (DbStatus status = m_connection->beginTransaction())
            return status;
        m_filling = true;
    }
    // The copy drops indexes and the required, zero-length and auto-increment rules, so any row
    // the file holds can be inserted.
    TableDef copy = def;
    copy.indexes.clear();
    for (FieldDef &field : copy.fields) {
        // The copy holds whatever the file holds.
        field.required = false;
        field.allowZeroLength = true;
        field.attributes &= ~kAutoIncrField;
    }
    if (DbStatus status = m_connection->createTable(copy))
        return status;
    auto insert = std::make_shared<Insert>(m_connection->database());
    // The row key is inserted into rowid first: for fields A and B the statement reads INSERT INTO
    // t (rowid,A,B) VALUES (?,?,?), with names quoted by QuoteIdentifier.
    QStringList columns{QStringLiteral("rowid")};
    QStringList marks{QStringLiteral("?")};
    for (const FieldDef &field : std::as_const(copy.fields)) {
        columns << QuoteIdentifier(field.name);
        marks << QStringLiteral("?");
    }
    if (!insert->query.prepare(QStringLiteral("INSERT INTO ") + QuoteIdentifier(copy.name) + QStringLiteral(" (")
                               + columns.join(QLatin1Char(',')) + QStringLiteral(") VALUES (") + marks.join(QLatin1Char(','))
                               + QLatin1Char(')')))
        return m_connection->errorOf(insert->query.lastError(), copy.name);
    insert->fields = copy.fields;
    m_insert = std::move(insert);
    return std::nullopt;
}

DbStatus MemoryTables::addRow(qint64 key, const QList<QVariant> &values)
{
    if (!m_insert)
        return EngineError(DbError::ObjectClosed);
    QSqlQuery &query = m_insert->query;
    // The key binds at 0 and field i at i + 1, matching the column order prepared in beginTable.
    query.bindValue(0, key);
    for (int i = 0; i < m_insert->fields.size(); ++i) {
        // A missing value (values shorter than the fields) and a null value both bind as a null
        // QVariant.
        const QVariant value = values.value(i);
        QVariant stored;
        if (value.isValid() && !value.isNull()) {
            // Booleans become 1 or 0 and date-times become ISO text; other values bind as they
            // are.
            if (value.typeId() == QMetaType::Bool)
                stored = value.toBool() ? 1 : 0;
            else if (value.typeId() == QMetaType::QDateTime)
                stored = IsoDateText(value.toDateTime());
            else
                stored = value;
        }
        query.bindValue(i + 1, stored);
    }
    if (!query.exec())
        return m_connection->errorOf(query.lastError(), m_insert->fields.isEmpty() ? QString() : m_insert->fields.first().name);
    return std::nullopt;
}

DbStatus MemoryTables::finish()
{
    m_insert.reset();
    // When no transaction is open (nothing begun, or already finished) finish does nothing, so
    // ensure can call it after every load.
    if (!m_filling)
        return std::nullopt;
    m_filling = false;
    return m_connection->commit();
}

MemoryCursor::MemoryCursor(std::shared_ptr<MemoryTables> memory, std::unique_ptr<Cursor> inner, EngineConnection *owner)
    : m_memory(std::move(memory)), m_inner(std::move(inner)), m_owner(owner)
{
    // The cursor stays registered with its owner until close unregisters it.
    if (m_owner)
        m_owner->registerCursor(this);
}

MemoryCursor::~MemoryCursor()
{
    close();
}

DbResult<qint64> MemoryCursor::insert(const QList<int> &, const QList<QVariant> &)
{
    return EngineError(DbError::ReadOnly);
}

DbStatus MemoryCursor::update(qint64, const QList<int> &, const QList<QVariant> &, const std::optional<UnchangedField> &)
{
    return EngineError(DbError::ReadOnly);
}

DbResult<qint64> MemoryCursor::updateRows(const QList<int> &, int, const std::vector<RowChange> &, const QList<EmptyFill> &)
{
    return EngineError(DbError::ReadOnly);
}

DbStatus MemoryCursor::remove(qint64)
{
    return EngineError(DbError::ReadOnly);
}

void MemoryCursor::close()
{
    // close runs once; the destructor calls it again after an explicit close.
    if (m_closed)
        return;
    m_closed = true;
    if (m_owner)
        m_owner->unregisterCursor(this);
    // After the inner cursor, the copy's own SQLite connection is closed as well.
    m_inner->close();
    if (m_memory)
        m_memory->connection()->close();
}

DbStatus ReadOnlyTablesConnection::open(std::unique_ptr<TableSource> source, std::shared_ptr<EngineConnection> &connection)
{
    // Each connection gets its own temporary copy, and nothing is loaded until a table is first
    // used.
    std::shared_ptr<ReadOnlyTablesConnection> opened(new ReadOnlyTablesConnection);
    if (DbStatus status = MemoryTables::create(opened->m_tables))
        return status;
    opened->m_source = std::move(source);
    connection = opened;
    return std::nullopt;
}

ReadOnlyTablesConnection::~ReadOnlyTablesConnection()
{
    close();
}

QString ReadOnlyTablesConnection::connectionName() const
{
    return m_tables ? m_tables->connection()->connectionName() : QString();
}

DbStatus ReadOnlyTablesConnection::tableNames(QStringList &names)
{
    if (!m_tables)
        return EngineError(DbError::ObjectClosed);
    names = m_source->tableNames();
    return std::nullopt;
}

DbStatus ReadOnlyTablesConnection::queryNames(QStringList &names)
{
    names.clear();
    return std::nullopt;
}

DbStatus ReadOnlyTablesConnection::ensure(const QString &name)
{
    // Every name is resolved to the source's own table name first, so different spellings share
    // one loaded table.
    const QString canonical = m_source->resolve(name);
    if (canonical.isEmpty())
        return EngineError(DbError::ItemNotFound);
    // Loaded tables are remembered in lower case, so each one is read from its source once per
    // connection.
    if (!m_loaded.contains(canonical.toLower())) {
        DbStatus status = m_source->load(canonical, *m_tables);
        // finish runs even after a failed load, so the transaction is ended. The load's own error
        // is reported ahead of a failed commit.
        if (DbStatus finished = m_tables->finish(); finished && !status)
            status = finished;
        if (status) {
            // Rows read before the failure are not kept: the next use reads the file again.
            QSqlQuery drop(m_tables->sqlite()->database());
            drop.exec(QStringLiteral("DROP TABLE IF EXISTS ") + QuoteIdentifier(canonical));
            return status;
        }
        m_loaded << canonical.toLower();
    }
    // Another spelling the caller uses ("Sheet1" for "Sheet1$", "a#csv" for "a.csv") is
    // a view of the same rows, so SELECT texts may use it too.
    QString given = name.trimmed();
    if (given.startsWith(QLatin1Char('[')) && given.endsWith(QLatin1Char(']')))
        given = given.mid(1, given.size() - 2);
    // Example: "[people#csv]" resolves to "people.csv". The bracket-free "people#csv" gets a view,
    // while the plain name equals the canonical one and is skipped. An alias already made,
    // including the same text twice in this pair, is skipped through m_aliases.
    for (const QString &alias : {given, PlainTableName(name)}) {
        if (alias.compare(canonical, Qt::CaseInsensitive) == 0 || m_aliases.contains(alias.toLower()))
            continue;
        QSqlQuery view(m_tables->sqlite()->database());
        if (!view.exec(QStringLiteral("CREATE VIEW ") + QuoteIdentifier(alias) + QStringLiteral(" AS SELECT * FROM ")
                       + QuoteIdentifier(canonical)))
            return m_tables->sqlite()->errorOf(view.lastError(), alias);
        m_aliases << alias.toLower();
    }
    return std::nullopt;
}

DbStatus ReadOnlyTablesConnection::tableDef(const QString &name, TableDef &def)
{
    if (!m_tables)
        return EngineError(DbError::ObjectClosed);
    if (DbStatus status = ensure(name))
        return status;
    // The definition is read from the copy under the resolved name, and every field is then marked
    // not updatable because the tables are read-only.
    if (DbStatus status = m_tables->sqlite()->tableDef(m_source->resolve(name), def))
        return status;
    for (FieldDef &field : def.fields)
        field.updatable = false;
    return std::nullopt;
}

DbStatus ReadOnlyTablesConnection::openCursor(const QString &source, bool, std::unique_ptr<Cursor> &cursor)
{
    if (!m_tables)
        return EngineError(DbError::ObjectClosed);
    QString text = source.trimmed();
    if (!IsSelectSource(text)) {
        // A missing table is reported as TableNotFound under its plain name; other load errors
        // pass through unchanged.
        if (DbStatus status = ensure(text))
            return status->number == DbError::ItemNotFound ? EngineError(DbError::TableNotFound, PlainTableName(text)) : *status;
        text = m_source->resolve(text);
    } else {
        // The tables the statement names are read in first.
        DbStatus failure;
        std::map<QString, TableDef> defs;
        // defs keeps each definition alive for the whole call, and map entries do not move, so the
        // pointers handed to the translation stay valid.
        const TableLookup lookup = [&](const QString &name) -> const TableDef * {
            if (DbStatus status = ensure(name)) {
                // A name the source lacks is left for SQLite to report when it runs the statement.
                // Only the first other failure is kept.
                if (status->number != DbError::ItemNotFound && !failure)
                    failure = status;
                return nullptr;
            }
            TableDef &def = defs[name.toLower()];
            if (m_tables->sqlite()->tableDef(m_source->resolve(name), def))
                return nullptr;
            return &def;
        };
        // Run for its lookups only: the SQLite connection translates the statement itself
        // and reports what is wrong with it.
        (void)TranslateClassicSql(text, lookup);
        if (failure)
            return failure;
    }
    // Cursors are always opened read-only, whatever the caller asked for.
    return m_tables->sqlite()->openCursor(text, true, cursor);
}

void ReadOnlyTablesConnection::close()
{
    // Open cursors are closed before the copy's connection they read from.
    closeCursors();
    if (m_tables) {
        m_tables->connection()->close();
        m_tables.reset();
    }
}

QString PlainTableName(const QString &source)
{
    // Example: "[Sheet1$]" gives "Sheet1" and "people#csv" gives "people.csv". A lone "$" is kept,
    // because a one-character name is never chopped.
    QString name = source.trimmed();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    if (name.size() > 1 && name.endsWith(QLatin1Char('$')))
        name.chop(1);
    // The classic text and dBase engines named a file's table "name#ext".
    name.replace(QLatin1Char('#'), QLatin1Char('.'));
    return name;
}

bool IsSelectSource(const QString &source)
{
    // Delegates to IsSelectStatement; any text it rejects is treated as a table name by
    // openCursor.
    return IsSelectStatement(source);
}
