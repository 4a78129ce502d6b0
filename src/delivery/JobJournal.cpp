/*
 * Keeps one pending delivery job on disk so that it can be found again after the program stops.
 * The file is one compact JSON line holding the stage, the job name, the transmit path and the
 * kept command fields, followed by the owner's raw bytes. write replaces the file through a
 * temporary file and a rename. read parses it back and gives nullopt without a newline, for an
 * unknown stage or for an empty job name. discard deletes the job's transmit files and then the
 * journal.
 */
#include "delivery/JobJournal.h"

#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cstdio>
#include <unistd.h>

namespace {

// The stage texts are written and compared exactly; any other text makes read fail.
const QString kCollecting = QStringLiteral("collecting");
const QString kUploading = QStringLiteral("uploading");

// The command's fields a journal keeps: none of the account's login.
struct KeptField
{
    const char *key;
    // A pointer to member lets read and write walk the same table, so a field added here is both
    // saved and loaded.
    QString SVXMLCommand::*field;
};
const KeptField kKeptFields[] = {
    {"Command", &SVXMLCommand::Command},       {"Fields", &SVXMLCommand::Fields},
    {"Logfile", &SVXMLCommand::Logfile},       {"Message", &SVXMLCommand::Message},
    {"Name", &SVXMLCommand::Name},             {"NewPassword", &SVXMLCommand::NewPassword},
    {"JobID", &SVXMLCommand::JobID},           {"RecipientCount", &SVXMLCommand::RecipientCount},
    {"OBVersion", &SVXMLCommand::OBVersion},   {"MACaddress", &SVXMLCommand::MACaddress},
};

} // namespace

QString NewJobName()
{
    // "OB" followed by 32 uppercase hexadecimal digits, without braces or dashes.
    return QStringLiteral("OB") + QUuid::createUuid().toString(QUuid::Id128).toUpper();
}

void RemoveJobFiles(const QString &transmitPath)
{
    // An empty path is skipped so that a bare ".zip" is not removed.
    if (transmitPath.isEmpty())
        return;
    // The archive and the plain file are both removed; removing a missing file just returns false,
    // which is ignored.
    QFile::remove(transmitPath + QStringLiteral(".zip"));
    QFile::remove(transmitPath);
}

JobJournal::JobJournal(const QString &fileName) : m_path(QDir(DataFolder()).filePath(fileName)) {}

std::optional<PendingJob> JobJournal::read() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // The head ends at the first newline, and compact JSON escapes newlines inside strings.
    // Everything after it, newlines included, is owner data kept byte for byte.
    const qsizetype end = bytes.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument head = QJsonDocument::fromJson(bytes.left(end), &error);
    if (error.error != QJsonParseError::NoError || !head.isObject())
        return std::nullopt;
    const QJsonObject o = head.object();
    PendingJob job;
    const QString stage = o.value(QStringLiteral("stage")).toString();
    if (stage == kCollecting)
        job.stage = PendingJob::Stage::Collecting;
    else if (stage == kUploading)
        job.stage = PendingJob::Stage::Uploading;
    else
        return std::nullopt;
    job.jobName = o.value(QStringLiteral("job")).toString();
    job.transmitPath = o.value(QStringLiteral("transmit")).toString();
    const QJsonObject command = o.value(QStringLiteral("command")).toObject();
    // A field missing from the record reads as empty text.
    for (const KeptField &kept : kKeptFields)
        job.command.*kept.field = command.value(QLatin1String(kept.key)).toString();
    job.ownerData = bytes.mid(end + 1);
    if (job.jobName.isEmpty())
        return std::nullopt;
    return job;
}

bool JobJournal::write(const PendingJob &job, QString *error)
{
    QJsonObject command;
    for (const KeptField &kept : kKeptFields)
        command.insert(QLatin1String(kept.key), job.command.*kept.field);
    QJsonObject o;
    o.insert(QStringLiteral("stage"), job.stage == PendingJob::Stage::Collecting ? kCollecting : kUploading);
    o.insert(QStringLiteral("job"), job.jobName);
    o.insert(QStringLiteral("transmit"), job.transmitPath);
    o.insert(QStringLiteral("command"), command);

    EnsureDataFolder();
    // Written beside and renamed over the old one, so that a reader finds the old
    // record or the new one, never a part.
    const QString temporary = m_path + QStringLiteral(".new");
    // A leftover from an earlier failed write is removed first, because NewOnly refuses a file
    // that exists.
    QFile::remove(temporary);
    QFile file(temporary);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (ok) {
        const QByteArray head = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
        // fsync puts the data on disk before the rename makes the name point to it.
        ok = file.write(head) == head.size() && file.write(job.ownerData) == job.ownerData.size() && file.flush()
            && ::fsync(file.handle()) == 0;
    }
    // The error text is taken before close.
    const QString why = file.errorString();
    file.close();
    // std::rename replaces an existing target in one step on POSIX, whereas QFile::rename refuses
    // when the target exists.
    ok = ok && std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(m_path).constData()) == 0;
    if (!ok) {
        // On any failure the temporary file goes and the previous journal stays as it was.
        QFile::remove(temporary);
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(m_path, why);
    }
    return ok;
}

bool JobJournal::remove()
{
    // A journal that does not exist counts as removed.
    return !QFile::exists(m_path) || QFile::remove(m_path);
}

void JobJournal::discard()
{
    // The journal is read first because only it holds the transmit path. An unreadable journal is
    // removed without touching any files.
    if (const auto job = read())
        RemoveJobFiles(job->transmitPath);
    remove();
}
