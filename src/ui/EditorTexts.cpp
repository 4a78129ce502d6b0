/*
 * Turns editor input into the strings a message stores without touching any widget. Column names
 * are wrapped in square brackets to form merge placeholders, and HTML is adjusted by plain text
 * search rather than by parsing. Local picture references are rewritten to full paths and gathered
 * as "cid:" attachment entries, using CollectPictureReferences and LocalPictureOf to find and read
 * them.
 */
#include "ui/EditorTexts.h"

#include "messages/MessageImages.h"

#include <QDir>

QString ComposeToLine(ToLineChoice choice, const QString &addressField, const QString &nameField,
                      const QString &firstNameField, const QString &lastNameField, const QString &text)
{
    // Each column name becomes a bracketed placeholder: Address with field "Email" gives
    // "[Email]", and NameAndAddress with "Name" gives "[Name] <[Email]>".
    const QString address = QLatin1Char('[') + addressField + QLatin1Char(']');
    const QString angled = QStringLiteral(" <") + address + QLatin1Char('>');
    switch (choice) {
    case ToLineChoice::Address:
        return address;
    case ToLineChoice::NameAndAddress:
        return QLatin1Char('[') + nameField + QLatin1Char(']') + angled;
    case ToLineChoice::FirstLastAndAddress:
        return QLatin1Char('[') + firstNameField + QStringLiteral("] [") + lastNameField + QLatin1Char(']') + angled;
    case ToLineChoice::FixedText:
        return QLatin1Char('[') + text + QLatin1Char(']') + angled;
    }
    // This line is reached only with a value outside the four enumerators, and the address alone
    // is returned.
    return address;
}

QString HtmlWithLineBreaks(const QString &text)
{
    // The text is lower-cased first so the tag test ignores case, and "<BR>" counts as well.
    const QString lower = text.toLower();
    for (const char *tag : {"<br>", "<p>", "</p>", "</tr>"})
        if (lower.contains(QLatin1String(tag)))
            return text;
    QString html = text;
    // Carriage returns are dropped first so that "\r\n" yields a single tag: "a\r\nb" becomes
    // "a<br>b".
    html.remove(QLatin1Char('\r'));
    return html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

namespace {

// Removes the first element that starts with open and ends at close, found case-blind,
// wherever that exact text occurs.
void removeFirstElement(QString &html, const QString &open, const QString &close)
{
    const qsizetype start = html.indexOf(open, 0, Qt::CaseInsensitive);
    if (start < 0)
        return;
    // The close text is searched only after the open text, so for "<meta name" the first '>' after
    // it ends the element.
    const qsizetype end = html.indexOf(close, start + open.size(), Qt::CaseInsensitive);
    if (end < 0)
        return;
    const QString element = html.mid(start, end + close.size() - start);
    html.replace(element, QString());
}

} // namespace

QString NormaliseHtmlCode(const QString &source)
{
    QString html = source;
    // Text is cut only when "<html" is found past position 0; at 0 there is nothing before it to
    // drop.
    if (const qsizetype start = html.indexOf(QLatin1String("<html"), 0, Qt::CaseInsensitive); start > 0)
        html = html.mid(start);
    removeFirstElement(html, QStringLiteral("<title>"), QStringLiteral("</title>"));
    removeFirstElement(html, QStringLiteral("<meta name"), QStringLiteral(">"));
    // A document that keeps either the opening or the closing tag is left unwrapped.
    if (!html.contains(QLatin1String("<html"), Qt::CaseInsensitive)
        && !html.contains(QLatin1String("</html>"), Qt::CaseInsensitive))
        html = QStringLiteral("<html>\n") + html + QStringLiteral("\n</html>");
    // The match is case-sensitive, so only upper-case "<BR>" moves: "a<BR>b" gives "a\n<BR>b",
    // while "<br>" stays where it is.
    return html.replace(QStringLiteral("<BR>"), QStringLiteral("\n<BR>"));
}

QDateTime ServiceTimeOf(QDate date, QTime time, const QTimeZone &zone)
{
    return QDateTime(date, time, zone).toUTC();
}

QList<std::pair<QString, QString>> StationeryPlaceholders()
{
    return {
        {QStringLiteral("Company Name"), QStringLiteral("[YourCompanyNameWillBePlacedHere]")},
        {QStringLiteral("Company Address Line 1"), QStringLiteral("[YourCompanyAddressLine1WillBePlacedHere]")},
        {QStringLiteral("Company Address Line 2"), QStringLiteral("[YourCompanyAddressLine2WillBePlacedHere]")},
        {QStringLiteral("Company Address Line 3"), QStringLiteral("[YourCompanyAddressLine3WillBePlacedHere]")},
        {QStringLiteral("Company City"), QStringLiteral("[YourCompanyCityWillBePlacedHere]")},
        {QStringLiteral("Company State"), QStringLiteral("[YourCompanyStateWillBePlacedHere]")},
        {QStringLiteral("Company Zip Code"), QStringLiteral("[YourCompanyZipCodeWillBePlacedHere]")},
        {QStringLiteral("Company Phone Number"), QStringLiteral("[YourCompanyPhoneNumberWillBePlacedHere]")},
        {QStringLiteral("Company Fax Number"), QStringLiteral("[YourCompanyFaxNumberWillBePlacedHere]")},
        {QStringLiteral("Company other 1"), QStringLiteral("[YourCompanyOther1WillBePlacedHere]")},
        {QStringLiteral("Company other 2"), QStringLiteral("[YourCompanyOther2WillBePlacedHere]")},
        {QStringLiteral("Company other 3"), QStringLiteral("[YourCompanyOther3WillBePlacedHere]")},
        {QStringLiteral("List name"), QStringLiteral("[YourMailingListNameWillBePlacedHere]")},
        {QStringLiteral("Subject"), QStringLiteral("[YourSubjectLineWillBePlacedHere]")},
        {QStringLiteral("Subject to subscribe"), QStringLiteral("[YourSubjectToSubscribeWillBePlacedHere]")},
        {QStringLiteral("Subject to unsubscribe"), QStringLiteral("[YourSubjectToUnsubscribeWillBePlacedHere]")},
    };
}

namespace {

// Replaces the reference where it stands as an attribute value (after "=", a quotation
// mark or a blank), so "a.png" is not found again inside "/pictures/a.png".
QString replaceReference(const QString &html, const QString &reference, const QString &replacement)
{
    QString result;
    qsizetype from = 0;
    // Every occurrence is examined, but text is copied only up to accepted matches; rejected ones
    // stay inside the stretch copied later. Each search resumes after the match, so replacement
    // text is never searched again.
    for (qsizetype at = html.indexOf(reference); at >= 0; at = html.indexOf(reference, at + reference.size())) {
        // A match at the very start has a null character before it, which passes none of the
        // tests, so it is left as it is.
        const QChar before = at > 0 ? html.at(at - 1) : QChar();
        if (before != QLatin1Char('=') && before != QLatin1Char('"') && before != QLatin1Char('\'') && !before.isSpace())
            continue;
        result += html.mid(from, at - from) + replacement;
        from = at + reference.size();
    }
    return result + html.mid(from);
}

} // namespace

DocumentPictures CollectDocumentPictures(const QString &html, const QString &documentFolder)
{
    DocumentPictures pictures{html, {}};
    for (const QString &reference : CollectPictureReferences(html)) {
        // References that are already inline stay as they are.
        if (reference.contains(QLatin1String("cid:"), Qt::CaseInsensitive))
            continue;
        const std::optional<LocalPicture> picture = LocalPictureOf(reference);
        // References that LocalPictureOf does not recognise as local are skipped.
        if (!picture)
            continue;
        QString path = picture->path;
#ifndef Q_OS_WIN
        // Outside Windows, backslashes become slashes so that Windows-style relative paths still
        // resolve.
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
        // A relative path resolves against the document's folder, so "img/a.png" in folder
        // "/home/docs" becomes "/home/docs/img/a.png"; with no folder the path stays relative.
        if (QDir::isRelativePath(path) && !documentFolder.isEmpty())
            path = QDir::cleanPath(QDir(documentFolder).absoluteFilePath(path));
        // The HTML is rewritten only when the path actually changed.
        if (path != picture->searchText)
            pictures.html = replaceReference(pictures.html, picture->searchText, path);
        const std::optional<LocalPicture> asBuilt = LocalPictureOf(path);
        const QString entry = QStringLiteral("cid:") + (asBuilt ? asBuilt->path : path);
        // A picture used more than once gives a single entry.
        if (!pictures.entries.contains(entry))
            pictures.entries << entry;
    }
    return pictures;
}
