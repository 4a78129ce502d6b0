/*
 * Checks the built program's mailing new command: which options it needs, what it stores for a
 * campaign's mailing, and which command lines it refuses. SetUp saves an email account and a
 * tracking address in the settings, creates the Garden News campaign through the program and
 * writes the message files; each test then runs mailing new in a child process and reads the
 * stored result back with storedMailing, which loads the saved configuration in this process.
 */
#include "OrbelleProgram.h"

#include "config/CampaignStore.h"
#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "core/Secrets.h"
#include "core/Settings.h"

#include "TempHome.h"

#include <QDir>
#include <QFile>

namespace {

class MailingCommandTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        // These settings go in before the program first runs, since its first start builds the
        // accounts from the stored settings; the password is saved in protected form.
        SaveSetting(kProductName, QStringLiteral("EmailTidemark"), QStringLiteral("Active"), QStringLiteral("True"));
        SaveSetting(kProductName, QStringLiteral("EmailTidemark"), QStringLiteral("Email"), QStringLiteral("shop@example.org"));
        SaveSetting(kProductName, QStringLiteral("EmailTidemark"), QStringLiteral("User"), QStringLiteral("shop"));
        SaveSetting(kProductName, QStringLiteral("EmailTidemark"), QStringLiteral("Pwd"), ProtectSecret(QStringLiteral("pw")));
        // The address that the tracked link and the open-tracking image below begin with.
        SaveSetting(kProductName, QStringLiteral("Skyvern"), QStringLiteral("TrackingURL"), QStringLiteral("https://t.example.net"));
        const CommandResult created = runOrbelle(home.path(), {QStringLiteral("campaign"), QStringLiteral("new"), QStringLiteral("Garden News")});
        ASSERT_EQ(created.exitCode, 0) << qPrintable(created.err);
        // The closing tag is in capitals, and the open-tracking image must still land just before
        // it.
        write("offer.html", "<html><body><p>Dear [FirstName],</p><a href=\"https://shop.example/roses?x=1\">Roses</a></BODY></html>");
        write("offer.txt", "Dear [FirstName], roses: https://shop.example/roses");
        write("price list.pdf", "%PDF-1.4 prices");
    }

    void write(const char *name, const QByteArray &bytes)
    {
        // Files go into the data folder; the tests pass them to the command by full path.
        QFile file(home.file(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    CommandResult mailingNew(const QStringList &more)
    {
        return runOrbelle(home.path(), QStringList{QStringLiteral("mailing"), QStringLiteral("new")} + more);
    }

    std::shared_ptr<KSTMailing> storedMailing(const QString &name)
    {
        // Empties the process-wide account list first, so it holds only what LoadConfiguration
        // reads from the saved configuration and GetAccountById finds those accounts.
        AllEmailAccounts().Clear();
        CampaignCollection campaigns;
        CampaignConfiguration configuration(campaigns);
        LoadConfiguration(configuration);
        // Returns the first mailing in any campaign whose name matches exactly, or nullptr when
        // none does.
        for (const auto &campaign : campaigns)
            for (const auto &mailing : campaign->mMailings)
                if (mailing->MailingName == name)
                    return mailing;
        return nullptr;
    }
};

TEST_F(MailingCommandTest, StoresATrackedSpreadMailingInTheServicesClock)
{
    // A half-hour zone: the start is stored five and a half hours earlier.
    const QByteArray zone = qgetenv("TZ");
    // 04:00 minus five and a half hours crosses midnight, so 2030-01-01 04:00 becomes 2029-12-31
    // 22:30.
    qputenv("TZ", "Asia/Kolkata");
    const CommandResult result = mailingNew({QStringLiteral("Garden News"), QStringLiteral("June offer"),
                                             QStringLiteral("--subject"), QStringLiteral("Roses for [FirstName]"),
                                             QStringLiteral("--html"), home.file(QStringLiteral("offer.html")),
                                             QStringLiteral("--text"), home.file(QStringLiteral("offer.txt")),
                                             QStringLiteral("--attach"), home.file(QStringLiteral("price list.pdf")),
                                             QStringLiteral("--spread"), QStringLiteral("3"),
                                             QStringLiteral("--start"), QStringLiteral("2030-01-01 04:00"),
                                             QStringLiteral("--track-opens"), QStringLiteral("--track-clicks")});
    // The previous TZ is restored, or removed if there was none, before any assertion can end the
    // test early.
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err);
    EXPECT_EQ(result.out, QStringLiteral("mailing \"June offer\" of \"Garden News\": Spread delivery over 3 days "
                                         "(2029/31/12 22:30 service time)\n"));

    const auto mailing = storedMailing(QStringLiteral("June offer"));
    ASSERT_TRUE(mailing);
    // Dates are stored as year, day, month: 2029/31/12 is 31 December 2029.
    EXPECT_EQ(mailing->deliveryDate, QStringLiteral("2029/31/12"));
    EXPECT_EQ(mailing->deliveryTime, QStringLiteral("22:30"));
    EXPECT_EQ(mailing->Status, QStringLiteral("Spread delivery over 3 days"));
    EXPECT_EQ(mailing->MsgSubject, QStringLiteral("Roses for [FirstName]"));
    EXPECT_EQ(mailing->MsgPlainText, QStringLiteral("Dear [FirstName], roses: https://shop.example/roses"));
    // The attachment list uses native separators and ends with a semicolon even for one file.
    EXPECT_EQ(mailing->MsgAttachments, QDir::toNativeSeparators(home.file(QStringLiteral("price list.pdf"))) + QLatin1Char(';'));
    EXPECT_EQ(mailing->MsgToLine, QStringLiteral("<[EmailAddress]>"));
    // The log name joins the mailing's ID and the campaign name with a hyphen.
    EXPECT_EQ(mailing->Logfile, QString::number(mailing->ID) + QStringLiteral("-Garden News"));
    // The mailing must carry a nonzero account ID that resolves to an account of the type checked
    // next.
    ASSERT_NE(mailing->EmailAccount, 0);
    EXPECT_EQ(GetAccountById(mailing->EmailAccount)->AccountType, kAccountTypeSkyvern);
    // Click tracking wraps the link in the tracker's tr.aspx address with the [LTRACKINGID] and
    // [EmailAddress] fields and the original URL after T=, query string included; open tracking
    // adds a 1-by-1 image with T=V right before </BODY>.
    EXPECT_EQ(mailing->MsgBody,
              QStringLiteral("<html><body><p>Dear [FirstName],</p><a href=\"https://t.example.net/tu/tr.aspx?ID=[LTRACKINGID]"
                             "&LEA=[EmailAddress]&T=https://shop.example/roses?x=1\">Roses</a><img border=0 src=\""
                             "https://t.example.net/tu/t.aspx?ID=[LTRACKINGID]&LEA=[EmailAddress]&T=V\" width=1 height=1>"
                             "</BODY></html>"));

    // The name now belongs to this mailing.
    const CommandResult again = mailingNew({QStringLiteral("Garden News"), QStringLiteral("june OFFER"), QStringLiteral("--subject"),
                                            QStringLiteral("x"), QStringLiteral("--text"), home.file(QStringLiteral("offer.txt"))});
    // "june OFFER" differs from "June offer" only in letter case and is still refused with exit 1,
    // so mailing names within a campaign are compared without case.
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral("has a mailing named \"june OFFER\" already"))) << qPrintable(again.err);
}

TEST_F(MailingCommandTest, ImmediateUntrackedByDefault)
{
    // "garden news" finds the Garden News campaign, so campaign names are matched without case as
    // well.
    const CommandResult result = mailingNew({QStringLiteral("garden news"), QStringLiteral("Now"), QStringLiteral("--subject"),
                                             QStringLiteral("Hello"), QStringLiteral("--html"), home.file(QStringLiteral("offer.html"))});
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err);
    const auto mailing = storedMailing(QStringLiteral("Now"));
    ASSERT_TRUE(mailing);
    // Without --at or --spread the mailing is scheduled for immediate delivery, and this is the
    // status text it stores.
    EXPECT_EQ(mailing->Status, QStringLiteral("Scheduled for immmediate delivery"));
    // Without --track-opens or --track-clicks no /tu/ tracker path enters the body.
    EXPECT_FALSE(mailing->MsgBody.contains(QStringLiteral("/tu/")));
    // No --text file leaves the plain text empty, and no --query leaves Query empty.
    EXPECT_TRUE(mailing->MsgPlainText.isEmpty());
    EXPECT_TRUE(mailing->Query.isEmpty());
}

TEST_F(MailingCommandTest, CommandLinesThatDoNotMakeAMailing)
{
    const QString html = home.file(QStringLiteral("offer.html"));
    struct Case {
        QStringList arguments;
        int exitCode;
        const char *message;
    };
    // Exit 2 marks options that are missing, clash or are malformed; exit 1 marks options that
    // parse but name a file, folder, query or campaign that does not work.
    const Case cases[] = {
        {{"Garden News", "A", "--html", html}, 2, "needs a subject"},
        {{"Garden News", "A", "--subject", "S"}, 2, "needs a text"},
        {{"Garden News", "A", "--subject", "S", "--html", html, "--at", "2030-01-01 10:00", "--spread", "2", "--start",
          "2030-01-01 10:00"}, 2, "either --at or --spread"},
        {{"Garden News", "A", "--subject", "S", "--html", html, "--spread", "2"}, 2, "--spread and --start go together"},
        {{"Garden News", "A", "--subject", "S", "--html", html, "--spread", "0", "--start", "2030-01-01 10:00"}, 2, "from 1 to 365"},
        {{"Garden News", "A", "--subject", "S", "--html", html, "--at", "01.01.2030 10:00"}, 2, "yyyy-MM-dd HH:mm"},
        {{"Garden News", "A", "--subject", "S", "--html", html, "--track-clicks"}, 2, "give --track-opens too"},
        {{"Garden News", "A", "--subject", "S", "--html", home.file(QStringLiteral("missing.html"))}, 1, "cannot read"},
        {{"Garden News", "A", "--subject", "S", "--html", html, "--attach", home.path()}, 1, "is not a file"},
        {{"Garden News", "A", "--subject", "S", "--html", html, "--query", "Londoners"}, 1, "has no query named \"Londoners\""},
        {{"Orchard News", "A", "--subject", "S", "--html", html}, 1, "no campaign named \"Orchard News\""},
    };
    for (const Case &c : cases) {
        const CommandResult result = mailingNew(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << qPrintable(c.arguments.join(u' ')) << "\n" << qPrintable(result.err);
        EXPECT_TRUE(result.err.contains(QString::fromUtf8(c.message))) << c.message << "\n" << qPrintable(result.err);
    }
    // None of the refused command lines stored a mailing named A.
    EXPECT_FALSE(storedMailing(QStringLiteral("A")));
}

} // namespace
