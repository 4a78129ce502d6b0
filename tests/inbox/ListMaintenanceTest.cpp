/*
 * Tests batch list maintenance: a test queues subscribers, removals, confirmations, bounces and
 * form records on a ListMaintenance object, and a single Apply call then writes them to the
 * campaign's table and suppression files, reporting problems into an error list. Afterwards the
 * tests read the table and the suppression files directly, and ask OutcomeOf for each
 * subscription's result. The first suite runs on SQLite through the shared fixture. The second is
 * parameterized over list engines, creating its own table with an extra "Member No" column and
 * seeding three rows before each test. The cases cover matching that ignores case across scripts,
 * values shaped like SQL or separators, large batches, a list that cannot be opened, and
 * duplicates found by another column.
 */
#include "DatabaseServers.h"
#include "ListMaintenanceFixture.h"

#include "inbox/ListMaintenance.h"

#include "tabledb/Recordset.h"

#include <QDate>

namespace {

// Builds a QString from UTF-8 literals so non-ASCII addresses keep their characters.
QString u(const char *text)
{
    return QString::fromUtf8(text);
}

// Gives a std::string to compare with the server suite's rows(), which returns std::string.
std::string s(const char *text)
{
    return text;
}

class ListMaintenanceTest : public ListMaintenanceFixture
{
protected:
    // Apply returns whether changes were stored and fills errors; this wrapper reports any error
    // text as a non-fatal failure and passes the result on, so a test can assert on storage and
    // still see the messages.
    bool apply(ListMaintenance &maintenance)
    {
        QStringList errors;
        const bool stored = maintenance.Apply(&errors);
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u("\n")).toStdString();
        return stored;
    }
};

TEST_F(ListMaintenanceTest, SubscribersAreAddedOnceWithTheirNamesAndLeaveTheNegativeList)
{
    // The stored rows differ in case from the later requests, so matching must ignore case,
    // Cyrillic included.
    addRows({u("Known@Example.com"), u("ЁЛКА@пример.рф")});
    // Two addresses start on the negative list: one not yet in the table and one already in it.
    ASSERT_TRUE(AddToNegativeList(u("zoë@exämple.de"), campaign->ListName));
    ASSERT_TRUE(AddToNegativeList(u("known@example.com"), campaign->ListName));

    ListMaintenance maintenance;
    maintenance.AddSubscriber(*campaign, u("zoë@exämple.de"), u("Zoë d'Arc €"));
    maintenance.AddSubscriber(*campaign, u("known@example.com"), u("Again"));       // listed, other case
    maintenance.AddSubscriber(*campaign, u("ёлка@пример.рф"), u("Ёлка"));            // listed, Cyrillic case
    // This is the first request's address in other case; the expected rows hold no row for it, so
    // a batch adds an address once and the first name given first is the one kept.
    maintenance.AddSubscriber(*campaign, u("ZOË@exämple.de"), u("Twice"));            // same batch, other case
    // A first name that reads as SQL must be stored word for word and leave the table standing.
    maintenance.AddSubscriber(*campaign, u("o'brien@example.ie"), u("'); DROP TABLE \"Address List\"; --"));
    ASSERT_TRUE(apply(maintenance));

    // Existing rows keep their first name; each added row gets FileAs set to its address as
    // written in the first request.
    EXPECT_EQ(rows(u("EmailAddress, FirstName, FileAs")),
              QStringList({u("Known@Example.com|Old|"), u("ЁЛКА@пример.рф|Old|"), u("zoë@exämple.de|Zoë d'Arc €|zoë@exämple.de"),
                           u("o'brien@example.ie|'); DROP TABLE \"Address List\"; --|o'brien@example.ie")}));
    EXPECT_EQ(maintenance.OutcomeOf(*campaign, u("zoë@exämple.de")), ListMaintenance::Subscribe::Added);
    EXPECT_EQ(maintenance.OutcomeOf(*campaign, u("known@example.com")), ListMaintenance::Subscribe::AlreadyListed);
    EXPECT_EQ(maintenance.OutcomeOf(*campaign, u("ёлка@пример.рф")), ListMaintenance::Subscribe::AlreadyListed);
    // Listed or new, a subscriber is taken off the negative list.
    EXPECT_TRUE(listed(campaign->ListName, SuppressionKind::Negative).isEmpty());

    // With AllowDuplicates the already-listed address gets a second row: four rows before plus one
    // gives five.
    campaign->AllowDuplicates = true;
    ListMaintenance again;
    again.AddSubscriber(*campaign, u("known@example.com"), u("Dup"));
    ASSERT_TRUE(apply(again));
    EXPECT_EQ(rowCount(), 5);
}

TEST_F(ListMaintenanceTest, RemovalsDeleteExactAddressesOrSuppressThem)
{
    // The table holds an address that extends a removal target, one whose domain contains "smtp",
    // and one in Cyrillic upper case.
    addRows({u("ann@example.com"), u("ANNA@example.com"), u("joe@smtp.example.com"), u("Ёлка@пример.рф"), u("x@example.com")});
    ListMaintenance maintenance;
    // An upper-case request against a lower-case row.
    maintenance.AddRemoval(*campaign, u("ANN@example.com"));
    maintenance.AddRemoval(*campaign, u("ёлка@пример.рф"));
    maintenance.AddRemoval(*campaign, u("joe@smtp.example.com"));
    ASSERT_TRUE(apply(maintenance));
    // Exact matches ignoring case: "anna" is not "ann".
    EXPECT_EQ(rows(u("EmailAddress")), QStringList({u("ANNA@example.com"), u("x@example.com")}));

    // With UseNegativeList a removal leaves the table alone and puts the address on the negative
    // list instead, as the unchanged count of two shows, even for an address that has no row.
    campaign->UseNegativeList = true;
    ListMaintenance suppress;
    suppress.AddRemoval(*campaign, u("anna@example.com"));
    suppress.AddRemoval(*campaign, u("Иван@пример.рф"));
    ASSERT_TRUE(apply(suppress));
    EXPECT_EQ(rowCount(), 2);
    // Entries keep the case they were requested in, and they appear in request order.
    EXPECT_EQ(listed(campaign->ListName, SuppressionKind::Negative), QStringList({u("anna@example.com"), u("Иван@пример.рф")}));
    // Written in the code page's references, an address outside it is still one entry.
    EXPECT_TRUE(IsOnNegativeList(u("иван@пример.рф"), campaign->ListName));
}

TEST_F(ListMaintenanceTest, HostileValuesChangeNoOtherRow)
{
    // One row holds an apostrophe; only the genuine removal at the end may delete it.
    addRows({u("a@example.com"), u("b@example.com"), u("o'brien@example.ie")});
    // Values shaped like SQL, LIKE wildcards, line breaks, list separators and quotes; each one is
    // queued both as a removal and as a bounce.
    const char *hostile[] = {
        "' OR '1'='1",
        "a@example.com' OR 1=1 --",
        "%@example.com",
        "_@example.com",
        "x\u00B1OR\u00B1EmailAddress\u00B1<>\u00B1\u00B2",
        "|nonex|\u00B1EmailAddress\u00B1Like\u00B1*\u00B2",
        "b@example.com\r\nc@example.com",
        ";a@example.com;b@example.com",
        "\"a@example.com\"",
    };
    ListMaintenance maintenance;
    for (const char *value : hostile) {
        maintenance.AddRemoval(*campaign, u(value));
        maintenance.AddBounce(*campaign, u(value));
    }
    // The one genuine removal differs in case and holds an apostrophe, and it must delete exactly
    // its own row.
    maintenance.AddRemoval(*campaign, u("O'Brien@example.ie"));
    QStringList errors;
    // Neither the result nor the error list is checked; the test judges only what ends up in the
    // table and the files.
    maintenance.Apply(&errors);
    EXPECT_EQ(rows(u("EmailAddress")), QStringList({u("a@example.com"), u("b@example.com")}));
    // Nothing from mail that could split an entry reaches the suppression files; wildcards
    // are ordinary characters there.
    EXPECT_EQ(listed(campaign->ListName, SuppressionKind::Bounced), QStringList({u("%@example.com"), u("_@example.com")}));
    // UseNegativeList is off here, so removals delete rows rather than suppress, and the negative
    // list stays empty.
    EXPECT_TRUE(listed(campaign->ListName, SuppressionKind::Negative).isEmpty());
}

TEST_F(ListMaintenanceTest, ManyRemovalsGoInChunks)
{
    QStringList addresses;
    for (int i = 0; i < 1300; ++i)
        addresses << u("user%1@example.com").arg(i);
    // One extra row that no request names checks that the batch deletes nothing beyond its own
    // addresses.
    addRows(addresses + QStringList{u("stays@example.com")});
    ListMaintenance maintenance;
    for (const QString &address : addresses)
        maintenance.AddRemoval(*campaign, address.toUpper());
    ASSERT_TRUE(apply(maintenance));
    EXPECT_EQ(rows(u("EmailAddress")), QStringList{u("stays@example.com")});
}

TEST_F(ListMaintenanceTest, ConfirmationStartsTheSequenceAndBouncesAreListed)
{
    // Both rows start at progress 1; the confirmed row should go to 0 with today's date, while the
    // other keeps 1 and its seeded date.
    addRows({u("new@example.com"), u("other@example.com")}, 1);
    ASSERT_TRUE(AddToUnverifiedList(u("new@example.com"), campaign->ListName));
    ASSERT_TRUE(AddToUnverifiedList(u("other@example.com"), campaign->ListName));
    ListMaintenance maintenance;
    // today is replaceable, so the next mailing date written on confirmation is fixed for the
    // check.
    maintenance.today = [] { return QDate(2026, 12, 13); };
    // A confirmation in other case still finds the lower-case row and takes that address off the
    // unverified list; the other entry stays.
    maintenance.AddConfirmation(*campaign, u("NEW@example.com"));
    maintenance.AddBounce(*campaign, u("gone@example.com"));
    // Two bounces that differ only in case leave one entry, in the case given first.
    maintenance.AddBounce(*campaign, u("GONE@example.com"));
    ASSERT_TRUE(apply(maintenance));
    EXPECT_EQ(rows(u("EmailAddress, FollowUpStatus, NextMailingDate")),
              QStringList({u("new@example.com|0|2026-12-13 00:00:00"), u("other@example.com|1|2026-01-01 00:00:00")}));
    EXPECT_EQ(listed(campaign->ListName, SuppressionKind::Unverified), QStringList{u("other@example.com")});
    EXPECT_EQ(listed(campaign->ListName, SuppressionKind::Bounced), QStringList{u("gone@example.com")});
}

TEST_F(ListMaintenanceTest, AListThatCannotBeOpenedIsReportedAndNotStored)
{
    // Points at a file that is never created, so opening the list fails.
    campaign->DatabaseFile = home.file(u("missing.mdb"));
    ListMaintenance maintenance;
    maintenance.AddSubscriber(*campaign, u("new@example.com"), QString());
    QStringList errors;
    // Apply returns false with exactly one error, and the queued subscription's outcome is Failed.
    EXPECT_FALSE(maintenance.Apply(&errors));
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(maintenance.OutcomeOf(*campaign, u("new@example.com")), ListMaintenance::Subscribe::Failed);
}

} // namespace

namespace {

using Engine = ListEngine;

// Mail-driven changes on a list kept on a database server: every statement names the
// table and its columns in the server's own quotes ("Address List" is a text on MariaDB).
class ServerListMaintenanceTest : public DataFolderTest, public ::testing::WithParamInterface<Engine>
{
protected:
    void SetUp() override
    {
        campaign.ListName = QStringLiteral("News");
        campaign.DatabaseTable = QStringLiteral("Address List");
        campaign.FollowUpAddress = QStringLiteral("EmailAddress");
        campaign.FollowUpProgress = QStringLiteral("FollowUpStatus");
        campaign.NextFollowUp = QStringLiteral("NextMailingDate");
        campaign.ExtractSenderNameField = QStringLiteral("FirstName");
        // On SQLite the list is a file in the temporary folder; every other engine first resets
        // its server, then takes its data source and connect text from DatabaseServers.
        if (GetParam() == Engine::Sqlite) {
            campaign.DatabaseFile = home.file(QStringLiteral("news.mdb"));
        } else {
            const ServerKind kind = ServerKindOf(GetParam());
            QString error;
            // A server that cannot start fails the test: it is never skipped.
            ASSERT_TRUE(DatabaseServers::instance().reset(kind, &error)) << error.toStdString();
            campaign.DatabaseFile = DatabaseServers::dataSource(kind);
            campaign.DatabaseType = DatabaseServers::connectText(kind);
        }
        TableDatabase db;
        // open returns a status that is false on success; with create set, only SQLite makes a new
        // file, while server engines open the data source reset above.
        ASSERT_FALSE(open(db, true));
        TableDef table{campaign.DatabaseTable, {}, {}};
        table.fields << MakeAutoIncrementField(QStringLiteral("ID")) << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 120)
                     << MakeField(QStringLiteral("FirstName"), FieldType::Text, 60) << MakeField(QStringLiteral("FileAs"), FieldType::Text, 120)
                     << MakeField(QStringLiteral("FollowUpStatus"), FieldType::Long)
                     << MakeField(QStringLiteral("NextMailingDate"), FieldType::Date)
                     << MakeField(QStringLiteral("Member No"), FieldType::Text, 20);
        const DbStatus created = db.CreateTable(table);
        ASSERT_FALSE(created) << created->description.toStdString();
        // Seed rows: one already listed in other case, one to be removed, and one at progress 1 to
        // be confirmed; none of them has a next mailing date.
        for (const char *row : {"'Known@Example.com', 'Old', 2, 'M1'", "'gone@example.com', 'Old', 2, 'M2'",
                                "'new@example.com', 'Old', 1, 'M3'"}) {
            const DbResult<qint64> inserted = db.Execute(
                QStringLiteral("INSERT INTO [Address List] (EmailAddress, FirstName, FollowUpStatus, [Member No]) VALUES (")
                + QLatin1String(row) + QLatin1Char(')'));
            ASSERT_TRUE(inserted.ok()) << inserted.error->description.toStdString();
        }
    }

    // Server engines always open their existing data source; only SQLite with create set makes the
    // file.
    DbStatus open(TableDatabase &db, bool create = false) const
    {
        OpenOptions options;
        options.connect = campaign.DatabaseType;
        if (GetParam() == Engine::Sqlite && create)
            return db.Create(campaign.DatabaseFile, options);
        return db.Open(campaign.DatabaseFile, options);
    }

    bool apply(ListMaintenance &maintenance)
    {
        QStringList errors;
        const bool stored = maintenance.Apply(&errors);
        EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        return stored;
    }

    // The rows, one a line, their columns joined by "|"; read past the list code, dates as days.
    std::string rows()
    {
        TableDatabase db;
        // Failures come back as marker text instead of test failures, so the string comparison
        // shows what went wrong.
        if (open(db))
            return "(no database)";
        Recordset recordset;
        if (db.OpenRecordset(QStringLiteral("SELECT EmailAddress, FirstName, FollowUpStatus, NextMailingDate, [Member No] "
                                            "FROM [Address List] ORDER BY ID"),
                             recordset, true))
            return "(no rows)";
        QStringList result;
        for (; !recordset.IsEOF(); (void)recordset.MoveNext()) {
            QStringList values;
            for (int i = 0; i < recordset.FieldCount(); ++i) {
                const QVariant value = recordset.Value(i).value;
                // Date-time values are cut to their ISO day, so any time part the engine stores
                // does not affect the comparison.
                values << (value.typeId() == QMetaType::QDateTime ? value.toDate().toString(Qt::ISODate) : value.toString());
            }
            result << values.join(QLatin1Char('|'));
        }
        return result.join(QLatin1Char('\n')).toStdString();
    }

    FollowUpList campaign;
};

TEST_P(ServerListMaintenanceTest, SubscribeRemoveConfirmAndFormsChangeTheServerList)
{
    ListMaintenance maintenance;
    maintenance.today = [] { return QDate(2026, 12, 13); };
    // Already listed in other case: no row is added, and the seed row keeps its original address
    // and its first name "Old".
    maintenance.AddSubscriber(campaign, u("known@example.com"), u("Again"));
    maintenance.AddSubscriber(campaign, u("fresh@example.com"), u("Fresh"));
    // Deletes the second seed row.
    maintenance.AddRemoval(campaign, u("GONE@example.com"));
    // Sets the third seed row's progress to 0 and its next date to the fixed today.
    maintenance.AddConfirmation(campaign, u("NEW@example.com"));
    ASSERT_TRUE(apply(maintenance));
    EXPECT_EQ(maintenance.OutcomeOf(campaign, u("known@example.com")), ListMaintenance::Subscribe::AlreadyListed);
    EXPECT_EQ(maintenance.OutcomeOf(campaign, u("fresh@example.com")), ListMaintenance::Subscribe::Added);
    // The added row comes last, with empty progress, date and member number.
    EXPECT_EQ(rows(), s("Known@Example.com|Old|2||M1\nnew@example.com|Old|0|2026-12-13|M3\nfresh@example.com|Fresh|||"));

    // Forms whose records are the same by another column: one updated, one replaced.
    campaign.HandleDuplicateField = QStringLiteral("Member No");
    ListMaintenance forms;
    // Matches the first row by "Member No", so that row is updated in place with the new address
    // and first name while its progress stays 2.
    forms.AddFormRecord(campaign, u("moved@example.com"), {{u("Member No"), u("M1")}, {u("FirstName"), u("Moved")}}, 3);
    // The field name given in lower case still matches "Member No"; the matching row is removed
    // and a new row with that number is added at the end, without progress or date.
    forms.AddFormRecord(campaign, u("again@example.com"), {{u("member no"), u("M3")}, {u("FirstName"), u("Anew")}}, 2);
    ASSERT_TRUE(apply(forms));
    // The updated record counts as already listed.
    EXPECT_EQ(forms.OutcomeOf(campaign, u("moved@example.com")), ListMaintenance::Subscribe::AlreadyListed);
    EXPECT_EQ(rows(), s("moved@example.com|Moved|2||M1\nfresh@example.com|Fresh|||\nagain@example.com|Anew|||M3"));
}

// One instance per engine that ListEngines returns, each named by ListEngineName.
INSTANTIATE_TEST_SUITE_P(Engines, ServerListMaintenanceTest, ::testing::ValuesIn(ListEngines()), ListEngineName);

} // namespace
