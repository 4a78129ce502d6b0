#pragma once

#include "core/RecipientLines.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// The transmit file of a job and the texts that travel beside it in the "Send" command.
// The recipient lines themselves are written by core/RecipientLines.

// The placeholder list of a job ("Fields"): "[Email]" and "[name]" for each transmitted
// field, each followed by a line feed.
QString TransmitFieldsLine(const QStringList &fieldNames);
// The header line: the names of the fields line between "Email;" and ";" each.
QString TransmitHeaderLine(const QString &fieldsLine);
// The fields of the first recipient whose values travel: every field but the address
// field whose name occurs anywhere in the used-fields text (so "Name" goes along with
// a used "FirstName").
QStringList TransmittedFieldNames(const QStringList &recordFields, const QString &addressField,
                                  const QString &usedFields);

// The schedule text of a job from the mailing's delivery choice, date and time:
// "SCHEDULE_09:00_2004/25/07", "SPREAD_3_09:00_2004/25/07", or empty for immediate.
QString ScheduleText(const QString &deliveryParameters, const QString &deliveryDate, const QString &deliveryTime);

// "Mailing" + year, month, day + "-" + hour, minute, second + "-Transmit.txt", the parts
// without leading zeros; a number above 1 goes before "-Transmit.txt" ("-2").
QString TransmitFileName(const QDateTime &when, int number = 1);
// Creates a new transmit file in the folder, exclusively: when the name of that second
// is taken (another job in the same second), the next free number is used. The file is
// left open for writing; false when none could be created.
bool CreateTransmitFile(const QString &folder, const QDateTime &when, QFile &file);

// Compresses the file into a standard zip archive holding only it, under its own name.
bool ZipTransmitFile(const QString &filePath, const QString &archivePath, QString *error);
// The file's bytes as base64 text without line breaks (ASCII bytes).
bool Base64OfFile(const QString &path, QByteArray &base64, QString *error);

// The archive ZipTransmitFile makes, made while the transmit file is still being written:
// each block written to the file is handed over and compressed on a thread of its own,
// so the archive is ready shortly after the last line instead of a full pass later.
// At most a few blocks wait at a time; Append blocks while they do.
class TransmitArchiveWriter
{
public:
    // filePath names the entry (and gives its date); it must exist already.
    TransmitArchiveWriter(const QString &filePath, const QString &archivePath);
    // Abandons an archive that was not finished.
    ~TransmitArchiveWriter();
    TransmitArchiveWriter(const TransmitArchiveWriter &) = delete;
    TransmitArchiveWriter &operator=(const TransmitArchiveWriter &) = delete;

    QString FilePath() const { return m_filePath; }
    void Append(const QByteArray &bytes);
    // No more blocks; waits for the archive. False with the reason when it could not be
    // written (the archive is then removed).
    bool Finish(QString *error);
    // Stops and removes the archive.
    void Abandon();

private:
    void run();

    const QString m_filePath;
    const QString m_archivePath;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_blocks;
    bool m_closed = false;
    bool m_abandoned = false;
    bool m_ok = false;
    QString m_error;
    std::thread m_thread;
};
