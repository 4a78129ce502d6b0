// What the merged preview shows for a row is what that row's recipient receives: a
// mailing with international values, conditional blocks, pictures and attachments goes
// through the real service into an SMTP sink, and each delivered message, read by GMime
// and by Python's email package, must print exactly as the preview of its row.
#include "PreviewComparison.h"
#include "ServiceDeliveryFixture.h"

#include "delivery/SendMailing.h"
#include "messages/MessageBuilding.h"

namespace {

using PreviewEqualsDelivery = ServiceDeliveryFixture;

TEST_F(PreviewEqualsDelivery, EveryRecipientOfAMailingReceivesWhatThePreviewOfItsRowShows)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
    account->EmailAddress = QStringLiteral("Doe, J\u00f6hn \u0418. \U0001F33B <demo@example.org>");
    ASSERT_TRUE(account->SaveToAccess());
    campaign->FollowUpAddress = QStringLiteral("emailaddress");   // the column is "EmailAddress"
    ASSERT_TRUE(campaign->SaveToAccess());
    ASSERT_TRUE(startServers()) << service.readAllStandardError().toStdString() << sink.readAllStandardError().toStdString();
    WriteInternationalList(listFile, false);
    FollowUpMail texts;
    FillInternationalMessage(texts, home.path());
    mailing->MsgSubject = texts.MsgSubject;
    mailing->MsgToLine = texts.MsgToLine;
    mailing->MsgPlainText = texts.MsgPlainText;
    mailing->MsgBody = texts.MsgBody;
    mailing->MsgAttachments = texts.MsgAttachments;
    ASSERT_TRUE(mailing->SaveToAccess());
    AllEmailAccounts().Clear();

    QString log;
    QTextStream err(&log);
    ASSERT_EQ(SendStoredMailing(QStringLiteral("Garden News"), QStringLiteral("Spring"), err), 0) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("5 recipients, mailing \"Spring\" Submitted to Skyvern Server"))) << log.toStdString();
    delivered(InternationalRecipientCount());
    ExpectDeliveredAsPreviewed(maildir() + QStringLiteral("/new"), QStringLiteral("Garden News"), QStringLiteral("Spring"));
}

} // namespace
