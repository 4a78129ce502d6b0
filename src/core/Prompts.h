#pragma once

#include <QString>

#include <optional>

// Every message box, question and input box of the program goes through one
// UserPrompts: the desktop shows dialogs, tests play scripted answers, unattended runs
// log the text and take the safe answer.

enum class PromptIcon { None, Information, Warning, Critical, Question };
enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class PromptAnswer { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

struct PromptRequest {
    QString text;
    PromptIcon icon = PromptIcon::Warning;
    PromptButtons buttons = PromptButtons::Ok;
    QString caption;                            // empty: no title
    std::optional<PromptAnswer> defaultAnswer;  // the pre-selected button
};

struct InputRequest {
    QString text;
    QString caption;
    QString defaultValue;
};

class UserPrompts
{
public:
    virtual ~UserPrompts() = default;
    virtual PromptAnswer ask(const PromptRequest &request) = 0;
    // The entered text, or nothing when the user cancelled.
    virtual std::optional<QString> input(const InputRequest &request) = 0;
};

// The answer an unattended run gives: the default button where the question names one,
// else the answer that changes nothing (No, Cancel, Abort).
PromptAnswer SafeAnswer(const PromptRequest &request);

// Logs every prompt on standard error and answers it safely.
class UnattendedPrompts : public UserPrompts
{
public:
    PromptAnswer ask(const PromptRequest &request) override;
    std::optional<QString> input(const InputRequest &request) override;
};

// The program-wide prompts; unattended until a front end installs its own.
UserPrompts &Prompts();
// Installs prompts (not owned); nullptr restores the unattended ones.
void SetPrompts(UserPrompts *prompts);

// A message box captioned with the program title.
PromptAnswer ShowMessage(const QString &text, PromptIcon icon = PromptIcon::Warning,
                         PromptButtons buttons = PromptButtons::Ok);
