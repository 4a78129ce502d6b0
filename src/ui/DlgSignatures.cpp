/*
 * Edits the signature list as a working copy: the constructor loads it with ReadSignatures, the
 * list widget shows one row per entry in the same order, and the text box edits the entry of the
 * selected row. A row change loads that entry's text into the box, each text change is written
 * straight back to the copy, and Add and Delete change the copy and the list together so row
 * numbers stay valid as indexes. Only OK writes the copy with WriteSignatures, and the dialog
 * stays open when that write fails.
 */
#include "ui/DlgSignatures.h"

#include "core/Prompts.h"
#include "core/Settings.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

DlgSignatures::DlgSignatures(QWidget *parent)
    : QDialog(parent)
    , m_signatures(ReadSignatures())
{
    setWindowTitle(kProductName + QStringLiteral(" - Edit Signatures"));
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    m_names = new QListWidget;
    // Rows are added in m_signatures order, so a list row number is also the index into
    // m_signatures, and every later change keeps the two aligned.
    for (const Signature &signature : std::as_const(m_signatures))
        m_names->addItem(signature.name);
    m_text = new QPlainTextEdit;
    // The box stays disabled until a row is selected, since text typed with no selection would
    // have no entry to go to.
    m_text->setEnabled(false);
    row->addWidget(m_names);
    row->addWidget(m_text, 1);
    layout->addLayout(row);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto *add = buttons->addButton(QStringLiteral("Add..."), QDialogButtonBox::ActionRole);
    auto *remove = buttons->addButton(QStringLiteral("Delete"), QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);
    connect(m_names, &QListWidget::currentRowChanged, this, &DlgSignatures::showSelected);
    connect(m_text, &QPlainTextEdit::textChanged, this, &DlgSignatures::storeText);
    connect(add, &QPushButton::clicked, this, &DlgSignatures::addSignature);
    connect(remove, &QPushButton::clicked, this, &DlgSignatures::deleteSignature);
    connect(buttons, &QDialogButtonBox::accepted, this, &DlgSignatures::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

qsizetype DlgSignatures::selectedIndex() const
{
    const int row = m_names->currentRow();
    // currentRow is -1 with no selection, and the upper bound rejects a row with no matching
    // entry, so callers only need to test for -1.
    return row >= 0 && row < m_signatures.size() ? row : -1;
}

void DlgSignatures::showSelected()
{
    const qsizetype index = selectedIndex();
    // Blocking the signals keeps setPlainText from running storeText, so loading a signature is
    // not treated as an edit.
    const QSignalBlocker quiet(m_text);
    m_text->setEnabled(index >= 0);
    m_text->setPlainText(index >= 0 ? m_signatures[index].text : QString());
}

// Every edit is kept at once, as the user switches between signatures freely.
void DlgSignatures::storeText()
{
    const qsizetype index = selectedIndex();
    if (index >= 0)
        m_signatures[index].text = m_text->toPlainText();
}

void DlgSignatures::addSignature()
{
    // The prompt repeats after a duplicate name, and Cancel or an empty name ends without any
    // change.
    for (;;) {
        const std::optional<QString> name = Prompts().input(
            {QStringLiteral("Please enter a name for your new signature:"), kProgramTitle, QString()});
        if (!name || name->isEmpty())
            return;
        const bool taken = std::any_of(m_signatures.cbegin(), m_signatures.cend(),
                                       [&](const Signature &s) { return s.name == *name; });
        if (taken) {
            ShowMessage(QStringLiteral("Sorry, but a signature named '") + *name
                        + QStringLiteral("' already exists. Please choose a different name."));
            continue;
        }
        m_signatures.append({*name, QString()});
        m_names->addItem(*name);
        // Selecting the new row runs showSelected, which loads its empty text; the enable and
        // clear below leave the box ready for typing.
        m_names->setCurrentRow(m_names->count() - 1);
        m_text->setEnabled(true);
        m_text->clear();
        return;
    }
}

void DlgSignatures::deleteSignature()
{
    const qsizetype index = selectedIndex();
    if (index < 0)
        return;
    if (ShowMessage(QStringLiteral("Do you really want to delete '") + m_signatures[index].name + QStringLiteral("'?"),
                    PromptIcon::Question, PromptButtons::YesNo)
        != PromptAnswer::Yes)
        return;
    // The entry is removed before the item, so when takeItem moves the current row, the bound
    // check in selectedIndex already matches the shorter list.
    m_signatures.removeAt(index);
    delete m_names->takeItem(int(index));
    // Reloads the box for whatever row is now current, or empties and disables it when no row is
    // left.
    showSelected();
}

void DlgSignatures::accept()
{
    // On failure the dialog stays open with the edits intact, and the message names the file that
    // could not be written.
    if (!WriteSignatures(m_signatures)) {
        ShowMessage(QStringLiteral("The signatures could not be saved: ") + SignatureFilePath());
        return;
    }
    QDialog::accept();
}
