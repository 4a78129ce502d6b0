/*
 * Keeps the service's lasting state in one SQLite database: accounts with hashed passwords and
 * sending caps, jobs, their recipients, subscriber entries and tracking events. A job's recipients
 * arrive packed in one value on the job row (the service's own compressed form, or the archive as
 * received, inline or as a file), and expandJob turns them into recipient rows a bounded number
 * per call, keeping a per-job cursor in m_cursors so the next call goes on where the last stopped.
 * Delivery runs through claimDue, which marks due rows as sending under account caps and admission
 * deferrals, then recordResults, which writes the outcomes; purgeFinished later removes old
 * finished jobs. open must succeed before any other call, since every query uses the named
 * connection it creates, and it starts a WalCheckpointer because it turns SQLite's automatic
 * checkpoint off.
 */
#include "ServiceStore.h"

#include "TrackingLinks.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringEncoder>
#include <QTimeZone>
#include <QUuid>

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

namespace {

// A prepared statement of SQLite's own interface, finalized whichever way its function
// returns.
struct FinalizeStatement
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

} // namespace

// Copies the write-ahead log into the database from a thread and connection of its own.
// SQLite does it inside a commit every few megabytes by itself, and there it held the
// listener for tens of milliseconds at a time while a large job was stored.
class WalCheckpointer
{
public:
    // The path is encoded once here and captured by value, so the thread never touches the
    // caller's QString; run opens a connection of its own from it.
    explicit WalCheckpointer(const QString &path) : m_thread([this, file = QFile::encodeName(path)] { run(file); }) {}
    // Sets the stop flag under the mutex so run cannot miss it between its check and its wait,
    // wakes the thread at once instead of letting it wait out its 250 ms, and joins, so the
    // thread's connection is closed before the object is gone.
    ~WalCheckpointer()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

private:
    // Every 250 ms, or sooner when woken, runs one passive checkpoint on a private connection. If
    // the file cannot be opened the thread just ends and no checkpoints happen; sqlite3_close is
    // called anyway because sqlite3_open_v2 can hand back a handle even when it fails.
    void run(const QByteArray &file)
    {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return;
        }
        // A locked database is waited on for up to a second instead of failing at once.
        sqlite3_busy_timeout(db, 1000);
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            // A timed wait, so a checkpoint runs every 250 ms even with no notify; a spurious
            // wakeup only means one more checkpoint.
            m_wake.wait_for(lock, std::chrono::milliseconds(250));
            if (m_stop)
                break;
            // The mutex is released during the checkpoint, so the destructor can set m_stop
            // without waiting for the checkpoint to end.
            lock.unlock();
            // Passive: neither readers nor the writer wait for it.
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            lock.lock();
        }
        lock.unlock();
        sqlite3_close(db);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;   // last: it starts once the rest is ready
};

namespace {

// The UTC month as yyyy-MM text, the form sent_month holds; a stored month that differs means its
// sent_count belongs to an earlier month.
QString currentMonth()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM"));
}

// Encodes a string list as a compact JSON array, the stored form of field_names and field_values.
QString valuesText(const QStringList &values)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact));
}

// Reads valuesText's form back; text that is not a JSON array gives an empty list, and an element
// that is not a string becomes an empty string.
QStringList valuesOf(const QString &text)
{
    QStringList out;
    for (const auto &v : QJsonDocument::fromJson(text.toUtf8()).array())
        out.append(v.toString());
    return out;
}

// Reads a row selected with kAccountColumns, in that column order. A count stored for an earlier
// month reads as 0, so the monthly figure resets without a write; countSent makes the same reset
// in the database when it next adds.
Account accountFrom(const QSqlQuery &q)
{
    Account a;
    a.user = q.value(0).toString();
    a.email = q.value(1).toString();
    a.maxMails = q.value(2).toLongLong();
    a.maxSize = q.value(3).toLongLong();
    a.sentThisMonth = q.value(4).toString() == currentMonth() ? q.value(5).toLongLong() : 0;
    a.homeServer = q.value(6).toString();
    a.maxPerHour = q.value(7).toLongLong();
    a.maxPerDay = q.value(8).toLongLong();
    a.verp = q.value(9).toInt() != 0;
    return a;
}

// The three COALESCE columns were added by addColumnIfMissing and are NULL in rows of older data
// files; they read as 0.
const char kAccountColumns[] = "user, email, max_mails, max_size, sent_month, sent_count, home_server, "
                               "COALESCE(max_per_hour, 0), COALESCE(max_per_day, 0), COALESCE(verp, 0)";

// Column order follows kRecipientColumns; finished stays an invalid QDateTime when the column is
// NULL.
RecipientRow recipientFrom(const QSqlQuery &q)
{
    RecipientRow r;
    r.jobId = q.value(0).toLongLong();
    r.seq = q.value(1).toLongLong();
    r.address = q.value(2).toString();
    r.values = valuesOf(q.value(3).toString());
    r.state = RecipientState(q.value(4).toInt());
    r.code = q.value(5).toString();
    r.text = q.value(6).toString();
    if (!q.value(7).isNull())
        r.finished = QDateTime::fromSecsSinceEpoch(q.value(7).toLongLong(), Qt::UTC);
    r.attempts = q.value(8).toInt();
    r.trackingId = q.value(9).toString();
    r.opens = q.value(10).toLongLong();
    r.clicks = q.value(11).toLongLong();
    return r;
}

const char kRecipientColumns[] = "job_id, seq, address, field_values, state, code, text, finished, attempts, "
                                 "tracking_id, opens, clicks";

// "?, ?, ?" for a list of job IDs bound one by one.
QString placeholders(qsizetype count)
{
    // A count of 0 gives an empty string, which would make "IN ()"; rowsOverJobs and summary
    // return before building a query for no jobs.
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(QStringLiteral(", "));
}

// The rows of a query over a set of jobs: "%1" in sql takes the jobs' placeholders, the ids
// are bound first and then the values that follow; each row becomes one item.
template <typename Row, typename RowOf>
QList<Row> rowsOverJobs(const QString &connection, const QString &sql, const QList<qint64> &jobIds,
                        const QVariantList &after, RowOf rowOf)
{
    QList<Row> out;
    // No jobs gives no rows without a query, which also keeps an empty IN list out of the SQL.
    if (jobIds.isEmpty())
        return out;
    QSqlQuery q(QSqlDatabase::database(connection));
    q.setForwardOnly(true);
    // Only ? marks are put into the SQL text; every id and value is bound.
    q.prepare(sql.arg(placeholders(jobIds.size())));
    for (qint64 id : jobIds)
        q.addBindValue(id);
    for (const QVariant &value : after)
        q.addBindValue(value);
    // A failing query gives an empty list, the same as no matching rows, and no error is recorded.
    if (q.exec())
        while (q.next())
            out.append(rowOf(q));
    return out;
}

// The packed recipients: a version byte, then compressed (zlib, as qCompress writes it)
// the count and for each recipient its due time (seconds, as the difference to the one
// before it), its address and its values, every string as UTF-8 after its length.
// Numbers are variable-length (7 bits a byte). The fastest compression pays for itself
// several times over in the bytes the accepting transaction need not write and sync.
constexpr char kPackVersion = 1;
// Or, for a job that came as an archive, a second version byte and the archive as it
// came: already compressed, it is stored at once and read again when it is expanded,
// with the due times worked out from the job's schedule and the time it was accepted.
constexpr char kArchiveVersion = 2;
// Or a third byte and the name of the archive's file in the archive folder, for an
// archive too large to keep in the database.
constexpr char kArchiveFileVersion = 3;

// Low 7 bits first, the high bit set on every byte but the last. Example: 300 (0x12C) is written
// as 0xAC then 0x02.
void putNumber(QByteArray &out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char(value | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

// Maps signed to unsigned so that small negative differences stay short: 0→0, -1→1, 1→2, -2→3.
// value >> 63 is all ones for a negative value and zero otherwise.
quint64 zigzag(qint64 value)
{
    return (quint64(value) << 1) ^ quint64(value >> 63);
}

// The inverse of zigzag: 3 gives (3 >> 1) ^ -1, that is 1 ^ -1, which is -2.
qint64 unzigzag(quint64 value)
{
    return qint64(value >> 1) ^ -qint64(value & 1);
}

void putString(QByteArray &out, QStringView text, QStringEncoder &utf8)
{
    // Encoded straight into place behind a one-byte length, moved in the rare case the
    // length needs more.
    const qsizetype at = out.size();
    // requiredSpace is an upper bound on the encoded size, so the buffer is grown to it first and
    // cut to the real length afterwards.
    const qsizetype room = utf8.requiredSpace(text.size());
    // Capacity at least doubles, so appending many strings costs amortized linear time instead of
    // a reallocation per string.
    if (at + 1 + room > out.capacity())
        out.reserve(std::max(out.capacity() * 2, at + 1 + room));
    out.resize(at + 1 + room);
    char *begin = out.data() + at + 1;
    // appendToBuffer returns the end of what it wrote; the difference is the real byte count.
    const qsizetype length = utf8.appendToBuffer(begin, text) - begin;
    // A length below 128 fits the single byte kept for it, and nothing has to move.
    if (length < 0x80) {
        out[at] = char(length);
        out.resize(at + 1 + length);
        return;
    }
    // Otherwise the length takes two or more bytes (200 becomes 0xC8 0x01), so the text is moved
    // forward by the prefix size minus one; memmove because source and destination overlap.
    QByteArray prefix;
    putNumber(prefix, quint64(length));
    // Resized before the move so the larger size exists; the bytes already written survive any
    // reallocation resize makes.
    out.resize(at + prefix.size() + length);
    std::memmove(out.data() + at + prefix.size(), out.constData() + at + 1, size_t(length));
    std::memcpy(out.data() + at, prefix.constData(), size_t(prefix.size()));
}

// Reads the packed form; every step fails rather than reading past the end.
struct PackReader
{
    // The next byte to read and one past the last; p only moves forward and never passes end.
    const char *p;
    const char *end;

    // Reads putNumber's form. Fails when the data ends before a byte without the high bit, or
    // after ten bytes (shift goes 0, 7, … 63 and then stops), so a run of continuation bytes can
    // neither loop on nor shift past 64 bits.
    bool number(quint64 &value)
    {
        value = 0;
        for (int shift = 0; shift < 64 && p < end; shift += 7) {
            const auto byte = quint8(*p++);
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return false;
    }

    // Reads a length and returns a pointer into the data, copying nothing; a length above the
    // bytes left fails, so text up to text + length always lies inside the buffer.
    bool string(const char *&text, qsizetype &length)
    {
        quint64 n = 0;
        if (!number(n) || n > quint64(end - p))
            return false;
        text = p;
        length = qsizetype(n);
        p += n;
        return true;
    }
};

// A recipient as it is read from the packed form, its strings pointing into it.
struct PackedRecipient
{
    // Seconds since the epoch.
    qint64 due = 0;
    // Points into the packed data (PackSource) or into addressBytes (ArchiveSource); valid only
    // until the next read.
    const char *address = nullptr;
    qsizetype addressLength = 0;
    QByteArray valuesJson;   // as valuesText() writes them
    QByteArray addressBytes;   // holds the address when it is not read from packed data
};

void appendJsonString(QByteArray &out, const char *text, qsizetype length)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    for (qsizetype i = 0; i < length; ++i) {
        const auto c = quint8(text[i]);
        if (c == '"' || c == '\\') {
            out.append('\\');
            out.append(char(c));
        } else if (c < 0x20) {
            const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(escaped, sizeof escaped);
        } else {
            out.append(char(c));   // UTF-8 beyond ASCII needs no escape in JSON
        }
    }
    out.append('"');
}

// The next recipient; due carries the previous recipient's due time in and this one's out.
bool readRecipient(PackReader &in, PackedRecipient &r)
{
    // Per recipient: the zigzag due difference, the address string, the value count, then that
    // many strings. Any short read fails the whole step, and r may be partly changed by then.
    quint64 delta = 0, values = 0;
    if (!in.number(delta) || !in.string(r.address, r.addressLength) || !in.number(values))
        return false;
    // Example: a previous due time of 1000 and a packed delta of 3 (zigzag of -2) give 998.
    r.due += unzigzag(delta);
    // The values go straight into JSON text, the form they are stored in, with no QStringList in
    // between.
    r.valuesJson.clear();
    r.valuesJson.append('[');
    for (quint64 v = 0; v < values; ++v) {
        const char *text = nullptr;
        qsizetype length = 0;
        if (!in.string(text, length))
            return false;
        if (v)
            r.valuesJson.append(',');
        appendJsonString(r.valuesJson, text, length);
    }
    r.valuesJson.append(']');
    return true;
}

// The QSQLITE driver hands out its handle as a QVariant of type "sqlite3*"; any other driver, or
// no handle, gives nullptr, which expandJob reports as an error.
sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    const QVariant handle = db.driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3 *const *>(handle.constData());
    return nullptr;
}

} // namespace

namespace {

// The count and every recipient, uncompressed, in the packed layout.
QByteArray serializeRecipients(const RecipientList &list, const DeliverySchedule &when, const QDateTime &now)
{
    const qsizetype count = list.recipients.size();
    QByteArray data;
    // A guess of 64 bytes per recipient to save reallocations; putString grows the buffer further
    // when needed.
    data.reserve(16 + count * 64);
    putNumber(data, quint64(count));
    // Stateless: each string is encoded on its own, with nothing carried over from the previous
    // one.
    QStringEncoder utf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    // The first difference is taken from 0, so it holds the whole first due time; PackSource
    // starts from 0 as well.
    qint64 previous = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const JobRecipient &r = list.recipients[i];
        // The due time for place i of count, from the schedule as of now; worked out once here, so
        // expanding a packed list needs no schedule.
        const qint64 due = when.dueTime(i, count, now).toSecsSinceEpoch();
        putNumber(data, zigzag(due - previous));
        previous = due;
        putString(data, r.address, utf8);
        putNumber(data, quint64(r.values.size()));
        for (const QString &v : r.values)
            putString(data, v, utf8);
    }
    return data;
}

} // namespace

namespace {

// One read's result: a recipient, the regular end, or data that cannot be read, on which expandJob
// marks the job unreadable.
enum class SourceStep { Recipient, End, Error };

} // namespace

// The recipients of one packed job read in order, one per call of next; expandJob keeps one in its
// cursor between calls through a shared_ptr.
class PackedSource
{
public:
    virtual ~PackedSource() = default;
    virtual SourceStep next(PackedRecipient &r) = 0;
};

namespace {

// Recipients packed by the service itself.
class PackSource : public PackedSource
{
public:
    // m_data is declared before m_in, so it is moved in before m_in takes pointers into it, and
    // the QByteArray owns the bytes those pointers use. Data too short even for the count makes
    // every next an Error.
    explicit PackSource(QByteArray data) : m_data(std::move(data)), m_in{m_data.constData(), m_data.constData() + m_data.size()}
    {
        m_valid = m_in.number(m_count);
    }
    // Gives End after exactly the packed count, even if bytes are left; data that runs out before
    // the count gives Error.
    SourceStep next(PackedRecipient &r) override
    {
        if (!m_valid)
            return SourceStep::Error;
        if (m_read == m_count)
            return SourceStep::End;
        r.due = m_due;   // due times are packed as differences
        if (!readRecipient(m_in, r))
            return SourceStep::Error;
        // Kept here too, since the caller may change or reuse r between calls.
        m_due = r.due;
        ++m_read;
        return SourceStep::Recipient;
    }

private:
    QByteArray m_data;
    PackReader m_in;
    quint64 m_count = 0;
    quint64 m_read = 0;
    qint64 m_due = 0;
    bool m_valid = false;
};

// Recipients read from the archive a job came in, a block at a time, each due as the
// job's schedule says for its place in the list.
class ArchiveSource : public PackedSource
{
public:
    // count is the list's length as dueTime takes it; while expandJob is still counting it passes
    // 1, and those due times are thrown away.
    ArchiveSource(std::unique_ptr<QIODevice> archive, const DeliverySchedule &when, const QDateTime &accepted, qint64 count)
        : m_reader(std::move(archive), std::numeric_limits<qint64>::max() - 1), m_when(when), m_accepted(accepted),
          m_count(count)
    {
    }
    // Must succeed before next is called; expandJob treats a failure as unreadable data.
    bool open() { return m_reader.open(nullptr); }
    SourceStep next(PackedRecipient &r) override
    {
        switch (m_reader.next(&m_address, &m_values)) {
        case TransmitArchiveReader::Step::End:
            return SourceStep::End;
        case TransmitArchiveReader::Step::Error:
            return SourceStep::Error;
        case TransmitArchiveReader::Step::Recipient:
            break;
        }
        // Due by place in the list, from the schedule and the acceptance time, so a resumed
        // expansion gets the same times as a single pass would.
        r.due = m_when.dueTime(m_index++, m_count, m_accepted).toSecsSinceEpoch();
        // The address is kept as UTF-8 in r.addressBytes so that r.address stays valid until the
        // next call, as with PackSource.
        r.addressBytes = m_address.toUtf8();
        r.address = r.addressBytes.constData();
        r.addressLength = r.addressBytes.size();
        r.valuesJson.clear();
        r.valuesJson.append('[');
        for (qsizetype v = 0; v < m_values.size(); ++v) {
            if (v)
                r.valuesJson.append(',');
            const QByteArray utf8 = m_values[v].toUtf8();
            appendJsonString(r.valuesJson, utf8.constData(), utf8.size());
        }
        r.valuesJson.append(']');
        return SourceStep::Recipient;
    }

private:
    TransmitArchiveReader m_reader;
    DeliverySchedule m_when;
    QDateTime m_accepted;
    qint64 m_count;
    qint64 m_index = 0;
    QString m_address;
    QStringList m_values;
};

} // namespace

// The version byte comes before the compressed data, and level 1 is zlib's fastest; expandJob
// strips that byte before qUncompress.
PackedRecipients PackedRecipients::pack(const RecipientList &list, const DeliverySchedule &when, const QDateTime &now)
{
    PackedRecipients out;
    out.fieldNames = list.fieldNames;
    out.count = list.recipients.size();
    out.data = kPackVersion + qCompress(serializeRecipients(list, when, now), 1);
    return out;
}

// Only the file name follows the version byte; expandJob finds the file in the archive folder and
// removes it once all rows exist, and removeUnownedArchives removes files no job names.
PackedRecipients PackedRecipients::fromArchiveFile(const QString &fileName, const QStringList &fieldNames, qint64 count)
{
    PackedRecipients out;
    out.fieldNames = fieldNames;
    out.count = count;
    out.data = kArchiveFileVersion + QFile::encodeName(fileName);
    return out;
}

// The count is taken from list.count here, while pack takes list.recipients.size().
PackedRecipients PackedRecipients::fromArchive(const QByteArray &archive, const RecipientList &list)
{
    PackedRecipients out;
    out.fieldNames = list.fieldNames;
    out.count = list.count;
    out.data = kArchiveVersion + archive;
    return out;
}

// Each store gets its own connection name from a fresh UUID, so several stores in one process
// never share a Qt connection. sodium_init must succeed before any hashing or random call below; a
// failure aborts the process.
ServiceStore::ServiceStore()
    : m_connection(QStringLiteral("skyvernd-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    if (sodium_init() < 0)
        qFatal("libsodium cannot be initialised");
}

// The QSqlDatabase copy must be gone before removeDatabase, hence the inner scope; Qt warns about
// a connection still in use otherwise.
ServiceStore::~ServiceStore()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool ServiceStore::exec(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (q.exec(sql))
        return true;
    m_lastError = q.lastError().text();
    return false;
}

bool ServiceStore::addColumnIfMissing(const QString &table, const QString &column, const QString &type)
{
    // A data file from before the column was added gets it; its rows hold NULL there.
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
        m_lastError = q.lastError().text();
        return false;
    }
    // Column 1 of table_info is the column's name; a column already there means nothing to do, so
    // every open can run the whole list of upgrades.
    while (q.next())
        if (q.value(1).toString() == column)
            return true;
    return exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, column, type));
}

// Schema creation and upgrades run in this order on every open, and && stops at the first failure,
// whose text is in m_lastError. Tables, columns and indexes are only ever added, so an older data
// file opens and gains what it lacks.
bool ServiceStore::open(const QString &path, QString *error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    // A lock held by another connection, such as the checkpointer's, is waited on for up to 5000
    // ms before an error.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    // synchronous=FULL syncs every commit; expandJob lowers it to NORMAL for its own transactions
    // and sets it back.
    const bool ok = db.open()
        && exec(QStringLiteral("PRAGMA journal_mode=WAL"))
        && exec(QStringLiteral("PRAGMA synchronous=FULL"))
        // The log is copied into the database by the checkpointer's thread, not in a commit.
        && exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS accounts (user TEXT PRIMARY KEY COLLATE NOCASE, "
                               "email TEXT NOT NULL, pwhash TEXT NOT NULL, max_mails INTEGER NOT NULL, "
                               "max_size INTEGER NOT NULL, sent_month TEXT, sent_count INTEGER DEFAULT 0, "
                               "home_server TEXT DEFAULT '')"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                               "user TEXT NOT NULL, logfile TEXT, name TEXT, message TEXT, field_names TEXT, "
                               "schedule TEXT, is_test INTEGER, created INTEGER)"))
        && exec(QStringLiteral("CREATE INDEX IF NOT EXISTS jobs_logfile ON jobs(user, logfile)"))
        && addColumnIfMissing(QStringLiteral("jobs"), QStringLiteral("packed_recipients"), QStringLiteral("BLOB"))
        && exec(QStringLiteral("CREATE INDEX IF NOT EXISTS jobs_packed ON jobs(id) WHERE packed_recipients IS NOT NULL"))
        && addColumnIfMissing(QStringLiteral("jobs"), QStringLiteral("job_name"), QStringLiteral("TEXT"))
        && addColumnIfMissing(QStringLiteral("jobs"), QStringLiteral("recipient_count"), QStringLiteral("INTEGER"))
        && exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS jobs_name ON jobs(user, job_name) WHERE job_name IS NOT NULL"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS recipients (job_id INTEGER NOT NULL, seq INTEGER NOT NULL, "
                               "address TEXT, field_values TEXT, due INTEGER, state INTEGER DEFAULT 0, code TEXT, "
                               "text TEXT, finished INTEGER, attempts INTEGER DEFAULT 0, PRIMARY KEY(job_id, seq))"))
        && exec(QStringLiteral("CREATE INDEX IF NOT EXISTS recipients_due ON recipients(state, due)"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS subscribers (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                               "user TEXT NOT NULL, received INTEGER, ip TEXT, subject TEXT, text TEXT, "
                               "retrieved INTEGER DEFAULT 0)"))
        && addColumnIfMissing(QStringLiteral("jobs"), QStringLiteral("canceled"), QStringLiteral("INTEGER"))
        && addColumnIfMissing(QStringLiteral("recipients"), QStringLiteral("tracking_id"), QStringLiteral("TEXT"))
        && addColumnIfMissing(QStringLiteral("recipients"), QStringLiteral("opens"), QStringLiteral("INTEGER DEFAULT 0"))
        && addColumnIfMissing(QStringLiteral("recipients"), QStringLiteral("clicks"), QStringLiteral("INTEGER DEFAULT 0"))
        && exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS recipients_tracking ON recipients(tracking_id) "
                               "WHERE tracking_id IS NOT NULL"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS tracking_events (job_id INTEGER NOT NULL, seq INTEGER NOT NULL, "
                               "kind INTEGER NOT NULL, link INTEGER, at INTEGER NOT NULL)"))
        && exec(QStringLiteral("CREATE INDEX IF NOT EXISTS tracking_events_job ON tracking_events(job_id, kind)"))
        && addColumnIfMissing(QStringLiteral("accounts"), QStringLiteral("max_per_hour"), QStringLiteral("INTEGER DEFAULT 0"))
        && addColumnIfMissing(QStringLiteral("accounts"), QStringLiteral("max_per_day"), QStringLiteral("INTEGER DEFAULT 0"))
        && addColumnIfMissing(QStringLiteral("accounts"), QStringLiteral("verp"), QStringLiteral("INTEGER DEFAULT 0"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS sending_counts (user TEXT NOT NULL COLLATE NOCASE, "
                               "kind INTEGER NOT NULL, period INTEGER NOT NULL, count INTEGER NOT NULL, "
                               "PRIMARY KEY(user, kind, period))"));
    // m_lastError is preferred because exec put the failing statement's error there; when only
    // db.open failed it is empty and the driver's error is used.
    if (!ok && error)
        *error = m_lastError.isEmpty() ? db.lastError().text() : m_lastError;
    // Set even when opening fails: archive files live in a folder named archives beside the
    // database file.
    m_archiveFolder = QFileInfo(path).absolutePath() + QStringLiteral("/archives");
    // Started only after WAL mode and wal_autocheckpoint=0 are in place; without it nothing copies
    // the log into the database while the service runs.
    if (ok)
        m_checkpointer = std::make_unique<WalCheckpointer>(path);
    return ok;
}

// Deletes each file in the archive folder whose name no job row holds in a version-3 packed value.
void ServiceStore::removeUnownedArchives()
{
    if (QFileInfo::exists(m_archiveFolder)) {
        QSet<QString> owned;
        QSqlQuery q(QSqlDatabase::database(m_connection));
        // x'03' is kArchiveFileVersion; the name after that first byte is decoded the same way
        // fromArchiveFile encoded it.
        if (q.exec(QStringLiteral("SELECT packed_recipients FROM jobs WHERE packed_recipients IS NOT NULL "
                                  "AND substr(packed_recipients, 1, 1) = x'03'")))
            while (q.next())
                owned.insert(QFile::decodeName(q.value(0).toByteArray().mid(1)));
        for (const QString &name : QDir(m_archiveFolder).entryList(QDir::Files))
            if (!owned.contains(name))
                QFile::remove(m_archiveFolder + QLatin1Char('/') + name);
    }
}

// crypto_pwhash_str with libsodium's interactive limits writes a string that holds its own salt
// and parameters, so verifyPassword needs nothing else. An empty result means hashing failed,
// which callers turn into an error.
QString ServiceStore::hashPassword(const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, utf8.constData(), quint64(utf8.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return QString::fromLatin1(hash);
}

// randombytes_uniform picks each character without modulo bias; sizeof alphabet - 1 leaves out the
// terminating NUL. A failed sodium_init, or a length of 0 or less, gives an empty string.
QString ServiceStore::generatePassword(int length)
{
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    if (sodium_init() < 0)
        return {};
    QString out;
    for (int i = 0; i < length; ++i)
        out.append(QLatin1Char(alphabet[randombytes_uniform(sizeof alphabet - 1)]));
    return out;
}

bool ServiceStore::verifyPassword(const QString &hash, const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    // The stored hash string is ASCII, hence toLatin1.
    const auto verify = [&utf8](const QString &against) {
        return crypto_pwhash_str_verify(against.toLatin1().constData(), utf8.constData(), quint64(utf8.size())) == 0;
    };
    if (hash.isEmpty()) {
        // A missing account takes as long to refuse as a wrong password. The decoy is made
        // when first needed, so that a real login never waits for it.
        static const QString decoy = hashPassword(QUuid::createUuid().toString());
        // The result is thrown away; only the time the check takes matters.
        verify(decoy);
        return false;
    }
    return verify(hash);
}

// The hash is made before the insert, so a password that cannot be hashed leaves no row. The
// monthly count starts at 0 for the current month, and a second account whose name differs only in
// case fails on the NOCASE primary key.
bool ServiceStore::addAccount(const Account &account, const QString &password)
{
    const QString hash = hashPassword(password);
    if (hash.isEmpty()) {
        m_lastError = QStringLiteral("The password could not be hashed.");
        return false;
    }
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT INTO accounts (user, email, pwhash, max_mails, max_size, sent_month, sent_count, "
                             "home_server, max_per_hour, max_per_day, verp) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?)"));
    q.addBindValue(account.user);
    q.addBindValue(account.email);
    q.addBindValue(hash);
    q.addBindValue(account.maxMails);
    q.addBindValue(account.maxSize);
    q.addBindValue(currentMonth());
    q.addBindValue(account.homeServer);
    q.addBindValue(account.maxPerHour);
    q.addBindValue(account.maxPerDay);
    q.addBindValue(account.verp ? 1 : 0);
    if (q.exec())
        return true;
    m_lastError = q.lastError().text();
    return false;
}

// Changes everything but the password and the monthly count; exactly one row must change, and when
// the statement ran but matched no user the error is "No such account.".
bool ServiceStore::updateAccount(const Account &account)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("UPDATE accounts SET email = ?, max_mails = ?, max_size = ?, home_server = ?, max_per_hour = ?, "
                             "max_per_day = ?, verp = ? WHERE user = ?"));
    q.addBindValue(account.email);
    q.addBindValue(account.maxMails);
    q.addBindValue(account.maxSize);
    q.addBindValue(account.homeServer);
    q.addBindValue(account.maxPerHour);
    q.addBindValue(account.maxPerDay);
    q.addBindValue(account.verp ? 1 : 0);
    q.addBindValue(account.user);
    if (q.exec() && q.numRowsAffected() == 1)
        return true;
    m_lastError = q.lastError().isValid() ? q.lastError().text() : QStringLiteral("No such account.");
    return false;
}

bool ServiceStore::setPassword(const QString &user, const QString &password)
{
    const QString hash = hashPassword(password);
    if (hash.isEmpty()) {
        m_lastError = QStringLiteral("The password could not be hashed.");
        return false;
    }
    return setPasswordHash(user, hash);
}

bool ServiceStore::setPasswordHash(const QString &user, const QString &hash)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("UPDATE accounts SET pwhash = ? WHERE user = ?"));
    q.addBindValue(hash);
    q.addBindValue(user);
    // An empty hash is refused without running the update.
    if (!hash.isEmpty() && q.exec() && q.numRowsAffected() == 1)
        return true;
    m_lastError = q.lastError().isValid() ? q.lastError().text() : QStringLiteral("No such account.");
    return false;
}

// Only the account row goes; its jobs and recipients stay.
bool ServiceStore::removeAccount(const QString &user)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("DELETE FROM accounts WHERE user = ?"));
    q.addBindValue(user);
    if (q.exec() && q.numRowsAffected() == 1)
        return true;
    m_lastError = q.lastError().isValid() ? q.lastError().text() : QStringLiteral("No such account.");
    return false;
}

// The name matches without regard to case through the column's NOCASE collation.
std::optional<Account> ServiceStore::account(const QString &user)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT %1 FROM accounts WHERE user = ?").arg(QLatin1String(kAccountColumns)));
    q.addBindValue(user);
    if (q.exec() && q.next())
        return accountFrom(q);
    return std::nullopt;
}

QList<Account> ServiceStore::accounts()
{
    QList<Account> out;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (q.exec(QStringLiteral("SELECT %1 FROM accounts ORDER BY user").arg(QLatin1String(kAccountColumns))))
        while (q.next())
            out.append(accountFrom(q));
    return out;
}

// An empty name or a missing account gives an empty string, which verifyPassword answers as a
// missing account after its decoy check.
QString ServiceStore::passwordHash(const QString &user)
{
    if (user.isEmpty())
        return {};
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT pwhash FROM accounts WHERE user = ?"));
    q.addBindValue(user);
    return q.exec() && q.next() ? q.value(0).toString() : QString();
}

// Adds to this month's total in one statement: the CASE starts from 0 when the stored month
// differs, and the month is then set to the current one. Example: 500 stored for last month plus a
// count of 20 gives 20. A name that matches no account still returns true.
bool ServiceStore::countSent(const QString &user, qint64 count)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("UPDATE accounts SET sent_count = CASE WHEN sent_month = ? THEN sent_count ELSE 0 END + ?, "
                             "sent_month = ? WHERE user = ?"));
    q.addBindValue(currentMonth());
    q.addBindValue(count);
    q.addBindValue(currentMonth());
    q.addBindValue(user);
    if (q.exec())
        return true;
    m_lastError = q.lastError().text();
    return false;
}

// Packs the list with due times worked out now, so this job's rows too come from a packed value
// later.
qint64 ServiceStore::addJob(const NewJob &job, const RecipientList &recipients)
{
    return addJob(job, PackedRecipients::pack(recipients, job.when, QDateTime::currentDateTimeUtc()));
}

// Inserts the job with its recipients still packed, names a missing logfile SV followed by the id,
// and charges the count to the account's month, all in one transaction, so a failure leaves
// neither the job nor the charge. Returns the new id, or 0 on any failure.
qint64 ServiceStore::addJob(const NewJob &job, const PackedRecipients &recipients)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!db.transaction()) {
        m_lastError = db.lastError().text();
        return 0;
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO jobs (user, logfile, name, message, field_names, schedule, is_test, created, "
                             "packed_recipients, job_name, recipient_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(job.user);
    q.addBindValue(job.logfile);
    q.addBindValue(job.name);
    q.addBindValue(job.message);
    q.addBindValue(valuesText(recipients.fieldNames));
    q.addBindValue(job.schedule);
    q.addBindValue(job.isTest ? 1 : 0);
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    q.addBindValue(recipients.data);
    // An empty job name is stored as NULL, which the partial unique index jobs_name leaves out:
    // any number of unnamed jobs may exist, while a name is unique per user.
    q.addBindValue(job.jobName.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(job.jobName));
    q.addBindValue(recipients.count);
    if (!q.exec()) {
        m_lastError = q.lastError().text();
        db.rollback();
        return 0;
    }
    // AUTOINCREMENT ids start at 1, so 0 is free to mean failure.
    const qint64 id = q.lastInsertId().toLongLong();
    // The default logfile is made from the id, which exists only after the insert.
    if (job.logfile.isEmpty()) {
        QSqlQuery u(db);
        u.prepare(QStringLiteral("UPDATE jobs SET logfile = ? WHERE id = ?"));
        u.addBindValue(QStringLiteral("SV%1").arg(id));
        u.addBindValue(id);
        u.exec();
    }
    // countSent has already put its error in m_lastError.
    if (job.countSent && !countSent(job.user, recipients.count)) {
        db.rollback();
        return 0;
    }
    if (!db.commit()) {
        m_lastError = db.lastError().text();
        db.rollback();
        return 0;
    }
    return id;
}

// True while the job has recipients that are not rows yet.
bool ServiceStore::isPacked(qint64 jobId)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT 1 FROM jobs WHERE id = ? AND packed_recipients IS NOT NULL"));
    q.addBindValue(jobId);
    return q.exec() && q.next();
}

// Stores up to maxRows rows of one packed job per call and returns whether another call has work,
// so the caller can spread a large job over turns of the event loop. When the job was found
// unreadable the answer looks past it, since m_unreadable keeps next from picking it again; after
// any other failure the answer is false.
bool ServiceStore::expandPending(int maxRows)
{
    // Small jobs first (a test message must not wait for a million recipients before
    // it), then the oldest; never one found unreadable: it would hold up the others.
    const auto next = [this] {
        QSqlQuery q(QSqlDatabase::database(m_connection));
        q.setForwardOnly(true);
        // The comparison is 0 for 4096 recipients or fewer (or no count), so those jobs sort
        // first, each group by id.
        if (q.exec(QStringLiteral("SELECT id FROM jobs WHERE packed_recipients IS NOT NULL "
                                  "ORDER BY COALESCE(recipient_count, 0) > 4096, id")))
            while (q.next())
                if (!m_unreadable.contains(q.value(0).toLongLong()))
                    return q.value(0).toLongLong();
        return qint64(0);
    };
    const qint64 id = next();
    if (!id)
        return false;
    // At least one row, so a maxRows of 0 or less never becomes the unlimited run expandJob takes
    // from a negative value.
    if (!expandJob(id, std::max(1, maxRows))) {
        qWarning("skyvernd: the recipients of job %lld cannot be stored: %s", id, qPrintable(m_lastError));
        return m_unreadable.contains(id) && next() != 0;
    }
    // Asked again after the step, since a job that just finished drops out of the list.
    return next() != 0;
}

// A job of at most 4096 recipients, the same bound expandPending uses, has all its rows stored at
// once; a job with no stored count is left to expandPending.
void ServiceStore::expandIfSmall(qint64 jobId)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT recipient_count FROM jobs WHERE id = ? AND packed_recipients IS NOT NULL"));
    q.addBindValue(jobId);
    if (q.exec() && q.next() && !q.value(0).isNull() && q.value(0).toLongLong() <= 4096) {
        // The read is ended before expandAll starts its own work on the same connection.
        q.finish();
        expandAll(jobId);
    }
}

// Stores up to maxRows more recipients of a packed job as rows (all when maxRows is negative) in
// one transaction, going on after the highest seq stored; when the source ends, the packed value
// is cleared in the same transaction and a version-3 file is removed after the commit. The cursor
// in m_cursors keeps the open source between calls, so a large job is not decoded again for each
// step. Data that cannot be read puts the job in m_unreadable and returns false; a job with
// nothing packed returns true.
bool ServiceStore::expandJob(qint64 jobId, qint64 maxRows)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    sqlite3 *handle = sqliteHandle(db);
    if (!handle) {
        m_lastError = QStringLiteral("The database is not SQLite.");
        return false;
    }
    // These rows need no sync of their own: until the packed copy is cleared they can be
    // made again from it, and WAL keeps commits in order, so the next synced commit (the
    // claim of a due recipient among them) makes them durable too.
    if (!exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        return false;
    // Sets FULL back on every return, failures included, since the setting belongs to the
    // connection and all other commits rely on it.
    const auto synced = qScopeGuard([this] { exec(QStringLiteral("PRAGMA synchronous=FULL")); });
    if (!db.transaction()) {
        m_lastError = db.lastError().text();
        return false;
    }
    // Drops the cursor too: after a rollback its position no longer matches the rows stored.
    const auto fail = [&](const QString &error) {
        m_lastError = error;
        m_cursors.remove(jobId);
        db.rollback();
        return false;
    };
    const auto unreadable = [&] {
        m_unreadable.insert(jobId);
        return fail(QStringLiteral("The packed recipients of job %1 cannot be read.").arg(jobId));
    };
    // The rows stored so far decide where to go on, whatever the cursor remembers.
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT MAX(seq) FROM recipients WHERE job_id = ?"));
    q.addBindValue(jobId);
    if (!q.exec() || !q.next())
        return fail(q.lastError().text());
    // MAX over no rows is NULL and reads as 0, so a fresh job starts at seq 1.
    const qint64 stored = q.value(0).toLongLong();
    q.finish();
    q.prepare(QStringLiteral("SELECT packed_recipients, schedule, created, recipient_count, canceled FROM jobs "
                             "WHERE id = ? AND packed_recipients IS NOT NULL"));
    q.addBindValue(jobId);
    if (!q.exec())
        return fail(q.lastError().text());
    if (!q.next()) {   // stored already
        m_cursors.remove(jobId);
        db.rollback();
        return true;
    }
    const QByteArray packed = q.value(0).toByteArray();
    const QString scheduleText = q.value(1).toString();
    const QDateTime accepted = QDateTime::fromSecsSinceEpoch(q.value(2).toLongLong(), Qt::UTC);
    // -1 marks a job stored without recipient_count; for an archive it is counted below.
    qint64 count = q.value(3).isNull() ? -1 : q.value(3).toLongLong();
    const QVariant canceled = q.value(4);
    q.finish();
    // An empty value has no version byte to read.
    if (packed.isEmpty())
        return unreadable();
    // In a version-3 value everything after the first byte is a file name in the archive folder.
    const QString archiveFile = packed[0] == kArchiveFileVersion
        ? m_archiveFolder + QLatin1Char('/') + QFile::decodeName(packed.mid(1)) : QString();

    ExpandCursor cursor = m_cursors.value(jobId);
    PackedRecipient r;
    // A remembered cursor is used only when it points right after the stored rows; otherwise, as
    // after a restart or a rollback, the source is opened again and read forward past the stored
    // rows. Example: 5000 rows stored and no cursor: 5000 recipients are read and dropped, and
    // storing resumes at seq 5001.
    if (!cursor.source || cursor.nextSeq != stored + 1) {
        cursor = {1, nullptr};
        if (packed[0] == kPackVersion) {
            // The data after the version byte is uncompressed; data that is corrupt gives an empty
            // array.
            QByteArray data = qUncompress(reinterpret_cast<const uchar *>(packed.constData()) + 1, packed.size() - 1);
            if (data.isEmpty())
                return unreadable();
            cursor.source = std::make_shared<PackSource>(std::move(data));
        } else if (packed[0] == kArchiveVersion || packed[0] == kArchiveFileVersion) {
            DeliverySchedule when;
            // Archive due times come from the schedule, so a schedule that does not parse makes
            // the job unreadable.
            if (!ParseScheduleText(scheduleText, when, nullptr))
                return unreadable();
            // Makes a fresh device on each call, since counting reads one archive to its end and
            // the source that stores needs another from the start.
            const auto device = [&]() -> std::unique_ptr<QIODevice> {
                if (!archiveFile.isEmpty())
                    return std::make_unique<QFile>(archiveFile);
                auto buffer = std::make_unique<QBuffer>();
                buffer->setData(packed.mid(1));
                return buffer;
            };
            if (count < 0) {   // stored before the count was: counted once
                // The due times read while counting are thrown away, so the count passed here does
                // not matter.
                ArchiveSource counting(device(), when, accepted, 1);
                if (!counting.open())
                    return unreadable();
                count = 0;
                for (SourceStep step; (step = counting.next(r)) != SourceStep::End; ++count)
                    if (step == SourceStep::Error)
                        return unreadable();
            }
            auto source = std::make_shared<ArchiveSource>(device(), when, accepted, count);
            // Its size was checked when it was accepted.
            if (!source->open())
                return unreadable();
            cursor.source = source;
        } else {
            return unreadable();
        }
        // Skipping uses the same next calls as storing, so an archive's due index moves past the
        // stored rows as well.
        for (; cursor.nextSeq <= stored; ++cursor.nextSeq)
            if (cursor.source->next(r) != SourceStep::Recipient)
                return unreadable();
    }

    // Bound straight from the packed UTF-8: going through QVariant and QString for each
    // value cost more than SQLite's own work. Rows of a job canceled while it was packed
    // are stored canceled.
    sqlite3_stmt *prepared = nullptr;
    // Prepared on each call through SQLite's own interface; SQLITE_STATIC text is fine because r's
    // buffers stay untouched until the next read, which comes after sqlite3_step.
    if (sqlite3_prepare_v2(handle, "INSERT INTO recipients (job_id, seq, address, field_values, due, state, code, text, finished) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &prepared, nullptr) != SQLITE_OK)
        return fail(QString::fromUtf8(sqlite3_errmsg(handle)));
    SqliteStatement statement(prepared);
    sqlite3_stmt *const insert = statement.get();
    QString error;
    bool finished = false;
    // A negative maxRows means no limit; n counts the rows stored in this call.
    for (qint64 n = 0; maxRows < 0 || n < maxRows; ++n) {
        const SourceStep step = cursor.source->next(r);
        if (step == SourceStep::End) {
            finished = true;
            break;
        }
        if (step == SourceStep::Error)
            return unreadable();
        sqlite3_bind_int64(insert, 1, jobId);
        sqlite3_bind_int64(insert, 2, cursor.nextSeq);
        sqlite3_bind_text(insert, 3, r.address, int(r.addressLength), SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, r.valuesJson.constData(), int(r.valuesJson.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 5, r.due);
        // canceled holds the time cancel ran; while it is NULL the rows are Pending with no code,
        // text or finish time.
        if (canceled.isNull()) {
            sqlite3_bind_int(insert, 6, int(RecipientState::Pending));
            sqlite3_bind_null(insert, 7);
            sqlite3_bind_null(insert, 8);
            sqlite3_bind_null(insert, 9);
        } else {
            // The same values cancel writes into rows already stored: state Canceled, an empty
            // code, the text Canceled, and the cancel time as finished.
            sqlite3_bind_int(insert, 6, int(RecipientState::Canceled));
            sqlite3_bind_text(insert, 7, "", 0, SQLITE_STATIC);
            sqlite3_bind_text(insert, 8, "Canceled", -1, SQLITE_STATIC);
            sqlite3_bind_int64(insert, 9, canceled.toLongLong());
        }
        // A failing insert, such as a duplicate seq, stops the loop, and the rollback below undoes
        // every row of this step.
        if (sqlite3_step(insert) != SQLITE_DONE) {
            error = QString::fromUtf8(sqlite3_errmsg(handle));
            break;
        }
        // reset readies the statement for the next row; each bind below replaces the previous
        // value.
        sqlite3_reset(insert);
        ++cursor.nextSeq;
    }
    statement.reset();   // finalized before the transaction ends
    if (!error.isEmpty())
        return fail(error);
    // A source that ends exactly at the step's last row says so at the next step.
    if (finished) {
        // Cleared in the same transaction as the last rows, so a job either still has its packed
        // copy or has all of its rows.
        q.prepare(QStringLiteral("UPDATE jobs SET packed_recipients = NULL WHERE id = ?"));
        q.addBindValue(jobId);
        if (!q.exec())
            return fail(q.lastError().text());
    }
    if (!db.commit())
        return fail(db.lastError().text());
    // The archive file is removed only after the commit, so a failed commit leaves it for the next
    // try.
    if (finished) {
        m_cursors.remove(jobId);
        if (!archiveFile.isEmpty())
            QFile::remove(archiveFile);
    } else {
        // Remembered only after a commit, so its nextSeq matches the rows now stored.
        m_cursors.insert(jobId, cursor);
    }
    return true;
}

// recipientCount reads 0 for a job stored without a count.
std::optional<JobRow> ServiceStore::job(qint64 id)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT id, user, logfile, name, message, field_names, schedule, is_test, created, job_name, "
                             "recipient_count FROM jobs WHERE id = ?"));
    q.addBindValue(id);
    if (!q.exec() || !q.next())
        return std::nullopt;
    JobRow j;
    j.jobName = q.value(9).toString();
    j.recipientCount = q.value(10).toLongLong();
    j.id = q.value(0).toLongLong();
    j.user = q.value(1).toString();
    j.logfile = q.value(2).toString();
    j.name = q.value(3).toString();
    j.message = q.value(4).toString();
    j.fieldNames = valuesOf(q.value(5).toString());
    j.schedule = q.value(6).toString();
    j.isTest = q.value(7).toInt() != 0;
    j.created = QDateTime::fromSecsSinceEpoch(q.value(8).toLongLong(), Qt::UTC);
    return j;
}

// A reference matches the job's logfile or, when it is a number, its id; several jobs can share a
// logfile, so a list comes back, oldest first. A reference that is no number binds -1, which no
// AUTOINCREMENT id has.
QList<qint64> ServiceStore::jobsOf(const QString &user, const QString &reference)
{
    QList<qint64> out;
    if (reference.trimmed().isEmpty())
        return out;
    bool numeric = false;
    const qint64 id = reference.trimmed().toLongLong(&numeric);
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT id FROM jobs WHERE user = ? AND (logfile = ? OR id = ?) ORDER BY id"));
    q.addBindValue(user);
    q.addBindValue(reference.trimmed());
    q.addBindValue(numeric ? id : qint64(-1));
    if (q.exec())
        while (q.next())
            out.append(q.value(0).toLongLong());
    return out;
}

// (user, job_name) is unique by the jobs_name index; the full row is then read through job().
std::optional<JobRow> ServiceStore::jobNamed(const QString &user, const QString &jobName)
{
    if (jobName.isEmpty())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT id FROM jobs WHERE user = ? AND job_name = ?"));
    q.addBindValue(user);
    q.addBindValue(jobName);
    if (!q.exec() || !q.next())
        return std::nullopt;
    return job(q.value(0).toLongLong());
}

// A job still packed is stored completely first, so the list is never partial; if that fails the
// result is empty.
QList<RecipientRow> ServiceStore::recipientsOf(qint64 jobId)
{
    QList<RecipientRow> out;
    if (isPacked(jobId) && !expandAll(jobId))
        return out;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM recipients WHERE job_id = ? ORDER BY seq").arg(QLatin1String(kRecipientColumns)));
    q.addBindValue(jobId);
    if (q.exec())
        while (q.next())
            out.append(recipientFrom(q));
    return out;
}

// Paging by key: pass the last seq of one page to get the next, 0 for the first. Recipients of a
// packed job that are not rows yet are not included.
QList<RecipientRow> ServiceStore::recipientPage(qint64 jobId, qint64 afterSeq, int limit)
{
    QList<RecipientRow> out;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM recipients WHERE job_id = ? AND seq > ? ORDER BY seq LIMIT ?")
                  .arg(QLatin1String(kRecipientColumns)));
    q.addBindValue(jobId);
    q.addBindValue(afterSeq);
    q.addBindValue(limit);
    if (q.exec())
        while (q.next())
            out.append(recipientFrom(q));
    return out;
}

// In one transaction, takes up to limit due Pending rows in due order, passes over those of
// accounts at their hourly or daily cap and those admit defers, marks the rest as sending (state
// 1) with a tracking id, and adds them to the accounts' counts. Any failure rolls back and returns
// an empty list, so no row is marked without being returned.
QList<RecipientRow> ServiceStore::claimDue(const QDateTime &now, int limit, const Admission &admit)
{
    QList<RecipientRow> out;
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!db.transaction())
        return out;
    const auto fail = [&] {
        db.rollback();
        return QList<RecipientRow>();
    };
    // The accounts with a cap, and what each has handed out in this hour and day.
    struct Cap
    {
        // perHour and perDay are the caps, 0 meaning none; hour and day are the counts of the
        // current periods, raised as rows are claimed.
        qint64 perHour = 0, perDay = 0, hour = 0, day = 0;
    };
    QHash<QString, Cap> caps;
    const qint64 seconds = now.toSecsSinceEpoch();
    // Periods are whole UTC hours and days since the epoch: 7200 seconds is hour 2 of day 0.
    const qint64 hour = seconds / 3600, day = seconds / 86400;
    {
        QSqlQuery c(db);
        if (!c.exec(QStringLiteral("SELECT user, COALESCE(max_per_hour, 0), COALESCE(max_per_day, 0) FROM accounts "
                                   "WHERE max_per_hour > 0 OR max_per_day > 0")))
            return fail();
        while (c.next())
            caps.insert(c.value(0).toString().toLower(), {c.value(1).toLongLong(), c.value(2).toLongLong(), 0, 0});
        QSqlQuery used(db);
        used.prepare(QStringLiteral("SELECT user, kind, count FROM sending_counts WHERE (kind = 0 AND period = ?) OR (kind = 1 AND period = ?)"));
        used.addBindValue(hour);
        used.addBindValue(day);
        // With no capped account the counts are not read at all.
        if (!caps.isEmpty() && used.exec())
            while (used.next()) {
                const auto it = caps.find(used.value(0).toString().toLower());
                if (it != caps.end())
                    (used.value(1).toInt() == 0 ? it->hour : it->day) = used.value(2).toLongLong();
            }
    }

    QSqlQuery q(db);
    q.setForwardOnly(true);
    // jobs.user follows the twelve recipient columns, hence value(12) below.
    q.prepare(QStringLiteral("SELECT %1, jobs.user FROM recipients JOIN jobs ON jobs.id = recipients.job_id "
                             "WHERE state = 0 AND due <= ? ORDER BY due, job_id, seq LIMIT ?")
                  .arg(QLatin1String(kRecipientColumns)));
    q.addBindValue(seconds);
    q.addBindValue(limit);
    QHash<QString, qint64> putOff;   // account → when its recipients may go again
    QHash<QString, qint64> claimed;
    QList<std::pair<RecipientRow, qint64>> deferred;
    if (!q.exec())
        return fail();
    while (q.next()) {
        const QString user = q.value(12).toString().toLower();
        const auto cap = caps.find(user);
        if (cap != caps.end()) {
            // Checked against counts that include rows claimed earlier in this loop, so one batch
            // cannot pass a cap.
            const bool hourFull = cap->perHour > 0 && cap->hour >= cap->perHour;
            const bool dayFull = cap->perDay > 0 && cap->day >= cap->perDay;
            if (hourFull || dayFull) {
                // The next window: the start of the next day when the daily cap is full, else of
                // the next hour. Example: at 7300 seconds with a full hourly cap, 10800.
                putOff.insert(user, dayFull ? (day + 1) * 86400 : (hour + 1) * 3600);
                continue;
            }
        }
        RecipientRow row = recipientFrom(q);
        if (admit) {
            // admit returns a time for a row that must wait; the row stays Pending and gets that
            // due time below.
            if (const std::optional<qint64> later = admit(row)) {
                deferred.append({row, *later});
                continue;
            }
        }
        // A deferred row is not counted against its account's cap.
        if (cap != caps.end()) {
            ++cap->hour;
            ++cap->day;
            ++claimed[user];
        }
        out.append(row);
    }
    // The select is ended before the updates on the same connection.
    q.finish();
    QSqlQuery wait(db);
    // Deferred rows get their new due time, so the next claim does not see them before it.
    wait.prepare(QStringLiteral("UPDATE recipients SET due = ? WHERE job_id = ? AND seq = ? AND state = 0"));
    for (const auto &[row, later] : std::as_const(deferred)) {
        wait.bindValue(0, later);
        wait.bindValue(1, row.jobId);
        wait.bindValue(2, row.seq);
        if (!wait.exec())
            return fail();
    }

    QSqlQuery u(db);
    // The tracking id is stored before the message that carries it goes out.
    u.prepare(QStringLiteral("UPDATE recipients SET state = 1, tracking_id = ? WHERE job_id = ? AND seq = ?"));
    for (auto &r : out) {
        // A row claimed before, as for a retry, keeps its tracking id; only a first claim gets a
        // new one.
        if (r.trackingId.isEmpty())
            r.trackingId = NewTrackingId();
        u.bindValue(0, r.trackingId);
        u.bindValue(1, r.jobId);
        u.bindValue(2, r.seq);
        if (!u.exec())
            return fail();
    }
    QSqlQuery count(db);
    // Upsert: the first claim in a period inserts the count, later ones add to it; kind 0 is the
    // hour and kind 1 the day, as read above.
    count.prepare(QStringLiteral("INSERT INTO sending_counts (user, kind, period, count) VALUES (?, ?, ?, ?) "
                                 "ON CONFLICT(user, kind, period) DO UPDATE SET count = count + excluded.count"));
    for (auto it = claimed.cbegin(); it != claimed.cend(); ++it)
        for (int kind : {0, 1}) {
            count.bindValue(0, it.key());
            count.bindValue(1, kind);
            count.bindValue(2, kind == 0 ? hour : day);
            count.bindValue(3, it.value());
            if (!count.exec())
                return fail();
        }
    // All of an account's waiting recipients that are due go to the next window at once,
    // so that they neither come back at every look nor hold up other accounts.
    QSqlQuery later(db);
    // Moves only rows already due; rows due later keep their time.
    later.prepare(QStringLiteral("UPDATE recipients SET due = ? WHERE state = 0 AND due <= ? "
                                 "AND job_id IN (SELECT id FROM jobs WHERE user = ? COLLATE NOCASE)"));
    // Keys are lowercased names, matched by COLLATE NOCASE.
    for (auto it = putOff.cbegin(); it != putOff.cend(); ++it) {
        later.bindValue(0, it.value());
        later.bindValue(1, seconds);
        later.bindValue(2, it.key());
        if (!later.exec())
            return fail();
    }
    if (!db.commit())
        return fail();
    return out;
}

// Gives every Pending, already due recipient at the domain the due time until. Backslash, % and _
// in the domain are escaped, so a domain with _ matches only itself, and %@ in front matches the
// end of the address; SQLite's LIKE ignores ASCII case.
bool ServiceStore::putOffDomain(const QString &domain, qint64 until, const QDateTime &now)
{
    QString pattern = domain;
    pattern.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('%'), QLatin1String("\\%"))
        .replace(QLatin1Char('_'), QLatin1String("\\_"));
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("UPDATE recipients SET due = ? WHERE state = 0 AND due <= ? AND address LIKE ? ESCAPE '\\'"));
    q.addBindValue(until);
    q.addBindValue(now.toSecsSinceEpoch());
    q.addBindValue(QStringLiteral("%@") + pattern);
    if (q.exec())
        return true;
    m_lastError = q.lastError().text();
    return false;
}

// Writes each result's state, code, text, finish time and attempts in one transaction; a NULL
// retryAt keeps the row's due time and a valid one sets it for the next try. One failing row rolls
// back all of them.
bool ServiceStore::recordResults(const QList<RecipientRow> &results)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!db.transaction())
        return false;
    QSqlQuery u(db);
    u.prepare(QStringLiteral("UPDATE recipients SET state = ?, code = ?, text = ?, finished = ?, attempts = ?, "
                             "due = COALESCE(?, due) WHERE job_id = ? AND seq = ?"));
    for (const auto &r : results) {
        u.bindValue(0, int(r.state));
        u.bindValue(1, r.code);
        u.bindValue(2, r.text);
        u.bindValue(3, r.finished.isValid() ? QVariant(r.finished.toSecsSinceEpoch()) : QVariant());
        u.bindValue(4, r.attempts);
        u.bindValue(5, r.retryAt.isValid() ? QVariant(r.retryAt.toSecsSinceEpoch()) : QVariant());
        u.bindValue(6, r.jobId);
        u.bindValue(7, r.seq);
        if (!u.exec()) {
            m_lastError = u.lastError().text();
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

// Rows left in state 1, claimed but with no result recorded, as when the service stopped while
// sending; the caller decides what becomes of them.
QList<RecipientRow> ServiceStore::interruptedRecipients()
{
    QList<RecipientRow> out;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (q.exec(QStringLiteral("SELECT %1 FROM recipients WHERE state = 1").arg(QLatin1String(kRecipientColumns))))
        while (q.next())
            out.append(recipientFrom(q));
    return out;
}

// Each job in its own transaction: its Pending rows become Canceled, and a packed job gets its
// canceled time so the rows yet to come are stored canceled. Returns the rows canceled now plus
// those still packed; a job whose transaction fails adds nothing.
qint64 ServiceStore::cancel(const QList<qint64> &jobIds)
{
    qint64 total = 0;
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    for (qint64 id : jobIds) {
        if (!db.transaction())
            continue;
        // Recipients still packed are counted now and stored canceled as they become rows.
        qint64 packedLeft = 0;
        QSqlQuery p(db);
        // recipient_count minus the highest stored seq is what is still packed. Example: 10000
        // recipients with rows up to seq 2048 leave 7952. canceled IS NULL keeps a job canceled
        // earlier from being counted again.
        p.prepare(QStringLiteral("SELECT recipient_count - COALESCE((SELECT MAX(seq) FROM recipients WHERE job_id = ?), 0), "
                                 "recipient_count FROM jobs WHERE id = ? AND packed_recipients IS NOT NULL AND canceled IS NULL"));
        p.addBindValue(id);
        p.addBindValue(id);
        const bool packed = p.exec() && p.next();
        const bool counted = packed && !p.value(1).isNull();
        if (counted)
            packedLeft = p.value(0).toLongLong();
        p.finish();
        if (packed && !counted) {   // stored before the count was: made rows first
            db.rollback();
            // After expandAll the job is no longer packed, so only the row update below applies to
            // it.
            if (!expandAll(id) || !db.transaction())
                continue;
        }
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // State 3 is Canceled, as expandJob writes it; rows sending or finished stay as they are.
        q.prepare(QStringLiteral("UPDATE recipients SET state = 3, code = '', text = 'Canceled', finished = ? "
                                 "WHERE job_id = ? AND state = 0"));
        q.addBindValue(now);
        q.addBindValue(id);
        bool ok = q.exec();
        const qint64 rows = ok ? q.numRowsAffected() : 0;
        if (ok && counted) {
            QSqlQuery u(db);
            u.prepare(QStringLiteral("UPDATE jobs SET canceled = ? WHERE id = ?"));
            u.addBindValue(now);
            u.addBindValue(id);
            ok = u.exec();
        }
        if (ok && db.commit()) {
            total += rows + packedLeft;
        } else {
            db.rollback();
        }
    }
    return total;
}

// The earliest due time of any Pending row; none when nothing waits. Recipients still packed count
// only once stored.
std::optional<QDateTime> ServiceStore::nextDue()
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (q.exec(QStringLiteral("SELECT MIN(due) FROM recipients WHERE state = 0")) && q.next() && !q.value(0).isNull())
        return QDateTime::fromSecsSinceEpoch(q.value(0).toLongLong(), Qt::UTC);
    return std::nullopt;
}

qint64 ServiceStore::purgeFinished(const QDateTime &before)
{
    // Old jobs with all their recipients and tracking events, and retrieved subscriber entries, go
    // in one transaction; returns the number of jobs removed, and 0 on failure too.
    const qint64 cutoff = before.toSecsSinceEpoch();
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!db.transaction()) {
        m_lastError = db.lastError().text();
        return 0;
    }
    // A job is gone only when none of its recipients is waiting, being sent, or finished
    // recently; job IDs are never reused (AUTOINCREMENT), so an old ID stays unknown.
    QSqlQuery q(db);
    // A job with recipients still packed has its rows yet to come.
    q.prepare(QStringLiteral("SELECT id FROM jobs j WHERE created < ? AND packed_recipients IS NULL "
                             "AND NOT EXISTS (SELECT 1 FROM recipients r "
                             "WHERE r.job_id = j.id AND (r.state IN (0, 1) OR r.finished IS NULL OR r.finished >= ?))"));
    // created < cutoff as well, so a job with no recipient rows at all is kept until it is as old
    // as the cutoff.
    q.addBindValue(cutoff);
    q.addBindValue(cutoff);
    QList<qint64> ids;
    if (q.exec())
        while (q.next())
            ids.append(q.value(0).toLongLong());
    QSqlQuery recipients(db), jobs(db), subscribers(db), events(db);
    recipients.prepare(QStringLiteral("DELETE FROM recipients WHERE job_id = ?"));
    events.prepare(QStringLiteral("DELETE FROM tracking_events WHERE job_id = ?"));
    jobs.prepare(QStringLiteral("DELETE FROM jobs WHERE id = ?"));
    subscribers.prepare(QStringLiteral("DELETE FROM subscribers WHERE retrieved = 1 AND received < ?"));
    subscribers.addBindValue(cutoff);
    // Counts of hours and days long gone are no cap's concern.
    QSqlQuery counts(db);
    counts.prepare(QStringLiteral("DELETE FROM sending_counts WHERE (kind = 0 AND period < ?) OR (kind = 1 AND period < ?)"));
    // Keeps 48 hours and 2 days of counts, counted from now rather than from before; claimDue
    // reads only the current periods.
    counts.addBindValue(QDateTime::currentSecsSinceEpoch() / 3600 - 48);
    counts.addBindValue(QDateTime::currentSecsSinceEpoch() / 86400 - 2);
    // isActive is false when the select failed, and then nothing is deleted.
    bool ok = q.isActive() && subscribers.exec() && counts.exec();
    for (qint64 id : std::as_const(ids)) {
        if (!ok)
            break;
        recipients.bindValue(0, id);
        jobs.bindValue(0, id);
        events.bindValue(0, id);
        // Recipients and events are deleted before the job row.
        ok = recipients.exec() && events.exec() && jobs.exec();
    }
    if (!ok || !db.commit()) {
        m_lastError = !ok ? QStringLiteral("Finished jobs could not be removed.") : db.lastError().text();
        db.rollback();
        return 0;
    }
    return ids.size();
}

// received is the current time in seconds; retrieved stays 0 until takeSubscribers hands the entry
// out.
bool ServiceStore::addSubscriber(const QString &user, const QString &ip, const QString &subject, const QString &text)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT INTO subscribers (user, received, ip, subject, text) VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(user);
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    q.addBindValue(ip);
    q.addBindValue(subject);
    q.addBindValue(text);
    if (q.exec())
        return true;
    m_lastError = q.lastError().text();
    return false;
}

// Returns up to 1000 entries not yet retrieved, oldest first, and marks them retrieved in the same
// transaction, so each is handed out once; call again for more. A failed commit returns nothing.
QList<Subscriber> ServiceStore::takeSubscribers(const QString &user)
{
    QList<Subscriber> out;
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!db.transaction())
        return out;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT id, received, ip, subject, text FROM subscribers WHERE user = ? AND retrieved = 0 "
                             "ORDER BY id LIMIT 1000"));
    q.addBindValue(user);
    if (q.exec())
        while (q.next())
            out.append({q.value(0).toLongLong(), QDateTime::fromSecsSinceEpoch(q.value(1).toLongLong()),
                        q.value(2).toString(), q.value(3).toString(), q.value(4).toString()});
    QSqlQuery u(db);
    u.prepare(QStringLiteral("UPDATE subscribers SET retrieved = 1 WHERE id = ?"));
    for (const auto &s : std::as_const(out)) {
        u.bindValue(0, s.id);
        u.exec();
    }
    if (!db.commit()) {
        db.rollback();
        return {};
    }
    return out;
}

std::optional<RecipientRow> ServiceStore::recipientByTrackingId(const QString &trackingId)
{
    // An empty id or one longer than 64 characters is refused before any query.
    if (trackingId.isEmpty() || trackingId.size() > 64)
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT %1 FROM recipients WHERE tracking_id = ?").arg(QLatin1String(kRecipientColumns)));
    q.addBindValue(trackingId);
    if (!q.exec() || !q.next())
        return std::nullopt;
    return recipientFrom(q);
}

namespace {

// Counts one open (kind 0) or click (kind 1) on the recipient and logs it with the current time,
// both in one transaction.
bool recordEvent(QSqlDatabase db, qint64 jobId, qint64 seq, int kind, const QVariant &link, QString *error)
{
    if (!db.transaction())
        return false;
    QSqlQuery u(db), e(db);
    u.prepare(kind == 0 ? QStringLiteral("UPDATE recipients SET opens = COALESCE(opens, 0) + 1 WHERE job_id = ? AND seq = ?")
                        : QStringLiteral("UPDATE recipients SET clicks = COALESCE(clicks, 0) + 1 WHERE job_id = ? AND seq = ?"));
    u.addBindValue(jobId);
    u.addBindValue(seq);
    e.prepare(QStringLiteral("INSERT INTO tracking_events (job_id, seq, kind, link, at) VALUES (?, ?, ?, ?, ?)"));
    e.addBindValue(jobId);
    e.addBindValue(seq);
    e.addBindValue(kind);
    e.addBindValue(link);
    e.addBindValue(QDateTime::currentSecsSinceEpoch());
    // The error reported is the update's when it has one, else the insert's.
    if (!u.exec() || !e.exec() || !db.commit()) {
        *error = u.lastError().isValid() ? u.lastError().text() : e.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

} // namespace

bool ServiceStore::recordOpen(qint64 jobId, qint64 seq)
{
    return recordEvent(QSqlDatabase::database(m_connection), jobId, seq, 0, QVariant(), &m_lastError);
}

bool ServiceStore::recordClick(qint64 jobId, qint64 seq, int link)
{
    // link is stored as it is in the event's link column, which clicksPerLink groups by.
    return recordEvent(QSqlDatabase::database(m_connection), jobId, seq, 1, link, &m_lastError);
}

JobSummary ServiceStore::summary(const QList<qint64> &jobIds)
{
    JobSummary s;
    if (jobIds.isEmpty())
        return s;
    // Counts the rows stored so far: the page does not wait for a large job's rows.
    QSqlQuery q(QSqlDatabase::database(m_connection));
    // In SQLite a comparison is 0 or 1, so a SUM of one counts the rows where it holds; state 2
    // with code 250 is a delivery and any other code in state 2 a failure. Over no rows the SUMs
    // are NULL and read as 0.
    q.prepare(QStringLiteral("SELECT COUNT(*), "
                             "SUM(state = 2 AND code = '250'), SUM(state = 2 AND code <> '250'), SUM(state IN (0, 1)), "
                             "SUM(state = 3), SUM(COALESCE(opens, 0)), SUM(COALESCE(opens, 0) > 0), "
                             "SUM(COALESCE(clicks, 0)), SUM(COALESCE(clicks, 0) > 0) "
                             "FROM recipients WHERE job_id IN (%1)").arg(placeholders(jobIds.size())));
    for (qint64 id : jobIds)
        q.addBindValue(id);
    if (q.exec() && q.next()) {
        s.recipients = q.value(0).toLongLong();
        s.delivered = q.value(1).toLongLong();
        s.failed = q.value(2).toLongLong();
        s.waiting = q.value(3).toLongLong();
        s.canceled = q.value(4).toLongLong();
        s.opens = q.value(5).toLongLong();
        s.uniqueOpens = q.value(6).toLongLong();
        s.clicks = q.value(7).toLongLong();
        s.uniqueClicks = q.value(8).toLongLong();
    }
    return s;
}

QList<HourCount> ServiceStore::deliveriesPerHour(const QList<qint64> &jobIds)
{
    // Deliveries grouped by UTC hour: finished / 3600 is the hour number, turned back into the
    // hour's start, so 7300 seconds falls in the hour starting at 7200.
    return rowsOverJobs<HourCount>(m_connection,
                                   QStringLiteral("SELECT finished / 3600, COUNT(*) FROM recipients WHERE job_id IN (%1) AND state = 2 "
                                                  "AND code = '250' AND finished IS NOT NULL GROUP BY 1 ORDER BY 1"),
                                   jobIds, {}, [](const QSqlQuery &q) {
                                       return HourCount{QDateTime::fromSecsSinceEpoch(q.value(0).toLongLong() * 3600, Qt::UTC),
                                                        q.value(1).toLongLong()};
                                   });
}

QList<RecipientRow> ServiceStore::failures(const QList<qint64> &jobIds, int limit)
{
    // limit is bound after the job ids, through the values that follow them.
    return rowsOverJobs<RecipientRow>(m_connection,
                                      QStringLiteral("SELECT ") + QLatin1String(kRecipientColumns)
                                          + QStringLiteral(" FROM recipients WHERE job_id IN (%1) AND state = 2 AND code <> '250' "
                                                           "ORDER BY finished, job_id, seq LIMIT ?"),
                                      jobIds, {limit}, recipientFrom);
}

QList<LinkClicks> ServiceStore::clicksPerLink(const QList<qint64> &jobIds)
{
    // Per job and link: all clicks and the distinct recipients who clicked, most clicks first.
    return rowsOverJobs<LinkClicks>(m_connection,
                                    QStringLiteral("SELECT job_id, link, COUNT(*), COUNT(DISTINCT seq) FROM tracking_events "
                                                   "WHERE job_id IN (%1) AND kind = 1 GROUP BY job_id, link ORDER BY 3 DESC, 1, 2"),
                                    jobIds, {}, [](const QSqlQuery &q) {
                                        return LinkClicks{q.value(0).toLongLong(), q.value(1).toInt(), q.value(2).toLongLong(),
                                                          q.value(3).toLongLong()};
                                    });
}

// Newest first, each read through job(), with the message cleared so the list does not carry every
// message body.
QList<JobRow> ServiceStore::recentJobs(const QString &user, int limit)
{
    QList<JobRow> out;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT id FROM jobs WHERE user = ? ORDER BY id DESC LIMIT ?"));
    q.addBindValue(user);
    q.addBindValue(limit);
    QList<qint64> ids;
    if (q.exec())
        while (q.next())
            ids.append(q.value(0).toLongLong());
    for (qint64 id : std::as_const(ids))
        if (auto j = job(id)) {
            j->message.clear();
            out.append(*j);
        }
    return out;
}

QList<RecipientRow> ServiceStore::engagedRecipients(const QList<qint64> &jobIds, int limit)
{
    // Recipients with any open or click, most clicks first, then most opens.
    return rowsOverJobs<RecipientRow>(m_connection,
                                      QStringLiteral("SELECT ") + QLatin1String(kRecipientColumns)
                                          + QStringLiteral(" FROM recipients WHERE job_id IN (%1) AND (opens > 0 OR clicks > 0) "
                                                           "ORDER BY clicks DESC, opens DESC, job_id, seq LIMIT ?"),
                                      jobIds, {limit}, recipientFrom);
}

// One row per job with Pending or sending rows, or with recipients still packed and not canceled;
// each is then filled in through job(), and a job gone between the two steps is left out.
QList<ServiceStore::ActiveJob> ServiceStore::activeJobs(const QDateTime &now)
{
    QList<ActiveJob> out;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.setForwardOnly(true);
    // Jobs with a waiting or sending row, or recipients not yet stored as rows.
    q.prepare(QStringLiteral(
        "SELECT j.id, "
        "(SELECT COUNT(*) FROM recipients r WHERE r.job_id = j.id AND r.state = 0 AND r.due <= ?), "
        "(SELECT COUNT(*) FROM recipients r WHERE r.job_id = j.id AND r.state = 0 AND r.due > ?), "
        "(SELECT COUNT(*) FROM recipients r WHERE r.job_id = j.id AND r.state = 1), "
        "(SELECT COUNT(*) FROM recipients r WHERE r.job_id = j.id AND r.state = 2 AND r.code = '250'), "
        "(SELECT COUNT(*) FROM recipients r WHERE r.job_id = j.id AND r.state = 2 AND r.code <> '250'), "
        "CASE WHEN j.packed_recipients IS NULL OR j.canceled IS NOT NULL THEN 0 ELSE COALESCE(j.recipient_count, 0) - "
        "(SELECT COUNT(*) FROM recipients r WHERE r.job_id = j.id) END, "
        "(SELECT COUNT(*) FROM recipients r WHERE r.job_id = j.id AND r.state = 2 AND r.code = '250' AND r.finished > ?), "
        "(SELECT MIN(due) FROM recipients r WHERE r.job_id = j.id AND r.state = 0) "
        "FROM jobs j WHERE (j.packed_recipients IS NOT NULL AND j.canceled IS NULL) "
        "OR EXISTS (SELECT 1 FROM recipients r WHERE r.job_id = j.id AND r.state IN (0, 1)) ORDER BY j.id"));
    q.addBindValue(now.toSecsSinceEpoch());
    q.addBindValue(now.toSecsSinceEpoch());
    // The third value: deliveries finished within the last hour.
    q.addBindValue(now.toSecsSinceEpoch() - 3600);
    QList<ActiveJob> rows;
    if (q.exec())
        while (q.next()) {
            ActiveJob a;
            a.job.id = q.value(0).toLongLong();
            a.due = q.value(1).toLongLong();
            a.scheduled = q.value(2).toLongLong();
            a.sending = q.value(3).toLongLong();
            a.delivered = q.value(4).toLongLong();
            a.failed = q.value(5).toLongLong();
            // Clamped at 0; a job with 10000 recipients and 2048 rows stored shows 7952 still
            // packed.
            a.packed = std::max<qint64>(0, q.value(6).toLongLong());
            a.deliveredLastHour = q.value(7).toLongLong();
            if (!q.value(8).isNull())
                a.nextDue = QDateTime::fromSecsSinceEpoch(q.value(8).toLongLong(), Qt::UTC);
            rows.append(a);
        }
    for (ActiveJob &a : rows)
        if (const auto j = job(a.job.id)) {
            a.job = *j;
            a.job.message.clear();
            out.append(a);
        }
    return out;
}
