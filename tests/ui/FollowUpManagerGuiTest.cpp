/*
 * Drives the DlgFUManager dialog against a freshly loaded configuration database in a temporary
 * data folder. The ManagerTest fixture saves one campaign. Its helpers save follow-up messages,
 * mailings and email accounts to the database and also add them to the in-memory campaign or the
 * global account set, so the dialog and the raw SQL checks see the same rows. The tests open
 * either the follow-up page or the sent-items page. They act through named commands, buttons and
 * mouse clicks, and answer questions with queued prompts. They then compare the tree rows, joined
 * by |, and values read back with raw SQL.
 */
#include "config/CampaignStore.h"
#include "config/ConfigDatabase.h"
#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "config/FollowUpMail.h"
#include "config/KSTEmailAccount.h"
#include "config/KSTMailing.h"
#include "core/Settings.h"
#include "ui/FollowUpManagerModel.h"
#include "ui/DlgFUManager.h"

#include "RawSql.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

namespace {

// A saved campaign with follow-up messages and mailings, in a fresh configuration.
class ManagerTest : public DataFolderTest
{
protected:
    // Every helper saves to the configuration file, so SetUp stops if LoadConfiguration did not
    // create it. The global account set is emptied first because it lives across tests.
    void SetUp() override
    {
        AllEmailAccounts().Clear();
        CampaignConfiguration configuration(campaigns);
        LoadConfiguration(configuration);
        ASSERT_TRUE(QFileInfo::exists(ConfigurationSetting()));
        campaign = FollowUpList::NewCampaign(QStringLiteral("News"));
        ASSERT_TRUE(campaign->SaveToAccess());
    }
    // Accounts added by a test are removed so they cannot reach the next test.
    void TearDown() override { AllEmailAccounts().Clear(); }

    // The subject copies the name and MsgInterval copies the position, so the page's third column
    // shows the position the test first gave. The collection key is built from the ID as it stands
    // after SaveToAccess.
    std::shared_ptr<FollowUpMail> message(const QString &name, int position, int delay = 0)
    {
        auto mail = std::make_shared<FollowUpMail>();
        mail->MsgName = name;
        mail->MsgSubject = name;
        mail->Position = position;
        mail->MsgInterval = position;
        mail->WeekdayDelay = delay;
        mail->Owner = campaign->Identifier;
        EXPECT_TRUE(mail->SaveToAccess());
        campaign->mCol.Add(mail, QStringLiteral("FU") + QString::number(mail->ID));
        return mail;
    }

    // The log name is the subject plus .log; the cancel question quotes it, e.g. Spring.log.
    std::shared_ptr<KSTMailing> mailing(const QString &subject, const QString &status, int account)
    {
        auto mail = std::make_shared<KSTMailing>();
        mail->MsgSubject = subject;
        mail->Status = status;
        mail->EmailAccount = account;
        mail->TMKLogfile = subject + QStringLiteral(".log");
        mail->Owner = campaign->Identifier;
        EXPECT_TRUE(mail->SaveToAccess());
        campaign->mMailings.Add(mail, QStringLiteral("Msg") + QString::number(mail->ID));
        return mail;
    }

    // The type doubles as the account name; the returned ID is what a mailing's EmailAccount
    // refers to.
    int account(const QString &type)
    {
        auto account = std::make_shared<KSTEmailAccount>();
        account->AccountType = type;
        account->AccountName = type;
        EXPECT_TRUE(account->SaveToAccess());
        AllEmailAccounts().Add(account, QStringLiteral("ID") + QString::number(account->ID));
        return account->ID;
    }

    // Each row's cells are joined with |, so an empty last column leaves a trailing |, as in
    // Summer|Interrupted|.
    static QStringList rows(QTreeWidget *list)
    {
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QStringList cells;
            for (int c = 0; c < list->columnCount(); ++c)
                cells << list->topLevelItem(i)->text(c);
            texts << cells.join(QLatin1Char('|'));
        }
        return texts;
    }

    // The value is read straight from the configuration file, not from the in-memory objects.
    QVariant stored(const QString &sql) { return RawValue(ConfigurationSetting(), sql); }

    ScriptedPrompts prompts;
    CampaignCollection campaigns;
    std::shared_ptr<FollowUpList> campaign;
};

TEST_F(ManagerTest, FollowUpPageRenumbersMovesAndDeletes)
{
    // Positions 9, 2 and 5 are saved out of order with delays 29, 0 and 1. The page lists them in
    // position order, numbered 001 to 003. The third column keeps 2, 5 and 9, and delay 29 reads
    // as the 22nd of the month.
    message(QStringLiteral("Third"), 9, 29);
    auto first = message(QStringLiteral("First"), 2, 0);
    message(QStringLiteral("Second"), 5, 1);
    DlgFUManager manager;
    manager.SetCampaigns(&campaigns);
    manager.EditFollowUpMessages(campaign);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&manager));
    EXPECT_EQ(manager.windowTitle(), QStringLiteral("Orbelle - Setup Follow-up Auto Responses for News"));
    EXPECT_EQ(rows(manager.FollowUpListView()),
              (QStringList{QStringLiteral("001|First|2|without delay"), QStringLiteral("002|Second|5|but delay until Sunday"),
                           QStringLiteral("003|Third|9|but delay until 22nd of month")}));
    // The ordered subquery makes GROUP_CONCAT list positions in order, so 1,2,3 shows the
    // renumbering was written back to the database.
    EXPECT_EQ(stored(QStringLiteral("SELECT GROUP_CONCAT(Position) FROM (SELECT Position FROM FollowUpMessages ORDER BY Position)")).toString(),
              QStringLiteral("1,2,3"));
    EXPECT_FALSE(manager.command(QStringLiteral("MoveUp"))->isEnabled());

    // Move Up on the first entry changes nothing; Move Down moves it and keeps it selected.
    manager.FollowUpListView()->setCurrentItem(manager.FollowUpListView()->topLevelItem(0));
    manager.command(QStringLiteral("MoveUp"))->trigger();
    EXPECT_EQ(manager.FollowUpListView()->topLevelItem(0)->text(1), QStringLiteral("First"));
    // First moves from row 0 to row 1, stays current, and its stored position becomes 2.
    QTest::mouseClick(manager.button(QStringLiteral("buttonMoveDown")), Qt::LeftButton);
    EXPECT_EQ(manager.FollowUpListView()->topLevelItem(1)->text(1), QStringLiteral("First"));
    EXPECT_EQ(manager.FollowUpListView()->currentItem()->text(1), QStringLiteral("First"));
    EXPECT_EQ(stored(QStringLiteral("SELECT Position FROM FollowUpMessages WHERE MsgName = 'First'")).toInt(), 2);

    // Deleting asks with the "#" text; the others keep their positions until the next filling.
    prompts.queueAnswer(PromptAnswer::Yes);
    // After the move First is the current entry at 002, so the question names 002 and First is the
    // message removed from the list, the campaign and the database.
    manager.command(QStringLiteral("DeleteResponse"))->trigger();
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Are you sure you want to delete the follow-up message '002' ?"));
    EXPECT_EQ(rows(manager.FollowUpListView()).size(), 2);
    EXPECT_EQ(campaign->Count(), 2);
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM FollowUpMessages")).toInt(), 2);

    // The repeat box stores the campaign's choice.
    QTest::mouseClick(manager.RepeatBox(), Qt::LeftButton, {}, QPoint(8, manager.RepeatBox()->height() / 2));
    // A click inside the box turns it from unchecked to checked, and the campaign's flag follows
    // it.
    EXPECT_TRUE(campaign->RepeatFUSequence);
    Q_UNUSED(first);
}

TEST_F(ManagerTest, SentItemsPageFollowsStatusAndAccountType)
{
    // One mailing is submitted on the service account type and one is interrupted on another type,
    // so the two rows show different command states.
    const int service = account(kAccountTypeSkyvern);
    const int smtp = account(kAccountTypePop);
    mailing(QStringLiteral("Spring"), kStatusSubmitted, service);
    mailing(QStringLiteral("Summer"), kStatusInterrupted, smtp);
    DlgFUManager manager;
    manager.EditMailings(campaign);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&manager));
    EXPECT_EQ(manager.windowTitle(), QStringLiteral("Orbelle - View Sent Items and Reports for News"));
    EXPECT_EQ(rows(manager.MailingListView()),
              (QStringList{QStringLiteral("Spring|Submitted to Skyvern Server|"), QStringLiteral("Summer|Interrupted|")}));
    // Delete stays disabled until a row is made current.
    EXPECT_FALSE(manager.command(QStringLiteral("DeleteMessage"))->isEnabled());

    manager.MailingListView()->setCurrentItem(manager.MailingListView()->topLevelItem(0));
    EXPECT_EQ(manager.command(QStringLiteral("CancelDelivery"))->text(), QStringLiteral("&Cancel Delivery..."));
    EXPECT_TRUE(manager.button(QStringLiteral("buttonCancelDelivery"))->isVisible());
    EXPECT_TRUE(manager.button(QStringLiteral("buttonCancelDelivery"))->isEnabled());
    EXPECT_FALSE(manager.button(QStringLiteral("buttonContinue"))->isVisible());

    // An interrupted mailing on a non-service account changes the command caption to Continue
    // Mailing, and the Continue button takes the Cancel button's place.
    manager.MailingListView()->setCurrentItem(manager.MailingListView()->topLevelItem(1));
    EXPECT_EQ(manager.command(QStringLiteral("CancelDelivery"))->text(), QStringLiteral(" Continue Mailing..."));
    EXPECT_FALSE(manager.button(QStringLiteral("buttonCancelDelivery"))->isVisible());
    EXPECT_TRUE(manager.button(QStringLiteral("buttonContinue"))->isVisible());

    // A cancellation asks with the job's log name; No leaves the job alone.
    manager.MailingListView()->setCurrentItem(manager.MailingListView()->topLevelItem(0));
    // Answering No must not even create a service client.
    prompts.queueAnswer(PromptAnswer::No);
    QTest::mouseClick(manager.button(QStringLiteral("buttonCancelDelivery")), Qt::LeftButton);
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Do you really want to cancel the mailing Spring.log ?"));
    EXPECT_FALSE(manager.ServiceClient());

    // The current row is still Spring, so Spring is deleted from the list and the table, and the
    // busy cursor must be restored afterwards.
    prompts.queueAnswer(PromptAnswer::Yes);
    manager.command(QStringLiteral("DeleteMessage"))->trigger();
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Do you really want to delete the mailing?"));
    EXPECT_EQ(rows(manager.MailingListView()), QStringList{QStringLiteral("Summer|Interrupted|")});
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM Mailings")).toInt(), 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The report buttons of both pages open the service's report page, which the password
// never reaches; statistics of the old tracking kind are refused with the user told why.
TEST_F(ManagerTest, ReportsOpenTheServicesPageWithoutThePassword)
{
    SaveSetting(kProductName, QStringLiteral("Skyvern"), QStringLiteral("ReportingURL"), QStringLiteral("http://127.0.0.1:8099/ignored/path"));
    const int service = account(kAccountTypeSkyvern);
    const auto serviceAccount = GetAccountById(service);
    serviceAccount->User = QStringLiteral("demo");
    serviceAccount->Password = QStringLiteral("s3cret");
    serviceAccount->ServerToUse = QStringLiteral("127.0.0.1:1");   // no service answers
    const int smtp = account(kAccountTypePop);
    auto tracked = mailing(QStringLiteral("Spring"), kStatusSubmitted, service);
    // Spring carries the current tracking link and Summer the older t.asp kind; Winter has no body
    // and so no tracking link.
    tracked->MsgBody = QStringLiteral("<a href=\"http://t.example/tu/t.aspx?ID=[ID]\">x</a>");
    auto oldKind = mailing(QStringLiteral("Summer"), kStatusSubmitted, service);
    oldKind->MsgBody = QStringLiteral("<a href=\"http://t.example/tu/t.asp?LMN=1\">x</a>");
    mailing(QStringLiteral("Winter"), kStatusDelivered, smtp);

    QList<QUrl> opened;
    DlgFUManager manager;
    // Opened URLs are collected here instead of being handed to the desktop.
    manager.SetUrlOpener([&opened](const QUrl &url) { opened << url; });
    manager.EditMailings(campaign);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&manager));
    const QUrl loginPage(QStringLiteral("http://127.0.0.1:8099/reporting/login.aspx"));
    // The page is asked of the service first; with no service it falls back to the login page.
    auto waitForOpened = [&opened](qsizetype count) {
        // Events are processed in 20 ms slices for up to 60 seconds, because the page is opened
        // only after the attempt to ask the service.
        QElapsedTimer clock;
        clock.start();
        while (opened.size() < count && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };

    manager.MailingListView()->setCurrentItem(manager.MailingListView()->topLevelItem(0));
    ASSERT_TRUE(manager.command(QStringLiteral("MailingReport"))->isEnabled());
    QTest::mouseClick(manager.button(QStringLiteral("buttonMailingReport")), Qt::LeftButton);
    ASSERT_TRUE(manager.command(QStringLiteral("MailingClickView"))->isEnabled());
    QTest::mouseClick(manager.button(QStringLiteral("buttonMailingClickView")), Qt::LeftButton);
    waitForOpened(2);
    // The mailing report and the click view both end on the login page when no service answers.
    EXPECT_EQ(opened, (QList<QUrl>{loginPage, loginPage}));
    for (const QUrl &url : opened)
        EXPECT_FALSE(url.toString().contains(QLatin1String("s3cret")));

    manager.MailingListView()->setCurrentItem(manager.MailingListView()->topLevelItem(1));
    // The older tracking kind is refused with kOldTrackingText, and nothing more is opened.
    manager.command(QStringLiteral("MailingClickView"))->trigger();
    EXPECT_EQ(prompts.texts().last(), kOldTrackingText);
    EXPECT_EQ(opened.size(), 2);

    manager.MailingListView()->setCurrentItem(manager.MailingListView()->topLevelItem(2));
    // Winter is on a non-service account and has no tracking link, so its report is disabled and
    // the click view hidden.
    EXPECT_FALSE(manager.command(QStringLiteral("MailingReport"))->isEnabled());
    EXPECT_FALSE(manager.command(QStringLiteral("MailingClickView"))->isVisible());

    // A follow-up message has a report once the service ran it (its log reference).
    auto ran = message(QStringLiteral("Welcome"), 1);
    ran->EmailAccount = service;
    ran->TMKLogfileID = QStringLiteral("fu-1.log");
    // Later has no log reference, so its report must stay disabled while Welcome's is enabled.
    message(QStringLiteral("Later"), 2)->EmailAccount = service;
    manager.EditFollowUpMessages(campaign);
    manager.FollowUpListView()->setCurrentItem(manager.FollowUpListView()->topLevelItem(1));
    EXPECT_FALSE(manager.command(QStringLiteral("FollowUpReport"))->isEnabled());
    manager.FollowUpListView()->setCurrentItem(manager.FollowUpListView()->topLevelItem(0));
    ASSERT_TRUE(manager.command(QStringLiteral("FollowUpReport"))->isEnabled());
    QTest::mouseClick(manager.button(QStringLiteral("buttonFollowUpReport")), Qt::LeftButton);
    waitForOpened(3);
    EXPECT_EQ(opened.size(), 3);
    EXPECT_EQ(opened.last(), loginPage);
}

} // namespace
