/*
 * Reads Access files through libmdb and turns their contents into Qt values. JetFile::Open checks
 * the signature and size, opens the handle, sets the name conversion and reads the table catalog;
 * TableNames, Columns and ReadRows then work from that catalog. Columns and ReadRows each open the
 * table definition afresh through openTable, owned by a TableReader that frees it. ReadRows
 * fetches, locates and cracks each row, and fieldValue converts each field while the row's page is
 * still in libmdb's buffer, following long values through readLongValue. Errors come back as text
 * prefixed with the file's path.
 */
#include "tabledb/JetFile.h"

#include "core/Windows1252.h"
#include "tabledb/FieldTypes.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstring>

#include <mdbtools.h>

// Owns the libmdb handle. Destroying a JetFile closes it, including when Open gives up after
// mdb_open.
struct JetFileHandle {
    MdbHandle *mdb = nullptr;
    ~JetFileHandle()
    {
        if (mdb)
            mdb_close(mdb);
    }
};

namespace {

constexpr int kOffsetMask = 0x1fff;
// Upper bound on one memo or OLE value (64 MiB), checked before anything is reserved.
constexpr qint64 kMaxMemoBytes = 64 * 1024 * 1024;

QString fileError(const QString &path, const QString &what)
{
    return QStringLiteral("%1: %2").arg(path, what);
}

bool isJet4OrLater(const MdbHandle *mdb)
{
    return mdb->f->jet_version != MDB_VER_JET3;
}

// Jet 4 texts are UTF-16LE; "compressed" ones start with FF FE and then switch at each
// zero byte between one byte per character (high byte zero) and two. Jet 3 texts are
// code page 1252.
QString decodeText(const MdbHandle *mdb, const unsigned char *bytes, qsizetype size)
{
    if (!isJet4OrLater(mdb))
        return DecodeWindows1252(QByteArray(reinterpret_cast<const char *>(bytes), size));
    if (size >= 2 && bytes[0] == 0xff && bytes[1] == 0xfe) {
        QString text;
        text.reserve(size);
        bool compressed = true;
        for (qsizetype i = 2; i < size;) {
            if (bytes[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                text.append(QChar(bytes[i]));
                ++i;
            } else if (i + 1 < size) {
                text.append(QChar(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8))));
                i += 2;
            } else {
                break;
            }
        }
        return text;
    }
    // Plain UTF-16LE: size / 2 characters, low byte first.
    QString text(size / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < size / 2; ++i)
        text[i] = QChar(static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return text;
}

quint32 le32(const unsigned char *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// The bytes of a memo or OLE value: inline after its 12-byte header, in one row of a
// long-value page, or in a chain of such rows each naming the next. The current page
// buffer stays as it is (libmdb reads the others into its second buffer).
bool readLongValue(MdbHandle *mdb, const unsigned char *header, int size, QByteArray &out, QString &error)
{
    // MDB_MEMO_OVERHEAD is the 12-byte header; a shorter field has no room for the length and the
    // page reference.
    if (size < MDB_MEMO_OVERHEAD) {
        error = QStringLiteral("a long value's header is cut short");
        return false;
    }
    const quint32 word = le32(header);
    const qint64 length = word & 0x3fffffff;
    if (length > kMaxMemoBytes) {
        error = QStringLiteral("a long value is larger than %1 bytes").arg(kMaxMemoBytes);
        return false;
    }
    out.clear();
    if (word & 0x80000000u) {
        out = QByteArray(reinterpret_cast<const char *>(header + MDB_MEMO_OVERHEAD),
                         qMin<qint64>(length, size - MDB_MEMO_OVERHEAD));
        return true;
    }
    const qsizetype pageSize = mdb->fmt->pg_size;
    // The second header word names the first page and row. Its low byte is checked as the row
    // index against the page's row count, and a zero above it ends a chain.
    int pageRow = static_cast<int>(le32(header + 4));
    const bool single = (word & 0x40000000u) != 0;
    if (!single && (word & 0xff000000u) != 0) {
        error = QStringLiteral("a long value has unknown flags");
        return false;
    }
    out.reserve(length);
    // A chain longer than its length allows is a loop in a damaged file.
    for (qint64 hops = 0; out.size() < length; ++hops) {
        // For a length of 100, up to 28 rows (hops 0 to 27) are read before giving up.
        if (hops > length / 4 + 2) {
            error = QStringLiteral("a long value's page chain does not end");
            return false;
        }
        void *buffer = nullptr;
        int start = 0;
        size_t rowSize = 0;
        if (mdb_find_pg_row(mdb, pageRow, &buffer, &start, &rowSize) != 0) {
            error = QStringLiteral("a long value's page cannot be read");
            return false;
        }
        // Only the bits in kOffsetMask are kept as the row's offset within the page.
        start &= kOffsetMask;
        // In a chain, each row starts with 4 bytes naming the next row, which are skipped here; a
        // single-row value has no such link.
        const qsizetype skip = single ? 0 : 4;
        // libmdb reads a page past the end of a cut file as zeros; only a long-value
        // page holding that row is taken.
        const auto *page = static_cast<const unsigned char *>(buffer);
        const int rowCount = page[mdb->fmt->row_count_offset] | page[mdb->fmt->row_count_offset + 1] << 8;
        if (page[0] != MDB_PAGE_DATA || std::memcmp(page + 4, "LVAL", 4) != 0 || (pageRow & 0xff) >= rowCount) {
            error = QStringLiteral("a long value's page is missing");
            return false;
        }
        if (start < 0 || rowSize < size_t(skip) || start + qsizetype(rowSize) > pageSize) {
            error = QStringLiteral("a long value's page is damaged");
            return false;
        }
        const auto *row = page + start;
        // Copies at most what the length still needs, so a last row longer than the remainder adds
        // nothing beyond it.
        out.append(reinterpret_cast<const char *>(row + skip), qMin<qint64>(rowSize - skip, length - out.size()));
        if (single)
            break;
        // The next link is read from the start of this row. A link whose page part is zero ends
        // the chain, and the length check after the loop decides whether enough bytes arrived.
        pageRow = static_cast<int>(le32(row));
        if ((pageRow >> 8) == 0)
            break;
    }
    if (out.size() < length) {
        error = QStringLiteral("a long value ends before its length");
        return false;
    }
    return true;
}

// Money and numeric go to Double, binary and OLE to bytes, and anything unlisted to QString.
QMetaType::Type metaTypeOf(int mdbType)
{
    switch (mdbType) {
    case MDB_BOOL:
        return QMetaType::Bool;
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
    case MDB_COMPLEX:
        return QMetaType::Int;
    case MDB_MONEY:
    case MDB_FLOAT:
    case MDB_DOUBLE:
    case MDB_NUMERIC:
        return QMetaType::Double;
    case MDB_DATETIME:
        return QMetaType::QDateTime;
    case MDB_BINARY:
    case MDB_OLE:
        return QMetaType::QByteArray;
    default:
        return QMetaType::QString;   // text, memo, replication id
    }
}

template <typename T>
T fixedValue(const unsigned char *p)
{
    T value;
    std::memcpy(&value, p, sizeof value);   // little-endian on the platforms we build for
    return value;
}

// Holds the table definition read for one call and frees it when the scope ends, on every return
// path.
struct TableReader {
    MdbTableDef *table = nullptr;
    ~TableReader()
    {
        if (table)
            mdb_free_tabledef(table);
    }
};

// First user table whose name matches regardless of case; system tables are never returned.
MdbCatalogEntry *userTable(MdbHandle *mdb, const QString &name)
{
    if (!mdb->catalog)
        return nullptr;
    for (guint i = 0; i < mdb->catalog->len; ++i) {
        auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(mdb->catalog, i));
        if (entry->object_type == MDB_TABLE && mdb_is_user_table(entry)
            && QString::fromUtf8(entry->object_name).compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return nullptr;
}

bool openTable(MdbHandle *mdb, const QString &path, const QString &name, TableReader &reader, QString *error)
{
    MdbCatalogEntry *entry = userTable(mdb, name);
    if (!entry) {
        if (error)
            *error = fileError(path, QStringLiteral("no table \"%1\"").arg(name));
        return false;
    }
    reader.table = mdb_read_table(entry);
    if (!reader.table || !mdb_read_columns(reader.table)) {
        if (error)
            *error = fileError(path, QStringLiteral("the definition of table \"%1\" cannot be read").arg(name));
        return false;
    }
    return true;
}

// One field of the row libmdb has just fetched into its page buffer.
bool fieldValue(MdbHandle *mdb, const MdbColumn *column, const MdbField &field, QVariant &value, QString &error)
{
    const int type = column->col_type;
    if (type == MDB_BOOL) {
        value = QVariant(!field.is_null);
        return true;
    }
    if (field.is_null) {
        value = QVariant();
        return true;
    }
    const auto *p = static_cast<const unsigned char *>(field.value);
    const int size = field.siz;
    auto need = [&](int bytes) {
        if (size >= bytes && p)
            return true;
        error = QStringLiteral("column \"%1\" holds a value cut short").arg(QString::fromUtf8(column->name));
        return false;
    };
    switch (type) {
    case MDB_BYTE:
        if (!need(1))
            return false;
        value = QVariant(int(p[0]));
        return true;
    case MDB_INT:
        if (!need(2))
            return false;
        value = QVariant(int(fixedValue<qint16>(p)));
        return true;
    case MDB_LONGINT:
    case MDB_COMPLEX:
        if (!need(4))
            return false;
        value = QVariant(int(fixedValue<qint32>(p)));
        return true;
    case MDB_MONEY:
        if (!need(8))
            return false;
        // Money is a 64-bit count of ten-thousandths, so 123456 gives 12.3456.
        value = QVariant(double(fixedValue<qint64>(p)) / 10000.0);
        return true;
    case MDB_FLOAT:
        if (!need(4))
            return false;
        value = QVariant(double(fixedValue<float>(p)));
        return true;
    case MDB_DOUBLE:
        if (!need(8))
            return false;
        value = QVariant(fixedValue<double>(p));
        return true;
    case MDB_DATETIME:
        if (!need(8))
            return false;
        value = QVariant(DateFromDayNumber(fixedValue<double>(p)));
        return true;
    case MDB_NUMERIC: {
        if (!need(17))
            return false;
        // libmdb converts the value from its page buffer at field.start using the column's scale
        // and precision. The result is parsed into a double, and the returned string is freed with
        // g_free.
        char *text = mdb_numeric_to_string(mdb, field.start, column->col_scale, column->col_prec);
        value = QVariant(QString::fromLatin1(text).toDouble());
        g_free(text);
        return true;
    }
    case MDB_REPID: {
        if (!need(16))
            return false;
        // Built from the 16 bytes as three little-endian groups and eight single bytes, then
        // written braced and upper-case, the same form CoerceToField gives Guid columns.
        const QUuid id(fixedValue<quint32>(p), fixedValue<quint16>(p + 4), fixedValue<quint16>(p + 6), p[8], p[9],
                       p[10], p[11], p[12], p[13], p[14], p[15]);
        value = QVariant(id.toString(QUuid::WithBraces).toUpper());
        return true;
    }
    case MDB_BINARY:
        value = QVariant(QByteArray(reinterpret_cast<const char *>(p), size));
        return true;
    case MDB_TEXT:
        value = QVariant(decodeText(mdb, p, size));
        return true;
    case MDB_MEMO:
    case MDB_OLE: {
        QByteArray bytes;
        if (!readLongValue(mdb, p, size, bytes, error)) {
            error = QStringLiteral("column \"%1\": %2").arg(QString::fromUtf8(column->name), error);
            return false;
        }
        if (type == MDB_OLE)
            value = QVariant(bytes);
        else
            value = QVariant(decodeText(mdb, reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size()));
        return true;
    }
    default:
        // Any other type comes out as the hex text of its bytes.
        value = QVariant(QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(p), size).toHex()));
        return true;
    }
}

} // namespace

JetFile::~JetFile() = default;

// Reads 19 bytes and compares bytes 4 to 18 with the two signatures; a shorter or unreadable file
// gives false.
bool JetFile::LooksLikeJet(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4 + 15);
    const QByteArray mark = head.mid(4);
    return mark == "Standard Jet DB" || mark == "Standard ACE DB";
}

std::unique_ptr<JetFile> JetFile::Open(const QString &path, QString *error)
{
    auto fail = [&](const QString &what) {
        if (error)
            *error = fileError(path, what);
        return std::unique_ptr<JetFile>();
    };
    if (!QFile::exists(path))
        return fail(QStringLiteral("the file does not exist"));
    if (!LooksLikeJet(path))
        return fail(QStringLiteral("not an Access database"));
    // libmdb reads the first pages without checking their length: a file shorter than
    // its header page and the catalog's is refused here.
    if (QFileInfo(path).size() < 2 * 2048)
        return fail(QStringLiteral("the file is cut short"));

    std::unique_ptr<JetFile> file(new JetFile);
    file->m_path = path;
    file->m_handle = std::make_unique<JetFileHandle>();
    const QByteArray name = QFile::encodeName(path);
    file->m_handle->mdb = mdb_open(name.constData(), MDB_NOFLAGS);
    MdbHandle *mdb = file->m_handle->mdb;
    if (!mdb)
        return fail(QStringLiteral("not an Access database libmdb can read"));
    // Checked again now that the real page size is known, since the first check assumed 2048-byte
    // pages.
    if (QFileInfo(path).size() < 2 * mdb->fmt->pg_size)
        return fail(QStringLiteral("the file is cut short"));
    // Object and column names come through libmdb's own conversion. UTF-16 rather than
    // its UCS-2 keeps characters beyond the basic plane, and naming the target here
    // keeps a user's MDBICONV setting from changing what we read.
    if (isJet4OrLater(mdb)) {
        // Replaces libmdb's input conversion only when the new one opens, closing the old one
        // first so only one stays open.
        iconv_t in = iconv_open("UTF-8", "UTF-16LE");
        if (in != iconv_t(-1)) {
            if (mdb->iconv_in != iconv_t(-1))
                iconv_close(mdb->iconv_in);
            mdb->iconv_in = in;
        }
    }
    // Every Jet file lists at least its own catalog table; an empty list is a cut file.
    if (!mdb_read_catalog(mdb, MDB_TABLE) || mdb->catalog->len == 0)
        return fail(QStringLiteral("the list of tables cannot be read"));
    return file;
}

QStringList JetFile::TableNames() const
{
    QStringList names;
    MdbHandle *mdb = m_handle->mdb;
    if (!mdb->catalog)
        return names;
    for (guint i = 0; i < mdb->catalog->len; ++i) {
        auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(mdb->catalog, i));
        if (entry->object_type == MDB_TABLE && mdb_is_user_table(entry))
            names << QString::fromUtf8(entry->object_name);
    }
    return names;
}

QList<JetFile::Column> JetFile::Columns(const QString &table, QString *error) const
{
    QList<Column> columns;
    TableReader reader;
    if (!openTable(m_handle->mdb, m_path, table, reader, error))
        return columns;
    const bool wide = isJet4OrLater(m_handle->mdb);
    for (guint i = 0; i < reader.table->num_cols; ++i) {
        auto *column = static_cast<MdbColumn *>(g_ptr_array_index(reader.table->columns, i));
        int size = column->col_size;
        // col_size counts bytes, and Jet 4 text holds two per character, so 100 becomes 50
        // characters.
        if (column->col_type == MDB_TEXT && wide)
            size /= 2;
        columns.append({QString::fromUtf8(column->name), metaTypeOf(column->col_type), size});
    }
    return columns;
}

bool JetFile::ReadRows(const QString &table, const std::function<bool(const QVariantList &)> &row,
                       QString *error) const
{
    MdbHandle *mdb = m_handle->mdb;
    TableReader reader;
    if (!openTable(mdb, m_path, table, reader, error))
        return false;
    MdbTableDef *def = reader.table;
    const unsigned int columnCount = def->num_cols;
    // fields below is a fixed array of MDB_MAX_COLS entries, so a wider table is refused before
    // any row is cracked.
    if (columnCount > MDB_MAX_COLS) {
        if (error)
            *error = fileError(m_path, QStringLiteral("table \"%1\" has too many columns").arg(table));
        return false;
    }
    mdb_rewind_table(def);
    MdbField fields[MDB_MAX_COLS];
    QVariantList values;
    unsigned int count = 0;
    QString problem;
    while (mdb_fetch_row(def)) {
        int start = 0;
        size_t size = 0;
        // cur_row already points past the fetched row, so the row just fetched is located again
        // here. It is then split into fields, which gives fieldValue each field's raw bytes.
        if (mdb_find_row(mdb, static_cast<int>(def->cur_row) - 1, &start, &size) != 0) {
            problem = QStringLiteral("row %1 cannot be found on its page").arg(count + 1);
            break;
        }
        start &= kOffsetMask;
        const int cracked = mdb_crack_row(def, start, size, fields);
        // Fewer fields than columns counts as damage.
        if (cracked < 0 || unsigned(cracked) < columnCount) {
            problem = QStringLiteral("row %1 is damaged").arg(count + 1);
            break;
        }
        // A fresh list for each row; each value lands at its column number, not in the order
        // libmdb returned the fields.
        values = QVariantList(columnCount);
        for (unsigned int i = 0; i < columnCount && problem.isEmpty(); ++i) {
            const MdbField &field = fields[i];
            // colnum indexes both the column list and values, so it is range-checked first.
            if (field.colnum < 0 || unsigned(field.colnum) >= columnCount) {
                problem = QStringLiteral("row %1 is damaged").arg(count + 1);
                break;
            }
            auto *column = static_cast<MdbColumn *>(g_ptr_array_index(def->columns, field.colnum));
            QString why;
            if (!fieldValue(mdb, column, field, values[field.colnum], why))
                problem = QStringLiteral("row %1: %2").arg(count + 1).arg(why);
        }
        if (!problem.isEmpty())
            break;
        ++count;
        // A false from the callback ends the read with false and leaves error untouched; the
        // caller tells that case apart by its own state.
        if (!row(values))
            return false;
    }
    // libmdb ends a scan quietly when a page cannot be read; the row count kept in the
    // table's definition tells a cut file from a finished one.
    if (problem.isEmpty() && count < def->num_rows)
        problem = QStringLiteral("table \"%1\" ends after %2 of its %3 rows").arg(table).arg(count).arg(def->num_rows);
    if (!problem.isEmpty()) {
        if (error)
            *error = fileError(m_path, problem);
        return false;
    }
    return true;
}
