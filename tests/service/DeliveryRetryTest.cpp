/*
 * Tests how delivery handles the receiving server's answers. Temporary failures are retried with
 * growing waits until the attempts run out, permanent refusals end at once, and every failure
 * sends the original sender a delivery status notice. ScriptedDeliverer takes the place of the
 * SMTP connection in the unit tests and records each message, and parseNotice reads notices back
 * with GMime. The last test runs the whole service against a scripted SMTP peer in Python, polls
 * the job report until every recipient is settled, and reads the notices from the peer's mail
 * folder.
 */
#include "Delivery.h"
#include "DeliveryStatus.h"
#include "MimeCheck.h"
#include "ServiceTestItems.h"
#include "SkyverndFixture.h"

#include <QFileInfo>

#include <gmime/gmime.h>

#include <gtest/gtest.h>

#include <deque>

namespace {

// Answers each message with the next scripted reply (the last one for ever after) and
// keeps what it was handed.
class ScriptedDeliverer : public Deliverer
{
public:
    explicit ScriptedDeliverer(std::deque<DeliveryOutcome> replies) : m_replies(std::move(replies)) {}
    DeliveryOutcome deliver(const QString &from, const QStringList &to, const QByteArray &message,
                            const QString &uniqueName) override
    {
        // Every call is recorded first, notices included, so sent holds the deliveries plus the
        // notices.
        sent.push_back({from, to, message, uniqueName});
        // Notices to the sender are always taken.
        if (from.isEmpty())
            return {QStringLiteral("250"), QStringLiteral("2.0.0 OK")};
        const DeliveryOutcome reply = m_replies.front();
        // The last reply is never removed, so a one-reply script answers every attempt the same
        // way, e.g. 451 on all four tries.
        if (m_replies.size() > 1)
            m_replies.pop_front();
        return reply;
    }
    struct Sent
    {
        QString from;
        QStringList to;
        QByteArray message;
        QString uniqueName;
    };
    std::vector<Sent> sent;

private:
    std::deque<DeliveryOutcome> m_replies;
};

// What GMime reads from a notice: its report type, and the per-recipient fields of its
// message/delivery-status part.
struct ParsedNotice
{
    QString reportType;
    QString finalRecipient, action, status, diagnostic;
    bool hasOriginalHeaders = false;
};

ParsedNotice parseNotice(const QByteArray &raw)
{
    // GMime has to be initialised before any parser is built.
    g_mime_init();
    ParsedNotice out;
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    // A notice that cannot be parsed gives all-empty fields, which the tests' comparisons then
    // report as mismatches.
    if (!message)
        return out;
    GMimeObject *body = g_mime_message_get_mime_part(message);
    // Only a multipart body is searched; a single-part message leaves every field empty.
    if (GMIME_IS_MULTIPART(body)) {
        out.reportType = QString::fromUtf8(g_mime_object_get_content_type_parameter(body, "report-type"));
        GMimeMultipart *multipart = GMIME_MULTIPART(body);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
            GMimeObject *part = g_mime_multipart_get_part(multipart, i);
            GMimeContentType *type = g_mime_object_get_content_type(part);
            // Set by the part that carries the original message's headers.
            if (g_mime_content_type_is_type(type, "text", "rfc822-headers"))
                out.hasOriginalHeaders = true;
            // Every part other than message/delivery-status is skipped after the header check; if
            // there are several such parts, the last one's fields win.
            if (!g_mime_content_type_is_type(type, "message", "delivery-status") || !GMIME_IS_PART(part))
                continue;
            GMimeStream *content = g_mime_stream_mem_new();
            g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), content);
            GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(content));
            QByteArray fields(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
            g_object_unref(content);
            // The per-message fields, a blank line, then one group per recipient: each
            // group is read as the header of a message of its own. A mailbox on disk may
            // have stored the lines with bare line feeds.
            fields.replace("\r\n", "\n");
            // This skips the per-message group up to the first blank line. Parsed as a header
            // block, the rest gives only the first recipient group, because the header ends at the
            // next blank line.
            QByteArray group = fields.mid(fields.indexOf("\n\n") + 2);
            // The added line feed ends the header block even when the group had no blank line
            // after it.
            group += "\n";
            GMimeStream *groupStream = g_mime_stream_mem_new_with_buffer(group.constData(), size_t(group.size()));
            GMimeParser *groupParser = g_mime_parser_new_with_stream(groupStream);
            GMimeMessage *fieldsMessage = g_mime_parser_construct_message(groupParser, nullptr);
            // A field the group lacks stays empty.
            if (fieldsMessage) {
                GMimeObject *o = GMIME_OBJECT(fieldsMessage);
                out.finalRecipient = QString::fromUtf8(g_mime_object_get_header(o, "Final-Recipient"));
                out.action = QString::fromUtf8(g_mime_object_get_header(o, "Action"));
                out.status = QString::fromUtf8(g_mime_object_get_header(o, "Status"));
                out.diagnostic = QString::fromUtf8(g_mime_object_get_header(o, "Diagnostic-Code"));
                g_object_unref(fieldsMessage);
            }
            g_object_unref(groupParser);
            g_object_unref(groupStream);
        }
    }
    g_object_unref(message);
    return out;
}

TEST(DeliveryRetry, TemporaryFailuresWaitLongerEachTimeThenFailWithANoticeToTheSender)
{
    // The clock is injected and moved forward by hand, so the test never sleeps; retryAt and
    // finished are compared against this value.
    QDateTime now(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    DeliveryOptions options;
    options.retry.maxAttempts = 4;
    options.retry.firstDelaySeconds = 60;
    options.retry.maxDelaySeconds = 150;
    options.clock = [&now] { return now; };
    options.reportingHost = QStringLiteral("mx.skyvernd.test");
    ScriptedDeliverer deliverer({{QStringLiteral("451"), QStringLiteral("4.3.0 Try again later")}});

    // Each wait doubles from the first, up to the longest.
    WorkItem w = GoneRecipientItem();
    // The waits run 60, then 60×2 = 120, then 240 capped at the 150 maximum.
    const qint64 waits[] = {60, 120, 150};
    for (qint64 wait : waits) {
        const RecipientRow r = DeliveryWorker::deliverOne(deliverer, w, options);
        ASSERT_EQ(r.state, RecipientState::Pending);
        EXPECT_EQ(r.retryAt, now.addSecs(wait)) << "attempt " << r.attempts;
        EXPECT_FALSE(r.finished.isValid());
        // Each returned row is fed back as the next attempt's state, so the attempt count carries
        // over.
        w.recipient = r;
        now = r.retryAt;
    }
    EXPECT_EQ(deliverer.sent.size(), 3u) << "no notice while attempts are left";

    // The fourth attempt reaches maxAttempts: the recipient is Done with the last code, and a
    // notice goes out.
    const RecipientRow last = DeliveryWorker::deliverOne(deliverer, w, options);
    EXPECT_EQ(last.state, RecipientState::Done);
    EXPECT_EQ(last.attempts, 4);
    EXPECT_EQ(last.code, QStringLiteral("451"));
    EXPECT_EQ(last.finished, now);
    // Five messages: four delivery attempts and the notice.
    ASSERT_EQ(deliverer.sent.size(), 5u);
    const ScriptedDeliverer::Sent &notice = deliverer.sent.back();
    EXPECT_EQ(notice.from, QString()) << "a notice has no sender to bounce to";
    EXPECT_EQ(notice.to, QStringList{QStringLiteral("shop@example.org")});
    EXPECT_EQ(notice.uniqueName, QStringLiteral("skyvernd.J4R2.dsn"));
    const ParsedNotice parsed = parseNotice(notice.message);
    EXPECT_EQ(parsed.reportType, QStringLiteral("delivery-status"));
    EXPECT_EQ(parsed.finalRecipient, QStringLiteral("rfc822; gone@example.net"));
    EXPECT_EQ(parsed.action, QStringLiteral("failed"));
    // The notice's status comes from the reply's own enhanced code, and its action is failed
    // although the code is temporary.
    EXPECT_EQ(parsed.status, QStringLiteral("4.3.0"));
    EXPECT_EQ(parsed.diagnostic, QStringLiteral("smtp; 451 4.3.0 Try again later"));
    EXPECT_TRUE(parsed.hasOriginalHeaders);
    // The readable part of the notice states how many attempts were made.
    EXPECT_TRUE(notice.message.contains("4 times; no further attempt will be made."));
}

TEST(DeliveryRetry, RefusalsFailAtOnceAndOnlyFailuresAreReported)
{
    struct Case
    {
        const char *code, *text;
        RecipientState state;
        int notices;
        const char *status;
    };
    // In these cases a notice takes the enhanced code from the reply text when its class agrees
    // with the reply code's first digit; otherwise, as for 554 without one or 552 with a 4.x
    // class, it becomes 5.0.0. A 421 stays Pending and reports nothing while attempts remain under
    // the default options.
    const Case cases[] = {
        {"250", "2.0.0 Queued", RecipientState::Done, 0, ""},
        {"550", "5.1.1 No such user", RecipientState::Done, 1, "5.1.1"},
        {"554", "Transaction failed", RecipientState::Done, 1, "5.0.0"},
        {"552", "4.2.2 a class that disagrees with the code", RecipientState::Done, 1, "5.0.0"},
        {"421", "4.4.2 Timeout", RecipientState::Pending, 0, ""},
    };
    for (const Case &c : cases) {
        ScriptedDeliverer deliverer({{QString::fromLatin1(c.code), QString::fromLatin1(c.text)}});
        // A fresh item with default options, so every case is a first attempt.
        const RecipientRow r = DeliveryWorker::deliverOne(deliverer, GoneRecipientItem(), DeliveryOptions());
        EXPECT_EQ(r.state, c.state) << c.code;
        EXPECT_EQ(r.attempts, 1) << c.code;
        // The first sent message is the delivery itself; any further one is the notice.
        ASSERT_EQ(int(deliverer.sent.size()), 1 + c.notices) << c.code;
        if (c.notices) {
            EXPECT_EQ(parseNotice(deliverer.sent.back().message).status, QString::fromLatin1(c.status)) << c.code;
        }
    }

    // An address the service cannot use is refused without a delivery, and reported too.
    ScriptedDeliverer deliverer({{QStringLiteral("250"), QStringLiteral("2.0.0 OK")}});
    WorkItem bad = GoneRecipientItem();
    bad.recipient.address = QStringLiteral("not-an-address");
    // The malformed address is refused with 553 before any delivery is tried.
    const RecipientRow r = DeliveryWorker::deliverOne(deliverer, bad, DeliveryOptions());
    EXPECT_EQ(r.code, QStringLiteral("553"));
    // The only message sent is the notice; the scripted 250 is never used.
    ASSERT_EQ(deliverer.sent.size(), 1u);
    EXPECT_EQ(parseNotice(deliverer.sent.front().message).finalRecipient, QStringLiteral("rfc822; not-an-address"));
    // The notice for this address carries no original-headers part.
    EXPECT_FALSE(parseNotice(deliverer.sent.front().message).hasOriginalHeaders);
}

using namespace skyvernd_test;

// The fixture for the full-service test; the scripted peer stores the messages it receives as
// files in the data folder's peer directory.
class SkyverndBounces : public Skyvernd
{
protected:
    // The scripted SMTP peer on a free port with the given rules; its RCPT lines are
    // collected in m_rcpt.
    bool startPeer(const QStringList &rules)
    {
        // Without python3, the caller skips the test instead of failing it.
        if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
            return false;
        m_peerPort = freePort();
        // scripted_smtp.py is looked up in the folder of the SMTP sink program built for the
        // tests.
        QStringList args{QFileInfo(QStringLiteral(SMTP_SINK_PATH)).absolutePath() + QStringLiteral("/scripted_smtp.py"),
                         QStringLiteral("--port"), QString::number(m_peerPort), QStringLiteral("--maildir"),
                         data() + QStringLiteral("/peer")};
        for (const QString &rule : rules)
            args << QStringLiteral("--rule") << rule;
        m_sink.start(QStringLiteral("/usr/bin/python3"), args);
        if (!m_sink.waitForStarted())
            return false;
        QElapsedTimer clock;
        clock.start();
        // The peer prints "ready" once it is listening. The same output becomes the RCPT log, so
        // nothing read here is thrown away.
        while (clock.elapsed() < 15000 && !m_rcpt.contains("ready")) {
            m_sink.waitForReadyRead(200);
            m_rcpt += m_sink.readAllStandardOutput();
            // A peer that exits early, e.g. when aiosmtpd is missing, makes the start fail at once
            // instead of after 15 s.
            if (m_sink.state() != QProcess::Running)
                return false;
        }
        return m_rcpt.contains("ready");
    }

    QByteArray peerLog()
    {
        // Reads until the peer has been quiet for 300 ms, so the log lines from the last retries
        // are in before counting.
        while (m_sink.waitForReadyRead(300))
            m_rcpt += m_sink.readAllStandardOutput();
        return m_rcpt + m_sink.readAllStandardOutput();
    }

    QList<QByteArray> peerMessagesTo(const QByteArray &address)
    {
        QList<QByteArray> out;
        QDir dir(data() + QStringLiteral("/peer/new"));
        for (const QString &name : dir.entryList(QDir::Files)) {
            QFile f(dir.filePath(name));
            f.open(QIODevice::ReadOnly);
            const QByteArray raw = f.readAll();
            // The peer records the envelope recipient as an X-RcptTo header line, which picks out
            // the messages for one address.
            if (raw.contains("X-RcptTo: " + address + "\n"))
                out.append(raw);
        }
        return out;
    }

    quint16 m_peerPort = 0;
    QByteArray m_rcpt;
};

TEST_F(SkyverndBounces, TemporaryRefusalIsRetriedAndRefusalsComeBackToTheSenderAsNotices)
{
    // later is refused once and then accepted, gone is refused permanently, and busy is refused
    // temporarily on every try.
    if (!startPeer({QStringLiteral("later@example.net=451,250"), QStringLiteral("gone@example.net=550"),
                    QStringLiteral("busy@example.net=450")}))
        GTEST_SKIP() << "the scripted SMTP peer (python3-aiosmtpd) cannot run";
    // A one-second first wait and three attempts keep busy's retries within the report polling
    // time.
    writeConfig("retry_first_delay_seconds=1\nretry_max_attempts=3\n");
    addDemo();
    // The service hands its messages to the peer as its smarthost.
    start({QStringLiteral("--smtp"), QStringLiteral("smtp://127.0.0.1:%1").arg(m_peerPort)});
    ServiceCommand c = login("Send");
    c.OBVersion += QStringLiteral(" (CompNoEnc)");
    c.Logfile = QStringLiteral("9-Bounces");
    c.Fields = QStringLiteral("[Email]\n[FirstName]\n");
    // Four recipients: one for each rule, plus ok, which has no rule and is expected to be
    // accepted.
    c.RecipientList = zipBase64("Email;FirstName;\r\nok@example.net;Ok;\r\nlater@example.net;Later;\r\n"
                                "gone@example.net;Gone;\r\nbusy@example.net;Busy;\r\n");
    c.RecipientCount = QStringLiteral("4");
    c.Message = DecodeWindows1252(ClientMessage(QStringLiteral("[FirstName] <[Email]>"), QString(), QStringLiteral("Hi [FirstName]"),
                                                QStringLiteral("Hello"), QString()));
    const ServiceResponse accepted = exchange(c);
    ASSERT_EQ(accepted.ResponseString, QStringLiteral("Email delivery successful")) << accepted.MessageToUser.toStdString();

    ServiceCommand report = login("RetrieveReport");
    report.Logfile = c.Logfile;
    QString csv;
    QElapsedTimer clock;
    clock.start();
    // Polls the report for at most 30 s, until all four rows show Delivered or Failed.
    while (clock.elapsed() < 30000) {
        csv = exchange(report).Report;
        if (csv.count(QStringLiteral(",Delivered,")) + csv.count(QStringLiteral(",Failed,")) == 4)
            break;
        QThread::msleep(200);
    }
    EXPECT_TRUE(csv.contains(QStringLiteral("\r\nok@example.net,%1,Delivered,250,").arg(accepted.JobID))) << csv.toStdString();
    EXPECT_TRUE(csv.contains(QStringLiteral("\r\nlater@example.net,%1,Delivered,250,").arg(accepted.JobID))) << csv.toStdString();
    // For a refusal, the report keeps the peer's reply text.
    EXPECT_TRUE(csv.contains(QStringLiteral("\r\ngone@example.net,%1,Failed,550,5.1.1 No such user here,").arg(accepted.JobID))) << csv.toStdString();
    EXPECT_TRUE(csv.contains(QStringLiteral("\r\nbusy@example.net,%1,Failed,450,").arg(accepted.JobID)));
    const QByteArray log = peerLog();
    // later needed exactly one retry; busy's three RCPT lines match retry_max_attempts.
    EXPECT_EQ(log.count("RCPT later@example.net 451"), 1) << log.toStdString();
    EXPECT_EQ(log.count("RCPT later@example.net 250"), 1);
    EXPECT_EQ(log.count("RCPT gone@example.net 550"), 1) << "a refusal is not tried again";
    EXPECT_EQ(log.count("RCPT busy@example.net 450"), 3) << "as many attempts as configured";

    // The notices reach the account's address through the same smarthost.
    clock.restart();
    QList<QByteArray> notices;
    // Two notices are expected, for gone and for busy; later succeeded and gets none.
    while (clock.elapsed() < 10000 && (notices = peerMessagesTo("demo@example.org")).size() < 2)
        QThread::msleep(100);
    ASSERT_EQ(notices.size(), 2);
    QHash<QString, ParsedNotice> byRecipient;
    for (const QByteArray &raw : std::as_const(notices)) {
        // X-MailFrom is the peer's record of the envelope sender, which is empty for a notice.
        EXPECT_TRUE(raw.contains("X-MailFrom: <>\n")) << "sent with an empty envelope sender";
        const ParsedNotice n = parseNotice(raw);
        // The notices are keyed by final recipient, so the checks do not depend on which file was
        // read first.
        byRecipient.insert(n.finalRecipient, n);
    }
    ASSERT_TRUE(byRecipient.contains(QStringLiteral("rfc822; gone@example.net")));
    ASSERT_TRUE(byRecipient.contains(QStringLiteral("rfc822; busy@example.net")));
    const ParsedNotice gone = byRecipient.value(QStringLiteral("rfc822; gone@example.net"));
    EXPECT_EQ(gone.reportType, QStringLiteral("delivery-status"));
    EXPECT_EQ(gone.status, QStringLiteral("5.1.1"));
    EXPECT_EQ(gone.diagnostic, QStringLiteral("smtp; 550 5.1.1 No such user here"));
    // busy's notice carries 4.2.1 after its attempts ran out with 450.
    EXPECT_EQ(byRecipient.value(QStringLiteral("rfc822; busy@example.net")).status, QStringLiteral("4.2.1"));
}

} // namespace
