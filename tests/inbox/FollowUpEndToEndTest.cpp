/*
 * Runs a three-message follow-up sequence on three consecutive days through the fixture's
 * reference service into an SMTP sink, then checks that a fourth day adds nothing. Both servers
 * must be started before the list is written and runOn is called, and delivered(n) returns the
 * mails the sink holds so far.
 */
#include "FollowUpTestSupport.h"

namespace {

using FollowUpEndToEnd = FollowUpFixture;

const QDate kFirstDay(2026, 12, 14);

// A three-message sequence run on three consecutive days through the reference service
// into an SMTP sink: each recipient receives messages 1, 2 and 3, each once, in order.
TEST_F(FollowUpEndToEnd, ASequenceReachesEveryMailboxOneMessageADay)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
    ASSERT_TRUE(startServers()) << service.readAllStandardError().toStdString() << sink.readAllStandardError().toStdString();
    writeFollowUpList({{"ann@example.org", "Ann", nullptr, nullptr},
                       {"bob@example.org", "Bob", "0", nullptr},
                       {"cid@example.org", "Cid", nullptr, "12/14/2026"}});
    // Interval 0 makes message 1 due on the first run, and 1 puts messages 2 and 3 one day after
    // the previous one.
    setIntervals({0, 1, 1});

    QStringList received;
    for (int day = 0; day < 3; ++day) {
        ASSERT_TRUE(runOn(kFirstDay.addDays(day), false)) << prompts.texts().join(QLatin1Char('\n')).toStdString();
        // The sink keeps every mail, so the count grows 3, 6, 9, and lines seen on earlier days
        // are dropped to leave only today's.
        const QList<ParsedMail> mails = delivered(3 * (day + 1));
        ASSERT_EQ(mails.size(), 3 * (day + 1)) << day;
        QStringList today;
        for (const ParsedMail &mail : mails) {
            const QString line = mail.to + QLatin1Char('|') + mail.subject + QLatin1Char('|') + mail.plainText.trimmed();
            if (!received.contains(line))
                today << line;
        }
        today.sort();
        const QString step = QString::number(day + 1);
        EXPECT_EQ(today, (QStringList{QStringLiteral("Ann <ann@example.org>|Step %1|Hello Ann, this is step %1.").arg(step),
                                      QStringLiteral("Bob <bob@example.org>|Step %1|Hello Bob, this is step %1.").arg(step),
                                      QStringLiteral("Cid <cid@example.org>|Step %1|Hello Cid, this is step %1.").arg(step)}))
            << day;
        received << today;
    }
    for (const char *name : {"Ann", "Bob", "Cid"})
        EXPECT_EQ(stateOf(QLatin1String(name)), QStringLiteral("3 2026-12-16")) << name;
    // A fourth day sends nothing more.
    ASSERT_TRUE(runOn(kFirstDay.addDays(3), false));
    // Asking for 10 while expecting 9 shows that the fourth run delivered nothing.
    EXPECT_EQ(delivered(10).size(), 9);
}

} // namespace
