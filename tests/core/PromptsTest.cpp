/*
 * Checks the prompt layer: the answer SafeAnswer picks when nobody can respond, the text and box
 * style of ReportError, and ScriptedPrompts replaying queued answers and inputs in order.
 */
#include "core/ErrorReport.h"
#include "core/Prompts.h"

#include "ScriptedPrompts.h"

#include <gtest/gtest.h>

namespace {

TEST(Prompts, UnattendedAnswersChangeNothing)
{
    struct Case { PromptButtons buttons; std::optional<PromptAnswer> defaultAnswer; PromptAnswer expected; };
    // With no default answer, Cancel wins wherever it is offered, YesNo gives No, AbortRetryIgnore
    // gives Abort, and Ok alone gives Ok. A supplied default is returned as it is.
    const Case cases[] = {
        {PromptButtons::Ok, std::nullopt, PromptAnswer::Ok},
        {PromptButtons::OkCancel, std::nullopt, PromptAnswer::Cancel},
        {PromptButtons::YesNo, std::nullopt, PromptAnswer::No},
        {PromptButtons::YesNoCancel, std::nullopt, PromptAnswer::Cancel},
        {PromptButtons::RetryCancel, std::nullopt, PromptAnswer::Cancel},
        {PromptButtons::AbortRetryIgnore, std::nullopt, PromptAnswer::Abort},
        {PromptButtons::YesNo, PromptAnswer::Yes, PromptAnswer::Yes},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SafeAnswer({QStringLiteral("?"), PromptIcon::Question, c.buttons, QString(), c.defaultAnswer}), c.expected);
}

TEST(Prompts, ErrorsReadPrefixNumberAndDescription)
{
    ScriptedPrompts prompts;
    ReportError(ErrorPrefix(13773), {91, QStringLiteral("Object variable not set")});
    ReportError(ErrorPrefix(QStringLiteral("13777.2")), {5, QStringLiteral("Invalid call")});
    ReportError(ErrorInPrefix(QStringLiteral("GeneralStuff"), QStringLiteral("InitializeConfigDatabase")), {3044, QStringLiteral("Not a valid path.")});
    // Each message is the prefix, the error number and the description, separated by spaces.
    // ErrorPrefix makes "Error n:" from a number or a text, and ErrorInPrefix makes "Error in
    // module.procedure:".
    EXPECT_EQ(prompts.texts(), QStringList({
        QStringLiteral("Error 13773: 91 Object variable not set"),
        QStringLiteral("Error 13777.2: 5 Invalid call"),
        QStringLiteral("Error in GeneralStuff.InitializeConfigDatabase: 3044 Not a valid path."),
    }));
    // Every error uses the same caption, a warning icon and only an OK button.
    for (const PromptRequest &request : prompts.requests()) {
        EXPECT_EQ(request.caption, QStringLiteral("Orbelle 7.6"));
        EXPECT_EQ(request.icon, PromptIcon::Warning);
        EXPECT_EQ(request.buttons, PromptButtons::Ok);
    }
}

TEST(Prompts, ScriptedAnswersArePlayedInOrder)
{
    ScriptedPrompts prompts;
    // Answers and inputs are queued separately and used in order. Once a queue is empty, a YesNo
    // prompt gets No and an input gets nullopt.
    prompts.queueAnswer(PromptAnswer::Yes);
    prompts.queueInput(QStringLiteral("typed"));
    EXPECT_EQ(ShowMessage(QStringLiteral("Remove?"), PromptIcon::Question, PromptButtons::YesNo), PromptAnswer::Yes);
    EXPECT_EQ(ShowMessage(QStringLiteral("Again?"), PromptIcon::Question, PromptButtons::YesNo), PromptAnswer::No);
    EXPECT_EQ(Prompts().input({QStringLiteral("Name:"), QString(), QString()}), std::optional<QString>(QStringLiteral("typed")));
    EXPECT_EQ(Prompts().input({QStringLiteral("Name:"), QString(), QString()}), std::nullopt);
}

} // namespace
