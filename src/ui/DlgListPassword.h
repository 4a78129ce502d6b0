#pragma once

#include "lists/PasswordPrompt.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;

// "Please enter password": the password of a list's database, masked, and whether to
// remember it for the campaign.
class DlgListPassword : public QDialog
{
    Q_OBJECT
public:
    explicit DlgListPassword(QWidget *parent = nullptr);
    PasswordEntry entry() const;

private:
    QLineEdit *m_password;
    QCheckBox *m_remember;
};

// The desktop's password prompt: the dialog, modal.
class GuiListPasswordPrompt : public PasswordPrompt
{
public:
    std::optional<PasswordEntry> askPassword() override;
};
