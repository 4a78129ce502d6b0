/*
 * Drives the invisible tray window. A 20 ms start-up timer runs the host's probes once, a
 * one-minute countdown timer counts toward the next automatic round, and a half-second timer
 * watches for the main window's exit. A round runs an inbox check and, once it ends, a follow-up
 * run; each way a round can end re-arms the countdown from the Interval setting. endProgram stops
 * the timers and, while a process is still alive, asks it to stop and re-enters once it has ended.
 * Only then does it release folders, remove the icon and quit. The countdown timer, the minute
 * counter, the two guarded process pointers and m_ending are shared by all of these paths.
 */
#include "core/frmMain.h"

#include "core/AutomaticProcess.h"
#include "core/Help.h"
#include "core/Prompts.h"
#include "core/RunLock.h"
#include "core/Settings.h"

#include <limits>

namespace {

// StartupComplete reads this flag and SetStartupComplete sets it; the splash window polls it.
bool startupComplete = false;


QString minutesText(int minutes)
{
    // 1 gives "1 minute."; 0 and any other number get the plural.
    return QString::number(minutes) + (minutes == 1 ? QStringLiteral(" minute.") : QStringLiteral(" minutes."));
}

} // namespace

bool StartupComplete()
{
    return startupComplete;
}

void SetStartupComplete(bool complete)
{
    startupComplete = complete;
}

// Default implementations forward to the free help and support functions; a host may override
// them.
void TrayHost::OpenHelpTopic(const QString &topic)
{
    ShowHelpTopic(topic);
}

void TrayHost::OpenSupportPage()
{
    SubmitTicket();
}

frmMain::frmMain(TrayHost &host, TrayIconView &icon, QObject *parent)
    : QObject(parent), m_host(host), m_icon(icon)
{
    // QTimer intervals are in milliseconds: 20 ms to start up, 500 ms to watch for exit, 60000 ms
    // per countdown step.
    m_startupTimer.setInterval(kStartupInterval);
    m_timer1.setInterval(kExitWatchInterval);
    m_timer.setInterval(kCountdownInterval);
    connect(&m_startupTimer, &QTimer::timeout, this, &frmMain::StartupTimer_Timer);
    connect(&m_timer1, &QTimer::timeout, this, &frmMain::Timer1_Timer);
    connect(&m_timer, &QTimer::timeout, this, &frmMain::Timer_Timer);
}

// All three timers start together. The start-up timer fires first and stops itself and the
// countdown, so the countdown cannot tick while start-up is running.
void frmMain::Load()
{
    setTip(kProgramTitle);
    m_startupTimer.start();
    m_timer1.start();
    m_timer.start();
}

void frmMain::setTip(const QString &tip)
{
    m_icon.SetTip(TrayTip(tip));
}

bool frmMain::automaticTasksActive() const
{
    // "Active" is read as a whole number, so "1" turns automatic rounds on, while "0" or any text
    // that is not a number leaves them off.
    return WholeNumberOf(GetSetting(kProductName, QStringLiteral("Settings"), QStringLiteral("Active"),
                                    QStringLiteral("0"))) != 0;
}

void frmMain::showStatus(const QString &text)
{
    m_host.showStatus(text);
}

void frmMain::StartupTimer_Timer()
{
    // Both timers are stopped first so this step runs once and the countdown does not tick during
    // the probes.
    m_timer.stop();
    m_startupTimer.stop();
    setTip(kProgramTitle + QStringLiteral(" Configuration Mode"));

    // A failed probe is reported with the prefixed error and ends the step early, leaving both
    // timers stopped and the configuration-mode tip shown.
    const auto probe = [](std::optional<ErrorInfo> error) {
        if (error)
            ReportError(ErrorPrefix(13786), *error);
        return !error;
    };
    if (!probe(m_host.BuildOutlookFieldList()))
        return;
    // These switches are read under the title-with-version application name and must be exactly
    // "1". The default "1" means the probe runs when the key is absent.
    if (GetSetting(kProgramTitle, QStringLiteral("ActOptions"), QStringLiteral("Start"), QStringLiteral("1")) == QLatin1String("1")) {
        if (!probe(m_host.ProbeAct()))
            return;
    }
    if (GetSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("Start"), QStringLiteral("1")) == QLatin1String("1")) {
        if (!probe(m_host.StartOutlook()))
            return;
    }
    if (!probe(m_host.ProbeEudora()))
        return;

    // The main window is shown only when the formats were retrieved. Either failure is shown in a
    // message box and ends the program.
    std::optional<ErrorInfo> error = m_host.RetrieveAccessFormats();
    if (!error)
        error = m_host.ShowMainWindow();
    if (error) {
        Prompts().ask({QStringLiteral("0434: ") + QString::number(error->number) + QStringLiteral(": ")
                           + error->description + QStringLiteral(" while loading tray icon."),
                       PromptIcon::None, PromptButtons::Ok, kProgramTitle, std::nullopt});
        endProgram();
        return;
    }
    setTip(kProgramTitle);
    // m_minutesToNextCheck is still 0 at this point, so when automatic rounds are on, the first
    // tick, one minute from now, starts a round, which matches the "1 minute" tip.
    m_timer.setInterval(kCountdownInterval);
    m_timer.start();

    if (!automaticTasksActive()) {
        setTip(kProgramTitle);
    } else {
        setTip(kProductName + QStringLiteral(" - next check in 1 minute"));
        showStatus(QStringLiteral("Next check in 1 minute"));
    }
    // The wizard runs only when the flag is exactly "0"; an absent key also reads as "0".
    if (GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("HasConfiguredEmail"), QStringLiteral("0")) == QLatin1String("0"))
        m_host.RunFirstUseWizard();
}

void frmMain::Timer_Timer()
{
    setTip(kProgramTitle);
    if (!automaticTasksActive()) {
        setTip(kProgramTitle);
        return;
    }
    // With 3 minutes left, the tip says "3 minutes." and the status, written after the decrement,
    // says "2 minutes.".
    if (m_minutesToNextCheck > 0) {
        const QString tip = kProgramTitle + QStringLiteral("  - Next check in ") + minutesText(m_minutesToNextCheck);
        --m_minutesToNextCheck;
        setTip(tip);
        showStatus(QStringLiteral("Next check in ") + QString::number(m_minutesToNextCheck) + QStringLiteral(" minutes."));
        return;
    }
    // The countdown stays stopped for the whole round; rearmCountdown starts it again.
    m_timer.stop();
    // The follow-ups go out once the inbox check is done, so that the confirmations and
    // removals it found count in the same round.
    StartInboxCheck([this] {
        // Whatever kept the run from starting, the countdown must not stand still.
        if (!startFollowUpRun())
            rearmCountdown();
    });
}

void frmMain::StartInboxCheck(std::function<void()> afterwards)
{
    // nullptr means there is nothing to check. afterwards still runs, so the round goes on to the
    // follow-up run.
    AutomaticProcess *check = m_host.CreateInboxCheck();
    if (!check) {
        if (afterwards)
            afterwards();
        return;
    }
    // Parenting deletes the check along with frmMain if it is still alive. The QPointer clears
    // itself once deleteLater has deleted it.
    check->setParent(this);
    m_checkInbox = check;
    connect(check, &AutomaticProcess::printSignal, this, &frmMain::showStatus);
    if (afterwards)
        connect(check, &AutomaticProcess::processEnded, this, afterwards);
    connect(check, &AutomaticProcess::processEnded, check, &QObject::deleteLater);
    check->StartProcess();
}

// Starts a follow-up run into mFUProcess unless one is still going; whether it started.
bool frmMain::startFollowUpRun()
{
    // The gate is checked before a process is created, so nothing is built while a run is busy.
    if (FollowUpRunGate::isBusy()) {
        showStatus(FollowUpRunGate::kBusyText);
        return false;
    }
    AutomaticProcess *run = m_host.CreateFollowUpRun();
    if (!run)
        return false;
    // admit can still refuse. The run is then unparented and never started, so it is deleted here.
    if (!FollowUpRunGate::admit(run)) {
        delete run;
        showStatus(FollowUpRunGate::kBusyText);
        return false;
    }
    run->setParent(this);
    m_fuProcess = run;
    connect(run, &AutomaticProcess::printSignal, this, &frmMain::showStatus);
    connect(run, &AutomaticProcess::hasFinished, this, &frmMain::mFUProcess_hasFinished);
    // A run that ends without hasFinished (a failure) still re-arms the countdown.
    connect(run, &AutomaticProcess::processEnded, this, [this] {
        // hasFinished has already re-armed and started the timer, so this re-arms only when it did
        // not fire. A run started from the menu finds the timer restarted by RunMenuCommand.
        if (!m_timer.isActive())
            rearmCountdown();
    });
    connect(run, &AutomaticProcess::processEnded, run, &QObject::deleteLater);
    run->StartProcess();
    return true;
}

void frmMain::mFUProcess_hasFinished()
{
    rearmCountdown();
}

void frmMain::rearmCountdown()
{
    // Once the program is ending, no new countdown may start.
    if (m_ending)
        return;
    // The interval comes from "Interval" (default "10"), clamped to 0..32767: "-5" gives 0 and
    // "100000" gives 32767.
    m_timer.start();
    const long long interval = WholeNumberOf(
        GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("Interval"), QStringLiteral("10")));
    m_minutesToNextCheck = static_cast<qint16>(std::clamp<long long>(interval, 0, std::numeric_limits<qint16>::max()));
    setTip(kProgramTitle + QStringLiteral(" - Next check in ") + QString::number(m_minutesToNextCheck) + QStringLiteral(" minutes."));
    showStatus(QStringLiteral("Next check in ") + QString::number(m_minutesToNextCheck) + QStringLiteral(" minutes."));
}

void frmMain::Timer1_Timer()
{
    // Checked every 500 ms; the program ends once the main window has exited.
    if (m_host.HasExited())
        endProgram();
}

void frmMain::endProgram()
{
    m_timer.stop();
    m_timer1.stop();
    m_startupTimer.stop();
    // A run still working is asked to stop and the program ends once it has: quitting
    // under it would leave a job half submitted or records read but not written.
    for (const QPointer<AutomaticProcess> &process : {m_fuProcess, m_checkInbox}) {
        if (!process)
            continue;
        // The waiting status is shown once, and m_ending also keeps rearmCountdown from restarting
        // the timer.
        if (!m_ending) {
            m_ending = true;
            showStatus(QStringLiteral("Waiting for the running process to finish..."));
        }
        AutomaticProcess *running = process.data();
        // Queued, so endProgram re-enters after the process's own signal has been handled rather
        // than inside its emission. The pointer is cleared first, because deleteLater has not yet
        // run and the QPointer would still hold it.
        connect(running, &AutomaticProcess::processEnded, this, [this, running] {
            if (m_fuProcess == running)
                m_fuProcess = nullptr;
            if (m_checkInbox == running)
                m_checkInbox = nullptr;
            endProgram();
        }, Qt::QueuedConnection);
        running->RequestStop();
        // Only the first live process is waited on; the second is handled when endProgram
        // re-enters.
        return;
    }
    // Reached only when neither process is alive.
    m_host.ReleaseOutlookFolders();
    m_icon.RemoveIcon();
    m_host.QuitProgram();
}

// Entries with an empty name and "-" as caption are separators. The language entry exists but is
// hidden.
QList<TrayMenuItem> frmMain::MenuItems()
{
    const QString separator = QStringLiteral("-");
    return {
        {QStringLiteral("MSettings"), QStringLiteral("&Show Orbelle")},
        {QStringLiteral("MLanguage"), QStringLiteral("Set Language..."), false},
        {QString(), separator},
        {QStringLiteral("MSendTodaysMessages"), QStringLiteral("&Check Inbox and Process Autoresponses...")},
        {QString(), separator},
        {QStringLiteral("MHelp"), QStringLiteral("&Help...")},
        {QStringLiteral("MAbout"), QStringLiteral("&About...")},
        {QString(), separator},
        {QStringLiteral("MSupportEmail"), QStringLiteral("Send &email to support...")},
        {QString(), separator},
        {QStringLiteral("MExit"), QStringLiteral("E&xit...")},
    };
}

void frmMain::RunMenuCommand(const QString &name)
{
    // The countdown is paused around the window and restarted afterwards. start begins a fresh
    // minute but leaves m_minutesToNextCheck unchanged.
    if (name == QLatin1String("MSettings")) {
        m_timer.stop();
        if (const auto error = m_host.ShowMainWindow())
            ReportError(ErrorPrefix(13791), *error);
        m_timer.start();
    } else if (name == QLatin1String("MSendTodaysMessages")) {
        m_timer.stop();
        setTip(kProgramTitle);
        // The result is ignored: whether or not the run started, the countdown is restarted below.
        startFollowUpRun();
        m_timer.start();
    } else if (name == QLatin1String("MHelp")) {
        m_host.OpenHelpTopic(QStringLiteral("introduction"));
    } else if (name == QLatin1String("MAbout")) {
        m_timer.stop();
        m_host.ShowAbout();
        m_timer.start();
        setTip(kProgramTitle);
    } else if (name == QLatin1String("MSupportEmail")) {
        m_host.OpenSupportPage();
    } else if (name == QLatin1String("MExit")) {
        endProgram();
    }
}
