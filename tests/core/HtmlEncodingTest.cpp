/*
 * Checks the HTML encoder and the reference decoder against each other. ConvertASCIIToHTMLEncoding
 * is run on fixed cases, on every Basic Multilingual Plane character and on a long mixed text, and
 * each replacement it makes must read back through Qt's HTML parser as the character it replaced.
 * DecodeCharacterReferences and NormalizeHtmlReferences are then checked on the reference forms
 * the encoder writes. The encoder's output for U+00A0 to U+00FF plus a few code-page punctuation
 * marks must also decode back to the starting string.
 */
#include "core/HtmlEncoding.h"

#include <QTextDocumentFragment>

#include <gtest/gtest.h>

namespace {

// Returns a std::string so gtest prints a readable value when a comparison fails.
std::string converted(const char *utf8)
{
    return ConvertASCIIToHTMLEncoding(QString::fromUtf8(utf8)).toStdString();
}

TEST(ConvertASCIIToHTMLEncoding, ReplacesOnlyTheListedCharacters)
{
    struct Case { const char *text, *expected; };
    // The cases show that markup, ampersands and quotes pass through untouched. Latin-1 letters
    // and signs get named references, while punctuation such as the en dash and the euro gets
    // hexadecimal references numbered by its Windows-1252 byte (0x96 and 0x80).
    const Case cases[] = {
        {"Café & Co – 5 €", "Caf&eacute; & Co &#x96; 5 &#x80;"},
        {"a|b", "a|b"},
        {"ø", "ø"},
        {"", ""},
        // markup and quotation marks are the author's own HTML
        {"<p class=\"x\">'Ò'</p>", "<p class=\"x\">'&Ograve;'</p>"},
        {"¤¦«·", "&curren;&brvbar;&laquo;&middot;"},
        {"ÆÐÞþßØ×÷ÿ", "&AElig;&ETH;&THORN;&thorn;&szlig;&Oslash;&times;&divide;&yuml;"},
        {"¢¬®¯¿", "&cent;&not;&reg;&macr;&iquest;"},
        // no-break space, ¡ and the soft hyphen stay
        {"a\u00a0¡\u00adb", "a\u00a0¡\u00adb"},
        {"ƒ„…†‡‰‘’“”•—˜™", "&#x83;&#x84;&#x85;&#x86;&#x87;&#x89;&#x91;&#x92;&#x93;&#x94;&#x95;&#x97;&#x98;&#x99;"},
        {"‚ˆŠ‹ŒŽš›œžŸ", "‚ˆŠ‹ŒŽš›œžŸ"},
        {"Привет, 世界 😀 Ωμέγα", "Привет, 世界 😀 Ωμέγα"},
        {"Zoë – “quoted”, 10 µm", "Zo&euml; &#x96; &#x93;quoted&#x94;, 10 &micro;m"},
        // every replacement is plain ASCII, so a second pass changes nothing
        {"Caf&eacute; &#x80;", "Caf&eacute; &#x80;"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(converted(c.text), c.expected) << c.text;
}

// Every character of the Basic Multilingual Plane: exactly the listed set changes, each
// into plain ASCII that an HTML reader turns back into the same character.
TEST(ConvertASCIIToHTMLEncoding, EveryReferenceReadsBackAsItsCharacter)
{
    int replaced = 0;
    // Surrogate halves can't form a one-character string, and U+007F to U+009F are skipped, so the
    // count below covers only the other characters up to U+FFFD.
    for (char32_t code = 0x20; code <= 0xFFFD; ++code) {
        if (QChar::isSurrogate(code) || (code >= 0x7F && code < 0xA0))
            continue;
        const QString character{QChar(char16_t(code))};
        const QString result = ConvertASCIIToHTMLEncoding(character);
        // A character the encoder keeps is neither counted nor checked.
        if (result == character)
            continue;
        ++replaced;
        // A well-formed replacement is a single "&...;" unit at least four characters long with no
        // second "&", so two references run together would fail.
        const bool wellFormed = result.startsWith(QLatin1Char('&')) && result.endsWith(QLatin1Char(';'))
            && result.size() > 3 && QStringView(result).mid(1).indexOf(QLatin1Char('&')) < 0;
        EXPECT_TRUE(wellFormed) << std::hex << uint(code) << " " << result.toStdString();
        // Qt's HTML parser must turn the reference back into the same character; for example,
        // &#x96; must read as U+2013.
        EXPECT_EQ(QTextDocumentFragment::fromHtml(result).toPlainText(), character)
            << std::hex << uint(code) << " " << result.toStdString();
    }
    // U+00A2-U+00AC, U+00AE-U+00BF, U+00C0-U+00FF without ø, and sixteen from 0x80-0x9F
    EXPECT_EQ(replaced, 11 + 18 + 63 + 16);
}

TEST(ConvertASCIIToHTMLEncoding, LongMixedTextKeepsEverythingBetweenReferences)
{
    QString text;
    QString expected;
    // Two thousand copies of a line that mixes named and hexadecimal references with untouched CJK
    // text and a surrogate-pair emoji show that nothing between replacements is dropped or
    // duplicated in a long string.
    for (int i = 0; i < 2000; ++i) {
        text += QString::fromUtf8("Grüße aus Köln – 日本語 😀 ");
        expected += QString::fromUtf8("Gr&uuml;&szlig;e aus K&ouml;ln &#x96; 日本語 😀 ");
    }
    EXPECT_EQ(ConvertASCIIToHTMLEncoding(text), expected);
}

TEST(CharacterReferences, TheFormsTheProgramWritesTurnBackIntoCharacters)
{
    struct Case { const char *in; const char *out; };
    // The decoder turns back named and numeric references but leaves &amp;, &lt; and &gt; as they
    // are. It also leaves malformed, unknown and zero references and bare ampersands unchanged,
    // and it maps &#x9F; through the code page to U+0178.
    const Case cases[] = {
        {"Caf&eacute; &amp; Co &#x96; 5 &#x80;", "Caf\u00e9 &amp; Co \u2013 5 \u20ac"},
        {"&AElig;&szlig;&yuml;&nbsp;", "\u00c6\u00df\u00ff\u00a0"},
        {"&#8364; &#x20AC; &#x9F;", "\u20ac \u20ac \u0178"},
        {"a & b; &unknown; &#xZZ; &#0; &", "a & b; &unknown; &#xZZ; &#0; &"},
        {"&lt;b&gt;", "&lt;b&gt;"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DecodeCharacterReferences(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // Whatever the program's encoder writes comes back as the character it started from.
    QString everyCharacter;
    // This range includes characters the encoder keeps, such as the no-break space, ¡, the soft
    // hyphen and ø, so the round trip covers both replaced and kept characters.
    for (char16_t c = 0xA0; c <= 0xFF; ++c)
        everyCharacter.append(QChar(c));
    for (const char16_t c : {u'\u20ac', u'\u2013', u'\u2014', u'\u201e', u'\u2122', u'\u0192', u'\u02dc'})
        everyCharacter.append(QChar(c));
    EXPECT_EQ(DecodeCharacterReferences(ConvertASCIIToHTMLEncoding(everyCharacter)), everyCharacter);
    // Named references for characters the encoder never replaces still decode.
    EXPECT_EQ(DecodeCharacterReferences(QStringLiteral("&iexcl;&shy;&oslash;")), QStringLiteral("\u00a1\u00ad\u00f8"));
    // Only hexadecimal references numbered by code-page byte are rewritten, as decimal Unicode
    // numbers: 0x80 becomes 8364 and 0x96 becomes 8211. Named references and &#x41;, which lies
    // outside that byte range, stay as they were written.
    EXPECT_EQ(NormalizeHtmlReferences(QStringLiteral("5 &#x80; &#x96; &eacute; &#x41;")),
              QStringLiteral("5 &#8364; &#8211; &eacute; &#x41;"));
}

} // namespace
