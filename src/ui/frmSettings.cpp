#include "ui/frmSettings.h"

#include "config/CampaignStore.h"
#include "config/EmailAccountStore.h"
#include "config/EmailAccounts.h"
#include "core/Help.h"
#include "core/MailPrograms.h"
#include "ui/AccountDialogs.h"
#include "core/Settings.h"
#include "ui/ProgramIcon.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>

frmSettings::frmSettings(bool hasTray, QWidget *parent)
    : QMainWindow(parent), m_hasTray(hasTray)
{
    setWindowTitle(kProgramTitle);
    setWindowIcon(ProgramIcon());
    resize(900, 600);
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("Manage &Email Accounts..."), this, &frmSettings::manageEmailAccounts);
    file->addSeparator();
    file->addAction(QStringLiteral("E&xit"), this, &frmSettings::Exit);
    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&Documentation"), this, [] { ShowHelpTopic(QStringLiteral("introduction")); });
    help->addAction(QStringLiteral("&Frequently Asked Questions"), this, [] { ShowKnowledgeBase(); });
    auto *welcome = new QLabel(QStringLiteral("Welcome to ") + kProgramTitle, this);
    welcome->setAlignment(Qt::AlignCenter);
    setCentralWidget(welcome);
    statusBar()->showMessage(QStringLiteral("Ready"));
}

void frmSettings::LoadSettings()
{
    if (m_loaded)
        return;
    m_loaded = true;
    CampaignConfiguration configuration(m_campaigns);
    LoadConfiguration(configuration);
    if (AllEmailAccounts().isEmpty())
        InitEmailAccounts(m_campaigns);
}

void frmSettings::manageEmailAccounts()
{
    frmManageEmailAccounts dialog(m_campaigns, MailPrograms().outlook, MailPrograms().eudora, this);
    dialog.exec();
}

void frmSettings::showStatus(const QString &text)
{
    statusBar()->showMessage(text);
}

void frmSettings::Exit()
{
    m_hasExited = true;
    hide();
}

void frmSettings::closeEvent(QCloseEvent *event)
{
    if (!m_hasTray)
        m_hasExited = true;
    hide();
    event->ignore();
}
