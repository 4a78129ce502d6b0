/*
 * Tests KSTDataSource over the program's own list file: how it builds and sorts the SELECT it
 * opens, how condition values reach a query as literals, how stored queries and added conditions
 * combine, what new rows and pushed values store, the follow-up fields, text filling, cursor
 * positions, field objects and passwords. access() reaches the KSTAccess behind an opened list so
 * a test can check the statement it ran. Hooks replace the implementation a list creates, first
 * with one that demands a password and then with one that only records its calls, so the order of
 * those calls can be checked without a database.
 */
#include "ListTestSupport.h"
#include "ScopedHook.h"

#include "core/Settings.h"
#include "lists/PasswordPrompt.h"
#include "lists/SelectText.h"
#include "tabledb/SqlDialect.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

using DataSourceTest = ListFileTest;

// Null when the list has no implementation yet or one of another class, so it is used only after a
// successful open.
KSTAccess *access(KSTDataSource &list)
{
    return dynamic_cast<KSTAccess *>(list.Implementation());
}

TEST_F(DataSourceTest, OpenDtbSortsByTheGivenColumn)
{
    KSTDataSource list;
    point(list);
    // The column goes in brackets into an ORDER BY with the given direction; eve has the last
    // address, so she comes first when sorting descending.
    ASSERT_TRUE(list.OpenDtb(QString(), QStringLiteral("EmailAddress"), QStringLiteral("DESC")));
    EXPECT_EQ(access(list)->RowSource(), QStringLiteral("SELECT * FROM [Address List] ORDER BY [EmailAddress] DESC"));
    EXPECT_EQ(addresses(list).first(), QStringLiteral("eve@x.org"));
    EXPECT_EQ(list.RecordCount(), 5);

    // A sorted SELECT text takes the caller's order in place of its own.
    point(list, QStringLiteral("SELECT * FROM [Address List] WHERE [Age] = 30 ORDER BY [City]"));
    // The WHERE keeps its four rows aged 30, while the text's own ORDER BY [City] gives way to the
    // caller's address order.
    ASSERT_TRUE(list.OpenDtb(QString(), QStringLiteral("EmailAddress"), QStringLiteral("ASC")));
    EXPECT_EQ(addresses(list), (QStringList{QStringLiteral("ann@x.org"), QStringLiteral("bob@x.org"),
                                            QStringLiteral("cid@x.org"), QStringLiteral("eve@x.org")}));

    // A direction other than ASC or DESC fails the open with a syntax error instead of being run.
    EXPECT_FALSE(list.OpenDtb(QString(), QStringLiteral("EmailAddress"), QStringLiteral("; DROP")));
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Error in KSTDatasource.OpenDtb: 3075 Syntax error in query expression '; DROP'."));
}

TEST_F(DataSourceTest, AValueHoldingSqlSelectsOnlyItsOwnRow)
{
    KSTDataSource list;
    point(list);
    // The quote in the value stays inside the compared literal, so only eve, whose City is exactly
    // that text, matches.
    ASSERT_TRUE(list.OpenQuery(Conditions(QStringLiteral("-;City;=;' OR 1=1 --")), QString()));
    EXPECT_EQ(addresses(list), QStringList{QStringLiteral("eve@x.org")});
    // The address rule of incoming mail: a sender's address as a literal condition.
    ASSERT_TRUE(list.OpenQuery(Conditions(QStringLiteral("-;EmailAddress;= ;x' OR 'a'='a")), QString()));
    EXPECT_EQ(list.RecordCount(), 0);
    ASSERT_TRUE(list.OpenQuery(Conditions(QStringLiteral("-;EmailAddress;= ;ANN@x.org")), QString()));
    EXPECT_EQ(addresses(list), QStringList{QStringLiteral("ann@x.org")});

    // A number that is not one stops the open with the query error.
    EXPECT_FALSE(list.OpenQuery(Conditions(QStringLiteral("-;Age;=;30 OR 1=1")), QString()));
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Error Access 3.1: 3464: Data type mismatch in criteria expression.\n\r Process stopped."));
}

TEST_F(DataSourceTest, AddedConditionsApplyOnlyToTheQuerysRows)
{
    KSTDataSource list;
    point(list);
    list.AddQuery(QStringLiteral("Capitals"), Conditions(QStringLiteral("-;City;=;London|OR;City;=;Paris")));

    ASSERT_TRUE(list.OpenQuery(QStringLiteral("Capitals"), QString()));
    EXPECT_EQ(list.RecordCount(), 3);
    // The added AND terms narrow the query's three rows: only ann is 30, active and in a capital.
    ASSERT_TRUE(list.OpenQuery(QStringLiteral("Capitals"), Conditions(QStringLiteral(" AND ;Age;=;30|AND;Active;=;True")),
                               QString(), QString()));
    EXPECT_EQ(addresses(list), QStringList{QStringLiteral("ann@x.org")});
    // The follow-up run's "OR ... IS NULL" terms stay inside the query: Berlin never comes in.
    ASSERT_TRUE(list.OpenQuery(QStringLiteral("Capitals"),
                               Conditions(QStringLiteral(" AND ;FollowUpStatus;= ;0|OR;FollowUpStatus;IS;NULL")),
                               QString(), QStringLiteral("EmailAddress DESC")));
    // Three of the capital rows pass the status test, and the order text is applied as given.
    EXPECT_EQ(addresses(list), (QStringList{QStringLiteral("dee@x.org"), QStringLiteral("bob@x.org"), QStringLiteral("ann@x.org")}));

    // Without a query the added conditions are the whole filter; an unknown query opens nothing.
    ASSERT_TRUE(list.OpenQuery(QStringLiteral("(none)"), Conditions(QStringLiteral("-;City;=;Berlin")), QString(), QString()));
    EXPECT_EQ(addresses(list), QStringList{QStringLiteral("cid@x.org")});
    // An unknown query name fails whether or not conditions are added.
    EXPECT_FALSE(list.OpenQuery(QStringLiteral("Nobody"), Conditions(QStringLiteral("-;City;=;Berlin")), QString(), QString()));
    EXPECT_FALSE(list.OpenQuery(QStringLiteral("Nobody"), QString()));
}

TEST_F(DataSourceTest, QueryNamesHoldingAConditionAreConditions)
{
    KSTDataSource list;
    point(list);
    const QString berlin = Conditions(QStringLiteral("-;City;=;Berlin"));
    list.AddQuery(berlin, Conditions(QStringLiteral("-;City;=;London")));
    // A query name that is itself condition text is read as conditions, not looked up, so it opens
    // Berlin's row although the stored query of that name selects London.
    ASSERT_TRUE(list.OpenQuery(berlin, QString()));
    EXPECT_EQ(addresses(list), QStringList{QStringLiteral("cid@x.org")});
    // (none) means no query: all five rows in address order, with no message.
    ASSERT_TRUE(list.OpenQuery(QStringLiteral("(none)"), QString(), QStringLiteral("EmailAddress")));
    EXPECT_EQ(list.RecordCount(), 5);
    EXPECT_TRUE(prompts.texts().isEmpty());
}

TEST_F(DataSourceTest, ATableTextWithItsOwnWhereKeepsItUnderAQuery)
{
    KSTDataSource list;
    point(list, QStringLiteral("SELECT * FROM [Address List] WHERE [Active] = True ORDER BY [EmailAddress] DESC"));
    // The table text's WHERE is kept with the Age test added to it, and with no caller order its
    // own descending order gives eve, cid and ann.
    ASSERT_TRUE(list.OpenQuery(Conditions(QStringLiteral("-;Age;=;30")), QString()));
    EXPECT_EQ(addresses(list), (QStringList{QStringLiteral("eve@x.org"), QStringLiteral("cid@x.org"), QStringLiteral("ann@x.org")}));
    // The rows still belong to the table: the follow-up run writes through them.
    list.MoveFirst();
    ASSERT_TRUE(list.Edit());
    list.SetOrbelFollowUpProgress(QStringLiteral("FollowUpStatus"), 2);
    list.SaveEntry();
    // The saved progress reaches the row in the table although the list was opened from a SELECT
    // text.
    EXPECT_EQ(raw(QStringLiteral("SELECT FollowUpStatus FROM [Address List] WHERE EmailAddress='eve@x.org'")).toInt(), 2);

    // A statement other than one SELECT is no list.
    point(list, QStringLiteral("DELETE FROM [Address List]"));
    EXPECT_FALSE(list.OpenDtb(QString()));
    point(list, QStringLiteral("SELECT * FROM [Address List]; DELETE FROM [Address List]"));
    EXPECT_FALSE(list.OpenDtb(QString()));
    // Neither refused statement ran: the table still has all five rows.
    EXPECT_EQ(raw(QStringLiteral("SELECT count(*) FROM [Address List]")).toInt(), 5);
}

TEST_F(DataSourceTest, ATableNamedSelectedOpens)
{
    TableDatabase db;
    ASSERT_FALSE(db.Open(listFile));
    ASSERT_FALSE(db.CreateTable({QStringLiteral("SELECTED"), {MakeField(QStringLiteral("EmailAddress"), FieldType::Text)}, {}}));
    ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO [SELECTED] (EmailAddress) VALUES ('sel@x.org')")).ok());
    db.Close();
    KSTDataSource list;
    // The table name begins with SELECT, so the list must not mistake it for a SELECT text,
    // whether opened sorted or through a query; LIKE takes * as its wildcard.
    point(list, QStringLiteral("SELECTED"));
    ASSERT_TRUE(list.OpenDtb(QString(), QStringLiteral("EmailAddress"), QString()));
    EXPECT_EQ(addresses(list), QStringList{QStringLiteral("sel@x.org")});
    KSTDataSource queried;
    point(queried, QStringLiteral("SELECTED"));
    ASSERT_TRUE(queried.OpenQuery(Conditions(QStringLiteral("-;EmailAddress;LIKE;sel*")), QString()));
    EXPECT_EQ(queried.RecordCount(), 1);
}

TEST_F(DataSourceTest, NewRowsGetPlaceholdersAndPushDataCutsToTheColumn)
{
    KSTDataSource list;
    point(list);
    ASSERT_TRUE(list.OpenDtb(QString()));
    // With the field trace setting on, each store is logged to Quillmark.log in the home folder,
    // which the end of the test reads.
    SaveSetting(kFieldTraceAppName, QStringLiteral("Settings"), QStringLiteral("Log"), QStringLiteral("1"));
    list.AddNew();
    // PushData returns false here whether the value was stored, cut, empty or named no field, so
    // the test checks the stored row instead.
    EXPECT_FALSE(list.PushData(QStringLiteral("EmailAddress"), QStringLiteral("new@x.org")));
    EXPECT_FALSE(list.PushData(QStringLiteral("Name"), QStringLiteral("Alexander the Great")));
    EXPECT_FALSE(list.PushData(QStringLiteral("City"), QString()));
    EXPECT_FALSE(list.PushData(QStringLiteral("city"), QStringLiteral("exact names only")));
    list.Update();
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join(QLatin1Char('\n')).toStdString();

    const QString row = QStringLiteral(" FROM [Address List] WHERE EmailAddress='new@x.org'");
    // Name is cut to the column's width of eight characters.
    EXPECT_EQ(raw(QStringLiteral("SELECT Name") + row).toString(), QStringLiteral("Alexande"));
    EXPECT_TRUE(raw(QStringLiteral("SELECT City") + row).isNull());   // a text column that allows "" stays empty
    // Columns left unset on a new row get placeholders: 0 for numbers and flags, 2000-01-01 at
    // midnight for dates.
    EXPECT_EQ(raw(QStringLiteral("SELECT Age") + row).toInt(), 0);
    EXPECT_EQ(raw(QStringLiteral("SELECT Active") + row).toInt(), 0);
    EXPECT_EQ(raw(QStringLiteral("SELECT Joined") + row).toString(), QStringLiteral("2000-01-01 00:00:00"));
    EXPECT_EQ(raw(QStringLiteral("SELECT NextMailingDate") + row).toString(), QStringLiteral("2000-01-01 00:00:00"));

    // A text column that takes no empty text gets a single blank.
    list.AddNew();
    list.PushData(QStringLiteral("EmailAddress"), QStringLiteral("blank@x.org"));
    list.Update();
    EXPECT_EQ(raw(QStringLiteral("SELECT Name FROM [Address List] WHERE EmailAddress='blank@x.org'")).toString(), QStringLiteral(" "));

    QFile trace(home.file(QStringLiteral("Quillmark.log")));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(trace.readAll());
    // The log holds the full value although the column stored a cut one, gives the empty City a
    // line of its own, and ends each line in CRLF.
    EXPECT_TRUE(lines.contains(QStringLiteral("Storing field: Name = Alexander the Great\r\n")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Storing field: City failed because value is empty.\r\n")));
}

TEST_F(DataSourceTest, FollowUpFieldsReadEmptyAsStartAndAreWrittenBySaveEntry)
{
    KSTDataSource list;
    point(list);
    ASSERT_TRUE(list.OpenQuery(Conditions(QStringLiteral("-;EmailAddress;=;ann@x.org")), QString()));
    list.MoveFirst();
    const QString progress = QStringLiteral("FollowUpStatus"), next = QStringLiteral("NextMailingDate");
    EXPECT_EQ(list.GetOrbelFollowUpProgress(progress), 0);
    // Through the list an empty next-mailing date reads as today at midnight, while the
    // implementation itself gives 1899-12-30; reading leaves the field unmarked.
    EXPECT_EQ(list.GetOrbelNextMailingDate(next), QDate::currentDate().startOfDay());
    EXPECT_EQ(access(list)->GetOrbelNextMailingDate(next).toDateTime(), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    EXPECT_FALSE(list.Fields().item(progress)->Changed);

    ASSERT_TRUE(list.Edit());
    list.SetOrbelFollowUpProgress(progress, 1);
    list.SetOrbelNextMailingDate(next, QDateTime(QDate(2005, 3, 7), QTime(0, 0)));
    // SaveEntry writes both values; ann is the only row, so the next move reaches the end.
    list.SaveEntry();
    list.MoveNext();
    EXPECT_TRUE(list.Eof());
    const QString row = QStringLiteral(" FROM [Address List] WHERE EmailAddress='ann@x.org'");
    EXPECT_EQ(raw(QStringLiteral("SELECT FollowUpStatus") + row).toInt(), 1);
    EXPECT_EQ(raw(QStringLiteral("SELECT NextMailingDate") + row).toString(), QStringLiteral("2005-03-07 00:00:00"));

    list.MoveFirst();
    EXPECT_EQ(list.GetOrbelFollowUpProgress(progress), 1);
    EXPECT_EQ(list.GetOrbelNextMailingDate(next), QDateTime(QDate(2005, 3, 7), QTime(0, 0)));

    // A change left unwritten is gone after a move.
    ASSERT_TRUE(list.Edit());
    list.SetOrbelFollowUpProgress(progress, 9);
    list.MoveFirst();
    EXPECT_EQ(list.GetOrbelFollowUpProgress(progress), 1);
}

TEST_F(DataSourceTest, CustomizeTextFillsPlaceholdersFromTheRowOrItsDefaults)
{
    KSTDataSource list;
    point(list);
    ASSERT_TRUE(list.OpenQuery(Conditions(QStringLiteral("-;EmailAddress;=;ann@x.org")), QString()));
    list.MoveFirst();
    const QString text = QStringLiteral("Dear [Name] from [City], [Age]; [Active] [Joined] [city] [Nope]");
    // Each bracketed name becomes that row's value as text, an empty Name giving nothing, a flag
    // True and a date month/day/year; names must match exactly, so [city] and [Nope] stay as
    // written.
    EXPECT_EQ(list.CustomizeText(text), QStringLiteral("Dear  from London, 30; True 1/15/2004 [city] [Nope]"));
    // A default fills only a placeholder whose value is empty, and it changes the produced text,
    // not the field, which still holds the empty string.
    list.SetDefaultValues({{QStringLiteral("Name"), QStringLiteral("Friend")}});
    EXPECT_EQ(list.CustomizeText(text), QStringLiteral("Dear Friend from London, 30; True 1/15/2004 [city] [Nope]"));
    EXPECT_EQ(list.Fields().item(QStringLiteral("Name"))->Value(), QVariant(QString()));
}

TEST_F(DataSourceTest, CursorCountsPositionsFromOne)
{
    KSTDataSource list;
    point(list);
    ASSERT_TRUE(list.OpenDtb(QString(), QStringLiteral("EmailAddress"), QString()));
    // Right after the open the position is 0; MoveLast over five rows gives 5, and each move past
    // the end adds one more, to 6.
    EXPECT_EQ(list.GetCurPosition(), 0);
    list.MoveLast();
    EXPECT_EQ(list.GetCurPosition(), 5);
    list.MoveNext();
    EXPECT_TRUE(list.Eof());
    EXPECT_TRUE(list.GetEOF());
    list.MoveNext();
    EXPECT_EQ(list.GetCurPosition(), 6);
    // MoveTo counts from 0, so MoveTo(2) lands on position 3, the third address, cid.
    list.MoveTo(2);
    EXPECT_EQ(list.GetCurPosition(), 3);
    EXPECT_EQ(list.Fields().item(QStringLiteral("EmailAddress"))->Text(), QStringLiteral("cid@x.org"));
    list.MovePrevious();
    list.MovePrevious();
    list.MovePrevious();
    // From position 3 three steps back end at 1, not 0: MovePrevious stops at the first row.
    EXPECT_EQ(list.GetCurPosition(), 1);
    const KSTRecord record = list.GetRecordset();
    // The snapshot holds all nine columns, and its lookup ignores case.
    EXPECT_EQ(record.Count(), 9);
    EXPECT_EQ(record.myFields.item(QStringLiteral("emailaddress"))->Text(), QStringLiteral("ann@x.org"));

    // Deletes ann, the current row, leaving four.
    list.DeleteEntry();
    EXPECT_EQ(raw(QStringLiteral("SELECT count(*) FROM [Address List]")).toInt(), 4);

    // Deleting while walking visits every row once and ends with the list.
    ASSERT_TRUE(list.OpenDtb(QString(), QStringLiteral("EmailAddress"), QString()));
    list.MoveFirst();
    QStringList visited;
    // drop alternates, so bob and dee are deleted and cid and eve kept; after a delete, MoveNext
    // goes to the row that followed, so no row is skipped.
    for (bool drop = true; !list.Eof(); drop = !drop) {
        visited << list.Fields().item(QStringLiteral("EmailAddress"))->Text();
        if (drop)
            list.DeleteEntry();
        list.MoveNext();
    }
    EXPECT_EQ(visited, (QStringList{QStringLiteral("bob@x.org"), QStringLiteral("cid@x.org"), QStringLiteral("dee@x.org"),
                                    QStringLiteral("eve@x.org")}));
    EXPECT_EQ(raw(QStringLiteral("SELECT count(*) FROM [Address List]")).toInt(), 2);

    // An empty table opens, with no rows.
    TableDatabase db;
    ASSERT_FALSE(db.Open(listFile));
    ASSERT_FALSE(db.CreateTable({QStringLiteral("Empty"), {MakeField(QStringLiteral("EmailAddress"), FieldType::Text)}, {}}));
    db.Close();
    point(list, QStringLiteral("Empty"));
    ASSERT_TRUE(list.OpenDtb(QString()));
    EXPECT_EQ(list.RecordCount(), 0);
    list.MoveFirst();
    EXPECT_TRUE(list.Eof());
}

// The field objects of a row are reused for the next one, but never one a caller still
// holds; a snapshot record is the caller's own.
TEST_F(DataSourceTest, FieldsHeldFromOneRowKeepTheirValuesAfterTheNextMove)
{
    KSTDataSource list;
    point(list);
    ASSERT_TRUE(list.OpenDtb(QString(), QStringLiteral("EmailAddress"), QString()));
    list.MoveFirst();
    const auto held = list.Fields().item(QStringLiteral("EmailAddress"));
    list.Fields().item(QStringLiteral("City"))->Changed = true;
    const KSTRecord first = list.GetRecordset();
    list.MoveNext();
    EXPECT_EQ(held->Text(), QStringLiteral("ann@x.org"));
    EXPECT_EQ(first.myFields.item(QStringLiteral("EmailAddress"))->Text(), QStringLiteral("ann@x.org"));
    EXPECT_EQ(list.Fields().item(QStringLiteral("EmailAddress"))->Text(), QStringLiteral("bob@x.org"));
    EXPECT_EQ(list.Fields().item(QStringLiteral("City"))->Text(), QStringLiteral("Paris"));
    // A mark belongs to the row it was set on.
    EXPECT_FALSE(list.Fields().item(QStringLiteral("City"))->Changed);
    // Age keeps its number kind and reads as an int, not as text.
    EXPECT_EQ(list.Fields().item(QStringLiteral("Age"))->Value(), QVariant(30));
    EXPECT_EQ(list.Fields().item(QStringLiteral("Age"))->FieldType, FieldType::Integer);

    // A column named twice is one field, in Fields and in a snapshot alike.
    point(list, QStringLiteral("SELECT EmailAddress, City, emailaddress FROM [Address List]"));
    ASSERT_TRUE(list.OpenDtb(QString()));
    list.MoveFirst();
    QStringList names;
    for (const auto &field : list.Fields())
        names << field->FieldName.toLower();
    EXPECT_EQ(names.count(QStringLiteral("emailaddress")), 1);
    EXPECT_EQ(list.GetRecordset().Count(), list.Fields().Count());
}

// A caller that walks every row for a few columns reads them by place; each must read as
// the field of that place would, whatever its kind, and a stored null as the empty text.
TEST_F(DataSourceTest, FieldTextReadsEachColumnAsItsFieldDoes)
{
    {
        TableDatabase db;
        ASSERT_FALSE(db.Open(listFile));
        // bob gets a NULL City, a fractional status and a date with a time, to show how FieldText
        // renders each.
        ASSERT_TRUE(db.Execute(QStringLiteral("UPDATE [Address List] SET City = NULL, FollowUpStatus = 2.5, "
                                              "NextMailingDate = #3/7/2005 14:30:00# WHERE EmailAddress = 'bob@x.org'"))
                        .ok());
    }
    const QString tables[] = {QStringLiteral("Address List"),
                              // A column named twice is one field, at the place of its first.
                              QStringLiteral("SELECT City, EmailAddress, Age, emailaddress, Active FROM [Address List]")};
    for (const QString &table : tables) {
        KSTDataSource list;
        point(list, table);
        ASSERT_TRUE(list.OpenDtb(QString(), QStringLiteral("EmailAddress"), QString()));
        int rows = 0;
        // On every row, FieldText at each place must equal the Text of the field at that place in
        // Fields, the two name lists must agree, and a place out of range gives an empty string.
        for (list.MoveFirst(); !list.Eof(); list.MoveNext(), ++rows) {
            const QStringList names = list.FieldNames();
            QStringList texts;
            for (qsizetype i = 0; i < names.size(); ++i)
                texts << list.FieldText(i);
            EXPECT_EQ(list.FieldText(names.size()), QString());
            EXPECT_EQ(list.FieldText(-1), QString());
            QStringList fieldNames, fieldTexts;
            for (const auto &field : list.Fields()) {
                fieldNames << field->FieldName;
                fieldTexts << field->Text();
            }
            EXPECT_EQ(names, fieldNames) << table.toStdString();
            EXPECT_EQ(texts, fieldTexts) << table.toStdString();
        }
        EXPECT_EQ(rows, 5);
    }

    KSTDataSource list;
    point(list);
    ASSERT_TRUE(list.OpenDtb(QString(), QStringLiteral("EmailAddress"), QString()));
    list.MoveFirst();
    const QStringList names = list.FieldNames();
    // Places come from FieldNames, which follows the order of Fields.
    const qsizetype city = names.indexOf(QStringLiteral("City"));
    const qsizetype next = names.indexOf(QStringLiteral("NextMailingDate"));
    EXPECT_EQ(list.FieldText(city), QStringLiteral("London"));
    // A value set on the row's field and not saved yet reads as set.
    list.Fields().item(QStringLiteral("City"))->SetValue(QStringLiteral("Leeds"));
    EXPECT_EQ(list.FieldText(city), QStringLiteral("Leeds"));
    list.MoveNext();
    EXPECT_EQ(list.FieldText(city), QString());
    // On bob's row the NULL City reads as empty and the date as month/day/year on a 12-hour clock.
    EXPECT_EQ(list.FieldText(next), QStringLiteral("3/7/2005 2:30:00 PM"));
    list.CloseDatabase();
    // After CloseDatabase, as on a list never opened, FieldText gives an empty string.
    EXPECT_EQ(list.FieldText(city), QString());

    KSTDataSource unopened;
    EXPECT_TRUE(unopened.FieldNames().isEmpty());
    EXPECT_EQ(unopened.FieldText(0), QString());
}

TEST_F(DataSourceTest, CreateFieldAddsAColumnAndReopens)
{
    KSTDataSource list;
    point(list, QStringLiteral("SELECT * FROM [Address List] WHERE [Age] = 30"));
    ASSERT_TRUE(list.OpenDtb(QString()));
    // CreateField adds the column and reopens the list with the same SELECT text, so four rows
    // remain and the new field is there.
    ASSERT_TRUE(list.CreateField(QStringLiteral("Company"), FieldType::Text));
    EXPECT_EQ(list.RecordCount(), 4);
    list.MoveFirst();
    EXPECT_TRUE(list.Fields().item(QStringLiteral("Company")));
    // Adding a column that already exists fails and shows the engine's error.
    EXPECT_FALSE(list.CreateField(QStringLiteral("Company"), FieldType::Text));
    EXPECT_TRUE(prompts.texts().last().startsWith(QStringLiteral("Error Access 046555: 3191: ")));
    EXPECT_TRUE(list.DoesTableExist(QStringLiteral("Address List")));
    EXPECT_FALSE(list.DoesTableExist(QStringLiteral("Missing")));
}

TEST_F(DataSourceTest, MissingTableIsReportedAndTextListsOpenReadOnly)
{
    KSTDataSource list;
    point(list, QStringLiteral("Missing"));
    // The message names the engine error and the SELECT text the list built from the bare table
    // name.
    EXPECT_FALSE(list.OpenDtb(QString()));
    EXPECT_EQ(prompts.texts().last(),
              QStringLiteral("Error Access 02: 3078: ") + EngineErrorDescription(DbError::TableNotFound, QStringLiteral("Missing"))
                  + QStringLiteral("\n\r while opening 'SELECT * FROM [Missing]'\n\r Process stopped."));

    QFile csv(home.file(QStringLiteral("list.csv")));
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    csv.write("EmailAddress\r\na@x.org\r\n");
    csv.close();
    list.Location = csv.fileName();
    list.Table = QStringLiteral("list.csv");
    // A text list opens, read-only.
    EXPECT_TRUE(list.OpenDtb(QString()));
    EXPECT_EQ(access(list)->Rows().RecordCount(), 1);
    EXPECT_EQ(access(list)->ConnectText(), QStringLiteral("Text"));
    EXPECT_TRUE(list.IsReadOnly());
}

TEST(CorrectDBTypeTest, TypeOrFileExtensionDecides)
{
    struct Case {
        const char *type;
        const char *file;
        const char *connect;
    };
    // An explicit type is returned as it is, except MSAccess, which like an .mdb file gives an
    // empty connect text; without a type the extension picks the kind whatever its case, and a
    // name with no extension is taken as ODBC.
    const Case cases[] = {
        {"MSAccess", "x.csv", ""},         {"", "C:\\Lists\\NEWS.MDB", ""},   {"", "book.XLS", "Excel"},
        {"", "list.csv", "Text"},          {"", "list.txt", "Text"},          {"", "old.dbf", "DBASE"},
        {"", "Sales", "ODBC"},             {"dBASE IV", "x.mdb", "dBASE IV"}, {"ODBC;DSN=crm", "crm", "ODBC;DSN=crm"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KSTAccess::CorrectDBType(QString::fromUtf8(c.type), QString::fromUtf8(c.file)), QString::fromUtf8(c.connect))
            << c.type << " " << c.file;
}

// A list file behind a password, as the engine checks one.
class LockedAccess : public KSTAccess
{
protected:
    DbStatus openDatabaseFile(const QString &path, const OpenOptions &options) override
    {
        // Only a connect text ending in '; pwd=secret' opens; any other gives the invalid-password
        // error the list answers by asking again.
        if (!options.connect.endsWith(QStringLiteral("; pwd=secret")))
            return EngineError(DbError::InvalidPassword);
        return KSTAccess::openDatabaseFile(path, options);
    }
};

class TypedPassword : public PasswordPrompt
{
public:
    // Hands out the queued answers in order and counts every request; with none left it returns
    // nothing, which the list takes as Cancel.
    std::optional<PasswordEntry> askPassword() override
    {
        ++asked;
        if (answers.isEmpty())
            return std::nullopt;
        return answers.takeFirst();
    }
    QList<PasswordEntry> answers;
    int asked = 0;
};

TEST_F(DataSourceTest, APasswordIsAskedForUntilItFitsAndRememberedWhenTicked)
{
    // The factory stays installed until the end of the scope, so every list here builds a
    // LockedAccess; the deleter of the empty shared_ptr clears the global prompt on the way out,
    // even after a failed ASSERT.
    ScopedHook source(SetListSourceFactory, [](ListSourceKind) { return std::make_unique<LockedAccess>(); });
    TypedPassword typed;
    SetListPasswordPrompt(&typed);
    const std::shared_ptr<void> restore(nullptr, [](void *) { SetListPasswordPrompt(nullptr); });

    KSTDataSource list;
    point(list);
    // A wrong answer not to be remembered, then the right one ticked for saving: two requests and
    // one error message.
    typed.answers = {{QStringLiteral("wrong"), false}, {QStringLiteral("secret"), true}};
    ASSERT_TRUE(list.OpenDtb(QString()));
    EXPECT_EQ(typed.asked, 2);
    EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("Invalid password.")});
    EXPECT_TRUE(list.SavePassword());
    EXPECT_EQ(list.Password(), QStringLiteral("secret"));
    // The remembered password wins over the one a later open is given.
    ASSERT_TRUE(list.OpenDtb(QStringLiteral("stale")));
    EXPECT_EQ(typed.asked, 2);

    // The campaign's stored password opens at once; Cancel gives up.
    KSTDataSource stored;
    point(stored);
    // Given the right password by the caller, the list opens without a prompt and has nothing to
    // remember.
    ASSERT_TRUE(stored.OpenQuery(Conditions(QStringLiteral("-;City;=;Paris")), QStringLiteral("secret")));
    EXPECT_EQ(stored.RecordCount(), 1);
    EXPECT_FALSE(stored.SavePassword());
    KSTDataSource cancelled;
    point(cancelled);
    // No answers are left, so the third request returns nothing and the open fails.
    EXPECT_FALSE(cancelled.OpenDtb(QString()));
    EXPECT_EQ(typed.asked, 3);
}

// Records what a data source asks of its implementation.
class RecordingSource : public KSTAccess
{
public:
    // m_log refers to the caller's list, which must outlive this object.
    explicit RecordingSource(ListSourceKind kind, QStringList &log) : m_kind(kind), m_log(log) {}
    bool OpenDtb(const QString &location, const QString &type) override
    {
        // Logs the kind as its number with the location, the type and the password handed to the
        // implementation.
        m_log << QStringLiteral("%1 OpenDtb %2 | %3 | %4").arg(int(m_kind)).arg(location, type, Password);
        return true;
    }
    bool OpenTable(const QString &table) override
    {
        m_log << QStringLiteral("OpenTable ") + table;
        return true;
    }
    bool UseTable(const QString &table) override
    {
        m_log << QStringLiteral("UseTable ") + table;
        return true;
    }
    bool OpenQuery(const QStringList &groups, const QString &, const QString &orderBy) override
    {
        m_log << QStringLiteral("OpenQuery ") + groups.join(QLatin1Char('/')) + QStringLiteral(" by ") + orderBy;
        return true;
    }

private:
    ListSourceKind m_kind;
    QStringList &m_log;
};

TEST(ListSourceChoiceTest, TheKindDecidesImplementationTableTextAndOrder)
{
    ScriptedPrompts prompts;
    QStringList log;
    {
        ScopedHook source(SetListSourceFactory, [&log](ListSourceKind kind) { return std::make_unique<RecordingSource>(kind, log); });
        struct Case {
            const char *type;
            const char *location;
            const char *table;
            const char *expected;
        };
        // The exactly cased contact-file type gets kind 1 and the table text unchanged, with the
        // password. The second and third cases get kind 2, one from the location and one from the
        // type, with the table unchanged and no password. All others, the lower-cased type among
        // them, get kind 0 and a sorted SELECT built from the table, where Address List is
        // bracketed but dbo.People and T are not.
        const Case cases[] = {
            {"ACT! Database", "C:\\crm.dbf", "12\u0001Customers",
             "1 OpenDtb C:\\crm.dbf | ACT! Database | pw;OpenTable 12\u0001Customers"},
            {"MSAccess", "Microsoft Outlook", "Contacts", "2 OpenDtb Microsoft Outlook | MSAccess | ;OpenTable Contacts"},
            {"Microsoft Outlook", "Personal/Contacts", "Contacts",
             "2 OpenDtb Personal/Contacts | Microsoft Outlook | ;OpenTable Contacts"},
            {"", "list.mdb", "Address List",
             "0 OpenDtb list.mdb |  | pw;OpenTable SELECT * FROM [Address List] ORDER BY [EmailAddress] DESC"},
            {"ODBC;DSN=crm", "crm", "dbo.People", "0 OpenDtb crm | ODBC;DSN=crm | pw;OpenTable SELECT * FROM dbo.People ORDER BY [EmailAddress] DESC"},
            {"act! database", "x.mdb", "T", "0 OpenDtb x.mdb | act! database | pw;OpenTable SELECT * FROM T ORDER BY [EmailAddress] DESC"},
        };
        for (const Case &c : cases) {
            log.clear();
            KSTDataSource list;
            list.DatabaseType = QString::fromUtf8(c.type);
            list.Location = QString::fromUtf8(c.location);
            list.Table = QString::fromUtf8(c.table);
            ASSERT_TRUE(list.OpenDtb(QStringLiteral("pw"), QStringLiteral("EmailAddress"), QStringLiteral("DESC")));
            EXPECT_EQ(log.join(QLatin1Char(';')), QString::fromUtf8(c.expected)) << c.type << " " << c.location;
        }

        // A first OpenQuery creates the implementation and names the table for it without
        // reading it; a later one reuses it.
        log.clear();
        KSTDataSource list;
        list.Location = QStringLiteral("list.mdb");
        list.Table = QStringLiteral("Address List");
        list.AddQuery(QStringLiteral("Q"), QStringLiteral("c\u00b2"));
        ASSERT_TRUE(list.OpenQuery(QStringLiteral("Q"), QStringLiteral("pw"), QStringLiteral("City")));
        ASSERT_TRUE(list.OpenQuery(QStringLiteral("Q"), QStringLiteral("d\u00b2"), QString(), QString()));
        // The second call reuses the implementation and passes the query's conditions and the
        // added ones in one list, with its empty order.
        EXPECT_EQ(log, (QStringList{QStringLiteral("0 OpenDtb list.mdb |  | pw"), QStringLiteral("UseTable SELECT * FROM [Address List]"),
                                    QStringLiteral("OpenQuery c\u00b2 by City"), QStringLiteral("OpenQuery c\u00b2/d\u00b2 by ")}));
    }

    // A contact file that is not there says so.
    KSTDataSource act;
    act.DatabaseType = QStringLiteral("ACT! Database");
    EXPECT_FALSE(act.OpenDtb(QString()));
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Could not open ''"));
    EXPECT_EQ(act.Password(), QString());
    EXPECT_FALSE(KSTDataSource().PushData(QStringLiteral("a"), QStringLiteral("b")));
}

TEST_F(DataSourceTest, AnEqualityOnTheAddressIsServedByItsIndex)
{
    // The statement the list opens, as the engine runs it: the keys come from the index,
    // not from a walk through the table.
    TableDatabase db;
    ASSERT_FALSE(db.Open(listFile));
    const DbResult<TableDef> def = db.GetTableDef(QStringLiteral("Address List"));
    ASSERT_TRUE(def.ok());
    // Builds the same filtered SELECT the list would, translates it to the engine's SQL, then asks
    // SQLite for the plan of a rowid-only select over the same FROM and tail.
    const DbResult<FilteredSelect> built = BuildFilteredSelect(
        QStringLiteral("Address List"), {Conditions(QStringLiteral("-;EmailAddress;=;ann@x.org"))}, def.value.fields);
    ASSERT_TRUE(built.ok());
    const DbResult<TranslatedSql> translated = TranslateClassicSql(built.value.sql, [&def](const QString &) { return &def.value; });
    ASSERT_TRUE(translated.ok());
    QString plan;
    {
        // A separate named connection is used, and it is removed only once its query object is out
        // of scope, as QSqlDatabase requires.
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plan"));
        raw.setDatabaseName(listFile);
        ASSERT_TRUE(raw.open());
        QSqlQuery explain(raw);
        ASSERT_TRUE(explain.exec(QStringLiteral("EXPLAIN QUERY PLAN SELECT rowid FROM ") + translated.value.fromItems
                                 + QLatin1Char(' ') + translated.value.tail));
        while (explain.next())
            plan += explain.value(3).toString() + QLatin1Char('\n');
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plan"));
    EXPECT_TRUE(plan.contains(QStringLiteral("INDEX"))) << plan.toStdString();
}

} // namespace
