/*
 * Builds the dialogs for email accounts and the window that manages them. DlgPopAccount edits an
 * incoming-mail account: name, address, server and login, then protocol, security, port, CA file
 * and folder, with a link that imports settings from a mail program. EditAccountSettings opens the
 * dialog for the account's type on a copy, and copies the edited fields back and saves only when
 * that dialog is accepted. frmManageEmailAccounts lists the accounts by key and runs adding,
 * changing, removing and setting the default through these dialogs, rebuilding the list after each
 * change.
 */
#include "ui/AccountDialogs.h"

#include "core/Help.h"
#include "core/Prompts.h"
#include "core/Settings.h"
#include "inbox/Pop3Mailbox.h"
#include "core/AddressParts.h"
#include "ui/DlgImportAccountSettings.h"
#include "ui/DlgOutlookOptions.h"
#include "ui/DlgSkyvernSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QSpinBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// QDialog::accept is virtual, so a dialog that overrides accept, such as DlgPopAccount, gets its
// own check when OK is pressed.
QDialogButtonBox *okCancelButtons(QDialog *dialog)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

QLineEdit *passwordEdit(const QString &text)
{
    auto *edit = new QLineEdit(text);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

} // namespace

DlgPopAccount::DlgPopAccount(const KSTEmailAccount &account, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Orbelle - Configure your POP3 Account"));
    // The account's first fields go through PopAccountForm; the mail connection fields are read
    // straight from the account below.
    const PopAccountForm form = PopAccountForm::FromAccount(account);
    auto *layout = new QFormLayout(this);
    m_name = new QLineEdit(form.name);
    m_address = new QLineEdit(form.address);
    m_popServer = new QLineEdit(form.popServer);
    m_user = new QLineEdit(form.user);
    m_password = passwordEdit(form.password);
    m_addressLabel = new QLabel(QStringLiteral("Email Address:"));
    m_popServerLabel = new QLabel(QStringLiteral("Incoming Emails (POP3):"));
    m_leaveOnServer = new QCheckBox(QStringLiteral("Leave incoming messages on server"));
    m_leaveOnServer->setChecked(form.leaveMessagesOnServer);
    layout->addRow(QStringLiteral("Your Name:"), m_name);
    layout->addRow(m_addressLabel, m_address);
    layout->addRow(m_popServerLabel, m_popServer);
    layout->addRow(QStringLiteral("User Name:"), m_user);
    layout->addRow(QStringLiteral("Password:"), m_password);
    layout->addRow(m_leaveOnServer);

    // How the mailbox is reached. Plain text only by explicit choice, and then said so.
    m_protocol = new QComboBox;
    m_protocol->addItem(QStringLiteral("POP3"), kMailProtocolPop3);
    m_protocol->addItem(QStringLiteral("IMAP"), kMailProtocolImap);
    // Item index 1 means IMAP throughout this dialog; the stored protocol is trimmed and compared
    // without case, and anything else selects POP3.
    m_protocol->setCurrentIndex(account.MailProtocol.trimmed().compare(kMailProtocolImap, Qt::CaseInsensitive) == 0 ? 1 : 0);
    m_security = new QComboBox;
    m_security->addItem(QStringLiteral("STARTTLS"), kMailSecurityStartTls);
    m_security->addItem(QStringLiteral("TLS (implicit)"), kMailSecurityTls);
    m_security->addItem(QStringLiteral("None (plain text)"), kMailSecurityNone);
    // The security starts at StartTls before parsing, and the combo indexes follow the order the
    // items were added: 0 STARTTLS, 1 implicit TLS, 2 none.
    MailSecurity security = MailSecurity::StartTls;
    ParseMailSecurity(account.MailSecurity, security);
    m_security->setCurrentIndex(security == MailSecurity::ImplicitTls ? 1 : security == MailSecurity::None ? 2 : 0);
    m_port = new QSpinBox;
    m_port->setRange(1, 65535);
    // The spin box limits the port to 1-65535, whatever EffectiveMailPort gives.
    m_port->setValue(EffectiveMailPort(account.PortPOP, m_protocol->currentIndex() == 1, security));
    m_caFile = new QLineEdit(account.MailCAFile);
    m_caFile->setPlaceholderText(QStringLiteral("the system's certificates"));
    auto *browse = new QPushButton(QStringLiteral("Browse..."));
    auto *caRow = new QHBoxLayout;
    caRow->addWidget(m_caFile, 1);
    caRow->addWidget(browse);
    m_folder = new QLineEdit(account.MailFolder);
    m_folder->setPlaceholderText(QStringLiteral("INBOX"));
    m_plainWarning = new QLabel(QStringLiteral("Warning: without a secure connection your password and your mail cross "
                                               "the network as plain text."));
    m_plainWarning->setObjectName(QStringLiteral("plainTextWarning"));
    m_plainWarning->setWordWrap(true);
    m_plainWarning->setStyleSheet(QStringLiteral("color: #a00"));
    layout->addRow(QStringLiteral("Protocol:"), m_protocol);
    layout->addRow(QStringLiteral("Security:"), m_security);
    layout->addRow(m_plainWarning);
    layout->addRow(QStringLiteral("Port:"), m_port);
    layout->addRow(QStringLiteral("CA File:"), caRow);
    layout->addRow(QStringLiteral("IMAP Folder:"), m_folder);
    // Takes an account of a mail program on this computer into the fields; no password.
    auto *retrieve = new QLabel(QStringLiteral("<a href=\"#\">Retrieve settings from your email client</a>"));
    retrieve->setObjectName(QStringLiteral("lblRetrieveSettings"));
    connect(retrieve, &QLabel::linkActivated, this, [this] {
        KSTEmailAccount current;
        // The current form is written into a blank account, so the import dialog starts from what
        // is typed now rather than what is saved.
        this->form().ApplyTo(current);
        DlgImportAccountSettings import(QString(), this);
        if (import.exec() != QDialog::Accepted || !import.GetResult())
            return;
        const KSTEmailAccount taken = import.ApplyTo(current);
        // The name and address are split out of the imported address; the server, user and
        // protocol are taken only when incoming settings were imported, and the password field is
        // then emptied.
        m_name->setText(GetNamePartOrEmpty(taken.EmailAddress));
        m_address->setText(GetAddressPart(taken.EmailAddress));
        if (import.RetrieveIncoming()) {
            m_popServer->setText(taken.POPServer);
            m_user->setText(taken.POPUser);
            m_password->clear();
            m_protocol->setCurrentIndex(taken.MailProtocol == kMailProtocolImap ? 1 : 0);
        }
    });
    layout->addRow(retrieve);
    layout->addRow(okCancelButtons(this));

    // The port follows the protocol and security while it is one of their standard ports.
    int previousStandard = StandardMailPort(m_protocol->currentIndex() == 1, security);
    // mutable lets the lambda keep the last standard port between calls. A port equal to the old
    // standard moves to the new one; a port typed by hand stays as it is.
    const auto follow = [this, previousStandard]() mutable {
        MailSecurity chosen = MailSecurity::StartTls;
        ParseMailSecurity(m_security->currentData().toString(), chosen);
        const int standard = StandardMailPort(m_protocol->currentIndex() == 1, chosen);
        if (m_port->value() == previousStandard)
            m_port->setValue(standard);
        previousStandard = standard;
        mailFieldsChanged();
    };
    // Connected after the initial indexes were set, so loading the account does not move the port.
    connect(m_protocol, &QComboBox::currentIndexChanged, this, follow);
    connect(m_security, &QComboBox::currentIndexChanged, this, follow);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("CA File"), m_caFile->text(),
                                                          QStringLiteral("Certificates (*.pem *.crt);;All Files (*)"));
        if (!file.isEmpty())
            m_caFile->setText(file);
    });
    // Brings the label, folder field and warning in line with the loaded values, since no change
    // signal has fired yet.
    mailFieldsChanged();
}

void DlgPopAccount::mailFieldsChanged()
{
    const bool imap = m_protocol->currentIndex() == 1;
    m_popServerLabel->setText(imap ? QStringLiteral("Incoming Emails (IMAP):") : QStringLiteral("Incoming Emails (POP3):"));
    // The folder only applies to IMAP; for POP3 it stays visible but cannot be edited.
    m_folder->setEnabled(imap);
    m_plainWarning->setVisible(m_security->currentData().toString() == kMailSecurityNone);
}

void DlgPopAccount::applyMailSettings(KSTEmailAccount &account) const
{
    // The item data, not the shown text, is stored, so the saved values are the kMail constants.
    account.MailProtocol = m_protocol->currentData().toString();
    account.MailSecurity = m_security->currentData().toString();
    account.PortPOP = m_port->value();
    account.MailCAFile = m_caFile->text().trimmed();
    // A POP3 account saves an empty folder, whatever the disabled field still shows.
    account.MailFolder = m_protocol->currentIndex() == 1 ? m_folder->text().trimmed() : QString();
}

PopAccountForm DlgPopAccount::form() const
{
    // The values are listed in the field order of PopAccountForm, so the two have to change
    // together.
    return {m_name->text(), m_address->text(), m_popServer->text(), m_user->text(), m_password->text(),
            m_leaveOnServer->isChecked()};
}

void DlgPopAccount::accept()
{
    const PopAccountForm::Field missing = form().MissingField();
    // Both labels are reset on every attempt, so only the currently missing field stays red.
    m_addressLabel->setStyleSheet(missing == PopAccountForm::Field::Address ? QStringLiteral("color: red") : QString());
    m_popServerLabel->setStyleSheet(missing == PopAccountForm::Field::PopServer ? QStringLiteral("color: red") : QString());
    if (missing != PopAccountForm::Field::None) {
        ShowMessage(PopAccountForm::MissingFieldMessage(missing), PromptIcon::Information);
        // Returning without QDialog::accept keeps the dialog open for the user to fill in the
        // field.
        return;
    }
    QDialog::accept();
}

DlgNewAccountType::DlgNewAccountType(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Orbelle - Create a new Email Account..."));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Please Select Your Account Type")));
    m_skyvern = new QRadioButton(QStringLiteral("Delivery service account (sending)"));
    m_pop = new QRadioButton(QStringLiteral("POP3 mailbox (incoming mail)"));
    m_skyvern->setChecked(true);
    layout->addWidget(m_skyvern);
    layout->addWidget(m_pop);
    layout->addWidget(okCancelButtons(this));
}

QString DlgNewAccountType::accountType() const
{
    // The sending type is checked at start, so it is returned unless the mailbox option was
    // chosen.
    return m_pop->isChecked() ? kAccountTypePop : kAccountTypeSkyvern;
}

DlgSetDefaultAccount::DlgSetDefaultAccount(const KSTEmailAccount &account, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Orbelle - Set Default Email Account"));
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(SetDefaultAccountText(account));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *group = new QGroupBox(QStringLiteral("Also use this email account to"));
    auto *options = new QVBoxLayout(group);
    m_followUps = new QCheckBox(QStringLiteral("&deliver existing follow-up auto responses in all of your campaigns"));
    m_subscriptions = new QCheckBox(QStringLiteral("receive &subscribe requests in all of your campains"));
    m_removals = new QCheckBox(QStringLiteral("receive &removal requests and NDRs in all of your campains"));
    // These options only make sense for an account that can receive mail, so they are disabled
    // otherwise.
    m_subscriptions->setEnabled(CanReceiveMail(account));
    m_removals->setEnabled(CanReceiveMail(account));
    options->addWidget(m_followUps);
    options->addWidget(m_subscriptions);
    options->addWidget(m_removals);
    layout->addWidget(group);
    layout->addWidget(okCancelButtons(this));
}

DefaultAccountUses DlgSetDefaultAccount::uses() const
{
    // A disabled box counts as false even if it is checked, so an account that cannot receive mail
    // is never given these uses.
    return {m_followUps->isChecked(), m_subscriptions->isEnabled() && m_subscriptions->isChecked(),
            m_removals->isEnabled() && m_removals->isChecked()};
}

bool EditAccountSettings(KSTEmailAccount &account, QWidget *parent)
{
    // The dialogs work on a copy, so cancelling leaves account unchanged and unsaved.
    KSTEmailAccount edited = account;
    if (account.AccountType == kAccountTypePop) {
        DlgPopAccount dialog(account, parent);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        dialog.form().ApplyTo(edited);
        dialog.applyMailSettings(edited);
    } else if (account.AccountType == kAccountTypeSkyvern) {
        DlgSkyvernSettings dialog(parent);
        dialog.DisplayAccountSettings(&account);
        if (dialog.exec() != QDialog::Accepted || !dialog.GetResult())
            return false;
        edited = dialog.RetrieveAccount();
    } else if (account.AccountType == kAccountTypeOutlook) {
        DlgOutlookOptions dialog(parent);
        dialog.DisplayAccountSettings(account);
        if (dialog.exec() != QDialog::Accepted || !dialog.GetResult())
            return false;
        edited = dialog.RetrieveAccount();
    } else {
        // An account of any other type is left unchanged and unsaved, yet reported as accepted.
        return true;
    }
    // Only the edited fields are copied back into the caller's account before it is saved.
    CopyEditedAccountFields(edited, account);
    account.SaveToAccess();
    return true;
}

frmManageEmailAccounts::frmManageEmailAccounts(CampaignCollection &campaigns, bool outlookAvailable,
                                               bool eudoraAvailable, QWidget *parent)
    : QDialog(parent), m_campaigns(campaigns), m_outlookAvailable(outlookAvailable), m_eudoraAvailable(eudoraAvailable)
{
    setWindowTitle(QStringLiteral("Manage Email Accounts"));
    resize(560, 320);
    auto *layout = new QHBoxLayout(this);
    m_list = new QTreeWidget;
    m_list->setHeaderLabels({QStringLiteral("Account"), QStringLiteral("Type")});
    m_list->setRootIsDecorated(false);
    // The name column takes the spare width and the type column keeps its own size.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(m_list, 1);
    auto *buttons = new QVBoxLayout;
    auto *add = new QPushButton(QStringLiteral("&Add Account..."));
    auto *change = new QPushButton(QStringLiteral("Ch&ange Account..."));
    m_remove = new QPushButton(QStringLiteral("&Remove Account"));
    auto *setDefault = new QPushButton(QStringLiteral("Set as &Default..."));
    auto *help = new QPushButton(QStringLiteral("&Help"));
    auto *close = new QPushButton(QStringLiteral("&Close"));
    for (QPushButton *button : {add, change, m_remove, setDefault, help})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, &frmManageEmailAccounts::addAccount);
    connect(change, &QPushButton::clicked, this, &frmManageEmailAccounts::changeAccount);
    // Double-clicking a row does the same as the change button.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &frmManageEmailAccounts::changeAccount);
    connect(m_remove, &QPushButton::clicked, this, &frmManageEmailAccounts::removeAccount);
    connect(setDefault, &QPushButton::clicked, this, &frmManageEmailAccounts::setAsDefault);
    connect(help, &QPushButton::clicked, this, [] { ShowHelpTopic(QStringLiteral("manageemailaccounts")); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this] {
        const auto account = selectedAccount();
        // Remove is enabled only for a selected account that CanRemoveAccount allows.
        m_remove->setEnabled(account && CanRemoveAccount(*account));
    });
    refresh();
}

void frmManageEmailAccounts::refresh()
{
    m_list->clear();
    for (const AccountListEntry &entry : AccountListEntries(m_outlookAvailable, m_eudoraAvailable)) {
        auto *item = new QTreeWidgetItem(m_list, {entry.name, entry.type});
        // Each row keeps the account's key, which selectedAccount uses to look the account up
        // again.
        item->setData(0, Qt::UserRole, entry.key);
    }
    // Clearing the list leaves nothing selected, so remove is disabled until a row is chosen.
    m_remove->setEnabled(false);
}

std::shared_ptr<KSTEmailAccount> frmManageEmailAccounts::selectedAccount() const
{
    const QTreeWidgetItem *item = m_list->currentItem();
    // With no current row there is no account; otherwise the stored key is looked up in
    // AllEmailAccounts.
    return item ? AllEmailAccounts().item(item->data(0, Qt::UserRole).toString()) : nullptr;
}

void frmManageEmailAccounts::addAccount()
{
    DlgNewAccountType kind(this);
    if (kind.exec() != QDialog::Accepted)
        return;
    auto account = std::make_shared<KSTEmailAccount>();
    account->AccountType = kind.accountType();
    // The new account is added only when its settings dialog is accepted; cancelling discards it.
    if (!EditAccountSettings(*account, this))
        return;
    AddAccount(account);
    refresh();
}

void frmManageEmailAccounts::changeAccount()
{
    // The list is rebuilt only when the account was actually edited.
    if (const auto account = selectedAccount(); account && EditAccountSettings(*account, this))
        refresh();
}

void frmManageEmailAccounts::removeAccount()
{
    const auto account = selectedAccount();
    // Checked again here as well as by the enabled state of the button.
    if (!account || !CanRemoveAccount(*account))
        return;
    // Nothing is removed unless the user answers Yes.
    if (ShowMessage(RemoveAccountQuestion(*account), PromptIcon::Question, PromptButtons::YesNo) != PromptAnswer::Yes)
        return;
    RemoveAccount(account);
    refresh();
}

void frmManageEmailAccounts::setAsDefault()
{
    const auto account = selectedAccount();
    if (!account)
        return;
    DlgSetDefaultAccount dialog(*account, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The chosen uses and the campaigns go to SetAsDefaultAccount, and the list is rebuilt
    // afterwards.
    SetAsDefaultAccount(account, dialog.uses(), m_campaigns);
    refresh();
}
