/*
 * Tests the store's per-account hourly and daily sending caps and spread schedules directly, with
 * no network in between. The Schedules fixture keeps the database in a temporary directory, so
 * destroying a store and opening a new one plays the part of a restart. Jobs are added with addJob
 * and turned into recipient rows by calling expandPending until it returns false; only then can
 * claimDue or a DeliveryQueue hand rows out. The second test drives a DeliveryQueue with an
 * injected clock and a CountingDeliverer that records, under a shared mutex, whom each message
 * went to.
 */
#include "Delivery.h"
#include "MimeCheck.h"
#include "ServiceStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

RecipientList recipients(int count, const QString &prefix)
{
    RecipientList list;
    for (int i = 1; i <= count; ++i)
        list.recipients.append({QStringLiteral("%1%2@example.net").arg(prefix).arg(i), {}});
    list.count = count;
    return list;
}

// An empty schedule makes an unscheduled job. A non-empty one is parsed into j.when, and a parse
// failure marks the test failed without stopping it.
NewJob jobOf(const QString &user, const QString &schedule)
{
    NewJob j;
    j.user = user;
    j.logfile = user + QStringLiteral("-job");
    // A minimal client message addressed to [Email], so each recipient row merges into one
    // message.
    j.message = QString::fromLatin1(ClientMessage(QStringLiteral("[Email]"), QString(), QStringLiteral("Hi"), QStringLiteral("Hello"), QString()));
    j.schedule = schedule;
    QString error;
    EXPECT_TRUE(ParseScheduleText(schedule, j.when, &error)) << error.toStdString();
    return j;
}

class Schedules : public ::testing::Test
{
protected:
    // Every call opens the same file in m_dir, so a store opened after the previous one is
    // destroyed sees everything that one wrote.
    std::unique_ptr<ServiceStore> open()
    {
        auto store = std::make_unique<ServiceStore>();
        QString error;
        EXPECT_TRUE(store->open(m_dir.path() + QStringLiteral("/skyvernd.db"), &error)) << error.toStdString();
        return store;
    }

    // A cap of 0 means no cap, as the uncapped account having all four rows claimed at once shows.
    // maxMails and maxSize are set well above what these jobs need, so only the hourly and daily
    // caps limit them.
    void addAccount(ServiceStore &store, const QString &user, qint64 perHour, qint64 perDay)
    {
        Account a;
        a.user = user;
        a.email = user + QStringLiteral("@example.org");
        a.maxMails = 1000;
        a.maxSize = 100000;
        a.maxPerHour = perHour;
        a.maxPerDay = perDay;
        ASSERT_TRUE(store.addAccount(a, QStringLiteral("pw"))) << store.lastError().toStdString();
    }

    // Counts the rows claimDue hands out at now whose address starts with prefix; the default
    // empty prefix matches every row. A row handed out once is not handed out again, which the
    // zero counts in the tests rely on.
    static int claim(ServiceStore &store, const QDateTime &now, const QString &prefix = QString())
    {
        int n = 0;
        for (const RecipientRow &r : store.claimDue(now, 1000))
            n += r.address.startsWith(prefix);
        return n;
    }

    QTemporaryDir m_dir;
};

TEST_F(Schedules, AnAccountsCapsPerHourAndDayHoldTheRestForTheNextWindowAcrossARestart)
{
    // Jobs for now are due at once: the test's hours come after that.
    const QDate today = QDateTime::currentDateTimeUtc().date().addDays(1);
    // Gives an instant in UTC counted from tomorrow, e.g. at(1, 0) is midnight of the day after
    // tomorrow.
    const auto at = [&today](int day, int hour, int minute = 0) { return QDateTime(today.addDays(day), QTime(hour, minute), Qt::UTC); };
    // 09:10, so the hour window that holds it ends at 10:00.
    const QDateTime morning = at(0, 9, 10);
    {
        auto store = open();
        addAccount(*store, QStringLiteral("capped"), 3, 5);
        addAccount(*store, QStringLiteral("free"), 0, 0);
        // Twelve rows for an account allowed 3 an hour and 5 a day; this takes four calendar days'
        // worth of windows to send.
        ASSERT_GT(store->addJob(jobOf(QStringLiteral("capped"), QString()), recipients(12, QStringLiteral("c"))), 0);
        ASSERT_GT(store->addJob(jobOf(QStringLiteral("free"), QString()), recipients(4, QStringLiteral("f"))), 0);
        // Loop until nothing is left to expand, so every recipient is a row before the first
        // claim.
        while (store->expandPending(1000)) {
        }
        // Another account's mail is never held up by a capped one.
        const QList<RecipientRow> first = store->claimDue(morning, 1000);
        // The capped account gets only its hourly three, while the uncapped one gets all four in
        // the same call.
        EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const RecipientRow &r) { return r.address.startsWith('c'); }), 3);
        EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const RecipientRow &r) { return r.address.startsWith('f'); }), 4);
        // A minute later is still the same hour, so nothing more goes out, for either account.
        EXPECT_EQ(claim(*store, morning.addSecs(60)), 0);
        // nextDue names the start of the next hour as the earliest time a held row may go.
        EXPECT_EQ(store->nextDue(), at(0, 10)) << "held to the next hour";
    }
    // The counts are stored: a restarted service sends no more this hour.
    auto store = open();
    struct Step
    {
        QDateTime now;
        int claimed;
    };
    // Trace for the twelve capped rows: 3 went at 09:10, so at 10:00 only 2 more fit the day's 5,
    // and 11:00 gets none. The next day 00:00 takes 3 (hourly cap) and 01:00 the last 2 of that
    // day's 5, leaving 2 for the day after. The first step, two minutes after the morning claim,
    // is done by the reopened store and must still see the 3 already counted.
    const Step steps[] = {
        {morning.addSecs(120), 0},
        {at(0, 10), 2},   // the day's cap of 5 is reached
        {at(0, 11), 0},
        {at(1, 0), 3},
        {at(1, 1), 2},
        {at(2, 0), 2},
    };
    for (const Step &s : steps)
        EXPECT_EQ(claim(*store, s.now, QStringLiteral("c")), s.claimed) << s.now.toString(Qt::ISODate).toStdString();
    // All twelve rows are out, so nothing is left due at all.
    EXPECT_FALSE(store->nextDue().has_value());
}

// Takes every message; counts them by recipient, from any thread.
struct Counted
{
    // Guards delivered: CountingDeliverer appends under it from delivery threads, and the test
    // reads under it.
    std::mutex lock;
    QStringList delivered;
    // Takes the lock for the read, since settle polls this while deliveries may be appending.
    int size()
    {
        std::lock_guard<std::mutex> hold(lock);
        return int(delivered.size());
    }
};

// Records the first envelope recipient of each message and answers 250 for every one, so the test
// can count and order deliveries without a mail server.
class CountingDeliverer : public Deliverer
{
public:
    explicit CountingDeliverer(std::shared_ptr<Counted> counted) : m_counted(std::move(counted)) {}
    DeliveryOutcome deliver(const QString &, const QStringList &to, const QByteArray &, const QString &) override
    {
        std::lock_guard<std::mutex> hold(m_counted->lock);
        // Only the first recipient is recorded; each row here carries one address.
        m_counted->delivered.append(to.first());
        return {QStringLiteral("250"), QStringLiteral("2.0.0 OK")};
    }
    std::optional<bool> wasDelivered(const QString &) override { return false; }

private:
    std::shared_ptr<Counted> m_counted;
};

TEST_F(Schedules, SpreadJobIsHeldUntilEachPartsTimeSurvivesARestartAndCanBeCanceledHalfWay)
{
    // Three parts at 08:00 on 1, 2 and 3 June; the clock is the test's.
    std::atomic<qint64> clock{QDateTime(QDate(2026, 6, 1), QTime(7, 0), Qt::UTC).toSecsSinceEpoch()};
    DeliveryOptions options;
    // The queue asks this clock for the time, so the test alone decides when each part falls due.
    options.clock = [&clock] { return QDateTime::fromSecsSinceEpoch(clock.load(), Qt::UTC); };
    auto counted = std::make_shared<Counted>();
    // Every deliverer the queue makes shares the one Counted, so counts add up across both queues
    // and the restart.
    const DelivererFactory factory = [counted] { return std::make_unique<CountingDeliverer>(counted); };
    // Wakes the queue, then processes events until the expected count is reached and the queue is
    // idle, or 10 s pass. It then waits 150 ms more and returns the count, so a timeout shows as a
    // smaller number and an early send as a larger one.
    const auto settle = [&](DeliveryQueue &queue, int expected) {
        queue.wake();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000 && (counted->size() < expected || !queue.idle()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // A little longer, so that a message sent too early would show.
        for (QElapsedTimer extra; !extra.isValid() || extra.elapsed() < 150;) {
            if (!extra.isValid())
                extra.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return counted->size();
    };
    qint64 jobId = 0;
    {
        auto store = open();
        addAccount(*store, QStringLiteral("shop"), 0, 0);
        // Three parts at 08:00 starting from the date written in year/day/month order, which is 1
        // June 2026; six recipients give two per part.
        jobId = store->addJob(jobOf(QStringLiteral("shop"), QStringLiteral("SPREAD_3_08:00_2026/01/06")),
                              recipients(6, QStringLiteral("r")));
        ASSERT_GT(jobId, 0);
        while (store->expandPending(1000)) {
        }
        DeliveryQueue queue(*store, factory, 1, options);
        queue.start();
        // At 07:00 nothing may go out.
        EXPECT_EQ(settle(queue, 0), 0) << "held until its time";
        clock = QDateTime(QDate(2026, 6, 1), QTime(8, 0), Qt::UTC).toSecsSinceEpoch();
        // At 08:00 on the first day the first part, two recipients, goes out.
        EXPECT_EQ(settle(queue, 2), 2);
        clock = QDateTime(QDate(2026, 6, 2), QTime(7, 59), Qt::UTC).toSecsSinceEpoch();
        // 07:59 on the second day is still early, so the count stays at 2.
        EXPECT_EQ(settle(queue, 2), 2);
    }
    // The first store and queue were destroyed at the end of the block; opening them again is the
    // restart, with the second part still waiting.
    auto store = open();
    DeliveryQueue queue(*store, factory, 1, options);
    queue.start();
    clock = QDateTime(QDate(2026, 6, 2), QTime(8, 0), Qt::UTC).toSecsSinceEpoch();
    // At 08:00 on the second day the second part goes, bringing the total to 4.
    EXPECT_EQ(settle(queue, 4), 4);
    {
        std::lock_guard<std::mutex> hold(counted->lock);
        // The four arrive in recipient order: the first part is r1 and r2, the second r3 and r4.
        EXPECT_EQ(counted->delivered, (QStringList{QStringLiteral("r1@example.net"), QStringLiteral("r2@example.net"),
                                                   QStringLiteral("r3@example.net"), QStringLiteral("r4@example.net")}));
    }
    // cancel returns how many rows it stopped, here the third part's two; the four sent rows are
    // not counted.
    EXPECT_EQ(store->cancel({jobId}), 2) << "what is left of the job";
    clock = QDateTime(QDate(2026, 6, 3), QTime(8, 0), Qt::UTC).toSecsSinceEpoch();
    // At the third part's time nothing more is sent, so the total stays at 4.
    EXPECT_EQ(settle(queue, 4), 4);
    int canceled = 0;
    // Canceled rows stay in the store with the state Canceled rather than being removed.
    for (const RecipientRow &r : store->recipientsOf(jobId))
        canceled += r.state == RecipientState::Canceled;
    EXPECT_EQ(canceled, 2);
}

} // namespace
