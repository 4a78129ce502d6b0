/*
 * Edits which list a campaign uses and which of its columns hold the address, the follow-up
 * progress and the next mailing date. The work is done by an AddressListOptions built from the
 * campaign: the widgets show its file, table and field choices, and each field chosen in a box
 * goes straight to its Choose, which may refuse it. The two check boxes are read only on OK, when
 * Accept applies everything to the campaign and the campaign is saved; a refused Accept keeps the
 * dialog open.
 */
#include "ui/DlgAddressListOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using FieldList = AddressListOptions::FieldList;

DlgAddressListOptions::DlgAddressListOptions(FollowUpList &campaign, QWidget *parent)
    : QDialog(parent), m_campaign(campaign), m_options(campaign)
{
    setObjectName(QStringLiteral("DlgAddressListOptions"));
    setWindowTitle(QStringLiteral("Address List Options"));
    auto *layout = new QVBoxLayout(this);
    auto *source = new QFormLayout;
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(m_options.ShownFile()), 1);
    auto *select = new QPushButton(QStringLiteral("Select..."));
    select->setObjectName(QStringLiteral("cmdSelect"));
    fileRow->addWidget(select);
    source->addRow(QStringLiteral("Database:"), fileRow);
    auto *table = new QLabel(m_options.ShownTable());
    table->setObjectName(QStringLiteral("lblTable"));
    source->addRow(QStringLiteral("Table:"), table);
    layout->addLayout(source);

    auto *fields = new QFormLayout;
    const QString labels[3] = {QStringLiteral("Email address field:"),
                               QStringLiteral("Follow-up progress field (must be Number format):"),
                               QStringLiteral("Next mailing date field (must be Date format):")};
    for (int i = 0; i < 3; ++i) {
        // The loop index is cast to FieldList and also picks labels[i], so the three labels must
        // stay in the order of the FieldList values.
        const auto list = FieldList(i);
        m_lists[i] = new QComboBox;
        // With automatic follow-up fields, the progress and date boxes hold only kAutomaticField
        // and are disabled; the address box always lists the table's columns.
        const bool automatic = list != FieldList::Address && m_options.FollowUpFieldsAutomatic();
        m_lists[i]->addItems(automatic ? QStringList{kAutomaticField} : m_options.Columns());
        m_lists[i]->setEnabled(!automatic);
        showField(list);
        fields->addRow(labels[i], m_lists[i]);
        connect(m_lists[i], &QComboBox::activated, this, [this, list] { choose(list); });
    }
    layout->addLayout(fields);

    m_duplicates = new QCheckBox(QStringLiteral("Allow duplicate email addresses"));
    m_duplicates->setChecked(m_options.AllowDuplicates);
    m_negative = new QCheckBox(QStringLiteral("Use the negative list"));
    m_negative->setChecked(m_options.UseNegativeList);
    m_negative->setEnabled(!m_options.NegativeListForced());
    layout->addWidget(m_duplicates);
    layout->addWidget(m_negative);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(select, &QPushButton::clicked, this, &DlgAddressListOptions::selectListRequested);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void DlgAddressListOptions::showField(FieldList list)
{
    QComboBox *box = m_lists[int(list)];
    // Signals are blocked while the selection is set, so showing a field never calls choose;
    // findText gives -1 for a field the box does not list, which leaves the box with no selection.
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(box->findText(m_options.Field(list)));
}

void DlgAddressListOptions::choose(FieldList list)
{
    // A refused choice puts the box back on the field the options still hold and moves the focus
    // there, so the user sees the choice did not take.
    if (!m_options.Choose(list, m_lists[int(list)]->currentText())) {
        showField(list);
        m_lists[int(list)]->setFocus();
    }
}

void DlgAddressListOptions::accept()
{
    // If Accept refuses, nothing is saved and the dialog stays open with the user's entries.
    m_options.AllowDuplicates = m_duplicates->isChecked();
    m_options.UseNegativeList = m_negative->isChecked();
    if (!m_options.Accept(m_campaign))
        return;
    m_campaign.SaveToAccess();
    QDialog::accept();
}
