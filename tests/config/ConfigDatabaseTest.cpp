/*
 * Tests the configuration database layer: building and upgrading the schema, typed reads through
 * ReadFieldOrDefault, adding columns with CheckAndCreateField, the add-or-edit rule of
 * SaveConfigRow and its all-or-nothing save, deleting by owner, skipping writes while a text
 * configuration is in use, and the path helpers for extensions and free names. Each test first
 * points the Configuration setting at a file in the temporary data folder with UseConfiguration,
 * then calls InitializeConfigDatabase before it touches rows. Results are checked by reopening the
 * file with TableDatabase or by raw SQL through RawValue, and the fixture's prompts must stay
 * empty whenever nothing should fail.
 */
#include "ConfigTestSupport.h"

namespace {

class ConfigDatabaseTest : public ConfigTest
{
protected:
    // Reads the stored name with raw SQL against the configuration in use, so the check does not
    // go through the Recordset layer under test.
    QString campaignName(qint32 id)
    {
        return RawValue(ConfigurationInUse(), QStringLiteral("SELECT ListName FROM Campaigns WHERE ID=%1").arg(id)).toString();
    }
    // The id parameter is a local copy that SaveConfigRow updates through its reference, so the
    // helper returns the ID the row really got: 0 becomes the new row's ID, and an unknown ID
    // becomes a fresh one.
    qint32 saveCampaign(qint32 id, const QString &name)
    {
        // EXPECT rather than ASSERT, because gtest only allows ASSERT in functions that return
        // void.
        EXPECT_TRUE(Ok(SaveConfigRow(QStringLiteral("Campaigns"), id, [&name](Recordset &row) {
            return row.SetValue(QStringLiteral("ListName"), name);
        })));
        return id;
    }
};

TEST_F(ConfigDatabaseTest, SchemaIsCreatedInOrderAndOlderFilesGainTheirMissingColumns)
{
    const QString path = inFolder(QStringLiteral("older.stb"));
    {
        // An older version's file: fewer columns, one campaign row.
        TableDatabase db;
        ASSERT_TRUE(Ok(db.Create(path)));
        // The lower-case pop3pwd column matches the schema's Pop3Pwd only if names are compared
        // without regard to case; otherwise the upgrade would add a second copy.
        ASSERT_TRUE(Ok(db.CreateTable({QStringLiteral("Campaigns"),
                                       {MakeAutoIncrementField(QStringLiteral("ID")), MakeField(QStringLiteral("ListName"), FieldType::Text),
                                        MakeField(QStringLiteral("Package"), FieldType::Text),
                                        MakeField(QStringLiteral("pop3pwd"), FieldType::Text)},
                                       {}})));
        // An existing row makes the upgrade give values to columns added after the row was
        // written, which HandleDuplicateMode checks below.
        ASSERT_TRUE(Ok(db.Execute(QStringLiteral("INSERT INTO [Campaigns] ([ListName]) VALUES ('News')")).error));
    }
    UseConfiguration(path);
    ASSERT_TRUE(InitializeConfigDatabase());
    EXPECT_TRUE(prompts.texts().isEmpty()) << qPrintable(prompts.texts().join(QLatin1Char('\n')));

    TableDatabase db;
    ASSERT_TRUE(Ok(db.Open(path)));
    const TableDef campaigns = db.GetTableDef(QStringLiteral("Campaigns")).value;
    // The column of another letter case counts as present; the rest follow in schema order.
    const QStringList expected = {
        QStringLiteral("ID"), QStringLiteral("ListName"), QStringLiteral("Package"), QStringLiteral("pop3pwd"),
        QStringLiteral("DatabaseFile"), QStringLiteral("DatabaseTable")};
    // The four original columns keep their places, and the added ones follow in schema order,
    // skipping Package and pop3pwd because they already exist: DatabaseFile and DatabaseTable come
    // next.
    EXPECT_EQ(campaigns.fieldNames().mid(0, 6), expected);
    EXPECT_EQ(campaigns.fieldNames().last(), QStringLiteral("SmtpPOPPwd"));
    // If pop3pwd had been added again, this count would be one higher than the schema's Campaigns
    // entry.
    EXPECT_EQ(campaigns.fields.size(), ConfigSchema()[0].columns.size());
    const FieldDef &mode = campaigns.fields[campaigns.fieldIndex(QStringLiteral("HandleDuplicateMode"))];
    EXPECT_EQ(mode.type, FieldType::Integer);

    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("SELECT * FROM [Campaigns]"), rows)));
    ASSERT_EQ(rows.RecordCount(), 1);
    // The old row reads 0 for the added column rather than the sample 5, so the sample only sets
    // the result type.
    EXPECT_EQ(ReadFieldOrDefault(rows, QStringLiteral("HandleDuplicateMode"), qint16(5)), 0);
    EXPECT_EQ(ReadFieldOrDefault(rows, QStringLiteral("ListName"), QString()), QStringLiteral("News"));
    EXPECT_EQ(db.TableNames().value, QStringList({QStringLiteral("Campaigns"), QStringLiteral("Mailings"),
                                                  QStringLiteral("FollowUpMessages"), QStringLiteral("EmailAccounts")}));
    // The check runs before every save: a second run changes nothing.
    db.Close();
    ASSERT_TRUE(InitializeConfigDatabase());
    EXPECT_EQ(RawValue(path, QStringLiteral("SELECT count(*) FROM pragma_table_info('Campaigns')")).toInt(),
              campaigns.fields.size());
    // Initialisation also switches the file to write-ahead logging.
    EXPECT_EQ(RawValue(path, QStringLiteral("PRAGMA journal_mode")), QVariant(QStringLiteral("wal")));
}

TEST_F(ConfigDatabaseTest, ReadFieldOrDefaultGivesTypedDefaultsForMissingColumns)
{
    const QString path = inFolder(QStringLiteral("c.stb"));
    UseConfiguration(path);
    ASSERT_TRUE(InitializeConfigDatabase());
    TableDatabase db;
    ASSERT_TRUE(Ok(db.Open(path)));
    // Only four columns are set and every other column stays null; EmailAccountForRemovals is
    // stored as the text '12'.
    ASSERT_TRUE(Ok(db.Execute(QStringLiteral("INSERT INTO [Campaigns] ([ListName], [UsePop3], [Pop3Timeout], "
                                             "[EmailAccountForRemovals]) VALUES ('A', 1, 30, '12')")).error));
    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("SELECT * FROM [Campaigns]"), rows)));

    // Missing columns: the sample's type decides.
    EXPECT_EQ(ReadFieldOrDefault(rows, QStringLiteral("SmtpUser"), QVariant(QString())), QVariant(QString()));
    // For a missing column only the sample's type counts, not its value: true gives false, and 9
    // gives 0.
    EXPECT_EQ(ReadFieldOrDefault(rows, QStringLiteral("usesmtp"), QVariant(true)), QVariant(false));
    // A qint16 sample keeps its 16-bit type in the result.
    EXPECT_EQ(ReadFieldOrDefault(rows, QStringLiteral("Missing16"), QVariant::fromValue(qint16(9))), QVariant::fromValue(qint16(0)));
    EXPECT_EQ(ReadFieldOrDefault(rows, QStringLiteral("Missing32"), QVariant(9)), QVariant(0));
    // A date sample has no typed empty form, so a missing date column gives an invalid QVariant.
    EXPECT_FALSE(ReadFieldOrDefault(rows, QStringLiteral("MissingDate"), QVariant(QDateTime::currentDateTime())).isValid());
    // Stored nulls: an empty value, which the property turns into its empty form.
    EXPECT_FALSE(ReadFieldOrDefault(rows, QStringLiteral("Package"), QVariant(QString())).isValid());
    // The typed overload turns the empty value from a stored null into an empty QString.
    EXPECT_EQ(ReadFieldOrDefault(rows, QStringLiteral("Package"), QString(QStringLiteral("x"))), QString());
    // A null in HandleDuplicateMode reads as 0, not as the sample 3.
    EXPECT_EQ(ReadFieldOrDefault(rows, QStringLiteral("HandleDuplicateMode"), qint16(3)), 0);
    EXPECT_FALSE(ReadFieldOrDefault(rows, QStringLiteral("UseEudora"), true));
    // Stored values in the property's type: column names ignore case; the account ID is text.
    EXPECT_TRUE(ReadFieldOrDefault(rows, QStringLiteral("usepop3"), false));
    // POP3Timeout matches the stored Pop3Timeout column even though the letter case differs.
    EXPECT_EQ(ReadFieldOrDefault(rows, QStringLiteral("POP3Timeout"), qint16()), 30);
    // The text '12' is converted to the qint32 12.
    EXPECT_EQ(ReadFieldOrDefault(rows, QStringLiteral("EmailAccountForRemovals"), qint32()), 12);
    EXPECT_TRUE(prompts.texts().isEmpty());

    // Any other error is shown plainly and gives an empty value.
    ASSERT_TRUE(Ok(rows.MoveNext()));
    // After MoveNext passes the only row, the read fails. The error is shown once as "Error
    // <number> <description>" with an empty caption and only an OK button, and the read returns an
    // invalid QVariant.
    EXPECT_FALSE(ReadFieldOrDefault(rows, QStringLiteral("ListName"), QVariant(QString())).isValid());
    ASSERT_EQ(prompts.requests().size(), 1);
    EXPECT_EQ(prompts.texts().first(), QStringLiteral("Error 3021 No current record."));
    EXPECT_EQ(prompts.requests().first().caption, QString());
    EXPECT_EQ(prompts.requests().first().buttons, PromptButtons::Ok);
}

TEST_F(ConfigDatabaseTest, CheckAndCreateFieldAppendsOnlyWhatIsMissing)
{
    const QString path = inFolder(QStringLiteral("c.stb"));
    UseConfiguration(path);
    ASSERT_TRUE(InitializeConfigDatabase());
    TableDatabase db;
    ASSERT_TRUE(Ok(db.Open(path)));
    TableDef mailings = db.GetTableDef(QStringLiteral("Mailings")).value;
    const qsizetype columns = mailings.fields.size();

    EXPECT_TRUE(DoesFieldExistInTableDef(QStringLiteral("Owner"), mailings));
    // DoesFieldExistInTableDef compares names with case, while CheckAndCreateField below does not.
    EXPECT_FALSE(DoesFieldExistInTableDef(QStringLiteral("owner"), mailings));
    // Returns true without adding anything, since Owner already exists in another case.
    EXPECT_TRUE(CheckAndCreateField(db, mailings, QStringLiteral("owner"), FieldType::Long));
    // The name is trimmed, so the column is stored as RSSTitle.
    EXPECT_TRUE(CheckAndCreateField(db, mailings, QStringLiteral("  RSSTitle "), FieldType::Text));
    EXPECT_TRUE(CheckAndCreateField(db, mailings, QStringLiteral("RSSDescription"), FieldType::Memo));
    // A type value outside the accepted set returns false and shows an error that names
    // GeneralStuff.CheckAndCreateField.
    EXPECT_FALSE(CheckAndCreateField(db, mailings, QStringLiteral("Odd"), 14));
    EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("Error in GeneralStuff.CheckAndCreateField: 3259 Invalid field data type.")});

    const TableDef read = db.GetTableDef(QStringLiteral("Mailings")).value;
    // Only RSSTitle and RSSDescription were added; owner and the rejected Odd were not.
    ASSERT_EQ(read.fields.size(), columns + 2);
    EXPECT_EQ(read.fields[columns].name, QStringLiteral("RSSTitle"));
    EXPECT_EQ(read.fields[columns].type, FieldType::Text);
    // New Text columns are created 255 wide and allow zero-length values.
    EXPECT_EQ(read.fields[columns].size, 255);
    EXPECT_TRUE(read.fields[columns].allowZeroLength);
    EXPECT_EQ(read.fields[columns + 1].type, FieldType::Memo);
    // CheckAndCreateField also appends to the TableDef it was given, so the caller's copy matches
    // the file.
    EXPECT_EQ(mailings.fields.size(), read.fields.size());
}

TEST_F(ConfigDatabaseTest, RowRuleAddsThenEditsTheSameRow)
{
    const QString path = inFolder(QStringLiteral("c.stb"));
    UseConfiguration(path);
    ASSERT_TRUE(InitializeConfigDatabase());
    // ScopedHook fixes the tick count for this test's scope, so the stored TimeStamp can be
    // checked exactly below.
    ScopedHook tick(SetTickCountSource, [] { return 123456789012LL; });

    // ID 0 means add a row, and the new row's ID comes back.
    const qint32 id = saveCampaign(0, QStringLiteral("First"));
    EXPECT_GT(id, 0);
    // Saving with that ID edits the same row, so the row count stays 1.
    EXPECT_EQ(saveCampaign(id, QStringLiteral("Renamed")), id);
    EXPECT_EQ(RawValue(path, QStringLiteral("SELECT count(*) FROM Campaigns")).toInt(), 1);
    EXPECT_EQ(campaignName(id), QStringLiteral("Renamed"));
    // TimeStamp holds the tick count as text.
    EXPECT_EQ(RawValue(path, QStringLiteral("SELECT TimeStamp FROM Campaigns")), QVariant(QStringLiteral("123456789012")));

    // An ID the file does not know (after an export to a fresh file) adds a new row.
    const qint32 other = saveCampaign(id + 40, QStringLiteral("Elsewhere"));
    // An ID the file does not know is not used as the key; the row gets an ID of its own.
    EXPECT_NE(other, id + 40);
    EXPECT_EQ(campaignName(other), QStringLiteral("Elsewhere"));

    // A second edit of the new row inside the same save.
    qint32 mailing = 0;
    // Both setters run on the same new row within one save, and mailing receives that row's ID.
    // The single-space subject is stored as it is, without trimming.
    ASSERT_TRUE(Ok(SaveConfigRow(
        QStringLiteral("Mailings"), mailing,
        [](Recordset &row) { return row.SetValue(QStringLiteral("MsgSubject"), QStringLiteral(" ")); },
        [](Recordset &row) { return row.SetValue(QStringLiteral("MailingName"), QStringLiteral("Mailing20050307.140509")); })));
    EXPECT_EQ(RawValue(path, QStringLiteral("SELECT MailingName || '|' || MsgSubject FROM Mailings WHERE ID=%1").arg(mailing)),
              QVariant(QStringLiteral("Mailing20050307.140509| ")));
    EXPECT_TRUE(prompts.texts().isEmpty());
}

TEST_F(ConfigDatabaseTest, RowsSavedInTheSameMillisecondKeepTheirOwnIds)
{
    UseConfiguration(inFolder(QStringLiteral("c.stb")));
    ASSERT_TRUE(InitializeConfigDatabase());
    // A constant tick gives both rows the same TimeStamp, so the ID of a new row cannot be found
    // by looking up its time stamp.
    ScopedHook tick(SetTickCountSource, [] { return qint64(42); });
    const qint32 first = saveCampaign(0, QStringLiteral("One"));
    const qint32 second = saveCampaign(0, QStringLiteral("Two"));
    EXPECT_NE(first, second);
    EXPECT_EQ(campaignName(first), QStringLiteral("One"));
    EXPECT_EQ(campaignName(second), QStringLiteral("Two"));
    // Saving each again edits its own row, not the first one with that time stamp.
    saveCampaign(second, QStringLiteral("Two again"));
    EXPECT_EQ(campaignName(first), QStringLiteral("One"));
    EXPECT_EQ(campaignName(second), QStringLiteral("Two again"));
}

TEST_F(ConfigDatabaseTest, FailedRowSaveWritesNothing)
{
    const QString path = inFolder(QStringLiteral("c.stb"));
    UseConfiguration(path);
    ASSERT_TRUE(InitializeConfigDatabase());
    qint32 id = 0;
    // ListName is set first, then the second SetValue fails with a conversion error.
    const DbStatus status = SaveConfigRow(QStringLiteral("Campaigns"), id, [](Recordset &row) -> DbStatus {
        if (DbStatus s = row.SetValue(QStringLiteral("ListName"), QStringLiteral("Half")))
            return s;
        return row.SetValue(QStringLiteral("Pop3Timeout"), 70000);
    });
    // A DbStatus converts to true only when it holds an error, so 0 here stands for success.
    EXPECT_EQ(status ? status->number : 0, DbError::ConversionError);
    // After the failure the id stays 0 and no row exists: the ListName set before the error was
    // not saved either.
    EXPECT_EQ(id, 0);
    EXPECT_EQ(RawValue(path, QStringLiteral("SELECT count(*) FROM Campaigns")).toInt(), 0);

    // 32-bit IDs: owners and accounts past 32,767 are stored as they are.
    qint32 message = 0;
    // Both values are past the 16-bit range, and their sum of 110000 shows that neither was cut
    // short.
    ASSERT_TRUE(Ok(SaveConfigRow(QStringLiteral("FollowUpMessages"), message, [](Recordset &row) -> DbStatus {
        if (DbStatus s = row.SetValue(QStringLiteral("Owner"), 40000))
            return s;
        return row.SetValue(QStringLiteral("EmailAccount"), 70000);
    })));
    EXPECT_EQ(RawValue(path, QStringLiteral("SELECT Owner + EmailAccount FROM FollowUpMessages")).toInt(), 110000);
}

TEST_F(ConfigDatabaseTest, NothingIsWrittenWhileAnOlderTextConfigurationIsInUse)
{
    const QString textFile = inFolder(QStringLiteral("Old.stc"));
    // A text configuration made of only a version line; while it is the configuration in use,
    // database writes are skipped.
    WriteFile(textFile, "66\r\n");
    UseConfiguration(textFile);
    qint32 id = 0;
    // With no setters and no database in use, the save reports success and writes nothing.
    EXPECT_TRUE(Ok(SaveConfigRow(QStringLiteral("Campaigns"), id, {})));
    EXPECT_TRUE(Ok(DeleteConfigRows(QStringLiteral("Campaigns"), QStringLiteral("ID"), 1)));
    EXPECT_EQ(id, 0);
    // No database file is created next to the text file.
    EXPECT_FALSE(QFile::exists(inFolder(QStringLiteral("Old.stb"))));
    EXPECT_EQ(ConfigurationInUse(), textFile);
    EXPECT_TRUE(prompts.texts().isEmpty());
}

TEST_F(ConfigDatabaseTest, DeleteRemovesTheRowsOfAnOwner)
{
    const QString path = inFolder(QStringLiteral("c.stb"));
    UseConfiguration(path);
    ASSERT_TRUE(InitializeConfigDatabase());
    // Owner 1 gets two rows and owner 2 gets one.
    for (int owner : {1, 2, 1}) {
        qint32 id = 0;
        ASSERT_TRUE(Ok(SaveConfigRow(QStringLiteral("Mailings"), id, [owner](Recordset &row) {
            return row.SetValue(QStringLiteral("Owner"), owner);
        })));
    }
    // Deleting by Owner 1 removes both of its rows and leaves only owner 2's row.
    ASSERT_TRUE(Ok(DeleteConfigRows(QStringLiteral("Mailings"), QStringLiteral("Owner"), 1)));
    EXPECT_EQ(RawValue(path, QStringLiteral("SELECT group_concat(Owner) FROM Mailings")), QVariant(QStringLiteral("2")));
}

TEST(ConfigPaths, ExtensionsAreTheFilesOwnRegardlessOfCase)
{
    // Each case gives an input path and the path WithDatabaseExtension must return. Only the
    // file's own extension counts: .stc in any case becomes lower-case .stb; a .stc folder, a
    // missing extension, .stb and .stcx are left unchanged.
    struct Case { const char *path, *database; };
    const Case cases[] = {
        {"C:\\x\\Old.stc", "C:\\x\\Old.stb"},
        {"/data/Old.STC", "/data/Old.stb"},
        {"/data/my.stc.files/Old.stc", "/data/my.stc.files/Old.stb"},
        {"C:\\my.stc\\conf", "C:\\my.stc\\conf"},
        {"/data/Old.stb", "/data/Old.stb"},
        {"/data/Old.stcx", "/data/Old.stcx"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WithDatabaseExtension(QString::fromUtf8(c.path)), QString::fromUtf8(c.database)) << c.path;
    EXPECT_TRUE(HasDatabaseExtension(QStringLiteral("C:\\x\\A.STB")));
    // The .stb folder does not count, because only the file name's extension is checked.
    EXPECT_FALSE(HasDatabaseExtension(QStringLiteral("/x.stb/a.stc")));
}

TEST_F(ConfigTest, FreeDatabasePathCountsUpPastExistingFiles)
{
    WriteFile(home.file(QStringLiteral("Old.stb")), "x");
    WriteFile(home.file(QStringLiteral("Old1.stb")), "x");
    // Old.stb and Old1.stb are taken, so the count goes up to Old2.stb; the .STC case does not
    // matter.
    EXPECT_EQ(FreeDatabasePath(home.file(QStringLiteral("Old.STC"))), home.file(QStringLiteral("Old2.stb")));
    EXPECT_EQ(FreeDatabasePath(home.file(QStringLiteral("New.stc"))), home.file(QStringLiteral("New.stb")));
    // A name without an extension gets .stb added here, while WithDatabaseExtension leaves such a
    // path unchanged.
    EXPECT_EQ(FreeDatabasePath(home.file(QStringLiteral("plain"))), home.file(QStringLiteral("plain.stb")));
}

} // namespace
