/*
 * Tests the helpers that find a user's mail identity and local mail stores. ReadUserPrefs parses
 * prefs.js text, DefaultMailIdentityFrom and DefaultMailIdentity choose a profile and an identity,
 * and OutlookOptions loads and saves its settings. The StartOutlook and ProbeEudora probes record
 * their results in the shared MailPrograms() and MailStoreFolders() state. The probe fixture
 * releases the folder lists before and after each test and resets MailPrograms() afterwards, so
 * one test's results do not carry into the next.
 */
#include "core/MailPrograms.h"
#include "core/Settings.h"
#include "mailclients/DefaultIdentity.h"
#include "mailclients/FolderPaths.h"
#include "mailclients/MailStoreProbes.h"
#include "mailclients/OutlookOptions.h"

#include "StoreFixtures.h"
#include "TempHome.h"

#include <gtest/gtest.h>

namespace {

TEST(UserPrefs, OnlyPlainUserPrefLinesAreTaken)
{
    // Only lines of the exact form user_pref("name", literal); are to be taken. Unicode escapes
    // and \" are decoded, spaces around the parts are allowed, and numbers and booleans are kept
    // as their text. An expression, a second statement on the same line, pref(), an unterminated
    // string and a missing semicolon each drop the line.
    const QByteArray prefsJs =
        "// Mozilla User Preferences\n"
        "user_pref(\"mail.identity.id1.fullName\", \"J\\u00f6rg \\\"JJ\\\" Example\");\n"
        "  user_pref( \"mail.identity.id1.useremail\" , \"jj@example.org\" ) ;\n"
        "user_pref(\"mail.server.server1.port\", 993);\n"
        "user_pref(\"mail.server.server1.offline\", false);\n"
        "user_pref(\"mail.identity.id1.reply_to\", \"a@b\" + evil());\n"
        "user_pref(\"mail.identity.id1.organization\", \"x\"); user_pref(\"injected\", \"y\");\n"
        "pref(\"general.config.filename\", \"run.cfg\");\n"
        "user_pref(\"unterminated\", \"abc);\n"
        "user_pref(\"mail.identity.id1.smtpServer\", \"smtp1\")\n";
    const QHash<QString, QString> prefs = ReadUserPrefs(prefsJs);
    EXPECT_EQ(prefs.value(QStringLiteral("mail.identity.id1.fullName")), QStringLiteral("J\u00f6rg \"JJ\" Example"));
    EXPECT_EQ(prefs.value(QStringLiteral("mail.identity.id1.useremail")), QStringLiteral("jj@example.org"));
    EXPECT_EQ(prefs.value(QStringLiteral("mail.server.server1.port")), QStringLiteral("993"));
    EXPECT_EQ(prefs.value(QStringLiteral("mail.server.server1.offline")), QStringLiteral("false"));
    EXPECT_EQ(prefs.size(), 4);  // the expression, the two statements on a line, pref(), the broken ones: none
}

// Each test gets its own temporary folder; writeProfiles puts profiles.ini at its top and
// writePrefs puts prefs.js inside a named profile subfolder.
class DefaultIdentityTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void writeProfiles(const QByteArray &ini) { WriteFixtureFile(dir.filePath(QStringLiteral("profiles.ini")), ini); }
    void writePrefs(const QString &profile, const QByteArray &prefs)
    {
        WriteFixtureFile(dir.filePath(profile + QStringLiteral("/prefs.js")), prefs);
    }
    QTemporaryDir dir;
};

TEST_F(DefaultIdentityTest, TheDefaultAccountsFirstIdentityOfTheDefaultProfile)
{
    // Profile1 is listed first, but Profile0 carries Default=1, so xyz.default is expected to be
    // chosen. There the default account is account2, whose identities list id3 before id2, so id3
    // gives the result. account1's id1 is passed over even though account1 comes first in the
    // accounts list.
    writeProfiles("[Profile1]\nName=other\nIsRelative=1\nPath=abc.other\n\n"
                  "[Profile0]\nName=default\nIsRelative=1\nPath=xyz.default\nDefault=1\n\n"
                  "[General]\nStartWithLastProfile=1\n");
    writePrefs(QStringLiteral("abc.other"), "user_pref(\"mail.accountmanager.defaultaccount\", \"account1\");\n"
                                            "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
                                            "user_pref(\"mail.identity.id1.useremail\", \"wrong@example.org\");\n");
    writePrefs(QStringLiteral("xyz.default"), "user_pref(\"mail.accountmanager.accounts\", \"account1,account2\");\n"
                                              "user_pref(\"mail.accountmanager.defaultaccount\", \"account2\");\n"
                                              "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
                                              "user_pref(\"mail.account.account2.identities\", \"id3,id2\");\n"
                                              "user_pref(\"mail.identity.id1.useremail\", \"first@example.org\");\n"
                                              "user_pref(\"mail.identity.id3.fullName\", \"Ann Example\");\n"
                                              "user_pref(\"mail.identity.id3.useremail\", \"ann@example.org\");\n");
    EXPECT_EQ(DefaultMailIdentityFrom(dir.path()), QStringLiteral("Ann Example <ann@example.org>"));

    // An install's own default profile wins over Default=1.
    writeProfiles("[Install4F96D1932A9F858E]\nDefault=abc.other\nLocked=1\n\n"
                  "[Profile0]\nName=default\nIsRelative=1\nPath=xyz.default\nDefault=1\n");
    // The install section points at abc.other, whose id1 has an address but no fullName, so the
    // expected text keeps an empty name in front of the angle brackets.
    EXPECT_EQ(DefaultMailIdentityFrom(dir.path()), QStringLiteral(" <wrong@example.org>"));
}

TEST_F(DefaultIdentityTest, NothingWithoutProfileOrAddress)
{
    EXPECT_EQ(DefaultMailIdentityFrom(dir.path()), QString());  // no profiles.ini
    writeProfiles("[Profile0]\nName=default\nIsRelative=1\nPath=p\n");
    EXPECT_EQ(DefaultMailIdentityFrom(dir.path()), QString());  // no prefs.js
    writePrefs(QStringLiteral("p"), "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
                                    "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
                                    "user_pref(\"mail.identity.id1.fullName\", \"No Address\");\n");
    // An identity with a name but no address gives an empty result, not the name alone.
    EXPECT_EQ(DefaultMailIdentityFrom(dir.path()), QString());
}

// The identity is found where the mail program's accounts are: a sandboxed install keeps
// its profiles inside its own folder.
TEST_F(DefaultIdentityTest, FoundInTheHomesSandboxedProfileFolderToo)
{
    // A profile folder in the sandboxed location below the home, with no classic profile folder
    // beside it.
    const QString profiles = dir.filePath(QStringLiteral(".var/app/org.mozilla.Thunderbird/.thunderbird"));
    WriteFixtureFile(profiles + QStringLiteral("/profiles.ini"), "[Profile0]\nName=default\nIsRelative=1\nPath=p\nDefault=1\n");
    WriteFixtureFile(profiles + QStringLiteral("/p/prefs.js"), "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
                                                               "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
                                                               "user_pref(\"mail.identity.id1.fullName\", \"Flat Pack\");\n"
                                                               "user_pref(\"mail.identity.id1.useremail\", \"fp@example.org\");\n");
    // DefaultMailIdentity takes no folder argument, so HOME is pointed at the temporary folder for
    // the rest of this test.
    ScopedEnvironment home("HOME", QFile::encodeName(dir.path()));
    EXPECT_EQ(DefaultMailIdentity(), QStringLiteral("Flat Pack <fp@example.org>"));
}

// The stores folder holds a maildir with a dotted subfolder ".Personal Folders.Inbox" and an mbox
// tree made of a plain file In and Work.sbd/Acme; each probe test uses one of the two.
class MailStoreProbeTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        // The folder lists are shared state; releasing them first makes the probes in the test
        // fill them afresh.
        ReleaseMailStoreFolders();
        MakeMaildir(stores.filePath(QStringLiteral("Maildir")));
        MakeMaildir(stores.filePath(QStringLiteral("Maildir/.Personal Folders.Inbox")));
        WriteFixtureFile(stores.filePath(QStringLiteral("Mail/In")), QByteArray());
        WriteFixtureFile(stores.filePath(QStringLiteral("Mail/Work.sbd/Acme")), QByteArray());
    }
    void TearDown() override
    {
        ReleaseMailStoreFolders();
        // Resets the shared availability flags so a probe result cannot leak into later tests.
        MailPrograms() = MailProgramAvailability();
    }
    QTemporaryDir stores;
};

TEST_F(MailStoreProbeTest, TheMaildirStandsInForOutlookUnlessSwitchedOff)
{
    // MAILDIR points at the maildir; no MailRoot setting is saved yet, so StartOutlook is expected
    // to find the store through the environment.
    ScopedEnvironment maildir("MAILDIR", QFile::encodeName(stores.filePath(QStringLiteral("Maildir"))));
    EXPECT_TRUE(StartOutlook());
    EXPECT_TRUE(MailPrograms().outlook);
    QStringList shown;
    for (const QString &path : MailStoreFolders().outlookMail)
        shown << ShownFolderPath(path);
    // The maildir root itself is listed as /Inbox, and the dotted name ".Personal Folders.Inbox"
    // as /Personal Folders/Inbox.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("/Inbox"), QStringLiteral("/Personal Folders/Inbox")}));
    // One message in the root's new folder, so the default inbox opened next must hold exactly one
    // message.
    WriteFixtureFile(stores.filePath(QStringLiteral("Maildir/new/1.host")), FixtureMessage("a@example.org", "hello"));
    QString error;
    const auto defaultInbox = OpenDefaultMailStoreInbox(error);
    ASSERT_NE(defaultInbox, nullptr) << error.toStdString();
    EXPECT_EQ(defaultInbox->Messages().size(), 1);

    // Released again so the next probe rebuilds the lists instead of keeping the ones filled
    // above.
    ReleaseMailStoreFolders();
    // Start=0 switches the probe off even though the maildir is still there, and the folder list
    // then stays empty.
    SaveSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("Start"), QStringLiteral("0"));
    EXPECT_FALSE(StartOutlook());
    EXPECT_FALSE(MailPrograms().outlook);
    EXPECT_TRUE(MailStoreFolders().outlookMail.isEmpty());

    SaveSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("Start"), QStringLiteral("1"));
    // Start is on again, but the saved MailRoot names a folder that does not exist; the setting
    // takes precedence over MAILDIR, so the probe fails.
    SaveSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("MailRoot"), stores.filePath(QStringLiteral("none")));
    EXPECT_FALSE(StartOutlook());
}

TEST_F(MailStoreProbeTest, TheMboxTreeStandsInForEudora)
{
    // The file In becomes folder In and Work.sbd/Acme becomes Work/Acme. Work is not listed on its
    // own because there is no Work file, only the Work.sbd folder.
    SaveSetting(kProgramTitle, QStringLiteral("EudoraOptions"), QStringLiteral("MailRoot"), stores.filePath(QStringLiteral("Mail")));
    EXPECT_TRUE(ProbeEudora());
    EXPECT_TRUE(MailPrograms().eudora);
    EXPECT_EQ(MailStoreFolders().eudora, (QStringList{FolderPathOf({QStringLiteral("In")}),
                                                      FolderPathOf({QStringLiteral("Work"), QStringLiteral("Acme")})}));
    // A missing root makes the probe fail and clears the availability flag.
    SaveSetting(kProgramTitle, QStringLiteral("EudoraOptions"), QStringLiteral("MailRoot"), stores.filePath(QStringLiteral("none")));
    EXPECT_FALSE(ProbeEudora());
    EXPECT_FALSE(MailPrograms().eudora);
}

TEST(OutlookOptionsSettings, OkStoresTheFieldsInListOrder)
{
    TempHome home;
    // Loaded in an empty home, the defaults are start and bypassSecurity switched on and four
    // selected fields.
    OutlookOptions options = OutlookOptions::Load();
    EXPECT_TRUE(options.start);
    EXPECT_TRUE(options.bypassSecurity);
    EXPECT_EQ(options.selectedFields, (QStringList{QStringLiteral("Email1Address"), QStringLiteral("FirstName"),
                                                   QStringLiteral("LastName"), QStringLiteral("Title")}));
    // The full list of contact field names; NotAField below is not among them and is dropped on
    // save, while Home Phone is kept.
    EXPECT_EQ(OutlookContactFieldNames().size(), 108);

    options.start = false;
    // Saved in the order of the full field list rather than this order, each name followed by ';',
    // giving "Email1Address;Home Phone;Title;".
    options.selectedFields = {QStringLiteral("Title"), QStringLiteral("Email1Address"), QStringLiteral("Home Phone"), QStringLiteral("NotAField")};
    options.namespaceName = QStringLiteral("Personal Folders");
    options.mailRoot = QStringLiteral("/data/mail");
    options.Save();
    EXPECT_EQ(GetSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("SelectedFields")),
              QStringLiteral("Email1Address;Home Phone;Title;"));
    EXPECT_EQ(GetSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("Start")), QStringLiteral("0"));
    // namespaceName is stored under kProductName, section Outlook, key Folder, apart from the
    // other options.
    EXPECT_EQ(GetSetting(kProductName, QStringLiteral("Outlook"), QStringLiteral("Folder")), QStringLiteral("Personal Folders"));
    const OutlookOptions loaded = OutlookOptions::Load();
    EXPECT_FALSE(loaded.start);
    EXPECT_EQ(loaded.mailRoot, QStringLiteral("/data/mail"));
}

} // namespace
