#pragma once

#include "delivery/SVXMLCommand.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A delivery job as it stands on disk while the service's answer is not known yet. A
// job is named before its first recipient is written, and the name goes with every
// upload of it: a run killed at any moment leaves the name behind, and the next run
// sends the same job again under it instead of a second job. The service stores a job
// once per name.
struct PendingJob
{
    enum class Stage {
        Collecting,   // recipients are being written; nothing was uploaded
        Uploading,    // the job is complete and may have reached the service
    };
    Stage stage = Stage::Collecting;
    QString jobName;
    QString transmitPath;   // the job's transmit file; its archive is this + ".zip"
    // The "Send" as it went out, without the account's login and the recipient list.
    SVXMLCommand command;
    // What the job's owner needs to finish it once the service took it.
    QByteArray ownerData;
};

// A new job name, unique for every job of every program.
QString NewJobName();

// The transmit file and archive of a job.
void RemoveJobFiles(const QString &transmitPath);

// One job's record in the data folder: written whole or not at all, readable by the
// user only, since it names the job's files and its owner's records.
class JobJournal
{
public:
    // fileName: a name in the data folder.
    explicit JobJournal(const QString &fileName);

    QString path() const { return m_path; }
    // The job recorded, if any; a damaged record reads as none.
    std::optional<PendingJob> read() const;
    bool write(const PendingJob &job, QString *error = nullptr);
    // Forgets the job.
    bool remove();
    // Forgets the job and removes the files it names.
    void discard();

private:
    QString m_path;
};
