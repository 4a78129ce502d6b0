/*
 * Exposes a folder of delimited text files as read-only tables. The connection opens a folder, or
 * a text file's folder, and hands a TextTableSource to the shared read-only tables connection.
 * That connection asks the source for table names, resolves caller names to files, and has it load
 * a file into its SQLite copy the first time a table is used. Loading reads the file's schema.ini
 * section if there is one, chooses the encoding and delimiter, builds the columns from the section
 * or the header row, and adds one row per record with keys counting from 1.
 */
#include "tabledb/TextTableEngine.h"

#include "core/CsvFormat.h"
#include "core/Windows1252.h"
#include "tabledb/SchemaIni.h"
#include "tabledb/TextTableStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QStringList kTextSuffixes = {QStringLiteral("csv"), QStringLiteral("txt"), QStringLiteral("tab"), QStringLiteral("asc")};

// A text file holds no NUL bytes; one that does (a workbook or archive renamed) is not
// read as text. Nor is an empty file, which has no columns to offer.
DbStatus checkText(QFile &file)
{
    // peek does not move the read position, so the file can still be read from its start
    // afterwards.
    const QByteArray head = file.peek(4096);
    if (head.isEmpty() || head.contains('\0'))
        return EngineError(DbError::NotADatabase, file.fileName());
    return std::nullopt;
}

class TextTableSource final : public TableSource
{
public:
    explicit TextTableSource(const QString &folder) : m_folder(folder) {}

    QStringList tableNames() override
    {
        QStringList names;
        // Only files with a text suffix are offered, sorted by name ignoring case; the folder's
        // other files stay hidden.
        const QFileInfoList files = QDir(m_folder).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo &file : files) {
            if (kTextSuffixes.contains(file.suffix().toLower()))
                names << file.fileName();
        }
        return names;
    }

    QString resolve(const QString &name) override
    {
        const QString plain = PlainTableName(name);
        // A name holding a path separator, or starting with a dot, resolves to nothing, so only
        // plain files in the folder can be reached.
        if (plain.isEmpty() || plain.contains(QLatin1Char('/')) || plain.contains(QLatin1Char('\\')) || plain.startsWith(QLatin1Char('.')))
            return {};
        const QFileInfoList files = QDir(m_folder).entryInfoList(QDir::Files);
        // Exact file names are tried over all files before any base name. A base name counts only
        // when the file has a text suffix: "people" finds "people.csv", and "people.csv" also
        // matches the base name of "people.csv.txt" when no file is named "people.csv".
        for (const bool withSuffix : {false, true}) {
            for (const QFileInfo &file : files) {
                const QString candidate = withSuffix ? file.completeBaseName() : file.fileName();
                if (candidate.compare(plain, Qt::CaseInsensitive) == 0
                    && (!withSuffix || kTextSuffixes.contains(file.suffix().toLower())))
                    return file.fileName();
            }
        }
        return {};
    }

    DbStatus load(const QString &name, MemoryTables &tables) override
    {
        const QString path = QDir(m_folder).filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return EngineError(DbError::CannotOpenFile, path);
        if (DbStatus status = checkText(file))
            return status;
        const std::optional<SchemaIniSection> section = ReadSchemaIniSection(path);
        // Fixed-length layouts are refused.
        if (section && section->fixedLength)
            return EngineError(DbError::OperationNotSupported);

        const QByteArray head = file.peek(65536);
        CsvEncoding encoding;
        // A byte-order mark takes precedence over the section's character set, and the section's
        // character set over detection.
        if (head.startsWith("\xEF\xBB\xBF"))
            encoding = CsvEncoding::Utf8WithBom;
        else if (section && section->characterSetGiven)
            encoding = section->characterSet == SchemaIniSection::CharacterSet::Utf8 ? CsvEncoding::Utf8 : CsvEncoding::Windows1252;
        else
            encoding = DetectCsvEncoding(file);
        QChar delimiter;
        if (section) {
            delimiter = section->delimiter;
        } else {
            // The delimiter is guessed from the first line, decoded the same way as the file. When
            // the first 64 KiB hold no newline, left(-1) gives the whole head.
            const QByteArray firstLine = head.left(head.indexOf('\n'));
            delimiter = GuessCsvDelimiter(encoding == CsvEncoding::Windows1252 ? DecodeWindows1252(firstLine)
                                                                               : QString::fromUtf8(firstLine));
        }
        // Without a section the first record is always taken as the header.
        const bool header = section ? section->colNameHeader : true;

        CsvReader reader(file, delimiter, encoding);
        QStringList record;
        bool pending = reader.ReadRecord(record);
        QStringList captions;
        // With a header the first record only names the columns. The column count then comes from
        // the header, otherwise from the first data record.
        if (header && pending) {
            captions = record;
            pending = reader.ReadRecord(record);
        }
        TableDef def{name, {}, {}};
        // Listed schema columns set names and types, and a width is kept only for text columns.
        if (section && !section->columns.isEmpty()) {
            for (const SchemaColumn &column : section->columns)
                def.fields << MakeField(column.name, column.type, column.type == FieldType::Text ? column.width : 0);
        } else {
            // With no header every column is unnamed, so the first record's size yields names F1,
            // F2 and so on.
            if (captions.isEmpty()) {
                for (int i = 0; i < record.size(); ++i)
                    captions << QString();
            }
            for (const QString &column : TextTableColumnNames(captions))
                def.fields << MakeField(column, FieldType::Text);
        }
        if (def.fields.isEmpty())
            return EngineError(DbError::NotADatabase, path);
        QStringList names;
        for (const FieldDef &field : std::as_const(def.fields))
            names << field.name;
        // Names from schema.ini pass through the same renaming, so empty or repeated ones there
        // get F-names and suffixes too.
        names = TextTableColumnNames(names);
        for (int i = 0; i < def.fields.size(); ++i)
            def.fields[i].name = names[i];

        if (DbStatus status = tables.beginTable(def))
            return status;
        QList<QVariant> values(def.fields.size());
        qint64 key = 0;
        while (pending) {
            for (int i = 0; i < def.fields.size(); ++i) {
                // value(i) gives an empty text past the record's end, so short records fill with
                // nulls. Fields beyond the column count are dropped.
                const QString text = record.value(i);
                const FieldDef &field = def.fields[i];
                if (text.isEmpty()) {
                    values[i] = QVariant();
                } else if (field.type == FieldType::Text || field.type == FieldType::Memo) {
                    values[i] = text;
                } else {
                    // Typed columns see the trimmed text, and a value CoerceToField rejects is
                    // stored as null rather than failing the load.
                    const DbResult<QVariant> typed = CoerceToField(field, text.trimmed());
                    values[i] = typed.ok() ? typed.value : QVariant();
                }
            }
            // Keys count from 1 in file order and become the rows' keys in the copy.
            if (DbStatus status = tables.addRow(++key, values))
                return status;
            pending = reader.ReadRecord(record);
        }
        return std::nullopt;
    }

private:
    QString m_folder;
};

} // namespace

// Empty captions are named as the classic text reader named them.
QStringList TextTableColumnNames(const QStringList &captions)
{
    QStringList names;
    // Example: captions " Name", "" and "name" give "Name", "F2" and "name3". The empty caption
    // takes its one-based column number, and the repeat (ignoring case) has its column number
    // appended.
    for (int i = 0; i < captions.size(); ++i) {
        QString name = captions[i].trimmed();
        if (name.isEmpty())
            name = QStringLiteral("F%1").arg(i + 1);
        if (names.contains(name, Qt::CaseInsensitive))
            name += QString::number(i + 1);
        names << name;
    }
    return names;
}

DbStatus TextTableConnection::open(const QString &path, const OpenOptions &, bool create,
                                   std::shared_ptr<EngineConnection> &connection)
{
    // Text lists are read, never made here.
    if (create)
        return EngineError(DbError::OperationNotSupported);
    const QFileInfo info(path);
    // A blank path is refused before the file system is asked about it.
    if (path.trimmed().isEmpty())
        return EngineError(DbError::InvalidPath, path);
    QString folder;
    // A folder opens as it is. A file must exist and pass the text check at once, and then stands
    // for its whole folder.
    if (info.isDir()) {
        folder = info.absoluteFilePath();
    } else if (info.exists()) {
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return EngineError(DbError::CannotOpenFile, path);
        if (DbStatus status = checkText(file))
            return status;
        folder = info.absolutePath();
    } else {
        return EngineError(DbError::FileNotFound, path);
    }
    return ReadOnlyTablesConnection::open(std::make_unique<TextTableSource>(folder), connection);
}
