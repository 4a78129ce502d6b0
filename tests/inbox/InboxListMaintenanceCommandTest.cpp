/*
 * Runs orbelle inbox as a child process on a ListMaintenanceFixture data folder, where one POP3S
 * account takes both the subscriptions and the removals of the fixture's campaign. The test seeds
 * three rows, delivers a subscription, a removal, a Postfix bounce and an out-of-office reply, and
 * runs the command. It then checks the list rows, both suppression lists, the bad-address log and
 * what stays in the mailbox. A second run must leave the row count unchanged.
 */
#include "BounceSamples.h"
#include "DovecotPeer.h"
#include "ListMaintenanceFixture.h"
#include "ScriptedPrompts.h"

#include "config/CampaignStore.h"
#include "config/ConfigDatabase.h"
#include "config/EmailAccounts.h"
#include "lists/InvalidAddressLog.h"

#include <QProcess>

namespace {

// "orbelle inbox" over a mailbox holding a subscription, a removal, a delivery report and
// an auto-reply: the campaign's list, its suppression files and the mailbox afterwards.
class InboxListMaintenanceCommandTest : public ListMaintenanceFixture
{
protected:
    void SetUp() override
    {
        // The skip comes before the fixture's SetUp, so nothing is built when the peer is missing.
        if (!dovecot.problem().isEmpty())
            GTEST_SKIP() << dovecot.problem().toStdString();
        ListMaintenanceFixture::SetUp();
        AllEmailAccounts().Clear();
        CampaignCollection loaded;
        CampaignConfiguration configuration(loaded);
        LoadConfiguration(configuration);
    }
    void TearDown() override { AllEmailAccounts().Clear(); }

    // The account is saved first because the campaign links to the ID it gets; the ASSERTs stop
    // this helper early, and the test's exit check follows.
    void saveCampaign()
    {
        KSTEmailAccount account;
        account.AccountType = kAccountTypePop;
        account.AccountName = QStringLiteral("List mail");
        // The address is given in display-name form, while the test messages are sent to the bare
        // address.
        account.EmailAddress = QStringLiteral("News <news@shop.example>");
        account.POPServer = QStringLiteral("localhost");
        account.PortPOP = dovecot.pop3sPort();
        account.POPUser = QStringLiteral("alice");
        account.POPPassword = QStringLiteral("secret");
        account.MailSecurity = kMailSecurityTls;
        account.MailCAFile = dovecot.caFile();
        account.DeleteMessages = true;
        ASSERT_TRUE(account.SaveToAccess());
        campaign->EmailAccountForSubscriptions = account.ID;
        campaign->EmailAccountForRemovals = account.ID;
        ASSERT_TRUE(campaign->SaveToAccess());
    }

    int run(QString &errors)
    {
        QProcess orbelle;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORBELLE_HOME"), home.path());
        orbelle.setProcessEnvironment(environment);
        orbelle.start(QStringLiteral(ORBELLE_BINARY), {QStringLiteral("inbox")});
        EXPECT_TRUE(orbelle.waitForFinished(60000));
        errors = QString::fromUtf8(orbelle.readAllStandardError());
        return orbelle.exitCode();
    }

    DovecotPeer dovecot;
    ScriptedPrompts prompts;
};

TEST_F(InboxListMaintenanceCommandTest, RequestsAndBouncesFromTheMailboxMaintainTheList)
{
    addRows({QStringLiteral("pat@example.org"), QStringLiteral("bob@customers.example"), QStringLiteral("erin@customers.example")});
    saveCampaign();
    // The sender's encoded-word name reappears as FirstName "Zoë d'Arc" in the expected row, with
    // FileAs set to the address.
    dovecot.deliver(QStringLiteral("3001.M1P1.test"),
                    "From: =?UTF-8?Q?Zo=C3=AB_d=27Arc?= <zoe@example.de>\r\nTo: news@shop.example\r\n"
                    "Subject: Subscribe News\r\n\r\nPlease add me.\r\n");
    // The sender writes the address in upper case and the subject has "Re:", yet pat's row is
    // removed and the negative list stays empty.
    dovecot.deliver(QStringLiteral("3002.M1P1.test"),
                    "From: Pat <PAT@example.org>\r\nTo: news@shop.example\r\nSubject: Re: Remove News\r\n\r\nNo more, thanks.\r\n");
    dovecot.deliver(QStringLiteral("3003.M1P1.test"), BounceSamples::Postfix());
    dovecot.deliver(QStringLiteral("3004.M1P1.test"), BounceSamples::OutOfOffice());

    QString errors;
    ASSERT_EQ(run(errors), 0) << errors.toStdString();

    // Each row is its three columns joined by "|": pat is gone, bob and erin keep "Old", and zoe
    // is added.
    EXPECT_EQ(rows(QStringLiteral("EmailAddress, FirstName, FileAs")),
              QStringList({QStringLiteral("bob@customers.example|Old|"), QStringLiteral("erin@customers.example|Old|"),
                           QString::fromUtf8("zoe@example.de|Zoë d'Arc|zoe@example.de")}));
    // The bounced recipient, bob, is put on the campaign's Bounced list and in the bad-address
    // log, while erin appears in neither.
    EXPECT_EQ(listed(QStringLiteral("News"), SuppressionKind::Bounced), QStringList{QStringLiteral("bob@customers.example")});
    EXPECT_TRUE(listed(QStringLiteral("News"), SuppressionKind::Negative).isEmpty());
    EXPECT_FALSE(IsBadAddress(QStringLiteral("bob@customers.example")).isEmpty());
    EXPECT_TRUE(IsBadAddress(QStringLiteral("erin@customers.example")).isEmpty());
    // The three processed messages are deleted; the auto-reply meant nothing and stays.
    EXPECT_EQ(dovecot.messageCount(), 1);

    // A second check finds nothing new to do.
    ASSERT_EQ(run(errors), 0) << errors.toStdString();
    // Still 3 rows: zoe is not added twice and pat does not come back.
    EXPECT_EQ(rowCount(), 3);
}

} // namespace
