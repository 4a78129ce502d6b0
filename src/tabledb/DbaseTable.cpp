/*
 * Wraps one .dbf file, read and written through a shapelib DBF handle. open checks the header
 * bytes itself before shapelib sees them. reacquire opens the handle, checks the field layout and
 * builds the TableDef; release closes it so the file can be copied or replaced, and the two are
 * called in pairs. loadDef maps the file's native columns to FieldTypes, and columnOf maps
 * FieldTypes back to native columns when a table is created or a column added. read and write
 * convert a record between its bytes and QVariants, in UTF-8 or Windows-1252 as the file's code
 * page says.
 */
#include "tabledb/DbaseTable.h"

#include "core/Windows1252.h"

#include <QFile>
#include <QFileInfo>

#include <shapefil.h>

#include <cmath>
#include <cstring>

namespace {

// Text columns this wide or wider read back as Memo, and Memo and Guid are written at this width.
constexpr int kWidestText = 254;
constexpr int kNameBytes = 10;
// The width of BigInt, Currency and floating columns; floating columns keep kFractionDigits
// places, as in 20 wide with 8 after the point.
constexpr int kNumberWidth = 20;
constexpr int kFractionDigits = 8;

// The version bytes dBase III to 7, FoxPro and Visual FoxPro write first.
bool isDbaseVersion(unsigned char byte)
{
    switch (byte) {
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x30: case 0x31: case 0x32: case 0x43: case 0x63:
    case 0x83: case 0x8B: case 0x8E: case 0xCB: case 0xF5: case 0xFB:
        return true;
    default:
        return false;
    }
}

// Reads size bytes as a little-endian number starting at at: the bytes 0x10 0x01 give 0x0110,
// which is 272.
quint32 little(const QByteArray &bytes, int at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | quint8(bytes[at + i]);
    return value;
}

// A header that shapelib would trip over is refused before it sees it: a wrong version
// byte, sizes that cannot be, or fewer record bytes than the header promises.
DbStatus checkHeader(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return EngineError(DbError::CannotOpenFile, file);
    const QByteArray header = in.read(32);
    if (header.size() < 32 || !isDbaseVersion(quint8(header[0])))
        return EngineError(DbError::NotADatabase, file);
    // The record count is at offset 4, the header length at 8 and the record length at 10.
    const qint64 records = little(header, 4, 4);
    const qint64 headerBytes = little(header, 8, 2);
    const qint64 recordBytes = little(header, 10, 2);
    if (headerBytes < 33 || recordBytes < 1 || (headerBytes - 1) / 32 < 1)
        return EngineError(DbError::NotADatabase, file);
    // The file must hold the header and every record it promises: 100 records of 50 bytes behind a
    // 97-byte header need at least 5097 bytes.
    if (in.size() < headerBytes || in.size() < headerBytes + records * recordBytes)
        return EngineError(DbError::DatabaseCorrupt, file);
    return std::nullopt;
}

// A field of only spaces and NULs reads as null.
bool isBlank(const char *bytes, int size)
{
    for (int i = 0; i < size; ++i) {
        if (bytes[i] != ' ' && bytes[i] != '\0')
            return false;
    }
    return true;
}

// A number right-aligned in its column, in exponent form when the fixed form is too wide;
// nothing when even that does not fit.
QByteArray numberText(double number, int width, int decimals)
{
    QByteArray text = QByteArray::number(number, 'f', decimals);
    for (int digits = 15; text.size() > width && digits > 0; --digits)
        text = QByteArray::number(number, 'e', digits);
    if (text.size() > width)
        return {};
    return text.rightJustified(width, ' ');
}

} // namespace

DbaseTable::~DbaseTable()
{
    release();
}

// The table is writable only when asked for and when the file allows it; otherwise every field is
// marked not updatable.
DbStatus DbaseTable::open(const QString &file, bool writable, std::unique_ptr<DbaseTable> &table)
{
    if (!QFileInfo::exists(file))
        return EngineError(DbError::FileNotFound, file);
    if (DbStatus status = checkHeader(file))
        return status;
    std::unique_ptr<DbaseTable> opened(new DbaseTable);
    opened->m_file = file;
    opened->m_writable = writable && QFileInfo(file).isWritable();
    if (DbStatus status = opened->reacquire())
        return status;
    table = std::move(opened);
    return std::nullopt;
}

// Does nothing when the handle is already open, so a second call is harmless. The code page stored
// in the file decides between UTF-8 and Windows-1252 for all text.
DbStatus DbaseTable::reacquire()
{
    if (m_handle)
        return std::nullopt;
    const QByteArray name = QFile::encodeName(m_file);
    m_handle = DBFOpen(name.constData(), m_writable ? "rb+" : "rb");
    if (!m_handle)
        return EngineError(DbError::CannotOpenFile, m_file);
    const char *codePage = DBFGetCodePage(m_handle);
    const QString page = codePage ? QString::fromLatin1(codePage).trimmed().toUpper() : QString();
    m_utf8 = page == QLatin1String("UTF-8") || page == QLatin1String("UTF8") || page == QLatin1String("65001");
    // Field descriptors that reach past the record would make every read go astray.
    for (int i = 0; i < DBFGetFieldCount(m_handle); ++i) {
        // Byte 0 of a dBase record is its deletion flag, so a field must start at offset 1 or
        // later and end within the record length.
        if (m_handle->panFieldSize[i] <= 0 || m_handle->panFieldOffset[i] < 1
            || m_handle->panFieldOffset[i] + m_handle->panFieldSize[i] > m_handle->nRecordLength) {
            release();
            return EngineError(DbError::DatabaseCorrupt, m_file);
        }
    }
    loadDef();
    return std::nullopt;
}

void DbaseTable::release()
{
    if (m_handle) {
        DBFClose(m_handle);
        m_handle = nullptr;
    }
}

// Rebuilds the definition together with the lists m_nativeTypes, m_widths and m_decimals, which
// are indexed by column. read and writeValue rely on these matching the handle, so this runs again
// after every column change.
void DbaseTable::loadDef()
{
    m_def = TableDef();
    m_def.name = QFileInfo(m_file).completeBaseName();
    m_nativeTypes.clear();
    m_widths.clear();
    m_decimals.clear();
    const int count = DBFGetFieldCount(m_handle);
    for (int i = 0; i < count; ++i) {
        char name[XBASE_FLDNAME_LEN_READ + 1] = {};
        int width = 0, decimals = 0;
        DBFGetFieldInfo(m_handle, i, name, &width, &decimals);
        const char native = DBFGetNativeFieldType(m_handle, i);
        FieldDef field;
        field.name = decodeText(QByteArray(name));
        switch (native) {
        case 'C':
            // Guid is written as a 254-wide text column as well, so it reads back as Memo.
            if (width >= kWidestText) {
                field.type = FieldType::Memo;
            } else {
                field.type = FieldType::Text;
                field.size = width;
            }
            break;
        case 'N':
        case 'F':
            // Four decimals mean Currency, to match columnOf. A whole-number column 7 wide reads
            // as Long, one 11 wide as Long, and one 12 wide as BigInt.
            if (decimals == 4)
                field.type = FieldType::Currency;
            else if (decimals > 0)
                field.type = FieldType::Double;
            // Whole numbers: the widths written here (3, 6, 11) read back as the type that
            // wrote them, any other as the smallest type that holds every value it can.
            else if (width == 3)
                field.type = FieldType::Byte;
            else if (width <= 4 || width == 6)
                field.type = FieldType::Integer;
            else if (width <= 9 || width == 11)
                field.type = FieldType::Long;
            else
                field.type = FieldType::BigInt;
            break;
        case 'L':
            field.type = FieldType::Boolean;
            break;
        case 'D':
            field.type = FieldType::Date;
            break;
        default:
            // Memo blocks, pictures and the newer binary types live outside what shapelib
            // reads: shown as their raw text, never written.
            field.type = FieldType::Memo;
            field.updatable = false;
            break;
        }
        if (!m_writable)
            field.updatable = false;
        m_def.fields << field;
        m_nativeTypes << native;
        m_widths << width;
        m_decimals << decimals;
    }
}

// An auto-increment field is refused. Single, Double and Decimal all get the same column and read
// back as Double. A Text size outside 1 to 253 gets 254, so it reads back as Memo.
DbResult<DbaseTable::Column> DbaseTable::columnOf(const FieldDef &field)
{
    if (field.isAutoIncrement())
        return EngineError(DbError::InvalidFieldType);
    switch (field.type) {
    case FieldType::Text:
        return Column{'C', field.size > 0 && field.size < kWidestText ? field.size : kWidestText, 0};
    case FieldType::Memo:
    case FieldType::Guid:
        return Column{'C', kWidestText, 0};
    case FieldType::Boolean: return Column{'L', 1, 0};
    case FieldType::Byte: return Column{'N', 3, 0};
    case FieldType::Integer: return Column{'N', 6, 0};
    case FieldType::Long: return Column{'N', 11, 0};
    case FieldType::BigInt: return Column{'N', kNumberWidth, 0};
    case FieldType::Currency: return Column{'N', kNumberWidth, 4};
    case FieldType::Single:
    case FieldType::Double:
    case FieldType::Decimal:
        return Column{'N', kNumberWidth, kFractionDigits};
    case FieldType::Date: return Column{'D', 8, 0};
    default:
        return EngineError(DbError::InvalidFieldType);
    }
}

namespace {

// Column names hold at most ten bytes; a longer name is cut, and two names that become
// the same are refused rather than renamed behind the caller's back.
DbResult<QByteArray> columnName(const QString &name)
{
    QByteArray bytes = EncodeWindows1252(name.trimmed());
    if (bytes.isEmpty())
        return EngineError(DbError::InvalidArgument);
    return bytes.left(kNameBytes);
}

} // namespace

// Every field is checked before the file exists, so a bad definition leaves nothing on disk.
// "CustomerNumber" and "CustomerNumber2" both cut to "CustomerNu" and are refused as defined
// twice. The table is then opened through open, as any existing file would be.
DbStatus DbaseTable::create(const QString &file, const TableDef &def, std::unique_ptr<DbaseTable> &table)
{
    if (def.fields.isEmpty())
        return EngineError(DbError::InvalidArgument);
    QList<QByteArray> names;
    QList<Column> columns;
    for (const FieldDef &field : def.fields) {
        const DbResult<QByteArray> name = columnName(field.name);
        if (!name.ok())
            return *name.error;
        for (const QByteArray &earlier : std::as_const(names)) {
            if (earlier.compare(name.value, Qt::CaseInsensitive) == 0)
                return EngineError(DbError::FieldDefinedTwice, field.name);
        }
        const DbResult<Column> column = columnOf(field);
        if (!column.ok())
            return *column.error;
        names << name.value;
        columns << column.value;
    }
    const QByteArray path = QFile::encodeName(file);
    // Language driver 0x57: Windows ANSI, the code page the text is written in.
    DBFHandle handle = DBFCreateEx(path.constData(), "LDID/87");
    if (!handle)
        return EngineError(DbError::CannotOpenFile, file);
    for (int i = 0; i < names.size(); ++i) {
        if (DBFAddNativeFieldType(handle, names[i].constData(), columns[i].type, columns[i].width, columns[i].decimals) < 0) {
            DBFClose(handle);
            // A file left half-built by a refused column is removed.
            QFile::remove(file);
            return EngineError(DbError::InvalidArgument);
        }
    }
    DBFClose(handle);
    return open(file, true, table);
}

int DbaseTable::recordCount() const
{
    return m_handle ? DBFGetRecordCount(m_handle) : 0;
}

// No handle and a record out of range both count as deleted, so callers can use this single test
// for liveness.
bool DbaseTable::isDeleted(int record) const
{
    return !m_handle || record < 0 || record >= recordCount() || DBFIsRecordDeleted(m_handle, record);
}

// Encodes one character, or one surrogate pair, at a time, and stops before a character whose
// bytes would pass width, so no character is ever cut in half. In UTF-8 at width 3, "aéb" keeps
// "aé", which is 3 bytes.
QByteArray DbaseTable::encodeText(const QString &text, int width) const
{
    QByteArray bytes;
    bytes.reserve(std::min<qsizetype>(width, text.size() * 2));
    for (qsizetype i = 0; i < text.size();) {
        char32_t code = text[i].unicode();
        qsizetype units = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        QByteArray piece;
        if (m_utf8) {
            piece = text.mid(i, units).toUtf8();
        } else {
            const int byte = Windows1252ByteOf(code);
            piece = byte >= 0 ? QByteArray(1, char(byte)) : EncodeWindows1252(text.mid(i, units));
        }
        if (bytes.size() + piece.size() > width)
            break;
        bytes += piece;
        i += units;
    }
    return bytes;
}

QString DbaseTable::decodeText(const QByteArray &bytes) const
{
    if (m_utf8)
        return QString::fromUtf8(bytes);
    // Characters the code page lacks were written as references.
    return DecodeWindows1252References(DecodeWindows1252(bytes));
}

// values is resized to the column count. A blank field, a number starting with '*', or text that
// does not parse reads as null. A logical field other than T, t, Y, y, F, f, N or n reads as null,
// and a date reads as midnight of that day.
DbStatus DbaseTable::read(int record, QList<QVariant> &values) const
{
    if (!m_handle)
        return EngineError(DbError::ObjectClosed);
    // shapelib keeps the last record read; another program may have changed it since.
    // Dropping the stream's buffer too makes the record come from the file itself.
    if (!m_handle->bCurrentRecordModified) {
        m_handle->nCurrentRecord = -1;
        m_handle->sHooks.FFlush(m_handle->fp);
    }
    const char *tuple = record >= 0 && record < recordCount() ? DBFReadTuple(m_handle, record) : nullptr;
    if (!tuple)
        return EngineError(DbError::RecordDeleted);
    const int count = int(m_def.fields.size());
    values.resize(count);
    for (int i = 0; i < count; ++i) {
        const char *bytes = tuple + m_handle->panFieldOffset[i];
        const int width = m_widths[i];
        QVariant &value = values[i];
        value = QVariant();
        if (isBlank(bytes, width))
            continue;
        const FieldDef &field = m_def.fields[i];
        switch (m_nativeTypes[i]) {
        case 'N':
        case 'F': {
            const QByteArray text = QByteArray(bytes, width).trimmed();
            if (text.startsWith('*'))
                break;
            bool ok = false;
            const double number = text.toDouble(&ok);
            if (!ok)
                break;
            // BigInt is parsed from the text itself unless it is in exponent form, so no digit is
            // lost through a double.
            if (field.type == FieldType::Byte || field.type == FieldType::Integer || field.type == FieldType::Long)
                value = QVariant(int(number));
            else if (field.type == FieldType::BigInt)
                value = QVariant(text.contains('e') || text.contains('E') ? qlonglong(number) : text.toLongLong());
            else
                value = QVariant(number);
            break;
        }
        case 'L':
            if (std::strchr("TtYy", bytes[0]))
                value = QVariant(true);
            else if (std::strchr("FfNn", bytes[0]))
                value = QVariant(false);
            break;
        case 'D': {
            const QDate date = QDate::fromString(QString::fromLatin1(bytes, 8), QStringLiteral("yyyyMMdd"));
            if (date.isValid())
                value = QVariant(QDateTime(date, QTime(0, 0)));
            break;
        }
        // Text loses trailing spaces and NULs, the padding that writeValue adds.
        default: {
            qsizetype size = width;
            while (size > 0 && (bytes[size - 1] == ' ' || bytes[size - 1] == '\0'))
                --size;
            value = QVariant(decodeText(QByteArray(bytes, size)));
            break;
        }
        }
    }
    return std::nullopt;
}

DbStatus DbaseTable::writeFailed() const
{
    return EngineError(DbError::DiskError);
}

// A whole-number column gets integer text unless the value is a double, which is rounded through
// numberText: 3.7 in a column 6 wide becomes "     4". A value too wide, such as 1234 in a column
// 3 wide, gives FieldTooSmall.
DbStatus DbaseTable::writeValue(int record, int column, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return DBFWriteNULLAttribute(m_handle, record, column) ? std::nullopt : writeFailed();
    const int width = m_widths[column];
    QByteArray bytes;
    switch (m_nativeTypes[column]) {
    case 'N':
    case 'F':
        if (m_decimals[column] == 0 && value.typeId() != QMetaType::Double)
            bytes = QByteArray::number(value.toLongLong()).rightJustified(width, ' ');
        else
            bytes = numberText(value.toDouble(), width, m_decimals[column]);
        if (bytes.isEmpty() || bytes.size() > width)
            return EngineError(DbError::FieldTooSmall);
        break;
    case 'L':
        bytes = value.toBool() ? "T" : "F";
        break;
    case 'D': {
        const QDate date = value.toDateTime().date();
        // A date outside years 1 to 9999 cannot fit the eight digits yyyyMMdd.
        if (!date.isValid() || date.year() < 1 || date.year() > 9999)
            return EngineError(DbError::ConversionError);
        bytes = date.toString(QStringLiteral("yyyyMMdd")).toLatin1();
        break;
    }
    case 'C':
        bytes = encodeText(value.toString(), width);
        // NUL bytes become spaces, because read takes trailing NULs for padding.
        bytes.replace('\0', ' ');
        break;
    default:
        return EngineError(DbError::FieldNotUpdatable, m_def.fields[column].name);
    }
    // Pads with spaces to exactly the width, truncating anything longer; numbers are already
    // right-aligned.
    bytes = bytes.leftJustified(width, ' ', true);
    return DBFWriteAttributeDirectly(m_handle, record, column, bytes.data()) ? std::nullopt : writeFailed();
}

void DbaseTable::syncRecordCount()
{
    // Rows another program appended since the file was opened are kept: the header this
    // handle writes must not count fewer, and a new row goes after them.
    QFile in(m_file);
    if (!in.open(QIODevice::ReadOnly))
        return;
    const QByteArray header = in.read(8);
    if (header.size() == 8) {
        const int onDisk = int(little(header, 4, 4));
        // The count only grows, and only when no record change is pending in the handle.
        if (onDisk > m_handle->nRecords && !m_handle->bCurrentRecordModified)
            m_handle->nRecords = onDisk;
    }
}

// A record equal to the count means an append, and its place is chosen again after the sync. If
// the handle knew 10 records and the file now holds 12, the new row becomes record 12. Any other
// record must exist and be live. A failure partway leaves the earlier columns written.
DbStatus DbaseTable::write(int record, const QList<int> &columns, const QList<QVariant> &values)
{
    if (!m_handle)
        return EngineError(DbError::ObjectClosed);
    if (!m_writable)
        return EngineError(DbError::ReadOnly);
    const bool append = record == recordCount();
    syncRecordCount();
    if (append)
        record = recordCount();
    const int count = recordCount();
    if (record < 0 || record > count || (record < count && DBFIsRecordDeleted(m_handle, record)))
        return EngineError(DbError::RecordDeleted);
    if (record == count && columns.isEmpty()) {
        // A row without values still takes its place in the file.
        if (!DBFWriteNULLAttribute(m_handle, record, 0))
            return writeFailed();
    }
    for (int i = 0; i < columns.size(); ++i) {
        if (DbStatus status = writeValue(record, columns[i], values.value(i)))
            return status;
    }
    // The header carries the record count: another reader sees the row at once.
    DBFUpdateHeader(m_handle);
    return std::nullopt;
}

DbStatus DbaseTable::markDeleted(int record)
{
    if (!m_writable)
        return EngineError(DbError::ReadOnly);
    // Synced first, so that records appended by another program can be deleted too.
    syncRecordCount();
    // A record already deleted or out of range is refused.
    if (isDeleted(record))
        return EngineError(DbError::RecordDeleted);
    if (!DBFMarkRecordDeleted(m_handle, record, 1))
        return writeFailed();
    DBFUpdateHeader(m_handle);
    return std::nullopt;
}

DbStatus DbaseTable::addColumn(const FieldDef &field)
{
    if (!m_writable)
        return EngineError(DbError::ReadOnly);
    const DbResult<QByteArray> name = columnName(field.name);
    if (!name.ok())
        return *name.error;
    // Compared as the names would be stored: in Windows-1252, cut to ten bytes, ignoring case.
    for (const FieldDef &existing : std::as_const(m_def.fields)) {
        if (EncodeWindows1252(existing.name).left(kNameBytes).compare(name.value, Qt::CaseInsensitive) == 0)
            return EngineError(DbError::FieldDefinedTwice, field.name);
    }
    const DbResult<Column> column = columnOf(field);
    if (!column.ok())
        return *column.error;
    if (DBFAddNativeFieldType(m_handle, name.value.constData(), column.value.type, column.value.width, column.value.decimals) < 0)
        return writeFailed();
    // Reloaded, so that the lists for each column include the new one.
    loadDef();
    return std::nullopt;
}

DbStatus DbaseTable::removeColumn(int column)
{
    if (!m_writable)
        return EngineError(DbError::ReadOnly);
    if (column < 0 || column >= m_def.fields.size())
        return EngineError(DbError::ItemNotFound);
    if (!DBFDeleteField(m_handle, column))
        return writeFailed();
    // Reloaded after the delete, so every column after the removed one moves down one place.
    loadDef();
    return std::nullopt;
}
