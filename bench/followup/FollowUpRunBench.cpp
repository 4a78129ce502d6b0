// One follow-up run over a list whose every record is due for message 1, sent through the
// reference service on loopback, and its time beside a floor measured in the same run:
// the sqlite3 shell selecting the due records to CSV and updating their progress and next
// date in one transaction. Prints the ratio and the peak resident memory.
//
//     bench_followup [rows]      (default 100000; needs sqlite3 on PATH)

#include "config/CampaignStore.h"
#include "config/Configuration.h"
#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "config/FollowUpMail.h"
#include "config/KSTEmailAccount.h"
#include "core/Settings.h"
#include "inbox/frmOrbelle.h"
#include "tabledb/TableDatabase.h"

#include "BenchClock.h"
#include "BenchLists.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

using namespace bench;

// The table name the campaign points at; the floor's script and the final count spell the same
// name literally, so all three must change together.
const QString kTable = QStringLiteral("Address List");
// The day the run's clock reports, so the run decides which records are due on the same day as the
// floor's `due` condition; the literal day written in that condition must match it.
const QDate kToday(2026, 12, 14);

// Only the three text columns are filled, so FollowUpStatus and NextMailingDate stay NULL in every
// row. That is what makes every record due for message 1, and the floor's `due` condition accepts
// NULL for the same reason.
bool makeList(const QString &path, qint64 rows)
{
    TableDef def{kTable, {}, {}};
    def.fields << MakeAutoIncrementField(QStringLiteral("ID")) << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 80)
               << MakeField(QStringLiteral("FirstName"), FieldType::Text, 40) << MakeField(QStringLiteral("City"), FieldType::Text, 40)
               << MakeField(QStringLiteral("FollowUpStatus"), FieldType::Long)
               << MakeField(QStringLiteral("NextMailingDate"), FieldType::Date);
    return MakeList(path, def, {QStringLiteral("EmailAddress"), QStringLiteral("FirstName"), QStringLiteral("City")}, rows,
                    [](qint64 n) -> QVariantList {
                        return {QStringLiteral("user%1@example%2.com").arg(n).arg(n % 97), QStringLiteral("Name%1").arg(n % 1000),
                                QStringLiteral("City%1").arg(n % 50)};
                    });
}

// Starts the tool, gives it any input and waits with no time limit. Returns true only on a normal
// exit with code 0.
bool runTool(QProcess &process, const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    process.start(program, arguments);
    // Closing the write channel after the input tells a tool reading standard input, such as the
    // sqlite3 shell given a script, that the script has ended.
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The reference service on a free loopback port, delivering into its own outbox.
bool startService(QProcess &service, const QString &data, QString *endpoint)
{
    QProcess add;
    // Registers the account in the service's data directory before the service starts, with the
    // password given on standard input, so the service knows the login the program will use.
    if (!runTool(add, QStringLiteral(SKYVERND_PATH),
                 {QStringLiteral("--data"), data, QStringLiteral("account"), QStringLiteral("add"), QStringLiteral("demo"),
                  QStringLiteral("--email"), QStringLiteral("Demo Shop <demo@example.org>")},
                 "s3cret\n"))
        return false;
    // Port 0 on both listeners lets the system choose free ports, so the protocol port is learned
    // from the service's output.
    service.start(QStringLiteral(SKYVERND_PATH), {QStringLiteral("--data"), data, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                                 QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")});
    // The "(protocol)" suffix picks the protocol listener's line and not the HTTP one; the capture
    // is the host and port.
    static const QRegularExpression ready(QStringLiteral("listening on (127\\.0\\.0\\.1:\\d+) \\(protocol\\)"));
    QByteArray seen;
    // At most 100 waits of 200 ms, about 20 seconds, ending early if the service exits. Output is
    // collected in `seen` because the line may arrive split across reads.
    for (int waited = 0; waited < 100 && service.state() != QProcess::NotRunning; ++waited) {
        service.waitForReadyRead(200);
        seen += service.readAllStandardOutput();
        const auto match = ready.match(QString::fromUtf8(seen));
        if (match.hasMatch()) {
            *endpoint = match.captured(1);
            return true;
        }
    }
    // Reached on timeout or when the service stopped without printing the line.
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100000;
    QTemporaryDir home;
    qputenv("ORBELLE_HOME", home.path().toLocal8Bit());
    QProcess service;
    QString endpoint;
    if (!startService(service, home.filePath(QStringLiteral("service")), &endpoint)) {
        std::fprintf(stderr, "skyvernd did not start\n");
        return 1;
    }

    CampaignCollection campaigns;
    CampaignConfiguration configuration(campaigns);
    LoadConfiguration(configuration);
    // The endpoint read from the service's output becomes the account's server, so the run sends
    // to this service.
    const auto account = AddServiceAccount(endpoint);

    const QString listFile = home.filePath(QStringLiteral("List.mdb"));
    auto campaign = FollowUpList::NewCampaign(QStringLiteral("Bench"));
    campaign->Package = kPackageFollowUp;
    campaign->DatabaseFile = listFile;
    campaign->DatabaseTable = kTable;
    campaign->DatabaseType.clear();
    campaign->FollowUpAddress = QStringLiteral("EmailAddress");
    // The run reads and advances these two columns, the same ones the floor updates and the final
    // check counts.
    campaign->FollowUpProgress = QStringLiteral("FollowUpStatus");
    campaign->NextFollowUp = QStringLiteral("NextMailingDate");
    campaign->SaveToAccess();
    campaigns.Add(campaign, CampaignKey(campaign->Identifier));
    // Two messages: the step-1 message gets 0 and the step-2 message gets 3 as Add's third
    // argument. The floor's update writes a next date three days on, mirroring the step-2 value.
    for (int position = 1; position <= 2; ++position) {
        auto message = campaign->Add(QStringLiteral("Step %1").arg(position), QString(), position == 1 ? 0 : 3,
                                     QStringLiteral("Step %1 for [FirstName]").arg(position));
        message->Position = position;
        message->MsgPlainText = QStringLiteral("Dear [FirstName] from [City], this is step %1.").arg(position);
        message->EmailAccount = account->ID;
        message->SaveToAccess();
    }
    std::printf("building a list of %lld rows, all due for message 1...\n", static_cast<long long>(rows));
    std::fflush(stdout);
    if (!makeList(listFile, rows)) {
        std::fprintf(stderr, "could not build the list\n");
        return 1;
    }

    // The floor, on a copy of the same list.
    const QString floorFile = home.filePath(QStringLiteral("Floor.mdb"));
    // The copy is taken before either measurement, so the floor and the run start from identical
    // rows.
    QFile::copy(listFile, floorFile);
    const QString due = QStringLiteral("(FollowUpStatus = 0 OR FollowUpStatus IS NULL) AND (NextMailingDate <= '2026-12-14' OR "
                                       "NextMailingDate IS NULL)");
    // CSV with headers goes to due.csv; then one transaction sets progress to 1 and the next date
    // three days on for the same rows.
    const QByteArray script = (QStringLiteral(".mode csv\n.headers on\n.output ") + home.filePath(QStringLiteral("due.csv"))
                               + QStringLiteral("\nSELECT * FROM \"Address List\" WHERE ") + due
                               + QStringLiteral(";\nBEGIN;\nUPDATE \"Address List\" SET FollowUpStatus = 1, NextMailingDate = "
                                                "'2026-12-17 00:00:00' WHERE ")
                               + due + QStringLiteral(";\nCOMMIT;\n"))
                                  .toUtf8();
    QProcess sqlite;
    // The timing includes the shell's start.
    auto start = Clock::now();
    if (!runTool(sqlite, QStringLiteral("sqlite3"), {floorFile}, script)) {
        std::fprintf(stderr, "sqlite3 failed: %s\n", sqlite.readAllStandardError().constData());
        return 1;
    }
    const double floor = secondsSince(start);

    // Reset before the run object is built, so the peak covers the run and not the list building
    // or the floor.
    resetPeak();
    frmOrbelle run;
    FollowUpIntervals fast;
    // With every interval zero, the measured time is work, not waiting between steps.
    fast.campaignStepMs = fast.messageStepMs = fast.deliverMs = fast.logoutMs = 0;
    run.SetIntervals(fast);
    run.SetClock([] { return QDateTime(kToday, QTime(9, 0)); });
    run.SetFollowUpDefinitions(campaigns);
    QEventLoop loop;
    // Queued, so a processEnded emitted during StartProcess, before exec starts, still quits the
    // loop instead of calling quit on a loop not yet running.
    QObject::connect(&run, &AutomaticProcess::processEnded, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    start = Clock::now();
    // With BENCH_TRACE set, each line the run prints goes to stderr with the seconds elapsed since
    // the start.
    if (qEnvironmentVariableIsSet("BENCH_TRACE"))
        QObject::connect(&run, &AutomaticProcess::printSignal, [&start](const QString &text) {
            std::fprintf(stderr, "%8.3f %s\n", secondsSince(start), qPrintable(text));
        });
    run.StartProcess();
    loop.exec();
    const double seconds = secondsSince(start);
    const qint64 peak = peakKilobytes();

    // The service is stopped before the list is opened to count the advanced records.
    service.terminate();
    service.waitForFinished(10000);
    QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
    check.setDatabaseName(listFile);
    qint64 advanced = 0;
    if (check.open()) {
        QSqlQuery count(QStringLiteral("SELECT count(*) FROM \"Address List\" WHERE FollowUpStatus = 1"), check);
        if (count.next())
            advanced = count.value(0).toLongLong();
    }
    std::printf("records advanced to message 2: %lld of %lld%s\n", static_cast<long long>(advanced), static_cast<long long>(rows),
                run.HasFailed() ? " (the run reported a failure)" : "");
    std::printf("sqlite3 selecting the due records to CSV and advancing them (floor): %.3f s\n", floor);
    std::printf("follow-up run through the service: %.3f s  ratio %.2f (target at most 2.5)\n", seconds, seconds / floor);
    std::printf("peak resident during the run: %lld KB\n", static_cast<long long>(peak));
    printResult(seconds, floor, peak);
    // Exits with 0 only if every row reached status 1 and the run reported no failure.
    return advanced == rows && !run.HasFailed() ? 0 : 1;
}
