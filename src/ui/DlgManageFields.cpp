/*
 * Edits the field list of an address list before it is created: one grid row per field, holding an
 * editable name and a type box. Rows are filled from definitions that pair a name and a type with
 * kTypeSeparator and are read back the same way. Each name cell keeps its last accepted text in
 * Qt::UserRole, so the itemChanged handler can put that text back when a typed name holds a
 * refused character. m_filling keeps the handler quiet while the code itself writes cells.
 * Repeated names are caught only when Next is pressed.
 */
#include "ui/DlgManageFields.h"

#include "core/Prompts.h"
#include "core/Settings.h"
#include "ui/dlgAddField.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Separates a field's name from its type name in a definition string.
const QChar kTypeSeparator(0x00B1);
const QString kInvalidCharacters = QStringLiteral("The field name contains invalid Characters.");

// The names reach the table's definition only as quoted identifiers, so the editor
// refuses just what cannot be stored or typed again, as Add Field does.
bool holdsRefusedCharacter(const QString &name)
{
    // Only a refusal whose text equals kInvalidCharacters counts here. The empty list means no
    // other names are compared against.
    return NewFieldNameFor(name, {}).refusal == kInvalidCharacters;
}

} // namespace

DlgManageFields::DlgManageFields(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("DlgManageFields"));
    setWindowTitle(kProductName + QStringLiteral(" - Address Lists Fields"));
    resize(520, 420);
    auto *layout = new QVBoxLayout(this);
    auto *steps = new QLabel(QStringLiteral("Enter Name  \u203a  <b>Address List Fields</b>  \u203a  Select Address List"), this);
    layout->addWidget(steps);
    auto *heading = new QLabel(QStringLiteral("Address List Fields"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto *text = new QLabel(QStringLiteral("Orbelle will create a new address list for you that contains the following fields "
                                           "for customization:"),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);

    m_grid = new QTableWidget(0, 2, this);
    m_grid->setObjectName(QStringLiteral("fieldGrid"));
    m_grid->setHorizontalHeaderLabels({QStringLiteral("Field Name"), QStringLiteral("Type")});
    m_grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Typing on a selected name cell opens its editor, so every change reaches itemChanged.
    m_grid->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::DoubleClicked
                            | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    layout->addWidget(m_grid, 1);
    // The handler ignores changes made while filling and changes to the type column. A refused
    // name is reverted to the UserRole text with m_filling set, so the revert does not run the
    // handler again; an accepted name becomes the new UserRole value.
    connect(m_grid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (m_filling || item->column() != 0)
            return;
        const QString previous = item->data(Qt::UserRole).toString();
        if (item->text() == previous)
            return;
        if (holdsRefusedCharacter(item->text())) {
            m_filling = true;
            item->setText(previous);
            m_filling = false;
            ShowMessage(kInvalidCharacters, PromptIcon::Information);
            return;
        }
        item->setData(Qt::UserRole, item->text());
    });

    auto *buttons = new QHBoxLayout;
    auto *add = new QPushButton(QStringLiteral("&Add Field"), this);
    add->setObjectName(QStringLiteral("addField"));
    auto *remove = new QPushButton(QStringLiteral("&Delete Field"), this);
    remove->setObjectName(QStringLiteral("deleteField"));
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Next >"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("&Cancel"));
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    buttons->addWidget(box);
    layout->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, &DlgManageFields::AddField);
    connect(remove, &QPushButton::clicked, this, &DlgManageFields::DeleteField);
    connect(box, &QDialogButtonBox::accepted, this, &DlgManageFields::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void DlgManageFields::accept()
{
    // A name still in its editor counts.
    if (QWidget *editor = QApplication::focusWidget(); editor && m_grid->isAncestorOf(editor) && editor != m_grid)
        m_grid->setFocus();
    // Said here rather than as the table layer's error once the list is being made.
    QStringList names;
    for (const QString &definition : GetFieldDefinitions()) {
        const QString name = definition.section(kTypeSeparator, 0, 0).trimmed();
        // Names are compared case-insensitively, so "Email" and "email" stop the dialog here and
        // it stays open; empty names are skipped by this check.
        if (!name.isEmpty() && names.contains(name, Qt::CaseInsensitive)) {
            ShowMessage(QStringLiteral("The field '") + name + QStringLiteral("' is listed twice."));
            return;
        }
        names << name;
    }
    // GetResult becomes true only once the check passes.
    m_result = true;
    QDialog::accept();
}

void DlgManageFields::addRow(const QString &name, const QString &type)
{
    const int row = m_grid->rowCount();
    // The flag keeps itemChanged from treating the new cell as a typed name; UserRole is seeded
    // with the name so that a later revert has text to go back to.
    m_filling = true;
    m_grid->insertRow(row);
    auto *item = new QTableWidgetItem(name);
    item->setData(Qt::UserRole, name);
    auto *types = new QComboBox(m_grid);
    types->addItems(kFieldTypeNames);
    // A type not in kFieldTypeNames is shown as "Text".
    types->setCurrentText(kFieldTypeNames.contains(type) ? type : QStringLiteral("Text"));
    if (row == 0) {
        // The address field: every part of the program finds the recipients through it.
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        types->setEnabled(false);
    }
    m_grid->setItem(row, 0, item);
    m_grid->setCellWidget(row, 1, types);
    m_filling = false;
}

void DlgManageFields::SetFields(const QStringList &definitions)
{
    m_grid->setRowCount(0);
    // A definition without the separator yields an empty type, which addRow turns into "Text".
    for (const QString &definition : definitions)
        addRow(definition.section(kTypeSeparator, 0, 0), definition.section(kTypeSeparator, 1));
}

QStringList DlgManageFields::GetFieldDefinitions() const
{
    QStringList definitions;
    for (int row = 0; row < m_grid->rowCount(); ++row) {
        const auto *types = qobject_cast<QComboBox *>(m_grid->cellWidget(row, 1));
        // The names are read as typed, untrimmed; a row without a type box is written as "Text".
        definitions << m_grid->item(row, 0)->text() + kTypeSeparator + (types ? types->currentText() : QStringLiteral("Text"));
    }
    return definitions;
}

void DlgManageFields::AddField()
{
    // The new row is appended last and its name editor opens at once.
    addRow(QString(), QStringLiteral("Text"));
    const int row = m_grid->rowCount() - 1;
    m_grid->setCurrentCell(row, 0);
    m_grid->editItem(m_grid->item(row, 0));
}

void DlgManageFields::DeleteField()
{
    const int row = m_grid->currentRow();
    // Row 0, the locked address field, and -1, meaning no current row, are both left alone.
    if (row >= 1)
        m_grid->removeRow(row);
}

bool DlgManageFields::SetFieldName(int row, const QString &name)
{
    QTableWidgetItem *item = m_grid->item(row, 0);
    if (!item || !(item->flags() & Qt::ItemIsEditable))
        return false;
    // setText runs the itemChanged handler, which may put the previous name back, so comparing the
    // text afterwards shows whether the name was taken. A locked or missing row returns false
    // without any change.
    item->setText(name);
    return item->text() == name;
}
