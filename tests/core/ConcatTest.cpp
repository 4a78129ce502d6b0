/*
 * Checks that Concat collects appended text, reports its length in QString units, and starts over
 * on Clear.
 */
#include "core/Concat.h"

#include <gtest/gtest.h>

namespace {

TEST(Concat, HoldsWhatWasAppendedSinceClear)
{
    Concat text;
    text.Clear();
    EXPECT_EQ(text.Value(), QString());
    EXPECT_EQ(text.Length(), 0);

    text.Append(QStringLiteral("ab"));
    text.Append(QStringLiteral("c"));
    EXPECT_EQ(text.Value(), QStringLiteral("abc"));
    EXPECT_EQ(text.Length(), 3);

    // a reused buffer must not show what the previous line left behind
    text.Clear();
    text.Append(QStringLiteral("q"));
    EXPECT_EQ(text.Value(), QStringLiteral("q"));
    EXPECT_EQ(text.Length(), 1);
}

TEST(Concat, ManyAppendsAcrossGrowthKeepEveryCharacter)
{
    // The pieces include an empty string, a character outside the basic plane and a CR LF end. The
    // index (i * 7 + round) % 5 visits all five pieces because 7 and 5 share no factor, and round
    // shifts where the cycle starts.
    const QString pieces[] = {QStringLiteral("x"), QString(), QString::fromUtf8("é😀"),
                              QString(37, QLatin1Char('-')), QString::fromUtf8("Привет\r\n")};
    Concat text;
    QString expected;
    for (int round = 0; round < 3; ++round) {
        text.Clear();
        expected.clear();
        for (int i = 0; i < 5000; ++i) {
            const QString &piece = pieces[(i * 7 + round) % 5];
            text.Append(piece);
            expected += piece;
        }
        const QString value = text.Value();
        text.Append(QStringLiteral("later"));  // a taken value does not change afterwards
        EXPECT_EQ(value, expected) << round;
        // The extra 5 is the length of "later", appended after the value was taken.
        EXPECT_EQ(text.Length(), expected.size() + 5) << round;
    }
}

} // namespace
