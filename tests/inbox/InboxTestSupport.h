#pragma once

#include "DovecotPeer.h"
#include "FakePop3Peer.h"

#include "config/KSTEmailAccount.h"
#include "inbox/InboxHandler.h"

#include <QList>
#include <QStringList>

#include <functional>

// Records what a read hands on: each message examined and the mode asked, each batch (its
// messages and subjects), and with each batch a count taken from the peer at that moment:
// the messages left in the Dovecot mailbox, or the DELE commands the fake POP3 peer saw.
// Messages whose subject starts with "chat" are not relevant, the others are for "News",
// unless relevance says otherwise.
class RecordingHandler : public InboxHandler
{
public:
    RecordingHandler() = default;
    explicit RecordingHandler(const DovecotPeer &peer) : m_countAtBatch([&peer] { return qsizetype(peer.messageCount()); }) {}
    explicit RecordingHandler(const FakePop3Peer *peer)
    {
        if (peer)
            m_countAtBatch = [peer] { return peer->countCommands("DELE"); };
    }

    MessageRelevance IsRelevantMessage(const NelMessage &message, int mode) override
    {
        ++examined;
        modes << mode;
        if (onMessage)
            onMessage(message);
        if (relevance)
            return relevance(message);
        return message.MsgSubject.startsWith(QLatin1String("chat")) ? MessageRelevance{} : MessageRelevance{1, QStringLiteral("News")};
    }
    bool ProcessMessages(const QList<NelMessage> &batch) override
    {
        QStringList subjects;
        for (const NelMessage &message : batch)
            subjects << message.MsgSubject;
        batches << subjects;
        messages << batch;
        countsAtBatch << (m_countAtBatch ? m_countAtBatch() : 0);
        return processes;
    }
    QStringList processed() const
    {
        QStringList all;
        for (const QStringList &batch : batches)
            all << batch;
        return all;
    }

    QList<QStringList> batches;
    QList<NelMessage> messages;
    QList<qsizetype> countsAtBatch;
    QList<int> modes;
    int examined = 0;
    // What ProcessMessages answers: false leaves every message on the server.
    bool processes = true;
    std::function<void(const NelMessage &)> onMessage;
    std::function<MessageRelevance(const NelMessage &)> relevance;

private:
    std::function<qsizetype()> m_countAtBatch;
};

// An account of the Dovecot peer's mailbox (alice / secret) over POP3 or IMAP, implicit TLS
// or STARTTLS by the security given, trusting the peer's certificate.
inline KSTEmailAccount DovecotAccount(const DovecotPeer &dovecot, int id, const QString &name, bool imap, const QString &security,
                                      bool deleteMessages)
{
    KSTEmailAccount a;
    a.ID = id;
    a.AccountName = name;
    a.AccountType = kAccountTypePop;
    if (imap)
        a.MailProtocol = kMailProtocolImap;
    a.POPServer = QStringLiteral("localhost");
    const bool tls = security == kMailSecurityTls;
    a.PortPOP = imap ? (tls ? dovecot.imapsPort() : dovecot.imapPort()) : (tls ? dovecot.pop3sPort() : dovecot.pop3Port());
    a.POPUser = QStringLiteral("alice");
    a.POPPassword = QStringLiteral("secret");
    a.MailSecurity = security;
    a.MailCAFile = dovecot.caFile();
    a.Timeout = 10;
    a.DeleteMessages = deleteMessages;
    return a;
}
