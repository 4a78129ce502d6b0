#pragma once

#include "core/Prompts.h"

// Prompts shown as message boxes and input dialogs.
class GuiPrompts : public UserPrompts
{
public:
    PromptAnswer ask(const PromptRequest &request) override;
    std::optional<QString> input(const InputRequest &request) override;
};
