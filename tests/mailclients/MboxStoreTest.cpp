/*
 * Tests MboxStore over mbox files in a temporary folder: listing folders, splitting a file into
 * messages at From lines, rewriting Status headers and deleting messages on Commit. It also checks
 * that a rewrite is refused when another program has changed or locked the mailbox. The fixture
 * writes three messages into the file In and shortens the lock wait with SetLockTimeout. Folder
 * objects from OpenFolder queue changes; Commit is expected to honour dot-locks and fcntl locks
 * and to give up if the file changed after it was read.
 */
#include "mailclients/FolderPaths.h"
#include "mailclients/MboxStore.h"

#include "StoreFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Status: RO marks Alice read; the >From body line is quoted, so it must not start a new message.
const QByteArray kAlice = "From alice@example.org Mon Jan  1 10:00:00 2024\n"
                          "From: Alice <alice@example.org>\n"
                          "Subject: one\n"
                          "Status: RO\n"
                          "\n"
                          "Body one\n"
                          ">From the start\n"
                          "\n";
// The lower-case "status: O" header is still taken as unread, and on commit it is replaced by
// "Status: RO" in the same place; X-Other stays as it is.
const QByteArray kBob = "From bob@example.org Mon Jan  1 11:00:00 2024\n"
                        "From: Bob <bob@example.org>\n"
                        "Subject: two\n"
                        "status: O\n"
                        "X-Other: kept\n"
                        "\n"
                        "Body two\n"
                        "\n";
// No Status header means unread, and marking it read inserts a Status line after the last header.
const QByteArray kCarol = "From carol@example.org Mon Jan  1 12:00:00 2024\n"
                          "From: Carol <carol@example.org>\n"
                          "Subject: three\n"
                          "\n"
                          "Body three\n"
                          "\n";

// Collects the read flag of each listed message in file order.
QList<bool> readFlags(const LocalMailFolder &folder)
{
    QList<bool> flags;
    for (const StoredMessage &message : folder.Messages())
        flags << message.read;
    return flags;
}

class MboxStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.filePath(QStringLiteral("Mail"));
        inbox = root + QStringLiteral("/In");
        WriteFixtureFile(inbox, kAlice + kBob + kCarol);
        // A short lock wait keeps the locking tests from stalling; it is set through the class, so
        // TearDown puts back 10000 for later tests.
        MboxStore::SetLockTimeout(300);
    }
    void TearDown() override { MboxStore::SetLockTimeout(10000); }

    // Opens In through a fresh store; a failure is reported, but the caller still gets nullptr and
    // must check it.
    std::unique_ptr<LocalMailFolder> openIn()
    {
        QString error;
        auto folder = MboxStore(root).OpenFolder(QStringLiteral("/In"), error);
        EXPECT_NE(folder, nullptr) << error.toStdString();
        return folder;
    }

    QTemporaryDir dir;
    QString root;
    QString inbox;
};

TEST_F(MboxStoreTest, FoldersListChildrenBeforeParentsAndLeaveOutWhatIsNoMailbox)
{
    WriteFixtureFile(root + QStringLiteral("/Out"), QByteArray());
    WriteFixtureFile(root + QStringLiteral("/Trash"), kCarol);
    WriteFixtureFile(root + QStringLiteral("/Work"), kBob);
    WriteFixtureFile(root + QStringLiteral("/Work.sbd/Clients"), kBob);
    WriteFixtureFile(root + QStringLiteral("/Work.sbd/Clients.sbd/Acme"), kBob);
    WriteFixtureFile(root + QStringLiteral("/Group.sbd/Sub"), kBob);  // a folder of folders only
    WriteFixtureFile(root + QStringLiteral("/\u00c4rger"), kBob);
    WriteFixtureFile(root + QStringLiteral("/\u65e5\u672c.sbd/\u8a9e"), kBob);
    // Not mailboxes: index and lock files, hidden files, other files, empty folder groups.
    WriteFixtureFile(root + QStringLiteral("/In.lock"), "123\n");
    WriteFixtureFile(root + QStringLiteral("/.In.toc"), "index");
    // Index files beside a mailbox (.msf, hidden .toc) and the .lock file must not be listed, even
    // though Work.msf sits next to a real Work mailbox.
    WriteFixtureFile(root + QStringLiteral("/Work.msf"), "// <!-- <mdb:mork:z v=\"1.4\"/> -->");
    WriteFixtureFile(root + QStringLiteral("/Bad\\Name"), kBob);
    WriteFixtureFile(root + QStringLiteral("/Ctrl\u0001Name"), kBob);
    // A .sbd folder with nothing in it gives no entry.
    QDir().mkpath(root + QStringLiteral("/Nothing.sbd"));
    WriteFixtureFile(dir.filePath(QStringLiteral("outside")), kBob);
    QFile::link(dir.filePath(QStringLiteral("outside")), root + QStringLiteral("/Escape"));

    // Group/Sub is listed without Group itself, children come before parents under Work, and the
    // non-ASCII names follow the ASCII ones. Bad\Name, the control-character name and the link out
    // of the root are left out.
    EXPECT_EQ(MboxStore(root).Folders(), (QStringList{
                                             FolderPathOf({QStringLiteral("Group"), QStringLiteral("Sub")}),
                                             FolderPathOf({QStringLiteral("In")}),
                                             FolderPathOf({QStringLiteral("Out")}),
                                             FolderPathOf({QStringLiteral("Trash")}),
                                             FolderPathOf({QStringLiteral("Work"), QStringLiteral("Clients"), QStringLiteral("Acme")}),
                                             FolderPathOf({QStringLiteral("Work"), QStringLiteral("Clients")}),
                                             FolderPathOf({QStringLiteral("Work")}),
                                             FolderPathOf({QStringLiteral("\u00c4rger")}),
                                             FolderPathOf({QStringLiteral("\u65e5\u672c"), QStringLiteral("\u8a9e")}),
                                         }));

    struct Case {
        const char *stored;
        const char *opened;  // nullptr: refused
    };
    // An unknown last name stays at the folder reached so far, and an unknown first name falls
    // back to In. A path that climbs out with .. or looks like a drive name is refused with an
    // error text.
    const Case cases[] = {
        {"/Work/Clients/Acme", "/Work/Clients/Acme"},
        {"/Work/Nowhere", "/Work"},
        {"/\xe6\x97\xa5\xe6\x9c\xac/\xe8\xaa\x9e", "/\xe6\x97\xa5\xe6\x9c\xac/\xe8\xaa\x9e"},
        {"/Nowhere", "/In"},  // no folder found: the In mailbox
        {"/Escape", "/In"},
        {"/Work.sbd/../../outside", nullptr},
        {"/C:", nullptr},
    };
    for (const Case &c : cases) {
        QString error;
        const auto folder = MboxStore(root).OpenFolder(QString::fromUtf8(c.stored), error);
        if (!c.opened) {
            EXPECT_EQ(folder, nullptr) << c.stored;
            EXPECT_FALSE(error.isEmpty()) << c.stored;
            continue;
        }
        ASSERT_NE(folder, nullptr) << c.stored << ": " << error.toStdString();
        EXPECT_EQ(ShownFolderPath(folder->Path()), QString::fromUtf8(c.opened)) << c.stored;
    }
}

TEST_F(MboxStoreTest, MessagesAreSplitAtFromLinesWithTheirStatus)
{
    auto folder = openIn();
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(folder->Messages().size(), 3);
    // Only Alice has Status: RO; Bob's O and Carol's missing header both mean unread.
    EXPECT_EQ(readFlags(*folder), (QList<bool>{true, false, false}));
    // The text after the "From " line; the quoted ">From" in the body does not split.
    EXPECT_EQ(folder->Read(0), kAlice.mid(kAlice.indexOf('\n') + 1));
    EXPECT_EQ(folder->Read(2), kCarol.mid(kCarol.indexOf('\n') + 1));
    // size counts the bytes after the From line, here all of kBob minus its first line and that
    // line's newline.
    EXPECT_EQ(folder->Messages()[1].size, kBob.size() - kBob.indexOf('\n') - 1);
}

// The mode is set to 0600 before the commit, so the check after the rewrite shows that the new
// file keeps it.
TEST_F(MboxStoreTest, ReadMarksAndDeletionsRewriteTheFileAndReadBack)
{
    ::chmod(QFile::encodeName(inbox).constData(), 0600);
    auto folder = openIn();
    ASSERT_NE(folder, nullptr);
    folder->SetRead(0, false);
    folder->SetRead(1, true);
    folder->SetRead(2, true);
    // Queued marks are expected not to touch the file before Commit.
    EXPECT_EQ(ReadFixtureFile(inbox), kAlice + kBob + kCarol);  // nothing before the commit
    ASSERT_TRUE(folder->Commit()) << folder->ErrorText().toStdString();

    // Expected result: Alice's RO becomes O, Bob's lower-case header is replaced by "Status: RO",
    // and Carol gets a new "Status: RO" right after her last header.
    QByteArray alice = kAlice, bob = kBob, carol = kCarol;
    alice.replace("Status: RO\n", "Status: O\n");
    bob.replace("status: O\n", "Status: RO\n");
    carol.replace("Subject: three\n", "Subject: three\nStatus: RO\n");
    EXPECT_EQ(ReadFixtureFile(inbox), alice + bob + carol);
    EXPECT_EQ(readFlags(*folder), (QList<bool>{false, true, true}));  // listed again
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(inbox).constData(), &info), 0);
    // The mode survives the rewrite, and neither a .lock file nor a temporary file is left in the
    // root.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(QFileInfo::exists(inbox + QStringLiteral(".lock")));
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("In")});  // no temporary file left

    // Indices refer to the list as reread after the first commit, so 1 is Bob.
    folder->Delete(1);
    ASSERT_TRUE(folder->Commit());
    EXPECT_EQ(ReadFixtureFile(inbox), alice + carol);
    auto again = openIn();
    EXPECT_EQ(readFlags(*again), (QList<bool>{false, true}));
    // With Bob deleted, Carol is now index 1.
    EXPECT_EQ(again->Read(1), carol.mid(carol.indexOf('\n') + 1));
}

TEST_F(MboxStoreTest, CrlfMailboxKeepsItsLineEnds)
{
    // Every line end becomes CRLF, so the inserted Status line must end in CRLF too.
    QByteArray crlf = kCarol;
    crlf.replace("\n", "\r\n");
    WriteFixtureFile(inbox, crlf);
    auto folder = openIn();
    ASSERT_EQ(folder->Messages().size(), 1);
    folder->SetRead(0, true);
    ASSERT_TRUE(folder->Commit());
    QByteArray expected = crlf;
    expected.replace("Subject: three\r\n", "Subject: three\r\nStatus: RO\r\n");
    EXPECT_EQ(ReadFixtureFile(inbox), expected);
}

// Another writer changes the mailbox between the read and the rewrite: the rewrite is
// abandoned with a clear error, and the other writer's version stays whole.
TEST_F(MboxStoreTest, AMailboxChangedMeanwhileIsLeftAsTheOtherWriterLeftIt)
{
    // A fourth message that only the other writer adds.
    const QByteArray dave = "From dave@example.org Mon Jan  1 13:00:00 2024\nFrom: dave@example.org\nSubject: four\n\nBody four\n\n";
    struct Case {
        const char *what;
        std::function<QByteArray(const QString &)> otherWriter;  // gives the file it leaves
    };
    const Case cases[] = {
        {"appends a message",
         [&](const QString &path) {
             // Appending changes both the size and the modification time.
             QFile file(path);
             EXPECT_TRUE(file.open(QIODevice::Append));
             file.write(dave);
             return kAlice + kBob + kCarol + dave;
         }},
        {"replaces the file through a rename",
         [&](const QString &path) {
             // After the rename, the path names a different file with other content.
             WriteFixtureFile(path + QStringLiteral(".new"), kCarol + kAlice);
             EXPECT_EQ(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData()), 0);
             return kCarol + kAlice;
         }},
        {"changes a byte in place and puts the time back",
         [&](const QString &path) {
             // The size stays the same and the modification time is put back, so a check of size
             // and time alone would miss this change; the commit is still expected to notice the
             // changed bytes.
             struct stat before {};
             ::stat(QFile::encodeName(path).constData(), &before);
             QByteArray changed = kAlice + kBob + kCarol;
             changed.replace("Body two", "Body 2!!");
             QFile file(path);
             EXPECT_TRUE(file.open(QIODevice::ReadWrite));
             file.write(changed);
             file.close();
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
             return changed;
         }},
    };
    for (const Case &c : cases) {
        WriteFixtureFile(inbox, kAlice + kBob + kCarol);
        auto folder = openIn();
        ASSERT_NE(folder, nullptr);
        // Queued changes that would rewrite the file if it were still as read.
        folder->SetRead(2, true);
        folder->Delete(0);
        const QByteArray left = c.otherWriter(inbox);
        EXPECT_FALSE(folder->Commit()) << c.what;
        EXPECT_EQ(folder->ErrorText(),
                  QStringLiteral("The mailbox %1 was changed by another program after it was read. Its read marks and "
                                 "deletions were not written; no message was lost.").arg(inbox))
            << c.what;
        // Whatever the other writer left stays byte for byte, the lock is released, and the folder
        // is listed again from the file as it now is, so nothing is pending.
        EXPECT_EQ(ReadFixtureFile(inbox), left) << c.what;
        EXPECT_FALSE(QFileInfo::exists(inbox + QStringLiteral(".lock"))) << c.what;
        EXPECT_FALSE(folder->HasPendingChanges()) << c.what;  // listed again from what is there
    }
}

TEST_F(MboxStoreTest, ALockedMailboxIsNotRewritten)
{
    // A fresh dot-lock of a delivering program.
    WriteFixtureFile(inbox + QStringLiteral(".lock"), "4242\n");
    auto folder = openIn();
    folder->SetRead(1, true);
    // With a fresh dot-lock present, the commit gives up once the shortened wait set in SetUp runs
    // out.
    EXPECT_FALSE(folder->Commit());
    EXPECT_EQ(folder->ErrorText(), QStringLiteral("The mailbox %1 is locked by another program. Its read marks and "
                                                  "deletions were not written; no message was lost.").arg(inbox));
    EXPECT_EQ(ReadFixtureFile(inbox), kAlice + kBob + kCarol);
    EXPECT_TRUE(QFileInfo::exists(inbox + QStringLiteral(".lock")));  // not ours to remove

    // A dot-lock left long ago by a program that died is taken over.
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    {
        QFile lock(inbox + QStringLiteral(".lock"));
        ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
        lock.setFileTime(old, QFileDevice::FileModificationTime);
    }
    // The mark is set again before the retry.
    folder->SetRead(1, true);
    // An hour-old dot-lock counts as stale, is taken over, and is removed once the write is done.
    EXPECT_TRUE(folder->Commit()) << folder->ErrorText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(inbox + QStringLiteral(".lock")));
}

TEST_F(MboxStoreTest, AnFcntlLockOfAnotherProcessIsRespected)
{
    // The ready pipe carries the child's answer on whether it got the lock; the release pipe keeps
    // the child, and with it the lock, alive until the parent writes.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A write lock over the whole file, since l_start and l_len are zero, held by another
        // process. fcntl locks belong to a process, so a lock taken in the parent would not block
        // the parent's own commit.
        const int fd = ::open(QFile::encodeName(inbox).constData(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        char byte = ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Waits until the child reports holding the lock, so the commit below is sure to meet it.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    auto folder = openIn();
    folder->Delete(0);
    EXPECT_FALSE(folder->Commit());
    EXPECT_TRUE(folder->ErrorText().contains(QStringLiteral("is locked by another program")));
    EXPECT_EQ(ReadFixtureFile(inbox), kAlice + kBob + kCarol);
    // After the fcntl lock refused the commit, no dot-lock file of ours is left behind.
    EXPECT_FALSE(QFileInfo::exists(inbox + QStringLiteral(".lock")));

    (void)!::write(release[1], "x", 1);
    ::waitpid(child, nullptr, 0);
    // The pipes are closed only after the child has exited, and its lock went with it.
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
    // Alice is deleted again, now with no competing lock.
    folder->Delete(0);
    EXPECT_TRUE(folder->Commit()) << folder->ErrorText().toStdString();
    EXPECT_EQ(ReadFixtureFile(inbox), kBob + kCarol);
}

TEST(MboxStoreRoot, IncomingIsInThenInbox)
{
    QTemporaryDir dir;
    // Only Inbox exists, so it is the incoming mailbox.
    WriteFixtureFile(dir.filePath(QStringLiteral("Inbox")), kBob);
    QString error;
    auto folder = MboxStore(dir.path()).OpenIncoming(error);
    ASSERT_NE(folder, nullptr) << error.toStdString();
    EXPECT_EQ(ShownFolderPath(folder->Path()), QStringLiteral("/Inbox"));
    // An empty In file appears, and it is preferred over Inbox even though it holds no messages.
    WriteFixtureFile(dir.filePath(QStringLiteral("In")), QByteArray());
    folder = MboxStore(dir.path()).OpenIncoming(error);
    ASSERT_NE(folder, nullptr) << error.toStdString();
    EXPECT_EQ(ShownFolderPath(folder->Path()), QStringLiteral("/In"));
    EXPECT_TRUE(folder->Messages().isEmpty());
    // A missing root gives no folder and an error text naming the root.
    EXPECT_EQ(MboxStore(dir.filePath(QStringLiteral("none"))).OpenIncoming(error), nullptr);
    EXPECT_EQ(error, QStringLiteral("There is no incoming mailbox in %1.").arg(dir.filePath(QStringLiteral("none"))));
}

} // namespace
