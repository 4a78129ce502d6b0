#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The layout of delimited text files, kept per folder in "schema.ini": one section per
// file, named after the file without its folder, e.g.
//
//   [PEOPLE.CSV]
//   CharacterSet=ANSI
//   Format=CSVDelimited            (TabDelimited, Delimited(;), FixedLength)
//   ColNameHeader=True
//   Col1="First Name" Text Width 30
//   Col2=Age Integer
//
// Sections and keys are matched regardless of case.

struct SchemaColumn {
    QString name;
    int type;        // a FieldType code
    int width = 0;   // characters of a Text column; 0 when not given
};

struct SchemaIniSection {
    enum class CharacterSet { Ansi, Utf8 };

    QString fileName;            // as the section's header names it
    QChar delimiter = QLatin1Char(',');
    bool fixedLength = false;
    // Without a ColNameHeader line the first row names the columns unless ColN lines
    // do: the program writes those only for a file whose first row holds data.
    bool colNameHeader = true;
    CharacterSet characterSet = CharacterSet::Ansi;
    bool characterSetGiven = false;
    QList<SchemaColumn> columns;   // from the ColN lines, in their order
};

// The column types offered to the user, in the order they are offered; every column
// starts as "Text".
const QStringList &SchemaTypeNames();
// A type name of a ColN line (the offered names and the older ones: Bit, Short, Long,
// DateTime, Float, Char, LongChar ...) as a FieldType code; nothing for an unknown name.
std::optional<int> SchemaTypeOf(const QString &name);
QString SchemaTypeName(int fieldType);

// The section of a text file in its folder's schema.ini; nothing when the folder has no
// schema.ini or the file no section.
std::optional<SchemaIniSection> ReadSchemaIniSection(const QString &file);
// The same from the text of a schema.ini.
std::optional<SchemaIniSection> FindSchemaIniSection(const QString &iniText, const QString &fileName);

// Whether the folder's schema.ini mentions the file at all: its name without folder
// occurs anywhere in the file's text, ignoring case. A plain substring test, so a file
// whose name is part of another file's name counts as described.
bool CheckSchemeIni(const QString &file);

// The section the program writes for a file: lines ended by CR LF, the header in upper
// case, the character set ("CharacterSet=ANSI", or "CharacterSet=65001" for UTF-8, the
// code page number other readers of these files understand), the format by delimiter (tab: TabDelimited, ",":
// CSVDelimited, any other: Delimited(x)), then "ColNameHeader=True" and
// "MaxScanRows=0" when the first row names the columns, else one line per column:
// Col<n>="<trimmed name>" <type name>.
QString SchemaIniSectionText(const QString &file, QChar delimiter, bool firstRowNames, const QList<SchemaColumn> &columns,
                             SchemaIniSection::CharacterSet characterSet = SchemaIniSection::CharacterSet::Ansi);

// Writes the file's section into its folder's schema.ini: an existing section for the
// file is replaced where it stands (a second copy left by older versions goes), other
// sections are kept, and the new file replaces the old one in one step, so a reader
// never sees half a file. False with a reason when it cannot be written.
[[nodiscard]] bool WriteSchemaIniSection(const QString &file, QChar delimiter, bool firstRowNames, const QList<SchemaColumn> &columns,
                           QString *error = nullptr,
                           SchemaIniSection::CharacterSet characterSet = SchemaIniSection::CharacterSet::Ansi);
