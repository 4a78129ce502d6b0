/*
 * Checks the Windows-1252 conversions: decoding bytes to characters, and encoding back with
 * characters outside the code page written as decimal numeric references. It also covers the HTML
 * encoding applied before sending and DecodeWindows1252References, which turns back only the
 * references the encoder itself writes. Each undefined byte decodes to the control character of
 * the same number, so all 256 bytes survive a round trip.
 */
#include "core/HtmlEncoding.h"
#include "core/Windows1252.h"

#include <gtest/gtest.h>

namespace {

TEST(Windows1252, DecodesTheCodePage)
{
    struct Case { unsigned char byte; char16_t character; };
    const Case cases[] = {
        {0x41, u'A'}, {0x00, 0x0000}, {0x7F, 0x007F},
        {0x80, u'€'}, {0x82, u'‚'}, {0x8A, u'Š'}, {0x96, u'–'}, {0x99, u'™'}, {0x9F, u'Ÿ'},
        // undefined in the code page: the control character of the same number
        {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D},
        {0xA0, 0x00A0}, {0xD0, u'Ð'}, {0xE9, u'é'}, {0xF8, u'ø'}, {0xFF, u'ÿ'},
    };
    for (const auto &c : cases) {
        // Each byte decoded alone must give exactly one UTF-16 unit.
        const QString decoded = DecodeWindows1252(QByteArray(1, char(c.byte)));
        ASSERT_EQ(decoded.size(), 1) << int(c.byte);
        EXPECT_EQ(decoded.at(0).unicode(), c.character) << std::hex << int(c.byte);
    }
}

TEST(Windows1252, EveryByteSurvivesTheRoundTrip)
{
    QByteArray all;
    for (int byte = 0; byte < 256; ++byte)
        all += char(byte);
    const QString decoded = DecodeWindows1252(all);
    EXPECT_EQ(decoded.size(), 256);
    // Rebuilding every byte requires the control characters of the undefined bytes to map back to
    // those bytes, even though U+0080 becomes a reference because byte 0x80 holds €.
    EXPECT_EQ(EncodeWindows1252(decoded), all);
}

TEST(Windows1252, CharactersOutsideTheCodePageBecomeReferences)
{
    struct Case { const char *text; QByteArray expected; };
    const Case cases[] = {
        {"plain", "plain"},
        {"€ ø é Œ", "\x80 \xF8 \xE9 \x8C"},
        {"Привет", "&#1055;&#1088;&#1080;&#1074;&#1077;&#1090;"},
        {"日本", "&#26085;&#26412;"},
        // one reference for the code point, not one per surrogate
        {"a😀b", "a&#128512;b"},
        {"\xC2\x80", "&#128;"},  // a C1 control the code page has no byte for
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EncodeWindows1252(QString::fromUtf8(c.text)), c.expected) << c.text;

    // A lone high surrogate has no code point, so it becomes a reference to U+FFFD (65533),
    // whether text follows it or it ends the string.
    const QChar loneHigh(char16_t(0xD83D));
    EXPECT_EQ(EncodeWindows1252(QStringLiteral("a") + loneHigh + QStringLiteral("b")), QByteArray("a&#65533;b"));
    EXPECT_EQ(EncodeWindows1252(QString(loneHigh)), QByteArray("&#65533;"));
}

TEST(Windows1252, ValueOnTheWireLosesNoCharacter)
{
    const QString value = QString::fromUtf8("Café – ø, Привет 😀 Š");
    // The HTML encoding runs first: é becomes &eacute; and the en dash the hex reference &#x96;. ø
    // and Š stay code-page bytes, and the rest become decimal references.
    EXPECT_EQ(EncodeWindows1252(ConvertASCIIToHTMLEncoding(value)),
              QByteArray("Caf&eacute; &#x96; \xF8, &#1055;&#1088;&#1080;&#1074;&#1077;&#1090; &#128512; \x8A"));
}

TEST(Windows1252, ReferencesTheEncoderWroteTurnBackIntoCharacters)
{
    // Whatever the encoder gives, read back as bytes of the code page, is the text again.
    const QString text = QString::fromUtf8("Привет, 日本 😀 – € ø & plain");
    EXPECT_EQ(DecodeWindows1252References(DecodeWindows1252(EncodeWindows1252(text))), text);

    struct Case { const char *text; const char *expected; };
    // Only decimal references closed by a semicolon are turned back, and only for code points the
    // encoder would write: no code-page character, no surrogate and no value above 1114111.
    // Leading zeros are accepted, hex references stay as text, and after a broken reference the
    // scan restarts at the next ampersand.
    const Case cases[] = {
        {"a&#1055;b&#128512;", "aПb😀"},
        {"&#&#1055;;", "&#П;"},
        {"&#1055", "&#1055"},
        {"&#x41F; &#1055 ;", "&#x41F; &#1055 ;"},
        // references the encoder never writes are the author's text
        {"&#233; &#65; &#339; &#129; &#0;", "&#233; &#65; &#339; &#129; &#0;"},
        {"&#55357; &#1114112; &#12345678;", "&#55357; &#1114112; &#12345678;"},
        {"&#1114111; &#128;", "\xF4\x8F\xBF\xBF \xC2\x80"},
        {"&#0001055;", "П"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DecodeWindows1252References(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
}

} // namespace
