/*
 * Returns the installed prompt, which is not owned here, or a static fallback whose askPassword
 * always answers as Cancel does.
 */
#include "lists/PasswordPrompt.h"

namespace {

class CancellingPrompt : public PasswordPrompt
{
public:
    std::optional<PasswordEntry> askPassword() override { return std::nullopt; }
};

CancellingPrompt cancelling;
PasswordPrompt *installed = nullptr;

} // namespace

PasswordPrompt &ListPasswordPrompt()
{
    return installed ? *installed : cancelling;
}

void SetListPasswordPrompt(PasswordPrompt *prompt)
{
    installed = prompt;
}
