#pragma once

#include <QString>

#include <optional>

// The prompt for a list's database password. The desktop installs its dialog; without
// one the answer is Cancel, so an unattended run never waits for a password.
struct PasswordEntry {
    QString password;
    bool remember = false;   // "Remember password" ticked
};

inline const QString kPasswordPromptTitle = QStringLiteral("Please enter password");
inline const QString kPasswordPromptText =
    QStringLiteral("A password is required to open the selected data source. Please enter your password below:");
inline const QString kRememberPasswordText = QStringLiteral("Remember password");

class PasswordPrompt
{
public:
    virtual ~PasswordPrompt() = default;
    // The typed password, or nothing after Cancel.
    virtual std::optional<PasswordEntry> askPassword() = 0;
};

PasswordPrompt &ListPasswordPrompt();
// Installs a prompt (not owned); nullptr restores the one that cancels.
void SetListPasswordPrompt(PasswordPrompt *prompt);
