/*
 * Runs a main window with two pages for one campaign: its follow-up messages and its sent
 * mailings. Each page's commands are QActions kept by name in m_commands. They appear as menu
 * items and are mirrored by tool buttons kept by name in m_buttons, and the selection handlers
 * enable and retitle them. EditFollowUpMessages or EditMailings sets the campaign and the page,
 * and showPage refills that page's list from the campaign. Editing, delivery and reports go out to
 * frmEditor, frmEmailDelivery and a frmTidemark client made on first use. Its Status, Finished and
 * Cancel signals end the wait cursor that is set while a cancel request is pending.
 */
#include "ui/DlgFUManager.h"

#include "config/ConfigDatabase.h"
#include "config/EmailAccounts.h"
#include "config/FollowUpMail.h"
#include "config/KSTEmailAccount.h"
#include "config/KSTMailing.h"
#include "core/Help.h"
#include "core/Prompts.h"
#include "core/Settings.h"
#include "delivery/ReportLinks.h"
#include "core/ServiceWords.h"
#include "delivery/frmEmailDelivery.h"
#include "delivery/frmTidemark.h"
#include "ui/FollowUpManagerModel.h"
#include "ui/KSTTabControl.h"
#include "tabledb/Recordset.h"
#include "tabledb/TableDatabase.h"
#include "ui/frmEditor.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {


// The hourglass for the length of a command, back to normal on every way out.
class WaitCursor
{
public:
    // Each object pushes one override cursor and pops it in its destructor, so nested uses balance
    // and early returns still restore the pointer.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// Bold text at one and a half times the label's default size, used as each page's title.
QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Returns empty text when no account has that id, which MailingCommands receives as the type.
QString accountTypeOf(int accountId)
{
    const auto account = GetAccountById(accountId);
    return account ? account->AccountType : QString();
}

} // namespace

// Selector tabs 1 and 2 map to stack pages 0 and 1, and tabs 3 and 4 are hidden. Both pages are
// built here, and each adds its own menus to the menu bar; showPage then shows only the menus of
// the current page.
DlgFUManager::DlgFUManager(QWidget *parent)
    : QMainWindow(parent), m_selector(new KSTTabControl(this)), m_pages(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("DlgFUManager"));
    // Closing deletes the window, and the destructor then restores any wait cursor still pending.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *centre = new QWidget(this);
    auto *layout = new QVBoxLayout(centre);
    m_selector->setObjectName(QStringLiteral("pageSelector"));
    m_selector->setButtonLabel(1, QStringLiteral("Follow-Up"));
    m_selector->setButtonLabel(2, QStringLiteral("Sent Items"));
    m_selector->setButtonVisible(3, false);
    m_selector->setButtonVisible(4, false);
    auto *selectorRow = new QHBoxLayout;
    selectorRow->addWidget(m_selector);
    selectorRow->addStretch(1);
    layout->addLayout(selectorRow);
    layout->addWidget(m_pages, 1);
    setCentralWidget(centre);

    auto *followUpPage = new QWidget(m_pages);
    auto *sentPage = new QWidget(m_pages);
    m_pages->addWidget(followUpPage);
    m_pages->addWidget(sentPage);
    buildFollowUpPage(followUpPage);
    buildSentItemsPage(sentPage);

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&Table of Contents..."), this, [] { ShowHelpTopic(QStringLiteral("index")); });
    // Reads m_helpTopic when clicked, so the topic follows whichever page showPage last chose.
    help->addAction(QStringLiteral("&Help..."), this, [this] { ShowHelpTopic(m_helpTopic); });

    // Any index other than 2 shows the follow-up page.
    connect(m_selector, &KSTTabControl::Change, this, [this](int index) {
        showPage(index == 2 ? Page::SentItems : Page::FollowUp);
    });
    resize(760, 480);
}

DlgFUManager::~DlgFUManager()
{
    // A cancel request that never got an answer would otherwise leave the hourglass up after the
    // window is gone.
    endWait();
}

// Registers an action by object name in m_commands, which later lookups by name depend on. A null
// handler leaves the connecting to the caller, as the commands that take arguments need lambdas. A
// repeated name replaces the earlier map entry.
QAction *DlgFUManager::addCommand(QMenu *menu, const QString &name, const QString &caption, void (DlgFUManager::*handler)())
{
    auto *action = new QAction(caption, this);
    action->setObjectName(name);
    if (handler)
        connect(action, &QAction::triggered, this, handler);
    menu->addAction(action);
    m_commands.insert(name, action);
    return action;
}

// With a command, the button triggers it and copies its enabled state and status tip on every
// change. Without one, the caller must connect clicked itself. The button is kept in m_buttons by
// name.
QToolButton *DlgFUManager::addButton(QWidget *bar, const QString &name, const QString &caption, QAction *command)
{
    auto *button = new QToolButton(bar);
    button->setObjectName(name);
    button->setText(caption);
    button->setAutoRaise(true);
    bar->layout()->addWidget(button);
    if (command) {
        connect(button, &QToolButton::clicked, command, &QAction::trigger);
        connect(command, &QAction::changed, button, [button, command] {
            button->setEnabled(command->isEnabled());
            button->setToolTip(command->statusTip());
        });
        // changed fires only on later changes, so the current state is copied once here.
        button->setEnabled(command->isEnabled());
    }
    m_buttons.insert(name, button);
    return button;
}

void DlgFUManager::buildFollowUpPage(QWidget *page)
{
    // The menus of this page are hidden by showPage while the sent-items page is shown.
    m_followUpMenu = menuBar()->addMenu(QStringLiteral("&Follow-Up Responses"));
    addCommand(m_followUpMenu, QStringLiteral("NewResponse"), QStringLiteral("&Create New Follow-Up Response..."), &DlgFUManager::newFollowUp);
    addCommand(m_followUpMenu, QStringLiteral("MoveUp"), QStringLiteral("Move &Up"), nullptr);
    connect(m_commands.value(QStringLiteral("MoveUp")), &QAction::triggered, this, [this] { move(-1); });
    addCommand(m_followUpMenu, QStringLiteral("MoveDown"), QStringLiteral("Move &Down"), nullptr);
    connect(m_commands.value(QStringLiteral("MoveDown")), &QAction::triggered, this, [this] { move(+1); });
    addCommand(m_followUpMenu, QStringLiteral("DeleteResponse"), QStringLiteral("De&lete Response"), &DlgFUManager::deleteFollowUp)
        ->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    // Both report commands start disabled, and followUpSelected turns them on for a selected
    // message.
    m_followUpReports = menuBar()->addMenu(QStringLiteral("&Reports"));
    addCommand(m_followUpReports, QStringLiteral("FollowUpReport"), QStringLiteral("&Delivery Report..."), nullptr)->setEnabled(false);
    connect(m_commands.value(QStringLiteral("FollowUpReport")), &QAction::triggered, this, [this] { report(false, false); });
    addCommand(m_followUpReports, QStringLiteral("FollowUpClickView"), QStringLiteral("Click/View S&tatistics"), nullptr)->setEnabled(false);
    connect(m_commands.value(QStringLiteral("FollowUpClickView")), &QAction::triggered, this, [this] { report(false, true); });

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(heading(QStringLiteral("Setup Follow-up Auto Responses"), page));
    auto *intro = new QLabel(QStringLiteral("Here is your list of follow-up messages that will be sent to each new contact that you add to this campaign."), page);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto *bar = new QWidget(page);
    bar->setLayout(new QHBoxLayout);
    bar->layout()->setContentsMargins(0, 0, 0, 0);
    addButton(bar, QStringLiteral("buttonNewResponse"), QStringLiteral("New Response..."), m_commands.value(QStringLiteral("NewResponse")));
    addButton(bar, QStringLiteral("buttonMoveUp"), QStringLiteral("Move Up"), m_commands.value(QStringLiteral("MoveUp")));
    addButton(bar, QStringLiteral("buttonMoveDown"), QStringLiteral("Move Down"), m_commands.value(QStringLiteral("MoveDown")));
    addButton(bar, QStringLiteral("buttonDeleteResponse"), QStringLiteral("Delete"), m_commands.value(QStringLiteral("DeleteResponse")));
    addButton(bar, QStringLiteral("buttonFollowUpReport"), QStringLiteral("Delivery Report..."), m_commands.value(QStringLiteral("FollowUpReport")));
    addButton(bar, QStringLiteral("buttonFollowUpClickView"), QStringLiteral("Click/View Statistics..."), m_commands.value(QStringLiteral("FollowUpClickView")));
    static_cast<QHBoxLayout *>(bar->layout())->addStretch(1);
    layout->addWidget(bar);

    m_followUps = new QTreeWidget(page);
    m_followUps->setObjectName(QStringLiteral("followUpList"));
    m_followUps->setRootIsDecorated(false);
    m_followUps->setAlternatingRowColors(true);
    m_followUps->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Name"), QStringLiteral("Interval"), QStringLiteral("Delay")});
    m_followUps->setColumnWidth(0, 40);
    m_followUps->setColumnWidth(1, 300);
    m_followUps->setColumnWidth(2, 80);
    // Right-click pops up the same Follow-Up Responses menu, so its enabled states apply there
    // too.
    m_followUps->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_followUps, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { m_followUpMenu->popup(m_followUps->viewport()->mapToGlobal(at)); });
    connect(m_followUps, &QTreeWidget::itemSelectionChanged, this, &DlgFUManager::followUpSelected);
    connect(m_followUps, &QTreeWidget::itemDoubleClicked, this, &DlgFUManager::editFollowUp);
    layout->addWidget(m_followUps, 1);

    m_repeat = new QCheckBox(QStringLiteral("After sending the final follow-up message. restart the sequence with the first message again"), page);
    m_repeat->setObjectName(QStringLiteral("repeatSequence"));
    // Connected to clicked, not toggled, so the setChecked in fillFollowUps does not write back. A
    // user click is saved to the campaign at once.
    connect(m_repeat, &QCheckBox::clicked, this, [this](bool checked) {
        if (!m_campaign)
            return;
        m_campaign->RepeatFUSequence = checked;
        m_campaign->SaveToAccess();
    });
    layout->addWidget(m_repeat);
}

void DlgFUManager::buildSentItemsPage(QWidget *page)
{
    m_messagesMenu = menuBar()->addMenu(QStringLiteral("&Messages"));
    addCommand(m_messagesMenu, QStringLiteral("CreateMessage"), QStringLiteral("&Create Message..."), &DlgFUManager::createMessage);
    // This runs deliveryCommand, which decides what to do from the action's current caption.
    addCommand(m_messagesMenu, QStringLiteral("CancelDelivery"), QStringLiteral("C&ancel Delivery"), &DlgFUManager::deliveryCommand);
    addCommand(m_messagesMenu, QStringLiteral("DeleteMessage"), QStringLiteral("D&elete Message"), &DlgFUManager::deleteMailing)
        ->setShortcut(QKeySequence::Delete);
    m_mailingReports = menuBar()->addMenu(QStringLiteral("&Reports"));
    addCommand(m_mailingReports, QStringLiteral("MailingReport"), QStringLiteral("&Delivery Report..."), nullptr)->setEnabled(false);
    connect(m_commands.value(QStringLiteral("MailingReport")), &QAction::triggered, this, [this] { report(true, false); });
    addCommand(m_mailingReports, QStringLiteral("MailingClickView"), QStringLiteral("&Click/View Statistics..."), nullptr)->setEnabled(false);
    connect(m_commands.value(QStringLiteral("MailingClickView")), &QAction::triggered, this, [this] { report(true, true); });

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(heading(QStringLiteral("Sent Items and Reports"), page));
    auto *intro = new QLabel(QStringLiteral("Here is your list of all messages that you have broadcasted to the recipients of this campaign."), page);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto *bar = new QWidget(page);
    bar->setLayout(new QHBoxLayout);
    bar->layout()->setContentsMargins(0, 0, 0, 0);
    addButton(bar, QStringLiteral("buttonCreateMessage"), QStringLiteral("Create Message..."), m_commands.value(QStringLiteral("CreateMessage")));
    // Cancel and Continue have no command, so mailingSelected sets their state by hand. Both run
    // deliveryCommand, which acts on the CancelDelivery menu caption, not on which button was
    // pressed.
    QToolButton *cancel = addButton(bar, QStringLiteral("buttonCancelDelivery"), QStringLiteral("Cancel Delivery"), nullptr);
    connect(cancel, &QToolButton::clicked, this, &DlgFUManager::deliveryCommand);
    QToolButton *resume = addButton(bar, QStringLiteral("buttonContinue"), QStringLiteral("Continue Delivery"), nullptr);
    connect(resume, &QToolButton::clicked, this, &DlgFUManager::deliveryCommand);
    resume->hide();
    addButton(bar, QStringLiteral("buttonDeleteMessage"), QStringLiteral("Delete"), m_commands.value(QStringLiteral("DeleteMessage")));
    addButton(bar, QStringLiteral("buttonMailingReport"), QStringLiteral("Delivery Report..."), m_commands.value(QStringLiteral("MailingReport")));
    addButton(bar, QStringLiteral("buttonMailingClickView"), QStringLiteral("Click/View Statistics..."), m_commands.value(QStringLiteral("MailingClickView")));
    static_cast<QHBoxLayout *>(bar->layout())->addStretch(1);
    layout->addWidget(bar);

    m_mailings = new QTreeWidget(page);
    m_mailings->setObjectName(QStringLiteral("mailingList"));
    m_mailings->setRootIsDecorated(false);
    m_mailings->setAlternatingRowColors(true);
    m_mailings->setHeaderLabels({QStringLiteral("Subject"), QStringLiteral("Status"), QStringLiteral("Delivery Date")});
    m_mailings->setColumnWidth(0, 300);
    m_mailings->setColumnWidth(1, 200);
    m_mailings->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_mailings, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { m_messagesMenu->popup(m_mailings->viewport()->mapToGlobal(at)); });
    connect(m_mailings, &QTreeWidget::itemSelectionChanged, this, &DlgFUManager::mailingSelected);
    // Double-click opens a separate editor window that deletes itself on close. Each stored
    // mailing refills the list.
    connect(m_mailings, &QTreeWidget::itemDoubleClicked, this, [this] {
        const auto mailing = selectedMailing();
        if (!mailing) {
            ShowMessage(QStringLiteral("Please select a message first."), PromptIcon::Information);
            return;
        }
        auto *editor = new frmEditor(this);
        editor->setWindowFlag(Qt::Window);
        editor->setAttribute(Qt::WA_DeleteOnClose);
        connect(editor, &frmEditor::MailingStored, this, &DlgFUManager::fillMailings);
        editor->EditMailing(m_campaign, mailing);
        editor->show();
    });
    layout->addWidget(m_mailings, 1);
}

// Either entry point replaces the campaign and refills the chosen page. The window is shown
// without blocking the caller.
void DlgFUManager::EditFollowUpMessages(std::shared_ptr<FollowUpList> campaign)
{
    m_campaign = std::move(campaign);
    showPage(Page::FollowUp);
    show();
}

void DlgFUManager::EditMailings(std::shared_ptr<FollowUpList> campaign)
{
    m_campaign = std::move(campaign);
    showPage(Page::SentItems);
    show();
}

// The one place that switches pages: the stack index, the selector tab, the visible menus, the
// help topic and the title all follow page. The page's list is then refilled from the campaign,
// and the title gets an empty name while there is no campaign.
void DlgFUManager::showPage(Page page)
{
    m_page = page;
    const bool followUp = page == Page::FollowUp;
    m_pages->setCurrentIndex(followUp ? 0 : 1);
    m_selector->SelectTab(followUp ? 1 : 2);
    m_followUpMenu->menuAction()->setVisible(followUp);
    m_followUpReports->menuAction()->setVisible(followUp);
    m_messagesMenu->menuAction()->setVisible(!followUp);
    m_mailingReports->menuAction()->setVisible(!followUp);
    m_helpTopic = followUp ? QStringLiteral("followupautoresponder") : QStringLiteral("recentmailings");
    const QString name = m_campaign ? m_campaign->ListName : QString();
    setWindowTitle(kProductName + (followUp ? QStringLiteral(" - Setup Follow-up Auto Responses for ") : QStringLiteral(" - View Sent Items and Reports for ")) + name);
    if (followUp)
        fillFollowUps();
    else
        fillMailings();
}

// The list's first column holds the renumbered position text that selectedFollowUp later matches.
// The repeat box is set here without saving, since only a click saves it.
void DlgFUManager::fillFollowUps()
{
    m_followUps->clear();
    if (!m_campaign)
        return;
    m_repeat->setChecked(m_campaign->RepeatFUSequence);
    for (const auto &message : RenumberFollowUps(*m_campaign, true)) {
        auto *item = new QTreeWidgetItem(m_followUps, {FollowUpPositionText(message->Position), message->MsgName,
                                                       QString::number(message->MsgInterval), WeekdayDelayLabel(message->WeekdayDelay)});
        // The stored key is FU plus the message ID, the same form newFollowUp uses when adding to
        // mCol.
        item->setData(0, Qt::UserRole, QStringLiteral("FU") + QString::number(message->ID));
    }
    // Command states are refreshed after every refill, including the return with no campaign left
    // above it.
    followUpSelected();
}

void DlgFUManager::followUpSelected()
{
    const auto message = selectedFollowUp();
    // Moving and deleting need a non-empty list and a selected message. The delivery report needs
    // a log reference, and click/view needs a tracking marker in the body. New Response needs only
    // a campaign.
    const bool any = m_followUps->topLevelItemCount() > 0;
    for (const char *name : {"MoveUp", "MoveDown", "DeleteResponse"})
        m_commands.value(QString::fromLatin1(name))->setEnabled(any && message);
    m_commands.value(QStringLiteral("FollowUpReport"))->setEnabled(message && !message->TMKLogfileID.isEmpty());
    m_commands.value(QStringLiteral("FollowUpClickView"))->setEnabled(message && HasTrackingMarker(message->MsgBody));
    QAction *edit = m_commands.value(QStringLiteral("NewResponse"));
    edit->setEnabled(m_campaign != nullptr);
}

// Finds the message by matching the row's position text against each message's rendered position,
// not by the stored key. If two messages render the same text, the first in the campaign wins.
// Returns null when there is no current row, the row is not selected, or no campaign is set.
std::shared_ptr<FollowUpMail> DlgFUManager::selectedFollowUp() const
{
    QTreeWidgetItem *item = m_followUps->currentItem();
    if (!item || !m_campaign || !item->isSelected())
        return nullptr;
    const QString position = item->text(0);
    for (qsizetype i = 0; i < m_campaign->Count(); ++i)
        if (const auto message = m_campaign->item(i); message && FollowUpPositionText(message->Position) == position)
            return message;
    return nullptr;
}

// An empty or cancelled name does nothing. The message is added to the campaign only after its
// save succeeds, under the same FU key that the list uses.
void DlgFUManager::newFollowUp()
{
    if (!m_campaign)
        return;
    const std::optional<QString> name =
        Prompts().input({QStringLiteral("Please enter a name for the new follow-up message:"), kProgramTitle, QString()});
    if (!name || name->isEmpty())
        return;
    // The message editor for follow-up messages is not part of this version yet: the
    // message is made with its defaults and edited once the editor can take it.
    const auto message = NewFollowUpMessage(*m_campaign, *name);
    if (!message->SaveToAccess())
        return;
    m_campaign->mCol.Add(message, QStringLiteral("FU") + QString::number(message->ID));
    fillFollowUps();
}

void DlgFUManager::editFollowUp()
{
    const auto message = selectedFollowUp();
    if (!message || !m_campaign)
        return;
    // The editor runs here as a local dialog, and the list is refilled only when EditFollowUpMail
    // reports a change.
    frmEditor editor(this);
    if (editor.EditFollowUpMail(m_campaign, message))
        fillFollowUps();
}

// A direction of -1 moves up and +1 moves down. The refill replaces every row, so the moved
// message's row is found again by its position as read after MoveFollowUp, then made current and
// selected.
void DlgFUManager::move(int direction)
{
    const auto message = selectedFollowUp();
    if (!message || !m_campaign)
        return;
    if (!MoveFollowUp(*m_campaign, *message, direction, true))
        return;
    fillFollowUps();
    const QString wanted = FollowUpPositionText(message->Position);
    for (int i = 0; i < m_followUps->topLevelItemCount(); ++i)
        if (m_followUps->topLevelItem(i)->text(0) == wanted) {
            m_followUps->setCurrentItem(m_followUps->topLevelItem(i));
            m_followUps->topLevelItem(i)->setSelected(true);
        }
}

// Deletes the stored message and drops it from mCol by pointer identity. Only its row is then
// removed, without a refill, so the other positions stay as shown until the next fill.
void DlgFUManager::deleteFollowUp()
{
    const auto message = selectedFollowUp();
    QTreeWidgetItem *item = m_followUps->currentItem();
    if (!message || !item)
        return;
    if (ShowMessage(QStringLiteral("Are you sure you want to delete the follow-up message '") + item->text(0) + QStringLiteral("' ?"),
                    PromptIcon::Question, PromptButtons::YesNo)
        != PromptAnswer::Yes)
        return;
    message->Delete();
    for (qsizetype i = 0; i < m_campaign->Count(); ++i)
        if (m_campaign->item(i) == message) {
            m_campaign->mCol.Remove(i);
            break;
        }
    delete item;
    followUpSelected();
}

// A mailing's status changes in other processes too ("orbelle send", the automatic
// tasks): the page shows what the configuration holds now.
void DlgFUManager::refreshMailingStates()
{
    TableDatabase database;
    // A non-zero result from Open or OpenRecordset counts as failure, and the in-memory mailings
    // then keep their values.
    if (!m_campaign || database.Open(ConfigurationSetting(), ConfigOpenOptions()))
        return;
    Recordset rows;
    if (database.OpenRecordset(QStringLiteral("SELECT [ID], [Status], [DeliveryDate], [DeliveryTime], [TMKLogfile] FROM [Mailings] WHERE [Owner] = ")
                                   + QString::number(m_campaign->Identifier),
                               rows, true))
        return;
    // Mailings are indexed by ID so each row finds its mailing at once. Rows whose ID is not
    // loaded are skipped, and loaded mailings without a row keep their values.
    QHash<int, std::shared_ptr<KSTMailing>> byId;
    for (qsizetype i = 0; i < m_campaign->mMailings.Count(); ++i)
        if (const auto mailing = m_campaign->mMailings.item(i))
            byId.insert(mailing->ID, mailing);
    for (; !rows.IsEOF(); (void)rows.MoveNext()) {  // EOF is tested first: the step cannot fail
        const auto mailing = byId.value(rows.Value(0).value.toInt());
        if (!mailing)
            continue;
        mailing->Status = rows.Value(1).value.toString();
        mailing->deliveryDate = rows.Value(2).value.toString();
        mailing->deliveryTime = rows.Value(3).value.toString();
        mailing->TMKLogfile = rows.Value(4).value.toString();
    }
}

// Statuses are read from the configuration before the rows are built. Each row's hidden data is
// the collection key, which selectedMailing and deleteMailing use.
void DlgFUManager::fillMailings()
{
    m_mailings->clear();
    if (!m_campaign)
        return;
    refreshMailingStates();
    for (qsizetype i = 0; i < m_campaign->mMailings.Count(); ++i) {
        const auto mailing = m_campaign->mMailings.item(i);
        if (!mailing)
            continue;
        // Date and time are joined by a space and trimmed, so a missing time shows only the date
        // and both missing show nothing.
        auto *item = new QTreeWidgetItem(m_mailings, {mailing->MsgSubject, mailing->Status,
                                                      (mailing->deliveryDate + QLatin1Char(' ') + mailing->deliveryTime).trimmed()});
        item->setData(0, Qt::UserRole, m_campaign->mMailings.KeyAt(i));
    }
    mailingSelected();
}

std::shared_ptr<KSTMailing> DlgFUManager::selectedMailing() const
{
    QTreeWidgetItem *item = m_mailings->currentItem();
    if (!item || !m_campaign || !item->isSelected())
        return nullptr;
    // Looks up by the collection key stored in the row, not by row index.
    return m_campaign->mMailings.item(item->data(0, Qt::UserRole).toString());
}

// With nothing selected, everything is disabled, Continue is hidden, and the menu caption goes
// back to Cancel Delivery, which deliveryCommand reads. Otherwise MailingCommands decides every
// caption and state from the status, the account type and whether the body has a tracking marker.
void DlgFUManager::mailingSelected()
{
    QAction *menu = m_commands.value(QStringLiteral("CancelDelivery"));
    QToolButton *cancel = m_buttons.value(QStringLiteral("buttonCancelDelivery"));
    QToolButton *resume = m_buttons.value(QStringLiteral("buttonContinue"));
    const auto mailing = selectedMailing();
    m_commands.value(QStringLiteral("DeleteMessage"))->setEnabled(mailing != nullptr);
    if (!mailing) {
        m_commands.value(QStringLiteral("MailingReport"))->setEnabled(false);
        m_commands.value(QStringLiteral("MailingClickView"))->setEnabled(false);
        menu->setEnabled(false);
        menu->setText(QStringLiteral("C&ancel Delivery"));
        cancel->setEnabled(false);
        cancel->show();
        resume->hide();
        return;
    }
    const MailingCommandState state = MailingCommands(mailing->Status, accountTypeOf(mailing->EmailAccount), HasTrackingMarker(mailing->MsgBody));
    menu->setText(state.menuCaption);
    menu->setEnabled(state.menuEnabled);
    cancel->setVisible(state.cancelVisible);
    cancel->setEnabled(state.cancelEnabled);
    resume->setVisible(state.continueVisible);
    // The button text drops the accelerator ampersand and outer spaces, e.g. "&Continue Delivery "
    // becomes "Continue Delivery".
    resume->setText(QString(state.continueCaption).remove(QLatin1Char('&')).trimmed());
    resume->setEnabled(true);
    m_buttons.value(QStringLiteral("buttonMailingClickView"))->setVisible(state.clickViewVisible);
    m_commands.value(QStringLiteral("MailingClickView"))->setVisible(state.clickViewVisible);
    m_commands.value(QStringLiteral("MailingClickView"))->setEnabled(state.clickViewEnabled);
    m_commands.value(QStringLiteral("MailingReport"))->setEnabled(state.reportEnabled);
}

// Takes the account, log reference and body from the selected mailing or follow-up message, then
// asks ClickViewTarget or DeliveryReportTarget. A non-empty message is shown in place of opening
// anything, and nothing happens when neither a message nor a valid, non-empty URL comes back.
void DlgFUManager::report(bool mailingPage, bool clickView)
{
    int accountId = 0;
    QString logReference, body;
    if (mailingPage) {
        const auto mailing = selectedMailing();
        if (!mailing)
            return;
        accountId = mailing->EmailAccount;
        logReference = mailing->TMKLogfile;
        body = mailing->MsgBody;
    } else {
        const auto message = selectedFollowUp();
        if (!message)
            return;
        accountId = message->EmailAccount;
        logReference = message->TMKLogfileID;
        body = message->MsgBody;
    }
    const auto account = GetAccountById(accountId);
    const ReportTarget target = clickView ? ClickViewTarget(account.get(), logReference, body)
                                          : DeliveryReportTarget(account.get(), logReference);
    if (!target.message.isEmpty())
        ShowMessage(target.message, PromptIcon::Information);
    else if (target.url.isValid() && !target.url.isEmpty())
        // The service issues a signed address of the report; without one, the login page.
        OpenDeliveryReport(*account, logReference, this, m_openUrl);
}

// The three checks run in order, so only the first missing setting is reported. The editor opens
// as a separate window that deletes itself on close.
void DlgFUManager::createMessage()
{
    if (!m_campaign)
        return;
    if (m_campaign->FollowUpAddress.isEmpty()) {
        ShowMessage(QStringLiteral("Please select the field that contains the email address before sending a mailing."));
        return;
    }
    if (m_campaign->DatabaseFile.isEmpty()) {
        ShowMessage(QStringLiteral("You have not selected a data source. Please select a data source before sending a mailing."));
        return;
    }
    if (m_campaign->DatabaseTable.isEmpty()) {
        ShowMessage(QStringLiteral("You have not selected a database table. Please choose a database table before sending a mailing."));
        return;
    }
    auto *editor = new frmEditor(this);
    editor->setWindowFlag(Qt::Window);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->CreateMailing(m_campaign);
    editor->show();
}

// The command is read from the CancelDelivery menu caption that mailingSelected set, so the two
// must stay in step. Anything other than CancelJob starts the delivery engine, passing whether to
// continue. The list is refilled now and again when the engine object is destroyed.
void DlgFUManager::deliveryCommand()
{
    const auto mailing = selectedMailing();
    if (!mailing || !m_campaign)
        return;
    const DeliveryCommand command = DeliveryCommandFor(m_commands.value(QStringLiteral("CancelDelivery"))->text());
    if (command != DeliveryCommand::CancelJob) {
        auto *engine = new frmEmailDelivery(this);
        connect(engine, &frmEmailDelivery::destroyed, this, &DlgFUManager::fillMailings);
        engine->DeliverMailing(mailing, m_campaign, command == DeliveryCommand::Continue);
        fillMailings();
        return;
    }
    const auto account = GetAccountById(mailing->EmailAccount);
    // Only an account of the service type can cancel. Any other account, or a missing one, returns
    // without a message.
    if (!account || account->AccountType != kServiceAccountType)
        return;
    if (ShowMessage(QStringLiteral("Do you really want to cancel the mailing ") + mailing->TMKLogfile + QStringLiteral(" ?"),
                    PromptIcon::Question, PromptButtons::YesNo)
        != PromptAnswer::Yes)
        return;
    // The flag keeps to one override cursor per pending request, so repeated cancels do not stack
    // cursors that endWait would pop only once.
    if (!m_waiting) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_waiting = true;
    }
    // Made once and reused for later requests. Each of its three signals ends the wait.
    if (!m_client) {
        m_client = new frmTidemark(this);
        connect(m_client, &frmTidemark::Status, this, &DlgFUManager::serviceStatus);
        connect(m_client, &frmTidemark::Finished, this, &DlgFUManager::serviceFinished);
        connect(m_client, &frmTidemark::Cancel, this, &DlgFUManager::endWait);
    }
    // The account's known server first, as the delivery engine does.
    if (!account->ServerToUse.isEmpty() && m_client->GetServerToUse().isEmpty())
        m_client->SetServerToUse(account->ServerToUse);
    // The mailing's log reference is sent both as the log file and as the job ID.
    SVXMLCommand cancel;
    cancel.Command = ServiceVerbText(ServiceVerb::CancelJob);
    cancel.UserName = account->User;
    cancel.Password = account->Password;
    cancel.UserEmailAddress = account->EmailAddress;
    cancel.Logfile = mailing->TMKLogfile;
    cancel.JobID = mailing->TMKLogfile;
    m_client->SubmitCommand(cancel, false);
}

// Status, Finished and Cancel may each end the exchange: the pointer is restored once.
void DlgFUManager::endWait()
{
    if (m_waiting) {
        m_waiting = false;
        QApplication::restoreOverrideCursor();
    }
}

// Any status ends the wait. Nothing is shown when no mailing is selected or the transmission
// succeeded; other states show a message.
void DlgFUManager::serviceStatus(const QString &text)
{
    endWait();
    if (!selectedMailing() || ClientStatusFromText(text) == ClientStatus::TransmissionSuccessful)
        return;
    if (ClientStatusFromText(text) == ClientStatus::ReportRetrievalFailed)
        ShowMessage(QStringLiteral("Report retrieval failed, most likely, your mailings has not been delivered yet. Please check again in a few minutes."),
                    PromptIcon::Information);
    else
        ShowMessage(QStringLiteral("Error: ") + text);
}

// Acts only while the sent-items page is showing, a mailing is selected and the client exists. A
// cancelled job is saved with the canceled status, and its row is updated in place without a
// refill.
void DlgFUManager::serviceFinished()
{
    endWait();
    const auto mailing = selectedMailing();
    if (m_page != Page::SentItems || !mailing || !m_client)
        return;
    const SVXMLResponse response = m_client->GetResponse();
    const ServiceAnswer answer = ServiceAnswerFromText(response.ResponseString);
    if (answer == ServiceAnswer::JobCanceled) {
        ShowMessage(QStringLiteral("The job ") + mailing->TMKLogfile + QStringLiteral(" has been canceled, delivery has been suspended."),
                    PromptIcon::Information);
        mailing->Status = kStatusJobCanceled;
        mailing->SaveToAccess();
        if (QTreeWidgetItem *item = m_mailings->currentItem())
            item->setText(1, kStatusJobCanceled);
        mailingSelected();
    } else if (answer == ServiceAnswer::Failed) {
        ShowMessage(QStringLiteral("Operation failed: ") + response.MessageToUser);
    }
}

// Asks first, then looks up the selection. After the stored record is deleted, the row's key
// removes the mailing from mMailings, and WaitCursor restores the pointer on each exit.
void DlgFUManager::deleteMailing()
{
    if (ShowMessage(QStringLiteral("Do you really want to delete the mailing?"), PromptIcon::Question, PromptButtons::YesNo) != PromptAnswer::Yes)
        return;
    const auto mailing = selectedMailing();
    QTreeWidgetItem *item = m_mailings->currentItem();
    if (!mailing || !item || item->text(0).isNull())
        return;
    WaitCursor wait;
    mailing->Delete();
    m_campaign->mMailings.Remove(item->data(0, Qt::UserRole).toString());
    delete item;
    mailingSelected();
}
