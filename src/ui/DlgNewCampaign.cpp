/*
 * Implements the dialog pages of campaign creation; GuiCampaignCreation shows each one modally
 * over m_parent. DlgContactSource asks for a new list or existing data. DlgExistingData gathers a
 * list file, ODBC source, SELECT statement or contact choice, and its accept refuses to close
 * until the input fits the chosen option. After OK, applyTo asks its follow-up questions (text
 * layout, table, address field), opens the list to read its columns, and only at the end writes
 * the list properties into the FollowUpList.
 */
#include "ui/DlgNewCampaign.h"

#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/Settings.h"
#include "lists/ContactListChoice.h"
#include "lists/KSTDataSource.h"
#include "lists/SelectText.h"
#include "mailclients/OutlookOptions.h"
#include "ui/DlgChooseContactList.h"
#include "lists/TableChooser.h"
#include "ui/DlgImportTextDatabase.h"
#include "ui/DlgManageFields.h"
#include "ui/RecordImport.h"
#include "ui/DlgSelectTable.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {


QDialogButtonBox *okCancel(QDialog *dialog)
{
    // OK is wired to accept, which is virtual, so a dialog that overrides accept (as
    // DlgExistingData does) has its check run before closing.
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

QLabel *explanation(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

DlgContactSource::DlgContactSource(const QString &campaignName, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("DlgContactSource"));
    // The title carries the campaign name so the user sees which campaign is being set up.
    setWindowTitle(kProductName + QStringLiteral(" - New Campaign ") + campaignName);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(explanation(QStringLiteral("Where are the contacts of this campaign kept?"), this));
    m_newList = new QRadioButton(QStringLiteral("Create a &new address list"), this);
    m_existing = new QRadioButton(QStringLiteral("Use &existing data: a list file, an ODBC data source, a SELECT statement or contacts"), this);
    // New list is preselected, so OK with no change leads ChooseContactSource to return NewList.
    m_newList->setChecked(true);
    layout->addWidget(m_newList);
    layout->addWidget(m_existing);
    layout->addWidget(okCancel(this));
}

DlgExistingData::DlgExistingData(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("DlgExistingData"));
    setWindowTitle(kProductName + QStringLiteral(" - Existing Data"));
    resize(520, 340);
    auto *layout = new QVBoxLayout(this);
    m_fileTable = new QRadioButton(QStringLiteral("A &table of a list file, a dBase or text file, or a spreadsheet"), this);
    m_odbc = new QRadioButton(QStringLiteral("An &ODBC data source"), this);
    m_select = new QRadioButton(QStringLiteral("A &SELECT statement on a list file"), this);
    m_contactGroup = new QRadioButton(QStringLiteral("A &group of a contact database (one file of many cards, .vcf)"), this);
    m_contactGroup->setObjectName(QStringLiteral("optContactGroup"));
    // The folder option names the contacts root in the platform's own separators.
    m_contactFolder = new QRadioButton(QStringLiteral("A contact &folder (one card per file) in ")
                                           + QDir::toNativeSeparators(ContactsRoot()), this);
    m_contactFolder->setObjectName(QStringLiteral("optContactFolder"));
    // The file table is the starting option; update below sets the control states to match it.
    m_fileTable->setChecked(true);

    auto *fileRow = new QHBoxLayout;
    m_file = new QLineEdit(this);
    m_file->setObjectName(QStringLiteral("txtFile"));
    m_file->setPlaceholderText(QStringLiteral("List file"));
    auto *browse = new QPushButton(QStringLiteral("&Browse..."), this);
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(browse);
    connect(browse, &QPushButton::clicked, this, [this] {
        // The chooser starts in the data folder; cancelling returns an empty name, which leaves
        // the box as it was.
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("List file"), DataFolder(),
                                                          QStringLiteral("List files (*.mdb *.accdb *.db *.sqlite);;dBase files (*.dbf);;"
                                                                         "Text files (*.csv *.txt *.tab *.asc);;"
                                                                         "Spreadsheets (*.xls *.xlsx);;Contact databases (*.vcf);;All Files (*)"));
        if (!file.isEmpty())
            m_file->setText(file);
    });
    m_sources = new QComboBox(this);
    // With no configured data sources this box is empty, which accept reports when ODBC is chosen.
    m_sources->addItems(ServerDataSources());
    m_statement = new QPlainTextEdit(this);
    m_statement->setPlaceholderText(QStringLiteral("SELECT * FROM [Address List] WHERE ..."));

    layout->addWidget(m_fileTable);
    layout->addWidget(m_select);
    // A single file row serves the file table, SELECT and contact group options.
    layout->addLayout(fileRow);
    layout->addWidget(m_statement);
    layout->addWidget(m_odbc);
    layout->addWidget(m_sources);
    layout->addWidget(m_contactGroup);
    layout->addWidget(m_contactFolder);
    // The file box is used by every option except ODBC and contact folder; the statement applies
    // only to SELECT and the source list only to ODBC.
    const auto update = [this] {
        m_file->setEnabled(!m_odbc->isChecked() && !m_contactFolder->isChecked());
        m_statement->setEnabled(m_select->isChecked());
        m_sources->setEnabled(m_odbc->isChecked());
    };
    // toggled fires on both the button losing and the button gaining the check, so update runs on
    // every switch.
    for (QRadioButton *option : {m_fileTable, m_odbc, m_select, m_contactGroup, m_contactFolder})
        connect(option, &QRadioButton::toggled, this, update);
    // Run once so the initial states match the preselected option, since nothing has toggled yet.
    update();
    layout->addWidget(okCancel(this));
}

void DlgExistingData::accept()
{
    // The checks run in order, and the first one that fails shows its message and returns without
    // closing. For example, SELECT with a file but the text "UPDATE ..." fails only the third
    // check. The SELECT option also needs the file.
    if (!m_odbc->isChecked() && !m_contactFolder->isChecked() && m_file->text().trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("Please choose the list file."));
        return;
    }
    if (m_odbc->isChecked() && m_sources->currentText().isEmpty()) {
        ShowMessage(QStringLiteral("No ODBC data source is configured on this computer."));
        return;
    }
    if (m_select->isChecked() && !IsSelectText(m_statement->toPlainText())) {
        ShowMessage(QStringLiteral("Please enter a SELECT statement."));
        return;
    }
    QDialog::accept();
}

bool DlgExistingData::applyContactsTo(FollowUpList &campaign)
{
    if (m_contactFolder->isChecked()) {
        // The folder path ignores the file box and lists the folders under the contacts root.
        const auto folder = DlgChooseContactList::Choose(QStringLiteral("Select a Microsoft Outlook Contact List"),
                                                         ListContactFolders(ContactsRoot()), this);
        // False when the user cancels the chooser (empty optional) or when the folder cannot be
        // used.
        return folder && UseContactFolder(campaign, *folder);
    }
    const QString file = m_file->text().trimmed();
    // The groups are read from the contact database named in the file box.
    const auto group = DlgChooseContactList::Choose(QStringLiteral("Select an ACT! Group"), ListContactGroups(file), this);
    return group && UseContactGroup(campaign, file, *group);
}

// Called only after the dialog was accepted, so accept's checks have already passed.
bool DlgExistingData::applyTo(FollowUpList &campaign)
{
    if (m_contactGroup->isChecked() || m_contactFolder->isChecked())
        return applyContactsTo(campaign);
    QString file = m_file->text().trimmed();
    QString type;
    QString table;
    if (m_select->isChecked()) {
        // For SELECT, the trimmed statement is stored as the table, and the type stays empty.
        table = m_statement->toPlainText().trimmed();
    } else {
        if (m_odbc->isChecked()) {
            // An ODBC source is addressed by its data source name in the type string, so the file
            // is cleared.
            type = QStringLiteral("ODBC;DSN=") + m_sources->currentText();
            file.clear();
        } else {
            type = ListTypeOfFile(file);
        }
        if (type == QLatin1String("Text")) {
            // A text file is one table, readable once its layout is described.
            if (!DlgImportTextDatabase::DescribeTextFile(file, this))
                return false;
            // A text list's table is named after its file.
            table = FileNameOfPath(file);
        } else if (type.startsWith(QLatin1String("dBASE"))) {
            // A dBase file is one table, opened by its name without the extension.
            table = QFileInfo(file).completeBaseName();
        } else {
            const TableChoice choice = DlgSelectTable::GetTable(file, type, this);
            // Any result other than a chosen table aborts without touching the campaign.
            if (choice.result != kTableChosen)
                return false;
            table = choice.table;
        }
    }
    // A temporary source is opened only to read the column names, and it is closed again at once.
    KSTDataSource list;
    list.Location = file;
    list.Table = table;
    list.DatabaseType = type;
    if (!list.OpenDtb(QString()))
        return false;
    const QStringList columns = list.FieldNames();
    list.CloseDatabase();
    if (columns.isEmpty()) {
        ShowMessage(QStringLiteral("The list has no fields."));
        return false;
    }
    // The guess is the first column whose name contains "mail" in any case, otherwise column 0;
    // for Name, EMail, Phone it is 1.
    qsizetype guess = 0;
    for (qsizetype i = 0; i < columns.size(); ++i)
        if (columns.at(i).contains(QLatin1String("mail"), Qt::CaseInsensitive)) {
            guess = i;
            break;
        }
    bool ok = false;
    // The list is not editable, so the address is always one of the columns.
    const QString address = QInputDialog::getItem(this, windowTitle(), QStringLiteral("The field that holds the e-mail address:"),
                                                  columns, static_cast<int>(guess), false, &ok);
    if (!ok)
        return false;
    // The campaign changes only here, after every prompt has succeeded.
    campaign.DatabaseFile = file;
    campaign.DatabaseTable = table;
    campaign.DatabaseType = type;
    campaign.DatabaseTableList = columns;
    campaign.FollowUpAddress = address;
    // Text lists cannot be written: removals go to the negative list instead.
    if (type == QLatin1String("Text"))
        campaign.UseNegativeList = true;
    // Columns are matched by substring, so a later match overwrites an earlier one and the last
    // matching column wins; with no match the earlier value is kept.
    for (const QString &column : columns) {
        if (column.contains(kProgressFieldName, Qt::CaseInsensitive))
            campaign.FollowUpProgress = column;
        if (column.contains(kNextDateFieldName, Qt::CaseInsensitive))
            campaign.NextFollowUp = column;
    }
    return true;
}

CampaignCreationView::ContactSource GuiCampaignCreation::ChooseContactSource(const QString &campaignName)
{
    DlgContactSource dialog(campaignName, m_parent);
    if (dialog.exec() != QDialog::Accepted)
        return ContactSource::Cancelled;
    // Reads the radio button after exec returns; the stack dialog lives until the end of this
    // method.
    return dialog.newListOption()->isChecked() ? ContactSource::NewList : ContactSource::ExistingData;
}

std::optional<QStringList> GuiCampaignCreation::EditFields(const QStringList &offered)
{
    DlgManageFields dialog(m_parent);
    // The creation sequence's field page, by the name its drivers know it.
    dialog.setObjectName(QStringLiteral("DlgListFields"));
    dialog.SetFields(offered);
    // Cancel gives an empty optional rather than an empty field list.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.GetFieldDefinitions();
}

bool GuiCampaignCreation::ChooseExistingData(FollowUpList &campaign)
{
    DlgExistingData dialog(m_parent);
    // The && means applyTo and its prompts run only after OK.
    return dialog.exec() == QDialog::Accepted && dialog.applyTo(campaign);
}

bool GuiCampaignCreation::ConfirmCreation(const FollowUpList &campaign)
{
    // True only when the user answers OK to the summary.
    return ShowMessage(QStringLiteral("The campaign '") + campaign.ListName
                           + QStringLiteral("' is ready. Its list: ") + ExpandMyPath(campaign.DatabaseFile)
                           + QStringLiteral(", table ") + campaign.DatabaseTable + QStringLiteral("."),
                       PromptIcon::Information, PromptButtons::OkCancel)
        == PromptAnswer::Ok;
}
