// Walks an address list through a record set (MoveFirst, then MoveNext to the end,
// reading every field of every row) and sets the time beside the sqlite3 shell exporting
// the same rows as CSV, measured in the same run. Prints the peak resident memory of a
// walk over a tenth of the rows and over all of them: the record set holds keys and one
// page of rows, so both should be about the same.
//
//     bench_tabledb [rows]      (default 1000000; needs the sqlite3 shell on the PATH)

#include "tabledb/Recordset.h"
#include "tabledb/TableDatabase.h"

#include "BenchClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace bench;

bool runShell(const QStringList &arguments, const QString &input, bool discardOutput)
{
    QProcess shell;
    if (discardOutput)
        shell.setStandardOutputFile(QProcess::nullDevice());
    shell.start(QStringLiteral("sqlite3"), arguments);
    if (!shell.waitForStarted()) {
        std::fprintf(stderr, "sqlite3 shell not found: install the sqlite3 package (scripts/setup)\n");
        return false;
    }
    if (!input.isEmpty())
        shell.write(input.toUtf8());
    shell.closeWriteChannel();
    shell.waitForFinished(-1);
    if (shell.exitCode() != 0) {
        std::fprintf(stderr, "sqlite3 failed: %s\n", shell.readAllStandardError().constData());
        return false;
    }
    return true;
}

struct Walk {
    double seconds = 0;
    qint64 rows = 0;
    qint64 values = 0;
    qint64 peakKilobytes = 0;
    qint64 keyBytes = 0;
    qint64 pageBytes = 0;
};

bool walk(TableDatabase &db, const QString &source, Walk &result)
{
    resetPeak();
    const Clock::time_point start = Clock::now();
    Recordset rows;
    if (DbStatus status = db.OpenRecordset(source, rows)) {
        std::fprintf(stderr, "open failed: %d %s\n", status->number, qPrintable(status->description));
        return false;
    }
    const int fields = rows.FieldCount();
    if (rows.RecordCount() > 0)
        (void)rows.MoveFirst();  // cannot fail on an open set with rows
    while (!rows.IsEOF()) {
        for (int i = 0; i < fields; ++i) {
            const DbResult<QVariant> value = rows.Value(i);
            if (!value.ok()) {
                std::fprintf(stderr, "read failed: %d %s\n", value.error->number, qPrintable(value.error->description));
                return false;
            }
            if (value.value.isValid())
                ++result.values;
        }
        ++result.rows;
        if (DbStatus status = rows.MoveNext()) {
            std::fprintf(stderr, "move failed: %d %s\n", status->number, qPrintable(status->description));
            return false;
        }
    }
    result.seconds = secondsSince(start);
    result.keyBytes = rows.KeyMemoryBytes();
    result.pageBytes = rows.PageMemoryBytes();
    result.peakKilobytes = statusKilobytes("VmHWM:");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 rowCount = argc > 1 ? std::max(10LL, std::atoll(argv[1])) : 1000000;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("list.mdb"));

    // The list as the program creates one, filled by the shell so that making the data
    // leaves no trace in this process's memory.
    {
        TableDatabase db;
        TableDef list{QStringLiteral("Address List"), {}, {}};
        list.fields << MakeAutoIncrementField(QStringLiteral("ID"))
                    << MakeField(QStringLiteral("EmailAddress"), FieldType::Text)
                    << MakeField(QStringLiteral("FirstName"), FieldType::Text, 50)
                    << MakeField(QStringLiteral("LastName"), FieldType::Text, 50)
                    << MakeField(QStringLiteral("City"), FieldType::Text, 50)
                    << MakeField(QStringLiteral("Joined"), FieldType::Date)
                    << MakeField(QStringLiteral("Active"), FieldType::Boolean)
                    << MakeField(QStringLiteral("FollowUpStatus"), FieldType::Single)
                    << MakeField(QStringLiteral("NextMailingDate"), FieldType::Date);
        if (db.Create(path) || db.CreateTable(list)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
            return 1;
        }
    }
    const Clock::time_point made = Clock::now();
    const QString fill = QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)\n"
        "INSERT INTO \"Address List\" (EmailAddress, FirstName, LastName, City, Joined, Active, FollowUpStatus, "
        "NextMailingDate)\n"
        "SELECT 'subscriber' || i || '@example.com', 'First' || (i % 997), 'Last' || (i % 1009), 'City' || (i % 101),\n"
        "  strftime('%Y-%m-%d %H:%M:%S', 1104537600 + i * 61, 'unixepoch'), i % 2, i % 5,\n"
        "  CASE WHEN i % 3 = 0 THEN NULL ELSE strftime('%Y-%m-%d 00:00:00', 1262304000 + (i % 400) * 86400, 'unixepoch') END\n"
        "FROM n;\n").arg(rowCount);
    if (!runShell({path}, fill, false))
        return 1;
    std::printf("rows: %lld (9 fields each), made in %.2f s\n", rowCount, secondsSince(made));

    TableDatabase db;
    if (DbStatus status = db.Open(path)) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(status->description));
        return 1;
    }
    const qint64 baseKilobytes = statusKilobytes("VmRSS:");

    // Best of two for both, so that a cold file cache does not decide.
    double floor = 1e9, walked = 1e9;
    Walk all;
    for (int round = 0; round < 2; ++round) {
        const Clock::time_point start = Clock::now();
        if (!runShell({QStringLiteral("-csv"), path, QStringLiteral("SELECT * FROM \"Address List\"")}, QString(), true))
            return 1;
        floor = std::min(floor, secondsSince(start));
        Walk pass;
        if (!walk(db, QStringLiteral("Address List"), pass))
            return 1;
        walked = std::min(walked, pass.seconds);
        all = pass;
    }
    Walk tenth;
    if (!walk(db, QStringLiteral("SELECT * FROM [Address List] WHERE [ID] <= %1").arg(rowCount / 10), tenth))
        return 1;
    if (all.rows != rowCount) {
        std::fprintf(stderr, "walked %lld rows of %lld\n", all.rows, rowCount);
        return 1;
    }

    std::printf("sqlite3 -csv export:   %.3f s\n", floor);
    std::printf("record set walk:       %.3f s (%.0f ns per row, %lld non-null values read)\n", walked,
                walked * 1e9 / double(rowCount), all.values);
    std::printf("ratio walk / export:   %.2f (target at most 2)\n", walked / floor);
    std::printf("resident before walks: %.1f MB\n", baseKilobytes / 1024.0);
    std::printf("peak resident memory:  %.1f MB walking %lld rows, %.1f MB walking %lld rows\n",
                tenth.peakKilobytes / 1024.0, tenth.rows, all.peakKilobytes / 1024.0, all.rows);
    std::printf("record set holds:      %lld bytes of keys, %lld bytes of fetched rows\n", all.keyBytes, all.pageBytes);
    printResult(walked, floor, all.peakKilobytes);
    return 0;
}
