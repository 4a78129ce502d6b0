/*
 * Reads and writes vCard data. ParseVCards first joins folded lines and quoted-printable soft
 * breaks, then walks the BEGIN/END blocks. It hands each content line to parseLine, which splits
 * the name, group and parameters outside double quotes, consumes ENCODING and CHARSET, and stores
 * the value as escaped text or as raw bytes. VCardProperty's text and component accessors unescape
 * on read and escape on write, so values nobody touched go back verbatim. WriteVCards turns each
 * card into 3.0 lines through propertyLine and appendFolded, adding N and FN when missing;
 * SaveVCardFile puts the result on disk through QSaveFile.
 */
#include "mailclients/VCard.h"

#include "core/Windows1252.h"

#include <QSaveFile>
#include <QStringDecoder>

#include <optional>

namespace {

// Key given to a parameter that has no "=" (a bare 2.1 word such as HOME), and the key types()
// collects.
const QString kTypeParameter = QStringLiteral("TYPE");

bool isBinaryProperty(const QString &name)
{
    // Only these names keep base64 content as bytes; a base64 value of any other property is
    // decoded to text.
    return name == QLatin1String("PHOTO") || name == QLatin1String("LOGO") || name == QLatin1String("SOUND")
        || name == QLatin1String("KEY");
}

// The index of the first byte c outside double quotes, or -1.
qsizetype indexOutsideQuotes(const QByteArray &line, char c, qsizetype from = 0)
{
    bool quoted = false;
    // Each double quote toggles the state and quotes cannot be escaped, so in TYPE="a:b":x the
    // colon inside the quotes is skipped and 10 is returned.
    for (qsizetype i = from; i < line.size(); ++i) {
        if (line.at(i) == '"')
            quoted = !quoted;
        else if (!quoted && line.at(i) == c)
            return i;
    }
    return -1;
}

QList<QByteArray> splitOutsideQuotes(const QByteArray &text, char c)
{
    QList<QByteArray> parts;
    qsizetype start = 0;
    // Each separator found ends a part, so n separators give n+1 parts and empty text gives one
    // empty part; quotes stay in the parts for parseLine to strip, so EMAIL;TYPE="a;b" splits into
    // EMAIL and TYPE="a;b".
    for (qsizetype at = indexOutsideQuotes(text, c); at >= 0; at = indexOutsideQuotes(text, c, start)) {
        parts.append(text.mid(start, at - start));
        start = at + 1;
    }
    parts.append(text.mid(start));
    return parts;
}

bool isQuotedPrintableHead(const QByteArray &head)
{
    // Checks the whole head case-blind, so both ENCODING=QUOTED-PRINTABLE and the bare 2.1 form
    // count; used while unfolding to tell a soft line break from a literal "=" ending a value.
    return head.toUpper().contains("QUOTED-PRINTABLE");
}

QByteArray decodeQuotedPrintable(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c != '=') {
            out += c;
            continue;
        }
        // Needs two more bytes after "=" that parse as hex: "=41" becomes the byte 0x41, while an
        // "=" at the end or before non-hex such as "=ZZ" is kept literally.
        if (i + 2 < in.size()) {
            bool ok = false;
            const int byte = in.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += char(byte);
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString decodeText(const QByteArray &bytes, const QString &charset)
{
    // A named charset other than UTF-8 is tried first; an unknown name or a decoding error falls
    // back to Windows-1252 rather than failing the card.
    if (!charset.isEmpty() && charset.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0) {
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid()) {
            const QString text = decoder.decode(bytes);
            if (!decoder.hasError())
                return text;
        }
        return DecodeWindows1252(bytes);
    }
    // No charset, or UTF-8, is decoded as UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    // Older exporters wrote their code page without saying so.
    return utf8.hasError() ? DecodeWindows1252(bytes) : text;
}

QString escapeValue(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // Backslash, comma and semicolon are escaped, a newline becomes the two characters \n, and
        // CR is dropped so CRLF gives one \n; colons are left alone, so "a;b" plus CRLF plus "c"
        // becomes "a\;b\nc".
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': break;
        case ',': out += QLatin1String("\\,"); break;
        case ';': out += QLatin1String("\\;"); break;
        default: out += c;
        }
    }
    return out;
}

QString unescapeValue(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A trailing lone backslash is kept; \n or \N becomes a newline and any other escaped
        // character stands for itself, so \, gives ",".
        if (c != QLatin1Char('\\') || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const QChar next = text.at(++i);
        out += (next == QLatin1Char('n') || next == QLatin1Char('N')) ? QChar(QLatin1Char('\n')) : next;
    }
    return out;
}

// Literal line breaks of a decoded quoted-printable value become the escape 3.0 uses.
QString escapeLineBreaks(QString value)
{
    // CRLF is replaced before bare LF so one break yields one \n; any lone CR left over is then
    // dropped.
    value.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
    value.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    value.remove(QLatin1Char('\r'));
    return value;
}

std::optional<VCardProperty> parseLine(const QByteArray &line)
{
    // A colon at index 0 means an empty name and no colon means no value; both reject the line.
    const qsizetype colon = indexOutsideQuotes(line, ':');
    if (colon <= 0)
        return std::nullopt;
    const QList<QByteArray> head = splitOutsideQuotes(line.left(colon), ';');
    VCardProperty property;
    QString name = QString::fromLatin1(head.first()).trimmed();
    // Only a dot after the first character splits off a group: "item1.EMAIL" gives group item1 and
    // name EMAIL, while ".EMAIL" keeps the dot in the name.
    if (const qsizetype dot = name.lastIndexOf(QLatin1Char('.')); dot > 0) {
        property.group = name.left(dot);
        name = name.mid(dot + 1);
    }
    property.name = name.toUpper();
    if (property.name.isEmpty())
        return std::nullopt;
    QString encoding;
    QString charset;
    for (qsizetype i = 1; i < head.size(); ++i) {
        const QString parameter = QString::fromUtf8(head.at(i)).trimmed();
        if (parameter.isEmpty())
            continue;
        const qsizetype eq = parameter.indexOf(QLatin1Char('='));
        // A parameter without "=" is a bare 2.1 value, stored under TYPE with the whole word as
        // its value.
        QString key = eq < 0 ? kTypeParameter : parameter.left(eq).trimmed().toUpper();
        QString value = eq < 0 ? parameter : parameter.mid(eq + 1).trimmed();
        // Only the surrounding quotes are removed; quotes inside the value stay.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        const QString upper = value.toUpper();
        if (key == QLatin1String("ENCODING")) {
            encoding = upper;
            continue;
        }
        // Bare QUOTED-PRINTABLE or BASE64 words are 2.1 encoding markers, not types.
        if (key == kTypeParameter && (upper == QLatin1String("QUOTED-PRINTABLE") || upper == QLatin1String("BASE64"))) {
            encoding = upper;
            continue;
        }
        // CHARSET and the encoding are consumed and not kept as parameters, because the value is
        // stored already decoded and propertyLine writes UTF-8.
        if (key == QLatin1String("CHARSET")) {
            charset = value;
            continue;
        }
        property.parameters.append({key, value});
    }
    const QByteArray raw = line.mid(colon + 1);
    if (encoding == QLatin1String("QUOTED-PRINTABLE")) {
        // Quoted-printable values can carry real line breaks; these become \n escapes so the value
        // stays in escaped form like any other.
        property.value = escapeLineBreaks(decodeText(decodeQuotedPrintable(raw), charset));
    } else if (encoding == QLatin1String("B") || encoding == QLatin1String("BASE64")) {
        // Both the 3.0 "b" and the 2.1 "BASE64" spelling land here; surrounding white space is
        // trimmed before decoding.
        const QByteArray bytes = QByteArray::fromBase64(raw.trimmed());
        if (isBinaryProperty(property.name)) {
            property.binary = bytes;
            property.isBinary = true;
        } else {
            property.value = escapeLineBreaks(decodeText(bytes, charset));
        }
    } else {
        // A plain value keeps its backslash escapes exactly as written; only the charset is
        // undone.
        property.value = decodeText(raw, charset);
    }
    return property;
}

QByteArray quoteParameter(const QString &value)
{
    const QByteArray bytes = value.toUtf8();
    // A value containing ":", ";" or "," is wrapped in quotes, and any double quote inside becomes
    // a single quote, since indexOutsideQuotes would end the quoted span there; TYPE=WORK,VOICE is
    // written as TYPE="WORK,VOICE".
    if (bytes.contains(':') || bytes.contains(';') || bytes.contains(','))
        return '"' + QByteArray(bytes).replace('"', '\'') + '"';
    return bytes;
}

void appendFolded(QByteArray &out, const QByteArray &line)
{
    qsizetype start = 0;
    // The first line may hold 75 bytes and each continuation 74 after its leading space, so every
    // physical line stays at 75 octets; a 200-byte ASCII line becomes 75, then space plus 74, then
    // space plus 51.
    qsizetype limit = 75;
    while (line.size() - start > limit) {
        // The cut starts at the limit and moves back over UTF-8 continuation bytes; stopping one
        // byte after start keeps every piece non-empty, so the loop always advances.
        qsizetype end = start + limit;
        // Never between the bytes of one UTF-8 character.
        while (end > start + 1 && (uchar(line.at(end)) & 0xC0) == 0x80)
            --end;
        out += line.mid(start, end - start);
        out += "\r\n ";
        start = end;
        limit = 74;
    }
    out += line.mid(start);
    out += "\r\n";
}

QByteArray propertyLine(const VCardProperty &property)
{
    QByteArray line;
    // The group is written back with its dot, so item1.EMAIL comes out as it was read.
    if (!property.group.isEmpty())
        line += property.group.toUtf8() + '.';
    line += property.name.toUtf8();
    for (const auto &[key, value] : property.parameters)
        line += ';' + key.toUtf8() + '=' + quoteParameter(value);
    // Binary values always go out as ENCODING=b in base64; text values go out as the stored
    // escaped text in UTF-8.
    if (property.isBinary)
        line += ";ENCODING=b:" + property.binary.toBase64();
    else
        line += ':' + property.value.toUtf8();
    return line;
}

} // namespace

QString VCardProperty::text() const
{
    return unescapeValue(value);
}

void VCardProperty::setText(const QString &text)
{
    // Stores the escaped form and drops any binary content, so the property is written as text
    // afterwards.
    value = escapeValue(text);
    isBinary = false;
    binary.clear();
}

QStringList VCardProperty::components() const
{
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash skips the next character, so an escaped ";" does not split: "Doe;John\;Jr;;"
        // gives Doe, John;Jr and two empty parts.
        if (value.at(i) == QLatin1Char('\\')) {
            ++i;
        } else if (value.at(i) == QLatin1Char(';')) {
            parts.append(unescapeValue(QStringView(value).mid(start, i - start)));
            start = i + 1;
        }
    }
    parts.append(unescapeValue(QStringView(value).mid(start)));
    return parts;
}

void VCardProperty::setComponents(const QStringList &parts)
{
    QStringList escaped;
    // Each part is escaped on its own before joining, so a ";" inside a part cannot turn into a
    // separator.
    for (const QString &part : parts)
        escaped.append(escapeValue(part));
    value = escaped.join(QLatin1Char(';'));
    isBinary = false;
    binary.clear();
}

QStringList VCardProperty::types() const
{
    QStringList result;
    // Every TYPE parameter is collected and each is split at commas, so TYPE=work,voice plus a
    // bare HOME gives WORK, VOICE and HOME.
    for (const auto &[key, value] : parameters) {
        if (key == kTypeParameter) {
            for (const QString &type : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
                result.append(type.trimmed().toUpper());
        }
    }
    return result;
}

const VCardProperty *VCard::property(const QString &name) const
{
    // A linear scan that returns the first match; later properties of the same name are reached
    // only through properties.
    for (const VCardProperty &p : properties) {
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    }
    return nullptr;
}

VCardProperty *VCard::property(const QString &name)
{
    for (VCardProperty &p : properties) {
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    }
    return nullptr;
}

QString VCard::text(const QString &name) const
{
    const VCardProperty *p = property(name);
    return p ? p->text() : QString();
}

void VCard::setText(const QString &name, const QString &text)
{
    // Empty text removes every property of that name rather than leaving an empty one.
    if (text.isEmpty()) {
        removeAll(name);
        return;
    }
    if (VCardProperty *p = property(name)) {
        // Only the value changes, so the existing group and parameters stay.
        p->setText(text);
        return;
    }
    VCardProperty added;
    // A new property gets the upper-cased name and no group or parameters.
    added.name = name.toUpper();
    added.setText(text);
    properties.append(added);
}

void VCard::removeAll(const QString &name)
{
    // Case-blind, like property(), so "email" also removes EMAIL.
    properties.removeIf([&](const VCardProperty &p) { return p.name.compare(name, Qt::CaseInsensitive) == 0; });
}

QList<VCard> ParseVCards(const QByteArray &data)
{
    // Unfold first: a line starting with white space continues the one before, and a
    // quoted-printable value ending in "=" goes on in the next line.
    QList<QByteArray> lines;
    for (QByteArray physical : data.split('\n')) {
        // CR before LF is removed, so CRLF and LF input unfold the same way.
        if (physical.endsWith('\r'))
            physical.chop(1);
        if (!lines.isEmpty() && (physical.startsWith(' ') || physical.startsWith('\t'))) {
            // Exactly one leading space or tab is dropped; any further white space stays part of
            // the value.
            lines.last() += physical.mid(1);
            continue;
        }
        if (!lines.isEmpty() && lines.last().endsWith('=')) {
            const QByteArray &last = lines.last();
            const qsizetype colon = indexOutsideQuotes(last, ':');
            // The head is checked so that a plain value which happens to end in "=" is not joined
            // with the next line.
            if (colon > 0 && isQuotedPrintableHead(last.left(colon))) {
                lines.last().chop(1);
                lines.last() += physical;
                continue;
            }
        }
        lines.append(physical);
    }

    QList<VCard> cards;
    bool inCard = false;
    // Counts BEGIN:VCARD blocks opened inside a card, so their lines and their END are not taken
    // as the outer card's.
    int nested = 0;
    for (const QByteArray &line : lines) {
        const QByteArray trimmed = line.trimmed().toUpper();
        if (trimmed == "BEGIN:VCARD") {
            if (inCard)
                ++nested;
            else {
                inCard = true;
                cards.append(VCard());
                // Cleared so that a card with no VERSION line reports an empty version instead of
                // the default 3.0.
                cards.last().version.clear();
            }
            continue;
        }
        if (trimmed == "END:VCARD") {
            if (nested > 0)
                --nested;
            else
                inCard = false;
            continue;
        }
        // Lines outside any card, inside a nested block, or blank are skipped; inCard guarantees
        // that cards.last() exists.
        if (!inCard || nested > 0 || line.trimmed().isEmpty())
            continue;
        std::optional<VCardProperty> property = parseLine(line);
        if (!property)
            continue;
        // VERSION is kept apart from properties, so writing the card does not repeat it.
        if (property->name == QLatin1String("VERSION"))
            cards.last().version = property->value.trimmed();
        else
            cards.last().properties.append(std::move(*property));
    }
    return cards;
}

QByteArray WriteVCards(const QList<VCard> &cards)
{
    QByteArray out;
    for (const VCard &card : cards) {
        // Every card is written as 3.0, whatever version it was read with.
        out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
        // The added N and FN go out before the card's own properties and are not stored on the
        // card.
        if (!card.property(QStringLiteral("N"))) {
            VCardProperty n;
            n.name = QStringLiteral("N");
            n.value = QStringLiteral(";;;;");
            appendFolded(out, propertyLine(n));
        }
        if (!card.property(QStringLiteral("FN"))) {
            VCardProperty fn;
            fn.name = QStringLiteral("FN");
            const VCardProperty *n = card.property(QStringLiteral("N"));
            QStringList names;
            if (n) {
                const QStringList parts = n->components();
                // N components are family, given, additional, prefix and suffix; this order writes
                // prefix, given, additional, family, suffix, so N "Doe;John;;Dr.;" gives FN "Dr.
                // John Doe".
                for (int i : {3, 1, 2, 0, 4}) {
                    if (i < parts.size() && !parts.at(i).isEmpty())
                        names.append(parts.at(i));
                }
            }
            // With no non-empty name part, FN is the first EMAIL's text, which is empty when the
            // card has no EMAIL.
            fn.setText(names.isEmpty() ? card.text(QStringLiteral("EMAIL")) : names.join(QLatin1Char(' ')));
            appendFolded(out, propertyLine(fn));
        }
        for (const VCardProperty &property : card.properties)
            appendFolded(out, propertyLine(property));
        out += "END:VCARD\r\n";
    }
    return out;
}

bool SaveVCardFile(const QString &path, const QList<VCard> &cards, QString *error)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit; any failed step
    // reports the file's error string and returns false, leaving the old file in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(WriteVCards(cards)) < 0 || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
