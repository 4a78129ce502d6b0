#include "DeliveryTestSupport.h"

#include "delivery/MailingCreation.h"
#include "delivery/ReportLinks.h"

namespace {

class MailingCreation : public DeliveryFixture
{
protected:
    KSTMailing message() const
    {
        KSTMailing m;
        m.MsgSubject = QStringLiteral("Spring news");
        m.MsgBody = QStringLiteral("<html><body><a href=\"http://shop.example/roses\">Roses</a></body></html>");
        m.MsgPlainText = QStringLiteral("Roses are in");
        m.MsgAttachments = QStringLiteral("/tmp/a.pdf;");
        m.MsgToLine = QStringLiteral("<[EmailAddress]>");
        m.Importance = 3;
        m.EmailAccount = account->ID;
        m.SelectedAddresses = QStringLiteral("3,5");
        return m;
    }

    std::shared_ptr<KSTMailing> stored(const QString &name)
    {
        CampaignCollection again;
        CampaignConfiguration configuration(again);
        LoadConfiguration(configuration);
        const auto c = again.item(CampaignKey(campaign->Identifier));
        if (!c)
            return nullptr;
        for (const auto &m : c->mMailings)
            if (m->MailingName == name)
                return m;
        return nullptr;
    }
};

TEST_F(MailingCreation, StoresTheChoiceWithTrackedLinksInTheCampaign)
{
    SaveSetting(kProductName, QStringLiteral("Skyvern"), QStringLiteral("TrackingURL"), QStringLiteral("https://t.example.net"));
    DeliveryChoice choice;
    choice.kind = DeliveryChoice::Kind::OnDate;
    choice.date = QDate(2004, 7, 25);
    choice.time = QTime(10, 0);
    choice.mailingName = QStringLiteral(" June offer ");
    choice.query = QStringLiteral("Londoners");
    choice.trackOpens = choice.trackClicks = true;
    choice.allowDuplicates = true;
    const QDateTime now(QDate(2004, 7, 1), QTime(9, 30));
    const auto mailing = CreateMailing(campaign, message(), choice, now, QTimeZone("Africa/Lagos"));
    ASSERT_TRUE(mailing);

    const auto back = stored(QStringLiteral("June offer"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ID, mailing->ID);
    EXPECT_EQ(back->deliveryDate, QStringLiteral("2004/25/07"));
    EXPECT_EQ(back->deliveryTime, QStringLiteral("09:00"));
    EXPECT_EQ(back->Status, kScheduledDelivery);
    EXPECT_FALSE(back->HasBeenDelivered);
    EXPECT_EQ(back->Query, QStringLiteral("Londoners"));
    EXPECT_TRUE(back->AllowDuplicates);
    EXPECT_EQ(back->SelectedAddresses, QStringLiteral("3,5"));
    EXPECT_EQ(back->Logfile, QString::number(mailing->ID) + QStringLiteral("-Garden News"));
    EXPECT_EQ(back->Owner, campaign->Identifier);
    EXPECT_EQ(back->EmailAccount, account->ID);
    EXPECT_EQ(back->MsgSubject, QStringLiteral("Spring news"));
    EXPECT_EQ(back->MsgPlainText, QStringLiteral("Roses are in"));
    EXPECT_EQ(back->MsgAttachments, QStringLiteral("/tmp/a.pdf;"));
    EXPECT_EQ(back->CreatedOn, now);
    EXPECT_EQ(back->MsgBody,
              QStringLiteral("<html><body><a href=\"https://t.example.net/tu/tr.aspx?ID=[LTRACKINGID]&LEA=[EmailAddress]"
                             "&T=http://shop.example/roses\">Roses</a><img border=0 src=\"https://t.example.net/tu/t.aspx?"
                             "ID=[LTRACKINGID]&LEA=[EmailAddress]&T=V\" width=1 height=1></body></html>"));
    EXPECT_TRUE(campaign->mMailings.item(MailingKey(mailing->ID)));
}

TEST_F(MailingCreation, TrackingOnlyWhenOpensAreCounted)
{
    struct Case { bool opens, clicks; bool image, trackedLink; const char *name; };
    const Case cases[] = {
        {false, false, false, false, "none"},
        {false, true, false, false, "clicks alone"},
        {true, false, true, false, "opens"},
        {true, true, true, true, "both"},
    };
    for (const Case &c : cases) {
        DeliveryChoice choice;
        choice.mailingName = QString::fromLatin1(c.name);
        choice.trackOpens = c.opens;
        choice.trackClicks = c.clicks;
        const auto mailing = CreateMailing(campaign, message(), choice);
        ASSERT_TRUE(mailing) << c.name;
        EXPECT_EQ(mailing->Status, kImmediateDelivery);
        EXPECT_EQ(mailing->MsgBody.contains(QStringLiteral("/tu/t.aspx?")), c.image) << c.name;
        EXPECT_EQ(mailing->MsgBody.contains(QStringLiteral("/tu/tr.aspx?")), c.trackedLink) << c.name;
        EXPECT_TRUE(mailing->MsgBody.contains(TrackingBaseUrl(true).host()) || !c.opens);
    }
}

} // namespace
