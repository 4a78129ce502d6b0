/*
 * Reads, checks and rewrites the schema.ini that sits in a data file's folder; the section headed
 * by the file's name gives its format, delimiter, header row, character set and numbered columns.
 * decodeIni reads the text as UTF-8 when it carries the mark or is valid UTF-8, and as
 * Windows-1252 otherwise. encodeIni writes Windows-1252 unless a character needs more.
 * FindSchemaIniSection parses one section into a SchemaIniSection, and SchemaIniSectionText builds
 * one. WriteSchemaIniSection splices that text into the existing file in place of the file's own
 * sections and saves it through QSaveFile.
 */
#include "tabledb/SchemaIni.h"

#include "core/Windows1252.h"
#include "tabledb/FieldTypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

// The UTF-8 mark: decodeIni skips its three bytes, and encodeIni puts it in front of text it
// writes as UTF-8.
const QByteArray kBom("\xEF\xBB\xBF");

QString iniPathOf(const QString &file)
{
    // schema.ini lives beside the data file: data/orders.txt gives data/schema.ini.
    return QFileInfo(file).dir().filePath(QStringLiteral("schema.ini"));
}

// schema.ini is ANSI text as a rule; a file saved as UTF-8 (with a mark, or valid
// throughout) is read as such.
QString decodeIni(const QByteArray &bytes)
{
    if (bytes.startsWith(kBom))
        return QString::fromUtf8(bytes.mid(3));
    // A stateless decoder runs over the whole buffer; any invalid sequence sets hasError and the
    // text falls back to Windows-1252.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return DecodeWindows1252(bytes);
}

QByteArray encodeIni(const QString &text)
{
    // A single character with no Windows-1252 byte switches the whole file to UTF-8 with the mark,
    // which decodeIni recognises on the next read.
    for (const char32_t c : text.toUcs4()) {
        if (Windows1252ByteOf(c) < 0)
            return kBom + text.toUtf8();
    }
    return EncodeWindows1252(text);
}

bool isHeader(const QString &line, QString *name = nullptr)
{
    // A header is any line that, once trimmed, starts with [ and ends with ]; the name inside is
    // trimmed too, so "  [ a.csv ]" gives a.csv.
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1Char('[')) || !trimmed.endsWith(QLatin1Char(']')))
        return false;
    if (name)
        *name = trimmed.mid(1, trimmed.size() - 2).trimmed();
    return true;
}

std::optional<SchemaColumn> parseColumn(const QString &value)
{
    // A quoted or bracketed name may hold spaces, while a bare one ends at the first space.
    // Example: Name Text Width 30 gives the name Name, then finds " width " at 4, so the width is
    // 30 and the type is Text. An unclosed quote, a blank name or an unknown type rejects the
    // column.
    QString rest = value.trimmed();
    SchemaColumn column;
    if (rest.startsWith(QLatin1Char('"')) || rest.startsWith(QLatin1Char('['))) {
        const QChar close = rest.startsWith(QLatin1Char('"')) ? QLatin1Char('"') : QLatin1Char(']');
        const qsizetype end = rest.indexOf(close, 1);
        if (end < 0)
            return std::nullopt;
        column.name = rest.mid(1, end - 1);
        rest = rest.mid(end + 1).trimmed();
    } else {
        const qsizetype space = rest.indexOf(QLatin1Char(' '));
        column.name = space < 0 ? rest : rest.left(space);
        rest = space < 0 ? QString() : rest.mid(space + 1).trimmed();
    }
    const qsizetype width = rest.indexOf(QLatin1String(" width "), 0, Qt::CaseInsensitive);
    if (width >= 0) {
        // The +7 skips " width "; only the first word after it is read, and a word that is not a
        // number gives 0.
        column.width = rest.mid(width + 7).trimmed().section(QLatin1Char(' '), 0, 0).toInt();
        rest = rest.left(width).trimmed();
    }
    // A column with no type after its name is Text.
    const std::optional<int> type = rest.isEmpty() ? std::optional<int>(FieldType::Text) : SchemaTypeOf(rest);
    if (column.name.trimmed().isEmpty() || !type)
        return std::nullopt;
    column.type = *type;
    return column;
}

} // namespace

const QStringList &SchemaTypeNames()
{
    // The same ten names that SchemaTypeName writes.
    static const QStringList names = {
        QStringLiteral("Yes/No"), QStringLiteral("Byte"),   QStringLiteral("Integer"), QStringLiteral("Long Integer"),
        QStringLiteral("Currency"), QStringLiteral("Single"), QStringLiteral("Double"), QStringLiteral("Date/Time"),
        QStringLiteral("Memo"),   QStringLiteral("Text"),
    };
    return names;
}

std::optional<int> SchemaTypeOf(const QString &name)
{
    struct Entry { const char *name; int type; };
    static const Entry entries[] = {
        {"yes/no", FieldType::Boolean}, {"bit", FieldType::Boolean}, {"byte", FieldType::Byte},
        {"integer", FieldType::Integer}, {"short", FieldType::Integer}, {"long integer", FieldType::Long},
        {"long", FieldType::Long}, {"currency", FieldType::Currency}, {"single", FieldType::Single},
        {"double", FieldType::Double}, {"float", FieldType::Double}, {"date/time", FieldType::Date},
        {"datetime", FieldType::Date}, {"date", FieldType::Date}, {"memo", FieldType::Memo},
        {"longchar", FieldType::Memo}, {"text", FieldType::Text}, {"char", FieldType::Text},
    };
    // Matching ignores case and collapses runs of whitespace, so "LONG   integer" finds Long;
    // several spellings lead to each type.
    const QString key = name.simplified().toLower();
    for (const Entry &entry : entries) {
        if (key == QLatin1String(entry.name))
            return entry.type;
    }
    return std::nullopt;
}

QString SchemaTypeName(int fieldType)
{
    switch (fieldType) {
    case FieldType::Boolean: return QStringLiteral("Yes/No");
    case FieldType::Byte: return QStringLiteral("Byte");
    case FieldType::Integer: return QStringLiteral("Integer");
    case FieldType::Long: return QStringLiteral("Long Integer");
    case FieldType::Currency: return QStringLiteral("Currency");
    case FieldType::Single: return QStringLiteral("Single");
    case FieldType::Double: return QStringLiteral("Double");
    case FieldType::Date: return QStringLiteral("Date/Time");
    case FieldType::Memo: return QStringLiteral("Memo");
    // Any type without a name of its own is written as Text.
    default: return QStringLiteral("Text");
    }
}

std::optional<SchemaIniSection> FindSchemaIniSection(const QString &iniText, const QString &fileName)
{
    // Scans line by line. A header equal to fileName (ignoring case) opens the section, and the
    // next header after it ends the scan. Inside, only key=value lines not starting with ';' are
    // read.
    const QStringList lines = iniText.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    std::optional<SchemaIniSection> found;
    // Keyed by column number, so Col3 written before Col1 still comes out in order; a repeated
    // number keeps its last line, and gaps close up.
    QMap<int, SchemaColumn> columns;
    bool inside = false;
    bool headerGiven = false;
    for (const QString &line : lines) {
        QString header;
        if (isHeader(line, &header)) {
            // The first section of the name counts; a later copy is ignored.
            if (found)
                break;
            inside = header.compare(fileName, Qt::CaseInsensitive) == 0;
            if (inside) {
                found.emplace();
                found->fileName = header;
            }
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inside || equals < 0 || line.trimmed().startsWith(QLatin1Char(';')))
            continue;
        const QString key = line.left(equals).trimmed().toLower();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("format")) {
            const QString format = value.toLower();
            found->fixedLength = format == QLatin1String("fixedlength");
            // Only the exact word fixedlength sets fixedLength. For Delimited(x) the character at
            // index 10, just after the parenthesis, is the delimiter: Delimited(;) gives ';',
            // while Delimited() has only 11 characters and leaves the delimiter as it was.
            if (format == QLatin1String("tabdelimited"))
                found->delimiter = QLatin1Char('\t');
            else if (format == QLatin1String("csvdelimited"))
                found->delimiter = QLatin1Char(',');
            else if (format.startsWith(QLatin1String("delimited(")) && value.endsWith(QLatin1Char(')')) && value.size() > 11)
                found->delimiter = value.at(10);
        } else if (key == QLatin1String("colnameheader")) {
            // Any value other than false (ignoring case) means the first row holds names.
            found->colNameHeader = value.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
            headerGiven = true;
        } else if (key == QLatin1String("characterset")) {
            const QString set = value.toUpper();
            found->characterSetGiven = true;
            // UTF-8, UTF8 and 65001 mean UTF-8; every other value given means Ansi.
            found->characterSet = set == QLatin1String("UTF-8") || set == QLatin1String("UTF8") || set == QLatin1String("65001")
                ? SchemaIniSection::CharacterSet::Utf8
                : SchemaIniSection::CharacterSet::Ansi;
        } else if (key.startsWith(QLatin1String("col"))) {
            bool number = false;
            // A column key needs a positive number after col, so col0 or colx is skipped, as is a
            // value parseColumn rejects.
            const int n = key.mid(3).toInt(&number);
            if (number && n > 0) {
                if (const std::optional<SchemaColumn> column = parseColumn(value))
                    columns.insert(n, *column);
            }
        }
    }
    if (found) {
        found->columns = columns.values();
        // Columns listed without a ColNameHeader line mean the first row holds data.
        if (!headerGiven && !columns.isEmpty())
            found->colNameHeader = false;
    }
    return found;
}

std::optional<SchemaIniSection> ReadSchemaIniSection(const QString &file)
{
    QFile ini(iniPathOf(file));
    // A missing or unreadable schema.ini gives no section, as does a file with no section of this
    // name.
    if (!ini.open(QIODevice::ReadOnly))
        return std::nullopt;
    return FindSchemaIniSection(decodeIni(ini.readAll()), QFileInfo(file).fileName());
}

bool CheckSchemeIni(const QString &file)
{
    QFile ini(iniPathOf(file));
    if (!ini.open(QIODevice::ReadOnly))
        return false;
    const QString text = decodeIni(ini.readAll());
    QString joined;
    // The lines are joined with no separators and the file name is looked for anywhere, ignoring
    // case, so this tells only that the name appears somewhere in schema.ini, as a header or not.
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r"))))
        joined += line;
    return joined.contains(QFileInfo(file).fileName(), Qt::CaseInsensitive);
}

QString SchemaIniSectionText(const QString &file, QChar delimiter, bool firstRowNames, const QList<SchemaColumn> &columns,
                             SchemaIniSection::CharacterSet characterSet)
{
    const QString crlf = QStringLiteral("\r\n");
    // Example: data.txt, a tab, no header row, and columns id Long and name Text give [DATA.TXT],
    // CharacterSet=ANSI, Format=TabDelimited, Col1="id" Long Integer and Col2="name" Text, each
    // line ending in CRLF. With firstRowNames the columns are not listed and MaxScanRows=0 is
    // written instead.
    QString text = QLatin1Char('[') + QFileInfo(file).fileName().toUpper() + QLatin1Char(']') + crlf;
    text += (characterSet == SchemaIniSection::CharacterSet::Utf8 ? QStringLiteral("CharacterSet=65001")
                                                                  : QStringLiteral("CharacterSet=ANSI"))
        + crlf;
    if (delimiter == QLatin1Char('\t'))
        text += QStringLiteral("Format=TabDelimited");
    else if (delimiter == QLatin1Char(','))
        text += QStringLiteral("Format=CSVDelimited");
    else
        text += QStringLiteral("Format=Delimited(") + delimiter + QLatin1Char(')');
    text += crlf;
    if (firstRowNames) {
        text += QStringLiteral("ColNameHeader=True") + crlf + QStringLiteral("MaxScanRows=0") + crlf;
    } else {
        for (int i = 0; i < columns.size(); ++i)
            text += QStringLiteral("Col%1=\"%2\" %3").arg(i + 1).arg(columns[i].name.trimmed(), SchemaTypeName(columns[i].type)) + crlf;
    }
    return text;
}

bool WriteSchemaIniSection(const QString &file, QChar delimiter, bool firstRowNames, const QList<SchemaColumn> &columns,
                           QString *error, SchemaIniSection::CharacterSet characterSet)
{
    const QString iniPath = iniPathOf(file);
    const QString fileName = QFileInfo(file).fileName();
    QString existing;
    {
        QFile ini(iniPath);
        if (ini.exists()) {
            if (!ini.open(QIODevice::ReadOnly)) {
                if (error)
                    *error = ini.errorString();
                return false;
            }
            existing = decodeIni(ini.readAll());
        }
    }
    const QString section = SchemaIniSectionText(file, delimiter, firstRowNames, columns, characterSet);

    // Every line of the file's own sections goes; the new section takes the first one's place.
    QStringList lines = existing.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    // A file that ends in a line break splits into a trailing empty string; dropping it keeps each
    // rewrite from adding a blank line, since every kept line gets its own CRLF.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QString text;
    bool inside = false;
    bool placed = false;
    // Lines are copied until a header of this file's name; from there to the next other header
    // they are skipped. Only the first such header is replaced by the new section. Example:
    // [a.csv], [b.csv], [A.CSV] keeps b.csv's section and puts the new one where the first stood.
    for (const QString &line : std::as_const(lines)) {
        QString header;
        if (isHeader(line, &header)) {
            inside = header.compare(fileName, Qt::CaseInsensitive) == 0;
            if (inside && !placed) {
                text += section;
                placed = true;
            }
        }
        if (!inside)
            text += line + QStringLiteral("\r\n");
    }
    // With no section of its own, the file gets the new section at its end.
    if (!placed)
        text += section;

    // QSaveFile writes to a temporary file and replaces schema.ini only on commit, so a failed
    // write leaves the old file in place.
    QSaveFile out(iniPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(encodeIni(text)) < 0 || !out.commit()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return true;
}
