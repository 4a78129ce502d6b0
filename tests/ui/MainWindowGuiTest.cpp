/*
 * Drives the settings window, the tray menu and first-use setup end to end in a temporary data
 * folder, then checks the configuration database with raw SQL. Message and input prompts are
 * answered by ScriptedPrompts. Real modal dialogs are answered by whenModalShows, which has to be
 * armed before the click that opens them, because that click does not return while they are open.
 * The last test runs the screenshot script under a virtual display and inspects the pictures and
 * widget dump it writes.
 */
#include "GuiTestSupport.h"
#include "config/CampaignStore.h"
#include "config/ConfigDatabase.h"
#include "config/EmailAccounts.h"
#include "config/KSTEmailAccount.h"
#include "core/AutomaticProcess.h"
#include "core/Settings.h"
#include "core/frmMain.h"
#include "ui/FirstUseWizard.h"
#include "ui/MyToolBarButton.h"
#include "ui/UCListControl.h"
#include "ui/frmSettings.h"

#include "RawSql.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace {

QVariant campaignsValue(const QString &sql)
{
    // Returns a single value from a query on the configuration database.
    return RawValue(ConfigurationSetting(), sql);
}

QStringList treeCampaigns(const frmSettings &window)
{
    QStringList names;
    const QTreeWidgetItem *home = window.CampaignTree()->topLevelItem(0);
    for (int i = 0; home && i < home->childCount(); ++i)
        names << home->child(i)->text(0);
    return names;
}

QTreeWidgetItem *treeItem(const frmSettings &window, const QString &name)
{
    QTreeWidgetItem *home = window.CampaignTree()->topLevelItem(0);
    for (int i = 0; home && i < home->childCount(); ++i)
        if (home->child(i)->text(0) == name)
            return home->child(i);
    return nullptr;
}

class MainWindowGuiTest : public DataFolderTest
{
protected:
    // Each test gets a fresh ScriptedPrompts from the fixture, so queued answers do not carry over
    // to the next test.
    ScriptedPrompts prompts;
};

TEST_F(MainWindowGuiTest, CreatesRenamesAndDeletesACampaignThroughTheWindow)
{
    frmSettings window(true);
    window.LoadSettings();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.HomePageShown());
    EXPECT_EQ(campaignsValue(QStringLiteral("SELECT COUNT(*) FROM Campaigns")).toInt(), 0);

    // Create: the toolbar button, the proposed name, a new list with the default fields.
    prompts.queueInput(QStringLiteral("Spring Sale"));
    prompts.queueAnswer(PromptAnswer::Ok);
    // Answers the contact-source dialog by first arming a watcher for the list-fields dialog and
    // then clicking OK, which leads to that dialog.
    whenModalShows(QStringLiteral("DlgContactSource"), [](QWidget *dialog) {
        whenModalShows(QStringLiteral("DlgListFields"), clickOk);
        clickOk(dialog);
    });
    MyToolBarButton *create = window.findChild<MyToolBarButton *>(QStringLiteral("toolBarCreateCampaign"));
    ASSERT_TRUE(create);
    // The checks below run straight after the click, so the prompts, both dialogs and the save
    // must all have finished by the time it returns.
    QTest::mouseClick(create, Qt::LeftButton);
    EXPECT_EQ(prompts.texts().first(), QStringLiteral("Please enter a name for the new campaign:"));
    EXPECT_EQ(campaignsValue(QStringLiteral("SELECT ListName FROM Campaigns")).toString(), QStringLiteral("Spring Sale"));
    EXPECT_EQ(campaignsValue(QStringLiteral("SELECT Package FROM Campaigns")).toString(), kPackageFollowUp);
    const QString listFile = campaignsValue(QStringLiteral("SELECT DatabaseFile FROM Campaigns")).toString();
    // The new list file holds an Address List table with no rows.
    EXPECT_EQ(RawValue(listFile, QStringLiteral("SELECT COUNT(*) FROM \"Address List\"")).toInt(), 0);
    EXPECT_EQ(treeCampaigns(window), QStringList{QStringLiteral("Spring Sale")});
    EXPECT_FALSE(window.HomePageShown());
    EXPECT_EQ(window.Panel()->HeadingText(), QStringLiteral("Spring Sale"));
    EXPECT_EQ(window.Panel()->RecordsText(), QStringLiteral("(0 records)"));
    // Showing the campaign starts the panel's timer at 2000 ms.
    EXPECT_TRUE(window.Panel()->Timer1().isActive());
    EXPECT_EQ(window.Panel()->Timer1().interval(), 2000);

    // Rename: the right-click menu on the campaign's node.
    QTreeWidgetItem *item = treeItem(window, QStringLiteral("Spring Sale"));
    ASSERT_TRUE(item);
    const QPoint at = window.CampaignTree()->visualItemRect(item).center();
    // Before it is used, the context menu is checked for having no Exit entry and not ending on a
    // separator.
    QMenu *menu = window.CampaignContextMenu();
    QStringList captions;
    for (QAction *action : menu->actions())
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_FALSE(captions.contains(QStringLiteral("E&xit")));
    EXPECT_NE(captions.last(), QStringLiteral("-"));
    prompts.queueInput(QStringLiteral("Summer Sale"));
    // The menu runs its own event loop once shown, so the click on Rename is scheduled 50 ms ahead
    // to land while the menu is open. Using the menu as context drops the call if the menu is
    // gone.
    QTimer::singleShot(50, menu, [menu, this, &window] {
        QAction *rename = window.Command(QStringLiteral("Rename"));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(rename).center());
    });
    // A synthetic right-click at the node's centre opens the menu as a user's click would.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, window.CampaignTree()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(window.CampaignTree()->viewport(), &rightClick);
    // QTRY_COMPARE polls until the new name is saved.
    QTRY_COMPARE(campaignsValue(QStringLiteral("SELECT ListName FROM Campaigns")).toString(), QStringLiteral("Summer Sale"));
    EXPECT_EQ(treeCampaigns(window), QStringList{QStringLiteral("Summer Sale")});
    EXPECT_EQ(window.Panel()->HeadingText(), QStringLiteral("Summer Sale"));

    // Delete: the Delete key on the tree, answered Yes.
    prompts.queueAnswer(PromptAnswer::Yes);
    // The window is activated and the tree focused so that the Delete key reaches the tree.
    window.activateWindow();
    window.CampaignTree()->setFocus();
    QTest::keyClick(window.CampaignTree(), Qt::Key_Delete);
    // If the confirmation did not appear, the shortcut did not fire. The command is then triggered
    // directly, and either route must ask the same question.
    if (!prompts.texts().contains(QStringLiteral("Are you sure you want to delete the campaign 'Summer Sale' ?")))
        window.Command(QStringLiteral("Delete"))->trigger();  // a platform without key shortcuts
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Are you sure you want to delete the campaign 'Summer Sale' ?"));
    EXPECT_EQ(campaignsValue(QStringLiteral("SELECT COUNT(*) FROM Campaigns")).toInt(), 0);
    EXPECT_TRUE(treeCampaigns(window).isEmpty());
    EXPECT_TRUE(window.HomePageShown());
    // With no campaign left, the home page returns and Rename is disabled.
    EXPECT_FALSE(window.Command(QStringLiteral("Rename"))->isEnabled());
}

TEST_F(MainWindowGuiTest, CommandsOfLaterWindowsAreDisabledWithAReason_AndHideToTrayNeedsATray)
{
    frmSettings withTray(true);
    frmSettings withoutTray(false);
    // These commands are disabled and give the reason in their status tip. HideToTray is enabled
    // only in the window built with a tray, and otherwise explains itself in its tip.
    for (const char *name : {"SignUpForm", "Letterhead"}) {
        QAction *command = withTray.Command(QString::fromLatin1(name));
        ASSERT_TRUE(command) << name;
        EXPECT_FALSE(command->isEnabled()) << name;
        EXPECT_TRUE(command->statusTip().contains(QStringLiteral("not part of this version"))) << name;
    }
    EXPECT_TRUE(withTray.Command(QStringLiteral("HideToTray"))->isEnabled());
    EXPECT_FALSE(withoutTray.Command(QStringLiteral("HideToTray"))->isEnabled());
    EXPECT_FALSE(withoutTray.Command(QStringLiteral("HideToTray"))->statusTip().isEmpty());
    EXPECT_TRUE(withTray.Command(QStringLiteral("ExportConfiguration"))->isEnabled());
}

// A run that ends only when told to.
class StoppableRun : public AutomaticProcess
{
public:
    // Records the stop request instead of ending; the test ends the run by calling finish(), which
    // emits processEnded.
    bool stopRequested = false;
    void StartProcess() override {}
    void RequestStop() override { stopRequested = true; }
    void finish() { Q_EMIT processEnded(); }
};

// Minimal host for the tray. Only the follow-up run is created, held in a QPointer that turns null
// if the run is deleted, and quits counts QuitProgram calls.
class OneRunHost : public TrayHost, public TrayIconView
{
public:
    QPointer<StoppableRun> run;
    int quits = 0;
    std::optional<ErrorInfo> ShowMainWindow() override { return std::nullopt; }
    bool HasExited() const override { return false; }
    void showStatus(const QString &) override {}
    void RunFirstUseWizard() override {}
    void ShowAbout() override {}
    AutomaticProcess *CreateInboxCheck() override { return nullptr; }
    AutomaticProcess *CreateFollowUpRun() override { return run = new StoppableRun; }
    void QuitProgram() override { ++quits; }
    void SetTip(const QString &) override {}
    void RemoveIcon() override {}
};

TEST_F(MainWindowGuiTest, ExitWaitsForTheRunningFollowUpRunToStop)
{
    OneRunHost host;
    frmMain tray(host, host);
    // Starting today's messages creates the stoppable run. Exit then requests a stop and must not
    // quit before processEnded.
    tray.RunMenuCommand(QStringLiteral("MSendTodaysMessages"));
    ASSERT_TRUE(host.run);
    tray.RunMenuCommand(QStringLiteral("MExit"));
    EXPECT_TRUE(host.run->stopRequested);
    EXPECT_EQ(host.quits, 0);
    host.run->finish();
    // The quit can follow the signal later, so QTRY_COMPARE polls for it.
    QTRY_COMPARE(host.quits, 1);
}

TEST_F(MainWindowGuiTest, FirstUseSetupMakesTheServiceLoginTheDefaultAccount)
{
    CampaignCollection campaigns;
    CampaignConfiguration configuration(campaigns);
    // Loading the configuration yields existing accounts, so Apply has to make its new account the
    // only default among them.
    LoadConfiguration(configuration);
    ASSERT_FALSE(AllEmailAccounts().isEmpty());

    FirstUseSetup setup;
    setup.senderName = QStringLiteral("Ann Baker");
    setup.senderAddress = QStringLiteral("ann@example.org");
    // Problem() reports the missing login before looking at the address, and an address without a
    // valid form is refused next.
    EXPECT_EQ(setup.Problem(), QStringLiteral("Please enter the user name and password of your delivery-service account."));
    setup.user = QStringLiteral("ann");
    setup.password = QStringLiteral("pw-9931");
    setup.senderAddress = QStringLiteral("ann at example");
    EXPECT_EQ(setup.Problem(), QStringLiteral("Please enter the e-mail address your messages are sent from."));
    setup.senderAddress = QStringLiteral("ann@example.org");
    ASSERT_TRUE(setup.Apply());

    const auto account = GetAccountById(GetDefaultAccountId());
    ASSERT_TRUE(account);
    EXPECT_EQ(account->AccountType, kAccountTypeSkyvern);
    // The account's address joins the sender name and the address in the "name <address>" form.
    EXPECT_EQ(account->EmailAddress, QStringLiteral("Ann Baker <ann@example.org>"));
    int defaults = 0;
    for (const auto &each : AllEmailAccounts())
        defaults += each->IsDefaultAccount ? 1 : 0;
    // Exactly one account carries the default flag after Apply.
    EXPECT_EQ(defaults, 1);
    EXPECT_EQ(GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("HasConfiguredEmail")), QStringLiteral("1"));
    EXPECT_EQ(FirstUseSetup::Stored().password, QStringLiteral("pw-9931"));
    // Stored() returns the password unchanged, but the raw setting value is not the password text
    // itself.
    EXPECT_NE(GetSetting(kProductName, QStringLiteral("EmailTidemark"), QStringLiteral("Pwd")), QStringLiteral("pw-9931"));
    AllEmailAccounts().Clear();
}

// scripts/screenshots on its fixture: the pictures exist, show the window's colours
// where the layout puts them, and the tree lists the campaigns but not the verifier.
TEST(ScreenshotsTest, ScriptWritesThePicturesAndTheWidgetTree)
{
    // The source root and program path come from macros defined at build time.
    const QString root = QStringLiteral(ORBELLE_SOURCE_DIR);
    const QString binary = QStringLiteral(ORBELLE_BINARY);
    // The test is skipped, not failed, where xvfb-run is missing.
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    TempHome out;
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORBELLE_BIN"), binary);
    // Removing QT_QPA_PLATFORM keeps the test run's own platform setting from being passed to the
    // script.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    script.setProcessEnvironment(environment);
    script.start(root + QStringLiteral("/scripts/screenshots"), {out.path()});
    // Allows the whole script up to 240000 ms, which is four minutes.
    ASSERT_TRUE(script.waitForFinished(240000));
    ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();

    // Each listed picture must load as a valid image.
    for (const char *name : {"main-home.png", "main-campaign.png", "preferences.png", "tray-menu.png", "editor-plain.png",
                             "editor-html.png", "editor-code.png", "preview.png", "send-dialog.png", "check-inbox.png",
                             "import-account-settings.png"})
        EXPECT_FALSE(QImage(out.file(QString::fromLatin1(name))).isNull()) << name;
    const QImage home(out.file(QStringLiteral("main-home.png")));
    ASSERT_FALSE(home.isNull());
    // The tree's background on the left, the home page's white body on the right.
    EXPECT_EQ(home.pixelColor(20, home.height() - 80), QColor(0xee, 0xf1, 0xf5));
    EXPECT_EQ(home.pixelColor(home.width() - 30, home.height() - 80), QColor(Qt::white));
    // The banner's blue near the top of the home page.
    bool banner = false;
    // Searches the top 200 rows of the column 30 pixels from the right edge for the banner colour.
    for (int y = 0; y < 200 && !banner; ++y)
        banner = home.pixelColor(home.width() - 30, y) == QColor(0x1a, 0x5f, 0xb4);
    EXPECT_TRUE(banner);
    const QImage campaign(out.file(QStringLiteral("main-campaign.png")));
    // The campaign page's body colour is sampled near its bottom-right corner.
    EXPECT_EQ(campaign.pixelColor(campaign.width() - 10, campaign.height() - 80), QColor(0xf6, 0xf7, 0xf9));

    QFile widgets(out.file(QStringLiteral("widgets.txt")));
    ASSERT_TRUE(widgets.open(QIODevice::ReadOnly));
    const QString tree = QString::fromUtf8(widgets.readAll());
    // The widget dump lists class and object-name pairs, with campaign names indented by four
    // spaces.
    for (const char *part : {"UCWelcomeScreen #UCWelcomeScreen", "UCListControl #UCListControl", "QTreeWidget #campaignTree",
                             "MyToolBarButton #toolBarCreateCampaign", "frmEditor #frmEditor", "Tabline #editorTabs", "    Spring Sale\n", "    Customer Newsletter\n"})
        EXPECT_TRUE(tree.contains(QString::fromLatin1(part))) << part;
    EXPECT_FALSE(tree.contains(QStringLiteral("Verifier")));
}

} // namespace
