/*
 * Checks the one-click unsubscribe header of merged mailings, first in the template merge and then
 * through the running service. The first test parses one client message as a template and merges
 * it for two records, one with an unsubscribe URL and one without, and reads the headers back with
 * headerOf. The SkyverndUnsubscribe fixture adds a hand-written HTTP request helper and an outbox
 * poll. The second test sends a two-recipient job and takes each recipient's link from the
 * delivered mail. It then checks that a GET removes nobody, that an unknown id gets 404, and that
 * only the one-click POST produces a removal request handed out through RetrieveSubscribers.
 */
#include "MessageMerge.h"
#include "SkyverndFixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using namespace skyvernd_test;

// The placeholder comes first in the header, so the merged value can be compared as one exact
// string. The mailto target's subject is what RemovalSubjectOf later returns, percent-decoded.
const QString kUnsubscribeLine =
    QStringLiteral("List-Unsubscribe: <[OneClickUnsubscribeURL]>, <mailto:list@example.org?subject=Remove%20me%20please>");
// The merge keeps this line only when the record has a URL; with an empty URL the second case
// expects the header to be absent.
const QString kPostLine = QStringLiteral("List-Unsubscribe-Post: List-Unsubscribe=One-Click");

// A header of a message, its folded lines joined.
QString headerOf(const QByteArray &message, const QByteArray &name)
{
    // Only the head is searched: everything from the first blank line (CR LF CR LF) on is body. If
    // there is no blank line, indexOf gives -1 and left(-1) takes the whole message.
    const QByteArray head = message.left(message.indexOf("\r\n\r\n"));
    QString value;
    bool inside = false;
    // Splitting on LF and chopping a trailing CR below handles both CR LF and bare LF line ends.
    for (const QByteArray &line : head.split('\n')) {
        const QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
        // A line starting with space or tab continues the previous header, but only counts while
        // that header is the one asked for. The parts are joined with one space, so
        // "List-Unsubscribe: <a>," followed by " <b>" gives "<a>, <b>".
        if (inside && (l.startsWith(' ') || l.startsWith('\t'))) {
            value += QLatin1Char(' ') + QString::fromUtf8(l.trimmed());
            continue;
        }
        // The match ignores case and needs the colon, so asking for "List-Unsubscribe" does not
        // match a "List-Unsubscribe-Post:" line. Any other header line ends the current match, and
        // a later line with the same name replaces the earlier value.
        inside = l.toLower().startsWith(name.toLower() + ':');
        if (inside)
            value = QString::fromUtf8(l.mid(name.size() + 1).trimmed());
    }
    // Empty when the header is absent, which is how the tests check that a line was left out.
    return value;
}

// A client-style message whose only extra headers are the two unsubscribe lines. It serves both as
// the template here and as the job's message in the service test.
QByteArray clientMessage()
{
    ClientParts parts;
    parts.extraHeaders = {kUnsubscribeLine, kPostLine};
    return ClientMessage(parts);
}

// Without an address to post to (no web side), the mailto: target stays alone and no
// one-click line promises what cannot be done.
TEST(OneClickUnsubscribeMerge, PlaceholderFilledPerRecipientOrLeftOut)
{
    QString error;
    // The template is parsed once and merged once per case below, so merging must not change it.
    const auto tpl = MessageTemplate::parse(QString::fromLatin1(clientMessage()), &error);
    ASSERT_TRUE(tpl) << error.toStdString();
    struct Case { const char *url; const char *listUnsubscribe; bool post; };
    // One case fills the placeholder with a URL; the other leaves it empty, as for a service with
    // no web side, and expects the https target and the Post line to be dropped.
    const Case cases[] = {
        {"https://svc.example/u/abc123", "<https://svc.example/u/abc123>, <mailto:list@example.org?subject=Remove%20me%20please>", true},
        {"", "<mailto:list@example.org?subject=Remove%20me%20please>", false},
    };
    for (const Case &c : cases) {
        MergeRecord record;
        record.address = QStringLiteral("ann@example.org");
        record.trackingId = QStringLiteral("abc123");
        // An empty string here is the "no address to post to" case.
        record.unsubscribeUrl = QString::fromLatin1(c.url);
        const MergedMessage merged = tpl->merge(record, QStringLiteral("1.1@test"));
        ASSERT_TRUE(merged.error.isEmpty());
        EXPECT_EQ(headerOf(merged.text, "List-Unsubscribe"), QString::fromLatin1(c.listUnsubscribe)) << merged.text.toStdString();
        EXPECT_EQ(headerOf(merged.text, "List-Unsubscribe-Post"), c.post ? QStringLiteral("List-Unsubscribe=One-Click") : QString());
        // Whether filled or dropped, the placeholder's name must not survive anywhere in the text.
        EXPECT_FALSE(merged.text.contains("OneClickUnsubscribeURL"));
    }
    // The subject is read from the mailto target and percent-decoded, so %20 becomes a space; a
    // message without a List-Unsubscribe header gives an empty string.
    EXPECT_EQ(RemovalSubjectOf(QString::fromLatin1(clientMessage())), QStringLiteral("Remove me please"));
    EXPECT_EQ(RemovalSubjectOf(QStringLiteral("Subject: x\r\n\r\nbody")), QString());
}

class SkyverndUnsubscribe : public Skyvernd
{
protected:
    // Builds the request by hand so the exact method, path and body reach the web port. Only POST
    // gets a form content type and a Content-Length, which the one-click body needs; GET is sent
    // with no body.
    QByteArray http(const QByteArray &method, const QByteArray &target, const QByteArray &body = {})
    {
        QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (method == "POST")
            request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        return raw(request + "\r\n" + body, m_httpPort);
    }

    // Delivery runs after the reply, so this polls the outbox every 50 ms for up to 20 s for the
    // file whose X-Envelope-To names the address. It returns empty on timeout, which the callers
    // assert against.
    QByteArray deliveredTo(const QString &address)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            for (const QString &text : outboxFiles())
                if (text.contains(QStringLiteral("X-Envelope-To: <") + address + QLatin1Char('>')))
                    return text.toUtf8();
            QThread::msleep(50);
        }
        return {};
    }
};

// The provider's button posts to the recipient's own address; the removal reaches the
// program through RetrieveSubscribers with the campaign's removal subject. Opening the
// address (as a link scanner does) removes nobody, and a made-up address is unknown.
TEST_F(SkyverndUnsubscribe, OneClickPostIsCollectedAsARemovalRequest)
{
    addDemo();
    start();
    ServiceCommand job = login("Send");
    // With this suffix the service reads RecipientList as a base64 archive, which zipBase64
    // supplies; a plain list with the suffix is refused as not valid base64 in the end-to-end
    // tests.
    job.OBVersion += QStringLiteral(" (CompNoEnc)");
    job.Logfile = QStringLiteral("9-News");
    job.Fields = QStringLiteral("[Email]\n[FirstName]\n");
    // A header row of field names, then one recipient per line, each value ending in ';' and each
    // line in CR LF.
    job.RecipientList = zipBase64("Email;FirstName;\r\nann@example.org;Ann;\r\nbob@example.org;Bob;\r\n");
    job.RecipientCount = QStringLiteral("2");
    job.Message = DecodeWindows1252(clientMessage());
    const ServiceResponse accepted = exchange(job);
    ASSERT_EQ(accepted.ResponseString, QStringLiteral("Email delivery successful")) << accepted.MessageToUser.toStdString();

    const QByteArray ann = deliveredTo(QStringLiteral("ann@example.org"));
    const QByteArray bob = deliveredTo(QStringLiteral("bob@example.org"));
    ASSERT_FALSE(ann.isEmpty());
    ASSERT_FALSE(bob.isEmpty());
    // The link must point to the service's own web port with the path /u/ and at least 16 URL-safe
    // characters. Group 2 is that path, which the requests below use.
    static const QRegularExpression shape(
        QStringLiteral("^<(http://127\\.0\\.0\\.1:%1(/u/[A-Za-z0-9_-]{16,}))>, <mailto:list@example\\.org\\?subject=Remove%20me%20please>$")
            .arg(m_httpPort));
    const auto annLink = shape.match(headerOf(ann, "List-Unsubscribe"));
    const auto bobLink = shape.match(headerOf(bob, "List-Unsubscribe"));
    ASSERT_TRUE(annLink.hasMatch()) << headerOf(ann, "List-Unsubscribe").toStdString();
    ASSERT_TRUE(bobLink.hasMatch()) << headerOf(bob, "List-Unsubscribe").toStdString();
    // Each recipient gets a token of their own, so one recipient's link cannot remove another.
    EXPECT_NE(annLink.captured(2), bobLink.captured(2));
    EXPECT_EQ(headerOf(ann, "List-Unsubscribe-Post"), QStringLiteral("List-Unsubscribe=One-Click"));
    const QByteArray target = annLink.captured(2).toLatin1();

    // A plain GET, as a link scanner sends, is answered 200, yet the next line shows that no
    // removal was queued.
    EXPECT_TRUE(http("GET", target).startsWith("HTTP/1.1 200"));
    EXPECT_EQ(exchange(login("RetrieveSubscribers")).ResponseString, QStringLiteral("NoNewSubscribers"));
    // A made-up id is refused with 404 even when the one-click body is correct.
    EXPECT_TRUE(http("POST", "/u/notanid0123456789abcdef", "List-Unsubscribe=One-Click").startsWith("HTTP/1.1 404"));

    // Only a POST with the body "List-Unsubscribe=One-Click" on a token that was issued records
    // the removal.
    EXPECT_TRUE(http("POST", target, "List-Unsubscribe=One-Click").startsWith("HTTP/1.1 200"));
    const ServiceResponse collected = exchange(login("RetrieveSubscribers"));
    ASSERT_EQ(collected.ResponseString, QStringLiteral("HereAreNewSubscribers"));
    // One request arrives as four parts split on CR LF "#delimit#". The first carries the
    // campaign's removal subject from the mailto target and the last names the recipient who
    // clicked.
    const QStringList parts = collected.MessageToUser.split(QStringLiteral("\r\n#delimit#"));
    ASSERT_EQ(parts.size(), 4) << collected.MessageToUser.toStdString();
    EXPECT_EQ(parts[0], QStringLiteral("Subject: Remove me please"));
    EXPECT_EQ(parts[3], QStringLiteral("email: ann@example.org"));
}

} // namespace
