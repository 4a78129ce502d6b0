/*
 * Tests how DesktopTrayHost runs the program around frmSettings. frmSettings' constructor flag
 * decides whether a close ends the program or only hides the window, after which Exit ends it.
 * ShowMainWindow shows the window and marks the start as complete, and the tray menu built by
 * TrayIcon for frmMain lists every menu item and runs the show command on the settings window.
 * Prompts are captured by the fixture so no dialog blocks a test.
 */
#include "core/Settings.h"
#include "core/frmMain.h"
#include "ui/DesktopTrayHost.h"
#include "ui/TrayIcon.h"
#include "ui/frmSettings.h"

#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace {

class TrayProgramTest : public DataFolderTest
{
protected:
    ScriptedPrompts prompts;
};

TEST_F(TrayProgramTest, ClosingTheMainWindowWithoutATrayEndsTheProgram)
{
    // With false, closing the window is expected to end the host's run.
    frmSettings window(false);
    DesktopTrayHost host(window, {}, {});
    window.show();
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(host.HasExited());
}

TEST_F(TrayProgramTest, ClosingTheMainWindowWithATrayOnlyHidesIt)
{
    frmSettings window(true);
    DesktopTrayHost host(window, {}, {});
    window.show();
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(host.HasExited());
    // With a tray only Exit ends the program, not the close.
    window.Exit();
    EXPECT_TRUE(host.HasExited());
}

TEST_F(TrayProgramTest, ShowingTheMainWindowCompletesTheStart)
{
    // The start flag is reset first so the test proves ShowMainWindow sets it.
    SetStartupComplete(false);
    frmSettings window(true);
    DesktopTrayHost host(window, {}, {});
    // nullopt is the result expected for a plain show.
    EXPECT_EQ(host.ShowMainWindow(), std::nullopt);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(StartupComplete());
    host.showStatus(QStringLiteral("Next check in 3 minutes."));
    EXPECT_EQ(host.CreateFollowUpRun(), nullptr);
}

TEST_F(TrayProgramTest, TrayMenuRunsTheTrayWindowCommands)
{
    frmSettings window(true);
    DesktopTrayHost host(window, {}, {});
    TrayIcon icon;
    frmMain trayWindow(host, icon);
    icon.Attach(trayWindow);
    const QMenu *menu = &icon.Menu();
    QStringList captions;
    QAction *showAction = nullptr;
    for (QAction *action : menu->actions()) {
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
        // The default command is found by its caption and shown in bold.
        if (action->text() == QLatin1String("&Show Orbelle"))
            showAction = action;
    }
    // Separators are counted as "-", so the count matches frmMain's full item list.
    EXPECT_EQ(captions.size(), frmMain::MenuItems().size());
    ASSERT_NE(showAction, nullptr);
    EXPECT_TRUE(showAction->font().bold());
    showAction->trigger();
    EXPECT_TRUE(window.isVisible());
}

} // namespace
