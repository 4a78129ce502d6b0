// The address-list viewer's model showing pages of a large list, as the scroll bar, a
// jump and a sort ask for them (100 random pages, then 10 after a sort by an unindexed
// column), each page beside a floor measured in the same run: the database's own shell
// selecting the same 30 rows with LIMIT/OFFSET (one shell for all pages, so that
// starting it is not counted). First over an SQLite list (floor: the sqlite3 shell),
// then over a PostgreSQL list reached through ODBC (floor: psql), on a private server
// on loopback.
//
//     bench_viewer [rows] [--sqlite-only]      (default 1000000; needs sqlite3 and psql)

#include "BenchClock.h"
#include "BenchLists.h"
#include "DatabaseServers.h"

#include "config/FollowUpList.h"
#include "core/Prompts.h"
#include "lists/KSTDataSource.h"
#include "ui/DatabaseViewModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

using namespace bench;

// Page height for the model and the LIMIT of every floor query alike.
constexpr int kPageRows = 30;
constexpr int kPages = 100;
// A sort without an index costs the floor a full sort per page too: fewer pages.
constexpr int kSortedPages = 10;

QVariantList rowValues(qint64 n)
{
    return QVariantList{QStringLiteral("user%1@example%2.com").arg(n).arg(n % 97), QStringLiteral("Name%1").arg(n % 5000),
                        QStringLiteral("City%1").arg((n * 7919) % 1000)};
}

TableDef listTable(const QString &name)
{
    TableDef table{name, {}, {}};
    // ID numbers itself; the three text columns are filled in the order rowValues returns them.
    table.fields << MakeAutoIncrementField(QStringLiteral("ID")) << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 80)
                 << MakeField(QStringLiteral("FirstName"), FieldType::Text, 40) << MakeField(QStringLiteral("City"), FieldType::Text, 40);
    return table;
}

// Seconds a shell takes for a script, less its start (the same shell running a trivial
// statement).
double shellSeconds(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                    const QByteArray &script, const QByteArray &trivial)
{
    // The time runs from start to exit, so it includes the shell's start; subtracting the trivial
    // run's time removes that.
    const auto run = [&](const QByteArray &input) {
        QProcess shell;
        shell.setProcessEnvironment(environment);
        shell.setStandardOutputFile(QProcess::nullDevice());
        const auto start = Clock::now();
        shell.start(program, arguments);
        // Closing the write channel ends the shell's input, so it exits after the last statement.
        shell.write(input);
        shell.closeWriteChannel();
        shell.waitForFinished(-1);
        return secondsSince(start);
    };
    // The floor of 1e-9 keeps the result positive, so the ratios below never divide by zero or a
    // negative time when noise makes the script look quicker than the trivial run.
    return qMax(1e-9, run(script) - run(trivial));
}

QByteArray pageScript(const QString &table, const QList<qint64> &positions, const QString &order)
{
    QByteArray script;
    for (qint64 position : positions)
        script += QStringLiteral("SELECT * FROM %1%2 LIMIT %3 OFFSET %4;\n").arg(table, order).arg(kPageRows).arg(position).toUtf8();
    return script;
}

// The model over a list: pages at the positions, then after a sort by City; the floor
// gives the shell's seconds for a script of the same pages. False when a page came
// out wrong.
bool runPages(const char *label, KSTDataSource &source, qint64 rows,
              const std::function<double(const QList<qint64> &, bool sorted)> &floor)
{
    FollowUpList campaign;
    campaign.ListName = QStringLiteral("Bench");
    campaign.FollowUpAddress = QStringLiteral("EmailAddress");
    DatabaseViewModel model(source, campaign);
    // The checks below expect a page of kPageRows rows after this setting.
    model.SetRowsThatFit(kPageRows - 1);

    QList<qint64> positions;
    // A fixed seed gives both backends the same positions in every run.
    QRandomGenerator random(20261213);
    for (int i = 0; i < kPages; ++i)
        positions << qint64(random.bounded(quint64(rows - kPageRows)));

    auto start = Clock::now();
    if (!model.Fill())
        return false;
    const double open = secondsSince(start);
    // Resident memory after the first page, set beside the figure after all pages to show whether
    // paging keeps rows.
    const qint64 rssBefore = statusKilobytes("VmRSS");

    const auto pages = [&model](const QList<qint64> &at) {
        const auto begin = Clock::now();
        for (qint64 position : at)
            model.ShowPosition(position);
        // Average seconds per page.
        return secondsSince(begin) / double(at.size());
    };
    const QList<qint64> sortedPositions = positions.mid(0, kSortedPages);
    const double plain = pages(positions);
    // Checked now, before the sort replaces the rows.
    const bool plainRight = model.Rows().size() == size_t(kPageRows);
    start = Clock::now();
    // Timed alone, so the cost of the sort is kept apart from the cost of the pages after it.
    model.SetOrder(QStringLiteral("City"), true);
    const double sortOpen = secondsSince(start);
    const double sorted = pages(sortedPositions);
    const qint64 rssAfter = statusKilobytes("VmRSS");
    // The shell runs after the model, and its time for the whole script is divided into a time per
    // page.
    const double plainFloor = floor(positions, false) / kPages;
    const double sortedFloor = floor(sortedPositions, true) / kSortedPages;

    std::printf("%s, rows %lld, first page %.1f ms\n", label, static_cast<long long>(rows), open * 1000);
    std::printf("  page at a random position: %.2f ms, LIMIT/OFFSET %.2f ms, ratio %.2f\n", plain * 1000, plainFloor * 1000,
                plain / plainFloor);
    std::printf("  the sort itself (first page in the new order): %.1f ms\n", sortOpen * 1000);
    std::printf("  page after a sort: %.2f ms, ORDER BY LIMIT/OFFSET %.2f ms, ratio %.2f\n", sorted * 1000, sortedFloor * 1000,
                sorted / sortedFloor);
    std::printf("  resident memory: %lld kB after the first page, %lld kB after %d pages\n", static_cast<long long>(rssBefore),
                static_cast<long long>(rssAfter), kPages + kSortedPages);
    std::fflush(stdout);
    return plainRight && model.Rows().size() == size_t(kPageRows);
}

bool sqliteHalf(const QTemporaryDir &dir, qint64 rows)
{
    const QString path = dir.filePath(QStringLiteral("Viewer.mdb"));
    const TableDef table = listTable(QStringLiteral("Address List"));
    if (!MakeList(path, table, {QStringLiteral("EmailAddress"), QStringLiteral("FirstName"), QStringLiteral("City")}, rows, rowValues)) {
        std::fprintf(stderr, "could not build the list\n");
        return false;
    }
    KSTDataSource source;
    source.Location = path;
    source.Table = table.name;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The floor asks the sqlite3 shell for the same pages, ordered by City when the model was
    // sorted.
    return runPages("SQLite", source, rows, [&](const QList<qint64> &positions, bool sorted) {
        return shellSeconds(QStringLiteral("sqlite3"), {path}, environment,
                            pageScript(QStringLiteral("\"Address List\""), positions, sorted ? QStringLiteral(" ORDER BY City") : QString()),
                            QByteArray("SELECT 1;\n"));
    });
}

bool postgresHalf(const QTemporaryDir &dir, qint64 rows)
{
    QString error;
    // A server that does not start ends this half before any table is made.
    if (!DatabaseServers::instance().reset(ServerKind::PostgreSql, &error)) {
        std::fprintf(stderr, "PostgreSQL did not start: %s\n", qPrintable(error));
        return false;
    }
    const QString tableName = QStringLiteral("Viewer List");
    {
        TableDatabase db;
        OpenOptions options;
        options.connect = DatabaseServers::connectText(ServerKind::PostgreSql);
        // A nonzero status from Open or CreateTable means failure; the block closes the connection
        // once the table exists.
        if (db.Open(DatabaseServers::dataSource(ServerKind::PostgreSql), options) || db.CreateTable(listTable(tableName))) {
            std::fprintf(stderr, "could not make the PostgreSQL table\n");
            return false;
        }
    }
    // The rows go through a CSV file that one psql \copy loads; no value from rowValues holds a
    // comma or quote, so nothing needs quoting.
    const QString csv = dir.filePath(QStringLiteral("rows.csv"));
    {
        QFile file(csv);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        for (qint64 n = 0; n < rows; ++n) {
            const QVariantList values = rowValues(n);
            file.write((values[0].toString() + QLatin1Char(',') + values[1].toString() + QLatin1Char(',') + values[2].toString()
                        + QLatin1Char('\n'))
                           .toUtf8());
        }
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // psql takes its password from PGPASSWORD, so it never waits for one at a prompt.
    environment.insert(QStringLiteral("PGPASSWORD"), QStringLiteral("secret"));
    // -q and -X keep psql quiet and skip the user's startup file; ON_ERROR_STOP turns a failed
    // statement into a nonzero exit.
    const QStringList connection = {
        QStringLiteral("host=127.0.0.1 port=%1 dbname=appdb user=app").arg(DatabaseServers::instance().port(ServerKind::PostgreSql)),
        QStringLiteral("-qX"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1")};
    {
        QProcess load;
        load.setProcessEnvironment(environment);
        load.start(QStringLiteral("psql"), connection + QStringList{QStringLiteral("-c"),
                                                                    QStringLiteral("\\copy \"Viewer List\" (\"EmailAddress\", \"FirstName\", \"City\") FROM '%1' CSV").arg(csv)});
        if (!load.waitForFinished(-1) || load.exitCode() != 0) {
            std::fprintf(stderr, "psql could not load the rows: %s\n", load.readAllStandardError().constData());
            return false;
        }
        QProcess analyze;
        analyze.setProcessEnvironment(environment);
        // Gives the planner statistics for the freshly loaded table; its result is not checked.
        analyze.start(QStringLiteral("psql"), connection + QStringList{QStringLiteral("-c"), QStringLiteral("VACUUM ANALYZE \"Viewer List\"")});
        analyze.waitForFinished(-1);
    }
    KSTDataSource source;
    source.Location = DatabaseServers::dataSource(ServerKind::PostgreSql);
    // The model is given the name in brackets, while the shell's script quotes it with double
    // quotes.
    source.Table = QStringLiteral("[Viewer List]");
    source.DatabaseType = DatabaseServers::connectText(ServerKind::PostgreSql);
    const bool ok = runPages("PostgreSQL (ODBC)", source, rows, [&](const QList<qint64> &positions, bool sorted) {
        return shellSeconds(QStringLiteral("psql"), connection, environment,
                            pageScript(QStringLiteral("\"Viewer List\""), positions, sorted ? QStringLiteral(" ORDER BY \"City\"") : QString()),
                            QByteArray("SELECT 1;\n"));
    });
    // Reached whatever the pages gave, so the server is stopped even after a wrong page.
    DatabaseServers::instance().stopAll();
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const bool sqliteOnly = arguments.contains(QStringLiteral("--sqlite-only"));
    qint64 rows = 1000000;
    // The last argument that does not begin with '-' sets the count; toLongLong gives 0 for a
    // word.
    for (const QString &argument : arguments)
        if (!argument.startsWith(QLatin1Char('-')))
            rows = argument.toLongLong();
    QTemporaryDir dir;
    qputenv("ORBELLE_HOME", dir.path().toUtf8());
    UnattendedPrompts prompts;
    SetPrompts(&prompts);
    bool ok = sqliteHalf(dir, rows);
    if (!sqliteOnly)
        ok = postgresHalf(dir, rows) && ok;
    SetPrompts(nullptr);
    return ok ? 0 : 1;
}
