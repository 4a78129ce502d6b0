/*
 * Tests that drive Pop3Read through a CurlPop3Mailbox against a FakePop3Peer and check what a
 * RecordingHandler receives and what the peer sees. Covered are batching, deleting only after a
 * batch was processed, remembering processed UIDLs across checks, the size limit, cancelling with
 * RSET, low memory, session and retrieval failures, and the listing parser. Every check() builds a
 * fresh mailbox and read, so anything carried from one check to the next must come from the data
 * folder the fixture provides. After each check the fixture copies the read's counters into
 * counts.
 */
#include "InboxTestSupport.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include "config/KSTEmailAccount.h"
#include "core/Paths.h"
#include "inbox/CurlPop3Mailbox.h"
#include "inbox/Pop3Read.h"

#include <QDir>
#include <QSet>

#include <gtest/gtest.h>

namespace {

class Pop3ReadTest : public DataFolderTest
{
protected:
    // Builds a plain-text POP account on the fixture's peer with a two-second timeout; ID 7 also
    // names the processed list's file, processed-7.uidl, which one test blocks on purpose.
    KSTEmailAccount account(bool deleteMessages = false) const
    {
        KSTEmailAccount a;
        a.ID = 7;
        a.AccountName = QStringLiteral("Lists");
        a.AccountType = kAccountTypePop;
        a.POPServer = QStringLiteral("127.0.0.1");
        a.PortPOP = peer.port();
        a.POPUser = QStringLiteral("alice");
        a.POPPassword = QStringLiteral("secret");
        a.MailSecurity = kMailSecurityNone;
        a.Timeout = 2;
        a.DeleteMessages = deleteMessages;
        return a;
    }
    // Adds messages numbered from 1 whose UIDL is "<prefix>-uid-<n>" and whose subject is
    // "<prefix> <n>", so that subjects() can build the expected order.
    void fill(int count, const char *prefix = "msg")
    {
        for (int i = 1; i <= count; ++i)
            peer.addMessage(QByteArray(prefix) + "-uid-" + QByteArray::number(i),
                            FakeMessageText(QByteArray(prefix) + ' ' + QByteArray::number(i)));
    }
    // One check as a new program start would do it: new session, new read, same data folder.
    InboxReadResult check(RecordingHandler &handler, const KSTEmailAccount &a, std::function<bool()> canceled = {})
    {
        CurlPop3Mailbox mailbox;
        InboxReadView view;
        view.canceled = std::move(canceled);
        Pop3Read read(mailbox, handler, view);
        // A probe of -1 keeps normal batching: with it, 120 messages arrive as 51, 51 and 18,
        // while a probe below kLowMemoryBytes gives one-message batches.
        read.SetMemoryProbe([] { return qint64(-1); });
        const InboxReadResult result = read.Read(a, 0);
        // Kept in the fixture so a test can inspect alreadyDone or skippedLarge after check() has
        // returned.
        counts = read.Counts();
        return result;
    }

    FakePop3Peer peer;
    ScriptedPrompts prompts;
    InboxReadCounts counts;
};

// Builds the subjects that fill() gives, for example ("msg", 1, 3) gives "msg 1", "msg 2" and "msg
// 3".
QStringList subjects(const char *prefix, int from, int to)
{
    QStringList list;
    for (int i = from; i <= to; ++i)
        list << QStringLiteral("%1 %2").arg(QLatin1String(prefix)).arg(i);
    return list;
}

TEST_F(Pop3ReadTest, BatchesOf51AreDeletedOnlyAfterTheyWereProcessedInOneSession)
{
    fill(120);
    RecordingHandler handler(&peer);
    EXPECT_EQ(check(handler, account(true)), InboxReadResult::Done);

    // 120 messages split as 51 + 51 + 18, so the batch size is 51 and the remainder goes out as a
    // last, shorter batch.
    ASSERT_EQ(handler.batches.size(), 3);
    EXPECT_EQ(handler.batches[0].size(), 51);
    EXPECT_EQ(handler.batches[1].size(), 51);
    EXPECT_EQ(handler.batches[2].size(), 18);
    EXPECT_EQ(handler.processed(), subjects("msg", 1, 120));
    // No message of a batch is deleted before the batch was handed on.
    EXPECT_EQ(handler.countsAtBatch, (QList<qsizetype>{0, 51, 102}));
    EXPECT_EQ(peer.countCommands("RETR"), 120);
    EXPECT_EQ(peer.countCommands("DELE"), 120);
    // All three batches, and their deletions, happen in one connection that ends with QUIT.
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_EQ(peer.commands().last(), "QUIT");
    EXPECT_TRUE(peer.messages().isEmpty());
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join(u'|').toStdString();
}

TEST_F(Pop3ReadTest, WithoutDeletionMailStaysAndIsNotProcessedAgainAfterARestart)
{
    fill(5);
    // This subject does not start with the prefix the handler accepts, so the message is looked at
    // but never handed on.
    peer.addMessage("chat-1", FakeMessageText("chat with a friend"));
    RecordingHandler first;
    EXPECT_EQ(check(first, account(false)), InboxReadResult::Done);
    EXPECT_EQ(first.processed(), subjects("msg", 1, 5));
    EXPECT_EQ(peer.countCommands("DELE"), 0);
    EXPECT_EQ(peer.messages().size(), 6);

    // A later check, as after a restart: only the new message is retrieved and handed on;
    // the irrelevant one is not looked at again either.
    peer.addMessage("new-1", FakeMessageText("msg 6"));
    RecordingHandler second;
    EXPECT_EQ(check(second, account(false)), InboxReadResult::Done);
    EXPECT_EQ(second.processed(), QStringList{QStringLiteral("msg 6")});
    // Only the new message is examined; the six from the first check are counted as already done
    // without being retrieved, which is why RETR totals 6 + 1 = 7.
    EXPECT_EQ(second.examined, 1);
    EXPECT_EQ(counts.alreadyDone, 6);
    EXPECT_EQ(peer.countCommands("RETR"), 7);

    // Another mailbox under the same account ID starts afresh.
    KSTEmailAccount moved = account(false);
    moved.POPUser = QStringLiteral("bob");
    // Sets the password the peer expects, so bob can log in; the six relevant messages are then
    // processed again because the remembered list belongs to another user.
    peer.setPassword("secret");
    RecordingHandler third;
    check(third, moved);
    EXPECT_EQ(third.processed().size(), 6);
}

TEST_F(Pop3ReadTest, MessagesAboveTheSizeLimitAreNeitherRetrievedNorDeleted)
{
    peer.addMessage("at-limit", FakeMessageText("msg at limit", Pop3Read::kMaxMessageBytes));
    peer.addMessage("too-big", FakeMessageText("msg too big", Pop3Read::kMaxMessageBytes + 1));
    peer.addMessage("small", FakeMessageText("msg small"));
    // Confirms that the fake text really is one byte over the limit, so the test checks the
    // boundary itself: exactly kMaxMessageBytes is still retrieved.
    ASSERT_EQ(peer.messages()[1].text.size(), Pop3Read::kMaxMessageBytes + 1);
    RecordingHandler handler;
    EXPECT_EQ(check(handler, account(true)), InboxReadResult::Done);
    EXPECT_EQ(handler.processed(), (QStringList{QStringLiteral("msg at limit"), QStringLiteral("msg small")}));
    EXPECT_EQ(counts.skippedLarge, 1);
    EXPECT_FALSE(peer.commands().contains("RETR 2"));
    EXPECT_FALSE(peer.commands().contains("DELE 2"));
    ASSERT_EQ(peer.messages().size(), 1);
    // The skipped message is the only one left, because the two processed messages were deleted
    // (account(true)).
    EXPECT_EQ(peer.messages()[0].uidl, "too-big");
}

TEST_F(Pop3ReadTest, CancelResetsTheSessionAndTheNextCheckProcessesEachMessageOnce)
{
    fill(120);
    RecordingHandler first(&peer);
    bool cancel = false;
    // Cancel turns true once 70 messages were examined. That is within the second batch, after the
    // first 51 were processed and deleted in the session.
    first.onMessage = [&](const NelMessage &) { cancel = first.examined >= 70; };
    EXPECT_EQ(check(first, account(true), [&] { return cancel; }), InboxReadResult::Done);
    // The first full batch and the 19 collected since were processed; RSET took back the
    // deletions of this session, so every message is still there.
    EXPECT_EQ(first.processed(), subjects("msg", 1, 70));
    const QList<QByteArray> commands = peer.commands();
    ASSERT_GE(commands.size(), 2);
    // RSET comes just before the final QUIT; it undoes this session's DELE commands, so all 120
    // messages remain.
    EXPECT_EQ(commands[commands.size() - 2], "RSET");
    EXPECT_EQ(peer.messages().size(), 120);

    RecordingHandler second(&peer);
    EXPECT_EQ(check(second, account(true)), InboxReadResult::Done);
    EXPECT_EQ(second.processed(), subjects("msg", 71, 120));
    // The total of 120 RETR commands over both checks (70 + 50) shows that remembered messages are
    // not retrieved again. The empty mailbox afterwards shows that they are still deleted.
    EXPECT_EQ(peer.countCommands("RETR"), 120);
    EXPECT_TRUE(peer.messages().isEmpty());
}

TEST_F(Pop3ReadTest, LowMemoryHandsOnEachMessageAtOnce)
{
    fill(3);
    RecordingHandler handler(&peer);
    CurlPop3Mailbox mailbox;
    // The two-argument constructor reads without a cancel view.
    Pop3Read read(mailbox, handler);
    read.SetMemoryProbe([] { return Pop3Read::kLowMemoryBytes - 1; });
    EXPECT_EQ(read.Read(account(true), 0), InboxReadResult::Done);
    EXPECT_EQ(handler.batches, (QList<QStringList>{{QStringLiteral("msg 1")}, {QStringLiteral("msg 2")}, {QStringLiteral("msg 3")}}));
    EXPECT_EQ(handler.countsAtBatch, (QList<qsizetype>{0, 1, 2}));
}

TEST_F(Pop3ReadTest, ABatchThatWasNotProcessedIsNeitherDeletedNorRemembered)
{
    fill(3);
    RecordingHandler refusing;
    // The handler reports the batch as not processed; the read still ends as Done but deletes
    // nothing and remembers nothing, so the next check hands on all three messages.
    refusing.processes = false;
    EXPECT_EQ(check(refusing, account(true)), InboxReadResult::Done);
    EXPECT_EQ(peer.countCommands("DELE"), 0);
    EXPECT_EQ(peer.messages().size(), 3);

    RecordingHandler accepting;
    check(accepting, account(true));
    EXPECT_EQ(accepting.processed(), subjects("msg", 1, 3));
    EXPECT_TRUE(peer.messages().isEmpty());
}

TEST_F(Pop3ReadTest, AListOfProcessedMessagesThatCannotBeSavedEndsTheCheckWithAWarning)
{
    fill(2);
    // A folder where the list's file belongs: the list cannot be written.
    ASSERT_TRUE(QDir().mkpath(DataFolder() + QStringLiteral("/inbox/processed-7.uidl")));
    RecordingHandler handler;
    EXPECT_EQ(check(handler, account(false)), InboxReadResult::Warning);
    EXPECT_EQ(handler.processed(), subjects("msg", 1, 2));
}

// Failures before any message is read: the read fails, with the text the user sees.
TEST_F(Pop3ReadTest, SessionFailuresShowTheirTexts)
{
    struct Case {
        const char *name;
        // Changes either the peer's script or the account before the read; the text is the one
        // prompt the user should see.
        std::function<void(FakePop3Peer &, KSTEmailAccount &)> setUp;
        const char *text;
    };
    const Case cases[] = {
        {"wrong password", [](FakePop3Peer &, KSTEmailAccount &a) { a.POPPassword = QStringLiteral("wrong"); },
         "Unable to login to server 127.0.0.1"},
        {"listing is garbage",
         [](FakePop3Peer &p, KSTEmailAccount &) {
             // The script is asked for each command, with an empty command meaning the greeting;
             // an empty answer leaves the peer's normal reply.
             p.setScript([](const QByteArray &c) { return c == "LIST" ? QByteArray("+OK\r\nnot a listing\r\n.\r\n") : QByteArray(); });
         },
         "Invalid response from server"},
        {"greeting refuses",
         [](FakePop3Peer &p, KSTEmailAccount &) {
             p.setScript([](const QByteArray &c) { return c.isEmpty() ? QByteArray("-ERR too many connections\r\n") : QByteArray(); });
         },
         "Invalid response from server"},
        // Lines that are no POP3 answer are waited past, until the timeout.
        {"greeting is not POP3",
         [](FakePop3Peer &p, KSTEmailAccount &) {
             p.setScript([](const QByteArray &c) { return c.isEmpty() ? QByteArray("HTTP/1.1 400 Bad Request\r\n") : QByteArray(); });
         },
         "Operation timed out waiting for response from server"},
        {"STARTTLS required but not offered",
         [](FakePop3Peer &, KSTEmailAccount &a) { a.MailSecurity.clear(); },
         "The server 127.0.0.1 does not offer a secure connection (STLS). Please check your incoming email settings"},
        {"nothing listens", [](FakePop3Peer &, KSTEmailAccount &a) { a.PortPOP = 1; },
         "Unable to establish connection with server"},
        {"unknown security", [](FakePop3Peer &, KSTEmailAccount &a) { a.MailSecurity = QStringLiteral("SSL3"); },
         "The account Lists names an unknown connection security \"SSL3\"."},
        {"unknown protocol", [](FakePop3Peer &, KSTEmailAccount &a) { a.MailProtocol = QStringLiteral("NNTP"); },
         "The account Lists names an unknown mail protocol \"NNTP\"."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own peer with one message, so a script from one case cannot affect
        // the next.
        FakePop3Peer local;
        local.addMessage("u1", FakeMessageText("msg 1"));
        KSTEmailAccount a = account();
        a.PortPOP = local.port();
        c.setUp(local, a);
        ScriptedPrompts seen;
        RecordingHandler handler;
        CurlPop3Mailbox mailbox;
        Pop3Read read(mailbox, handler);
        EXPECT_EQ(read.Read(a, 0), InboxReadResult::Failed);
        EXPECT_EQ(seen.texts(), QStringList{QString::fromUtf8(c.text)});
        EXPECT_TRUE(handler.batches.isEmpty());
        // A password never crosses a connection that was meant to be protected.
        if (a.MailSecurity.isEmpty()) {
            EXPECT_EQ(local.countCommands("PASS"), 0);
        }
    }
}

// A message that cannot be retrieved stays on the server, unprocessed; the others go on,
// and the read reports a warning.
TEST_F(Pop3ReadTest, AFailedRetrievalLeavesTheMessageForTheNextCheck)
{
    struct Case {
        const char *name;
        QByteArray answer;
        const char *text;
    };
    const Case cases[] = {
        {"server stalls", FakePop3Peer::kStall, "Operation timed out waiting for response from server"},
        {"connection dropped", FakePop3Peer::kDrop, "Failed to read data from server"},
        {"refused", "-ERR message is locked\r\n", "Invalid response from server"},
    };
    // Incremented per case, so each case writes its own processed list and starts without
    // remembered IDs.
    int accountId = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakePop3Peer local;
        for (int i = 1; i <= 3; ++i)
            local.addMessage("u" + QByteArray::number(i), FakeMessageText("msg " + QByteArray::number(i)));
        bool failedOnce = false;
        // Only the first RETR 2 gets the failing answer; the retry in the second read gets the
        // normal reply.
        local.setScript([&](const QByteArray &command) {
            if (command == "RETR 2" && !failedOnce) {
                failedOnce = true;
                return c.answer;
            }
            return QByteArray();
        });
        KSTEmailAccount a = account(true);
        a.ID = ++accountId;  // a mailbox of its own, with its own remembered IDs
        a.PortPOP = local.port();
        ScriptedPrompts seen;
        RecordingHandler handler;
        {
            CurlPop3Mailbox mailbox;
            Pop3Read read(mailbox, handler);
            EXPECT_EQ(read.Read(a, 0), InboxReadResult::Warning);
        }
        EXPECT_EQ(seen.texts(), QStringList{QString::fromUtf8(c.text)});
        EXPECT_EQ(handler.processed(), (QStringList{QStringLiteral("msg 1"), QStringLiteral("msg 3")}));
        ASSERT_FALSE(local.messages().isEmpty());
        // Messages 1 and 3 were deleted; only the failed one stays, ready for the next read.
        EXPECT_EQ(local.messages().first().uidl, "u2");

        RecordingHandler again;
        CurlPop3Mailbox mailbox;
        Pop3Read read(mailbox, again);
        // The second read retrieves only message 2, because 1 and 3 are already gone; it ends as
        // Done and leaves the mailbox empty.
        EXPECT_EQ(read.Read(a, 0), InboxReadResult::Done);
        EXPECT_EQ(again.processed(), QStringList{QStringLiteral("msg 2")});
        EXPECT_TRUE(local.messages().isEmpty());
    }
}

TEST(Pop3Listing, MalformedAnswersAreRefused)
{
    struct Case {
        const char *list;
        const char *uidl;
        bool ok;
        qsizetype count;
    };
    // Each case holds the LIST lines, the UIDL lines, whether parsing succeeds and how many
    // entries result. A refused listing leaves the output empty, and a message without a UIDL is
    // still kept.
    const Case cases[] = {
        {"1 120\r\n2 4000\r\n", "1 aaa\r\n2 bbb\r\n", true, 2},
        {"", "", true, 0},
        {"1 120\r\n2 4000\r\n", "1 aaa\r\n", true, 2},          // a message without UIDL
        {"1 120\r\n", "1 aaa\r\n3 ccc\r\n", false, 0},          // UIDL of an unlisted message
        {"1 120\r\n1 130\r\n", "", false, 0},                   // one number twice
        {"1 -5\r\n", "", false, 0},
        {"x 120\r\n", "", false, 0},
        {"1\r\n", "", false, 0},
        {"1 120\r\n", "1 two words\r\n", false, 0},
    };
    for (const Case &c : cases) {
        QList<Pop3Listing> messages;
        EXPECT_EQ(ParsePop3Listing(c.list, c.uidl, messages), c.ok) << c.list << "|" << c.uidl;
        EXPECT_EQ(messages.size(), c.count) << c.list << "|" << c.uidl;
    }
}

} // namespace
