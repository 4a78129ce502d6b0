/*
 * Checks how RelevantEntries splits a RelevantFor string into name and marker pairs, and how
 * BuildIncomingReview groups requests under their campaigns and lists bounces once with the failed
 * recipient.
 */
#include "BounceSamples.h"

#include "inbox/IncomingReview.h"
#include "inbox/InboxMessageParser.h"
#include "inbox/MessageClassifier.h"

#include <gtest/gtest.h>

namespace {

QString u(const char *text)
{
    return QString::fromUtf8(text);
}

TEST(IncomingReviewTest, EntriesAreReadUpToTheirMarkers)
{
    using Entries = QList<QPair<QString, QString>>;
    // "Garden News|2|News|3|" gives ("Garden News", "|2|") and ("News", "|3|"); names with spaces
    // or non-ASCII characters are kept whole, and an empty string gives no entries.
    EXPECT_EQ(RelevantEntries(u("Garden News|2|News|3|")), (Entries{{u("Garden News"), u("|2|")}, {u("News"), u("|3|")}}));
    EXPECT_EQ(RelevantEntries(u("Caf\u00e9 \u20ac|6|")), (Entries{{u("Caf\u00e9 \u20ac"), u("|6|")}}));
    EXPECT_TRUE(RelevantEntries(QString()).isEmpty());
}

// Of the three campaigns only "Garden News" uses double opt-in, and "Quiet", which only the bounce
// names, is left out of the review, so it holds 2 campaigns.
TEST(IncomingReviewTest, ShowsEachCampaignsRequestsAndTheFailedRecipientsOfBounces)
{
    CampaignCollection campaigns;
    for (const char *name : {"News", "Garden News", "Quiet"}) {
        auto campaign = std::make_shared<FollowUpList>();
        campaign->ListName = u(name);
        campaign->UseDoubleOptIn = campaign->ListName == u("Garden News");
        campaigns.Add(campaign, campaign->ListName);
    }
    NelMessage join;
    // The "SMTP:" prefix does not appear in the review line built from this address.
    join.MsgOrigAddress = u("SMTP:ann@example.org");
    join.MsgSubject = u("Subscribe Garden News");
    join.RelevantFor = u("Garden News|2|");
    NelMessage leave;
    leave.MsgOrigAddress = u("bob@example.org");
    leave.MsgSubject = u("Remove News");
    leave.RelevantFor = u("News|3|");
    NelMessage bounce;
    ASSERT_TRUE(ParseIncomingMessage(BounceSamples::Postfix(), bounce));
    bounce.MessageProcessType = kUndeliverable;
    // The bounce names all three campaigns but is listed once, under the failed recipient from the
    // report rather than under its sender.
    bounce.RelevantFor = u("News|6|Garden News|6|Quiet|6|");

    const IncomingReview review = BuildIncomingReview({join, leave, bounce}, campaigns);
    ASSERT_EQ(review.campaigns.size(), 2);
    EXPECT_EQ(review.campaigns[0].name, u("News"));
    EXPECT_TRUE(review.campaigns[0].subscriptions.isEmpty());
    EXPECT_EQ(review.campaigns[0].removals, QStringList{u("FROM: bob@example.org SUBJ: Remove News")});
    // The double opt-in campaign gets the heading that says a confirmation request will be sent.
    EXPECT_EQ(review.campaigns[1].subscriptionHeading, u("Subscription Requests - Will Send Confirmation Request"));
    EXPECT_EQ(review.campaigns[1].subscriptions, QStringList{u("FROM: ann@example.org SUBJ: Subscribe Garden News")});
    EXPECT_EQ(review.bounces, QStringList{u("FROM: bob@customers.example SUBJ: Undelivered Mail Returned to Sender")});
}

} // namespace
