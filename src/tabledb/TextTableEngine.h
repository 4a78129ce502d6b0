#pragma once

#include "tabledb/EngineConnection.h"

#include <QStringList>

#include <memory>

// Text lists: the delimited text files of a folder as tables, named by their file names
// ("people.csv"; "people#csv" as older lists wrote it). Each is read as its section in
// the folder's schema.ini describes it: delimiter, whether the first row names the
// columns, the columns' names and types, the character set (ANSI: Windows-1252; a file
// that starts with a UTF-8 byte-order mark is UTF-8 whatever the section says). A file
// without a section is read with a header row, its delimiter and character set guessed
// from its text. Fields may be quoted, with doubled quotes and line breaks inside.
//
// Columns named by a header row get their names as TextTableColumnNames gives them.
//
// Values that do not fit their column's type read as null, as do empty fields. The
// tables are read-only (3027).
class TextTableConnection
{
public:
    // path: the folder, or one text file in it (then that file is checked at once).
    static DbStatus open(const QString &path, const OpenOptions &options, bool create,
                         std::shared_ptr<EngineConnection> &connection);
};

// Names as a text table gives them to the captions of a header row: trimmed, an empty one
// "F" and its column number, a repeated one (ignoring case) with its column number added.
QStringList TextTableColumnNames(const QStringList &captions);
