/*
 * Drives whole follow-up runs through the fixture on fixed days and checks the jobs built, the
 * state left in each record, and what is printed, logged or prompted. writeFollowUpList rows give
 * address, first name, progress and next date, where nullptr leaves a field null. stateOf reads a
 * record back as "progress date", or as "- -" while both fields are null. jobs holds each job as
 * "Step n: addresses" and commands holds each request made to the service. accountAnswer,
 * sendAnswer, onSend and prepareRun let a test steer or intercept a run.
 */
#include "FollowUpTestSupport.h"

#include "lists/SuppressionLists.h"

namespace {

using FollowUpRun = FollowUpFixture;

const QDate kMonday(2026, 12, 14);

// A new subscriber with message 1's interval 3 waits three days; one that is due
// already gets message 1 now.
TEST_F(FollowUpRun, ANewSubscriberIsSentMessageOneAfterItsInterval)
{
    // Ann has no state, so she is read as a new subscriber; Bob is at progress 0 and due today.
    writeFollowUpList({{"ann@example.org", "Ann", nullptr, nullptr}, {"bob@example.org", "Bob", "0", "12/14/2026"}});
    setIntervals({3, 1, 1});
    ASSERT_TRUE(runOn(kMonday));
    EXPECT_EQ(jobs, QStringList{QStringLiteral("Step 1: bob@example.org")});
    // Ann was read in the same run: she waits three days from today.
    EXPECT_EQ(stateOf(QStringLiteral("Ann")), QStringLiteral("0 2026-12-17"));
    // Bob got message 1 and now waits message 2's interval: 12/14 + 1 = 12/15.
    EXPECT_EQ(stateOf(QStringLiteral("Bob")), QStringLiteral("1 2026-12-15"));

    // One account check is made, followed by one send for the single job.
    EXPECT_EQ(commands, (QStringList{QStringLiteral("RetrieveInfo"), QStringLiteral("Send")}));

    jobs.clear();
    // On 12/17 Ann's date has come and Bob's 12/15 has passed. Each then waits one day for their
    // next message, giving 12/18.
    ASSERT_TRUE(runOn(kMonday.addDays(3)));
    EXPECT_EQ(jobs, (QStringList{QStringLiteral("Step 1: ann@example.org"), QStringLiteral("Step 2: bob@example.org")}));
    EXPECT_EQ(stateOf(QStringLiteral("Ann")), QStringLiteral("1 2026-12-18"));
    EXPECT_EQ(stateOf(QStringLiteral("Bob")), QStringLiteral("2 2026-12-18"));
}

TEST_F(FollowUpRun, MessagesWithoutIntervalGoOutInOneRunEachAsItsOwnJobThenTheSequenceEnds)
{
    // With no intervals set, Ann, who is new, gets all three messages in this run, and Bob, at
    // progress 1, gets messages 2 and 3. Each message goes out as a separate job.
    writeFollowUpList({{"ann@example.org", "Ann", nullptr, nullptr}, {"bob@example.org", "Bob", "1", "12/1/2026"}});
    ASSERT_TRUE(runOn(kMonday));
    EXPECT_EQ(jobs, (QStringList{QStringLiteral("Step 1: ann@example.org"),
                                 QStringLiteral("Step 2: ann@example.org, bob@example.org"),
                                 QStringLiteral("Step 3: ann@example.org, bob@example.org")}));
    // One account check for the campaign, one job per message.
    EXPECT_EQ(commands.count(QStringLiteral("RetrieveInfo")), 1);
    // After the last message, progress stays at the count and the date stays at today's.
    EXPECT_EQ(stateOf(QStringLiteral("Ann")), QStringLiteral("3 2026-12-14"));

    // A second run the same day (or any later day) finds nobody due.
    jobs.clear();
    ASSERT_TRUE(runOn(kMonday));
    // A finished sequence matches no message's due condition, so even 30 days later nobody is sent
    // anything.
    ASSERT_TRUE(runOn(kMonday.addDays(30)));
    EXPECT_TRUE(jobs.isEmpty()) << jobs.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("Finished.")));
    // The log's first line quotes the run's date and time and ends in CRLF.
    EXPECT_TRUE(processLog().startsWith(QStringLiteral("\"Sending follow-up messages on 12/14/2026 9:30:00 AM\"\r\n\"Opening database ")))
        << processLog().toStdString();
}

TEST_F(FollowUpRun, ARepeatingSequenceStartsAgainAfterMessageOnesInterval)
{
    // Ann is at progress 2 and due, so she gets message 3. With repeat set she returns to progress
    // 0 and waits message 1's interval: 12/14 + 2 = 12/16.
    campaign->RepeatFUSequence = true;
    setIntervals({2, 0, 0});
    writeFollowUpList({{"ann@example.org", "Ann", "2", "12/14/2026"}});
    ASSERT_TRUE(runOn(kMonday));
    EXPECT_EQ(jobs, QStringList{QStringLiteral("Step 3: ann@example.org")});
    EXPECT_EQ(stateOf(QStringLiteral("Ann")), QStringLiteral("0 2026-12-16"));
    // Two days later the whole sequence goes out again, messages 2 and 3 having no interval.
    ASSERT_TRUE(runOn(kMonday.addDays(2)));
    // jobs was not cleared, so its first entry is the earlier run's step 3. Messages 2 and 3 have
    // interval 0 and follow message 1 at once, and the restart then puts Ann at 12/18.
    EXPECT_EQ(jobs.mid(1), (QStringList{QStringLiteral("Step 1: ann@example.org"), QStringLiteral("Step 2: ann@example.org"),
                                        QStringLiteral("Step 3: ann@example.org")}));
    EXPECT_EQ(stateOf(QStringLiteral("Ann")), QStringLiteral("0 2026-12-18"));
}

TEST_F(FollowUpRun, SuppressedAndAddresslessRecordsAdvanceWithoutASend)
{
    // Bob is put on the negative list in upper case, Cid in the bounced file and Dee on the
    // unverified list, and Eve has no address, so only Ann may be sent anything.
    writeFollowUpList({{"ann@example.org", "Ann", "0", "12/1/2026"},
                       {"bob@example.org", "Bob", "0", "12/1/2026"},
                       {"cid@example.org", "Cid", "0", "12/1/2026"},
                       {"dee@example.org", "Dee", "0", "12/1/2026"},
                       {"", "Eve", "0", "12/1/2026"}});
    setIntervals({0, 5, 5});
    ASSERT_TRUE(AddToNegativeList(QStringLiteral("BOB@example.org"), campaign->ListName));
    ASSERT_TRUE(AddToUnverifiedList(QStringLiteral("dee@example.org"), campaign->ListName));
    QFile bounced(SuppressionListPath(campaign->ListName, SuppressionKind::Bounced));
    ASSERT_TRUE(bounced.open(QIODevice::WriteOnly));
    bounced.write("\";cid@example.org\"\r\n");
    bounced.close();

    ASSERT_TRUE(runOn(kMonday));
    EXPECT_EQ(jobs, QStringList{QStringLiteral("Step 1: ann@example.org")});
    // Skipped records still advance as if they had been sent: progress 1 and a next date of 12/14
    // + 5.
    for (const char *name : {"Ann", "Bob", "Cid", "Dee", "Eve"})
        EXPECT_EQ(stateOf(QLatin1String(name)), QStringLiteral("1 2026-12-19")) << name;
}

TEST_F(FollowUpRun, AMessagesQueryRestrictsItsRecipients)
{
    KSTDataSource queries;
    queries.ExtractQueries(campaign->queries);
    // The query uses the same condition text that DueConditionText produces, here FirstName <>
    // Bob.
    queries.AddQuery(QStringLiteral("Not Bob"), kNoConjunction + kConditionPartSeparator + QStringLiteral("FirstName")
                                                   + kConditionPartSeparator + QStringLiteral("<>") + kConditionPartSeparator
                                                   + QStringLiteral("Bob") + kConditionPartSeparator + kConditionEnd);
    campaign->queries = queries.SerializeQueries();
    RetrieveSortedFUList(*campaign).front()->Query = QStringLiteral("Not Bob");
    setIntervals({0, 9, 9});
    writeFollowUpList({{"ann@example.org", "Ann", nullptr, nullptr}, {"bob@example.org", "Bob", nullptr, nullptr}});
    ASSERT_TRUE(runOn(kMonday));
    EXPECT_EQ(jobs, QStringList{QStringLiteral("Step 1: ann@example.org")});
    // A record that the message's query excludes is not written at all, so Bob's fields stay null.
    EXPECT_EQ(stateOf(QStringLiteral("Bob")), QStringLiteral("- -"));
}

TEST_F(FollowUpRun, ARefusedJobLeavesEveryRecordOfItsRunAsItWas)
{
    writeFollowUpList({{"ann@example.org", "Ann", "0", "12/1/2026"}, {"bob@example.org", "Bob", nullptr, nullptr}});
    setIntervals({0, 5, 5});
    sendAnswer = QStringLiteral("Email delivery failed");
    EXPECT_FALSE(runOn(kMonday));
    EXPECT_EQ(jobs.size(), 1);
    // Neither record is written, so the same records are due again on the next run.
    EXPECT_EQ(stateOf(QStringLiteral("Ann")), QStringLiteral("0 2026-12-01"));
    EXPECT_EQ(stateOf(QStringLiteral("Bob")), QStringLiteral("- -"));
    EXPECT_TRUE(processLog().contains(QStringLiteral("was not accepted; its records were left as they were.")));

    // The next run sends the message the refused job carried.
    sendAnswer = QStringLiteral("Email delivery successful");
    jobs.clear();
    ASSERT_TRUE(runOn(kMonday));
    // Both recipients now go in one job. Bob, sent message 1, waits message 2's 5 days: 12/19.
    EXPECT_EQ(jobs, QStringList{QStringLiteral("Step 1: ann@example.org, bob@example.org")});
    EXPECT_EQ(stateOf(QStringLiteral("Bob")), QStringLiteral("1 2026-12-19"));
}

TEST_F(FollowUpRun, ARecordAnotherRunAdvancedMeanwhileKeepsThatRunsState)
{
    writeFollowUpList({{"ann@example.org", "Ann", "0", "12/1/2026"}, {"bob@example.org", "Bob", "0", "12/1/2026"}});
    setIntervals({0, 5, 5});
    // While our job is under way, another desktop's run advances Bob.
    onSend = [this] {
        onSend = nullptr;
        TableDatabase other;
        ASSERT_FALSE(other.Open(listFile));
        ASSERT_TRUE(other.Execute(QStringLiteral("UPDATE [Address List] SET FollowUpStatus=1, NextMailingDate=#12/24/2026# "
                                                 "WHERE FirstName='Bob'"))
                        .ok());
    };
    ASSERT_TRUE(runOn(kMonday));
    // Ann advances normally. Bob keeps the other run's 1 and 12/24 rather than being overwritten,
    // and the log counts him.
    EXPECT_EQ(stateOf(QStringLiteral("Ann")), QStringLiteral("1 2026-12-19"));
    EXPECT_EQ(stateOf(QStringLiteral("Bob")), QStringLiteral("1 2026-12-24"));
    EXPECT_TRUE(processLog().contains(QStringLiteral("1 records of 'Garden News' were advanced by another run meanwhile")))
        << processLog().toStdString();
}

TEST_F(FollowUpRun, ATextProgressFieldSkipsItsCampaignAndTheRunGoesOn)
{
    // The third argument makes the progress field text, which the run reports and refuses for this
    // campaign.
    writeFollowUpList({{"ann@example.org", "Ann", "0", "12/1/2026"}}, QString(), true);
    // A second campaign, in its own file with the same field settings and one interval-0 message,
    // shows that the run goes on after the first campaign is skipped.
    auto second = FollowUpList::NewCampaign(QStringLiteral("Second"));
    second->Package = kPackageFollowUp;
    second->DatabaseFile = home.file(QStringLiteral("Second.mdb"));
    second->DatabaseTable = campaign->DatabaseTable;
    second->DatabaseType.clear();
    second->FollowUpAddress = campaign->FollowUpAddress;
    second->FollowUpProgress = campaign->FollowUpProgress;
    second->NextFollowUp = campaign->NextFollowUp;
    ASSERT_TRUE(second->SaveToAccess());
    addMessage(1, 0, second);
    campaigns.Add(second, CampaignKey(second->Identifier));
    writeFollowUpList({{"zed@example.org", "Zed", nullptr, nullptr}}, second->DatabaseFile);

    ASSERT_TRUE(runOn(kMonday));
    // The text field is reported once, naming the campaign, and Ann's record is left untouched.
    EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("Please change field that contains the follow-up progress in "
                                                          "Follow-up autoresponder 'Garden News' to Number format.")});
    EXPECT_EQ(jobs, QStringList{QStringLiteral("Step 1: zed@example.org")});
    EXPECT_EQ(stateOf(QStringLiteral("Ann")), QStringLiteral("0 2026-12-01"));
}

TEST_F(FollowUpRun, OnlyFollowUpCampaignsWithTheirFieldsAndVerifiersWithAParentAreProcessed)
{
    writeFollowUpList({{"ann@example.org", "Ann", nullptr, nullptr}});
    struct Case {
        const char *name;
        std::function<void(FollowUpList &)> change;
    } const cases[] = {
        {"announcement list", [](FollowUpList &c) { c.Package = kPackageAnnouncement; }},
        {"no progress field", [](FollowUpList &c) { c.FollowUpProgress.clear(); }},
        {"no table", [](FollowUpList &c) { c.DatabaseTable.clear(); }},
        {"orphaned verifier", [](FollowUpList &c) {
             c.Package = kPackageOptInVerifier;
             c.ListName = QStringLiteral("Gone") + kVerifierSuffix;
         }},
    };
    // Each case starts from a copy of the fixture's campaign, so changes do not build on each
    // other. An empty commands list shows that the account was not even checked.
    const FollowUpList original = *campaign;
    for (const Case &c : cases) {
        *campaign = original;
        c.change(*campaign);
        ASSERT_TRUE(runOn(kMonday)) << c.name;
        EXPECT_TRUE(jobs.isEmpty()) << c.name;
        EXPECT_TRUE(commands.isEmpty()) << c.name;
    }
    // A verifier whose parent is there sends, with the parent's settings.
    *campaign = original;
    campaign->Package = kPackageOptInVerifier;
    campaign->ListName = QStringLiteral("Garden News") + kVerifierSuffix;
    // A campaign named as the verifier's list name without the suffix counts as its parent.
    auto parent = FollowUpList::NewCampaign(QStringLiteral("Garden News"));
    campaigns.Add(parent, QStringLiteral("parent"));
    ASSERT_TRUE(runOn(kMonday));
    EXPECT_EQ(jobs.value(0), QStringLiteral("Step 1: ann@example.org"));
}

TEST_F(FollowUpRun, CancelDuringTheRecordsSendsNothingAndAdvancesNobody)
{
    // 300 records give the cancel time to land before any job is sent.
    std::vector<FollowUpRow> rows;
    std::vector<QByteArray> addresses;
    for (int i = 0; i < 300; ++i)
        addresses.push_back("r" + QByteArray::number(i) + "@example.org");
    for (const QByteArray &a : addresses)
        rows.push_back({a.constData(), "R", "0", "12/1/2026"});
    writeFollowUpList(rows);
    // The queued Yes answers the confirmation that pressing Cancel asks for.
    prompts.queueAnswer(PromptAnswer::Yes);   // "Do you really want to cancel the mailing?"
    prepareRun = [](frmOrbelle &run) {
        FollowUpIntervals slices;
        slices.campaignStepMs = slices.messageStepMs = slices.deliverMs = slices.logoutMs = 0;
        // With zero slices and intervals, the run yields to the event loop after each record, so a
        // queued cancel is seen at once.
        slices.sliceMs = 0;   // events run after every record
        run.SetIntervals(slices);
        // On the first record line, PressCancel is queued with a zero timer so that it runs from
        // the event loop rather than inside the print signal. Passing &run as context ties the
        // connection to the run's lifetime.
        QObject::connect(&run, &AutomaticProcess::printSignal, &run, [&run](const QString &text) {
            if (text.contains(QStringLiteral(" Record ")) && run.Mailer())
                QTimer::singleShot(0, run.Mailer(), &frmEmailDelivery::PressCancel);
        });
    };
    // A cancelled run still returns true. Only the account check was made, every record keeps
    // progress 0, and no Mailing file is left.
    EXPECT_TRUE(runOn(kMonday));
    EXPECT_EQ(commands, QStringList{QStringLiteral("RetrieveInfo")});
    EXPECT_TRUE(printed.contains(QStringLiteral("Interrupted")));
    EXPECT_EQ(printed.last(), QStringLiteral("Done."));
    EXPECT_EQ(RawValue(listFile, QStringLiteral("SELECT count(*) FROM [Address List] WHERE FollowUpStatus = 0")).toInt(), 300);
    EXPECT_TRUE(QDir(home.path()).entryList({QStringLiteral("Mailing*")}, QDir::Files).isEmpty());
}

TEST_F(FollowUpRun, ARefusedAccountCheckEndsTheRunWithNothingSent)
{
    writeFollowUpList({{"ann@example.org", "Ann", "0", "12/1/2026"}});
    // An answer the client knows ("Failed" ends with Finished) and one it does not.
    for (const char *answer : {"Failed", "Account suspended"}) {
        accountAnswer = QLatin1String(answer);
        // shown counts the earlier prompts, so only this answer's prompts are compared.
        const qsizetype shown = prompts.texts().size();
        EXPECT_FALSE(runOn(kMonday)) << answer;
        // Either answer yields the same error prompt quoting the answer, with no job built and Ann
        // left untouched.
        EXPECT_EQ(prompts.texts().mid(shown), QStringList{QStringLiteral("Error in frmOrbelle.mSkyvern.Finished: ") + QLatin1String(answer)});
        EXPECT_TRUE(jobs.isEmpty());
        EXPECT_EQ(stateOf(QStringLiteral("Ann")), QStringLiteral("0 2026-12-01"));
        EXPECT_EQ(printed.last(), QStringLiteral("Done."));
        // The job made while the account was checked is dropped with its file.
        EXPECT_TRUE(QDir(home.path()).entryList({QStringLiteral("Mailing*")}, QDir::Files).isEmpty()) << answer;
    }
}

} // namespace
