// Reads every field of every row of a PostgreSQL list through KSTDataSource (ODBC, keyset
// record set) and sets the time beside psql copying the same rows to CSV, measured in the
// same run, with the peak resident memory at a tenth of the rows and at all of them.
//
//     bench_odbc [rows]      (default 1000000; starts its own PostgreSQL on loopback)

#include "lists/KSTDataSource.h"
#include "lists/KSTField.h"
#include "tabledb/TableDatabase.h"

#include "DatabaseServers.h"

#include "BenchClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

namespace {

using namespace bench;

QStringList psqlArguments(const QString &command)
{
    const int port = DatabaseServers::instance().port(ServerKind::PostgreSql);
    // -X skips the user's psqlrc file. ON_ERROR_STOP=1 makes psql stop at the first error with a
    // non-zero exit code, which the check in psql() relies on.
    return {QStringLiteral("host=127.0.0.1 port=%1 dbname=appdb user=app").arg(port), QStringLiteral("-qX"),
            QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"), command};
}

// discardOutput is only a flag: any value other than NotOpen sends psql's standard output to the
// null device. The password is passed through PGPASSWORD.
bool psql(const QString &command, QIODevice::OpenMode discardOutput = QIODevice::NotOpen)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), QStringLiteral("secret"));
    process.setProcessEnvironment(environment);
    if (discardOutput != QIODevice::NotOpen)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("psql"), psqlArguments(command));
    // Waits with no time limit; on failure psql's error output is printed.
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "psql failed: %s\n", process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// CPU seconds this process has used: beside the walk's time, what is left is the wait
// for the server.
double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Adds user and system time, seconds plus microseconds. For example, 1 s + 250000 µs user and
    // 0 s + 500000 µs system gives 1.75.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Every field of every row; returns the rows read. opening: the seconds OpenDtb took
// (reading the list's keys).
qint64 walk(qint64 limit, double *opening = nullptr)
{
    // The clock starts before the data source is built, so the opening time covers construction as
    // well as OpenDtb.
    const auto start = Clock::now();
    KSTDataSource list;
    list.Location = DatabaseServers::dataSource(ServerKind::PostgreSql);
    list.Table = QStringLiteral("[Big List]");
    list.DatabaseType = DatabaseServers::connectText(ServerKind::PostgreSql);
    if (!list.OpenDtb(QString())) {
        std::fprintf(stderr, "the list did not open\n");
        return 0;
    }
    if (opening)
        *opening = secondsSince(start);
    qint64 rows = 0;
    qint64 characters = 0;
    // Stops at the end of the record set or after limit rows. rows counts only the rows whose
    // fields were read.
    for (list.MoveFirst(); !list.Eof() && rows < limit; list.MoveNext(), ++rows) {
        KSTFieldCollection &fields = list.Fields();
        for (int i = 0; i < fields.Count(); ++i)
            characters += fields.item(i)->Text().size();
    }
    list.CloseDatabase();
    return characters > 0 ? rows : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    QTemporaryDir home;
    qputenv("ORBELLE_HOME", home.path().toLocal8Bit());

    QString error;
    if (!DatabaseServers::instance().reset(ServerKind::PostgreSql, &error)) {
        std::fprintf(stderr, "PostgreSQL did not start: %s\n", qPrintable(error));
        return 1;
    }
    {
        TableDatabase db;
        OpenOptions options;
        options.connect = DatabaseServers::connectText(ServerKind::PostgreSql);
        // A true result from Open or CreateTable is treated as failure and ends the run with 1.
        if (db.Open(DatabaseServers::dataSource(ServerKind::PostgreSql), options))
            return 1;
        TableDef table{QStringLiteral("Big List"), {}, {}};
        table.fields << MakeAutoIncrementField(QStringLiteral("ID")) << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 80)
                     << MakeField(QStringLiteral("FirstName"), FieldType::Text, 40)
                     << MakeField(QStringLiteral("City"), FieldType::Text, 40) << MakeField(QStringLiteral("Age"), FieldType::Integer)
                     << MakeField(QStringLiteral("Joined"), FieldType::Date);
        if (db.CreateTable(table))
            return 1;
    }
    const QString csv = home.filePath(QStringLiteral("rows.csv"));
    {
        QFile file(csv);
        file.open(QIODevice::WriteOnly);
        for (qint64 i = 0; i < rows; ++i)
            file.write(QStringLiteral("user%1@example%2.com,Name%1,City%3,%4,2004-01-15 10:00:00\n")
                           .arg(i).arg(i % 97).arg(i % 500).arg(i % 90).toUtf8());
    }
    // \copy is run by psql itself, so the file is read on the client side.
    if (!psql(QStringLiteral("\\copy \"Big List\" (\"EmailAddress\", \"FirstName\", \"City\", \"Age\", \"Joined\") FROM '%1' CSV").arg(csv)))
        return 1;

    auto start = Clock::now();
    // The floor's result is not checked: a failed export would still produce a time.
    psql(QStringLiteral("\\copy (SELECT * FROM \"Big List\" ORDER BY \"ID\") TO STDOUT CSV"), QIODevice::WriteOnly);
    const double floor = secondsSince(start);

    // The peak is reset before each walk, so the tenth walk's peak does not carry into the full
    // walk's figure.
    resetPeak();
    walk(rows / 10);
    const qint64 tenthPeak = peakKilobytes();
    resetPeak();
    start = Clock::now();
    const double processorBefore = processorSeconds();
    double opening = 0;
    const qint64 read = walk(rows, &opening);
    const double seconds = secondsSince(start);
    // The difference between this and the wall time is time spent outside this process's own work.
    const double processor = processorSeconds() - processorBefore;
    const qint64 fullPeak = peakKilobytes();

    std::printf("rows: %lld read through KSTDataSource\n", static_cast<long long>(read));
    std::printf("psql \\copy to CSV (floor): %.3f s\n", floor);
    std::printf("KSTDataSource walk, every field: %.3f s  ratio %.2f (target at most 2)\n", seconds, seconds / floor);
    std::printf("of which this process's own work: %.3f s of processor time; opening (the keys): %.3f s\n", processor,
                opening);
    std::printf("peak resident: %lld KB at a tenth of the rows, %lld KB at all of them\n",
                static_cast<long long>(tenthPeak), static_cast<long long>(fullPeak));
    printResult(seconds, floor, fullPeak);
    DatabaseServers::instance().stopAll();
    // Exits 0 only if the full walk read every row that was loaded.
    return read == rows ? 0 : 1;
}
