#pragma once

#include "config/FollowUpList.h"

#include <QMainWindow>

// The main window. Closing it hides it while the tray icon stays; without a tray
// there would be no way back, so closing it then exits the program.
class frmSettings : public QMainWindow
{
    Q_OBJECT
public:
    explicit frmSettings(bool hasTray, QWidget *parent = nullptr);
    // Loads the configuration once: campaigns, their messages and mailings, the accounts.
    void LoadSettings();
    // The campaign collection every process works on; the same object for the program's life.
    CampaignCollection &GetSettings() { return m_campaigns; }
    bool HasExited() const { return m_hasExited; }
    void showStatus(const QString &text);
    void Exit();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void manageEmailAccounts();

    CampaignCollection m_campaigns;
    bool m_hasTray;
    bool m_loaded = false;
    bool m_hasExited = false;
};
