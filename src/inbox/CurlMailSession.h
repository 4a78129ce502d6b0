#pragma once

#include "inbox/Pop3Mailbox.h"

#include <functional>

typedef void CURL;

// One libcurl handle kept open for a whole mailbox session: every command is a transfer on
// the same connection, TLS is verified against the system's store or the account's CA
// file with the host name checked, and a stalled answer gives up after the timeout.
// Shared by the POP3 and IMAP mailboxes.
class CurlMailSession
{
public:
    CurlMailSession();
    ~CurlMailSession();
    CurlMailSession(const CurlMailSession &) = delete;
    CurlMailSession &operator=(const CurlMailSession &) = delete;

    struct Schemes {
        const char *plain;      // "pop3", "imap"
        const char *tls;        // "pop3s", "imaps"
        int plainPort;
        int tlsPort;
    };
    // Sets up the handle; the first transfer connects and logs on.
    bool Open(const Pop3Endpoint &endpoint, const Schemes &schemes);
    // One command: the URL path (already encoded) after the server, a custom command or
    // none, and the body or untagged answer to the sink.
    bool Perform(const QByteArray &path, const QByteArray &customCommand, bool withBody, const Pop3Mailbox::Sink &sink);
    // Cleaning up the handle ends the session (QUIT, LOGOUT).
    void Close();
    bool IsOpen() const { return m_curl != nullptr; }

    std::function<bool()> abortCheck;
    int errorCode = 0;
    QString errorDetail;
    bool Fail(int code, const QString &detail);
    void ClearError();

private:
    CURL *m_curl = nullptr;
    QByteArray m_baseUrl;
    QByteArray m_user, m_password, m_caFile;
    char m_errorBuffer[256] = {};
};

// A sink that collects an answer into a buffer, refusing more than the bound.
Pop3Mailbox::Sink CollectInto(QByteArray &into, qsizetype bound);
