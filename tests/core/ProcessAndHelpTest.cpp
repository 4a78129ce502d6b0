/*
 * Checks WaitForProcess and WebSiteAddress on the DataFolderTest fixture. ScriptedPrompts records
 * each message shown, so a test can assert whether a prompt was raised.
 */
#include "core/Help.h"
#include "core/Process.h"
#include "core/Settings.h"

#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QProcess>

namespace {

class ProcessAndHelpTest : public DataFolderTest
{
protected:
    ScriptedPrompts prompts;
};

TEST_F(ProcessAndHelpTest, WaitForProcessGivesTheExitCode)
{
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.2; exit 3")});
    // A process that exits normally returns its exit code and raises no prompt.
    EXPECT_EQ(WaitForProcess(process), 3);
    EXPECT_TRUE(prompts.texts().isEmpty());
}

TEST_F(ProcessAndHelpTest, WaitForProcessReportsAProgramThatCannotStart)
{
    QProcess process;
    process.start(QStringLiteral("/nonexistent/program"), {});
    // A program that can't start returns 0 and raises exactly one error prompt.
    EXPECT_EQ(WaitForProcess(process), 0);
    ASSERT_EQ(prompts.texts().size(), 1);
    EXPECT_TRUE(prompts.texts().first().startsWith(QStringLiteral("Error 13533: 0 "))) << qPrintable(prompts.texts().first());
}

TEST_F(ProcessAndHelpTest, WebSiteAddressIsASetting)
{
    EXPECT_EQ(WebSiteAddress(), QStringLiteral("https://www.orbelle.com"));
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("WebSite"), QStringLiteral("http://127.0.0.1:8080/"));
    // A stored address is returned without its trailing slash.
    EXPECT_EQ(WebSiteAddress(), QStringLiteral("http://127.0.0.1:8080"));
}

} // namespace
