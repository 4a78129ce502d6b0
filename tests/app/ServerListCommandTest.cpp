/*
 * Runs two `orbelle list` processes at the same moment against one PostgreSQL table and checks
 * that both finish cleanly and print identical, complete output. The test first resets the server
 * and fills a 500-row table inside one transaction. It then saves a campaign that points at that
 * table through the configuration classes. Only after that does it start both program runs, and it
 * starts the second before waiting on either.
 */
#include "config/CampaignStore.h"
#include "config/ConfigDatabase.h"
#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "tabledb/TableDatabase.h"

#include "DatabaseServers.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QProcess>

namespace {

// Several people share a list on a database server: two `orbelle list` runs over the
// same PostgreSQL list at once both read all of it.
TEST(ServerListCommand, TwoRunsOverOnePostgreSqlListAtOnce)
{
    QString error;
    // Failure messages from `reset` and the assertions are written into `error` and shown if the
    // assertion fails.
    ASSERT_TRUE(DatabaseServers::instance().reset(ServerKind::PostgreSql, &error)) << error.toStdString();
    TempHome home;
    ScriptedPrompts prompts;

    const QString connect = DatabaseServers::connectText(ServerKind::PostgreSql);
    {
        TableDatabase db;
        OpenOptions options;
        options.connect = connect;
        // `Open`, `CreateTable`, `BeginTrans` and `CommitTrans` report success as a false value,
        // which is why they sit under ASSERT_FALSE.
        ASSERT_FALSE(db.Open(DatabaseServers::dataSource(ServerKind::PostgreSql), options));
        TableDef table{QStringLiteral("Shared List"), {}, {}};
        table.fields << MakeAutoIncrementField(QStringLiteral("ID"))
                     << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 60)
                     << MakeField(QStringLiteral("FirstName"), FieldType::Text, 30);
        ASSERT_FALSE(db.CreateTable(table));
        // All 500 inserts share one transaction, so the programs find either no rows or every row.
        ASSERT_FALSE(db.BeginTrans());
        for (int i = 0; i < 500; ++i)
            ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO [Shared List] (EmailAddress, FirstName) VALUES ('r%1@x.org', 'N%1')")
                                       .arg(i, 4, 10, QLatin1Char('0')))
                            .ok());
        ASSERT_FALSE(db.CommitTrans());
    }

    // Loading the configuration before the campaign is created makes `SaveToAccess` write into the
    // configuration database of this data folder.
    CampaignCollection campaigns;
    CampaignConfiguration configuration(campaigns);
    LoadConfiguration(configuration);
    auto campaign = FollowUpList::NewCampaign(QStringLiteral("Shared"));
    campaign->DatabaseFile = DatabaseServers::dataSource(ServerKind::PostgreSql);
    campaign->DatabaseTable = QStringLiteral("[Shared List]");
    campaign->DatabaseType = connect;
    campaign->FollowUpAddress = QStringLiteral("EmailAddress");
    campaign->DatabaseTableList = {QStringLiteral("ID"), QStringLiteral("EmailAddress"), QStringLiteral("FirstName")};
    ASSERT_TRUE(campaign->SaveToAccess());
    // Empties the process-wide account list that the load above filled, so it does not carry over
    // into later tests.
    AllEmailAccounts().Clear();

    QProcess first, second;
    // Both processes are started before either one is waited on, so their reads of the shared list
    // overlap.
    for (QProcess *run : {&first, &second}) {
        run->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        run->start(QStringLiteral(ORBELLE_BINARY), {QStringLiteral("list"), QStringLiteral("Shared")});
    }
    for (QProcess *run : {&first, &second}) {
        ASSERT_TRUE(run->waitForFinished(60000));
        EXPECT_EQ(run->exitCode(), 0) << run->readAllStandardError().toStdString();
    }
    const QList<QByteArray> lines = first.readAllStandardOutput().split('\n');
    // The expected count is 502: one header line, one line for each of the 500 rows, and the empty
    // piece that `split` leaves after the final newline.
    EXPECT_EQ(lines.size(), 1 + 500 + 1) << "header, every row, and the last line end";
    EXPECT_TRUE(lines.first().contains("EmailAddress"));
    // The second run must print exactly the bytes the first one printed. Rejoining the split lines
    // rebuilds the first run's output.
    EXPECT_EQ(second.readAllStandardOutput(), lines.join('\n'));
}

} // namespace
