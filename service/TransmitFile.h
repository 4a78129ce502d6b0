#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QIODevice;
class QuaZip;
class QuaZipFile;
class RecipientLineReader;

// The recipients of a "Send": either the base64 text of a zip archive holding the
// transmit file ("Email;Field;...;" then one line per recipient), or, for a test job,
// the same recipient lines without header and without line ends, run together.

struct JobRecipient
{
    QString address;
    QStringList values;   // in the order of the job's field names, as the recipient should see them
};

struct RecipientList
{
    QStringList fieldNames;   // without "Email"
    QList<JobRecipient> recipients;   // empty when only counted
    qint64 count = 0;
};

// Whether reading a recipient list keeps each recipient, or only checks and counts them
// (a job kept as the archive it came in needs no more before it is accepted).
enum class RecipientDetail { Kept, Counted };

// The placeholder names of a fields line ("[Email]\n[First]\n..."), without brackets,
// references turned back into characters.
QStringList FieldNamesOfFieldsLine(const QString &fieldsLine);

// Splits run-together recipient lines, each holding the address and one value per
// field, every one ended by ";", and decodes them.
bool ParseRecipientLines(QStringView text, const QStringList &fieldNames, RecipientList &out,
                         QString *error, RecipientDetail detail = RecipientDetail::Kept);

// Unpacks the archive (bounded: one entry, at most maxUnpackedBytes) and parses the
// transmit file it holds; its header names the fields.
bool DecodeTransmitArchive(const QString &base64Text, qint64 maxUnpackedBytes, RecipientList &out,
                           QString *error);
// The same in two steps: the archive's bytes from its base64 text (wrapped lines
// allowed; nothing for a stray character), and the transmit file from those bytes.
std::optional<QByteArray> DecodeArchiveText(const QString &base64Text);
bool ParseTransmitArchive(const QByteArray &archive, qint64 maxUnpackedBytes, RecipientList &out, QString *error,
                          RecipientDetail detail = RecipientDetail::Kept);

// The archive's bytes from base64 text read a block at a time (wrapped lines and blanks
// allowed, as above), written to out. False with the reason for a stray character.
bool DecodeArchiveStream(QIODevice &in, QIODevice &out, QString *error);

// Reads the recipients of a transmit archive one at a time, unpacking a block of the
// transmit file at a time: a million recipients, or an archive that unpacks to far more
// than it weighs, cost the memory of a block. Reads exactly what ParseTransmitArchive
// reads, with the same errors.
class TransmitArchiveReader
{
public:
    enum class Step { Recipient, End, Error };

    // archive: the zip archive, readable and seekable.
    TransmitArchiveReader(std::unique_ptr<QIODevice> archive, qint64 maxUnpackedBytes);
    ~TransmitArchiveReader();
    TransmitArchiveReader(const TransmitArchiveReader &) = delete;
    TransmitArchiveReader &operator=(const TransmitArchiveReader &) = delete;

    // Checks the archive and reads the transmit file's header.
    bool open(QString *error);
    const QStringList &fieldNames() const { return m_fieldNames; }
    // As RecipientLineReader::Next; a null argument is only checked.
    Step next(QString *address, QStringList *values);
    qint64 count() const { return m_count; }
    QString error() const { return m_error; }

private:
    Step fail(const QString &why);
    // Reads on until the window ends with a whole line (or the file); false on an error.
    bool refill(qsizetype keepFrom);

    std::unique_ptr<QIODevice> m_device;
    std::unique_ptr<QuaZip> m_zip;
    std::unique_ptr<QuaZipFile> m_file;
    qint64 m_max = 0;
    qint64 m_stated = 0;
    qint64 m_unpacked = 0;
    QStringList m_fieldNames;
    QString m_window;    // whole lines of the transmit file, decoded
    QString m_pending;   // decoded text after the window's last line end
    bool m_final = false;   // the window reaches the end of the file
    std::unique_ptr<RecipientLineReader> m_reader;
    qsizetype m_readerStart = 0;    // where in the window the reader's text begins
    qsizetype m_recipientEnd = 0;   // in the window, after the last recipient read
    qint64 m_count = 0;
    QString m_error;
};

// When each recipient of a job becomes due. An empty schedule is now;
// "SCHEDULE_HH:mm_yyyy/dd/MM" is that moment (UTC); "SPREAD_n_HH:mm_yyyy/dd/MM"
// spreads the recipients evenly over n days, one part each day at that time.
struct DeliverySchedule
{
    QDateTime start;   // invalid: immediate
    int days = 1;

    QDateTime dueTime(qsizetype index, qsizetype count, const QDateTime &now) const;
};
bool ParseScheduleText(const QString &text, DeliverySchedule &schedule, QString *error);
