/*
 * Rewrites an HTML body for open and click tracking, and undoes that rewrite. TrackLinks can first
 * run trackClicksIn, which walks each <a> or <area> start tag, finds its href value and inserts
 * the click prefix in front of that value while copying the rest of the body unchanged. It then
 * adds the 1×1 open image before the last "</body>", unless an image pointing at the same server
 * is already there. RemoveTrackingInfo strips the image and the prefix using patterns built from
 * the same server authority, accepting either scheme. TracksOpens and TracksClicks only look for
 * the page paths, on any host.
 */
#include "messages/MessageTracking.h"

#include <QRegularExpression>

namespace {

// "http://host:port" of the tracking server, as it starts every tracking link.
QString trackingOrigin(const QUrl &base)
{
    const QString scheme = base.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        ? QStringLiteral("https") : QStringLiteral("http");
    return scheme + QStringLiteral("://") + base.authority(QUrl::FullyEncoded);
}

// The query shared by the click and open links; address field "Email" gives
// "?ID=[LTRACKINGID]&LEA=[Email]".
QString placeholders(const QString &addressField)
{
    return QStringLiteral("?ID=[LTRACKINGID]&LEA=[") + addressField + QLatin1Char(']');
}

QString clickPrefix(const QUrl &base, const QString &addressField)
{
    // The former address follows "&T=" as it stood in the tag, with no escaping.
    // RemoveTrackingInfo relies on this to give the address back by deleting everything up to and
    // including "T=".
    return trackingOrigin(base) + QStringLiteral("/tu/tr.aspx") + placeholders(addressField) + QStringLiteral("&T=");
}

QString openImage(const QUrl &base, const QString &addressField)
{
    return QStringLiteral("<img border=0 src=\"") + trackingOrigin(base) + QStringLiteral("/tu/t.aspx")
        + placeholders(addressField) + QStringLiteral("&T=V\" width=1 height=1>");
}

// The tracking server's pages over either scheme, for finding what an earlier run wrote.
QString anySchemePattern(const QUrl &base, const char *page)
{
    // The authority and the page are escaped so that "." and "?" match literally; only the "s" of
    // the scheme is allowed to vary.
    return QStringLiteral("https?://") + QRegularExpression::escape(base.authority(QUrl::FullyEncoded))
        + QRegularExpression::escape(QString::fromLatin1(page));
}

// True for links that trackClicksIn must not rewrite. That also covers links already pointing at a
// tracking page on any server, in the current or older form, so a second TrackLinks run never
// wraps a link twice.
bool keepsOwnAddress(const QString &link)
{
    const QString trimmed = link.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
        return true;
    for (const char *scheme : {"mailto:", "tel:", "javascript:"})
        if (trimmed.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return true;
    return trimmed.contains(QLatin1String("/tu/tr.aspx?"), Qt::CaseInsensitive)
        || trimmed.contains(QLatin1String("/tu/tr.asp?LMN="), Qt::CaseInsensitive);
}

QString trackClicksIn(const QString &body, const QString &prefix)
{
    // A whole <a> or <area> start tag; quoted values may hold ">", and a tag may span lines.
    static const QRegularExpression linkTag(QStringLiteral(R"(<(?:a|area)\b(?:[^>"']|"[^"]*"|'[^']*')*>)"),
                                            QRegularExpression::CaseInsensitiveOption);
    // The lookbehind keeps names such as "data-href" from matching. Group 1 is the "href=" part;
    // groups 2, 3 and 4 hold a double-quoted, single-quoted or unquoted value.
    static const QRegularExpression href(QStringLiteral(R"re(((?<![\w-])href\s*=\s*)(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))re"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString out;
    out.reserve(body.size() + body.size() / 4);
    qsizetype done = 0;
    // done marks how far the body has been copied; each rewritten tag copies up to its value's
    // start and adds only the prefix, so the quotes and the value itself stay in place.
    for (auto tags = linkTag.globalMatch(body); tags.hasNext();) {
        const QRegularExpressionMatch tag = tags.next();
        const QString tagText = tag.captured();
        const QRegularExpressionMatch link = href.match(tagText);
        if (!link.hasMatch())
            continue;
        // Only one of groups 2–4 takes part in a match, and the others report start −1. For
        // href='x', group 2 is −1, so the loop stops at 3.
        int valueGroup = 2;
        while (valueGroup < 4 && link.capturedStart(valueGroup) < 0)
            ++valueGroup;
        if (keepsOwnAddress(link.captured(valueGroup)))
            continue;
        // Offsets in link are relative to tagText, so the tag's own start is added to get a
        // position in body.
        const qsizetype valueStart = tag.capturedStart() + link.capturedStart(valueGroup);
        out += QStringView(body).mid(done, valueStart - done);
        out += prefix;
        done = valueStart;
    }
    out += QStringView(body).mid(done);
    return out;
}

} // namespace

QString TrackLinks(const QString &body, bool trackClicks, const QString &addressField, const QUrl &trackingBase)
{
    // Clicks are tracked before the image check, so links are still prefixed in a body that
    // already carries the image.
    QString tracked = trackClicks ? trackClicksIn(body, clickPrefix(trackingBase, addressField)) : body;

    // Built on every call because it depends on trackingBase. Any <img tag whose text before ">"
    // holds this server's open page, over either scheme, counts.
    const QRegularExpression existingImage(QStringLiteral("<img\\b[^>]*") + anySchemePattern(trackingBase, "/tu/t.aspx?"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (existingImage.match(tracked).hasMatch())
        return tracked;
    static const QRegularExpression bodyEnd(QStringLiteral("</body\\s*>"), QRegularExpression::CaseInsensitiveOption);
    const QString image = openImage(trackingBase, addressField);
    // Keeping the last match places the image before the final "</body>" when the body contains
    // more than one, for example inside quoted earlier mail.
    qsizetype last = -1;
    for (auto ends = bodyEnd.globalMatch(tracked); ends.hasNext();)
        last = ends.next().capturedStart();
    if (last < 0)
        tracked += image;
    else
        tracked.insert(last, image);
    return tracked;
}

QString RemoveTrackingInfo(const QString &body, const QUrl &trackingBase)
{
    QString text = body;
    // The image as TrackLinks writes it, and as an HTML view may have rewritten its
    // attributes (quoted sizes, a closing slash).
    const QRegularExpression image(QStringLiteral("<img\\b[^>]*?") + anySchemePattern(trackingBase, "/tu/t.aspx?")
                                       + QStringLiteral("[^>]*>"),
                                   QRegularExpression::CaseInsensitiveOption);
    // The lazy run before the page and the run up to ">" after it take the whole tag, whatever
    // attributes surround the source.
    text.remove(image);
    // The former address follows "&T=" up to the end of the value, so taking out what
    // precedes it gives the link back exactly. An editor may have written "&" as "&amp;".
    const QRegularExpression clickLink(anySchemePattern(trackingBase, "/tu/tr.aspx?") + QStringLiteral("[^\"'\\s>]*?&(?:amp;)?T="),
                                       QRegularExpression::CaseInsensitiveOption);
    // The match cannot cross a quote, white space or ">", so it stays inside one attribute value
    // and never reaches into the next link.
    text.remove(clickLink);
    return text;
}

bool TracksOpens(const QString &body)
{
    // A plain substring test on any host and scheme, unlike RemoveTrackingInfo, which only matches
    // trackingBase's server.
    return body.contains(QLatin1String("/tu/t.aspx?"), Qt::CaseInsensitive)
        || body.contains(QLatin1String("/tu/t.asp?LMN="), Qt::CaseInsensitive);
}

bool TracksClicks(const QString &body)
{
    return body.contains(QLatin1String("/tu/tr.aspx?"), Qt::CaseInsensitive)
        || body.contains(QLatin1String("/tu/tr.asp?LMN="), Qt::CaseInsensitive);
}
