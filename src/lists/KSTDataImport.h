#pragma once

#include "lists/FieldMatching.h"
#include "lists/ListImport.h"

#include <QString>
#include <QStringList>

#include <functional>

class KSTDataSource;

// Records of any list that can be read (a list file, a text or dBase table, a
// spreadsheet) added to a list that can be written, field by field as a mapping says.
//
// Each value goes into the field its column is matched with. A value of another kind than
// its field is converted as a text file's value would be (ImportedValue): a number into a
// text field becomes its text, a text into a number or date field is read as one. A value
// the field cannot hold is left out of its row, and counted with the reason. Empty values
// store nothing.
//
// A run is all or nothing: the rows go in between BeginChanges and CommitChanges, and a
// cancel or a failure rolls them back, so the list is as it was. A single row the list
// refuses (or one that holds no values) is counted with its reason and the others go on;
// what the list says about it goes into the result, not into a message box per row.
struct DataImportOptions {
    FieldMapping mapping;        // empty: fields preset by name (PresetFieldMatches)
    QString addressField;        // the target campaign's address field, for the preset
    QString sourcePassword;
    QString targetPassword;
    QString sourceQuery;         // a query of the source's own, when not empty
    bool replaceApostrophes = false;
};

struct DataImportResult {
    bool ok = false;
    bool cancelled = false;
    QString error;
    qint64 read = 0;
    qint64 added = 0;
    qint64 refused = 0;
    QList<RefusedRow> refusedRows;    // the first kListedRefusals; line is the source record, from 1
    qint64 valuesLeftOut = 0;         // values a field could not hold, left out of rows that went in
    QList<RefusedRow> leftOutValues;  // the first kListedRefusals of them
};

// Called after each source row with the rows done and the source's count; false cancels.
using DataImportProgress = std::function<bool(qint64 row, qint64 count)>;

class KSTDataImport
{
public:
    // source and target are set up (Location, Table, DatabaseType) but not open.
    DataImportResult ImportRecords(KSTDataSource &source, KSTDataSource &target, const DataImportOptions &options,
                                   const DataImportProgress &progress = {});

    // "Row 12 of 300", the progress text of the import window.
    static QString ProgressText(qint64 row, qint64 count);
};
