#pragma once

#include "tabledb/SchemaIni.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

// What the text import pages show of a delimited file before its layout is written to
// schema.ini: the column captions and up to three rows of data, read exactly as the
// text table will read the file once its section names that delimiter, header row and
// character set (quoted fields, empty fields, a UTF-8 byte-order mark). With a header
// row the captions are the names the table gives those columns; without one they are
// Field1, Field2, ..., as many as the widest row shown.
struct TextFilePreview {
    QStringList captions;
    QList<QStringList> rows;
    QString error;   // the file could not be read
};

TextFilePreview PreviewTextFile(const QString &file, QChar delimiter, bool firstRowNames,
                                SchemaIniSection::CharacterSet characterSet, int dataRows = 3);

// The character set the pages offer first for a file: UTF-8 when it starts with a UTF-8
// byte-order mark or its bytes are UTF-8 with some beyond ASCII; else ANSI
// (Windows-1252), also for plain ASCII and for a file that cannot be read.
SchemaIniSection::CharacterSet DetectTextCharacterSet(const QString &file);

// The delimiter of the page's choices: "Tab", "Comma", "Semicolon", "Colon", "Space",
// or the "Other:" text; a null QChar when the text is empty.
QChar DelimiterOfChoice(const QString &choice, const QString &otherText);
