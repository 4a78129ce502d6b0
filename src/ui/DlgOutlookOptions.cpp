/*
 * Edits the stored OutlookOptions. The constructor loads them into the controls, and accept loads
 * them again, overwrites the shown settings and saves. The delete-processed-mail switch is not
 * kept in the options: DisplayAccountSettings fills it from an account, and RetrieveAccount
 * returns it merged into that account. Callers therefore call DisplayAccountSettings before exec
 * and RetrieveAccount after it. folderRow pairs each folder box with a Browse button.
 */
#include "ui/DlgOutlookOptions.h"

#include "core/Settings.h"
#include "mailclients/MaildirStore.h"
#include "mailclients/OutlookOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

// A folder box with its Browse button; the chooser starts in the folder the box stands for.
QLayout *DlgOutlookOptions::folderRow(QLineEdit *box, const QString &name, const QString &caption)
{
    auto *row = new QHBoxLayout;
    // Created without a parent; the button is reparented when the row's layout is installed in the
    // dialog.
    auto *browse = new QPushButton(QStringLiteral("&Browse..."));
    browse->setObjectName(name + QStringLiteral("Browse"));
    row->addWidget(box, 1);
    row->addWidget(browse);
    connect(browse, &QPushButton::clicked, this, [this, box, name, caption] {
        // Starts in the folder typed in the box, or in the default shown as placeholder when the
        // box is empty.
        QFileDialog chooser(this, caption, box->text().isEmpty() ? box->placeholderText() : box->text());
        chooser.setObjectName(name + QStringLiteral("Dialog"));
        chooser.setFileMode(QFileDialog::Directory);
        chooser.setOption(QFileDialog::ShowDirsOnly);
        // Only an accepted choice with a selection replaces the box text, converted to native
        // separators.
        if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty())
            box->setText(QDir::toNativeSeparators(chooser.selectedFiles().constFirst()));
    });
    return row;
}

DlgOutlookOptions::DlgOutlookOptions(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Orbelle - Outlook Options"));
    const OutlookOptions options = OutlookOptions::Load();
    auto *layout = new QVBoxLayout(this);

    m_start = new QCheckBox(QStringLiteral("Search for the mail store when Orbelle starts "
                                           "(without this, its folders and contacts cannot be used)"));
    m_start->setObjectName(QStringLiteral("chkStart"));
    // Each control is filled from the options loaded just above.
    m_start->setChecked(options.start);
    layout->addWidget(m_start);

    auto *form = new QFormLayout;
    // The stored folder, so that OK without a change keeps it; "Personal Folders" is what
    // the campaigns deliver into while none is stored.
    m_namespace = new QComboBox;
    m_namespace->setObjectName(QStringLiteral("cboNamespace"));
    m_namespace->setEditable(true);
    m_namespace->setCurrentText(options.namespaceName.isEmpty() ? QStringLiteral("Personal Folders") : options.namespaceName);
    form->addRow(QStringLiteral("Deliver into:"), m_namespace);

    // An empty box stands for the default folder, shown in grey.
    m_mailRoot = new QLineEdit(options.mailRoot);
    m_mailRoot->setObjectName(QStringLiteral("txtMailRoot"));
    // The placeholder shows the default mail store; accept saves the trimmed box text, so an empty
    // box is stored as empty.
    m_mailRoot->setPlaceholderText(MaildirStore::EnvironmentRoot());
    form->addRow(QStringLiteral("Mail folder:"), folderRow(m_mailRoot, QStringLiteral("mailRoot"), QStringLiteral("Mail Folder")));
    m_contactsRoot = new QLineEdit(options.contactsRoot);
    m_contactsRoot->setObjectName(QStringLiteral("txtContactsRoot"));
    // Same scheme as the mail folder: an empty box stores an empty root, and the default appears
    // only as a hint.
    m_contactsRoot->setPlaceholderText(DefaultContactsRoot());
    form->addRow(QStringLiteral("Contact folders in:"),
                 folderRow(m_contactsRoot, QStringLiteral("contactsRoot"), QStringLiteral("Folder of Contact Folders")));
    layout->addLayout(form);

    m_bypassSecurity = new QCheckBox(QStringLiteral("&Bypass Outlook Security (only recommended when using Outlook XP)"));
    m_bypassSecurity->setObjectName(QStringLiteral("chkBypassSecurity"));
    m_bypassSecurity->setChecked(options.bypassSecurity);
    layout->addWidget(m_bypassSecurity);
    m_deleteMessages = new QCheckBox(QStringLiteral("Delete Emails Processed by Orbelle Automated Tasks"));
    m_deleteMessages->setObjectName(QStringLiteral("chkDeleteMessages"));
    // Not filled from the options; DisplayAccountSettings sets it from the account.
    layout->addWidget(m_deleteMessages);

    layout->addWidget(new QLabel(QStringLiteral("Contact fields:")));
    m_fields = new QListWidget;
    m_fields->setObjectName(QStringLiteral("lstFields"));
    // Multi selection lets a click toggle each field on or off.
    m_fields->setSelectionMode(QAbstractItemView::MultiSelection);
    m_fields->addItems(OutlookContactFieldNames());
    // Marks the listed fields found among the stored ones; a stored name missing from the list is
    // lost on the next save, because accept rebuilds from the selection.
    for (int row = 0; row < m_fields->count(); ++row)
        m_fields->item(row)->setSelected(options.selectedFields.contains(m_fields->item(row)->text()));
    layout->addWidget(m_fields, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void DlgOutlookOptions::DisplayAccountSettings(const KSTEmailAccount &account)
{
    // Kept so RetrieveAccount can return the account with only the delete switch changed.
    m_account = account;
    m_deleteMessages->setChecked(account.DeleteMessages);
}

KSTEmailAccount DlgOutlookOptions::RetrieveAccount() const
{
    return OutlookOptionsAccount(m_account, m_deleteMessages->isChecked());
}

void DlgOutlookOptions::accept()
{
    OutlookOptions options = OutlookOptions::Load();   // keeps the settings this dialog does not show
    options.start = m_start->isChecked();
    options.namespaceName = m_namespace->currentText();
    options.bypassSecurity = m_bypassSecurity->isChecked();
    // Cleared and then rebuilt, so deselected fields drop out.
    options.selectedFields.clear();
    for (const QListWidgetItem *item : m_fields->selectedItems())
        options.selectedFields << item->text();
    options.mailRoot = m_mailRoot->text().trimmed();
    options.contactsRoot = m_contactsRoot->text().trimmed();
    options.Save();
    // Set only on OK; Cancel leaves GetResult false.
    m_result = true;
    QDialog::accept();
}
