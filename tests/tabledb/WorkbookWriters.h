/*
 * Builds spreadsheet files for reader tests from named sheets whose rows are lists of QVariant
 * cells. xlsFile turns each sheet into a run of records, collects texts into one shared table,
 * works out each sheet's offset inside the stream and hands the finished stream to compoundFile to
 * be wrapped in sectors. xlsxFile writes the worksheet, workbook, relationship, shared-string and
 * style parts into a zip at the given path and returns the file read back. le16, le32, record and
 * utf16 do the little-endian encoding, and cellName gives A1-style cell names. Both writers skip
 * invalid QVariant cells, leaving those cells empty.
 */
#pragma once

#include "tabledb/FieldTypes.h"

#include <QFile>
#include <QString>
#include <QVariant>
#include <QtEndian>

#include <quazip.h>
#include <quazipfile.h>

#include <cmath>
#include <cstring>
#include <utility>

// Workbooks made by the tests' own writers: an Excel 97-2003 file (BIFF8 records in a
// compound file) and an .xlsx package (its XML parts zipped with QuaZip).

namespace workbooks {

using Sheet = QList<QList<QVariant>>;

inline QByteArray le16(quint16 v) { QByteArray b(2, '\0'); qToLittleEndian(v, b.data()); return b; }
inline QByteArray le32(quint32 v) { QByteArray b(4, '\0'); qToLittleEndian(v, b.data()); return b; }
// Each record is its 16-bit type, then its body length, then the body.
inline QByteArray record(quint16 type, const QByteArray &body) { return le16(type) + le16(quint16(body.size())) + body; }

// Writes one little-endian unit per UTF-16 code unit, with no terminator, so a character outside
// the Basic Multilingual Plane takes four bytes.
inline QByteArray utf16(const QString &text)
{
    QByteArray bytes;
    for (const QChar c : text)
        bytes += le16(c.unicode());
    return bytes;
}

// The compound file around one "Workbook" stream: 512-byte sectors, the stream first,
// then one directory sector, then the allocation table.
inline QByteArray compoundFile(QByteArray stream)
{
    // The stream is rounded up to whole sectors: 4300 bytes gives 9 sectors, or 4608 bytes.
    const int sectors = int((stream.size() + 511) / 512);
    stream.resize(qsizetype(sectors) * 512, '\0');
    int fatSectors = 1;
    // Each allocation sector holds 128 entries, and together they must cover the stream, the
    // directory sector and their own sectors. With 9 stream sectors, 9 + 1 + 1 = 11 entries fit in
    // one.
    while (fatSectors * 128 < sectors + 1 + fatSectors)
        ++fatSectors;
    // The directory comes right after the stream, and the allocation sectors come after the
    // directory.
    const int directory = sectors;
    // Fixed header: the count of allocation sectors and the directory's first sector come from the
    // layout above, and 4096 is the size below which a stream would belong in the small-stream
    // area.
    QByteArray header = QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(16, '\0') + le16(0x3E) + le16(3) + le16(0xFFFE)
        + le16(9) + le16(6) + QByteArray(6, '\0') + le32(0) + le32(quint32(fatSectors)) + le32(quint32(directory)) + le32(0)
        + le32(4096) + le32(0xFFFFFFFE) + le32(0) + le32(0xFFFFFFFE) + le32(0);
    // The header holds 109 slots for allocation sectors; the used ones point just past the
    // directory and the rest are marked unused.
    for (int i = 0; i < 109; ++i)
        header += le32(i < fatSectors ? quint32(directory + 1 + i) : 0xFFFFFFFF);
    // One 128-byte directory entry: the name padded to 64 bytes, then its length in bytes with the
    // terminator counted, or 0 when the name is empty.
    const auto entry = [](const QString &name, quint8 type, quint32 child, quint32 start, quint32 size) {
        QByteArray e = utf16(name);
        e.resize(64, '\0');
        e += le16(quint16(name.isEmpty() ? 0 : (name.size() + 1) * 2));
        e += char(type);
        e += char(1);
        e += le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + le32(child) + QByteArray(16, '\0') + le32(0) + QByteArray(16, '\0')
            + le32(start) + le32(size) + le32(0);
        return e;
    };
    // Four entries fill the single 512-byte directory sector. The root's child is entry 1, the
    // Workbook stream, which starts at sector 0.
    QByteArray dir = entry(QStringLiteral("Root Entry"), 5, 1, 0xFFFFFFFE, 0)
        + entry(QStringLiteral("Workbook"), 2, 0xFFFFFFFF, 0, quint32(stream.size()))
        + entry(QString(), 0, 0xFFFFFFFF, 0xFFFFFFFF, 0) + entry(QString(), 0, 0xFFFFFFFF, 0xFFFFFFFF, 0);
    QByteArray fat;
    for (int i = 0; i < sectors; ++i)
        fat += le32(i + 1 < sectors ? quint32(i + 1) : 0xFFFFFFFE);
    fat += le32(0xFFFFFFFE);   // the directory
    for (int i = 0; i < fatSectors; ++i)
        fat += le32(0xFFFFFFFD);
    // The rest of the last allocation sector is filled with 0xFF bytes, which marks its remaining
    // entries as unused.
    fat.resize(qsizetype(fatSectors) * 512, '\xFF');
    return header + stream + dir + fat;
}

// BIFF8: a globals part (code page, three cell formats: general, date, date and time;
// the sheets; the shared strings) and one part per sheet with its cells.
inline QByteArray xlsFile(const QList<std::pair<QString, Sheet>> &sheets)
{
    // Beginning-of-part record; the globals part is given kind 0x0005 and each sheet part kind
    // 0x0010.
    const auto bof = [](quint16 kind) { return record(0x0809, le16(0x0600) + le16(kind) + le16(0x0DBB) + le16(0x07CC) + le32(0) + le32(6)); };
    QStringList strings;
    QList<QByteArray> parts;
    for (const auto &[name, rows] : sheets) {
        int columns = 0;
        for (const QList<QVariant> &row : rows)
            columns = std::max(columns, int(row.size()));
        // The dimensions record gives the sheet's row count and the width of its widest row.
        QByteArray part = bof(0x0010) + record(0x0200, le32(0) + le32(quint32(rows.size())) + le16(0) + le16(quint16(columns)) + le16(0));
        for (int r = 0; r < rows.size(); ++r) {
            for (int c = 0; c < rows[r].size(); ++c) {
                const QVariant value = rows[r][c];
                const QByteArray at = le16(quint16(r)) + le16(quint16(c));
                if (!value.isValid())
                    continue;
                // A small integer is stored as an RK value: shifted left two bits with flag 2 set,
                // so 5 becomes 22.
                if (value.typeId() == QMetaType::Int && std::abs(value.toInt()) < (1 << 29)) {
                    part += record(0x027E, at + le16(0) + le32(quint32(value.toInt()) << 2 | 2));
                } else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::QDateTime) {
                    const bool date = value.typeId() == QMetaType::QDateTime;
                    const double number = date ? DayNumberFromDate(value.toDateTime()) : value.toDouble();
                    // Format 0, 1 or 2 selects one of the three cell formats written into the
                    // globals: general, date, or date and time, the last chosen when the time is
                    // not midnight.
                    const quint16 format = !date ? 0 : value.toDateTime().time() == QTime(0, 0) ? 1 : 2;
                    QByteArray bits(8, '\0');
                    std::memcpy(bits.data(), &number, 8);
                    part += record(0x0203, at + le16(format) + bits);
                } else {
                    qsizetype index = strings.indexOf(value.toString());
                    if (index < 0) {
                        index = strings.size();
                        strings << value.toString();
                    }
                    part += record(0x00FD, at + le16(0) + le32(quint32(index)));
                }
            }
        }
        // An end-of-part record closes each sheet part.
        parts << part + record(0x000A, {});
    }
    // Shared strings, continued in further records between two strings when one is full.
    QList<QByteArray> sst{le32(quint32(strings.size())) + le32(quint32(strings.size()))};
    for (const QString &text : std::as_const(strings)) {
        // Each item is its character count, a flag byte of 1 marking 16-bit characters, then the
        // UTF-16 text.
        const QByteArray item = le16(quint16(text.size())) + char(1) + utf16(text);
        // A record body holds at most 8224 bytes. Items are never split: one that does not fit
        // starts the next continuation record.
        if (sst.last().size() + item.size() > 8224)
            sst << QByteArray();
        sst.last() += item;
    }
    QByteArray tail;
    for (int i = 0; i < sst.size(); ++i)
        tail += record(i == 0 ? 0x00FC : 0x003C, sst[i]);
    tail += record(0x000A, {});
    // The globals part declares code page 1200.
    QByteArray head = bof(0x0005) + record(0x0042, le16(1200));
    // The formats are written in the order 0, 14, 22, so that cell format indexes 0, 1 and 2 from
    // the cell loop refer to them.
    for (const quint16 format : {0, 14, 22})
        head += record(0x00E0, le16(0) + le16(format) + le16(0xFFF5 * (format == 0)) + QByteArray(14, '\0'));
    qsizetype sheetRecords = 0;
    for (const auto &[name, rows] : sheets)
        sheetRecords += 4 + 8 + name.size() * 2;
    // Streams shorter than 4096 bytes would go to the small-stream area, which the
    // writer does not make: a short workbook is padded with WRITEACCESS records.
    qsizetype total = head.size() + sheetRecords + tail.size();
    for (const QByteArray &part : std::as_const(parts))
        total += part.size();
    // Each padding record is 116 bytes (a 4-byte header and 112 spaces), added until the stream is
    // at least 4200 bytes long.
    while (total < 4200) {
        head += record(0x005C, QByteArray(112, ' '));
        total += 116;
    }
    // The sheet parts follow the globals head, the sheet records and the shared-string tail, so
    // the first part starts where they end, and each later part starts after the sizes of the
    // parts before it.
    quint32 offset = quint32(head.size() + sheetRecords + tail.size());
    QByteArray globals = head;
    for (int i = 0; i < sheets.size(); ++i) {
        // The name length is a single byte, followed by the 16-bit character flag and the UTF-16
        // name.
        globals += record(0x0085, le32(offset) + char(0) + char(0) + char(sheets[i].first.size()) + char(1) + utf16(sheets[i].first));
        offset += quint32(parts[i].size());
    }
    QByteArray stream = globals + tail;
    for (const QByteArray &part : std::as_const(parts))
        stream += part;
    return compoundFile(stream);
}

inline QString escaped(const QString &text)
{
    // Replaces &, <, > and double quotes with entities, so that names and texts fit inside XML
    // attributes and elements.
    return text.toHtmlEscaped();
}

inline QString cellName(int row, int column)
{
    QString letters;
    // Letters are counted from 1 with no zero digit: column 0 gives A, 25 gives Z and 27 gives AB,
    // since 28 leaves remainder 1 (B) and then 1 (A).
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar('A' + (c - 1) % 26));
    return letters + QString::number(row + 1);
}

// An .xlsx package: texts alternate between shared and inline strings, dates use a
// built-in date style (1) or a format of the workbook's own (2), yes/no are booleans.
inline QByteArray xlsxFile(const QList<std::pair<QString, Sheet>> &sheets, const QString &path)
{
    QStringList shared;
    QuaZip zip(path);
    // If the zip cannot be created, the function returns an empty array and writes nothing.
    if (!zip.open(QuaZip::mdCreate))
        return {};
    // Each part is written as one zip entry in UTF-8.
    const auto add = [&zip](const QString &name, const QString &text) {
        QuaZipFile file(&zip);
        file.open(QIODevice::WriteOnly, QuaZipNewInfo(name));
        file.write(text.toUtf8());
        file.close();
    };
    add(QStringLiteral("[Content_Types].xml"), QStringLiteral("<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"));
    QString workbook = QStringLiteral("<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>");
    QString rels = QStringLiteral("<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">");
    for (int i = 0; i < sheets.size(); ++i) {
        // Sheet ids and relationship ids both count from 1, so sheet i is linked through rId(i +
        // 1).
        workbook += QStringLiteral("<sheet name=\"%1\" sheetId=\"%2\" r:id=\"rId%2\"/>").arg(escaped(sheets[i].first)).arg(i + 1);
        // The second sheet's part is named absolutely, as some writers do.
        rels += QStringLiteral("<Relationship Id=\"rId%1\" Type=\"worksheet\" Target=\"%2\"/>")
                    .arg(i + 1)
                    .arg(i == 1 ? QStringLiteral("/xl/worksheets/data%1.xml").arg(i + 1) : QStringLiteral("worksheets/data%1.xml").arg(i + 1));
        QString xml = QStringLiteral("<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>");
        const Sheet &rows = sheets[i].second;
        for (int r = 0; r < rows.size(); ++r) {
            xml += QStringLiteral("<row r=\"%1\">").arg(r + 1);
            for (int c = 0; c < rows[r].size(); ++c) {
                const QVariant v = rows[r][c];
                const QString at = cellName(r, c);
                if (!v.isValid())
                    continue;
                // Unlike xlsFile, which stores booleans as texts, this writer stores them as real
                // boolean cells with values 1 and 0.
                if (v.typeId() == QMetaType::Bool) {
                    xml += QStringLiteral("<c r=\"%1\" t=\"b\"><v>%2</v></c>").arg(at).arg(v.toBool() ? 1 : 0);
                } else if (v.typeId() == QMetaType::QDateTime) {
                    // Style index 1 uses built-in format 14 and is chosen when the time is
                    // midnight; otherwise style index 2 uses format 164, the workbook's own
                    // format.
                    const bool dateOnly = v.toDateTime().time() == QTime(0, 0);
                    xml += QStringLiteral("<c r=\"%1\" s=\"%2\"><v>%3</v></c>").arg(at).arg(dateOnly ? 1 : 2)
                               .arg(QString::number(DayNumberFromDate(v.toDateTime()), 'g', 17));
                } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double) {
                    xml += QStringLiteral("<c r=\"%1\"><v>%2</v></c>").arg(at, v.typeId() == QMetaType::Double
                                                                                     ? QString::number(v.toDouble(), 'g', 17) : v.toString());
                } else if ((r + c) % 2 == 0) {
                    xml += QStringLiteral("<c r=\"%1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">%2</t></is></c>").arg(at, escaped(v.toString()));
                } else {
                    xml += QStringLiteral("<c r=\"%1\" t=\"s\"><v>%2</v></c>").arg(at).arg(shared.size());
                    shared << v.toString();
                }
            }
            xml += QStringLiteral("</row>");
        }
        // The part is stored under xl/worksheets, which both the relative target and the absolute
        // one name.
        add(i == 1 ? QStringLiteral("xl/worksheets/data%1.xml").arg(i + 1) : QStringLiteral("xl/worksheets/data%1.xml").arg(i + 1),
            xml + QStringLiteral("</sheetData></worksheet>"));
    }
    add(QStringLiteral("xl/workbook.xml"), workbook + QStringLiteral("</sheets></workbook>"));
    add(QStringLiteral("xl/_rels/workbook.xml.rels"), rels + QStringLiteral("</Relationships>"));
    QString sst = QStringLiteral("<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">");
    for (int i = 0; i < shared.size(); ++i) {
        // Every third text comes in two formatted runs with a phonetic hint between.
        const QString &text = shared[i];
        // The text is split after its first character, so a reader must join the two runs and
        // leave out the phonetic text between them.
        if (i % 3 == 0 && text.size() > 1)
            sst += QStringLiteral("<si><r><t xml:space=\"preserve\">%1</t></r><rPh><t>ignored</t></rPh><r><t xml:space=\"preserve\">%2</t></r></si>")
                       .arg(escaped(text.left(1)), escaped(text.mid(1)));
        else
            sst += QStringLiteral("<si><t xml:space=\"preserve\">%1</t></si>").arg(escaped(text));
    }
    add(QStringLiteral("xl/sharedStrings.xml"), sst + QStringLiteral("</sst>"));
    // The cell styles 0 to 3 map to formats 0, 14, 164 and 165; format 165 defines a number format
    // that no cell uses.
    add(QStringLiteral("xl/styles.xml"),
        QStringLiteral("<?xml version=\"1.0\"?><styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                       "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd hh:mm:ss\"/>"
                       "<numFmt numFmtId=\"165\" formatCode=\"[Red]0.00&quot;days&quot;\"/></numFmts>"
                       "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/></cellXfs>"
                       "</styleSheet>"));
    // The zip is closed before the file is read back, so what is returned is the complete archive.
    zip.close();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace workbooks
