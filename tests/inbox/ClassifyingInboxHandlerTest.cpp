/*
 * Drives ClassifyingInboxHandler with batches of hand-built or parsed messages. It checks what the
 * handler does to the campaign's list, the suppression lists, the bad-address log, the soft-bounce
 * log and the opt-in verification table. Each batch goes through process, which keeps only the
 * messages that IsRelevantMessage gives a positive process type and hands them to ProcessMessages
 * in one call. SetUp sets the campaign's removal account to 7, the value that mail and parsed
 * stamp on every message. Only the prompts test answers questions, through answers queued in
 * prompts.
 */
#include "BounceSamples.h"
#include "ListMaintenanceFixture.h"
#include "ScriptedPrompts.h"

#include "config/EmailAccounts.h"
#include "config/FollowUpMail.h"
#include "config/KSTEmailAccount.h"
#include "core/Settings.h"
#include "inbox/ClassifyingInboxHandler.h"
#include "inbox/FollowUpRules.h"
#include "inbox/InboxMessageParser.h"
#include "inbox/OptInVerifier.h"
#include "inbox/SoftBounceLog.h"
#include "lists/InvalidAddressLog.h"

#include <QRegularExpression>

namespace {

// Converts UTF-8 literals, which several tests use for non-ASCII addresses.
QString u(const char *text)
{
    return QString::fromUtf8(text);
}

// Batches as the inbox check hands them over, from the campaign's POP3 account.
class ClassifyingInboxHandlerTest : public ListMaintenanceFixture
{
protected:
    void SetUp() override
    {
        ListMaintenanceFixture::SetUp();
        receiveThroughNewsAccount();
        // Must match the OrigAccount "7" that mail and parsed set. The removals test relies on a
        // message from account 8 being ignored.
        campaign->EmailAccountForRemovals = 7;
        // AskRemovers is stored as 0 for every test; only the prompts test also stores
        // AskSubscribers as 1.
        SaveSetting(kProductName, u("Main"), u("AskRemovers"), u("0"));
    }
    // Clears the shared account registry so that accounts from one test do not carry over into the
    // next.
    void TearDown() override { AllEmailAccounts().Clear(); }

    // Builds a message addressed to the campaign's own address and stamped with account 7; the
    // text stays empty unless one is given.
    static NelMessage mail(const QString &from, const QString &subject, const QString &text = QString())
    {
        NelMessage message;
        message.MsgOrigAddress = from;
        message.MsgSubject = subject;
        message.MsgText = text;
        message.MsgTo = u("news@shop.example");
        message.OrigAccount = u("7");
        return message;
    }
    static NelMessage parsed(const QByteArray &raw)
    {
        NelMessage message;
        // A non-fatal check: a sample that fails to parse records a failure but still returns a
        // message, so the rest of the batch runs.
        EXPECT_TRUE(ParseIncomingMessage(raw, message));
        message.OrigAccount = u("7");
        return message;
    }
    bool process(ClassifyingInboxHandler &handler, QList<NelMessage> batch)
    {
        QList<NelMessage> relevant;
        for (NelMessage &message : batch) {
            // Messages with a process type of 0 or less are dropped here, as the inbox check does,
            // so they never reach ProcessMessages.
            const MessageRelevance relevance = handler.IsRelevantMessage(message, 0);
            if (relevance.processType > 0)
                relevant << message;
        }
        // The test's result is the result of ProcessMessages for the filtered batch.
        return handler.ProcessMessages(relevant);
    }
    // The token of the confirmation request waiting for an address.
    QString tokenOf(const QString &address)
    {
        // Returns an empty string if the database cannot be opened or no row matches the address.
        QString token;
        {
            // The connection lives in an inner scope so that the QSqlDatabase and QSqlQuery are
            // gone before removeDatabase, which expects no handle to the connection to remain.
            QSqlDatabase db = QSqlDatabase::addDatabase(u("QSQLITE"), u("verification-read"));
            db.setDatabaseName(OptInVerifier::DatabasePath());
            if (db.open()) {
                QSqlQuery query(db);
                query.prepare(u("SELECT Token FROM \"News\" WHERE EmailAddress = ?"));
                query.addBindValue(address);
                if (query.exec() && query.next())
                    token = query.value(0).toString();
            }
        }
        QSqlDatabase::removeDatabase(u("verification-read"));
        return token;
    }

    // Supplies queued yes/no answers to the program's questions and records the question texts in
    // order.
    ScriptedPrompts prompts;
};

TEST_F(ClassifyingInboxHandlerTest, DoubleOptInHoldsTheSubscriberUntilTheirOwnReplyWithTheToken)
{
    campaign->UseDoubleOptIn = true;
    addRows({u("old@example.com")});
    {
        ClassifyingInboxHandler handler(campaigns);
        // The first handler lives in its own scope. The verifier and token checked later must
        // therefore come from stored data, not from this object.
        ASSERT_TRUE(process(handler, {mail(u("ёлка@пример.рф"), u("Subscribe News")), mail(u("old@example.com"), u("Hello"))}));
    }
    // Mail from an address already on the list, with another subject, adds no record; the new
    // subscriber is added at once but held as Unverified.
    EXPECT_EQ(rows(u("EmailAddress")), QStringList({u("old@example.com"), u("ёлка@пример.рф")}));
    EXPECT_EQ(listed(u("News"), SuppressionKind::Unverified), QStringList{u("ёлка@пример.рф")});
    const QString token = tokenOf(u("ёлка@пример.рф"));
    // The token has 24 characters; the forged reply below uses a 24-character value the program
    // did not make.
    ASSERT_EQ(token.size(), 24);

    // The verifier campaign sends the request; it carries the token in its subject.
    const auto verifier = campaigns.item(OptInVerifier::VerifierName(u("News")));
    ASSERT_TRUE(verifier);
    EXPECT_EQ(verifier->Package, kPackageOptInVerifier);
    const auto sequence = RetrieveSortedFUList(*verifier);
    ASSERT_EQ(sequence.size(), 1u);
    EXPECT_EQ(sequence[0]->MsgSubject, u("News Subscription Confirmation (ref [Token])"));
    // The verifier has one message, whose subject carries [Token] and whose To line is the
    // subscriber's address.
    EXPECT_EQ(sequence[0]->MsgToLine, u("[EmailAddress]"));

    // A restart loses nothing: the verifier comes back from the verification table.
    CampaignCollection reloaded;
    auto parent = std::make_shared<FollowUpList>(*campaign);
    reloaded.Add(parent, u("News"));
    // A fresh collection holds only the parent campaign. Constructing the handler is expected to
    // add the verifier back.
    ClassifyingInboxHandler handler(reloaded);
    ASSERT_TRUE(reloaded.item(OptInVerifier::VerifierName(u("News"))));

    // A forged confirmation (another sender, or no token the program made) changes nothing.
    const QString subject = u("Re: News Subscription Confirmation (ref ") + token + u(")");
    // Two replies that must change nothing: the right token from another sender, and the right
    // sender with an unknown token.
    ASSERT_TRUE(process(handler, {mail(u("mallory@example.net"), subject),
                                  mail(u("ёлка@пример.рф"), u("Re: News Subscription Confirmation (ref 0123456789abcdef01234567)"))}));
    EXPECT_EQ(listed(u("News"), SuppressionKind::Unverified), QStringList{u("ёлка@пример.рф")});
    EXPECT_EQ(rowCount(), 2);

    // The subscriber's own reply releases them; the sequence starts at message 1 today.
    ASSERT_TRUE(process(handler, {mail(u("ЁЛКА@пример.рф"), subject)}));
    EXPECT_TRUE(listed(u("News"), SuppressionKind::Unverified).isEmpty());
    // The released record restarts at FollowUpStatus 0 with today as the date part, the first ten
    // characters, of NextMailingDate.
    EXPECT_EQ(rows(u("EmailAddress, FollowUpStatus, substr(NextMailingDate, 1, 10)")).last(),
              u("ёлка@пример.рф|0|") + QDate::currentDate().toString(Qt::ISODate));
    EXPECT_EQ(rowCount(), 2);

    // A second subscription mail makes no second request.
    ASSERT_TRUE(process(handler, {mail(u("ёлка@пример.рф"), u("Subscribe News"))}));
    // The stored token is unchanged, so no second request was made.
    EXPECT_EQ(tokenOf(u("ёлка@пример.рф")), token);
}

TEST_F(ClassifyingInboxHandlerTest, BouncesSuppressTheFailedRecipientOnlyAndSoftOnesAfterRepeats)
{
    // Four records. One sample's failed recipient is later counted as soft, while the others are
    // checked for suppression or for staying untouched.
    addRows({u("bob@customers.example"), u("ann@slow.example"), u("carol@old.example"), u("dave@old.example")});
    ClassifyingInboxHandler handler(campaigns);
    ASSERT_TRUE(process(handler, {parsed(BounceSamples::Postfix()), parsed(BounceSamples::QmailText()),
                                  parsed(BounceSamples::GmailDelay()), parsed(BounceSamples::OutOfOffice())}));
    // The two hard bounces give exactly these two addresses; the delay's recipient and the
    // auto-reply add none.
    EXPECT_EQ(listed(u("News"), SuppressionKind::Bounced), QStringList({u("bob@customers.example"), u("carol@old.example")}));
    EXPECT_FALSE(IsBadAddress(u("bob@customers.example")).isEmpty());
    EXPECT_TRUE(IsBadAddress(u("dave@old.example")).isEmpty());
    // Only failed recipients enter the bad-address log. Other addresses in the samples, and the
    // sender's own address, must not.
    EXPECT_TRUE(IsBadAddress(u("news@shop.example")).isEmpty());
    // Records stay: a bounce suppresses, it deletes nothing.
    EXPECT_EQ(rowCount(), 4);

    // One delay counts; the third within the window suppresses.
    SoftBounceLog log;
    QString error;
    // Opens the same log the handler writes; any error text comes back through the pointer.
    ASSERT_TRUE(log.Open(&error));
    // The delay in the first batch has already been counted once.
    EXPECT_EQ(log.CountOf(u("ann@slow.example")), 1);
    ASSERT_TRUE(process(handler, {parsed(BounceSamples::GmailDelay())}));
    EXPECT_FALSE(listed(u("News"), SuppressionKind::Bounced).contains(u("ann@slow.example")));
    ASSERT_TRUE(process(handler, {parsed(BounceSamples::GmailDelay())}));
    EXPECT_TRUE(listed(u("News"), SuppressionKind::Bounced).contains(u("ann@slow.example")));
    // Suppressing the address also resets its soft-bounce count to 0.
    EXPECT_EQ(log.CountOf(u("ann@slow.example")), 0);
}

TEST_F(ClassifyingInboxHandlerTest, RemovalsFollowTheCampaignsOwnRuleAndAccount)
{
    // The copy shares the campaign's list file but has its own name and subjects.
    auto letter = std::make_shared<FollowUpList>(*campaign);
    letter->ListName = u("Newsletter");
    letter->SubjectToSubscribe = u("Subscribe Newsletter");
    letter->SubjectToUnsubscribe = u("Remove Newsletter");
    campaigns.Add(letter, letter->ListName);
    addRows({u("pat@example.org"), u("sam@example.org")});
    ClassifyingInboxHandler handler(campaigns);
    // Both campaigns share the list file here: only Newsletter's rule matches pat's mail,
    // and a mail from another account is no request at all.
    NelMessage elsewhere = mail(u("sam@example.org"), u("Remove News"));
    elsewhere.OrigAccount = u("8");
    // The matching removal deletes its record. The request from account 8 is ignored, so its
    // sender stays.
    ASSERT_TRUE(process(handler, {mail(u("pat@example.org"), u("Remove Newsletter")), elsewhere}));
    EXPECT_EQ(rows(u("EmailAddress")), QStringList{u("sam@example.org")});

    campaign->UseNegativeList = true;
    // The sender and subject differ in case from the record and the rule, and still match.
    ASSERT_TRUE(process(handler, {mail(u("SAM@example.org"), u("remove news"))}));
    // With UseNegativeList the record stays, still one row. The address, as written in the mail,
    // goes on the Negative list of the matching campaign only.
    EXPECT_EQ(rowCount(), 1);
    EXPECT_EQ(listed(u("News"), SuppressionKind::Negative), QStringList{u("SAM@example.org")});
    EXPECT_TRUE(listed(u("Newsletter"), SuppressionKind::Negative).isEmpty());
}

TEST_F(ClassifyingInboxHandlerTest, AskingTheUserAndTheServicesFormItems)
{
    SaveSetting(kProductName, u("Main"), u("AskSubscribers"), u("1"));
    ClassifyingInboxHandler handler(campaigns);
    // Answers are taken in question order: No for the plain subscription, Yes for the form item.
    prompts.queueAnswer(PromptAnswer::No);
    prompts.queueAnswer(PromptAnswer::Yes);
    // Form items come from the program's own address: the subscriber is the address in
    // the text, and an item without one subscribes nobody (never the program itself).
    ASSERT_TRUE(process(handler, {mail(u("nein@example.com"), u("Subscribe News")),
                                  mail(u("news@shop.example"), u("Subscribe News"), u("Name: Ann\r\nEmail: ann@example.com\r\n")),
                                  mail(u("news@shop.example"), u("Subscribe News"), u("Name: Nobody\r\n"))}));
    // Only two questions: the form item without an Email line asks nothing.
    EXPECT_EQ(prompts.texts(), QStringList({u("Do you want to add 'nein@example.com' to your mailing list 'News'?"),
                                            u("Do you want to add 'ann@example.com' to your mailing list 'News'?")}));
    // Only the accepted form subscriber is added; the declined sender and the program's own
    // address are not.
    EXPECT_EQ(rows(u("EmailAddress")), QStringList{u("ann@example.com")});
}

} // namespace
