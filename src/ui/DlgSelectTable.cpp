/*
 * Lets the user pick the table that holds an address list, unless PrepareTableChooser has already
 * answered, in which case GetTable returns that answer without showing anything. A server database
 * gets a SELECT statement box, and any other database gets a new-table name box; only one of the
 * two is visible. OK, Back and Cancel each go through finish, which stores a TableChoice before
 * closing. updateOk keeps OK enabled only while the checked option has something to use.
 */
#include "ui/DlgSelectTable.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

DlgSelectTable::DlgSelectTable(const TableChooserState &state, QWidget *parent)
    : QDialog(parent), m_serverDatabase(state.serverDatabase)
{
    setWindowTitle(QStringLiteral("Select Address List"));
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(QStringLiteral("Select the Table that contains your Address List"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);

    m_existing = new QRadioButton(QStringLiteral("Use one of the existing tables"));
    m_tables = new QListWidget;
    m_tables->addItems(state.tables);
    m_new = new QRadioButton(m_serverDatabase ? QStringLiteral("Use the following SQL SELECT statement:")
                                              : QStringLiteral("Create a new table named"));
    m_name = new QLineEdit(state.newTableName);
    m_statement = new QPlainTextEdit;
    m_name->setVisible(!m_serverDatabase);
    m_statement->setVisible(m_serverDatabase);
    layout->addWidget(m_existing);
    layout->addWidget(m_tables);
    layout->addWidget(m_new);
    layout->addWidget(m_name);
    layout->addWidget(m_statement);

    // When existing tables are preferred, the first row is preselected so OK starts enabled.
    // Otherwise the existing-table option is greyed out when there are no tables to pick.
    if (state.useExisting) {
        m_existing->setChecked(true);
        m_tables->setCurrentRow(0);
    } else {
        m_new->setChecked(true);
        m_existing->setEnabled(!state.tables.isEmpty());
    }

    auto *buttons = new QDialogButtonBox;
    m_back = buttons->addButton(QStringLiteral("< Back"), QDialogButtonBox::ResetRole);
    m_ok = buttons->addButton(QDialogButtonBox::Ok);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);

    // The two radios are exclusive, so toggling either one toggles m_existing, and this single
    // connection covers both.
    connect(m_existing, &QRadioButton::toggled, this, &DlgSelectTable::updateOk);
    connect(m_tables, &QListWidget::currentRowChanged, this, &DlgSelectTable::updateOk);
    connect(m_name, &QLineEdit::textChanged, this, &DlgSelectTable::updateOk);
    connect(m_statement, &QPlainTextEdit::textChanged, this, &DlgSelectTable::updateOk);
    // OK is enabled only with a current item, so the existing branch always has an item to read.
    // New-table text is trimmed, so " Members " is stored as "Members".
    connect(m_ok, &QPushButton::clicked, this, [this] {
        QString table;
        if (m_existing->isChecked())
            table = m_tables->currentItem()->text();
        else
            table = m_serverDatabase ? m_statement->toPlainText().trimmed() : m_name->text().trimmed();
        finish({table, kTableChosen}, QDialog::Accepted);
    });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { finish({QString(), kTableCancelled}, QDialog::Rejected); });
    // Back closes as rejected but reports kTableBack, so the caller can tell it apart from Cancel.
    connect(m_back, &QPushButton::clicked, this, [this] { finish({QString(), kTableBack}, QDialog::Rejected); });
    updateOk();
}

void DlgSelectTable::updateOk()
{
    // Whitespace-only text counts as empty: a name of three spaces leaves OK disabled.
    if (m_existing->isChecked())
        m_ok->setEnabled(m_tables->currentItem() != nullptr);
    else
        m_ok->setEnabled(!(m_serverDatabase ? m_statement->toPlainText() : m_name->text()).trimmed().isEmpty());
}

void DlgSelectTable::finish(const TableChoice &choice, int code)
{
    m_choice = choice;
    done(code);
}

TableChoice DlgSelectTable::GetTable(const QString &file, const QString &type, QWidget *parent)
{
    const TableChooserState state = PrepareTableChooser(file, type);
    if (state.answered)
        return state.answer;
    DlgSelectTable dialog(state, parent);
    // Closing with Escape or the window button bypasses finish, so choice() then returns the
    // default: an empty name with kTableCancelled.
    dialog.exec();
    return dialog.choice();
}
