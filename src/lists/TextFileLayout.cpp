/*
 * Serves the text import pages: previews a delimited file through the same CSV reader and column
 * naming the text table uses, picks the character set to offer first, and maps the delimiter
 * choice to a character. The preview reads the header record, then up to dataRows records, then
 * fits captions and rows to each other.
 */
#include "lists/TextFileLayout.h"

#include "core/CsvFormat.h"
#include "tabledb/TextTableEngine.h"

#include <QFile>

#include <algorithm>

TextFilePreview PreviewTextFile(const QString &file, QChar delimiter, bool firstRowNames,
                                SchemaIniSection::CharacterSet characterSet, int dataRows)
{
    TextFilePreview preview;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        // The preview then has no captions or rows, only the error text.
        preview.error = in.errorString();
        return preview;
    }
    // The table reads a file with a byte-order mark as UTF-8 whatever the section says.
    CsvEncoding encoding = characterSet == SchemaIniSection::CharacterSet::Utf8 ? CsvEncoding::Utf8 : CsvEncoding::Windows1252;
    // peek leaves the mark in place for the reader.
    if (in.peek(3) == QByteArray("\xEF\xBB\xBF"))
        encoding = CsvEncoding::Utf8WithBom;

    CsvReader reader(in, delimiter, encoding);
    QStringList record;
    // The header is consumed before the data rows; an empty file leaves the captions empty.
    if (firstRowNames && reader.ReadRecord(record))
        preview.captions = TextTableColumnNames(record);
    // Stops after dataRows records or at end of file; a dataRows of zero or less reads no data.
    while (preview.rows.size() < dataRows && reader.ReadRecord(record))
        preview.rows << record;

    if (firstRowNames) {
        // The header decides the columns; a row's extra fields are not read.
        for (QStringList &row : preview.rows) {
            // Rows shorter than the captions stay as they are; with two captions, "a,b,c" shows as
            // "a" and "b".
            if (row.size() > preview.captions.size())
                row.resize(preview.captions.size());
        }
    } else {
        // Rows of 1, 3 and 2 fields give Field1 to Field3; with no rows there are no captions.
        qsizetype columns = 0;
        for (const QStringList &row : std::as_const(preview.rows))
            columns = std::max(columns, row.size());
        for (qsizetype column = 0; column < columns; ++column)
            preview.captions << QStringLiteral("Field%1").arg(column + 1);
    }
    return preview;
}

SchemaIniSection::CharacterSet DetectTextCharacterSet(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return SchemaIniSection::CharacterSet::Ansi;
    const CsvEncoding encoding = DetectCsvEncoding(in);
    if (encoding == CsvEncoding::Utf8WithBom)
        return SchemaIniSection::CharacterSet::Utf8;
    if (encoding == CsvEncoding::Windows1252)
        return SchemaIniSection::CharacterSet::Ansi;
    // Plain ASCII reads the same either way: it keeps ANSI, the sections' usual set.
    while (!in.atEnd()) {
        // Reads in 256 KiB blocks and answers UTF-8 at the first byte of 0x80 or above, without
        // reading the rest.
        const QByteArray block = in.read(256 * 1024);
        if (std::any_of(block.cbegin(), block.cend(), [](char c) { return uchar(c) >= 0x80; }))
            return SchemaIniSection::CharacterSet::Utf8;
    }
    return SchemaIniSection::CharacterSet::Ansi;
}

QChar DelimiterOfChoice(const QString &choice, const QString &otherText)
{
    if (choice == QLatin1String("Tab"))
        return QLatin1Char('\t');
    if (choice == QLatin1String("Comma"))
        return QLatin1Char(',');
    if (choice == QLatin1String("Semicolon"))
        return QLatin1Char(';');
    if (choice == QLatin1String("Colon"))
        return QLatin1Char(':');
    if (choice == QLatin1String("Space"))
        return QLatin1Char(' ');
    // Only the first character of the other text counts, so "||" gives '|'; an unrecognised choice
    // name also falls through to it.
    return otherText.isEmpty() ? QChar() : otherText.at(0);
}
