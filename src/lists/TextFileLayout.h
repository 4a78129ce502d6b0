#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

// What the text import pages show of a delimited file before its layout is written to
// schema.ini: the column captions (the first line's pieces, or Field1, Field2, ...) and
// up to three rows of data. Lines are split at the delimiter into trimmed pieces, empty
// pieces skipped, as the preview always has; the table reader itself reads the file
// with the full CSV rules once the section exists.
struct TextFilePreview {
    QStringList captions;
    QList<QStringList> rows;
    QString error;   // the file could not be read
};

TextFilePreview PreviewTextFile(const QString &file, QChar delimiter, bool firstRowNames, int dataRows = 3);

// The delimiter of the page's choices: "Tab", "Comma", "Semicolon", "Colon", "Space",
// or the "Other:" text; a null QChar when the text is empty.
QChar DelimiterOfChoice(const QString &choice, const QString &otherText);
