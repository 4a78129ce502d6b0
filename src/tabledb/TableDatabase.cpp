/*
 * Wraps one engine connection behind a single front. connect picks an engine from the connect
 * text's format and from the file, then keeps the connection shared with the record sets opened on
 * it. Operations that need a connection first check that one is open and otherwise fail with
 * ObjectClosed. Their statuses pass through track, which refreshes the error list after each call,
 * so Errors() describes the latest tracked operation and is empty after one that succeeded. Close
 * is reached from the destructor, from move assignment and from every connect, and it closes the
 * connection before releasing it.
 */
#include "tabledb/TableDatabase.h"

#include "tabledb/DbaseEngine.h"
#include "tabledb/JetEngine.h"
#include "tabledb/JetFile.h"
#include "tabledb/OdbcEngine.h"
#include "tabledb/Recordset.h"
#include "tabledb/SpreadsheetEngine.h"
#include "tabledb/SqliteEngine.h"
#include "tabledb/TableFormats.h"
#include "tabledb/TextTableEngine.h"

TableDatabase::TableDatabase() = default;

TableDatabase::~TableDatabase()
{
    Close();
}

// A moved-from shared_ptr is left empty, so the other object's later Close no longer reaches the
// connection now held here.
TableDatabase::TableDatabase(TableDatabase &&other) noexcept
    : m_connection(std::move(other.m_connection)), m_path(std::move(other.m_path)), m_errors(std::move(other.m_errors))
{
}

TableDatabase &TableDatabase::operator=(TableDatabase &&other) noexcept
{
    if (this != &other) {
        // The current connection is closed before it is replaced. The self-assignment test keeps
        // this step from closing the very connection about to be kept.
        Close();
        m_connection = std::move(other.m_connection);
        m_path = std::move(other.m_path);
        m_errors = std::move(other.m_errors);
    }
    return *this;
}

// Always drains the connection's detail list, even on success, so detail from an earlier call
// cannot slip into a later failure's list. On failure the list becomes the engine's detail
// followed by the status itself; on success it stays empty. The status is returned unchanged.
DbStatus TableDatabase::track(DbStatus status)
{
    m_errors.clear();
    const QList<ErrorInfo> detail = m_connection ? m_connection->takeErrorDetail() : QList<ErrorInfo>();
    if (status)
        m_errors << detail << *status;
    return status;
}

DbStatus TableDatabase::notOpen() const
{
    return EngineError(DbError::ObjectClosed);
}

DbStatus TableDatabase::connect(const QString &path, const OpenOptions &options, bool create)
{
    // Closing first means a failed open leaves the database closed instead of still on the
    // previous file.
    Close();
    const TableFormat *format = FormatOfConnect(options.connect);
    // Only the type before the first semicolon is named in the error: an unknown "Foo;HDR=NO"
    // reports "Foo".
    if (!format || !format->available)
        return track(EngineError(DbError::FormatNotInstalled, options.connect.section(QLatin1Char(';'), 0, 0).trimmed()));
    std::shared_ptr<EngineConnection> connection;
    // Native formats (an empty connect text, "MSAccess", "SQLite" or one starting with pwd=) fail
    // every engine test here and end in the Jet or SQLite branches below.
    if (format->engine == TableEngine::Dbase) {
        if (DbStatus status = DbaseConnection::open(path, options, create, connection))
            return track(status);
    } else if (format->engine == TableEngine::Text) {
        if (DbStatus status = TextTableConnection::open(path, options, create, connection))
            return track(status);
    } else if (format->engine == TableEngine::Spreadsheet) {
        if (DbStatus status = SpreadsheetConnection::open(path, options, create, connection))
            return track(status);
    } else if (format->engine == TableEngine::Odbc) {
        // A server database exists before the program meets it.
        if (create)
            return track(EngineError(DbError::OperationNotSupported));
        QList<ErrorInfo> detail;
        // connect closed any earlier connection, so track has no connection to take detail from
        // here; the error list is built from the driver's own detail, with the status last.
        if (DbStatus status = OdbcConnection::open(path, options, connection, detail)) {
            (void)track(status);  // the driver's own detail replaces the list it keeps
            m_errors = detail << *status;
            return status;
        }
    } else if (!create && JetFile::LooksLikeJet(path)) {
        // An Access file a user brings shares the native format's name and extension
        // with our own SQLite lists; its first bytes tell it apart, and it is only read.
        if (DbStatus status = JetConnection::open(path, connection))
            return track(status);
    } else if (DbStatus status = SqliteConnection::open(path, options, create, connection)) {
        return track(status);
    }
    // The connection and path are stored only after an engine opened; track(std::nullopt) then
    // leaves the error list empty.
    m_connection = std::move(connection);
    m_path = path;
    return track(std::nullopt);
}

DbStatus TableDatabase::Open(const QString &path, const OpenOptions &options)
{
    return connect(path, options, false);
}

DbStatus TableDatabase::Create(const QString &path, const OpenOptions &options)
{
    return connect(path, options, true);
}

void TableDatabase::Close()
{
    if (m_connection) {
        // Record sets hold shares of this connection (see OpenRecordset), so dropping this
        // reference alone would not end it; close() is called first.
        m_connection->close();
        m_connection.reset();
    }
    m_path.clear();
}

QString TableDatabase::ConnectionName() const
{
    return m_connection ? m_connection->connectionName() : QString();
}

SqlTarget TableDatabase::Dialect() const
{
    // Only an ODBC connection reports its own dialect. Any other connection, or none, answers
    // SQLite.
    if (const auto *server = dynamic_cast<const OdbcConnection *>(m_connection.get()))
        return server->target();
    return SqlTarget::Sqlite;
}

DbResult<QStringList> TableDatabase::TableNames()
{
    // Each getter returns the tracked error inside the result on failure and the filled value
    // otherwise.
    if (!m_connection)
        return *track(notOpen());
    QStringList names;
    if (DbStatus status = track(m_connection->tableNames(names)))
        return *status;
    return names;
}

DbResult<QStringList> TableDatabase::QueryNames()
{
    if (!m_connection)
        return *track(notOpen());
    QStringList names;
    if (DbStatus status = track(m_connection->queryNames(names)))
        return *status;
    return names;
}

DbResult<TableDef> TableDatabase::GetTableDef(const QString &name)
{
    if (!m_connection)
        return *track(notOpen());
    TableDef def;
    if (DbStatus status = track(m_connection->tableDef(name, def)))
        return *status;
    return def;
}

DbStatus TableDatabase::CreateTable(const TableDef &table)
{
    if (!m_connection)
        return track(notOpen());
    return track(m_connection->createTable(table));
}

DbStatus TableDatabase::AppendField(const QString &table, const FieldDef &field)
{
    if (!m_connection)
        return track(notOpen());
    return track(m_connection->appendField(table, field));
}

DbStatus TableDatabase::DeleteField(const QString &table, const QString &field)
{
    if (!m_connection)
        return track(notOpen());
    return track(m_connection->deleteField(table, field));
}

DbStatus TableDatabase::CreateIndex(const QString &table, const IndexDef &index)
{
    if (!m_connection)
        return track(notOpen());
    return track(m_connection->createIndex(table, index));
}

DbStatus TableDatabase::OpenRecordset(const QString &source, Recordset &recordset, bool readOnly)
{
    // The record set is closed before anything else. On any failure, a closed database included,
    // it is therefore left empty rather than still on its old source.
    recordset.Close();
    if (!m_connection)
        return track(notOpen());
    std::unique_ptr<Cursor> cursor;
    if (DbStatus status = track(m_connection->openCursor(source, readOnly, cursor)))
        return status;
    // The record set receives a share of the connection along with the cursor and the source text.
    recordset.attach(m_connection, std::move(cursor), source);
    return std::nullopt;
}

DbResult<qint64> TableDatabase::Execute(const QString &sql)
{
    if (!m_connection)
        return *track(notOpen());
    // The template track records the result's error and hands back the result itself, with its row
    // count.
    return track(m_connection->execute(sql));
}

DbStatus TableDatabase::BeginTrans()
{
    if (!m_connection)
        return track(notOpen());
    return track(m_connection->beginTransaction());
}

DbStatus TableDatabase::CommitTrans()
{
    if (!m_connection)
        return track(notOpen());
    return track(m_connection->commit());
}

DbStatus TableDatabase::Rollback()
{
    if (!m_connection)
        return track(notOpen());
    return track(m_connection->rollback());
}
