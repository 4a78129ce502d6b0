/*
 * Builds the transmit file of a mailing job and the texts sent alongside it: the placeholder and
 * header lines, the schedule text, and unique file names. It also compresses the file into a
 * single-entry zip and turns that archive into base64. The zip is made either in one pass from the
 * finished file, or by TransmitArchiveWriter while the file is still being written. Callers hand
 * it blocks, which wait in a bounded queue under a mutex, and a worker thread started in the
 * constructor writes them into the archive. Finish or Abandon then join that thread.
 */
#include "delivery/TransmitFormat.h"

#include "config/KSTMailing.h"

#include <QDir>
#include <QFileInfo>

#include <quazip.h>
#include <quazipfile.h>

namespace {

// Deflate's level 4 packs recipient lines as tightly as its default (6) in half the time.
constexpr int kArchiveLevel = 4;

// Opens the archive's one entry, the transmit file, for writing.
bool openArchiveEntry(QuaZipFile &out, const QString &filePath)
{
    // The entry takes the file's base name, and QuaZipNewInfo built from the path takes its date
    // from the file itself, so the file must exist.
    return out.open(QIODevice::WriteOnly, QuaZipNewInfo(QFileInfo(filePath).fileName(), filePath), nullptr, 0, Z_DEFLATED,
                    kArchiveLevel);
}

const QString kSpreadDelivery = QStringLiteral("Spread delivery over");

// Returns false so callers can write "return fail(...)"; a null error pointer just drops the
// reason.
bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// Blocks of a transmit file waiting to be compressed at most; a block is a few hundred
// kilobytes, so the archive never holds much of a large list in memory.
constexpr std::size_t kMaxWaitingBlocks = 8;

} // namespace

QString TransmitFieldsLine(const QStringList &fieldNames)
{
    QString line = QStringLiteral("[Email]\n");
    for (const QString &name : fieldNames)
        line += QLatin1Char('[') + RecipientFieldNameText(name) + QStringLiteral("]\n");
    return line;
}

QString TransmitHeaderLine(const QString &fieldsLine)
{
    QStringList names;
    // For "[Email]\n[Name]\n", the brackets are stripped and the names decoded, then the first
    // entry, taken to be the address placeholder, is dropped, leaving only "Name".
    for (const QStringView entry : QStringView(fieldsLine).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringView name = entry.startsWith(QLatin1Char('[')) && entry.endsWith(QLatin1Char(']'))
            ? entry.mid(1, entry.size() - 2)
            : entry;
        names.append(DecodeRecipientFieldName(name));
    }
    if (!names.isEmpty())
        names.removeFirst();   // [Email]
    return RecipientHeaderText(names);
}

QStringList TransmittedFieldNames(const QStringList &recordFields, const QString &addressField,
                                  const QString &usedFields)
{
    QStringList names;
    for (const QString &name : recordFields) {
        // contains() is a case-sensitive substring test, whereas the address field is excluded in
        // any letter case.
        if (name.compare(addressField, Qt::CaseInsensitive) != 0 && usedFields.contains(name))
            names.append(name);
    }
    return names;
}

QString ScheduleText(const QString &deliveryParameters, const QString &deliveryDate, const QString &deliveryTime)
{
    // A scheduled delivery wins when both phrases occur.
    if (deliveryParameters.contains(kScheduledDelivery))
        return QStringLiteral("SCHEDULE_") + deliveryTime + QLatin1Char('_') + deliveryDate;
    if (deliveryParameters.contains(kSpreadDelivery)) {
        QString days = deliveryParameters;
        // "Spread delivery over 3 days" loses both phrases and trims to "3", giving
        // "SPREAD_3_09:00_" plus the date.
        days.remove(kSpreadDelivery);
        days.remove(QStringLiteral("days"));
        return QStringLiteral("SPREAD_") + days.trimmed() + QLatin1Char('_') + deliveryTime + QLatin1Char('_') + deliveryDate;
    }
    return QString();
}

QString TransmitFileName(const QDateTime &when, int number)
{
    const QDate d = when.date();
    const QTime t = when.time();
    // 5 July 2004 at 09:03:07 gives "Mailing200475-937"; number 2 turns that into
    // "Mailing200475-937-2-Transmit.txt".
    QString name = QStringLiteral("Mailing%1%2%3-%4%5%6")
                       .arg(d.year())
                       .arg(d.month())
                       .arg(d.day())
                       .arg(t.hour())
                       .arg(t.minute())
                       .arg(t.second());
    if (number > 1)
        name += QLatin1Char('-') + QString::number(number);
    return name + QStringLiteral("-Transmit.txt");
}

bool CreateTransmitFile(const QString &folder, const QDateTime &when, QFile &file)
{
    QDir().mkpath(folder);
    // Two jobs of the same second must never write into one file.
    for (int number = 1; number < 1000; ++number) {
        file.setFileName(QDir(folder).filePath(TransmitFileName(when, number)));
        // It holds every recipient's address and values: readable by the user only.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return true;
        if (!file.exists())
            return false;   // not a taken name: the folder cannot be written
    }
    return false;
}

bool ZipTransmitFile(const QString &filePath, const QString &archivePath, QString *error)
{
    QFile in(filePath);
    if (!in.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("Cannot read %1: %2").arg(filePath, in.errorString()));
    // Any earlier archive is removed so mdCreate starts empty.
    QFile::remove(archivePath);
    QuaZip zip(archivePath);
    if (!zip.open(QuaZip::mdCreate))
        return fail(error, QStringLiteral("Cannot create %1 (zip error %2)").arg(archivePath).arg(zip.getZipError()));
    QuaZipFile out(&zip);
    bool ok = openArchiveEntry(out, filePath);
    QByteArray chunk;
    while (ok && !in.atEnd()) {
        chunk = in.read(1 << 16);
        // An empty read before the end of the file counts as a read error.
        ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    out.close();
    // The entry is closed before the archive and both errors are checked; a failed archive is
    // removed.
    ok = ok && out.getZipError() == UNZ_OK;
    zip.close();
    ok = ok && zip.getZipError() == UNZ_OK;
    if (!ok) {
        QFile::remove(archivePath);
        return fail(error, QStringLiteral("Cannot write %1 (zip error %2)").arg(archivePath).arg(zip.getZipError()));
    }
    return true;
}

bool Base64OfFile(const QString &path, QByteArray &base64, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    // Whole groups of three bytes per block, so the blocks' texts join without padding.
    constexpr qint64 kBlock = 3 * (1 << 16);
    base64.clear();
    // Reserves the exact base64 length: 10 bytes give (10 + 2) / 3 * 4 = 16 characters.
    base64.reserve((file.size() + 2) / 3 * 4);
    while (!file.atEnd()) {
        const QByteArray block = file.read(kBlock);
        if (block.isEmpty())
            return fail(error, QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        base64 += block.toBase64();
    }
    return true;
}

TransmitArchiveWriter::TransmitArchiveWriter(const QString &filePath, const QString &archivePath)
    : m_filePath(filePath), m_archivePath(archivePath)
{
    // The thread starts only after every member is built, because run reads all of them.
    m_thread = std::thread([this] { run(); });
}

TransmitArchiveWriter::~TransmitArchiveWriter()
{
    Abandon();
}

void TransmitArchiveWriter::Append(const QByteArray &bytes)
{
    std::unique_lock lock(m_mutex);
    // Back-pressure: the caller waits while eight blocks are queued, and Abandon wakes it.
    m_changed.wait(lock, [this] { return m_blocks.size() < kMaxWaitingBlocks || m_abandoned; });
    // Blocks that come after Finish or Abandon are dropped.
    if (m_closed || m_abandoned)
        return;
    m_blocks.push_back(bytes);
    m_changed.notify_all();
}

bool TransmitArchiveWriter::Finish(QString *error)
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
    // m_ok is read after the join, once run has stored it.
    return m_ok || fail(error, m_error);
}

void TransmitArchiveWriter::Abandon()
{
    {
        std::lock_guard lock(m_mutex);
        // A thread already joined by Finish or an earlier Abandon makes this a no-op.
        if (!m_thread.joinable())
            return;
        m_abandoned = true;
        m_ok = false;
        m_changed.notify_all();
    }
    m_thread.join();
}

void TransmitArchiveWriter::run()
{
    QFile::remove(m_archivePath);
    QuaZip zip(m_archivePath);
    bool ok = zip.open(QuaZip::mdCreate);
    // Before the first block: the archive holds what the transmit file holds.
    QFile::setPermissions(m_archivePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QString why = ok ? QString() : QStringLiteral("Cannot create %1 (zip error %2)").arg(m_archivePath).arg(zip.getZipError());
    QuaZipFile out(&zip);
    if (ok)
        ok = openArchiveEntry(out, m_filePath);
    bool abandoned = false;
    for (;;) {
        QByteArray block;
        {
            std::unique_lock lock(m_mutex);
            // Abandonment wins over blocks still queued; closing ends the loop only once the queue
            // is empty.
            m_changed.wait(lock, [this] { return !m_blocks.empty() || m_closed || m_abandoned; });
            if (m_abandoned) {
                abandoned = true;
                break;
            }
            if (m_blocks.empty())
                break;   // closed, and every block written
            block = std::move(m_blocks.front());
            m_blocks.pop_front();
            // Wakes an Append waiting for room in the queue.
            m_changed.notify_all();
        }
        // After a failure the blocks are still taken, so that Append never waits for good.
        if (ok)
            ok = out.write(block) == block.size();
    }
    if (out.isOpen())
        out.close();
    ok = ok && out.getZipError() == UNZ_OK;
    if (zip.isOpen())
        zip.close();
    ok = ok && zip.getZipError() == UNZ_OK;
    // Both failed and abandoned archives are removed from disk.
    if (!ok || abandoned)
        QFile::remove(m_archivePath);
    if (!ok && why.isEmpty())
        why = QStringLiteral("Cannot write %1 (zip error %2)").arg(m_archivePath).arg(zip.getZipError());
    std::lock_guard lock(m_mutex);
    m_ok = ok && !abandoned;
    m_error = abandoned ? QStringLiteral("The archive %1 was abandoned").arg(m_archivePath) : why;
}
