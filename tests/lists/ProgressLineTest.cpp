/*
 * Checks the text ProgressLine::Rate builds: rows per second with thousands separators, plus the
 * time left when the total is known and not yet reached.
 */
#include "lists/ListCommands.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressLineTest, RateAndTimeLeft)
{
    const struct {
        qint64 rows;
        double seconds;
        qint64 done, total;
        const char *text;
    } cases[] = {
        {1000, 2.0, 250, 1000, "500 rows/s, about 6 s left"},
        {120000, 1.0, 0, 0, "120,000 rows/s"},           // total unknown: no estimate
        {50000, 25.0, 50000, 300000, "2,000 rows/s, about 2 min 5 s left"},
        {7, 0.5, 1000, 1000, "14 rows/s"},               // done: nothing left to estimate
        {0, 0.0, 0, 1000, "0 rows/s"},
    };
    // Time left is estimated from the pace so far. 50000 of 300000 done in 25 s leaves 250000 at
    // 2000 per second, which is 125 s, shown as 2 min 5 s.
    for (const auto &c : cases)
        EXPECT_EQ(ProgressLine::Rate(c.rows, c.seconds, c.done, c.total).toStdString(), c.text);
}

} // namespace
