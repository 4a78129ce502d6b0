/*
 * Drives the editor's formatting commands through its toolbar, keyboard and modal dialogs, and
 * checks the HTML that GetHTMLCode returns after each change. The fixture opens a shown editor on
 * a new mailing and finds its HTML view. Helpers type paragraphs into that view and select text in
 * it. Tests read the result back as HTML code and plain text. Standalone tests cover the pure
 * helpers: collecting pictures from multi-line tags, and converting between HTML font sizes and
 * point sizes.
 */
#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "ui/EditorTexts.h"
#include "ui/HtmlEditingView.h"
#include "ui/frmEditor.h"

#include "GuiTestSupport.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QAction>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontComboBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>

namespace {

// Each test gets an editor opened on a two-field campaign. The editor is shown and waited for
// until exposed, so synthetic key and mouse events reach it. The HTML view is looked up by object
// name and asserted present, so tests use it without null checks.
class EditorFormattingTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        campaign = std::make_shared<FollowUpList>();
        campaign->ListName = QStringLiteral("Garden News");
        campaign->FollowUpAddress = QStringLiteral("Email");
        campaign->DatabaseTableList = {QStringLiteral("Email"), QStringLiteral("FirstName")};
        editor.CreateMailing(campaign);
        editor.show();
        // A failed ASSERT returns from SetUp only, and GoogleTest then skips the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        view = editor.findChild<QTextEdit *>(QStringLiteral("htmlView"));
        ASSERT_TRUE(view);
    }

    // Types the paragraphs into the view, one per line, as a user would.
    void type(const QStringList &paragraphs)
    {
        view->setFocus();
        // Return goes only between paragraphs, so the view holds exactly the paragraphs given,
        // with no trailing empty block.
        for (qsizetype i = 0; i < paragraphs.size(); ++i) {
            if (i > 0)
                QTest::keyClick(view, Qt::Key_Return);
            QTest::keyClicks(view, paragraphs.at(i));
        }
    }
    // Selects the text's first occurrence in the view.
    void select(const QString &text)
    {
        // QTextDocument::find searches from the document start and returns a null cursor when the
        // text is absent. The found cursor spans the match, so setting it selects the first
        // occurrence.
        QTextCursor found = view->document()->find(text);
        ASSERT_FALSE(found.isNull()) << text.toStdString();
        view->setTextCursor(found);
    }
    // Returns null when no action has that object name; callers dereference the result directly,
    // so a renamed action makes the test crash rather than fail.
    QAction *action(const char *name) { return editor.findChild<QAction *>(QString::fromLatin1(name)); }

    // Tests queue answers here before triggering a command that asks, and read back the prompt
    // texts afterwards.
    ScriptedPrompts prompts;
    std::shared_ptr<FollowUpList> campaign;
    frmEditor editor;
    QTextEdit *view = nullptr;
};

// Each command of the bar changes the message's HTML, which is taken back from the view
// because the user edited there.
TEST_F(EditorFormattingTest, TheBarsCommandsShapeTheMessagesHtml)
{
    struct Case {
        const char *command;
        const char *expected;   // in the HTML code afterwards
    };
    // For character formats, the expected fragment ends with the closing quote and bracket before
    // "Spring", which ties the format to the selected word's span. Block formats only need to
    // appear somewhere in the HTML.
    const Case cases[] = {
        {"bold", "font-weight:700;\">Spring"},
        {"italic", "font-style:italic;\">Spring"},
        {"underline", "text-decoration: underline;\">Spring"},
        {"alignCenter", "align=\"center\""},
        {"alignRight", "align=\"right\""},
        {"bulletedList", "<ul"},
        {"numberedList", "<ol"},
        {"indent", "-qt-block-indent:1"},
    };
    for (const Case &c : cases) {
        // Emptying the message before each case keeps the format of one case from leaking into the
        // next.
        editor.SetHTMLText(QString());
        type({QStringLiteral("Spring sale")});
        select(QStringLiteral("Spring"));
        auto *bar = editor.findChild<QToolBar *>(QStringLiteral("formattingBar"));
        // The button on the bar is clicked rather than the action triggered, so the case also
        // proves the command is placed on the bar.
        QTest::mouseClick(bar->widgetForAction(action(c.command)), Qt::LeftButton);
        const QString html = editor.GetHTMLCode();
        EXPECT_TRUE(html.contains(QLatin1String(c.expected))) << c.command << "\n" << html.toStdString();
        // The plain text must be unchanged, so the command only formatted the text and did not
        // replace it.
        EXPECT_EQ(view->toPlainText(), QStringLiteral("Spring sale")) << c.command;
    }
}

TEST_F(EditorFormattingTest, FontAndSizeApplyToTheSelectionAndTheBarFollowsTheCaret)
{
    type({QStringLiteral("Plain words"), QStringLiteral("Big words")});
    select(QStringLiteral("Big words"));
    auto *size = editor.findChild<QComboBox *>(QStringLiteral("fontSize"));
    // Seven entries, one per HTML size. Index 4 gives font-size:18pt, which the size table below
    // gives for HTML size 5. The plain paragraph shows index 2, which matches the 12pt of size 3.
    ASSERT_EQ(size->count(), 7);
    size->setCurrentIndex(4);
    // setCurrentIndex does not emit activated, the signal a user's choice sends, so the test emits
    // it by hand.
    Q_EMIT size->activated(4);
    action("bold")->trigger();
    action("numberedList")->trigger();
    EXPECT_TRUE(editor.GetHTMLCode().contains(QStringLiteral("font-size:18pt")));

    // The caret in the plain paragraph shows its state, in the big one that of the big one.
    QTextCursor cursor = view->textCursor();
    // Moving the caret to the start puts it in the unformatted first paragraph. The bar's checked
    // states and size entry must then follow that paragraph.
    cursor.movePosition(QTextCursor::Start);
    view->setTextCursor(cursor);
    EXPECT_FALSE(action("bold")->isChecked());
    EXPECT_FALSE(action("numberedList")->isChecked());
    EXPECT_EQ(size->currentIndex(), 2);
    select(QStringLiteral("Big"));
    EXPECT_TRUE(action("bold")->isChecked());
    EXPECT_TRUE(action("numberedList")->isChecked());
    EXPECT_EQ(size->currentIndex(), 4);

    // The same list command again makes plain paragraphs of the list.
    action("numberedList")->trigger();
    EXPECT_FALSE(editor.GetHTMLCode().contains(QStringLiteral("<ol")));
    EXPECT_FALSE(action("numberedList")->isChecked());
}

TEST_F(EditorFormattingTest, LinksWrapTheSelectionOrInsertTheTextTyped)
{
    type({QStringLiteral("Visit our shop today")});
    select(QStringLiteral("our shop"));
    // The answer is queued before the trigger because the prompt is answered while the command
    // runs. With a selection, only the address is asked and the selected words become the link
    // text.
    prompts.queueInput(QStringLiteral("https://shop.example.org/"));
    action("hyperlink")->trigger();
    EXPECT_TRUE(editor.GetHTMLCode().contains(QStringLiteral("<a href=\"https://shop.example.org/\">")));
    EXPECT_EQ(view->toPlainText(), QStringLiteral("Visit our shop today"));

    // With no selection, the command asks for the address and then the shown text. These are
    // answered in queue order, and the text is inserted at the caret.
    view->moveCursor(QTextCursor::End);
    prompts.queueInput(QStringLiteral("https://example.org/terms"));
    prompts.queueInput(QStringLiteral(" (terms)"));
    action("hyperlink")->trigger();
    EXPECT_EQ(view->toPlainText(), QStringLiteral("Visit our shop today (terms)"));
    EXPECT_TRUE(editor.GetHTMLCode().contains(QStringLiteral("href=\"https://example.org/terms\"")));
    // What follows a link is not part of it.
    QTest::keyClicks(view, QStringLiteral("!"));
    // Either form passes, depending on whether the view wraps the link text in a span. In both
    // forms the typed "!" must come after the closing anchor.
    EXPECT_TRUE(editor.GetHTMLCode().contains(QStringLiteral("(terms)</span></a>!")) ||
                editor.GetHTMLCode().contains(QStringLiteral("(terms)</a>!")))
        << editor.GetHTMLCode().toStdString();
    // The first link asked once and the second asked twice, so the recorded texts hold three
    // prompts in call order.
    EXPECT_EQ(prompts.texts(), (QStringList{QStringLiteral("Please enter the address the link leads to:"),
                                            QStringLiteral("Please enter the address the link leads to:"),
                                            QStringLiteral("Please enter the text shown for the link:")}));
}

TEST_F(EditorFormattingTest, ColoursComeFromTheColourDialog)
{
    type({QStringLiteral("Red letters")});
    select(QStringLiteral("Red"));
    // The handler is registered before the trigger because the colour dialog runs modally inside
    // the command. It is matched by object name.
    whenModalShows(QStringLiteral("colorDialog"), [](QWidget *dialog) {
        auto *colours = static_cast<QColorDialog *>(dialog);
        // The RGB components c6, 28 and 28 appear in the HTML as the lowercase hex colour #c62828
        // on the selected word.
        colours->setCurrentColor(QColor(0xc6, 0x28, 0x28));
        colours->accept();
    });
    action("foreColor")->trigger();
    EXPECT_TRUE(editor.GetHTMLCode().contains(QStringLiteral("color:#c62828;\">Red"))) << editor.GetHTMLCode().toStdString();

    whenModalShows(QStringLiteral("colorDialog"), [](QWidget *dialog) {
        auto *colours = static_cast<QColorDialog *>(dialog);
        colours->setCurrentColor(QColor(0xf4, 0xee, 0xe0));
        colours->accept();
    });
    // The page background is written as a bgcolor attribute rather than as a span style, since it
    // applies to the whole page.
    action("pageBackground")->trigger();
    EXPECT_TRUE(editor.GetHTMLCode().contains(QStringLiteral("bgcolor=\"#f4eee0\""))) << editor.GetHTMLCode().toStdString();

    // A cancelled dialog changes nothing.
    const QString before = editor.GetHTMLCode();
    // Rejecting the dialog must leave the HTML byte for byte equal to the snapshot taken before.
    whenModalShows(QStringLiteral("colorDialog"), [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    action("backColor")->trigger();
    EXPECT_EQ(editor.GetHTMLCode(), before);
}

TEST_F(EditorFormattingTest, PicturesAndRulesGoInAtTheCaret)
{
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("rose.png"));
    // A real 8 by 8 image file is saved, so the picture path names a file that exists.
    QImage(8, 8, QImage::Format_RGB32).save(picture);
    type({QStringLiteral("Our rose:")});
    whenModalShows(QStringLiteral("insertPictureDialog"), [picture](QWidget *dialog) {
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        name->setText(picture);
        // Return in the file name field accepts the dialog with the typed path.
        QTest::keyClick(name, Qt::Key_Return);
    });
    action("image")->trigger();
    action("horizontalLine")->trigger();
    const QString html = editor.GetHTMLCode();
    // The image follows the typed text directly, with its src set to the full path that was
    // entered. The rule is inserted after it, at the caret.
    EXPECT_TRUE(html.contains(QStringLiteral("Our rose:<img src=\"") + picture + QStringLiteral("\"")))
        << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<hr")));
}

// Formatting belongs to the HTML view: the plain text and the HTML code have none.
TEST_F(EditorFormattingTest, TheBarIsEnabledOnTheHtmlViewOnly)
{
    // Each tab is shown in turn; the commands and both font boxes must be enabled only on the HTML
    // view tab.
    for (int tab : {frmEditor::PlainTextTab, frmEditor::HtmlViewTab, frmEditor::HtmlCodeTab}) {
        editor.ShowTab(tab);
        const bool on = tab == frmEditor::HtmlViewTab;
        for (const char *name : {"bold", "alignCenter", "bulletedList", "hyperlink", "image", "foreColor"})
            EXPECT_EQ(action(name)->isEnabled(), on) << name << " on tab " << tab;
        EXPECT_EQ(editor.findChild<QFontComboBox *>(QStringLiteral("fontName"))->isEnabled(), on) << tab;
        EXPECT_EQ(editor.findChild<QComboBox *>(QStringLiteral("fontSize"))->isEnabled(), on) << tab;
    }
}

// Tags spread over several lines still name their pictures; relative ones are found
// beside the document, web pictures and inline references are left alone.
TEST(EditorTexts, PicturesAreCollectedAcrossMultiLineTags)
{
    // Attributes are spread over several lines and one tag is uppercase. Relative, absolute, web
    // and cid: sources are mixed, plus body and cell backgrounds.
    const QString html = QStringLiteral(
        "<html><body\n  background=\"paper.gif\">\n"
        "<img\n   border=0\n   src=\"images/logo.png\"\n   alt=\"Logo\">\n"
        "<IMG SRC=\"/srv/pictures/photo.JPG\"\nwidth=10>\n"
        "<img src=\"http://example.org/remote.png\">\n"
        "<img src=\"cid:already.png\">\n"
        "<table><tr><td\nbackground=\"tile.png\">x</td></tr></table></body></html>");
    // The second argument is the folder against which relative picture paths are resolved.
    const DocumentPictures pictures = CollectDocumentPictures(html, QStringLiteral("/home/ann/letters"));
    QStringList paths;
    for (const QString &entry : pictures.entries)
        paths << QDir::fromNativeSeparators(entry).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The order of collection is not asserted, so the paths are sorted before comparing.
    paths.sort();
    // Each local picture becomes an entry prefixed with cid:. The web address and the existing
    // cid: reference produce no entry.
    EXPECT_EQ(paths, (QStringList{QStringLiteral("cid:/home/ann/letters/images/logo.png"),
                                  QStringLiteral("cid:/home/ann/letters/paper.gif"),
                                  QStringLiteral("cid:/home/ann/letters/tile.png"),
                                  QStringLiteral("cid:/srv/pictures/photo.JPG")}));
    EXPECT_TRUE(pictures.html.contains(QStringLiteral("src=\"/home/ann/letters/images/logo.png\"")));
    EXPECT_TRUE(pictures.html.contains(QStringLiteral("background=\"/home/ann/letters/paper.gif\"")));
    EXPECT_TRUE(pictures.html.contains(QStringLiteral("http://example.org/remote.png")));
    EXPECT_TRUE(pictures.html.contains(QStringLiteral("cid:already.png")));
    // Exactly three attributes are rewritten to the document folder: logo.png, paper.gif and
    // tile.png. The photo's absolute path is kept as it was.
    EXPECT_EQ(pictures.html.count(QStringLiteral("/home/ann/letters/")), 3);
}

TEST_F(EditorFormattingTest, ALoadedHtmlDocumentBringsItsPicturesAsInlineAttachments)
{
    QTemporaryDir folder;
    // The pictures are created as empty files beside the document, in the layout that the
    // document's relative paths name.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("images")));
    for (const char *name : {"images/logo.png", "paper.gif"})
        QFile(folder.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    const QString document = folder.filePath(QStringLiteral("letter.html"));
    QFile file(document);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<html><body\nbackground=\"paper.gif\"><img\nsrc=\"images/logo.png\"\nalt=\"x\"><p>Hi</p></body></html>\n");
    file.close();
    // An attachment added by the user before the load must stay in front of the document's
    // pictures.
    editor.AddAttachment(QStringLiteral("/srv/price-list.pdf"));

    ASSERT_TRUE(editor.LoadDocument(document));
    auto *list = editor.findChild<QListWidget *>(QStringLiteral("attachments"));
    QStringList shown;
    for (int i = 0; i < list->count(); ++i)
        shown << list->item(i)->text();
    // The list shows file names only: the user's attachment first, then the document's pictures in
    // the order they appear.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("price-list.pdf"), QStringLiteral("logo.png"), QStringLiteral("paper.gif")}));
    // Only the two inline pictures carry the cid: prefix.
    EXPECT_EQ(editor.GetAttachments().count(QStringLiteral("cid:")), 2);
    EXPECT_TRUE(editor.GetHTMLCode().contains(QDir::cleanPath(folder.filePath(QStringLiteral("images/logo.png")))));

    // Another document replaces the inline pictures, not the files the user attached.
    const QString second = folder.filePath(QStringLiteral("plain.htm"));
    QFile other(second);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("<p>No pictures</p>");
    other.close();
    ASSERT_TRUE(editor.LoadDocument(second));
    // Loading a document without pictures drops the earlier inline pictures. Only the user's file
    // remains, still ending with the ";" separator.
    EXPECT_EQ(editor.GetAttachments(), QStringLiteral("/srv/price-list.pdf;"));
}

TEST(HtmlFontSizes, HtmlSizesMapToPointSizesAndBack)
{
    // Sizes 1 to 7 map to fixed point sizes, and each point size maps back to its HTML size.
    const std::pair<int, double> cases[] = {{1, 8}, {2, 10}, {3, 12}, {4, 14}, {5, 18}, {6, 24}, {7, 36}};
    for (const auto &[html, points] : cases) {
        EXPECT_EQ(PointSizeOfHtmlSize(html), points) << html;
        EXPECT_EQ(HtmlSizeOfPointSize(points), html) << html;
    }
    // 13pt lies between 12 (size 3) and 14 (size 4), and the tie is broken toward the smaller
    // size. 72pt is above 36 and clamps to 7.
    EXPECT_EQ(HtmlSizeOfPointSize(13), 3);   // nearest, the smaller one on a tie
    EXPECT_EQ(HtmlSizeOfPointSize(72), 7);
    // Size 0 is below the range and maps to size 1's 8pt.
    EXPECT_EQ(PointSizeOfHtmlSize(0), 8);
}

} // namespace
