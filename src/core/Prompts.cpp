/*
 * Routes every prompt through one replaceable UserPrompts pointer. It starts at an
 * UnattendedPrompts instance that prints the text to standard error and answers with SafeAnswer.
 * SetPrompts does not take ownership, so installed prompts must stay alive until replaced.
 */
#include "core/Prompts.h"

#include "core/Settings.h"

#include <cstdio>

PromptAnswer SafeAnswer(const PromptRequest &request)
{
    if (request.defaultAnswer)
        return *request.defaultAnswer;
    // Example: YesNoCancel with no default gives Cancel, and YesNo gives No.
    switch (request.buttons) {
    case PromptButtons::Ok: return PromptAnswer::Ok;
    case PromptButtons::YesNo: return PromptAnswer::No;
    case PromptButtons::OkCancel:
    case PromptButtons::YesNoCancel:
    case PromptButtons::RetryCancel: return PromptAnswer::Cancel;
    case PromptButtons::AbortRetryIgnore: return PromptAnswer::Abort;
    }
    // Reached only for a value outside the listed buttons.
    return PromptAnswer::Cancel;
}

PromptAnswer UnattendedPrompts::ask(const PromptRequest &request)
{
    std::fprintf(stderr, "%s\n", qPrintable(request.text));
    return SafeAnswer(request);
}

std::optional<QString> UnattendedPrompts::input(const InputRequest &request)
{
    std::fprintf(stderr, "%s\n", qPrintable(request.text));
    // Input is always treated as cancelled.
    return std::nullopt;
}

namespace {

UnattendedPrompts unattendedPrompts;
UserPrompts *currentPrompts = &unattendedPrompts;

} // namespace

UserPrompts &Prompts()
{
    return *currentPrompts;
}

void SetPrompts(UserPrompts *prompts)
{
    currentPrompts = prompts ? prompts : &unattendedPrompts;
}

PromptAnswer ShowMessage(const QString &text, PromptIcon icon, PromptButtons buttons)
{
    // No default answer is set, so an unattended run answers by the buttons alone.
    return Prompts().ask({text, icon, buttons, kProgramTitle, std::nullopt});
}
