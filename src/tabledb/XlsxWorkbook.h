#pragma once

#include "tabledb/SpreadsheetEngine.h"

#include <QHash>

class QuaZip;

// An Office Open XML workbook (.xlsx), read from its zip parts: the sheets the workbook
// lists, shared and inline strings, numbers, booleans, and dates by the number format
// of the cell's style (the built-in date formats, or a format of its own made of day,
// month, year and time parts).
class XlsxWorkbook final : public Workbook
{
public:
    ~XlsxWorkbook() override;
    // 3343 when the file is no workbook of this kind, 3049 when its parts are damaged.
    static DbStatus open(const QString &path, std::unique_ptr<Workbook> &workbook);

    QStringList sheetNames() const override { return m_sheets; }
    DbStatus readSheet(int index, SheetRows &rows) override;

private:
    XlsxWorkbook() = default;
    bool readPart(const QString &name, QByteArray &bytes);
    DbStatus readStrings();
    DbStatus readStyles();

    std::unique_ptr<QuaZip> m_zip;
    QString m_path;
    QStringList m_sheets;
    QStringList m_sheetParts;
    QStringList m_strings;
    QList<bool> m_dateStyles;   // by the cell's style index
};
