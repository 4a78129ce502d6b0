#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// How the connection to the incoming mail server is protected.
enum class MailSecurity {
    ImplicitTls,  // POP3S: TLS from the first byte
    StartTls,     // STLS after the greeting; refused when the server does not offer it
    None,         // plain text, only when the account asks for it
};

// The stored security text as a type; empty is STARTTLS. Unknown texts are refused.
bool ParseMailSecurity(const QString &stored, MailSecurity &security);

// 110, 995, 143 or 993.
int StandardMailPort(bool imap, MailSecurity security);
// The port to connect to: the stored one, unless it is empty or the standard port of
// another protocol or security (accounts were stored with 110 whatever they used).
int EffectiveMailPort(int stored, bool imap, MailSecurity security);

struct Pop3Endpoint {
    QString host;
    int port = 0;             // 0: the protocol's own port (995 with TLS, else 110)
    QString user;
    QString password;
    MailSecurity security = MailSecurity::StartTls;
    QString caFile;           // empty: the system's certificate store
    int timeoutSeconds = 30;  // a connection or a stalled answer gives up after this
    QString folder;           // IMAP only: the folder read; empty is INBOX
};

// One message of the mailbox as the listing gives it.
struct Pop3Listing {
    qint64 number = 0;        // message number of this session
    qint64 size = 0;          // octets, as the server announces them
    QByteArray uidl;          // unique ID; empty when the server has none
};

// The error codes of the mailbox, shown through Pop3ErrorMessage.
namespace Pop3ErrorCode {
enum : int {
    None = 0,
    MemoryAllocation = 26706,
    InvalidParameter = 26707,
    InvalidHost = 26708,
    CannotConnect = 26710,
    TimedOut = 26711,
    InvalidResponse = 26712,
    ReadFailed = 26713,
    WriteFailed = 26714,
    ConnectionClosed = 26717,
    Canceled = 26719,
    LoginFailed = 26720,
    NotLoggedIn = 26721,
    InvalidMessage = 26722,
    // Beyond the component's own codes: what TLS adds.
    CertificateRejected = 26730,
    StartTlsRefused = 26731,
    TlsFailed = 26732,
    ImapStartTlsRefused = 26733,
};
}

// The text the user sees for a mailbox error code.
QString Pop3ErrorMessage(int code, const QString &host);

// A mailbox session: log on, list, retrieve, delete, reset, log off. POP3 is the model;
// the IMAP mailbox gives the same shape (numbers are UIDs, IDs carry UIDVALIDITY).
// Deletions take effect only after CommitDeletions or when the session ends normally;
// Reset takes back those not yet committed.
class Pop3Mailbox
{
public:
    virtual ~Pop3Mailbox() = default;

    // Receives the pieces of a message as they arrive; false cancels the retrieval.
    using Sink = std::function<bool(const char *data, qsizetype size)>;

    // Connects, logs on and reads the listing (LIST and UIDL).
    virtual bool Connect(const Pop3Endpoint &endpoint) = 0;
    virtual const QList<Pop3Listing> &Messages() const = 0;
    virtual bool Retrieve(qint64 number, const Sink &sink) = 0;
    virtual bool Delete(qint64 number) = 0;
    // Makes the deletions so far final, once the messages were processed. POP3 can only
    // do this at QUIT, so it waits for the end of the session.
    virtual bool CommitDeletions() { return true; }
    virtual bool Reset() = 0;
    // Ends the session with QUIT; harmless when not connected.
    virtual void Disconnect() = 0;

    virtual bool IsConnected() const = 0;
    // The code of the last failure (Pop3ErrorCode) and a detail for the log.
    virtual int ErrorCode() const = 0;
    virtual QString ErrorDetail() const = 0;
    virtual void ClearError() = 0;
    // Asked while a transfer runs; true aborts it (the user's Cancel).
    virtual void SetAbortCheck(std::function<bool()>) {}
};
