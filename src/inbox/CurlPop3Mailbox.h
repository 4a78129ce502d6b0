#pragma once

#include "inbox/CurlMailSession.h"
#include "inbox/Pop3Mailbox.h"

#include <functional>

// The POP3 session through libcurl: one connection for the whole session (each command is
// a transfer on the same handle), TLS verified against the system's store or the
// account's CA file, host name checked.
class CurlPop3Mailbox : public Pop3Mailbox
{
public:
    CurlPop3Mailbox() = default;
    ~CurlPop3Mailbox() override;

    void SetAbortCheck(std::function<bool()> check) override { m_session.abortCheck = std::move(check); }

    bool Connect(const Pop3Endpoint &endpoint) override;
    const QList<Pop3Listing> &Messages() const override { return m_messages; }
    bool Retrieve(qint64 number, const Sink &sink) override;
    bool Delete(qint64 number) override;
    bool Reset() override;
    void Disconnect() override;
    bool IsConnected() const override { return m_session.IsOpen(); }
    int ErrorCode() const override { return m_session.errorCode; }
    QString ErrorDetail() const override { return m_session.errorDetail; }
    void ClearError() override { m_session.ClearError(); }

private:
    CurlMailSession m_session;
    QList<Pop3Listing> m_messages;
};

// Parses the listing answers; false for a malformed line (a peer's answer is data).
bool ParsePop3Listing(const QByteArray &list, const QByteArray &uidl, QList<Pop3Listing> &messages);
