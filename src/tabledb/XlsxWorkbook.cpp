/*
 * Reads an .xlsx workbook by opening its zip and parsing the XML parts it needs. open lists the
 * sheets from the workbook part, maps each to its worksheet part through the relationships part,
 * then loads the shared strings and the date flags of the cell styles; readSheet later needs both.
 * readSheet parses one worksheet part into rows, filling gaps the file leaves out, and types each
 * cell by its t attribute and its style. readPart is the single way parts are read and enforces
 * the size limit.
 */
#include "tabledb/XlsxWorkbook.h"

#include "tabledb/FieldTypes.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <quazip.h>
#include <quazipfile.h>

namespace {

// Parts larger than this are refused rather than read into memory whole.
constexpr qint64 kLargestPart = qint64(512) * 1024 * 1024;

// Ids 14 to 22 and 45 to 47 count as date formats whatever their code. Any other id under 164
// counts as a non-date format, and so does an id with no format code of its own.
bool isDateFormat(int id, const QString &code)
{
    if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47))
        return true;
    if (id < 164 || code.isEmpty())
        return false;
    // Quoted text, escaped characters and [colour] or [$-locale] parts say nothing of the kind.
    static const QRegularExpression noise(QStringLiteral(R"("[^"]*"|\\.|\[[^\]]*\])"));
    QString bare = code;
    bare.remove(noise);
    static const QRegularExpression dateParts(QStringLiteral("[dmyhs]"), QRegularExpression::CaseInsensitiveOption);
    // A format that still has d, m, y, h or s after the noise is removed is a date, unless it
    // contains "General". For example "[Red]0.00" reduces to "0.00" and is not a date, while
    // "dd/mm/yyyy" is.
    return bare.contains(dateParts) && !bare.contains(QLatin1String("general"), Qt::CaseInsensitive);
}

// "AB12" → 27 (0-based column); -1 without letters.
int columnOf(QStringView reference)
{
    // Only upper-case letters count; digits or any other character end the letters. "XFD1" gives
    // 24*676 + 6*26 + 4 = 16384, so column 16383, the last one readSheet keeps.
    int column = 0;
    int letters = 0;
    for (const QChar c : reference) {
        if (c < QLatin1Char('A') || c > QLatin1Char('Z'))
            break;
        column = column * 26 + (c.unicode() - 'A' + 1);
        ++letters;
    }
    // More than three letters is treated like none, so the caller falls back to the next column.
    return letters == 0 || letters > 3 ? -1 : column - 1;
}

// The text of an <si> or <is> element: its <t> parts joined, phonetic runs left out.
QString richText(QXmlStreamReader &xml)
{
    // Call with the reader positioned on the start element; the name is kept so the loop stops at
    // that element's own end tag.
    const QString element = xml.name().toString();
    QString text;
    // A depth counter rather than a flag, so <t> text anywhere inside a phonetic run, however
    // deeply nested, is skipped.
    int phonetic = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("rPh"))
                ++phonetic;
            else if (xml.name() == QLatin1String("t") && phonetic == 0)
                text += xml.readElementText();
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("rPh"))
                --phonetic;
            else if (xml.name() == element)
                break;
        }
    }
    return text;
}

} // namespace

XlsxWorkbook::~XlsxWorkbook()
{
    if (m_zip)
        m_zip->close();
}

bool XlsxWorkbook::readPart(const QString &name, QByteArray &bytes)
{
    // Part names are matched case-insensitively within the zip.
    if (!m_zip->setCurrentFile(name, QuaZip::csInsensitive))
        return false;
    QuaZipFile part(m_zip.get());
    // The uncompressed size is checked before readAll, so an oversized part is refused without
    // being read.
    if (!part.open(QIODevice::ReadOnly) || part.usize() > kLargestPart)
        return false;
    bytes = part.readAll();
    const bool ok = part.getZipError() == UNZ_OK;
    part.close();
    // Closing can report a zip error of its own, so the status is checked both after reading and
    // after closing.
    return ok && part.getZipError() == UNZ_OK;
}

DbStatus XlsxWorkbook::open(const QString &path, std::unique_ptr<Workbook> &workbook)
{
    std::unique_ptr<XlsxWorkbook> opened(new XlsxWorkbook);
    opened->m_path = path;
    opened->m_zip = std::make_unique<QuaZip>(path);
    // A file that is no zip, or has no workbook part, is reported as not a database; errors found
    // later count as damage.
    if (!opened->m_zip->open(QuaZip::mdUnzip))
        return EngineError(DbError::NotADatabase, path);
    QByteArray bytes;
    if (!opened->readPart(QStringLiteral("xl/workbook.xml"), bytes))
        return EngineError(DbError::NotADatabase, path);

    QStringList ids;
    QXmlStreamReader workbookXml(bytes);
    while (!workbookXml.atEnd()) {
        workbookXml.readNext();
        if (workbookXml.isStartElement() && workbookXml.name() == QLatin1String("sheet")) {
            const QXmlStreamAttributes attributes = workbookXml.attributes();
            opened->m_sheets << attributes.value(QLatin1String("name")).toString();
            // The sheet's relationship id lives in the relationships namespace; ids stays parallel
            // to m_sheets because every sheet adds one entry to each list.
            ids << attributes.value(QLatin1String("http://schemas.openxmlformats.org/officeDocument/2006/relationships"),
                                    QLatin1String("id")).toString();
        }
    }
    if (workbookXml.hasError())
        return EngineError(DbError::DatabaseCorrupt, path);

    QHash<QString, QString> targets;
    if (opened->readPart(QStringLiteral("xl/_rels/workbook.xml.rels"), bytes)) {
        QXmlStreamReader rels(bytes);
        while (!rels.atEnd()) {
            rels.readNext();
            if (rels.isStartElement() && rels.name() == QLatin1String("Relationship")) {
                QString target = rels.attributes().value(QLatin1String("Target")).toString();
                // A target starting with "/" is taken from the zip root; any other target is
                // relative to the "xl/" folder, e.g. "worksheets/sheet2.xml" becomes
                // "xl/worksheets/sheet2.xml".
                target = target.startsWith(QLatin1Char('/')) ? target.mid(1) : QStringLiteral("xl/") + target;
                targets.insert(rels.attributes().value(QLatin1String("Id")).toString(), target);
            }
        }
    }
    // A sheet with no matching relationship, or a workbook with no relationships part at all,
    // falls back to "xl/worksheets/sheetN.xml" with N counted from 1 in listing order.
    for (int i = 0; i < opened->m_sheets.size(); ++i)
        opened->m_sheetParts << targets.value(ids[i], QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1));

    // Strings and styles are loaded now because readSheet resolves shared strings and date styles
    // from them.
    if (DbStatus status = opened->readStrings())
        return status;
    if (DbStatus status = opened->readStyles())
        return status;
    workbook = std::move(opened);
    return std::nullopt;
}

DbStatus XlsxWorkbook::readStrings()
{
    QByteArray bytes;
    if (!readPart(QStringLiteral("xl/sharedStrings.xml"), bytes))
        return std::nullopt;   // a workbook without texts has none
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("si"))
            m_strings << richText(xml);
    }
    return xml.hasError() ? DbStatus(EngineError(DbError::DatabaseCorrupt, m_path)) : std::nullopt;
}

DbStatus XlsxWorkbook::readStyles()
{
    QByteArray bytes;
    // Without a styles part m_dateStyles stays empty, and readSheet then reads every number as a
    // plain number.
    if (!readPart(QStringLiteral("xl/styles.xml"), bytes))
        return std::nullopt;
    QHash<int, QString> formats;
    bool inCellFormats = false;
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // This relies on <numFmt> entries coming before <cellXfs>, since each xf looks its
            // code up in formats as it is met.
            if (xml.name() == QLatin1String("numFmt"))
                formats.insert(xml.attributes().value(QLatin1String("numFmtId")).toInt(),
                               xml.attributes().value(QLatin1String("formatCode")).toString());
            else if (xml.name() == QLatin1String("cellXfs"))
                inCellFormats = true;
            else if (inCellFormats && xml.name() == QLatin1String("xf")) {
                const int id = xml.attributes().value(QLatin1String("numFmtId")).toInt();
                // Appended in document order, so an entry's position equals the style index a
                // cell's s attribute gives.
                m_dateStyles << isDateFormat(id, formats.value(id));
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("cellXfs")) {
            inCellFormats = false;
        }
    }
    return xml.hasError() ? DbStatus(EngineError(DbError::DatabaseCorrupt, m_path)) : std::nullopt;
}

DbStatus XlsxWorkbook::readSheet(int index, SheetRows &rows)
{
    rows.clear();
    if (index < 0 || index >= m_sheetParts.size())
        return EngineError(DbError::ItemNotFound);
    QByteArray bytes;
    if (!readPart(m_sheetParts[index], bytes))
        return EngineError(DbError::DatabaseCorrupt, m_path);
    QXmlStreamReader xml(bytes);
    // row points into rows; it is taken again after every append, because appending can move the
    // stored rows.
    QList<QVariant> *row = nullptr;
    int nextColumn = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("row")) {
            // Rows the file leaves out are empty.
            const int number = xml.attributes().value(QLatin1String("r")).toInt();
            // The r attribute is 1-based: a first row with r="3" adds two empty rows, then itself
            // at index 2. The fill stops at 1048576 rows, and a row with no r is simply appended.
            while (number > 0 && rows.size() < number - 1 && rows.size() < 1048576)
                rows.append(QList<QVariant>());
            rows.append(QList<QVariant>());
            row = &rows.last();
            nextColumn = 0;
        } else if (xml.name() == QLatin1String("c") && row) {
            const QXmlStreamAttributes attributes = xml.attributes();
            // A cell without a usable reference takes the column after the previous cell of the
            // same row.
            int column = columnOf(attributes.value(QLatin1String("r")));
            if (column < 0)
                column = nextColumn;
            nextColumn = column + 1;
            const QString type = attributes.value(QLatin1String("t")).toString();
            const int style = attributes.value(QLatin1String("s")).toInt();
            QVariant value;
            QString raw;
            bool haveRaw = false;
            // Reads up to this cell's end tag, taking the raw <v> text and the text of any inline
            // <is> string.
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement() && xml.name() == QLatin1String("v")) {
                    raw = xml.readElementText();
                    haveRaw = true;
                } else if (xml.isStartElement() && xml.name() == QLatin1String("is")) {
                    value = richText(xml);
                } else if (xml.isEndElement() && xml.name() == QLatin1String("c")) {
                    break;
                }
            }
            // A cell without <v> keeps its inline-string value, or stays null.
            if (haveRaw) {
                if (type == QLatin1String("s")) {
                    bool ok = false;
                    const int at = raw.toInt(&ok);
                    // A shared-string index that is not a number or is out of range leaves the
                    // cell null.
                    if (ok && at >= 0 && at < m_strings.size())
                        value = m_strings[at];
                } else if (type == QLatin1String("b")) {
                    value = raw.trimmed() == QLatin1String("1");
                } else if (type == QLatin1String("str")) {
                    value = raw;
                } else if (type == QLatin1String("d")) {
                    const QDateTime date = QDateTime::fromString(raw, Qt::ISODate);
                    if (date.isValid())
                        value = date;
                } else if (type != QLatin1String("e")) {
                    bool ok = false;
                    const double number = raw.toDouble(&ok);
                    // A number under a date style becomes a date through DateFromDayNumber; a
                    // style index outside the style list counts as not a date.
                    if (ok && style >= 0 && style < m_dateStyles.size() && m_dateStyles[style]) {
                        value = DateFromDayNumber(number);
                    } else if (ok) {
                        bool whole = false;
                        const qlonglong exact = raw.toLongLong(&whole);
                        // Whole numbers become int when they fit and qlonglong otherwise; text
                        // such as "2.5" or "1E3" fails toLongLong and stays a double.
                        if (whole)
                            value = exact >= std::numeric_limits<int>::min() && exact <= std::numeric_limits<int>::max()
                                ? QVariant(int(exact)) : QVariant(exact);
                        else
                            value = number;
                    }
                }
            }
            // Cells past column 16383 are dropped. A row grows only as far as its last cell, so
            // rows can differ in length and cells not given stay null.
            if (column < 16384) {
                if (row->size() <= column)
                    row->resize(column + 1);
                (*row)[column] = value;
            }
        }
    }
    if (xml.hasError())
        return EngineError(DbError::DatabaseCorrupt, m_path);
    return std::nullopt;
}
