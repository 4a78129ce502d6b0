// A follow-up run asked to stop (the program is closing) ends at a safe point: a job
// still being gathered is dropped with its records left due, and a job already on its
// way to the service is waited for, so its records advance exactly once.
#include "FollowUpTestSupport.h"

namespace {

using FollowUpStop = FollowUpFixture;

const QDate kMonday(2026, 12, 14);

TEST_F(FollowUpStop, AStopWhileAJobIsGatheredSendsNothingAndLeavesEveryRecordDue)
{
    writeFollowUpList({{"ann@example.org", "Ann", "0", "12/1/2026"}, {"bob@example.org", "Bob", "0", "12/1/2026"}});
    prepareRun = [](frmOrbelle &run) {
        QObject::connect(&run, &AutomaticProcess::printSignal, &run, [&run](const QString &text) {
            if (text.contains(QLatin1String(" Record ")))
                run.RequestStop();
        });
    };
    runOn(kMonday);
    EXPECT_TRUE(jobs.isEmpty()) << jobs.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("Interrupted")));
    EXPECT_EQ(stateOf(QStringLiteral("Ann")), QStringLiteral("0 2026-12-01"));
    EXPECT_EQ(stateOf(QStringLiteral("Bob")), QStringLiteral("0 2026-12-01"));
    EXPECT_TRUE(QDir(home.path()).entryList({QStringLiteral("Mailing*")}, QDir::Files).isEmpty());
}

TEST_F(FollowUpStop, AStopWhileAJobGoesOutWaitsForItAndStartsNoOther)
{
    writeFollowUpList({{"ann@example.org", "Ann", nullptr, nullptr}, {"bob@example.org", "Bob", "1", "12/1/2026"}});
    frmOrbelle *current = nullptr;
    prepareRun = [&current](frmOrbelle &run) { current = &run; };
    onSend = [&current] { current->RequestStop(); };
    runOn(kMonday);
    // Message 1 went out to Ann and Bob's message 2 never started.
    EXPECT_EQ(jobs, QStringList{QStringLiteral("Step 1: ann@example.org")});
    EXPECT_EQ(stateOf(QStringLiteral("Ann")), QStringLiteral("1 2026-12-14"));
    EXPECT_EQ(stateOf(QStringLiteral("Bob")), QStringLiteral("1 2026-12-01"));
}

} // namespace
