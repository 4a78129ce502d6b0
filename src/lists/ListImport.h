#pragma once

#include "core/CsvFormat.h"
#include "tabledb/FieldTypes.h"

#include <QIODevice>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class TableDatabase;

// Rows of a delimited text file added to a table of an address list.
//
// Columns find their fields as every import matches them (FieldMatching.h): by name,
// ignoring letter case and spaces ("First Name" goes into FirstName); the list's address field, when no column has its name, takes the
// first column whose name holds "email". A mapping names the field for a column
// instead, and the field it names takes no other column. Without a header line the columns fill the list's fields in order, or only
// those a mapping names (columns counted from 1).
//
// A run is all or nothing: every row goes in one transaction, so a failure or a cancel
// leaves the list as it was. A row whose values the fields cannot take is refused with
// its reason and the others go in; an empty value stores nothing (null).
struct CsvImportOptions {
    QChar delimiter;        // null: guessed from the first line
    bool header = true;
    QString addressField;   // the campaign's address field
    QList<QPair<QString, QString>> mappings;  // file column -> list field
    bool replaceApostrophes = false;          // O'Brien stays O'Brien unless asked
};

struct RefusedRow {
    qint64 line = 0;
    QString reason;
};

struct ImportReport {
    bool ok = false;
    QString error;                 // why nothing was added
    qint64 read = 0;
    qint64 added = 0;
    qint64 refused = 0;
    QList<RefusedRow> refusedRows;  // the first kListedRefusals
    QStringList ignoredColumns;     // file columns that go into no field
    QList<QPair<QString, QString>> columns;  // file column -> field, as imported
    CsvEncoding encoding = CsvEncoding::Utf8;
    QChar delimiter;
};
inline constexpr int kListedRefusals = 100;

struct ImportProgress {
    qint64 rows = 0;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
};
// Called every few thousand rows; false cancels the run.
using ImportProgressCallback = std::function<bool(const ImportProgress &)>;

// The value a field stores for a text of the file: null for an empty text, or nothing
// with the reason when the field cannot take it. Numbers are read with "." as the
// decimal point; dates as yyyy-MM-dd with an optional time; yes/no as
// yes/no/true/false/1/0/-1.
std::optional<QVariant> ImportedValue(const FieldDef &field, const QString &text, QString *reason);

// Which field of the list each column of a file goes into, as described above; every
// import of a file (text or Access) matches its columns here. The header holds the
// column names (unused without one). Fills report.columns and report.ignoredColumns.
struct ImportColumnPlan {
    QList<int> fieldOfColumn;   // per column: index into fields, or -1
    QList<int> usedFields;      // fields that receive values, in column order
    QString error;              // why nothing can be imported
};
ImportColumnPlan PlanImportColumns(const QStringList &header, qsizetype columnCount, const QList<FieldDef> &fields,
                                   const CsvImportOptions &options, ImportReport &report);

// Adds the rows of the file to the table of an open list database (SQLite).
ImportReport ImportCsv(QIODevice &file, TableDatabase &db, const QString &table, const CsvImportOptions &options,
                       const ImportProgressCallback &progress = {});
