/*
 * Tests CreateMailing, which turns a message and a DeliveryChoice into a mailing stored in the
 * campaign, and the sending of such a mailing through the service. The fixture's message()
 * supplies the message, and stored() reloads the saved configuration so that results are checked
 * as they were persisted. The first tests check the stored fields, the delivery date and time, and
 * how open and click tracking rewrite the HTML body. The last test sends a tracked mailing to two
 * recipients with SendStoredMailing and checks that each received message carries one tracking id
 * of its own.
 */
#include "DeliveryTestSupport.h"
#include "ServiceDeliveryFixture.h"

#include "delivery/MailingCreation.h"
#include "delivery/ReportLinks.h"
#include "delivery/SendMailing.h"

#include <QRegularExpression>
#include <QSet>

namespace {

class MailingCreation : public DeliveryFixture
{
protected:
    // Builds the message each test here starts from. Its HTML body has one plain link, so link
    // rewriting can be seen. It also has a merge-field To line, and the fixture's account is the
    // sender.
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

    // Reads the campaign configuration back into a fresh collection, so the assertions see what
    // was saved and not the in-memory campaign. It returns null when the campaign or a mailing of
    // that name is missing. The first mailing with a matching name wins.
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
    // With a tracking host saved, both the rewritten link and the open-tracking image in the
    // stored body point at it.
    SaveSetting(kProductName, QStringLiteral("Skyvern"), QStringLiteral("TrackingURL"), QStringLiteral("https://t.example.net"));
    DeliveryChoice choice;
    choice.kind = DeliveryChoice::Kind::OnDate;
    choice.date = QDate(2004, 7, 25);
    choice.time = QTime(10, 0);
    // The blanks around the name are trimmed, which is why stored() looks it up as "June offer".
    choice.mailingName = QStringLiteral(" June offer ");
    choice.query = QStringLiteral("Londoners");
    choice.trackOpens = choice.trackClicks = true;
    choice.allowDuplicates = true;
    const QDateTime now(QDate(2004, 7, 1), QTime(9, 30));
    // The chosen moment is read in the Lagos zone, one hour ahead of UTC, so the 10:00 chosen here
    // is stored below as 09:00. The date is stored as year/day/month.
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
    // The link is routed through tr.aspx with the original address after T=. A 1x1 image on t.aspx
    // with T=V is placed just before the closing body tag. Both keep [LTRACKINGID] and
    // [EmailAddress] for the send to fill.
    EXPECT_EQ(back->MsgBody,
              QStringLiteral("<html><body><a href=\"https://t.example.net/tu/tr.aspx?ID=[LTRACKINGID]&LEA=[EmailAddress]"
                             "&T=http://shop.example/roses\">Roses</a><img border=0 src=\"https://t.example.net/tu/t.aspx?"
                             "ID=[LTRACKINGID]&LEA=[EmailAddress]&T=V\" width=1 height=1></body></html>"));
    // The new mailing is also added to the in-memory campaign under its id.
    EXPECT_TRUE(campaign->mMailings.item(MailingKey(mailing->ID)));
}

TEST_F(MailingCreation, TrackingOnlyWhenOpensAreCounted)
{
    // The table shows that click tracking alone changes nothing. The image follows trackOpens, and
    // links are rewritten only when both flags are set.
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
        // No delivery kind is chosen, so each mailing is for immediate delivery.
        EXPECT_EQ(mailing->Status, kImmediateDelivery);
        EXPECT_EQ(mailing->MsgBody.contains(QStringLiteral("/tu/t.aspx?")), c.image) << c.name;
        EXPECT_EQ(mailing->MsgBody.contains(QStringLiteral("/tu/tr.aspx?")), c.trackedLink) << c.name;
        // Whenever opens are tracked, the body names the host that TrackingBaseUrl(true) returns.
        EXPECT_TRUE(mailing->MsgBody.contains(TrackingBaseUrl(true).host()) || !c.opens);
    }
}

// The tracked mailing as the service delivers it: every recipient's links and image carry
// a tracking id of their own, on the tracking host over https.
class TrackedDelivery : public ServiceDeliveryFixture
{
};

TEST_F(TrackedDelivery, TrackedLinksReachTheRecipientsWithTheirOwnIds)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
    ASSERT_TRUE(startServers()) << service.readAllStandardError().toStdString();
    writeList({{"ann@example.org", "Ann", "London"}, {"bob@example.org", "Bob", "Paris"}});
    SaveSetting(kProductName, QStringLiteral("Skyvern"), QStringLiteral("TrackingURL"), QStringLiteral("https://t.example.net"));

    KSTMailing message;
    message.MsgSubject = QStringLiteral("Roses for [FirstName]");
    message.MsgBody = QStringLiteral("<html><body><p>Dear [FirstName]</p><a href=\"https://shop.example/roses\">Roses</a></body></html>");
    message.MsgToLine = QStringLiteral("<[EmailAddress]>");
    message.EmailAccount = account->ID;
    DeliveryChoice choice;
    choice.mailingName = QStringLiteral("Tracked");
    choice.trackOpens = choice.trackClicks = true;
    ASSERT_TRUE(CreateMailing(campaign, message, choice));

    AllEmailAccounts().Clear();
    QString log;
    QTextStream err(&log);
    ASSERT_EQ(SendStoredMailing(QStringLiteral("Garden News"), QStringLiteral("Tracked"), err), 0) << log.toStdString();
    const QList<ParsedMail> mails = delivered(2);
    ASSERT_EQ(mails.size(), 2);
    // The optional r matches both the image (t.aspx) and the link (tr.aspx). The capture takes the
    // id up to the next & or quote.
    static const QRegularExpression ids(QStringLiteral("https://t\\.example\\.net/tu/tr?\\.aspx\\?ID=([^&\"]+)"));
    QSet<QString> seen;
    for (const ParsedMail &mail : mails) {
        EXPECT_FALSE(mail.htmlText.contains(QStringLiteral("[LTRACKINGID]"))) << mail.htmlText.toStdString();
        EXPECT_TRUE(mail.htmlText.contains(QStringLiteral("https://t.example.net/tu/tr.aspx?ID="))) << mail.htmlText.toStdString();
        EXPECT_TRUE(mail.htmlText.contains(QStringLiteral("https://t.example.net/tu/t.aspx?ID="))) << mail.htmlText.toStdString();
        QSet<QString> own;
        for (auto m = ids.globalMatch(mail.htmlText); m.hasNext();)
            own.insert(m.next().captured(1));
        // The link and the image of one message name the same recipient.
        EXPECT_EQ(own.size(), 1) << mail.htmlText.toStdString();
        // Ids are pooled across messages, so two distinct ids from two recipients show that no id
        // is shared.
        seen.unite(own);
    }
    EXPECT_EQ(seen.size(), 2);
}

} // namespace
