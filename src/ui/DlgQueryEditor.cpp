/*
 * Edits a QueryEditorModel in place. The grid shows each stored condition plus kSpareRows empty
 * rows, each with combo boxes for conjunction, field and operator and a text value cell. OK is
 * enabled only while the query name is not blank. accept writes the name and every grid row back
 * into the model, while Cancel leaves the model untouched. Run shows the editor modally over a
 * model.
 */
#include "ui/DlgQueryEditor.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Grid column indices, in display order.
enum Column { Conjunction, Field, Operator, Value };
// Empty rows the grid offers beyond the conditions it shows.
constexpr int kSpareRows = 8;

QComboBox *makeCombo(const QStringList &items, const QString &current, bool editable)
{
    auto *box = new QComboBox;
    box->addItems(items);
    box->setEditable(editable);
    // A current value missing from the items is appended, so a stored value is not lost. For
    // example, items "=", "<" with current "LIKE" give three items, and "LIKE" is selected at
    // index 2.
    if (!current.isEmpty() && box->findText(current) < 0)
        box->addItem(current);
    // An empty current value selects the empty item when the list has one, and otherwise selects
    // nothing (-1).
    box->setCurrentIndex(current.isEmpty() ? (items.contains(QString()) ? box->findText(QString()) : -1)
                                           : box->findText(current));
    return box;
}

} // namespace

DlgQueryEditor::DlgQueryEditor(QueryEditorModel &model, QWidget *parent)
    : QDialog(parent), m_model(model)
{
    setWindowTitle(QStringLiteral("Query Editor"));
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(model.Heading);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto *form = new QFormLayout;
    m_name = new QLineEdit(model.Name);
    form->addRow(QStringLiteral("Query name:"), m_name);
    layout->addLayout(form);

    // For example, 3 stored conditions give 11 rows.
    const int rows = int(model.Rows.size()) + kSpareRows;
    m_grid = new QTableWidget(rows, 4);
    m_grid->setHorizontalHeaderLabels({QStringLiteral("And/Or"), QStringLiteral("Field"), QStringLiteral("Operator"),
                                       QStringLiteral("Value")});
    m_grid->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < rows; ++row)
        fillRow(row, row < model.Rows.size() ? model.Rows[row] : QueryEditorRow{});
    layout->addWidget(m_grid);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    const auto nameGiven = [this, buttons] {
        // The check runs on each edit and once at start, so a model without a name begins with OK
        // disabled.
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!m_name->text().trimmed().isEmpty());
    };
    connect(m_name, &QLineEdit::textChanged, this, nameGiven);
    nameGiven();
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void DlgQueryEditor::fillRow(int row, const QueryEditorRow &condition)
{
    // The first condition has nothing to join.
    if (row > 0)
        m_grid->setCellWidget(row, Conjunction, makeCombo(QueryEditorModel::Conjunctions(), condition.conjunction, false));
    // Fields and operators are not editable, so only listed values (or the appended stored one)
    // can be chosen.
    m_grid->setCellWidget(row, Field, makeCombo(m_model.FieldNames(), condition.field, false));
    m_grid->setCellWidget(row, Operator, makeCombo(m_model.Operators(), condition.op, false));
    m_grid->setItem(row, Value, new QTableWidgetItem(condition.value));
}

QComboBox *DlgQueryEditor::combo(int row, int column) const
{
    return qobject_cast<QComboBox *>(m_grid->cellWidget(row, column));
}

QueryEditorRow DlgQueryEditor::rowAt(int row) const
{
    const auto text = [this, row](int column) {
        // A cell without a combo box, such as row 0's conjunction, reads as empty text.
        const QComboBox *box = combo(row, column);
        return box ? box->currentText() : QString();
    };
    const QTableWidgetItem *value = m_grid->item(row, Value);
    return {text(Conjunction), text(Field), text(Operator), value ? value->text() : QString()};
}

void DlgQueryEditor::accept()
{
    m_model.Name = m_name->text().trimmed();
    // Every grid row is appended, including untouched spare rows; 3 conditions come back as 11
    // rows after OK.
    m_model.Rows.clear();
    for (int row = 0; row < m_grid->rowCount(); ++row)
        m_model.Rows << rowAt(row);
    QDialog::accept();
}

bool DlgQueryEditor::Run(QueryEditorModel &model)
{
    // Shown with no parent; the model changes only if OK is pressed.
    DlgQueryEditor dialog(model);
    return dialog.exec() == QDialog::Accepted;
}
