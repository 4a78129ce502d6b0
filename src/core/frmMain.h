#pragma once

#include "core/AutomaticProcess.h"
#include "core/ErrorReport.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>


// Set at the end of the main window's load, and when the start fails; the splash
// window closes itself once it sees it.
bool StartupComplete();
void SetStartupComplete(bool complete);

// The notification-area icon, as the tray window drives it.
class TrayIconView
{
public:
    virtual ~TrayIconView() = default;
    virtual void SetTip(const QString &tip) = 0;
    virtual void RemoveIcon() = 0;
};

// Everything outside the core that the tray window reaches: the main window, the
// probes of the start-up step, its dialogs, and the processes of an automatic run.
class TrayHost
{
public:
    virtual ~TrayHost() = default;

    // Main window.
    virtual std::optional<ErrorInfo> ShowMainWindow() = 0;
    virtual bool HasExited() const = 0;
    virtual void showStatus(const QString &text) = 0;

    // Start-up probes of contact and mail sources, and the table formats.
    virtual std::optional<ErrorInfo> BuildOutlookFieldList() { return std::nullopt; }
    virtual std::optional<ErrorInfo> ProbeAct() { return std::nullopt; }
    virtual std::optional<ErrorInfo> StartOutlook() { return std::nullopt; }
    virtual std::optional<ErrorInfo> ProbeEudora() { return std::nullopt; }
    virtual std::optional<ErrorInfo> RetrieveAccessFormats() { return std::nullopt; }
    virtual void ReleaseOutlookFolders() {}

    virtual void RunFirstUseWizard() = 0;
    virtual void ShowAbout() = 0;
    virtual void OpenHelpTopic(const QString &topic);
    virtual void OpenSupportPage();

    // New processes handed the campaign collection; nullptr when there is nothing to run.
    virtual AutomaticProcess *CreateInboxCheck() = 0;
    virtual AutomaticProcess *CreateFollowUpRun() = 0;

    virtual void QuitProgram() = 0;
};

// A tray menu entry: its name, its caption ("-" for a separator) and whether it shows.
struct TrayMenuItem {
    QString name;
    QString caption;
    bool visible = true;
};

// The invisible tray window: the start-up step, the countdown to the next automatic
// run, the tray menu commands and the end of the program.
class frmMain : public QObject
{
    Q_OBJECT
public:
    static constexpr int kStartupInterval = 20;
    static constexpr int kExitWatchInterval = 500;
    static constexpr int kCountdownInterval = 60000;
    static constexpr int kTipLength = 64;

    frmMain(TrayHost &host, TrayIconView &icon, QObject *parent = nullptr);

    // Tray window load: the tip becomes the program title and the timers start.
    void Load();

    // The tip as the notification area shows it: at most 64 characters.
    static QString TrayTip(const QString &text) { return text.left(kTipLength); }
    static QList<TrayMenuItem> MenuItems();
    static QString DefaultMenuItem() { return QStringLiteral("MSettings"); }
    void RunMenuCommand(const QString &name);

    void showStatus(const QString &text);
    // afterwards runs once the check has ended (at once when there is none to run).
    void StartInboxCheck(std::function<void()> afterwards = {});

    int MinutesToNextCheck() const { return m_minutesToNextCheck; }
    const QTimer &StartupTimer() const { return m_startupTimer; }
    const QTimer &CountdownTimer() const { return m_timer; }
    const QTimer &ExitWatchTimer() const { return m_timer1; }
    AutomaticProcess *FollowUpProcess() const { return m_fuProcess; }
    AutomaticProcess *InboxCheckProcess() const { return m_checkInbox; }

public Q_SLOTS:
    void StartupTimer_Timer();
    void Timer_Timer();
    void Timer1_Timer();
    void mFUProcess_hasFinished();

private:
    void setTip(const QString &tip);
    bool automaticTasksActive() const;
    bool startFollowUpRun();
    void rearmCountdown();
    void endProgram();

    TrayHost &m_host;
    TrayIconView &m_icon;
    QTimer m_startupTimer;
    QTimer m_timer1;
    QTimer m_timer;
    QPointer<AutomaticProcess> m_checkInbox;
    QPointer<AutomaticProcess> m_fuProcess;
    qint16 m_minutesToNextCheck = 0;
    bool m_ending = false;
};
