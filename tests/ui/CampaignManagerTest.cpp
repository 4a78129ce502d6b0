/*
 * Exercises the campaign manager's free functions: name proposal and checking, renaming with its
 * suppression-list moves, sending checks, follow-up field naming, panel texts, window geometry,
 * creation, deletion, and export and loading of configurations. Tests share a data folder through
 * DataFolderTest and answer dialogs through ScriptedPrompts. Its queued inputs and answers are
 * consumed in order, and texts() records the messages shown. Persistence is checked with
 * reloaded(), which builds a fresh collection from the configuration database, so a test sees only
 * what was saved.
 */
#include "config/CampaignStore.h"
#include "config/ConfigDatabase.h"
#include "config/EmailAccounts.h"
#include "config/KSTEmailAccount.h"
#include "core/Secrets.h"
#include "lists/AddressListSetup.h"
#include "lists/KSTDataSource.h"
#include "lists/SuppressionLists.h"
#include "ui/CampaignManager.h"

#include "RawSql.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QFile>
#include <QFileInfo>

namespace {

// With save the campaign gets its identifier from SaveToAccess and is written to the configuration
// database. Otherwise it stays in memory with identifier 1000 plus the current count, e.g. 1000,
// 1001, 1002 for three calls, so keys differ without touching storage.
std::shared_ptr<FollowUpList> addCampaign(CampaignCollection &campaigns, const QString &name,
                                          const QString &package = kPackageFollowUp, bool save = false)
{
    auto campaign = FollowUpList::NewCampaign(name);
    campaign->Package = package;
    if (save)
        campaign->SaveToAccess();
    else
        campaign->Identifier = static_cast<int>(campaigns.Count()) + 1000;
    campaigns.Add(campaign, CampaignKey(campaign->Identifier));
    return campaign;
}

// CampaignConfiguration is built over the new collection, so LoadConfiguration fills that
// collection from what is stored.
CampaignCollection reloaded()
{
    CampaignCollection campaigns;
    CampaignConfiguration configuration(campaigns);
    LoadConfiguration(configuration);
    return campaigns;
}

// Campaign names in the order given, so whole lists can be compared at once.
QStringList names(const QList<std::shared_ptr<FollowUpList>> &campaigns)
{
    QStringList result;
    for (const auto &campaign : campaigns)
        result << campaign->ListName;
    return result;
}

// The creation pages answered from a script.
class ScriptedCreation : public CampaignCreationView
{
public:
    // What ChooseContactSource returns. In the tests below NewList leads to a new address list and
    // ExistingData to a call of ChooseExistingData.
    ContactSource source = ContactSource::NewList;
    // Answer of ConfirmCreation; false makes the final page cancel.
    bool confirm = true;
    // The field list that creation offered, kept so the default fields can be checked.
    QStringList offeredFields;
    // One entry per contact-source request: 'contacts ' followed by the campaign name.
    QStringList log;

    ContactSource ChooseContactSource(const QString &name) override
    {
        log << QStringLiteral("contacts ") + name;
        return source;
    }
    std::optional<QStringList> EditFields(const QStringList &offered) override
    {
        offeredFields = offered;
        // Accepts the offered fields unchanged.
        return offered;
    }
    // Points the campaign at a fixed file, table and address field and reports success.
    bool ChooseExistingData(FollowUpList &campaign) override
    {
        campaign.DatabaseFile = QStringLiteral("/lists/shop.db");
        campaign.DatabaseTable = QStringLiteral("Customers");
        campaign.FollowUpAddress = QStringLiteral("Mail");
        return true;
    }
    bool ConfirmCreation(const FollowUpList &) override { return confirm; }
};

// Every test of this fixture starts with the configuration database already made by one load in
// the constructor.
class CampaignManagerTest : public DataFolderTest
{
protected:
    // The first start's configuration database, which campaigns are saved into.
    CampaignManagerTest() { reloaded(); }
    // A fixture member, so every prompt in a test is scripted and recorded.
    ScriptedPrompts prompts;
};

TEST_F(CampaignManagerTest, ProposesTheFirstFreeNewCampaignName)
{
    struct Case { QStringList existing; const char *expected; };
    // Numbering fills the first gap: with NewCampaign and NewCampaign2 taken, 1 is free. The
    // lowercase case shows that a name differing only in case does not count as taken.
    const Case cases[] = {
        {{}, "NewCampaign"},
        {{QStringLiteral("NewCampaign")}, "NewCampaign1"},
        {{QStringLiteral("NewCampaign"), QStringLiteral("NewCampaign1")}, "NewCampaign2"},
        {{QStringLiteral("NewCampaign"), QStringLiteral("NewCampaign2")}, "NewCampaign1"},
        {{QStringLiteral("newcampaign")}, "NewCampaign"},
    };
    for (const Case &c : cases) {
        CampaignCollection campaigns;
        for (const QString &name : c.existing)
            addCampaign(campaigns, name);
        // The existing names go into the failure message to identify the case.
        EXPECT_EQ(ProposeCampaignName(campaigns), QString::fromUtf8(c.expected)) << c.existing.join(u',').toStdString();
    }
}

TEST_F(CampaignManagerTest, RefusesEmptyDuplicateAndUnsafeNames)
{
    CampaignCollection campaigns;
    const auto news = addCampaign(campaigns, QStringLiteral("News"));
    struct Case { QString name; CampaignNameProblem problem; };
    // Whitespace alone counts as empty. Path separators, '..' anywhere, tab, newline and
    // characters such as & and : count as unsafe. Spaces, digits, apostrophes and accented letters
    // pass.
    const Case cases[] = {
        {QString(), CampaignNameProblem::Empty},
        {QStringLiteral("   "), CampaignNameProblem::Empty},
        {QStringLiteral("News"), CampaignNameProblem::Duplicate},
        {QStringLiteral("a/b"), CampaignNameProblem::Unsafe},
        {QStringLiteral("a\\b"), CampaignNameProblem::Unsafe},
        {QStringLiteral(".."), CampaignNameProblem::Unsafe},
        {QStringLiteral("Spring..Sale"), CampaignNameProblem::Unsafe},
        {QStringLiteral("Tab\there"), CampaignNameProblem::Unsafe},
        {QStringLiteral("Line\nbreak"), CampaignNameProblem::Unsafe},
        // Two names that differ only here would share one suppression file.
        {QStringLiteral("Q&A: Spring"), CampaignNameProblem::Unsafe},
        {QStringLiteral("Spring Sale 2024"), CampaignNameProblem::None},
        {QStringLiteral("Caf\u00e9 d'\u00e9t\u00e9"), CampaignNameProblem::None},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CheckCampaignName(campaigns, c.name), c.problem) << c.name.toStdString();
    // The campaign's own name is no duplicate of itself.
    EXPECT_EQ(CheckCampaignName(campaigns, QStringLiteral("News"), news.get()), CampaignNameProblem::None);
    // The message quotes the name that was refused.
    EXPECT_EQ(CampaignNameProblemText(CampaignNameProblem::Duplicate, QStringLiteral("News")),
              QStringLiteral("A campaign with the Name 'News' already exists. Please choose a different name."));
}

TEST_F(CampaignManagerTest, RenameAsksAgainUntilTheNameIsUsableAndKeepsTheNameOnCancelOrEmpty)
{
    CampaignCollection campaigns;
    const auto news = addCampaign(campaigns, QStringLiteral("News"), kPackageFollowUp, true);
    addCampaign(campaigns, QStringLiteral("Offers"), kPackageFollowUp, true);

    // Three scripted inputs: a duplicate, an unsafe name, then a cancel given as nullopt.
    prompts.queueInput(QStringLiteral("Offers"));
    prompts.queueInput(QStringLiteral("../../etc"));
    prompts.queueInput(std::nullopt);
    EXPECT_FALSE(RenameCampaign(campaigns, *news));
    EXPECT_EQ(news->ListName, QStringLiteral("News"));
    // Five texts alternate: the input prompt at 0, 2 and 4, and a refusal at 1 and 3 after each of
    // the first two inputs.
    ASSERT_EQ(prompts.texts().size(), 5);
    EXPECT_EQ(prompts.texts().at(0), QStringLiteral("Please enter a new name:"));
    EXPECT_EQ(prompts.texts().at(1), QStringLiteral("A campaign with the Name 'Offers' already exists. Please choose a different name."));
    EXPECT_TRUE(prompts.texts().at(3).startsWith(QStringLiteral("The name '../../etc' cannot be used for a campaign.")));

    // An empty answer keeps the name like a cancel and shows no refusal, so only one more prompt
    // text appears.
    prompts.queueInput(QString());
    EXPECT_FALSE(RenameCampaign(campaigns, *news));
    EXPECT_EQ(news->ListName, QStringLiteral("News"));
    EXPECT_EQ(prompts.texts().size(), 6);
    EXPECT_EQ(prompts.requests().size(), 2);  // the two refusals; inputs are not requests
}

TEST_F(CampaignManagerTest, RenameMovesTheSuppressionListsAndSavesTheName)
{
    CampaignCollection campaigns;
    const auto news = addCampaign(campaigns, QStringLiteral("News"), kPackageFollowUp, true);
    // Both kinds of suppression list are filled under the old name so the move of each can be
    // checked.
    ASSERT_TRUE(AddToNegativeList(QStringLiteral("gone@example.org"), QStringLiteral("News")));
    ASSERT_TRUE(AddToUnverifiedList(QStringLiteral("maybe@example.org"), QStringLiteral("News")));
    // A list left by a deleted campaign of the new name keeps its entries.
    ASSERT_TRUE(AddToNegativeList(QStringLiteral("old@example.org"), QStringLiteral("Letters")));

    prompts.queueInput(QStringLiteral("Letters"));
    ASSERT_TRUE(RenameCampaign(campaigns, *news));
    EXPECT_EQ(news->ListName, QStringLiteral("Letters"));
    // Entries from the old News list and from the earlier Letters list are both present, so the
    // move merges into the existing file.
    EXPECT_TRUE(IsOnNegativeList(QStringLiteral("gone@example.org"), QStringLiteral("Letters")));
    EXPECT_TRUE(IsOnNegativeList(QStringLiteral("old@example.org"), QStringLiteral("Letters")));
    EXPECT_TRUE(IsOnUnverifiedList(QStringLiteral("maybe@example.org"), QStringLiteral("Letters")));
    // The files under the old name are gone after the move.
    EXPECT_FALSE(QFile::exists(SuppressionListPath(QStringLiteral("News"), SuppressionKind::Negative)));
    EXPECT_FALSE(QFile::exists(SuppressionListPath(QStringLiteral("News"), SuppressionKind::Unverified)));

    // The reload proves the new name was saved, not only changed in memory.
    const CampaignCollection stored = reloaded();
    ASSERT_EQ(stored.Count(), 1);
    EXPECT_EQ(stored.item(0)->ListName, QStringLiteral("Letters"));
}

TEST_F(CampaignManagerTest, OptInVerifierCampaignsAreLoadedButNotShown)
{
    CampaignCollection campaigns;
    addCampaign(campaigns, QStringLiteral("Zoo news"));
    addCampaign(campaigns, QStringLiteral("Verifier"), kPackageOptInVerifier);
    addCampaign(campaigns, QStringLiteral("Announcements"), kPackageAnnouncement);
    EXPECT_EQ(campaigns.Count(), 3);
    // The verifier package is left out, and the others come back as Announcements before Zoo news,
    // the reverse of the order they were added.
    EXPECT_EQ(names(ShownCampaigns(campaigns)), (QStringList{QStringLiteral("Announcements"), QStringLiteral("Zoo news")}));
}

TEST_F(CampaignManagerTest, SendChecksNameWhatIsMissing)
{
    struct Case { QString address, file, table; std::optional<QString> text; };
    // Each of the first three cases blanks one of the address field, data file and table and
    // expects its own message. The last case is complete and expects none.
    const Case cases[] = {
        {QString(), QStringLiteral("list.mdb"), QStringLiteral("T"),
         QStringLiteral("Please select the field that contains the email address before sending a mailing.")},
        {QStringLiteral("Email"), QString(), QStringLiteral("T"),
         QStringLiteral("You have not selected a data source. Please click on 'Browse...' and choose a database table before sending a mailing.")},
        {QStringLiteral("Email"), QStringLiteral("list.mdb"), QString(),
         QStringLiteral("You have not selected a database table. Please click on 'Browse...' and choose a database table before sending a mailing.")},
        {QStringLiteral("Email"), QStringLiteral("list.mdb"), QStringLiteral("T"), std::nullopt},
    };
    for (const Case &c : cases) {
        FollowUpList campaign;
        campaign.FollowUpAddress = c.address;
        campaign.DatabaseFile = c.file;
        campaign.DatabaseTable = c.table;
        // Counting texts before the call shows that exactly one message was added per failing
        // case.
        const qsizetype before = prompts.texts().size();
        EXPECT_EQ(CheckCampaignForSending(campaign), !c.text.has_value());
        if (c.text) {
            ASSERT_EQ(prompts.texts().size(), before + 1);
            EXPECT_EQ(prompts.texts().last(), *c.text);
        }
    }
    // No account is registered yet, so no delivery-service account is found.
    EXPECT_FALSE(HasDeliveryServiceAccount());
    auto account = std::make_shared<KSTEmailAccount>();
    account->AccountType = kAccountTypeSkyvern;
    AllEmailAccounts().Add(account, QStringLiteral("x"));
    EXPECT_TRUE(HasDeliveryServiceAccount());
    // Empties the global account list so later tests do not see this account.
    AllEmailAccounts().Clear();
}

TEST_F(CampaignManagerTest, FollowUpFieldsGetTheFirstFreeNumber)
{
    struct Case { QStringList columns; const char *base; const char *expected; };
    // Matching ignores case, and the first free number wins. followupprogress and
    // FollowUpProgress1 taken gives FollowUpProgress2. NextMailingDate and NextMailingDate2 taken
    // gives NextMailingDate1.
    const Case cases[] = {
        {{QStringLiteral("EmailAddress")}, "FollowUpProgress", "FollowUpProgress"},
        {{QStringLiteral("FollowUpProgress")}, "FollowUpProgress", "FollowUpProgress1"},
        {{QStringLiteral("followupprogress"), QStringLiteral("FollowUpProgress1")}, "FollowUpProgress", "FollowUpProgress2"},
        {{QStringLiteral("NextMailingDate"), QStringLiteral("NextMailingDate2")}, "NextMailingDate", "NextMailingDate1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UniqueFieldName(QString::fromUtf8(c.base), c.columns), QString::fromUtf8(c.expected));

    // A new list holds NextMailingDate already; here the user also made FollowUpProgress.
    CampaignCollection campaigns;
    const auto campaign = addCampaign(campaigns, QStringLiteral("Shop"), kPackageFollowUp, true);
    // Fields are given as name, the ± sign, then type. The user's FollowUpProgress column takes
    // the default name.
    ASSERT_TRUE(CreateDefaultAddressList(*campaign, {QStringLiteral("EmailAddress\u00b1Text"), QStringLiteral("FollowUpProgress\u00b1Number")}));
    // Clearing both field names leaves the campaign without follow-up fields, so
    // CreateFollowUpFields must add them under free names.
    campaign->FollowUpProgress.clear();
    campaign->NextFollowUp.clear();
    EXPECT_FALSE(HasFollowUpFields(*campaign));
    ASSERT_TRUE(CreateFollowUpFields(*campaign));
    EXPECT_EQ(campaign->FollowUpProgress, QStringLiteral("FollowUpProgress1"));
    EXPECT_EQ(campaign->NextFollowUp, QStringLiteral("NextMailingDate1"));
    // Opening the list directly confirms that the columns exist in the table, not only in the
    // campaign.
    KSTDataSource list;
    list.Location = campaign->DatabaseFile;
    list.Table = campaign->DatabaseTable;
    ASSERT_TRUE(list.OpenDtb(QString()));
    EXPECT_TRUE(list.FieldNames().contains(QStringLiteral("FollowUpProgress1")));
    EXPECT_TRUE(list.FieldNames().contains(QStringLiteral("NextMailingDate1")));
    list.CloseDatabase();
    // The new field name is also saved to the configuration.
    EXPECT_EQ(reloaded().item(0)->NextFollowUp, QStringLiteral("NextMailingDate1"));
}

TEST_F(CampaignManagerTest, PanelTextsFollowTheListType)
{
    struct Case { QString type, file, table; std::optional<qint64> records; const char *fileText, *tableText, *recordsText; };
    const Case cases[] = {
        {QString(), QStringLiteral("/data/shop.mdb"), QStringLiteral("Address List"), 12,
         "File: /data/shop.mdb", "Table: Address List", "(12 records)"},
        {QString(), QStringLiteral("/data/shop.mdb"), QStringLiteral("Address List"), std::nullopt,
         "File: /data/shop.mdb", "Table: Address List", ""},
        {QStringLiteral("Microsoft Outlook"), QStringLiteral("Microsoft Outlook"), QStringLiteral("Contacts\u0001Customers"), 3,
         "Location: Microsoft Outlook", "Table: Contacts/Customers", "(3 records)"},
        {QStringLiteral("ACT! Database"), QStringLiteral("/act/db.pad"), QStringLiteral("Group\u0001Partners"), 0,
         "File: /act/db.pad", "Table: Partners", "(0 records)"},
    };
    for (const Case &c : cases) {
        FollowUpList campaign;
        campaign.ListName = QStringLiteral("Shop");
        campaign.DatabaseType = c.type;
        campaign.DatabaseFile = c.file;
        campaign.DatabaseTable = c.table;
        // One follow-up is added, so follow-ups read 1 item while mailings stay at 0.
        campaign.Add(QStringLiteral("Welcome"), QString(), 1, QStringLiteral("Hello"));
        const CampaignPanelTexts texts = PanelTexts(campaign, c.records);
        EXPECT_EQ(texts.heading, QStringLiteral("Shop"));
        EXPECT_EQ(texts.followUps, QStringLiteral("(1 items)"));
        EXPECT_EQ(texts.mailings, QStringLiteral("(0 items)"));
        EXPECT_EQ(texts.file, QString::fromUtf8(c.fileText));
        EXPECT_EQ(texts.table, QString::fromUtf8(c.tableText));
        EXPECT_EQ(texts.records, QString::fromUtf8(c.recordsText));
    }
    const QString longPath = QStringLiteral("/home/someone/a/very/long/folder/name/that/goes/on/and/on/for/ever/lists/shop.mdb");
    // Shortening to 60 characters keeps the start of the path and the file name.
    const QString shortened = ShortenedPath(longPath, 60);
    EXPECT_LE(shortened.size(), 60);
    EXPECT_TRUE(shortened.endsWith(QStringLiteral("/shop.mdb")));
    EXPECT_TRUE(shortened.startsWith(QStringLiteral("/home/")));
}

TEST_F(CampaignManagerTest, GeometryIsRestoredByTheStoredRules)
{
    struct Case { QString maximized, height, width; int screen; bool expectMax; int h, w; };
    // A stored True maximizes whatever is stored beside it. With nothing stored, a 9000-twip
    // screen maximizes while 9015 gets 9500 by 11000. Stored sizes are used as given, and a
    // missing width becomes 11000.
    const Case cases[] = {
        {QStringLiteral("True"), QStringLiteral("6000"), QStringLiteral("8000"), 20000, true, 0, 0},
        {QString(), QString(), QString(), 9000, true, 0, 0},
        {QString(), QString(), QString(), 9015, false, 9500, 11000},
        {QStringLiteral("False"), QStringLiteral("6000"), QStringLiteral("8000"), 9000, false, 6000, 8000},
        {QStringLiteral("False"), QStringLiteral("6000"), QString(), 20000, false, 6000, 11000},
    };
    for (const Case &c : cases) {
        const WindowGeometry g = RestoredGeometry(c.maximized, c.height, c.width, c.screen);
        EXPECT_EQ(g.maximized, c.expectMax) << c.screen;
        if (!c.expectMax) {
            EXPECT_EQ(g.heightTwips, c.h);
            EXPECT_EQ(g.widthTwips, c.w);
        }
    }
    // At 96 dpi, 600 px is 600*1440/96 = 9000 twips. 11000 twips is 11000*96/1440 = 733.3,
    // expected as 733. At 192 dpi the same pixels give half the twips.
    EXPECT_EQ(PixelsToTwips(600, 96), 9000);
    EXPECT_EQ(TwipsToPixels(11000, 96), 733);
    EXPECT_EQ(PixelsToTwips(600, 192), 4500);

    // The stored size and the non-maximized flag read back unchanged on a 20000-twip screen.
    StoreWindowSize(7000, 9000);
    StoreWindowMaximized(false);
    const WindowGeometry stored = StoredWindowGeometry(20000);
    EXPECT_FALSE(stored.maximized);
    EXPECT_EQ(stored.heightTwips, 7000);
    EXPECT_EQ(stored.widthTwips, 9000);
}

TEST_F(CampaignManagerTest, CreationProposesAName_RefusesADuplicate_AndSavesTheNewList)
{
    CampaignCollection campaigns;
    addCampaign(campaigns, QStringLiteral("NewCampaign"), kPackageFollowUp, true);
    ScriptedCreation view;
    // The first input repeats the existing name and is refused; the second is accepted.
    prompts.queueInput(QStringLiteral("NewCampaign"));
    prompts.queueInput(QStringLiteral("Spring"));
    const auto campaign = CreateCampaign(campaigns, view);
    ASSERT_TRUE(campaign);
    EXPECT_EQ(prompts.texts().at(1), QStringLiteral("A campaign with the Name 'NewCampaign' already exists. Please choose a different name."));
    // The default fields offered for a new list.
    EXPECT_EQ(view.offeredFields, (QStringList{QStringLiteral("EmailAddress\u00b1Text"), QStringLiteral("FirstName\u00b1Text"),
                                              QStringLiteral("LastName\u00b1Text")}));
    EXPECT_EQ(campaign->Package, kPackageFollowUp);
    // The subscribe subject is 'Subscribe ' followed by the campaign name.
    EXPECT_EQ(campaign->SubjectToSubscribe, QStringLiteral("Subscribe Spring"));
    EXPECT_TRUE(campaigns.Contains(CampaignKey(campaign->Identifier)));
    EXPECT_TRUE(QFileInfo::exists(campaign->DatabaseFile));
    EXPECT_EQ(campaign->FollowUpAddress, QStringLiteral("EmailAddress"));
    // The new list file exists and holds zero records.
    EXPECT_EQ(CountListRecords(*campaign), std::optional<qint64>(0));

    const CampaignCollection stored = reloaded();
    ASSERT_EQ(stored.Count(), 2);
    // The stored campaign's table is kNewListTable.
    EXPECT_EQ(stored.item(CampaignKey(campaign->Identifier))->DatabaseTable, kNewListTable);
}

TEST_F(CampaignManagerTest, CreationStopsOnCancelAtTheFinalPageWhenConfirmed)
{
    CampaignCollection campaigns;
    ScriptedCreation view;
    view.source = CampaignCreationView::ContactSource::ExistingData;
    view.confirm = false;
    prompts.queueInput(QStringLiteral("Shop"));
    // Answering Yes to the cancel question aborts creation, with nothing added or saved.
    prompts.queueAnswer(PromptAnswer::Yes);
    EXPECT_FALSE(CreateCampaign(campaigns, view));
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Do you really want to cancel the creation of 'Shop'?"));
    EXPECT_EQ(campaigns.Count(), 0);
    EXPECT_EQ(reloaded().Count(), 0);

    // No: the campaign is made on the existing data after all.
    prompts.queueInput(QStringLiteral("Shop"));
    prompts.queueAnswer(PromptAnswer::No);
    const auto campaign = CreateCampaign(campaigns, view);
    ASSERT_TRUE(campaign);
    EXPECT_EQ(campaign->DatabaseTable, QStringLiteral("Customers"));
    EXPECT_EQ(reloaded().item(0)->FollowUpAddress, QStringLiteral("Mail"));
}

TEST_F(CampaignManagerTest, DeleteAsksAndRemovesTheCampaignEverywhere)
{
    CampaignCollection campaigns;
    const auto news = addCampaign(campaigns, QStringLiteral("News"), kPackageFollowUp, true);
    const QString key = CampaignKey(news->Identifier);
    // Declining the question leaves the campaign stored.
    prompts.queueAnswer(PromptAnswer::No);
    EXPECT_FALSE(DeleteCampaign(campaigns, key));
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Are you sure you want to delete the campaign 'News' ?"));
    EXPECT_EQ(reloaded().Count(), 1);
    prompts.queueAnswer(PromptAnswer::Yes);
    EXPECT_TRUE(DeleteCampaign(campaigns, key));
    EXPECT_FALSE(campaigns.Contains(key));
    EXPECT_EQ(reloaded().Count(), 0);
}

TEST_F(CampaignManagerTest, ExportKeepsSecretsEncryptedAndTheFileTheUsersAlone)
{
    CampaignCollection campaigns;
    const auto news = addCampaign(campaigns, QStringLiteral("News"), kPackageFollowUp, true);
    news->DatabasePassword = QStringLiteral("list-pass-7731");
    news->pop3Pwd = QStringLiteral("pop-pass-5512");
    news->SaveToAccess();

    // A configuration name needs a plain base name and an extension. A wildcard, a bare extension
    // or no extension is refused.
    EXPECT_FALSE(IsUsableConfigurationName(QStringLiteral("/tmp/*.stb")));
    EXPECT_FALSE(IsUsableConfigurationName(QStringLiteral("/tmp/.stb")));
    EXPECT_FALSE(IsUsableConfigurationName(QStringLiteral("/tmp/noextension")));
    EXPECT_TRUE(IsUsableConfigurationName(QStringLiteral("/tmp/backup.stc")));

    // Exporting to a .stc name writes a .stb file, as the returned path shows.
    const QString written = ExportConfiguration(campaigns, home.file(QStringLiteral("backup.stc")));
    EXPECT_EQ(written, home.file(QStringLiteral("backup.stb")));
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Neither secret appears in plain text anywhere in the file's bytes.
    EXPECT_FALSE(bytes.contains("list-pass-7731"));
    EXPECT_FALSE(bytes.contains("pop-pass-5512"));
    // The file grants no read or write permission to group or others.
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    // The stored database password is in protected form.
    EXPECT_TRUE(IsProtectedSecret(RawValue(written, QStringLiteral("SELECT DatabasePassword FROM Campaigns")).toString()));
    // The exported file becomes the configuration in use, and reloading still gives the password
    // in plain form.
    EXPECT_EQ(ConfigurationSetting(), written);
    EXPECT_EQ(reloaded().item(0)->DatabasePassword, QStringLiteral("list-pass-7731"));
}

// An older text configuration that cannot be read is refused with its reason, and the
// configuration that was in use stays in use with its campaigns.
TEST_F(CampaignManagerTest, LoadingAnUnreadableOlderConfigurationKeepsTheOneInUse)
{
    CampaignCollection campaigns;
    addCampaign(campaigns, QStringLiteral("News"), kPackageFollowUp, true);
    const QString inUse = ConfigurationSetting();
    const QString broken = home.file(QStringLiteral("Broken.stc"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();   // empty: no version line, no campaign

    CampaignCollection loaded;
    // Loading the broken file shows a message, leaves the configuration setting alone and fills
    // the collection from the configuration in use.
    LoadConfigurationFile(loaded, broken);
    EXPECT_FALSE(prompts.texts().isEmpty());
    EXPECT_EQ(ConfigurationSetting(), inUse);
    ASSERT_EQ(loaded.Count(), 1);
    EXPECT_EQ(loaded.item(0)->ListName, QStringLiteral("News"));
    // No .stb file is written for the refused file.
    EXPECT_FALSE(QFile::exists(home.file(QStringLiteral("Broken.stb"))));
}

} // namespace
