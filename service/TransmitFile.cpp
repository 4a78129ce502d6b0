/*
 * Turns a job's recipient list into a RecipientList, either from plain recipient lines or from a
 * base64 zip archive that holds one transmit file, and reads the job's schedule text. For an
 * archive, base64 is decoded whole (DecodeArchiveText) or streamed to a device
 * (DecodeArchiveStream). TransmitArchiveReader then opens the zip, checks the entry's stated size
 * and unpacks it in blocks into a text window. Its next() hands out recipients one at a time
 * through a RecipientLineReader and refills the window whenever that reader runs short. open()
 * must succeed before next() is called.
 */
#include "TransmitFile.h"

#include "core/RecipientLines.h"
#include "core/Windows1252.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include <quazip.h>
#include <quazipfile.h>

namespace {

// Lets a caller write return fail(error, reason); the reason is stored only when error is not
// null.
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
    // Each non-blank line names one field, with or without brackets around it.
    const QStringList lines = fieldsLine.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        QStringView name = QStringView(line).trimmed();
        if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
            name = name.mid(1, name.size() - 2);
        const QString decoded = DecodeRecipientFieldName(name);
        // Names that decode to nothing, and the Email field in any letter case, are not added as
        // fields.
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
    // With any other detail the reader gets null targets, so only the count is kept and memory
    // stays flat however long the list is.
    const bool keep = detail == RecipientDetail::Kept;
    RecipientLineReader reader(text, fieldNames.size());
    JobRecipient current;
    for (;;) {
        switch (reader.Next(keep ? &current.address : nullptr, keep ? &current.values : nullptr)) {
        case RecipientLineReader::Step::Recipient:
            // std::exchange moves the finished recipient in and leaves current empty for the next
            // one.
            if (keep)
                out.recipients.append(std::exchange(current, JobRecipient()));
            // Updated after each recipient, so after an error out.count still holds the recipients
            // read before it.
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
    // Text that decodes to no bytes at all is treated the same as text that is not base64.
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
    // out is reset first, so a failed parse leaves no fields or recipients from an earlier list.
    out = RecipientList();
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(archive);
    TransmitArchiveReader reader(std::move(buffer), maxUnpackedBytes);
    if (!reader.open(error))
        return false;
    out.fieldNames = reader.fieldNames();
    const bool keep = detail == RecipientDetail::Kept;
    JobRecipient current;
    for (;;) {
        switch (reader.next(keep ? &current.address : nullptr, keep ? &current.values : nullptr)) {
        case TransmitArchiveReader::Step::Recipient:
            if (keep)
                out.recipients.append(std::exchange(current, JobRecipient()));
            out.count = reader.count();
            break;
        case TransmitArchiveReader::Step::End:
            return true;
        case TransmitArchiveReader::Step::Error:
            return fail(error, reader.error());
        }
    }
}

namespace {

// A block of the transmit file, unpacked and decoded at a time.
constexpr qint64 kUnpackBlock = 256 * 1024;
// A line longer than this is no recipient's: the file is not read into memory for it.
constexpr qsizetype kLongestLine = 1024 * 1024;

} // namespace

bool DecodeArchiveStream(QIODevice &in, QIODevice &out, QString *error)
{
    QByteArray group;   // base64 characters not yet decoded, fewer than four after each block
    bool padded = false;
    bool any = false;
    for (;;) {
        const QByteArray block = in.read(kUnpackBlock);
        if (block.isEmpty())
            break;
        for (const char c : block)
            if (c != '\r' && c != '\n' && c != ' ')
                group.append(c);
        // Only whole groups of four are decoded; for example 10 characters decode 8 and carry 2
        // into the next block.
        const qsizetype whole = group.size() / 4 * 4;
        if (whole == 0)
            continue;
        // Padding ends the text: nothing may follow it.
        if (padded)
            return fail(error, QStringLiteral("The recipient list is not valid base64 text."));
        const auto decoded = QByteArray::fromBase64Encoding(group.left(whole), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return fail(error, QStringLiteral("The recipient list is not valid base64 text."));
        // Set after a block is decoded, so padding that is followed by another whole group fails
        // on the next pass.
        padded = group.left(whole).contains('=');
        group.remove(0, whole);
        if (!decoded.decoded.isEmpty()) {
            any = true;
            if (out.write(decoded.decoded) != decoded.decoded.size())
                return fail(error, QStringLiteral("The recipient list cannot be stored: %1").arg(out.errorString()));
        }
    }
    // One to three leftover characters, or input that held no characters at all, is an error.
    if (!group.isEmpty() || !any)
        return fail(error, QStringLiteral("The recipient list is not valid base64 text."));
    return true;
}

TransmitArchiveReader::TransmitArchiveReader(std::unique_ptr<QIODevice> archive, qint64 maxUnpackedBytes)
    : m_device(std::move(archive)), m_max(maxUnpackedBytes)
{
}

TransmitArchiveReader::~TransmitArchiveReader()
{
    // The line reader views m_window, and the file must be closed before the QuaZip it reads
    // through goes, so members are released in this order.
    m_reader.reset();
    if (m_file && m_file->isOpen())
        m_file->close();
    m_file.reset();
    m_zip.reset();
}

TransmitArchiveReader::Step TransmitArchiveReader::fail(const QString &why)
{
    m_error = why;
    // Without a line reader, each later next() returns Error at once.
    m_reader.reset();
    return Step::Error;
}

bool TransmitArchiveReader::open(QString *error)
{
    const auto refuse = [this, error](const QString &why) {
        fail(why);
        if (error)
            *error = why;
        return false;
    };
    m_zip = std::make_unique<QuaZip>(m_device.get());
    if (!m_zip->open(QuaZip::mdUnzip))
        return refuse(QStringLiteral("The recipient list is not a zip archive."));
    if (m_zip->getEntriesCount() != 1)
        return refuse(QStringLiteral("The archive must hold exactly one transmit file."));
    if (!m_zip->goToFirstFile())
        return refuse(QStringLiteral("The archive's transmit file cannot be read."));
    QuaZipFileInfo64 info;
    // A stated size above the bound, or one that turns negative as a signed number, is refused
    // before anything is unpacked.
    if (!m_zip->getCurrentFileInfo(&info) || qint64(info.uncompressedSize) < 0 || qint64(info.uncompressedSize) > m_max)
        return refuse(QStringLiteral("The transmit file is larger than this service accepts."));
    m_stated = qint64(info.uncompressedSize);
    m_file = std::make_unique<QuaZipFile>(m_zip.get());
    if (!m_file->open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("The archive's transmit file cannot be read."));
    // Fills the window until it holds at least one whole line, or the whole file if it ends first.
    if (!refill(0))
        return refuse(m_error);
    // The header is the first line; the recipients follow it.
    QStringList names;
    QStringView lines;
    QString why;
    if (!SplitTransmitText(m_window, names, lines, &why))
        return refuse(why);
    m_fieldNames = names;
    // The window's length minus that of the remaining lines is where the recipients begin, just
    // past the header line.
    m_readerStart = m_recipientEnd = m_window.size() - lines.size();
    m_reader = std::make_unique<RecipientLineReader>(QStringView(m_window).mid(m_readerStart), m_fieldNames.size(), 0);
    return true;
}

// Keeps the window from keepFrom, appends the partial line held back last time, and reads blocks
// until new text brings a line end. Whatever follows the last line end is held back again, so
// until the file ends the window always ends on a line end.
bool TransmitArchiveReader::refill(qsizetype keepFrom)
{
    // A reader that failed only for want of text gives its reason if no more comes.
    const QString retried = m_reader ? m_reader->Error() : QString();
    m_reader.reset();
    QString window = m_window.mid(keepFrom);
    const qsizetype carried = window.size();
    window += m_pending;
    m_pending.clear();
    for (;;) {
        const qsizetype lineEnd = window.lastIndexOf(QLatin1Char('\n'));
        // lineEnd >= carried demands a line end in the added text; for example, carrying "a@x;val"
        // and receiving "ue\nb@y" keeps "a@x;value\n" and holds back "b@y".
        if (m_final || lineEnd >= carried) {
            if (!m_final) {
                m_pending = window.mid(lineEnd + 1);
                window.truncate(lineEnd + 1);
            }
            m_window = std::move(window);
            // Offsets into the old window mean nothing in the new one.
            m_recipientEnd = 0;
            return true;
        }
        // A recipient carried over from refill to refill keeps growing the window, so this bound
        // also stops a value that never ends; the line reader's own reason is preferred when it
        // gave one.
        if (window.size() > kLongestLine) {
            m_error = !retried.isEmpty()
                ? retried
                : QStringLiteral("The transmit file holds a line longer than %1 characters.").arg(kLongestLine);
            return false;
        }
        // The stated size is the archive's word, already within the bound: one byte more
        // is asked for, and a file that is not the size it states is damaged.
        const QByteArray block = m_file->read(std::min(kUnpackBlock, m_stated + 1 - m_unpacked));
        m_unpacked += block.size();
        if (m_file->getZipError() != UNZ_OK || m_unpacked > m_stated || (block.isEmpty() && m_unpacked != m_stated)) {
            m_error = QStringLiteral("The archive is damaged.");
            return false;
        }
        if (block.isEmpty()) {
            m_file->close();   // checks the file's CRC
            if (m_file->getZipError() != UNZ_OK) {
                m_error = QStringLiteral("The archive is damaged.");
                return false;
            }
            // An empty read reached only at exactly the stated size, with a good CRC, is the true
            // end.
            m_final = true;
        }
        // Windows-1252 has one byte per character, so a block boundary never splits a character.
        window += DecodeWindows1252(block);
    }
}

TransmitArchiveReader::Step TransmitArchiveReader::next(QString *address, QStringList *values)
{
    for (;;) {
        // Once any error is set, or before open() has succeeded, every call returns Error.
        if (!m_error.isEmpty() || !m_reader)
            return Step::Error;
        switch (m_reader->Next(address, values)) {
        case RecipientLineReader::Step::Recipient:
            m_count = m_reader->Count();
            // Marks where the last whole recipient ends, so a refill keeps only the unread text
            // after it.
            m_recipientEnd = m_readerStart + m_reader->Position();
            return Step::Recipient;
        case RecipientLineReader::Step::End:
            if (m_final)
                return Step::End;
            // Only blanks and line ends are left, which the next address drops anyway.
            m_recipientEnd = m_window.size();
            break;
        case RecipientLineReader::Step::Error:
            if (m_final)
                return fail(m_reader->Error());
            // At the window's end a recipient may go on in the next block (a line end
            // inside a value): it is read again with more before anything is decided.
            break;
        }
        // The new window starts with the unfinished text, so the new line reader starts at 0 and
        // carries the count on from m_count.
        if (!refill(m_recipientEnd))
            return Step::Error;
        m_readerStart = 0;
        m_reader = std::make_unique<RecipientLineReader>(QStringView(m_window), m_fieldNames.size(), m_count);
    }
}

bool ParseScheduleText(const QString &text, DeliverySchedule &schedule, QString *error)
{
    // Empty or blank text leaves the default schedule, for which dueTime gives now.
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
    // Schedule times are taken as UTC.
    schedule.start = QDateTime(date, time, Qt::UTC);
    if (!m.captured(2).isEmpty()) {
        // The regular expression allows up to three digits, so SPREAD_ takes 1 to 999 days, and
        // SPREAD_0 is refused.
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
    // Spreads recipients evenly over the days; for example, with 3 days and 10 recipients, indexes
    // 0–3 get day 0, 4–6 day 1 and 7–9 day 2. A count of 0 puts everything on day 0.
    const qsizetype day = count > 0 ? index * days / count : 0;
    return start.addDays(day);
}
