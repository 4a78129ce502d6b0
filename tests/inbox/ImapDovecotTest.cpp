/*
 * Tests reading an IMAP mailbox through CurlImapMailbox and Pop3Read against a real Dovecot
 * server, plus parsing helpers against fixed server replies. fill delivers numbered messages, and
 * check runs one complete read with a fresh mailbox and reader, as a new program start would,
 * storing the counters for later assertions. The tests cover batching and moving to Trash, IDs
 * remembered across runs, skipped large messages, cancelling, refused logins and certificates, and
 * large folders. A fake server checks that a password never goes out when STARTTLS is missing.
 */
#include "InboxTestSupport.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include "config/KSTEmailAccount.h"
#include "inbox/CurlImapMailbox.h"
#include "inbox/Pop3Read.h"

#include <gtest/gtest.h>

namespace {

// The Message-ID is built from the subject in hex, so each numbered message has its own ID.
// bodyBytes pads the body to push it past a size limit.
QByteArray messageText(const QByteArray &subject, qsizetype bodyBytes = 0)
{
    QByteArray body = "Please remove me\r\n";
    if (bodyBytes > 0)
        body += QByteArray(bodyBytes, 'x') + "\r\n";
    return "From: Pat <pat@example.org>\r\nTo: news@example.com\r\nSubject: " + subject
           + "\r\nMessage-ID: <" + subject.toHex() + "@example.org>\r\n\r\n" + body;
}

// Both ends are included: subjects(1, 3) gives "msg 1", "msg 2" and "msg 3".
QStringList subjects(int from, int to)
{
    QStringList list;
    for (int i = from; i <= to; ++i)
        list << QStringLiteral("msg %1").arg(i);
    return list;
}

class ImapDovecotTest : public DataFolderTest
{
protected:
    // withTrash decides whether the server offers a Trash folder, which changes deletion from a
    // move into an expunge.
    explicit ImapDovecotTest(bool withTrash = true) : dovecot(withTrash) {}
    void SetUp() override
    {
        if (!dovecot.problem().isEmpty())
            GTEST_SKIP() << dovecot.problem().toStdString();
    }
    void fill(int from, int to, const QString &folder = {})
    {
        for (int i = from; i <= to; ++i)
            dovecot.deliver(QStringLiteral("%1.M1P1.test").arg(1000 + i), messageText("msg " + QByteArray::number(i)), folder);
    }
    KSTEmailAccount account(const QString &security, bool deleteMessages) const
    {
        return DovecotAccount(dovecot, 5, QStringLiteral("Lists"), true, security, deleteMessages);
    }
    // One check as a new program start would do it: new session, new read, same data folder.
    InboxReadResult check(RecordingHandler &handler, const KSTEmailAccount &a, const bool *cancel = nullptr)
    {
        CurlImapMailbox mailbox;
        InboxReadView view;
        if (cancel)
            view.canceled = [cancel] { return *cancel; };
        Pop3Read read(mailbox, handler, view);
        read.SetMemoryProbe([] { return qint64(-1); });
        const InboxReadResult result = read.Read(a, 0);
        // The counters are kept in a member so that tests can check them after check returns.
        counts = read.Counts();
        return result;
    }

    DovecotPeer dovecot;
    ScriptedPrompts prompts;
    InboxReadCounts counts;
};

class ImapWithoutTrashTest : public ImapDovecotTest
{
protected:
    ImapWithoutTrashTest() : ImapDovecotTest(false) {}
};

TEST_F(ImapDovecotTest, BatchesOf51AreMovedToTrashOnlyAfterTheyWereProcessed)
{
    fill(1, 120);
    RecordingHandler handler(dovecot);
    ASSERT_EQ(check(handler, account(kMailSecurityTls, true)), InboxReadResult::Done)
        << prompts.texts().join(u'|').toStdString();
    ASSERT_EQ(handler.batches.size(), 3);
    EXPECT_EQ(handler.batches[0].size(), 51);
    EXPECT_EQ(handler.batches[1].size(), 51);
    EXPECT_EQ(handler.batches[2].size(), 18);
    EXPECT_EQ(handler.processed(), subjects(1, 120));
    // Each batch leaves the folder once it was handed on, not before.
    EXPECT_EQ(handler.countsAtBatch, (QList<qsizetype>{120, 69, 18}));
    EXPECT_EQ(counts.retrieved, 120);
    EXPECT_EQ(dovecot.messageCount(), 0);
    EXPECT_EQ(dovecot.trashCount(), 120);
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join(u'|').toStdString();
}

TEST_F(ImapDovecotTest, OverStartTlsAndImplicitTlsMailIsKeptAndRememberedAcrossRestarts)
{
    fill(1, 3);
    dovecot.deliver(QStringLiteral("1900.M1P1.test"), messageText("chat with a friend"));
    const auto accountFor = [this](const QString &security) {
        KSTEmailAccount a = account(security, false);
        // A separate ID per security mode keeps one pass's remembered IDs from hiding the messages
        // from the other pass.
        a.ID = security == kMailSecurityTls ? 5 : 6;  // each its own remembered IDs
        return a;
    };
    const QStringList securities = {kMailSecurityTls, kMailSecurityStartTls};
    for (const QString &security : securities) {
        SCOPED_TRACE(security.toStdString());
        RecordingHandler first(dovecot);
        ASSERT_EQ(check(first, accountFor(security)), InboxReadResult::Done) << prompts.texts().join(u'|').toStdString();
        EXPECT_EQ(first.processed(), subjects(1, 3));
    }
    EXPECT_EQ(dovecot.messageCount(), 4);
    // Reading left them unread for the user's own mail program.
    EXPECT_EQ(dovecot.seenCount(), 0);

    // As after a restart: only the new message is retrieved; the irrelevant one is not
    // looked at again either.
    fill(10, 10);
    for (const QString &security : securities) {
        SCOPED_TRACE(security.toStdString());
        RecordingHandler second(dovecot);
        ASSERT_EQ(check(second, accountFor(security)), InboxReadResult::Done);
        EXPECT_EQ(second.processed(), subjects(10, 10));
        // Only msg 10 is retrieved. The four old messages, including the irrelevant chat message,
        // count as already done.
        EXPECT_EQ(counts.retrieved, 1);
        EXPECT_EQ(counts.alreadyDone, 4);
    }
    EXPECT_EQ(dovecot.messageCount(), 5);
    EXPECT_EQ(dovecot.trashCount(), 0);
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join(u'|').toStdString();
}

TEST_F(ImapDovecotTest, ReadsTheAccountsFolderAndLeavesLargeMessagesAlone)
{
    fill(1, 2, QStringLiteral("Lists"));
    // The padding alone equals kMaxMessageBytes, so the whole message exceeds the limit; it is
    // skipped and stays in the folder.
    dovecot.deliver(QStringLiteral("1800.M1P1.test"), messageText("msg big", Pop3Read::kMaxMessageBytes), QStringLiteral("Lists"));
    fill(3, 3);  // in INBOX: not read
    KSTEmailAccount a = account(kMailSecurityTls, true);
    a.MailFolder = QStringLiteral("Lists");
    RecordingHandler handler(dovecot);
    ASSERT_EQ(check(handler, a), InboxReadResult::Done) << prompts.texts().join(u'|').toStdString();
    EXPECT_EQ(handler.processed(), subjects(1, 2));
    EXPECT_EQ(counts.skippedLarge, 1);
    EXPECT_EQ(counts.retrieved, 2);
    EXPECT_EQ(dovecot.trashCount(), 2);
    EXPECT_EQ(dovecot.messageCount(), 1);

    // The folder's remembered IDs are its own: INBOX is read afresh.
    a.MailFolder.clear();
    RecordingHandler inbox(dovecot);
    ASSERT_EQ(check(inbox, a), InboxReadResult::Done);
    EXPECT_EQ(inbox.processed(), subjects(3, 3));
}

TEST_F(ImapDovecotTest, ACancelInTheMiddleOfABatchDeletesNothingUnprocessedAndTheNextCheckGoesOn)
{
    fill(1, 100);
    bool cancel = false;
    RecordingHandler first(dovecot);
    first.onMessage = [&](const NelMessage &message) {
        if (message.MsgSubject == QLatin1String("msg 70"))
            cancel = true;
    };
    ASSERT_EQ(check(first, account(kMailSecurityStartTls, true), &cancel), InboxReadResult::Done);
    // The first batch went; what was collected after it is processed but not deleted.
    EXPECT_EQ(first.processed(), subjects(1, 70));
    // Batch 1–51 was moved out, while 52–70 were processed after the cancel and left in place: 100
    // − 51 = 49 remain.
    EXPECT_EQ(dovecot.messageCount(), 49);

    RecordingHandler second(dovecot);
    ASSERT_EQ(check(second, account(kMailSecurityStartTls, true)), InboxReadResult::Done);
    EXPECT_EQ(second.processed(), subjects(71, 100));
    // The 19 messages 52–70 are recognised as handled before, so only 71–100 are processed again.
    EXPECT_EQ(counts.alreadyDone, 19);
    EXPECT_EQ(dovecot.messageCount(), 0);
    EXPECT_EQ(dovecot.trashCount(), 100);
}

TEST_F(ImapDovecotTest, RefusesWrongPasswordsAndCertificatesForAnotherHost)
{
    fill(1, 2);
    struct Case {
        const char *name;
        std::function<void(KSTEmailAccount &)> change;
        const char *text;
    };
    // Each failure must show exactly one prompt with this text, hand on no batch, and leave both
    // messages on the server.
    const Case cases[] = {
        {"host name not in the certificate", [](KSTEmailAccount &a) { a.POPServer = QStringLiteral("127.0.0.1"); },
         "The certificate of the server 127.0.0.1 could not be verified. Please check your incoming email settings"},
        {"wrong password", [](KSTEmailAccount &a) { a.POPPassword = QStringLiteral("wrong"); },
         "Unable to login to server localhost"},
        {"folder that does not exist", [](KSTEmailAccount &a) { a.MailFolder = QStringLiteral("Nowhere"); },
         "Invalid response from server"},
    };
    for (const QString &security : {kMailSecurityTls, kMailSecurityStartTls}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(security.toStdString() + ": " + c.name);
            ScriptedPrompts seen;
            KSTEmailAccount a = account(security, true);
            c.change(a);
            RecordingHandler handler(dovecot);
            EXPECT_EQ(check(handler, a), InboxReadResult::Failed);
            EXPECT_EQ(seen.texts(), QStringList{QString::fromUtf8(c.text)});
            EXPECT_TRUE(handler.batches.isEmpty());
        }
    }
    EXPECT_EQ(dovecot.messageCount(), 2);
}

// libcurl refuses a command whose untagged answers pass 300 KB, which the listing of a
// thousand messages in one FETCH did.
TEST_F(ImapDovecotTest, AFolderOfAThousandMessagesIsListedWhole)
{
    // A thousand messages force the listing to be split over several commands, because a single
    // FETCH would exceed libcurl's 300 KB limit described above.
    fill(1, 1000);
    RecordingHandler handler(dovecot);
    ASSERT_EQ(check(handler, account(kMailSecurityTls, false)), InboxReadResult::Done)
        << prompts.texts().join(u'|').toStdString();
    EXPECT_EQ(counts.retrieved, 1000);
    EXPECT_EQ(handler.processed(), subjects(1, 1000));

    // Deletion switched on later moves all of them at once, without reading them again.
    RecordingHandler deleting(dovecot);
    ASSERT_EQ(check(deleting, account(kMailSecurityTls, true)), InboxReadResult::Done);
    // The second pass retrieves nothing: every message is already known and only moved.
    EXPECT_EQ(counts.alreadyDone, 1000);
    EXPECT_EQ(counts.retrieved, 0);
    EXPECT_EQ(dovecot.messageCount(), 0);
    EXPECT_EQ(dovecot.trashCount(), 1000);
}

TEST_F(ImapWithoutTrashTest, WithoutATrashFolderDeletedMessagesAreExpunged)
{
    fill(1, 3);
    RecordingHandler handler(dovecot);
    ASSERT_EQ(check(handler, account(kMailSecurityTls, true)), InboxReadResult::Done)
        << prompts.texts().join(u'|').toStdString();
    EXPECT_EQ(handler.processed(), subjects(1, 3));
    EXPECT_EQ(dovecot.messageCount(), 0);
    EXPECT_EQ(dovecot.trashCount(), 0);
}

TEST(ImapStartTls, AServerWithoutStartTlsIsRefusedBeforeThePasswordGoesOut)
{
    TempHome home;
    ScriptedPrompts prompts;
    FakePop3Peer peer;  // spoken to in IMAP through its script
    // An empty command stands for the connection opening, which the script answers with a
    // greeting. The script offers no STARTTLS and rejects every command other than CAPABILITY.
    peer.setScript([](const QByteArray &command) -> QByteArray {
        if (command.isEmpty())
            return "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n";
        const QByteArray tag = command.split(' ').first();
        if (command.toUpper().endsWith("CAPABILITY"))
            return "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n" + tag + " OK done\r\n";
        return tag + " BAD not here\r\n";
    });
    KSTEmailAccount a;
    a.ID = 9;
    a.AccountName = QStringLiteral("Lists");
    a.MailProtocol = kMailProtocolImap;
    a.POPServer = QStringLiteral("127.0.0.1");
    a.PortPOP = peer.port();
    a.POPUser = QStringLiteral("alice");
    a.POPPassword = QStringLiteral("secret");
    a.Timeout = 5;
    CurlImapMailbox mailbox;
    struct Nothing : InboxHandler {
        MessageRelevance IsRelevantMessage(const NelMessage &, int) override { return {}; }
        bool ProcessMessages(const QList<NelMessage> &) override { return true; }
    } handler;
    Pop3Read read(mailbox, handler);
    EXPECT_EQ(read.Read(a, 0), InboxReadResult::Failed);
    EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("The server 127.0.0.1 does not offer a secure connection (STARTTLS). "
                                                          "Please check your incoming email settings")});
    ASSERT_FALSE(peer.commands().isEmpty());
    // No command sent may carry the password or start a login, because the reader must give up
    // before authenticating.
    for (const QByteArray &command : peer.commands())
        EXPECT_FALSE(command.contains("secret") || command.contains("AUTHENTICATE") || command.contains("LOGIN"))
            << command.toStdString();
}

TEST(ImapWords, ListingsSetsTrashAndFolderNames)
{
    QList<Pop3Listing> messages;
    // UID and RFC822.SIZE may come in either order. The UIDL is the given prefix, a dot and the
    // UID ("77.4"). The EXISTS line and the repeated FETCH for message number 2 add no entries.
    ASSERT_TRUE(ParseImapListing("* 1 FETCH (UID 4 RFC822.SIZE 120)\r\n* 3 EXISTS\r\n"
                                 "* 2 FETCH (RFC822.SIZE 7 UID 9)\r\n* 2 FETCH (UID 9 RFC822.SIZE 7)\r\n",
                                 "77", messages));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].number, 4);
    EXPECT_EQ(messages[0].size, 120);
    EXPECT_EQ(messages[0].uidl, QByteArray("77.4"));
    EXPECT_EQ(messages[1].uidl, QByteArray("77.9"));
    // A missing size, a non-numeric UID, a missing parenthesis and an unclosed one each fail the
    // listing.
    for (const char *bad : {"* 1 FETCH (UID 4)\r\n", "* 1 FETCH (UID x RFC822.SIZE 3)\r\n", "* 1 FETCH UID 4\r\n",
                            "* 1 FETCH (UID 4 FLAGS (\\Seen RFC822.SIZE 3\r\n"})
        EXPECT_FALSE(ParseImapListing(bad, "1", messages)) << bad;
    QSet<qint64> unseen;
    ASSERT_TRUE(ParseImapListing("* 1 FETCH (UID 4 RFC822.SIZE 10 FLAGS (\\Seen \\Answered))\r\n"
                                 "* 2 FETCH (FLAGS (\\Recent) UID 5 RFC822.SIZE 11)\r\n* 2 FETCH (FLAGS (\\Seen))\r\n",
                                 "1", messages, &unseen));
    EXPECT_EQ(messages.size(), 2);
    // Only UID 5 counts as unseen, although a later line for the same message number lists \Seen.
    EXPECT_EQ(unseen, QSet<qint64>{5});

    // UIDs are sorted, duplicates dropped and runs joined: {9,1,2,3,5,6,3} becomes "1:3,5:6,9".
    EXPECT_EQ(ImapUidSet({9, 1, 2, 3, 5, 6, 3}), QByteArray("1:3,5:6,9"));
    EXPECT_EQ(ImapUidSet({42}), QByteArray("42"));

    // The folder flagged \Trash is chosen by attribute, whatever its name; one that is also
    // \Noselect gives no folder.
    EXPECT_EQ(FindImapTrashFolder("* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\Trash) \"/\" \"Deleted Items\"\r\n"),
              QStringLiteral("Deleted Items"));
    EXPECT_EQ(FindImapTrashFolder("* LIST (\\Noselect \\Trash) \"/\" Trash\r\n* LIST () \"/\" INBOX\r\n"), QString());

    // Folder names follow IMAP's modified UTF-7: "&" becomes "&-" and non-ASCII letters become
    // base64 runs such as "&APw-" for "ü".
    EXPECT_EQ(EncodeImapFolderName(QStringLiteral("Listen & Abmeldungen")), QByteArray("Listen &- Abmeldungen"));
    EXPECT_EQ(EncodeImapFolderName(QStringLiteral("R\u00fcckl\u00e4ufer")), QByteArray("R&APw-ckl&AOQ-ufer"));
    // Double quotes and backslashes are escaped with a backslash, and the whole string is wrapped
    // in quotes.
    EXPECT_EQ(QuoteImapString("a \"b\" \\c"), QByteArray("\"a \\\"b\\\" \\\\c\""));
}

} // namespace
