#pragma once

#include "tabledb/SpreadsheetEngine.h"

// An Excel 97-2003 workbook through FreeXL. Cells come typed as FreeXL reads them:
// whole numbers, fractions, texts, and dates, date-times and times (by the cell's
// number format) as QDateTime; a time alone falls on 30 Dec 1899.
class XlsWorkbook final : public Workbook
{
public:
    ~XlsWorkbook() override;
    // 3343 when the file is not a workbook FreeXL reads, 3031 for a protected one.
    static DbStatus open(const QString &path, std::unique_ptr<Workbook> &workbook);

    QStringList sheetNames() const override { return m_sheets; }
    DbStatus readSheet(int index, SheetRows &rows) override;

private:
    XlsWorkbook() = default;
    const void *m_handle = nullptr;
    QString m_path;
    QStringList m_sheets;
};
