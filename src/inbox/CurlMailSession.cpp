/*
 * Runs mail commands over one libcurl easy handle. Open checks the host, builds the base URL and
 * sets the handle's options; each Perform then runs one transfer, passing received bytes to the
 * caller's sink through writeBody and polling abortCheck through progress. Failures are turned
 * into Pop3ErrorCode values by codeOf and kept in errorCode and errorDetail through Fail. Open
 * must come before Perform, and Close releases the handle, which also ends the server session.
 */
#include "inbox/CurlMailSession.h"

#include <QUrl>

#include <curl/curl.h>

#include <mutex>

namespace {

// Per-call state that the callbacks reach through WRITEDATA and XFERINFODATA; it points at the
// caller's sink and at abortCheck, so it is valid only while curl_easy_perform runs.
struct Transfer {
    const Pop3Mailbox::Sink *sink = nullptr;
    bool sinkRefused = false;
    const std::function<bool()> *abortCheck = nullptr;
};

// Returning 0 instead of the byte count makes libcurl stop the transfer with an error; sinkRefused
// lets Perform report Canceled instead of the mapped code. An empty sink accepts everything, so a
// command without a sink throws its answer away.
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

// A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which codeOf maps to
// Canceled. It runs only because Perform sets NOPROGRESS to 0.
int progress(void *userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *transfer = static_cast<Transfer *>(userData);
    return transfer && transfer->abortCheck && *transfer->abortCheck && (*transfer->abortCheck)() ? 1 : 0;
}

// Any libcurl result not listed here is reported as InvalidResponse.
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

} // namespace

// The lambda holds a reference to the buffer, so the buffer must outlive the transfer. For
// example, with a 1,048,576-byte bound, 1,048,000 bytes already held and a 1,000-byte chunk
// arriving, 1,049,000 is over the bound: nothing of the chunk is appended, and the transfer ends
// as Canceled.
Pop3Mailbox::Sink CollectInto(QByteArray &into, qsizetype bound)
{
    return [&into, bound](const char *data, qsizetype size) {
        if (into.size() + size > bound)
            return false;
        into.append(data, size);
        return true;
    };
}

CurlMailSession::CurlMailSession()
{
    // curl_global_init must run before the first easy handle exists; call_once runs it once per
    // process, even when sessions are built on several threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlMailSession::~CurlMailSession()
{
    Close();
}

void CurlMailSession::ClearError()
{
    errorCode = 0;
    errorDetail.clear();
}

bool CurlMailSession::Fail(int code, const QString &detail)
{
    errorCode = code;
    errorDetail = detail;
    return false;
}

// Any earlier handle and error are dropped first. A host containing '/' is refused because it
// would run into the URL path. With no port set, the port comes from the scheme, so implicit TLS
// for IMAP gives imaps on port 993.
bool CurlMailSession::Open(const Pop3Endpoint &endpoint, const Schemes &schemes)
{
    Close();
    ClearError();
    if (endpoint.host.trimmed().isEmpty() || endpoint.host.contains(QLatin1Char('/')))
        return Fail(Pop3ErrorCode::InvalidHost, QStringLiteral("no host name"));
    m_curl = curl_easy_init();
    if (!m_curl)
        return Fail(Pop3ErrorCode::MemoryAllocation, QStringLiteral("curl_easy_init"));

    const bool implicitTls = endpoint.security == MailSecurity::ImplicitTls;
    QUrl url;
    url.setScheme(QString::fromLatin1(implicitTls ? schemes.tls : schemes.plain));
    url.setHost(endpoint.host.trimmed());
    url.setPort(endpoint.port > 0 ? endpoint.port : (implicitTls ? schemes.tlsPort : schemes.plainPort));
    if (!url.isValid()) {
        Close();
        return Fail(Pop3ErrorCode::InvalidHost, url.errorString());
    }
    m_baseUrl = url.toEncoded();

    // libcurl keeps the pointers: the texts live as long as the handle.
    m_user = endpoint.user.toUtf8();
    m_password = endpoint.password.toUtf8();
    m_caFile = endpoint.caFile.toLocal8Bit();
    // libcurl may use only this session's two schemes, for example "imap,imaps".
    const QByteArray protocols = QByteArray(schemes.plain) + ',' + schemes.tls;
    curl_easy_setopt(m_curl, CURLOPT_USERNAME, m_user.constData());
    curl_easy_setopt(m_curl, CURLOPT_PASSWORD, m_password.constData());
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, protocols.constData());
    // Both StartTls and ImplicitTls demand TLS. On a plain scheme libcurl upgrades the connection
    // and fails with CURLE_USE_SSL_FAILED when the server refuses, which becomes StartTlsRefused.
    curl_easy_setopt(m_curl, CURLOPT_USE_SSL,
                     endpoint.security == MailSecurity::None ? CURLUSESSL_NONE : CURLUSESSL_ALL);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_caFile.isEmpty())
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, m_caFile.constData());
    // One timeout, 30 seconds unless set, serves the connect, the stall check (under 1 byte per
    // second for that long) and the wait for a command's answer.
    const long timeout = endpoint.timeoutSeconds > 0 ? endpoint.timeoutSeconds : 30;
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, timeout);
    // A server that stops answering mid-command is a stall, not a slow link.
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, timeout);
    // The wait for a command's answer has its own clock (two minutes unless set).
    curl_easy_setopt(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
    // libcurl then uses no signals for its timeouts, which would otherwise interfere with other
    // threads of the process.
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_errorBuffer);
    // Messages of up to a megabyte: larger reads mean fewer calls into the sink per message.
    curl_easy_setopt(m_curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    return true;
}

bool CurlMailSession::Perform(const QByteArray &path, const QByteArray &customCommand, bool withBody,
                              const Pop3Mailbox::Sink &sink)
{
    if (!m_curl)
        return Fail(Pop3ErrorCode::NotLoggedIn, QStringLiteral("not connected"));
    const QByteArray url = m_baseUrl + '/' + path;
    Transfer transfer{&sink, false, &abortCheck};
    curl_easy_setopt(m_curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, customCommand.isEmpty() ? nullptr : customCommand.constData());
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, withBody ? 0L : 1L);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, &transfer);
    m_errorBuffer[0] = '\0';
    const CURLcode result = curl_easy_perform(m_curl);
    // Transfer lives on this call's stack and the command text belongs to the caller, so the
    // handle must not keep pointers to either once the call returns.
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, nullptr);
    if (result == CURLE_OK)
        return true;
    // libcurl's own message in the error buffer is more specific than the generic text for the
    // result code, so it is preferred.
    const QString detail = QString::fromUtf8(m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(result));
    if (transfer.sinkRefused)
        return Fail(Pop3ErrorCode::Canceled, detail);
    // A refused command on an open session: the session itself is still usable.
    return Fail(codeOf(result), detail);
}

// When no handle exists this does nothing, so repeated calls are harmless. The progress callback
// is switched off before cleanup.
void CurlMailSession::Close()
{
    if (!m_curl)
        return;
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_cleanup(m_curl);
    m_curl = nullptr;
}
