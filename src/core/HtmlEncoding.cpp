#include "core/HtmlEncoding.h"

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
    if (unit < 0xA0)
        return {};
    if (unit <= 0xFF)
        return kLatin1Entities[unit - 0xA0];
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
    out.append(reinterpret_cast<const QChar *>(from), to - from);
}

} // namespace

QStringView Latin1NamedReference(char16_t unit)
{
    if (unit < 0xA0 || unit > 0xFF)
        return {};
    const Reference reference = kLatin1Entities[unit - 0xA0];
    return QStringView(reference.data(), qsizetype(reference.size()));
}

QString ConvertASCIIToHTMLEncoding(const QString &text)
{
    const char16_t *const begin = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const end = begin + text.size();
    const char16_t *p = begin;
    while (p != end && referenceFor(*p).empty())
        ++p;
    if (p == end)
        return text;  // shares the caller's data: most values are plain ASCII

    QString out;
    out.reserve(text.size() + text.size() / 4 + 16);
    const char16_t *unchangedFrom = begin;
    for (; p != end; ++p) {
        const Reference reference = referenceFor(*p);
        if (reference.empty())
            continue;
        appendUnits(out, unchangedFrom, p);
        appendUnits(out, reference.data(), reference.data() + reference.size());
        unchangedFrom = p + 1;
    }
    appendUnits(out, unchangedFrom, end);
    return out;
}
