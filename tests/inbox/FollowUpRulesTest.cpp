/*
 * Table-driven unit tests of the follow-up rules. Each test calls one rule function directly with
 * hand-built campaigns and messages, and no database or server is involved. The helpers below
 * build bare messages and reduce a sequence to its names, so results compare as string lists.
 */
#include "config/FollowUpMail.h"
#include "inbox/FollowUpRules.h"
#include "lists/QueryText.h"

#include <gtest/gtest.h>

namespace {

// Sets only the fields the sequence rules read; the name "m<position>" lets names() identify each
// message in a result.
std::shared_ptr<FollowUpMail> message(int position, int interval = 0, int weekdayDelay = 0)
{
    auto m = std::make_shared<FollowUpMail>();
    m->Position = position;
    m->MsgInterval = interval;
    m->WeekdayDelay = weekdayDelay;
    m->MsgName = QStringLiteral("m%1").arg(position);
    return m;
}

QStringList names(const std::vector<std::shared_ptr<FollowUpMail>> &messages)
{
    QStringList found;
    for (const auto &m : messages)
        found << m->MsgName;
    return found;
}

TEST(FollowUpSequence, PositionsOutsideTheCountAndRepeatedOnesAreLeftOut)
{
    // Positions are given to Add in the listed order, so the result shows both the reordering and
    // which entries are dropped; position 0 counts as outside the sequence.
    struct Case {
        std::vector<int> positions;
        QStringList sequence;
    } const cases[] = {
        {{2, 1, 3}, {"m1", "m2", "m3"}},
        {{1, 2, 4}, {"m1", "m2"}},          // 4 lies beyond three messages
        {{1, 3, 3}, {"m1", "m3"}},          // the second 3 is left out, nothing holds 2
        {{0, 1}, {"m1"}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        auto campaign = std::make_shared<FollowUpList>();
        for (int position : c.positions) {
            auto m = campaign->Add(QStringLiteral("m%1").arg(position), QString(), 0, QString());
            m->Position = position;
        }
        EXPECT_EQ(names(RetrieveSortedFUList(*campaign)), c.sequence) << c.positions.size();
    }
    // Of two messages holding one position, the first in the collection is taken.
    FollowUpList twice;
    twice.Add(QStringLiteral("first"), QString(), 0, QString())->Position = 1;
    twice.Add(QStringLiteral("second"), QString(), 0, QString())->Position = 1;
    EXPECT_EQ(names(RetrieveSortedFUList(twice)), QStringList{QStringLiteral("first")});
}

// The cases show the ranges of the delay. 0 leaves the date as it is, 1 to 7 name a weekday from
// Sunday to Saturday, and 8 to 38 name day (delay - 7) of the month, moving forward to the next
// date that has that day; any other value leaves the date alone. For example, 8 is the 1st, which
// has passed by the 16th, giving 2027-01-01; 38 is the 31st, which February lacks, so from Feb 1
// the result is March 31.
TEST(FollowUpSequence, DelaysMoveTheDateToAWeekdayOrADayOfTheMonth)
{
    const QDate wednesday(2026, 12, 16);
    struct Case {
        QDate from;
        int delay;
        QDate expected;
    } const cases[] = {
        {wednesday, 0, wednesday},
        {wednesday, 1, QDate(2026, 12, 20)},   // next Sunday
        {wednesday, 4, wednesday},             // already a Wednesday: stays
        {wednesday, 7, QDate(2026, 12, 19)},   // Saturday
        {wednesday, 8, QDate(2027, 1, 1)},     // the 1st
        {wednesday, 23, wednesday},            // the 16th
        {QDate(2027, 1, 31), 38, QDate(2027, 1, 31)},
        {QDate(2027, 2, 1), 38, QDate(2027, 3, 31)},   // February has no 31st
        {QDate(2027, 4, 1), 38, QDate(2027, 5, 31)},
        {QDate(2028, 2, 1), 36, QDate(2028, 2, 29)},   // a leap year's 29th
        {wednesday, 39, wednesday},            // names no day: left alone
        {wednesday, 200, wednesday},
        {wednesday, -3, wednesday},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DelayedMailingDate(c.from, c.delay), c.expected) << c.from.toString(Qt::ISODate).toStdString() << " " << c.delay;
}

// The next date is today plus the next message's interval, then moved by that message's weekday
// delay. After message 1, today + 3 is Saturday 12/19, and message 2's delay 1 (Sunday) gives
// 12/20. After the last message, progress stays at the count and the date passed in is kept. When
// repeating, progress returns to 0 and message 1's interval of 2 gives 12/18.
TEST(FollowUpSequence, ARecipientAdvancesToTheNextMessageOrEndsOrStartsAgain)
{
    const QDate today(2026, 12, 16);   // a Wednesday
    const std::vector<std::shared_ptr<FollowUpMail>> messages{message(1, 2, 0), message(2, 3, 1), message(3, 5, 0)};
    struct Case {
        int sent;
        bool repeat;
        int progress;
        QDate next;
    } const cases[] = {
        {1, false, 1, QDate(2026, 12, 20)},   // today + 3 = Saturday, message 2 waits for Sunday
        {2, false, 2, QDate(2026, 12, 21)},
        {3, false, 3, QDate(2026, 12, 1)},    // the last: progress stays at the count, date unchanged
        {3, true, 0, QDate(2026, 12, 18)},    // starts again after message 1's interval
    };
    for (const Case &c : cases) {
        // The third argument is the recipient's current next date, which is returned unchanged
        // when the sequence ends.
        const FollowUpStep step = AdvanceFollowUp(messages, c.sent, QDate(2026, 12, 1), today, c.repeat);
        EXPECT_EQ(step.progress, c.progress) << c.sent << c.repeat;
        EXPECT_EQ(step.nextDate, c.next) << c.sent << c.repeat;
    }
    // A restart also waits for message 1's weekday.
    const std::vector<std::shared_ptr<FollowUpMail>> single{message(1, 0, 2)};
    // Interval 0 with delay 2 (Monday) makes a restart on Wednesday 12/16 wait until Monday 12/21.
    EXPECT_EQ(AdvanceFollowUp(single, 1, today, today, true).nextDate, QDate(2026, 12, 21));
}

// The lambda lets cases use '|', '$' and '~' for the three condition separators. A message at
// position p wants progress p - 1. At p = 1, Access lists also accept a null progress and a null
// next date, giving four alternatives. Act lists need both fields set. Outlook lists test only
// progress, and message 1 matches anything not above 0.
TEST(FollowUpSequence, DueConditionsPerKindOfList)
{
    const FollowUpFieldNames fields{QStringLiteral("Progress"), QStringLiteral("Next")};
    const QDate today(2005, 3, 7);
    auto text = [](const QString &readable) {
        QString t = readable;
        return t.replace(QLatin1Char('|'), kConditionPartSeparator).replace(QLatin1Char('$'), kConditionEnd).replace(QStringLiteral("~"), kNoConjunction);
    };
    struct Case {
        ListSourceKind kind;
        int position;
        QString expected;
    } const cases[] = {
        {ListSourceKind::Access, 1,
         text("~|Progress|= |0|$ AND |Next|<= |3/7/2005|$OR|Progress|= |0|$ AND |Next|IS|NULL|$"
              "OR|Progress|IS|NULL|$ AND |Next|<= |3/7/2005|$OR|Progress|IS|NULL|$ AND |Next|IS|NULL|$")},
        {ListSourceKind::Access, 3, text("~|Progress|= |2|$ AND |Next|<= |3/7/2005|$OR|Progress|= |2|$ AND |Next|IS|NULL|$")},
        {ListSourceKind::Act, 1, text("~|Progress|= |0|$ AND |Next|<= |3/7/2005|$")},
        {ListSourceKind::Outlook, 1, text("NOT|Progress|> |0|$")},
        {ListSourceKind::Outlook, 2, text("~|Progress|= |1|$")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DueConditionText(c.kind, c.position, fields, today), c.expected) << int(c.kind) << " " << c.position;
    // Dates in conditions are written month/day/year without leading zeros.
    EXPECT_EQ(ConditionDateText(QDate(2026, 12, 9)), QStringLiteral("12/9/2026"));
}

// For Outlook and Act stores, the configured field names are ignored and both fields are named
// after the list. With no database type, the campaign's own field names are used.
TEST(FollowUpSequence, ContactStoresKeepTheStateInFieldsNamedAfterTheList)
{
    FollowUpList campaign;
    campaign.ListName = QStringLiteral("Garden");
    campaign.FollowUpProgress = QStringLiteral("Step");
    campaign.NextFollowUp = QStringLiteral("Due");
    for (const QString &type : {kOutlookSourceName, kActSourceName}) {
        campaign.DatabaseType = type;
        const FollowUpFieldNames names = FollowUpFieldsOf(campaign);
        EXPECT_EQ(names.progress, QStringLiteral("Garden FollowUpProgress"));
        EXPECT_EQ(names.nextDate, QStringLiteral("Garden NextMailingDate"));
    }
    campaign.DatabaseType.clear();
    EXPECT_EQ(FollowUpFieldsOf(campaign).progress, QStringLiteral("Step"));
    EXPECT_EQ(FollowUpFieldsOf(campaign).nextDate, QStringLiteral("Due"));
}

// The prepared campaign takes the parent's server, sender, SMTP and direct-delivery settings
// through the parent's getters, and has double opt-in, negative list and repeat turned off. The
// verifier object itself keeps its own values. The parent is found by list name, so renaming it
// makes preparation fail.
TEST(FollowUpSequence, AVerifierSendsWithItsParentsSettingsInMemoryOnly)
{
    CampaignCollection campaigns;
    auto parent = std::make_shared<FollowUpList>();
    parent->ListName = QStringLiteral("Garden News");
    parent->usesmtp = true;
    parent->SMTPServer = QStringLiteral("smtp.garden.example");
    parent->SmtpEmailAddress = QStringLiteral("news@garden.example");
    parent->UseDirectDelivery = true;
    campaigns.Add(parent, QStringLiteral("p"));
    auto verifier = std::make_shared<FollowUpList>();
    verifier->ListName = QStringLiteral("Garden News ") + kVerifierSuffix;
    verifier->Package = kPackageOptInVerifier;
    verifier->UseDoubleOptIn = verifier->UseNegativeList = verifier->RepeatFUSequence = true;
    campaigns.Add(verifier, QStringLiteral("v"));

    const auto prepared = PrepareVerifierCampaign(*verifier, campaigns);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->SMTPServer, parent->GetSMTPServer());
    EXPECT_EQ(prepared->SmtpEmailAddress, parent->GetSMTPEmailAddress());
    EXPECT_EQ(prepared->usesmtp, parent->GetUseSMTP());
    EXPECT_EQ(prepared->UseDirectDelivery, parent->GetUseDirectDelivery());
    EXPECT_FALSE(prepared->UseDoubleOptIn || prepared->UseNegativeList || prepared->RepeatFUSequence);
    EXPECT_TRUE(verifier->UseDoubleOptIn && verifier->RepeatFUSequence && verifier->SMTPServer.isEmpty());

    parent->ListName = QStringLiteral("Renamed");
    EXPECT_FALSE(PrepareVerifierCampaign(*verifier, campaigns));
}

} // namespace
