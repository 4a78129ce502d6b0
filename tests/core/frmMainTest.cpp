/*
 * Drives the tray window frmMain against FakeTray, which serves as both its host and its icon view
 * and writes every call into one string log, so each test checks the order of calls as well as
 * timers, tips and status lines. Tests call the timer slots directly instead of waiting for them:
 * StartupTimer_Timer is the one-time startup step, Timer_Timer is one countdown tick and
 * Timer1_Timer is one exit-watch check. Follow-up runs are FakeProcess objects made by the tray,
 * and tests emit their signals by hand to stand for a run finishing or ending. Settings are
 * written into the fixture's data folder before the window is driven.
 */
#include "core/AutomaticProcess.h"
#include "core/RunLock.h"
#include "core/Settings.h"
#include "core/frmMain.h"

#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

// Stands in for a background run. Starting it only appends "start <kind>" to the shared log; the
// signals a real run would emit are fired by the test through finishMessageRun and end, or at once
// on start when endsAtStart is set.
class FakeProcess : public AutomaticProcess
{
public:
    // The log is held by reference and must outlive the process; the tray passes its own log, so
    // process starts appear in order among the tray calls.
    FakeProcess(QString kind, QStringList &log) : m_kind(std::move(kind)), m_log(log) {}
    void StartProcess() override
    {
        m_log << QStringLiteral("start ") + m_kind;
        if (endsAtStart)
            Q_EMIT processEnded();
    }
    bool endsAtStart = false;
    // hasFinished stands for a message run completing, while end emits only processEnded; the
    // window must re-arm its countdown on either.
    void finishMessageRun() { Q_EMIT hasFinished(); }
    void end() { Q_EMIT processEnded(); }

private:
    QString m_kind;
    QStringList &m_log;
};

// Records, in one log, every call the tray window makes on its surroundings.
class FakeTray : public TrayHost, public TrayIconView
{
public:
    // Ordered record of tray and process calls, each as a short phrase. SetTip and showStatus
    // texts are also kept apart in tips and statuses, so tests can read the latest one directly.
    QStringList log;
    QStringList tips;
    QStringList statuses;
    bool exited = false;
    // When false, CreateFollowUpRun returns nullptr, standing for there being no run to start.
    bool createRuns = true;
    // Returned by ProbeAct and ShowMainWindow; both are empty by default, so those calls succeed
    // unless a test sets an error.
    std::optional<ErrorInfo> probeError;
    std::optional<ErrorInfo> mainWindowError;
    // QPointer entries turn null once the window deletes a run, which lets a test see that an
    // ended run was released.
    QList<QPointer<FakeProcess>> runs;

    void SetTip(const QString &tip) override { tips << tip; log << QStringLiteral("tip ") + tip; }
    void RemoveIcon() override { log << QStringLiteral("remove icon"); }

    std::optional<ErrorInfo> ShowMainWindow() override { log << QStringLiteral("show main window"); return mainWindowError; }
    bool HasExited() const override { return exited; }
    void showStatus(const QString &text) override { statuses << text; }
    std::optional<ErrorInfo> BuildOutlookFieldList() override { log << QStringLiteral("outlook fields"); return std::nullopt; }
    std::optional<ErrorInfo> ProbeAct() override { log << QStringLiteral("probe act"); return probeError; }
    std::optional<ErrorInfo> StartOutlook() override { log << QStringLiteral("start outlook"); return std::nullopt; }
    std::optional<ErrorInfo> ProbeEudora() override { log << QStringLiteral("probe eudora"); return std::nullopt; }
    std::optional<ErrorInfo> RetrieveAccessFormats() override { log << QStringLiteral("formats"); return std::nullopt; }
    void ReleaseOutlookFolders() override { log << QStringLiteral("release outlook folders"); }
    void RunFirstUseWizard() override { log << QStringLiteral("wizard"); }
    void ShowAbout() override { log << QStringLiteral("about"); }
    void OpenHelpTopic(const QString &topic) override { log << QStringLiteral("help ") + topic; }
    void OpenSupportPage() override { log << QStringLiteral("support page"); }
    // A check of an empty mailbox: over as soon as it starts.
    AutomaticProcess *CreateInboxCheck() override
    {
        auto *check = new FakeProcess(QStringLiteral("inbox check"), log);
        check->endsAtStart = true;
        return check;
    }
    AutomaticProcess *CreateFollowUpRun() override
    {
        if (!createRuns)
            return nullptr;
        // Each run is kept in runs so tests can count how many the window asked for and emit
        // signals on them.
        auto *run = new FakeProcess(QStringLiteral("follow-ups"), log);
        runs << run;
        return run;
    }
    void QuitProgram() override { log << QStringLiteral("quit"); }
};

class TrayWindowTest : public DataFolderTest
{
protected:
    // Writes under kProductName, where the window reads Active, Interval and HasConfiguredEmail;
    // the probe Start switches are saved under kProgramTitle instead.
    void setSetting(const QString &section, const QString &key, const QString &value)
    {
        SaveSetting(kProductName, section, key, value);
    }

    ScriptedPrompts prompts;
    FakeTray tray;
    // Declared after tray, so the tray exists before the window is built on it and is destroyed
    // after it.
    frmMain window{tray, tray};
};

TEST_F(TrayWindowTest, LoadShowsTheTitleAndStartsAllTimers)
{
    // Load sets the title tip and starts all three timers: startup after 20 ms, exit watch every
    // 500 ms, countdown every 60 000 ms.
    window.Load();
    EXPECT_EQ(tray.tips, QStringList{QStringLiteral("Orbelle 7.6")});
    EXPECT_TRUE(window.StartupTimer().isActive());
    EXPECT_TRUE(window.ExitWatchTimer().isActive());
    EXPECT_TRUE(window.CountdownTimer().isActive());
    EXPECT_EQ(window.StartupTimer().interval(), 20);
    EXPECT_EQ(window.ExitWatchTimer().interval(), 500);
    EXPECT_EQ(window.CountdownTimer().interval(), 60000);
}

TEST_F(TrayWindowTest, StartupStepRunsInOrder)
{
    window.Load();
    // Clearing drops the tip written by Load, so only the startup step's own calls are compared.
    tray.log.clear();
    window.StartupTimer_Timer();
    // With no settings saved, every probe runs, the configuration-mode tip gives way to the plain
    // title once the main window shows, and the wizard runs last; the next test shows that saved
    // switches skip these calls.
    EXPECT_EQ(tray.log, QStringList({
        QStringLiteral("tip Orbelle 7.6 Configuration Mode"), QStringLiteral("outlook fields"),
        QStringLiteral("probe act"), QStringLiteral("start outlook"), QStringLiteral("probe eudora"),
        QStringLiteral("formats"), QStringLiteral("show main window"), QStringLiteral("tip Orbelle 7.6"),
        QStringLiteral("tip Orbelle 7.6"), QStringLiteral("wizard"),
    }));
    // The step stops its own timer, so startup happens once, while the countdown keeps running.
    EXPECT_FALSE(window.StartupTimer().isActive());
    EXPECT_TRUE(window.CountdownTimer().isActive());
    EXPECT_TRUE(tray.statuses.isEmpty());
    EXPECT_TRUE(prompts.texts().isEmpty());
}

TEST_F(TrayWindowTest, StartupStepHonoursProbeSwitchesAndActiveTasks)
{
    // A Start value of 0 for each option section skips that probe or start call.
    SaveSetting(kProgramTitle, QStringLiteral("ActOptions"), QStringLiteral("Start"), QStringLiteral("0"));
    SaveSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("Start"), QStringLiteral("0"));
    setSetting(QStringLiteral("Settings"), QStringLiteral("Active"), QStringLiteral("1"));
    setSetting(QStringLiteral("Main"), QStringLiteral("HasConfiguredEmail"), QStringLiteral("1"));
    window.StartupTimer_Timer();
    EXPECT_FALSE(tray.log.contains(QStringLiteral("probe act")));
    EXPECT_FALSE(tray.log.contains(QStringLiteral("start outlook")));
    EXPECT_FALSE(tray.log.contains(QStringLiteral("wizard")));
    // With Active set, the step shows the countdown in both tip and status instead of the plain
    // title.
    EXPECT_EQ(tray.tips.last(), QStringLiteral("Orbelle - next check in 1 minute"));
    EXPECT_EQ(tray.statuses, QStringList{QStringLiteral("Next check in 1 minute")});
    // The countdown starts at 0: the first automatic run comes with the next tick.
    window.Timer_Timer();
    // A tick with the counter at 0 starts the inbox check first, then the follow-up run, and stops
    // the countdown while the run is out.
    EXPECT_EQ(tray.log.mid(tray.log.size() - 2), QStringList({QStringLiteral("start inbox check"), QStringLiteral("start follow-ups")}));
    EXPECT_FALSE(window.CountdownTimer().isActive());
}

TEST_F(TrayWindowTest, FailingProbeStopsTheStartupStep)
{
    // A probe error becomes one prompt carrying its number and text; startup then stops before the
    // main window and the program keeps running.
    tray.probeError = ErrorInfo{429, QStringLiteral("ActiveX component can't create object")};
    window.StartupTimer_Timer();
    EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("Error 13786: 429 ActiveX component can't create object")});
    EXPECT_FALSE(tray.log.contains(QStringLiteral("show main window")));
    EXPECT_FALSE(tray.log.contains(QStringLiteral("quit")));
}

TEST_F(TrayWindowTest, FailingMainWindowEndsTheProgram)
{
    // Unlike a probe error, a main-window error is prompted without an icon and is followed by
    // removing the tray icon and quitting, in that order.
    tray.mainWindowError = ErrorInfo{3044, QStringLiteral("Not a valid path.")};
    window.StartupTimer_Timer();
    ASSERT_EQ(prompts.requests().size(), 1);
    EXPECT_EQ(prompts.texts().first(), QStringLiteral("0434: 3044: Not a valid path. while loading tray icon."));
    EXPECT_EQ(prompts.requests().first().icon, PromptIcon::None);
    EXPECT_EQ(tray.log.mid(tray.log.size() - 2), QStringList({QStringLiteral("remove icon"), QStringLiteral("quit")}));
}

// Each row saves Active and Interval, fires the finish slot, checks the whole minutes read from
// Interval, then fires one tick. Interval 7.9 gives 7, so the fraction is dropped; "abc" and "0"
// both give 0, so when active the next tick starts a run at once. When inactive the tick only
// shows the plain title.
TEST_F(TrayWindowTest, CountdownTable)
{
    struct Case {
        const char *active, *interval;
        int minutes;             // after hasFinished
        const char *finishTip;   // tip set by hasFinished
        const char *tickTip;     // tip after the next tick ("" when the tick starts a run)
        const char *tickStatus;  // status after the next tick
    };
    const Case cases[] = {
        {"1", "10", 10, "Orbelle 7.6 - Next check in 10 minutes.", "Orbelle 7.6  - Next check in 10 minutes.", "Next check in 9 minutes."},
        {"1", "7.9", 7, "Orbelle 7.6 - Next check in 7 minutes.", "Orbelle 7.6  - Next check in 7 minutes.", "Next check in 6 minutes."},
        {"1", "abc", 0, "Orbelle 7.6 - Next check in 0 minutes.", "", ""},
        {"1", "0", 0, "Orbelle 7.6 - Next check in 0 minutes.", "", ""},
        {"0", "10", 10, "Orbelle 7.6 - Next check in 10 minutes.", "Orbelle 7.6", ""},
        {"0", "7.9", 7, "Orbelle 7.6 - Next check in 7 minutes.", "Orbelle 7.6", ""},
        {"0", "abc", 0, "Orbelle 7.6 - Next check in 0 minutes.", "Orbelle 7.6", ""},
        {"0", "0", 0, "Orbelle 7.6 - Next check in 0 minutes.", "Orbelle 7.6", ""},
    };
    for (const auto &c : cases) {
        // Each row gets its own home, tray and window, so settings and logs of earlier rows cannot
        // leak into it; the fixture's tray and window are not used here.
        TempHome caseHome;
        FakeTray caseTray;
        frmMain caseWindow(caseTray, caseTray);
        SaveSetting(kProductName, QStringLiteral("Settings"), QStringLiteral("Active"), QString::fromUtf8(c.active));
        SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("Interval"), QString::fromUtf8(c.interval));
        const QString label = QStringLiteral("Active %1, Interval %2").arg(QString::fromUtf8(c.active), QString::fromUtf8(c.interval));

        // Calling the slot directly stands for a run finishing; it re-arms the countdown from
        // Interval whatever Active holds.
        caseWindow.mFUProcess_hasFinished();
        EXPECT_EQ(caseWindow.MinutesToNextCheck(), c.minutes) << qPrintable(label);
        EXPECT_EQ(caseTray.tips.last(), QString::fromUtf8(c.finishTip)) << qPrintable(label);
        // The finish status always uses the plural, even for 0 minutes.
        EXPECT_EQ(caseTray.statuses.last(), QStringLiteral("Next check in %1 minutes.").arg(c.minutes)) << qPrintable(label);
        EXPECT_TRUE(caseWindow.CountdownTimer().isActive());

        caseTray.statuses.clear();
        caseWindow.Timer_Timer();
        // An empty tickTip marks the rows whose tick starts a run instead of updating the tip.
        const bool startsRun = QByteArray(c.tickTip).isEmpty();
        EXPECT_EQ(caseTray.log.contains(QStringLiteral("start follow-ups")), startsRun) << qPrintable(label);
        if (startsRun) {
            // filter keeps only the start entries, so this shows the inbox check still comes
            // before the follow-up run.
            EXPECT_EQ(caseTray.log.filter(QStringLiteral("start ")),
                      QStringList({QStringLiteral("start inbox check"), QStringLiteral("start follow-ups")}));
            EXPECT_FALSE(caseWindow.CountdownTimer().isActive()) << qPrintable(label);
        } else {
            EXPECT_EQ(caseTray.tips.last(), QString::fromUtf8(c.tickTip)) << qPrintable(label);
            EXPECT_EQ(caseTray.statuses.join(u'|'), QString::fromUtf8(c.tickStatus)) << qPrintable(label);
            // Switched off, the countdown stands still.
            EXPECT_EQ(caseWindow.MinutesToNextCheck(), QByteArray(c.active) == "1" ? c.minutes - 1 : c.minutes) << qPrintable(label);
        }
    }
}

TEST_F(TrayWindowTest, LastMinuteShowsOneMinuteAndStatusZero)
{
    // Each tick puts the count before its decrement in the tip and the count after it in the
    // status. With Interval 2: the first tick shows tip 2, status 1; the second shows tip "1
    // minute", status 0; only the third, at 0, starts the run.
    setSetting(QStringLiteral("Settings"), QStringLiteral("Active"), QStringLiteral("1"));
    setSetting(QStringLiteral("Main"), QStringLiteral("Interval"), QStringLiteral("2"));
    window.mFUProcess_hasFinished();
    window.Timer_Timer();
    window.Timer_Timer();
    EXPECT_EQ(tray.tips.last(), QStringLiteral("Orbelle 7.6  - Next check in 1 minute."));
    EXPECT_EQ(tray.statuses.last(), QStringLiteral("Next check in 0 minutes."));
    EXPECT_FALSE(tray.log.contains(QStringLiteral("start follow-ups")));
    window.Timer_Timer();
    EXPECT_TRUE(tray.log.contains(QStringLiteral("start follow-ups")));
}

TEST_F(TrayWindowTest, EachMessageRunReArmsTheCountdown)
{
    setSetting(QStringLiteral("Settings"), QStringLiteral("Active"), QStringLiteral("1"));
    setSetting(QStringLiteral("Main"), QStringLiteral("Interval"), QStringLiteral("5"));
    // The counter starts at 0, so this first tick starts a run at once and stops the countdown.
    window.Timer_Timer();
    ASSERT_EQ(tray.runs.size(), 1);
    EXPECT_FALSE(window.CountdownTimer().isActive());
    // The run's printed text is passed straight through to the status line.
    tray.runs[0]->printSignal(QStringLiteral("Processing campaign News"));
    EXPECT_EQ(tray.statuses.last(), QStringLiteral("Processing campaign News"));
    // hasFinished restarts the countdown at the full saved interval of 5 minutes.
    tray.runs[0]->finishMessageRun();
    EXPECT_TRUE(window.CountdownTimer().isActive());
    EXPECT_EQ(window.MinutesToNextCheck(), 5);
}

TEST_F(TrayWindowTest, OnlyOneFollowUpRunAtATime)
{
    // The first menu request starts a run and resets the tip to the plain title.
    window.RunMenuCommand(QStringLiteral("MSendTodaysMessages"));
    ASSERT_EQ(tray.runs.size(), 1);
    EXPECT_EQ(tray.tips.last(), QStringLiteral("Orbelle 7.6"));

    window.RunMenuCommand(QStringLiteral("MSendTodaysMessages"));
    // Active is set only now, so the tick below tries to start a run instead of merely showing the
    // title.
    setSetting(QStringLiteral("Settings"), QStringLiteral("Active"), QStringLiteral("1"));
    window.Timer_Timer();
    EXPECT_EQ(tray.runs.size(), 1);
    EXPECT_EQ(tray.log.count(QStringLiteral("start follow-ups")), 1);
    // Both refusals, from the menu and from the tick, write a "still in progress" status and
    // create no run.
    EXPECT_EQ(tray.statuses.filter(QStringLiteral("still in progress")).size(), 2);
    // The countdown whose run was refused does not stand still.
    EXPECT_TRUE(window.CountdownTimer().isActive());

    tray.runs[0]->end();
    // processEnded leads to the run being freed by a deferred delete; flushing those events
    // deletes it, the QPointer turns null, and a new run is then accepted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(tray.runs[0].isNull());
    window.RunMenuCommand(QStringLiteral("MSendTodaysMessages"));
    EXPECT_EQ(tray.runs.size(), 2);
}

TEST_F(TrayWindowTest, ARunHeldByAnotherProcessBlocksANewOne)
{
    // Holding the same lock file as another process would makes the window refuse to create a
    // follow-up run; the file name must match the one the window locks.
    DataFolderLock otherProcess(QStringLiteral("followup-run.lock"));
    ASSERT_TRUE(otherProcess.tryAcquire());
    window.RunMenuCommand(QStringLiteral("MSendTodaysMessages"));
    EXPECT_TRUE(tray.runs.isEmpty());
}

TEST_F(TrayWindowTest, RunEndingWithoutHasFinishedStillReArmsTheCountdown)
{
    setSetting(QStringLiteral("Settings"), QStringLiteral("Active"), QStringLiteral("1"));
    setSetting(QStringLiteral("Main"), QStringLiteral("Interval"), QStringLiteral("3"));
    window.Timer_Timer();
    ASSERT_EQ(tray.runs.size(), 1);
    // An end without hasFinished still re-arms the countdown at the saved interval of 3.
    tray.runs[0]->end();
    EXPECT_TRUE(window.CountdownTimer().isActive());
    EXPECT_EQ(window.MinutesToNextCheck(), 3);

    // Nothing to run at all also re-arms it.
    FakeTray idleTray;
    idleTray.createRuns = false;
    // The idle window reads the same home, so it too re-arms at the saved 3 minutes when no run is
    // created.
    frmMain idleWindow(idleTray, idleTray);
    idleWindow.Timer_Timer();
    EXPECT_TRUE(idleWindow.CountdownTimer().isActive());
    EXPECT_EQ(idleWindow.MinutesToNextCheck(), 3);
}

TEST_F(TrayWindowTest, MenuHasItsCaptionsInOrder)
{
    QStringList captions;
    for (const TrayMenuItem &item : frmMain::MenuItems())
        captions << item.caption + (item.visible ? QString() : QStringLiteral(" (hidden)"));
    EXPECT_EQ(captions, QStringList({
        QStringLiteral("&Show Orbelle"), QStringLiteral("Set Language... (hidden)"), QStringLiteral("-"),
        QStringLiteral("&Check Inbox and Process Autoresponses..."), QStringLiteral("-"),
        QStringLiteral("&Help..."), QStringLiteral("&About..."), QStringLiteral("-"),
        QStringLiteral("Send &email to support..."), QStringLiteral("-"), QStringLiteral("E&xit..."),
    }));
    EXPECT_EQ(frmMain::DefaultMenuItem(), QStringLiteral("MSettings"));
}

TEST_F(TrayWindowTest, MenuCommands)
{
    // After Load the countdown runs; none of the commands before MExit stops it.
    window.Load();
    tray.log.clear();
    window.RunMenuCommand(QStringLiteral("MSettings"));
    window.RunMenuCommand(QStringLiteral("MHelp"));
    window.RunMenuCommand(QStringLiteral("MAbout"));
    window.RunMenuCommand(QStringLiteral("MSupportEmail"));
    EXPECT_TRUE(window.CountdownTimer().isActive());
    window.RunMenuCommand(QStringLiteral("MExit"));
    // MSettings shows the main window, MHelp opens the introduction topic, and MSupportEmail
    // resets the tip to the title before opening the support page. MExit releases folders, removes
    // the icon and quits, in that order.
    EXPECT_EQ(tray.log, QStringList({
        QStringLiteral("show main window"), QStringLiteral("help introduction"), QStringLiteral("about"),
        QStringLiteral("tip Orbelle 7.6"), QStringLiteral("support page"),
        QStringLiteral("release outlook folders"), QStringLiteral("remove icon"), QStringLiteral("quit"),
    }));
}

TEST_F(TrayWindowTest, ExitingTheMainWindowEndsTheProgram)
{
    // While HasExited is false the exit watch does nothing; once true, it shuts down in the same
    // order as MExit.
    window.Timer1_Timer();
    EXPECT_FALSE(tray.log.contains(QStringLiteral("quit")));
    tray.exited = true;
    window.Timer1_Timer();
    EXPECT_EQ(tray.log, QStringList({QStringLiteral("release outlook folders"), QStringLiteral("remove icon"), QStringLiteral("quit")}));
}

TEST(TrayTip, LongTipsAreCutTo64Characters)
{
    // TrayTip keeps only the first 64 characters and leaves shorter text unchanged.
    EXPECT_EQ(frmMain::TrayTip(QString(100, QLatin1Char('x'))), QString(64, QLatin1Char('x')));
    EXPECT_EQ(frmMain::TrayTip(QStringLiteral("Orbelle 7.6")), QStringLiteral("Orbelle 7.6"));
}

} // namespace
