/*
 * Writes and reads recipient lists of ';'-ended fields: a header "Email;" followed by field names,
 * then per recipient the address followed by one field per name. writeField escapes each field by
 * kind, through a sink that builds either code-page bytes or a QString. Reading splits at
 * nextSeparator, which passes over a ';' that closes a character reference, and decodes with
 * decodeField. The ';' characters a value or name contains are always escaped, so the only ';'
 * inside a written field belongs to a reference the writer wrote. RecipientLineReader::Next
 * consumes one recipient per call, keeping its position and an error that sticks.
 */
#include "core/RecipientLines.h"

#include "core/HtmlEncoding.h"
#include "core/Windows1252.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// --- References ----------------------------------------------------------------------

// The longest name between "&" and ";" of a reference the program writes: "#1114111".
constexpr qsizetype kLongestReferenceName = 8;

constexpr bool isNameUnit(char16_t u)
{
    // The 'x' of a hex reference is a letter, so it is covered.
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '#';
}

using NamedReference = std::pair<std::u16string_view, char16_t>;

// The names ConvertASCIIToHTMLEncoding writes, sorted for lookup without allocating.
const std::vector<NamedReference> &namedReferences()
{
    // Built once. Example: "&eacute;" is stored as "eacute" with its character, the "&" and ";"
    // cut off by the +1 and -2.
    static const std::vector<NamedReference> table = [] {
        std::vector<NamedReference> t;
        for (char16_t c = 0xA0; c <= 0xFF; ++c) {
            const QStringView reference = Latin1NamedReference(c);   // "&eacute;"
            if (!reference.isEmpty())
                t.emplace_back(std::u16string_view(reinterpret_cast<const char16_t *>(reference.utf16()) + 1,
                                                   std::size_t(reference.size() - 2)),
                               c);
        }
        // Pairs sort by name first, which lower_bound below relies on.
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

// What "&#x80;" to "&#x9F;" stand for: the program writes typographic characters with
// their code page byte.
char16_t windows1252Character(uint byte)
{
    static const QString range = [] {
        QByteArray bytes;
        for (int b = 0x80; b <= 0x9F; ++b)
            bytes += char(b);
        return DecodeWindows1252(bytes);
    }();
    // Precondition: byte lies in 0x80-0x9F.
    return range.at(qsizetype(byte - 0x80)).unicode();
}

constexpr int hexDigit(char16_t u)
{
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The character a reference name (between "&" and ";") stands for, or -1 when it is none
// of the forms the program writes: a Latin-1 name of the conversion table, "#xHH" (bytes
// 0x80-0x9F of the code page, code points otherwise) or "#N". The writer, the splitter and
// the reader all ask here, so they never disagree about where a field ends.
qint32 referenceCharacter(QStringView name)
{
    // Names longer than 8 units are never references, which bounds every lookup.
    if (name.isEmpty() || name.size() > kLongestReferenceName)
        return -1;
    if (name[0] != u'#') {
        const std::u16string_view key(reinterpret_cast<const char16_t *>(name.utf16()), std::size_t(name.size()));
        const auto &table = namedReferences();
        const auto it = std::lower_bound(table.begin(), table.end(), key,
                                         [](const NamedReference &r, std::u16string_view k) { return r.first < k; });
        return it != table.end() && it->first == key ? qint32(it->second) : -1;
    }
    // Only a lower-case 'x' marks hex; "#X41" is read as decimal and fails on the 'X'.
    const bool hex = name.size() > 1 && name[1] == u'x';
    const QStringView digits = name.mid(hex ? 2 : 1);
    // The digit caps (6 hex, 7 decimal) keep the value within qint32 until the range check below.
    if (digits.isEmpty() || digits.size() > (hex ? 6 : 7))
        return -1;
    qint32 value = 0;
    for (const QChar c : digits) {
        const int digit = hex ? hexDigit(c.unicode()) : (c >= u'0' && c <= u'9' ? c.unicode() - '0' : -1);
        if (digit < 0)
            return -1;
        value = value * (hex ? 16 : 10) + digit;
    }
    // "#0" passes and gives NUL, which the writer uses for NUL in values.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return -1;
    // Example: "#x93" maps through the code page, while "#147" stays code point 147.
    if (hex && value >= 0x80 && value <= 0x9F)
        return windows1252Character(uint(value));
    return value;
}

// Whether the ";" at semi closes a reference: scanning back over at most one name.
bool closesReference(QStringView text, qsizetype semi)
{
    qsizetype start = semi;
    // Example: for "&#38;" the scan back collects "#38" and finds '&' before it, so this ';' ends
    // the reference, not the field.
    while (start > 0 && semi - start < kLongestReferenceName && isNameUnit(text[start - 1].unicode()))
        --start;
    // start < semi requires a non-empty name.
    return start > 0 && start < semi && text[start - 1] == u'&' && referenceCharacter(text.mid(start, semi - start)) >= 0;
}

// The next ";" at or after from that closes a field, or -1.
qsizetype nextSeparator(QStringView text, qsizetype from)
{
    for (;;) {
        const qsizetype semi = text.indexOf(u';', from);
        if (semi < 0 || !closesReference(text, semi))
            return semi;
        from = semi + 1;
    }
}

// Whether the text after an "&" up to the field's end would, with the closing ";",
// read as a reference. Units the field drops (an address's "'" and control characters)
// do not part the name.
template <bool address>
bool tailIsReferenceName(const char16_t *from, const char16_t *end)
{
    // A fixed buffer of the longest name; one more name unit means the tail cannot be a reference.
    char16_t name[kLongestReferenceName];
    qsizetype size = 0;
    for (; from != end; ++from) {
        const char16_t u = *from;
        // Address fields drop these units when written, so they cannot separate the name in the
        // output.
        if (address && (u < 0x20 || u == u'\''))
            continue;
        if (size == kLongestReferenceName || !isNameUnit(u))
            return false;
        name[size++] = u;
    }
    // Example: the value "R&eacute" would end as "R&eacute;" and read back as "Ré", so the writer
    // turns its '&' into "&#38;". Reading then finds "&#38;", and the ';' after "eacute" still
    // ends the field.
    return size > 0 && referenceCharacter(QStringView(name, size)) >= 0;
}

void appendCodePoint(QString &out, char32_t c)
{
    // Example: U+1F600 is written as two surrogate units.
    if (c > 0xFFFF) {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    } else {
        out.append(QChar(char16_t(c)));
    }
}

// --- Writing -------------------------------------------------------------------------

enum class Field { Value, Address, Name };

constexpr std::u16string_view kSemicolonEscape = u":semicolon";
constexpr std::u16string_view kLineBreakEscape = u":crlf";

bool startsWith(const char16_t *from, const char16_t *end, std::u16string_view text)
{
    // The length check keeps std::equal inside the field.
    return end - from >= qsizetype(text.size()) && std::equal(text.begin(), text.end(), from);
}

// Where the written text goes: a line already in the code page, or a text.
struct ByteSink
{
    // Builds a line already in the code page. ascii copies 7-bit units as bytes; other encodes a
    // non-ASCII run, first through ConvertASCIIToHTMLEncoding when references is set.
    QByteArray &out;

    void ascii(const char16_t *from, const char16_t *to)
    {
        const qsizetype n = to - from;
        if (n == 0)
            return;
        const qsizetype at = out.size();
        // The line is grown once and the units written in place, without one append per unit.
        out.resize(at + n);
        char *d = out.data() + at;
        while (from != to)
            *d++ = char(*from++);
    }
    void literal(std::string_view text) { out.append(text.data(), qsizetype(text.size())); }
    void other(QStringView run, bool references)
    {
        out += EncodeWindows1252(references ? ConvertASCIIToHTMLEncoding(run.toString()) : run.toString());
    }
};

// The same three writes as ByteSink, but into a QString that stays in UTF-16.
struct TextSink
{
    QString &out;

    void ascii(const char16_t *from, const char16_t *to) { out.append(reinterpret_cast<const QChar *>(from), to - from); }
    void literal(std::string_view text) { out.append(QLatin1String(text.data(), qsizetype(text.size()))); }
    void other(QStringView run, bool references)
    {
        if (references)
            out += ConvertASCIIToHTMLEncoding(run.toString());
        else
            out += run;
    }
};

template <typename Sink>
void appendNumericReference(Sink &sink, uint code)
{
    char digits[16];
    // "&#" plus at most 10 digits plus ";" fits the 16 bytes.
    const int n = std::snprintf(digits, sizeof digits, "&#%u;", code);
    sink.literal(std::string_view(digits, std::size_t(n)));
}

// The ASCII units that may need more than themselves in a field of that kind; the rest,
// nearly every unit of a list, is copied as it is.
template <Field kind>
constexpr std::array<bool, 128> kMayNeedWork = [] {
    // Values keep tab and also escape ':'. Addresses also mark "'", to be dropped. Names mark only
    // control characters, ';' and '&'.
    std::array<bool, 128> t{};
    for (int u = 0; u < 0x20; ++u)
        t[std::size_t(u)] = kind != Field::Value || u != '\t';
    t[';'] = true;
    t['&'] = true;
    t[':'] = kind == Field::Value;
    t['\''] = kind == Field::Address;
    return t;
}();

// Writes the unit at p if it needs more than itself, and returns the position after what
// it took; returns p itself when the unit is copied as it is.
template <Field kind, typename Sink>
const char16_t *writeSpecial(Sink &sink, const char16_t *p, const char16_t *end)
{
    const char16_t u = *p;
    if (u == u'&') {
        // A value ending in "&eacute" would take the closing ";" for its own.
        if (!tailIsReferenceName<kind == Field::Address>(p + 1, end))
            return p;
        sink.literal("&#38;");
        return p + 1;
    }
    if constexpr (kind == Field::Value) {
        if (u == u':') {
            // The value's own ":crlf" is not a line break.
            if (!startsWith(p + 1, end, kSemicolonEscape.substr(1)) && !startsWith(p + 1, end, kLineBreakEscape.substr(1)))
                return p;
            sink.literal("&#58;");
            return p + 1;
        }
        if (u == u';') {
            sink.literal(":semicolon");
            return p + 1;
        }
        if (u == u'\r' || u == u'\n') {
            sink.literal(":crlf");
            // A CRLF pair becomes one ":crlf", and a lone CR or LF one each; reading always gives
            // "\r\n".
            return u == u'\r' && p + 1 != end && p[1] == u'\n' ? p + 2 : p + 1;
        }
        // Example: U+0001 is written "&#1;".
        appendNumericReference(sink, u);   // the other control characters, NUL too
        return p + 1;
    } else if constexpr (kind == Field::Address) {
        // A ';' in an address becomes ','; "'" and control characters write nothing.
        if (u == u';')
            sink.literal(",");
        return p + 1;   // "'" and control characters are dropped
    } else {
        // Example: ';' is written "&#59;" and a line feed "&#10;".
        appendNumericReference(sink, u);   // ";" and control characters
        return p + 1;
    }
}

template <Field kind, typename Sink>
void writeField(Sink &sink, QStringView text)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16());
    const char16_t *const end = p + text.size();
    const char16_t *plain = p;
    // plain marks the start of the run not yet copied. Runs are flushed only when something else
    // must be written, so plain ASCII is copied in bulk.
    while (p != end) {
        const char16_t u = *p;
        if (u >= 0x80) {
            sink.ascii(plain, p);
            const char16_t *runEnd = p;
            while (runEnd != end && *runEnd >= 0x80)
                ++runEnd;
            // A whole non-ASCII run goes to the sink at once, with references only for values.
            sink.other(QStringView(p, runEnd - p), kind == Field::Value);
            p = plain = runEnd;
            continue;
        }
        if (!kMayNeedWork<kind>[u]) {
            ++p;
            continue;
        }
        const char16_t *const at = p;
        sink.ascii(plain, at);
        p = writeSpecial<kind>(sink, at, end);
        // writeSpecial returning its own position means the unit is ordinary after all; it starts
        // the next copy run.
        if (p == at) {   // copied after all
            plain = at;
            ++p;
        } else {
            plain = p;
        }
    }
    sink.ascii(plain, end);
}

template <Field kind>
QString fieldText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    TextSink sink{out};
    writeField<kind>(sink, text);
    return out;
}

// --- Reading -------------------------------------------------------------------------

// One left-to-right pass: what it has written is never read again, so a decoded "&#58;"
// followed by "crlf" stays ":crlf".
template <bool escapes>
QString decodeField(QStringView field)
{
    const auto special = [](QChar c) { return c == u'&' || (escapes && c == u':'); };
    // Fast path: a field with nothing to decode is copied whole.
    qsizetype i = std::find_if(field.begin(), field.end(), special) - field.begin();
    if (i == field.size())
        return field.toString();
    QString out;
    out.reserve(field.size());
    out.append(field.left(i));
    const qsizetype n = field.size();
    while (i < n) {
        const QChar c = field[i];
        if (c == u'&') {
            qsizetype j = i + 1;
            // Collects at most 8 name units, the longest name referenceCharacter accepts.
            while (j < n && j - i <= kLongestReferenceName && isNameUnit(field[j].unicode()))
                ++j;
            // A name not closed by ';', or not recognised, leaves its '&' to be copied literally
            // below.
            if (j < n && field[j] == u';') {
                if (const qint32 character = referenceCharacter(field.mid(i + 1, j - i - 1)); character >= 0) {
                    appendCodePoint(out, char32_t(character));
                    i = j + 1;
                    continue;
                }
            }
        } else if (escapes && c == u':') {
            const QStringView rest = field.mid(i);
            if (rest.startsWith(QStringView(kSemicolonEscape.data(), qsizetype(kSemicolonEscape.size())))) {
                out.append(u';');
                i += qsizetype(kSemicolonEscape.size());
                continue;
            }
            if (rest.startsWith(QStringView(kLineBreakEscape.data(), qsizetype(kLineBreakEscape.size())))) {
                out.append(QLatin1String("\r\n"));
                i += qsizetype(kLineBreakEscape.size());
                continue;
            }
        }
        // After an unrecognised special unit, the text up to the next special unit is copied in
        // one step.
        out.append(c);
        ++i;
        const qsizetype next = std::find_if(field.begin() + i, field.end(), special) - field.begin();
        out.append(field.mid(i, next - i));
        i = next;
    }
    return out;
}

} // namespace

QString RecipientValueText(QStringView value)
{
    return fieldText<Field::Value>(value);
}

QString RecipientAddressText(QStringView checkedAddress)
{
    return fieldText<Field::Address>(checkedAddress);
}

QString RecipientFieldNameText(QStringView fieldName)
{
    return fieldText<Field::Name>(fieldName);
}

// Every field, the last one too, is followed by ';', and no line end is added. Example: address
// "a@b" and value "x;y" give "a@b;x:semicolony;".
QString RecipientLineText(QStringView checkedAddress, const QStringList &values)
{
    QString line;
    TextSink sink{line};
    writeField<Field::Address>(sink, checkedAddress);
    line += u';';
    for (const QString &value : values) {
        writeField<Field::Value>(sink, value);
        line += u';';
    }
    return line;
}

QString RecipientHeaderText(const QStringList &fieldNames)
{
    // The header's first field is always "Email", which SplitTransmitText requires.
    QString line = QStringLiteral("Email;");
    TextSink sink{line};
    for (const QString &name : fieldNames) {
        writeField<Field::Name>(sink, name);
        line += u';';
    }
    return line;
}

void AppendRecipientAddress(QByteArray &line, QStringView checkedAddress)
{
    // Byte lines are built in this order: AppendRecipientAddress, AppendRecipientValue once per
    // field, then EndRecipientLine.
    ByteSink sink{line};
    writeField<Field::Address>(sink, checkedAddress);
    line += ';';
}

void AppendRecipientValue(QByteArray &line, QStringView value)
{
    ByteSink sink{line};
    writeField<Field::Value>(sink, value);
    line += ';';
}

void EndRecipientLine(QByteArray &line)
{
    line += "\r\n";
}

QString DecodeRecipientValue(QStringView field)
{
    return decodeField<true>(field);
}

QString DecodeRecipientAddress(QStringView field)
{
    // Addresses and names are trimmed before decoding and values are not, so blanks in a value
    // survive.
    return decodeField<false>(field.trimmed());
}

QString DecodeRecipientFieldName(QStringView field)
{
    return decodeField<false>(field.trimmed());
}

bool SplitTransmitText(QStringView text, QStringList &fieldNames, QStringView &lines, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    fieldNames.clear();
    // The header is the first line; trimming also removes its '\r'.
    const qsizetype headerEnd = text.indexOf(u'\n');
    const QStringView header = (headerEnd < 0 ? text : text.left(headerEnd)).trimmed();
    qsizetype from = 0;
    qsizetype semi = nextSeparator(header, from);
    const QStringView first = semi < 0 ? header : header.left(semi);
    // The first field must read "Email" in any case.
    if (first.trimmed().compare(u"Email", Qt::CaseInsensitive) != 0)
        return fail(QStringLiteral("The transmit file does not begin with its Email header."));
    while (semi >= 0) {
        from = semi + 1;
        semi = nextSeparator(header, from);
        if (semi >= 0)
            fieldNames.append(DecodeRecipientFieldName(header.mid(from, semi - from)));
    }
    // from == 0 means the header has no ';'. Otherwise text may not follow the last ';'. Example:
    // "Email;First;Last;" gives First and Last, while "Email;First" fails.
    if (from == 0 || from != header.size())
        return fail(QStringLiteral("The transmit file's header is not ended by \";\"."));
    // lines views into text, so text must outlive it.
    lines = headerEnd < 0 ? QStringView() : text.mid(headerEnd + 1);
    return true;
}

RecipientLineReader::Step RecipientLineReader::fail(const QString &why)
{
    m_error = why;
    return Step::Error;
}

RecipientLineReader::Step RecipientLineReader::Next(QString *address, QStringList *values)
{
    // Once an error is set, every later call fails at once.
    if (!m_error.isEmpty())
        return Step::Error;
    if (values) {
        values->clear();
        values->reserve(m_fieldCount);
    }
    bool hasAddress = false;
    // Reads m_fieldCount + 1 fields: the address and one per field name. Lines are not counted:
    // the "\r\n" after the last ';' starts the next address field and is trimmed away when
    // decoded.
    for (qsizetype column = 0; column <= m_fieldCount; ++column) {
        const qsizetype semi = nextSeparator(m_text, m_from);
        if (semi < 0) {
            // The list ends cleanly only at the start of a recipient, when nothing but blanks is
            // left.
            if (column == 0 && m_text.mid(m_from).trimmed().isEmpty())
                return Step::End;
            return fail(QStringLiteral("The recipient list ends inside a recipient (after %1 complete ones).").arg(m_count));
        }
        const QStringView field = m_text.mid(m_from, semi - m_from);
        m_from = semi + 1;
        if (column == 0) {
            hasAddress = !field.trimmed().isEmpty();
            if (address)
                *address = DecodeRecipientAddress(field);
        } else if (values) {
            values->append(DecodeRecipientValue(field));
        }
    }
    // An address field that trims to nothing is an error, and it stays set.
    if (!hasAddress)
        return fail(QStringLiteral("Recipient %1 has no address.").arg(m_count + 1));
    // m_count counts the recipients returned and numbers them in error messages.
    ++m_count;
    return Step::Recipient;
}
