/*
 * Unit tests for the tracking-link helpers. RewriteTrackingLinks removes the address and target
 * from each tracked link, replaces them with L=<number>, and lists the targets in order of first
 * appearance. RedirectTarget turns a link number back into a URL only for schemes a mail reader
 * would open, and LinkIndexOf looks a target up. NewTrackingId makes the per-recipient ids.
 */
#include "TrackingLinks.h"

#include <gtest/gtest.h>

namespace {

TEST(TrackingLinks, ClickLinksNameTheirTargetByNumberAndNoLinkKeepsTheAddress)
{
    struct Case
    {
        // Each case gives the input HTML, the expected rewritten HTML, and the expected list of
        // targets.
        const char *html, *rewritten;
        QStringList links;
    };
    // The open image only loses its LEA part and keeps T=V, with no link number and no listed
    // target. A target seen twice reuses its first number (L=0). A link without "/tu/" is left
    // alone, even with LEA in it.
    const Case cases[] = {
        // As the program writes a quoted and an unquoted link, and the open image.
        {"<a href=\"http://t.example/tu/tr.aspx?ID=[LTRACKINGID]&LEA=[Email]&T=http://a.example/x?p=1&q=2\">",
         "<a href=\"http://t.example/tu/tr.aspx?ID=[LTRACKINGID]&L=0\">", {QStringLiteral("http://a.example/x?p=1&q=2")}},
        {"<a href=http://t.example/tu/tr.aspx?ID=[LTRACKINGID]&LEA=[E-mail Address]&T=https://b.example/>B</a>",
         "<a href=http://t.example/tu/tr.aspx?ID=[LTRACKINGID]&L=0>B</a>", {QStringLiteral("https://b.example/")}},
        {"<img src=\"http://t.example/tu/t.aspx?ID=[LTRACKINGID]&LEA=[Email]&T=V\" width=1>",
         "<img src=\"http://t.example/tu/t.aspx?ID=[LTRACKINGID]&T=V\" width=1>", {}},
        // An editor that wrote "&amp;", a link without the address part, a target twice.
        {"<a href=\"http://t.example/tu/tr.aspx?ID=[LTRACKINGID]&amp;LEA=[Email]&amp;T=http://a.example/?x=1&amp;y=2\">",
         "<a href=\"http://t.example/tu/tr.aspx?ID=[LTRACKINGID]&L=0\">", {QStringLiteral("http://a.example/?x=1&amp;y=2")}},
        {"<a href=\"/tu/tr.aspx?ID=[LTRACKINGID]&T=http://a/\">1</a><a href=\"/tu/tr.aspx?ID=[LTRACKINGID]&T=http://b/\">2</a>"
         "<a href=\"/tu/tr.aspx?ID=[LTRACKINGID]&T=http://a/\">3</a>",
         "<a href=\"/tu/tr.aspx?ID=[LTRACKINGID]&L=0\">1</a><a href=\"/tu/tr.aspx?ID=[LTRACKINGID]&L=1\">2</a>"
         "<a href=\"/tu/tr.aspx?ID=[LTRACKINGID]&L=0\">3</a>",
         {QStringLiteral("http://a/"), QStringLiteral("http://b/")}},
        // Untracked text is left as it is.
        {"<a href=\"http://a.example/?LEA=[Email]\">", "<a href=\"http://a.example/?LEA=[Email]\">", {}},
    };
    for (const Case &c : cases) {
        const TrackedMessage t = RewriteTrackingLinks(QString::fromUtf8(c.html));
        EXPECT_EQ(t.message, QString::fromUtf8(c.rewritten)) << c.html;
        EXPECT_EQ(t.links, c.links) << c.html;
    }
}

TEST(TrackingLinks, RedirectsGoOnlyToLinksAMailReaderWouldOpen)
{
    // The stored targets are kept as written in the message, entity references included.
    const QStringList links = {QStringLiteral("http://a.example/?x=1&amp;y=2"), QStringLiteral("mailto:info@shop.example"),
                               QStringLiteral("javascript:alert(1)"), QStringLiteral("data:text/html,hi"),
                               QStringLiteral("http://caf&eacute;.example/men&uuml;"), QStringLiteral("#top"),
                               QStringLiteral("file:///etc/passwd")};
    struct Case
    {
        qsizetype index;
        const char *target;
    };
    // Entity references are decoded before redirecting. mailto is allowed. javascript, data, file
    // and a bare fragment give empty results. An accented host is turned into its punycode form
    // and the path is percent-encoded. Index 7 is past the end and -1 is negative, so both give
    // empty results.
    const Case cases[] = {
        {0, "http://a.example/?x=1&y=2"},
        {1, "mailto:info@shop.example"},
        {2, ""}, {3, ""},
        {4, "http://xn--caf-dma.example/men%C3%BC"},
        {5, ""}, {6, ""}, {7, ""}, {-1, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RedirectTarget(links, c.index), QString::fromUtf8(c.target)) << c.index;
    // The lookup compares decoded forms: the stored "&amp;y=2" target matches "&y=2" at index 0,
    // and an unlisted target gives -1.
    EXPECT_EQ(LinkIndexOf(links, QStringLiteral("http://a.example/?x=1&y=2")), 0);
    EXPECT_EQ(LinkIndexOf(links, QStringLiteral("http://evil.example/")), -1);

    const QString id = NewTrackingId();
    // An id is 20 characters long, and two calls must not return the same one.
    EXPECT_EQ(id.size(), 20);
    EXPECT_NE(id, NewTrackingId());
}

} // namespace
