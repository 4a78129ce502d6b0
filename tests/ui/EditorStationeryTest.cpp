/*
 * Checks that stationery and signatures reach the message through the editor's own menus. SetUp
 * stores a company name setting and writes a stationery file with a picture and two placeholders.
 * One test drives the modal template dialog from a polling timer and then checks the resulting
 * HTML, attachments and tab. The other inserts a signature into the plain text and checks that the
 * signature menu is rebuilt from the stored signatures each time it is about to show.
 */
#include "config/FollowUpList.h"
#include "core/Settings.h"
#include "messages/Signatures.h"
#include "messages/Stationery.h"
#include "ui/DlgSelectTemplate.h"
#include "ui/frmEditor.h"

#include "GuiTestSupport.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>

namespace {

class EditorStationeryTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        campaign = std::make_shared<FollowUpList>();
        campaign->ListName = QStringLiteral("Garden News");
        campaign->FollowUpAddress = QStringLiteral("Email");
        // The company name contains an ampersand, so the test accepts it both escaped and raw in
        // the HTML.
        SaveSetting(kProductName, QStringLiteral("EStationary"), QStringLiteral("CompanyName"), QStringLiteral("Rose & Co"));
        // The picture lives in an images subfolder of the stationery folder, which is created
        // first because QImage::save does not create folders.
        ASSERT_TRUE(QDir().mkpath(StationeryFolder() + QStringLiteral("/images")));
        QImage(4, 4, QImage::Format_RGB32).save(StationeryFolder() + QStringLiteral("/images/leaf.png"));
        QFile file(StationeryFile(QStringLiteral("Spring")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // CRLF line ends and a body tag broken across lines test the picture collection. The two
        // bracketed placeholders are the slots the editor fills.
        file.write("<html><body\r\n background=\"images/leaf.png\"><h1>[YourCompanyNameWillBePlacedHere]</h1>\r\n"
                   "<p>[TheMessageTextWillBePlacedHere]</p></body></html>\r\n");
    }

    ScriptedPrompts prompts;
    std::shared_ptr<FollowUpList> campaign;
};

// The user picks a stationery from the toolbar: the company details are filled in, the
// slot invites the text, and the stationery's picture goes with the message.
TEST_F(EditorStationeryTest, AStationeryChosenFromTheToolbarBecomesTheMessage)
{
    frmEditor editor;
    editor.CreateMailing(campaign);
    editor.AddAttachment(QStringLiteral("/srv/price-list.pdf"));
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    bool chosen = false;
    // Triggering the action opens the template dialog modally and blocks, so a timer owned by the
    // editor polls for the dialog from inside that loop.
    auto *poll = new QTimer(&editor);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &chosen] {
        auto *dialog = qobject_cast<DlgSelectTemplate *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // The timer stops first so the handler acts on the dialog only once.
        poll->stop();
        auto *list = dialog->findChild<QListWidget *>();
        const QList<QListWidgetItem *> items = list->findItems(QStringLiteral("Spring"), Qt::MatchExactly);
        // Anything but one exact match fails the test and rejects the dialog, so the modal loop
        // still ends.
        if (items.size() != 1) {
            ADD_FAILURE() << "stationery list holds " << list->count() << " entries";
            dialog->reject();
            return;
        }
        // The click lands at the centre of the item's rectangle to select it, before the Create
        // Message button is pressed.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(items.first()).center());
        for (QAbstractButton *button : dialog->findChild<QDialogButtonBox *>()->buttons())
            if (button->text() == QLatin1String("Create Message"))
                QTest::mouseClick(button, Qt::LeftButton);
        // If the dialog is still the active modal widget, the choice was not taken.
        if (QApplication::activeModalWidget() == dialog) {
            ADD_FAILURE() << "the double-click did not choose the stationery";
            dialog->reject();
            return;
        }
        chosen = true;
    });
    poll->start(20);
    editor.findChild<QAction *>(QStringLiteral("stationery"))->trigger();
    // chosen is set only inside the handler, which runs before trigger returns.
    ASSERT_TRUE(chosen);

    const QString html = editor.GetHTMLCode();
    EXPECT_TRUE(html.contains(QStringLiteral("<h1>Rose &amp; Co</h1>")) || html.contains(QStringLiteral("<h1>Rose & Co</h1>")))
        << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("Type your message text here")));
    // The stationery's relative background is rewritten to the cleaned absolute path in the
    // stationery folder.
    EXPECT_TRUE(html.contains(QStringLiteral("background=\"") + QDir::cleanPath(StationeryFolder() + QStringLiteral("/images/leaf.png"))))
        << html.toStdString();
    const QString attachments = editor.GetAttachments();
    // The user's file stays first, and the stationery's picture is appended with the cid: prefix.
    EXPECT_TRUE(attachments.startsWith(QStringLiteral("/srv/price-list.pdf;cid:"))) << attachments.toStdString();
    EXPECT_TRUE(attachments.endsWith(QStringLiteral("leaf.png;"))) << attachments.toStdString();
    // Choosing stationery switches the editor to the HTML view tab.
    EXPECT_EQ(editor.CurrentTab(), frmEditor::HtmlViewTab);

    // A blank page afterwards empties the HTML.
    editor.ApplyTemplateChoice(QStringLiteral("Blank Email"), false);
    EXPECT_TRUE(editor.GetHTMLCode().trimmed().isEmpty());
}

TEST_F(EditorStationeryTest, SignaturesAreInsertedFromTheMenuAndTheTreeFollowsTheirEdits)
{
    // WriteSignatures stores the signatures that the menu reads.
    ASSERT_TRUE(WriteSignatures({{QStringLiteral("Ann"), QStringLiteral("Ann Gardener, head of roses")}}));
    frmEditor editor;
    editor.CreateMailing(campaign);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    // The signature goes into the plain text box here, so that tab is shown and given the focus.
    editor.ShowTab(frmEditor::PlainTextTab);
    auto *plain = editor.findChild<QPlainTextEdit *>(QStringLiteral("plainText"));
    plain->setFocus();
    QTest::keyClicks(plain, QStringLiteral("Regards,"));
    QTest::keyClick(plain, Qt::Key_Return);

    auto *menu = editor.findChild<QMenu *>(QStringLiteral("signatureMenu"));
    ASSERT_TRUE(menu);
    // Emitting aboutToShow makes the editor fill the menu, as opening it would.
    Q_EMIT menu->aboutToShow();
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Ann"));
    menu->actions().first()->trigger();
    // The signature text goes in at the caret, on the new line after "Regards,".
    EXPECT_EQ(editor.PlainText(), QStringLiteral("Regards,\nAnn Gardener, head of roses"));

    // A signature added elsewhere shows in the menu the next time it opens.
    ASSERT_TRUE(WriteSignatures({{QStringLiteral("Ann"), QStringLiteral("x")}, {QStringLiteral("Ben"), QStringLiteral("y")}}));
    Q_EMIT menu->aboutToShow();
    QStringList names;
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            names << action->text();
    // Separators are skipped; the signatures come first in stored order, followed by the entry
    // that opens the signature editor.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Ann"), QStringLiteral("Ben"), QStringLiteral("Edit Signatures...")}));
}

} // namespace
