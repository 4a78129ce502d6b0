/*
 * Places the program in the desktop tray: Attach builds the tray menu from frmMain's menu items,
 * wires each entry and a double-click on the icon to the tray window's commands, then shows the
 * icon. SetTip and RemoveIcon change the icon afterwards.
 */
#include "ui/TrayIcon.h"

#include "ui/ProgramIcon.h"

void TrayIcon::Attach(frmMain &trayWindow)
{
    m_menu.setTitle(QStringLiteral("Main"));
    for (const TrayMenuItem &item : frmMain::MenuItems()) {
        // A caption of a single dash becomes a separator and gets no action.
        if (item.caption == QLatin1String("-")) {
            m_menu.addSeparator();
            continue;
        }
        QAction *action = m_menu.addAction(item.caption);
        action->setVisible(item.visible);
        // The default command is shown bold, the same one that a double-click runs.
        if (item.name == frmMain::DefaultMenuItem()) {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
        }
        // The name is copied into the lambda so the handler does not depend on the item list
        // staying alive; using trayWindow as context ends the connection when it is destroyed.
        const QString name = item.name;
        connect(action, &QAction::triggered, &trayWindow, [&trayWindow, name] { trayWindow.RunMenuCommand(name); });
    }
    m_icon.setIcon(ProgramIcon());
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, &trayWindow, [&trayWindow](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            trayWindow.RunMenuCommand(frmMain::DefaultMenuItem());
    });
    m_icon.show();
}

void TrayIcon::SetTip(const QString &tip)
{
    m_icon.setToolTip(tip);
}

void TrayIcon::RemoveIcon()
{
    m_icon.hide();
}
