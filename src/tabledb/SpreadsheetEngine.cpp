/*
 * Presents each worksheet of a workbook as a read-only table. open checks the path, chooses the
 * .xls or .xlsx reader from the file's leading bytes, and passes a SpreadsheetSource to
 * ReadOnlyTablesConnection. The source lists the sheets with a trailing "$" and maps a requested
 * name back to a sheet. When load is called, it reads that sheet's cells, turns them into a
 * definition and rows through TableOfSheet, and feeds them to MemoryTables. TableOfSheet decides
 * the column count, whether the first filled row is a header, and each column's type from the
 * kinds of values found in it.
 */
#include "tabledb/SpreadsheetEngine.h"

#include "tabledb/TextTableStore.h"
#include "tabledb/XlsWorkbook.h"
#include "tabledb/XlsxWorkbook.h"

#include <QFile>
#include <QFileInfo>

namespace {

enum class CellKind { Whole, Fraction, YesNo, Date, Text };

// Any variant type not listed here, QString included, counts as Text; callers skip invalid and
// null cells before asking.
CellKind kindOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong: return CellKind::Whole;
    case QMetaType::Double: return CellKind::Fraction;
    case QMetaType::Bool: return CellKind::YesNo;
    case QMetaType::QDateTime: return CellKind::Date;
    default: return CellKind::Text;
    }
}

// Doubles keep 15 significant digits: 2.5 gives "2.5" and 1e20 gives "1e+20". Bools give
// "True"/"False", dates go through DisplayDateText, and whole numbers and text go through
// toString.
QString textOfCell(const QVariant &value)
{
    switch (kindOf(value)) {
    case CellKind::Fraction: return QString::number(value.toDouble(), 'g', 15);
    case CellKind::YesNo: return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case CellKind::Date: return DisplayDateText(value.toDateTime());
    default: return value.toString();
    }
}

// A row with no cells at all also counts as empty.
bool isEmptyRow(const QList<QVariant> &row)
{
    for (const QVariant &value : row) {
        if (value.isValid() && !value.isNull())
            return false;
    }
    return true;
}

// Owns its workbook and reads a sheet's cells only when load asks for that sheet.
class SpreadsheetSource final : public TableSource
{
public:
    explicit SpreadsheetSource(std::unique_ptr<Workbook> workbook) : m_workbook(std::move(workbook)) {}

    QStringList tableNames() override
    {
        QStringList names;
        for (const QString &sheet : m_workbook->sheetNames())
            names << sheet + QLatin1Char('$');
        return names;
    }

    // "Sheet1", "[Sheet1]", "Sheet1$" and "[sheet1$]" all resolve to the sheet's own spelling plus
    // "$". The result is empty when no sheet matches. A lone "$" is not chopped, because only
    // names longer than one character lose their trailing "$".
    QString resolve(const QString &name) override
    {
        QString plain = name.trimmed();
        if (plain.startsWith(QLatin1Char('[')) && plain.endsWith(QLatin1Char(']')))
            plain = plain.mid(1, plain.size() - 2);
        if (plain.size() > 1 && plain.endsWith(QLatin1Char('$')))
            plain.chop(1);
        for (const QString &sheet : m_workbook->sheetNames()) {
            if (sheet.compare(plain, Qt::CaseInsensitive) == 0)
                return sheet + QLatin1Char('$');
        }
        return {};
    }

    // Expects the name in the form resolve returns; chopped(1) drops the "$" before looking up the
    // sheet's index.
    DbStatus load(const QString &name, MemoryTables &tables) override
    {
        const int index = int(m_workbook->sheetNames().indexOf(name.chopped(1)));
        SheetRows cells;
        if (DbStatus status = m_workbook->readSheet(index, cells))
            return status;
        const SheetTable table = TableOfSheet(name, cells);
        if (DbStatus status = tables.beginTable(table.def))
            return status;
        // Row keys run 1, 2, 3 … in sheet order, counting only the rows TableOfSheet kept.
        qint64 key = 0;
        for (const QList<QVariant> &row : table.rows) {
            if (DbStatus status = tables.addRow(++key, row))
                return status;
        }
        return std::nullopt;
    }

private:
    std::unique_ptr<Workbook> m_workbook;
};

} // namespace

// The width is one past the rightmost filled cell of any row. Each row is scanned from its end
// only down to the current width, so trailing null cells never widen the table. For example, rows
// whose last filled cells are in columns 3 and 5 give a width of 5.
SheetTable TableOfSheet(const QString &name, const SheetRows &cells)
{
    SheetTable table;
    table.def.name = name;
    qsizetype width = 0;
    for (const QList<QVariant> &row : cells) {
        for (qsizetype c = row.size(); c > width; --c) {
            if (row[c - 1].isValid() && !row[c - 1].isNull()) {
                width = c;
                break;
            }
        }
    }
    // Leading rows with no filled cell are skipped; the first filled row is the header candidate.
    qsizetype first = 0;
    while (first < cells.size() && isEmptyRow(cells[first]))
        ++first;
    bool header = first < cells.size();
    if (header) {
        for (const QVariant &value : cells[first]) {
            if (value.isValid() && !value.isNull() && kindOf(value) != CellKind::Text)
                header = false;
        }
    }
    QStringList names;
    // There is always at least one column, so a sheet with no filled cells still yields F1. A
    // caption that repeats an earlier one, ignoring case, gets its column number appended. For
    // example, "Name", "name" becomes "Name", "name2". The appended name is not checked again.
    for (qsizetype c = 0; c < std::max<qsizetype>(width, 1); ++c) {
        QString caption = header ? cells[first].value(c).toString().trimmed() : QString();
        if (caption.isEmpty())
            caption = QStringLiteral("F%1").arg(c + 1);
        if (names.contains(caption, Qt::CaseInsensitive))
            caption += QString::number(c + 1);
        names << caption;
    }
    // Data rows start after the header, if there is one. Empty rows are dropped and each row is
    // cut to the column count. Shorter rows stay short, which is why later loops use value(c) and
    // test c < row.size().
    for (qsizetype r = first + (header ? 1 : 0); r < cells.size(); ++r) {
        if (!isEmptyRow(cells[r]))
            table.rows << cells[r].mid(0, names.size());
    }

    // Only filled cells vote on the type. Whole numbers alone give Long, or BigInt when any value
    // falls outside 32 bits. Whole and fractional numbers give Double. Only yes/no values give
    // Boolean, and only dates give Date. A column with any mix involving text, yes/no or dates, or
    // with no filled cell at all, stays Text.
    for (qsizetype c = 0; c < names.size(); ++c) {
        QList<CellKind> kinds;
        bool wide = false;
        for (const QList<QVariant> &row : std::as_const(table.rows)) {
            const QVariant value = row.value(c);
            if (!value.isValid() || value.isNull())
                continue;
            const CellKind kind = kindOf(value);
            if (!kinds.contains(kind))
                kinds << kind;
            if (kind == CellKind::Whole && (value.toLongLong() > std::numeric_limits<qint32>::max()
                                            || value.toLongLong() < std::numeric_limits<qint32>::min()))
                wide = true;
        }
        int type = FieldType::Text;
        if (kinds.size() == 1 && kinds[0] == CellKind::Whole)
            type = wide ? FieldType::BigInt : FieldType::Long;
        else if (!kinds.isEmpty() && !kinds.contains(CellKind::YesNo) && !kinds.contains(CellKind::Date)
                 && !kinds.contains(CellKind::Text))
            type = FieldType::Double;
        else if (kinds == QList<CellKind>{CellKind::YesNo})
            type = FieldType::Boolean;
        else if (kinds == QList<CellKind>{CellKind::Date})
            type = FieldType::Date;
        // A Text column stores every filled cell as text. It becomes Memo as soon as one string
        // exceeds kMaxTextSize, while the rest of the loop still converts the remaining cells.
        if (type == FieldType::Text) {
            for (QList<QVariant> &row : table.rows) {
                if (c < row.size() && row[c].isValid() && !row[c].isNull()) {
                    row[c] = textOfCell(row[c]);
                    if (row[c].toString().size() > kMaxTextSize)
                        type = FieldType::Memo;
                }
            }
        } else if (type == FieldType::Double) {
            // Whole numbers in a Double column become doubles, so that every value of the column
            // has one type.
            for (QList<QVariant> &row : table.rows) {
                if (c < row.size() && row[c].isValid() && !row[c].isNull())
                    row[c] = row[c].toDouble();
            }
        }
        table.def.fields << MakeField(names[c], type);
    }
    return table;
}

// Checks run in this order: create is refused, then an empty path, then a missing path, then a
// directory or a file that cannot be opened for reading.
DbStatus SpreadsheetConnection::open(const QString &path, const OpenOptions &, bool create,
                                     std::shared_ptr<EngineConnection> &connection)
{
    // Workbooks are read, never made here.
    if (create)
        return EngineError(DbError::OperationNotSupported);
    const QFileInfo info(path);
    if (path.trimmed().isEmpty())
        return EngineError(DbError::InvalidPath, path);
    if (!info.exists())
        return EngineError(DbError::FileNotFound, path);
    QFile file(path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly))
        return EngineError(DbError::CannotOpenFile, path);
    // Only the first eight bytes are read; a shorter file gives a shorter array that matches
    // neither signature.
    const QByteArray magic = file.read(8);
    file.close();
    std::unique_ptr<Workbook> workbook;
    DbStatus status;
    // The full eight-byte signature selects the .xls reader and the four-byte prefix selects the
    // .xlsx reader; anything else is NotADatabase.
    if (magic == QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
        status = XlsWorkbook::open(path, workbook);
    else if (magic.startsWith(QByteArray("PK\x03\x04", 4)))
        status = XlsxWorkbook::open(path, workbook);
    else
        status = EngineError(DbError::NotADatabase, path);
    if (status)
        return status;
    return ReadOnlyTablesConnection::open(std::make_unique<SpreadsheetSource>(std::move(workbook)), connection);
}
