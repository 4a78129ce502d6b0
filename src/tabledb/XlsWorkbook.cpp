/*
 * Opens an Excel 97-2003 workbook through the FreeXL C library and turns one sheet at a time into
 * rows of QVariant values. open reads the sheet names up front and keeps the handle, which the
 * destructor closes. readSheet selects the sheet by its index, reads every cell of the sheet's
 * dimensions and converts it by the type FreeXL reports. Date, date-time and time cells arrive as
 * text and go through dateOf.
 */
#include "tabledb/XlsWorkbook.h"

#include "tabledb/FieldTypes.h"

#include <QFile>

#include <freexl.h>

XlsWorkbook::~XlsWorkbook()
{
    // m_handle stays null when opening failed, so there is nothing to close.
    if (m_handle)
        freexl_close(m_handle);
}

DbStatus XlsWorkbook::open(const QString &path, std::unique_ptr<Workbook> &workbook)
{
    std::unique_ptr<XlsWorkbook> opened(new XlsWorkbook);
    opened->m_path = path;
    const QByteArray name = QFile::encodeName(path);
    // On failure a handle FreeXL may have set is closed and nulled here, so the destructor of the
    // discarded object does not close it again.
    if (freexl_open(name.constData(), &opened->m_handle) != FREEXL_OK) {
        if (opened->m_handle) {
            freexl_close(opened->m_handle);
            opened->m_handle = nullptr;
        }
        return EngineError(DbError::NotADatabase, path);
    }
    unsigned int info = 0;
    // Returning here destroys opened, and its destructor closes the handle. A failed password
    // query is not treated as an error; only the protected flag refuses the file.
    if (freexl_get_info(opened->m_handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
        return EngineError(DbError::InvalidPassword);
    if (freexl_get_info(opened->m_handle, FREEXL_BIFF_SHEET_COUNT, &info) != FREEXL_OK)
        return EngineError(DbError::NotADatabase, path);
    // Sheet indexes are passed to FreeXL as unsigned short, so the count is capped at 0xFFFF to
    // keep each index in range.
    for (unsigned int i = 0; i < info && i < 0xFFFF; ++i) {
        const char *sheet = nullptr;
        if (freexl_get_worksheet_name(opened->m_handle, static_cast<unsigned short>(i), &sheet) != FREEXL_OK || !sheet)
            return EngineError(DbError::DatabaseCorrupt, path);
        opened->m_sheets << QString::fromUtf8(sheet);
    }
    workbook = std::move(opened);
    return std::nullopt;
}

namespace {

// Parses FreeXL's text form of a date by the given pattern; "time" selects the time-only branch.
// Text that does not parse gives a null QVariant rather than an error.
QVariant dateOf(const char *text, const char *format)
{
    const QString value = QString::fromUtf8(text);
    if (qstrcmp(format, "time") == 0) {
        const QTime time = QTime::fromString(value, QStringLiteral("HH:mm:ss"));
        return time.isValid() ? QVariant(QDateTime(QDate(1899, 12, 30), time)) : QVariant();
    }
    const QDateTime date = QDateTime::fromString(value, QString::fromLatin1(format));
    return date.isValid() ? QVariant(date) : QVariant();
}

} // namespace

// Rows come out dense: each row has columnCount entries, and cells of any other type (empty cells
// among them) stay null.
DbStatus XlsWorkbook::readSheet(int index, SheetRows &rows)
{
    rows.clear();
    if (index < 0 || index >= m_sheets.size())
        return EngineError(DbError::ItemNotFound);
    // FreeXL reads cells from the active sheet only, so the sheet must be selected before its
    // dimensions and cells are read.
    if (freexl_select_active_worksheet(m_handle, static_cast<unsigned short>(index)) != FREEXL_OK)
        return EngineError(DbError::DatabaseCorrupt, m_path);
    unsigned int rowCount = 0;
    unsigned short columnCount = 0;
    if (freexl_worksheet_dimensions(m_handle, &rowCount, &columnCount) != FREEXL_OK)
        return EngineError(DbError::DatabaseCorrupt, m_path);
    for (unsigned int r = 0; r < rowCount; ++r) {
        QList<QVariant> row(columnCount);
        for (unsigned short c = 0; c < columnCount; ++c) {
            FreeXL_CellValue cell;
            if (freexl_get_cell_value(m_handle, r, c, &cell) != FREEXL_OK)
                return EngineError(DbError::DatabaseCorrupt, m_path);
            switch (cell.type) {
            case FREEXL_CELL_INT: row[c] = cell.value.int_value; break;
            case FREEXL_CELL_DOUBLE: row[c] = cell.value.double_value; break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT: row[c] = QString::fromUtf8(cell.value.text_value); break;
            case FREEXL_CELL_DATE: row[c] = dateOf(cell.value.text_value, "yyyy-MM-dd"); break;
            case FREEXL_CELL_DATETIME: row[c] = dateOf(cell.value.text_value, "yyyy-MM-dd HH:mm:ss"); break;
            case FREEXL_CELL_TIME: row[c] = dateOf(cell.value.text_value, "time"); break;
            default: break;
            }
        }
        rows << row;
    }
    return std::nullopt;
}
