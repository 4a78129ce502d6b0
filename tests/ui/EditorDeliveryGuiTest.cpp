/*
 * Checks how recipient facts become preview status lines, then drives the real settings window,
 * editor, preview and send dialog by simulated clicks and keystrokes against a local SMTP sink.
 * The fixture writes a three-row recipient list and starts the servers. The delivery test puts one
 * row on the negative list, builds a merged message with an attachment and steps through the
 * preview. It then sends, waits for the sink's maildir to fill, and reads the stored mailing back
 * from the window's reloaded campaigns. Each dialog handler is registered before the click that
 * opens its modal dialog, because the test reads the handler's results as soon as that click
 * returns.
 */
#include "GuiTestSupport.h"
#include "ServiceDeliveryFixture.h"

#include "lists/SuppressionLists.h"
#include "ui/DlgSendMailing.h"
#include "ui/MyToolBarButton.h"
#include "ui/frmEditor.h"
#include "ui/frmPreview.h"
#include "ui/frmSettings.h"

#include <Tabline.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>

namespace {

// The rows run from the highest-ranked reason down, and each keeps some later-ranked facts true so
// the expected state shows the earlier check wins. Row one sets every flag and a reason yet yields
// OnNegativeList, so the second field outranks everything. Row four keeps the fifth and sixth
// fields true with a "550" reason and still yields UnknownRecipient, so a reason outranks Blocked
// and Deselected.
TEST(PreviewStatus, FirstMatchingReasonDecides)
{
    struct Case {
        RecipientFacts facts;
        RecipientState state;
        const char *text;
    };
    const QString a = QStringLiteral("ann@example.org");
    // A whitespace-only address gives EmptyAddress even with the third field set, so the address
    // check comes before Unverified. Reason texts are expected to map to their own states, while
    // unmatched text such as "Timed out" gives OtherFailure and appears as-is in the status line.
    // With no reason, the fifth and sixth fields choose Blocked, Deselected or Valid.
    const Case cases[] = {
        {{a, true, true, QStringLiteral("User unknown"), true, true}, RecipientState::OnNegativeList,
         "On Do-Not-Email List - Recipient will not be included"},
        {{QStringLiteral("  "), false, true, {}, false, false}, RecipientState::EmptyAddress,
         "Empty Address -  - Recipient will not be included"},
        {{a, false, true, QStringLiteral("User unknown"), true, true}, RecipientState::Unverified,
         "Unverified Subscriber - Recipient will not be included"},
        {{a, false, false, QStringLiteral("550 User unknown"), true, true}, RecipientState::UnknownRecipient,
         "550 User unknown - Recipient will not be included"},
        {{a, false, false, QStringLiteral("Relaying denied"), false, false}, RecipientState::RelayDenied,
         "Relaying denied - Recipient will not be included"},
        {{a, false, false, QStringLiteral("Mailbox is full"), false, false}, RecipientState::MailboxFull,
         "Mailbox is full - Recipient will not be included"},
        {{a, false, false, QStringLiteral("Host unknown"), false, false}, RecipientState::UnknownHost,
         "Host unknown - Recipient will not be included"},
        {{a, false, false, QStringLiteral("Timed out"), false, false}, RecipientState::OtherFailure,
         "Timed out - Recipient will not be included"},
        {{a, false, false, {}, true, true}, RecipientState::Blocked,
         "Blocked by Competitor Blocker - Recipient will not be included"},
        {{a, false, false, {}, false, true}, RecipientState::Deselected,
         "Address is deselected - Recipient will not be included"},
        {{a, false, false, {}, false, false}, RecipientState::Valid, "Valid Email Address - Recipient will be included"},
    };
    for (const Case &c : cases) {
        const RecipientStatus status = RecipientPreviewStatus(c.facts);
        // The case text labels a failing state check so the row can be found in the output.
        EXPECT_EQ(status.state, c.state) << c.text;
        EXPECT_EQ(status.text, QString::fromUtf8(c.text));
    }
}

// Clicks the centre of the tab's rectangle so the tab line's own mouse handling switches the page,
// as a user's click would, rather than setting the index directly.
void clickTab(Tabline *tabs, int index)
{
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->TabRect(index).center());
}

// Finds the action by object name in the editor toolbar and clicks the button the toolbar made for
// it. The ASSERT only returns from this helper, so a missing action fails the test without
// stopping the caller.
void clickToolBar(QWidget *window, const QString &actionName)
{
    auto *bar = window->findChild<QToolBar *>(QStringLiteral("editorToolBar"));
    QAction *action = bar->findChild<QAction *>(actionName);
    ASSERT_TRUE(action) << actionName.toStdString();
    QTest::mouseClick(bar->widgetForAction(action), Qt::LeftButton);
}

class EditorDrive : public ServiceDeliveryFixture
{
protected:
    // Skips the whole fixture when python3 is absent, since the SMTP sink needs it. The three rows
    // give the preview a first, second and last record to step through. If the servers fail to
    // start, the service's standard error is printed.
    void SetUp() override
    {
        ServiceDeliveryFixture::SetUp();
        if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
            GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
        writeList({{"ann@example.org", "Ann", "London"}, {"ben@example.org", "Ben", "Paris"}, {"cy@example.org", "Cy", "Rome"}});
        ASSERT_TRUE(startServers()) << service.readAllStandardError().toStdString();
    }
};

TEST_F(EditorDrive, WritesPreviewsAndSendsAMailingThatArrivesMergedWithItsAttachment)
{
    // Cy, the third row, goes on the negative list: the preview must report that row as excluded,
    // and only two messages may arrive.
    ASSERT_TRUE(AddToNegativeList(QStringLiteral("cy@example.org"), campaign->ListName));
    // The space in the name checks that it survives into the attachment list and into the
    // delivered part's name.
    const QString attachment = home.file(QStringLiteral("price list.txt"));
    {
        QFile file(attachment);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Roses 3.50\nTulips 2.10\n");
    }

    // The window loads its own settings, so the campaign is selected by key; the new-message
    // button must be enabled before the editor can open.
    frmSettings window(true);
    window.LoadSettings();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.SelectCampaign(CampaignKey(campaign->Identifier));
    auto *create = window.findChild<MyToolBarButton *>(QStringLiteral("toolBarNewMessage"));
    ASSERT_TRUE(create);
    ASSERT_TRUE(create->isEnabled());
    QTest::mouseClick(create, Qt::LeftButton);
    // A QPointer, so the check sees null if the editor was never created or has already been
    // deleted.
    QPointer<frmEditor> editor = window.Editor();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("Send mail to recipients of 'Garden News'"));

    // [FirstName] and [City] are merge fields, later expected filled from the list row, e.g.
    // "Offer for Ben" and "Dear Ben in Paris".
    QTest::keyClicks(editor->findChild<QLineEdit *>(QStringLiteral("subject")), QStringLiteral("Offer for [FirstName]"));
    auto *tabs = editor->findChild<Tabline *>(QStringLiteral("editorTabs"));
    clickTab(tabs, frmEditor::HtmlCodeTab);
    ASSERT_EQ(editor->CurrentTab(), frmEditor::HtmlCodeTab);
    auto *code = editor->findChild<QPlainTextEdit *>(QStringLiteral("htmlCode"));
    // Selecting the existing code first makes the typed HTML replace it instead of being inserted
    // into it.
    code->selectAll();
    QTest::keyClicks(code, QStringLiteral("<html><body><p>Dear [FirstName] in [City]</p>"
                                         "<p>Our roses and tulips are fresh from the garden this week, at prices that are kind.</p>"
                                         "</body></html>"));
    clickTab(tabs, frmEditor::PlainTextTab);
    QTest::keyClicks(editor->findChild<QPlainTextEdit *>(QStringLiteral("plainText")), QStringLiteral("Dear [FirstName]"));

    // The file dialog is answered by typing the full path into its name field and pressing Return.
    whenModalShows(QStringLiteral("attachFileDialog"), [attachment](QWidget *dialog) {
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        name->setText(attachment);
        QTest::keyClick(name, Qt::Key_Return);
    });
    clickToolBar(editor, QStringLiteral("attachFile"));
    // The attachment list is a single string of native-separator paths, each followed by a
    // semicolon.
    EXPECT_EQ(editor->GetAttachments(), QDir::toNativeSeparators(attachment) + QLatin1Char(';'));

    // The preview steps to the second and third rows and closes.
    QStringList seen;
    // The preview opens on the first row. nextRecord gives "2 of 3" (Ben), whose five values are
    // recorded; lastRecord then jumps to Cy, whose status alone is recorded. Five plus one makes
    // the six entries checked below.
    whenModalShows(QStringLiteral("frmPreview"), [&seen](QWidget *dialog) {
        auto *preview = static_cast<frmPreview *>(dialog);
        QTest::mouseClick(preview->findChild<QPushButton *>(QStringLiteral("nextRecord")), Qt::LeftButton);
        seen << preview->findChild<QLineEdit *>(QStringLiteral("recordBox"))->text() << preview->ToText()
             << preview->SubjectText() << preview->HtmlText() << preview->StatusText();
        QTest::mouseClick(preview->findChild<QPushButton *>(QStringLiteral("lastRecord")), Qt::LeftButton);
        seen << preview->StatusText();
        QTest::mouseClick(preview->findChild<QPushButton *>(QStringLiteral("closePreview")), Qt::LeftButton);
    });
    clickToolBar(editor, QStringLiteral("preview"));
    ASSERT_EQ(seen.size(), 6);
    EXPECT_EQ(seen[0], QStringLiteral("2 of 3"));
    EXPECT_EQ(seen[1], QStringLiteral("ben@example.org"));
    EXPECT_EQ(seen[2], QStringLiteral("Offer for Ben"));
    EXPECT_TRUE(seen[3].contains(QStringLiteral("Dear Ben in Paris"))) << seen[3].toStdString();
    EXPECT_EQ(seen[4], QStringLiteral("Valid Email Address - Recipient will be included"));
    EXPECT_EQ(seen[5], QStringLiteral("On Do-Not-Email List - Recipient will not be included"));

    // Send with immediate delivery, the name typed on the other page.
    whenModalShows(QStringLiteral("DlgSendMailing"), [](QWidget *dialog) {
        // Immediate delivery is the default. The recipients page (tab 2) defaults to all
        // recipients, which keeps the saved-query combo disabled even though it is filled.
        EXPECT_TRUE(dialog->findChild<QRadioButton *>(QStringLiteral("deliverImmediately"))->isChecked());
        auto *sendTabs = dialog->findChild<Tabline *>(QStringLiteral("sendTabs"));
        clickTab(sendTabs, 2);
        EXPECT_TRUE(dialog->findChild<QRadioButton *>(QStringLiteral("allRecipients"))->isChecked());
        auto *queries = dialog->findChild<QComboBox *>(QStringLiteral("queries"));
        EXPECT_EQ(queries->itemText(0), QStringLiteral("Londoners"));
        EXPECT_FALSE(queries->isEnabled());
        // The name page (tab 3) proposes the subject template as the mailing name; it is replaced
        // so the stored mailing can be found by "June offer".
        clickTab(sendTabs, 3);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("mailingName"));
        EXPECT_EQ(name->text(), QStringLiteral("Offer for [FirstName]"));
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("June offer"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("sendButton")), Qt::LeftButton);
    });
    // The editor's send button opens the DlgSendMailing dialog answered by the handler above.
    QTest::mouseClick(editor->findChild<QPushButton *>(QStringLiteral("sendButton")), Qt::LeftButton);

    // Delivery runs on the event loop: let it work until the sink holds the messages.
    const QDir arrived(maildir() + QStringLiteral("/new"));
    // Polls in 100 ms steps for at most 30 seconds until the maildir's new folder holds two files;
    // stopping at two relies on Cy never arriving.
    for (int waited = 0; arrived.entryList(QDir::Files).size() < 2 && waited < 30000; waited += 100)
        QTest::qWait(100);
    const QList<ParsedMail> mails = delivered(2);
    // On a count mismatch, the prompts shown while sending are printed to help explain it.
    ASSERT_EQ(mails.size(), 2) << prompts.texts().join(QStringLiteral(" | ")).toStdString();
    // Keyed by the first To address. QMap sorts its keys, so the comparison below expects ann
    // before ben whatever order the sink delivered them in.
    QMap<QString, ParsedMail> byAddress;
    for (const ParsedMail &mail : mails)
        byAddress.insert(mail.toList.value(0).address, mail);
    // Exactly Ann and Ben: Cy's absence shows the negative list was applied at send time, not only
    // in the preview.
    ASSERT_EQ(byAddress.keys(), (QList<QString>{QStringLiteral("ann@example.org"), QStringLiteral("ben@example.org")}));
    const ParsedMail &ben = byAddress.value(QStringLiteral("ben@example.org"));
    EXPECT_EQ(ben.subject, QStringLiteral("Offer for Ben"));
    EXPECT_TRUE(ben.htmlText.contains(QStringLiteral("Dear Ben in Paris"))) << ben.htmlText.toStdString();
    EXPECT_TRUE(ben.plainText.contains(QStringLiteral("Dear Ben"))) << ben.plainText.toStdString();
    // The part keeps the file's base name, space included, and its bytes unchanged.
    EXPECT_EQ(ben.attachmentNames, QStringList{QStringLiteral("price list.txt")});
    EXPECT_EQ(ben.firstAttachment, QByteArray("Roses 3.50\nTulips 2.10\n"));
    EXPECT_EQ(byAddress.value(QStringLiteral("ann@example.org")).subject, QStringLiteral("Offer for Ann"));

    // The fixture's campaign is searched first, but a match in the window's reloaded settings
    // replaces it, so the checks read the mailing the window stored.
    std::shared_ptr<KSTMailing> stored;
    for (const auto &each : campaign->mMailings)
        if (each->MailingName == QStringLiteral("June offer"))
            stored = each;
    // The window's campaigns were loaded afresh: look the mailing up there.
    for (const auto &each : window.GetSettings())
        for (const auto &m : each->mMailings)
            if (m->MailingName == QStringLiteral("June offer"))
                stored = m;
    ASSERT_TRUE(stored);
    // The stored subject keeps its merge field unfilled, the log file name ends with the campaign
    // name, and an empty Query matches the "all recipients" choice.
    EXPECT_EQ(stored->MsgSubject, QStringLiteral("Offer for [FirstName]"));
    EXPECT_TRUE(stored->Logfile.endsWith(QStringLiteral("-Garden News")));
    EXPECT_TRUE(stored->Query.isEmpty());
}

} // namespace
