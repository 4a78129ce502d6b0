/*
 * Tests the built program's top-level commands in child processes against the fixture's data
 * folder: run, followups, --version, --help, an unknown command and config show. Two tests hold
 * the run lock or the follow-up gate in this test process to check that a second run steps aside
 * with its own exit code. The last checks that the accounts config show lists persist from one
 * start to the next and that the password shows up in neither output nor logs.
 */
#include "OrbelleProgram.h"
#include "core/AutomaticProcess.h"
#include "core/RunLock.h"
#include "core/Secrets.h"
#include "core/Settings.h"

#include "TempHome.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {

class OrbelleCommandTest : public DataFolderTest {};

TEST_F(OrbelleCommandTest, RunRecordsTheDataFolderAndSucceeds)
{
    // A folder that does not exist yet, given to the child as its data folder.
    const QString folder = home.path() + QStringLiteral("/new");
    const CommandResult result = runOrbelle(folder, {QStringLiteral("run")});
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err);
    // The child records its folder only in that folder's own settings, not in the fixture's.
    EXPECT_EQ(GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("InstallationPath")), QString())
        << "the test's own folder is untouched";
    TempHome runHome;
    // GetSetting reads from the folder ORBELLE_HOME names, so pointing it at the new folder reads
    // what the run recorded there.
    qputenv("ORBELLE_HOME", folder.toLocal8Bit());
    EXPECT_EQ(GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("InstallationPath")), folder);
    EXPECT_TRUE(QDir(folder).exists());
}

TEST_F(OrbelleCommandTest, SecondRunOnTheSameFolderStepsAside)
{
    // Holding the automatic-run lock in this process makes the child find a run already in
    // progress.
    DataFolderLock running(kAutomaticRunLockName);
    ASSERT_TRUE(running.tryAcquire());
    // "run" exits 0 as before; "followups" tells its caller that it sent nothing.
    const struct { const char *command; int exitCode; } cases[] = {{"run", 0}, {"followups", 3}};
    for (const auto &c : cases) {
        const CommandResult result = runOrbelle(home.path(), {QLatin1String(c.command)});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.command;
        EXPECT_TRUE(result.err.contains(QStringLiteral("already in progress"))) << c.command << ": " << qPrintable(result.err);
    }
}

// A follow-up run of the tray program holds the gate: a headless one steps aside.
TEST_F(OrbelleCommandTest, FollowUpsStepAsideWhileAnotherRunSends)
{
    // An AutomaticProcess whose StartProcess does nothing plays the tray program's follow-up run
    // while it holds the gate.
    struct IdleRun : AutomaticProcess {
        void StartProcess() override {}
    } tray;
    ASSERT_TRUE(FollowUpRunGate::admit(&tray));
    const struct { const char *command; int exitCode; } cases[] = {{"followups", 3}, {"run", 0}};
    for (const auto &c : cases) {
        const CommandResult result = runOrbelle(home.path(), {QLatin1String(c.command)});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.command;
        // Both commands print the gate's busy text; followups exits 3 and run exits 0, as with the
        // run lock.
        EXPECT_TRUE(result.err.contains(FollowUpRunGate::kBusyText)) << c.command << ": " << qPrintable(result.err);
    }
    // The runs that stepped aside wrote no log file.
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("Orbel.log"))));
}

TEST_F(OrbelleCommandTest, VersionHelpAndUnknownCommands)
{
    const CommandResult version = runOrbelle(home.path(), {QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.trimmed(), QStringLiteral("Orbelle 7.6"));
    const CommandResult help = runOrbelle(home.path(), {QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("run"))) << qPrintable(help.out);
    const CommandResult unknown = runOrbelle(home.path(), {QStringLiteral("frobnicate")});
    // An unknown command is a usage error, exit 2.
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("unknown command"))) << qPrintable(unknown.err);
}

TEST_F(OrbelleCommandTest, ConfigShowListsTheFirstAccountsAndNoPassword)
{
    const QString password = QStringLiteral("svc-secret-pw");
    SaveSetting(kProductName, QStringLiteral("EmailTidemark"), QStringLiteral("Active"), QStringLiteral("True"));
    SaveSetting(kProductName, QStringLiteral("EmailTidemark"), QStringLiteral("Email"), QStringLiteral("me@example.org"));
    SaveSetting(kProductName, QStringLiteral("EmailTidemark"), QStringLiteral("User"), QStringLiteral("me"));
    SaveSetting(kProductName, QStringLiteral("EmailTidemark"), QStringLiteral("Pwd"), ProtectSecret(password));
    // Logging is switched on so that any log these runs write can be searched below for the
    // password.
    SaveSetting(kProductName, QStringLiteral("Settings"), QStringLiteral("Log"), QStringLiteral("1"));

    const CommandResult first = runOrbelle(home.path(), {QStringLiteral("config"), QStringLiteral("show")});
    ASSERT_EQ(first.exitCode, 0) << qPrintable(first.err);
    // The first start writes default.stb into the data folder.
    EXPECT_TRUE(QFileInfo::exists(home.file(QStringLiteral("default.stb"))));
    for (const char *line : {"[1] Default Email Client (Mapi, default)", "[2] Eudora Email Client (Eudora)",
                             "[3] Microsoft Outlook 1998/2000/XP/2003 (Outlook, default)",
                             "[4] me@example.org (Skyvern) (Skyvern, default) me@example.org, user me"})
        EXPECT_TRUE(first.out.contains(QString::fromUtf8(line))) << line << "\n" << qPrintable(first.out);

    const CommandResult again = runOrbelle(home.path(), {QStringLiteral("config"), QStringLiteral("show")});
    EXPECT_EQ(again.out, first.out) << "the second start loads what the first created";

    // The password may appear neither in plain form nor with the protected-secret prefix, whether
    // in the first start's output, either start's error output or any .log file in the data
    // folder.
    QStringList seen = {first.out, first.err, again.err};
    for (const QFileInfo &log : QDir(home.path()).entryInfoList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile file(log.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        seen << QString::fromUtf8(file.readAll());
    }
    for (const QString &text : seen) {
        EXPECT_FALSE(text.contains(password));
        EXPECT_FALSE(text.contains(kProtectedSecretPrefix));
    }
}

} // namespace
