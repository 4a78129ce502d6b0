// The address-list viewer's model showing pages of a large list, as the scroll bar, a
// jump and a sort ask for them (100 random pages, then 10 after a sort by an unindexed
// column), each page beside a floor measured in the same run: the
// sqlite3 shell selecting the same 30 rows with LIMIT/OFFSET (one shell for all pages,
// so that starting it is not counted).
//
//     bench_viewer [rows]      (default 1000000; needs the sqlite3 shell)

#include "BenchClock.h"
#include "BenchLists.h"

#include "config/FollowUpList.h"
#include "core/Prompts.h"
#include "lists/KSTDataSource.h"
#include "ui/DatabaseViewModel.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using namespace bench;

constexpr int kPageRows = 30;
constexpr int kPages = 100;
// A sort without an index costs the floor a full sort per page too: fewer pages.
constexpr int kSortedPages = 10;

// Seconds the sqlite3 shell takes for all the pages' LIMIT/OFFSET selects, less its start.
double shellSeconds(const QString &path, const QList<qint64> &positions, const QString &order)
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
    QByteArray script;
    for (qint64 position : positions)
        script += QStringLiteral("SELECT * FROM \"Address List\"%1 LIMIT %2 OFFSET %3;\n").arg(order).arg(kPageRows).arg(position).toUtf8();
    return qMax(1e-9, run(script) - run(QByteArray("SELECT 1;\n")));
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

    const QString path = dir.filePath(QStringLiteral("Viewer.mdb"));
    TableDef table{QStringLiteral("Address List"), {}, {}};
    table.fields << MakeAutoIncrementField(QStringLiteral("ID")) << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 80)
                 << MakeField(QStringLiteral("FirstName"), FieldType::Text, 40) << MakeField(QStringLiteral("City"), FieldType::Text, 40);
    if (!MakeList(path, table, {QStringLiteral("EmailAddress"), QStringLiteral("FirstName"), QStringLiteral("City")}, rows, [](qint64 n) {
            return QVariantList{QStringLiteral("user%1@example%2.com").arg(n).arg(n % 97), QStringLiteral("Name%1").arg(n % 5000),
                                QStringLiteral("City%1").arg((n * 7919) % 1000)};
        })) {
        std::fprintf(stderr, "could not build the list\n");
        return 1;
    }

    FollowUpList campaign;
    campaign.ListName = QStringLiteral("Bench");
    campaign.FollowUpAddress = QStringLiteral("EmailAddress");
    KSTDataSource source;
    source.Location = path;
    source.Table = table.name;
    DatabaseViewModel model(source, campaign);
    model.SetRowsThatFit(kPageRows - 1);

    QList<qint64> positions;
    QRandomGenerator random(20261213);
    for (int i = 0; i < kPages; ++i)
        positions << qint64(random.bounded(quint64(rows - kPageRows)));

    auto start = Clock::now();
    model.Fill();
    const double open = secondsSince(start);
    const qint64 rssBefore = statusKilobytes("VmRSS");

    const auto pages = [&model](const QList<qint64> &at) {
        const auto begin = Clock::now();
        for (qint64 position : at)
            model.ShowPosition(position);
        return secondsSince(begin) / double(at.size());
    };
    const QList<qint64> sortedPositions = positions.mid(0, kSortedPages);
    const double plain = pages(positions);
    model.SetOrder(QStringLiteral("City"), true);
    const double sorted = pages(sortedPositions);
    const double plainFloor = shellSeconds(path, positions, QString()) / kPages;
    const double sortedFloor = shellSeconds(path, sortedPositions, QStringLiteral(" ORDER BY City")) / kSortedPages;

    std::printf("rows %lld, first page %.1f ms\n", static_cast<long long>(rows), open * 1000);
    std::printf("page at a random position: %.2f ms, sqlite3 LIMIT/OFFSET %.2f ms, ratio %.2f\n", plain * 1000, plainFloor * 1000,
                plain / plainFloor);
    std::printf("page after a sort: %.2f ms, sqlite3 ORDER BY LIMIT/OFFSET %.2f ms, ratio %.2f\n", sorted * 1000, sortedFloor * 1000,
                sorted / sortedFloor);
    std::printf("resident memory: %lld kB after the first page, %lld kB after %d pages\n", static_cast<long long>(rssBefore),
                static_cast<long long>(statusKilobytes("VmRSS")), kPages + kSortedPages);
    SetPrompts(nullptr);
    return model.Rows().size() == size_t(kPageRows) ? 0 : 1;
}
