#include "ui/DesktopTrayHost.h"

#include "core/Settings.h"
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

void DesktopTrayHost::RunFirstUseWizard()
{
    RunFirstUseWizardDialog(&m_mainWindow);
}

bool RunFirstUseWizardDialog(QWidget *parent)
{
    QWizard wizard(parent);
    wizard.setWindowTitle(kProgramTitle);
    auto *page = new QWizardPage;
    page->setTitle(QStringLiteral("Welcome to ") + kProductName);
    auto *layout = new QVBoxLayout(page);
    auto *text = new QLabel(QStringLiteral(
        "Orbelle keeps your address lists, writes personalised messages and sends them "
        "through your delivery service.\n\nSet up the account you send with in the "
        "e-mail account manager of the main window."));
    text->setWordWrap(true);
    layout->addWidget(text);
    wizard.addPage(page);
    if (wizard.exec() != QDialog::Accepted)
        return false;
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("HasConfiguredEmail"), QStringLiteral("1"));
    return true;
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
