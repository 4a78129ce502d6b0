// Removes duplicate addresses from a list where one row in ten repeats an earlier
// address in other letter case, as the clean-up does (every row read, the later rows of
// an address deleted by key in one transaction), beside the floor measured in the same
// run: the sqlite3 shell deleting the same rows from a copy of the list with one
//     DELETE ... WHERE rowid NOT IN (SELECT MIN(rowid) ... GROUP BY lower(address))
// The peak resident memory of cleaning a tenth of the rows and all of them shows that
// the pass holds no more than the addresses it has seen.
//
//     bench_cleanup [rows]      (default 1000000; the floor needs the sqlite3 shell)

#include "BenchClock.h"
#include "BenchLists.h"

#include "core/Prompts.h"
#include "lists/ListCleanup.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using namespace bench;

const QString kTable = QStringLiteral("Address List");

// Row n's address: one row in ten repeats the address of an earlier row with some
// letters in upper case.
QString addressOf(qint64 n)
{
    if (n % 10 == 9) {
        QString earlier = addressOf(n / 2);
        for (qsizetype i = 0; i < earlier.size(); i += 3)
            earlier[i] = earlier[i].toUpper();
        return earlier;
    }
    return QStringLiteral("user%1@example%2.com").arg(n).arg(n % 97);
}

bool makeList(const QString &path, qint64 rows)
{
    TableDef table{kTable, {}, {}};
    table.fields << MakeAutoIncrementField(QStringLiteral("ID")) << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 80)
                 << MakeField(QStringLiteral("FirstName"), FieldType::Text, 40) << MakeField(QStringLiteral("City"), FieldType::Text, 40);
    return MakeList(path, table, {QStringLiteral("EmailAddress"), QStringLiteral("FirstName"), QStringLiteral("City")}, rows,
                    [](qint64 n) {
                        return QVariantList{addressOf(n), QStringLiteral("Name%1").arg(n % 5000),
                                            QStringLiteral("City%1").arg((n * 7919) % 1000)};
                    });
}

qint64 rowCount(const QString &path)
{
    qint64 count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_count"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT COUNT(*) FROM \"") + kTable + QLatin1Char('"')) && query.next())
                count = query.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_count"));
    return count;
}

// Seconds the sqlite3 shell takes for the statement, less its start.
double shellSeconds(const QString &path)
{
    const auto run = [&path](const QByteArray &script) {
        QProcess shell;
        const auto start = Clock::now();
        shell.start(QStringLiteral("sqlite3"), {path});
        shell.write(script);
        shell.closeWriteChannel();
        shell.waitForFinished(-1);
        return secondsSince(start);
    };
    const QByteArray statement = "DELETE FROM \"Address List\" WHERE rowid NOT IN "
                                 "(SELECT MIN(rowid) FROM \"Address List\" GROUP BY lower(EmailAddress));\n";
    return qMax(1e-9, run(statement) - run(QByteArray("SELECT 1;\n")));
}

struct Run {
    double seconds = 0;
    qint64 deleted = 0;
    qint64 left = 0;
    qint64 peakKb = 0;
};

Run cleanUp(const QString &path)
{
    CleanupList list;
    list.file = path;
    list.table = kTable;
    list.addressField = QStringLiteral("EmailAddress");
    list.campaignName = QStringLiteral("Bench");
    CleanupOptions options;
    options.duplicateFields = {QStringLiteral("EmailAddress")};
    resetPeak();
    Run run;
    const auto start = Clock::now();
    const CleanupCounts counts = CleanUpList(list, options);
    run.seconds = secondsSince(start);
    run.peakKb = peakKilobytes();
    run.deleted = counts.error.isEmpty() ? counts.duplicates : -1;
    run.left = rowCount(path);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    QTemporaryDir dir;
    qputenv("ORBELLE_HOME", dir.path().toUtf8());
    UnattendedPrompts prompts;
    SetPrompts(&prompts);

    const QString small = dir.filePath(QStringLiteral("Small.mdb"));
    const QString large = dir.filePath(QStringLiteral("Large.mdb"));
    const QString floor = dir.filePath(QStringLiteral("Floor.mdb"));
    if (!makeList(small, qMax<qint64>(10, rows / 10)) || !makeList(large, rows) || !QFile::copy(large, floor)) {
        std::fprintf(stderr, "could not build the lists\n");
        return 1;
    }
    const Run tenth = cleanUp(small);
    const Run all = cleanUp(large);
    const double floorSeconds = shellSeconds(floor);
    const qint64 floorLeft = rowCount(floor);

    std::printf("rows %lld, duplicates deleted %lld, rows left %lld (sqlite3 left %lld)\n", static_cast<long long>(rows),
                static_cast<long long>(all.deleted), static_cast<long long>(all.left), static_cast<long long>(floorLeft));
    std::printf("duplicates by address: %.2f s, sqlite3 DELETE ... GROUP BY lower() %.2f s, ratio %.2f\n", all.seconds, floorSeconds,
                all.seconds / floorSeconds);
    std::printf("peak resident memory: %lld kB for %lld rows, %lld kB for %lld rows\n", static_cast<long long>(tenth.peakKb),
                static_cast<long long>(qMax<qint64>(10, rows / 10)), static_cast<long long>(all.peakKb), static_cast<long long>(rows));
    SetPrompts(nullptr);
    return all.left == floorLeft && all.deleted >= 0 ? 0 : 1;
}
