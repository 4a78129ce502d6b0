/*
 * Test fixture that runs the real skyvernd program against a fresh data folder. It listens on
 * ports chosen by the system and talks to them over TCP. A test writes the configuration and
 * accounts first, then calls start(). start() reads the program's standard output until it sees
 * the "listening on" line and takes the actual port numbers from it. exchange() sends one command
 * per connection through WriteRequest and parses the reply with ParseResponse. The other helpers
 * build commands the way the client does, poll for test-message status, and read the report and
 * the outbox files. TearDown stops the service and any sink process.
 */
#pragma once

// The service as a program: a fresh data folder, the real skyvernd started on free
// loopback ports, and the protocol spoken to it over TCP.

#include "core/Secrets.h"
#include "core/Settings.h"
#include "core/Windows1252.h"
#include "MimeCheck.h"
#include "ServiceStore.h"
#include "WireFormat.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <quazip.h>
#include <quazipfile.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace skyvernd_test {

// The path of the program under test is supplied by the build as SKYVERND_PATH.
const QString kProgram = QStringLiteral(SKYVERND_PATH);

// Builds a zip in memory with a single entry holding the transmit text, then returns it as Base64
// in Latin-1.
inline QString zipBase64(const QByteArray &transmitFile)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    zip.open(QuaZip::mdCreate);
    QuaZipFile out(&zip);
    out.open(QIODevice::WriteOnly, QuaZipNewInfo(QStringLiteral("Mailing2024315-93502-Transmit.txt")));
    out.write(transmitFile);
    out.close();
    zip.close();
    return QString::fromLatin1(bytes.toBase64());
}

// Listens on port 0 so the system picks a free port, and returns its number; the probe's socket
// closes when the function returns.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A self-signed certificate for 127.0.0.1 and localhost, as cert.pem and key.pem in dir.
inline bool makeCertificate(const QString &dir)
{
    // The key is a P-256 key that is not encrypted, and the certificate is valid for two days; the
    // subjectAltName covers both the IP address and the name, so either one matches when clients
    // check the host.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                   QStringLiteral("-keyout"), dir + QStringLiteral("/key.pem"), QStringLiteral("-out"),
                   dir + QStringLiteral("/cert.pem")});
    // Returns true only if openssl finished within 30 s with exit code 0.
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

// Everything the peer sends until it closes the connection.
inline QByteArray readToEnd(QAbstractSocket &socket, int timeoutMs = 20000)
{
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    // Polls in slices of 100 ms until the peer disconnects or the timeout runs out; the last
    // readAll picks up the bytes that arrived along with the close.
    while (clock.elapsed() < timeoutMs && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

class Skyvernd : public ::testing::Test
{
protected:
    // The service is stopped first, then the sink, and each is given only a bounded wait.
    void TearDown() override
    {
        stop();
        if (m_sink.state() != QProcess::NotRunning) {
            m_sink.terminate();
            m_sink.waitForFinished(5000);
        }
    }

    QString data() const { return m_data.path(); }

    // Creates the data folder if needed and replaces skyvernd.conf; it must run before start() for
    // the service to read it.
    void writeConfig(const QByteArray &text)
    {
        QDir().mkpath(data());
        QFile conf(data() + QStringLiteral("/skyvernd.conf"));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(text);
    }

    // Runs the program's account subcommand on the same data folder. The input goes to its stdin,
    // and the write channel is then closed so the program sees end of input. The function returns
    // the exit code and, if asked, the program's stdout.
    int account(const QStringList &args, const QByteArray &input = QByteArray(), QString *out = nullptr)
    {
        QProcess p;
        p.start(kProgram, QStringList{QStringLiteral("--data"), data(), QStringLiteral("account")} + args);
        EXPECT_TRUE(p.waitForStarted());
        p.write(input);
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(30000));
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput());
        return p.exitCode();
    }

    // Sends the password s3cret through stdin, the same one login() presents.
    void addDemo(const QStringList &extra = {})
    {
        ASSERT_EQ(account(QStringList{QStringLiteral("add"), QStringLiteral("demo"), QStringLiteral("--email"),
                                      QStringLiteral("Demo Shop <demo@example.org>")} + extra,
                          "s3cret\n"), 0);
    }

    // Port 0 for both listeners lets the service choose; the ports it really uses are read back
    // from its output.
    void start(const QStringList &extra = {})
    {
        m_service.setProgram(kProgram);
        m_service.setArguments(QStringList{QStringLiteral("--data"), data(), QStringLiteral("--listen"),
                                           QStringLiteral("127.0.0.1:0"), QStringLiteral("--http"),
                                           QStringLiteral("127.0.0.1:0")} + extra);
        m_service.start();
        ASSERT_TRUE(m_service.waitForStarted());
        static const QRegularExpression ready(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+) \\(protocol\\), 127\\.0\\.0\\.1:(\\d+) \\(http\\)"));
        QByteArray seen;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            m_service.waitForReadyRead(200);
            seen += m_service.readAllStandardOutput();
            const auto m = ready.match(QString::fromUtf8(seen));
            if (m.hasMatch()) {
                m_port = quint16(m.captured(1).toUInt());
                m_httpPort = quint16(m.captured(2).toUInt());
                static const QRegularExpression tls(QStringLiteral("127\\.0\\.0\\.1:(\\d+) \\(tls\\)"));
                const auto t = tls.match(QString::fromUtf8(seen));
                // The tls and https listeners show up only when the configuration enables them,
                // and their ports stay 0 otherwise.
                m_tlsPort = t.hasMatch() ? quint16(t.captured(1).toUInt()) : 0;
                static const QRegularExpression https(QStringLiteral("127\\.0\\.0\\.1:(\\d+) \\(https\\)"));
                const auto h = https.match(QString::fromUtf8(seen));
                m_httpsPort = h.hasMatch() ? quint16(h.captured(1).toUInt()) : 0;
                return;
            }
            // Checks on every pass that the service is still running, so a crash at startup fails
            // at once and shows stderr, instead of waiting out the 20 s.
            ASSERT_EQ(m_service.state(), QProcess::Running) << m_service.readAllStandardError().toStdString();
        }
        FAIL() << "skyvernd did not start: " << seen.toStdString();
    }

    // terminate() sends a polite stop; NormalExit means the service ended on its own within 10 s
    // and was not killed by a signal.
    void stop()
    {
        if (m_service.state() == QProcess::NotRunning)
            return;
        m_service.terminate();
        EXPECT_TRUE(m_service.waitForFinished(10000));
        EXPECT_EQ(m_service.exitStatus(), QProcess::NormalExit);
    }

    // Port 0 means the protocol port found by start(). A failed connection returns the text "not
    // connected" and does not fail the test here, so the caller's check on the reply is what
    // fails.
    QByteArray raw(const QByteArray &request, quint16 port = 0, int timeoutMs = 20000)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port ? port : m_port);
        if (!socket.waitForConnected(5000))
            return "not connected";
        socket.write(request);
        return readToEnd(socket, timeoutMs);
    }

    // Opens one connection per command and parses the whole answer that comes back until the
    // service closes it.
    ServiceResponse exchange(const ServiceCommand &command)
    {
        ServiceResponse response;
        QString error;
        const QByteArray answer = raw(WriteRequest(command));
        EXPECT_TRUE(ParseResponse(answer, response, &error)) << error.toStdString() << " " << answer.toStdString();
        return response;
    }

    // Uses the credentials created by addDemo.
    ServiceCommand login(const char *name)
    {
        ServiceCommand c;
        c.Command = QString::fromLatin1(name);
        c.UserName = QStringLiteral("demo");
        c.Password = QStringLiteral("s3cret");
        c.UserEmailAddress = QStringLiteral("Demo Shop <demo@example.org>");
        c.OBVersion = QStringLiteral(" OB 7.6.0");
        return c;
    }

    // The recipient line has one value for each of the two fields, separated by semicolons and
    // ending in one.
    ServiceCommand testJob(const QString &address, const QString &first)
    {
        ServiceCommand c = login("Send");
        c.Fields = QStringLiteral("[Email]\n[FirstName]\n");
        c.RecipientList = address + QLatin1Char(';') + first + QLatin1Char(';');
        c.RecipientCount = QStringLiteral("1");
        c.Message = DecodeWindows1252(ClientMessage(QStringLiteral("[FirstName] <[Email]>"), QString(),
                                                    QStringLiteral("Hello [FirstName] &#x96; caf&eacute;"),
                                                    QStringLiteral("Dear [FirstName], 5 &#x80;"), QString()));
        return c;
    }

    // A mailing of count recipients (rN@example.org, first name NameN) as the program
    // sends it, due a year from now so that none of it is delivered meanwhile.
    ServiceCommand laterMailing(int count, const QString &logfile)
    {
        // Appends " (CompNoEnc)" to the version and replaces the plain recipient line with a
        // zipped, Base64-encoded transmit file.
        ServiceCommand c = testJob(QString(), QString());
        c.OBVersion += QStringLiteral(" (CompNoEnc)");
        QByteArray transmit = "Email;FirstName;\r\n";
        for (int i = 1; i <= count; ++i)
            transmit += "r" + QByteArray::number(i) + "@example.org;Name" + QByteArray::number(i) + ";\r\n";
        c.RecipientList = zipBase64(transmit);
        c.RecipientCount = QString::number(count);
        c.Logfile = logfile;
        // The schedule travels in the NewPassword field, as 09:00 on today's date a year from now,
        // with the day written before the month.
        c.NewPassword = QStringLiteral("SCHEDULE_09:00_%1").arg(QDate::currentDate().addYears(1).toString(QStringLiteral("yyyy/dd/MM")));
        return c;
    }

    // The report's addresses, which must be the job's rN@example.org once each.
    void expectEveryRecipientOnce(const QString &logfile, int count, const char *status)
    {
        ServiceCommand c = login("RetrieveReport");
        c.Logfile = logfile;
        const ServiceResponse r = exchange(c);
        ASSERT_EQ(r.ResponseString, QStringLiteral("Report retrieved successfully"));
        const QStringList lines = r.Report.split(QStringLiteral("\r\n"));
        ASSERT_EQ(lines.size(), count + 1);
        for (int i = 1; i <= count; ++i) {
            const QStringList fields = lines[i].split(QLatin1Char(','));
            ASSERT_GE(fields.size(), 3);
            ASSERT_EQ(fields[0], QStringLiteral("r%1@example.org").arg(i)) << "line " << i;
            ASSERT_EQ(fields[2], QLatin1String(status)) << "line " << i;
        }
    }

    // Asks every 100 ms for up to 20 s until MaxMails is not empty. It then returns MaxMails and
    // MessageToUser joined by a space, or "timeout" if the time ran out.
    QString waitForStatus(const QString &jobId)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            ServiceCommand c = login("TestMessageStatus");
            c.JobID = jobId;
            c.OBVersion += QStringLiteral(" (CompNoEnc)");
            const ServiceResponse r = exchange(c);
            EXPECT_EQ(r.ResponseString, QStringLiteral("TestMessageStatusResult"));
            if (!r.MaxMails.isEmpty())
                return r.MaxMails + QLatin1Char(' ') + r.MessageToUser;
            QThread::msleep(100);
        }
        return QStringLiteral("timeout");
    }

    // Asks only once and without the " (CompNoEnc)" marker; an empty result means there is no
    // status yet.
    QString waitForStatusOnce(const QString &jobId)
    {
        ServiceCommand c = login("TestMessageStatus");
        c.JobID = jobId;
        return exchange(c).MaxMails;
    }

    // Returns the files in outbox/new sorted by name, each read as UTF-8.
    QStringList outboxFiles() const
    {
        QDir dir(data() + QStringLiteral("/outbox/new"));
        QStringList out;
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            f.open(QIODevice::ReadOnly);
            out.append(QString::fromUtf8(f.readAll()));
        }
        return out;
    }

    QTemporaryDir m_data;
    QProcess m_service;
    QProcess m_sink;
    // All four ports stay 0 until start() has read them.
    quint16 m_port = 0;
    quint16 m_httpPort = 0;
    quint16 m_tlsPort = 0;
    quint16 m_httpsPort = 0;
};

} // namespace skyvernd_test
