/*
 * Runs a private Dovecot for mail tests. The constructor checks for the binary and the user
 * nobody, makes a certificate, picks four loopback ports, writes a passwd-file and a config into
 * the temporary folder, builds alice's Maildir, then starts Dovecot and waits for POP3 to answer.
 * Any failure stores a reason in m_problem and ends the setup there. deliver and the counters read
 * and write the Maildir files directly, so tests can check Dovecot's effects on disk.
 */
#include "DovecotPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

namespace {

const QString kDovecot = QStringLiteral("/usr/sbin/dovecot");

// Listening on port 0 lets the system pick a free loopback port; the server closes when it goes
// out of scope, so Dovecot can take the port.
int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

DovecotPeer::DovecotPeer(bool withTrash)
{
    if (!QFileInfo::exists(kDovecot)) {
        m_problem = QStringLiteral("Dovecot is not installed (scripts/setup installs dovecot-pop3d and dovecot-imapd)");
        return;
    }
    // Mail folders and files are owned by nobody, whose uid and gid also go into the users file.
    const passwd *nobody = getpwnam("nobody");
    if (!nobody || !m_dir.isValid()) {
        m_problem = QStringLiteral("no user nobody or no temporary folder");
        return;
    }
    m_uid = nobody->pw_uid;
    m_gid = nobody->pw_gid;
    const QString d = m_dir.path();
    // Mode 0755 on the temporary folder, so a process running as nobody can reach the files
    // beneath it.
    QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                 | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // Self-signed P-256 certificate with an unencrypted key (-nodes) for localhost; Dovecot serves
    // it and tests use it as the CA file.
    openssl.start(QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
         QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost"),
         QStringLiteral("-keyout"), d + QStringLiteral("/key.pem"), QStringLiteral("-out"), d + QStringLiteral("/cert.pem")});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        m_problem = QStringLiteral("openssl could not make the certificate");
        return;
    }
    m_pop3Port = freePort();
    m_pop3sPort = freePort();
    m_imapPort = freePort();
    m_imapsPort = freePort();
    const QByteArray dir = d.toUtf8();
    // A passwd-file line, user:{PLAIN}password:uid:gid::home; that home is what ~/Maildir in
    // mail_location resolves against.
    writeFile(d + QStringLiteral("/users"), "alice:{PLAIN}secret:" + QByteArray::number(m_uid) + ':'
                                               + QByteArray::number(m_gid) + "::" + dir + "/home/alice\n");
    // Every path Dovecot writes stays under the temporary folder. auth_failure_delay = 0 answers
    // failed logins at once, and the leading < makes Dovecot read the certificate and key from
    // those files.
    writeFile(d + QStringLiteral("/dovecot.conf"),
              "base_dir = " + dir + "/run\nstate_dir = " + dir + "/state\nlog_path = " + dir + "/dovecot.log\n"
              "protocols = pop3 imap\nlisten = 127.0.0.1\nauth_failure_delay = 0\nssl = yes\n"
              "ssl_cert = <" + dir + "/cert.pem\nssl_key = <" + dir + "/key.pem\n"
              "mail_location = maildir:~/Maildir\n"
              "namespace inbox {\n  inbox = yes\n  separator = /\n"
              + (withTrash ? QByteArray("  mailbox Trash {\n    special_use = \\Trash\n    auto = create\n  }\n") : QByteArray())
              + "}\n"
              "passdb {\n  driver = passwd-file\n  args = " + dir + "/users\n}\n"
              "userdb {\n  driver = passwd-file\n  args = " + dir + "/users\n}\n"
              "service pop3-login {\n  inet_listener pop3 {\n    port = " + QByteArray::number(m_pop3Port) + "\n  }\n"
              "  inet_listener pop3s {\n    port = " + QByteArray::number(m_pop3sPort) + "\n    ssl = yes\n  }\n}\n"
              "service imap-login {\n  inet_listener imap {\n    port = " + QByteArray::number(m_imapPort) + "\n  }\n"
              "  inet_listener imaps {\n    port = " + QByteArray::number(m_imapsPort) + "\n    ssl = yes\n  }\n}\n");
    for (const char *sub : {"new", "cur", "tmp"})
        QDir().mkpath(maildir() + QLatin1Char('/') + QLatin1String(sub));
    // Hands each folder to nobody, from home down to the Maildir subfolders.
    for (const QString &path : {d + QStringLiteral("/home"), d + QStringLiteral("/home/alice"), maildir(),
                                maildir() + QStringLiteral("/new"), maildir() + QStringLiteral("/cur"), maildir() + QStringLiteral("/tmp")})
        [[maybe_unused]] const int ignored = ::chown(QFile::encodeName(path).constData(), m_uid, m_gid);

    // -F keeps Dovecot in the foreground, so m_process owns it and the destructor can stop it.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(kDovecot, {QStringLiteral("-F"), QStringLiteral("-c"), d + QStringLiteral("/dovecot.conf")});
    QElapsedTimer waited;
    waited.start();
    // Polls the plain POP3 port for up to 10 seconds, each try waiting up to 200 ms, and stops
    // early once Dovecot has exited.
    while (waited.elapsed() < 10000) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_pop3Port));
        if (probe.waitForConnected(200))
            return;
        if (m_process.state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    // Reached only on timeout or early exit; Dovecot's log text becomes the reason.
    QFile log(d + QStringLiteral("/dovecot.log"));
    log.open(QIODevice::ReadOnly);
    m_problem = QStringLiteral("Dovecot did not start: ") + QString::fromUtf8(log.readAll());
}

DovecotPeer::~DovecotPeer()
{
    // Sends SIGTERM first, then kills Dovecot if it still runs after 5 seconds.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
}

void DovecotPeer::deliver(const QString &name, const QByteArray &text, const QString &folder)
{
    // Subfolders use the Maildir++ layout: folder Trash lives in Maildir/.Trash, beside INBOX's
    // new, cur and tmp.
    QString box = maildir();
    if (!folder.isEmpty()) {
        box += QStringLiteral("/.") + folder;
        if (!QFileInfo::exists(box)) {
            for (const QString &path : {box, box + QStringLiteral("/new"), box + QStringLiteral("/cur"), box + QStringLiteral("/tmp")}) {
                QDir().mkpath(path);
                [[maybe_unused]] const int ignored = ::chown(QFile::encodeName(path).constData(), m_uid, m_gid);
            }
        }
    }
    // The file goes into new/ as an unseen message; a name already there is overwritten, because
    // QFile's WriteOnly truncates.
    const QString path = box + QStringLiteral("/new/") + name;
    writeFile(path, text);
    [[maybe_unused]] const int ignored = ::chown(QFile::encodeName(path).constData(), m_uid, m_gid);
}

int DovecotPeer::messageCount() const
{
    // INBOX only: tmp/ is left out, and folders such as .Trash are directories, which QDir::Files
    // skips.
    return static_cast<int>(QDir(maildir() + QStringLiteral("/new")).entryList(QDir::Files).size()
                            + QDir(maildir() + QStringLiteral("/cur")).entryList(QDir::Files).size());
}

int DovecotPeer::trashCount() const
{
    const QString trash = maildir() + QStringLiteral("/.Trash");
    return static_cast<int>(QDir(trash + QStringLiteral("/new")).entryList(QDir::Files).size()
                            + QDir(trash + QStringLiteral("/cur")).entryList(QDir::Files).size());
}

int DovecotPeer::seenCount() const
{
    int seen = 0;
    for (const QString &name : QDir(maildir() + QStringLiteral("/cur")).entryList(QDir::Files)) {
        // Maildir flags follow ":2," in the file name, so for 1.host:2,RS the tail RS holds S and
        // the file counts. Files in new/ carry no flags and are not looked at.
        const qsizetype info = name.lastIndexOf(QStringLiteral(":2,"));
        if (info >= 0 && name.mid(info + 3).contains(QLatin1Char('S')))
            ++seen;
    }
    return seen;
}
