/*
 * Runs double opt-in end to end: a subscription mail is classified and processed, a follow-up run
 * sends a confirmation request into a local SMTP sink, and replies to that request are processed
 * before a second run. Only a reply from the subscribed address, matched while ignoring case,
 * takes the subscriber off the unverified list and releases the first step. FollowUpFixture
 * supplies the servers, the campaign and the helpers for writing the list, setting intervals,
 * running and reading delivered mail.
 */
#include "FollowUpTestSupport.h"

#include "core/Settings.h"
#include "inbox/ClassifyingInboxHandler.h"
#include "inbox/OptInVerifier.h"
#include "lists/SuppressionLists.h"

namespace {

using OptInEndToEnd = FollowUpFixture;

const QDate kDay(2026, 12, 14);

// Every message arrives at the list address through account 99, the one set below as the
// campaign's subscription account.
NelMessage mailFrom(const QString &address, const QString &name, const QString &subject)
{
    NelMessage message;
    message.MsgOrigAddress = address;
    message.MsgOrigName = name;
    message.MsgSubject = subject;
    message.MsgTo = QStringLiteral("list@example.org");
    message.OrigAccount = QStringLiteral("99");
    return message;
}

// Mirrors the inbox flow: only messages the handler finds relevant in mode 0 are processed; any
// other message returns false, which the callers' ASSERTs treat as a failure.
bool process(ClassifyingInboxHandler &handler, const NelMessage &message)
{
    if (handler.IsRelevantMessage(message, 0).processType <= 0)
        return false;
    return handler.ProcessMessages({message});
}

// Double opt-in through the reference service into an SMTP sink: the subscription mail
// brings a confirmation request and nothing else; the subscriber's reply to it releases
// the first message of the sequence, a forged reply does not.
TEST_F(OptInEndToEnd, TheFirstMessageFollowsTheSubscribersOwnConfirmation)
{
    // The test is skipped rather than failed when the sink's interpreter is missing.
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
    ASSERT_TRUE(startServers()) << service.readAllStandardError().toStdString() << sink.readAllStandardError().toStdString();
    writeFollowUpList({{"old@example.org", "Old", "3", "12/1/2026"}});
    auto mailbox = std::make_shared<KSTEmailAccount>();
    mailbox->ID = 99;
    mailbox->AccountType = kAccountTypePop;
    mailbox->EmailAddress = QStringLiteral("list@example.org");
    AllEmailAccounts().Add(mailbox, AccountKey(99));
    setIntervals({0, 1, 1});
    campaign->UseDoubleOptIn = true;
    campaign->EmailAccountForSubscriptions = 99;
    campaign->ExtractSenderNameField = QStringLiteral("FirstName");
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("AskSubscribers"), QStringLiteral("0"));

    ClassifyingInboxHandler handler(campaigns);
    ASSERT_TRUE(process(handler, mailFrom(QStringLiteral("nina@example.org"), QStringLiteral("Nina"),
                                          QStringLiteral("Subscribe Garden News"))));
    // The first run sends only the confirmation request, to the bare address.
    ASSERT_TRUE(runOn(kDay, false)) << prompts.texts().join(QLatin1Char('\n')).toStdString();
    QList<ParsedMail> mails = delivered(1);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].to, QStringLiteral("nina@example.org"));
    // The request subject carries a 24-digit hex reference after the list name.
    static const QRegularExpression request(QStringLiteral("^Garden News Subscription Confirmation \\(ref ([0-9a-f]{24})\\)$"));
    const QRegularExpressionMatch match = request.match(mails[0].subject);
    ASSERT_TRUE(match.hasMatch()) << mails[0].subject.toStdString();
    EXPECT_TRUE(mails[0].plainText.contains(QStringLiteral("Thanks for subscribing to Garden News.")));

    // Someone else answering with the same subject confirms nobody.
    const QString reply = QStringLiteral("Re: ") + mails[0].subject;
    // A reply from another sender is still processed, but it leaves the subscriber unverified.
    ASSERT_TRUE(process(handler, mailFrom(QStringLiteral("eve@example.org"), QStringLiteral("Eve"), reply)));
    EXPECT_TRUE(IsOnUnverifiedList(QStringLiteral("nina@example.org"), campaign->ListName));

    // The subscriber's own address in other case counts as the confirming reply.
    ASSERT_TRUE(process(handler, mailFrom(QStringLiteral("Nina@Example.org"), QStringLiteral("Nina"), reply)));
    ASSERT_TRUE(runOn(kDay, false));
    mails = delivered(2);
    ASSERT_EQ(mails.size(), 2);
    // Step 1 goes to the name and address, with the name taken from the subscription mail's sender
    // name through ExtractSenderNameField.
    EXPECT_EQ(mails[1].to, QStringLiteral("Nina <nina@example.org>"));
    EXPECT_EQ(mails[1].subject, QStringLiteral("Step 1"));
    EXPECT_EQ(mails[1].plainText.trimmed(), QStringLiteral("Hello Nina, this is step 1."));
    EXPECT_FALSE(IsOnUnverifiedList(QStringLiteral("nina@example.org"), campaign->ListName));
}

} // namespace
