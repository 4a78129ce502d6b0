// Checks 1,000,000 addresses against a 100,000-entry negative list, a 10,000-entry
// bounced list and a 100,000-row invalid-address log, and prints addresses per second
// next to a floor: one hash lookup per address in a set of the same size, same run.
#include "lists/EmailAddressChecker.h"
#include "lists/InvalidAddressLog.h"
#include "lists/SuppressionLists.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString address(int i)
{
    return QStringLiteral("person%1@example%2.org").arg(i).arg(i % 97);
}

// Writes addresses from through from+count-1, one per line, each quoted after a semicolon and
// ended with CRLF.
void writeList(const QString &path, int from, int count)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    for (int i = from; i < from + count; ++i)
        file.write("\";" + address(i).toLatin1() + "\"\r\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    // Set before any list or log path is asked for.
    qputenv("ORBELLE_HOME", home.path().toLocal8Bit());
    const int recipients = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;

    // The ranges do not overlap: negative 0 to 99,999, bounced 100,000 to 109,999, and the
    // invalid-address log below takes 110,000 to 209,999.
    writeList(SuppressionListPath(QStringLiteral("Bench"), SuppressionKind::Negative), 0, 100000);
    writeList(SuppressionListPath(QStringLiteral("Bench"), SuppressionKind::Bounced), 100000, 10000);
    {
        InvalidAddressLog log;
        // Opened in its own scope so the log is closed again before a second connection fills it.
        log.Open(true);
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(InvalidAddressLog::Path());
        db.open();
        // One transaction, so the 100,000 inserts commit once.
        db.transaction();
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO InvalidAddresses (Email, Reason, Code) VALUES (?, 'Recipient unknown', 550)"));
        for (int i = 110000; i < 210000; ++i) {
            insert.addBindValue(address(i));
            insert.exec();
        }
        db.commit();
        db.close();
    }
    // The connection is removed only after the scope above has destroyed its last QSqlDatabase
    // handle, as Qt requires.
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));

    // Recipients in address order, as the delivery engine reads them; a quarter of them
    // listed somewhere.
    QStringList addresses;
    addresses.reserve(recipients);
    for (int i = 0; i < recipients; ++i)
        addresses << address(i % 4 == 0 ? (i / 4) % 210000 : 300000 + i);
    std::sort(addresses.begin(), addresses.end());

    QElapsedTimer timer;
    timer.start();
    EmailAddressChecker checker;
    // Loading the lists and log is timed apart from checking.
    checker.Prepare(QStringLiteral("Bench"), nullptr);
    const qint64 prepareMs = timer.elapsed();

    timer.restart();
    qint64 deliverable = 0;
    for (const QString &a : addresses) {
        checker.CheckEmailAddress(a);
        deliverable += checker.IsDeliverable();
    }
    const double checkSeconds = timer.nsecsElapsed() / 1e9;

    QSet<QString> floorSet;
    for (int i = 0; i < 210000; ++i)
        floorSet.insert(address(i));
    timer.restart();
    qint64 found = 0;
    for (const QString &a : addresses)
        found += floorSet.contains(a.toLower());
    const double floorSeconds = timer.nsecsElapsed() / 1e9;

    std::printf("loading lists and log: %lld ms\n", static_cast<long long>(prepareMs));
    std::printf("checked %d addresses (%lld deliverable) in %.3f s: %.0f addresses/s\n", recipients,
                static_cast<long long>(deliverable), checkSeconds, recipients / checkSeconds);
    std::printf("floor (one hash lookup each, %lld found): %.3f s: %.0f addresses/s\n", static_cast<long long>(found),
                floorSeconds, recipients / floorSeconds);
    // A ratio above 1 means the checker is slower than one hash lookup per address.
    std::printf("ratio to floor: %.2f (target: at least 1,000,000 addresses/s)\n", checkSeconds / floorSeconds);
    return 0;
}
