#include "inbox/CurlPop3Mailbox.h"

#include <QHash>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>

namespace {

// Listings longer than this are not a mailbox but a peer flooding us.
constexpr qsizetype kMaxListingBytes = 64 * 1024 * 1024;

struct Transfer {
    const Pop3Mailbox::Sink *sink = nullptr;
    bool sinkRefused = false;
    const std::function<bool()> *abortCheck = nullptr;
};

size_t writeBody(char *data, size_t size, size_t count, void *userData)
{
    auto *transfer = static_cast<Transfer *>(userData);
    const size_t bytes = size * count;
    if (transfer && transfer->sink && *transfer->sink && !(*transfer->sink)(data, static_cast<qsizetype>(bytes))) {
        transfer->sinkRefused = true;
        return 0;
    }
    return bytes;
}

int progress(void *userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *transfer = static_cast<Transfer *>(userData);
    return transfer && transfer->abortCheck && *transfer->abortCheck && (*transfer->abortCheck)() ? 1 : 0;
}

int codeOf(CURLcode result)
{
    switch (result) {
    case CURLE_OUT_OF_MEMORY: return Pop3ErrorCode::MemoryAllocation;
    case CURLE_URL_MALFORMAT: return Pop3ErrorCode::InvalidParameter;
    case CURLE_COULDNT_RESOLVE_HOST: return Pop3ErrorCode::InvalidHost;
    case CURLE_COULDNT_CONNECT: return Pop3ErrorCode::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return Pop3ErrorCode::TimedOut;
    case CURLE_WEIRD_SERVER_REPLY: return Pop3ErrorCode::InvalidResponse;
    case CURLE_RECV_ERROR: return Pop3ErrorCode::ReadFailed;
    case CURLE_SEND_ERROR: return Pop3ErrorCode::WriteFailed;
    case CURLE_GOT_NOTHING: case CURLE_PARTIAL_FILE: return Pop3ErrorCode::ConnectionClosed;
    case CURLE_ABORTED_BY_CALLBACK: return Pop3ErrorCode::Canceled;
    case CURLE_LOGIN_DENIED: return Pop3ErrorCode::LoginFailed;
    case CURLE_PEER_FAILED_VERIFICATION: return Pop3ErrorCode::CertificateRejected;
    case CURLE_USE_SSL_FAILED: return Pop3ErrorCode::StartTlsRefused;
    case CURLE_SSL_CONNECT_ERROR: case CURLE_SSL_CERTPROBLEM: case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return Pop3ErrorCode::TlsFailed;
    default: return Pop3ErrorCode::InvalidResponse;
    }
}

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
    case Pop3ErrorCode::TlsFailed:
        return QStringLiteral("Unable to establish a secure connection with server ") + host;
    default: return QStringLiteral("13599.0: Unknown error while trying to access POP data.");
    }
}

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

CurlPop3Mailbox::CurlPop3Mailbox()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlPop3Mailbox::~CurlPop3Mailbox()
{
    Disconnect();
}

void CurlPop3Mailbox::ClearError()
{
    m_errorCode = 0;
    m_errorDetail.clear();
}

bool CurlPop3Mailbox::fail(int code, const QString &detail)
{
    m_errorCode = code;
    m_errorDetail = detail;
    return false;
}

bool CurlPop3Mailbox::Connect(const Pop3Endpoint &endpoint)
{
    Disconnect();
    ClearError();
    if (endpoint.host.trimmed().isEmpty() || endpoint.host.contains(QLatin1Char('/')))
        return fail(Pop3ErrorCode::InvalidHost, QStringLiteral("no host name"));
    m_curl = curl_easy_init();
    if (!m_curl)
        return fail(Pop3ErrorCode::MemoryAllocation, QStringLiteral("curl_easy_init"));

    const bool implicitTls = endpoint.security == MailSecurity::ImplicitTls;
    const int port = endpoint.port > 0 ? endpoint.port : (implicitTls ? 995 : 110);
    QUrl url;
    url.setScheme(implicitTls ? QStringLiteral("pop3s") : QStringLiteral("pop3"));
    url.setHost(endpoint.host.trimmed());
    url.setPort(port);
    if (!url.isValid())
        return fail(Pop3ErrorCode::InvalidHost, url.errorString());
    m_baseUrl = url.toEncoded();

    const QByteArray user = endpoint.user.toUtf8();
    const QByteArray password = endpoint.password.toUtf8();
    curl_easy_setopt(m_curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(m_curl, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "pop3,pop3s");
    curl_easy_setopt(m_curl, CURLOPT_USE_SSL,
                     endpoint.security == MailSecurity::None ? CURLUSESSL_NONE : CURLUSESSL_ALL);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray caFile = endpoint.caFile.toLocal8Bit();
    if (!caFile.isEmpty())
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, caFile.constData());
    const long timeout = endpoint.timeoutSeconds > 0 ? endpoint.timeoutSeconds : 30;
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, timeout);
    // A server that stops answering mid-command is a stall, not a slow link.
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, timeout);
    // The wait for a command's answer has its own clock (two minutes unless set).
    curl_easy_setopt(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_errorBuffer);

    QByteArray list, uidl;
    const auto collect = [](QByteArray &into) {
        return Sink([&into](const char *data, qsizetype size) {
            if (into.size() + size > kMaxListingBytes)
                return false;
            into.append(data, size);
            return true;
        });
    };
    if (!perform(QString(), nullptr, true, collect(list)) || !perform(QString(), "UIDL", true, collect(uidl))) {
        Disconnect();
        return false;
    }
    if (!ParsePop3Listing(list, uidl, m_messages)) {
        Disconnect();
        return fail(Pop3ErrorCode::InvalidResponse, QStringLiteral("malformed LIST or UIDL answer"));
    }
    return true;
}

bool CurlPop3Mailbox::perform(const QString &path, const char *customCommand, bool withBody, const Sink &sink)
{
    if (!m_curl)
        return fail(Pop3ErrorCode::NotLoggedIn, QStringLiteral("not connected"));
    const QByteArray url = m_baseUrl + '/' + path.toLatin1();
    Transfer transfer{&sink, false, &m_abortCheck};
    curl_easy_setopt(m_curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, customCommand);
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, withBody ? 0L : 1L);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, &transfer);
    m_errorBuffer[0] = '\0';
    const CURLcode result = curl_easy_perform(m_curl);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, nullptr);
    if (result == CURLE_OK)
        return true;
    const QString detail = QString::fromUtf8(m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(result));
    if (transfer.sinkRefused)
        return fail(Pop3ErrorCode::Canceled, detail);
    // A refused command (-ERR) on an open session: the session itself is still usable.
    return fail(codeOf(result), detail);
}

bool CurlPop3Mailbox::Retrieve(qint64 number, const Sink &sink)
{
    if (number <= 0)
        return fail(Pop3ErrorCode::InvalidMessage, QString::number(number));
    return perform(QString::number(number), nullptr, true, sink);
}

bool CurlPop3Mailbox::Delete(qint64 number)
{
    if (number <= 0)
        return fail(Pop3ErrorCode::InvalidMessage, QString::number(number));
    return perform(QString::number(number), "DELE", false, {});
}

bool CurlPop3Mailbox::Reset()
{
    return perform(QString(), "RSET", false, {});
}

void CurlPop3Mailbox::Disconnect()
{
    if (!m_curl)
        return;
    // Cleaning up the handle ends the session with QUIT, which commits the deletions.
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_cleanup(m_curl);
    m_curl = nullptr;
    m_messages.clear();
}
