#include "ui/frmSettings.h"

#include "core/Help.h"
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
    file->addAction(QStringLiteral("E&xit"), this, &frmSettings::Exit);
    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&Documentation"), this, [] { ShowHelpTopic(QStringLiteral("introduction")); });
    help->addAction(QStringLiteral("&Frequently Asked Questions"), this, [] { ShowKnowledgeBase(); });
    auto *welcome = new QLabel(QStringLiteral("Welcome to ") + kProgramTitle, this);
    welcome->setAlignment(Qt::AlignCenter);
    setCentralWidget(welcome);
    statusBar()->showMessage(QStringLiteral("Ready"));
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
