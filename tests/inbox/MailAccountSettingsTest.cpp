/*
 * Checks that an e-mail account's incoming-mail settings are stored and read back: an account is
 * saved, the configuration is loaded again into fresh collections, and the reloaded fields are
 * compared. The newer columns are then dropped from the configuration file to show that an older
 * file still loads, with empty values, and that saving brings the columns back. Two table tests
 * cover how ParseMailSecurity reads stored texts and how EffectiveMailPort replaces standard
 * ports.
 */
#include "RawSql.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include "config/AccountManager.h"
#include "config/CampaignStore.h"
#include "config/ConfigDatabase.h"
#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "inbox/Pop3Mailbox.h"

#include <gtest/gtest.h>

namespace {

class MailAccountSettingsTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        // Each test starts from an empty account registry, with the configuration loaded into
        // campaigns.
        AllEmailAccounts().Clear();
        CampaignConfiguration configuration(campaigns);
        LoadConfiguration(configuration);
    }
    void TearDown() override { AllEmailAccounts().Clear(); }

    // Loads from disk into a new collection, so the result comes from the stored file and not from
    // objects in memory; the account is looked up by AccountKey of its ID.
    std::shared_ptr<KSTEmailAccount> reloaded(int id)
    {
        AllEmailAccounts().Clear();
        CampaignCollection loaded;
        CampaignConfiguration configuration(loaded);
        LoadConfiguration(configuration);
        return AllEmailAccounts().item(AccountKey(id));
    }

    ScriptedPrompts prompts;
    CampaignCollection campaigns;
};

TEST_F(MailAccountSettingsTest, IncomingMailSettingsAreStoredAndOlderFilesStillOpen)
{
    KSTEmailAccount account;
    account.AccountType = kAccountTypePop;
    account.EmailAddress = QStringLiteral("lists@example.org");
    account.POPServer = QStringLiteral("mail.example.org");
    account.POPUser = QStringLiteral("lists");
    account.MailProtocol = kMailProtocolImap;
    account.MailSecurity = kMailSecurityTls;
    account.MailCAFile = QStringLiteral("/etc/ssl/company-ca.pem");
    account.MailFolder = QStringLiteral("Lists/Bounces");
    ASSERT_TRUE(account.SaveToAccess());
    auto loaded = reloaded(account.ID);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->MailProtocol, kMailProtocolImap);
    EXPECT_EQ(loaded->MailFolder, QStringLiteral("Lists/Bounces"));
    EXPECT_EQ(loaded->MailSecurity, kMailSecurityTls);
    EXPECT_EQ(loaded->MailCAFile, QStringLiteral("/etc/ssl/company-ca.pem"));

    // A file written before these settings existed: the account loads with the defaults
    // (empty: POP3 over STARTTLS, the system's store) and the columns come back.
    const QString path = ConfigurationSetting();
    // Each column is dropped with raw SQL; reading MailSecurity afterwards gives an invalid value,
    // which shows the column is gone.
    for (const char *column : {"MailProtocol", "MailSecurity", "MailCAFile", "MailFolder"})
        RawValue(path, QStringLiteral("ALTER TABLE EmailAccounts DROP COLUMN %1").arg(QLatin1String(column)));
    ASSERT_FALSE(RawValue(path, QStringLiteral("SELECT MailSecurity FROM EmailAccounts")).isValid());
    loaded = reloaded(account.ID);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->POPServer, QStringLiteral("mail.example.org"));
    // Missing columns load as empty text.
    EXPECT_TRUE(loaded->MailSecurity.isEmpty());
    EXPECT_TRUE(loaded->MailFolder.isEmpty());
    MailSecurity security = MailSecurity::None;
    // Empty text parses as a known value, and it means STARTTLS.
    ASSERT_TRUE(ParseMailSecurity(loaded->MailSecurity, security));
    EXPECT_EQ(security, MailSecurity::StartTls);
    loaded->MailSecurity = kMailSecurityNone;
    // Saving again restores the columns, so the None value survives the next reload.
    ASSERT_TRUE(loaded->SaveToAccess());
    EXPECT_EQ(reloaded(account.ID)->MailSecurity, kMailSecurityNone);
    // Loading the older file must not have raised any prompt.
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join(u'|').toStdString();
}

TEST(MailSecuritySetting, StoredTextsAreReadOnce)
{
    struct Case {
        const char *stored;
        bool known;
        MailSecurity security;
    };
    // Matching ignores case and surrounding spaces, and empty text means STARTTLS; unknown texts
    // return false and leave security as it was passed in, StartTls here.
    const Case cases[] = {
        {"", true, MailSecurity::StartTls},     {"STARTTLS", true, MailSecurity::StartTls},
        {"starttls", true, MailSecurity::StartTls}, {"TLS", true, MailSecurity::ImplicitTls},
        {" None ", true, MailSecurity::None},   {"SSL", false, MailSecurity::StartTls},
        {"plain", false, MailSecurity::StartTls},
    };
    for (const Case &c : cases) {
        MailSecurity security = MailSecurity::StartTls;
        EXPECT_EQ(ParseMailSecurity(QString::fromLatin1(c.stored), security), c.known) << c.stored;
        EXPECT_EQ(security, c.security) << c.stored;
    }
}

TEST(MailAccountPort, StoredStandardPortsFollowTheProtocolAndSecurity)
{
    struct Case {
        int stored;
        bool imap;
        MailSecurity security;
        int effective;
    };
    // The stored values 0, 110, 995 and 993 are replaced by the standard port for the protocol and
    // security, and so is 70000; 2110 is kept. Example: 110 on IMAP with implicit TLS becomes 993.
    const Case cases[] = {
        {0, false, MailSecurity::StartTls, 110},   {0, false, MailSecurity::ImplicitTls, 995},
        {110, true, MailSecurity::ImplicitTls, 993}, {110, true, MailSecurity::StartTls, 143},
        {995, false, MailSecurity::StartTls, 110}, {993, false, MailSecurity::None, 110},
        {2110, true, MailSecurity::ImplicitTls, 2110}, {70000, false, MailSecurity::ImplicitTls, 995},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EffectiveMailPort(c.stored, c.imap, c.security), c.effective) << c.stored << ' ' << c.imap;
}

} // namespace
