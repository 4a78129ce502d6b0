/*
 * Converts between message text and HTML character references. Encoding looks up each UTF-16 unit
 * in a Latin-1 named-entity table or a short switch of typographic characters. Decoding and
 * normalizing share one scanner that finds each "&...;" and lets a callback either write a
 * replacement or refuse, in which case the "&" is copied as text. The decoder's name table is
 * built from the same entity table, so names written and names read agree.
 */
#include "core/HtmlEncoding.h"

#include "core/Windows1252.h"

#include <QHash>

#include <array>
#include <string_view>

namespace {

using Reference = std::u16string_view;

// U+00A0-U+00FF by HTML 4 entity name. The empty entries (no-break space, "¡", the soft
// hyphen, "ø") go out as code-page bytes.
constexpr std::array<Reference, 96> kLatin1Entities = {
    u"", u"", u"&cent;", u"&pound;", u"&curren;", u"&yen;", u"&brvbar;", u"&sect;",
    u"&uml;", u"&copy;", u"&ordf;", u"&laquo;", u"&not;", u"", u"&reg;", u"&macr;",
    u"&deg;", u"&plusmn;", u"&sup2;", u"&sup3;", u"&acute;", u"&micro;", u"&para;", u"&middot;",
    u"&cedil;", u"&sup1;", u"&ordm;", u"&raquo;", u"&frac14;", u"&frac12;", u"&frac34;", u"&iquest;",
    u"&Agrave;", u"&Aacute;", u"&Acirc;", u"&Atilde;", u"&Auml;", u"&Aring;", u"&AElig;", u"&Ccedil;",
    u"&Egrave;", u"&Eacute;", u"&Ecirc;", u"&Euml;", u"&Igrave;", u"&Iacute;", u"&Icirc;", u"&Iuml;",
    u"&ETH;", u"&Ntilde;", u"&Ograve;", u"&Oacute;", u"&Ocirc;", u"&Otilde;", u"&Ouml;", u"&times;",
    u"&Oslash;", u"&Ugrave;", u"&Uacute;", u"&Ucirc;", u"&Uuml;", u"&Yacute;", u"&THORN;", u"&szlig;",
    u"&agrave;", u"&aacute;", u"&acirc;", u"&atilde;", u"&auml;", u"&aring;", u"&aelig;", u"&ccedil;",
    u"&egrave;", u"&eacute;", u"&ecirc;", u"&euml;", u"&igrave;", u"&iacute;", u"&icirc;", u"&iuml;",
    u"&eth;", u"&ntilde;", u"&ograve;", u"&oacute;", u"&ocirc;", u"&otilde;", u"&ouml;", u"&divide;",
    u"", u"&ugrave;", u"&uacute;", u"&ucirc;", u"&uuml;", u"&yacute;", u"&thorn;", u"&yuml;",
};

// The reference for one UTF-16 unit; empty when the unit stays as it is. Surrogates and
// every letter of other scripts fall through the first range checks.
inline Reference referenceFor(char16_t unit)
{
    // Units below U+00A0, ASCII included, are never rewritten.
    if (unit < 0xA0)
        return {};
    // Direct index: "é" is U+00E9, slot 0xE9 - 0xA0 = 0x49, which holds "&eacute;".
    if (unit <= 0xFF)
        return kLatin1Entities[unit - 0xA0];
    // Two cheap range checks leave only U+0100-U+02DC and U+2013-U+2122 for the switch, which
    // holds the sixteen mapped characters.
    if (unit > 0x2122 || (unit > 0x02DC && unit < 0x2013))
        return {};
    // The other characters of the code page's 0x80-0x9F range (Š, Œ, Ž, ‚, ‹, ...) stay.
    switch (unit) {
    case 0x0192: return u"&#x83;";
    case 0x02DC: return u"&#x98;";
    case 0x2013: return u"&#x96;";
    case 0x2014: return u"&#x97;";
    case 0x2018: return u"&#x91;";
    case 0x2019: return u"&#x92;";
    case 0x201C: return u"&#x93;";
    case 0x201D: return u"&#x94;";
    case 0x201E: return u"&#x84;";
    case 0x2020: return u"&#x86;";
    case 0x2021: return u"&#x87;";
    case 0x2022: return u"&#x95;";
    case 0x2026: return u"&#x85;";
    case 0x2030: return u"&#x89;";
    case 0x20AC: return u"&#x80;";
    case 0x2122: return u"&#x99;";
    default: return {};
    }
}

void appendUnits(QString &out, const char16_t *from, const char16_t *to)
{
    // QChar and char16_t are both one UTF-16 unit, so the cast copies the run unchanged.
    out.append(reinterpret_cast<const QChar *>(from), to - from);
}

} // namespace

QStringView Latin1NamedReference(char16_t unit)
{
    if (unit < 0xA0 || unit > 0xFF)
        return {};
    const Reference reference = kLatin1Entities[unit - 0xA0];
    // The view points into string literals, so it stays valid for the whole run.
    return QStringView(reference.data(), qsizetype(reference.size()));
}

QString ConvertASCIIToHTMLEncoding(const QString &text)
{
    const char16_t *const begin = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const end = begin + text.size();
    const char16_t *p = begin;
    // The first pass only looks; nothing is allocated while no unit needs a reference.
    while (p != end && referenceFor(*p).empty())
        ++p;
    if (p == end)
        return text;  // shares the caller's data: most values are plain ASCII

    QString out;
    // Extra room because each replaced unit grows into a reference of several units.
    out.reserve(text.size() + text.size() / 4 + 16);
    const char16_t *unchangedFrom = begin;
    for (; p != end; ++p) {
        const Reference reference = referenceFor(*p);
        if (reference.empty())
            continue;
        // Copies the plain run before this unit, then its reference; surrogate halves fall outside
        // both ranges, so pairs are copied whole.
        appendUnits(out, unchangedFrom, p);
        appendUnits(out, reference.data(), reference.data() + reference.size());
        unchangedFrom = p + 1;
    }
    appendUnits(out, unchangedFrom, end);
    return out;
}

namespace {

// The character a code page 1252 byte (0x80-0x9F in references) stands for.
char16_t windows1252Character(uint byte)
{
    // Decodes one byte through the code page and takes its single resulting unit.
    return DecodeWindows1252(QByteArray(1, static_cast<char>(byte))).at(0).unicode();
}

// Every HTML 4 name of U+00A0 to U+00FF: the ones the program writes, and the four it
// sends as code-page bytes instead, which a message can still spell out.
const QHash<QString, char16_t> &latin1Entities()
{
    static const QHash<QString, char16_t> table = [] {
        // These four names are added by hand because their table slots are empty.
        QHash<QString, char16_t> t{{QStringLiteral("nbsp"), u'\u00a0'}, {QStringLiteral("iexcl"), u'\u00a1'},
                                   {QStringLiteral("shy"), u'\u00ad'}, {QStringLiteral("oslash"), u'\u00f8'}};
        for (char16_t c = 0xA0; c <= 0xFF; ++c) {
            // "&" and ";" are stripped, so "&eacute;" is stored under "eacute".
            const QStringView reference = Latin1NamedReference(c);   // "&eacute;"
            if (!reference.isEmpty())
                t.insert(reference.mid(1, reference.size() - 2).toString(), c);
        }
        return t;
    }();
    return table;
}

// The character a numeric reference stands for, or 0 when it names none.
char32_t numericReference(QStringView digits, bool hex)
{
    bool ok = false;
    const uint value = hex ? digits.toUInt(&ok, 16) : digits.toUInt(&ok, 10);
    // Zero, values past U+10FFFF and surrogate code points name no character; empty or non-numeric
    // digits fail the conversion.
    if (!ok || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    // Only hexadecimal 0x80-0x9F is read as a code-page byte, matching what the encoder writes;
    // "&#150;" stays the code point 150.
    if (hex && value >= 0x80 && value <= 0x9F)
        return windows1252Character(value);
    return value;
}

template<typename Emit>
QString rewriteReferences(const QString &text, Emit emit)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype amp = text.indexOf(QLatin1Char('&'), i);
        if (amp < 0) {
            out.append(QStringView(text).mid(i));
            break;
        }
        out.append(QStringView(text).mid(i, amp - i));
        const qsizetype semi = text.indexOf(QLatin1Char(';'), amp + 1);
        // The name between "&" and ";" may be at most nine units. A longer one, a missing ";" or a
        // refusal copies just the "&" and resumes after it, so "&x &eacute;" still decodes its
        // second reference.
        if (semi < 0 || semi - amp > 10 || !emit(QStringView(text).mid(amp + 1, semi - amp - 1), out)) {
            out.append(QLatin1Char('&'));
            i = amp + 1;
            continue;
        }
        i = semi + 1;
    }
    return out;
}

void appendChar(QString &out, char32_t c)
{
    // Code points above U+FFFF take two UTF-16 units, which fromUcs4 produces.
    if (c > 0xFFFF) {
        const char32_t ucs[1] = {c};
        out.append(QString::fromUcs4(ucs, 1));
    } else {
        out.append(QChar(char16_t(c)));
    }
}

} // namespace

QString DecodeCharacterReferences(const QString &text)
{
    // Without "&" nothing can change, so the caller's text is returned shared.
    if (!text.contains(QLatin1Char('&')))
        return text;
    return rewriteReferences(text, [](QStringView name, QString &out) {
        if (name.startsWith(QLatin1Char('#'))) {
            // After "#" an "x" or "X" marks hexadecimal; "&#xE9;" and "&#233;" both give "é".
            const bool hex = name.size() > 1 && (name[1] == QLatin1Char('x') || name[1] == QLatin1Char('X'));
            const char32_t c = numericReference(name.mid(hex ? 2 : 1), hex);
            if (!c)
                return false;
            appendChar(out, c);
            return true;
        }
        // Names are case-sensitive: "Eacute" and "eacute" are different entries.
        const auto it = latin1Entities().constFind(name.toString());
        if (it == latin1Entities().constEnd())
            return false;
        out.append(QChar(*it));
        return true;
    });
}

QString NormalizeHtmlReferences(const QString &html)
{
    if (!html.contains(QLatin1String("&#")))
        return html;
    return rewriteReferences(html, [](QStringView name, QString &out) {
        // Only the exact form "#x" plus two hex digits is touched; "&#x096;" and decimal
        // references are copied unchanged.
        if (name.size() != 4 || name[0] != QLatin1Char('#') || (name[1] != QLatin1Char('x') && name[1] != QLatin1Char('X')))
            return false;
        bool ok = false;
        const uint value = name.mid(2).toUInt(&ok, 16);
        if (!ok || value < 0x80 || value > 0x9F)
            return false;
        // Writes the decimal code point: "&#x96;" becomes "&#8211;", since byte 0x96 is the code
        // page's "–" (U+2013).
        out.append(QStringLiteral("&#%1;").arg(uint(windows1252Character(value))));
        return true;
    });
}

