/*
 * Runs the campaign list functions against a list file from the base fixture, seen through a
 * campaign "News" saved in SetUp with a "Capitals" query. It covers writing the list or a query as
 * CSV, adding and renaming queries through a scripted editor and queued prompt answers, creating a
 * new address list, the field rules of the options page, per-column default values and the table
 * chooser. Prompt answers are queued before each call in the order the code asks, and the texts
 * shown are read back afterwards, so a change in the order or wording of questions fails these
 * tests. reloaded() reads the campaigns back from storage to show what was really saved.
 */
#include "ListTestSupport.h"

#include "config/CampaignStore.h"
#include "config/ConfigDatabase.h"
#include "config/EmailAccounts.h"
#include "core/Paths.h"
#include "lists/AddressListSetup.h"
#include "lists/ListExport.h"
#include "lists/QueryEditing.h"
#include "lists/TableChooser.h"

#include <QBuffer>
#include <QFile>

namespace {

// The test list as the list of a saved campaign "News".
class CampaignListTest : public ListFileTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first. The email accounts are cleared here and in TearDown so that
        // accounts from one test do not reach the next.
        ListFileTest::SetUp();
        AllEmailAccounts().Clear();
        CampaignCollection campaigns;
        CampaignConfiguration configuration(campaigns);
        LoadConfiguration(configuration);
        campaign = FollowUpList::NewCampaign(QStringLiteral("News"));
        campaign->DatabaseFile = QStringLiteral("*mypath/News.mdb");
        campaign->DatabaseTable = QStringLiteral("Address List");
        campaign->FollowUpAddress = QStringLiteral("EmailAddress");
        campaign->DatabaseTableList = {QStringLiteral("ID"), QStringLiteral("EmailAddress"), QStringLiteral("Name"),
                                       QStringLiteral("City")};
        // The query is stored in the campaign's own text form: its name, then the conditions built
        // by Conditions, closed by the same character that follows the name. Here it selects City
        // equal to London or Paris.
        campaign->queries = QStringLiteral("Capitals\u00b3") + Conditions(QStringLiteral("-;City;=;London|OR;City;=;Paris"))
            + QStringLiteral("\u00b3");
        // Saving must succeed, because reloaded() and the CSV command find the campaign by its
        // name only.
        ASSERT_TRUE(campaign->SaveToAccess());
    }
    void TearDown() override { AllEmailAccounts().Clear(); }

    std::shared_ptr<FollowUpList> reloaded()
    {
        CampaignCollection campaigns;
        LoadListsFromAccess(campaigns, ConfigurationSetting());
        // Only one campaign is saved, so the first item is the one from SetUp.
        return campaigns.item(0);
    }

    std::shared_ptr<FollowUpList> campaign;
};

TEST_F(CampaignListTest, ListCommandWritesTheListOrAQueryAsCsv)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QString error;
    // Success returns 0 and writes a header naming every column of the table, not only the
    // campaign's four, followed by the rows the query selects. Dates come out as month/day/year
    // and yes/no values as True or False.
    ASSERT_EQ(WriteCampaignListCsv(QStringLiteral("News"), QStringLiteral("Capitals"), out, &error), 0) << error.toStdString();
    EXPECT_EQ(out.data(),
              QByteArray("ID,EmailAddress,Name,City,Age,Joined,Active,NextMailingDate,FollowUpStatus\r\n"
                         "1,ann@x.org,,London,30,1/15/2004,True,,\r\n"
                         "2,bob@x.org,,Paris,30,1/15/2004,False,,\r\n"
                         "4,dee@x.org,,London,41,1/15/2004,True,,\r\n"));

    QBuffer whole;
    whole.open(QIODevice::WriteOnly);
    // The campaign name matches regardless of case, and an empty query name writes the whole list.
    // The header plus five rows gives six line ends, and one row's City holds SQL-like text that
    // must come out as plain data.
    ASSERT_EQ(WriteCampaignListCsv(QStringLiteral("news"), QString(), whole, &error), 0);
    EXPECT_EQ(whole.data().count('\n'), 6);
    EXPECT_TRUE(whole.data().contains("5,eve@x.org,,' OR 1=1 --,30,"));

    struct Case {
        const char *campaign;
        const char *query;
        const char *error;
    };
    const Case failures[] = {
        {"Nobody", "", "There is no campaign named \"Nobody\"."},
        {"News", "Nothing", "Campaign \"News\" has no query named \"Nothing\"."},
    };
    // Each failure returns 1, sets the error text and writes nothing to the output.
    for (const Case &c : failures) {
        QBuffer none;
        none.open(QIODevice::WriteOnly);
        EXPECT_EQ(WriteCampaignListCsv(QString::fromUtf8(c.campaign), QString::fromUtf8(c.query), none, &error), 1);
        EXPECT_EQ(error, QString::fromUtf8(c.error));
        EXPECT_TRUE(none.data().isEmpty());
    }
    // With the list file gone the campaign still exists, so the error names the list instead of
    // the campaign.
    QFile::remove(listFile);
    QBuffer gone;
    gone.open(QIODevice::WriteOnly);
    EXPECT_EQ(WriteCampaignListCsv(QStringLiteral("News"), QString(), gone, &error), 1);
    EXPECT_EQ(error, QStringLiteral("The address list of campaign \"News\" could not be opened."));
}

TEST(CsvLineTest, FieldsAreQuotedOnlyWhereNeeded)
{
    // A field is quoted only when it holds a comma, a quote, a line break or a leading blank, and
    // quotes inside it are doubled. An empty field stays empty, text is written as UTF-8, and the
    // line ends with CR LF.
    EXPECT_EQ(CsvLine({QStringLiteral("a"), QString(), QStringLiteral("b,c"), QStringLiteral("say \"hi\""),
                       QStringLiteral("two\nlines"), QStringLiteral(" pad"), QStringLiteral("\u00e9")}),
              QByteArray("a,,\"b,c\",\"say \"\"hi\"\"\",\"two\nlines\",\" pad\",\xc3\xa9\r\n"));
}

TEST_F(CampaignListTest, NewQueriesAreNamedSavedAndOfferedToRun)
{
    KSTDataSource list;
    list.Location = listFile;
    list.Table = campaign->DatabaseTable;
    list.ExtractQueries(campaign->queries);
    QStringList viewerQueries{QStringLiteral("(none)"), QStringLiteral("Capitals")};

    QStringList seenFields;
    const QueryEditorRunner editor = [&seenFields](QueryEditorModel &model) {
        seenFields = model.FieldNames();
        EXPECT_EQ(model.Name, QStringLiteral("NewQuery1"));
        EXPECT_EQ(model.Operators().size(), 10);
        model.Name = QStringLiteral("Capitals");
        model.Rows = {{QString(), QStringLiteral("City"), QStringLiteral("begins with"), QStringLiteral("Ber")}};
        return true;
    };
    // The clash with Capitals makes the code ask for another name. The queued reply carries the
    // character the stored form puts after names, and the saved name comes back without it. The
    // queued Yes answers the run-now question.
    prompts.queueInput(QStringLiteral("Berlin\u00b3"));
    prompts.queueAnswer(PromptAnswer::Yes);
    const QueryChange added = AddCampaignQuery(*campaign, list, viewerQueries, editor);
    EXPECT_TRUE(added.saved);
    EXPECT_EQ(added.name, QStringLiteral("Berlin"));
    EXPECT_TRUE(added.runNow);
    EXPECT_EQ(seenFields.size(), 9);
    EXPECT_EQ(prompts.texts(), (QStringList{QStringLiteral("The name 'Capitals' does already exist. Please enter a different name:"),
                                            QStringLiteral("Do you want to run the query now?`")}));
    // The new name is appended to the viewer's query list, and the stored queries come back
    // unchanged after a reload.
    EXPECT_EQ(viewerQueries.last(), QStringLiteral("Berlin"));
    EXPECT_EQ(reloaded()->queries, campaign->queries);
    // "begins with" is stored as LIKE with a trailing asterisk, and opening the query finds only
    // the one address whose City starts with Ber.
    EXPECT_TRUE(campaign->queries.endsWith(QStringLiteral("Berlin\u00b3|nonex|\u00b1City\u00b1LIKE\u00b1Ber*\u00b1\u00b2\u00b3")));
    ASSERT_TRUE(list.OpenQuery(added.name, QString()));
    EXPECT_EQ(addresses(list), QStringList{QStringLiteral("cid@x.org")});

    // Cancelling the name question abandons the query.
    prompts.queueInput(std::nullopt);
    // A nullopt answer to the name question stands for cancel: nothing is saved, and the list
    // keeps its two queries, Capitals and Berlin.
    EXPECT_FALSE(AddCampaignQuery(*campaign, list, viewerQueries, editor).saved);
    EXPECT_EQ(list.QueryNames().size(), 2);
}

TEST_F(CampaignListTest, RenamingAQueryOntoAnotherAsksBeforeOverwriting)
{
    KSTDataSource list;
    list.Location = listFile;
    list.Table = campaign->DatabaseTable;
    list.ExtractQueries(campaign->queries);
    // A second query, Age above 40, is added to the list source only; the edit below starts from
    // it.
    list.AddQuery(QStringLiteral("Old"), Conditions(QStringLiteral("-;Age;>;40")));
    QStringList viewerQueries{QStringLiteral("(none)"), QStringLiteral("Capitals"), QStringLiteral("Old")};

    int runs = 0;
    // The first editor pass checks the opened query and renames it onto Capitals. Refusing the
    // overwrite reopens the editor, whose second pass changes the limit to 29 and keeps the name.
    const QueryEditorRunner editor = [&runs](QueryEditorModel &model) {
        ++runs;
        if (runs == 1) {
            EXPECT_EQ(model.Heading, QStringLiteral("Edit query"));
            EXPECT_EQ(model.Rows.size(), 2);   // the condition, and a row ready for the next
            EXPECT_EQ(model.Rows.last().conjunction, QStringLiteral("AND"));
            model.Name = QStringLiteral("Capitals");
        } else {
            model.Rows[0].value = QStringLiteral("29");
        }
        return true;
    };
    // The answers in order: No to the first overwrite question, Yes to the second, and No to
    // running the query.
    prompts.queueAnswer(PromptAnswer::No);
    prompts.queueAnswer(PromptAnswer::Yes);
    prompts.queueAnswer(PromptAnswer::No);
    const QueryChange edited = EditCampaignQuery(*campaign, list, viewerQueries, QStringLiteral("Old"), editor);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(edited.saved);
    EXPECT_FALSE(edited.runNow);
    EXPECT_EQ(prompts.texts(), (QStringList{QStringLiteral("A query named 'Capitals' does already exist. Do you want to overwrite it?"),
                                            QStringLiteral("A query named 'Capitals' does already exist. Do you want to overwrite it?"),
                                            QStringLiteral("Do you want to run the query now?`")}));
    // Overwriting replaces Capitals with the edited query and removes Old from both the list and
    // the viewer's names, so the campaign ends with one query, Age above 29.
    EXPECT_EQ(list.QueryNames(), QStringList{QStringLiteral("Capitals")});
    EXPECT_EQ(viewerQueries, (QStringList{QStringLiteral("(none)"), QStringLiteral("Capitals")}));
    EXPECT_EQ(campaign->queries, QStringLiteral("Capitals\u00b3") + Conditions(QStringLiteral("-;Age;>;29")) + QStringLiteral("\u00b3"));
}

TEST_F(CampaignListTest, ANewListIsCreatedUnderTheFirstFreeName)
{
    // News1.mdb is created first so that the new list must pass over that name; the test expects
    // News2.mdb.
    for (const char *taken : {"News1.mdb"}) {
        QFile file(home.file(QString::fromUtf8(taken)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Each field is given as a name and a type joined by one character. The Photo field does not
    // appear in the result. The given FollowUpStatus comes back as FollowUpStatus1, while the list
    // appends NextMailingDate and its own FollowUpStatus, and those two become the campaign's
    // next-date and progress fields.
    ASSERT_TRUE(CreateDefaultAddressList(*campaign, {QStringLiteral("EmailAddress\u00b1Text"), QStringLiteral("FirstName\u00b1Text"),
                                                     QStringLiteral("Age\u00b1Number"), QStringLiteral("Photo\u00b1OLE Object"),
                                                     QStringLiteral("FollowUpStatus\u00b1Number"), QStringLiteral("Member\u00b1Yes/No")}));
    EXPECT_EQ(FileNameOfPath(campaign->DatabaseFile), QStringLiteral("News2.mdb"));
    EXPECT_EQ(campaign->DatabaseTable, QStringLiteral("Address List"));
    EXPECT_EQ(campaign->DatabaseTableList,
              (QStringList{QStringLiteral("EmailAddress"), QStringLiteral("FirstName"), QStringLiteral("Age"),
                           QStringLiteral("FollowUpStatus1"), QStringLiteral("Member"), QStringLiteral("NextMailingDate"),
                           QStringLiteral("FollowUpStatus")}));
    EXPECT_EQ(campaign->FollowUpProgress, QStringLiteral("FollowUpStatus"));
    EXPECT_EQ(campaign->NextFollowUp, QStringLiteral("NextMailingDate"));
    EXPECT_EQ(campaign->FollowUpAddress, QStringLiteral("EmailAddress"));
    EXPECT_TRUE(campaign->DatabaseType.isEmpty());

    TableDatabase db;
    // Open returns false when it succeeds, hence ASSERT_FALSE. The table stores the progress as
    // Single and a Number field as Integer, and has one non-unique index on the address field.
    ASSERT_FALSE(db.Open(campaign->DatabaseFile));
    const DbResult<TableDef> table = db.GetTableDef(QStringLiteral("Address List"));
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(table.value.fields[table.value.fieldIndex(QStringLiteral("FollowUpStatus"))].type, FieldType::Single);
    EXPECT_EQ(table.value.fields[table.value.fieldIndex(QStringLiteral("Age"))].type, FieldType::Integer);
    ASSERT_EQ(table.value.indexes.size(), 1);
    EXPECT_EQ(table.value.indexes[0].fields, QStringList{QStringLiteral("EmailAddress")});
    EXPECT_FALSE(table.value.indexes[0].unique);

    // The new list takes recipients as any other.
    KSTDataSource list;
    list.Location = campaign->DatabaseFile;
    list.Table = campaign->DatabaseTable;
    // A row added through the list source lands in the new file, where a direct count finds it.
    ASSERT_TRUE(list.OpenDtb(QString()));
    list.AddNew();
    list.PushData(QStringLiteral("EmailAddress"), QStringLiteral("a@x.org"));
    list.Update();
    EXPECT_EQ(RawValue(campaign->DatabaseFile, QStringLiteral("SELECT count(*) FROM [Address List]")).toInt(), 1);
}

TEST_F(CampaignListTest, OptionsKeepTheThreeFieldsApartAndRefuseAnEmptyChoice)
{
    // Two extra columns give the progress and next-date fields something to point at before the
    // conflicts are tried.
    campaign->DatabaseTableList << QStringLiteral("Progress") << QStringLiteral("Next");
    AddressListOptions options(*campaign);
    using List = AddressListOptions::FieldList;
    EXPECT_TRUE(options.Choose(List::Progress, QStringLiteral("Progress")));
    EXPECT_TRUE(options.Choose(List::NextDate, QStringLiteral("Next")));
    struct Case {
        List list;
        const char *column;
        const char *message;
    };
    const Case conflicts[] = {
        {List::Address, "Progress", "The mailing adress field must be different from the follow-up progress and the next schedule field!"},
        {List::Progress, "Next", "The follow-up progress field must be different from the next schedule and the mailing address field!"},
        {List::NextDate, "EmailAddress", "The next schedule field must be different from the follow-up progress and the mailing address field!"},
    };
    // A choice that equals either other field is refused with a message naming the three fields,
    // and the field keeps its earlier value.
    for (const Case &c : conflicts) {
        const QString before = options.Field(c.list);
        EXPECT_FALSE(options.Choose(c.list, QString::fromUtf8(c.column)));
        EXPECT_EQ(prompts.texts().last(), QString::fromUtf8(c.message));
        EXPECT_EQ(options.Field(c.list), before);
    }

    // Choose takes an empty address, but Accept refuses it and asks for the address field. After a
    // valid choice, Accept copies the fields and AllowDuplicates into the campaign.
    EXPECT_TRUE(options.Choose(List::Address, QString()));
    EXPECT_FALSE(options.Accept(*campaign));
    EXPECT_EQ(prompts.requests().last().text, QStringLiteral("Please select the field that contains the recipient's email address."));
    EXPECT_EQ(prompts.requests().last().caption, QStringLiteral("Orbelle"));
    EXPECT_TRUE(options.Choose(List::Address, QStringLiteral("City")));
    options.AllowDuplicates = true;
    ASSERT_TRUE(options.Accept(*campaign));
    EXPECT_EQ(campaign->FollowUpAddress, QStringLiteral("City"));
    EXPECT_EQ(campaign->FollowUpProgress, QStringLiteral("Progress"));
    EXPECT_TRUE(campaign->AllowDuplicates);

    FollowUpList none;
    // A list with no data source is refused outright.
    EXPECT_FALSE(AddressListOptions(none).Accept(none));
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("You have not selected a data source. Please click on 'Select' to select a datasource."));

    // Text lists cannot be written: removals must go to the negative list.
    FollowUpList text;
    text.DatabaseFile = QStringLiteral("/lists/people.csv");
    text.DatabaseTable = QStringLiteral("people.csv");
    text.FollowUpAddress = QStringLiteral("Email");
    AddressListOptions textOptions(text);
    // A .csv list forces the negative list on, so Accept sets UseNegativeList even after the
    // option was turned off.
    EXPECT_TRUE(textOptions.NegativeListForced());
    textOptions.UseNegativeList = false;
    ASSERT_TRUE(textOptions.Accept(text));
    EXPECT_TRUE(text.UseNegativeList);

    FollowUpList outlook;
    outlook.DatabaseType = QStringLiteral("Microsoft Outlook");
    outlook.DatabaseFile = QStringLiteral("Microsoft Outlook");
    outlook.DatabaseTable = QStringLiteral("Personal\u0001Contacts");
    // For this list type the table name is shown with "/" in place of the control character, the
    // progress field shows -Automatic-, and a next-date field cannot be chosen.
    AddressListOptions outlookOptions(outlook);
    EXPECT_EQ(outlookOptions.ShownTable(), QStringLiteral("Personal/Contacts"));
    EXPECT_EQ(outlookOptions.Field(List::Progress), QStringLiteral("-Automatic-"));
    EXPECT_FALSE(outlookOptions.Choose(List::NextDate, QStringLiteral("x")));
}

TEST_F(CampaignListTest, DefaultValuesAreEditedPerColumnAndStored)
{
    campaign->DefaultValues = QStringLiteral("\u00d1\u00d0x\u00d0 Friend \u00d0");
    // There is one row per column, in DatabaseTableList order. Stored values are trimmed, so Name
    // gets Friend, and a column with no stored value gets an empty one.
    QList<DefaultValueRow> rows = DefaultValueRows(*campaign, campaign->DatabaseTableList);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[2].column, QStringLiteral("Name"));
    EXPECT_EQ(rows[2].value, QStringLiteral("Friend"));
    EXPECT_EQ(rows[3].value, QString());
    rows[3].value = QStringLiteral("Somewhere");
    rows[1].value.clear();
    // Storing writes the rows back in column order, empty ones included, and the result survives a
    // reload; RetrieveDefaultValues then gives a column's value by its name.
    StoreDefaultValues(*campaign, rows);
    EXPECT_EQ(reloaded()->DefaultValues, QStringLiteral("\u00d1\u00d0\u00d1\u00d0Friend\u00d0Somewhere\u00d0"));
    EXPECT_EQ(reloaded()->RetrieveDefaultValues().value(QStringLiteral("City")), QStringLiteral("Somewhere"));
}

TEST_F(CampaignListTest, TheTableChooserListsTheTablesThatCanHoldAList)
{
    TableDatabase db;
    ASSERT_FALSE(db.Open(listFile));
    // The extra table carries the name of one of the database's own system tables. The chooser
    // leaves it out, so only Address List is offered and the existing table is preselected.
    ASSERT_FALSE(db.CreateTable({QStringLiteral("MSysObjects"), {MakeField(QStringLiteral("a"), FieldType::Text)}, {}}));
    db.Close();
    const TableChooserState state = PrepareTableChooser(listFile, QStringLiteral("MSAccess"));
    EXPECT_FALSE(state.answered);
    EXPECT_EQ(state.tables, QStringList{QStringLiteral("Address List")});
    EXPECT_TRUE(state.useExisting);
    EXPECT_FALSE(state.serverDatabase);

    const QString empty = home.file(QStringLiteral("Empty.mdb"));
    ASSERT_FALSE(db.Create(empty));
    db.Close();
    // A database without tables turns the chooser to creating a new table, named MailingList by
    // default.
    const TableChooserState fresh = PrepareTableChooser(empty, QString());
    EXPECT_FALSE(fresh.useExisting);
    EXPECT_EQ(fresh.newTableName, QStringLiteral("MailingList"));

    // A .DBF file is its own table, so the chooser answers at once with the file name and result
    // "1", although the test never creates that path.
    const TableChooserState dbase = PrepareTableChooser(QStringLiteral("/data/lists/PEOPLE.DBF"), QStringLiteral("dBASE IV"));
    EXPECT_TRUE(dbase.answered);
    EXPECT_EQ(dbase.answer.table, QStringLiteral("PEOPLE.DBF"));
    EXPECT_EQ(dbase.answer.result, QStringLiteral("1"));

    // Text lists open now: the choice is left to the text-file pages.
    const TableChooserState text = PrepareTableChooser(home.file(QStringLiteral("people.csv")), QStringLiteral("Text"));
    EXPECT_FALSE(text.answered);
    EXPECT_FALSE(prompts.texts().join(QLatin1Char('\n')).contains(QStringLiteral("cannot be opened")));
}

} // namespace
