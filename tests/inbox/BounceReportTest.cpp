#include "BounceSamples.h"

#include "inbox/BounceReport.h"
#include "inbox/InboxMessageParser.h"
#include "inbox/MessageClassifier.h"

#include <gtest/gtest.h>

namespace {

QString u(const char *text)
{
    return QString::fromUtf8(text);
}

const QStringList kOwn = {u("news@shop.example")};

TEST(BounceReportTest, RealWorldBouncesNameOnlyTheFailedRecipient)
{
    struct Case {
        const char *name;
        QByteArray raw;
        const char *failed;   // "" for none
        BounceSeverity severity;
        const char *status;
    };
    const Case cases[] = {
        {"Postfix", BounceSamples::Postfix(), "bob@customers.example", BounceSeverity::Hard, "5.1.1"},
        {"Exim", BounceSamples::Exim(), "zoë@exämple.de", BounceSeverity::Hard, "5.0.0"},
        {"Microsoft", BounceSamples::Microsoft(), "ivan@contoso.example", BounceSeverity::Hard, "5.1.10"},
        {"Gmail delay", BounceSamples::GmailDelay(), "ann@slow.example", BounceSeverity::Soft, "4.4.1"},
        // No report: the address in the failed-recipient position only, never the
        // postmaster of the notice or the people the returned mail names.
        {"qmail text", BounceSamples::QmailText(), "carol@old.example", BounceSeverity::Hard, "5.1.1"},
    };
    const MessageClassifier classifier(CampaignCollection(), kDefaultBadmailWords);
    for (const Case &c : cases) {
        NelMessage message;
        ASSERT_TRUE(ParseIncomingMessage(c.raw, message)) << c.name;
        EXPECT_TRUE(classifier.IsBounce(message)) << c.name;
        const QList<FailedRecipient> failed = FailedRecipientsOf(message, kOwn);
        ASSERT_EQ(failed.size(), 1) << c.name;
        EXPECT_EQ(failed[0].address, u(c.failed)) << c.name;
        EXPECT_EQ(failed[0].severity, c.severity) << c.name;
        EXPECT_EQ(failed[0].status, u(c.status)) << c.name;
    }
}

TEST(BounceReportTest, AnAutoReplyIsNoBounceAndNamesNobody)
{
    NelMessage message;
    ASSERT_TRUE(ParseIncomingMessage(BounceSamples::OutOfOffice(), message));
    EXPECT_TRUE(message.DeliveryReport.isEmpty());
    EXPECT_FALSE(MessageClassifier(CampaignCollection(), kDefaultBadmailWords).IsBounce(message));
    // Even read as a bounce, its text has no failed-recipient position.
    EXPECT_TRUE(FailedRecipientsOf(message, kOwn).isEmpty());
}

TEST(BounceReportTest, ReportGroupsTellFailedFromDeliveredAndSoftFromHard)
{
    const QString report = u("Reporting-MTA: dns; mx.example\r\n\r\n"
                             "Final-Recipient: rfc822; <a@example.com>\r\nAction: failed\r\nStatus: 5.2.2 (mailbox full)\r\n\r\n"
                             "Original-Recipient: rfc822; b@example.com\r\nAction: delivered\r\nStatus: 2.0.0\r\n\r\n"
                             "Final-Recipient: rfc822; c@example.com\r\nAction: failed\r\nStatus: 4.2.2\r\n\r\n"
                             "Final-Recipient: rfc822;\r\n d@example.com\r\nStatus: 5.1.1\r\n\r\n"
                             "Final-Recipient: rfc822; e@example.com\r\nAction: relayed\r\n");
    const QList<FailedRecipient> failed = ParseDeliveryReport(report);
    ASSERT_EQ(failed.size(), 3);
    EXPECT_EQ(failed[0].address, u("a@example.com"));
    EXPECT_EQ(failed[0].severity, BounceSeverity::Hard);
    EXPECT_EQ(failed[1].address, u("c@example.com"));
    EXPECT_EQ(failed[1].severity, BounceSeverity::Soft);
    // A folded field and a missing Action still give the recipient.
    EXPECT_EQ(failed[2].address, u("d@example.com"));
    EXPECT_EQ(failed[2].severity, BounceSeverity::Hard);
}

TEST(BounceReportTest, VerpReturnAddressNamesTheRecipient)
{
    EXPECT_EQ(DecodeVerpAddress(u("news+bob=customers.example@shop.example"), kOwn), u("bob@customers.example"));
    EXPECT_EQ(DecodeVerpAddress(u("News <NEWS+bob=customers.example@shop.example>"), kOwn), u("bob@customers.example"));
    // Not a VERP form of an own address: nothing.
    EXPECT_EQ(DecodeVerpAddress(u("other+bob=customers.example@shop.example"), kOwn), QString());
    EXPECT_EQ(DecodeVerpAddress(u("news+tag@shop.example"), kOwn), QString());
    EXPECT_EQ(DecodeVerpAddress(u("news@shop.example"), kOwn), QString());

    NelMessage message;
    message.MsgSubject = u("failure notice");
    message.MsgTo = u("news+bob=customers.example@shop.example");
    message.MsgText = u("Your mail to a list member could not be delivered: 550 no such user.\n"
                        "Contact postmaster@mx.customers.example.");
    const QList<FailedRecipient> failed = FailedRecipientsOf(message, kOwn);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].address, u("bob@customers.example"));
    EXPECT_EQ(failed[0].evidence, BounceEvidence::ReturnPath);
    EXPECT_EQ(failed[0].severity, BounceSeverity::Hard);
}

TEST(BounceReportTest, TextBouncesNeverGiveTheSenderOrQuotedAddresses)
{
    NelMessage message;
    message.MsgSubject = u("Returned mail: see transcript for details");
    message.MsgText = u("The original message was received from shop.example\n"
                        "----- The following addresses had permanent fatal errors -----\n"
                        "news@shop.example\n");
    // The notice ends where the returned message begins; the own address is never taken.
    EXPECT_TRUE(FailedRecipientsOf(message, kOwn).isEmpty());

    message.MsgText = u("Delivery to the following recipients failed.\n\n"
                        "       gus@far.example\n\n"
                        "Reporting-MTA: dns;mx.far.example\n"
                        "X-Failed-Recipients: hal@far.example\n"
                        "Remote server said: 452 4.2.2 mailbox full, try again later\n");
    const QList<FailedRecipient> failed = FailedRecipientsOf(message, kOwn);
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(failed[0].address, u("gus@far.example"));
    EXPECT_EQ(failed[1].address, u("hal@far.example"));
    EXPECT_EQ(failed[1].severity, BounceSeverity::Soft);
}

} // namespace
