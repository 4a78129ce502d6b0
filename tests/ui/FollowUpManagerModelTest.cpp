/*
 * Unit-tests the functions behind the follow-up manager page, without a window or a database. The
 * tests cover renumbering and moving messages, the three-digit position text, delay labels and the
 * defaults of a new message. They also cover the command state the sent-items page derives from a
 * mailing's status, its account type and whether it is tracked. Campaigns are built in memory with
 * addMessage, which keys each message FU plus its name, so a test can later remove one by key.
 */
#include "config/FollowUpList.h"
#include "config/FollowUpMail.h"
#include "config/KSTMailing.h"
#include "ui/FollowUpManagerModel.h"

#include <gtest/gtest.h>

namespace {

// Only the name and position are set; the key for name a is FUa.
std::shared_ptr<FollowUpMail> addMessage(FollowUpList &campaign, const QString &name, int position)
{
    auto message = std::make_shared<FollowUpMail>();
    message->MsgName = name;
    message->Position = position;
    campaign.mCol.Add(message, QStringLiteral("FU") + name);
    return message;
}

// Messages are shown in the order returned, each as position text, a space and the name.
QStringList shown(const std::vector<std::shared_ptr<FollowUpMail>> &messages)
{
    QStringList rows;
    for (const auto &message : messages)
        rows << FollowUpPositionText(message->Position) + QLatin1Char(' ') + message->MsgName;
    return rows;
}

TEST(FollowUpManager, ShowingThePageClosesGapsInThePositions)
{
    FollowUpList campaign;
    addMessage(campaign, QStringLiteral("c"), 9);
    addMessage(campaign, QStringLiteral("a"), 2);
    addMessage(campaign, QStringLiteral("b"), 5);
    // Positions 9, 2 and 5 become c=3, a=1 and b=2, sorted by position with the gaps closed.
    EXPECT_EQ(shown(RenumberFollowUps(campaign, false)),
              (QStringList{QStringLiteral("001 a"), QStringLiteral("002 b"), QStringLiteral("003 c")}));

    struct Case {
        int position;
        const char *text;
    };
    // Numbers are padded with zeros to three digits, 12 becoming 012, and wider numbers such as
    // 1234 are left as they are.
    for (const Case &c : {Case{1, "001"}, Case{12, "012"}, Case{99, "099"}, Case{100, "100"}, Case{1234, "1234"}})
        EXPECT_EQ(FollowUpPositionText(c.position), QString::fromLatin1(c.text)) << c.position;
}

TEST(FollowUpManager, MovesSwapWithTheNeighbourAndStopAtTheEnds)
{
    FollowUpList campaign;
    auto a = addMessage(campaign, QStringLiteral("a"), 1);
    auto b = addMessage(campaign, QStringLiteral("b"), 2);
    auto c = addMessage(campaign, QStringLiteral("c"), 3);

    // Moving the first entry up or the last entry down returns false and leaves the order
    // unchanged.
    EXPECT_FALSE(MoveFollowUp(campaign, *a, -1, false));
    EXPECT_FALSE(MoveFollowUp(campaign, *c, +1, false));
    EXPECT_EQ(shown(RenumberFollowUps(campaign, false)),
              (QStringList{QStringLiteral("001 a"), QStringLiteral("002 b"), QStringLiteral("003 c")}));

    // c moving up swaps with b, giving a c b; a moving down then swaps with c, giving c a b.
    EXPECT_TRUE(MoveFollowUp(campaign, *c, -1, false));
    EXPECT_TRUE(MoveFollowUp(campaign, *a, +1, false));
    EXPECT_EQ(shown(RenumberFollowUps(campaign, false)),
              (QStringList{QStringLiteral("001 c"), QStringLiteral("002 a"), QStringLiteral("003 b")}));

    // After a deletion the gap stays until the page fills again: moving across it does nothing.
    campaign.mCol.Remove(QStringLiteral("FUa"));
    // c is at 1 and b at 3, so no message holds position 2 and the move fails. Renumbering then
    // gives 001 c and 002 b.
    EXPECT_FALSE(MoveFollowUp(campaign, *b, -1, false));
    EXPECT_EQ(shown(RenumberFollowUps(campaign, false)), (QStringList{QStringLiteral("001 c"), QStringLiteral("002 b")}));
}

TEST(FollowUpManager, DelayLabelsAndNewMessageDefaults)
{
    struct Case {
        int value;
        const char *label;
    };
    // Values 1 to 7 name Sunday to Saturday, and 8 to 38 name a day of the month equal to the
    // value minus 7, e.g. 29 gives the 22nd. 0 and 39 show no delay.
    const Case cases[] = {
        {0, "without delay"},
        {1, "but delay until Sunday"},
        {7, "but delay until Saturday"},
        {8, "but delay until 1st of month"},
        {9, "but delay until 2nd of month"},
        {10, "but delay until 3rd of month"},
        {11, "but delay until 4th of month"},
        {18, "but delay until 11th of month"},
        {28, "but delay until 21st of month"},
        {29, "but delay until 22nd of month"},
        {30, "but delay until 23rd of month"},
        {38, "but delay until 31st of month"},
        {39, "without delay"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WeekdayDelayLabel(c.value), QString::fromLatin1(c.label)) << c.value;

    FollowUpList campaign;
    campaign.FollowUpAddress = QStringLiteral("EmailAddress");
    campaign.Identifier = 7;
    // Four messages at positions 1 to 4 make the new message's position 5. Its To line wraps the
    // FollowUpAddress field name in brackets, and its owner is the campaign's Identifier.
    for (int i = 1; i <= 4; ++i)
        addMessage(campaign, QString::number(i), i);
    const auto message = NewFollowUpMessage(campaign, QStringLiteral("Welcome"));
    EXPECT_EQ(message->MsgName, QStringLiteral("Welcome"));
    EXPECT_EQ(message->Position, 5);
    EXPECT_EQ(message->MsgInterval, 3);
    EXPECT_EQ(message->MsgToLine, QStringLiteral("<[EmailAddress]>"));
    EXPECT_EQ(message->Owner, 7);
    EXPECT_TRUE(message->MsgSubject.isEmpty() && message->MsgBody.isEmpty() && message->MsgAttachments.isEmpty());
}

TEST(FollowUpManager, SentItemsCommandsByStatusAndAccountType)
{
    const QString other = QStringLiteral("SMTP");
    struct Case {
        QString status;
        QString account;
        bool tracked;
        const char *menuCaption;
        bool menuEnabled, cancelVisible, cancelEnabled, continueVisible;
        const char *continueCaption;
        bool report, clickVisible, clickEnabled;
    };
    // On the service account type the menu caption is always Cancel Delivery and the report is
    // enabled; on other types the report is disabled. The click view is visible only when the
    // mailing is tracked.
    const Case cases[] = {
        {kStatusInterrupted, other, false, " Continue Mailing...", true, false, false, true, "Continue Delivery", false, false, false},
        {kStatusCanceled, other, true, " Continue Mailing...", true, false, false, true, "Continue Delivery", false, true, true},
        {kStatusReadyToSubmit, other, false, "&Deliver Now...", false, false, false, true, " &Deliver Now...", false, false, false},
        {kStatusDelivered, other, true, "&Cancel Delivery...", false, true, false, false, "Continue Delivery", false, true, true},
        {kStatusSubmitted, kServiceAccountType, true, "&Cancel Delivery...", true, true, true, false, "Continue Delivery", true, true, true},
        {kStatusDelivered, kServiceAccountType, false, "&Cancel Delivery...", true, true, true, false, "Continue Delivery", true, false, false},
        {kStatusJobCanceled, kServiceAccountType, true, "&Cancel Delivery...", false, true, false, false, "Continue Delivery", true, true, false},
        {kStatusInterrupted, kServiceAccountType, true, "&Cancel Delivery...", false, true, false, false, "Continue Delivery", true, true, false},
        {kStatusCanceled, kServiceAccountType, false, "&Cancel Delivery...", false, true, false, false, "Continue Delivery", true, false, false},
    };
    for (const Case &c : cases) {
        const MailingCommandState state = MailingCommands(c.status, c.account, c.tracked);
        const std::string what = (c.status + QLatin1Char('/') + c.account).toStdString();
        EXPECT_EQ(state.menuCaption, QString::fromLatin1(c.menuCaption)) << what;
        EXPECT_EQ(state.menuEnabled, c.menuEnabled) << what;
        EXPECT_EQ(state.cancelVisible, c.cancelVisible) << what;
        EXPECT_EQ(state.cancelEnabled, c.cancelEnabled) << what;
        EXPECT_EQ(state.continueVisible, c.continueVisible) << what;
        EXPECT_EQ(state.continueCaption, QString::fromLatin1(c.continueCaption)) << what;
        EXPECT_EQ(state.reportEnabled, c.report) << what;
        EXPECT_EQ(state.clickViewVisible, c.clickVisible) << what;
        EXPECT_EQ(state.clickViewEnabled, c.clickEnabled) << what;
        // The caption maps back to a command: cancel job for the service account type or a
        // Delivered status, deliver now for ReadyToSubmit, and continue otherwise.
        EXPECT_EQ(DeliveryCommandFor(state.menuCaption),
                  c.account == kServiceAccountType || c.status == kStatusDelivered ? DeliveryCommand::CancelJob
                  : c.status == kStatusReadyToSubmit                               ? DeliveryCommand::DeliverNow
                                                                                   : DeliveryCommand::Continue)
            << what;
    }
    // The old t.asp link counts as a tracking marker but not as a current one; only t.aspx?ID= is
    // current, and the lowercase id is not matched.
    EXPECT_TRUE(HasTrackingMarker(QStringLiteral("<a href=\"http://t/tu/t.asp?LMN=4\">")));
    EXPECT_FALSE(HasCurrentTrackingMarker(QStringLiteral("<a href=\"http://t/tu/t.asp?LMN=4\">")));
    EXPECT_TRUE(HasCurrentTrackingMarker(QStringLiteral("x/tu/t.aspx?ID=9")));
    EXPECT_FALSE(HasTrackingMarker(QStringLiteral("/tu/t.aspx?id=9")));
}

} // namespace
