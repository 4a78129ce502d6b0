/*
 * Holds the fixed list of table formats and derives two things from it: the format a connect text
 * names, and the lists the file dialogs offer for import. The import lists live in a file-level
 * variable. RetrieveAccessFormats fills it, and InstalledFormats fills it on first use when it is
 * still empty.
 */
#include "tabledb/TableFormats.h"

const QList<TableFormat> &FormatTable()
{
    // Names are the connect types stored lists already carry; the engines for the file
    // formats come later and switch their entries on.
    static const QList<TableFormat> table = {
        {QStringLiteral("SQLite"), QStringLiteral("SQLite database (*.db;*.sqlite;*.sqlite3)"), TableEngine::Native, true},
        {QStringLiteral("dBASE III"), QStringLiteral("dBASE III (*.dbf)"), TableEngine::Dbase, true},
        {QStringLiteral("dBASE IV"), QStringLiteral("dBASE IV (*.dbf)"), TableEngine::Dbase, true},
        {QStringLiteral("dBASE 5.0"), QStringLiteral("dBASE 5 (*.dbf)"), TableEngine::Dbase, true},
        {QStringLiteral("Excel 8.0"), QStringLiteral("Excel 97-2003 (*.xls)"), TableEngine::Spreadsheet, true},
        {QStringLiteral("Excel 12.0"), QStringLiteral("Excel Workbook (*.xlsx)"), TableEngine::Spreadsheet, true},
        {QStringLiteral("Text"), QStringLiteral("Text Files (*.txt;*.csv;*.tab;*.asc)"), TableEngine::Text, true},
        {QStringLiteral("ODBC"), QString(), TableEngine::Odbc, true},
    };
    return table;
}

const TableFormat *FormatOfConnect(const QString &connect)
{
    // The native format stands apart from the table. An empty type, "MSAccess", or a connect text
    // that starts with a password (pwd=...) all map to it.
    static const TableFormat native{kNativeFormatName, kNativeFormatFilter, TableEngine::Native, true};
    // The type is the text before the first semicolon: "dBASE IV;HDR=NO" gives "dBASE IV".
    const QString type = connect.section(QLatin1Char(';'), 0, 0).trimmed();
    if (type.isEmpty() || type.compare(kNativeFormatName, Qt::CaseInsensitive) == 0
        || type.startsWith(QLatin1String("pwd="), Qt::CaseInsensitive))
        return &native;
    for (const TableFormat &format : FormatTable()) {
        if (format.name.compare(type, Qt::CaseInsensitive) == 0)
            return &format;
    }
    // Lists typed by their file's extension carry the family alone: "DBASE", "Excel".
    for (const TableFormat &format : FormatTable()) {
        if (format.name.section(QLatin1Char(' '), 0, 0).compare(type, Qt::CaseInsensitive) == 0)
            return &format;
    }
    return nullptr;
}

AccessFormats AccessFormatsOf(const QList<TableFormat> &table)
{
    AccessFormats formats;
    formats.names << kNativeFormatName;
    formats.filters << kNativeFormatFilter;
    formats.patterns << kNativeFormatPattern;
    for (const TableFormat &format : table) {
        const QString lower = format.name.toLower();
        // Entries without a filter, such as ODBC, are left out, as are those not available.
        if (!format.available || format.importFilter.isEmpty() || lower.contains(QLatin1String("exchange"))
            || lower.contains(QLatin1String("outlook")))
            continue;
        const qsizetype open = format.importFilter.indexOf(QLatin1Char('('));
        const qsizetype close = format.importFilter.lastIndexOf(QLatin1Char(')'));
        formats.names << format.name;
        formats.filters << format.importFilter;
        // Example: "Text Files (*.txt;*.csv;*.tab;*.asc)" gives "*.txt;*.csv;*.tab;*.asc". A
        // filter without a parenthesised part adds an empty pattern, which keeps the three lists
        // aligned.
        formats.patterns << (open >= 0 && close > open ? format.importFilter.mid(open + 1, close - open - 1) : QString());
    }
    return formats;
}

namespace {

AccessFormats installedFormats;

} // namespace

void RetrieveAccessFormats()
{
    // The list comes from the layer's own table, so unlike a scan of installed drivers
    // building it cannot fail.
    installedFormats = AccessFormatsOf(FormatTable());
}

const AccessFormats &InstalledFormats()
{
    // The native entry is always added, so after one fill the names are never empty. The lists are
    // therefore built once here, unless RetrieveAccessFormats rebuilds them.
    if (installedFormats.names.isEmpty())
        installedFormats = AccessFormatsOf(FormatTable());
    return installedFormats;
}
