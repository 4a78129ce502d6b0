/*
 * Runs the built orbelle binary's "inbox" command as a child process on a temporary data folder
 * whose one campaign takes removal requests from the DovecotPeer's POP3S mailbox. SetUp delivers
 * two messages, empties the global account registry and loads the configuration; saveAccount then
 * stores the account and a campaign with its own table, and run starts the process with
 * ORBELLE_HOME set to the temporary home, handing back its exit code and standard error. One test
 * checks that only the matching request is carried out and deleted; the other checks the exit
 * codes for a failed login and for an invalid mode.
 */
#include "DovecotPeer.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include "config/CampaignStore.h"
#include "config/ConfigDatabase.h"
#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "lists/SuppressionLists.h"
#include "tabledb/TableDatabase.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

// "orbelle inbox" on a data folder whose campaign takes removals from a POP3S mailbox.
class InboxCommandTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        // When the peer could not be started, its reason is reported and the test is skipped
        // rather than failed.
        if (!dovecot.problem().isEmpty())
            GTEST_SKIP() << dovecot.problem().toStdString();
        // The campaign's removal subject is "Remove News": only the first message asks it.
        const char *subjects[] = {"Remove News", "unsubscribe me"};
        // The names come out as "2001.M1P1.test" and "2002.M1P1.test", and subjects[i - 1] gives
        // message 1 "Remove News" and message 2 "unsubscribe me".
        for (int i = 1; i <= 2; ++i)
            dovecot.deliver(QStringLiteral("200%1.M1P1.test").arg(i),
                            "From: pat@example.org\r\nTo: news@example.com\r\nSubject: " + QByteArray(subjects[i - 1])
                                + "\r\n\r\nPlease remove me\r\n");
        // The account registry is global, so clearing it here and in TearDown keeps one test's
        // accounts out of the next.
        AllEmailAccounts().Clear();
        CampaignCollection campaigns;
        CampaignConfiguration configuration(campaigns);
        LoadConfiguration(configuration);
    }
    void TearDown() override { AllEmailAccounts().Clear(); }

    // The password decides whether the login works; the returned ID is the one SaveToAccess gave
    // the account, so the campaign can be linked to it only after that call.
    int saveAccount(const QString &password)
    {
        KSTEmailAccount account;
        account.AccountType = kAccountTypePop;
        account.AccountName = QStringLiteral("Removals");
        account.EmailAddress = QStringLiteral("news@example.com");
        account.POPServer = QStringLiteral("localhost");
        // The implicit-TLS POP3 port matches kMailSecurityTls below, and the peer's CA file lets
        // its certificate be verified.
        account.PortPOP = dovecot.pop3sPort();
        account.POPUser = QStringLiteral("alice");
        account.POPPassword = password;
        account.MailSecurity = kMailSecurityTls;
        account.MailCAFile = dovecot.caFile();
        // Deletion is on, which is what lets the first test see a processed message leave the
        // server.
        account.DeleteMessages = true;
        EXPECT_TRUE(account.SaveToAccess());
        auto campaign = FollowUpList::NewCampaign(QStringLiteral("News"));
        campaign->EmailAccountForRemovals = account.ID;
        // Mail changes only campaigns with a list of their own.
        campaign->DatabaseFile = home.file(QStringLiteral("news.mdb"));
        campaign->DatabaseTable = QStringLiteral("Address List");
        campaign->FollowUpAddress = QStringLiteral("EmailAddress");
        TableDatabase list;
        // These expectations treat a false return from Create and CreateTable as success.
        EXPECT_FALSE(list.Create(campaign->DatabaseFile));
        EXPECT_FALSE(list.CreateTable({campaign->DatabaseTable, {MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 120)}, {}}));
        EXPECT_TRUE(campaign->SaveToAccess());
        return account.ID;
    }

    // The arguments follow "inbox"; standard error is returned through errors, because that is
    // where the progress lines and failure texts are checked.
    int run(const QStringList &arguments, QString &errors)
    {
        QProcess orbelle;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORBELLE_HOME"), home.path());
        orbelle.setProcessEnvironment(environment);
        orbelle.start(QStringLiteral(ORBELLE_BINARY), QStringList{QStringLiteral("inbox")} + arguments);
        // If the 60-second wait runs out, the expectation fails but the exit code and output are
        // still read.
        EXPECT_TRUE(orbelle.waitForFinished(60000));
        errors = QString::fromUtf8(orbelle.readAllStandardError());
        return orbelle.exitCode();
    }

    DovecotPeer dovecot;
    ScriptedPrompts prompts;
};

TEST_F(InboxCommandTest, ReadsTheCampaignsMailboxAndDeletesOnlyWhatItProcessed)
{
    saveAccount(QStringLiteral("secret"));
    QString errors;
    EXPECT_EQ(run({QStringLiteral("--mode"), QStringLiteral("4")}, errors), 0) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Check Inbox  - downloading messages from Server:localhost Account: alice 2 of 2")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Check Inbox Done"))) << errors.toStdString();
    // The removal request is carried out (the campaign suppresses instead of deleting rows)
    // and leaves the server; the message that asks nothing of any campaign stays.
    EXPECT_TRUE(IsOnNegativeList(QStringLiteral("pat@example.org"), QStringLiteral("News")));
    // Two messages were delivered and only the one asking for "Remove News" was processed and
    // deleted, leaving 1.
    EXPECT_EQ(dovecot.messageCount(), 1);
}

TEST_F(InboxCommandTest, AMailboxThatCannotBeReadFailsTheRun)
{
    saveAccount(QStringLiteral("wrong"));
    QString errors;
    // A wrong password gives exit code 1 and the login failure text.
    EXPECT_EQ(run({}, errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("Unable to login to server localhost"))) << errors.toStdString();
    // The same errors string is reused; mode 1 is refused with exit code 2 before any mailbox is
    // read.
    EXPECT_EQ(run({QStringLiteral("--mode"), QStringLiteral("1")}, errors), 2);
    EXPECT_TRUE(errors.contains(QStringLiteral("--mode takes 0, 2, 3 or 4."))) << errors.toStdString();
}

} // namespace
