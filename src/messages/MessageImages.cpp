/*
 * Finds the pictures an HTML body refers to and maps each reference to a local file path.
 * CollectPictureReferences matches the body against a fixed list of patterns for background and
 * IMG source attributes and returns each distinct reference. LocalPictureOf cuts a reference after
 * its picture extension and returns it with its path, or nothing for remote, marker or
 * extension-less references.
 */
#include "messages/MessageImages.h"

#include "messages/SenderPlaceholders.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// Each pattern exactly as the message format has always written it.
const char *const kPicturePatterns[] = {
    R"re(background="?([^\v]*?)(.jpg|.gif|.jpeg|.bmp|.png)"? [^\v]*?>)re",
    R"re(< ?body[^\v]*?background=([^\v]*?)(.jpg|.gif|.jpeg|.bmp|.png) [^\v]*?>)re",
    R"re(< ?IMG[^\v]*?SRC[^\v]*?=([^\v]*?)[^\v]*?>)re",
    R"re(< ?IMG[^\v]*?SRC[^\v]*?="([^\v]*?)"[^\v]*?>)re",
    R"re(< ?background="([^\v]*?)"[^\v]*?>)re",
    R"re(< ?body[^\v]*?background="([^\v]*?)"[^\v]*?>)re",
    R"re(< ?body[^\v]*?background=([^\v]*?)[^\v]*?>)re",
    R"re(< ?TD[^\v]*?background="([^\v]*?)"[^\v]*?>)re",
    R"re(< ?TD[^\v]*?background=([^\v]*?)[^\v]*?>)re",
};

const char *const kPictureTypes[] = {".gif", ".jpg", ".jpeg", ".png", ".bmp"};

} // namespace

// PCRE reads \v as any vertical whitespace, line feed included; rewritten as \x0B, [^\v] excludes
// only the vertical tab, so a match may span lines. Other escapes pass unchanged.
QString TranslateScriptPattern(const QString &pattern)
{
    QString translated;
    translated.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == QLatin1Char('\\') && i + 1 < pattern.size()) {
            translated += pattern[i + 1] == QLatin1Char('v') ? QStringLiteral("\\x0B") : pattern.mid(i, 2);
            ++i;
        } else {
            translated += pattern[i];
        }
    }
    return translated;
}

QStringList CollectPictureReferences(const QString &html)
{
    // Compiled once on first use, case-insensitive.
    static const QList<QRegularExpression> patterns = [] {
        QList<QRegularExpression> list;
        for (const char *pattern : kPicturePatterns)
            list << QRegularExpression(TranslateScriptPattern(QLatin1String(pattern)),
                                       QRegularExpression::CaseInsensitiveOption);
        return list;
    }();
    QStringList references;
    for (const QRegularExpression &pattern : patterns) {
        for (auto matches = pattern.globalMatch(html); matches.hasNext();) {
            const QRegularExpressionMatch match = matches.next();
            QString reference;
            // All groups are joined, so a pattern that captures name and extension separately
            // gives the whole file name.
            for (int group = 1; group <= match.lastCapturedIndex(); ++group)
                reference += match.captured(group);
            // References keep the order in which they are first found: pattern by pattern, then by
            // position in the body.
            if (!reference.isEmpty() && !references.contains(reference))
                references << reference;
        }
    }
    return references;
}

std::optional<LocalPicture> LocalPictureOf(const QString &reference)
{
    const QString lower = reference.toLower();
    QString searchText;
    // Types are tried in kPictureTypes order, and the text is cut after the first occurrence of
    // the first type found; for instance, logo.gif" width=10 gives logo.gif once the quote is
    // removed.
    for (const char *type : kPictureTypes) {
        const qsizetype at = lower.indexOf(QLatin1String(type));
        if (at >= 0) {
            searchText = reference.left(at + qsizetype(qstrlen(type)));
            break;
        }
    }
    if (searchText.isEmpty())
        return std::nullopt;
    searchText.remove(QLatin1Char('"'));
    if (IsConditionalMarkerPicture(searchText))
        return std::nullopt;
    if (searchText.contains(QLatin1String("http://"), Qt::CaseInsensitive)
        || searchText.contains(QLatin1String("https://"), Qt::CaseInsensitive))
        return std::nullopt;

    // A file URL as this system writes it ("file:///home/ann/logo.gif") names a local path.
    if (searchText.startsWith(QLatin1String("file:///"), Qt::CaseInsensitive))
        return LocalPicture{searchText, QUrl(searchText).toLocalFile()};
    // A plain path gets Windows separators, with %20, %26 and &amp; decoded.
    QString path = searchText;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'))
        .replace(QLatin1String("%20"), QLatin1String(" "))
        .replace(QLatin1String("%26"), QLatin1String("&"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
    const QString share = QStringLiteral("file://\\\\");
    // The path is rebuilt from searchText, so the decoding above does not apply. Removing the
    // prefix leaves host\C\..., the part up to the first backslash is dropped, and ":" goes in
    // after the drive letter.
    if (searchText.contains(share)) {
        // file://\\host\C\dir\pic.gif names C:\dir\pic.gif
        path = QString(searchText).remove(share);
        path = path.mid(path.indexOf(QLatin1Char('\\')) + 1);
        path.insert(1, QLatin1Char(':'));
    }
    return LocalPicture{searchText, path};
}
