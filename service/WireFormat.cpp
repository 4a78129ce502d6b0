#include "WireFormat.h"

#include "core/StringTokenizer.h"
#include "core/Windows1252.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryFile>

namespace {

QByteArray trimmedTail(const QByteArray &bytes)
{
    qsizetype end = bytes.size();
    while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == '\r' || bytes[end - 1] == '\n'
                       || bytes[end - 1] == '\t'))
        --end;
    return bytes.left(end);
}

const QString kDegree = QString(QChar(0xB0));
const QString kQuestion = QStringLiteral("?");
const QString kResponseEndText = QString::fromLatin1(kResponseEnd);
const QString kBrokenResponseEnd = QStringLiteral("&lt;FinishedXML&gt;");

} // namespace

std::array<QString *, kCommandFieldCount> ServiceCommand::fields()
{
    return {&Command, &UserName, &Password, &UserEmailAddress, &Fields, &Logfile, &Message,
            &MACaddress, &Name, &NewPassword, &JobID, &RecipientCount, &RecipientList, &OBVersion};
}

std::array<const QString *, kCommandFieldCount> ServiceCommand::fields() const
{
    return {&Command, &UserName, &Password, &UserEmailAddress, &Fields, &Logfile, &Message,
            &MACaddress, &Name, &NewPassword, &JobID, &RecipientCount, &RecipientList, &OBVersion};
}

std::array<QString *, kResponseFieldCount> ServiceResponse::fields()
{
    return {&MaxMails, &MaxSize, &EmailsSent, &RemainingMails, &ResponseString, &Report,
            &MessageToUser, &UserName, &JobID, &AccountFlag, &Logfile, &UserEmail, &Pwd};
}

std::array<const QString *, kResponseFieldCount> ServiceResponse::fields() const
{
    return {&MaxMails, &MaxSize, &EmailsSent, &RemainingMails, &ResponseString, &Report,
            &MessageToUser, &UserName, &JobID, &AccountFlag, &Logfile, &UserEmail, &Pwd};
}

bool ParseRequest(const QByteArray &bytes, ServiceCommand &command, QString *error)
{
    auto fail = [error](const char *why) {
        if (error)
            *error = QString::fromLatin1(why);
        return false;
    };
    if (!bytes.startsWith(kRequestStart))
        return fail("The request does not begin with <SVCMD>.");
    const QByteArray body = trimmedTail(bytes);
    if (!body.endsWith(kRequestEnd))
        return fail("The request does not end with <FinishedXMLStream>.");
    const qsizetype start = qsizetype(sizeof kRequestStart) - 1;
    const qsizetype end = body.size() - qsizetype(sizeof kRequestEnd - 1);
    if (end < start)
        return fail("The request is too short.");

    ServiceCommand parsed;
    auto targets = parsed.fields();
    qsizetype from = start;
    for (int i = 0; i < kCommandFieldCount; ++i) {
        const qsizetype sep = body.indexOf(kFieldEnd, from);
        if (sep < 0 || sep >= end)
            return fail("The request has fewer than 14 fields.");
        QString value = TrimBlanks(DecodeWindows1252(body.mid(from, sep - from)));
        value.replace(kEscapedDegree, kDegree);
        *targets[i] = value;
        from = sep + 1;
    }
    if (from != end)
        return fail("The request has text after its 14th field.");
    command = std::move(parsed);
    return true;
}

QByteArray WriteRequest(const ServiceCommand &command)
{
    QByteArray out(kRequestStart);
    bool first = true;
    for (const QString *field : command.fields()) {
        if (!first)
            out.append(' ');
        first = false;
        QString value = TrimBlanks(*field);
        value.replace(kDegree, kEscapedDegree);
        out.append(EncodeWindows1252(value));
        out.append(kFieldEnd);
    }
    out.append(kRequestEnd);
    return out;
}

QByteArray WriteResponseField(const QString &text)
{
    QString value = text;
    value.replace(kQuestion, kEscapedDegree);
    value.replace(kResponseEndText, kBrokenResponseEnd, Qt::CaseInsensitive);
    return EncodeWindows1252(value);
}

namespace {

constexpr int kReportField = 5;

QByteArray writeFields(const ServiceResponse &response, int from, int to)
{
    QByteArray out;
    const auto fields = response.fields();
    for (int i = from; i < to; ++i) {
        if (i)
            out.append('?');
        out.append(WriteResponseField(*fields[i]));
    }
    return out;
}

} // namespace

QByteArray WriteResponseHead(const ServiceResponse &response)
{
    return kResponseStart + writeFields(response, 0, kReportField) + '?';
}

QByteArray WriteResponseTail(const ServiceResponse &response)
{
    return writeFields(response, kReportField + 1, kResponseFieldCount) + kResponseEnd;
}

QByteArray WriteResponse(const ServiceResponse &response)
{
    return WriteResponseHead(response) + WriteResponseField(response.Report) + WriteResponseTail(response);
}

bool ParseResponse(const QByteArray &bytes, ServiceResponse &response, QString *error)
{
    auto fail = [error](const char *why) {
        if (error)
            *error = QString::fromLatin1(why);
        return false;
    };
    const QByteArray body = trimmedTail(bytes);
    if (!body.endsWith(kResponseEnd))
        return fail("The response does not end with <FinishedXML>.");
    const QString text = DecodeWindows1252(body.left(body.size() - qsizetype(sizeof kResponseEnd - 1)));
    if (text.size() < 7)
        return fail("The response is too short.");
    const QStringList parts = text.mid(7).split(QLatin1Char('?'));
    if (parts.size() < kResponseFieldCount)
        return fail("The response has fewer than 13 fields.");
    ServiceResponse parsed;
    auto targets = parsed.fields();
    for (int i = 0; i < kResponseFieldCount; ++i) {
        QString value = parts[i].trimmed();
        value.replace(kEscapedDegree, kQuestion);
        *targets[i] = value;
    }
    response = std::move(parsed);
    return true;
}

std::shared_ptr<SpooledField> SpooledField::create(const QString &folder, QString *error)
{
    QDir().mkpath(folder);
    QTemporaryFile file(folder + QStringLiteral("/request-XXXXXX.part"));
    file.setAutoRemove(false);
    if (!file.open()) {   // made readable by its owner only
        if (error)
            *error = file.errorString();
        return nullptr;
    }
    std::shared_ptr<SpooledField> field(new SpooledField);
    field->m_path = file.fileName();
    file.close();
    field->m_file = std::make_unique<QFile>(field->m_path);
    if (!field->m_file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = field->m_file->errorString();
        return nullptr;
    }
    return field;
}

SpooledField::~SpooledField()
{
    m_file.reset();
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}

bool SpooledField::append(QByteArrayView bytes)
{
    if (!m_file || !m_file->isOpen() || m_file->write(bytes.data(), bytes.size()) != bytes.size())
        return false;
    m_size += bytes.size();
    return true;
}

bool SpooledField::finish()
{
    if (!m_file || !m_file->isOpen())
        return false;
    const bool ok = m_file->flush();
    m_file->close();
    return ok;
}

void RequestFramer::spoolRecipientList(const QString &folder, qint64 afterBytes)
{
    m_spoolFolder = folder;
    m_spoolAfter = afterBytes;
}

RequestFramer::State RequestFramer::append(const QByteArray &piece)
{
    if (m_state != State::Incomplete)
        return m_state;
    QByteArrayView rest(piece);
    if (m_spooling) {
        const qsizetype end = rest.indexOf(kFieldEnd);
        const QByteArrayView part = end < 0 ? rest : rest.first(end);
        if (m_total + part.size() > m_maxBytes)
            return m_state = State::TooLarge;
        if (!m_spool->append(part))
            return m_state = State::SpoolFailed;
        m_total += part.size();
        if (end < 0)
            return m_state;
        if (!m_spool->finish())
            return m_state = State::SpoolFailed;
        m_spooling = false;
        rest = rest.sliced(end);
    }
    if (m_total + rest.size() > m_maxBytes) {
        // Keep the head so that the refusal can still name the command.
        if (m_buffer.size() < 4096)
            m_buffer.append(rest.first(std::min<qsizetype>(rest.size(), 4096 - m_buffer.size())));
        m_state = State::TooLarge;
        return m_state;
    }
    m_buffer.append(rest);
    m_total += rest.size();
    m_state = examine();
    const qsizetype listStart = m_lastFieldEnd + 1;
    if (m_state == State::Incomplete && m_spoolAfter >= 0 && !m_spool && m_fieldEnds == kCommandFieldCount - 2
        && m_buffer.size() - listStart > m_spoolAfter) {
        QString error;
        m_spool = SpooledField::create(m_spoolFolder, &error);
        if (!m_spool || !m_spool->append(QByteArrayView(m_buffer).sliced(listStart)))
            return m_state = State::SpoolFailed;
        m_buffer.truncate(listStart);
        m_buffer.squeeze();
        m_scanned = m_buffer.size();
        m_spooling = true;
    }
    return m_state;
}

RequestFramer::State RequestFramer::examine()
{
    const qsizetype startLength = qsizetype(sizeof kRequestStart) - 1;
    const qsizetype head = std::min(m_buffer.size(), startLength);
    if (m_buffer.left(head) != QByteArray(kRequestStart).left(head))
        return State::Malformed;

    while (m_fieldEnds < kCommandFieldCount) {
        const qsizetype sep = m_buffer.indexOf(kFieldEnd, std::max(m_scanned, startLength));
        if (sep < 0) {
            m_scanned = m_buffer.size();
            return State::Incomplete;
        }
        ++m_fieldEnds;
        if (m_firstFieldEnd < 0)
            m_firstFieldEnd = sep;
        m_lastFieldEnd = sep;
        m_scanned = sep + 1;
    }
    // After the last field only the end marker (and line ends a terminal adds) may follow.
    const QByteArray tail = trimmedTail(m_buffer.mid(m_lastFieldEnd + 1));
    const QByteArray marker(kRequestEnd);
    if (tail == marker)
        return State::Complete;
    if (marker.startsWith(tail))
        return State::Incomplete;
    return State::Malformed;
}

bool RequestFramer::endsLikeShortRequest() const
{
    return m_state == State::Incomplete && m_fieldEnds < kCommandFieldCount
        && trimmedTail(m_buffer).endsWith(kRequestEnd);
}

QString RequestFramer::commandName() const
{
    const qsizetype start = qsizetype(sizeof kRequestStart) - 1;
    const qsizetype sep = m_buffer.indexOf(kFieldEnd, start);
    if (!m_buffer.startsWith(kRequestStart) || sep < 0)
        return {};
    return DecodeWindows1252(m_buffer.mid(start, sep - start)).trimmed();
}
