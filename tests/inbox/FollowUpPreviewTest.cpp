// A follow-up message reaches each recipient as the merged preview of its row shows it.
#include "FollowUpTestSupport.h"
#include "PreviewComparison.h"

namespace {

using FollowUpPreviewEqualsDelivery = FollowUpFixture;

TEST_F(FollowUpPreviewEqualsDelivery, EveryDueRecipientReceivesWhatThePreviewOfItsRowShows)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
    account->EmailAddress = QStringLiteral("Doe, J\u00f6hn \u0418. \U0001F33B <demo@example.org>");
    ASSERT_TRUE(account->SaveToAccess());
    campaign->FollowUpAddress = QStringLiteral("EMAILADDRESS");
    ASSERT_TRUE(campaign->SaveToAccess());
    ASSERT_TRUE(startServers()) << service.readAllStandardError().toStdString() << sink.readAllStandardError().toStdString();
    WriteInternationalList(listFile, true);
    const auto first = RetrieveSortedFUList(*campaign).front();
    FillInternationalMessage(*first, home.path());
    first->MsgToLine = QStringLiteral("<>");   // each recipient's own address
    ASSERT_TRUE(first->SaveToAccess());
    setIntervals({0, 1, 1});

    ASSERT_TRUE(runOn(QDate(2026, 12, 14), false)) << prompts.texts().join(QLatin1Char('\n')).toStdString();
    delivered(InternationalRecipientCount());
    // The run leaves the campaign's mailings as they were.
    CampaignCollection reloaded;
    LoadListsFromAccess(reloaded, ConfigurationSetting());
    EXPECT_EQ(reloaded.item(0)->mMailings.Count(), campaign->mMailings.Count());
    ExpectDeliveredAsPreviewed(maildir() + QStringLiteral("/new"), campaign->ListName, first->MsgName);
}

} // namespace
