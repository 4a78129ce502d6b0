#include "SkyverndFixture.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

using namespace skyvernd_test;

// The recipients of the service's jobs stored as rows so far.
qint64 storedRows(const QString &dataDir)
{
    const QString name = QStringLiteral("rows-probe");
    qint64 rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dataDir + QStringLiteral("/skyvernd.db"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        QSqlQuery q(db);
        if (db.open() && q.exec(QStringLiteral("SELECT COUNT(*) FROM recipients")) && q.next())
            rows = q.value(0).toLongLong();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// A job's recipients are stored a row at a time here, so storing even a small job takes
// many turns of the event loop: other clients are answered while it is under way, not
// after it, and the job ends up stored whole.
TEST_F(Skyvernd, AnotherClientIsAnsweredWhileAJobIsStoredRowByRow)
{
    writeConfig("store_rows_per_step=1\n");
    addDemo();
    start();
    constexpr int kCount = 6000;
    ASSERT_EQ(exchange(login("RetrieveInfo")).ResponseString, QStringLiteral("Here are the Account Stats"));
    const ServiceResponse accepted = exchange(laterMailing(kCount, QStringLiteral("Rows")));
    ASSERT_EQ(accepted.ResponseString, QStringLiteral("Email delivery successful")) << accepted.MessageToUser.toStdString();

    int answeredMidway = 0;
    QElapsedTimer clock;
    clock.start();
    for (qint64 rows = storedRows(data()); rows < kCount && clock.elapsed() < 120000; rows = storedRows(data())) {
        ASSERT_EQ(exchange(login("RetrieveInfo")).ResponseString, QStringLiteral("Here are the Account Stats"));
        const qint64 after = storedRows(data());
        // Answered with rows stored before and after it: the answer came in between.
        answeredMidway += rows > 0 && after > rows && after < kCount;
    }
    EXPECT_GT(answeredMidway, 0);
    expectEveryRecipientOnce(QStringLiteral("Rows"), kCount, "Queued");
}

} // namespace
