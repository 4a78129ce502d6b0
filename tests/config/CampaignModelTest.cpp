/*
 * Checks the configuration model against a real configuration database in a fresh data folder. It
 * covers campaigns with their messages and mailings, email accounts, saving and reloading,
 * protected passwords, default values, fallbacks to the global settings, and the account manager's
 * rules. SetUp loads the configuration once, which creates the database file and the three first
 * accounts. Tests then save objects, read raw rows through `stored`, change rows behind the model
 * with `execute`, and reload with LoadListsFromAccess. A few tests without the fixture cover the
 * DNS lookup and the POP account form.
 */
#include "config/AccountManager.h"
#include "config/CampaignStore.h"
#include "config/ConfigDatabase.h"
#include "config/EmailAccountStore.h"
#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "config/PopAccountForm.h"
#include "core/Secrets.h"
#include "core/Settings.h"

#include "RawSql.h"
#include "ScopedHook.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// A fresh data folder whose configuration database exists, as after a first start.
class CampaignModelTest : public DataFolderTest
{
protected:
    // After this load the configuration file exists and the shared list holds the three first
    // accounts. Later tests count on both.
    void SetUp() override
    {
        AllEmailAccounts().Clear();
        CampaignConfiguration configuration(campaigns);
        LoadConfiguration(configuration);
        ASSERT_TRUE(QFileInfo::exists(ConfigurationSetting()));
        prompts.requests();
    }
    // The account list is process-wide, so each test clears it to avoid leaving accounts for the
    // next one.
    void TearDown() override { AllEmailAccounts().Clear(); }

    // One value of the stored row, read past the layer.
    QVariant stored(const QString &sql) { return RawValue(ConfigurationSetting(), sql); }
    // RawValue runs any statement, so `execute` reuses it for DELETE and UPDATE and discards the
    // result.
    void execute(const QString &sql) { stored(sql); }

    // Reads into a new collection so the fixture's `campaigns` stay as they were. As other tests
    // show, the load also refills the shared account list.
    CampaignCollection reload()
    {
        CampaignCollection loaded;
        LoadListsFromAccess(loaded, ConfigurationSetting());
        return loaded;
    }

    std::shared_ptr<FollowUpList> savedCampaign(const QString &name)
    {
        auto campaign = FollowUpList::NewCampaign(name);
        // Uses EXPECT, not ASSERT, because an ASSERT cannot return a value from a function, and
        // this lets the test go on with the campaign.
        EXPECT_TRUE(campaign->SaveToAccess());
        return campaign;
    }

    ScriptedPrompts prompts;
    CampaignCollection campaigns;
};

TEST_F(CampaignModelTest, FirstSaveTakesTheEngineIdAndLaterSavesEditTheRow)
{
    auto campaign = savedCampaign(QStringLiteral("News"));
    // The first save takes its ID from the database. The rename below must update that same row.
    const int id = campaign->Identifier;
    EXPECT_GT(id, 0);
    campaign->ListName = QStringLiteral("Newsletter");
    ASSERT_TRUE(campaign->SaveToAccess());
    EXPECT_EQ(campaign->Identifier, id);
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM Campaigns")).toInt(), 1);
    EXPECT_EQ(stored(QStringLiteral("SELECT ListName FROM Campaigns WHERE ID=%1").arg(id)).toString(), QStringLiteral("Newsletter"));

    // Two saves within the same tick keep distinct IDs.
    ScopedHook tick(SetTickCountSource, [] { return qint64(42); });
    auto first = savedCampaign(QStringLiteral("A"));
    auto second = savedCampaign(QStringLiteral("B"));
    EXPECT_NE(first->Identifier, second->Identifier);
}

TEST_F(CampaignModelTest, CampaignWhoseRowIsGoneGetsANewIdAndTakesItsMessagesAlong)
{
    auto campaign = savedCampaign(QStringLiteral("News"));
    // `Add` returns the new message, which lets its Position be set in the same statement.
    campaign->Add(QStringLiteral("Welcome"), QStringLiteral("<p>Hi</p>"), 0, QStringLiteral("Hello"))->Position = 1;
    auto mailing = std::make_shared<KSTMailing>();
    mailing->MailingName = QStringLiteral("Launch");
    campaign->AddMailing(mailing);
    campaigns.Add(campaign, CampaignKey(campaign->Identifier));
    // SaveToDatabase reports success as a false value.
    ASSERT_FALSE(CampaignConfiguration(campaigns).SaveToDatabase());
    const int oldId = campaign->Identifier;

    // Removes the campaign row behind the model's back. The next save must notice this and insert
    // a new row.
    execute(QStringLiteral("DELETE FROM Campaigns"));
    ASSERT_FALSE(CampaignConfiguration(campaigns).SaveToDatabase());
    EXPECT_NE(campaign->Identifier, oldId);

    // The reload proves the new ID reached the rows of both the message and the mailing: the
    // message's Owner and Identifier both follow the new ID.
    const CampaignCollection loaded = reload();
    ASSERT_EQ(loaded.Count(), 1);
    const auto reloaded = loaded.item(0);
    EXPECT_EQ(reloaded->Identifier, campaign->Identifier);
    ASSERT_EQ(reloaded->mCol.Count(), 1);
    EXPECT_EQ(reloaded->mCol.item(0)->Owner, campaign->Identifier);
    EXPECT_EQ(reloaded->mCol.item(0)->Identifier, campaign->Identifier);
    ASSERT_EQ(reloaded->mMailings.Count(), 1);
    EXPECT_EQ(reloaded->mMailings.item(0)->MailingName, QStringLiteral("Launch"));
}

// Stores multi-value fields and passwords, reloads them and expects the same values. It also
// checks the defaults that NewCampaign fills in from the name.
TEST_F(CampaignModelTest, StoredFormsRoundTrip)
{
    auto campaign = FollowUpList::NewCampaign(QStringLiteral("News"));
    campaign->DatabaseTableList = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    campaign->FormHandler.theKeys = {QStringLiteral("Name:"), QStringLiteral("City:")};
    campaign->FormHandler.theVariables = {QStringLiteral("FirstName"), QStringLiteral("City")};
    campaign->pop3Pwd = QStringLiteral("p\u00f6p secret");
    campaign->DatabasePassword = QStringLiteral("list secret");
    ASSERT_TRUE(campaign->SaveToAccess());

    const QString where = QStringLiteral(" FROM Campaigns WHERE ID=%1").arg(campaign->Identifier);
    // The list is stored with a ';' after every entry, so {a,b,c} becomes "a;b;c;". The form keys
    // use '\n' the same way.
    EXPECT_EQ(stored(QStringLiteral("SELECT DatabaseTableList") + where).toString(), QStringLiteral("a;b;c;"));
    EXPECT_EQ(stored(QStringLiteral("SELECT FormHandlerKeys") + where).toString(), QStringLiteral("Name:\nCity:\n"));
    for (const char *column : {"Pop3Pwd", "DatabasePassword"}) {
        const QString raw = stored(QStringLiteral("SELECT ") + QLatin1String(column) + where).toString();
        EXPECT_TRUE(IsProtectedSecret(raw)) << column;
        EXPECT_FALSE(raw.contains(QStringLiteral("secret"))) << column;
    }

    const auto loaded = reload().item(0);
    EXPECT_EQ(loaded->DatabaseTableList, campaign->DatabaseTableList);
    EXPECT_EQ(loaded->FormHandler.theKeys, campaign->FormHandler.theKeys);
    EXPECT_EQ(loaded->FormHandler.theVariables, campaign->FormHandler.theVariables);
    EXPECT_EQ(loaded->pop3Pwd, QStringLiteral("p\u00f6p secret"));
    EXPECT_EQ(loaded->DatabasePassword, QStringLiteral("list secret"));
    EXPECT_EQ(loaded->SubjectToSubscribe, QStringLiteral("Subscribe News"));
    EXPECT_EQ(loaded->SubjectToUnsubscribe, QStringLiteral("Remove News"));
    EXPECT_TRUE(loaded->UseNegativeList);
}

// A password inside the connection text is moved into the protected DatabasePassword column, so
// the stored DatabaseType no longer contains it. The test checks only the start of the reloaded
// text.
TEST_F(CampaignModelTest, ServerListPasswordsLeaveTheConnectText)
{
    auto campaign = FollowUpList::NewCampaign(QStringLiteral("Shared"));
    campaign->DatabaseType = QStringLiteral("ODBC;DSN=crm;UID=app;PWD=s3cret");
    ASSERT_TRUE(campaign->SaveToAccess());
    const QString where = QStringLiteral(" FROM Campaigns WHERE ID=%1").arg(campaign->Identifier);
    EXPECT_FALSE(stored(QStringLiteral("SELECT DatabaseType") + where).toString().contains(QStringLiteral("s3cret")));
    EXPECT_TRUE(IsProtectedSecret(stored(QStringLiteral("SELECT DatabasePassword") + where).toString()));
    const auto loaded = reload().item(0);
    EXPECT_EQ(loaded->DatabasePassword, QStringLiteral("s3cret"));
    EXPECT_TRUE(loaded->DatabaseType.startsWith(QStringLiteral("ODBC;DSN=crm"))) << qPrintable(loaded->DatabaseType);
}

// Puts an old encoded campaign password and plain account passwords into the file, then checks
// they still load. After loading, the account columns must hold protected values.
TEST_F(CampaignModelTest, OlderEncodedPasswordsStillLoad)
{
    auto campaign = savedCampaign(QStringLiteral("Old"));
    execute(QStringLiteral("UPDATE Campaigns SET Pop3Pwd='%1'").arg(EncodePassword(QStringLiteral("legacy"))));
    execute(QStringLiteral("UPDATE EmailAccounts SET Pwd='entered as is', Pop3Pwd='also plain'"));
    EXPECT_EQ(reload().item(0)->pop3Pwd, QStringLiteral("legacy"));
    EXPECT_EQ(AllEmailAccounts().item(0)->Password, QStringLiteral("entered as is"));
    EXPECT_EQ(AllEmailAccounts().item(0)->POPPassword, QStringLiteral("also plain"));
    // Once read, they are no longer in the file in clear, and the file is the user's alone.
    for (const char *column : {"Pwd", "Pop3Pwd"}) {
        const QString raw = stored(QStringLiteral("SELECT %1 FROM EmailAccounts").arg(QLatin1String(column))).toString();
        EXPECT_TRUE(IsProtectedSecret(raw)) << column << ": " << qPrintable(raw);
    }
    EXPECT_EQ(reload().Count(), 1);
    EXPECT_EQ(AllEmailAccounts().item(0)->Password, QStringLiteral("entered as is"));
    EXPECT_EQ(AllEmailAccounts().item(0)->POPPassword, QStringLiteral("also plain"));
    // The ReadUser and WriteUser bits depend on who runs the test, so they are masked out. A file
    // with mode 0600 then leaves exactly ReadOwner|WriteOwner, with nothing for group or others.
    EXPECT_EQ(QFile::permissions(ConfigurationSetting()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(CampaignModelTest, DefaultValuesFollowTheColumns)
{
    // In DefaultValues, `end` closes each value, and a value made only of `empty` stands for an
    // empty default.
    const QChar end(0x00D0), empty(0x00D1);
    FollowUpList campaign;
    // A default-constructed campaign has no columns and no values, so it yields an empty map.
    EXPECT_TRUE(campaign.RetrieveDefaultValues().isEmpty());
    campaign.DatabaseTableList = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")};
    // The columns are a, b, c, a and the values are "x", empty, " y ", "dup", "beyond". The result
    // is a→x, b→"", c→"y" (trimmed). The second "a" does not replace "x", and "beyond" has no
    // column, so it is dropped.
    campaign.DefaultValues = QStringLiteral("x") + end + empty + end + QStringLiteral(" y ") + end + QStringLiteral("dup") + end
        + QStringLiteral("beyond") + end;
    const QMap<QString, QString> defaults = campaign.RetrieveDefaultValues();
    EXPECT_EQ(defaults, (QMap<QString, QString>{{QStringLiteral("a"), QStringLiteral("x")},
                                                {QStringLiteral("b"), QString()},
                                                {QStringLiteral("c"), QStringLiteral("y")}}));
}

TEST_F(CampaignModelTest, EmptyCampaignTableStillLoadsTheAccounts)
{
    // Even with no campaign rows, the reload must fill the emptied account list again with the
    // three rows of the file.
    AllEmailAccounts().Clear();
    const CampaignCollection loaded = reload();
    EXPECT_TRUE(loaded.isEmpty());
    EXPECT_EQ(AllEmailAccounts().Count(), 3);
}

TEST_F(CampaignModelTest, MailProgramAccountsAreLoadedOncePerType)
{
    // These rows are added to the three first accounts. The file now holds several rows of each
    // mail-program type and two POP rows.
    for (const QString &type : {kAccountTypeOutlook, kAccountTypeMapi, kAccountTypeEudora, kAccountTypePop, kAccountTypePop}) {
        KSTEmailAccount account;
        account.AccountType = type;
        account.EmailAddress = type + QStringLiteral("@example.org");
        ASSERT_TRUE(account.SaveToAccess());
    }
    reload();
    QStringList types;
    for (const auto &account : AllEmailAccounts())
        types << account->AccountType;
    // Rows of a mail-program type load as a single account, while both POP rows load as separate
    // accounts.
    EXPECT_EQ(types.count(kAccountTypeOutlook), 1);
    EXPECT_EQ(types.count(kAccountTypeMapi), 1);
    EXPECT_EQ(types.count(kAccountTypeEudora), 1);
    EXPECT_EQ(types.count(kAccountTypePop), 2);
}

TEST_F(CampaignModelTest, FirstAccountsWithoutAnySettings)
{
    // The first start creates three accounts in this order. Two of them are flagged default, and
    // GetDefaultAccountId picks the first of these, the MAPI one.
    ASSERT_EQ(AllEmailAccounts().Count(), 3);
    const auto mapi = AllEmailAccounts().item(0), eudora = AllEmailAccounts().item(1), outlook = AllEmailAccounts().item(2);
    EXPECT_EQ(mapi->AccountName, QStringLiteral("Default Email Client"));
    EXPECT_TRUE(mapi->IsDefaultAccount);
    EXPECT_EQ(eudora->AccountName, QStringLiteral("Eudora Email Client"));
    EXPECT_FALSE(eudora->IsDefaultAccount);
    EXPECT_EQ(outlook->AccountName, QStringLiteral("Microsoft Outlook 1998/2000/XP/2003"));
    EXPECT_TRUE(outlook->IsDefaultAccount);
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM EmailAccounts")).toInt(), 3);
    EXPECT_EQ(GetDefaultAccountId(), mapi->ID);
}

TEST_F(CampaignModelTest, FirstAccountsFromOlderDeliveryServiceSettings)
{
    // These settings from an older delivery service are only read when accounts are first created,
    // by InitEmailAccounts below. The stored address keeps its surrounding spaces.
    SaveSetting(kProductName, QStringLiteral("EmailTidemark"), QStringLiteral("Active"), QStringLiteral("True"));
    SaveSetting(kProductName, QStringLiteral("EmailTidemark"), QStringLiteral("Email"), QStringLiteral(" me@example.org "));
    SaveSetting(kProductName, QStringLiteral("EmailTidemark"), QStringLiteral("User"), QStringLiteral("me"));
    SaveSetting(kProductName, QStringLiteral("EmailTidemark"), QStringLiteral("Pwd"), EncodePassword(QStringLiteral("pw")));
    auto campaign = savedCampaign(QStringLiteral("News"));
    campaign->Add(QStringLiteral("One"), QString(), 1, QStringLiteral("S"))->SaveToAccess();
    campaigns.Add(campaign, CampaignKey(campaign->Identifier));

    InitEmailAccounts(campaigns);
    // Index 3 is the account added after the three first ones. Its name uses the trimmed address,
    // and its password is decoded from EncodePassword.
    const auto skyvern = AllEmailAccounts().item(3);
    ASSERT_TRUE(skyvern);
    EXPECT_EQ(skyvern->AccountName, QStringLiteral("me@example.org (Skyvern)"));
    EXPECT_EQ(skyvern->Password, QStringLiteral("pw"));
    EXPECT_TRUE(skyvern->IsDefaultAccount);
    // The campaign takes its inbox and sending from the defaults: the first default account.
    EXPECT_EQ(campaign->mCol.item(0)->EmailAccount, GetDefaultAccountId());
}

// Each row sets the two "use default" flags and lists what every getter must return. The first row
// returns the campaign's own values. The second takes the POP server and password from the global
// POP3 settings, and the timeout 60, since no global timeout is saved. The third takes the SMTP
// server from the global settings and turns Skyvern on.
TEST_F(CampaignModelTest, FallBackReaders)
{
    SaveSetting(kProductName, QStringLiteral("POP3"), QStringLiteral("Server"), QStringLiteral("pop.global"));
    SaveSetting(kProductName, QStringLiteral("POP3"), QStringLiteral("Pwd"), EncodePassword(QStringLiteral("global pw")));
    SaveSetting(kProductName, QStringLiteral("SMTP"), QStringLiteral("Server"), QStringLiteral("smtp.global"));
    FollowUpList campaign;
    campaign.pop3Server = QStringLiteral("pop.own");
    campaign.pop3Pwd = QStringLiteral("own pw");
    campaign.SMTPServer = QStringLiteral("smtp.own");
    campaign.POP3Timeout = 17;
    // With the folder cleared, the Outlook workspace getter still returns "Personal Folders" in
    // every row.
    campaign.SendOutlookFolder.clear();

    struct Reading { bool useDefault, useDefaultDelivery; const char *pop, *pwd, *smtp; int timeout; bool skyvern; const char *workspace; };
    const Reading readings[] = {
        {false, false, "pop.own", "own pw", "smtp.own", 17, false, "Personal Folders"},
        {true, false, "pop.global", "global pw", "smtp.own", 60, false, "Personal Folders"},
        {false, true, "pop.own", "own pw", "smtp.global", 17, true, "Personal Folders"},
    };
    for (const auto &r : readings) {
        campaign.UseDefaultEmail = r.useDefault;
        campaign.UseDefaultEmailDelivery = r.useDefaultDelivery;
        EXPECT_EQ(campaign.GetPOP3Server(), QString::fromUtf8(r.pop));
        EXPECT_EQ(campaign.GetPOP3Pwd(), QString::fromUtf8(r.pwd));
        EXPECT_EQ(campaign.GetSMTPServer(), QString::fromUtf8(r.smtp));
        EXPECT_EQ(campaign.GetTimeout(), r.timeout);
        EXPECT_EQ(campaign.GetUseSkyvern(), r.skyvern);
        EXPECT_EQ(campaign.GetOutlookWorkspace(), QString::fromUtf8(r.workspace));
        EXPECT_EQ(campaign.GetEncoding(), QStringLiteral("8bit"));
    }
    campaign.UseDefaultEmailDelivery = true;
    EXPECT_TRUE(campaign.GetUseDirectDelivery());
    // With no Outlook setting saved, GetSendOutlook reads false. Setting it to "0" below turns it
    // on.
    EXPECT_FALSE(campaign.GetSendOutlook());
    SaveSetting(kProductName, QStringLiteral("Outlook"), QStringLiteral("Active"), QStringLiteral("0"));
    EXPECT_TRUE(campaign.GetSendOutlook()) << "only the text False switches it off";
}

TEST_F(CampaignModelTest, MessageAndMailingDefaultsWhenSaved)
{
    auto campaign = savedCampaign(QStringLiteral("News"));
    // The message gets an empty name. Saving it fills the name from the subject.
    auto message = campaign->Add(QString(), QStringLiteral("body"), 2, QStringLiteral("Subject line"));
    message->MsgStationary = QStringLiteral("Blue Waves");
    message->Owner = campaign->Identifier;
    ASSERT_TRUE(message->SaveToAccess());
    EXPECT_EQ(message->MsgName, QStringLiteral("Subject line"));

    auto mailing = std::make_shared<KSTMailing>();
    mailing->Owner = campaign->Identifier;
    mailing->MsgStationary = QStringLiteral("Blue Waves");
    ASSERT_TRUE(mailing->SaveToAccess());
    // A mailing saved without a name is named "Mailing", then eight digits, a dot and six digits,
    // and its subject becomes a single space.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Mailing\\d{8}\\.\\d{6}$")).match(mailing->MailingName).hasMatch())
        << qPrintable(mailing->MailingName);
    EXPECT_EQ(mailing->MsgSubject, QStringLiteral(" "));
    EXPECT_EQ(stored(QStringLiteral("SELECT MailingName FROM Mailings WHERE ID=%1").arg(mailing->ID)).toString(), mailing->MailingName);

    // Deleting the row under the mailing makes the next save insert a new row with a new ID, in
    // the same way as campaigns earlier.
    execute(QStringLiteral("DELETE FROM Mailings"));
    const int goneId = mailing->ID;
    ASSERT_TRUE(mailing->SaveToAccess());
    EXPECT_NE(mailing->ID, goneId);

    const auto loaded = reload().item(0);
    EXPECT_EQ(loaded->mCol.item(0)->MsgName, QStringLiteral("Subject line"));
    EXPECT_EQ(loaded->mCol.item(0)->MsgStationary, QStringLiteral("Blue Waves"));
    EXPECT_EQ(loaded->mMailings.item(0)->MsgStationary, QStringLiteral("Blue Waves"));
    // Looks up by MailingKey as well as by index, so the loaded collection must be keyed by the
    // new ID.
    EXPECT_EQ(loaded->mMailings.item(MailingKey(mailing->ID))->MailingName, mailing->MailingName);
}

TEST_F(CampaignModelTest, DeletingACampaignTakesItsMessagesAndMailings)
{
    auto keep = savedCampaign(QStringLiteral("Keep"));
    auto drop = savedCampaign(QStringLiteral("Drop"));
    // Each campaign gets one message and one mailing, so exactly one of each must remain after
    // `drop` is deleted.
    for (const auto &campaign : {keep, drop}) {
        auto message = campaign->Add(QStringLiteral("m"), QString(), 1, QStringLiteral("s"));
        message->Owner = campaign->Identifier;
        message->SaveToAccess();
        auto mailing = std::make_shared<KSTMailing>();
        mailing->Owner = campaign->Identifier;
        mailing->SaveToAccess();
    }
    EXPECT_TRUE(drop->DeleteFromAccess());
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM Campaigns")).toInt(), 1);
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM FollowUpMessages")).toInt(), 1);
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM Mailings")).toInt(), 1);
    // Deleting again, and deleting a campaign that was never saved, both succeed, leave the other
    // rows in place and show no prompt.
    EXPECT_TRUE(drop->DeleteFromAccess()) << "a row already gone is no error";

    FollowUpList neverSaved;
    EXPECT_TRUE(neverSaved.DeleteFromAccess());
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM Campaigns")).toInt(), 1);
    EXPECT_TRUE(prompts.texts().isEmpty()) << qPrintable(prompts.texts().join(u'\n'));
}

TEST_F(CampaignModelTest, AccountDefaultsAndNames)
{
    // The saved MaxThreads value becomes the new account's DeliveryThreads, which is the last
    // figure in the expected list.
    SaveSetting(kProductName, QStringLiteral("SMTP"), QStringLiteral("MaxThreads"), QStringLiteral("4"));
    KSTEmailAccount account;
    account.AccountType = kAccountTypePop;
    account.EmailAddress = QStringLiteral("me@example.org");
    ASSERT_TRUE(account.SaveToAccess());
    // A POP-type account with no name is named after its address, followed by " (SMTP)".
    EXPECT_EQ(account.AccountName, QStringLiteral("me@example.org (SMTP)"));
    const QString where = QStringLiteral(" FROM EmailAccounts WHERE ID=%1").arg(account.ID);
    // `||` joins the columns into one text, so the single compare checks, in order: Port 25,
    // PortPOP 110, Timeout 30, MaxEmailsPerHour 60, MaxEmailsPerDay 1000, BatchLimitWait 5,
    // BatchLimitSize 5 and DeliveryThreads 4.
    EXPECT_EQ(stored(QStringLiteral("SELECT Port || ',' || PortPOP || ',' || Timeout || ',' || MaxEmailsPerHour || ','"
                                    " || MaxEmailsPerDay || ',' || BatchLimitWait || ',' || BatchLimitSize || ','"
                                    " || DeliveryThreads") + where).toString(),
              QStringLiteral("25,110,30,60,1000,5,5,4"));
    EXPECT_FALSE(account.dnsServer.isEmpty());
    // Written as the text "True", kept by the yes/no column as yes.
    account.RequireSMTPAuthentication = true;
    ASSERT_TRUE(account.SaveToAccess());
    reload();
    EXPECT_TRUE(GetAccountById(account.ID)->RequireSMTPAuthentication);
}

// The comment and search lines are skipped, and the first of two nameserver lines wins. A file
// that does not exist gives the fixed fallback address instead.
TEST(SystemDnsServer, FirstNameServerOfTheResolverOrARootServer)
{
    TempHome home;
    QFile file(home.file(QStringLiteral("resolv.conf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# generated\nsearch example.org\nnameserver 10.0.0.53\nnameserver 10.0.0.54\n");
    file.close();
    EXPECT_EQ(SystemDnsServer(file.fileName()), QStringLiteral("10.0.0.53"));
    EXPECT_EQ(SystemDnsServer(home.file(QStringLiteral("missing"))), QStringLiteral("198.41.0.4"));
}

// Only a message whose account is the Skyvern-type account uses Skyvern. This does not hold for
// account 0, for an unknown ID, or for the default client.
TEST_F(CampaignModelTest, UsesSkyvernOnlyForADeliveryServiceAccount)
{
    auto service = std::make_shared<KSTEmailAccount>();
    service->AccountType = kAccountTypeSkyvern;
    service->EmailAddress = QStringLiteral("me@example.org");
    ASSERT_TRUE(AddAccount(service));
    FollowUpMail message;
    EXPECT_FALSE(message.UsesSkyvern());
    message.EmailAccount = 999;
    EXPECT_FALSE(message.UsesSkyvern());
    message.EmailAccount = service->ID;
    EXPECT_TRUE(message.UsesSkyvern());
    // The name lookup finds "Default Email Client" from an upper-case name, so the match ignores
    // case.
    message.EmailAccount = FindAccountIdByName(QStringLiteral("DEFAULT EMAIL CLIENT"));
    EXPECT_FALSE(message.UsesSkyvern());
    // An unknown ID still yields an account object, with an empty type, so the result can be read
    // without a null check.
    EXPECT_EQ(GetAccountById(999)->AccountType, QString());
}

TEST_F(CampaignModelTest, AccountManagerRules)
{
    auto service = std::make_shared<KSTEmailAccount>();
    service->AccountType = kAccountTypeSkyvern;
    service->EmailAddress = QStringLiteral("me@example.org");
    ASSERT_TRUE(AddAccount(service));
    // A Skyvern account is named after its bare address, with no type suffix, unlike the POP
    // naming above.
    EXPECT_EQ(service->AccountName, QStringLiteral("me@example.org"));

    QStringList removable;
    for (const auto &account : AllEmailAccounts())
        if (CanRemoveAccount(*account))
            removable << account->AccountType;
    // Of the three first accounts and the added one, only the Skyvern account may be removed.
    EXPECT_EQ(removable, QStringList{kAccountTypeSkyvern});

    const QList<AccountListEntry> entries = AccountListEntries(false, false);
    ASSERT_EQ(entries.size(), 2) << "Outlook and Eudora are not available here";
    EXPECT_EQ(entries[0].name, QStringLiteral("Default Email Client (Default)"));
    EXPECT_EQ(entries[1].type, QStringLiteral("Skyvern"));

    auto campaign = savedCampaign(QStringLiteral("News"));
    campaign->EmailAccountForSubscriptions = 7;
    auto message = campaign->Add(QStringLiteral("m"), QString(), 1, QStringLiteral("s"));
    campaigns.Add(campaign, CampaignKey(campaign->Identifier));
    // The flags passed are all true. Afterwards exactly one account is default, the message moves
    // to the service account, and the subscription account stays 7.
    SetAsDefaultAccount(service, {true, true, true}, campaigns);
    EXPECT_EQ(GetDefaultAccountId(), service->ID);
    int defaults = 0;
    for (const auto &account : AllEmailAccounts())
        defaults += account->IsDefaultAccount;
    EXPECT_EQ(defaults, 1);
    EXPECT_EQ(message->EmailAccount, service->ID);
    EXPECT_EQ(campaign->EmailAccountForSubscriptions, 7) << "a delivery-service login receives no mail";
    // The reload shows the message's new account was written to the file and not only changed in
    // memory.
    const auto reloaded = reload().item(0);
    ASSERT_EQ(reloaded->mCol.Count(), 1);
    EXPECT_EQ(reloaded->mCol.item(0)->EmailAccount, service->ID);

    EXPECT_EQ(RemoveAccountQuestion(*service), QStringLiteral("Do you really want to delete the selected account 'me@example.org'?"));
    RemoveAccount(service);
    EXPECT_EQ(FindAccountIdByName(QStringLiteral("me@example.org")), 0);
    // Removing the account deletes its row, which leaves the three first accounts.
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM EmailAccounts")).toInt(), 3);
}

TEST(PopAccountForm, RequiresAddressAndServerAndBuildsTheSender)
{
    // The form splits "Name <address>" into its parts and shows DeleteMessages inverted, as
    // leaveMessagesOnServer.
    KSTEmailAccount account;
    account.EmailAddress = QStringLiteral("Ann Lee <ann@example.org>");
    account.DeleteMessages = true;
    PopAccountForm form = PopAccountForm::FromAccount(account);
    EXPECT_EQ(form.name, QStringLiteral("Ann Lee"));
    EXPECT_EQ(form.address, QStringLiteral("ann@example.org"));
    EXPECT_FALSE(form.leaveMessagesOnServer);
    // The address is checked before the POP server, and an address made only of spaces counts as
    // missing.
    EXPECT_EQ(form.MissingField(), PopAccountForm::Field::PopServer);
    EXPECT_EQ(PopAccountForm::MissingFieldMessage(form.MissingField()), QStringLiteral("Please enter your POP3 server"));
    form.address = QStringLiteral("  ");
    EXPECT_EQ(PopAccountForm::MissingFieldMessage(form.MissingField()), QStringLiteral("Please enter your email address"));
    form.address = QStringLiteral("ann@example.org");
    form.popServer = QStringLiteral("pop.example.org");
    form.leaveMessagesOnServer = true;
    ASSERT_EQ(form.MissingField(), PopAccountForm::Field::None);
    // ApplyTo rebuilds "Name <address>", sets the POP type, and stores leaveMessagesOnServer
    // inverted back into DeleteMessages.
    form.ApplyTo(account);
    EXPECT_EQ(account.EmailAddress, QStringLiteral("Ann Lee <ann@example.org>"));
    EXPECT_EQ(account.AccountType, kAccountTypePop);
    EXPECT_FALSE(account.DeleteMessages);
}

} // namespace
