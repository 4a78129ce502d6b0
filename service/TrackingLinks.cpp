#include "TrackingLinks.h"

#include "core/HtmlEncoding.h"

#include <QRegularExpression>
#include <QUrl>

#include <sodium.h>

namespace {

// The query of a tracked link up to and including its target: the LEA part is optional
// (a message the program wrote without it), "&" may be written "&amp;" by an editor.
const QRegularExpression &clickLink()
{
    static const QRegularExpression re(
        QStringLiteral("(/tu/tr\\.aspx\\?ID=\\[LTRACKINGID\\])(?:&(?:amp;)?LEA=\\[[^\\]\\r\\n]*\\])?&(?:amp;)?T=([^\"'\\s>]*)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &openImage()
{
    static const QRegularExpression re(
        QStringLiteral("(/tu/t\\.aspx\\?ID=\\[LTRACKINGID\\])&(?:amp;)?LEA=\\[[^\\]\\r\\n]*\\]"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

} // namespace

TrackedMessage RewriteTrackingLinks(const QString &message)
{
    TrackedMessage out;
    if (!message.contains(QLatin1String("[LTRACKINGID]"))) {
        out.message = message;
        return out;
    }
    QString &text = out.message;
    text.reserve(message.size());
    qsizetype done = 0;
    auto it = clickLink().globalMatch(message);
    while (it.hasNext()) {
        const auto m = it.next();
        text.append(QStringView(message).mid(done, m.capturedStart() - done));
        const QString target = m.captured(2);
        // The same target twice is one link of the report.
        qsizetype index = out.links.indexOf(target);
        if (index < 0) {
            index = out.links.size();
            out.links.append(target);
        }
        text.append(m.captured(1) + QStringLiteral("&L=") + QString::number(index));
        done = m.capturedEnd();
    }
    text.append(QStringView(message).mid(done));
    text.replace(openImage(), QStringLiteral("\\1"));
    return out;
}

QString RedirectTarget(const QStringList &links, qsizetype index)
{
    if (index < 0 || index >= links.size())
        return {};
    QString target = DecodeCharacterReferences(links[index]);
    target.replace(QLatin1String("&amp;"), QLatin1String("&"), Qt::CaseInsensitive);
    const QUrl url(target, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid())
        return {};
    // Only what a mail reader would open from the link itself: never a script or data.
    const bool web = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
    const bool other = (scheme == QLatin1String("mailto") || scheme == QLatin1String("tel")) && !url.path().isEmpty();
    if (!web && !other)
        return {};
    return QString::fromLatin1(url.toEncoded());
}

qsizetype LinkIndexOf(const QStringList &links, const QString &target)
{
    for (qsizetype i = 0; i < links.size(); ++i)
        if (links[i] == target || RedirectTarget(links, i) == target)
            return i;
    return -1;
}

QString NewTrackingId()
{
    static const bool ready = sodium_init() >= 0;
    Q_UNUSED(ready);
    unsigned char bytes[15];
    randombytes_buf(bytes, sizeof bytes);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
