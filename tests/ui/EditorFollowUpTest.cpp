/*
 * Tests the editor in follow-up message mode against a real configuration database. The fixture
 * loads a fresh configuration and saves a campaign, a mail account and one follow-up message, so
 * each gets its stored ID, then links the message into the campaign. storedMessage reloads from
 * the database, so assertions see what was written rather than the in-memory objects. Tests cover
 * the delay labels, loading and saving a message with its schedule, the modal editor's answer to
 * the close prompt, and tracking marks being stripped for editing and restored on save. They also
 * cover opening a message from the follow-up manager and the schedule row showing only in
 * follow-up mode.
 */
#include "config/CampaignStore.h"
#include "config/ConfigDatabase.h"
#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "config/FollowUpMail.h"
#include "config/KSTEmailAccount.h"
#include "delivery/ReportLinks.h"
#include "messages/MessageTracking.h"
#include "core/Settings.h"
#include "ui/DlgFUManager.h"
#include "ui/frmEditor.h"

#include "GuiTestSupport.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

namespace {

// A saved campaign with one saved follow-up message, in a fresh configuration.
class FollowUpEditorTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        // The account registry is global, so it is emptied before and after each test to keep
        // accounts from leaking between tests.
        AllEmailAccounts().Clear();
        CampaignConfiguration configuration(campaigns);
        LoadConfiguration(configuration);
        ASSERT_TRUE(QFileInfo::exists(ConfigurationSetting()));
        // The campaign is saved before the message so its Identifier can serve as the message's
        // Owner.
        campaign = FollowUpList::NewCampaign(QStringLiteral("Garden News"));
        campaign->FollowUpAddress = QStringLiteral("Email");
        campaign->DatabaseTableList = {QStringLiteral("Email"), QStringLiteral("FirstName")};
        ASSERT_TRUE(campaign->SaveToAccess());

        auto account = std::make_shared<KSTEmailAccount>();
        account->AccountType = kAccountTypeSkyvern;
        account->EmailAddress = QStringLiteral("news@example.org");
        account->User = QStringLiteral("news");
        // Saving assigns the account ID that the message and later assertions refer to.
        ASSERT_TRUE(account->SaveToAccess());
        AllEmailAccounts().Add(account, AccountKey(account->ID));
        accountId = account->ID;

        message = std::make_shared<FollowUpMail>();
        message->MsgName = QStringLiteral("Welcome");
        message->MsgSubject = QStringLiteral("Welcome, [FirstName]");
        message->MsgBody = QStringLiteral("<html><body background=\"paper.gif\"><p>Hello [FirstName]</p></body></html>");
        message->MsgPlainText = QStringLiteral("Hello [FirstName]");
        message->MsgToLine = QStringLiteral("[FirstName] <[Email]>");
        // MsgInterval appears in the days spin box. WeekdayDelay 9 is the delay combo index, which
        // reads "2nd of month" because index 8 is the 1st.
        message->MsgInterval = 5;
        message->WeekdayDelay = 9;
        message->Importance = 1;
        message->Query = QStringLiteral("Gardeners");
        message->EmailAccount = accountId;
        message->Position = 1;
        message->Owner = campaign->Identifier;
        ASSERT_TRUE(message->SaveToAccess());
        // The collection key is "FU" followed by the stored message ID, e.g. "FU7" for ID 7.
        campaign->mCol.Add(message, QStringLiteral("FU") + QString::number(message->ID));
    }
    void TearDown() override { AllEmailAccounts().Clear(); }

    // The message as the configuration database now holds it.
    std::shared_ptr<FollowUpMail> storedMessage()
    {
        // A fresh collection loaded from the configuration file, so the result reflects only what
        // was saved; null is returned when the campaign or the message ID is not found.
        CampaignCollection reloaded;
        LoadListsFromAccess(reloaded, ConfigurationSetting());
        for (const auto &list : reloaded)
            if (list->ListName == campaign->ListName)
                for (qsizetype i = 0; i < list->Count(); ++i)
                    if (list->item(i)->ID == message->ID)
                        return list->item(i);
        return nullptr;
    }

    ScriptedPrompts prompts;
    CampaignCollection campaigns;
    std::shared_ptr<FollowUpList> campaign;
    std::shared_ptr<FollowUpMail> message;
    int accountId = 0;
};

// There are 39 choices: index 0 is no delay, indices 1 to 7 come before the month days, and
// indices 8 to 38 are days 1 to 31. So from index 8 on, index n means day n − 7, e.g. 28 gives the
// 21st. The cases check the ordinal suffixes at 21, 22, 23 and 31.
TEST(FollowUpSchedule, DelayChoicesNameTheWeekdayOrTheDayOfTheMonth)
{
    frmEditor editor;
    const QStringList choices = editor.DelayChoices();
    ASSERT_EQ(choices.size(), 39);
    const std::pair<int, const char *> cases[] = {
        {0, "without delay"},
        {1, "but delay until Sunday"},
        {8, "but delay until 1st of month"},
        {28, "but delay until 21st of month"},
        {29, "but delay until 22nd of month"},
        {30, "but delay until 23rd of month"},
        {38, "but delay until 31st of month"},
    };
    for (const auto &[index, label] : cases)
        EXPECT_EQ(choices.at(index), QString::fromLatin1(label)) << index;
}

TEST_F(FollowUpEditorTest, OpensWithTheMessageAndItsScheduleAndSavesTheEditsIntoTheStore)
{
    frmEditor editor;
    editor.LoadFollowUpMail(campaign, message);
    // Follow-up mode relabels the send button to Save and shows the schedule row.
    EXPECT_EQ(editor.GetMode(), frmEditor::Mode::FollowUpMessage);
    EXPECT_EQ(editor.windowTitle(), kProgramTitle + QStringLiteral(" - Follow-Up Message Editor"));
    auto *save = editor.findChild<QPushButton *>(QStringLiteral("sendButton"));
    EXPECT_EQ(save->text(), QStringLiteral("&Save"));
    EXPECT_EQ(save->toolTip(), QStringLiteral("Save this follow-up message  "));
    EXPECT_FALSE(editor.findChild<QWidget *>(QStringLiteral("scheduleRow"))->isHidden());
    EXPECT_EQ(editor.Days(), 5);
    EXPECT_EQ(editor.findChild<QComboBox *>(QStringLiteral("delayChoice"))->currentText(),
              QStringLiteral("but delay until 2nd of month"));
    EXPECT_EQ(editor.Subject(), QStringLiteral("Welcome, [FirstName]"));
    EXPECT_EQ(editor.ToLine(), QStringLiteral("[FirstName] <[Email]>"));
    EXPECT_EQ(editor.GetHTMLCode(), message->MsgBody);
    EXPECT_EQ(editor.GetEmailAccountID(), accountId);
    EXPECT_EQ(editor.Importance(), 1);

    // The user changes the schedule and the subject as anyone would, then saves.
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    auto *days = editor.findChild<QSpinBox *>(QStringLiteral("days"));
    days->selectAll();
    QTest::keyClicks(days, QStringLiteral("12"));
    // Index 3 lies before the month days; the saved WeekdayDelay is this index unchanged.
    editor.findChild<QComboBox *>(QStringLiteral("delayChoice"))->setCurrentIndex(3);
    auto *subject = editor.findChild<QLineEdit *>(QStringLiteral("subject"));
    subject->selectAll();
    QTest::keyClicks(subject, QStringLiteral("Still growing, [FirstName]?"));
    // Triggering the important action is expected to raise the stored Importance from 1 to 3.
    editor.findChild<QAction *>(QStringLiteral("important"))->trigger();
    QTest::mouseClick(save, Qt::LeftButton);

    // Saving hides the editor and leaves a true result.
    EXPECT_TRUE(editor.GetResult());
    EXPECT_TRUE(editor.isHidden());
    const auto stored = storedMessage();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->MsgSubject, QStringLiteral("Still growing, [FirstName]?"));
    EXPECT_EQ(stored->MsgInterval, 12);
    EXPECT_EQ(stored->WeekdayDelay, 3);
    EXPECT_EQ(stored->Importance, 3);
    EXPECT_EQ(stored->MsgBody, message->MsgBody);   // unedited in the view: exactly as it was
    EXPECT_EQ(stored->MsgToLine, QStringLiteral("[FirstName] <[Email]>"));
    // Query, account and name are not edited here, yet must survive the save exactly as loaded.
    EXPECT_EQ(stored->Query, QStringLiteral("Gardeners"));
    EXPECT_EQ(stored->EmailAccount, accountId);
    EXPECT_EQ(stored->MsgName, QStringLiteral("Welcome"));
    EXPECT_TRUE(prompts.texts().isEmpty());
}

// The follow-up manager waits for the modal editor; closing it by its frame asks first.
TEST_F(FollowUpEditorTest, TheModalEditorAnswersWhetherTheMessageWasSaved)
{
    // Cases run in order. "No" must come first, since it expects the store to still hold the
    // original subject that "Yes" then overwrites.
    struct Case {
        const char *name;
        PromptAnswer answer;   // to "Do you want to save changes?"
        bool saved;
    };
    const Case cases[] = {{"No discards", PromptAnswer::No, false}, {"Yes saves", PromptAnswer::Yes, true}};
    for (const Case &c : cases) {
        frmEditor editor;
        prompts.queueAnswer(c.answer);
        // The zero-delay timer fires once EditFollowUpMail has shown the modal editor. It changes
        // the subject and closes the window as the frame button would, which raises the save
        // prompt answered from the queue.
        QTimer::singleShot(0, &editor, [&editor] {
            editor.SetSubject(QStringLiteral("Changed"));
            editor.close();
        });
        // EditFollowUpMail returns only after the modal editor closes, and returns true when the
        // message was saved.
        EXPECT_EQ(editor.EditFollowUpMail(campaign, message), c.saved) << c.name;
        EXPECT_EQ(prompts.texts().constLast(), QStringLiteral("Do you want to save changes?")) << c.name;
        EXPECT_EQ(storedMessage()->MsgSubject,
                  c.saved ? QStringLiteral("Changed") : QStringLiteral("Welcome, [FirstName]")) << c.name;
    }
}

TEST_F(FollowUpEditorTest, TrackingMarksFollowTheStoredBodyAndClicksNeedViews)
{
    struct Case {
        const char *body;
        bool views, clicks;
    };
    // A one-pixel image counts as view tracking whether written "TU/T.ASPX" or "tu/t.asp". Click
    // tracking also needs a tracked link, which only the third body has.
    const Case cases[] = {
        {"<p>plain</p>", false, false},
        {"<img border=0 src=\"http://t.example/TU/T.ASPX?ID=1\" width=1 height=1>", true, false},
        {"<a href=\"http://t.example/tu/tr.aspx?ID=1&T=x\">x</a><img src=\"http://t.example/tu/t.asp?LMN=2\">", true, true},
    };
    for (const Case &c : cases) {
        message->MsgBody = QString::fromLatin1(c.body);
        frmEditor editor;
        editor.LoadFollowUpMail(campaign, message);
        EXPECT_EQ(editor.TrackViews(), c.views) << c.body;
        EXPECT_EQ(editor.TrackClicks(), c.clicks) << c.body;
    }

    // After the loop the message body is the last case's, so both actions start checked.
    frmEditor editor;
    editor.LoadFollowUpMail(campaign, message);
    auto *views = editor.findChild<QAction *>(QStringLiteral("trackViews"));
    auto *clicks = editor.findChild<QAction *>(QStringLiteral("trackClicks"));
    // Turning views off unchecks and disables click tracking. Turning views back on re-enables
    // clicks but leaves them unchecked.
    views->trigger();
    EXPECT_FALSE(clicks->isChecked());
    EXPECT_FALSE(clicks->isEnabled());
    views->trigger();
    EXPECT_TRUE(clicks->isEnabled());
    EXPECT_FALSE(clicks->isChecked());
}

// The user edits the links as written; Save tracks them again unless tracking was turned off.
TEST_F(FollowUpEditorTest, TrackingIsRemovedForEditingAndAddedAgainOnSave)
{
    const QString original = QStringLiteral("<html><body><p>See <a href=\"http://shop.example.org/roses\">roses</a></p></body></html>");
    struct Case {
        const char *name;
        bool untickViews;
    };
    for (const Case &c : {Case{"kept", false}, Case{"turned off", true}}) {
        // The body is reset each round, because the previous round's Send wrote the store, and the
        // editor strips whatever tracking the body carries.
        message->MsgBody = TrackLinks(original, true, QStringLiteral("Email"), TrackingBaseUrl(true));
        ASSERT_TRUE(TracksClicks(message->MsgBody));
        frmEditor editor;
        editor.LoadFollowUpMail(campaign, message);
        // The editor shows the untracked original, and both tracking actions start checked because
        // the body tracked both opens and clicks.
        EXPECT_EQ(editor.GetHTMLCode(), original) << c.name;
        EXPECT_TRUE(editor.TrackViews() && editor.TrackClicks()) << c.name;
        if (c.untickViews)
            editor.findChild<QAction *>(QStringLiteral("trackViews"))->trigger();
        // In follow-up mode Send saves. The stored body gets tracking again only if views stayed
        // on, and removing the tracking must give back the original exactly.
        editor.Send();
        const QString stored = storedMessage()->MsgBody;
        EXPECT_EQ(TracksOpens(stored), !c.untickViews) << c.name;
        EXPECT_EQ(TracksClicks(stored), !c.untickViews) << c.name;
        EXPECT_EQ(RemoveTrackingInfo(stored, TrackingBaseUrl(true)), original) << c.name;
    }
}

// The follow-up manager opens a message in the editor by a double-click and shows what
// was saved.
TEST_F(FollowUpEditorTest, TheManagerOpensAFollowUpInTheEditorByDoubleClick)
{
    // The manager finds the campaign through the collection, so it is added under its key first.
    campaigns.Add(campaign, CampaignKey(campaign->Identifier));
    DlgFUManager manager;
    manager.SetCampaigns(&campaigns);
    manager.EditFollowUpMessages(campaign);
    manager.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&manager));
    QTreeWidget *list = manager.FollowUpListView();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    QTreeWidgetItem *item = list->topLevelItem(0);
    list->setCurrentItem(item);
    item->setSelected(true);

    QString shownSubject;
    // The handler records the subject the editor opened with, replaces it and saves, which ends
    // the modal editor.
    whenModalShows(QStringLiteral("frmEditor"), [&shownSubject](QWidget *window) {
        auto *subject = window->findChild<QLineEdit *>(QStringLiteral("subject"));
        shownSubject = subject->text();
        subject->selectAll();
        QTest::keyClicks(subject, QStringLiteral("A rose for [FirstName]"));
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("sendButton")), Qt::LeftButton);
    });
    // Emits the double-click signal directly, for column 1, instead of simulating mouse input.
    Q_EMIT list->itemDoubleClicked(item, 1);
    EXPECT_EQ(shownSubject, QStringLiteral("Welcome, [FirstName]"));
    EXPECT_EQ(storedMessage()->MsgSubject, QStringLiteral("A rose for [FirstName]"));
    // No modal widget remains once the editor has saved and closed.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A new mailing has no schedule; opening a follow-up message afterwards shows it.
TEST_F(FollowUpEditorTest, TheScheduleRowBelongsToFollowUpMessagesOnly)
{
    // One editor switches modes: after a follow-up load has shown the schedule row and relabelled
    // the button, CreateMailing hides the row and restores the "S&end..." label.
    frmEditor editor;
    editor.CreateMailing(campaign);
    auto *row = editor.findChild<QWidget *>(QStringLiteral("scheduleRow"));
    EXPECT_TRUE(row->isHidden());
    editor.LoadFollowUpMail(campaign, message);
    EXPECT_FALSE(row->isHidden());
    editor.CreateMailing(campaign);
    EXPECT_TRUE(row->isHidden());
    EXPECT_EQ(editor.findChild<QPushButton *>(QStringLiteral("sendButton"))->text(), QStringLiteral("S&end..."));
}

} // namespace
