/*
 * Edits the competitor blocker's list of addresses and domain fragments. The list is read with
 * ReadCompetitorList when the dialog is built; entries come from the line edit through the button
 * or Return, Remove deletes the selected one, and OK writes the list as shown with
 * WriteCompetitorList. Help opens the CompetitorBlocker topic.
 */
#include "ui/DlgBlockCompetitors.h"

#include "lists/SuppressionLists.h"

#include "core/Help.h"
#include "core/Prompts.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

DlgBlockCompetitors::DlgBlockCompetitors(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Block Competitors"));
    auto *layout = new QVBoxLayout(this);
    m_list = new QListWidget;
    m_list->addItems(ReadCompetitorList());
    layout->addWidget(m_list);
    auto *row = new QHBoxLayout;
    m_entry = new QLineEdit;
    m_entry->setPlaceholderText(QStringLiteral("address or domain, e.g. rival.com"));
    auto *add = new QPushButton(QStringLiteral("Add to List"));
    auto *remove = new QPushButton(QStringLiteral("Remove"));
    row->addWidget(m_entry, 1);
    row->addWidget(add);
    row->addWidget(remove);
    layout->addLayout(row);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
    layout->addWidget(buttons);
    connect(add, &QPushButton::clicked, this, &DlgBlockCompetitors::addEntry);
    connect(m_entry, &QLineEdit::returnPressed, this, &DlgBlockCompetitors::addEntry);
    connect(remove, &QPushButton::clicked, this, [this] { delete m_list->currentItem(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [] { ShowHelpTopic(QStringLiteral("CompetitorBlocker")); });
}

QStringList DlgBlockCompetitors::entries() const
{
    QStringList entries;
    for (int i = 0; i < m_list->count(); ++i)
        entries << m_list->item(i)->text();
    return entries;
}

// An empty entry would block every address.
void DlgBlockCompetitors::addEntry()
{
    // The entry is trimmed before the check, so spaces alone count as empty; duplicates are not
    // checked, and the box is cleared only after an entry is added.
    const QString entry = m_entry->text().trimmed();
    if (entry.isEmpty())
        return;
    m_list->addItem(entry);
    m_entry->clear();
}

void DlgBlockCompetitors::accept()
{
    // A failed write names the file's path and keeps the dialog open, so the edited entries are
    // not lost.
    if (!WriteCompetitorList(entries())) {
        ShowMessage(QStringLiteral("The competitor list could not be saved: ") + CompetitorListPath());
        return;
    }
    QDialog::accept();
}
