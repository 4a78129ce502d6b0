/*
 * Main window: a tree of campaigns on the left and a stacked page on the right that shows either
 * the welcome screen or the panel of the selected campaign. Every command is a QAction registered
 * by name in m_commands; menus, toolbar buttons, welcome links and the tree's context menu all
 * look actions up by that name, so the actions must be created before anything asks for them.
 * updateCommands enables commands from the tree selection and from whether an automatic process is
 * busy, both after each change and on a 500 ms timer. Follow-up runs go on asynchronously through
 * startRun, while inbox checks run modally in checkInbox; both keep the running process in m_run.
 * Exit asks a running process to stop and calls finishExit once nothing runs.
 */
#include "ui/frmSettings.h"

#include "config/CampaignStore.h"
#include "lists/KSTDataSource.h"
#include "config/EmailAccountStore.h"
#include "config/EmailAccounts.h"
#include "core/AutomaticProcess.h"
#include "core/ErrorReport.h"
#include "core/Help.h"
#include "core/MailPrograms.h"
#include "core/Prompts.h"
#include "core/RunLock.h"
#include "core/Settings.h"
#include "inbox/frmCheckInbox.h"
#include "inbox/frmOrbelle.h"
#include "ui/AccountDialogs.h"
#include "ui/CampaignManager.h"
#include "ui/RecordImport.h"
#include "ui/DlgAddressListOptions.h"
#include "ui/DlgBadmail.h"
#include "ui/DlgBlockCompetitors.h"
#include "ui/DlgIncomingRules.h"
#include "ui/DlgNewCampaign.h"
#include "ui/DlgSignatures.h"
#include "ui/MyToolBarButton.h"
#include "ui/ProgramIcon.h"
#include "ui/UCListControl.h"
#include "ui/UCWelcomeScreen.h"
#include "ui/DlgFUManager.h"
#include "ui/frmDatabaseView.h"
#include "ui/frmDownloadEmails.h"
#include "ui/frmEditor.h"
#if __has_include("ui/DlgPreferences.h")
#include "ui/DlgPreferences.h"
// Defined only when the preferences header exists; it decides whether Preferences is a working
// command or a disabled placeholder, and whether preferences() has a body.
#define ORBELLE_HAS_PREFERENCES 1
#endif

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>

namespace {

// Status and tooltip texts for the disabled placeholder commands and for the reasons a command is
// refused.
const QString kLetterheadLater = QStringLiteral("Letterhead setup is not part of this version of Orbelle yet.");
const QString kNoInboxCheck = QStringLiteral("This window has no inbox check to run.");
const QString kFormLater = QStringLiteral("The sign-up form designer is not part of this version of Orbelle yet.");
const QString kActLater = QStringLiteral("ACT! contact sources are not available on this system.");
const QString kPreferencesLater = QStringLiteral("The preferences dialog is not part of this version of Orbelle yet.");
const QString kNoTray = QStringLiteral("There is no system tray on this desktop: closing the window ends Orbelle.");
const QString kBusyConfiguration = QStringLiteral("Not while an automatic process is running.");

// Item data role that holds each tree item's key string: kHomeKey on the Home item,
// CampaignKey(Identifier) on each campaign item.
constexpr int kKeyRole = Qt::UserRole;

} // namespace

// m_hasTray decides whether closing the window hides it or exits, and whether Hide To Tray is
// enabled. The tree is created before buildMenus because buildMenus attaches the Delete action to
// it.
frmSettings::frmSettings(bool hasTray, QWidget *parent)
    : QMainWindow(parent), m_hasTray(hasTray)
{
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(kProgramTitle);
    setWindowIcon(ProgramIcon());

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("campaignTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setMinimumWidth(200);
    m_tree->setIconSize(QSize(18, 18));
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setStyleSheet(QStringLiteral("QTreeWidget { border: none; background: #eef1f5; font-size: 10pt; }"
                                         "QTreeWidget::item { padding: 4px 2px; }"));
    m_home = new UCWelcomeScreen(this);
    m_panel = new UCListControl(this);
    // The panel gets the address of this window's campaign collection, not a copy of it.
    m_panel->SetCampaigns(&m_campaigns);
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(m_home);
    // The home page is added first and the campaign panel second; the two are switched with
    // setCurrentWidget, never by index.
    m_pages->addWidget(m_panel);

    auto *splitter = new QSplitter(this);
    splitter->addWidget(m_tree);
    splitter->addWidget(m_pages);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({230, 700});
    setCentralWidget(splitter);

    // buildMenus must come before buildToolBar and the AddLink calls, because those look up
    // actions by name, and the toolbar lambda dereferences what it finds.
    buildMenus();
    buildToolBar();
    m_home->AddLink(m_commands.value(QStringLiteral("CreateCampaign")),
                    QStringLiteral("Create a new Campaign and import Contacts"),
                    QStringLiteral("Name the campaign and make a new address list for it, or use a list you keep already."));
    m_home->AddLink(m_commands.value(QStringLiteral("Accounts")), QStringLiteral("Manage Email Accounts"),
                    QStringLiteral("The sender address and the delivery-service login your messages go out with."));
    m_home->AddLink(m_commands.value(QStringLiteral("SendFollowUps")), QStringLiteral("Send Follow-up Auto Responses"),
                    QStringLiteral("Send every campaign's follow-up messages that are due now."));
    m_home->AddLink(m_commands.value(QStringLiteral("Documentation")), QStringLiteral("Read the Documentation"),
                    QStringLiteral("How campaigns, lists and follow-up sequences work together."));
    // Called after both builders, so the panel gets the table with every command registered.
    m_panel->SetCommands(m_commands);

    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &frmSettings::onTreeSelection);
    // Only campaign items (those with a parent) get a menu. Making the clicked item current first
    // fires onTreeSelection, so the menu's commands act on the clicked campaign.
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QTreeWidgetItem *item = m_tree->itemAt(at);
        if (!item || !item->parent())
            return;
        m_tree->setCurrentItem(item);
        CampaignContextMenu()->popup(m_tree->viewport()->mapToGlobal(at));
    });
    // No signal reports AutomaticProcessRunning here, so the timer re-reads the busy state twice a
    // second and keeps the commands current.
    m_commandWatch.setInterval(500);
    connect(&m_commandWatch, &QTimer::timeout, this, &frmSettings::updateCommands);
    m_commandWatch.start();

    restoreGeometry();
    statusBar()->showMessage(QStringLiteral("Welcome to ") + kProductName);
    // At construction the tree is still empty (LoadSettings fills it), so this only shows the
    // welcome page and clears the selection.
    ShowHomePage();
    updateCommands();
}

frmSettings::~frmSettings() = default;

// Creates a window-owned action wired to a member handler and registers it under name. A null menu
// registers it without showing it, as Home is. Inserting a name already present replaces the
// earlier entry. The action is returned so callers can chain a shortcut.
QAction *frmSettings::addCommand(QMenu *menu, const QString &name, const QString &caption, void (frmSettings::*handler)())
{
    auto *action = new QAction(caption, this);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, handler);
    if (menu)
        menu->addAction(action);
    m_commands.insert(name, action);
    return action;
}

// Placeholder command: never connected to a handler and created disabled. updateCommands never
// names these actions, so they stay disabled, and both tips carry the reason. The "later" property
// marks them.
QAction *frmSettings::addLaterCommand(QMenu *menu, const QString &name, const QString &caption, const QString &why)
{
    auto *action = new QAction(caption, this);
    action->setObjectName(name);
    action->setEnabled(false);
    action->setStatusTip(why);
    action->setToolTip(why);
    action->setProperty("later", true);
    if (menu)
        menu->addAction(action);
    m_commands.insert(name, action);
    return action;
}

void frmSettings::buildMenus()
{
    m_campaignsMenu = menuBar()->addMenu(QStringLiteral("&Campaigns"));
    m_campaignsMenu->setToolTipsVisible(true);
    addCommand(m_campaignsMenu, QStringLiteral("CreateCampaign"), QStringLiteral("&Create new Campaign..."), &frmSettings::createCampaign);
    addCommand(m_campaignsMenu, QStringLiteral("Rename"), QStringLiteral("&Rename..."), &frmSettings::renameCampaign);
    // The WidgetWithChildrenShortcut context, together with adding the action to the tree, limits
    // the Delete key to the tree and the widgets it is added to. Pressing Delete while typing
    // elsewhere then does not remove a campaign.
    addCommand(m_campaignsMenu, QStringLiteral("Delete"), QStringLiteral("&Delete Campaign"), &frmSettings::deleteCampaign)
        ->setShortcut(QKeySequence::Delete);
    m_commands.value(QStringLiteral("Delete"))->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_tree->addAction(m_commands.value(QStringLiteral("Delete")));
    m_campaignsMenu->addSeparator();
    addCommand(m_campaignsMenu, QStringLiteral("LoadConfiguration"), QStringLiteral("&Load Configuration..."), &frmSettings::loadConfiguration);
    addCommand(m_campaignsMenu, QStringLiteral("ExportConfiguration"), QStringLiteral("E&xport Configuration..."), &frmSettings::exportConfiguration);
    m_campaignsMenu->addSeparator();
    // Without a tray the command is disabled and explains why. updateCommands never re-enables it.
    QAction *hide = addCommand(m_campaignsMenu, QStringLiteral("HideToTray"), QStringLiteral("&Hide To Tray..."), &frmSettings::hideToTray);
    if (!m_hasTray) {
        hide->setEnabled(false);
        hide->setStatusTip(kNoTray);
        hide->setToolTip(kNoTray);
    }
    m_campaignsMenu->addSeparator();
    // Exit must stay the last action, after a separator. CampaignContextMenu drops exactly those
    // two entries.
    addCommand(m_campaignsMenu, QStringLiteral("Exit"), QStringLiteral("E&xit"), &frmSettings::Exit)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));

    // updateCommands enables this menu and the Contacts menu only while a campaign is selected.
    m_messagesMenu = menuBar()->addMenu(QStringLiteral("&Messages"));
    m_messagesMenu->setToolTipsVisible(true);
    addCommand(m_messagesMenu, QStringLiteral("NewMessage"), QStringLiteral("&Create a new Message...."), &frmSettings::newMessage);
    addCommand(m_messagesMenu, QStringLiteral("SentItems"), QStringLiteral("&View Sent Items and Reports..."), &frmSettings::sentItems);
    addCommand(m_messagesMenu, QStringLiteral("FollowUps"), QStringLiteral("Setup Follow-up &Auto Responses..."), &frmSettings::followUpResponses);

    m_contactsMenu = menuBar()->addMenu(QStringLiteral("C&ontacts"));
    m_contactsMenu->setToolTipsVisible(true);
    addCommand(m_contactsMenu, QStringLiteral("EditContacts"), QStringLiteral("&Edit Contacts..."), &frmSettings::editContacts);
    addCommand(m_contactsMenu, QStringLiteral("ListOptions"), QStringLiteral("Address List &Options..."), &frmSettings::listOptions);
    addLaterCommand(m_contactsMenu, QStringLiteral("SignUpForm"), QStringLiteral("&Create Sign-up Form..."), kFormLater);
    addCommand(m_contactsMenu, QStringLiteral("Import"), QStringLiteral("Import Contacts from a &File or Data Connection..."), &frmSettings::importContacts);
    m_contactsMenu->addSeparator();
    addCommand(m_contactsMenu, QStringLiteral("SubscriptionRules"), QStringLiteral("Setup &Automatic Contact Import from Incoming Emails..."), &frmSettings::subscriptionRules);
    addCommand(m_contactsMenu, QStringLiteral("RemovalRules"), QStringLiteral("Setup Automatic &Removal Instructions..."), &frmSettings::removalRules);

    QMenu *tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->setToolTipsVisible(true);
    addCommand(tools, QStringLiteral("ProcessAll"), QStringLiteral("Process &All Automated Tasks..."), &frmSettings::processAllTasks);
    addCommand(tools, QStringLiteral("SendFollowUps"), QStringLiteral("&Send Follow-up Auto Responses..."), &frmSettings::runFollowUps);
    addCommand(tools, QStringLiteral("ProcessImport"), QStringLiteral("Process Automatic Contact &Import from Incoming Emails..."), &frmSettings::processImports);
    addCommand(tools, QStringLiteral("ProcessRemovals"), QStringLiteral("Process &Removal Requests..."), &frmSettings::processRemovals);
    addCommand(tools, QStringLiteral("ProcessFailures"), QStringLiteral("Process Delivery &Failure Receipts..."), &frmSettings::processFailures);
    tools->addSeparator();
#ifdef ORBELLE_HAS_PREFERENCES
    addCommand(tools, QStringLiteral("Preferences"), QStringLiteral("&Preferences..."), &frmSettings::preferences);
#else
    addLaterCommand(tools, QStringLiteral("Preferences"), QStringLiteral("&Preferences..."), kPreferencesLater);
#endif
    addCommand(tools, QStringLiteral("BadMail"), QStringLiteral("&Bad Mail (NDR) Recognition..."), &frmSettings::badMail);
    addCommand(tools, QStringLiteral("BlockCompetitors"), QStringLiteral("&Block Competitors..."), &frmSettings::blockCompetitors);
    tools->addSeparator();
    addCommand(tools, QStringLiteral("Accounts"), QStringLiteral("Manage &Email Accounts...."), &frmSettings::manageEmailAccounts);
    addCommand(tools, QStringLiteral("Signatures"), QStringLiteral("Manage &Signatures..."), &frmSettings::manageSignatures);
    addLaterCommand(tools, QStringLiteral("Letterhead"), QStringLiteral("Se&tup Letterhead..."), kLetterheadLater);
    addLaterCommand(tools, QStringLiteral("ActOptions"), QStringLiteral("&ACT! Options..."), kActLater);

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    addCommand(help, QStringLiteral("TableOfContents"), QStringLiteral("&Table of Contents..."), &frmSettings::tableOfContents);
    addCommand(help, QStringLiteral("Documentation"), QStringLiteral("&Documentation...."), &frmSettings::documentation)
        ->setShortcut(QKeySequence(Qt::Key_F1));
}

// Home is registered first with no menu, so the lambda below can find it by name.
void frmSettings::buildToolBar()
{
    QToolBar *bar = addToolBar(QStringLiteral("Commands"));
    bar->setObjectName(QStringLiteral("toolBar"));
    bar->setMovable(false);
    addCommand(nullptr, QStringLiteral("Home"), QStringLiteral("Home"), &frmSettings::ShowHomePage);
    // Each button copies its action's state: enabled follows the action's changed signal, and a
    // click triggers the action, so the button runs the same handler. The tooltip falls back to
    // the caption when the action has no status tip, and tips are read only once, here.
    const auto button = [this, bar](const QString &name, const QString &caption, QStyle::StandardPixmap icon) {
        QAction *command = m_commands.value(name);
        auto *button = new MyToolBarButton(bar);
        button->setObjectName(QStringLiteral("toolBar") + name);
        button->setCaption(caption);
        button->SetImage(style()->standardIcon(icon).pixmap(24, 24));
        button->setEnabled(command->isEnabled());
        button->setToolTip(command->statusTip().isEmpty() ? caption : command->statusTip());
        button->setStatusTip(command->statusTip());
        connect(command, &QAction::changed, button, [button, command] { button->setEnabled(command->isEnabled()); });
        connect(button, &MyToolBarButton::Click, command, &QAction::trigger);
        bar->addWidget(button);
        m_toolBarButtons << button;
    };
    button(QStringLiteral("Home"), QStringLiteral("Home"), QStyle::SP_DirHomeIcon);
    button(QStringLiteral("CreateCampaign"), QStringLiteral("Create Campaign..."), QStyle::SP_FileDialogNewFolder);
    button(QStringLiteral("NewMessage"), QStringLiteral("Create Message..."), QStyle::SP_FileIcon);
    button(QStringLiteral("EditContacts"), QStringLiteral("Edit Contacts..."), QStyle::SP_FileDialogDetailedView);
    button(QStringLiteral("ProcessAll"), QStringLiteral("Process All Automated Tasks"), QStyle::SP_BrowserReload);
    // Called only after every button has been added to the bar.
    for (MyToolBarButton *each : m_toolBarButtons)
        each->Start();
}

// Uses the window's screen, or the primary screen when it has none yet. The available height goes
// to StoredWindowGeometry in twips, or as 0 when there is no screen.
void frmSettings::restoreGeometry()
{
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const int dpiY = logicalDpiY();
    const int dpiX = logicalDpiX();
    const int screenHeight = screen ? PixelsToTwips(screen->availableGeometry().height(), dpiY) : 0;
    const WindowGeometry geometry = StoredWindowGeometry(screenHeight);
    // Stored sizes that are not positive fall back to 11000 by 9500 twips. A twip is 1/1440 inch,
    // so at 96 dpi that is about 733 by 633 pixels.
    resize(TwipsToPixels(geometry.widthTwips > 0 ? geometry.widthTwips : 11000, dpiX),
           TwipsToPixels(geometry.heightTwips > 0 ? geometry.heightTwips : 9500, dpiY));
    // Applied after resize, so un-maximizing returns to the stored size.
    if (geometry.maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void frmSettings::storeSize()
{
    // While maximized, normalGeometry is stored, so the saved size is the un-maximized one.
    // StoreWindowSize takes the height before the width.
    const QRect normal = isMaximized() ? normalGeometry() : geometry();
    StoreWindowSize(PixelsToTwips(normal.height(), logicalDpiY()), PixelsToTwips(normal.width(), logicalDpiX()));
}

void frmSettings::changeEvent(QEvent *event)
{
    // Every maximize or restore is stored at once. The size itself is stored only by storeSize at
    // Exit.
    if (event->type() == QEvent::WindowStateChange)
        StoreWindowMaximized(isMaximized());
    QMainWindow::changeEvent(event);
}

// Runs once; the flag is set before loading, so any later call returns at once. Accounts are
// initialised from the campaigns only when none exist yet.
void frmSettings::LoadSettings()
{
    if (m_loaded)
        return;
    m_loaded = true;
    CampaignConfiguration configuration(m_campaigns);
    LoadConfiguration(configuration);
    if (AllEmailAccounts().isEmpty())
        InitEmailAccounts(m_campaigns);
    RebuildTree();
}

// Signals are blocked so that clearing and refilling the tree does not run onTreeSelection on a
// half-built tree. The item whose key equals selectKey becomes current; with several matches the
// last wins. An empty or unknown key leaves Home selected.
void frmSettings::RebuildTree(const QString &selectKey)
{
    const QSignalBlocker block(m_tree);
    m_tree->clear();
    auto *home = new QTreeWidgetItem(m_tree, {QStringLiteral("Home")});
    home->setData(0, kKeyRole, kHomeKey);
    home->setIcon(0, style()->standardIcon(QStyle::SP_DirHomeIcon));
    for (const auto &campaign : ShownCampaigns(m_campaigns)) {
        auto *item = new QTreeWidgetItem(home, {campaign->ListName});
        item->setData(0, kKeyRole, CampaignKey(campaign->Identifier));
        item->setIcon(0, style()->standardIcon(QStyle::SP_FileDialogContentsView));
    }
    home->setExpanded(true);
    QTreeWidgetItem *selected = home;
    for (int i = 0; i < home->childCount(); ++i)
        if (!selectKey.isEmpty() && home->child(i)->data(0, kKeyRole).toString() == selectKey)
            selected = home->child(i);
    m_tree->setCurrentItem(selected);
    // The tree's signal is blocked: show what is now selected.
    QMetaObject::invokeMethod(this, &frmSettings::onTreeSelection, Qt::DirectConnection);
}

// No signal blocker here, so selecting the item fires itemSelectionChanged and onTreeSelection
// updates the page. An unknown key changes nothing.
void frmSettings::SelectCampaign(const QString &key)
{
    QTreeWidgetItem *home = m_tree->topLevelItemCount() ? m_tree->topLevelItem(0) : nullptr;
    for (int i = 0; home && i < home->childCount(); ++i)
        if (home->child(i)->data(0, kKeyRole).toString() == key)
            m_tree->setCurrentItem(home->child(i));
}

// The Home item, or no current item, shows the welcome page and clears the selection key.
void frmSettings::onTreeSelection()
{
    QTreeWidgetItem *item = m_tree->currentItem();
    if (!item || !item->parent()) {
        m_selectedKey.clear();
        m_panel->SetCampaign(nullptr);
        m_pages->setCurrentWidget(m_home);
        updateCommands();
        return;
    }
    const QString key = item->data(0, kKeyRole).toString();
    const auto campaign = m_campaigns.item(key);
    // A key with no campaign, or a campaign of an unknown package, returns early, and the previous
    // key and page stay as they were.
    if (!campaign || !IsKnownPackage(campaign->Package))
        return;
    m_selectedKey = key;
    m_panel->SetCampaign(campaign);
    m_pages->setCurrentWidget(m_panel);
    updateCommands();
}

// Selecting Home normally runs onTreeSelection already. The explicit reset also covers an empty
// tree, and Home already being current, where no selection signal fires.
void frmSettings::ShowHomePage()
{
    if (m_tree->topLevelItemCount() > 0)
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
    m_selectedKey.clear();
    m_panel->SetCampaign(nullptr);
    m_pages->setCurrentWidget(m_home);
    updateCommands();
}

bool frmSettings::HomePageShown() const
{
    return m_pages->currentWidget() == m_home;
}

// Looks the campaign up again on every call, so a campaign deleted from the collection is no
// longer returned.
std::shared_ptr<FollowUpList> frmSettings::selectedCampaign() const
{
    return m_selectedKey.isEmpty() ? nullptr : m_campaigns.item(m_selectedKey);
}

// busy counts both processes started elsewhere (AutomaticProcessRunning) and this window's own
// run. Loading and exporting configuration, and starting runs, stay off while busy and for good
// after Exit.
void frmSettings::updateCommands()
{
    const bool campaign = selectedCampaign() != nullptr;
    m_messagesMenu->setEnabled(campaign);
    m_contactsMenu->setEnabled(campaign);
    m_commands.value(QStringLiteral("Rename"))->setEnabled(campaign);
    m_commands.value(QStringLiteral("Delete"))->setEnabled(campaign);
    m_commands.value(QStringLiteral("ListOptions"))->setEnabled(campaign);
    m_commands.value(QStringLiteral("EditContacts"))->setEnabled(campaign);
    m_commands.value(QStringLiteral("Import"))->setEnabled(campaign);
    const bool busy = AutomaticProcessRunning() || m_run;
    for (const QString &name : {QStringLiteral("LoadConfiguration"), QStringLiteral("ExportConfiguration")}) {
        QAction *action = m_commands.value(name);
        action->setEnabled(!busy && !m_exitRequested);
        action->setStatusTip(busy ? kBusyConfiguration : QString());
    }
    for (const QString &name : {QStringLiteral("ProcessAll"), QStringLiteral("SendFollowUps")})
        m_commands.value(name)->setEnabled(!busy && !m_exitRequested);
}

// Built once, on first use, from the Campaigns menu's own actions, so enabled states are shared
// with the menu. Actions added to that menu later do not appear here.
QMenu *frmSettings::CampaignContextMenu()
{
    if (!m_contextMenu) {
        m_contextMenu = new QMenu(this);
        m_contextMenu->setObjectName(QStringLiteral("campaignContextMenu"));
        QList<QAction *> actions = m_campaignsMenu->actions();
        // Without Exit and the separator before it.
        actions.removeLast();
        actions.removeLast();
        m_contextMenu->addActions(actions);
    }
    return m_contextMenu;
}

void frmSettings::showStatus(const QString &text)
{
    statusBar()->showMessage(text);
}

// CreateCampaign returns null when creation is cancelled or fails. Otherwise the tree is rebuilt
// with the new campaign selected.
void frmSettings::createCampaign()
{
    GuiCampaignCreation view(this);
    const auto campaign = CreateCampaign(m_campaigns, view);
    if (!campaign)
        return;
    RebuildTree(CampaignKey(campaign->Identifier));
    showStatus(QStringLiteral("The campaign '") + campaign->ListName + QStringLiteral("' was created."));
}

void frmSettings::renameCampaign()
{
    const auto campaign = selectedCampaign();
    if (!campaign)
        return;
    // Only the current item's text is changed, without a rebuild, so the selection and the page
    // stay as they are.
    if (!RenameCampaign(m_campaigns, *campaign))
        return;
    if (QTreeWidgetItem *item = m_tree->currentItem())
        item->setText(0, campaign->ListName);
    m_panel->Refresh();
}

void frmSettings::deleteCampaign()
{
    if (m_selectedKey.isEmpty())
        return;
    if (!DeleteCampaign(m_campaigns, m_selectedKey))
        return;
    // Rebuilding with no key already selects Home; ShowHomePage also resets the panel and the
    // commands.
    RebuildTree();
    ShowHomePage();
}

void frmSettings::loadConfiguration()
{
    // Checked again here because the action can still be enabled for up to one timer interval
    // after a process starts.
    if (AutomaticProcessRunning() || m_run) {
        showStatus(kBusyConfiguration);
        return;
    }
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load Configuration"), ConfigurationStartFolder(),
                                                      QStringLiteral("Configuration (*.stc *.stb)"));
    if (path.isEmpty() || !IsUsableConfigurationName(path))
        return;
    // The panel drops its campaign before the collection is reloaded under it.
    ShowHomePage();
    LoadConfigurationFile(m_campaigns, path);
    RebuildTree();
    showStatus(QStringLiteral("Configuration loaded: ") + path);
}

void frmSettings::exportConfiguration()
{
    if (AutomaticProcessRunning() || m_run) {
        showStatus(kBusyConfiguration);
        return;
    }
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export Configuration"), ConfigurationStartFolder(),
                                                      QStringLiteral("Configuration (*.stb)"));
    if (path.isEmpty() || !IsUsableConfigurationName(path))
        return;
    // The path is taken from ExportConfiguration's result, which can differ from the chosen one;
    // an empty result shows nothing.
    const QString written = ExportConfiguration(m_campaigns, path);
    if (!written.isEmpty())
        showStatus(QStringLiteral("Configuration exported to ") + written);
}

void frmSettings::hideToTray()
{
    if (m_hasTray)
        hide();
}

void frmSettings::runFollowUps()
{
    // FollowUpRunGate is reached through static calls, so its busy state is not limited to this
    // window. admit can still refuse; the run was never started then, so it is deleted at once.
    if (m_run || FollowUpRunGate::isBusy()) {
        showStatus(FollowUpRunGate::kBusyText);
        return;
    }
    auto *run = new frmOrbelle(this);
    if (!FollowUpRunGate::admit(run)) {
        delete run;
        showStatus(FollowUpRunGate::kBusyText);
        return;
    }
    run->SetFollowUpDefinitions(m_campaigns);
    startRun(run);
}

// The check the user starts shows its progress window (the timed one in the tray stays
// silent). After the full check the follow-ups go out, so the requests and bounces it found
// count; the checks of one kind of mail (imports 3, removals 4, failure receipts 2) stop there.
void frmSettings::processAllTasks()
{
    if (!m_inboxCheckFactory)
        runFollowUps();
    else
        checkInbox(0, true);
}

void frmSettings::processImports() { checkInbox(3, false); }
void frmSettings::processRemovals() { checkInbox(4, false); }
void frmSettings::processFailures() { checkInbox(2, false); }

// The factory builds the check for a mode and may return null, which ends the call quietly. m_run
// is set for the duration of the modal run, so updateCommands, and an Exit chosen meanwhile, see
// it. RunModal returns only when the check ends.
void frmSettings::checkInbox(int mode, bool thenFollowUps)
{
    if (!m_inboxCheckFactory) {
        showStatus(kNoInboxCheck);
        return;
    }
    if (m_run || FollowUpRunGate::isBusy()) {
        showStatus(FollowUpRunGate::kBusyText);
        return;
    }
    frmCheckInbox *check = m_inboxCheckFactory(mode);
    if (!check)
        return;
    check->setParent(this);
    m_run = check;
    connect(check, &AutomaticProcess::printSignal, this, &frmSettings::showStatus);
    updateCommands();
    frmDownloadEmails::RunModal(*check, this);
    m_run = nullptr;
    // deleteLater rather than delete, because the check may still be in the middle of its own
    // signal handling.
    check->deleteLater();
    m_panel->Refresh();
    // An Exit chosen during the check completes here. Otherwise follow-ups may start, which
    // runFollowUps allows only because m_run was cleared above.
    if (m_exitRequested)
        finishExit();
    else if (thenFollowUps)
        runFollowUps();
    updateCommands();
}

// Returns as soon as the run has started; processEnded later frees it, clears m_run and, when Exit
// was chosen meanwhile, completes the exit. Connections are made before StartProcess so no early
// signal is missed.
void frmSettings::startRun(AutomaticProcess *run)
{
    m_run = run;
    connect(run, &AutomaticProcess::printSignal, this, &frmSettings::showStatus);
    connect(run, &AutomaticProcess::processEnded, this, [this, run] {
        run->deleteLater();
        m_run = nullptr;
        m_panel->Refresh();
        if (m_exitRequested)
            finishExit();
        updateCommands();
    });
    updateCommands();
    run->StartProcess();
}

void frmSettings::listOptions()
{
    const auto campaign = selectedCampaign();
    if (!campaign)
        return;
    DlgAddressListOptions dialog(*campaign, this);
    bool selectList = false;
    // "Select..." rejects the dialog and sets the flag, so the options dialog closes before the
    // list choice opens.
    connect(&dialog, &DlgAddressListOptions::selectListRequested, &dialog, [&dialog, &selectList] {
        selectList = true;
        dialog.reject();
    });
    if (dialog.exec() == QDialog::Accepted) {
        campaign->SaveToAccess();
        m_panel->Refresh();
    }
    // "Select...": the list choice of campaign creation, then the options on the new list.
    if (selectList && GuiCampaignCreation(this).ChooseExistingData(*campaign)) {
        campaign->SaveToAccess();
        m_panel->Refresh();
        listOptions();
    }
}

void frmSettings::importContacts()
{
    if (const auto campaign = selectedCampaign()) {
        ImportAddresses(*campaign, this);
        m_panel->Refresh();
    }
}

void frmSettings::editContacts()
{
    const auto campaign = selectedCampaign();
    if (!campaign)
        return;
    auto source = std::make_unique<KSTDataSource>();
    source->Location = campaign->DatabaseFile;
    source->Table = campaign->DatabaseTable;
    source->DatabaseType = campaign->DatabaseType;
    source->ExtractQueries(campaign->queries);
    // The database is opened only to check it and to capture the password. On failure the user can
    // go to the list options to locate the file.
    if (!source->OpenDtb(campaign->DatabasePassword)) {
        if (ShowMessage(QStringLiteral("Could not open database '") + campaign->DatabaseFile + QStringLiteral("' with Table '")
                            + campaign->DatabaseTable + QStringLiteral("'. Would you like to locate the file now?"),
                        PromptIcon::Question, PromptButtons::YesNo)
            == PromptAnswer::Yes)
            listOptions();
        return;
    }
    if (source->SavePassword()) {
        // The saved password is Password() with every "; pwd=" removed.
        campaign->DatabasePassword = source->Password().remove(QStringLiteral("; pwd="));
        campaign->SaveToAccess();
    }
    source->CloseDatabase();
    // Modal to the user without a nested loop: the viewer keeps the list source and the
    // campaign until it is closed, and goes away then.
    auto *viewer = new frmDatabaseView(this);
    viewer->setWindowFlag(Qt::Window);
    KSTDataSource *list = viewer->AdoptDataSource(std::move(source));
    viewer->KeepCampaign(campaign);
    viewer->SetFollowUpList(list, campaign.get());
    bool allSelected = false;
    viewer->ViewDataSource(list, 0, QString(), &allSelected);
    connect(viewer, &frmDatabaseView::Hidden, this, [this, viewer] {
        viewer->KillMe();
        m_panel->Refresh();
    });
    m_viewer = viewer;
    viewer->show();
}

frmDatabaseView *frmSettings::Viewer() const { return m_viewer.data(); }

void frmSettings::sentItems()
{
    if (const auto campaign = selectedCampaign()) {
        // A new manager window is made on every call. m_manager points at the latest one only, and
        // the collection is passed before the editing starts.
        auto *manager = new DlgFUManager(this);
        manager->setWindowFlag(Qt::Window);
        manager->SetCampaigns(&m_campaigns);
        m_manager = manager;
        manager->EditMailings(campaign);
    }
}

void frmSettings::followUpResponses()
{
    if (const auto campaign = selectedCampaign()) {
        auto *manager = new DlgFUManager(this);
        manager->setWindowFlag(Qt::Window);
        manager->SetCampaigns(&m_campaigns);
        m_manager = manager;
        manager->EditFollowUpMessages(campaign);
    }
}

DlgFUManager *frmSettings::Manager() const { return m_manager.data(); }

frmEditor *frmSettings::Editor() const { return m_editor.data(); }

void frmSettings::newMessage()
{
    const auto campaign = selectedCampaign();
    if (!campaign)
        return;
    auto *editor = new frmEditor(this);
    editor->setWindowFlag(Qt::Window);
    // The editor deletes itself when closed. Each stored mailing refreshes the panel.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &frmEditor::MailingStored, m_panel, &UCListControl::Refresh);
    editor->CreateMailing(campaign);
    m_editor = editor;
    editor->show();
}

void frmSettings::preferences()
{
#ifdef ORBELLE_HAS_PREFERENCES
    ShowPreferences(this);
#endif
}

void frmSettings::subscriptionRules()
{
    const auto campaign = selectedCampaign();
    if (!campaign)
        return;
    KSTDataSource list;
    list.Location = campaign->DatabaseFile;
    list.Table = campaign->DatabaseTable;
    list.DatabaseType = campaign->DatabaseType;
    // Column names come from the campaign's table. When the table cannot be opened or has no
    // fields, the campaign's stored table list is used instead.
    QStringList columns = list.OpenDtb(campaign->DatabasePassword) ? list.FieldNames() : QStringList();
    if (columns.isEmpty())
        columns = campaign->DatabaseTableList;
    DlgSubscriptionRules dialog(*campaign, columns, this);
    if (dialog.exec() == QDialog::Accepted)
        campaign->SaveToAccess();
}

void frmSettings::removalRules()
{
    const auto campaign = selectedCampaign();
    if (!campaign)
        return;
    DlgRemovalRules dialog(*campaign, this);
    if (dialog.exec() == QDialog::Accepted)
        campaign->SaveToAccess();
}

void frmSettings::badMail()
{
    DlgBadmail dialog(this);
    dialog.exec();
}

void frmSettings::blockCompetitors()
{
    DlgBlockCompetitors dialog(this);
    dialog.exec();
}

void frmSettings::manageEmailAccounts()
{
    frmManageEmailAccounts dialog(m_campaigns, MailPrograms().outlook, MailPrograms().eudora, this);
    dialog.exec();
}

void frmSettings::manageSignatures()
{
    DlgSignatures dialog(this);
    dialog.exec();
}

void frmSettings::tableOfContents()
{
    ShowHelpTopic(QStringLiteral("index"));
}

void frmSettings::documentation()
{
    ShowHelpTopic(QStringLiteral("introduction"));
}

void frmSettings::Exit()
{
    // The size is stored before the window hides. m_exitRequested makes updateCommands keep the
    // configuration and run commands off from here on.
    storeSize();
    m_exitRequested = true;
    hide();
    if (m_run) {
        // The run ends at its next safe point; records it read stay staged in its journal.
        showStatus(QStringLiteral("Waiting for the follow-up run to finish..."));
        // The exit completes later, in startRun's processEnded handler or after checkInbox's modal
        // run returns, each of which calls finishExit.
        m_run->RequestStop();
        updateCommands();
        return;
    }
    finishExit();
}

// Only records that the exit is complete; nothing here closes the window or quits.
void frmSettings::finishExit()
{
    m_hasExited = true;
}

void frmSettings::closeEvent(QCloseEvent *event)
{
    // The event is always ignored, so the window never closes this way. With a tray it only hides,
    // and without one it goes through Exit.
    event->ignore();
    if (!m_hasTray) {
        Exit();
        return;
    }
    hide();
}
