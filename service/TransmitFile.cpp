#include "TransmitFile.h"

#include "core/RecipientLines.h"
#include "core/Windows1252.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTimeZone>

#include <optional>
#include <utility>

#include <quazip.h>
#include <quazipfile.h>

namespace {

bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

QStringList FieldNamesOfFieldsLine(const QString &fieldsLine)
{
    QStringList names;
    const QStringList lines = fieldsLine.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        QStringView name = QStringView(line).trimmed();
        if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
            name = name.mid(1, name.size() - 2);
        const QString decoded = DecodeRecipientFieldName(name);
        if (decoded.isEmpty() || decoded.compare(QStringLiteral("Email"), Qt::CaseInsensitive) == 0)
            continue;
        names.append(decoded);
    }
    return names;
}

bool ParseRecipientLines(QStringView text, const QStringList &fieldNames, RecipientList &out, QString *error,
                         RecipientDetail detail)
{
    out.fieldNames = fieldNames;
    out.recipients.clear();
    out.count = 0;
    const bool keep = detail == RecipientDetail::Kept;
    RecipientLineReader reader(text, fieldNames.size());
    JobRecipient current;
    for (;;) {
        switch (reader.Next(keep ? &current.address : nullptr, keep ? &current.values : nullptr)) {
        case RecipientLineReader::Step::Recipient:
            if (keep)
                out.recipients.append(std::exchange(current, JobRecipient()));
            out.count = reader.Count();
            break;
        case RecipientLineReader::Step::End:
            return true;
        case RecipientLineReader::Step::Error:
            return fail(error, reader.Error());
        }
    }
}

std::optional<QByteArray> DecodeArchiveText(const QString &base64Text)
{
    auto decoded = QByteArray::fromBase64Encoding(base64Text.toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    // Encoders wrap lines; only a stray character is an error.
    if (!decoded) {
        QByteArray compact = base64Text.toLatin1();
        compact.replace("\r", "").replace("\n", "").replace(" ", "");
        decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    }
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return std::move(decoded.decoded);
}

bool DecodeTransmitArchive(const QString &base64Text, qint64 maxUnpackedBytes, RecipientList &out,
                           QString *error)
{
    const std::optional<QByteArray> archive = DecodeArchiveText(base64Text);
    if (!archive)
        return fail(error, QStringLiteral("The recipient list is not valid base64 text."));
    return ParseTransmitArchive(*archive, maxUnpackedBytes, out, error);
}

bool ParseTransmitArchive(const QByteArray &archive, qint64 maxUnpackedBytes, RecipientList &out, QString *error,
                          RecipientDetail detail)
{
    QByteArray bytes = archive;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdUnzip))
        return fail(error, QStringLiteral("The recipient list is not a zip archive."));
    if (zip.getEntriesCount() != 1)
        return fail(error, QStringLiteral("The archive must hold exactly one transmit file."));
    if (!zip.goToFirstFile())
        return fail(error, QStringLiteral("The archive's transmit file cannot be read."));
    QuaZipFileInfo64 info;
    if (!zip.getCurrentFileInfo(&info) || qint64(info.uncompressedSize) < 0 || qint64(info.uncompressedSize) > maxUnpackedBytes)
        return fail(error, QStringLiteral("The transmit file is larger than this service accepts."));
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("The archive's transmit file cannot be read."));
    // The stated size is the archive's word, already within the bound: one byte more is
    // read, and a file that is not the size it states is damaged.
    const qint64 stated = qint64(info.uncompressedSize);
    const QByteArray content = file.read(stated + 1);
    const bool readFailed = file.getZipError() != UNZ_OK;
    file.close();
    if (readFailed || file.getZipError() != UNZ_OK || content.size() != stated)
        return fail(error, QStringLiteral("The archive is damaged."));

    const QString text = DecodeWindows1252(content);
    QStringList fieldNames;
    QStringView lines;
    if (!SplitTransmitText(text, fieldNames, lines, error))
        return false;
    return ParseRecipientLines(lines, fieldNames, out, error, detail);
}

bool ParseScheduleText(const QString &text, DeliverySchedule &schedule, QString *error)
{
    schedule = DeliverySchedule();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return true;
    static const QRegularExpression pattern(
        QStringLiteral("^(SCHEDULE|SPREAD_(\\d{1,3}))_(\\d{1,2}):(\\d{2})_(\\d{4})/(\\d{1,2})/(\\d{1,2})$"));
    const auto m = pattern.match(trimmed);
    if (!m.hasMatch())
        return fail(error, QStringLiteral("The schedule \"%1\" is not understood.").arg(trimmed));
    // The program writes the date year/day/month.
    const QDate date(m.captured(5).toInt(), m.captured(7).toInt(), m.captured(6).toInt());
    const QTime time(m.captured(3).toInt(), m.captured(4).toInt());
    if (!date.isValid() || !time.isValid())
        return fail(error, QStringLiteral("The schedule \"%1\" names no real date and time.").arg(trimmed));
    schedule.start = QDateTime(date, time, Qt::UTC);
    if (!m.captured(2).isEmpty()) {
        schedule.days = m.captured(2).toInt();
        if (schedule.days < 1)
            return fail(error, QStringLiteral("A delivery cannot be spread over %1 days.").arg(schedule.days));
    }
    return true;
}

QDateTime DeliverySchedule::dueTime(qsizetype index, qsizetype count, const QDateTime &now) const
{
    if (!start.isValid())
        return now;
    const qsizetype day = count > 0 ? index * days / count : 0;
    return start.addDays(day);
}
