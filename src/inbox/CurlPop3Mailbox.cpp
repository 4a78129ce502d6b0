/*
 * Reads a POP3 mailbox through the shared libcurl session. Connect opens the session, fetches the
 * LIST and UIDL answers and pairs them into the listing with ParsePop3Listing; Retrieve and Delete
 * name a message by its session number as the URL path, and deletions take effect when the session
 * closes. Free helpers supply the error texts, parse the stored security setting and choose the
 * port.
 */
#include "inbox/CurlPop3Mailbox.h"

#include <QHash>

namespace {

// Listings longer than this are not a mailbox but a peer flooding us.
constexpr qsizetype kMaxListingBytes = 64 * 1024 * 1024;

// Each non-empty line must read "number rest", where the number is positive and rest is one word
// of 1 to 70 characters. For example, "3 1200" calls take(3, "1200"), while "0 x" or a bare "3"
// fails the whole text. Blank lines are skipped, so an empty answer succeeds without any call.
bool parseNumberedLines(const QByteArray &text, const std::function<bool(qint64, const QByteArray &)> &take)
{
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            return false;
        bool ok = false;
        const qint64 number = line.left(space).toLongLong(&ok);
        const QByteArray rest = line.mid(space + 1).trimmed();
        // UIDLs are 1 to 70 printable characters; sizes are plain numbers.
        if (!ok || number <= 0 || rest.isEmpty() || rest.size() > 70 || rest.contains(' ') || !take(number, rest))
            return false;
    }
    return true;
}

} // namespace

// LIST is read first, and indexOf maps each message number to its position. A repeated number, a
// negative size, or a UIDL line for an unlisted number makes the whole parse fail. Listed messages
// without a UIDL line keep an empty uidl. On failure the list is emptied, so callers never see a
// partial listing.
bool ParsePop3Listing(const QByteArray &list, const QByteArray &uidl, QList<Pop3Listing> &messages)
{
    messages.clear();
    QHash<qint64, qsizetype> indexOf;
    const bool listed = parseNumberedLines(list, [&](qint64 number, const QByteArray &size) {
        bool ok = false;
        const qint64 octets = size.toLongLong(&ok);
        if (!ok || octets < 0 || indexOf.contains(number))
            return false;
        indexOf.insert(number, messages.size());
        messages.append({number, octets, {}});
        return true;
    });
    const bool identified = listed && parseNumberedLines(uidl, [&](qint64 number, const QByteArray &id) {
        const auto it = indexOf.constFind(number);
        if (it == indexOf.cend())
            return false;
        messages[*it].uidl = id;
        return true;
    });
    if (!identified)
        messages.clear();
    return identified;
}

// The host is inserted into the texts that name it; any code not listed gets the general fallback
// text.
QString Pop3ErrorMessage(int code, const QString &host)
{
    switch (code) {
    case 26701: return QStringLiteral("Network subsystem failed to initialize");
    case 26703: return QStringLiteral("No handles available to this process");
    case 26704: case 26705: return QStringLiteral("Invalid handle passed to function");
    case 26706: return QStringLiteral("Memory allocation failed");
    case 26707: return QStringLiteral("Invalid parameter passed to function");
    case 26708: return QStringLiteral("The host name ") + host + QStringLiteral(" is invalid. Please check your incoming email settings");
    case 26709: return QStringLiteral("Invalid socket descriptor passed to function");
    case 26710: return QStringLiteral("Unable to establish connection with server");
    case 26711: return QStringLiteral("Operation timed out waiting for response from server");
    case 26712: return QStringLiteral("Invalid response from server");
    case 26713: return QStringLiteral("Failed to read data from server");
    case 26714: return QStringLiteral("Failed to write data to server");
    case 26715: return QStringLiteral("Operation should be retried");
    case 26716: return QStringLiteral("Internal buffer overflow");
    case 26717: return QStringLiteral("Connection to server is closed");
    case 26718: return QStringLiteral("Blocking operation in progress");
    case 26719: return QStringLiteral("Operation canceled by client");
    case 26720: return QStringLiteral("Unable to login to server ") + host;
    case 26721: return QStringLiteral("Not logged in to server");
    case 26722: return QStringLiteral("Invalid message identifier specified");
    case Pop3ErrorCode::CertificateRejected:
        return QStringLiteral("The certificate of the server ") + host
            + QStringLiteral(" could not be verified. Please check your incoming email settings");
    case Pop3ErrorCode::StartTlsRefused:
        return QStringLiteral("The server ") + host
            + QStringLiteral(" does not offer a secure connection (STLS). Please check your incoming email settings");
    case Pop3ErrorCode::ImapStartTlsRefused:
        return QStringLiteral("The server ") + host
            + QStringLiteral(" does not offer a secure connection (STARTTLS). Please check your incoming email settings");
    case Pop3ErrorCode::TlsFailed:
        return QStringLiteral("Unable to establish a secure connection with server ") + host;
    default: return QStringLiteral("13599.0: Unknown error while trying to access POP data.");
    }
}

// Case is ignored, and empty text means StartTls. Unknown text returns false and leaves security
// unchanged.
bool ParseMailSecurity(const QString &stored, MailSecurity &security)
{
    const QString text = stored.trimmed();
    if (text.isEmpty() || text.compare(QLatin1String("STARTTLS"), Qt::CaseInsensitive) == 0)
        security = MailSecurity::StartTls;
    else if (text.compare(QLatin1String("TLS"), Qt::CaseInsensitive) == 0)
        security = MailSecurity::ImplicitTls;
    else if (text.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0)
        security = MailSecurity::None;
    else
        return false;
    return true;
}

CurlPop3Mailbox::~CurlPop3Mailbox()
{
    Disconnect();
}

// An empty path with no custom command makes libcurl send its default POP3 request, LIST; both
// answers are limited to kMaxListingBytes. Disconnect only closes the handle, so the failing
// transfer's errorCode remains for the caller.
bool CurlPop3Mailbox::Connect(const Pop3Endpoint &endpoint)
{
    Disconnect();
    if (!m_session.Open(endpoint, {"pop3", "pop3s", 110, 995}))
        return false;
    QByteArray list, uidl;
    if (!m_session.Perform({}, {}, true, CollectInto(list, kMaxListingBytes))
        || !m_session.Perform({}, "UIDL", true, CollectInto(uidl, kMaxListingBytes))) {
        Disconnect();
        return false;
    }
    if (!ParsePop3Listing(list, uidl, m_messages)) {
        Disconnect();
        return m_session.Fail(Pop3ErrorCode::InvalidResponse, QStringLiteral("malformed LIST or UIDL answer"));
    }
    return true;
}

bool CurlPop3Mailbox::Retrieve(qint64 number, const Sink &sink)
{
    if (number <= 0)
        return m_session.Fail(Pop3ErrorCode::InvalidMessage, QString::number(number));
    // With the number as the path libcurl sends RETR; the number must come from this session's
    // listing.
    return m_session.Perform(QByteArray::number(number), {}, true, sink);
}

bool CurlPop3Mailbox::Delete(qint64 number)
{
    if (number <= 0)
        return m_session.Fail(Pop3ErrorCode::InvalidMessage, QString::number(number));
    // DELE sends no body back, so NOBODY is set and no sink is given.
    return m_session.Perform(QByteArray::number(number), "DELE", false, {});
}

bool CurlPop3Mailbox::Reset()
{
    // RSET makes the server forget the deletions marked in this session.
    return m_session.Perform({}, "RSET", false, {});
}

void CurlPop3Mailbox::Disconnect()
{
    // Ending the session with QUIT commits the deletions.
    m_session.Close();
    m_messages.clear();
}

// Only implicit TLS changes the port; StartTls and None share the plain port.
int StandardMailPort(bool imap, MailSecurity security)
{
    const bool tls = security == MailSecurity::ImplicitTls;
    return imap ? (tls ? 993 : 143) : (tls ? 995 : 110);
}

// A port out of range, or equal to any of the four standard ports, is replaced by the standard
// port for the chosen protocol and security. For example, a stored 995 with IMAP and StartTls
// gives 143, while a stored 2110 is kept.
int EffectiveMailPort(int stored, bool imap, MailSecurity security)
{
    if (stored <= 0 || stored > 65535)
        return StandardMailPort(imap, security);
    for (const bool otherImap : {false, true})
        for (const MailSecurity other : {MailSecurity::StartTls, MailSecurity::ImplicitTls})
            if (stored == StandardMailPort(otherImap, other))
                return StandardMailPort(imap, security);
    return stored;
}
