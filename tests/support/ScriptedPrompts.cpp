/*
 * Installs itself as the prompt handler on construction and removes it on destruction. ask plays
 * queued answers oldest first, falling back to SafeAnswer; input records only the text.
 */
#include "ScriptedPrompts.h"

ScriptedPrompts::ScriptedPrompts()
{
    SetPrompts(this);
}

ScriptedPrompts::~ScriptedPrompts()
{
    SetPrompts(nullptr);
}

PromptAnswer ScriptedPrompts::ask(const PromptRequest &request)
{
    m_texts << request.text;
    m_requests << request;
    if (m_answers.empty())
        return SafeAnswer(request);
    const PromptAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

std::optional<QString> ScriptedPrompts::input(const InputRequest &request)
{
    m_texts << request.text;
    return m_inputs.isEmpty() ? std::nullopt : m_inputs.takeFirst();
}
