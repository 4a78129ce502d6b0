#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Dovecot on loopback with one mailbox (alice / secret) served over POP3 with STLS, POP3S,
// IMAP with STARTTLS and IMAPS, its certificate for "localhost" made for the run and usable
// as the CA file. The IMAP side has a Trash folder marked \Trash unless asked not to.
// Stopped when destroyed.
class DovecotPeer
{
public:
    explicit DovecotPeer(bool withTrash = true);
    ~DovecotPeer();

    // Empty when it runs; else why not (Dovecot missing, start failed).
    QString problem() const { return m_problem; }
    int pop3Port() const { return m_pop3Port; }
    int pop3sPort() const { return m_pop3sPort; }
    int imapPort() const { return m_imapPort; }
    int imapsPort() const { return m_imapsPort; }
    QString caFile() const { return m_dir.filePath(QStringLiteral("cert.pem")); }

    // Into INBOX, or into the named folder (created when missing).
    void deliver(const QString &name, const QByteArray &text, const QString &folder = {});
    int messageCount() const;
    // Messages in the Trash folder (moved there by an IMAP delete).
    int trashCount() const;
    // Messages of INBOX marked read.
    int seenCount() const;

private:
    QString maildir() const { return m_dir.filePath(QStringLiteral("home/alice/Maildir")); }

    QTemporaryDir m_dir{QStringLiteral("/tmp/dcXXXXXX")};
    QProcess m_process;
    QString m_problem;
    int m_pop3Port = 0;
    int m_pop3sPort = 0;
    int m_imapPort = 0;
    int m_imapsPort = 0;
    unsigned m_uid = 0, m_gid = 0;
};
