/*
 * Merges one recipient's values into a message text and an address-list template. PersonaliseText
 * runs ProcessConditionalBlocks first: each block between a begin and an end marker picture is
 * removed or reduced to its content, depending on DoesConditionApply. DoesConditionApply parses
 * the clauses with the tokenizer, tests each one with EvaluateCondition and folds the results left
 * to right. MergePlaceholders then replaces each bracketed name in one pass, writing the value
 * through MergedValueText for the target. MergeMailboxes splits a list at its separators before
 * merging, then rejoins pieces that form one display name. The remaining functions serve editors:
 * they list, rename, build and recognise conditions and markers.
 */
#include "core/Personalisation.h"

#include "core/AddressParts.h"
#include "core/HtmlEncoding.h"
#include "core/StringTokenizer.h"

#include <QDir>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <optional>

namespace {

const QString kConditionStart = QStringLiteral("<!CONDITION:");
const QString kConditionContent = QStringLiteral("&>");
const QString kConditionStop = QStringLiteral("<!END OF CONDITION>");
constexpr QChar kClauseEnd(0x00B2);
constexpr QChar kClausePartSeparator(0x00B1);

// An HTML editor may have written the clause separators as character references.
QString withPlainSeparators(QString condition)
{
    // Both the named and the numeric reference forms are turned back into the plain separator
    // characters before the clauses are split.
    return condition.replace(QLatin1String("&plusmn;"), QString(kClausePartSeparator))
        .replace(QLatin1String("&#177;"), QString(kClausePartSeparator))
        .replace(QLatin1String("&sup2;"), QString(kClauseEnd))
        .replace(QLatin1String("&#178;"), QString(kClauseEnd));
}

QList<ConditionClause> parseClauses(const QString &condition)
{
    return ParseConditionClauses(DecodeCharacterReferences(withPlainSeparators(condition)));
}

// The text a field or the address is known by; nothing when the recipient has neither.
std::optional<QString> fieldText(const MergeValues &values, const QString &name)
{
    // Names match in exact case. A field listed without a value column reads as empty text, so its
    // clause still counts.
    const qsizetype index = values.names.indexOf(name);
    if (index >= 0)
        return index < values.values.size() ? values.values.at(index) : QString();
    // A field named "Email" is found by the lookup above and wins over the recipient's address.
    if (name == QLatin1String("Email"))
        return values.address;
    return std::nullopt;
}

std::optional<double> numberOf(const QString &text)
{
    bool ok = false;
    // The C locale makes "3.5" a number for every user, while "3,5" fails and is compared as text.
    // isfinite also turns away "inf" and "nan".
    const double number = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// The query editor stores "begins with", "contains" and "ends with" as LIKE with "*" at
// the value's end, both ends or start.
bool likeApplies(const QString &field, const QString &value)
{
    // EvaluateCondition passes both texts already lower-cased. Example: "*son" tests
    // "jackson".endsWith("son"). Every "*" is removed, inner ones too, and "*" alone leaves an
    // empty core that contains() always accepts.
    const bool leading = value.startsWith(QLatin1Char('*'));
    const bool trailing = value.endsWith(QLatin1Char('*'));
    const QString core = QString(value).remove(QLatin1Char('*'));
    if (leading && trailing)
        return field.contains(core);
    if (trailing)
        return field.startsWith(core);
    if (leading)
        return field.endsWith(core);
    return field == core;
}

QString withLineFeeds(QString text)
{
    // CRLF is replaced first, so a pair becomes one line feed rather than two.
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

QString htmlEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

// Example: "a\r\nb\tc" gives "a b c". Other control characters and DEL are dropped.
QString headerText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            continue;   // the line feed that follows becomes the one blank
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t'))
            out += QLatin1Char(' ');
        else if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            out += c;
    }
    return out;
}

QRegularExpression markerPattern(const char *picture)
{
    // Matches the whole paragraph around the picture, with any folder before "EStationary" and
    // either separator. Case is ignored, but the attributes must stand in this order and spacing.
    return QRegularExpression(QStringLiteral("<P><img hspace=0 src=\"[^\"]*[\\\\/]EStationary[\\\\/]images[\\\\/]%1\\.gif\" "
                                             "align=baseline border=0></P>")
                                  .arg(QLatin1String(picture)),
                              QRegularExpression::CaseInsensitiveOption);
}

bool holdsAddress(QStringView text)
{
    // A merged text with '@' or '<' is taken to carry an address, which ends a display name.
    return text.contains(QLatin1Char('@')) || text.contains(QLatin1Char('<'));
}

// The position of the next "," or ";" outside quotes and angle brackets, or the end.
qsizetype nextSeparator(const QString &list, qsizetype from)
{
    // A '"' toggles quoting and '<' and '>' track nesting, with a stray '>' ignored. Example: in
    // "\"Doe, J\" <a@b>, c@d" the first comma is skipped and the one after '>' is returned.
    bool quoted = false;
    int angle = 0;
    for (qsizetype i = from; i < list.size(); ++i) {
        const QChar c = list.at(i);
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char('<'))
            ++angle;
        else if (!quoted && c == QLatin1Char('>') && angle > 0)
            --angle;
        else if (!quoted && angle == 0 && (c == QLatin1Char(',') || c == QLatin1Char(';')))
            return i;
    }
    return list.size();
}

AddressTemplate addressTemplateOf(const QString &item)
{
    // Without an angle bracket the whole item is the address and the name is empty.
    if (!item.contains(QLatin1Char('<')))
        return {QString(), item};
    QString name = GetNamePart(item);
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2).replace(QLatin1String("\\\""), QLatin1String("\"")).replace(QLatin1String("\\\\"), QLatin1String("\\"));
    return {name, GetAddressPart(item)};
}

} // namespace

QString MergedValueText(const QString &value, MergeTarget target)
{
    switch (target) {
    case MergeTarget::PlainText:
        return value;
    case MergeTarget::Header:
        return headerText(value);
    case MergeTarget::Html:
        break;
    }
    // Example: "a\r\nb" gives "<p>a</p><p>b</p>", while a single line is only escaped and gets no
    // paragraph tags.
    const QString escaped = htmlEscaped(withLineFeeds(value));
    if (!escaped.contains(QLatin1Char('\n')))
        return escaped;
    return QStringLiteral("<p>") + QString(escaped).replace(QLatin1Char('\n'), QLatin1String("</p><p>")) + QStringLiteral("</p>");
}

QString MergePlaceholders(const QString &text, const MergeValues &values, MergeTarget target)
{
    if (!text.contains(QLatin1Char('[')))
        return text;
    QString out;
    out.reserve(text.size() + 64);
    qsizetype i = 0;
    while (i < text.size()) {
        // A '[' with no ']' after it, or with another '[' before the ']', is copied and scanning
        // resumes just after it. So "[[Name]" gives "[" followed by the value.
        const qsizetype open = text.indexOf(QLatin1Char('['), i);
        if (open < 0) {
            out.append(QStringView(text).mid(i));
            break;
        }
        out.append(QStringView(text).mid(i, open - i));
        const qsizetype close = text.indexOf(QLatin1Char(']'), open + 1);
        const qsizetype nextOpen = text.indexOf(QLatin1Char('['), open + 1);
        std::optional<QString> value;
        if (close >= 0 && (nextOpen < 0 || nextOpen > close)) {
            const QString name = text.mid(open + 1, close - open - 1);
            // Fields are looked up before the named placeholders. The name is taken verbatim,
            // spaces included.
            value = fieldText(values, name);
            if (!value && values.named.contains(name))
                value = values.named.value(name);
        }
        if (value) {
            out.append(MergedValueText(*value, target));
            // Scanning resumes after the ']', so the inserted value is never scanned for
            // placeholders.
            i = close + 1;
        } else {
            out.append(QLatin1Char('['));
            i = open + 1;
        }
    }
    return out;
}

QString PersonaliseText(const QString &text, const MergeValues &values, MergeTarget target)
{
    return MergePlaceholders(ProcessConditionalBlocks(text, values), values, target);
}

QString ProcessConditionalBlocks(const QString &text, const MergeValues &values)
{
    if (!text.contains(QLatin1String("beginconditional"), Qt::CaseInsensitive))
        return text;
    QString current = text;
    for (;;) {
        // The end marker is looked for only after the begin marker, and the block runs from the
        // begin marker's start to the end marker's end.
        const auto [blockStart, beginEnd] = FindConditionalMarker(current, true);
        if (blockStart < 0)
            break;
        const auto [endStart, blockEnd] = FindConditionalMarker(current, false, beginEnd);
        if (endStart < 0)
            break;
        const QString block = current.mid(blockStart, blockEnd - blockStart);
        const qsizetype condition = block.indexOf(kConditionStart);
        const qsizetype content = condition < 0 ? -1 : block.indexOf(kConditionContent, condition);
        // Returns the untouched input, dropping blocks already handled in earlier rounds.
        if (content < 0)
            return text;
        const qsizetype conditionEnd = condition + kConditionStart.size();
        QString kept;
        // When the condition fails, kept stays empty and the block goes entirely, markers
        // included. When it holds, only the text between "&>" and the stop marker stays.
        if (DoesConditionApply(block.mid(conditionEnd, content - conditionEnd), values)) {
            const qsizetype contentStart = content + kConditionContent.size();
            const qsizetype stop = block.indexOf(kConditionStop, contentStart);
            // Without a stop marker the loop ends, but blocks handled earlier stay processed; this
            // differs from the missing-condition case above.
            if (stop < 0)
                break;
            kept = block.mid(contentStart, stop - contentStart);
        }
        // Each round removes one block, so the loop ends.
        current = current.left(blockStart) + kept + current.mid(blockEnd);
    }
    return current;
}

QList<ConditionClause> ParseConditionClauses(const QString &condition)
{
    QList<ConditionClause> clauses;
    StringTokenizer clauseTexts;
    // Example: "|nonex|±City±=±Köln²" gives the conjunction "|nonex|", field "City", operator "="
    // and value "Köln". A clause with fewer parts gets empty texts for the rest.
    clauseTexts.Init(condition, kClauseEnd);
    for (QString text = clauseTexts.GetNext(); !text.isEmpty(); text = clauseTexts.GetNext()) {
        StringTokenizer parts;
        parts.Init(text, kClausePartSeparator);
        ConditionClause clause;
        clause.conjunction = parts.GetNext();
        clause.field = parts.GetNext();
        clause.op = parts.GetNext();
        clause.value = parts.GetNext();
        clauses << clause;
    }
    return clauses;
}

QStringList ConditionTexts(const QString &text)
{
    QStringList conditions;
    // Searching from at + 1 lists every condition in order. Listing stops at the first condition
    // without "&>".
    for (qsizetype at = text.indexOf(kConditionStart); at >= 0; at = text.indexOf(kConditionStart, at + 1)) {
        const qsizetype start = at + kConditionStart.size();
        const qsizetype end = text.indexOf(kConditionContent, start);
        if (end < 0)
            break;
        conditions << text.mid(start, end - start);
    }
    return conditions;
}

QStringList ConditionFieldNames(const QString &condition)
{
    QStringList names;
    for (const ConditionClause &clause : parseClauses(condition))
        names << clause.field;
    return names;
}

QString RenameConditionField(const QString &condition, const QString &from, const QString &to)
{
    // Only the separators are made plain here, so other references stay as written. The output
    // always uses the plain separators.
    QStringList clauses = withPlainSeparators(condition).split(kClauseEnd);
    for (QString &clause : clauses) {
        QStringList parts = clause.split(kClausePartSeparator);
        // The field part is compared trimmed and replaced by the new name without its surrounding
        // blanks.
        if (parts.size() >= 2 && parts[1].trimmed() == from) {
            parts[1] = to;
            clause = parts.join(kClausePartSeparator);
        }
    }
    return clauses.join(kClauseEnd);
}

bool DoesConditionApply(const QString &condition, const MergeValues &values)
{
    // Example: "|nonex|±City±=±Köln²OR±Age±>±30²" with City "Bonn" and Age "41" gives false, then
    // false || true = true. Because result starts false, a first clause with "AND" gives false
    // whatever it tests. Conjunctions must be upper case.
    bool result = false;
    for (const ConditionClause &clause : parseClauses(condition)) {
        const std::optional<QString> text = fieldText(values, clause.field);
        if (!text)
            continue;
        const bool holds = EvaluateCondition(*text, clause.value, clause.op);
        if (clause.conjunction == QLatin1String("AND"))
            result = result && holds;
        else if (clause.conjunction == QLatin1String("OR"))
            result = result || holds;
        else
            result = holds;
    }
    return result;
}

bool EvaluateCondition(const QString &fieldText, const QString &value, const QString &op)
{
    // For these four operators the value is parsed only when the field parsed. Example: "10" > "9"
    // holds as numbers, though as texts "10" sorts before "9".
    const bool ordering = op == QLatin1String("=") || op == QLatin1String("<") || op == QLatin1String(">")
        || op == QLatin1String("NOT");
    if (ordering) {
        const std::optional<double> fieldNumber = numberOf(fieldText);
        const std::optional<double> wantedNumber = fieldNumber ? numberOf(value) : std::nullopt;
        if (fieldNumber && wantedNumber) {
            if (op == QLatin1String("="))
                return *fieldNumber == *wantedNumber;
            if (op == QLatin1String("<"))
                return *fieldNumber < *wantedNumber;
            if (op == QLatin1String(">"))
                return *fieldNumber > *wantedNumber;
            return *fieldNumber != *wantedNumber;
        }
    }
    // Text comparison: "<" and ">" compare UTF-16 code units of the lower-cased texts.
    const QString field = fieldText.toLower();
    const QString wanted = value.toLower();
    if (op == QLatin1String("="))
        return field == wanted;
    if (op == QLatin1String("<"))
        return field < wanted;
    if (op == QLatin1String(">"))
        return field > wanted;
    if (op == QLatin1String("NOT"))
        return field != wanted;
    if (op == QLatin1String("CONTAINS"))
        return field.contains(wanted);
    if (op == QLatin1String("BEGINS WITH"))
        return field.startsWith(wanted);
    if (op == QLatin1String("ENDS WITH"))
        return field.endsWith(wanted);
    // Only LIKE is matched in any case; the other operator names must be upper case, and an
    // unknown operator gives false.
    if (op.compare(QLatin1String("LIKE"), Qt::CaseInsensitive) == 0)
        return likeApplies(field, wanted);
    return false;
}

QString ConditionalMarker(const QString &installationFolder, bool begin)
{
    // Example: folder "/data" gives "/data/EStationary/images/beginconditional.gif", with native
    // separators. FindConditionalMarker accepts the paragraph written here.
    const QString picture = QDir::toNativeSeparators(installationFolder + QStringLiteral("/EStationary/images/")
                                                     + (begin ? QStringLiteral("beginconditional.gif")
                                                              : QStringLiteral("endconditional.gif")));
    return QStringLiteral("<P><img hspace=0 src=\"") + picture + QStringLiteral("\" align=baseline border=0></P>");
}

std::pair<qsizetype, qsizetype> FindConditionalMarker(const QString &text, bool begin, qsizetype from)
{
    // Each pattern is compiled once, on first use.
    static const QRegularExpression beginPattern = markerPattern("beginconditional");
    static const QRegularExpression endPattern = markerPattern("endconditional");
    const QRegularExpressionMatch match = (begin ? beginPattern : endPattern).match(text, from);
    if (!match.hasMatch())
        return {-1, -1};
    return {match.capturedStart(), match.capturedEnd()};
}

bool IsConditionalMarkerPicture(const QString &reference)
{
    // The pattern is anchored at the end and allows one closing quote, so a src value with or
    // without its quote is recognised.
    static const QRegularExpression markerPicture(
        QStringLiteral("[\\\\/]EStationary[\\\\/]images[\\\\/](begin|end)conditional\\.gif\"?$"),
        QRegularExpression::CaseInsensitiveOption);
    return markerPicture.match(reference).hasMatch();
}

QList<AddressTemplate> MergeMailboxes(const QString &list, const MergeValues &values)
{
    // The raw text of a piece, its text merged for a header, and the separator after it (a null
    // char for the last piece).
    struct Piece { QString text, merged; QChar separator; };
    QList<Piece> pieces;
    // The <= bound always makes a last piece, even for an empty list or one ending in a separator.
    // Example: "a, b" gives "a" with ',' and " b" with no separator.
    for (qsizetype from = 0; from <= list.size();) {
        const qsizetype separator = nextSeparator(list, from);
        const QString text = list.mid(from, separator - from);
        // This merge is only used to decide joining; the mailbox is merged again from the raw text
        // below.
        pieces.append({text, PersonaliseText(text, values, MergeTarget::Header), separator < list.size() ? list.at(separator) : QChar()});
        from = separator + 1;
    }
    QList<AddressTemplate> mailboxes;
    QString mailbox, merged;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        mailbox += pieces[i].text;
        merged += pieces[i].merged;
        // A display name may hold the separator: "Doe, John <j@x.org>" is one mailbox.
        const bool nameGoesOn = i + 1 < pieces.size() && !holdsAddress(merged) && pieces[i + 1].merged.contains(QLatin1Char('<'));
        if (nameGoesOn) {
            mailbox += pieces[i].separator;
            merged += pieces[i].separator;
            continue;
        }
        const AddressTemplate parts = addressTemplateOf(mailbox.trimmed());
        // Name and address are merged separately, so a value can fill either one but cannot move
        // text between them.
        AddressTemplate result{PersonaliseText(parts.name, values, MergeTarget::Header).trimmed(),
                               PersonaliseText(parts.address, values, MergeTarget::Header).trimmed()};
        // A placeholder standing for a whole mailbox: "Smith, Bob <bob@x.org>".
        if (result.name.isEmpty() && result.address.contains(QLatin1Char('<')))
            result = addressTemplateOf(result.address);
        // Only the outer quotes go; escapes inside the name stay as written.
        if (result.name.size() >= 2 && result.name.startsWith(QLatin1Char('"')) && result.name.endsWith(QLatin1Char('"')))
            result.name = result.name.mid(1, result.name.size() - 2);
        // Addresses that fail the check are dropped without notice. This includes the empty piece
        // after a trailing separator.
        if (IsMailboxAddress(result.address))
            mailboxes.append(result);
        mailbox.clear();
        merged.clear();
    }
    return mailboxes;
}

bool IsMailboxAddress(const QString &address)
{
    // '@' is absent from both character classes, so exactly one '@' is required, with no spaces
    // and no quoted local part. Length is capped at 254.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9!#$%&'*+/=?^_`{|}~.-]+@[A-Za-z0-9!#$%&'*+/=?^_`{|}~.-]+$"));
    return address.size() <= 254 && re.match(address).hasMatch();
}

QString FormatMailbox(const QString &name, const QString &address)
{
    if (name.isEmpty())
        return address;
    static const QRegularExpression needsQuotes(QStringLiteral("[()<>\\[\\]:;@\\\\,.\"]"));
    QString shown = name;
    if (needsQuotes.match(name).hasMatch())
        shown = QLatin1Char('"') + QString(name).replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""))
            + QLatin1Char('"');
    return shown + QStringLiteral(" <") + address + QLatin1Char('>');
}
