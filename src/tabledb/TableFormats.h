#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The table formats the layer knows, as the file dialogs offer them. A format is
// "available" once an engine for it is built in; until then opening it fails with 3170.
enum class TableEngine { Native, Text, Dbase, Spreadsheet, Odbc };

struct TableFormat {
    QString name;           // the connect type callers store: "Text", "dBASE IV", "Excel 8.0"
    QString importFilter;   // "Text Files (*.txt;*.csv;*.tab;*.asc)"
    TableEngine engine;
    bool available;
};

const QList<TableFormat> &FormatTable();

// The format a connect text names ("Text;", "dBASE IV;HDR=NO", "ODBC;DSN=x", "" or
// "MSAccess" for the native format); nullptr when the layer does not know it.
const TableFormat *FormatOfConnect(const QString &connect);

// The native format's entries, first in every list of formats.
inline const QString kNativeFormatName = QStringLiteral("MSAccess");
inline const QString kNativeFormatFilter = QStringLiteral("Access database (*.mdb)");
inline const QString kNativeFormatPattern = QStringLiteral("*.mdb");

// Three parallel lists of the formats offered for import: the native format first, then
// every available format of the table whose name mentions neither "exchange" nor
// "outlook" (those sources have readers of their own): names, filter texts and the
// extension patterns between the filter's parentheses.
struct AccessFormats {
    QStringList names;
    QStringList filters;
    QStringList patterns;
};

// Fills the program-wide lists once at start-up.
void RetrieveAccessFormats();
AccessFormats AccessFormatsOf(const QList<TableFormat> &table);
const AccessFormats &InstalledFormats();
