#pragma once

#include "inbox/CurlMailSession.h"
#include "inbox/Pop3Mailbox.h"

#include <QSet>

#include <memory>

// An IMAP folder read through libcurl in the shape of a POP3 session: the listing gives
// each message's UID as its number and "UIDVALIDITY.UID" as its unique ID, so remembered
// IDs lose their meaning when the server renumbers the folder. A delete is collected and
// made final by CommitDeletions: moved to the folder the server marks \Trash when there is
// one, else flagged \Deleted and expunged by UID, so that other messages a user flagged
// stay where they are.
class CurlImapMailbox : public Pop3Mailbox
{
public:
    CurlImapMailbox() = default;
    ~CurlImapMailbox() override;

    void SetAbortCheck(std::function<bool()> check) override { m_session.abortCheck = std::move(check); }

    bool Connect(const Pop3Endpoint &endpoint) override;
    const QList<Pop3Listing> &Messages() const override { return m_messages; }
    bool Retrieve(qint64 uid, const Sink &sink) override;
    bool Delete(qint64 uid) override;
    bool CommitDeletions() override;
    bool Reset() override;
    // Commits what is still collected, then logs out.
    void Disconnect() override;
    bool IsConnected() const override { return m_session.IsOpen(); }
    int ErrorCode() const override { return m_session.errorCode; }
    QString ErrorDetail() const override { return m_session.errorDetail; }
    void ClearError() override { m_session.ClearError(); }

private:
    bool command(const QByteArray &path, const QByteArray &text, QByteArray *answer = nullptr);
    bool commitPiece(const QByteArray &uidSet);
    bool restoreUnseen();

    CurlMailSession m_session;
    QList<Pop3Listing> m_messages;
    QByteArray m_folderPath;   // the folder in the URL
    QByteArray m_uidValidity;
    QString m_trash;
    QList<qint64> m_toDelete;
    QSet<qint64> m_unseen;        // unread before this session
    QList<qint64> m_readUnseen;   // of those, read by this session: marked unread again
};

// The session for the account's protocol text ("IMAP"; anything else is POP3).
std::unique_ptr<Pop3Mailbox> NewCurlMailbox(const QString &protocol);

// Folder names on the wire are modified UTF-7 (RFC 3501 5.1.3).
QByteArray EncodeImapFolderName(const QString &name);
// A quoted IMAP string.
QByteArray QuoteImapString(const QByteArray &text);
// "1:3,7,9:10" for ascending or unordered UIDs.
QByteArray ImapUidSet(QList<qint64> uids);
// Parses the untagged answers of "FETCH m:n (UID RFC822.SIZE FLAGS)", noting the UIDs
// without \Seen; false for a malformed FETCH line (other untagged lines, and flag changes
// without UID, are passed over).
bool ParseImapListing(const QByteArray &answer, const QByteArray &uidValidity, QList<Pop3Listing> &messages,
                      QSet<qint64> *unseen = nullptr);
// The folder marked \Trash in a LIST answer; empty when none.
QString FindImapTrashFolder(const QByteArray &listAnswer);
