// Imports a CSV file of five fields, some of them non-ASCII, into a new address list as
// "orbelle import" does, and sets the figure beside the sqlite3 shell's .import of the
// same file into a table of the same columns, measured in the same run. The peak
// resident memory of importing a tenth of the rows and all of them shows that the
// import streams: the two peaks should be close.
//
//     bench_import [rows]      (default 1000000; the floor needs the sqlite3 shell)

#include "core/CsvFormat.h"
#include "lists/ListImport.h"
#include "tabledb/TableDatabase.h"

#include "BenchClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using namespace bench;

// The first names include an apostrophe and non-ASCII letters, used in turn by n % 6.
const QStringList kFirstNames = {QStringLiteral("Ann"), QStringLiteral("O'Brien"), QString::fromUtf8("Zoë"),
                                 QString::fromUtf8("Пётр"), QStringLiteral("Jean-Luc"), QString::fromUtf8("Søren")};
// The cities include one with a semicolon and ones with non-ASCII letters, used in turn by n % 5.
const QStringList kCities = {QStringLiteral("London"), QString::fromUtf8("München"), QStringLiteral("Paris; Centre"),
                             QString::fromUtf8("Kraków"), QStringLiteral("Oslo")};

// Writes a header record, then one record per row. Records build up in `block`, which is written
// and cleared each time it passes 1 << 20 bytes (1048576), so the whole file is never held in
// memory.
bool writeFile(const QString &path, qint64 rows)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block = CsvRecord({QStringLiteral("EmailAddress"), QStringLiteral("FirstName"), QStringLiteral("LastName"),
                                  QStringLiteral("City"), QStringLiteral("Phone")});
    for (qint64 n = 0; n < rows; ++n) {
        block += CsvRecord({QStringLiteral("customer%1@example%2.com").arg(n).arg(n % 97), kFirstNames[n % kFirstNames.size()],
                            QStringLiteral("Name%1").arg(n % 5000), kCities[n % kCities.size()],
                            QStringLiteral("+44 20 %1").arg(n % 10000000, 8, 10, QLatin1Char('0'))});
        if (block.size() > (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    file.write(block);
    return true;
}

// Shared by importInto and shellImport, so both tables declare the same five columns in the same
// order.
const char *kColumns[] = {"EmailAddress", "FirstName", "LastName", "City", "Phone"};

// `added` is -1 when the import reports failure and stays 0 when the list could not be set up.
struct Outcome {
    double seconds = 0;
    qint64 added = 0;
    qint64 peakKb = 0;
};

// Creates a new list whose table has the five CSV columns as text plus NextMailingDate and
// FollowUpStatus. It then imports the file and returns the time, the rows added and the peak.
Outcome importInto(const QString &listPath, const QString &csvPath)
{
    Outcome outcome;
    TableDatabase db;
    if (db.Create(listPath))
        return outcome;
    TableDef table{QStringLiteral("Address List"), {}, {}};
    for (const char *column : kColumns)
        table.fields << MakeField(QLatin1String(column), FieldType::Text);
    table.fields << MakeField(QStringLiteral("NextMailingDate"), FieldType::Date)
                 << MakeField(QStringLiteral("FollowUpStatus"), FieldType::Single);
    if (db.CreateTable(table))
        return outcome;
    QFile file(csvPath);
    if (!file.open(QIODevice::ReadOnly))
        return outcome;
    // Reset after the table and file are ready, so the peak covers only ImportCsv.
    resetPeak();
    const auto start = Clock::now();
    CsvImportOptions options;
    options.addressField = QStringLiteral("EmailAddress");
    const ImportReport report = ImportCsv(file, db, table.name, options);
    outcome.seconds = secondsSince(start);
    outcome.peakKb = peakKilobytes();
    outcome.added = report.ok ? report.added : -1;
    if (!report.ok)
        std::fprintf(stderr, "import failed: %s\n", qPrintable(report.error));
    return outcome;
}

// The sqlite3 shell's .import into a table of the same declared columns; seconds, or -1.
double shellImport(const QString &dbPath, const QString &csvPath)
{
    QStringList columns;
    for (const char *column : kColumns)
        columns << QStringLiteral("\"%1\" VARCHAR(255)").arg(QLatin1String(column));
    QProcess shell;
    const auto start = Clock::now();
    // The shell runs each argument after the database path as a command in order: first the CREATE
    // TABLE, then .import, whose --skip 1 drops the header record. The timing includes the shell's
    // start.
    shell.start(QStringLiteral("sqlite3"),
                {dbPath,
                 QStringLiteral("CREATE TABLE \"Address List\" (%1, NextMailingDate DATETIME, FollowUpStatus SINGLE)")
                     .arg(columns.join(QStringLiteral(", "))),
                 QStringLiteral(".import --csv --skip 1 %1 \"Address List\"").arg(csvPath)});
    // A failed or nonzero exit prints the shell's stderr and gives -1.
    if (!shell.waitForFinished(-1) || shell.exitCode() != 0) {
        std::fprintf(stderr, "%s", shell.readAllStandardError().constData());
        return -1;
    }
    return secondsSince(start);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.csv")), small = dir.filePath(QStringLiteral("small.csv"));
    std::printf("writing CSV files of %lld and %lld rows...\n", rows, rows / 10);
    if (!writeFile(big, rows) || !writeFile(small, rows / 10)) {
        std::fprintf(stderr, "could not write the files\n");
        return 1;
    }

    // The tenth is imported first, each import into its own new database. The two peaks are
    // compared below.
    const Outcome tenth = importInto(dir.filePath(QStringLiteral("small.db")), small);
    const Outcome all = importInto(dir.filePath(QStringLiteral("big.db")), big);
    // Exits with 1 when either count differs, including a -1 from a failed import.
    if (all.added != rows || tenth.added != rows / 10)
        return 1;
    std::printf("import: %lld rows in %.2f s (%.0f rows/s), peak %lld kB; %lld rows: peak %lld kB (ratio %.2f)\n", rows,
                all.seconds, rows / all.seconds, all.peakKb, rows / 10, tenth.peakKb, double(all.peakKb) / tenth.peakKb);

    // The floor runs last, into its own database, on the same large file.
    const double floor = shellImport(dir.filePath(QStringLiteral("shell.db")), big);
    if (floor > 0)
        std::printf("sqlite3 .import, same file: %.2f s; ratio %.2f\n", floor, all.seconds / floor);
    else
        std::printf("sqlite3 shell not found or failed: no floor\n");
    return 0;
}
