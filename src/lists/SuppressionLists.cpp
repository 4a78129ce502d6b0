/*
 * Reads and rewrites the per-campaign suppression list files and the shared competitor block list.
 * A list file is decoded from code page 1252, and the items of its lines are joined into one
 * ";"-marked string. That string is either split into a lower-cased set (SuppressionList) for
 * lookups, or into an ordered QStringList for editing, which contentOf joins back before
 * writeContent replaces the file. The public check and edit functions wrap these steps and report
 * failures through ShowMessage with their own error codes, while UpdateSuppressionEntries returns
 * the reason instead. The competitor list holds one plain line per fragment and matches by
 * substring, not by whole entry.
 */
#include "lists/SuppressionLists.h"

#include "lists/InvalidAddressLog.h"

#include "core/ErrorReport.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/Windows1252.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr QChar kEntryMark(';');

// Appended directly after the campaign part, so campaign "Spring" with Bounced gives
// "SpringBounced.txt".
QString fileSuffix(SuppressionKind kind)
{
    switch (kind) {
    case SuppressionKind::Negative: return QStringLiteral("Negative.txt");
    case SuppressionKind::Bounced: return QStringLiteral("Bounced.txt");
    case SuppressionKind::Unverified: return QStringLiteral("Unverified.txt");
    }
    // Reached only for a value outside the three enumerators; the path then ends in the bare
    // campaign part.
    return QString();
}

// An item of a delimited text line: the text between the quotes, or up to the first comma.
QString itemOf(const QString &line)
{
    if (line.startsWith(QLatin1Char('"'))) {
        // With no closing quote, everything after the opening quote is kept.
        const qsizetype close = line.indexOf(QLatin1Char('"'), 1);
        return close < 0 ? line.mid(1) : line.mid(1, close - 1);
    }
    // An unquoted line is cut at its first comma, so "a,b" yields "a"; an empty line yields an
    // empty item and adds nothing to the content.
    const qsizetype comma = line.indexOf(QLatin1Char(','));
    return comma < 0 ? line : line.left(comma);
}

// Keeps the stored order and any duplicates, unlike SuppressionList, so a rewrite changes only
// what the caller removed or appended.
QStringList entriesOf(const QString &content)
{
    QStringList entries;
    for (const QString &entry : content.split(kEntryMark, Qt::SkipEmptyParts))
        entries.append(entry);
    return entries;
}

// Puts the mark before each entry, so {"a", "b"} becomes ";a;b"; an empty list gives an empty
// string, which writeContent stores as a line holding only two quotes.
QString contentOf(const QStringList &entries)
{
    QString content;
    for (const QString &entry : entries)
        content += kEntryMark + entry;
    return content;
}

void reportListError(const QString &text, const QString &description)
{
    ShowMessage(text + QStringLiteral("75 ") + description);
}

// Rewrites a list as one item holding the content; the old file stays until the new one
// is complete.
bool writeContent(const QString &path, const QString &content, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // The whole content becomes one quoted item on one line, which itemOf reads back as the text
    // between the quotes; a failed write makes commit fail, so it is caught there.
    file.write(EncodeWindows1252(QStringLiteral("\"") + content + QStringLiteral("\"\r\n")));
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// A read failure is reported but does not stop the check: Load then yields an empty list, so the
// address counts as not listed.
bool isListed(const QString &address, const QString &campaignName, SuppressionKind kind, const QString &errorText)
{
    bool ok = true;
    const SuppressionList list = SuppressionList::Load(campaignName, kind, &ok);
    if (!ok)
        reportListError(errorText, QFile(SuppressionListPath(campaignName, kind)).errorString());
    return list.Contains(address);
}

// Removes every entry equal to the address, ignoring case.
bool removeFromList(const QString &address, const QString &campaignName, SuppressionKind kind, const QString &listName,
                    const QString &writeErrorCode)
{
    const QString path = SuppressionListPath(campaignName, kind);
    bool ok = true;
    const QString content = ReadSuppressionContent(path, &ok);
    const QString where = QStringLiteral(" while removing address ") + address + QStringLiteral(" from ") + listName
        + QStringLiteral(": ");
    // Stops before any write, so an unreadable list is never replaced by a shortened copy.
    if (!ok) {
        reportListError(QStringLiteral("Error R1") + where, QFile(path).errorString());
        return false;
    }
    QStringList entries = entriesOf(content);
    const qsizetype removed = entries.removeIf([&address](const QString &entry) {
        return entry.compare(address, Qt::CaseInsensitive) == 0;
    });
    // Nothing matched: the file stays untouched and the call still succeeds, so removing an absent
    // address is not an error.
    if (removed == 0)
        return true;
    QString error;
    if (!writeContent(path, contentOf(entries), &error)) {
        reportListError(QStringLiteral("Error ") + writeErrorCode + where, error);
        return false;
    }
    return true;
}

} // namespace

QString CampaignFilePart(const QString &campaignName)
{
    QString part;
    part.reserve(campaignName.size());
    for (const QChar c : campaignName) {
        const bool unsafe = c.unicode() < 32 || c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')
            || c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('"') || c == QLatin1Char('<')
            || c == QLatin1Char('>') || c == QLatin1Char('|');
        part += unsafe ? QLatin1Char('_') : c;
    }
    // Runs after the character pass, left to right without overlap, so "a..b" becomes "a__b" and
    // "..." becomes "__.".
    part.replace(QStringLiteral(".."), QStringLiteral("__"));
    return part;
}

QString SuppressionListPath(const QString &campaignName, SuppressionKind kind)
{
    return DataFolder() + QLatin1Char('/') + CampaignFilePart(campaignName) + fileSuffix(kind);
}

QString ReadSuppressionContent(const QString &path, bool *ok)
{
    if (ok)
        *ok = true;
    QFile file(path);
    // A missing file is an empty list with *ok still true; only an existing file that cannot be
    // opened sets it to false.
    if (!file.exists())
        return QString();
    if (!file.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return QString();
    }
    QString content;
    for (const QString &line : DecodeWindows1252(file.readAll()).split(QLatin1Char('\n'))) {
        QString text = line;
        // Strips the CR of CRLF endings so an unquoted item on the line does not end in "\r".
        if (text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        content += itemOf(text);
    }
    // Characters outside the code page are written as "&#N;" references; their ";" would
    // otherwise split one address into fragments that match nobody.
    return DecodeWindows1252References(content);
}

SuppressionList::SuppressionList(const QString &content)
{
    // Lists run to a hundred thousand entries and more: each is read in place.
    const QStringView all(content);
    // One slot per mark is an upper bound, since skipped empty parts and duplicates add nothing to
    // the set.
    m_entries.reserve(all.count(kEntryMark));
    // Only lower-cased copies are stored, which is why Contains lower-cases its argument before
    // the lookup.
    for (const QStringView entry : all.tokenize(kEntryMark, Qt::SkipEmptyParts))
        m_entries.insert(entry.toString().toLower());
}

SuppressionList SuppressionList::Load(const QString &campaignName, SuppressionKind kind, bool *ok)
{
    // ok passes straight through; on a read failure the list is simply empty.
    return SuppressionList(ReadSuppressionContent(SuppressionListPath(campaignName, kind), ok));
}

bool IsOnNegativeList(const QString &address, const QString &campaignName)
{
    // Each check loads and parses the whole file per call; for many addresses against one list, a
    // SuppressionList loaded once and queried with Contains avoids rereading.
    return isListed(address, campaignName, SuppressionKind::Negative, QStringLiteral("Error R5 while checking negative list: "));
}

bool IsOnBouncedList(const QString &address, const QString &campaignName)
{
    return isListed(address, campaignName, SuppressionKind::Bounced, QStringLiteral("Error R<b5 while checking Bounced list: "));
}

bool IsOnUnverifiedList(const QString &address, const QString &campaignName)
{
    return isListed(address, campaignName, SuppressionKind::Unverified,
                    QStringLiteral("Error R51 while checking verification list: "));
}

// Returns the raw joined content with original letter case, or an empty string for a missing or
// unreadable file, after reporting the latter.
QString ReadNegativeList(const QString &campaignName)
{
    const QString path = SuppressionListPath(campaignName, SuppressionKind::Negative);
    bool ok = true;
    const QString content = ReadSuppressionContent(path, &ok);
    if (!ok)
        reportListError(QStringLiteral("Error R52 while checking negative list: "), QFile(path).errorString());
    return content;
}

QString ReadUnverifiedList(const QString &campaignName)
{
    const QString path = SuppressionListPath(campaignName, SuppressionKind::Unverified);
    bool ok = true;
    const QString content = ReadSuppressionContent(path, &ok);
    if (!ok)
        reportListError(QStringLiteral("Error R52.1 while checking negative list: "), QFile(path).errorString());
    return content;
}

// Appends one new line holding a quoted ";address" item instead of rewriting, so the file is never
// reread and an address already listed is added again; Append also creates a missing file.
bool AddToNegativeList(const QString &address, const QString &campaignName)
{
    QFile file(SuppressionListPath(campaignName, SuppressionKind::Negative));
    // The write is attempted only after a successful open; either failure gives the same report.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)
        || file.write(EncodeWindows1252(QStringLiteral("\";") + address + QStringLiteral("\"\r\n"))) < 0) {
        reportListError(QStringLiteral("Error R3 while adding address ") + address + QStringLiteral(" to negative list: "),
                        file.errorString());
        return false;
    }
    return true;
}

// Unlike AddToNegativeList, reads the list and rewrites it as one line through writeContent, so an
// address already present in any letter case is not added twice.
bool AddToUnverifiedList(const QString &address, const QString &campaignName)
{
    const QString path = SuppressionListPath(campaignName, SuppressionKind::Unverified);
    const QString where = QStringLiteral(" while adding address ") + address + QStringLiteral(" to verification list: ");
    bool ok = true;
    const QString content = ReadSuppressionContent(path, &ok);
    if (!ok) {
        reportListError(QStringLiteral("Error R41") + where, QFile(path).errorString());
        return false;
    }
    // Already listed counts as success and leaves the file untouched.
    if (SuppressionList(content).Contains(address))
        return true;
    QString error;
    if (!writeContent(path, content + kEntryMark + address, &error)) {
        reportListError(QStringLiteral("Error R31") + where, error);
        return false;
    }
    return true;
}

bool UpdateSuppressionEntries(const QString &campaignName, SuppressionKind kind, const QStringList &adds,
                              const QStringList &removes, QString *error)
{
    // No requested change means no read either, so an unreadable file is not an error in that
    // case.
    if (adds.isEmpty() && removes.isEmpty())
        return true;
    const QString path = SuppressionListPath(campaignName, kind);
    bool ok = true;
    const QString content = ReadSuppressionContent(path, &ok);
    if (!ok) {
        *error = QFile(path).errorString();
        return false;
    }
    QSet<QString> removed;
    for (const QString &address : removes)
        removed.insert(address.toLower());
    QStringList entries = entriesOf(content);
    const qsizetype before = entries.size();
    // Removals run against the file's entries first, comparing lower-cased forms.
    entries.removeIf([&removed](const QString &entry) { return removed.contains(entry.toLower()); });
    bool changed = entries.size() != before;
    // Holds the remaining entries plus each add so far, so an address given twice in adds is
    // appended once, in its first spelling.
    QSet<QString> present;
    for (const QString &entry : std::as_const(entries))
        present.insert(entry.toLower());
    for (const QString &address : adds) {
        const QString key = address.toLower();
        if (address.isEmpty() || present.contains(key) || removed.contains(key))
            continue;
        entries.append(address);
        present.insert(key);
        changed = true;
    }
    // The file is rewritten only when something was removed or appended.
    return !changed || writeContent(path, contentOf(entries), error);
}

bool RemoveFromNegativeList(const QString &address, const QString &campaignName)
{
    return removeFromList(address, campaignName, SuppressionKind::Negative, QStringLiteral("negative list"), QStringLiteral("R2"));
}

QString RemoveFromBouncedList(const QString &address, const QString &campaignName)
{
    const bool removed = removeFromList(address, campaignName, SuppressionKind::Bounced, QStringLiteral("negative list"),
                                        QStringLiteral("R2"));
    // removeFromList also returns true when the address was not listed, so the invalid-address log
    // entry is removed in that case too; a read or write failure leaves the log untouched.
    if (removed)
        RemoveBadAddress(address);
    return removed ? QStringLiteral("True") : QStringLiteral("False");
}

bool RemoveFromUnverifiedList(const QString &address, const QString &campaignName)
{
    return removeFromList(address, campaignName, SuppressionKind::Unverified, QStringLiteral("verification list"),
                          QStringLiteral("R21"));
}

QString CompetitorListPath()
{
    // One file for all campaigns, with no campaign part in its name.
    return DataFolder() + QStringLiteral("/BlockedCompetitors.txt");
}

QStringList ReadCompetitorList(bool *ok)
{
    if (ok)
        *ok = true;
    QFile file(CompetitorListPath());
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return {};
    }
    QStringList entries;
    // Lines are kept as written, neither trimmed nor lower-cased; only blank ones are dropped.
    for (QString line : DecodeWindows1252(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // A blank line would otherwise block every address.
        if (!line.trimmed().isEmpty())
            entries.append(line);
    }
    return entries;
}

bool WriteCompetitorList(const QStringList &entries)
{
    QSaveFile file(CompetitorListPath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Drops blank entries as reading does and writes one CRLF line each; the previous file remains
    // when open or commit fails.
    for (const QString &entry : entries)
        if (!entry.trimmed().isEmpty())
            file.write(EncodeWindows1252(entry + QStringLiteral("\r\n")));
    return file.commit();
}

bool IsBlockedBy(const QString &address, const QStringList &entries)
{
    // Lower-cases the entries on every call; a caller checking many addresses can lower-case them
    // once and use IsBlockedByLowerCase.
    QStringList lowerEntries;
    for (const QString &entry : entries)
        lowerEntries << entry.toLower();
    return IsBlockedByLowerCase(address.toLower(), lowerEntries);
}

bool IsBlockedByLowerCase(const QString &lowerCaseAddress, const QStringList &lowerCaseEntries)
{
    return std::any_of(lowerCaseEntries.cbegin(), lowerCaseEntries.cend(),
                       [&lowerCaseAddress](const QString &entry) { return lowerCaseAddress.contains(entry); });
}

bool IsBlocked(const QString &address)
{
    bool ok = true;
    const QStringList entries = ReadCompetitorList(&ok);
    // After a reported read failure the entry list is empty, so the address counts as not blocked.
    if (!ok)
        reportListError(QStringLiteral("Error R<b5 while checking blocked list: "), QFile(CompetitorListPath()).errorString());
    return IsBlockedBy(address, entries);
}
