/*
 * Tests how HTML bodies are marked for open and click tracking and cleaned again. TrackLinks adds
 * a 1×1 open image and, when asked, puts the server's click URL in front of each followable link.
 * RemoveTrackingInfo undoes both for one server. TracksOpens and TracksClicks detect either mark.
 * The helpers build the exact click prefix and image for a server origin. Most cases check that
 * tracking and removal give back the original body exactly.
 */
#include "messages/MessageTracking.h"

#include <gtest/gtest.h>

namespace {

// Two servers, one plain HTTP with a port and one TLS, so the origin is known to be copied with
// its scheme and port.
const QUrl kPlain(QStringLiteral("http://t.example.net:8080"));
const QUrl kTls(QStringLiteral("https://t.example.net"));

QString clickPrefix(const char *origin)
{
    // [LTRACKINGID] and [Email] are left as placeholders, and the link's own URL follows "T="
    // unchanged.
    return QString::fromLatin1(origin) + QStringLiteral("/tu/tr.aspx?ID=[LTRACKINGID]&LEA=[Email]&T=");
}

QString image(const char *origin)
{
    return QStringLiteral("<img border=0 src=\"") + QString::fromLatin1(origin)
        + QStringLiteral("/tu/t.aspx?ID=[LTRACKINGID]&LEA=[Email]&T=V\" width=1 height=1>");
}

} // namespace

TEST(MessageTracking, ClickTrackingKeepsEachLinksQuoting)
{
    const QString p = clickPrefix("http://t.example.net:8080");
    struct Case { QString body; QString expected; };
    const Case cases[] = {
        {"<a href=\"http://shop.example.com/?a=1&b=2\">x</a>", "<a href=\"" + p + "http://shop.example.com/?a=1&b=2\">x</a>"},
        {"<a href='http://a.example/'>x</a>", "<a href='" + p + "http://a.example/'>x</a>"},
        {"<a href=http://a.example/page>x</a>", "<a href=" + p + "http://a.example/page>x</a>"},
        {"<A class=\"b>c\"\n  HREF = \"[Website]\">x</A>", "<A class=\"b>c\"\n  HREF = \"" + p + "[Website]\">x</A>"},
        {"<area shape=rect href=\"http://m.example/\">", "<area shape=rect href=\"" + p + "http://m.example/\">"},
        // Not followed: places in the message, other schemes, tags that are not links,
        // text that only looks like an attribute.
        {"<a href=\"#top\">x</a><a href=\"mailto:a@b.example\">m</a><a href='JavaScript:go()'>j</a>",
         "<a href=\"#top\">x</a><a href=\"mailto:a@b.example\">m</a><a href='JavaScript:go()'>j</a>"},
        {"<link href=\"style.css\"><base href=\"http://b.example/\"><a data-href=\"x\" name=n>",
         "<link href=\"style.css\"><base href=\"http://b.example/\"><a data-href=\"x\" name=n>"},
        {"<p>write href=http://x.example in the tag</p>", "<p>write href=http://x.example in the tag</p>"},
    };
    for (const Case &c : cases) {
        const QString tracked = TrackLinks(c.body, true, QStringLiteral("Email"), kPlain);
        // None of these bodies has a closing body tag, so the open image goes at the very end.
        EXPECT_EQ(tracked, c.expected + image("http://t.example.net:8080")) << c.body.toStdString();
        // Removal must give back the exact original, quoting included.
        EXPECT_EQ(RemoveTrackingInfo(tracked, kPlain), c.body) << c.body.toStdString();
    }
}

TEST(MessageTracking, OpenImageBeforeTheLastBodyEndInAnyCase)
{
    const QString img = image("https://t.example.net");
    struct Case { const char *body; QString expected; };
    const Case cases[] = {
        {"<html><body>Hi</body></html>", "<html><body>Hi" + img + "</body></html>"},
        {"<HTML><BODY>Hi</BODY></HTML>", "<HTML><BODY>Hi" + img + "</BODY></HTML>"},
        {"<body>Hi</bOdY >", "<body>Hi" + img + "</bOdY >"},
        // A quoted "</body>" earlier in the text does not take the image.
        {"<body><pre>&lt;/body&gt; </body></pre></body>", "<body><pre>&lt;/body&gt; </body></pre>" + img + "</body>"},
        {"Hi there", "Hi there" + img},
        {"", img},
    };
    for (const Case &c : cases) {
        const QString body = QString::fromLatin1(c.body);
        // Without click tracking the links stay as they are.
        const QString tracked = TrackLinks(body + "<a href=\"http://a.example/\">", false, QStringLiteral("Email"), kTls);
        const QString expected = c.expected;
        EXPECT_EQ(TrackLinks(body, false, QStringLiteral("Email"), kTls), expected) << c.body;
        EXPECT_TRUE(tracked.contains(QStringLiteral("<a href=\"http://a.example/\">")));
        EXPECT_EQ(RemoveTrackingInfo(expected, kTls), body) << c.body;
    }
}

TEST(MessageTracking, TrackingTwiceAddsNothing)
{
    const QString body = QStringLiteral("<body><a href=\"http://a.example/\">a</a></body>");
    const QString once = TrackLinks(body, true, QStringLiteral("Email"), kPlain);
    // An already tracked body is left as it is, so a second call adds neither prefixes nor another
    // image.
    EXPECT_EQ(TrackLinks(once, true, QStringLiteral("Email"), kPlain), once);
}

TEST(MessageTracking, RemovalAcceptsEitherSchemeAndEscapedAmpersands)
{
    // A body tracked while the server spoke http is cleaned after it moved to https,
    // and an HTML view that wrote "&amp;" and rewrote the image still gives the link back.
    const QString body = QStringLiteral("<body><a href=\"http://a.example/?x=1\">a</a></body>");
    const QString tracked = TrackLinks(body, true, QStringLiteral("Email"), QUrl(QStringLiteral("http://t.example.net")));
    EXPECT_EQ(RemoveTrackingInfo(tracked, kTls), body);

    const QString viewWritten = QStringLiteral(
        "<body><a href=\"https://t.example.net/tu/tr.aspx?ID=[LTRACKINGID]&amp;LEA=[Email]&amp;T=http://a.example/?x=1&amp;y=2\">a</a>"
        "<img src=\"https://t.example.net/tu/t.aspx?ID=[LTRACKINGID]&amp;LEA=[Email]&amp;T=V\" width=\"1\" height=\"1\" /></body>");
    // The image is removed even though its attributes were quoted and self-closed, and the link
    // keeps the "&amp;" of its own query.
    EXPECT_EQ(RemoveTrackingInfo(viewWritten, kTls), QStringLiteral("<body><a href=\"http://a.example/?x=1&amp;y=2\">a</a></body>"));

    // Another server's tracking is not this one's to remove.
    EXPECT_EQ(RemoveTrackingInfo(tracked, QUrl(QStringLiteral("http://other.example"))), tracked);
}

TEST(MessageTracking, TrackedMarksInAnyCaseAndTheOlderForm)
{
    struct Case { const char *body; bool opens; bool clicks; };
    // Matching ignores case, and the older ".asp" paths with LMN count as marks too. Another page
    // on the same path counts as neither.
    const Case cases[] = {
        {"<img src=\"http://h/TU/T.ASPX?ID=1\">", true, false},
        {"<a href=\"http://h/tu/tr.aspx?ID=1&T=x\">", false, true},
        {"<img src=\"http://h/tu/t.asp?LMN=4\"><a href=\"http://h/tu/tr.asp?LMN=4\">", true, true},
        {"<a href=\"http://h/tu/other.aspx\">", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TracksOpens(QString::fromLatin1(c.body)), c.opens) << c.body;
        EXPECT_EQ(TracksClicks(QString::fromLatin1(c.body)), c.clicks) << c.body;
    }
}
