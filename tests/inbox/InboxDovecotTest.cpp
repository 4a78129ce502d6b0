/*
 * Drives Pop3Read over a CurlPop3Mailbox against a DovecotPeer holding three multipart bounce
 * reports, with CollectingHandler judging every message relevant to "Bounces" as type 6. read
 * builds a fresh mailbox and reader on each call, so only what the reader remembers per account ID
 * carries over from one call to the next. The tests check parsing over implicit TLS and STARTTLS,
 * remembering messages without deleting them and deleting them later, the single prompt shown for
 * each certificate or login failure, and that frmCheckInbox reads only the account a campaign
 * names.
 */
#include "InboxTestSupport.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "config/KSTEmailAccount.h"
#include "inbox/CurlPop3Mailbox.h"
#include "inbox/Pop3Read.h"
#include "inbox/frmCheckInbox.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Every message is a bounce report.
struct CollectingHandler : RecordingHandler {
    CollectingHandler()
    {
        // This overrides RecordingHandler's subject rule; the 6 comes back as MessageProcessType,
        // as checked below.
        relevance = [](const NelMessage &) { return MessageRelevance{6, QStringLiteral("Bounces")}; };
    }
};

class InboxDovecotTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        if (!dovecot.problem().isEmpty())
            GTEST_SKIP() << dovecot.problem().toStdString();
        // Three reports, "1001.M1P1.test" to "1003.M1P1.test", each with an encoded-word sender,
        // the subject "Undelivered <i>", a text part and a delivery-status part.
        for (int i = 1; i <= 3; ++i)
            dovecot.deliver(QStringLiteral("100%1.M1P1.test").arg(i),
                            "From: =?UTF-8?Q?J=C3=BCrgen?= <mailer-daemon@example.org>\r\nTo: list@example.com\r\n"
                            "Subject: Undelivered " + QByteArray::number(i) + "\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/report; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                            "Delivery failed " + QByteArray::number(i) + "\r\n--b\r\nContent-Type: message/delivery-status\r\n\r\n"
                            "Status: 5.1.1\r\n--b--\r\n");
    }
    KSTEmailAccount account(const QString &security, bool deleteMessages) const
    {
        // Every account built here has ID 3, uses POP3 rather than IMAP, and trusts the peer's
        // certificate through DovecotAccount.
        return DovecotAccount(dovecot, 3, QStringLiteral("Bounces"), false, security, deleteMessages);
    }
    InboxReadResult read(CollectingHandler &handler, const KSTEmailAccount &a)
    {
        CurlPop3Mailbox mailbox;
        Pop3Read reader(mailbox, handler);
        return reader.Read(a, 0);
    }

    DovecotPeer dovecot;
    ScriptedPrompts prompts;
};

TEST_F(InboxDovecotTest, ReadsOverImplicitTlsAndStls)
{
    // Empty security is STARTTLS.
    for (const QString &security : {kMailSecurityTls, kMailSecurityStartTls, QString()}) {
        SCOPED_TRACE(security.toStdString());
        CollectingHandler handler;
        KSTEmailAccount a = account(security, false);
        // The ID depends on the length of the security string, and the empty case is fixed at 9
        // because 3 + 0 would repeat the base ID; a fresh ID is what lets each pass hand on all
        // three messages again.
        a.ID = security.isEmpty() ? 9 : a.ID + security.size();  // each its own remembered IDs
        // The prompt texts are joined into the failure message so that a failed read shows why.
        ASSERT_EQ(read(handler, a), InboxReadResult::Done) << prompts.texts().join(u'|').toStdString();
        ASSERT_EQ(handler.messages.size(), 3);
        const NelMessage &first = handler.messages.first();
        EXPECT_EQ(first.MsgSubject, QStringLiteral("Undelivered 1"));
        EXPECT_EQ(first.MsgOrigName, QStringLiteral("J\u00fcrgen"));
        EXPECT_EQ(first.MsgOrigAddress, QStringLiteral("mailer-daemon@example.org"));
        EXPECT_EQ(first.MsgTo, QStringLiteral("list@example.com"));
        EXPECT_EQ(first.MsgType.toString(), QStringLiteral("multipart/report"));
        EXPECT_EQ(first.MsgText.trimmed(), QStringLiteral("Delivery failed 1"));
        // OrigAccount carries the account ID as text.
        EXPECT_EQ(first.OrigAccount, QString::number(a.ID));
        EXPECT_EQ(first.MessageProcessType, 6);
        // Deletion is off, so all three messages stay on the server after every pass.
        EXPECT_EQ(dovecot.messageCount(), 3);
    }
    // No pass showed a prompt: the certificate verified and the login worked under each setting.
    EXPECT_TRUE(prompts.texts().isEmpty());
}

// The first read hands on all three messages; a second read with the same account ID hands on
// nothing, because those messages are remembered, while the server still holds 3.
TEST_F(InboxDovecotTest, DeletesAfterProcessingAndRemembersWithoutDeletion)
{
    CollectingHandler keep;
    ASSERT_EQ(read(keep, account(kMailSecurityTls, false)), InboxReadResult::Done);
    EXPECT_EQ(keep.messages.size(), 3);
    CollectingHandler again;
    ASSERT_EQ(read(again, account(kMailSecurityTls, false)), InboxReadResult::Done);
    EXPECT_TRUE(again.messages.isEmpty());
    EXPECT_EQ(dovecot.messageCount(), 3);

    // Deletion switched on later removes what was processed, without handing it on again.
    CollectingHandler deleting;
    ASSERT_EQ(read(deleting, account(kMailSecurityTls, true)), InboxReadResult::Done);
    EXPECT_TRUE(deleting.messages.isEmpty());
    EXPECT_EQ(dovecot.messageCount(), 0);
}

// Each fault is tried under both implicit TLS and STARTTLS; each must fail the read, show exactly
// its own prompt text and hand on no message.
TEST_F(InboxDovecotTest, RefusesUntrustedCertificatesAndWrongPasswords)
{
    struct Case {
        const char *name;
        std::function<void(KSTEmailAccount &)> change;
        const char *text;
    };
    // An IP address that the certificate does not name, a cleared CA file that leaves only the
    // system store, and a wrong password.
    const Case cases[] = {
        {"host name not in the certificate", [](KSTEmailAccount &a) { a.POPServer = QStringLiteral("127.0.0.1"); },
         "The certificate of the server 127.0.0.1 could not be verified. Please check your incoming email settings"},
        {"certificate unknown to the system's store", [](KSTEmailAccount &a) { a.MailCAFile.clear(); },
         "The certificate of the server localhost could not be verified. Please check your incoming email settings"},
        {"wrong password", [](KSTEmailAccount &a) { a.POPPassword = QStringLiteral("wrong"); },
         "Unable to login to server localhost"},
    };
    for (const QString &security : {kMailSecurityTls, kMailSecurityStartTls}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(security.toStdString() + ": " + c.name);
            // A new ScriptedPrompts is made for each case, and its texts are the ones compared
            // after the read.
            ScriptedPrompts seen;
            // Deletion is on, yet the final count shows that a failed read removes nothing.
            KSTEmailAccount a = account(security, true);
            c.change(a);
            CollectingHandler handler;
            EXPECT_EQ(read(handler, a), InboxReadResult::Failed);
            EXPECT_EQ(seen.texts(), QStringList{QString::fromUtf8(c.text)});
            EXPECT_TRUE(handler.messages.isEmpty());
        }
    }
    EXPECT_EQ(dovecot.messageCount(), 3);
}

// Two accounts reach the same mailbox: ID 3 without deletion, which the campaign names, and ID 4
// with deletion, which no campaign uses.
TEST_F(InboxDovecotTest, TheCheckReadsOnlyAccountsThatACampaignUses)
{
    auto used = std::make_shared<KSTEmailAccount>(account(kMailSecurityTls, false));
    auto unused = std::make_shared<KSTEmailAccount>(account(kMailSecurityTls, true));
    unused->ID = 4;
    AllEmailAccounts().Add(used, AccountKey(used->ID));
    AllEmailAccounts().Add(unused, AccountKey(unused->ID));
    // The destructor removes both accounts from the global registry even when an assertion leaves
    // the test early.
    struct Cleanup {
        ~Cleanup()
        {
            AllEmailAccounts().Remove(AccountKey(3));
            AllEmailAccounts().Remove(AccountKey(4));
        }
    } cleanup;
    CampaignCollection campaigns;
    auto campaign = FollowUpList::NewCampaign(QStringLiteral("News"));
    campaign->EmailAccountForRemovals = used->ID;
    campaigns.Add(campaign, QStringLiteral("News"));

    CollectingHandler handler;
    frmCheckInbox check;
    check.SetFollowUpDefinitions(campaigns);
    // The modus shows up as the mode in every IsRelevantMessage call, checked as {2, 2, 2}.
    check.SetModus(2);
    check.SetHandler(&handler);
    QStringList printed;
    QList<InboxAccountState> states;
    QObject::connect(&check, &AutomaticProcess::printSignal, [&](const QString &text) { printed << text; });
    QObject::connect(&check, &frmCheckInbox::accountState,
                     [&](const QString &key, InboxAccountState state) { if (key == AccountKey(3)) states << state; });
    QEventLoop loop;
    QObject::connect(&check, &AutomaticProcess::processEnded, &loop, &QEventLoop::quit);
    // The timer ends the loop after 30 seconds if processEnded never comes, so the test cannot
    // hang.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    check.StartProcess();
    loop.exec();

    EXPECT_FALSE(check.HasFailed());
    EXPECT_EQ(handler.messages.size(), 3);
    EXPECT_EQ(handler.modes, (QList<int>{2, 2, 2}));
    // The unused account would have deleted them.
    EXPECT_EQ(dovecot.messageCount(), 3);
    // The used account reports Task and then Done.
    EXPECT_EQ(states, (QList<InboxAccountState>{InboxAccountState::Task, InboxAccountState::Done}));
    ASSERT_FALSE(printed.isEmpty());
    EXPECT_EQ(printed.first(), QStringLiteral("Check Inbox - checking inbox"));
    EXPECT_TRUE(printed.contains(QStringLiteral("Check Inbox  - downloading messages from Server:localhost Account: alice 3 of 3")));
    EXPECT_EQ(printed.last(), QStringLiteral("Check Inbox Done"));
}

} // namespace
