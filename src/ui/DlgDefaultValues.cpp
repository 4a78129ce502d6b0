/*
 * Shows the rows from DefaultValueRows in a two-column table, with the column names read-only and
 * the values editable. On OK it writes the edited rows back through StoreDefaultValues before
 * closing. The campaign is held by reference, so it must outlive the dialog.
 */
#include "ui/DlgDefaultValues.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Six rows show at a time; more scroll.
constexpr int kVisibleRows = 6;

} // namespace

DlgDefaultValues::DlgDefaultValues(FollowUpList &campaign, const QStringList &columns, QWidget *parent)
    : QDialog(parent), m_campaign(campaign)
{
    setWindowTitle(QStringLiteral("Edit Default Values"));
    auto *layout = new QVBoxLayout(this);
    const QList<DefaultValueRow> defaults = DefaultValueRows(campaign, columns);
    m_table = new QTableWidget(int(defaults.size()), 2);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Field"), QStringLiteral("Default value")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    for (int i = 0; i < defaults.size(); ++i) {
        auto *column = new QTableWidgetItem(defaults[i].column);
        column->setFlags(column->flags() & ~Qt::ItemIsEditable);
        m_table->setItem(i, 0, column);
        m_table->setItem(i, 1, new QTableWidgetItem(defaults[i].value));
    }
    // Room for the header plus six default-height rows plus 4 pixels. For example, a 25-pixel
    // header and 30-pixel rows give 25 + 180 + 4 = 209.
    m_table->setMinimumHeight(m_table->horizontalHeader()->sizeHint().height()
                              + kVisibleRows * m_table->verticalHeader()->defaultSectionSize() + 4);
    layout->addWidget(m_table);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QList<DefaultValueRow> DlgDefaultValues::rows() const
{
    QList<DefaultValueRow> rows;
    for (int i = 0; i < m_table->rowCount(); ++i)
        rows << DefaultValueRow{m_table->item(i, 0)->text(), m_table->item(i, 1) ? m_table->item(i, 1)->text() : QString()};
    return rows;
}

void DlgDefaultValues::accept()
{
    // Rows are stored before the dialog closes. Cancel goes to reject and stores nothing.
    StoreDefaultValues(m_campaign, rows());
    QDialog::accept();
}
