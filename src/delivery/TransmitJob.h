#pragma once

#include "core/RecipientLines.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>

class TransmitArchiveWriter;

// The transmit file of one job and its archive: made when the first line comes, filled
// a block at a time while the archive is compressed beside it, then finished for the
// upload or abandoned. One object serves job after job; Reset starts the next.
class TransmitJob
{
public:
    // Told the new file's path before any line goes into it; false removes the file
    // again and the line is refused.
    using CreatedHook = std::function<bool(const QString &path)>;

    // folder: where the files are made; empty for the data folder of the moment.
    explicit TransmitJob(QString folder = QString());
    ~TransmitJob();
    TransmitJob(const TransmitJob &) = delete;
    TransmitJob &operator=(const TransmitJob &) = delete;

    void SetCreatedHook(CreatedHook hook) { m_created = std::move(hook); }
    // The file's path once it was made; empty before.
    QString Path() const { return m_path; }
    // A block could not be written: the file is incomplete and is never submitted.
    bool Failed() const { return m_failed; }

    // A line of text (the header), in the wire's code page.
    bool AppendLine(const QString &line);
    // One recipient's line: the checked address, then what fill appends to the bytes
    // (each value with its closing ";"). The bytes go straight into the block under way.
    template <typename Fill>
    bool AppendRecipient(const QString &address, Fill &&fill)
    {
        if (!open())
            return false;
        const qsizetype start = m_pending.size();
        AppendRecipientAddress(m_pending, address);
        fill(m_pending);
        EndRecipientLine(m_pending);
        return commit(start);
    }

    // Writes what waits and closes the file; the archive is left to Archive.
    void Finish();
    // The job's archive as base64, for the upload: the one made beside the file when it
    // is complete, else zipped from the file. The archive is readable by the user only.
    bool Archive(QByteArray &base64, QString *error);
    // Closes the file and removes it and any archive under way (a canceled job).
    void Remove();
    // Forgets the job; its files stay for a rerun unless removed before.
    void Reset();

    // The archive of a recorded job for its resubmission: the one on disk, else zipped
    // from the file. False when neither is there or either step failed.
    static bool ArchiveOfRecordedJob(const QString &transmitPath, QByteArray &base64, QString *error);

private:
    bool open();
    bool commit(qsizetype start);
    bool writePending(bool all);
    void abandonArchive();

    QString m_folder;
    CreatedHook m_created;
    QString m_path;
    QFile m_file;
    // Lines not yet written: the file takes them a block at a time.
    QByteArray m_pending;
    bool m_failed = false;
    std::unique_ptr<TransmitArchiveWriter> m_archive;
};
