/*
 * Lists the accounts of two mail programs in a tree, with one root node for each list and one
 * child node for each account. The account data is kept in m_accounts. Each child node stores only
 * its list number and its index into that list, and SelectedAccount maps the current node back to
 * an account through those two values. OK is enabled only while an account node is current.
 * accept() sets m_result, and ApplyTo merges the chosen settings into the given account only after
 * that.
 */
#include "ui/DlgImportAccountSettings.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Each account node carries its list and its place in that list, so two accounts of the
// same name, in one list or in both, are never taken for each other.
constexpr int kListRole = Qt::UserRole;
// Holds the account's position within its list, counted from 0.
constexpr int kIndexRole = Qt::UserRole + 1;

} // namespace

DlgImportAccountSettings::DlgImportAccountSettings(const QString &home, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Orbelle - Retrieve Email Settings"));
    // The title bar keeps its title but shows no close or context-help button.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) & ~Qt::WindowCloseButtonHint
                   & ~Qt::WindowContextHelpButtonHint);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Select the account whose settings you want to use:")));

    m_tree = new QTreeWidget;
    m_tree->setObjectName(QStringLiteral("tvwAccounts"));
    m_tree->setHeaderLabels({QStringLiteral("Account"), QStringLiteral("Email Address")});
    m_tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_tree->setRootIsDecorated(true);
    layout->addWidget(m_tree, 1);

    m_smtpOnly = new QRadioButton(QStringLiteral("Retrieve SMTP settings only"));
    m_smtpOnly->setObjectName(QStringLiteral("optSMTP"));
    m_smtpOnly->setChecked(true);
    // The doubled ampersand shows one literal '&' instead of marking a shortcut key.
    m_smtpAndIncoming = new QRadioButton(QStringLiteral("Retrieve SMTP && POP3 settings"));
    m_smtpAndIncoming->setObjectName(QStringLiteral("optSMTPPOP3"));
    layout->addWidget(m_smtpOnly);
    layout->addWidget(m_smtpAndIncoming);

    auto *buttons = new QDialogButtonBox;
    m_ok = buttons->addButton(QStringLiteral("&Ok"), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("cmdOK"));
    m_ok->setDefault(true);
    QPushButton *cancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cmdCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // An empty home string falls back to the user's home folder.
    fill(home.isEmpty() ? QDir::homePath() : home);
    // OK on a list's own node would take over nothing but empty values.
    m_ok->setEnabled(false);
    // Root nodes carry no kListRole data. Selecting one, or having no current item, therefore
    // disables OK again.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { m_ok->setEnabled(SelectedAccount() != nullptr); });
    resize(460, 340);
}

void DlgImportAccountSettings::fill(const QString &home)
{
    // int(source.list) indexes m_accounts, which has exactly two slots. The two enum values must
    // therefore be 0 and 1, which is the range SelectedAccount checks.
    const struct {
        MailClientList list;
        const char *title;
    } lists[] = {{MailClientList::Thunderbird, "Thunderbird Accounts"}, {MailClientList::Evolution, "Evolution Accounts"}};
    for (const auto &source : lists) {
        auto *root = new QTreeWidgetItem(m_tree, {QString::fromLatin1(source.title)});
        const int list = int(source.list);
        // The accounts are read once and kept here. The tree nodes refer to them only by index.
        m_accounts[list] = ReadMailClientAccounts(source.list, home);
        for (qsizetype i = 0; i < m_accounts[list].size(); ++i) {
            const MailClientAccount &account = m_accounts[list].at(i);
            auto *node = new QTreeWidgetItem(root, {account.name, account.address});
            node->setData(0, kListRole, list);
            // For example, the third Evolution account gets list int(Evolution) and index 2.
            node->setData(0, kIndexRole, int(i));
        }
        root->setExpanded(true);
    }
}

const MailClientAccount *DlgImportAccountSettings::SelectedAccount() const
{
    const QTreeWidgetItem *item = m_tree->currentItem();
    if (!item || !item->data(0, kListRole).isValid())
        return nullptr;
    const int list = item->data(0, kListRole).toInt();
    const int index = item->data(0, kIndexRole).toInt();
    // This rejects a list or index outside what m_accounts holds, so at() is never called out of
    // range.
    if (list < 0 || list > 1 || index < 0 || index >= m_accounts[list].size())
        return nullptr;
    // The pointer points into m_accounts, so it stays usable only while this dialog exists.
    return &m_accounts[list].at(index);
}

bool DlgImportAccountSettings::RetrieveIncoming() const
{
    return m_smtpAndIncoming->isChecked();
}

KSTEmailAccount DlgImportAccountSettings::ApplyTo(const KSTEmailAccount &account) const
{
    const MailClientAccount *chosen = SelectedAccount();
    // After Cancel, or when no account is current, the input account is returned unchanged.
    if (!m_result || !chosen)
        return account;
    return TakeOverMailClientAccount(account, *chosen, RetrieveIncoming());
}

void DlgImportAccountSettings::accept()
{
    // Pressing OK without a current account does nothing, and the dialog stays open.
    if (!SelectedAccount())
        return;
    m_result = true;
    QDialog::accept();
}
