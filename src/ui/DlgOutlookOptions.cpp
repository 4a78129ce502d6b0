#include "ui/DlgOutlookOptions.h"

#include "core/Settings.h"
#include "mailclients/MaildirStore.h"
#include "mailclients/OutlookOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

DlgOutlookOptions::DlgOutlookOptions(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Orbelle - Outlook Options"));
    const OutlookOptions options = OutlookOptions::Load();
    auto *layout = new QVBoxLayout(this);

    m_start = new QCheckBox(QStringLiteral("Search for the mail store when Orbelle starts "
                                           "(without this, its folders and contacts cannot be used)"));
    m_start->setObjectName(QStringLiteral("chkStart"));
    m_start->setChecked(options.start);
    layout->addWidget(m_start);

    auto *form = new QFormLayout;
    // The box is set to the stored folder, which is not among its entries, and so shows
    // "Personal Folders" whenever it opens.
    m_namespace = new QComboBox;
    m_namespace->setObjectName(QStringLiteral("cboNamespace"));
    m_namespace->setEditable(true);
    m_namespace->setCurrentText(options.namespaceName);
    m_namespace->setCurrentIndex(0);
    m_namespace->setCurrentText(QStringLiteral("Personal Folders"));
    form->addRow(QStringLiteral("Deliver into:"), m_namespace);

    auto *rootRow = new QHBoxLayout;
    m_mailRoot = new QLineEdit(options.mailRoot);
    m_mailRoot->setObjectName(QStringLiteral("txtMailRoot"));
    m_mailRoot->setPlaceholderText(MaildirStore::EnvironmentRoot());  // what an empty box stands for
    auto *browse = new QPushButton(QStringLiteral("&Browse..."));
    rootRow->addWidget(m_mailRoot, 1);
    rootRow->addWidget(browse);
    form->addRow(QStringLiteral("Mail folder:"), rootRow);
    layout->addLayout(form);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Mail Folder"),
                                                                 m_mailRoot->text().isEmpty() ? m_mailRoot->placeholderText() : m_mailRoot->text());
        if (!chosen.isEmpty())
            m_mailRoot->setText(chosen);
    });

    m_bypassSecurity = new QCheckBox(QStringLiteral("&Bypass Outlook Security (only recommended when using Outlook XP)"));
    m_bypassSecurity->setObjectName(QStringLiteral("chkBypassSecurity"));
    m_bypassSecurity->setChecked(options.bypassSecurity);
    layout->addWidget(m_bypassSecurity);
    m_deleteMessages = new QCheckBox(QStringLiteral("Delete Emails Processed by Orbelle Automated Tasks"));
    m_deleteMessages->setObjectName(QStringLiteral("chkDeleteMessages"));
    layout->addWidget(m_deleteMessages);

    layout->addWidget(new QLabel(QStringLiteral("Contact fields:")));
    m_fields = new QListWidget;
    m_fields->setObjectName(QStringLiteral("lstFields"));
    m_fields->setSelectionMode(QAbstractItemView::MultiSelection);
    m_fields->addItems(OutlookContactFieldNames());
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
    for (const QListWidgetItem *item : m_fields->selectedItems())
        options.selectedFields << item->text();
    options.mailRoot = m_mailRoot->text().trimmed();
    options.Save();
    m_result = true;
    QDialog::accept();
}
