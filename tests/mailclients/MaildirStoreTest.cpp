/*
 * Tests MaildirStore over a maildir tree built in a temporary folder: the folder list, resolving
 * stored folder paths, reading and writing message flags, and choosing the default root. The
 * fixture creates dotted subfolders, nested directory-style folders, encoded and hostile names,
 * and links that lead out of the root. Each test opens folders through a store and compares them
 * with ShownFolderPath. Changes to messages are queued on the folder object and reach the disk
 * only through Commit.
 */
#include "mailclients/FolderPaths.h"
#include "mailclients/MaildirStore.h"

#include "StoreFixtures.h"
#include "TempHome.h"

#include "core/Settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Turns stored folder paths into their shown form, so expected lists can be written as plain slash
// paths.
QStringList shown(const QStringList &paths)
{
    QStringList result;
    for (const QString &path : paths)
        result << ShownFolderPath(path);
    return result;
}

class MaildirStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.filePath(QStringLiteral("Maildir"));
        MakeMaildir(root);
        MakeMaildir(root + QStringLiteral("/.Sent"));
        MakeMaildir(root + QStringLiteral("/.Archive"));
        MakeMaildir(root + QStringLiteral("/.Archive.2024"));
        MakeMaildir(root + QStringLiteral("/.Clients.Acme"));  // no ".Clients" of its own
        // The &...- part is an encoded non-ASCII name, expected to be listed and opened as
        // /Entwürfe.
        MakeMaildir(root + QStringLiteral("/.Entw&APw-rfe"));
        MakeMaildir(root + QStringLiteral("/.Gr\u00fc\u00dfe"));     // a server keeping UTF-8 names
        MakeMaildir(root + QStringLiteral("/Projects/Alpha"));  // nested; Projects holds no mail
        MakeMaildir(root + QStringLiteral("/Projects/Alpha/Notes"));
        QDir().mkpath(root + QStringLiteral("/Empty/Deeper"));  // no Maildir anywhere below
        // Names the folder lists cannot carry, or that would leave the root.
        MakeMaildir(root + QStringLiteral("/.a..b"));
        MakeMaildir(root + QStringLiteral("/.&AC8-etc"));     // decodes to "/etc"
        MakeMaildir(root + QStringLiteral("/.&AAE-x"));       // decodes to U+0001 "x"
        MakeMaildir(root + QStringLiteral("/.&Jjo!"));        // malformed
        // A backslash in a name keeps the folder out of the list.
        MakeMaildir(root + QStringLiteral("/Bad\\Name"));
        // A maildir outside the root, reachable only through the two links below; neither link may
        // be listed or opened.
        MakeMaildir(dir.filePath(QStringLiteral("outside")));
        QFile::link(dir.filePath(QStringLiteral("outside")), root + QStringLiteral("/Escape"));
        QFile::link(dir.filePath(QStringLiteral("outside")), root + QStringLiteral("/.Escape"));
    }

    QTemporaryDir dir;
    QString root;
};

TEST_F(MaildirStoreTest, FoldersListChildrenBeforeParentsAndLeaveOutHostileNames)
{
    const MaildirStore store(root);
    // Children come before their parents (Archive/2024 before Archive), and the root appears as
    // Inbox. Clients appears only as the first part of Clients/Acme, and Projects only as part of
    // Projects/Alpha. Empty, the hostile names and both links are left out.
    EXPECT_EQ(shown(store.Folders()), (QStringList{
                                          QStringLiteral("/Archive/2024"),
                                          QStringLiteral("/Archive"),
                                          QStringLiteral("/Clients/Acme"),
                                          QStringLiteral("/Entw\u00fcrfe"),
                                          QStringLiteral("/Gr\u00fc\u00dfe"),
                                          QStringLiteral("/Inbox"),
                                          QStringLiteral("/Projects/Alpha/Notes"),
                                          QStringLiteral("/Projects/Alpha"),
                                          QStringLiteral("/Sent"),
                                      }));
    // Stored paths, unlike shown ones, begin with kFolderPathSeparator.
    EXPECT_TRUE(store.Folders().first().startsWith(kFolderPathSeparator));
}

TEST_F(MaildirStoreTest, StoredPathsOpenTheFolderReachedOrAreRefused)
{
    WriteFixtureFile(root + QStringLiteral("/.Entw&APw-rfe/new/1.host"), FixtureMessage("a@example.org", "draft"));
    const MaildirStore store(root);
    struct Case {
        const char *stored;
        const char *opened;  // shown path of the folder read; nullptr: refused
    };
    // Both slashes and \x01 between names are accepted, and so is a form with no leading
    // separator. An unknown name is skipped while the walk stays put, so both /Archive/Nowhere and
    // /Nowhere/Archive open /Archive, and /Nowhere ends at the root, shown as /Inbox. A path with
    // .. in either slash direction, an empty path and a bare "/" are refused with an error text.
    const Case cases[] = {
        {"/Archive/2024", "/Archive/2024"},
        {"\x01" "Archive" "\x01" "2024", "/Archive/2024"},
        {"Archive/Nowhere", "/Archive"},
        {"/Nowhere/Archive", "/Archive"},  // a name not found leaves the walk where it is
        {"/Nowhere", "/Inbox"},
        {"/Clients", "/Inbox"},            // a folder that only groups others holds no mail
        {"/Entw\xc3\xbcrfe", "/Entw\xc3\xbcrfe"},
        {"/Projects/Alpha/Notes", "/Projects/Alpha/Notes"},
        {"/Escape", "/Inbox"},             // a link out of the root is no folder
        {"/Inbox/../../outside", nullptr},
        {"../outside", nullptr},
        {"/Inbox/..\\..\\outside", nullptr},
        {"", nullptr},
        {"/", nullptr},
    };
    for (const Case &c : cases) {
        QString error;
        const auto folder = store.OpenFolder(QString::fromUtf8(c.stored), error);
        if (!c.opened) {
            EXPECT_EQ(folder, nullptr) << c.stored;
            EXPECT_FALSE(error.isEmpty()) << c.stored;
            continue;
        }
        ASSERT_NE(folder, nullptr) << c.stored << ": " << error.toStdString();
        EXPECT_EQ(ShownFolderPath(folder->Path()), QString::fromUtf8(c.opened)) << c.stored;
    }
    QString error;
    // The decoded name opens the encoded folder on disk, so the message written into its new
    // folder before the store was made is read back byte for byte.
    const auto drafts = store.OpenFolder(QStringLiteral("/Entw\u00fcrfe"), error);
    ASSERT_NE(drafts, nullptr);
    ASSERT_EQ(drafts->Messages().size(), 1);
    EXPECT_EQ(drafts->Read(0), FixtureMessage("a@example.org", "draft"));
}

TEST_F(MaildirStoreTest, ReadFlagsAndDeletionsAreWrittenOnCommitAndReadBack)
{
    // In maildir file names, the flags follow ":2,": S marks a message read, F flagged and R
    // replied. A file in new has no flags and counts as unread.
    WriteFixtureFile(root + QStringLiteral("/new/100.a.host"), FixtureMessage("a@example.org", "new"));
    WriteFixtureFile(root + QStringLiteral("/cur/101.b.host:2,S"), FixtureMessage("b@example.org", "seen"));
    WriteFixtureFile(root + QStringLiteral("/cur/102.c.host:2,F"), FixtureMessage("c@example.org", "flagged"));
    WriteFixtureFile(root + QStringLiteral("/cur/103.d.host:2,RS"), FixtureMessage("d@example.org", "replied"));
    // In order of arrival, whatever the file names.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-100);
    int step = 0;
    for (const QString &name : {QStringLiteral("new/100.a.host"), QStringLiteral("cur/101.b.host:2,S"),
                                QStringLiteral("cur/102.c.host:2,F"), QStringLiteral("cur/103.d.host:2,RS")}) {
        QFile file(root + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Each file's modification time is one second later than the one before, which gives the
        // arrival order the list is expected to follow.
        file.setFileTime(base.addSecs(++step), QFileDevice::FileModificationTime);
    }

    const MaildirStore store(root);
    QString error;
    auto inbox = store.OpenIncoming(error);
    ASSERT_NE(inbox, nullptr) << error.toStdString();
    ASSERT_EQ(inbox->Messages().size(), 4);
    QList<bool> read;
    for (const StoredMessage &message : inbox->Messages())
        read << message.read;
    // Only the files carrying S, 101 and 103, are read.
    EXPECT_EQ(read, (QList<bool>{false, true, false, true}));
    // The key is the file name without its directory and without the ":2," flag part.
    EXPECT_EQ(inbox->Messages()[0].key, QStringLiteral("100.a.host"));
    EXPECT_EQ(inbox->Read(2), FixtureMessage("c@example.org", "flagged"));

    // These calls only queue changes; the files are checked unchanged below.
    inbox->SetRead(0, true);
    inbox->SetRead(1, false);
    inbox->SetRead(2, true);
    inbox->Delete(3);
    // Another program sets a flag on the first message meanwhile: it keeps its key.
    ASSERT_EQ(::rename(QFile::encodeName(root + QStringLiteral("/new/100.a.host")).constData(),
                       QFile::encodeName(root + QStringLiteral("/cur/100.a.host:2,F")).constData()), 0);
    // Nothing is written before the commit.
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/cur/103.d.host:2,RS")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/cur/101.b.host:2,S")));

    // After the commit, 100 gains S next to the F added meanwhile and is found by its key despite
    // its move to cur. 101 loses S and keeps an empty ":2,". 102 gets S after F, so the flags stay
    // in ASCII order, and 103 is removed.
    ASSERT_TRUE(inbox->Commit()) << inbox->ErrorText().toStdString();
    QStringList files = QDir(root + QStringLiteral("/cur")).entryList(QDir::Files, QDir::Name);
    files += QDir(root + QStringLiteral("/new")).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{QStringLiteral("100.a.host:2,FS"), QStringLiteral("101.b.host:2,"),
                                  QStringLiteral("102.c.host:2,FS")}));

    // A fresh store on the same root sees the committed flags, and the new folder object has
    // nothing pending.
    auto again = MaildirStore(root).OpenFolder(QStringLiteral("/Inbox"), error);
    ASSERT_NE(again, nullptr);
    read.clear();
    for (const StoredMessage &message : again->Messages())
        read << message.read;
    EXPECT_EQ(read, (QList<bool>{true, false, true}));
    EXPECT_FALSE(again->HasPendingChanges());
}

TEST_F(MaildirStoreTest, ADroppedFolderChangesNothing)
{
    WriteFixtureFile(root + QStringLiteral("/new/1.host"), FixtureMessage("a@example.org", "one"));
    QString error;
    {
        // The folder is destroyed at the end of this block without Commit, so its queued read mark
        // and deletion are dropped and the file stays in new.
        auto inbox = MaildirStore(root).OpenIncoming(error);
        ASSERT_NE(inbox, nullptr);
        inbox->SetRead(0, true);
        inbox->Delete(0);
        EXPECT_TRUE(inbox->HasPendingChanges());
    }
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/new/1.host")));
}

TEST(MaildirStoreRoot, SettingThenEnvironmentThenHome)
{
    TempHome home;
    {
        // With MAILDIR empty and no saved setting, the root is Maildir in the home folder.
        ScopedEnvironment maildir("MAILDIR", QByteArray());
        EXPECT_EQ(MaildirStore::DefaultRoot(), QDir::homePath() + QStringLiteral("/Maildir"));
    }
    // Precedence: a saved MailRoot beats MAILDIR, which beats the home default.
    ScopedEnvironment maildir("MAILDIR", "/srv/mail/me");
    EXPECT_EQ(MaildirStore::DefaultRoot(), QStringLiteral("/srv/mail/me"));
    SaveSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("MailRoot"), QStringLiteral("/data/mail"));
    EXPECT_EQ(MaildirStore::DefaultRoot(), QStringLiteral("/data/mail"));
}

} // namespace
