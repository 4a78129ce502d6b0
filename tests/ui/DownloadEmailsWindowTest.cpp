/*
 * Tests frmDownloadEmails, the progress window of an inbox check, and the frmSettings commands
 * that start checks. MemoryMailbox serves a set number of fixed messages. ClickingHandler counts
 * processed messages and can press the window's Cancel when a given subject arrives. The fixture
 * registers two POP accounts, used by one campaign for removals and subscriptions. giveChecks
 * swaps the main window's check factory for one built on these pieces, so commands read from
 * memory.
 */
#include "ui/frmDownloadEmails.h"
#include "ui/frmSettings.h"

#include "GuiTestSupport.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "config/KSTEmailAccount.h"
#include "inbox/InboxHandler.h"
#include "inbox/Pop3Mailbox.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

namespace {

// A mailbox of numbered messages held in memory.
class MemoryMailbox : public Pop3Mailbox
{
public:
    // Messages are numbered from 1, each with size 200 and uid-N; a count of 0 leaves the mailbox
    // empty.
    explicit MemoryMailbox(int count)
    {
        for (int i = 1; i <= count; ++i)
            m_messages.append({i, 200, "uid-" + QByteArray::number(i)});
    }
    bool Connect(const Pop3Endpoint &) override { return true; }
    const QList<Pop3Listing> &Messages() const override { return m_messages; }
    // Each message has the same sender and a subject of msg N, so the handler can stop at a chosen
    // number. The sink's result is returned as the retrieval's result.
    bool Retrieve(qint64 number, const Sink &sink) override
    {
        const QByteArray text = "From: Pat <pat@example.org>\r\nTo: news@example.com\r\nSubject: msg "
                                + QByteArray::number(number) + "\r\n\r\nremove me\r\n";
        return sink(text.constData(), text.size());
    }
    bool Delete(qint64) override { return true; }
    bool Reset() override { return true; }
    void Disconnect() override {}
    bool IsConnected() const override { return true; }
    int ErrorCode() const override { return 0; }
    QString ErrorDetail() const override { return {}; }
    void ClearError() override {}

private:
    QList<Pop3Listing> m_messages;
};

// Takes every message; clicks the window's Cancel when the named subject comes.
class ClickingHandler : public InboxHandler
{
public:
    // The click happens while the message is being judged, so the current message still finishes.
    // It also notes how many accounts a modal progress window lists, and gives every message the
    // same relevance naming the News campaign.
    MessageRelevance IsRelevantMessage(const NelMessage &message, int) override
    {
        if (window && message.MsgSubject == cancelAt)
            QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
        if (auto *shown = qobject_cast<frmDownloadEmails *>(QApplication::activeModalWidget()))
            accountsShown = shown->accountList()->count();
        return {1, QStringLiteral("News")};
    }
    bool ProcessMessages(const QList<NelMessage> &batch) override
    {
        processed += batch.size();
        return true;
    }
    frmDownloadEmails *window = nullptr;
    QString cancelAt;
    int processed = 0;
    int accountsShown = 0;  // in the modal progress window while messages were read
};

class DownloadEmailsWindowTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        // Clears the global account list so earlier tests' accounts do not leak in; TearDown
        // clears it again.
        AllEmailAccounts().Clear();
        for (int id : {1, 2}) {
            auto account = std::make_shared<KSTEmailAccount>();
            account->ID = id;
            account->AccountName = id == 1 ? QStringLiteral("Bounces") : QStringLiteral("Requests");
            account->AccountType = kAccountTypePop;
            account->POPServer = QStringLiteral("mail.example.org");
            account->POPUser = QStringLiteral("lists");
            AllEmailAccounts().Add(account, AccountKey(id));
        }
        campaign = FollowUpList::NewCampaign(QStringLiteral("News"));
        // Account 1 serves removals and account 2 subscriptions, so a check reads both.
        campaign->EmailAccountForRemovals = 1;
        campaign->EmailAccountForSubscriptions = 2;
        campaigns.Add(campaign, QStringLiteral("News"));
    }
    void TearDown() override { AllEmailAccounts().Clear(); }

    // The main window's inbox checks read three messages from each account into handler,
    // noting the mode each was made for.
    void giveChecks(frmSettings &mainWindow, InboxHandler &handler, QList<int> &modes)
    {
        // Called once per command with that command's mode. Each check gets three messages per
        // account from a fresh mailbox and sends them to the shared handler.
        mainWindow.SetInboxCheckFactory([&](int mode) {
            modes << mode;
            auto *check = new frmCheckInbox();
            check->SetFollowUpDefinitions(campaigns);
            check->SetModus(mode);
            check->SetStateFolder(home.file(QStringLiteral("inbox")));
            check->SetMailboxFactory([](const QString &) { return std::make_unique<MemoryMailbox>(3); });
            check->SetHandler(&handler);
            return check;
        });
    }

    CampaignCollection campaigns;
    std::shared_ptr<FollowUpList> campaign;
    ScriptedPrompts prompts;
};

TEST_F(DownloadEmailsWindowTest, ShowsTheCheckAndCancelStopsItAfterTheCurrentMessage)
{
    frmCheckInbox check;
    check.SetFollowUpDefinitions(campaigns);
    check.SetStateFolder(home.file(QStringLiteral("inbox")));
    check.SetMailboxFactory([](const QString &) { return std::make_unique<MemoryMailbox>(40); });
    ClickingHandler handler;
    handler.cancelAt = QStringLiteral("msg 12");
    check.SetHandler(&handler);
    frmDownloadEmails window(check);
    handler.window = &window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Orbelle - checking inbox"));

    bool ended = false;
    QObject::connect(&check, &AutomaticProcess::processEnded, [&] { ended = true; });
    window.show();
    check.StartProcess();
    // Waits up to 30 seconds for processEnded.
    ASSERT_TRUE(waitUntil([&] { return ended; }, 30000));

    // The first account stopped after message 12; the second was not begun.
    EXPECT_EQ(handler.processed, 12);
    EXPECT_TRUE(window.hasCanceled());
    EXPECT_FALSE(window.isVisible());
    ASSERT_EQ(window.accountList()->count(), 2);
    EXPECT_EQ(window.accountList()->item(0)->text(), QStringLiteral("Bounces"));
    EXPECT_EQ(window.accountList()->item(1)->text(), QStringLiteral("Requests"));
    // Account 2 never got a state, so its entry shows none.
    EXPECT_EQ(window.entryState(AccountKey(1)), QStringLiteral("Done"));
    EXPECT_EQ(window.entryState(AccountKey(2)), QString());
    EXPECT_EQ(window.serverLabel()->text(), QStringLiteral("mail.example.org"));
    // After Cancel the status stays Cancelling... and the button stays disabled, while the labels
    // keep the last message read.
    EXPECT_EQ(window.statusLabel()->text(), QStringLiteral("Cancelling..."));
    EXPECT_EQ(window.senderLabel()->text(), QStringLiteral("Pat <pat@example.org>"));
    EXPECT_EQ(window.subjectLabel()->text(), QStringLiteral("msg 12"));
    EXPECT_EQ(window.countsLabel()->text(), QStringLiteral("Downloaded 12 \u00b7 relevant 12"));
    EXPECT_EQ(window.progressBar()->maximum(), 40);
    EXPECT_EQ(window.progressBar()->value(), 12);
    EXPECT_FALSE(window.cancelButton()->isEnabled());
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join(u'|').toStdString();
}

TEST_F(DownloadEmailsWindowTest, RunsAWholeCheckModallyAndMarksFailedAccounts)
{
    frmCheckInbox check;
    check.SetFollowUpDefinitions(campaigns);
    check.SetStateFolder(home.file(QStringLiteral("inbox")));
    check.SetMailboxFactory([](const QString &) { return std::make_unique<MemoryMailbox>(3); });
    // With its POP user cleared, account 2 fails and ends as Warning, making HasFailed true, while
    // account 1 still processes its 3 messages.
    AllEmailAccounts().item(AccountKey(2))->POPUser.clear();  // cannot be read
    ClickingHandler handler;
    check.SetHandler(&handler);
    QHash<QString, InboxAccountState> last;
    QObject::connect(&check, &frmCheckInbox::accountState,
                     [&](const QString &key, InboxAccountState state) { last.insert(key, state); });
    // RunModal returns only after the check ends, leaving no modal widget behind.
    frmDownloadEmails::RunModal(check);
    EXPECT_EQ(handler.processed, 3);
    EXPECT_EQ(last.value(AccountKey(1)), InboxAccountState::Done);
    EXPECT_EQ(last.value(AccountKey(2)), InboxAccountState::Warning);
    EXPECT_TRUE(check.HasFailed());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(DownloadEmailsWindowTest, ProcessAllInTheMainWindowRunsTheFullCheckInItsProgressWindow)
{
    ClickingHandler handler;
    QList<int> modes;
    frmSettings mainWindow(false);
    giveChecks(mainWindow, handler, modes);
    mainWindow.Command(QStringLiteral("ProcessAll"))->trigger();
    EXPECT_EQ(modes, QList<int>{0});
    // Three messages from each of the two accounts give 6.
    EXPECT_EQ(handler.processed, 6);
    EXPECT_EQ(handler.accountsShown, 2);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The Tools commands for one kind of mail run the check in that kind's mode, each in the
// progress window.
TEST_F(DownloadEmailsWindowTest, EachKindOfMailHasItsCommandAndMode)
{
    ClickingHandler handler;
    QList<int> modes;
    frmSettings mainWindow(false);
    giveChecks(mainWindow, handler, modes);
    for (const char *name : {"ProcessImport", "ProcessRemovals", "ProcessFailures"}) {
        QAction *command = mainWindow.Command(QString::fromLatin1(name));
        ASSERT_TRUE(command) << name;
        EXPECT_TRUE(command->isEnabled()) << name;
        command->trigger();
    }
    // The commands run in the order import, removals, failures, so the modes list pairs each with
    // the mode number it passed.
    EXPECT_EQ(modes, (QList<int>{3, 4, 2}));
    EXPECT_EQ(handler.accountsShown, 2);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(DownloadEmailsWindow, ProgressIsClippedAndCountsNameOnlyWhatHappened)
{
    TempHome home;
    frmCheckInbox check;
    frmDownloadEmails window(check);
    // With a maximum of 10, SetProgress clips 25 down to 10 and -3 up to 0.
    Q_EMIT check.progressMaximumChanged(10);
    window.SetProgress(25);
    EXPECT_EQ(window.progressBar()->value(), 10);
    window.SetProgress(-3);
    EXPECT_EQ(window.progressBar()->value(), 0);
    InboxReadCounts counts;
    counts.retrieved = 120;
    counts.kept = 7;
    counts.skippedLarge = 1;
    counts.deleted = 7;
    // Too-large and deleted counts are left out when zero, as in the earlier Downloaded 12 ·
    // relevant 12; here all four are nonzero.
    EXPECT_EQ(frmDownloadEmails::CountsText(counts),
              QStringLiteral("Downloaded 120 \u00b7 relevant 7 \u00b7 too large 1 \u00b7 deleted 7"));
    // A state for an account the list does not hold is passed over.
    Q_EMIT check.accountState(QStringLiteral("99Acc"), InboxAccountState::Warning);
    EXPECT_EQ(window.entryState(QStringLiteral("99Acc")), QString());
}

} // namespace
