#pragma once

#include "core/frmMain.h"

#include <QMenu>
#include <QSystemTrayIcon>

// The tray window's icon and menu in the desktop's notification area.
class TrayIcon : public QObject, public TrayIconView
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Builds the menu on the tray window's commands and shows the icon.
    void Attach(frmMain &trayWindow);
    void SetTip(const QString &tip) override;
    void RemoveIcon() override;
    const QMenu &Menu() const { return m_menu; }
    QMenu &Menu() { return m_menu; }

private:
    QSystemTrayIcon m_icon;
    QMenu m_menu;
};
