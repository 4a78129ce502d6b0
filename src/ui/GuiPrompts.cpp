/*
 * Implements UserPrompts with QMessageBox and QInputDialog, each parented to the application's
 * active window. Small translators map the prompt buttons, answers and icons to Qt's values;
 * answerOf maps the clicked button back, falling back to SafeAnswer for any code not listed.
 */
#include "ui/GuiPrompts.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

namespace {

QMessageBox::StandardButtons buttonsOf(PromptButtons buttons)
{
    switch (buttons) {
    case PromptButtons::Ok: return QMessageBox::Ok;
    case PromptButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case PromptButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case PromptButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case PromptButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    case PromptButtons::AbortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    }
    // Reached only for a value outside the listed enumerators; a single OK button then appears.
    return QMessageBox::Ok;
}

QMessageBox::StandardButton buttonOf(PromptAnswer answer)
{
    switch (answer) {
    case PromptAnswer::Ok: return QMessageBox::Ok;
    case PromptAnswer::Cancel: return QMessageBox::Cancel;
    case PromptAnswer::Yes: return QMessageBox::Yes;
    case PromptAnswer::No: return QMessageBox::No;
    case PromptAnswer::Retry: return QMessageBox::Retry;
    case PromptAnswer::Abort: return QMessageBox::Abort;
    case PromptAnswer::Ignore: return QMessageBox::Ignore;
    }
    // NoButton leaves the box without a default button.
    return QMessageBox::NoButton;
}

QMessageBox::Icon iconOf(PromptIcon icon)
{
    switch (icon) {
    case PromptIcon::None: return QMessageBox::NoIcon;
    case PromptIcon::Information: return QMessageBox::Information;
    case PromptIcon::Warning: return QMessageBox::Warning;
    case PromptIcon::Critical: return QMessageBox::Critical;
    case PromptIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

PromptAnswer answerOf(int button, const PromptRequest &request)
{
    switch (button) {
    case QMessageBox::Ok: return PromptAnswer::Ok;
    case QMessageBox::Yes: return PromptAnswer::Yes;
    case QMessageBox::No: return PromptAnswer::No;
    case QMessageBox::Retry: return PromptAnswer::Retry;
    case QMessageBox::Abort: return PromptAnswer::Abort;
    case QMessageBox::Ignore: return PromptAnswer::Ignore;
    case QMessageBox::Cancel: return PromptAnswer::Cancel;
    }
    return SafeAnswer(request);  // closed without a button
}

} // namespace

PromptAnswer GuiPrompts::ask(const PromptRequest &request)
{
    QMessageBox box(iconOf(request.icon), request.caption, request.text, buttonsOf(request.buttons),
                    QApplication::activeWindow());
    // Without a default answer the box keeps Qt's own choice of default button.
    if (request.defaultAnswer)
        box.setDefaultButton(buttonOf(*request.defaultAnswer));
    return answerOf(box.exec(), request);
}

std::optional<QString> GuiPrompts::input(const InputRequest &request)
{
    bool accepted = false;
    const QString text = QInputDialog::getText(QApplication::activeWindow(), request.caption, request.text,
                                               QLineEdit::Normal, request.defaultValue, &accepted);
    // Cancelling gives no value, unlike accepting empty text, which gives an empty string.
    if (!accepted)
        return std::nullopt;
    return text;
}
