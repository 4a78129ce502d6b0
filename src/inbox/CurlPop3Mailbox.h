#pragma once

#include "inbox/Pop3Mailbox.h"

#include <functional>

typedef void CURL;

// The POP3 session through libcurl: one connection for the whole session (each command is
// a transfer on the same handle), TLS verified against the system's store or the
// account's CA file, host name checked.
class CurlPop3Mailbox : public Pop3Mailbox
{
public:
    CurlPop3Mailbox();
    ~CurlPop3Mailbox() override;
    CurlPop3Mailbox(const CurlPop3Mailbox &) = delete;
    CurlPop3Mailbox &operator=(const CurlPop3Mailbox &) = delete;

    // Asked while a transfer runs; true aborts it (the user's Cancel).
    void SetAbortCheck(std::function<bool()> check) { m_abortCheck = std::move(check); }

    bool Connect(const Pop3Endpoint &endpoint) override;
    const QList<Pop3Listing> &Messages() const override { return m_messages; }
    bool Retrieve(qint64 number, const Sink &sink) override;
    bool Delete(qint64 number) override;
    bool Reset() override;
    void Disconnect() override;
    bool IsConnected() const override { return m_curl != nullptr; }
    int ErrorCode() const override { return m_errorCode; }
    QString ErrorDetail() const override { return m_errorDetail; }
    void ClearError() override;

private:
    // One command as a transfer; the body (if any) goes to the sink.
    bool perform(const QString &path, const char *customCommand, bool withBody, const Sink &sink);
    bool fail(int code, const QString &detail);

    CURL *m_curl = nullptr;
    QByteArray m_baseUrl;
    QList<Pop3Listing> m_messages;
    std::function<bool()> m_abortCheck;
    int m_errorCode = 0;
    QString m_errorDetail;
    char m_errorBuffer[256] = {};
};

// Parses the listing answers; false for a malformed line (a peer's answer is data).
bool ParsePop3Listing(const QByteArray &list, const QByteArray &uidl, QList<Pop3Listing> &messages);
