#pragma once

#include "tabledb/EngineErrors.h"
#include "tabledb/FieldTypes.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <shapefil.h>

#include <memory>

// One .dbf file through shapelib: its columns as the layer's types and its records by
// number (0-based here; the layer's keys are these numbers plus one).
//
// How the layer's types are kept in the format, which has text, numbers, yes/no and
// dates only:
// - Text(n) is C(n); a wider text (Text 255, Memo, and a GUID's 38 characters fit) is
//   C(254), the widest the format allows, and a C(254) column reads back as Memo. A text
//   longer than its column's bytes is cut after the last whole character that fits; in a
//   Windows-1252 file a character outside the code page is kept as "&#N;", and such a
//   reference is cut whole or not at all.
// - Byte N(3), Integer N(6), Long N(11), BigInt N(20); Currency N(20,4), Single and
//   Double N(20,8) (a number too large for that is written in exponent form); read back
//   by width and decimals, so Single comes back as Double.
// - Yes/no L; Date D, which holds the day only: a time of day is not kept.
// - Binary columns and engine-assigned numbers have no place in the format (3259).
// - An empty text and a null are the same blank field: both read as null.
//
// Text is Windows-1252 unless the file says UTF-8 (a .cpg file naming it); in a 1252
// file "&#N;" of a character the code page lacks reads as that character, so whatever
// the layer wrote reads back as written.
class DbaseTable
{
public:
    ~DbaseTable();

    // 3024 when the file is missing, 3343 when it is no dBase file, 3051 when it cannot
    // be opened for writing.
    static DbStatus open(const QString &file, bool writable, std::unique_ptr<DbaseTable> &table);
    static DbStatus create(const QString &file, const TableDef &def, std::unique_ptr<DbaseTable> &table);
    // The column a field of the layer becomes: native type, width, decimals; 3259 when
    // the format has none.
    struct Column {
        char type;
        int width;
        int decimals;
    };
    static DbResult<Column> columnOf(const FieldDef &field);

    const TableDef &def() const { return m_def; }
    QString file() const { return m_file; }
    bool isWritable() const { return m_writable; }
    int recordCount() const;
    bool isDeleted(int record) const;

    // The values of a record, typed by their columns.
    DbStatus read(int record, QList<QVariant> &values) const;
    // Writes some columns of a record; record == recordCount() appends one (after any
    // another program appended meanwhile: the cursor learns the record from recordCount()).
    DbStatus write(int record, const QList<int> &columns, const QList<QVariant> &values);
    DbStatus markDeleted(int record);
    DbStatus addColumn(const FieldDef &field);
    DbStatus removeColumn(int column);

    // Ends the file's open handle, all changes written, and opens it again (a copy of the
    // file is taken or put back in between).
    void release();
    DbStatus reacquire();

    // Text as the file stores it: encoded, cut to the column's bytes.
    QByteArray encodeText(const QString &text, int width) const;
    QString decodeText(const QByteArray &bytes) const;

private:
    DbaseTable() = default;
    void loadDef();
    DbStatus writeValue(int record, int column, const QVariant &value);
    DbStatus writeFailed() const;
    void syncRecordCount();

    DBFHandle m_handle = nullptr;
    QString m_file;
    TableDef m_def;
    QList<char> m_nativeTypes;
    QList<int> m_widths;
    QList<int> m_decimals;
    bool m_writable = false;
    bool m_utf8 = false;
};
