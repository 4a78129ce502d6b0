/*
 * Opens an Access file as a read-only connection. JetConnection::open checks the path, opens it
 * through JetFile and hands a JetSource to ReadOnlyTablesConnection, which calls back into it for
 * table names, name lookup and loading. JetSource::load turns the file's columns into a TableDef
 * via FieldOfJetColumn and streams every row into MemoryTables. Read failures become NotADatabase,
 * with the detail written to the log.
 */
#include "tabledb/JetEngine.h"

#include "core/Logs.h"
#include "tabledb/JetFile.h"
#include "tabledb/TextTableStore.h"

#include <QFileInfo>

namespace {

class JetSource final : public TableSource
{
public:
    explicit JetSource(std::unique_ptr<JetFile> file) : m_file(std::move(file)) {}

    QStringList tableNames() override { return m_file->TableNames(); }

    // Accepts a name in square brackets and returns the file's own spelling of the table, matched
    // regardless of case; it returns an empty string when no table matches.
    QString resolve(const QString &name) override
    {
        QString plain = name.trimmed();
        if (plain.startsWith(QLatin1Char('[')) && plain.endsWith(QLatin1Char(']')))
            plain = plain.mid(1, plain.size() - 2);
        for (const QString &table : m_file->TableNames()) {
            if (table.compare(plain, Qt::CaseInsensitive) == 0)
                return table;
        }
        return {};
    }

    DbStatus load(const QString &name, MemoryTables &tables) override
    {
        QString error;
        const QList<JetFile::Column> columns = m_file->Columns(name, &error);
        // An empty column list counts as failure, whether it comes from an error or from a table
        // with no columns.
        if (columns.isEmpty())
            return failure(error);
        TableDef def;
        def.name = name;
        for (const JetFile::Column &column : columns)
            def.fields << FieldOfJetColumn(column.name, column.type, column.size);
        if (DbStatus status = tables.beginTable(def))
            return status;
        // Rows get keys 1, 2, 3 in file order.
        qint64 key = 0;
        DbStatus stored;
        const bool read = m_file->ReadRows(name, [&](const QVariantList &row) {
            stored = tables.addRow(++key, row);
            // Returning false stops ReadRows at the first row MemoryTables refuses.
            return !stored;
        }, &error);
        // The refusal is checked before the read result, because stopping also makes ReadRows
        // return false and the generic failure would hide it.
        if (stored)
            return stored;
        if (!read)
            return failure(error);
        return std::nullopt;
    }

private:
    DbStatus failure(const QString &detail) const
    {
        // The user sees the file named; what libmdb tripped over goes to the log.
        if (!detail.isEmpty())
            WriteApplicationLog(QStringLiteral("Access file: ") + detail);
        return EngineError(DbError::NotADatabase, m_file->path());
    }

    std::unique_ptr<JetFile> m_file;
};

} // namespace

FieldDef FieldOfJetColumn(const QString &name, int metaType, int size)
{
    // Every integer kind arrives as Int and becomes Long, and money arrives as Double. A text size
    // of 1 to 255 keeps a Text column; any other size gives Memo.
    switch (metaType) {
    case QMetaType::Bool: return MakeField(name, FieldType::Boolean);
    case QMetaType::Int: return MakeField(name, FieldType::Long);
    case QMetaType::Double: return MakeField(name, FieldType::Double);
    case QMetaType::QDateTime: return MakeField(name, FieldType::Date);
    case QMetaType::QByteArray: return MakeField(name, FieldType::LongBinary);
    default:
        // A memo has no size of its own.
        if (size <= 0 || size > kMaxTextSize)
            return MakeField(name, FieldType::Memo);
        return MakeField(name, FieldType::Text, size);
    }
}

DbStatus JetConnection::open(const QString &path, std::shared_ptr<EngineConnection> &connection)
{
    // Checks run in order: blank path, missing file, directory, then a file JetFile cannot open.
    if (path.trimmed().isEmpty())
        return EngineError(DbError::InvalidPath, path);
    const QFileInfo info(path);
    if (!info.exists())
        return EngineError(DbError::FileNotFound, path);
    if (info.isDir())
        return EngineError(DbError::CannotOpenFile, path);
    QString error;
    std::unique_ptr<JetFile> file = JetFile::Open(path, &error);
    if (!file) {
        WriteApplicationLog(QStringLiteral("Access file: ") + error);
        return EngineError(DbError::NotADatabase, path);
    }
    return ReadOnlyTablesConnection::open(std::make_unique<JetSource>(std::move(file)), connection);
}
