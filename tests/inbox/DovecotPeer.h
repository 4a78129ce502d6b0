#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Dovecot on loopback with one mailbox (alice / secret): POP3 with STLS on one port and
// POP3S on another, its certificate for "localhost" made for the run and usable as the
// CA file. Stopped when destroyed.
class DovecotPeer
{
public:
    DovecotPeer();
    ~DovecotPeer();

    // Empty when it runs; else why not (Dovecot missing, start failed).
    QString problem() const { return m_problem; }
    int pop3Port() const { return m_pop3Port; }
    int pop3sPort() const { return m_pop3sPort; }
    QString caFile() const { return m_dir.filePath(QStringLiteral("cert.pem")); }

    void deliver(const QString &name, const QByteArray &text);
    int messageCount() const;

private:
    QString maildir() const { return m_dir.filePath(QStringLiteral("home/alice/Maildir")); }

    QTemporaryDir m_dir{QStringLiteral("/tmp/dcXXXXXX")};
    QProcess m_process;
    QString m_problem;
    int m_pop3Port = 0;
    int m_pop3sPort = 0;
    unsigned m_uid = 0, m_gid = 0;
};
