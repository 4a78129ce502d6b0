/*
 * Checks that mail accounts read from a fake home folder are listed and then merged into an
 * existing KSTEmailAccount. Helpers write profile files into a QTemporaryDir: thunderbird() lays
 * out profiles.ini and prefs.js below a chosen folder, evolution() writes four .source key files,
 * and editedAccount() supplies the account being overwritten. Each test calls
 * ReadMailClientAccounts with one MailClientList value and a home path, then passes the first
 * account to TakeOverMailClientAccount. It then checks which fields are replaced and which keep
 * their old values.
 */
#include "mailclients/MailClientAccounts.h"

#include "StoreFixtures.h"

#include <QTemporaryDir>

#include <functional>

namespace {

// A single profile marked Default=1, whose relative Path names abc.default, the folder
// thunderbird() writes prefs.js into; the two names must match for the fixture to hang together.
const char *kProfilesIni = "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\nDefault=1\n";

// A Thunderbird profile below the home's folder for it (classic, Flatpak or snap).
void thunderbird(const QString &home, const char *folder, const QByteArray &prefs)
{
    // The folder argument starts with a slash and is appended to home as is, so the same prefs can
    // be placed at any of the three profile locations the cases use.
    WriteFixtureFile(home + QLatin1String(folder) + QStringLiteral("/profiles.ini"), kProfilesIni);
    WriteFixtureFile(home + QLatin1String(folder) + QStringLiteral("/abc.default/prefs.js"),
                     "// Mozilla User Preferences\n" + prefs);
}

// Builds one string-valued user_pref line; name and value are pasted in raw, so quotes or
// backslashes in them are not escaped.
QByteArray pref(const char *name, const char *value)
{
    return QByteArray("user_pref(\"") + name + "\", \"" + value + "\");\n";
}

// Two accounts: a POP3 account with its identity and SMTP server, and Local Folders.
QByteArray thunderbirdPrefs(const QByteArray &identityExtra, const QByteArray &smtpExtra)
{
    // Port and socketType are written out by hand as bare numbers, because pref() always quotes
    // its value. The last line's value is a call, not a literal; the cases expecting "Café Shop"
    // show that it does not replace the fullName given earlier in identityExtra.
    return pref("mail.accountmanager.accounts", "account1,account2") + pref("mail.account.account1.server", "server1")
        + pref("mail.account.account1.identities", "id1") + pref("mail.account.account2.server", "server2")
        + pref("mail.server.server1.type", "pop3") + pref("mail.server.server1.name", "Shop mail")
        + pref("mail.server.server1.hostname", "pop.shop.example") + pref("mail.server.server1.userName", "popuser")
        + "user_pref(\"mail.server.server1.port\", 995);\nuser_pref(\"mail.server.server1.socketType\", 3);\n"
        + pref("mail.server.server2.type", "none") + pref("mail.server.server2.name", "Local Folders")
        + pref("mail.identity.id1.smtpServer", "smtp1") + identityExtra
        + pref("mail.smtpserver.smtp1.hostname", "smtp.shop.example") + smtpExtra
        + "user_pref(\"mail.smtpserver.smtp1.port\", 587);\n"
        // Never run: a line that would be code is passed over.
        + "user_pref(\"mail.identity.id1.fullName\", eval(\"x\"));\n";
}

// An address plus a UTF-8 display name; the cases expect them to be combined as "Name <address>".
const QByteArray kFullIdentity = pref("mail.identity.id1.useremail", "shop@shop.example")
    + pref("mail.identity.id1.fullName", "Caf\xc3\xa9 Shop");
// Without this line the SMTP server has no user, and the cases then expect server1's userName,
// popuser, in its place.
const QByteArray kSmtpUser = pref("mail.smtpserver.smtp1.username", "smtpuser");

// Writes an account source acc1 with the incoming server details, an identity id1 and a transport
// tr1 that both have Parent=acc1, and a local maildir source with no identity. The account reaches
// the identity through IdentityUid, and the identity reaches the transport through TransportUid.
// The caller supplies the group text for the identity and the transport, so cases can leave keys
// out.
void evolution(const QString &home, const QByteArray &identity, const QByteArray &transport)
{
    const QString sources = home + QStringLiteral("/.config/evolution/sources/");
    // The second test expects Port 993 and Method ssl-on-alternate-port to come through as PortPOP
    // 993 and kMailSecurityTls. It also expects the plain DisplayName Work as the name, not the
    // localized DisplayName[de].
    WriteFixtureFile(sources + QStringLiteral("acc1.source"),
                     "[Data Source]\nDisplayName=Work\nDisplayName[de]=Arbeit\nEnabled=true\n\n"
                     "[Mail Account]\nBackendName=imapx\nIdentityUid=id1\n\n"
                     "[Authentication]\nHost=imap.work.example\nPort=993\nUser=me@work\n\n"
                     "[Security]\nMethod=ssl-on-alternate-port\n");
    WriteFixtureFile(sources + QStringLiteral("id1.source"), "[Data Source]\nDisplayName=Work\nParent=acc1\n\n" + identity
                         + "\n[Mail Submission]\nTransportUid=tr1\n");
    WriteFixtureFile(sources + QStringLiteral("tr1.source"), "[Data Source]\nParent=acc1\n\n[Mail Transport]\nBackendName=smtp\n\n" + transport);
    // Every Evolution case expects at most one account, so this local source without an identity
    // is never listed.
    WriteFixtureFile(sources + QStringLiteral("local.source"), "[Data Source]\nDisplayName=On This Computer\n\n[Mail Account]\nBackendName=maildir\n");
}

// Every field holds a recognizable old value, so each check shows whether the take-over replaced
// the field or left it alone.
KSTEmailAccount editedAccount()
{
    KSTEmailAccount account;
    account.EmailAddress = QStringLiteral("Old <old@example.org>");
    account.ReplyAddress = QStringLiteral("old@example.org");
    account.SMTPServer = QStringLiteral("old.smtp");
    account.User = QStringLiteral("olduser");
    account.Password = QStringLiteral("oldsecret");
    account.POPServer = QStringLiteral("old.pop");
    account.POPUser = QStringLiteral("oldpop");
    account.POPPassword = QStringLiteral("oldpopsecret");
    return account;
}

} // namespace

TEST(MailClientAccountsTest, TakingOverAnAccountFillsWhatTheProgramKeepsAndLeavesTheRest)
{
    // One scenario: how to build the home, which program list to read, how many accounts it must
    // give, whether the incoming side is taken over, and the fields expected afterwards.
    struct Case {
        const char *what;
        std::function<void(const QString &)> makeHome;
        MailClientList list;
        int listed;
        bool incoming;
        const char *address, *smtpServer, *user, *popServer, *popUser;
    };
    // The empty expected strings of the unlisted cases are never compared, because the loop moves
    // on as soon as listed is 0.
    const Case cases[] = {
        {"no mail program", [](const QString &) {}, MailClientList::Thunderbird, 0, false, "", "", "", "", ""},
        {"no mail program, Evolution", [](const QString &) {}, MailClientList::Evolution, 0, false, "", "", "", "", ""},
        {"an account with no address is not listed",
         [](const QString &h) { thunderbird(h, "/.thunderbird", thunderbirdPrefs(pref("mail.identity.id1.fullName", "X"), kSmtpUser)); },
         MailClientList::Thunderbird, 0, false, "", "", "", "", ""},
        {"SMTP only leaves the incoming side",
         [](const QString &h) { thunderbird(h, "/.thunderbird", thunderbirdPrefs(kFullIdentity, kSmtpUser)); },
         MailClientList::Thunderbird, 1, false, "Caf\u00e9 Shop <shop@shop.example>", "smtp.shop.example", "smtpuser", "old.pop", "oldpop"},
        {"SMTP and POP3, from the Flatpak profile",
         [](const QString &h) { thunderbird(h, "/.var/app/org.mozilla.Thunderbird/.thunderbird", thunderbirdPrefs(kFullIdentity, kSmtpUser)); },
         MailClientList::Thunderbird, 1, true, "Caf\u00e9 Shop <shop@shop.example>", "smtp.shop.example", "smtpuser", "pop.shop.example", "popuser"},
        {"a missing display name gives the bare address, from the snap profile",
         [](const QString &h) { thunderbird(h, "/snap/thunderbird/common/.thunderbird", thunderbirdPrefs(pref("mail.identity.id1.useremail", "shop@shop.example"), kSmtpUser)); },
         MailClientList::Thunderbird, 1, false, "shop@shop.example", "smtp.shop.example", "smtpuser", "old.pop", "oldpop"},
        {"a missing SMTP user gives the incoming user",
         [](const QString &h) { thunderbird(h, "/.thunderbird", thunderbirdPrefs(kFullIdentity, "")); },
         MailClientList::Thunderbird, 1, false, "Caf\u00e9 Shop <shop@shop.example>", "smtp.shop.example", "popuser", "old.pop", "oldpop"},
        {"Evolution account with identity and transport",
         [](const QString &h) { evolution(h, "[Mail Identity]\nAddress=me@work.example\nName=Jo\\sWork\n", "[Authentication]\nHost=smtp.work.example\nPort=587\nUser=jo\n"); },
         MailClientList::Evolution, 1, true, "Jo Work <me@work.example>", "smtp.work.example", "jo", "imap.work.example", "me@work"},
        {"Evolution: missing name, SMTP user and SMTP server",
         [](const QString &h) { evolution(h, "[Mail Identity]\nAddress=me@work.example\n", "[Authentication]\n"); },
         MailClientList::Evolution, 1, false, "me@work.example", "old.smtp", "me@work", "old.pop", "oldpop"},
        {"Evolution: an identity without address is not listed",
         [](const QString &h) { evolution(h, "[Mail Identity]\nName=Jo\n", "[Authentication]\nHost=smtp.work.example\n"); },
         MailClientList::Evolution, 0, false, "", "", "", "", ""},
    };
    for (const Case &c : cases) {
        // A fresh temporary home for each case, so files written for one case cannot show up in
        // the next.
        QTemporaryDir home;
        c.makeHome(home.path());
        const QList<MailClientAccount> accounts = ReadMailClientAccounts(c.list, home.path());
        ASSERT_EQ(accounts.size(), c.listed) << c.what;
        if (c.listed == 0)
            continue;
        const KSTEmailAccount taken = TakeOverMailClientAccount(editedAccount(), accounts.first(), c.incoming);
        EXPECT_EQ(taken.EmailAddress, QString::fromUtf8(c.address)) << c.what;
        EXPECT_EQ(taken.ReplyAddress, QString::fromUtf8(c.address)) << c.what;
        EXPECT_EQ(taken.SMTPServer, QString::fromUtf8(c.smtpServer)) << c.what;
        EXPECT_EQ(taken.User, QString::fromUtf8(c.user)) << c.what;
        EXPECT_EQ(taken.POPServer, QString::fromUtf8(c.popServer)) << c.what;
        EXPECT_EQ(taken.POPUser, QString::fromUtf8(c.popUser)) << c.what;
        // Password is expected empty in every listed case, whatever incoming is, while POPPassword
        // keeps oldpopsecret unless the incoming side is taken over.
        EXPECT_EQ(taken.Password, QString()) << c.what;
        EXPECT_EQ(taken.POPPassword, c.incoming ? QString() : QStringLiteral("oldpopsecret")) << c.what;
        // Checks that no fallback text ends up in the address, in particular when the display name
        // is missing.
        EXPECT_FALSE(taken.EmailAddress.contains(QLatin1String("Not Found")));
    }
}

TEST(MailClientAccountsTest, PortsProtocolAndSecurityComeAlongWithTheIncomingSide)
{
    QTemporaryDir home;
    evolution(home.path(), "[Mail Identity]\nAddress=me@work.example\n", "[Authentication]\nHost=smtp.work.example\nPort=587\n");
    const QList<MailClientAccount> accounts = ReadMailClientAccounts(MailClientList::Evolution, home.path());
    ASSERT_EQ(accounts.size(), 1);
    EXPECT_EQ(accounts[0].name, QStringLiteral("Work"));
    // From the .source files: Port 587 comes from the transport, PortPOP 993 from the account,
    // IMAP from BackendName=imapx, and TLS from ssl-on-alternate-port.
    const KSTEmailAccount taken = TakeOverMailClientAccount(editedAccount(), accounts[0], true);
    EXPECT_EQ(taken.Port, 587);
    EXPECT_EQ(taken.PortPOP, 993);
    EXPECT_EQ(taken.MailProtocol, kMailProtocolImap);
    EXPECT_EQ(taken.MailSecurity, kMailSecurityTls);

    // The POP3 account from prefs.js: port 995 and socketType 3 are expected to give
    // kMailSecurityTls, and the account name is server1's name rather than the identity's.
    QTemporaryDir tb;
    thunderbird(tb.path(), "/.thunderbird", thunderbirdPrefs(kFullIdentity, kSmtpUser));
    const QList<MailClientAccount> pop = ReadMailClientAccounts(MailClientList::Thunderbird, tb.path());
    ASSERT_EQ(pop.size(), 1);
    EXPECT_EQ(pop[0].name, QStringLiteral("Shop mail"));
    EXPECT_EQ(pop[0].incomingProtocol, kMailProtocolPop3);
    EXPECT_EQ(pop[0].incomingPort, 995);
    EXPECT_EQ(pop[0].incomingSecurity, kMailSecurityTls);
}
