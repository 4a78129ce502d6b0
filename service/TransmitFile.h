#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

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
