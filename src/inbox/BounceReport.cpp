/*
 * Turns a bounced message into the recipients it reports as failed, each with a severity, a status
 * code, a diagnostic text and the kind of evidence used. FailedRecipientsOf tries three sources in
 * order and stops at the first that applies: the RFC 3464 report read by ParseDeliveryReport, a
 * VERP return address in the To field decoded by DecodeVerpAddress, or the address lines that
 * textFailures finds in the notice part of the plain text. statusIn finds a status code and
 * SeverityOfStatus maps it to Hard or Soft. When a text gives no code, the notice's wording
 * decides.
 */
#include "inbox/BounceReport.h"

#include "core/AddressParts.h"
#include "inbox/MessageClassifier.h"

#include <QRegularExpression>

namespace {

// An address as a report writes it: "rfc822; <joe@x.org>" or "joe@x.org".
QString addressOfField(const QString &value)
{
    QString address = value;
    const qsizetype semicolon = address.indexOf(QLatin1Char(';'));
    // Only the part after the first semicolon is kept, which drops an address-type prefix such as
    // "rfc822". A value without a semicolon is used whole.
    if (semicolon >= 0)
        address = address.mid(semicolon + 1);
    address = address.trimmed();
    if (address.startsWith(QLatin1Char('<')) && address.endsWith(QLatin1Char('>')))
        address = address.mid(1, address.size() - 2).trimmed();
    return address;
}

// The fields of one group of a report, names lower-cased, folded lines joined.
QList<QPair<QString, QString>> fieldsOf(const QStringList &lines)
{
    QList<QPair<QString, QString>> fields;
    for (const QString &line : lines) {
        // A line starting with a blank or tab continues the previous field and is joined to it
        // with one space. Before the first field it is read as an ordinary line.
        if ((line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t'))) && !fields.isEmpty()) {
            fields.last().second += QLatin1Char(' ') + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // Lines with no colon, or with a colon at position 0, have no field name and are dropped.
        if (colon <= 0)
            continue;
        fields.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return fields;
}

// Returns the value of the first field with the given name, or an empty string. The name must be
// lower-case, because fieldsOf lower-cases every field name.
QString fieldValue(const QList<QPair<QString, QString>> &fields, const char *name)
{
    for (const auto &field : fields) {
        if (field.first == QLatin1String(name))
            return field.second;
    }
    return QString();
}

const QRegularExpression &enhancedStatusPattern()
{
    static const QRegularExpression pattern(QStringLiteral("(?<![\\d.])([245])\\.(\\d{1,3})\\.(\\d{1,3})(?![\\d.]*\\d)"));
    return pattern;
}

const QRegularExpression &replyCodePattern()
{
    // Matches a bare three-digit reply of class 4 or 5 under the same boundary rules: "550" in
    // "550 User unknown" matches, "25500" does not.
    static const QRegularExpression pattern(QStringLiteral("(?<![\\d.])([45])\\d\\d(?![\\d.]*\\d)"));
    return pattern;
}

// An enhanced status anywhere in the text wins over a reply code, so "550 5.1.1 unknown" yields
// "5.1.1". Returns the first match of the chosen kind, or an empty string.
QString statusIn(const QString &text)
{
    const QRegularExpressionMatch enhanced = enhancedStatusPattern().match(text);
    if (enhanced.hasMatch())
        return enhanced.captured(0);
    const QRegularExpressionMatch reply = replyCodePattern().match(text);
    return reply.hasMatch() ? reply.captured(0) : QString();
}

// Lines that begin the returned message (or its headers) in a plain-text bounce.
bool startsReturnedMessage(const QString &trimmedLower)
{
    // Header names count as markers too, so a notice line that begins with "From:" or "To:" is
    // taken as the start of the quoted mail.
    static const char *const markers[] = {
        "--- below this line is a copy",  "------ this is a copy of the message", "----- original message",
        "-----original message",          "--- original message",                 "original message follows",
        "----- the following is a copy",        "content-type: message/rfc822",
        "content-type: text/rfc822-headers", "return-path:",                      "received:",
        "message-id:",                    "from:",                                "subject:",
        "date:",                          "to:",
    };
    for (const char *marker : markers) {
        if (trimmedLower.startsWith(QLatin1String(marker)))
            return true;
    }
    return false;
}

// Captures one address made of characters other than blanks, angle brackets, quotes, semicolons
// and commas. It may stand in angle brackets and be followed by a colon and any text, but nothing
// may come before it on the trimmed line.
const QRegularExpression &addressAtLineStart()
{
    // "<joe@x.org>:", "joe@x.org:" or an address alone on its (indented) line.
    static const QRegularExpression pattern(QStringLiteral("^<?([^\\s<>@\"';,]+@[^\\s<>@\"';,]+?)>?(?::.*)?$"));
    return pattern;
}

const QRegularExpression &rcptToPattern()
{
    static const QRegularExpression pattern(QStringLiteral("RCPT TO:\\s*<([^<>\\s]+@[^<>\\s]+)>"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// A failed address with the index of the line it was found on. FailedRecipientsOf uses that index
// to cut out the reason that follows the address.
struct TextFailure {
    QString address;
    qsizetype line;
};

// The addresses a plain-text bounce names as failed: lines that start with the address
// ("<joe@x.org>: host said ...", an indented address alone before the reason), the
// address in "RCPT TO:<...>", and "Final-Recipient:"/"X-Failed-Recipients:" lines.
// Only the notice's own part is read: from the first line that starts the returned
// message, addresses belong to the quoted mail and are never taken.
QList<TextFailure> textFailures(const QStringList &lines, qsizetype &noticeEnd)
{
    QList<TextFailure> found;
    // Drops an address already found, in any case, so the line of its first mention is kept. Also
    // drops any address that IsPlausibleAddress rejects.
    const auto add = [&found](const QString &address, qsizetype line) {
        const QString clean = address.trimmed();
        for (const TextFailure &f : found) {
            if (f.address.compare(clean, Qt::CaseInsensitive) == 0)
                return;
        }
        if (IsPlausibleAddress(clean))
            found.append({clean, line});
    };
    // With no marker line the whole text counts as the notice. noticeEnd is the index of the first
    // line left out of it.
    noticeEnd = lines.size();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = lines[i].trimmed();
        const QString lower = trimmed.toLower();
        if (startsReturnedMessage(lower)) {
            noticeEnd = i;
            break;
        }
        if (lower.startsWith(QLatin1String("final-recipient:")) || lower.startsWith(QLatin1String("original-recipient:"))) {
            add(addressOfField(trimmed.mid(trimmed.indexOf(QLatin1Char(':')) + 1)), i);
            continue;
        }
        if (lower.startsWith(QLatin1String("x-failed-recipients:"))) {
            // X-Failed-Recipients may list several addresses separated by commas; each piece goes
            // through GetAddressPart.
            for (const QString &piece : trimmed.mid(trimmed.indexOf(QLatin1Char(':')) + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
                add(GetAddressPart(piece), i);
            continue;
        }
        const QRegularExpressionMatch rcpt = rcptToPattern().match(trimmed);
        if (rcpt.hasMatch()) {
            add(rcpt.captured(1), i);
            continue;
        }
        const QRegularExpressionMatch atStart = addressAtLineStart().match(trimmed);
        if (atStart.hasMatch())
            add(atStart.captured(1), i);
    }
    return found;
}

bool noticeSaysTemporary(const QString &lowerNotice)
{
    // These are plain substring tests, so the caller must pass text that is already lower-cased.
    for (const char *words : {"temporary", "delayed", "will continue trying", "still trying", "will retry", "not yet been delivered"}) {
        if (lowerNotice.contains(QLatin1String(words)))
            return true;
    }
    return false;
}

bool isOwn(const QString &address, const QStringList &ownAddresses)
{
    for (const QString &own : ownAddresses) {
        if (own.compare(address, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

BounceSeverity SeverityOfStatus(const QString &status)
{
    const QString trimmed = status.trimmed();
    // Only a leading 4 gives Soft. "5.1.1", "550", "2.0.0", an empty string and anything else give
    // Hard.
    return trimmed.startsWith(QLatin1Char('4')) ? BounceSeverity::Soft : BounceSeverity::Hard;
}

QList<FailedRecipient> ParseDeliveryReport(const QString &report)
{
    QList<FailedRecipient> failed;
    QString text = report;
    // CRLF is folded to LF so that a blank line between two CRLFs splits as empty and ends a
    // group.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList group;
    // Each group is one block of fields between blank lines. A group with no recipient field, such
    // as the per-message block, yields nothing.
    const auto takeGroup = [&] {
        const auto fields = fieldsOf(group);
        group.clear();
        QString recipient = fieldValue(fields, "final-recipient");
        if (recipient.isEmpty())
            recipient = fieldValue(fields, "original-recipient");
        const QString address = addressOfField(recipient);
        if (address.isEmpty())
            return;
        const QString action = fieldValue(fields, "action").toLower();
        const QString statusField = fieldValue(fields, "status");
        // Falls back to the first word of the Status field when it holds no code that statusIn
        // recognises; for example, "Status: pending" gives "pending", which then counts as Hard.
        const QString status = statusIn(statusField).isEmpty() ? statusField.section(QLatin1Char(' '), 0, 0) : statusIn(statusField);
        // Successful actions are skipped. When there is no Action field, a 2.x.x status alone
        // marks success.
        if (action.startsWith(QLatin1String("delivered")) || action.startsWith(QLatin1String("relayed"))
            || action.startsWith(QLatin1String("expanded")))
            return;
        if (action.isEmpty() && status.startsWith(QLatin1Char('2')))
            return;
        FailedRecipient recipientFailure;
        recipientFailure.address = address;
        recipientFailure.status = status;
        recipientFailure.diagnostic = fieldValue(fields, "diagnostic-code");
        // Example: Action "delayed" with Status "5.0.0" gives Soft, and Action "failed" with
        // "4.4.7" gives Soft through its status.
        recipientFailure.severity = action.startsWith(QLatin1String("delayed")) ? BounceSeverity::Soft : SeverityOfStatus(status);
        recipientFailure.evidence = BounceEvidence::DeliveryReport;
        // A recipient named in more than one group keeps the data of its first group.
        for (const FailedRecipient &known : failed) {
            if (known.address.compare(address, Qt::CaseInsensitive) == 0)
                return;
        }
        failed.append(recipientFailure);
    };
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty()) {
            takeGroup();
            continue;
        }
        group.append(line);
    }
    takeGroup();
    return failed;
}

QString DecodeVerpAddress(const QString &returnAddress, const QStringList &ownAddresses)
{
    const QString address = GetAddressPart(returnAddress).trimmed();
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    // The first '+' and the last '@' are used. A '+' at position 0 or after the '@' rejects the
    // address.
    const qsizetype plus = address.indexOf(QLatin1Char('+'));
    if (at < 0 || plus < 1 || plus > at)
        return QString();
    const QString base = address.left(plus) + address.mid(at);
    if (!isOwn(base, ownAddresses))
        return QString();
    QString tag = address.mid(plus + 1, at - plus - 1);
    const qsizetype equals = tag.lastIndexOf(QLatin1Char('='));
    if (equals < 1)
        return QString();
    tag[equals] = QLatin1Char('@');
    return IsPlausibleAddress(tag) ? tag : QString();
}

QList<FailedRecipient> FailedRecipientsOf(const NelMessage &message, const QStringList &ownAddresses)
{
    QList<FailedRecipient> result;
    const auto keep = [&](const FailedRecipient &failure) {
        if (!IsPlausibleAddress(failure.address) || isOwn(failure.address, ownAddresses))
            return;
        result.append(failure);
    };
    // A non-empty delivery report decides alone: nothing else is read, even when the report yields
    // no failures.
    if (!message.DeliveryReport.isEmpty()) {
        for (const FailedRecipient &failure : ParseDeliveryReport(message.DeliveryReport))
            keep(failure);
        return result;
    }
    // Only the first To entry that decodes as VERP is used, and its single result is returned at
    // once.
    for (const QString &to : message.MsgTo.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString decoded = DecodeVerpAddress(to, ownAddresses);
        if (!decoded.isEmpty()) {
            FailedRecipient failure;
            failure.address = decoded;
            failure.evidence = BounceEvidence::ReturnPath;
            // The status is searched in the whole message text. The diagnostic is the first 500
            // characters of that text.
            const QString status = statusIn(message.MsgText);
            failure.status = status;
            failure.severity = status.isEmpty() ? (noticeSaysTemporary(message.MsgText.toLower()) ? BounceSeverity::Soft
                                                                                                    : BounceSeverity::Hard)
                                                : SeverityOfStatus(status);
            failure.diagnostic = message.MsgText.left(500);
            keep(failure);
            return result;
        }
    }
    QString text = message.MsgText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    qsizetype noticeEnd = 0;
    const QList<TextFailure> failures = textFailures(lines, noticeEnd);
    const QString notice = lines.mid(0, noticeEnd).join(QLatin1Char('\n'));
    for (qsizetype i = 0; i < failures.size(); ++i) {
        // The reason stands with the address, up to the next failed address.
        const qsizetype last = i + 1 < failures.size() ? failures[i + 1].line : noticeEnd;
        const QString block = lines.mid(failures[i].line, last - failures[i].line).join(QLatin1Char('\n'));
        FailedRecipient failure;
        failure.address = failures[i].address;
        failure.evidence = BounceEvidence::FailedRecipientLine;
        failure.status = statusIn(block);
        failure.diagnostic = block.trimmed().left(500);
        // A code inside the block decides first. Without one, temporary wording anywhere in the
        // notice makes the failure Soft.
        failure.severity = !failure.status.isEmpty()        ? SeverityOfStatus(failure.status)
                         : noticeSaysTemporary(notice.toLower()) ? BounceSeverity::Soft
                                                             : BounceSeverity::Hard;
        keep(failure);
    }
    return result;
}
