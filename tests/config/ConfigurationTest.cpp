/*
 * Tests LoadConfiguration and SaveConfigurationToDatabase: loading an existing database, creating
 * a default one, converting a text configuration into the next free .stb name, and refusing files
 * the engine cannot read. RecordingContent logs each call on the content as text, so tests check
 * which steps ran and in what order, such as a text load, then account setup, then a save into the
 * new file. The column lists give the exact schema a fresh file must have, and expected prompts
 * are read from ScriptedPrompts recorders.
 */
#include "ConfigTestSupport.h"

namespace {

// Stands in for the campaign model: records what the configuration code asked of it.
class RecordingContent : public ConfigurationContent
{
public:
    std::optional<ErrorInfo> LoadFromDatabase(const QString &path) override
    {
        calls << QStringLiteral("database ") + path;
        return std::nullopt;
    }
    std::optional<ErrorInfo> LoadTextConfiguration(const QString &path) override
    {
        calls << QStringLiteral("text ") + path;
        // Returns whatever textError a test sets, so the text reader can be made to fail.
        return textError;
    }
    void InitEmailAccounts() override { calls << QStringLiteral("accounts"); }
    std::optional<ErrorInfo> SaveToDatabase() override
    {
        // Logs the configuration in use at save time, which shows the setting already points at
        // the new file before anything is written.
        calls << QStringLiteral("save ") + ConfigurationInUse();
        // Saving writes through the row rule into the configuration in use.
        qint32 id = 0;
        // Writes one EmailAccounts row, so tests can count rows in whichever file the save really
        // went to.
        return SaveConfigRow(QStringLiteral("EmailAccounts"), id, [](Recordset &row) {
            return row.SetValue(QStringLiteral("AccountName"), QStringLiteral("Default Email Client"));
        });
    }

    QStringList calls;
    std::optional<ErrorInfo> textError;
};

// Fresh files must have these Campaigns columns in exactly this order, because they are compared
// with fieldNames as a list.
const QStringList kCampaignColumns = {
    "ID", "ListName", "Package", "DatabaseFile", "DatabaseTable", "DatabasePassword", "DatabaseType", "Queries",
    "FollowUpAddress", "FollowUpProgress", "NextFollowUp", "UseNegativeList", "SubjectToSubscribe",
    "SubjectToUnsubscribe", "SubscribeMessageKeywords", "SubscribeToLine", "UnsubscribeMessageKeywords",
    "UnsubscribeToLine", "UseDoubleOptIn", "DeleteEmails", "RepeatFU", "DefaultValues", "AllowDuplicates",
    "DatabaseTableList", "FormHandlerDelimiter", "FormHandlerActivated", "FormHandlerKeys", "FormHandlerVars",
    "UsePop3", "UseOutlook", "UseEudora", "ReceiveMAPI", "OutlookInboxFolder", "Pop3Pwd", "Pop3Server", "Pop3User",
    "Pop3Timeout", "TimeStamp", "EmailAccountForSubscriptions", "EmailAccountForRemovals",
    "EmailFolderForSubscriptions", "EmailFolderForRemovals", "HandleDuplicateMode", "HandleDuplicateField",
    "ExtractEmailAddressField", "ExtractSenderNameField", "SmtpPOPServer", "SmtpPOPUser", "SmtpPOPPwd"};
const QStringList kMailingColumns = {
    "ID", "MailingName", "MsgSubject", "MsgStationary", "MsgBody", "MsgPlainText", "MsgInterval", "Importance",
    "WeekdayDelay", "MsgToLine", "MsgAttachments", "CreatedOn", "DeliveryDate", "DeliveryTime", "HasBeenDelivered",
    "Logfile", "TMKLogfile", "AllowDuplicates", "Query", "Survey", "Status", "NegativeSelectionMode",
    "SelectedAddresses", "EmailAccount", "Owner", "TimeStamp"};
const QStringList kMessageColumns = {
    "ID", "MsgName", "MsgFrom", "MsgSubject", "MsgStationary", "MsgBody", "MsgPlainText", "MsgInterval",
    "Importance", "WeekdayDelay", "MsgToLine", "MsgAttachments", "Logfile", "TMKLogfileID", "Query", "Survey",
    "EmailAccount", "Owner", "TimeStamp", "Position"};
const QStringList kAccountColumns = {
    "ID", "AccountName", "AccountType", "MAPIProfile", "Pop3User", "Pop3Pwd", "Pop3Server", "Timeout",
    "SmtpEncoding", "EmailAddress", "ReplyAddress", "SmtpServer", "User", "Pwd", "VerifyPOP", "DefaultAccount",
    "TimeStamp", "Port", "PortPOP", "RequireSMTPAuthentication", "DNSServer", "UseDirectDelivery",
    "DeliveryThreads", "UseSpeedLimit", "UseBatchLimit", "MaxEmailsPerDay", "MaxEmailsPerHour", "BatchLimitSize",
    "BatchLimitWait", "DeleteMessages", "ServerToUse", "MailProtocol", "MailSecurity", "MailCAFile", "MailFolder"};

class ConfigurationTest : public ConfigTest
{
protected:
    RecordingContent content;
};

TEST_F(ConfigurationTest, FirstStartCreatesDefaultWithTheFullSchema)
{
    // Neither load method is called here: a default file is created, the accounts are set up, and
    // the result is saved into it.
    LoadConfiguration(content);
    const QString path = inFolder(QStringLiteral("default.stb"));
    EXPECT_EQ(DefaultConfigurationPath(), path);
    EXPECT_EQ(ConfigurationInUse(), path);
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(content.calls, QStringList({QStringLiteral("accounts"), QStringLiteral("save ") + path}));
    EXPECT_TRUE(prompts.texts().isEmpty()) << qPrintable(prompts.texts().join(QLatin1Char('\n')));

    TableDatabase db;
    ASSERT_TRUE(Ok(db.Open(path)));
    EXPECT_EQ(db.TableNames().value, QStringList({QStringLiteral("Campaigns"), QStringLiteral("Mailings"),
                                                  QStringLiteral("FollowUpMessages"), QStringLiteral("EmailAccounts")}));
    const std::pair<const char *, const QStringList *> tables[] = {
        {"Campaigns", &kCampaignColumns}, {"Mailings", &kMailingColumns},
        {"FollowUpMessages", &kMessageColumns}, {"EmailAccounts", &kAccountColumns}};
    for (const auto &[table, columns] : tables) {
        const DbResult<TableDef> def = db.GetTableDef(QString::fromLatin1(table));
        ASSERT_TRUE(def.ok()) << table;
        EXPECT_EQ(def.value.fieldNames(), *columns) << table;
        // In every table the first column is auto-increment and the second is 255-wide text.
        EXPECT_TRUE(def.value.fields[0].isAutoIncrement()) << table;
        EXPECT_EQ(def.value.fields[1].type, FieldType::Text) << table;
        EXPECT_EQ(def.value.fields[1].size, 255) << table;
    }
    // Types as the schema gives them, with IDs of 32 bits.
    const TableDef mailings = db.GetTableDef(QStringLiteral("Mailings")).value;
    // EmailAccount and Owner are Long columns, which gives the 32-bit IDs.
    const std::pair<const char *, int> types[] = {
        {"MsgBody", FieldType::Memo}, {"MsgInterval", FieldType::Integer}, {"CreatedOn", FieldType::Date},
        {"HasBeenDelivered", FieldType::Boolean}, {"EmailAccount", FieldType::Long}, {"Owner", FieldType::Long}};
    for (const auto &[column, type] : types)
        EXPECT_EQ(mailings.fields[mailings.fieldIndex(QString::fromLatin1(column))].type, type) << column;
    EXPECT_EQ(RawValue(path, QStringLiteral("SELECT AccountName FROM EmailAccounts")),
              QVariant(QStringLiteral("Default Email Client")));
}

TEST_F(ConfigurationTest, ExistingDatabaseIsLoadedAsItIs)
{
    // The upper-case .STB extension is still treated as a database.
    const QString path = inFolder(QStringLiteral("Mine.STB"));
    UseConfiguration(path);
    ASSERT_TRUE(InitializeConfigDatabase());
    // An existing database is only loaded: no account setup and no save.
    LoadConfiguration(content);
    EXPECT_EQ(content.calls, QStringList{QStringLiteral("database ") + path});
    EXPECT_EQ(ConfigurationPath(), path);
    EXPECT_TRUE(prompts.texts().isEmpty());
}

TEST_F(ConfigurationTest, FileOfAnotherEngineIsRefusedAndLeftAlone)
{
    const QString path = inFolder(QStringLiteral("default.stb"));
    // Bytes the engine cannot read as a database.
    const QByteArray older = QByteArray(4096, '\x07').prepend(QByteArray("\x00\x01\x00\x00Older engine file", 21));
    WriteFile(path, older);
    UseConfiguration(path);

    LoadConfiguration(content);
    // Nothing is loaded, set up or saved for a refused file.
    EXPECT_TRUE(content.calls.isEmpty());
    EXPECT_EQ(prompts.texts(), QStringList{NotAConfigurationDatabaseText(path)});
    EXPECT_EQ(prompts.texts().first(),
              QStringLiteral("The configuration file '") + path
                  + QStringLiteral("' is not a configuration database this version can read. It was left unchanged; "
                                   "please load another configuration file."));

    // A save that follows says why it cannot write, and writes nothing.
    qint32 id = 0;
    // The later save still reports success, but it shows the format error from
    // InitializeConfigDatabase instead of writing.
    EXPECT_TRUE(Ok(SaveConfigRow(QStringLiteral("Campaigns"), id, {})));
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Error in GeneralStuff.InitializeConfigDatabase: 3343 "
                                                     "Unrecognized database format '") + path + QStringLiteral("'."));
    EXPECT_EQ(FileBytes(path), older);
    // No write-ahead log file appears, so the file was never opened for writing.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
}

TEST_F(ConfigurationTest, TextConfigurationGoesIntoTheNextFreeDatabaseName)
{
    const QString textFile = inFolder(QStringLiteral("Old.stc"));
    const QString taken = inFolder(QStringLiteral("Old.stb"));
    WriteFile(textFile, " 66 \r\nCampaign data\r\n");
    // An unrelated file already holds Old.stb, so the conversion moves on to Old1.stb.
    WriteFile(taken, "someone else's");
    UseConfiguration(textFile);

    LoadConfiguration(content);
    const QString converted = inFolder(QStringLiteral("Old1.stb"));
    EXPECT_EQ(content.calls, QStringList({QStringLiteral("text ") + textFile, QStringLiteral("accounts"),
                                          QStringLiteral("save ") + converted}));
    EXPECT_EQ(ConfigurationInUse(), converted);
    EXPECT_EQ(RawValue(converted, QStringLiteral("SELECT count(*) FROM EmailAccounts")).toInt(), 1);
    // The text file and the unrelated Old.stb keep their bytes unchanged.
    EXPECT_EQ(FileBytes(textFile), QByteArray(" 66 \r\nCampaign data\r\n"));
    EXPECT_EQ(FileBytes(taken), QByteArray("someone else's"));
    EXPECT_TRUE(prompts.texts().isEmpty());
}

TEST_F(ConfigurationTest, TextConfigurationVersionsDecideTheReader)
{
    struct Case { const char *version; QStringList calls; QStringList messages; QString inUse; };
    const QString textFile = inFolder(QStringLiteral("Old.stc"));
    const QString database = inFolder(QStringLiteral("Old.stb"));
    // Version 27 is refused with a message, nothing is called and the text file stays in use;
    // versions 52 and 70 are converted into Old.stb.
    const Case cases[] = {
        {"27", {}, {QStringLiteral("Cannot load list because the version of your configuration file is too old.")}, textFile},
        {"52", {QStringLiteral("text ") + textFile, QStringLiteral("accounts"), QStringLiteral("save ") + database}, {}, database},
        {"70", {QStringLiteral("text ") + textFile, QStringLiteral("accounts"), QStringLiteral("save ") + database}, {}, database},
    };
    for (const Case &c : cases) {
        // Removing Old.stb each round keeps every conversion aimed at the same name.
        QFile::remove(database);
        WriteFile(textFile, QByteArray(c.version) + "\r\n");
        UseConfiguration(textFile);
        RecordingContent recording;
        // Each case reads its messages from its own recorder.
        ScriptedPrompts seen;
        LoadConfiguration(recording);
        EXPECT_EQ(recording.calls, c.calls) << c.version;
        EXPECT_EQ(seen.texts(), c.messages) << c.version;
        EXPECT_EQ(ConfigurationInUse(), c.inUse) << c.version;
    }
}

TEST_F(ConfigurationTest, TextReaderErrorsAreReportedAndStopTheLoad)
{
    const QString textFile = inFolder(QStringLiteral("Old.stc"));
    WriteFile(textFile, "66\r\n");
    UseConfiguration(textFile);
    content.textError = ErrorInfo{62, QStringLiteral("Input past end of file")};
    LoadConfiguration(content);
    // The reader's error is shown with its number and description, and the load stops: no account
    // setup, no save, the setting is unchanged and no .stb file is made.
    EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("Error 13525: 62 Input past end of file")});
    EXPECT_EQ(content.calls, QStringList{QStringLiteral("text ") + textFile});
    EXPECT_EQ(ConfigurationInUse(), textFile);
    EXPECT_FALSE(QFile::exists(inFolder(QStringLiteral("Old.stb"))));

    // A text configuration that cannot be opened is reported with the loader's number.
    QFile::setPermissions(textFile, QFileDevice::Permissions());
    RecordingContent unread;
    ScriptedPrompts seen;
    LoadConfiguration(unread);
    if (!QFile(textFile).open(QIODevice::ReadOnly)) {   // root reads any file
        // The message carries the loader's prefix and the open error, and the reader is never
        // called.
        EXPECT_EQ(seen.texts(), QStringList{QStringLiteral("19: An error occured while trying to load follow up lists: 70 Permission denied")});
        EXPECT_TRUE(unread.calls.isEmpty());
    }
    // Gives the owner read and write access again.
    QFile::setPermissions(textFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(ConfigurationTest, SaveConfigurationMakesTheTargetTheConfigurationInUse)
{
    const QString current = inFolder(QStringLiteral("default.stb"));
    UseConfiguration(current);
    const QString target = inFolder(QStringLiteral("Export.STC"));

    // Without content nothing happens: the setting is unchanged and no Export.stb is made.
    SaveConfigurationToDatabase(nullptr, target);
    EXPECT_EQ(ConfigurationInUse(), current);
    EXPECT_TRUE(QFile::exists(current));
    EXPECT_FALSE(QFile::exists(inFolder(QStringLiteral("Export.stb"))));

    // Export.STC becomes Export.stb; the save goes there and the setting switches to it.
    SaveConfigurationToDatabase(&content, target);
    const QString exported = inFolder(QStringLiteral("Export.stb"));
    EXPECT_EQ(ConfigurationInUse(), exported);
    EXPECT_EQ(ConfigurationPath(), exported);
    EXPECT_EQ(content.calls, QStringList{QStringLiteral("save ") + exported});
    EXPECT_EQ(RawValue(exported, QStringLiteral("SELECT count(*) FROM EmailAccounts")).toInt(), 1);
    // The previous configuration got no account row, so only the export was written.
    EXPECT_EQ(RawValue(current, QStringLiteral("SELECT count(*) FROM EmailAccounts")).toInt(), 0);
    EXPECT_TRUE(prompts.texts().isEmpty());
}

} // namespace
