/*
 * Converts between code page 1252 bytes and Qt text, writing a decimal character reference for any
 * character the page lacks, and turns such references back into characters. Decoding looks up only
 * 0x80-0x9F in the table; every other byte is its own code point. Encoding goes through
 * Windows1252ByteOf, which reverses that table by linear search. DecodeWindows1252References
 * accepts only references the encoder could have written, so encoding followed by decoding the
 * bytes and then the references gives back the original text.
 */
#include "core/Windows1252.h"

#include <array>

namespace {

// 0x80-0x9F are the only bytes that differ from ISO 8859-1; undefined ones keep the
// control character of their own number.
constexpr std::array<char16_t, 32> kHighControlRange = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Stands in for a lone surrogate, which therefore is written as "&#65533;".
constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point is written in decimal: U+1F600 becomes "&#128512;".
void appendReference(QByteArray &out, char32_t codePoint)
{
    out += "&#";
    out += QByteArray::number(uint(codePoint));
    out += ';';
}

} // namespace

QString DecodeWindows1252(const QByteArray &bytes)
{
    // There is exactly one character per byte, so the size is known up front and the loop writes
    // every slot.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char byte : bytes) {
        // The cast is needed because char may be signed, in which case byte 0xE9 would read as
        // negative.
        const auto value = static_cast<unsigned char>(byte);
        *out++ = (value >= 0x80 && value <= 0x9F) ? QChar(kHighControlRange[value - 0x80]) : QChar(value);
    }
    return text;
}

int Windows1252ByteOf(char32_t character)
{
    // 0x00-0x7F and 0xA0-0xFF map to themselves, so U+00E9 gives 0xE9. Code points 0x80-0x9F go to
    // the table search: U+0081 finds byte 0x81, but U+0080 is not in the table and gives -1.
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF))
        return int(character);
    for (std::size_t i = 0; i < kHighControlRange.size(); ++i) {
        if (kHighControlRange[i] == character)
            return int(0x80 + i);
    }
    return -1;
}

QByteArray EncodeWindows1252(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    const char16_t *data = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = data[i];
        // ASCII is copied straight, skipping the surrogate and table work.
        if (unit < 0x80) {
            out += char(unit);
            continue;
        }
        char32_t codePoint = unit;
        // A valid pair is combined and i steps past the low half: D83D DE00 becomes U+1F600.
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(data[i + 1]))
            codePoint = QChar::surrogateToUcs4(unit, data[++i]);
        else if (QChar::isSurrogate(unit))
            codePoint = kReplacementCharacter;
        const int byte = Windows1252ByteOf(codePoint);
        if (byte >= 0)
            out += char(byte);
        else
            appendReference(out, codePoint);
    }
    return out;
}

QString DecodeWindows1252References(const QString &text)
{
    const QLatin1String opener("&#");
    qsizetype at = text.indexOf(opener);
    // Text with no opener is returned as it is, without building a copy.
    if (at < 0)
        return text;
    QString decoded;
    decoded.reserve(text.size());
    // copied marks where the text not yet appended to decoded begins.
    qsizetype copied = 0;
    // The search resumes at at + 1, so in "&#&#9731;" the second opener is still found after the
    // first is refused.
    for (; at >= 0; at = text.indexOf(opener, at + 1)) {
        const qsizetype digitsFrom = at + 2;
        qsizetype end = digitsFrom;
        char32_t code = 0;
        // One digit more than a reference may have is read, so that a longer number is refused.
        while (end < text.size() && end - digitsFrom <= 7 && text.at(end) >= u'0' && text.at(end) <= u'9')
            code = code * 10 + char32_t(text.at(end++).unicode() - u'0');
        const qsizetype digits = end - digitsFrom;
        // Eight digits ("&#12345678;"), none ("&#;") or no closing semicolon leaves the reference
        // as written. Eight digits at most keep code below 100,000,000, well inside char32_t.
        if (digits < 1 || digits > 7 || end >= text.size() || text.at(end) != u';')
            continue;
        // A code point the page has a byte for stays as written: "&#233;" and "&#0;" remain.
        // "&#128;" decodes, since U+0080 has no byte.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || Windows1252ByteOf(code) >= 0)
            continue;
        decoded += QStringView(text).mid(copied, at - copied);
        decoded += QString::fromUcs4(&code, 1);
        copied = end + 1;
        // Setting at to the semicolon makes the next search start just past it.
        at = end;
    }
    // The remainder after the last decoded reference is appended.
    decoded += QStringView(text).mid(copied);
    return decoded;
}
