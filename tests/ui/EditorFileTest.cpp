/*
 * Round-trips editor content through saved files. One test saves a message with a to-line, a
 * non-ASCII subject, HTML, plain text and an attachment, then loads it into a second editor with
 * HOME pointed elsewhere. It then edits the saved file to name a file inside a hidden folder, and
 * checks that loading flags and warns about it and that Send refuses with a further prompt. The
 * other test checks that an HTML export drops link tracking and writes non-ASCII characters as
 * numeric references. The prompts member holds the texts of prompts shown, so each test can assert
 * none appeared or exactly which did.
 */
#include "config/FollowUpList.h"
#include "delivery/ReportLinks.h"
#include "messages/MessageTracking.h"
#include "ui/frmEditor.h"

#include "ScopedEnvironment.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

namespace {

class EditorFileTest : public DataFolderTest
{
protected:
    // A campaign kept only in memory, with "Email" as both the follow-up address field and the
    // single table column, is enough for CreateMailing.
    void SetUp() override
    {
        campaign = std::make_shared<FollowUpList>();
        campaign->ListName = QStringLiteral("Garden News");
        campaign->FollowUpAddress = QStringLiteral("Email");
        campaign->DatabaseTableList = {QStringLiteral("Email")};
    }
    ScriptedPrompts prompts;
    std::shared_ptr<FollowUpList> campaign;
};

TEST_F(EditorFileTest, SavedMessageLoadsBackIntoAnotherEditor_AndAForeignAttachmentBlocksSending)
{
    // The semicolon in the name is also the attachment list's separator; the reload check expects
    // the whole path back, followed by one separator.
    const QString attachment = home.file(QStringLiteral("price;list.pdf"));
    QFile(attachment).open(QIODevice::WriteOnly);
    const QString saved = home.file(QStringLiteral("offer.obe"));
    {
        // The first editor lives in its own scope, so the second editor can only get what reached
        // the saved file.
        frmEditor editor;
        editor.CreateMailing(campaign);
        editor.SetToLine(QStringLiteral("[Name] <[Email]>"));
        editor.SetSubject(QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442 [Name]"));
        editor.SetHTMLText(QStringLiteral("<html><body background=\"paper.gif\"><p>Hi</p></body></html>\r\n"));
        editor.SetPlainText(QStringLiteral("Hi\n"));
        editor.AddAttachment(attachment);
        ASSERT_TRUE(editor.SaveDocument(saved));
    }
    frmEditor editor;
    editor.CreateMailing(campaign);
    // The user's home is elsewhere than the data folder the attachment lies in.
    QTemporaryDir userHome;
    // Held in an optional so reset() can restore HOME right after the second load, while the
    // assertions that follow still run.
    std::optional<ScopedEnvironment> homeIsElsewhere(std::in_place, "HOME", QFile::encodeName(userHome.path()));
    ASSERT_TRUE(editor.LoadDocument(saved));
    EXPECT_EQ(editor.ToLine(), QStringLiteral("[Name] <[Email]>"));
    EXPECT_EQ(editor.Subject(), QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442 [Name]"));
    EXPECT_EQ(editor.GetHTMLCode(), QStringLiteral("<html><body background=\"paper.gif\"><p>Hi</p></body></html>\r\n"));
    EXPECT_EQ(editor.PlainText(), QStringLiteral("Hi\n"));
    EXPECT_EQ(editor.GetAttachments(), QStringLiteral("%1;").arg(attachment));
    // The attachment lies in the data folder, not under the redirected home, so nothing is flagged
    // and no prompt appears.
    EXPECT_TRUE(editor.FlaggedAttachments().isEmpty());
    EXPECT_TRUE(prompts.texts().isEmpty());

    // The same file naming a key outside the home folder's visible files.
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    const QString key = QDir(userHome.path()).filePath(QStringLiteral(".ssh/id_rsa"));
    QDir(userHome.path()).mkpath(QStringLiteral(".ssh"));
    QFile(key).open(QIODevice::WriteOnly);
    // Puts the key path first on the saved file's "Attachments: " line, ahead of the existing
    // attachment.
    text.replace("Attachments: ", "Attachments: " + key.toUtf8() + ";");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    ASSERT_TRUE(editor.LoadDocument(saved));
    homeIsElsewhere.reset();
    // Only the added path is flagged; its reason covers a file under the hidden .ssh folder.
    ASSERT_EQ(editor.FlaggedAttachments(), QStringList{key + QStringLiteral(": it is a hidden file or lies in a hidden folder")});
    const QString warning = QStringLiteral("These attachments named by the file are not sent:\n\n") + key
        + QStringLiteral(": it is a hidden file or lies in a hidden folder\n\nRemove them from the attachment list to send the message.");
    EXPECT_EQ(prompts.texts(), QStringList{warning});
    // Send shows a second message about the loaded file's attachments instead of opening the send
    // dialog, so no modal widget remains.
    editor.Send();
    ASSERT_EQ(prompts.texts().size(), 2);
    EXPECT_TRUE(prompts.texts().last().startsWith(QStringLiteral("These attachments of the loaded file are not sent:")));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// An HTML file is the message as written: no tracking links, characters outside the
// code page as references.
TEST_F(EditorFileTest, SavedHtmlCarriesNoTrackingAndKeepsEveryCharacter)
{
    const QString original = QStringLiteral("<html><body><p>\u041f\u0440\u0438\u0432\u0435\u0442 <a href=\"http://shop.example.org/\">shop</a></p></body></html>");
    frmEditor editor;
    editor.CreateMailing(campaign);
    editor.SetHTMLText(TrackLinks(original, true, QStringLiteral("Email"), TrackingBaseUrl(true)));
    const QString saved = home.file(QStringLiteral("letter.htm"));
    ASSERT_TRUE(editor.SaveHtmlDocument(saved));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared byte for byte: the link is back to its plain address, each non-ASCII character is a
    // decimal reference, and nothing is added before or after the markup.
    EXPECT_EQ(file.readAll(), QByteArray("<html><body><p>&#1055;&#1088;&#1080;&#1074;&#1077;&#1090; "
                                         "<a href=\"http://shop.example.org/\">shop</a></p></body></html>"));
    EXPECT_TRUE(prompts.texts().isEmpty());
}

} // namespace
