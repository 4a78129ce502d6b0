// Opens an address list of a million rows through KSTDataSource as the delivery engine
// does, and sets each figure beside a floor measured in the same run:
// - a query on the indexed address column, to its first row, against the same SELECT run
//   straight on SQLite, and against opening the whole list (which reads every key);
// - the whole list streamed as CSV (as "orbelle list" writes it), against the sqlite3
//   shell exporting the same rows, with the peak resident memory of streaming a tenth of
//   the rows and all of them: the stream holds keys and one page of rows, so the two
//   peaks should be close.
//
//     bench_lists [rows]      (default 1000000; the CSV floor needs the sqlite3 shell)

#include "lists/KSTDataSource.h"
#include "lists/ListExport.h"
#include "lists/QueryText.h"
#include "tabledb/TableDatabase.h"

#include "BenchClock.h"
#include "BenchLists.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <chrono>
#include <cstdio>

namespace {

using namespace bench;

QString address(qint64 n)
{
    return QStringLiteral("user%1@example%2.com").arg(n).arg(n % 97);
}

bool makeList(const QString &path, const QString &table, qint64 rows)
{
    TableDef def{table, {}, {}};
    def.fields << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 80)
               << MakeField(QStringLiteral("FirstName"), FieldType::Text, 40)
               << MakeField(QStringLiteral("City"), FieldType::Text, 40)
               << MakeField(QStringLiteral("NextMailingDate"), FieldType::Date)
               << MakeField(QStringLiteral("FollowUpStatus"), FieldType::Single);
    def.indexes << IndexDef{QStringLiteral("EmailAddress"), {QStringLiteral("EmailAddress")}, false, false, false, true};
    return MakeList(path, def,
                    {QStringLiteral("EmailAddress"), QStringLiteral("FirstName"), QStringLiteral("City"), QStringLiteral("NextMailingDate"),
                     QStringLiteral("FollowUpStatus")},
                    rows, [](qint64 n) -> QVariantList {
                        return {address(n), QStringLiteral("Name%1").arg(n % 1000), QStringLiteral("City%1").arg(n % 50),
                                QStringLiteral("2005-03-07 00:00:00"), int(n % 5)};
                    });
}

// Writes nowhere, counting bytes.
class NullDevice : public QIODevice
{
public:
    NullDevice() { open(QIODevice::WriteOnly); }
    qint64 written = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override
    {
        written += length;
        return length;
    }
};

struct Stream {
    double seconds = 0;
    qint64 rows = 0;
    qint64 peak = 0;
};

Stream streamList(const QString &path, const QString &table)
{
    KSTDataSource list;
    list.Location = path;
    list.Table = table;
    resetPeak();
    const auto start = Clock::now();
    Stream result;
    if (!list.OpenDtb(QString(), QStringLiteral("EmailAddress")))
        return result;
    NullDevice out;
    result.rows = WriteListCsv(list, out);
    result.seconds = secondsSince(start);
    result.peak = peakKilobytes();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("Big.mdb"));
    const QString tenth = dir.filePath(QStringLiteral("Tenth.mdb"));
    const QString table = QStringLiteral("Address List");
    std::printf("building lists of %lld and %lld rows...\n", rows, rows / 10);
    if (!makeList(big, table, rows) || !makeList(tenth, table, rows / 10)) {
        std::fprintf(stderr, "could not build the lists\n");
        return 1;
    }

    // A query on the address, to its first row.
    const QString wanted = address(rows / 2);
    KSTDataSource list;
    list.Location = big;
    list.Table = table;
    auto start = Clock::now();
    const bool opened = list.OpenQuery(QStringLiteral("|nonex|\u00b1EmailAddress\u00b1=\u00b1") + wanted + QStringLiteral("\u00b1\u00b2"),
                                       QString());
    list.MoveFirst();
    const QString found = list.Fields().item(QStringLiteral("EmailAddress"))->Text();
    const double query = secondsSince(start);
    list.CloseDatabase();
    if (!opened || found != wanted) {
        std::fprintf(stderr, "the query did not find %s\n", qPrintable(wanted));
        return 1;
    }

    double direct = 0;
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("floor"));
        raw.setDatabaseName(big);
        raw.open();
        start = Clock::now();
        QSqlQuery select(raw);
        select.prepare(QStringLiteral("SELECT * FROM \"Address List\" WHERE EmailAddress = ? COLLATE NOCASE"));
        select.bindValue(0, wanted);
        select.exec();
        select.next();
        direct = secondsSince(start);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("floor"));

    KSTDataSource whole;
    whole.Location = big;
    whole.Table = table;
    start = Clock::now();
    whole.OpenDtb(QString());
    whole.MoveFirst();
    whole.Fields();
    const double wholeOpen = secondsSince(start);
    whole.CloseDatabase();

    std::printf("query on the address to its first row: %.4f s; SQLite alone %.4f s (ratio %.1f); "
                "opening the whole list %.4f s (%.0f times the query)\n",
                query, direct, direct > 0 ? query / direct : 0.0, wholeOpen, query > 0 ? wholeOpen / query : 0.0);

    // The whole list as CSV.
    const Stream small = streamList(tenth, table);
    const Stream all = streamList(big, table);
    std::printf("CSV, sorted by address: %lld rows in %.2f s, peak %lld kB; %lld rows: peak %lld kB (ratio %.2f)\n",
                all.rows, all.seconds, all.peak, small.rows, small.peak, small.peak > 0 ? double(all.peak) / small.peak : 0.0);

    QProcess shell;
    shell.setStandardOutputFile(QProcess::nullDevice());
    start = Clock::now();
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-csv"), QStringLiteral("-header"), big,
                                            QStringLiteral("SELECT * FROM \"Address List\" ORDER BY EmailAddress COLLATE NOCASE")});
    if (shell.waitForStarted() && shell.waitForFinished(-1) && shell.exitCode() == 0) {
        const double floor = secondsSince(start);
        std::printf("sqlite3 -csv, same rows and order: %.2f s; ratio %.2f\n", floor, all.seconds / floor);
    } else {
        std::printf("sqlite3 shell not found: no CSV floor\n");
    }
    return 0;
}
