#pragma once

#include "core/Prompts.h"

#include <QList>
#include <QStringList>

#include <deque>

// Records every prompt and plays queued answers; with none queued it answers as an
// unattended run would. Installs itself for its lifetime.
class ScriptedPrompts : public UserPrompts
{
public:
    ScriptedPrompts();
    ~ScriptedPrompts() override;

    PromptAnswer ask(const PromptRequest &request) override;
    std::optional<QString> input(const InputRequest &request) override;

    void queueAnswer(PromptAnswer answer) { m_answers.push_back(answer); }
    void queueInput(std::optional<QString> text) { m_inputs.append(std::move(text)); }

    // Texts of every message and input box so far, in order.
    QStringList texts() const { return m_texts; }
    const QList<PromptRequest> &requests() const { return m_requests; }

private:
    std::deque<PromptAnswer> m_answers;
    QList<std::optional<QString>> m_inputs;
    QStringList m_texts;
    QList<PromptRequest> m_requests;
};
