/*
 * Checks the text form of a staged run: a header line giving the campaign, message, position, day
 * and number of records, then one tab-separated line per record, with the read progress tagged by
 * its kind and the address percent-encoded as UTF-8. A run must come back field for field from its
 * own text. Text that is cut short or altered in any of the tested ways must give no run at all.
 */
#include "inbox/FollowUpRules.h"

#include <gtest/gtest.h>

namespace {

TEST(StagedRun, KeepsEveryRecordAsItWasStaged)
{
    StagedRun run;
    run.campaign = 7;
    run.message = 12;
    run.position = 2;
    run.today = QDate(2026, 12, 14);
    // The records cover each read-progress kind the format tags (null as -, i for a whole number,
    // d for a decimal, s for text). They also cover an invalid date, written as an empty field,
    // and addresses whose tab, newline, percent, blank and non-ASCII characters are each escaped
    // as %XX of their UTF-8 bytes.
    run.records = {
        {1, QVariant(), 1, QDate(2026, 12, 19), QStringLiteral("ann@example.org")},
        {2, QVariant(qlonglong(1)), 2, QDate(2026, 12, 21), QStringLiteral("B\u00f6b <bob@example.org>")},
        {5, QVariant(1.5), 2, QDate(), QStringLiteral("tab\there\nand%25 line")},
        {9, QVariant(QStringLiteral("1 ")), 0, QDate(2027, 1, 1), QString()},
    };
    // The text itself stays as it was: a journal left by an older build is read back.
    EXPECT_EQ(EncodeStagedRun(run).toStdString(),
              std::string("run\t7\t12\t2\t2026-12-14\t4\n"
                         "1\t-\t1\t2026-12-19\tann%40example.org\n"
                         "2\ti1\t2\t2026-12-21\tB%C3%B6b%20%3Cbob%40example.org%3E\n"
                         "5\td1.5\t2\t\ttab%09here%0Aand%2525%20line\n"
                         "9\ts1%20\t0\t2027-01-01\t\n"));
    const std::optional<StagedRun> back = DecodeStagedRun(EncodeStagedRun(run));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->campaign, 7);
    EXPECT_EQ(back->message, 12);
    EXPECT_EQ(back->position, 2);
    EXPECT_EQ(back->today, run.today);
    ASSERT_EQ(back->records.size(), run.records.size());
    for (size_t i = 0; i < run.records.size(); ++i) {
        const StagedAdvance &want = run.records[i], &got = back->records[i];
        EXPECT_EQ(got.position, want.position) << i;
        EXPECT_EQ(got.progress, want.progress) << i;
        EXPECT_EQ(got.nextDate, want.nextDate) << i;
        EXPECT_EQ(got.address, want.address) << i;
        // The read progress guards the write: null stays null, a number keeps its value.
        EXPECT_EQ(got.readProgress.isNull(), want.readProgress.isNull()) << i;
        EXPECT_EQ(got.readProgress.toString(), want.readProgress.toString()) << i;
    }
}

TEST(StagedRun, APartOrADamagedRecordIsNoRun)
{
    StagedRun run;
    run.campaign = 1;
    run.message = 2;
    run.position = 1;
    run.today = QDate(2026, 12, 14);
    run.records = {{1, QVariant(), 1, QDate(2026, 12, 19), QStringLiteral("a@example.org")},
                   {2, QVariant(), 1, QDate(2026, 12, 19), QStringLiteral("b@example.org")}};
    // Every damaged text below is cut from or edited in this valid encoding, so each one differs
    // from a readable run in a single way.
    const QByteArray whole = EncodeStagedRun(run);
    // The third entry searches back from the character before the final line end, finds the end of
    // the first record and keeps the text through it. The header then still counts 2 records while
    // only one follows. The last entry makes the header's month 13.
    const QByteArray damaged[] = {
        QByteArray(),
        whole.left(whole.size() - 1),                  // the last record without its line end
        whole.left(whole.lastIndexOf('\n', whole.size() - 2) + 1),   // a record missing
        QByteArray(whole).replace("\t-\t", "\tx\t"),   // a read progress of no known kind
        QByteArray(whole).replace("run\t", "job\t"),
        QByteArray(whole).replace("2026-12-14", "2026-13-14"),
    };
    for (const QByteArray &text : damaged)
        EXPECT_FALSE(DecodeStagedRun(text)) << text.toStdString();
}

} // namespace
