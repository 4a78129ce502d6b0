/*
 * Checks StringTokenizer: Init sets the text and the separator, and GetNext returns the pieces in
 * turn with blanks trimmed and empty pieces skipped. Once the pieces run out, every further call
 * returns an empty string until Reset restarts from the first piece.
 */
#include "core/StringTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drains the tokenizer, stopping at the first empty result; this works only because empty pieces
// are never returned.
std::vector<std::string> tokensOf(StringTokenizer &tokens)
{
    std::vector<std::string> result;
    for (QString token = tokens.GetNext(); !token.isEmpty(); token = tokens.GetNext())
        result.push_back(token.toStdString());
    return result;
}

TEST(StringTokenizer, SkipsEmptyPiecesAndTrimsBlanks)
{
    using Tokens = std::vector<std::string>;
    struct Case { const char *text; char16_t separator; Tokens expected; };
    const Case cases[] = {
        {"a;;b;", u';', {"a", "b"}},
        {" a ; b", u';', {"a", "b"}},
        {"", u';', {}},
        {";;;", u';', {}},
        {"a; ;b", u';', {"a", "b"}},  // a blank piece must not end the loop early
        {"\ta b\t; c", u';', {"\ta b\t", "c"}},  // only blanks are trimmed
        {"one", u';', {"one"}},
        {"a,b;c", u',', {"a", "b;c"}},
        // default values: Ð separates, a lone Ñ stands for an empty value
        {"Ann\u00d0\u00d1\u00d0 Lee \u00d0", 0x00D0, {"Ann", "\u00d1", "Lee"}},
        {"n1\u00b3t1\u00b3n2\u00b3t2\u00b3", 0x00B3, {"n1", "t1", "n2", "t2"}},
    };
    for (const auto &c : cases) {
        StringTokenizer tokens;
        // The separator is held as char16_t so that non-ASCII separators such as Ð and ³ can be
        // used.
        tokens.Init(QString::fromUtf8(c.text), QChar(c.separator));
        EXPECT_EQ(tokensOf(tokens), c.expected) << c.text;
    }
}

TEST(StringTokenizer, StaysAtTheEndUntilReset)
{
    StringTokenizer tokens;
    // A tokenizer that was never given text returns an empty string.
    EXPECT_EQ(tokens.GetNext(), QString());  // never initialised

    tokens.Init(QStringLiteral("a;b"), QLatin1Char(';'));
    EXPECT_EQ(tokens.GetNext(), QStringLiteral("a"));
    // Reset in mid-walk goes back to the first piece, not to the current one.
    tokens.Reset();
    EXPECT_EQ(tokensOf(tokens), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(tokens.GetNext(), QString());
    EXPECT_EQ(tokens.GetNext(), QString());
    tokens.Reset();
    EXPECT_EQ(tokensOf(tokens), (std::vector<std::string>{"a", "b"}));

    // A second Init replaces the text and starts at its first piece.
    tokens.Init(QStringLiteral("c"), QLatin1Char(';'));
    EXPECT_EQ(tokensOf(tokens), (std::vector<std::string>{"c"}));
}

} // namespace
