/*
 * Connects the tray window's requests to the desktop: the main settings window, the about box, the
 * first-use wizard, the local mail-store calls and the two automatic-process factories. The main
 * window is held by reference, so it must outlive the host. The factories are moved in when the
 * host is built and are called again on each create request. The methods hand each request to a
 * window or a free function, and those that can report an error here return none.
 */
#include "ui/DesktopTrayHost.h"

#include "core/Settings.h"
#include "mailclients/MailStoreProbes.h"
#include "ui/FirstUseWizard.h"
#include "ui/ProgramIcon.h"
#include "ui/frmSettings.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWizard>

DesktopTrayHost::DesktopTrayHost(frmSettings &mainWindow, ProcessFactory inboxCheck, ProcessFactory followUpRun)
    : m_mainWindow(mainWindow), m_inboxCheck(std::move(inboxCheck)), m_followUpRun(std::move(followUpRun))
{
}

std::optional<ErrorInfo> DesktopTrayHost::ShowMainWindow()
{
    // Settings are loaded again before each show, so the window reflects what was stored since it
    // last closed; it is then shown, raised and activated to come to the front, and startup is
    // marked complete once it is visible.
    m_mainWindow.LoadSettings();
    m_mainWindow.show();
    m_mainWindow.raise();
    m_mainWindow.activateWindow();
    SetStartupComplete(true);
    return std::nullopt;
}

bool DesktopTrayHost::HasExited() const
{
    return m_mainWindow.HasExited();
}

void DesktopTrayHost::showStatus(const QString &text)
{
    m_mainWindow.showStatus(text);
}

std::optional<ErrorInfo> DesktopTrayHost::StartOutlook()
{
    ::StartOutlook();
    return std::nullopt;
}

std::optional<ErrorInfo> DesktopTrayHost::ProbeEudora()
{
    ::ProbeEudora();
    return std::nullopt;
}

void DesktopTrayHost::ReleaseOutlookFolders()
{
    ReleaseMailStoreFolders();
}

void DesktopTrayHost::RunFirstUseWizard()
{
    // It ends on the home page, where the first campaign is made.
    if (RunFirstUseWizardDialog(&m_mainWindow))
        m_mainWindow.ShowHomePage();
}

void DesktopTrayHost::ShowAbout()
{
    QMessageBox about(&m_mainWindow);
    about.setWindowTitle(QStringLiteral("About ") + kProductName);
    about.setIconPixmap(ProgramIcon().pixmap(64, 64));
    about.setText(QStringLiteral("<b>") + kProgramTitle + QStringLiteral("</b>"));
    about.setInformativeText(QStringLiteral("E-mail marketing for small businesses."));
    about.exec();
}

AutomaticProcess *DesktopTrayHost::CreateInboxCheck()
{
    // An empty factory yields no process, so callers must handle nullptr.
    return m_inboxCheck ? m_inboxCheck() : nullptr;
}

AutomaticProcess *DesktopTrayHost::CreateFollowUpRun()
{
    return m_followUpRun ? m_followUpRun() : nullptr;
}

void DesktopTrayHost::QuitProgram()
{
    QApplication::quit();
}
