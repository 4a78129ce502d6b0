/*
 * Checks the editor's spam check against a scripted service socket, without a network. The prepare
 * helper installs a client factory on the editor's SpamTriggerCheck. Each client it builds counts
 * itself, records the request fields and answers with the response type and report given. Tests
 * trigger the check, wait for Ended, then inspect the recorded request, the report dialog and the
 * prompts. The account list is global, so it is cleared before and after each test.
 */
#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "config/KSTEmailAccount.h"
#include "delivery/SpamTriggerCheck.h"
#include "delivery/frmTidemark.h"
#include "ui/frmEditor.h"

#include "ScriptedServiceSocket.h"
#include "GuiTestSupport.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QDialog>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBrowser>

namespace {

// The editor's spam check against a scripted delivery service that records what it
// was asked and answers as the script says.
class EditorSpamCheckTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        // AllEmailAccounts is shared by every test, so it is cleared in SetUp and TearDown to keep
        // each test from seeing another's accounts.
        AllEmailAccounts().Clear();
        campaign = std::make_shared<FollowUpList>();
        campaign->ListName = QStringLiteral("Garden News");
        campaign->FollowUpAddress = QStringLiteral("Email");
        campaign->DatabaseTableList = {QStringLiteral("Email"), QStringLiteral("FirstName")};
    }
    void TearDown() override { AllEmailAccounts().Clear(); }

    void addAccount()
    {
        auto account = std::make_shared<KSTEmailAccount>();
        // The account is stored under AccountKey(4), and its user, password and address are
        // expected back as request fields 1 to 3.
        account->ID = 4;
        account->AccountType = kAccountTypeSkyvern;
        account->EmailAddress = QStringLiteral("news@example.org");
        account->User = QStringLiteral("gardener");
        account->Password = QStringLiteral("s3cret");
        AllEmailAccounts().Add(account, AccountKey(account->ID));
    }

    // Prepares the editor with a message whose placeholders must reach the service as
    // written; the service answers with the response given.
    void prepare(frmEditor &editor, const QString &answer, const QString &report)
    {
        editor.CreateMailing(campaign);
        // The To line has a name, an address and a cc part. The check must send the placeholders
        // unmerged.
        editor.SetToLine(QStringLiteral("[FirstName] <[Email]> cc: [Manager]"));
        editor.SetSubject(QStringLiteral("FREE seeds for [FirstName]"));
        editor.SetPlainText(QStringLiteral("Dear [FirstName], act now!"));
        // The factory is called once for each request to the service. The lambdas capture this, so
        // the fixture must outlive the editor's check.
        editor.SpamCheck()->SetServiceClientFactory([this, answer, report] {
            ++clientsMade;
            auto socket = std::make_unique<ScriptedServiceSocket>([this, answer, report](const QStringList &fields) {
                requests << fields;
                // Every request gets the same answer type, with the report set as the text meant
                // for the user.
                return ServiceAnswer(answer, [report](SVXMLResponse &r) { r.MessageToUser = report; });
            });
            // The client takes ownership of the scripted socket and of a lookup that does nothing.
            auto *client = new frmTidemark(std::move(socket), std::make_unique<NoLookup>());
            client->SetServerToUse(QStringLiteral("svc.example:1023"));
            return client;
        });
    }

    ScriptedPrompts prompts;
    std::shared_ptr<FollowUpList> campaign;
    QList<QStringList> requests;
    int clientsMade = 0;   // every request to the service goes through a new client
};

TEST_F(EditorSpamCheckTest, TheUnmergedMessageIsRatedAndTheReportShownInAScrollingBox)
{
    addAccount();
    frmEditor editor;
    // The sixty extra rule lines make the report taller than the box, so its scroll bar gets a
    // positive maximum.
    QString report = QStringLiteral("Content analysis details:   (6.2 points, 5.0 required)\n\n pts rule name\n");
    for (int i = 0; i < 60; ++i)
        report += QStringLiteral(" 0.1 RULE_%1   a rule that fired\n").arg(i);
    prepare(editor, QStringLiteral("SpamTriggerReport"), report);
    QSignalSpy shown(&editor, &frmEditor::SpamReportShown);
    QString boxText;
    bool scrolls = false;
    whenModalShows(QStringLiteral("DlgSpamReport"), [&](QWidget *dialog) {
        auto *text = dialog->findChild<QTextBrowser *>(QStringLiteral("spamReport"));
        boxText = text->toPlainText();
        scrolls = text->verticalScrollBar()->maximum() > 0;
        static_cast<QDialog *>(dialog)->accept();
    });
    QSignalSpy ended(editor.SpamCheck(), &SpamTriggerCheck::Ended);
    editor.findChild<QAction *>(QStringLiteral("spamCheck"))->trigger();
    // Waits up to 15 seconds for Ended; the check runs asynchronously after the trigger returns.
    ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }, 15000));

    ASSERT_EQ(requests.size(), 1);
    const QStringList &fields = requests.constFirst();
    EXPECT_EQ(fields.value(0), QStringLiteral("CheckSpamTriggers"));
    EXPECT_EQ(fields.value(1), QStringLiteral("gardener"));
    EXPECT_EQ(fields.value(2), QStringLiteral("s3cret"));
    EXPECT_EQ(fields.value(3), QStringLiteral("news@example.org"));
    // Field 6 holds the message text; fields 4 and 5 are not checked here.
    const QString message = fields.value(6);
    // Headers end in CRLF. The To header keeps only the address placeholder, and the cc part moves
    // into its own Cc header.
    EXPECT_TRUE(message.contains(QStringLiteral("\r\nTo: <[Email]>\r\n"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("\r\nCc: [Manager]\r\n"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("FREE seeds for [FirstName]"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Dear [FirstName], act now!"))) << message.toStdString();

    ASSERT_EQ(shown.size(), 1);
    // The box shows the report with its leading and trailing whitespace trimmed.
    EXPECT_EQ(boxText.toStdString(), report.trimmed().toStdString());
    EXPECT_TRUE(scrolls);
    EXPECT_TRUE(prompts.texts().isEmpty());
}

// A check the service could not make ends quietly; without an account nothing is sent.
TEST_F(EditorSpamCheckTest, AFailedCheckIsSilentAndNoAccountSendsNothing)
{
    {
        frmEditor editor;
        // With no account registered, the check stops at a warning before it creates any client or
        // starts running.
        prepare(editor, QStringLiteral("SpamTriggerReport"), QStringLiteral("never"));
        editor.CheckSpam();
        EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("Please select a FROM email account before sending a test message.")});
        EXPECT_FALSE(editor.SpamCheck()->IsRunning());
        EXPECT_EQ(clientsMade, 0);
    }

    addAccount();
    frmEditor editor;
    // SpamTriggerFailed makes the service report a failed check; its report text must never be
    // shown.
    prepare(editor, QStringLiteral("SpamTriggerFailed"), QStringLiteral("checker crashed"));
    QSignalSpy shown(&editor, &frmEditor::SpamReportShown);
    QSignalSpy ended(editor.SpamCheck(), &SpamTriggerCheck::Ended);
    editor.CheckSpam();
    ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }, 15000));
    EXPECT_EQ(clientsMade, 1);
    EXPECT_EQ(requests.size(), 1);
    EXPECT_TRUE(shown.isEmpty());
    // The count stays at one, so the failure added no prompt of its own.
    EXPECT_EQ(prompts.texts().size(), 1);   // only the earlier warning
    // No dialog is left open after the failed check.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
