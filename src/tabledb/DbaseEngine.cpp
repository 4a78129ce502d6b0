/*
 * Serves a folder of dBase files as a database connection. DbaseConnection opens each file on
 * first use and caches one DbaseTable per lower-cased base name, and DbaseCursor reads and writes
 * one such table by 1-based record number. SQL goes through a Copy, which loads every table a
 * statement names into in-memory tables keyed by record number. A SELECT that maps column for
 * column onto one writable table is served by a DbaseCursor over the keys the copy produced; any
 * other SELECT is read through a MemoryCursor over the copy. Action statements run on the copy,
 * and execute then writes the differences back to each file. Every write first passes
 * aboutToWrite, which inside a transaction saves the file once so rollback can put it back.
 */
#include "tabledb/DbaseEngine.h"

#include "tabledb/DbaseTable.h"
#include "tabledb/SqlDialect.h"
#include "tabledb/SqliteEngine.h"
#include "tabledb/TextTableStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace {

// Counts the connections so that each gets a distinct name; it is atomic so that concurrent opens
// still draw different numbers.
std::atomic<quint64> connectionCounter{0};

// Empty means invalid, null or an empty string; zero and false are values, so an EmptyFill leaves
// them alone.
bool isEmptyValue(const QVariant &value)
{
    return !value.isValid() || value.isNull() || (value.typeId() == QMetaType::QString && value.toString().isEmpty());
}

// Whether a field still holds what it was read with; texts compare as the engine compares
// them, ignoring case, unless exact is asked for (a change of case is a change to write).
bool sameValue(const QVariant &a, const QVariant &b, bool exact = false)
{
    // Null and invalid count as the same, and a null never equals a value, not even an empty
    // string.
    const bool aNull = !a.isValid() || a.isNull();
    const bool bNull = !b.isValid() || b.isNull();
    if (aNull || bNull)
        return aNull == bNull;
    // A string on either side makes the comparison textual, so the number 5 and the text "5" are
    // the same value.
    if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString)
        return a.toString().compare(b.toString(), exact ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
    if (a.typeId() == QMetaType::QDateTime || b.typeId() == QMetaType::QDateTime)
        return a.toDateTime() == b.toDateTime();
    if (a.typeId() == QMetaType::Bool || b.typeId() == QMetaType::Bool)
        return a.toBool() == b.toBool();
    // Any other pair compares as doubles, so an int 1 and a double 1.0 are equal.
    return a.toDouble() == b.toDouble();
}

// A cursor over one table whose keys are 1-based record numbers. m_columns maps each field of the
// cursor to a column of the table, so the cursor can show a subset or a reordering of the columns.
// It is registered with the connection from construction until close.
class DbaseCursor final : public Cursor
{
public:
    DbaseCursor(DbaseConnection *connection, std::shared_ptr<DbaseTable> table, QList<FieldDef> fields, QList<int> columns,
                KeySet keys, bool writable)
        : m_connection(connection), m_table(std::move(table)), m_fields(std::move(fields)), m_columns(std::move(columns)),
          m_keys(std::move(keys)), m_writable(writable)
    {
        // A field stays updatable only when the table allows it and the cursor is writable, so a
        // caller reading fields() also sees that the cursor is read-only.
        for (FieldDef &field : m_fields)
            field.updatable = field.updatable && m_writable;
        m_connection->registerCursor(this);
    }
    ~DbaseCursor() override { close(); }

    const QList<FieldDef> &fields() const override { return m_fields; }
    bool isUpdatable() const override { return m_writable; }
    const KeySet &keys() const override { return m_keys; }

    // Key k names record k-1. An index out of range, or a record deleted since the keys were
    // taken, gives a null row rather than an error. The pointer returned refers to m_values, which
    // the next call overwrites.
    DbResult<const QList<QVariant> *> row(qint64 index) override
    {
        if (m_closed)
            return EngineError(DbError::ObjectClosed);
        if (index < 0 || index >= m_keys.size())
            return static_cast<const QList<QVariant> *>(nullptr);
        const int record = int(m_keys.at(index) - 1);
        if (m_table->isDeleted(record))
            return static_cast<const QList<QVariant> *>(nullptr);
        if (DbStatus status = m_table->read(record, m_record))
            return *status;
        m_values.resize(m_columns.size());
        for (int i = 0; i < m_columns.size(); ++i)
            m_values[i] = m_record.value(m_columns[i]);
        return static_cast<const QList<QVariant> *>(&m_values);
    }

    // Appends after the last record in the file. The new key is the record count after the write:
    // a table of 10 records writes record 10 and gets key 11. The value returned is that key's
    // index in this cursor.
    DbResult<qint64> insert(const QList<int> &fieldIndexes, const QList<QVariant> &values) override
    {
        if (DbStatus status = writable())
            return *status;
        if (DbStatus status = m_table->write(m_table->recordCount(), columnsOf(fieldIndexes), values))
            return *status;
        m_keys.append(m_table->recordCount());   // the appended record's number
        return m_keys.size() - 1;
    }

    // With a condition, the record is read again from the file, and the write is refused with
    // WriteConflict when the guarded field no longer matches the value given. Texts are compared
    // ignoring case. condition->field is a field index of the cursor and is mapped through
    // m_columns.
    DbStatus update(qint64 index, const QList<int> &fieldIndexes, const QList<QVariant> &values,
                    const std::optional<UnchangedField> &condition) override
    {
        if (DbStatus status = writable())
            return status;
        // recordAt gives -1 for an index out of range, and isDeleted counts that as deleted, so
        // such an update ends in RecordDeleted.
        const int record = recordAt(index);
        if (m_table->isDeleted(record))
            return EngineError(DbError::RecordDeleted);
        if (condition) {
            QList<QVariant> current;
            if (DbStatus status = m_table->read(record, current))
                return status;
            if (!sameValue(current.value(m_columns.value(condition->field)), condition->value))
                return EngineError(DbError::WriteConflict);
        }
        return m_table->write(record, columnsOf(fieldIndexes), values);
    }

    // Applies one change per row and returns how many it skipped. A deleted or unreadable record,
    // or a guard mismatch, counts as left over without failing the batch. A write error stops at
    // once, and the rows before it stay written.
    DbResult<qint64> updateRows(const QList<int> &fieldIndexes, int guardField, const std::vector<RowChange> &rows,
                                const QList<EmptyFill> &fills) override
    {
        if (DbStatus status = writable())
            return *status;
        qint64 left = 0;
        QList<QVariant> current;
        for (const RowChange &change : rows) {
            const int record = recordAt(change.index);
            if (m_table->isDeleted(record) || m_table->read(record, current)) {
                ++left;
                continue;
            }
            if (guardField >= 0 && !sameValue(current.value(m_columns.value(guardField)), change.guardValue)) {
                ++left;
                continue;
            }
            // Copied for each row, so fill fields added to one row do not carry over to the next.
            QList<int> fields = fieldIndexes;
            QList<QVariant> values = change.values;
            // A fill takes effect only when the value about to be written is empty, or when the
            // change does not touch that field and the stored value is empty. For example, a
            // change that leaves a field unset on a record holding "" gets the fill appended to
            // its fields and values.
            for (const EmptyFill &fill : fills) {
                const qsizetype at = fields.indexOf(fill.field);
                const QVariant now = at >= 0 ? values.value(at) : current.value(m_columns.value(fill.field));
                if (!isEmptyValue(now))
                    continue;
                if (at >= 0) {
                    values[at] = fill.value;
                } else {
                    fields << fill.field;
                    values << fill.value;
                }
            }
            if (DbStatus status = m_table->write(record, columnsOf(fields), values))
                return *status;
        }
        return left;
    }

    // The record is only marked deleted in the file, and the key is dropped from the cursor, so
    // the indexes after it shift down by one.
    DbStatus remove(qint64 index) override
    {
        if (DbStatus status = writable())
            return status;
        if (DbStatus status = m_table->markDeleted(recordAt(index)))
            return status;
        m_keys.removeAt(index);
        return std::nullopt;
    }

    // Safe to call twice; the destructor calls it too.
    void close() override
    {
        if (m_closed)
            return;
        m_closed = true;
        m_connection->unregisterCursor(this);
    }
    bool isClosed() const override { return m_closed; }
    qint64 pageBytes() const override { return 0; }

private:
    // Checks in this order: closed, then read-only, then the connection, which inside a
    // transaction may first save the file for undo.
    DbStatus writable()
    {
        if (m_closed)
            return EngineError(DbError::ObjectClosed);
        if (!m_writable)
            return EngineError(DbError::ReadOnly);
        return m_connection->aboutToWrite(*m_table);
    }
    // Maps a cursor index to a zero-based record number, or to -1 when the index is out of range.
    int recordAt(qint64 index) const { return index >= 0 && index < m_keys.size() ? int(m_keys.at(index) - 1) : -1; }
    QList<int> columnsOf(const QList<int> &fieldIndexes) const
    {
        QList<int> columns;
        for (int field : fieldIndexes)
            columns << m_columns.value(field);
        return columns;
    }

    DbaseConnection *m_connection;
    std::shared_ptr<DbaseTable> m_table;
    QList<FieldDef> m_fields;
    QList<int> m_columns;   // the table's column behind each field
    KeySet m_keys;
    bool m_writable;
    bool m_closed = false;
    // m_record holds the whole row as read from the table, and m_values the projected row that
    // row() returns.
    QList<QVariant> m_record;
    QList<QVariant> m_values;
};

// Gives a key for each live record in file order. With four records of which the second is
// deleted, the keys are 1, 3 and 4.
KeySet liveRecords(const DbaseTable &table)
{
    KeySet keys;
    const int count = table.recordCount();
    for (int record = 0; record < count; ++record) {
        if (!table.isDeleted(record))
            keys.append(record + 1);
    }
    keys.squeeze();
    return keys;
}

} // namespace

// One statement's copy of its tables; it lives only as long as the statement or the cursor that
// owns it.
struct DbaseConnection::Copy {
    std::unique_ptr<MemoryTables> memory;
    // By the lower-cased name the statement gives the table ("people", "People.dbf"),
    // which is also the copy's table name.
    std::map<QString, std::shared_ptr<DbaseTable>> tables;
    std::map<QString, QString> names;      // the same key: that name as spelled
    // A second spelling of a table already copied, as a view of the first: name, view of.
    std::vector<std::pair<QString, QString>> aliases;
    TranslatedSql translated;
};

// There are four cases. With create, a new folder is made, and an existing path is refused. An
// existing folder is used as it is. An existing file must open as a dBase file, and its folder
// becomes the database. Anything else is FileNotFound. The parent folder must exist in every case,
// and the probe table is closed again at once.
DbStatus DbaseConnection::open(const QString &path, const OpenOptions &options, bool create,
                               std::shared_ptr<EngineConnection> &connection)
{
    const QFileInfo info(path);
    if (path.trimmed().isEmpty() || !QFileInfo(info.absolutePath()).isDir())
        return EngineError(DbError::InvalidPath, path);
    QString folder;
    if (create) {
        if (info.exists())
            return EngineError(DbError::DatabaseExists, path);
        if (!QDir().mkdir(info.absoluteFilePath()))
            return EngineError(DbError::CannotOpenFile, path);
        folder = info.absoluteFilePath();
    } else if (info.isDir()) {
        folder = info.absoluteFilePath();
    } else if (info.exists()) {
        // A file named as the list: it must be a dBase file itself.
        std::unique_ptr<DbaseTable> probe;
        if (DbStatus status = DbaseTable::open(info.absoluteFilePath(), false, probe))
            return status;
        folder = info.absolutePath();
    } else {
        return EngineError(DbError::FileNotFound, path);
    }
    // Built with new because the constructor is private.
    std::shared_ptr<DbaseConnection> opened(new DbaseConnection);
    opened->m_name = QStringLiteral("orbelle_dbase_%1").arg(++connectionCounter);
    opened->m_folder = folder;
    opened->m_readOnly = options.readOnly;
    connection = opened;
    return std::nullopt;
}

DbaseConnection::~DbaseConnection()
{
    close();
}

// Cursors are closed first, then any open transaction is undone, and only then are the cached
// tables dropped.
void DbaseConnection::close()
{
    closeCursors();
    // As with the list files, a transaction still open when the database closes is undone,
    // as far as it can be: closing has no caller left to tell of a failure.
    if (m_inTransaction)
        (void)rollback();
    // Cleared only after the rollback, because the undo list holds raw pointers to these tables.
    m_tables.clear();
}

// The folder is listed again on every call, and base names are compared ignoring case, so
// "people", "People.DBF" and a file just added by another program are all found. An empty result
// means no file matched or the name was refused.
QString DbaseConnection::fileOf(const QString &tableName) const
{
    QString name = PlainTableName(tableName);
    if (name.endsWith(QLatin1String(".dbf"), Qt::CaseInsensitive))
        name.chop(4);
    // A table name never reaches outside the folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.startsWith(QLatin1Char('.')))
        return {};
    const QFileInfoList files = QDir(m_folder).entryInfoList(QDir::Files);
    for (const QFileInfo &file : files) {
        if (file.suffix().compare(QLatin1String("dbf"), Qt::CaseInsensitive) == 0
            && file.completeBaseName().compare(name, Qt::CaseInsensitive) == 0)
            return file.absoluteFilePath();
    }
    return {};
}

// Returns the cached table, opening it on first use, writable unless the connection is read-only.
// Every cursor and statement on one file therefore shares one DbaseTable and its handle.
DbStatus DbaseConnection::table(const QString &name, std::shared_ptr<DbaseTable> &found)
{
    if (m_folder.isEmpty())
        return EngineError(DbError::ObjectClosed);
    const QString file = fileOf(name);
    if (file.isEmpty())
        return EngineError(DbError::ItemNotFound);
    // Keyed by the file's own base name, not by the name asked for, so "People" and "people.dbf"
    // share one entry.
    const QString key = QFileInfo(file).completeBaseName().toLower();
    auto it = m_tables.find(key);
    if (it == m_tables.end()) {
        std::unique_ptr<DbaseTable> opened;
        if (DbStatus status = DbaseTable::open(file, !m_readOnly, opened))
            return status;
        it = m_tables.emplace(key, std::shared_ptr<DbaseTable>(std::move(opened))).first;
    }
    found = it->second;
    return std::nullopt;
}

// Gives one name per base name, ignoring case, sorted ignoring case: "A.dbf" and "a.DBF" in one
// folder give a single name.
DbStatus DbaseConnection::tableNames(QStringList &names)
{
    names.clear();
    const QFileInfoList files = QDir(m_folder).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &file : files) {
        if (file.suffix().compare(QLatin1String("dbf"), Qt::CaseInsensitive) == 0 && !names.contains(file.completeBaseName(), Qt::CaseInsensitive))
            names << file.completeBaseName();
    }
    return std::nullopt;
}

// A dBase folder holds no stored queries, so this list is always empty.
DbStatus DbaseConnection::queryNames(QStringList &names)
{
    names.clear();
    return std::nullopt;
}

DbStatus DbaseConnection::tableDef(const QString &name, TableDef &def)
{
    std::shared_ptr<DbaseTable> found;
    if (DbStatus status = table(name, found))
        return status;
    def = found->def();
    return std::nullopt;
}

// The name is checked as in fileOf. An existing file of that name in any case is refused. The new
// table is cached under the key that table() derives, so the next lookup finds it without
// reopening it.
DbStatus DbaseConnection::createTable(const TableDef &def)
{
    if (m_readOnly)
        return EngineError(DbError::ReadOnly);
    QString name = PlainTableName(def.name);
    if (name.endsWith(QLatin1String(".dbf"), Qt::CaseInsensitive))
        name.chop(4);
    if (name.trimmed().isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.startsWith(QLatin1Char('.')))
        return EngineError(DbError::InvalidArgument);
    if (!fileOf(name).isEmpty())
        return EngineError(DbError::TableExists, name);
    std::unique_ptr<DbaseTable> created;
    if (DbStatus status = DbaseTable::create(QDir(m_folder).filePath(name + QStringLiteral(".dbf")), def, created))
        return status;
    m_tables[name.toLower()] = std::shared_ptr<DbaseTable>(std::move(created));
    return std::nullopt;
}

DbStatus DbaseConnection::appendField(const QString &tableName, const FieldDef &field)
{
    std::shared_ptr<DbaseTable> found;
    if (DbStatus status = table(tableName, found))
        return status;
    // The undo copy is taken before the layout changes, so a rollback brings back the old columns.
    if (DbStatus status = aboutToWrite(*found))
        return status;
    return found->addColumn(field);
}

DbStatus DbaseConnection::deleteField(const QString &tableName, const QString &field)
{
    std::shared_ptr<DbaseTable> found;
    if (DbStatus status = table(tableName, found))
        return status;
    // The field is looked up first, so an unknown field makes no undo copy.
    const int at = found->def().fieldIndex(field);
    if (at < 0)
        return EngineError(DbError::ItemNotFound);
    if (DbStatus status = aboutToWrite(*found))
        return status;
    return found->removeColumn(at);
}

DbStatus DbaseConnection::createIndex(const QString &, const IndexDef &)
{
    return EngineError(DbError::OperationNotSupported);
}

// The translator calls lookup for each table name. Each call opens the table, records it in the
// copy, and returns its definition renamed to the statement's spelling. A failure other than
// ItemNotFound is kept and returned ahead of the translator's own error, because nullptr only
// tells the translator that the table is missing.
DbStatus DbaseConnection::copyFor(const QString &sql, Copy &copy)
{
    std::map<QString, TableDef> defs;
    DbStatus lookupFailure;
    const TableLookup lookup = [&](const QString &name) -> const TableDef * {
        std::shared_ptr<DbaseTable> found;
        if (DbStatus status = table(name, found)) {
            if (status->number != DbError::ItemNotFound)
                lookupFailure = status;
            return nullptr;
        }
        // The copy names the table as the statement does, so that a file name with its
        // extension ("People.dbf", as the table chooser shows it) finds it too.
        const QString key = name.toLower();
        // A table already copied under another spelling becomes an alias: "people.dbf" after
        // "People" is made a view of "People", not loaded twice.
        bool copied = false;
        for (const auto &[other, dbf] : copy.tables) {
            if (dbf == found && other != key) {
                copy.aliases.emplace_back(name, copy.names[other]);
                copied = true;
                break;
            }
        }
        if (!copied) {
            copy.tables[key] = found;
            copy.names[key] = name;
        }
        // defs is a std::map, so the pointer handed to the translator stays valid while more names
        // are added.
        TableDef &def = defs[key];
        def = found->def();
        def.name = name;
        return &def;
    };
    const DbResult<TranslatedSql> translated = TranslateClassicSql(sql, lookup);
    if (lookupFailure)
        return lookupFailure;
    if (!translated.ok())
        return translated.error;
    copy.translated = translated.value;
    if (DbStatus status = MemoryTables::create(copy.memory))
        return status;
    QList<QVariant> values;
    // Deleted records are skipped, but the others keep record + 1 as their key, so gaps remain:
    // with the second of four records deleted, the copy holds keys 1, 3 and 4.
    for (const auto &[key, dbf] : copy.tables) {
        TableDef def = dbf->def();
        def.name = copy.names[key];
        if (DbStatus status = copy.memory->beginTable(def))
            return status;
        const int count = dbf->recordCount();
        for (int record = 0; record < count; ++record) {
            if (dbf->isDeleted(record))
                continue;
            if (DbStatus status = dbf->read(record, values))
                return status;
            if (DbStatus status = copy.memory->addRow(record + 1, values))
                return status;
        }
    }
    if (DbStatus status = copy.memory->finish())
        return status;
    // Views are made after finish, each over the first spelling of its table.
    for (const auto &[alias, table] : copy.aliases) {
        QSqlQuery view(copy.memory->sqlite()->database());
        if (!view.exec(QStringLiteral("CREATE VIEW ") + QuoteIdentifier(alias) + QStringLiteral(" AS SELECT * FROM ")
                       + QuoteIdentifier(table)))
            return copy.memory->sqlite()->errorOf(view.lastError(), alias);
    }
    return std::nullopt;
}

// A source that is not a SELECT names a table, and its cursor covers every column and every live
// record. A SELECT always runs on a copy first.
DbStatus DbaseConnection::openCursor(const QString &source, bool readOnly, std::unique_ptr<Cursor> &cursor)
{
    const bool writable = !readOnly && !m_readOnly;
    if (!IsSelectSource(source)) {
        std::shared_ptr<DbaseTable> found;
        if (DbStatus status = table(source, found))
            return status->number == DbError::ItemNotFound ? EngineError(DbError::TableNotFound, PlainTableName(source)) : *status;
        QList<int> columns;
        for (int i = 0; i < found->def().fields.size(); ++i)
            columns << i;
        cursor = std::make_unique<DbaseCursor>(this, found, found->def().fields, columns, liveRecords(*found),
                                               writable && found->isWritable());
        return std::nullopt;
    }

    Copy copy;
    if (DbStatus status = copyFor(source, copy))
        return status;
    SqliteConnection *memory = copy.memory->sqlite();
    // A writable SELECT over one table is first opened as an updatable probe on the copy. When the
    // probe's fields all map onto columns of the table, the rows are served straight from the
    // file, so writes land in the .dbf. Otherwise the copy is read through a read-only
    // MemoryCursor.
    if (writable && copy.translated.singleTable) {
        const auto base = copy.tables.find(copy.translated.table.toLower());
        std::unique_ptr<Cursor> probe;
        if (base != copy.tables.end() && base->second->isWritable() && !memory->openCursor(source, false, probe)
            && probe->isUpdatable()) {
            // Rows of one table taken as they are: read and written in the file, by the
            // record numbers the copy found in the SELECT's order.
            const TableDef &def = base->second->def();
            QList<FieldDef> fields;
            QList<int> columns;
            // A field the probe does not mark updatable, or one with no column in the table, ends
            // the loop. With three fields and the second computed, fields holds one entry, so the
            // size check below fails and the copy is used.
            for (const FieldDef &field : probe->fields()) {
                const int at = def.fieldIndex(field.name);
                if (!field.updatable || at < 0)
                    break;
                FieldDef own = def.fields[at];
                // Keeps the table's type and size but the name the select list gave.
                own.name = field.name;
                fields << own;
                columns << at;
            }
            if (fields.size() == probe->fields().size()) {
                // The keys are taken in the probe's order before it closes, so the SELECT's ORDER
                // BY still holds in the file cursor.
                KeySet keys = probe->keys();
                probe->close();
                cursor = std::make_unique<DbaseCursor>(this, base->second, fields, columns, std::move(keys), true);
                return std::nullopt;
            }
        }
    }
    std::unique_ptr<Cursor> inner;
    if (DbStatus status = memory->openCursor(source, true, inner))
        return status;
    // The MemoryCursor shares ownership of the copy, so its tables outlive this call.
    cursor = std::make_unique<MemoryCursor>(std::shared_ptr<MemoryTables>(std::move(copy.memory)), std::move(inner), this);
    return std::nullopt;
}

// Runs the statement on the copy, then compares each copied table with its file and returns the
// copy's count. Writes done before an error stay in the files.
DbResult<qint64> DbaseConnection::execute(const QString &sql)
{
    if (m_readOnly)
        return EngineError(DbError::ReadOnly);
    Copy copy;
    if (DbStatus status = copyFor(sql, copy))
        return *status;
    const DbResult<qint64> done = copy.memory->connection()->execute(sql);
    if (!done.ok())
        return done;
    // What the statement changed in the copy goes to the files: records gone from the
    // copy are deleted, changed ones rewritten, new ones appended.
    for (const auto &[key, dbf] : copy.tables) {
        std::unique_ptr<Cursor> after;
        // Opened by the spelling under which the copy created the table.
        if (DbStatus status = copy.memory->sqlite()->openCursor(copy.names[key], true, after))
            return *status;
        const int count = dbf->recordCount();
        // Sized to the record count before any append, so records appended here are never
        // considered for deletion.
        std::vector<bool> kept(size_t(count), false);
        QList<int> all;
        for (int i = 0; i < dbf->def().fields.size(); ++i)
            all << i;
        QList<QVariant> before;
        for (qint64 i = 0; i < after->keys().size(); ++i) {
            const qint64 rowKey = after->keys().at(i);
            const DbResult<const QList<QVariant> *> row = after->row(i);
            if (!row.ok())
                return *row.error;
            if (!row.value)
                continue;
            const int record = int(rowKey - 1);
            // A key beyond the records that existed, or one naming a deleted record, is taken as a
            // new row and appended with every column.
            const bool existing = record >= 0 && record < count && !dbf->isDeleted(record);
            if (existing) {
                kept[size_t(record)] = true;
                if (DbStatus status = dbf->read(record, before))
                    return *status;
                QList<int> columns;
                QList<QVariant> values;
                for (int c = 0; c < all.size(); ++c) {
                    // The comparison is exact, so a change of case alone is written. Only the
                    // columns that differ are rewritten.
                    if (!sameValue(before.value(c), row.value->value(c), true)) {
                        columns << c;
                        values << row.value->value(c);
                    }
                }
                if (columns.isEmpty())
                    continue;
                // aboutToWrite is called only when something will be written, so a table the
                // statement left unchanged gets no undo copy.
                if (DbStatus status = aboutToWrite(*dbf))
                    return *status;
                if (DbStatus status = dbf->write(record, columns, values))
                    return *status;
            } else {
                if (DbStatus status = aboutToWrite(*dbf))
                    return *status;
                if (DbStatus status = dbf->write(dbf->recordCount(), all, *row.value))
                    return *status;
            }
        }
        // Any record that was live before the statement and has no row left in the copy is marked
        // deleted.
        for (int record = 0; record < count; ++record) {
            if (kept[size_t(record)] || dbf->isDeleted(record))
                continue;
            if (DbStatus status = aboutToWrite(*dbf))
                return *status;
            if (DbStatus status = dbf->markDeleted(record))
                return *status;
        }
        after->close();
    }
    return done;
}

// Refuses to write to a read-only table. Outside a transaction, or for a table already saved,
// nothing else happens. Otherwise the undo folder is made on first need, and the file is copied
// there once per transaction as 0.dbf, 1.dbf and so on.
DbStatus DbaseConnection::aboutToWrite(DbaseTable &dbf)
{
    if (m_readOnly || !dbf.isWritable())
        return EngineError(DbError::ReadOnly);
    if (!m_inTransaction || m_undoCopies.count(&dbf))
        return std::nullopt;
    if (!m_undoFolder) {
        m_undoFolder = std::make_unique<QTemporaryDir>();
        if (!m_undoFolder->isValid()) {
            m_undoFolder.reset();
            return EngineError(DbError::DiskError);
        }
    }
    const QString copyPath = m_undoFolder->filePath(QString::number(m_undoCopies.size()) + QStringLiteral(".dbf"));
    // The handle is closed while the file is copied and opened again afterwards. A failed reopen
    // is reported ahead of a failed copy.
    dbf.release();
    const bool copied = QFile::copy(dbf.file(), copyPath);
    if (DbStatus status = dbf.reacquire())
        return status;
    if (!copied)
        return EngineError(DbError::DiskError);
    m_undoCopies[&dbf] = copyPath;
    return std::nullopt;
}

// Transactions do not nest; a second begin is refused.
DbStatus DbaseConnection::beginTransaction()
{
    if (m_inTransaction)
        return ErrorInfo{DbError::Reserved, QStringLiteral("cannot start a transaction within a transaction")};
    m_inTransaction = true;
    return std::nullopt;
}

DbStatus DbaseConnection::commit()
{
    if (!m_inTransaction)
        return ErrorInfo{DbError::Reserved, QStringLiteral("cannot commit - no transaction is active")};
    m_inTransaction = false;
    // Committing only throws the saved copies away, because the files already hold every change.
    m_undoCopies.clear();
    m_undoFolder.reset();
    return std::nullopt;
}

// For each saved table, the handle is closed, the file is replaced with its copy, and the handle
// is reopened, which reloads the definition, so a column added in the transaction is gone again.
// The loop continues past a failure so that every table is tried. The first failure is returned,
// and the transaction ends either way.
DbStatus DbaseConnection::rollback()
{
    if (!m_inTransaction)
        return ErrorInfo{DbError::Reserved, QStringLiteral("cannot rollback - no transaction is active")};
    m_inTransaction = false;
    DbStatus failure;
    for (const auto &[dbf, copyPath] : m_undoCopies) {
        dbf->release();
        if (!(QFile::remove(dbf->file()) && QFile::copy(copyPath, dbf->file())) && !failure)
            failure = EngineError(DbError::DiskError);
        if (DbStatus status = dbf->reacquire(); status && !failure)
            failure = status;
    }
    m_undoCopies.clear();
    m_undoFolder.reset();
    return failure;
}
