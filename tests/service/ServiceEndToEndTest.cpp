/*
 * Runs the service as a separate process through the Skyvernd fixture and talks to it over its
 * command port, its web port and its TLS port. Results are checked in the answers and also in the
 * outbox, the database and the program's settings. Each test adds a demo account, starts the
 * service, sends ServiceCommand requests with exchange and checks the ServiceResponse fields.
 * Restarts are stop and start on the same data folder, so tests can check what the service keeps
 * across them. Tests that need python3 with an SMTP sink, or openssl, skip when those are absent.
 */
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

#include "SkyverndFixture.h"

namespace {

using namespace skyvernd_test;

TEST_F(Skyvernd, AccountsAreManagedFromTheCommandLineAndLoginChecksThePassword)
{
    // The caps given at account creation come back unchanged in RetrieveInfo below.
    addDemo({QStringLiteral("--max-mails"), QStringLiteral("1000"), QStringLiteral("--max-size"), QStringLiteral("50000")});
    // Adding a user that exists fails even with a password on stdin.
    EXPECT_NE(account({QStringLiteral("add"), QStringLiteral("demo"), QStringLiteral("--email"), QStringLiteral("x@y.org")},
                      "other\n"), 0);
    // With no password on stdin the account is not made.
    EXPECT_NE(account({QStringLiteral("add"), QStringLiteral("nopw"), QStringLiteral("--email"), QStringLiteral("x@y.org")}), 0);
    QString listing;
    EXPECT_EQ(account({QStringLiteral("list")}, {}, &listing), 0);
    // The listing is tab-separated and holds the two caps as given; the password never appears in
    // it.
    EXPECT_TRUE(listing.contains(QStringLiteral("demo\tDemo Shop <demo@example.org>\t1000\t50000\t0")));
    EXPECT_FALSE(listing.contains(QStringLiteral("s3cret")));
    start();

    const ServiceResponse stats = exchange(login("RetrieveInfo"));
    EXPECT_EQ(stats.ResponseString, QStringLiteral("Here are the Account Stats"));
    EXPECT_EQ(stats.MaxMails, QStringLiteral("1000"));
    EXPECT_EQ(stats.MaxSize, QStringLiteral("50000"));
    EXPECT_EQ(stats.EmailsSent, QStringLiteral("0"));

    // A wrong password, an empty one and one differing only in case all get the same answer.
    for (const char *password : {"wrong", "", "S3CRET"}) {
        ServiceCommand c = login("RetrieveInfo");
        c.Password = QString::fromLatin1(password);
        EXPECT_EQ(exchange(c).ResponseString, QStringLiteral("Login failed")) << password;
    }
    // An unknown user gets the same answer as a wrong password.
    ServiceCommand stranger = login("Send");
    stranger.UserName = QStringLiteral("nobody");
    EXPECT_EQ(exchange(stranger).ResponseString, QStringLiteral("Login failed"));

    // A changed password counts at once, without a restart.
    EXPECT_EQ(account({QStringLiteral("set"), QStringLiteral("demo"), QStringLiteral("--password-stdin")}, "n3w\n"), 0);
    // The old password stops working at once in the running service.
    EXPECT_EQ(exchange(login("RetrieveInfo")).ResponseString, QStringLiteral("Login failed"));
    EXPECT_EQ(account({QStringLiteral("remove"), QStringLiteral("demo")}), 0);
    // Removing an account twice fails the second time.
    EXPECT_NE(account({QStringLiteral("remove"), QStringLiteral("demo")}), 0);
}

TEST_F(Skyvernd, TestMessageIsMergedIntoTheOutboxAndReported)
{
    addDemo();
    start();
    const ServiceResponse accepted = exchange(testJob(QStringLiteral("ann@example.org"), QStringLiteral("Ann")));
    ASSERT_EQ(accepted.ResponseString, QStringLiteral("Email delivery successful")) << accepted.MessageToUser.toStdString();
    EXPECT_FALSE(accepted.JobID.isEmpty());
    EXPECT_FALSE(accepted.Logfile.isEmpty());
    // The outbox counts as delivered, so the test message's status begins with 250.
    EXPECT_TRUE(waitForStatus(accepted.JobID).startsWith(QStringLiteral("250 ")));

    const QStringList files = outboxFiles();
    ASSERT_EQ(files.size(), 1);
    // Each outbox file begins with the envelope lines the service adds before the message.
    EXPECT_TRUE(files[0].startsWith(QStringLiteral("X-Envelope-From: <demo@example.org>\r\nX-Envelope-To: <ann@example.org>\r\n")));
    // Parsed with GMime to check that the encoded subject and body decode back to the same en
    // dash, é and euro sign.
    const ParsedMail mail = ParseWithGMime(files[0].toUtf8());
    EXPECT_EQ(mail.subject, QStringLiteral("Hello Ann \u2013 caf\u00e9"));
    EXPECT_EQ(mail.to, QStringLiteral("Ann <ann@example.org>"));
    EXPECT_EQ(mail.plainText.trimmed(), QStringLiteral("Dear Ann, 5 \u20ac"));

    ServiceCommand report = login("RetrieveReport");
    report.Logfile = accepted.Logfile;
    const ServiceResponse csv = exchange(report);
    EXPECT_EQ(csv.ResponseString, QStringLiteral("Report retrieved successfully"));
    EXPECT_EQ(csv.Logfile, accepted.Logfile);
    // The report is CSV with a fixed header; the first row must carry the job ID and Delivered
    // with code 250.
    EXPECT_TRUE(csv.Report.startsWith(QStringLiteral("Email,JobID,Status,Code,Text,Finished,Opens,Clicks\r\nann@example.org,")
                                      + accepted.JobID + QStringLiteral(",Delivered,250,"))) << csv.Report.toStdString();
    // The account's sent count went from 0 to 1.
    EXPECT_EQ(exchange(login("RetrieveInfo")).EmailsSent, QStringLiteral("1"));
}

TEST_F(Skyvernd, MailingGoesThroughTheSmtpSinkWithBccOnlyOnTheEnvelope)
{
    // The sink is aiosmtpd run by python3; without python3 the test cannot run.
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
    const quint16 sinkPort = freePort();
    const QString mbox = data() + QStringLiteral("/sink");
    // aiosmtpd's Mailbox handler writes each received message to a maildir under mbox and adds
    // X-RcptTo with the envelope recipients, which the checks below read.
    m_sink.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-m"), QStringLiteral("aiosmtpd"), QStringLiteral("-n"), QStringLiteral("-l"),
                  QStringLiteral("127.0.0.1:%1").arg(sinkPort), QStringLiteral("-c"),
                  QStringLiteral("aiosmtpd.handlers.Mailbox"), mbox});
    ASSERT_TRUE(m_sink.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    bool up = false;
    // Polls for up to 10 s until the sink accepts connections; if the process has exited instead,
    // aiosmtpd is missing and the test skips.
    while (!up && clock.elapsed() < 10000) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, sinkPort);
        up = probe.waitForConnected(200);
        if (!up && m_sink.state() != QProcess::Running)
            GTEST_SKIP() << "aiosmtpd is not installed: " << m_sink.readAllStandardError().toStdString();
    }
    ASSERT_TRUE(up);

    addDemo();
    start({QStringLiteral("--smtp"), QStringLiteral("smtp://127.0.0.1:%1").arg(sinkPort)});
    ServiceCommand c = login("Send");
    c.OBVersion += QStringLiteral(" (CompNoEnc)");
    c.Name = QStringLiteral("Spring sale");
    c.Fields = QStringLiteral("[Email]\n[FirstName]\n[Manager]\n");
    // Three recipients: the first has a Manager address, the second an empty one, and the third an
    // address that cannot be delivered.
    c.RecipientList = zipBase64("Email;FirstName;Manager;\r\nann@example.org;Ann;boss@example.org;\r\n"
                                "bob@example.org;Bob;;\r\nnot-an-address;Eve;;\r\n");
    c.RecipientCount = QStringLiteral("3");
    // [Manager] fills the Bcc, which must end up among the envelope recipients and never as a
    // header.
    c.Message = DecodeWindows1252(ClientMessage(QStringLiteral("[FirstName] <[Email]>"), QStringLiteral("[Manager]"),
                                                QStringLiteral("Sale for [FirstName]"), QStringLiteral("Hi [FirstName]"),
                                                QString()));
    const ServiceResponse accepted = exchange(c);
    ASSERT_EQ(accepted.ResponseString, QStringLiteral("Email delivery successful")) << accepted.MessageToUser.toStdString();

    ServiceCommand report = login("RetrieveReport");
    report.Logfile = accepted.Logfile;
    QString csv;
    clock.restart();
    // Polls the report for up to 20 s until all three rows are final, either delivered or failed.
    while (clock.elapsed() < 20000) {
        csv = exchange(report).Report;
        if (csv.count(QStringLiteral(",Delivered,")) + csv.count(QStringLiteral(",Failed,")) == 3)
            break;
        QThread::msleep(100);
    }
    EXPECT_EQ(csv.count(QStringLiteral(",Delivered,250,")), 2) << csv.toStdString();
    // The malformed address fails with 553 rather than being retried.
    EXPECT_TRUE(csv.contains(QStringLiteral("not-an-address,") + accepted.JobID + QStringLiteral(",Failed,553,")));

    // Two messages, and the bounce notice of the third recipient to the sender.
    QDir dir(mbox + QStringLiteral("/new"));
    const QStringList names = dir.entryList(QDir::Files);
    // Three files: two mailings and the notice for the failed recipient.
    ASSERT_EQ(names.size(), 3);
    int seenBcc = 0, notices = 0;
    for (const QString &name : names) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        // The notice goes to the account's own address and names the failed recipient in the
        // delivery-status form.
        if (raw.contains("X-RcptTo: demo@example.org\n")) {
            ++notices;
            EXPECT_TRUE(raw.contains("Final-Recipient: rfc822; not-an-address")) << raw.toStdString();
            continue;
        }
        const ParsedMail mail = ParseWithGMime(raw);
        EXPECT_FALSE(mail.headerNames.contains(QStringLiteral("Bcc")));
        EXPECT_TRUE(mail.subject == QStringLiteral("Sale for Ann") || mail.subject == QStringLiteral("Sale for Bob"));
        // Only the first recipient's mail lists the Manager address as a second envelope
        // recipient.
        if (raw.contains("X-RcptTo: ann@example.org, boss@example.org"))
            ++seenBcc;
        // No merge field may survive into a sent message.
        EXPECT_FALSE(raw.contains("[FirstName]"));
    }
    EXPECT_EQ(seenBcc, 1);
    EXPECT_EQ(notices, 1);
}

TEST_F(Skyvernd, JobsThatCannotBeTakenAreRefusedWithTheReason)
{
    // An allowance of 4 mails and messages of up to 2000 bytes, so the cases below can exceed
    // each.
    addDemo({QStringLiteral("--max-mails"), QStringLiteral("4"), QStringLiteral("--max-size"), QStringLiteral("2000")});
    start();
    struct Case { const char *what; std::function<void(ServiceCommand &)> change; const char *reason; };
    // Each case starts from a valid test job, changes one thing and expects refusal with a reason
    // containing the given words.
    const Case cases[] = {
        {"count mismatch", [](ServiceCommand &c) { c.RecipientCount = QStringLiteral("2"); }, "states 2 recipients but carries 1"},
        {"count not a number", [](ServiceCommand &c) { c.RecipientCount = QStringLiteral("one"); }, "carries 1"},
        {"over the allowance", [](ServiceCommand &c) {
             c.RecipientList = QStringLiteral("a@x.org;A;b@x.org;B;c@x.org;C;d@x.org;D;e@x.org;E;f@x.org;F;g@x.org;G;");
             c.RecipientCount = QStringLiteral("7");
         }, "larger than the 6 e-mails"},
        {"message too large", [](ServiceCommand &c) { c.Message += QString(3000, QLatin1Char('x')); }, "up to 2000 bytes"},
        {"bad archive", [](ServiceCommand &c) { c.OBVersion += QStringLiteral(" (CompNoEnc)"); }, "not valid base64"},
        {"short recipient line", [](ServiceCommand &c) { c.RecipientList = QStringLiteral("a@x.org;"); }, "ends inside a recipient"},
        {"bad schedule", [](ServiceCommand &c) { c.NewPassword = QStringLiteral("SCHEDULE_99:99_2004/25/07"); }, "schedule"},
        {"no message", [](ServiceCommand &c) { c.Message.clear(); }, "no header lines"},
    };
    for (const auto &k : cases) {
        ServiceCommand c = testJob(QStringLiteral("ann@example.org"), QStringLiteral("Ann"));
        k.change(c);
        const ServiceResponse r = exchange(c);
        EXPECT_EQ(r.ResponseString, QStringLiteral("Email delivery failed")) << k.what;
        EXPECT_TRUE(r.MessageToUser.contains(QString::fromLatin1(k.reason))) << k.what << ": " << r.MessageToUser.toStdString();
    }
    // After all eight refusals nothing is counted and nothing is written.
    EXPECT_EQ(exchange(login("RetrieveInfo")).EmailsSent, QStringLiteral("0"));
    EXPECT_TRUE(outboxFiles().isEmpty());
}

TEST_F(Skyvernd, BrokenAndIdleConnectionsNeverHurtTheService)
{
    addDemo();
    QDir().mkpath(data());
    QFile conf(data() + QStringLiteral("/skyvernd.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    // A 2 s idle time and a 100000-byte request limit, read by the service when it starts.
    conf.write("idle_timeout_seconds=2\nmax_request_bytes=100000\n");
    conf.close();
    start();

    ServiceResponse r;
    QString error;
    // An HTTP request on the command port still gets an answer in the service's own format, saying
    // Failed.
    ASSERT_TRUE(ParseResponse(raw("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), r, &error)) << error.toStdString();
    EXPECT_EQ(r.ResponseString, QStringLiteral("Failed"));

    // A command with too few fields is refused, and the reason names the count needed.
    ASSERT_TRUE(ParseResponse(raw("<SVCMD>RetrieveInfo\xb0 demo\xb0<FinishedXMLStream>"), r, &error));
    EXPECT_EQ(r.ResponseString, QStringLiteral("Failed"));
    EXPECT_TRUE(r.MessageToUser.contains(QStringLiteral("fewer than 14")));

    ServiceCommand huge = testJob(QStringLiteral("ann@example.org"), QStringLiteral("Ann"));
    // Over 200000 characters against the 100000-byte limit; the reason quotes the limit.
    huge.Message += QString(200000, QLatin1Char('x'));
    ASSERT_TRUE(ParseResponse(raw(WriteRequest(huge)), r, &error)) << error.toStdString();
    EXPECT_EQ(r.ResponseString, QStringLiteral("Email delivery failed"));
    EXPECT_TRUE(r.MessageToUser.contains(QStringLiteral("larger than the 100000 bytes")));

    // An idle client is dropped without an answer.
    QElapsedTimer clock;
    clock.start();
    // Half a command and then silence: raw waits up to 10 s, and the service must close the
    // connection after its 2 s idle time, well within 5 s.
    EXPECT_EQ(raw("<SVCMD>RetrieveInfo\xb0", 0, 10000), QByteArray());
    EXPECT_LT(clock.elapsed(), 5000);

    // Many clients at once, some of them broken, all answered.
    QList<QTcpSocket *> sockets;
    const QByteArray good = WriteRequest(login("RetrieveInfo"));
    // Twelve clients open at once. Every third (i % 3 == 2) sends a cut-off broken command; the
    // others send the first half of a good request, so all twelve are in progress together.
    for (int i = 0; i < 12; ++i) {
        auto *s = new QTcpSocket;
        s->connectToHost(QHostAddress::LocalHost, m_port);
        ASSERT_TRUE(s->waitForConnected(5000));
        s->write(i % 3 == 2 ? QByteArray("<SVCMD>\xb0\xb0<Finished") : good.left(good.size() / 2));
        s->waitForBytesWritten(1000);
        sockets.append(s);
    }
    // The eight good clients now send their second halves.
    for (int i = 0; i < 12; ++i)
        if (i % 3 != 2) {
            sockets[i]->write(good.mid(good.size() / 2));
            sockets[i]->waitForBytesWritten(1000);
        }
    int answered = 0;
    for (int i = 0; i < 12; ++i) {
        QByteArray answer;
        // Reads until the service closes the connection or 5 s pass with no data.
        while (sockets[i]->state() == QAbstractSocket::ConnectedState && sockets[i]->waitForReadyRead(5000))
            answer += sockets[i]->readAll();
        answer += sockets[i]->readAll();
        if (i % 3 != 2 && ParseResponse(answer, r, &error) && r.ResponseString == QStringLiteral("Here are the Account Stats"))
            ++answered;
        delete sockets[i];
    }
    // 8 of 12: every good client; the broken ones are not counted whatever they received.
    EXPECT_EQ(answered, 8);
    // None of this may bring the service down.
    EXPECT_EQ(m_service.state(), QProcess::Running);
}

TEST_F(Skyvernd, ScheduledJobSurvivesARestartAndCanBeCanceled)
{
    addDemo();
    start();
    ServiceCommand c = testJob(QStringLiteral("ann@example.org"), QStringLiteral("Ann"));
    // Nine o'clock one year from now, written in year/day/month order, so the job stays waiting
    // through the whole test.
    c.NewPassword = QStringLiteral("SCHEDULE_09:00_%1").arg(QDate::currentDate().addYears(1).toString(QStringLiteral("yyyy/dd/MM")));
    c.Logfile = QStringLiteral("42-Customers");
    const ServiceResponse accepted = exchange(c);
    ASSERT_EQ(accepted.ResponseString, QStringLiteral("Email delivery successful"));
    EXPECT_EQ(accepted.Logfile, QStringLiteral("42-Customers"));

    stop();
    start();
    // No status after the restart: the job was kept and not sent.
    EXPECT_EQ(waitForStatusOnce(accepted.JobID), QString());
    ServiceCommand cancel = login("CancelJob");
    // The job is named by its log reference, which the JobID field repeats here.
    cancel.Logfile = cancel.JobID = QStringLiteral("42-Customers");
    const ServiceResponse canceled = exchange(cancel);
    EXPECT_EQ(canceled.ResponseString, QStringLiteral("JobCanceled"));
    // The one waiting recipient is reported as not sent.
    EXPECT_EQ(canceled.MessageToUser, QStringLiteral("1 messages were not sent."));
    // A second cancel finds nothing left and fails, as does an unknown name.
    EXPECT_EQ(exchange(cancel).ResponseString, QStringLiteral("Failed"));
    cancel.Logfile = cancel.JobID = QStringLiteral("no-such-job");
    EXPECT_EQ(exchange(cancel).ResponseString, QStringLiteral("Failed"));

    ServiceCommand report = login("RetrieveReport");
    report.JobID = QStringLiteral("42-Customers");
    // The canceled recipient stays in the report with the state Canceled, and nothing reached the
    // outbox.
    EXPECT_TRUE(exchange(report).Report.contains(QStringLiteral("ann@example.org,%1,Canceled").arg(accepted.JobID)));
    EXPECT_TRUE(outboxFiles().isEmpty());
}

TEST_F(Skyvernd, WebSignUpsAreHandedOutOnceAndTheLookupNamesTheHomeServer)
{
    addDemo();
    start();
    auto http = [this](const QByteArray &request) {
        return raw(request, m_httpPort, 5000);
    };
    // The lookup answers with the address and command port of the server holding the account, here
    // this service itself.
    EXPECT_TRUE(http("GET /retrieveipfor.aspx?sv=demo HTTP/1.1\r\nHost: x\r\n\r\n")
                    .endsWith("\r\n\r\n127.0.0.1:" + QByteArray::number(m_port)));
    // A field's name cannot start a line of its own.
    const QByteArray form = "email=new%40example.org&name=Zo%C3%AB+Lee&comment=Hi%3F+%23delimit%23+x&subject=Join"
                            "&x%0D%0AIP%3A+6.6.6.6%0A=1";
    // Posted to the account's sign-up path. The same form for an unknown account gets 404, and a
    // request line that is not HTTP gets 400.
    EXPECT_TRUE(http("POST /subscribe/demo HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                     + QByteArray::number(form.size()) + "\r\n\r\n" + form).startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(http("POST /subscribe/nobody HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                     + QByteArray::number(form.size()) + "\r\n\r\n" + form).startsWith("HTTP/1.1 404"));
    EXPECT_TRUE(http("GARBAGE\r\n\r\n").startsWith("HTTP/1.1 400"));

    // Sign-ups are handed out once: the first call returns the one request and the next finds
    // none.
    const ServiceResponse first = exchange(login("RetrieveSubscribers"));
    EXPECT_EQ(first.ResponseString, QStringLiteral("HereAreNewSubscribers"));
    const QStringList parts = first.MessageToUser.split(QStringLiteral("\r\n#delimit#"));
    ASSERT_EQ(parts.size(), 4) << first.MessageToUser.toStdString();
    EXPECT_EQ(parts[0], QStringLiteral("Subject: Join"));
    EXPECT_TRUE(parts[1].startsWith(QStringLiteral("Date: ")));
    // The IP is the peer's own, not anything the form claims.
    EXPECT_EQ(parts[2], QStringLiteral("IP: 127.0.0.1"));
    EXPECT_EQ(parts[3], QStringLiteral("email: new@example.org\r\nname: Zo\u00eb Lee\r\ncomment: Hi? # delimit # x\r\nsubject: Join"
                                       "\r\nx  IP: 6.6.6.6 : 1"));
    EXPECT_EQ(exchange(login("RetrieveSubscribers")).ResponseString, QStringLiteral("NoNewSubscribers"));

    // Moving the account's home takes effect for both the lookup and jobs without a restart.
    ASSERT_EQ(account({QStringLiteral("set"), QStringLiteral("demo"), QStringLiteral("--home-server"),
                       QStringLiteral("other.example.org:10230")}), 0);
    EXPECT_TRUE(http("GET /retrieveipfor.aspx?sv=demo HTTP/1.1\r\n\r\n").endsWith("\r\n\r\nother.example.org:10230"));
    // A job for an account whose home is elsewhere is answered UseDiffServer, with the address to
    // use.
    const ServiceResponse moved = exchange(testJob(QStringLiteral("ann@example.org"), QStringLiteral("Ann")));
    EXPECT_EQ(moved.ResponseString, QStringLiteral("UseDiffServer"));
    EXPECT_EQ(moved.MessageToUser, QStringLiteral("other.example.org:10230"));
}

TEST_F(Skyvernd, ForgottenPasswordChangesOnlyThroughTheCodeMailedToTheAccount)
{
    addDemo();
    start();
    auto http = [this](const QByteArray &request) { return raw(request, m_httpPort, 20000); };
    // A wrong address for the account is refused.
    ServiceCommand wrong = login("RetrievePwd");
    wrong.UserEmailAddress = QStringLiteral("someone@else.org");
    EXPECT_EQ(exchange(wrong).ResponseString, QStringLiteral("Password retrieval failed"));

    ServiceCommand ask = login("RetrievePwd");
    ask.Password.clear();
    // No password is needed to ask, and the address matches regardless of case.
    ask.UserEmailAddress = QStringLiteral("DEMO@example.org");
    const ServiceResponse r = exchange(ask);
    EXPECT_EQ(r.ResponseString, QStringLiteral("Password retrieved successfully"));
    EXPECT_EQ(r.UserEmail, QStringLiteral("Demo Shop <demo@example.org>"));
    // Asking changes nothing: the login the program keeps still works.
    EXPECT_EQ(exchange(login("RetrieveInfo")).ResponseString, QStringLiteral("Here are the Account Stats"));

    const QDir outbox(data() + QStringLiteral("/outbox/new"));
    const QStringList names = outbox.entryList(QDir::Files);
    ASSERT_EQ(names.size(), 1);
    // The mailed file holds the reset code, so it must be readable and writable by its owner
    // alone.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(outbox.filePath(names[0])).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const QString mail = outboxFiles().first();
    EXPECT_TRUE(mail.contains(QStringLiteral("X-Envelope-To: <demo@example.org>"))) << mail.toStdString();
    // The code is 32 lowercase hex characters in a link on the service's web port; group 1 is the
    // path to open and group 2 the code.
    const auto m = QRegularExpression(QStringLiteral("http://127\\.0\\.0\\.1:%1(/resetpassword\\?u=demo&code=([0-9a-f]{32}))")
                                          .arg(m_httpPort)).match(mail);
    ASSERT_TRUE(m.hasMatch()) << mail.toStdString();
    const QByteArray code = m.captured(2).toLatin1();

    // Opening the link only shows the form: a mail scanner fetching it uses nothing up.
    const QByteArray form = http("GET " + m.captured(1).toLatin1() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(form.startsWith("HTTP/1.1 200")) << form.toStdString();
    EXPECT_TRUE(form.contains("value=\"" + code + "\""));
    EXPECT_EQ(exchange(login("RetrieveInfo")).ResponseString, QStringLiteral("Here are the Account Stats"));

    struct Post { const char *what; QByteArray code; QByteArray password, confirm; const char *status; };
    // Order matters: the rejected posts come first and must not use up the code. The fourth uses
    // it, and the same code afterwards is refused with 403.
    const Post posts[] = {
        {"a wrong code", QByteArray(32, 'a'), "n3w-secret", "n3w-secret", "HTTP/1.1 403"},
        {"passwords that differ", code, "n3w-secret", "n3w-secreT", "HTTP/1.1 400"},
        {"a short password", code, "short", "short", "HTTP/1.1 400"},
        {"the code and a good password", code, "n3w-secret", "n3w-secret", "HTTP/1.1 200"},
        {"the same code again", code, "other-secret", "other-secret", "HTTP/1.1 403"},
    };
    for (const Post &p : posts) {
        const QByteArray body = "u=demo&code=" + p.code + "&password=" + p.password + "&confirm=" + p.confirm;
        const QByteArray answer = http("POST /resetpassword HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                       "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        EXPECT_TRUE(answer.startsWith(p.status)) << p.what << ": " << answer.toStdString();
    }
    // Only the new password works now.
    EXPECT_EQ(exchange(login("RetrieveInfo")).ResponseString, QStringLiteral("Login failed"));
    ServiceCommand fresh = login("RetrieveInfo");
    fresh.Password = QStringLiteral("n3w-secret");
    EXPECT_EQ(exchange(fresh).ResponseString, QStringLiteral("Here are the Account Stats"));
}

TEST_F(Skyvernd, PasswordFloodsAreBoundedAndRepeatedFailuresWaitLonger)
{
    addDemo();
    start();
    // Each address of the loopback net is a peer of its own.
    auto from = [this](const char *source, const QString &password) {
        ServiceCommand c = login("RetrieveInfo");
        c.Password = password;
        QTcpSocket socket;
        // Binding to a chosen loopback address makes each caller a separate peer for the service's
        // per-address failure counting.
        socket.bind(QHostAddress(QString::fromLatin1(source)));
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        ServiceResponse r;
        if (!socket.waitForConnected(5000))
            return r;
        socket.write(WriteRequest(c));
        QString error;
        ParseResponse(readToEnd(socket), r, &error);
        return r;
    };
    QElapsedTimer clock;
    clock.start();
    // A full password check from a fresh address, timed as the yardstick for the bound below.
    ASSERT_EQ(from("127.0.0.2", QStringLiteral("s3cret")).ResponseString, QStringLiteral("Here are the Account Stats"));
    const qint64 oneCheck = clock.elapsed();
    // A new password, so that the owner's next login is checked in full, not remembered.
    ASSERT_EQ(account({QStringLiteral("set"), QStringLiteral("demo"), QStringLiteral("--password-stdin")}, "n3w-secret\n"), 0);

    // 150 wrong passwords whose clients hang up at once, as a flood does.
    {
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        // Each socket writes a request with a different wrong password and is kept open until all
        // 150 are sent.
        for (int i = 0; i < 150; ++i) {
            ServiceCommand c = login("RetrieveInfo");
            c.Password = QStringLiteral("guess%1").arg(i);
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, m_port);
            if (socket->waitForConnected(5000)) {
                socket->write(WriteRequest(c));
                socket->waitForBytesWritten(5000);
            }
            flood.push_back(std::move(socket));
        }
        // Abort drops every connection without waiting for its answer.
        for (auto &socket : flood)
            socket->abort();
    }
    // The owner, elsewhere, is answered in about the time of a few checks, not after 150.
    clock.restart();
    EXPECT_EQ(from("127.0.0.4", QStringLiteral("n3w-secret")).ResponseString, QStringLiteral("Here are the Account Stats"));
    // Ten checks' time plus 3 s of slack, far below what 150 checks in a row would take.
    EXPECT_LT(clock.elapsed(), 10 * oneCheck + 3000) << "one check took " << oneCheck << " ms";

    // A guesser past its few free failures waits longer with each one; its right guess is
    // refused until then, while the owner, elsewhere, still gets in.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(from("127.0.0.3", QStringLiteral("wrong%1").arg(i)).ResponseString, QStringLiteral("Login failed")) << i;
    const ServiceResponse refused = from("127.0.0.3", QStringLiteral("n3w-secret"));
    EXPECT_EQ(refused.ResponseString, QStringLiteral("Failed"));
    EXPECT_EQ(refused.MessageToUser,
              QStringLiteral("Too many failed logins from your address; please try again in 1 second."));
    // Another address is not held back by that guesser.
    EXPECT_EQ(from("127.0.0.5", QStringLiteral("n3w-secret")).ResponseString, QStringLiteral("Here are the Account Stats"));
    // After the 1 s wait the next failure is counted and the wait doubles to 2 seconds.
    QThread::msleep(1100);
    EXPECT_EQ(from("127.0.0.3", QStringLiteral("wrong6")).ResponseString, QStringLiteral("Login failed"));
    EXPECT_TRUE(from("127.0.0.3", QStringLiteral("n3w-secret")).MessageToUser.contains(QStringLiteral("try again in 2 seconds")));
}

TEST_F(Skyvernd, SpamCheckAnswersWithAReport)
{
    addDemo();
    start();
    ServiceCommand c = login("CheckSpamTriggers");
    c.Message = DecodeWindows1252(ClientMessage(QStringLiteral("<[Email]>"), QString(), QStringLiteral("FREE MONEY NOW"),
                                                QStringLiteral("Click here!!! 100% free"), QString()));
    const ServiceResponse r = exchange(c);
    // Any non-empty report is accepted here; the checker's content is not tested.
    EXPECT_EQ(r.ResponseString, QStringLiteral("SpamTriggerReport"));
    EXPECT_FALSE(r.MessageToUser.isEmpty());
    c.Message.clear();
    // An empty message cannot be checked and gets its own failure answer.
    EXPECT_EQ(exchange(c).ResponseString, QStringLiteral("SpamTriggerFailed"));
}

TEST_F(Skyvernd, SlowWorkForOneClientDoesNotHoldUpTheOthers)
{
    addDemo();
    // A spam checker that takes seconds, as SpamAssassin can; the idle time is shorter,
    // and a client waiting for its answer is not idle.
    const QString checker = data() + QStringLiteral("/slow-checker.sh");
    QFile script(checker);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Reads the whole message, sleeps 3 s and prints one line, which becomes the report.
    script.write("cat >/dev/null\nsleep 3\necho 'Content analysis details: slow checker'\n");
    script.close();
    // The 1 s idle time is shorter than the checker's 3 s, so the service must not treat a client
    // waiting for a result as idle.
    writeConfig("idle_timeout_seconds=1\nspam_check_command=/bin/sh " + checker.toUtf8() + "\n");
    start();

    ServiceCommand check = login("CheckSpamTriggers");
    check.Message = DecodeWindows1252(ClientMessage(QStringLiteral("<[Email]>"), QString(), QStringLiteral("Hello"),
                                                    QStringLiteral("Hi there"), QString()));
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, m_port);
    ASSERT_TRUE(slow.waitForConnected(5000));
    slow.write(WriteRequest(check));
    ASSERT_TRUE(slow.waitForBytesWritten(5000));
    QElapsedTimer clock;
    clock.start();

    // Other clients log in (each an Argon2 check of its own) and are answered meanwhile.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(exchange(login("RetrieveInfo")).ResponseString, QStringLiteral("Here are the Account Stats"));
    // Three logins finish within 2.5 s while the check runs.
    EXPECT_LT(clock.elapsed(), 2500);
    // The slow client has no answer yet, and its connection is still open past the 1 s idle time.
    EXPECT_EQ(slow.bytesAvailable(), 0);
    EXPECT_EQ(slow.state(), QAbstractSocket::ConnectedState);

    ServiceResponse r;
    QString error;
    const QByteArray answer = readToEnd(slow);
    ASSERT_TRUE(ParseResponse(answer, r, &error)) << error.toStdString() << " " << answer.toStdString();
    // The answer comes only after the checker's sleep, at least 2.5 s after the request was
    // written.
    EXPECT_GE(clock.elapsed(), 2500);
    EXPECT_EQ(r.ResponseString, QStringLiteral("SpamTriggerReport"));
    // The checker's output is passed through as the report.
    EXPECT_EQ(r.MessageToUser, QStringLiteral("Content analysis details: slow checker"));
}

TEST_F(Skyvernd, FinishedJobsAreForgottenAfterTheRetentionTime)
{
    addDemo();
    writeConfig("retention_days=0.00003\n");   // about 2.6 seconds
    start();
    const ServiceResponse done = exchange(testJob(QStringLiteral("ann@example.org"), QStringLiteral("Ann")));
    ASSERT_EQ(done.ResponseString, QStringLiteral("Email delivery successful"));
    ServiceCommand later = testJob(QStringLiteral("bob@example.org"), QStringLiteral("Bob"));
    // A year ahead, so this job is still waiting when the finished one is forgotten.
    later.NewPassword = QStringLiteral("SCHEDULE_09:00_%1").arg(QDate::currentDate().addYears(1).toString(QStringLiteral("yyyy/dd/MM")));
    later.Logfile = QStringLiteral("7-Later");
    const ServiceResponse waiting = exchange(later);
    ASSERT_EQ(waiting.ResponseString, QStringLiteral("Email delivery successful"));
    // The first job must be delivered before its retention time can start.
    EXPECT_TRUE(waitForStatus(done.JobID).startsWith(QStringLiteral("250 ")));

    auto report = [this](const QString &reference) {
        ServiceCommand c = login("RetrieveReport");
        c.Logfile = reference;
        return exchange(c).ResponseString;
    };
    EXPECT_EQ(report(done.Logfile), QStringLiteral("Report retrieved successfully"));
    QElapsedTimer clock;
    clock.start();
    // Polls for up to 20 s until the finished job's report is gone.
    while (report(done.Logfile) != QStringLiteral("Report retrieval failed") && clock.elapsed() < 20000)
        QThread::msleep(200);

    // Gone the way a job that never was is gone, while the job still waiting stays.
    EXPECT_EQ(report(done.Logfile), QStringLiteral("Report retrieval failed"));
    ServiceCommand status = login("TestMessageStatus");
    status.JobID = done.JobID;
    const ServiceResponse unknown = exchange(status);
    // For TestMessageStatus the status code comes in MaxMails; 550 with this message means no such
    // job.
    EXPECT_EQ(unknown.MaxMails, QStringLiteral("550"));
    EXPECT_EQ(unknown.MessageToUser, QStringLiteral("No test message with this job ID is known."));
    EXPECT_EQ(report(waiting.Logfile), QStringLiteral("Report retrieved successfully"));
    // Both accepted jobs stay counted, so forgetting a job does not lower the sent count.
    EXPECT_EQ(exchange(login("RetrieveInfo")).EmailsSent, QStringLiteral("2"));
    // The forgotten job's delivered mail stays in the outbox; only the waiting job has sent
    // nothing.
    EXPECT_EQ(outboxFiles().size(), 1);   // what was delivered is the recipient's, not the service's

    {
        // Removed, not merely hidden: no row of the job is left.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        db.setDatabaseName(data() + QStringLiteral("/skyvernd.db"));
        ASSERT_TRUE(db.open());
        // Both the job row and its recipient rows must be gone.
        for (const char *sql : {"SELECT COUNT(*) FROM jobs WHERE id = ?", "SELECT COUNT(*) FROM recipients WHERE job_id = ?"}) {
            QSqlQuery q(db);
            q.prepare(QString::fromLatin1(sql));
            q.addBindValue(done.JobID.toLongLong());
            ASSERT_TRUE(q.exec() && q.next());
            EXPECT_EQ(q.value(0).toInt(), 0) << sql;
        }
    }
    // Removed after the database handle's scope has ended, so the connection is no longer in use.
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));

    // A canceled job is finished too; and the ID of a forgotten job is never given again.
    ServiceCommand cancel = login("CancelJob");
    // The waiting job is canceled so it finishes and falls under the same retention time.
    cancel.Logfile = cancel.JobID = waiting.Logfile;
    EXPECT_EQ(exchange(cancel).ResponseString, QStringLiteral("JobCanceled"));
    clock.restart();
    while (report(waiting.Logfile) != QStringLiteral("Report retrieval failed") && clock.elapsed() < 20000)
        QThread::msleep(200);
    EXPECT_EQ(report(waiting.Logfile), QStringLiteral("Report retrieval failed"));
    // Once forgotten, the job cannot be canceled again.
    EXPECT_EQ(exchange(cancel).ResponseString, QStringLiteral("Failed"));
    stop();
    start();
    const ServiceResponse next = exchange(testJob(QStringLiteral("cy@example.org"), QStringLiteral("Cy")));
    // After a restart the next job ID is above both forgotten ones, so IDs are not reused.
    EXPECT_GT(next.JobID.toLongLong(), waiting.JobID.toLongLong());
}

TEST_F(Skyvernd, TlsListenerAnswersWithItsCertificateAndDropsStalledHandshakes)
{
    if (!makeCertificate(data()))
        GTEST_SKIP() << "openssl cannot make a certificate";
    addDemo();
    // The TLS listener uses port 0 and a certificate made by makeCertificate; the test expects the
    // port in use to be known as m_tlsPort.
    writeConfig("idle_timeout_seconds=2\ntls_listen=127.0.0.1:0\ntls_certificate=" + data().toUtf8()
                + "/cert.pem\ntls_key=" + data().toUtf8() + "/key.pem\n");
    start();
    ASSERT_NE(m_tlsPort, 0);
    const QList<QSslCertificate> certificate = QSslCertificate::fromPath(data() + QStringLiteral("/cert.pem"));
    ASSERT_EQ(certificate.size(), 1);

    QSslSocket socket;
    // Trusted for this one certificate only; the host name is still checked.
    socket.ignoreSslErrors({QSslError(QSslError::SelfSignedCertificate, certificate.first())});
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_tlsPort, QStringLiteral("localhost"));
    ASSERT_TRUE(socket.waitForEncrypted(10000)) << socket.errorString().toStdString();
    EXPECT_EQ(socket.peerCertificate(), certificate.first());
    socket.write(WriteRequest(login("RetrieveInfo")));
    ServiceResponse r;
    QString error;
    const QByteArray answer = readToEnd(socket);
    ASSERT_TRUE(ParseResponse(answer, r, &error)) << error.toStdString();
    EXPECT_EQ(r.ResponseString, QStringLiteral("Here are the Account Stats"));

    // Without that exception the self-signed certificate makes the handshake fail.
    QSslSocket strict;
    strict.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_tlsPort, QStringLiteral("localhost"));
    EXPECT_FALSE(strict.waitForEncrypted(10000));
    bool selfSigned = false;
    for (const QSslError &e : strict.sslHandshakeErrors())
        selfSigned = selfSigned || e.error() == QSslError::SelfSignedCertificate;
    EXPECT_TRUE(selfSigned);

    // Plain text on the TLS port is no request; a client that never starts the handshake
    // is let go like an idle one.
    QElapsedTimer clock;
    clock.start();
    // A plain request on the TLS port gets no command answer, and the connection ends within 8 s.
    EXPECT_FALSE(raw(WriteRequest(login("RetrieveInfo")), m_tlsPort, 10000).contains("<FinishedXML>"));
    EXPECT_LT(clock.elapsed(), 8000);
    clock.restart();
    // A client that connects and sends nothing is dropped within the 2 s idle time plus margin.
    EXPECT_EQ(raw(QByteArray(), m_tlsPort, 10000), QByteArray());
    EXPECT_LT(clock.elapsed(), 4500);
    // The plain port keeps working after all this.
    EXPECT_EQ(exchange(login("RetrieveInfo")).ResponseString, QStringLiteral("Here are the Account Stats"));
}

TEST_F(Skyvernd, SmarthostIsReachedOverTlsWithTheConfiguredLogin)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
    // The sink uses the same self-signed certificate for STARTTLS or implicit TLS.
    if (!makeCertificate(data()))
        GTEST_SKIP() << "openssl cannot make a certificate";
    addDemo();
    struct Case
    {
        const char *what;
        const char *mechanism;
        bool implicitTls;
        bool loginInUrl;     // else from the environment
        bool trustSink;      // smtp_ca_file names the sink's certificate
        const char *password;
        const char *status;  // how the test message's status begins: code, then code and reply
        const char *sinkSays;
    };
    // The untrusted case gives the service no CA file, and the wrong-password case sends "wrong".
    // Both must end with a 451 status, so the message stays queued, and with nothing in the sink's
    // maildir.
    const Case cases[] = {
        {"STARTTLS, AUTH LOGIN", "LOGIN", false, false, true, "relay-pw", "250 250 ", "AUTH LOGIN relay ok"},
        {"STARTTLS, AUTH PLAIN", "PLAIN", false, true, true, "relay-pw", "250 250 ", "AUTH PLAIN relay ok"},
        {"TLS from the start", "PLAIN", true, false, true, "relay-pw", "250 250 ", "AUTH PLAIN relay ok"},
        // Both are the service's own trouble, not the recipient's: tried again later.
        {"wrong password", "LOGIN", false, false, true, "wrong", "451 451 4.7.0 The smarthost refused the service's login",
         "AUTH LOGIN relay refused"},
        {"untrusted certificate", "LOGIN", false, false, false, "relay-pw",
         "451 451 4.7.5 The smarthost's certificate is not trusted: ", ""},
    };
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Each case stops the service and any sink left from the case before, then starts a fresh
        // sink on a new port with its own maildir.
        stop();
        if (m_sink.state() != QProcess::NotRunning) {
            m_sink.terminate();
            m_sink.waitForFinished(5000);
        }
        const quint16 sinkPort = freePort();
        const QString maildir = data() + QStringLiteral("/sink%1").arg(++n);
        QStringList sinkArguments{QStringLiteral(SMTP_SINK_PATH), QStringLiteral("--port"), QString::number(sinkPort),
                      QStringLiteral("--cert"), data() + QStringLiteral("/cert.pem"), QStringLiteral("--key"),
                      data() + QStringLiteral("/key.pem"), QStringLiteral("--user"), QStringLiteral("relay"),
                      QStringLiteral("--password"), QStringLiteral("relay-pw"), QStringLiteral("--maildir"), maildir,
                      QStringLiteral("--mechanism"), QString::fromLatin1(k.mechanism)};
        if (k.implicitTls)
            sinkArguments.append(QStringLiteral("--implicit-tls"));
        m_sink.start(QStringLiteral("/usr/bin/python3"), sinkArguments);
        ASSERT_TRUE(m_sink.waitForStarted());
        QByteArray said;
        QElapsedTimer clock;
        clock.start();
        // Waits up to 10 s for the sink to print "ready", skipping if it exits or stays silent.
        while (!said.contains("ready\n") && clock.elapsed() < 10000 && m_sink.state() == QProcess::Running) {
            m_sink.waitForReadyRead(100);
            said += m_sink.readAllStandardOutput();
        }
        if (!said.contains("ready\n"))
            GTEST_SKIP() << "the SMTP sink did not start: " << m_sink.readAllStandardError().toStdString();

        // Only the trusted cases name the sink's certificate as CA; the untrusted case writes an
        // empty config.
        writeConfig(k.trustSink ? "smtp_ca_file=" + data().toUtf8() + "/cert.pem\n" : QByteArray());
        const QString scheme = k.implicitTls ? QStringLiteral("smtps") : QStringLiteral("smtp");
        // When the login goes in the URL it is "relay:password@"; otherwise it comes from the two
        // environment variables.
        const QString userInfo = k.loginInUrl ? QStringLiteral("relay:%1@").arg(QString::fromLatin1(k.password)) : QString();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both variables are removed first, so a login from the outer environment cannot leak into
        // cases that put it in the URL.
        env.remove(QStringLiteral("SKYVERND_SMTP_USER"));
        env.remove(QStringLiteral("SKYVERND_SMTP_PASSWORD"));
        if (!k.loginInUrl) {
            env.insert(QStringLiteral("SKYVERND_SMTP_USER"), QStringLiteral("relay"));
            env.insert(QStringLiteral("SKYVERND_SMTP_PASSWORD"), QString::fromLatin1(k.password));
        }
        m_service.setProcessEnvironment(env);
        start({QStringLiteral("--smtp"), QStringLiteral("%1://%2%3:%4").arg(scheme, userInfo, QStringLiteral("127.0.0.1")).arg(sinkPort)});
        // A password on the command line is visible to every user of the machine: said so.
        EXPECT_EQ(m_service.readAllStandardError().contains("warning: the password in --smtp"), k.loginInUrl);

        const ServiceResponse accepted = exchange(testJob(QStringLiteral("ann@example.org"), QStringLiteral("Ann")));
        ASSERT_EQ(accepted.ResponseString, QStringLiteral("Email delivery successful"));
        const QString status = waitForStatus(accepted.JobID);
        // The status starts with the code, then the code and reply again, e.g. "250 250 " for a
        // delivered message.
        EXPECT_TRUE(status.startsWith(QString::fromLatin1(k.status))) << status.toStdString();
        clock.restart();
        // Reads the sink's output for up to 5 s more until it reports how the login went.
        while (!said.contains(k.sinkSays) && clock.elapsed() < 5000) {
            m_sink.waitForReadyRead(100);
            said += m_sink.readAllStandardOutput();
        }
        EXPECT_TRUE(said.contains(k.sinkSays)) << said.toStdString();

        const QStringList delivered = QDir(maildir + QStringLiteral("/new")).entryList(QDir::Files);
        // Refused logins deliver nothing, so the maildir must be empty.
        if (!status.startsWith(QStringLiteral("250 "))) {
            EXPECT_TRUE(delivered.isEmpty());
            continue;
        }
        ASSERT_EQ(delivered.size(), 1);
        QFile f(maildir + QStringLiteral("/new/") + delivered.first());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        // The sink records the envelope sender as the account's address.
        EXPECT_TRUE(raw.contains("X-MailFrom: demo@example.org")) << raw.toStdString();
        EXPECT_EQ(ParseWithGMime(raw).subject, QStringLiteral("Hello Ann \u2013 caf\u00e9"));
    }
}

TEST_F(Skyvernd, LocalLoginIsProvisionedOnceForTheProgram)
{
    // The service's state sits in the program's data folder unless told otherwise.
    QTemporaryDir home;
    QProcess bare;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these variables the service keeps its state under HOME in .local/share.
    for (const char *name : {"ORBELLE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home.path());
    bare.setProcessEnvironment(env);
    bare.start(kProgram, {QStringLiteral("account"), QStringLiteral("list")});
    ASSERT_TRUE(bare.waitForFinished(30000));
    EXPECT_EQ(bare.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(home.path() + QStringLiteral("/.local/share/Orbelle/skyvernd/skyvernd.db")));

    // The program's settings live under ORBELLE_HOME, for the service and for this test.
    const QByteArray previousHome = qgetenv("ORBELLE_HOME");
    qputenv("ORBELLE_HOME", data().toUtf8());
    // Puts ORBELLE_HOME back as it was when the test ends, or unsets it if it was empty.
    auto restore = qScopeGuard([&] {
        if (previousHome.isEmpty())
            qunsetenv("ORBELLE_HOME");
        else
            qputenv("ORBELLE_HOME", previousHome);
    });
    auto provision = [this] {
        QProcess p;
        p.start(kProgram, {QStringLiteral("--data"), data(), QStringLiteral("provision-local-login")});
        // -1 for a crash or a run longer than 30 s; otherwise the exit code.
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    const QString section = QStringLiteral("EmailTidemark");
    auto setting = [&](const char *key) { return GetSetting(kProductName, section, QString::fromLatin1(key)); };

    ASSERT_EQ(provision(), 0);
    EXPECT_EQ(setting("Active"), QStringLiteral("True"));
    EXPECT_EQ(setting("User"), QStringLiteral("local"));
    EXPECT_EQ(setting("Email"), QStringLiteral("local@localhost"));
    const QString stored = setting("Pwd");
    // The stored password is kept in the protected form, not as plain text.
    EXPECT_TRUE(IsProtectedSecret(stored));
    bool revealed = false;
    // Reading it with the Encoded older form must succeed, and the password has at least 16
    // characters.
    const QString password = RevealSecret(stored, OlderSecretForm::Encoded, &revealed);
    ASSERT_TRUE(revealed);
    EXPECT_GE(password.size(), 16);

    // A second run changes nothing: the login the program holds keeps working.
    ASSERT_EQ(provision(), 0);
    // A second run keeps the stored password as it is.
    EXPECT_EQ(setting("Pwd"), stored);

    // The program's first mailing, sent with that login, lands in the outbox.
    start();
    ServiceCommand c = testJob(QStringLiteral("ann@example.org"), QStringLiteral("Ann"));
    // The job logs in with exactly what was provisioned, read back from the settings.
    c.UserName = setting("User");
    c.Password = password;
    c.UserEmailAddress = setting("Email");
    const ServiceResponse accepted = exchange(c);
    ASSERT_EQ(accepted.ResponseString, QStringLiteral("Email delivery successful")) << accepted.MessageToUser.toStdString();
    QElapsedTimer clock;
    clock.start();
    while (outboxFiles().isEmpty() && clock.elapsed() < 20000)
        QThread::msleep(100);
    ASSERT_EQ(outboxFiles().size(), 1);
    // The outbox file shows the provisioned address as the envelope sender.
    EXPECT_TRUE(outboxFiles().first().startsWith(QStringLiteral("X-Envelope-From: <local@localhost>\r\n")));

    // A login the user set up is never replaced, and no account is made for it.
    SaveSetting(kProductName, section, QStringLiteral("User"), QStringLiteral("their-own"));
    SaveSetting(kProductName, section, QStringLiteral("Pwd"), ProtectSecret(QStringLiteral("theirs")));
    // With a login the user set up, provisioning still succeeds and leaves it alone.
    ASSERT_EQ(provision(), 0);
    EXPECT_EQ(setting("User"), QStringLiteral("their-own"));
    EXPECT_EQ(RevealSecret(setting("Pwd")), QStringLiteral("theirs"));
    QString listing;
    EXPECT_EQ(account({QStringLiteral("list")}, {}, &listing), 0);
    // No account is made for the user's own login.
    EXPECT_FALSE(listing.contains(QStringLiteral("their-own")));
}

TEST_F(Skyvernd, ReportAndCancelRightAfterALargeJobSeeEveryRecipient)
{
    addDemo();
    start();
    constexpr int kCount = 30000;
    // 30000 recipients scheduled for later, so none is sent while the test reads the rows.
    const ServiceResponse read = exchange(laterMailing(kCount, QStringLiteral("1-Read")));
    ASSERT_EQ(read.ResponseString, QStringLiteral("Email delivery successful")) << read.MessageToUser.toStdString();
    // Checked right after the reply, while the service may still be storing rows.
    expectEveryRecipientOnce(QStringLiteral("1-Read"), kCount, "Queued");

    const ServiceResponse dropped = exchange(laterMailing(kCount, QStringLiteral("2-Dropped")));
    ASSERT_EQ(dropped.ResponseString, QStringLiteral("Email delivery successful"));
    ServiceCommand cancel = login("CancelJob");
    cancel.Logfile = cancel.JobID = QStringLiteral("2-Dropped");
    const ServiceResponse canceled = exchange(cancel);
    EXPECT_EQ(canceled.ResponseString, QStringLiteral("JobCanceled"));
    // The cancel counts all 30000 recipients, though they were accepted only moments before.
    EXPECT_EQ(canceled.MessageToUser, QStringLiteral("%1 messages were not sent.").arg(kCount));
    // Still so once the service has stored everything it accepted.
    stop();
    start();
    // After the restart the canceled job stays canceled in full and the other stays queued in
    // full.
    expectEveryRecipientOnce(QStringLiteral("2-Dropped"), kCount, "Canceled");
    expectEveryRecipientOnce(QStringLiteral("1-Read"), kCount, "Queued");
}

TEST_F(Skyvernd, AcceptedJobSurvivesACrashRightAfterTheReply)
{
    addDemo();
    start();
    constexpr int kCount = 30000;
    const ServiceResponse accepted = exchange(laterMailing(kCount, QStringLiteral("3-Crash")));
    ASSERT_EQ(accepted.ResponseString, QStringLiteral("Email delivery successful"));
    ::kill(pid_t(m_service.processId()), SIGKILL);
    // SIGKILL gives the service no chance to finish its work; waitForFinished collects it before
    // the restart.
    ASSERT_TRUE(m_service.waitForFinished(10000));
    start();
    // Every recipient of the job accepted just before the kill is there once after the restart.
    expectEveryRecipientOnce(QStringLiteral("3-Crash"), kCount, "Queued");
}

TEST_F(Skyvernd, JobLeftPackedByAStoppedServiceIsDeliveredOnceAfterTheRestart)
{
    addDemo();
    constexpr int kCount = 40;
    {
        // Accepted, partly stored as rows, and then the service was gone.
        ServiceStore store;
        QString error;
        ASSERT_TRUE(store.open(data() + QStringLiteral("/skyvernd.db"), &error)) << error.toStdString();
        NewJob job;
        job.user = QStringLiteral("demo");
        // Only the message of a test job is taken; its recipients come from the list below.
        job.message = testJob(QString(), QString()).Message;
        RecipientList list;
        // One field per recipient after the address, "Name1" to "Name40".
        list.fieldNames = {QStringLiteral("FirstName")};
        for (int i = 1; i <= kCount; ++i)
            list.recipients.append({QStringLiteral("r%1@example.org").arg(i), {QStringLiteral("Name%1").arg(i)}});
        ASSERT_NE(store.addJob(job, list), 0);
        // A single call with a limit of 15, below the 40 recipients, and then the store is closed,
        // as a service stopped mid-way would leave it.
        ASSERT_TRUE(store.expandPending(15));
    }
    start();
    QElapsedTimer clock;
    clock.start();
    // Polls for up to 30 s until at least 40 files are in the outbox.
    while (outboxFiles().size() < kCount && clock.elapsed() < 30000)
        QThread::msleep(100);
    QThread::msleep(500);   // time enough for a recipient sent twice to show
    QStringList to;
    // Takes the address between "X-Envelope-To: <" and the next ">" in each file.
    for (const QString &file : outboxFiles())
        to.append(file.section(QStringLiteral("X-Envelope-To: <"), 1, 1).section(QLatin1Char('>'), 0, 0));
    to.sort();
    QStringList expected;
    for (int i = 1; i <= kCount; ++i)
        expected.append(QStringLiteral("r%1@example.org").arg(i));
    expected.sort();
    // Sorted lists must be equal, so each of the 40 was sent exactly once, none twice and none
    // lost.
    EXPECT_EQ(to, expected);
}

TEST_F(Skyvernd, RepeatedLoginIsRememberedOnlyForTheSamePassword)
{
    addDemo();
    start();
    auto loginWith = [this](const QString &password) {
        ServiceCommand c = login("RetrieveInfo");
        c.Password = password;
        return exchange(c).ResponseString == QStringLiteral("Here are the Account Stats");
    };
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(loginWith(QStringLiteral("s3cret")));
    // Time of the first login, which does the full check.
    const qint64 checked = clock.elapsed();
    clock.restart();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(loginWith(QStringLiteral("s3cret"))) << i;
    // Ten logins again cost less than a few of the full check.
    EXPECT_LT(clock.elapsed(), 5 * checked);

    // Near misses (different case, one character short, one extra, empty) must all fail even right
    // after a remembered success.
    for (const char *wrong : {"S3cret", "s3cre", "s3cret2", ""})
        EXPECT_FALSE(loginWith(QString::fromLatin1(wrong))) << wrong;
    EXPECT_TRUE(loginWith(QStringLiteral("s3cret")));
    EXPECT_EQ(account({QStringLiteral("set"), QStringLiteral("demo"), QStringLiteral("--password-stdin")}, "n3w\n"), 0);
    // After the password change the remembered old password no longer works.
    EXPECT_FALSE(loginWith(QStringLiteral("s3cret")));
    EXPECT_TRUE(loginWith(QStringLiteral("n3w")));
    EXPECT_TRUE(loginWith(QStringLiteral("n3w")));
    EXPECT_EQ(account({QStringLiteral("remove"), QStringLiteral("demo")}), 0);
    // A removed account is refused even for a password that was just remembered.
    EXPECT_FALSE(loginWith(QStringLiteral("n3w")));
}

} // namespace

// A program that lost the answer to its job sends the job again under the job's name,
// or asks with the name alone: the service answers with the job it holds and stores it
// once. An older program's job ID, which repeats its log reference, names no job.
TEST_F(Skyvernd, AJobSentAgainUnderItsNameIsStoredOnce)
{
    addDemo();
    start();
    struct Case {
        const char *jobId, *logfile;
        bool withRecipients;
        const char *answer;   // the response, "same" for the first answer's job
    };
    // Trace: the first OB1 is stored, and OB1 sent again with or without recipients returns that
    // same job. OB2 under the same log reference is a different name and, sent without recipients,
    // fails. L3 repeats its log reference as the job ID, so each send is accepted as a new job.
    const Case cases[] = {
        {"OB1", "L1", true, "Email delivery successful"},
        {"OB1", "L1", true, "same"},
        {"OB1", "L1", false, "same"},
        {"OB2", "L1", false, "Email delivery failed"},
        {"L3", "L3", true, "Email delivery successful"},
        {"L3", "L3", true, "Email delivery successful"},
    };
    QString firstJob;
    for (const Case &c : cases) {
        ServiceCommand command = laterMailing(3, QLatin1String(c.logfile));
        command.JobID = QLatin1String(c.jobId);
        // Without recipients the request only asks for the job of that name.
        if (!c.withRecipients)
            command.RecipientList.clear();
        const ServiceResponse r = exchange(command);
        if (QLatin1String(c.answer) == QLatin1String("same")) {
            EXPECT_EQ(r.ResponseString, QStringLiteral("Email delivery successful")) << c.jobId;
            EXPECT_EQ(r.JobID, firstJob) << c.jobId;
            // The answer for a repeat repeats the first answer's count of accepted recipients.
            EXPECT_EQ(r.MessageToUser, QStringLiteral("3 recipients accepted.")) << c.jobId;
        } else {
            EXPECT_EQ(r.ResponseString, QLatin1String(c.answer)) << c.jobId;
        }
        if (firstJob.isEmpty())
            firstJob = r.JobID;
    }
    // However often L1 was sent, its three recipients are stored once each.
    expectEveryRecipientOnce(QStringLiteral("L1"), 3, "Queued");
    ServiceCommand report = login("RetrieveReport");
    report.Logfile = QStringLiteral("L3");
    // Both sends under L3 were stored, so its report holds the rows of both jobs.
    EXPECT_EQ(exchange(report).Report.count(QStringLiteral("\r\n")), 6);
}

namespace {

// Whether the service still has recipients of a job to store as rows, read from its
// database beside it.
bool jobsStillPacked(const QString &dataDir)
{
    // A connection of its own under a fixed name, read-only, with a 5 s busy timeout so it can
    // read while the service writes.
    const QString name = QStringLiteral("packed-probe");
    bool packed = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dataDir + QStringLiteral("/skyvernd.db"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        QSqlQuery q(db);
        // A job whose packed_recipients is still set has recipients that are not rows yet. False
        // also when the database cannot be opened or read.
        packed = db.open() && q.exec(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE packed_recipients IS NOT NULL"))
            && q.next() && q.value(0).toInt() > 0;
    }
    // Removed after the handle's scope has ended, so the connection is no longer in use.
    QSqlDatabase::removeDatabase(name);
    return packed;
}

// The peak memory of a process, in MB.
qint64 peakMegabytes(qint64 pid)
{
    // VmHWM in /proc/<pid>/status is the resident-memory high-water mark in kB, so dividing by
    // 1024 gives MB; 0 when the file or line is missing.
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() / 1024;
    return 0;
}

} // namespace

// Requests share one memory budget: a large recipient list waits in a file and costs
// none of it, so several come in at once; a request that would hold more than is left
// is refused with the reason, which the program shows with its offer to retry.
TEST_F(Skyvernd, LargeUploadsWaitInFilesAndTheMemoryBudgetRefusesWithTheReason)
{
    // An allowance of a million mails so that three jobs of 100000 fit.
    addDemo({QStringLiteral("--max-mails"), QStringLiteral("1000000")});
    // Room for the three unpacked at once, not for the three requests in memory.
    writeConfig("request_memory_bytes=8000000\nspool_after_bytes=65536\n");
    start();
    constexpr int kCount = 100000;
    std::vector<std::unique_ptr<QTcpSocket>> senders;
    // All three large requests are written before any answer is read, so they are received at the
    // same time.
    for (int i = 0; i < 3; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, m_port);
        ASSERT_TRUE(socket->waitForConnected(5000));
        const QByteArray request = WriteRequest(laterMailing(kCount, QStringLiteral("Up%1").arg(i)));
        // Each request is over 600000 bytes, far past the 65536 bytes after which an upload goes
        // to a file.
        ASSERT_GT(request.size(), 600000);
        socket->write(request);
        senders.push_back(std::move(socket));
    }
    for (int i = 0; i < 3; ++i) {
        ServiceResponse r;
        QString error;
        ASSERT_TRUE(ParseResponse(readToEnd(*senders[i]), r, &error)) << error.toStdString();
        EXPECT_EQ(r.ResponseString, QStringLiteral("Email delivery successful")) << r.MessageToUser.toStdString();
    }
    // One of the three is checked in full: every recipient stored once.
    expectEveryRecipientOnce(QStringLiteral("Up1"), kCount, "Queued");

    // A message text is held in memory; one beyond the budget is refused as the program
    // expects a refused job to be.
    ServiceCommand heavy = testJob(QStringLiteral("ann@example.org"), QStringLiteral("Ann"));
    // Over 3 million characters in the message itself, which must be held in memory and so goes
    // beyond the budget.
    heavy.Message += QString(3000000, QLatin1Char('x'));
    const ServiceResponse refused = exchange(heavy);
    EXPECT_EQ(refused.ResponseString, QStringLiteral("Email delivery failed"));
    EXPECT_EQ(refused.MessageToUser, QStringLiteral("The service is receiving too many large requests at once; please "
                                                    "try again in a few minutes."));
    // The refusal leaves the service answering normally.
    EXPECT_EQ(exchange(login("RetrieveInfo")).ResponseString, QStringLiteral("Here are the Account Stats"));
    // Nothing of the uploads is left waiting in files.
    EXPECT_TRUE(QDir(data() + QStringLiteral("/spool")).entryList(QDir::Files).isEmpty());
}

// Archives that unpack to far more than they weigh are read a block at a time: four at
// once cost the service a few blocks, not what they unpack to, and each is refused.
TEST_F(Skyvernd, ZipBombsAreRefusedWithoutUnpackingIntoMemory)
{
    addDemo();
    // Room enough for the compressed bombs to arrive, so the refusal must come from reading the
    // archive.
    writeConfig("max_request_bytes=300000000\n");
    start();
    struct Case {
        const char *what;
        QByteArray transmit;
        const char *reason;
    };
    // Each transmit file is 200 MiB: one line of x characters, far past the 1048576-character line
    // limit, or only line ends, which leave no recipient.
    const Case cases[] = {
        {"one endless line", "Email;FirstName;\r\n" + QByteArray(200 * 1024 * 1024, 'x'),
         "The transmit file holds a line longer than 1048576 characters."},
        {"endless line ends", "Email;FirstName;\r\n" + QByteArray(200 * 1024 * 1024, '\n'),
         "The job holds no recipient."},
    };
    for (const Case &c : cases) {
        ServiceCommand bomb = laterMailing(1, QStringLiteral("Bomb"));
        bomb.RecipientList = zipBase64(c.transmit);
        std::vector<std::unique_ptr<QTcpSocket>> senders;
        // Four copies at once, so unpacking each one in memory would show in the peak below.
        for (int i = 0; i < 4; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, m_port);
            ASSERT_TRUE(socket->waitForConnected(5000));
            socket->write(WriteRequest(bomb));
            senders.push_back(std::move(socket));
        }
        for (auto &socket : senders) {
            ServiceResponse r;
            QString error;
            // Up to 60 s each, since every archive is read through before the answer.
            ASSERT_TRUE(ParseResponse(readToEnd(*socket, 60000), r, &error)) << c.what;
            EXPECT_EQ(r.ResponseString, QStringLiteral("Email delivery failed")) << c.what;
            EXPECT_EQ(r.MessageToUser, QLatin1String(c.reason)) << c.what;
        }
    }
    // 1.6 GB unpacked in all; a generous bound that the whole of one would break.
    EXPECT_LT(peakMegabytes(m_service.processId()), 150);
}

// A large job is stored as rows a chunk at a time between other work: a client asking
// meanwhile is answered while rows are still to come, and the report, written a page at
// a time, holds every recipient once.
TEST_F(Skyvernd, OtherClientsAreAnsweredWhileALargeJobIsStoredAndReported)
{
    addDemo({QStringLiteral("--max-mails"), QStringLiteral("1000000")});
    start();
    // 200000 recipients, so storing rows takes long enough to ask the service many times
    // meanwhile.
    constexpr int kCount = 200000;
    ASSERT_EQ(exchange(login("RetrieveInfo")).ResponseString, QStringLiteral("Here are the Account Stats"));
    const ServiceResponse accepted = exchange(laterMailing(kCount, QStringLiteral("Large")));
    ASSERT_EQ(accepted.ResponseString, QStringLiteral("Email delivery successful")) << accepted.MessageToUser.toStdString();
    int answeredWhileStoring = 0;
    qint64 slowest = 0;
    // Asks again every 20 ms for as long as the job still has packed recipients, timing each
    // answer.
    while (jobsStillPacked(data())) {
        QElapsedTimer clock;
        clock.start();
        ASSERT_EQ(exchange(login("RetrieveInfo")).ResponseString, QStringLiteral("Here are the Account Stats"));
        slowest = std::max(slowest, clock.elapsed());
        ++answeredWhileStoring;
        QThread::msleep(20);
    }
    // At least one answer must come while rows are still being stored.
    EXPECT_GT(answeredWhileStoring, 0);
    EXPECT_LT(slowest, 2000);   // the timing target itself is the benchmark's
    // Once stored, every one of the 200000 recipients is queued once.
    expectEveryRecipientOnce(QStringLiteral("Large"), kCount, "Queued");
}
