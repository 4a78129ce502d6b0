/*
 * Checks the editor's text helpers and the editor window itself. Table-driven standalone tests
 * cover composing To lines, turning line feeds into breaks, normalising HTML code and converting
 * chosen delivery times into the service's UTC date and time. The fixture registers accounts in
 * the global account list, clearing it around each test. Editor tests cover the From box, keeping
 * HTML across tab changes, inserting placeholders into the box last focused, and attachments. A
 * last fixture checks that closing asks before discarding a written message.
 */
#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "config/KSTMailing.h"
#include "ui/DlgSendMailing.h"
#include "ui/EditorTexts.h"
#include "ui/HtmlEditingView.h"
#include "ui/frmEditor.h"

#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <Tabline.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

namespace {

TEST(EditorTexts, ToLineChoicesNameTheCampaignsFields)
{
    struct Case {
        ToLineChoice choice;
        const char *expected;
    };
    const Case cases[] = {
        {ToLineChoice::Address, "[Email]"},
        {ToLineChoice::NameAndAddress, "[FullName] <[Email]>"},
        {ToLineChoice::FirstLastAndAddress, "[FirstName] [LastName] <[Email]>"},
        {ToLineChoice::FixedText, "[Undisclosed recipients] <[Email]>"},
    };
    // Each choice builds the To line from the campaign's field names. The fixed text stands in for
    // the name, but the address placeholder is kept.
    for (const Case &c : cases)
        EXPECT_EQ(ComposeToLine(c.choice, QStringLiteral("Email"), QStringLiteral("FullName"), QStringLiteral("FirstName"),
                                QStringLiteral("LastName"), QStringLiteral("Undisclosed recipients")),
                  QString::fromUtf8(c.expected));
}

TEST(EditorTexts, LineFeedsBecomeBreaksOnlyInTextWithoutLineTags)
{
    // Bare text gets a <br> for each LF or CRLF, including a trailing one. Text containing a P, BR
    // or TR tag, in any case, is returned unchanged.
    const std::pair<const char *, const char *> cases[] = {
        {"Dear [FirstName],\nthank you.", "Dear [FirstName],<br>thank you."},
        {"one\r\ntwo\n", "one<br>two<br>"},
        {"<P>one\ntwo</P>", "<P>one\ntwo</P>"},
        {"a<BR>\nb", "a<BR>\nb"},
        {"<table><tr><td>x</td></TR>\n</table>", "<table><tr><td>x</td></TR>\n</table>"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(HtmlWithLineBreaks(QString::fromUtf8(text)), QString::fromUtf8(expected)) << text;
}

TEST(EditorTexts, HtmlCodeLosesTheViewsPrologueTitleAndGeneratorTag)
{
    // The doctype, title and generator meta tag are removed from a full document. A fragment is
    // wrapped in html tags, with line breaks added around the break tag.
    const std::pair<const char *, const char *> cases[] = {
        {"<!DOCTYPE x><HTML><head><title>t</title><meta name=\"qrichtext\" content=\"1\" /></head><body>Hi</body></html>",
         "<HTML><head></head><body>Hi</body></html>"},
        {"Hi<BR>there", "<html>\nHi\n<BR>there\n</html>"},
    };
    for (const auto &[html, expected] : cases)
        EXPECT_EQ(NormaliseHtmlCode(QString::fromUtf8(html)), QString::fromUtf8(expected)) << html;
}

// The service's clock is UTC; the offset is the zone's on the chosen day, not today's.
TEST(EditorTexts, LocalDeliveryTimesConvertToTheServicesClockAtThatInstant)
{
    struct Case {
        const char *zone;
        QDate date;
        QTime time;
        // The stored date is written as year/day/month, two digits each, for example "2004/25/07"
        // for 25 July 2004.
        const char *date_stored;
        const char *time_stored;
    };
    // Each case converts local time to UTC at that date. Berlin in July is +0200, so 10:00 becomes
    // 08:00. Bogota at -0500 turns 22:30 on 31 December into 03:30 on the next day and year.
    // Kolkata at +0530 turns 10:00 into 04:30. Berlin on 31 March 2024 is +0100 at 01:30 and +0200
    // at 03:30. New York on 3 November 2024 is already back at -0500 at 23:00, giving 04:00 on the
    // 4th.
    const Case cases[] = {
        {"Africa/Lagos", {2004, 7, 25}, {10, 0}, "2004/25/07", "09:00"},          // +0100, no daylight time
        {"Europe/Berlin", {2004, 7, 25}, {10, 0}, "2004/25/07", "08:00"},         // +0100 with daylight time
        {"America/Bogota", {2004, 12, 31}, {22, 30}, "2005/01/01", "03:30"},      // -0500 across the year end
        {"Asia/Kolkata", {2024, 3, 1}, {10, 0}, "2024/01/03", "04:30"},           // a half-hour zone
        {"Europe/Berlin", {2024, 3, 31}, {1, 30}, "2024/31/03", "00:30"},         // daylight time starts at 02:00
        {"Europe/Berlin", {2024, 3, 31}, {3, 30}, "2024/31/03", "01:30"},
        {"America/New_York", {2024, 11, 3}, {23, 0}, "2024/04/11", "04:00"},      // the day it ends
        {"America/New_York", {2024, 1, 15}, {9, 0}, "2024/15/01", "14:00"},
    };
    for (const Case &c : cases) {
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid()) << c.zone;
        KSTMailing mailing;
        DeliveryChoice choice;
        choice.kind = DeliveryChoice::Kind::OnDate;
        choice.date = c.date;
        choice.time = c.time;
        // The current time is passed as the moment of the choice, while the zone given decides how
        // the chosen local time is read.
        ApplyDeliveryChoice(mailing, choice, QDateTime::currentDateTime(), zone);
        EXPECT_EQ(mailing.deliveryDate, QString::fromUtf8(c.date_stored)) << c.zone << " " << c.time.toString().toStdString();
        EXPECT_EQ(mailing.deliveryTime, QString::fromUtf8(c.time_stored)) << c.zone << " " << c.time.toString().toStdString();
        EXPECT_EQ(mailing.Status, kScheduledDelivery);
    }
}

TEST(EditorTexts, DeliveryChoicesSetStatusAndKeepATypedName)
{
    const QDateTime now(QDate(2024, 5, 6), QTime(7, 8));
    KSTMailing mailing;
    mailing.MailingName = QStringLiteral("Old");
    DeliveryChoice immediate;
    immediate.mailingName = QStringLiteral("   ");
    // The default choice is immediate delivery. The date and time are the moment given as now,
    // written without zero padding: 6 May 2024 at 07:08 becomes "5/6/2024" and "7:8". A name of
    // only blanks leaves the old name in place.
    ApplyDeliveryChoice(mailing, immediate, now);
    EXPECT_EQ(mailing.Status, kImmediateDelivery);
    EXPECT_EQ(mailing.deliveryDate, QStringLiteral("5/6/2024"));
    EXPECT_EQ(mailing.deliveryTime, QStringLiteral("7:8"));
    EXPECT_EQ(mailing.MailingName, QStringLiteral("Old"));

    DeliveryChoice spread;
    spread.kind = DeliveryChoice::Kind::Spread;
    spread.date = QDate(2024, 12, 31);
    spread.time = QTime(23, 15);
    spread.spreadDays = 3;
    spread.mailingName = QStringLiteral(" June news ");
    // Spread delivery stores UTC like a dated one: 23:15 in Kolkata, minus 5:30, gives 17:45 on
    // the same day. The status names the day count, and the typed name is trimmed.
    ApplyDeliveryChoice(mailing, spread, now, QTimeZone("Asia/Kolkata"));
    EXPECT_EQ(mailing.Status, QStringLiteral("Spread delivery over 3 days"));
    EXPECT_EQ(mailing.deliveryDate, QStringLiteral("2024/31/12"));
    EXPECT_EQ(mailing.deliveryTime, QStringLiteral("17:45"));
    EXPECT_EQ(mailing.MailingName, QStringLiteral("June news"));
}

// The campaign's follow-up address field is EmailAddress, which the default To line then uses.
class EditorTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        AllEmailAccounts().Clear();
        campaign = std::make_shared<FollowUpList>();
        campaign->ListName = QStringLiteral("Garden News");
        campaign->FollowUpAddress = QStringLiteral("EmailAddress");
        campaign->DatabaseTableList = {QStringLiteral("EmailAddress"), QStringLiteral("FirstName"), QStringLiteral("City")};
    }
    void TearDown() override { AllEmailAccounts().Clear(); }

    void addAccount(int id, const QString &type, const QString &address, bool isDefault = false)
    {
        auto account = std::make_shared<KSTEmailAccount>();
        account->ID = id;
        account->AccountType = type;
        account->EmailAddress = address;
        account->User = QStringLiteral("u%1").arg(id);
        account->IsDefaultAccount = isDefault;
        AllEmailAccounts().Add(account, AccountKey(id));
    }

    ScriptedPrompts prompts;
    std::shared_ptr<FollowUpList> campaign;
};

TEST_F(EditorTest, FromListsOnlyServiceAccountsAndChoosesTheDefault)
{
    addAccount(1, kAccountTypeSkyvern, QStringLiteral("a@example.org"));
    addAccount(2, kAccountTypePop, QStringLiteral("pop@example.org"), true);
    addAccount(3, kAccountTypeSkyvern, QStringLiteral("b@example.org"), true);
    addAccount(4, kAccountTypeSkyvern, QStringLiteral("c@example.org"));
    frmEditor editor;
    editor.CreateMailing(campaign);
    auto *from = editor.findChild<QComboBox *>(QStringLiteral("from"));
    QStringList shown;
    for (int i = 0; i < from->count(); ++i)
        shown << from->itemText(i);
    // Only service accounts are listed, so the POP account is left out even though it is marked
    // default. Entries keep the order of the account list.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("a@example.org (u1)"), QStringLiteral("b@example.org (u3)"),
                                  QStringLiteral("c@example.org (u4)")}));
    // The default account among the listed ones is chosen, here the one with id 3.
    EXPECT_EQ(editor.GetEmailAccountID(), 3);

    AllEmailAccounts().item(AccountKey(3))->IsDefaultAccount = false;
    EXPECT_TRUE(editor.LoadEmailAccounts());
    // With no listed default, LoadEmailAccounts picks the last entry.
    EXPECT_EQ(editor.GetEmailAccountID(), 4);  // no default listed: the last entry

    AllEmailAccounts().Clear();
    addAccount(2, kAccountTypePop, QStringLiteral("pop@example.org"), true);
    // With no service account, LoadEmailAccounts returns false, empties the box and reports
    // account id 0.
    EXPECT_FALSE(editor.LoadEmailAccounts());
    EXPECT_EQ(from->count(), 0);
    EXPECT_EQ(editor.GetEmailAccountID(), 0);
}

// The HTML the editor holds survives tab changes unless the user edits it in the view:
// the view cannot show a body background or CSS and would drop them.
TEST_F(EditorTest, HtmlTextStaysTheSourceUntilEditedInTheView)
{
    frmEditor editor;
    editor.CreateMailing(campaign);
    // The style block and body background cannot be held by the view, so keeping this string
    // intact shows that the view did not rewrite it.
    const QString rich = QStringLiteral("<html><head><style>p{color:#123456}</style></head>"
                                        "<body background=\"paper.gif\"><p>Hi [FirstName]</p></body></html>");
    editor.SetHTMLText(rich);
    // Passing through every tab without editing must leave the code tab showing the original
    // string.
    for (int tab : {frmEditor::HtmlCodeTab, frmEditor::PlainTextTab, frmEditor::HtmlViewTab, frmEditor::HtmlCodeTab})
        editor.ShowTab(tab);
    EXPECT_EQ(editor.findChild<QPlainTextEdit *>(QStringLiteral("htmlCode"))->toPlainText(), rich);
    editor.ShowTab(frmEditor::HtmlViewTab);
    EXPECT_EQ(editor.GetHTMLCode(), rich);

    // Typing in the view takes the document back from it, without the view's prologue.
    auto *view = editor.findChild<QTextEdit *>(QStringLiteral("htmlView"));
    view->moveCursor(QTextCursor::End);
    // Typing in the view makes the view's document the new source; GetHTMLCode then returns its
    // HTML without the view's prologue or meta tag.
    QTest::keyClicks(view, QStringLiteral(" and welcome"));
    const QString edited = editor.GetHTMLCode();
    EXPECT_TRUE(edited.contains(QStringLiteral("Hi [FirstName] and welcome"))) << edited.toStdString();
    EXPECT_TRUE(edited.startsWith(QStringLiteral("<html>"))) << edited.toStdString();
    EXPECT_FALSE(edited.contains(QStringLiteral("qrichtext"))) << edited.toStdString();
}

TEST_F(EditorTest, HtmlCodeTypedInTheCodeTabIsWhatTheViewThenShows)
{
    frmEditor editor;
    editor.CreateMailing(campaign);
    editor.SetHTMLText(QStringLiteral("<p>old</p>"));
    auto *tabs = editor.findChild<Tabline *>(QStringLiteral("editorTabs"));
    tabs->setActiveTab(frmEditor::HtmlCodeTab);
    // The Click signal is emitted after setActiveTab so the editor switches tabs as it does for a
    // user's click.
    Q_EMIT tabs->Click(true);
    ASSERT_EQ(editor.CurrentTab(), frmEditor::HtmlCodeTab);
    auto *code = editor.findChild<QPlainTextEdit *>(QStringLiteral("htmlCode"));
    code->selectAll();
    // Keys typed after selectAll replace the old code entirely.
    QTest::keyClicks(code, QStringLiteral("<table><tr><td>new</td></tr></table>"));
    editor.ShowTab(frmEditor::HtmlViewTab);
    EXPECT_EQ(editor.GetHTMLCode(), QStringLiteral("<table><tr><td>new</td></tr></table>"));
    EXPECT_TRUE(editor.findChild<QTextEdit *>(QStringLiteral("htmlView"))->toPlainText().contains(QStringLiteral("new")));
}

TEST_F(EditorTest, PlaceholdersGoIntoTheBoxThatLastHadTheFocus)
{
    frmEditor editor;
    editor.CreateMailing(campaign);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    // A new mailing's To line holds only the follow-up address field as a placeholder.
    EXPECT_EQ(editor.ToLine(), QStringLiteral("<[EmailAddress]>"));
    auto *tree = editor.findChild<QTreeWidget *>(QStringLiteral("placeholders"));
    QStringList folders;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        folders << tree->topLevelItem(i)->text(0);
    EXPECT_EQ(folders, (QStringList{QStringLiteral("Data Source Fields"), QStringLiteral("Stationery Fields"),
                                    QStringLiteral("Signatures")}));
    // Child 1 of the first folder is FirstName, the second field of the campaign's table list.
    QTreeWidgetItem *firstName = tree->topLevelItem(0)->child(1);
    ASSERT_EQ(firstName->text(0), QStringLiteral("[FirstName]"));
    // The stationery folder lists the company name by label; inserting it writes the stationery
    // placeholder.
    QTreeWidgetItem *company = tree->topLevelItem(1)->child(0);
    ASSERT_EQ(company->text(0), QStringLiteral("Company Name"));

    auto *subject = editor.findChild<QLineEdit *>(QStringLiteral("subject"));
    // The tree takes the focus before the double-click, so the placeholder goes into the editing
    // box that had the focus last, not into the tree.
    subject->setFocus();
    QTest::keyClicks(subject, QStringLiteral("News for "));
    tree->setFocus();
    Q_EMIT tree->itemDoubleClicked(firstName, 0);
    EXPECT_EQ(editor.Subject(), QStringLiteral("News for [FirstName]"));

    editor.ShowTab(frmEditor::PlainTextTab);
    auto *plain = editor.findChild<QPlainTextEdit *>(QStringLiteral("plainText"));
    plain->setFocus();
    QTest::keyClicks(plain, QStringLiteral("From "));
    tree->setFocus();
    Q_EMIT tree->itemDoubleClicked(company, 0);
    EXPECT_EQ(editor.PlainText(), QStringLiteral("From [YourCompanyNameWillBePlacedHere]"));

    // A drag carries the text to insert; a folder is not dragged.
    std::unique_ptr<QMimeData> dragged(tree->model()->mimeData({tree->model()->index(1, 0, tree->model()->index(0, 0))}));
    ASSERT_TRUE(dragged);
    EXPECT_EQ(dragged->text(), QStringLiteral("[FirstName]"));
    // Folders carry no drag flag, so only field entries can be dragged.
    EXPECT_FALSE(tree->topLevelItem(0)->flags() & Qt::ItemIsDragEnabled);
}

TEST_F(EditorTest, AttachmentsAreListedByFileNameAndKeptAsPaths)
{
    frmEditor editor;
    editor.CreateMailing(campaign);
    // Attachments are stored as one string of paths, each ending in ";". Inline pictures keep
    // their cid: prefix.
    editor.SetAttachments(QStringLiteral("/tmp/a b/price list.pdf;cid:/tmp/logo.png;"));
    // A path already listed is not added a second time.
    editor.AddAttachment(QStringLiteral("/tmp/a b/price list.pdf"));  // listed once
    EXPECT_EQ(editor.GetAttachments(), QStringLiteral("/tmp/a b/price list.pdf;cid:/tmp/logo.png;"));
    auto *list = editor.findChild<QListWidget *>(QStringLiteral("attachments"));
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("price list.pdf"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("logo.png"));
    // Each entry is shown by file name and with an icon.
    EXPECT_FALSE(list->item(0)->icon().isNull());
}

} // namespace

namespace {

class EditorClosing : public DataFolderTest
{
protected:
    ScriptedPrompts prompts;
};

TEST_F(EditorClosing, ANewMessageWithContentAsksBeforeItCloses)
{
    auto campaign = std::make_shared<FollowUpList>();
    campaign->FollowUpAddress = QStringLiteral("Email");
    frmEditor editor;
    editor.CreateMailing(campaign);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    // A new message with nothing written closes without asking.
    EXPECT_TRUE(editor.close());  // nothing written yet: no question
    EXPECT_TRUE(prompts.texts().isEmpty());

    editor.show();
    editor.SetSubject(QStringLiteral("Draft"));
    // Cancel refuses the close, so the editor stays visible.
    prompts.queueAnswer(PromptAnswer::Cancel);
    EXPECT_FALSE(editor.close());
    EXPECT_TRUE(editor.isVisible());
    // No closes the editor without saving. The same question was recorded once for each attempt.
    prompts.queueAnswer(PromptAnswer::No);
    EXPECT_TRUE(editor.close());
    EXPECT_EQ(prompts.texts(), QStringList(2, QStringLiteral("Do you want to save changes?")));
}

} // namespace
