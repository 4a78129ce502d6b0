/*
 * Shows a modal prompt for a list database's password, with the typed text masked, plus a check
 * box for remembering it. GuiListPasswordPrompt opens the dialog and returns the password and the
 * check state, or no value when the user cancels.
 */
#include "ui/DlgListPassword.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

DlgListPassword::DlgListPassword(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(kPasswordPromptTitle);
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(kPasswordPromptText);
    text->setWordWrap(true);
    layout->addWidget(text);
    m_password = new QLineEdit;
    m_password->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_password);
    m_remember = new QCheckBox(kRememberPasswordText);
    layout->addWidget(m_remember);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

PasswordEntry DlgListPassword::entry() const
{
    return {m_password->text(), m_remember->isChecked()};
}

std::optional<PasswordEntry> GuiListPasswordPrompt::askPassword()
{
    DlgListPassword dialog;
    // Any result other than Accepted, including closing the window, counts as a cancel.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.entry();
}
