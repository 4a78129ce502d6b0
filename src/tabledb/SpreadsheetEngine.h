#pragma once

#include "tabledb/EngineConnection.h"

#include <QList>
#include <QStringList>
#include <QVariant>

#include <memory>

// One worksheet's cells row by row: int, qlonglong, double, bool, QString or QDateTime;
// null where a cell is empty.
using SheetRows = QList<QList<QVariant>>;

// A workbook file as the spreadsheet lists read it.
class Workbook
{
public:
    virtual ~Workbook() = default;
    virtual QStringList sheetNames() const = 0;
    virtual DbStatus readSheet(int index, SheetRows &rows) = 0;
};

// Spreadsheet lists: the worksheets of a workbook (.xls through FreeXL, .xlsx read
// from its XML parts) as read-only tables named "Sheet1$", also found as "Sheet1".
// The first row names the columns when every filled cell in it is text; otherwise the
// columns are F1, F2, ... and the first row is data. A column whose values are all
// whole numbers is Long (BigInt when they need it), all numbers Double, all yes/no
// Boolean, all dates Date; any other column is Text (Memo when a value is longer than
// a Text column), numbers and dates in it written as text.
class SpreadsheetConnection
{
public:
    // The workbook's kind comes from its first bytes, not its name.
    static DbStatus open(const QString &path, const OpenOptions &options, bool create,
                         std::shared_ptr<EngineConnection> &connection);
};

// A sheet's cells as a table definition and its rows, as described above.
struct SheetTable {
    TableDef def;
    SheetRows rows;
};
SheetTable TableOfSheet(const QString &name, const SheetRows &cells);
