#include "WireFormat.h"

#include "core/StringTokenizer.h"
#include "core/Windows1252.h"

#include <QStringList>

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

QByteArray WriteResponse(const ServiceResponse &response)
{
    QByteArray out(kResponseStart);
    bool first = true;
    for (const QString *field : response.fields()) {
        if (!first)
            out.append('?');
        first = false;
        QString value = *field;
        value.replace(kQuestion, kEscapedDegree);
        value.replace(kResponseEndText, kBrokenResponseEnd, Qt::CaseInsensitive);
        out.append(EncodeWindows1252(value));
    }
    out.append(kResponseEnd);
    return out;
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

RequestFramer::State RequestFramer::append(const QByteArray &piece)
{
    if (m_state != State::Incomplete)
        return m_state;
    if (m_buffer.size() + piece.size() > m_maxBytes) {
        // Keep the head so that the refusal can still name the command.
        if (m_buffer.size() < 4096)
            m_buffer.append(piece.left(4096 - m_buffer.size()));
        m_state = State::TooLarge;
        return m_state;
    }
    m_buffer.append(piece);
    m_state = examine();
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
