#pragma once

#include "core/frmMain.h"
#include "ui/FirstUseWizard.h"  // RunFirstUseWizardDialog, which the delivery engine asks for

#include <QWidget>

#include <functional>

class frmSettings;

// The tray window's links on the desktop: the main window, the about window and the
// first-use wizard, and the factories of the automatic processes.
class DesktopTrayHost : public TrayHost
{
public:
    using ProcessFactory = std::function<AutomaticProcess *()>;

    DesktopTrayHost(frmSettings &mainWindow, ProcessFactory inboxCheck, ProcessFactory followUpRun);

    std::optional<ErrorInfo> ShowMainWindow() override;
    bool HasExited() const override;
    void showStatus(const QString &text) override;
    void RunFirstUseWizard() override;
    void ShowAbout() override;
    // The local mail stores stand in for Outlook and Eudora.
    std::optional<ErrorInfo> StartOutlook() override;
    std::optional<ErrorInfo> ProbeEudora() override;
    void ReleaseOutlookFolders() override;
    AutomaticProcess *CreateInboxCheck() override;
    AutomaticProcess *CreateFollowUpRun() override;
    void QuitProgram() override;

private:
    frmSettings &m_mainWindow;
    ProcessFactory m_inboxCheck;
    ProcessFactory m_followUpRun;
};
