/*
 * Writes a campaign's address list, whole or through one of its queries, to a CSV file or a dBase
 * table, chosen by the file's suffix. For CSV every row is streamed through CsvLine into a
 * QSaveFile, which is committed before the column types are recorded in the folder's schema.ini.
 * For dBase the list is read twice: first to measure the widest text of each column and count the
 * rows, then to fill a table built in a temporary folder and moved onto the target at the end.
 * Both report through ListExportResult, whose counts and lists ExportNotes turns into messages.
 */
#include "lists/ListExport.h"

#include "config/CampaignStore.h"
#include "core/Windows1252.h"
#include "lists/KSTDataSource.h"
#include "lists/QueryText.h"
#include "tabledb/Recordset.h"
#include "tabledb/SchemaIni.h"
#include "tabledb/TableDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <filesystem>

namespace {

bool needsQuotes(const QString &value)
{
    // Quotes are needed for separators, quotes and line breaks, and for blanks at either end,
    // which a reader could trim.
    return value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')) || value.contains(QLatin1Char('\n'))
        || value.contains(QLatin1Char('\r')) || value.startsWith(QLatin1Char(' ')) || value.endsWith(QLatin1Char(' '));
}

// Output is gathered into blocks of about this size before it is written.
constexpr qsizetype kWriteBlock = 64 * 1024;

} // namespace

QByteArray CsvLine(const QStringList &values)
{
    QString line;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(',');
        if (needsQuotes(values[i]))
            line += QLatin1Char('"') + QString(values[i]).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        else
            line += values[i];
    }
    // Every line ends with CR LF, the header line too.
    line += QStringLiteral("\r\n");
    return line.toUtf8();
}

qint64 WriteListCsv(KSTDataSource &list, QIODevice &out, const ExportProgress &progress)
{
    QByteArray block;
    // The extra 4 KB lets the line that crosses the threshold usually be appended without growing
    // the block.
    block.reserve(kWriteBlock + 4096);
    list.MoveFirst();
    QStringList values;
    // The header row holds the field names in the order their values are written.
    for (const auto &field : list.Fields())
        values << field->FieldName;
    block += CsvLine(values);
    qint64 rows = 0;
    for (; !list.Eof(); list.MoveNext()) {
        values.clear();
        for (const auto &field : list.Fields())
            values << field->Text();
        block += CsvLine(values);
        ++rows;
        // The callback gets a total of 0 because the rows are not counted beforehand. A cancel
        // returns -1 without writing the gathered block, telling the caller to discard the output.
        if (progress && !progress(rows, 0))
            return -1;
        if (block.size() >= kWriteBlock) {
            out.write(block);
            block.clear();
        }
    }
    // The last partial block, which for an empty list is just the header.
    out.write(block);
    return rows;
}

bool OpenCampaignList(const QString &campaignName, const QString &queryName, KSTDataSource &list, QString *error)
{
    // error may be null; the reason is then dropped and only false is returned.
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    CampaignCollection campaigns;
    CampaignConfiguration configuration(campaigns);
    LoadConfiguration(configuration);
    const auto campaign = FindByName(campaigns, campaignName, [](const FollowUpList &c) { return c.ListName; });
    if (!campaign)
        return fail(QStringLiteral("There is no campaign named \"%1\".").arg(campaignName));

    list.Location = campaign->DatabaseFile;
    list.Table = campaign->DatabaseTable;
    list.DatabaseType = campaign->DatabaseType;
    list.ExtractQueries(campaign->queries);
    // An empty name and the no-query marker both mean the whole list.
    const bool wholeList = queryName.isEmpty() || queryName == kNoQueryName;
    // The query is checked before anything is opened, so the error can name it.
    if (!wholeList && !list.DoesQueryNameExist(queryName))
        return fail(QStringLiteral("Campaign \"%1\" has no query named \"%2\".").arg(campaign->ListName, queryName));
    const bool opened = wholeList ? list.OpenDtb(campaign->DatabasePassword, campaign->FollowUpAddress)
                                  : list.OpenQuery(queryName, campaign->DatabasePassword, campaign->FollowUpAddress);
    if (!opened)
        return fail(QStringLiteral("The address list of campaign \"%1\" could not be opened.").arg(campaign->ListName));
    // When the open asks for the password to be kept, the campaign stores it without its "; pwd="
    // prefix.
    if (list.SavePassword()) {
        campaign->DatabasePassword = list.Password().remove(QStringLiteral("; pwd="));
        campaign->SaveToAccess();
    }
    return true;
}

// Answers 1 only when the list cannot be opened; no progress callback is passed, so the writing
// cannot be cancelled.
int WriteCampaignListCsv(const QString &campaignName, const QString &queryName, QIODevice &out, QString *error)
{
    KSTDataSource list;
    if (!OpenCampaignList(campaignName, queryName, list, error))
        return 1;
    WriteListCsv(list, out);
    list.CloseDatabase();
    return 0;
}

std::optional<ExportFormat> ExportFormatOf(const QString &path)
{
    // The suffix is compared in lower case, so LIST.TXT and list.csv are both CSV; any other
    // suffix, or none, has no format.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv") || suffix == QLatin1String("txt"))
        return ExportFormat::Csv;
    if (suffix == QLatin1String("dbf"))
        return ExportFormat::Dbase;
    return std::nullopt;
}

QString UnknownExportFormatText(const QString &path)
{
    return QStringLiteral("Cannot export to %1: a list is exported as CSV (.csv or .txt) or as a dBase table (.dbf).")
        .arg(QDir::toNativeSeparators(path));
}

namespace {

constexpr int kDbaseNameBytes = 10;
constexpr int kDbaseTextBytes = 254;

// The bytes a text takes in a Windows-1252 dBase file, where a character outside the
// code page is kept as "&#N;".
int dbaseTextBytes(const QString &text)
{
    // A character in the code page counts 1 byte; "Ω" (code point 937) is outside it and written
    // "&#937;", counting 3 + 3 = 6.
    int bytes = 0;
    for (const char32_t c : text.toUcs4())
        bytes += Windows1252ByteOf(c) >= 0 ? 1 : int(QString::number(uint(c)).size()) + 3;
    return bytes;
}

bool isTaken(const QSet<QString> &taken, const QString &name)
{
    return taken.contains(name.toLower());
}

struct ExportColumn {
    QString name;
    int type;
    int size;
};

QList<ExportColumn> columnsOf(KSTDataSource &list)
{
    QList<ExportColumn> columns;
    for (const auto &field : list.Fields())
        columns << ExportColumn{field->FieldName, field->FieldType, field->Size};
    return columns;
}

bool isTextColumn(int type)
{
    // Types this code does not know, and GUIDs, are written as text.
    return !IsKnownFieldType(type) || IsTextFieldType(type) || type == FieldType::Guid;
}

QString cannotWrite(const QString &path, const QString &reason)
{
    return QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), reason);
}

// schema.ini in the encoding it was found in, as its reader takes it: UTF-8 with a mark,
// valid UTF-8, else Windows-1252.
QString decodeSchemaIni(const QByteArray &bytes, bool *marked)
{
    *marked = bytes.startsWith("\xEF\xBB\xBF");
    // With the mark the rest is read as UTF-8; without it a stateless decoder tries UTF-8, and any
    // invalid sequence makes the whole file Windows-1252.
    if (*marked)
        return QString::fromUtf8(bytes.mid(3));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? DecodeWindows1252(bytes) : text;
}

// The file's section with a header row that names the columns and with their types: the
// section is written as the text pages write it (replacing an older one where it stands),
// then the column lines go into it, so that the file opens with typed columns while other
// programs still find the names in its first row.
bool writeSchemaSection(const QString &path, const QList<ExportColumn> &columns, QString *error)
{
    // The section is first written or replaced with the header flag and no columns, in UTF-8, as
    // the text pages write it.
    if (!WriteSchemaIniSection(path, QLatin1Char(','), true, {}, error, SchemaIniSection::CharacterSet::Utf8))
        return false;
    QList<SchemaColumn> typed;
    for (const ExportColumn &column : columns)
        typed << SchemaColumn{column.name, isTextColumn(column.type) ? FieldType::Text : column.type, 0};
    QStringList columnLines;
    // The same section is then only described, this time with the typed columns, and just its
    // lines starting "Col" are kept for inserting; text-like columns are typed as plain Text.
    const QString described = SchemaIniSectionText(path, QLatin1Char(','), false, typed, SchemaIniSection::CharacterSet::Utf8);
    for (const QString &line : described.split(QStringLiteral("\r\n"))) {
        if (line.startsWith(QLatin1String("Col"), Qt::CaseInsensitive))
            columnLines << line;
    }

    const QString iniPath = QFileInfo(path).dir().filePath(QStringLiteral("schema.ini"));
    QFile in(iniPath);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = in.errorString();
        return false;
    }
    bool marked = false;
    QStringList lines = decodeSchemaIni(in.readAll(), &marked).split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    in.close();
    // The empty piece after the file's last line break is dropped, so rejoining adds exactly one.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    const QString header = QLatin1Char('[') + QFileInfo(path).fileName() + QLatin1Char(']');
    qsizetype at = -1;
    // Finds the section by its bracketed file name, case-blind, and moves at past each non-empty
    // line up to the next section, so the column lines follow the section's last entry rather than
    // any blank lines after it.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (at < 0 && line.compare(header, Qt::CaseInsensitive) == 0) {
            at = i + 1;
        } else if (at > 0 && line.startsWith(QLatin1Char('['))) {
            break;
        } else if (at > 0 && !line.isEmpty()) {
            at = i + 1;
        }
    }
    // The section written above was not found when read back.
    if (at < 0) {
        if (error)
            *error = QStringLiteral("its section of schema.ini went missing");
        return false;
    }
    for (qsizetype i = 0; i < columnLines.size(); ++i)
        lines.insert(at + i, columnLines[i]);
    const QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    // The file stays Windows-1252 only when it had no mark and every character fits; one column
    // name outside the code page switches it to UTF-8 with a mark.
    bool ansi = !marked;
    for (const char32_t c : text.toUcs4()) {
        if (!ansi || Windows1252ByteOf(c) < 0) {
            ansi = false;
            break;
        }
    }
    // QSaveFile replaces schema.ini only on commit, so a failed write leaves the old file.
    QSaveFile out(iniPath);
    if (!out.open(QIODevice::WriteOnly)
        || out.write(ansi ? EncodeWindows1252(text) : QByteArray("\xEF\xBB\xBF") + text.toUtf8()) < 0 || !out.commit()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return true;
}

ListExportResult exportCsv(KSTDataSource &list, const QString &path, const ExportProgress &progress)
{
    ListExportResult result;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = cannotWrite(path, file.errorString());
        return result;
    }
    list.MoveFirst();
    // The columns are read before WriteListCsv walks the list to its end.
    const QList<ExportColumn> columns = columnsOf(list);
    result.rows = WriteListCsv(list, file, progress);
    if (result.rows < 0) {
        // The file is discarded on cancel, so an existing file at the path stays as it was.
        file.cancelWriting();
        result.rows = 0;
        result.error = QStringLiteral("The export was stopped.");
        return result;
    }
    // Once committed the CSV is in place; a schema.ini failure after that leaves it written but
    // reports the export as failed.
    if (!file.commit()) {
        result.error = cannotWrite(path, file.errorString());
        return result;
    }
    QString error;
    if (!writeSchemaSection(path, columns, &error)) {
        result.error = QStringLiteral("The list was written to %1, but its description could not be written to schema.ini: %2")
                           .arg(QDir::toNativeSeparators(path), error);
        return result;
    }
    result.ok = true;
    return result;
}

// The column a field of the list becomes in a dBase table; nothing for binary data, which
// the format cannot hold. width: the widest text seen, in the file's bytes.
std::optional<FieldDef> dbaseColumn(const QString &name, const ExportColumn &column, int width)
{
    // Binary types are dropped, numeric, date and boolean types keep their type, and Single and
    // Decimal become Double.
    switch (column.type) {
    case FieldType::Binary:
    case FieldType::LongBinary:
        return std::nullopt;
    case FieldType::Boolean:
    case FieldType::Byte:
    case FieldType::Integer:
    case FieldType::Long:
    case FieldType::BigInt:
    case FieldType::Currency:
    case FieldType::Double:
    case FieldType::Date:
        return MakeField(name, column.type);
    case FieldType::Single:
    case FieldType::Decimal:
        return MakeField(name, FieldType::Double);
    // Text and unknown types: a widest value of 70 bytes with a declared size of 50 gives a Text
    // field of 70; a widest value over 254 bytes gives a Memo; an empty column still gets width 1.
    default:
        // A text wider than a dBase field goes into the widest one the format has.
        return width > kDbaseTextBytes ? MakeField(name, FieldType::Memo)
                                       : MakeField(name, FieldType::Text, std::max({width, int(column.size), 1}));
    }
}

ListExportResult exportDbase(KSTDataSource &list, const QString &path, const ExportProgress &progress)
{
    ListExportResult result;
    const QFileInfo target(path);
    const QString tableName = target.completeBaseName();
    // The table is named after the file, so a name of blanks only is refused.
    if (tableName.trimmed().isEmpty()) {
        result.error = cannotWrite(path, QStringLiteral("the file needs a name before \".dbf\""));
        return result;
    }
    if (!target.dir().exists()) {
        result.error = cannotWrite(path, QStringLiteral("the folder does not exist"));
        return result;
    }
    // Built in a folder of its own beside the target, so that the table is named as the
    // file will be and a failure leaves the target as it was.
    QTemporaryDir work(target.dir().filePath(QStringLiteral(".export-XXXXXX")));
    // QTemporaryDir removes the folder and its contents when it goes out of scope, so each early
    // return discards the partial table.
    if (!work.isValid()) {
        result.error = cannotWrite(path, work.errorString());
        return result;
    }

    // A first pass finds how wide each text column must be: the format's columns have a
    // fixed width, and one cut to the list's declared size would lose characters that the
    // file spells as references.
    list.MoveFirst();
    // The columns are taken from the first row's fields, before the first pass moves to the end.
    const QList<ExportColumn> columns = columnsOf(list);
    QList<int> widths(columns.size(), 0);
    qint64 total = 0;
    // The first pass measures widths in the file's bytes and counts the rows, so the second pass
    // can give the callback a real total.
    for (; !list.Eof(); list.MoveNext()) {
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (isTextColumn(columns[i].type))
                widths[i] = std::max(widths[i], dbaseTextBytes(FieldValueText(list.FieldValue(i))));
        }
        ++total;
    }

    QStringList fieldNames;
    for (const ExportColumn &column : columns)
        fieldNames << column.name;
    // Names are made valid and unique for dBase before the fields are built; names[i] belongs to
    // columns[i].
    const QStringList names = DbaseColumnNames(fieldNames);
    TableDef def{tableName, {}, {}};
    QList<int> sourceOf;   // the list's column of each table column
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const std::optional<FieldDef> field = dbaseColumn(names[i], columns[i], widths[i]);
        if (!field) {
            result.leftOut << QStringLiteral("Field \"%1\" is not exported: a dBase table holds no binary data.").arg(columns[i].name);
            continue;
        }
        if (names[i] != columns[i].name)
            result.renamed << qMakePair(columns[i].name, names[i]);
        def.fields << *field;
        // The mapping back is needed because dropped binary fields leave gaps: with a binary
        // second field, table column 1 reads list column 2.
        sourceOf << int(i);
    }
    if (def.fields.isEmpty()) {
        result.error = QStringLiteral("The list has no field a dBase table can hold.");
        return result;
    }

    TableDatabase db;
    OpenOptions options;
    options.connect = QStringLiteral("dBASE IV;");
    Recordset rows;
    // Every failure goes through this lambda, which resets the row count so a failed export
    // reports no rows.
    const auto failed = [&](const QString &what, const DbStatus &status) {
        result.error = cannotWrite(path, what + (status ? QStringLiteral(": ") + status->description : QString()));
        result.rows = 0;
        return result;
    };
    // The work folder itself is opened as the dBase database.
    if (DbStatus status = db.Open(work.path(), options))
        return failed(QStringLiteral("the dBase table could not be made"), status);
    if (DbStatus status = db.CreateTable(def))
        return failed(QStringLiteral("the dBase table could not be made"), status);
    if (DbStatus status = db.OpenRecordset(tableName, rows))
        return failed(QStringLiteral("the dBase table could not be opened"), status);
    // All rows are added in one transaction, committed after the last.
    if (DbStatus status = db.BeginTrans())
        return failed(QStringLiteral("the dBase table could not be written"), status);
    for (list.MoveFirst(); !list.Eof(); list.MoveNext()) {
        if (DbStatus status = rows.AddNew())
            return failed(QStringLiteral("a row could not be added"), status);
        for (qsizetype c = 0; c < def.fields.size(); ++c) {
            const int i = sourceOf[c];
            const QVariant value = list.FieldValue(i);
            // Null and invalid values are skipped, leaving the new row's field empty.
            if (value.isNull() || !value.isValid())
                continue;
            if (isTextColumn(columns[i].type)) {
                const QString text = FieldValueText(value);
                // A value over 254 bytes is counted as cut; one that fits but ends in blanks is
                // counted because the field's blank padding makes those blanks indistinguishable.
                if (dbaseTextBytes(text) > kDbaseTextBytes)
                    ++result.cutValues;
                else if (text.endsWith(QLatin1Char(' ')))
                    ++result.trailingBlanksLost;
                if (DbStatus status = rows.SetValue(int(c), text))
                    return failed(QStringLiteral("row %1, field \"%2\"").arg(result.rows + 1).arg(columns[i].name), status);
            } else {
                // A date-time whose time is not midnight is counted, since only the day is kept.
                if (value.typeId() == QMetaType::QDateTime && value.toDateTime().time() != QTime(0, 0))
                    ++result.timesLost;
                if (DbStatus status = rows.SetValue(int(c), value))
                    return failed(QStringLiteral("row %1, field \"%2\"").arg(result.rows + 1).arg(columns[i].name), status);
            }
        }
        if (DbStatus status = rows.Update())
            return failed(QStringLiteral("row %1").arg(result.rows + 1), status);
        ++result.rows;
        // The callback gets the row total found by the first pass.
        if (progress && !progress(result.rows, total)) {
            rows.Close();
            (void)db.Rollback();  // the work folder and its table are discarded anyway
            result.rows = 0;
            result.error = QStringLiteral("The export was stopped.");
            return result;
        }
    }
    if (DbStatus status = db.CommitTrans())
        return failed(QStringLiteral("the rows could not be stored"), status);
    rows.Close();
    db.Close();

    std::error_code renamed;
    // Only the table's .dbf file is moved to the target; an error from the move is reported with
    // the system's message.
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(QDir(work.path()).filePath(tableName + QStringLiteral(".dbf"))).toStdString()),
                            std::filesystem::path(QFile::encodeName(target.absoluteFilePath()).toStdString()), renamed);
    if (renamed)
        return failed(QString::fromStdString(renamed.message()), std::nullopt);
    result.ok = true;
    return result;
}

} // namespace

QStringList DbaseColumnNames(const QStringList &fieldNames)
{
    QStringList cleaned;
    for (const QString &name : fieldNames) {
        QString clean;
        // The name is trimmed, each character outside Windows-1252 becomes an underscore, and a
        // name left empty becomes "Field".
        for (const char32_t c : name.trimmed().toUcs4())
            clean += Windows1252ByteOf(c) >= 0 ? QString::fromUcs4(&c, 1) : QStringLiteral("_");
        cleaned << (clean.isEmpty() ? QStringLiteral("Field") : clean);
    }
    // Names that fit are settled first, so that a cut name never takes one of them.
    QSet<QString> taken;
    QStringList names(fieldNames.size());
    for (qsizetype i = 0; i < cleaned.size(); ++i) {
        // Names are compared case-blind through lower case: a second "Name" or "NAME" counts as
        // taken and is handled below.
        if (cleaned[i].size() <= kDbaseNameBytes && !isTaken(taken, cleaned[i])) {
            names[i] = cleaned[i];
            taken.insert(cleaned[i].toLower());
        }
    }
    for (qsizetype i = 0; i < cleaned.size(); ++i) {
        if (!names[i].isEmpty())
            continue;
        // Cut to 10 characters; while that clashes, a number replaces its end: "AddressLine1" and
        // "AddressLine2" become "AddressLin" and "AddressLi1", and a second "Name" becomes
        // "Name1".
        QString name = cleaned[i].left(kDbaseNameBytes);
        for (int n = 1; isTaken(taken, name); ++n) {
            const QString number = QString::number(n);
            name = cleaned[i].left(kDbaseNameBytes - number.size()) + number;
        }
        names[i] = name;
        taken.insert(name.toLower());
    }
    return names;
}

ListExportResult ExportListToFile(KSTDataSource &list, const QString &path, const ExportProgress &progress)
{
    const std::optional<ExportFormat> format = ExportFormatOf(path);
    if (!format) {
        ListExportResult refused;
        refused.error = UnknownExportFormatText(path);
        return refused;
    }
    // Only the two formats exist, so anything that is not CSV goes to dBase.
    return *format == ExportFormat::Csv ? exportCsv(list, path, progress) : exportDbase(list, path, progress);
}

QStringList ExportNotes(const ListExportResult &result)
{
    QStringList notes;
    // Renamed columns come first, then dropped fields, then the counted losses.
    for (const auto &[field, column] : result.renamed)
        notes << QStringLiteral("Field \"%1\" is column \"%2\" in the dBase table.").arg(field, column);
    notes << result.leftOut;
    if (result.cutValues > 0)
        notes << QStringLiteral("%1 texts were longer than a dBase field holds (254 bytes) and were cut.").arg(result.cutValues);
    if (result.trailingBlanksLost > 0)
        notes << QStringLiteral("%1 texts lost the blanks at their end: dBase fields are padded with blanks.").arg(result.trailingBlanksLost);
    if (result.timesLost > 0)
        notes << QStringLiteral("%1 dates lost their time of day: a dBase date holds the day only.").arg(result.timesLost);
    return notes;
}
