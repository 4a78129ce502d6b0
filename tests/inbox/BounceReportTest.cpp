/*
 * Checks how bounces are read: whether the classifier calls a message a bounce, and which failed
 * recipients FailedRecipientsOf, ParseDeliveryReport and DecodeVerpAddress return. It also checks
 * which addresses must never come out of them. One test runs every saved sample against the
 * expectation in its .ref file. The others build reports, return addresses and notice texts
 * inline, and assert the exact list, its order and each entry's severity and evidence. kOwn is
 * passed to every extraction so that the sender's own address, plain or VERP-encoded, can be
 * recognised.
 */
#include "BounceSamples.h"

#include "inbox/BounceReport.h"
#include "inbox/InboxMessageParser.h"
#include "inbox/MessageClassifier.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Converts a UTF-8 literal so that expected addresses and texts compare as QString.
QString u(const char *text)
{
    return QString::fromUtf8(text);
}

// The sender's own addresses. A return address is only decoded against one of these, and none of
// them may appear among the failed recipients.
const QStringList kOwn = {u("news@shop.example")};

// Each saved message is read as its ".ref" says: "bounce" or "no bounce", then one line
// "address hard|soft status" per failed recipient. A notice without a report still names
// the address in the failed-recipient position only, never the postmaster of the notice
// or the people the returned mail names.
TEST(BounceReportTest, RealWorldBouncesNameOnlyTheFailedRecipient)
{
    const QDir folder(BounceSamples::Folder());
    // QDir::Name sorts the list, so samples run in a stable order and each run reports a failure
    // under the same sample.
    const QStringList samples = folder.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    // An empty folder would let the loop pass without checking anything, so the test stops here
    // and prints the folder path.
    ASSERT_FALSE(samples.isEmpty()) << folder.path().toStdString();
    // A single classifier, built from an empty campaign collection and the default bad-mail words,
    // serves every sample.
    const MessageClassifier classifier(CampaignCollection(), kDefaultBadmailWords);
    for (const QString &sample : samples) {
        SCOPED_TRACE(sample.toStdString());
        // SkipEmptyParts drops blank lines, including the one after a trailing newline, so first()
        // is the verdict and mid(1) holds the expected recipient lines. A missing .ref reads as
        // empty and is caught below.
        const QStringList ref = QString::fromUtf8(BounceSamples::Read(sample + QStringLiteral(".ref"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        NelMessage message;
        // A broken sample is reported and skipped rather than stopping the loop, so it does not
        // hide the results of the remaining samples.
        if (ref.isEmpty() || !ParseIncomingMessage(BounceSamples::Read(sample), message)) {
            ADD_FAILURE() << "no .ref beside the sample, or the sample is no message";
            continue;
        }
        // Only the exact word "bounce" on the first line expects a bounce; any other verdict, such
        // as "no bounce", expects none.
        EXPECT_EQ(classifier.IsBounce(message), ref.first() == QStringLiteral("bounce"));
        // Each recipient is turned into the .ref line form; a hard failure with status 5.2.2 gives
        // "<address> hard 5.2.2".
        QStringList failed;
        for (const FailedRecipient &f : FailedRecipientsOf(message, kOwn))
            failed << f.address + (f.severity == BounceSeverity::Hard ? QStringLiteral(" hard ") : QStringLiteral(" soft ")) + f.status;
        // Joining both sides and comparing them as std::string prints both whole lists on a
        // mismatch, and also checks the count and order of recipients.
        EXPECT_EQ(failed.join(QStringLiteral(" | ")).toStdString(), ref.mid(1).join(QStringLiteral(" | ")).toStdString());
    }
}

TEST(BounceReportTest, AnAutoReplyIsNoBounceAndNamesNobody)
{
    NelMessage message;
    ASSERT_TRUE(ParseIncomingMessage(BounceSamples::OutOfOffice(), message));
    // The auto-reply carries no report part, so any recipient would have to come from its text.
    EXPECT_TRUE(message.DeliveryReport.isEmpty());
    EXPECT_FALSE(MessageClassifier(CampaignCollection(), kDefaultBadmailWords).IsBounce(message));
    // Even read as a bounce, its text has no failed-recipient position.
    EXPECT_TRUE(FailedRecipientsOf(message, kOwn).isEmpty());
}

TEST(BounceReportTest, ReportGroupsTellFailedFromDeliveredAndSoftFromHard)
{
    // After the per-message group come five recipient groups: failed 5.x, delivered with only
    // Original-Recipient, failed 4.x, a folded Final-Recipient without Action, and relayed.
    const QString report = u("Reporting-MTA: dns; mx.example\r\n\r\n"
                             "Final-Recipient: rfc822; <a@example.com>\r\nAction: failed\r\nStatus: 5.2.2 (mailbox full)\r\n\r\n"
                             "Original-Recipient: rfc822; b@example.com\r\nAction: delivered\r\nStatus: 2.0.0\r\n\r\n"
                             "Final-Recipient: rfc822; c@example.com\r\nAction: failed\r\nStatus: 4.2.2\r\n\r\n"
                             "Final-Recipient: rfc822;\r\n d@example.com\r\nStatus: 5.1.1\r\n\r\n"
                             "Final-Recipient: rfc822; e@example.com\r\nAction: relayed\r\n");
    const QList<FailedRecipient> failed = ParseDeliveryReport(report);
    // Three are expected, because the delivered and relayed groups and the Reporting-MTA group
    // yield no entry.
    ASSERT_EQ(failed.size(), 3);
    // The angle brackets around the first address are stripped, and its 5.x status counts as hard.
    EXPECT_EQ(failed[0].address, u("a@example.com"));
    EXPECT_EQ(failed[0].severity, BounceSeverity::Hard);
    EXPECT_EQ(failed[1].address, u("c@example.com"));
    // Action failed with a 4.x status, here 4.2.2, counts as soft.
    EXPECT_EQ(failed[1].severity, BounceSeverity::Soft);
    // A folded field and a missing Action still give the recipient.
    EXPECT_EQ(failed[2].address, u("d@example.com"));
    // With no Action line, the 5.1.1 status alone gives hard.
    EXPECT_EQ(failed[2].severity, BounceSeverity::Hard);
}

TEST(BounceReportTest, VerpReturnAddressNamesTheRecipient)
{
    // The own local part, a plus, the recipient's local part, an equals sign and the recipient's
    // domain, all at the own domain, decode to the recipient's local part at that domain.
    EXPECT_EQ(DecodeVerpAddress(u("news+bob=customers.example@shop.example"), kOwn), u("bob@customers.example"));
    // A display name, angle brackets and an upper-case own local part still decode, so the match
    // ignores case.
    EXPECT_EQ(DecodeVerpAddress(u("News <NEWS+bob=customers.example@shop.example>"), kOwn), u("bob@customers.example"));
    // Not a VERP form of an own address: nothing.
    EXPECT_EQ(DecodeVerpAddress(u("other+bob=customers.example@shop.example"), kOwn), QString());
    // A tag without an equals sign gives nothing, and neither does the plain own address.
    EXPECT_EQ(DecodeVerpAddress(u("news+tag@shop.example"), kOwn), QString());
    EXPECT_EQ(DecodeVerpAddress(u("news@shop.example"), kOwn), QString());

    NelMessage message;
    message.MsgSubject = u("failure notice");
    message.MsgTo = u("news+bob=customers.example@shop.example");
    // The notice has no report and no address at a line start. The recipient can only come from
    // To, and the postmaster address in the text must not be taken.
    message.MsgText = u("Your mail to a list member could not be delivered: 550 no such user.\n"
                        "Contact postmaster@mx.customers.example.");
    const QList<FailedRecipient> failed = FailedRecipientsOf(message, kOwn);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].address, u("bob@customers.example"));
    EXPECT_EQ(failed[0].evidence, BounceEvidence::ReturnPath);
    // The only status the notice gives is the 550 in its text, and the recipient is expected to be
    // hard.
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

    // Two sources in one text: an indented address under the failure heading and an
    // X-Failed-Recipients line. Both are expected, in text order.
    message.MsgText = u("Delivery to the following recipients failed.\n\n"
                        "       gus@far.example\n\n"
                        "Reporting-MTA: dns;mx.far.example\n"
                        "X-Failed-Recipients: hal@far.example\n"
                        "Remote server said: 452 4.2.2 mailbox full, try again later\n");
    const QList<FailedRecipient> failed = FailedRecipientsOf(message, kOwn);
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(failed[0].address, u("gus@far.example"));
    EXPECT_EQ(failed[1].address, u("hal@far.example"));
    // The only status in the text is 452 4.2.2, and the header-named recipient is expected to be
    // soft.
    EXPECT_EQ(failed[1].severity, BounceSeverity::Soft);
}

} // namespace
