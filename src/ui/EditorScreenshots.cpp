/*
 * Produces two pictures of the message editor in a folder. It swaps a sample formatted message
 * into the given editor, places the caret inside it, grabs the editor and then puts the editor's
 * own HTML back. It then builds an unsaved follow-up message, loads it into a temporary second
 * editor window of the same size, grabs that window and hides it. Each grab is saved as a PNG, and
 * one failed save makes the call return false without skipping the other picture.
 */
#include "ui/EditorScreenshots.h"

#include "config/FollowUpList.h"
#include "config/FollowUpMail.h"
#include "ui/frmEditor.h"

#include <QApplication>
#include <QDir>
#include <QTextEdit>

namespace {

// Runs the event loop a fixed ten times so that pending layout and paint events are handled before
// a grab; it does not wait for any particular event.
void settle()
{
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
}

} // namespace

bool WriteEditorScreenshots(frmEditor &editor, const QString &folder)
{
    bool ok = true;
    // The editor's current HTML is kept so that it can be restored after the first picture.
    const QString html = editor.GetHTMLCode();
    editor.SetHTMLText(QStringLiteral(
        "<html><body><h2 align=\"center\" style=\"color:#2e7d32\">Spring offers</h2>"
        "<p>Dear [FirstName],</p><p>our <b>spring roses</b> are in: order before <i>Friday</i> and the "
        "<span style=\"background-color:#ffe56b\">delivery is on us</span>.</p>"
        "<ol><li><b>Roses</b> 3.50</li><li>Tulips 2.10</li><li>Daffodils 1.80</li></ol>"
        "<p>See the whole range in <a href=\"https://shop.example.org/spring\">our shop</a>.</p>"
        "<hr><p align=\"right\" style=\"font-size:10pt\">Garden News, 12 Mill Lane</p></body></html>"));
    editor.ShowTab(frmEditor::HtmlViewTab);
    // When no child is named htmlView, the caret is not placed and the picture shows the view as
    // it stands.
    if (auto *view = editor.findChild<QTextEdit *>(QStringLiteral("htmlView"))) {
        // The caret in the bold first item of the numbered list, so the bar shows that state.
        const QTextCursor roses = view->document()->find(QStringLiteral("Roses"), 0, QTextDocument::FindCaseSensitively);
        if (!roses.isNull()) {
            QTextCursor caret = roses;
            // setPosition drops the selection, leaving the caret two characters into "Roses", so
            // the bar shows the bold list formatting rather than a selected range.
            caret.setPosition(roses.selectionStart() + 2);
            view->setTextCursor(caret);
        }
        view->setFocus();
    }
    settle();
    // The &= keeps false once any save fails, while the second picture is still attempted.
    ok &= editor.grab().save(QDir(folder).filePath(QStringLiteral("editor-formatting.png")));
    editor.SetHTMLText(html);

    // A follow-up message of the same campaign in its own editor; it is not stored.
    auto message = std::make_shared<FollowUpMail>();
    message->MsgName = QStringLiteral("Second reminder");
    message->MsgSubject = QStringLiteral("Still thinking about roses, [FirstName]?");
    // Without a campaign, the To line names an "Email" field instead of the campaign's follow-up
    // column.
    const QString address = editor.Campaign() ? editor.Campaign()->FollowUpAddress : QStringLiteral("Email");
    message->MsgToLine = QStringLiteral("[FirstName] <[") + address + QStringLiteral("]>");
    message->MsgPlainText = QStringLiteral("Dear [FirstName],\n\nthe spring roses are nearly gone.\n");
    message->MsgBody = QStringLiteral("<html><body><p>Dear [FirstName],</p><p>the <b>spring roses</b> are nearly gone: "
                                      "a last dozen waits for you.</p></body></html>");
    message->MsgInterval = 7;
    message->WeekdayDelay = 2;
    message->EmailAccount = editor.GetEmailAccountID();
    // This second editor lives on the stack and is destroyed on return; the Qt::Window flag makes
    // it a separate top-level window even though it has a parent.
    frmEditor followUp(editor.parentWidget());
    followUp.setWindowFlag(Qt::Window);
    followUp.LoadFollowUpMail(editor.Campaign(), message);
    followUp.resize(editor.size());
    followUp.show();
    settle();
    ok &= followUp.grab().save(QDir(folder).filePath(QStringLiteral("editor-followup.png")));
    followUp.hide();
    return ok;
}
