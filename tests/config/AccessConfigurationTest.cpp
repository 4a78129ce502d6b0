/*
 * Writes configuration files in the older Access format with the tests' writer, points the program
 * at them and checks the import. A readable file must be copied into a new database,
 * `default1.stb`. All values, cross-references and passwords must survive, and the original file
 * must stay byte for byte the same. A file that lacks a table, or that has lost its tail, must
 * produce exactly one prompt and change nothing. The small `Column` and `Table` structs describe
 * each file, and `writeAccessFile` turns them into the writer's own types. The fixture clears the
 * shared account list around every load.
 */
#include "ConfigTestSupport.h"

#include "config/AccessConfiguration.h"
#include "config/CampaignStore.h"
#include "config/EmailAccounts.h"
#include "core/Secrets.h"

#include "JetFixture.h"

#include <QJsonArray>

namespace {

// One column of a written table. `type` is the writer's type word, such as "long", "text", "memo",
// "bool" or "datetime".
struct Column {
    const char *name;
    const char *type;
};

// A table to write. Each row is a JSON array with one value per column, in column order. A null
// QJsonValue leaves that cell empty.
struct Table {
    const char *name;
    QList<Column> columns;
    QList<QJsonArray> rows;
};

// An Access file made by the tests' writer; the writer's complaint on failure.
QString writeAccessFile(const QString &path, const QList<Table> &tables)
{
    // Converts the Latin-1 names and the JSON rows into the writer's types, one table at a time,
    // keeping their order.
    QList<jetfixture::Table> written;
    for (const Table &table : tables) {
        jetfixture::Table out{QLatin1String(table.name), {}, {}};
        for (const Column &column : table.columns)
            out.columns.append({QLatin1String(column.name), QLatin1String(column.type)});
        for (const QJsonArray &row : table.rows)
            out.rows.append(row.toVariantList());
        written.append(out);
    }
    // Returns an empty string on success, which is why callers compare the result with QString().
    return jetfixture::WriteFile(path, written);
}

// These texts mix non-ASCII characters, a character outside the Basic Multilingual Plane,
// apostrophes, quotes and semicolons. Each one must come through the import unchanged.
const QString kCafe = QStringLiteral("Caf\u00e9 Cr\u00e8me; l'\u00e9t\u00e9 \u20ac");
const QString kCyrillic = QStringLiteral("\u041d\u043e\u0432\u043e\u0441\u0442\u0438 \U0001F337");
const QString kPopPassword = QStringLiteral("p\u00f6p'pw;1");
const QString kSmtpPassword = QStringLiteral("sm\u20actp\"pw");
const QString kBeforeSmtpPassword = QStringLiteral("b\u00e9fore;2");

// The configuration an older installation kept: two campaigns, messages and a mailing of
// the first, two accounts; IDs with gaps, as deletions leave them.
QList<Table> olderConfiguration()
{
    // Campaign 7 uses account 9 for subscriptions. Its messages 40 and 44 use accounts 9 and 3,
    // and mailing 5 uses account 3. Message 45 belongs to campaign 99, which does not exist.
    // Campaign passwords are stored through EncodePassword, while account passwords are stored as
    // plain text.
    return {
        {"Campaigns",
         {{"ID", "long"}, {"ListName", "text"}, {"Package", "text"}, {"DatabaseFile", "text"}, {"DatabaseTable", "text"},
          {"DatabaseType", "text"}, {"FollowUpAddress", "text"}, {"UseNegativeList", "bool"}, {"Queries", "memo"},
          {"pop3Pwd", "text"}, {"pop3Server", "text"}, {"SmtpPOPServer", "text"}, {"SmtpPOPUser", "text"},
          {"SmtpPOPPwd", "text"}, {"EmailAccountForSubscriptions", "long"}, {"FormHandlerKeys", "memo"}},
         {QJsonArray{7, kCafe, QStringLiteral("Follow-up autoresponders"), QStringLiteral("C:\\Lists\\caf\u00e9.mdb"),
                     QStringLiteral("Address List"), QString(), QStringLiteral("EmailAddress"), true,
                     QStringLiteral("Paris\u00b1-;City;=;Paris\u00b0"), EncodePassword(kPopPassword),
                     QStringLiteral("pop.example.fr"), QStringLiteral("before.example.fr"), QStringLiteral("zo\u00eb"),
                     EncodePassword(kBeforeSmtpPassword), 9, QStringLiteral("Name\nE-mail\n")},
          QJsonArray{12, kCyrillic, QStringLiteral("Announcement lists"), QString(), QString(), QString(), QString(), false,
                     QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue(), 0, QJsonValue()}}},
        {"FollowUpMessages",
         {{"ID", "long"}, {"MsgName", "text"}, {"MsgSubject", "text"}, {"MsgBody", "memo"}, {"MsgInterval", "long"},
          {"Position", "long"}, {"Owner", "long"}, {"EmailAccount", "long"}},
         {QJsonArray{40, QStringLiteral("Welcome"), QStringLiteral("Bienvenue, l'ami \u20ac"),
                     QStringLiteral("<p>\u00a1Hola! \u041f\u0440\u0438\u0432\u0435\u0442 \U0001F600; \"quoted\"</p>")
                         + QString(600, QLatin1Char('x')),
                     0, 1, 7, 9},
          QJsonArray{44, QStringLiteral("Second"), QStringLiteral("Day three"), QStringLiteral("Body"), 3, 2, 7, 3},
          QJsonArray{45, QStringLiteral("Orphan"), QStringLiteral("No campaign"), QString(), 0, 1, 99, 0}}},
        {"Mailings",
         {{"ID", "long"}, {"MailingName", "text"}, {"MsgSubject", "text"}, {"MsgBody", "memo"}, {"CreatedOn", "datetime"},
          {"HasBeenDelivered", "bool"}, {"Status", "text"}, {"Owner", "long"}, {"EmailAccount", "long"}},
         {QJsonArray{5, QStringLiteral("Spring"), QStringLiteral("Tulips \U0001F337 & roses; 20% off"),
                     QStringLiteral("<p>Dear [FirstName]</p>"), QStringLiteral("2024-03-05T14:30:00"), true,
                     QStringLiteral("Delivered"), 7, 3}}},
        {"EmailAccounts",
         {{"ID", "long"}, {"AccountName", "text"}, {"AccountType", "text"}, {"EmailAddress", "text"}, {"SmtpServer", "text"},
          {"User", "text"}, {"Pwd", "text"}, {"pop3Server", "text"}, {"pop3User", "text"}, {"pop3Pwd", "text"},
          {"DefaultAccount", "bool"}},
         {QJsonArray{3, QStringLiteral("Zo\u00eb's shop"), QStringLiteral("SMTP/POP"), QStringLiteral("Zo\u00eb <zoe@example.fr>"),
                     QStringLiteral("smtp.example.fr"), QStringLiteral("zoe"), kSmtpPassword, QStringLiteral("pop.example.fr"),
                     QStringLiteral("zoe"), kPopPassword, true},
          QJsonArray{9, QStringLiteral("Service"), QStringLiteral("Skyvern"), QStringLiteral("news@example.fr"), QString(),
                     QStringLiteral("skyuser"), QStringLiteral("sky\u20acpw"), QString(), QString(), QString(), false}}},
    };
}

// Runs in ConfigTest's data folder and uses its prompts, `inFolder` and configuration helpers.
class AccessConfigurationTest : public ConfigTest
{
protected:
    void TearDown() override
    {
        // The account list is shared by the whole process, so it is cleared before the base
        // teardown. Without this, the next test would start with these accounts.
        AllEmailAccounts().Clear();
        ConfigTest::TearDown();
    }

    void load(CampaignCollection &campaigns)
    {
        // Clearing first keeps the second load in the test below from adding the same accounts
        // twice.
        AllEmailAccounts().Clear();
        CampaignConfiguration configuration(campaigns);
        LoadConfiguration(configuration);
    }

    // Returns the first account whose name matches exactly, or null if none does.
    std::shared_ptr<KSTEmailAccount> accountNamed(const QString &name)
    {
        for (const auto &account : AllEmailAccounts())
            if (account->AccountName == name)
                return account;
        return nullptr;
    }
};

TEST_F(AccessConfigurationTest, AnOlderAccessConfigurationIsImportedIntoANewDatabase)
{
    // Uses the `.stb` name of a configuration file even though the content is an Access database.
    const QString older = inFolder(QStringLiteral("default.stb"));
    ASSERT_EQ(writeAccessFile(older, olderConfiguration()), QString());
    ASSERT_TRUE(IsAccessConfiguration(older));
    // These bytes are kept so the test can later prove the import never wrote to the older file.
    const QByteArray olderBytes = FileBytes(older);
    UseConfiguration(older);

    CampaignCollection campaigns;
    load(campaigns);
    EXPECT_TRUE(prompts.texts().isEmpty()) << qPrintable(prompts.texts().join(QLatin1Char('\n')));
    // The import goes to a new file whose name is the older one with "1" added. After loading, the
    // setting points at that new file.
    const QString imported = inFolder(QStringLiteral("default1.stb"));
    EXPECT_EQ(ConfigurationInUse(), imported);
    EXPECT_EQ(FileBytes(older), olderBytes);

    // Read back through the configuration classes, once right after the import and once
    // on the next start.
    for (int start = 0; start < 2; ++start) {
        // Puts the pass number into every failure message, so a failure tells whether the first
        // load or the restart broke.
        SCOPED_TRACE(start);
        // On the second pass the configuration is loaded from the imported database. The setting
        // must still point there, so the file is not imported a second time.
        if (start == 1) {
            campaigns.Clear();
            load(campaigns);
            EXPECT_EQ(ConfigurationInUse(), imported);
        }
        ASSERT_EQ(campaigns.Count(), 2);
        const auto shop = accountNamed(QStringLiteral("Zo\u00eb's shop"));
        const auto service = accountNamed(QStringLiteral("Service"));
        ASSERT_TRUE(shop && service);
        EXPECT_EQ(shop->Password, kSmtpPassword);
        EXPECT_EQ(shop->POPPassword, kPopPassword);
        EXPECT_EQ(shop->EmailAddress, QStringLiteral("Zo\u00eb <zoe@example.fr>"));
        EXPECT_TRUE(shop->IsDefaultAccount);
        EXPECT_EQ(service->Password, QStringLiteral("sky\u20acpw"));

        std::shared_ptr<FollowUpList> cafe, news;
        // Any campaign not named kCafe is taken to be the other one. The null checks that follow
        // catch the case where the name was changed.
        for (const auto &campaign : campaigns)
            (campaign->ListName == kCafe ? cafe : news) = campaign;
        ASSERT_TRUE(cafe && news);
        EXPECT_EQ(news->ListName, kCyrillic);
        EXPECT_EQ(news->Package, QStringLiteral("Announcement lists"));
        EXPECT_EQ(news->Count(), 0);
        EXPECT_EQ(cafe->DatabaseFile, QStringLiteral("C:\\Lists\\caf\u00e9.mdb"));
        EXPECT_EQ(cafe->queries, QStringLiteral("Paris\u00b1-;City;=;Paris\u00b0"));
        EXPECT_TRUE(cafe->UseNegativeList);
        EXPECT_EQ(cafe->pop3Pwd, kPopPassword);
        EXPECT_EQ(cafe->SmtpPopServer, QStringLiteral("before.example.fr"));
        EXPECT_EQ(cafe->SmtpPopUser, QStringLiteral("zo\u00eb"));
        EXPECT_EQ(cafe->SmtpPopPassword, kBeforeSmtpPassword);
        // The stored text "Name\nE-mail\n" splits into two keys. The trailing newline adds no
        // empty key.
        EXPECT_EQ(cafe->FormHandler.theKeys, (QStringList{QStringLiteral("Name"), QStringLiteral("E-mail")}));
        // References follow the accounts' new IDs.
        EXPECT_EQ(cafe->EmailAccountForSubscriptions, service->ID);

        // Messages 40 and 44 belong to campaign 7. Message 45 belongs to no campaign and must not
        // appear here.
        ASSERT_EQ(cafe->Count(), 2);
        std::shared_ptr<FollowUpMail> welcome, second;
        for (const auto &message : cafe->mCol)
            (message->MsgName == QLatin1String("Welcome") ? welcome : second) = message;
        ASSERT_TRUE(welcome && second);
        EXPECT_EQ(welcome->MsgSubject, QStringLiteral("Bienvenue, l'ami \u20ac"));
        EXPECT_EQ(welcome->MsgBody, QStringLiteral("<p>\u00a1Hola! \u041f\u0440\u0438\u0432\u0435\u0442 \U0001F600; \"quoted\"</p>")
                                        + QString(600, QLatin1Char('x')));
        EXPECT_EQ(welcome->Position, 1);
        // Message 40 referred to old account 9, so it must now carry the new ID of "Service".
        // Message 44 referred to old account 3, which is now shop.
        EXPECT_EQ(welcome->EmailAccount, service->ID);
        EXPECT_EQ(second->MsgInterval, 3);
        EXPECT_EQ(second->EmailAccount, shop->ID);

        ASSERT_EQ(cafe->mMailings.Count(), 1);
        const auto spring = cafe->mMailings.item(0);
        EXPECT_EQ(spring->MsgSubject, QStringLiteral("Tulips \U0001F337 & roses; 20% off"));
        // The datetime text 2024-03-05T14:30:00 must come back as that exact local date and time.
        EXPECT_EQ(spring->CreatedOn, QDateTime(QDate(2024, 3, 5), QTime(14, 30)));
        EXPECT_TRUE(spring->HasBeenDelivered);
        EXPECT_EQ(spring->Status, QStringLiteral("Delivered"));
        EXPECT_EQ(spring->EmailAccount, shop->ID);
    }

    // The message without a campaign stays behind; every password is encrypted.
    EXPECT_EQ(RawValue(imported, QStringLiteral("SELECT count(*) FROM FollowUpMessages")).toInt(), 2);
    // Each query reads the stored text directly, past the configuration classes. The `<> ''`
    // filter selects the one campaign that has a before-SMTP password.
    for (const char *sql : {"SELECT Pwd FROM EmailAccounts WHERE AccountName = 'Service'",
                            "SELECT Pop3Pwd FROM EmailAccounts WHERE ID = (SELECT min(ID) FROM EmailAccounts)",
                            "SELECT SmtpPOPPwd FROM Campaigns WHERE SmtpPOPPwd <> ''"}) {
        const QString stored = RawValue(imported, QLatin1String(sql)).toString();
        EXPECT_TRUE(IsProtectedSecret(stored)) << sql << ": " << qPrintable(stored);
    }
    // Rows not yet copied into the main file sit in the `-wal` log beside it. Searching both
    // covers every place a password could have been written.
    const QByteArray written = FileBytes(imported) + FileBytes(imported + QStringLiteral("-wal"));
    for (const QString &secret : {kPopPassword, kSmtpPassword, kBeforeSmtpPassword})
        EXPECT_FALSE(written.contains(secret.toUtf8())) << qPrintable(secret);
}

// Each case is written over `Old.stb` in turn. Loading it must show one prompt, load no campaign,
// leave the setting and the bytes as they were, and create no `Old1.stb`.
TEST_F(AccessConfigurationTest, AMissingOrUnreadableTableIsToldAndNothingIsReplaced)
{
    const QString older = inFolder(QStringLiteral("Old.stb"));
    QList<Table> withoutMailings = olderConfiguration();
    // Removes the third table, "Mailings", from the list.
    withoutMailings.removeAt(2);
    ASSERT_EQ(writeAccessFile(older, withoutMailings), QString());
    const QByteArray olderBytes = FileBytes(older);

    struct Case {
        QByteArray bytes;
        QString message;
    };
    // A whole configuration whose last page (the accounts' rows) was lost.
    const QString whole = inFolder(QStringLiteral("whole.mdb"));
    ASSERT_EQ(writeAccessFile(whole, olderConfiguration()), QString());
    QByteArray cut = FileBytes(whole);
    // Drops the last 4096 bytes of the complete file.
    cut.chop(4096);
    // In the first case the exact wording is checked. In the truncated case the reason depends on
    // what the reader fails on, so only the start of the message is compared.
    const Case cases[] = {
        {olderBytes, QStringLiteral("The configuration file '") + older
                         + QStringLiteral("' could not be imported: its table 'Mailings' is missing. It was left unchanged.")},
        {cut, QString()},
    };
    for (const Case &c : cases) {
        // The same path is reused for each case, so each one overwrites the file left by the case
        // before it.
        WriteFile(older, c.bytes);
        UseConfiguration(older);
        // A new ScriptedPrompts object is created for each case, so `seen` holds only the prompts
        // from this load.
        ScriptedPrompts seen;
        CampaignCollection campaigns;
        load(campaigns);
        ASSERT_EQ(seen.texts().size(), 1);
        if (!c.message.isEmpty())
            EXPECT_EQ(seen.texts().first(), c.message);
        else
            EXPECT_TRUE(seen.texts().first().startsWith(QStringLiteral("The configuration file '") + older
                                                        + QStringLiteral("' could not be imported: ")))
                << qPrintable(seen.texts().first());
        EXPECT_TRUE(campaigns.isEmpty());
        EXPECT_EQ(ConfigurationInUse(), older);
        EXPECT_EQ(FileBytes(older), c.bytes);
        EXPECT_FALSE(QFile::exists(inFolder(QStringLiteral("Old1.stb"))));
    }
}

} // namespace
