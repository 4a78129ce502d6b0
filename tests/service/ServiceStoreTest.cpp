/*
 * Tests for ServiceStore and LoginCache. Each Store test keeps its SQLite file in a temporary
 * folder and can open it again, the way a restarted service would. Jobs go in through addJob,
 * either as a plain recipient list or as packed recipients. expandPending then writes the packed
 * rows out a step at a time. The tests check that readers, cancel, claimDue, nextDue and
 * purgeFinished see every row exactly once, whether or not expansion has finished, and that old or
 * damaged data files don't stall the store. The LoginCache tests cover how tags are matched, when
 * they expire, and what happens when the cache is full.
 */
#include "LoginCache.h"
#include "ServiceStore.h"
#include "ZipArchive.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A store on a file of its own, opened again as a restarted service would.
class Store : public ::testing::Test
{
protected:
    // The data file's name is fixed, so each call to open() reaches the same file and sees
    // whatever an earlier store wrote to it.
    QString path() const { return m_dir.path() + QStringLiteral("/skyvernd.db"); }

    // Uses EXPECT rather than ASSERT, so a store that fails to open is still returned; the test
    // goes on and the error text is printed beside the failure.
    std::unique_ptr<ServiceStore> open()
    {
        auto store = std::make_unique<ServiceStore>();
        QString error;
        EXPECT_TRUE(store->open(path(), &error)) << error.toStdString();
        return store;
    }

    static RecipientList numbered(int count)
    {
        RecipientList list;
        list.fieldNames = {QStringLiteral("First"), QStringLiteral("City")};
        for (int i = 1; i <= count; ++i)
            list.recipients.append({QStringLiteral("r%1@example.org").arg(i),
                                    {QStringLiteral("Name %1").arg(i), QStringLiteral("Town")}});
        return list;
    }

    // The logfile is the only field that changes between tests, which lets a test tell two jobs
    // apart by it.
    static NewJob job(const QString &logfile = QString())
    {
        NewJob j;
        j.user = QStringLiteral("demo");
        j.logfile = logfile;
        j.message = QStringLiteral("Subject: x\r\n\r\nHi");
        return j;
    }

    // Every stored row of the job, by seq; expanding as a reader would.
    static QStringList addresses(ServiceStore &store, qint64 jobId)
    {
        QStringList out;
        qint64 seq = 0;
        for (const RecipientRow &r : store.recipientsOf(jobId)) {
            // Checks that the seq values run 1, 2, 3 … with no gaps; any row that is missing or
            // stored twice breaks the count at that point.
            EXPECT_EQ(r.seq, ++seq) << "rows missing or twice";
            out.append(r.address);
        }
        return out;
    }

    // QTemporaryDir deletes the folder, with the database and any -wal and -shm files in it, when
    // the fixture is destroyed.
    QTemporaryDir m_dir;
};

TEST_F(Store, RecipientsComeBackAsSentWhateverTheirText)
{
    // Lengths around the one-byte length prefix, what JSON escapes, and text
    // beyond ASCII, each as address and as value.
    const QStringList texts = {QString(),
                               QStringLiteral("plain"),
                               QStringLiteral("quote \" backslash \\ slash /"),
                               QStringLiteral("tab\tline\r\nbell\x07 nul?"),
                               QString::fromUtf8("Zo\u00eb \u20ac \U0001F600 \u4e2d\u6587"),
                               QString(127, QLatin1Char('a')),
                               QString(128, QLatin1Char('b')),
                               QString(70000, QChar(0x00e9))};
    // The last text is 70000 characters, which is more than 65535, so the length can't fit in 16
    // bits either.
    RecipientList list;
    list.fieldNames = {QStringLiteral("A"), QStringLiteral("B")};
    for (const QString &t : texts)
        list.recipients.append({t, {t, t + QStringLiteral("|2")}});
    // A recipient with no values at all must come back with an empty list, not one holding a
    // single empty string.
    list.recipients.append({QStringLiteral("novalues@example.org"), {}});

    auto store = open();
    const qint64 id = store->addJob(job(), list);
    ASSERT_NE(id, 0);
    const QList<RecipientRow> rows = store->recipientsOf(id);
    ASSERT_EQ(rows.size(), list.recipients.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].address, list.recipients[i].address) << i;
        EXPECT_EQ(rows[i].values, list.recipients[i].values) << i;
        EXPECT_EQ(rows[i].state, RecipientState::Pending);
    }
    // The job's field names make the same round trip as the recipients.
    EXPECT_EQ(store->job(id)->fieldNames, list.fieldNames);
}

TEST_F(Store, SpreadJobKeepsEachRecipientsDueTime)
{
    // Whole minutes, as a schedule names them; ten days ago, so every day is due by now.
    const qint64 minute = QDateTime::currentSecsSinceEpoch() / 60 * 60;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(minute, Qt::UTC).addDays(-10);
    NewJob spread = job();
    // Builds the text "SPREAD_3_" followed by the start time and date; the date puts the day
    // before the month, as the format string shows.
    spread.schedule = QStringLiteral("SPREAD_3_") + start.toString(QStringLiteral("HH:mm_yyyy/dd/MM"));
    ASSERT_TRUE(ParseScheduleText(spread.schedule, spread.when, nullptr));
    QByteArray transmit = "Email;First;City;\r\n";
    for (int i = 1; i <= 9; ++i)
        transmit += QStringLiteral("r%1@example.org;Name %1;Town;\r\n").arg(i).toLatin1();
    const QByteArray archive = ZipArchive({{QStringLiteral("Transmit.txt"), transmit}});
    RecipientList read;
    // Reads the same nine lines the way the service would, so the expected addresses come from the
    // parsed archive.
    ASSERT_TRUE(ParseTransmitArchive(archive, 1 << 20, read, nullptr));
    // Packed by the service, and kept as the archive it came in.
    for (const PackedRecipients &packed : {PackedRecipients::pack(numbered(9), spread.when, QDateTime::currentDateTimeUtc()),
                                           PackedRecipients::fromArchive(archive, read)}) {
        // Deletes the database and SQLite's -wal and -shm files so that each packing route starts
        // from an empty store.
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(path() + QLatin1String(suffix));
        auto store = open();
        const qint64 id = store->addJob(spread, packed);
        ASSERT_NE(id, 0);
        // Runs expansion in steps of two until nothing is left, so the spread due times have to
        // survive being split across steps.
        while (store->expandPending(2)) {
        }
        QStringList expected;
        for (const JobRecipient &r : read.recipients)
            expected << r.address;
        EXPECT_EQ(addresses(*store, id), expected);
        // Three a day: the first day's before its second begins, then the second day's.
        const QList<RecipientRow> first = store->claimDue(start.addDays(1).addSecs(-1), 100);
        ASSERT_EQ(first.size(), 3);
        EXPECT_EQ(first.last().seq, 3);
        // At the start of day two the next three rows come out; the first three are already
        // claimed and aren't handed out again.
        EXPECT_EQ(store->claimDue(start.addDays(1), 100).size(), 3);
        // Three of the nine rows are left, and they are due on day three, which is start plus two
        // days.
        EXPECT_EQ(store->nextDue(), start.addDays(2));
    }
}

TEST_F(Store, ExpansionGoesOnAfterAStopAtAnyPoint)
{
    // Stopped after the accepting transaction, after one step, and after several steps
    // of the same store; every row appears once either way.
    for (int stepsBeforeStop : {0, 1, 3}) {
        // Puts the number of steps taken before the stop into any failure message.
        SCOPED_TRACE(stepsBeforeStop);
        // Deletes the files so that each pass starts empty instead of carrying on the previous
        // pass's job.
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(path() + QLatin1String(suffix));
        qint64 id = 0;
        {
            auto store = open();
            id = store->addJob(job(), numbered(1000));
            ASSERT_NE(id, 0);
            // These steps run on the first store, which is destroyed at the end of the block, like
            // a stop.
            for (int i = 0; i < stepsBeforeStop; ++i)
                EXPECT_TRUE(store->expandPending(150));
        }
        auto store = open();
        int steps = 0;
        while (store->expandPending(150))
            ++steps;
        // Counts the calls that return true: the steps still needed for the remaining rows in
        // chunks of 150, rounded up, minus one. For 0 steps before the stop, 1149/150 = 7 and 7 −
        // 1 = 6. For 1 step it is 999/150 = 6, giving 5. For 3 steps it is 699/150 = 4, giving 3.
        EXPECT_EQ(steps, (1000 - 150 * stepsBeforeStop + 149) / 150 - 1);
        const QStringList got = addresses(*store, id);
        ASSERT_EQ(got.size(), 1000);
        EXPECT_EQ(got.first(), QStringLiteral("r1@example.org"));
        EXPECT_EQ(got.last(), QStringLiteral("r1000@example.org"));
        // Once expansion is finished, more calls do nothing.
        EXPECT_FALSE(store->expandPending(150));
    }
}

TEST_F(Store, JobStillPackedIsWholeForReadersAndCancel)
{
    auto store = open();
    // Two jobs of 5000, told apart by their logfile; one stays to be read and the other is
    // canceled while still packed.
    const qint64 readLater = store->addJob(job(QStringLiteral("L1")), numbered(5000));
    const qint64 canceled = store->addJob(job(QStringLiteral("L2")), numbered(5000));
    ASSERT_TRUE(readLater && canceled);
    EXPECT_TRUE(store->expandPending(1000));   // the first job partly, as if asked mid-way

    // The reader sees all 5000 rows, even though only part of the job has been expanded at this
    // point.
    EXPECT_EQ(addresses(*store, readLater).size(), 5000);
    // Cancel counts all 5000 rows, including those not yet expanded.
    EXPECT_EQ(store->cancel({canceled}), 5000);
    // Nothing of the canceled job is left to send, nor comes later.
    while (store->expandPending(1000)) {
    }
    // The limit of 20000 is more than both jobs together, so every due row is returned, and every
    // one of them must belong to the job that was not canceled.
    for (const RecipientRow &r : store->claimDue(QDateTime::currentDateTimeUtc().addSecs(60), 20000))
        EXPECT_EQ(r.jobId, readLater);
    const QList<RecipientRow> rows = store->recipientsOf(canceled);
    ASSERT_EQ(rows.size(), 5000);
    // Rows expanded after the cancel come out already canceled.
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const RecipientRow &r) { return r.state == RecipientState::Canceled; }));
}

TEST_F(Store, PackedJobIsNeverTakenForAFinishedOne)
{
    auto store = open();
    const qint64 id = store->addJob(job(), numbered(10));
    ASSERT_NE(id, 0);
    // Every job is older than this; one with no rows yet is not done.
    EXPECT_EQ(store->purgeFinished(QDateTime::currentDateTimeUtc().addDays(1)), 0);
    EXPECT_TRUE(store->job(id).has_value());
    EXPECT_EQ(addresses(*store, id).size(), 10);
}

TEST_F(Store, DamagedPackedJobDoesNotHoldUpTheOthers)
{
    auto store = open();
    const qint64 damaged = store->addJob(job(), numbered(10));
    const qint64 sound = store->addJob(job(), numbered(10));
    ASSERT_TRUE(damaged && sound);
    {
        // Opens a second, named connection to the same file so that the job can be changed without
        // going through the store.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("damage"));
        db.setDatabaseName(path());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        q.prepare(QStringLiteral("UPDATE jobs SET packed_recipients = ? WHERE id = ?"));
        // The length is given as 12 so the embedded zero bytes stay part of the value.
        q.addBindValue(QByteArray("\x01\x00\x00\x00\x10garbage", 12));
        q.addBindValue(damaged);
        ASSERT_TRUE(q.exec());
    }
    // The connection is removed only after the block has destroyed db and q, because Qt wants no
    // open handles when a connection is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("damage"));

    int steps = 0;
    // The limit of 100 steps turns an expansion that never finishes into a failed test instead of
    // a hang.
    while (store->expandPending(4) && steps < 100)
        ++steps;
    EXPECT_LT(steps, 100);
    // Only the sound job's ten rows are due; the damaged job adds nothing.
    EXPECT_EQ(store->claimDue(QDateTime::currentDateTimeUtc(), 100).size(), 10);
    // The damaged job ends up with no rows at all, and nothing half written.
    EXPECT_TRUE(store->recipientsOf(damaged).isEmpty());
}

TEST_F(Store, DataFileFromBeforePackedJobsIsTakenOn)
{
    {
        // Builds the older layout, which has no packed_recipients column, to show that open() can
        // take it on.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(path());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const char *sql :
             {"CREATE TABLE jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, user TEXT NOT NULL, logfile TEXT, name TEXT, "
              "message TEXT, field_names TEXT, schedule TEXT, is_test INTEGER, created INTEGER)",
              "CREATE TABLE recipients (job_id INTEGER NOT NULL, seq INTEGER NOT NULL, address TEXT, field_values TEXT, "
              "due INTEGER, state INTEGER DEFAULT 0, code TEXT, text TEXT, finished INTEGER, attempts INTEGER DEFAULT 0, "
              "PRIMARY KEY(job_id, seq))",
              "INSERT INTO jobs (user, logfile, field_names, is_test, created) VALUES ('demo', 'OLD', '[\"First\"]', 0, 1)",
              "INSERT INTO recipients (job_id, seq, address, field_values, due) VALUES (1, 1, 'old@example.org', '[\"Ann\"]', 1)"})
            ASSERT_TRUE(q.exec(QString::fromLatin1(sql))) << sql;
    }
    // As above, the connection is removed only after its handles have gone out of scope.
    QSqlDatabase::removeDatabase(QStringLiteral("old"));

    auto store = open();
    // The old file has no packed jobs, so there is nothing to expand.
    EXPECT_FALSE(store->expandPending(100));
    const QList<RecipientRow> old = store->recipientsOf(1);
    ASSERT_EQ(old.size(), 1);
    EXPECT_EQ(old[0].values, QStringList{QStringLiteral("Ann")});
    const qint64 id = store->addJob(job(), numbered(3));
    // AUTOINCREMENT carries on from the old job's id 1.
    EXPECT_EQ(id, 2);
    EXPECT_EQ(addresses(*store, id).size(), 3);
    // Four rows are due: the old row, due at epoch second 1, and the three new ones.
    EXPECT_EQ(store->claimDue(QDateTime::currentDateTimeUtc(), 10).size(), 4);
}

TEST(LoginCache, KnowsOnlyTheSameUserHashAndPasswordWithinItsLifetime)
{
    // A lifetime of 600 seconds; a tag remembered at t0 is known up to t0 + 599 s but not at t0 +
    // 600 s.
    LoginCache cache(std::chrono::seconds(600));
    const auto t0 = LoginCache::Clock::now();
    const QString hash = QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$one");
    cache.remember(QStringLiteral("demo"), cache.tag(QStringLiteral("demo"), hash, QStringLiteral("s3cret")), t0);

    struct Case
    {
        const char *what;
        QString user, hash, password;
        bool known;
    } cases[] = {
        {"the same", QStringLiteral("demo"), hash, QStringLiteral("s3cret"), true},
        {"wrong password", QStringLiteral("demo"), hash, QStringLiteral("s3cret!"), false},
        {"password changed", QStringLiteral("demo"), hash + QLatin1Char('2'), QStringLiteral("s3cret"), false},
        {"account gone", QStringLiteral("demo"), QString(), QStringLiteral("s3cret"), false},
        {"other user", QStringLiteral("other"), hash, QStringLiteral("s3cret"), false},
        // The pieces cannot be shifted into one another.
        {"pieces run together", QStringLiteral("demo"), hash + QStringLiteral("s3"), QStringLiteral("cret"), false},
    };
    // Each case builds its tag from the three pieces and asks the cache one second after the login
    // was remembered.
    for (const Case &c : cases)
        EXPECT_EQ(cache.knows(c.user, cache.tag(c.user, c.hash, c.password), t0 + std::chrono::seconds(1)), c.known)
            << c.what;

    const auto same = cache.tag(QStringLiteral("demo"), hash, QStringLiteral("s3cret"));
    EXPECT_TRUE(cache.knows(QStringLiteral("demo"), same, t0 + std::chrono::seconds(599)));
    EXPECT_FALSE(cache.knows(QStringLiteral("demo"), same, t0 + std::chrono::seconds(600)));
    // After forget, the same tag is unknown even at t0.
    cache.forget(QStringLiteral("demo"));
    EXPECT_FALSE(cache.knows(QStringLiteral("demo"), same, t0));
    // Another process's key: nothing taken from one cache means anything to another.
    EXPECT_NE(LoginCache().tag(QStringLiteral("demo"), hash, QStringLiteral("s3cret")), same);
}

TEST(LoginCache, AFullCacheStillKnowsTheLatestLogin)
{
    // The second argument limits the cache to 3 entries, and 10 users are remembered in turn.
    LoginCache cache(std::chrono::seconds(600), 3);
    const auto t0 = LoginCache::Clock::now();
    for (int i = 0; i < 10; ++i) {
        const QString user = QStringLiteral("u%1").arg(i);
        const auto tag = cache.tag(user, QStringLiteral("h"), QStringLiteral("p"));
        cache.remember(user, tag, t0);
        // Even after older entries have been pushed out, the login just remembered is known at
        // once.
        EXPECT_TRUE(cache.knows(user, tag, t0)) << i;
    }
}

} // namespace
