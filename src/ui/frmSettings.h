#pragma once

#include "config/FollowUpList.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>

class AutomaticProcess;
class frmCheckInbox;
class QAction;
class QMenu;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class MyToolBarButton;
class UCListControl;
class UCWelcomeScreen;
class frmEditor;
class frmDatabaseView;
class DlgFUManager;

// The main window: the campaign tree, the home page and the panel of the selected
// campaign, and every command on campaigns. Closing it hides it while the tray icon
// stays; without a tray there would be no way back, so closing it then exits.
class frmSettings : public QMainWindow
{
    Q_OBJECT
public:
    explicit frmSettings(bool hasTray, QWidget *parent = nullptr);
    ~frmSettings() override;
    // Loads the configuration once: campaigns, their messages and mailings, the accounts.
    void LoadSettings();
    // The campaign collection every process works on; the same object for the program's life.
    CampaignCollection &GetSettings() { return m_campaigns; }
    // Set by Exit once no run the window started is still working.
    bool HasExited() const { return m_hasExited; }
    void showStatus(const QString &text);
    void Exit();
    // Makes the inbox check that "Process All Automated Tasks" starts, for a mode; the
    // program installs it. Without one the command sends the follow-ups only.
    void SetInboxCheckFactory(std::function<frmCheckInbox *(int mode)> factory) { m_inboxCheckFactory = std::move(factory); }

    // The command of that name ("CreateCampaign", "Rename", "Delete", ...), for the
    // tray program and tests.
    QAction *Command(const QString &name) const { return m_commands.value(name); }
    QTreeWidget *CampaignTree() const { return m_tree; }
    UCListControl *Panel() const { return m_panel; }
    UCWelcomeScreen *HomePage() const { return m_home; }
    const QList<MyToolBarButton *> &ToolBarButtons() const { return m_toolBarButtons; }
    QString SelectedKey() const { return m_selectedKey; }
    bool HomePageShown() const;
    // The campaigns menu as the right click on a campaign shows it.
    QMenu *CampaignContextMenu();
    // Rebuilds the tree from the collection and selects the key, if given.
    void RebuildTree(const QString &selectKey = QString());
    void SelectCampaign(const QString &key);
    void ShowHomePage();
    // The message editor the "Create a new Message" command opened last, while it is open.
    frmEditor *Editor() const;
    // The address-list viewer "Edit Contacts" opened, while it is open.
    frmDatabaseView *Viewer() const;
    // The follow-up manager opened last, while it is open.
    DlgFUManager *Manager() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QAction *addCommand(QMenu *menu, const QString &name, const QString &caption, void (frmSettings::*handler)());
    QAction *addLaterCommand(QMenu *menu, const QString &name, const QString &caption, const QString &why);
    void buildMenus();
    void buildToolBar();
    void restoreGeometry();
    void storeSize();
    void updateCommands();
    void onTreeSelection();
    std::shared_ptr<FollowUpList> selectedCampaign() const;

    void createCampaign();
    void renameCampaign();
    void deleteCampaign();
    void loadConfiguration();
    void exportConfiguration();
    void hideToTray();
    void runFollowUps();
    void processAllTasks();
    void processImports();
    void processRemovals();
    void processFailures();
    void checkInbox(int mode, bool thenFollowUps);
    void listOptions();
    void editContacts();
    void importContacts();
    void sentItems();
    void followUpResponses();
    void newMessage();
    void preferences();
    void subscriptionRules();
    void removalRules();
    void badMail();
    void blockCompetitors();
    void manageEmailAccounts();
    void manageSignatures();
    void tableOfContents();
    void documentation();
    void startRun(AutomaticProcess *run);
    void finishExit();

    CampaignCollection m_campaigns;
    bool m_hasTray;
    bool m_loaded = false;
    bool m_exitRequested = false;
    bool m_hasExited = false;
    QString m_selectedKey;
    QHash<QString, QAction *> m_commands;
    QMenu *m_campaignsMenu = nullptr;
    QMenu *m_messagesMenu = nullptr;
    QMenu *m_contactsMenu = nullptr;
    QMenu *m_contextMenu = nullptr;
    QTreeWidget *m_tree;
    QStackedWidget *m_pages;
    UCWelcomeScreen *m_home;
    UCListControl *m_panel;
    QList<MyToolBarButton *> m_toolBarButtons;
    QPointer<AutomaticProcess> m_run;
    std::function<frmCheckInbox *(int mode)> m_inboxCheckFactory;
    QPointer<frmEditor> m_editor;
    QPointer<frmDatabaseView> m_viewer;
    QPointer<DlgFUManager> m_manager;
    QTimer m_commandWatch;
};
