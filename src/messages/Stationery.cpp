/*
 * Finds stationery HTML files in the data folder, reads them with CR LF line ends and merges them.
 * The merge fills the sender placeholders, then the logo and signature pictures from
 * CompanySetting, and last the message slot. WrapInStationery is the sending path and passes a
 * subject. MergeStationeryForEditor passes none, matches only quoted picture names and puts a
 * prompt line in the slot. InstallStationeryLibrary copies the shipped resources without
 * overwriting.
 */
#include "messages/Stationery.h"

#include "messages/MessageFiles.h"
#include "messages/SenderPlaceholders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace {

// The slot is filled after every placeholder and picture, so text in the message body is never
// itself replaced.
const QString kMessageSlot = QStringLiteral("[TheMessageTextWillBePlacedHere]");

// The logo and the signature picture: the setting's path in place of the picture's name,
// or the picture tag removed when the setting is empty. The editor replaces only the
// quoted name, so that words merely ending in the name stay.
QString applyPicture(QString text, const QString &settingKey, const QString &picture, bool quotedOnly)
{
    const QString path = CompanySetting(settingKey);
    // With the setting empty, only the exact form <img src="logo.gif"> (or the signature's) is
    // removed; a tag written any other way stays.
    if (path.isEmpty())
        return text.remove(QStringLiteral("<img src=\"") + picture + QStringLiteral("\">"));
    if (quotedOnly)
        return text.replace(QLatin1Char('"') + picture + QLatin1Char('"'), QLatin1Char('"') + path + QLatin1Char('"'));
    // Unquoted mode replaces every occurrence, so "mylogo.gif" becomes "my" followed by the logo
    // path.
    return text.replace(picture, path);
}

QString applyPictures(const QString &text, bool quotedOnly)
{
    // The logo is applied first and then the signature picture, each under its own setting.
    return applyPicture(applyPicture(text, QStringLiteral("CompanyLogo"), QStringLiteral("logo.gif"), quotedOnly),
                        QStringLiteral("CompanySig"), QStringLiteral("signature.gif"), quotedOnly);
}

} // namespace

bool NamesStationery(const QString &stationery)
{
    // Text of white space alone names no stationery; kNoStationery must match exactly, letter case
    // included.
    return !stationery.trimmed().isEmpty() && stationery != kNoStationery;
}

QString StationeryFolder()
{
    return InstallationFile(QStringLiteral("EStationary"));
}

QString StationeryFile(const QString &name)
{
    return InstallationFile(QStringLiteral("EStationary/") + name + QStringLiteral(".html"));
}

QStringList StationeryNames()
{
    QStringList names;
    // Sorted by name; chopped(5) then removes the five characters of ".html".
    const QStringList files = QDir(StationeryFolder()).entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
    for (const QString &file : files)
        names << file.chopped(5);
    return names;
}

std::optional<QString> ReadStationery(const QString &name)
{
    bool ok = false;
    const QString content = ReadTextFile(StationeryFile(name), &ok);
    if (!ok)
        return std::nullopt;
    // Splitting on LF, dropping one empty trailing piece and stripping CR makes "a\nb\r\n" and
    // "a\r\nb" both read as "a\r\nb\r\n"; an empty file reads as the empty text.
    QStringList lines = content.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QString text;
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        text += line + QStringLiteral("\r\n");
    }
    return text;
}

QString WrapInStationery(const QString &stationery, const QString &body, const FollowUpList *campaign,
                         const QString &subject)
{
    // The subject is passed by address, so the subject placeholder is replaced even when the
    // subject is empty.
    const QString filled = applyPictures(ReplaceStationeryPlaceholders(stationery, campaign, &subject), false);
    return QString(filled).replace(kMessageSlot, body);
}

QString MergeStationeryForEditor(const QString &html, const FollowUpList *campaign)
{
    const QString filled = applyPictures(ReplaceStationeryPlaceholders(html, campaign, nullptr), true);
    return QString(filled).replace(kMessageSlot, QStringLiteral("Type your message text here"));
}

bool InstallStationeryLibrary()
{
    // Registers the "stationery" resource before ":/stationery" is listed.
    Q_INIT_RESOURCE(stationery);
    bool complete = true;
    QDirIterator shipped(QStringLiteral(":/stationery"), QDir::Files, QDirIterator::Subdirectories);
    while (shipped.hasNext()) {
        const QString source = shipped.next();
        // mid(12) drops ":/stationery" but keeps its following slash, so
        // ":/stationery/images/x.gif" goes to "EStationary/images/x.gif".
        const QString target = InstallationFile(QStringLiteral("EStationary") + source.mid(12));
        if (QFile::exists(target))
            continue;
        // A failed copy marks the result incomplete, but the remaining files are still copied.
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target)) {
            complete = false;
            continue;
        }
        // Copies of resources are read-only; the user edits and replaces stationery.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    return complete;
}
