#include "delivery/TransmitJob.h"

#include "core/ErrorReport.h"
#include "core/Paths.h"
#include "core/Windows1252.h"
#include "delivery/TransmitFormat.h"

#include <QDateTime>

namespace {

// Lines go to the file (and its archive) in blocks of about this size.
constexpr qsizetype kBlockBytes = 256 * 1024;

const QString kWritePrefix = QStringLiteral("Error in Module frmEmailDelivery.SendMailViaVserver: ");

QString archivePathOf(const QString &transmitPath)
{
    return transmitPath + QStringLiteral(".zip");
}

bool encodeArchive(const QString &transmitPath, bool zipped, QByteArray &base64, QString *error)
{
    const QString archive = archivePathOf(transmitPath);
    // The archive holds every recipient's address and values: for the user's eyes only.
    QFile::setPermissions(archive, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return zipped && Base64OfFile(archive, base64, error);
}

} // namespace

TransmitJob::TransmitJob(QString folder) : m_folder(std::move(folder)) {}

TransmitJob::~TransmitJob()
{
    abandonArchive();
}

bool TransmitJob::open()
{
    if (m_file.isOpen())
        return true;
    const QString folder = m_folder.isEmpty() ? GetInstallationPath() : m_folder;
    if (!CreateTransmitFile(folder, QDateTime::currentDateTime(), m_file)) {
        ReportError(kWritePrefix, {75, m_file.errorString()});
        return false;
    }
    m_path = m_file.fileName();
    if (m_created && !m_created(m_path)) {
        m_file.close();
        QFile::remove(m_path);
        m_path.clear();
        return false;
    }
    m_failed = false;
    abandonArchive();
    m_archive = std::make_unique<TransmitArchiveWriter>(m_path, archivePathOf(m_path));
    m_pending.clear();
    m_pending.reserve(kBlockBytes + 4096);
    return true;
}

bool TransmitJob::AppendLine(const QString &line)
{
    if (!open())
        return false;
    const qsizetype start = m_pending.size();
    m_pending += EncodeWindows1252(line);
    EndRecipientLine(m_pending);
    return commit(start);
}

bool TransmitJob::commit(qsizetype start)
{
    if (writePending(false))
        return true;
    m_pending.truncate(start);
    return false;
}

// Writes the waiting lines once they make a block, or all of them; they go to the
// archive as well once the file took them.
bool TransmitJob::writePending(bool all)
{
    if (m_failed)
        return false;
    if (m_pending.isEmpty() || (!all && m_pending.size() < kBlockBytes))
        return true;
    if (m_file.write(m_pending) != m_pending.size()) {
        ReportError(kWritePrefix, {61, m_file.errorString()});
        // The file may hold part of the block now; no later line can make it whole.
        m_failed = true;
        abandonArchive();
        return false;
    }
    if (m_archive)
        m_archive->Append(m_pending);
    m_pending = QByteArray();
    m_pending.reserve(kBlockBytes + 4096);
    return true;
}

void TransmitJob::Finish()
{
    if (!m_file.isOpen())
        return;
    if (!writePending(true))
        m_pending.clear();
    m_file.close();
}

bool TransmitJob::Archive(QByteArray &base64, QString *error)
{
    Finish();
    // The archive made beside the file is used when it is complete; a job that goes
    // again (or whose archive failed) is zipped from its file.
    bool zipped = false;
    if (m_archive) {
        zipped = m_archive->FilePath() == m_path && m_archive->Finish(error);
        m_archive.reset();
    }
    if (!zipped)
        zipped = ZipTransmitFile(m_path, archivePathOf(m_path), error);
    return encodeArchive(m_path, zipped, base64, error);
}

void TransmitJob::Remove()
{
    Finish();
    abandonArchive();
    if (!m_path.isEmpty())
        QFile::remove(m_path);
    m_path.clear();
}

void TransmitJob::Reset()
{
    Finish();
    // A job reset before its submission leaves no half-made archive behind.
    abandonArchive();
    m_failed = false;
    m_path.clear();
}

void TransmitJob::abandonArchive()
{
    if (!m_archive)
        return;
    m_archive->Abandon();
    m_archive.reset();
}

bool TransmitJob::ArchiveOfRecordedJob(const QString &transmitPath, QByteArray &base64, QString *error)
{
    const QString archive = archivePathOf(transmitPath);
    if (transmitPath.isEmpty() || (!QFile::exists(archive) && !QFile::exists(transmitPath)))
        return false;
    const bool zipped = QFile::exists(archive) || ZipTransmitFile(transmitPath, archive, error);
    return zipped && Base64OfFile(archive, base64, error);
}
