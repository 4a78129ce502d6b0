/*
 * Reads the values a form mailed in and turns them into a list record. A definition stores each
 * item as two entries: key with begin delimiter, and target field with end delimiter. FormItemsOf
 * splits these entries and StoreFormItems joins them again, while ItemsForSample proposes items
 * from a sample mail. searchData picks the XML or the delimited parser by the definition's
 * delimiter, and both fill m_found in item order, so an "&" composite can only use values of items
 * listed before it. Record reads m_found, so searchData must run before Record or PushToAccess,
 * which writes the record through ListMaintenance.
 */
#include "inbox/FormHandler.h"

#include "core/EvalXML.h"
#include "core/Prompts.h"
#include "inbox/ListMaintenance.h"
#include "inbox/MessageClassifier.h"
#include "lists/AddressRules.h"

namespace {

const QString kCr = QStringLiteral("\r");
const QString kCrLf = QStringLiteral("\r\n");

// Splits a stored entry at its first separator; without one the whole entry is the first part.
QPair<QString, QString> splitEntry(const QString &entry, const QString &fallback)
{
    const qsizetype at = entry.indexOf(kFormEntrySeparator);
    if (at < 0)
        return {entry, fallback};
    return {entry.left(at), entry.mid(at + 1)};
}

// Every line break as CR LF, so that the delimiters naming lines find them in any mail.
QString withCrLf(const QString &text)
{
    // CR LF, a lone CR and a lone LF each become one CR LF: "a\nb\r\nc\r" gives "a\r\nb\r\nc\r\n".
    // The reserve allows for one added character in sixteen.
    QString out;
    out.reserve(text.size() + text.size() / 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            out += kCrLf;
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n')) {
            out += kCrLf;
        } else {
            out += c;
        }
    }
    return out;
}

QString resolved(const QString &delimiter, const QString &defaultDelimiter)
{
    // Names are compared trimmed and case-insensitive. Anything that names no delimiter is
    // returned untouched, so a delimiter of one space, being non-empty, stays a space.
    const QString name = delimiter.trimmed();
    // An empty or default delimiter falls back to the definition's delimiter, and to ":" when that
    // is empty too.
    if (delimiter.isEmpty() || name.compare(kDefaultDelimiter, Qt::CaseInsensitive) == 0)
        return defaultDelimiter.isEmpty() ? QStringLiteral(":") : defaultDelimiter;
    if (name.compare(kSpaceDelimiter, Qt::CaseInsensitive) == 0)
        return QStringLiteral(" ");
    if (name.compare(kTabDelimiter, Qt::CaseInsensitive) == 0)
        return QStringLiteral("\t");
    // End-of-line and empty-line names come back as the constants themselves, which callers
    // compare against to choose how to search.
    if (name.compare(kEndOfLine, Qt::CaseInsensitive) == 0)
        return kEndOfLine;
    if (name.compare(kEmptyLine, Qt::CaseInsensitive) == 0)
        return kEmptyLine;
    return delimiter;
}

QString withoutLineBreaks(QString text)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\t'));
    return text;
}

// A value as it goes into the list: a mail program's "SMTP:" prefix is dropped and a
// form's yes becomes true.
QString storedValue(const QString &value)
{
    QString v = value.trimmed();
    if (v.startsWith(QLatin1String("SMTP:"), Qt::CaseInsensitive))
        v = v.mid(5).trimmed();
    // A "yes" in any case is stored as "true". Any other text, "no" included, is kept as written.
    if (v.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0)
        v = QStringLiteral("true");
    return v;
}

} // namespace

QList<FormHandlerItem> FormItemsOf(const FormHandlerDefinition &definition)
{
    QList<FormHandlerItem> items;
    // Keys and variables pair up by index, and entries past the shorter list are dropped. A key
    // without a separator gets kDefaultDelimiter as its begin, and a variable without one gets
    // kEndOfLine as its end.
    const qsizetype count = qMin(definition.theKeys.size(), definition.theVariables.size());
    for (qsizetype i = 0; i < count; ++i) {
        FormHandlerItem item;
        std::tie(item.LookFor, item.BeginDelimiter) = splitEntry(definition.theKeys.at(i), kDefaultDelimiter);
        std::tie(item.TargetField, item.EndDelimiter) = splitEntry(definition.theVariables.at(i), kEndOfLine);
        items.append(item);
    }
    return items;
}

void StoreFormItems(FormHandlerDefinition &definition, const QList<FormHandlerItem> &items)
{
    // Both lists are rebuilt from scratch, in the layout FormItemsOf reads back.
    definition.theKeys.clear();
    definition.theVariables.clear();
    for (const FormHandlerItem &item : items) {
        definition.theKeys.append(item.LookFor + kFormEntrySeparator + item.BeginDelimiter);
        definition.theVariables.append(item.TargetField + kFormEntrySeparator + item.EndDelimiter);
    }
}

bool IsXmlReceipt(const QString &sample)
{
    return sample.contains(QLatin1String("<XML>"), Qt::CaseInsensitive);
}

QStringList GetListOfFields(const QString &sample, const QString &delimiter)
{
    QStringList labels;
    const QString mark = delimiter.isEmpty() ? QStringLiteral(":") : delimiter;
    // Lines are cut at CR after normalising, so each line but the first begins with LF, which
    // withoutLineBreaks strips from the label. "Name: x" on one line and "City: y" on the next
    // give "Name" and "City". A line without the mark gives nothing.
    for (const QString &line : withCrLf(sample).split(kCr, Qt::SkipEmptyParts)) {
        const qsizetype at = line.indexOf(mark);
        if (at < 0)
            continue;
        const QString label = withoutLineBreaks(line.left(at)).trimmed();
        if (!label.isEmpty())
            labels.append(label);
    }
    return labels;
}

QStringList XmlElementNames(const QString &sample)
{
    QStringList names;
    const qsizetype first = sample.indexOf(QLatin1Char('<'));
    const qsizetype last = sample.lastIndexOf(QLatin1Char('>'));
    QList<XmlPairs> groups;
    // With no bracket pair, or an XML text the parser rejects, no names are returned.
    if (first < 0 || last <= first || !EvalXML::evalXMLString(sample.mid(first, last - first + 1), groups))
        return names;
    // Each name is kept once, in the order it is first met across all groups.
    for (const XmlPairs &group : groups) {
        for (const XmlPair &pair : group) {
            // Elements that only hold others carry no value of their own.
            if (pair.value != QLatin1String("STRUCTURE") && !names.contains(pair.name))
                names.append(pair.name);
        }
    }
    return names;
}

QList<FormHandlerItem> ItemsForSample(const QString &sample, const QString &delimiter, const QStringList &columns)
{
    QList<FormHandlerItem> items;
    const QStringList labels = IsXmlReceipt(sample) ? XmlElementNames(sample) : GetListOfFields(sample, delimiter);
    for (const QString &label : labels) {
        FormHandlerItem item;
        item.LookFor = label;
        // "First Name" on a form fills the column FirstName.
        QString bareLabel = label;
        bareLabel.remove(QLatin1Char(' '));
        // The first column that matches, with spaces removed and case ignored, wins. A label with
        // no match gets an empty TargetField, so nothing found for it reaches the record.
        for (const QString &column : columns) {
            QString bare = column;
            bare.remove(QLatin1Char(' '));
            if (bare.compare(bareLabel, Qt::CaseInsensitive) == 0) {
                item.TargetField = column;
                break;
            }
        }
        items.append(item);
    }
    return items;
}

QList<FormHandlerItem> FormHandler::workingItems() const
{
    // Items set in memory take precedence; otherwise the stored definition is split afresh on each
    // call.
    return Items.isEmpty() ? FormItemsOf(FormHandlerDef) : Items;
}

QString FormHandler::specialValue(const QString &token, bool *isSpecial) const
{
    // Tokens match after trimming and ignoring case. isSpecial must point to a flag, and it tells
    // whether the token was one of the six.
    const QString t = token.trimmed().toLower();
    *isSpecial = true;
    if (t == QLatin1String("<*emailgetdate*>"))
        return now().date().toString(Qt::ISODate);
    if (t == QLatin1String("<*emailgettime*>"))
        return now().time().toString(QStringLiteral("HH:mm:ss"));
    if (t == QLatin1String("<*emailgetsubject*>"))
        return Message.MsgSubject;
    if (t == QLatin1String("<*emailgettext*>"))
        return Message.MsgText;
    if (t == QLatin1String("<*emailgetsendername*>"))
        return Message.MsgOrigName;
    if (t == QLatin1String("<*emailgetsenderaddress*>")) {
        QString address = Message.MsgOrigAddress.trimmed();
        if (address.startsWith(QLatin1String("SMTP:"), Qt::CaseInsensitive))
            address = address.mid(5);
        return address;
    }
    *isSpecial = false;
    return QString();
}

QString FormHandler::compositeValue(const QString &lookFor) const
{
    // Pieces after the leading "&": quoted literals, or the columns of values found so far.
    QString result;
    // The leading "&" is dropped and the rest is split at each "&". With fields First and Last
    // found as A and B, "&First&' and '&Last" gives "A and B".
    const QStringList pieces = lookFor.trimmed().mid(1).split(QLatin1Char('&'));
    for (const QString &raw : pieces) {
        const QString piece = raw.trimmed();
        if (piece.isEmpty())
            continue;
        // A quote counts only as the piece's very first character, so a space before it makes the
        // piece a field name. A literal loses its closing quote only if it has one.
        if (raw.startsWith(QLatin1Char('\''))) {
            result += raw.size() >= 2 && raw.endsWith(QLatin1Char('\'')) ? raw.mid(1, raw.size() - 2) : raw.mid(1);
            continue;
        }
        QString value;
        // The latest value found for a matching target field is used. Items not yet processed have
        // no value, and a field with no value or an empty one adds nothing.
        for (auto it = m_found.crbegin(); it != m_found.crend(); ++it) {
            if (it->targetField.trimmed().compare(piece, Qt::CaseInsensitive) == 0) {
                value = it->value;
                break;
            }
        }
        if (value.isEmpty())
            continue;
        // A field joins what came before with one space, unless a literal already gave it.
        if (!result.isEmpty() && !result.back().isSpace())
            result += QLatin1Char(' ');
        result += value;
    }
    // The trim also drops spaces that literals put at either end.
    return result.trimmed();
}

bool FormHandler::searchData()
{
    // Both lists start empty on each call, so results from an earlier message do not carry over.
    m_found.clear();
    m_tried.clear();
    const QList<FormHandlerItem> items = workingItems();
    // The return value only tells whether any item has both a key and a target field. The parser
    // runs either way, and finding nothing is not a failure.
    bool usable = false;
    for (const FormHandlerItem &item : items) {
        if (!item.LookFor.trimmed().isEmpty() && !item.TargetField.trimmed().isEmpty())
            usable = true;
    }
    if (FormHandlerDef.Delimiter.trimmed().compare(kXmlReceipt, Qt::CaseInsensitive) == 0)
        parseXml(items);
    else
        parseDelimited(items);
    return usable;
}

void FormHandler::parseDelimited(const QList<FormHandlerItem> &items)
{
    // Framing the text with CR lets a label on the first line match a pattern with a leading CR,
    // and lets a value on the last line meet a line end. Searches run on the lowercase copy, and
    // their positions cut the value from the original text.
    const QString text = kCr + withCrLf(Message.MsgText) + kCr;
    const QString lower = text.toLower();
    for (int position = 0; position < items.size(); ++position) {
        const FormHandlerItem &item = items.at(position);
        const QString lookFor = item.LookFor.trimmed();
        if (lookFor.isEmpty() || item.TargetField.trimmed().isEmpty())
            continue;
        // Special tokens and "&" composites take no part in the search; they are recorded as found
        // at this item's place.
        bool special = false;
        QString value = specialValue(lookFor, &special);
        if (!special && lookFor.startsWith(QLatin1Char('&'))) {
            value = compositeValue(lookFor);
            special = true;
        }
        if (special) {
            m_found.append({position, item.TargetField.trimmed(), value});
            continue;
        }
        m_tried.append(lookFor);
        const QString key = lookFor.toLower();
        QString begin = resolved(item.BeginDelimiter, FormHandlerDef.Delimiter);
        // An end-of-line begin delimiter means the value starts on the next line; an empty-line
        // one means it starts after a blank line.
        if (begin == kEndOfLine)
            begin = kCrLf;
        else if (begin == kEmptyLine)
            begin = kCrLf + kCrLf;
        const QString beginLower = begin.toLower();
        // Patterns are tried in this order, and the first one with any hit after from is taken,
        // not the earliest hit among them all. The last pattern, the key directly followed by the
        // delimiter, catches a label with no character before it.
        const QStringList patterns = {
            QLatin1Char('\n') + key + QLatin1Char(' '), kCr + key + QLatin1Char(' '), QLatin1Char(' ') + key + QLatin1Char(' '),
            QLatin1Char('\n') + key + beginLower, QLatin1Char(' ') + key + beginLower, QLatin1Char('\t') + key + beginLower,
            QLatin1Char('\t') + key + QLatin1Char(' ') + beginLower, QLatin1Char('>') + key + QLatin1Char(' ') + beginLower,
            QStringLiteral("> ") + key + QLatin1Char(' ') + beginLower, key + beginLower,
        };
        qsizetype from = 0;
        qsizetype valueStart = -1;
        while (from < lower.size()) {
            qsizetype c = -1;
            for (const QString &pattern : patterns) {
                c = lower.indexOf(pattern, from);
                if (c >= 0)
                    break;
            }
            if (c < 0)
                break;
            const qsizetype d = lower.indexOf(beginLower, qMax(c, c + key.size() - 1));
            if (d < 0)
                break;
            // The label must be all that stands before the delimiter, save one leading character.
            const QString label = withoutLineBreaks(lower.mid(c, d - c)).trimmed();
            if (label == key || withoutLineBreaks(lower.mid(c + 1, d - c - 1)).trimmed() == key) {
                valueStart = d + begin.size();
                break;
            }
            // A hit that fails the label test moves the search one character on and tries every
            // pattern again.
            from = c + 1;
        }
        if (valueStart < 0)
            continue;
        // An empty end delimiter means the value runs to the line's end.
        const QString end = resolved(item.EndDelimiter.isEmpty() ? kEndOfLine : item.EndDelimiter, FormHandlerDef.Delimiter);
        qsizetype valueEnd = -1;
        // At end of line the value stops at the first CR or LF. At an empty line it may span
        // several lines, up to the first CR LF CR LF. Any other end is found ignoring case.
        if (end == kEndOfLine) {
            for (qsizetype i = valueStart; i < text.size(); ++i) {
                if (text.at(i) == QLatin1Char('\r') || text.at(i) == QLatin1Char('\n')) {
                    valueEnd = i;
                    break;
                }
            }
        } else if (end == kEmptyLine) {
            valueEnd = text.indexOf(kCrLf + kCrLf, valueStart);
        } else {
            valueEnd = lower.indexOf(end.toLower(), valueStart);
        }
        // With no end found, the value runs to the text's end, and the trim removes the framing
        // CR.
        if (valueEnd < 0)
            valueEnd = text.size();
        m_found.append({position, item.TargetField.trimmed(), text.mid(valueStart, valueEnd - valueStart).trimmed()});
    }
}

void FormHandler::parseXml(const QList<FormHandlerItem> &items)
{
    // A receipt may stand inside other text: the document is what lies between its first
    // and its last angle bracket.
    const QString &body = Message.MsgText;
    const qsizetype first = body.indexOf(QLatin1Char('<'));
    const qsizetype last = body.lastIndexOf(QLatin1Char('>'));
    QList<XmlPairs> groups;
    // Without a bracket pair, groups stay empty, so only special and composite items get values.
    if (first >= 0 && last > first)
        EvalXML::evalXMLString(body.mid(first, last - first + 1), groups);
    for (int position = 0; position < items.size(); ++position) {
        const FormHandlerItem &item = items.at(position);
        // The stored key carries the begin delimiter too; an element is named by the label alone.
        const QString lookFor = item.LookFor.trimmed();
        if (lookFor.isEmpty())
            continue;
        // Unlike the delimited parser, this one lists every non-empty key in m_tried, special ones
        // too, and looks up items without a target field; Record drops those.
        m_tried.append(lookFor);
        bool special = false;
        QString value = specialValue(lookFor, &special);
        if (!special && lookFor.startsWith(QLatin1Char('&'))) {
            value = compositeValue(lookFor);
            special = true;
        }
        if (!special) {
            bool found = false;
            // The exact name first; a form that changed the case of its names still fills the list.
            for (const Qt::CaseSensitivity sensitivity : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
                // Groups are searched in order and the first match wins. An element found empty
                // still counts as found.
                for (const XmlPairs &group : groups) {
                    for (const XmlPair &pair : group) {
                        if (pair.name.compare(lookFor, sensitivity) == 0 && pair.value != QLatin1String("STRUCTURE")) {
                            value = pair.value;
                            found = true;
                            break;
                        }
                    }
                    if (found)
                        break;
                }
                if (found)
                    break;
            }
            if (!found)
                continue;
        }
        m_found.append({position, item.TargetField.trimmed(), value.trimmed()});
    }
}

FormRecord FormHandler::Record() const
{
    FormRecord record;
    // Without a campaign, no field is taken as the address, so every value goes into values and
    // the record has no address.
    const QString addressField = Campaign ? Campaign->FollowUpAddress.trimmed() : QString();
    for (const Found &found : m_found) {
        if (found.targetField.isEmpty())
            continue;
        const QString value = storedValue(found.value);
        const bool isAddress = !addressField.isEmpty() && found.targetField.compare(addressField, Qt::CaseInsensitive) == 0;
        // Only the first value found for the address field counts; later ones are dropped.
        if (isAddress) {
            if (record.address.isEmpty())
                record.address = value;
            continue;
        }
        record.values.insert(found.targetField, value);
    }
    // An address that cannot stand in the list stores no record at all.
    if (!record.address.isEmpty() && !IsSubscribableAddress(record.address))
        record.address.clear();
    // A valid address is put back among the values under the campaign's address field name.
    if (!record.address.isEmpty())
        record.values.insert(addressField, record.address);
    return record;
}

bool FormHandler::PushToAccess()
{
    // Cleared first, so after any failure, or for a record without an address, it stays empty.
    m_storedAddress.clear();
    if (!Campaign || !ListTable::IsReachable(*Campaign))
        return false;
    const FormRecord record = Record();
    // A mail without a usable address stores nothing but is not an error.
    if (record.address.isEmpty())
        return true;
    ListMaintenance maintenance;
    // The record is only queued here and written by Apply. Its errors are joined one per line into
    // the message shown.
    maintenance.AddFormRecord(*Campaign, record.address, record.values, Campaign->HandleDuplicateMode);
    QStringList errors;
    if (!maintenance.Apply(&errors)) {
        ShowMessage(QStringLiteral("9503: Error 0: ") + errors.join(QLatin1Char('\n')) + QStringLiteral("\n\r Process stopped."),
                    PromptIcon::Critical);
        return false;
    }
    m_storedAddress = record.address;
    // Changed is set only after a successful write.
    Campaign->Changed = true;
    return true;
}
