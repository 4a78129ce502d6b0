#include "Delivery.h"
#include "DomainThrottle.h"
#include "SkyverndFixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace skyvernd_test;

// Steps against one throttle: which worker asks for which address, and when it may go.
TEST(DomainThrottle, ConnectionsAndMessagesPerMinuteArePerDomain)
{
    DomainThrottle throttle({2, 3});
    const qint64 t = 1000 * 60 + 10;   // ten seconds into a minute
    struct Step { int worker; const char *address; qint64 putOffTo; };   // 0: admitted
    const Step steps[] = {
        {0, "a@big.example", 0},
        {0, "b@BIG.example", 0},           // the same connection takes more
        {1, "c@big.example", 0},           // a second connection
        {2, "d@big.example", t + 1},       // a third is not opened
        {2, "x@small.example", 0},         // other domains are not held up
        {0, "e@big.example", 1001 * 60},   // the minute's three are out
    };
    for (const Step &s : steps) {
        const auto verdict = throttle.admit(QString::fromLatin1(s.address), s.worker, t);
        EXPECT_EQ(verdict.value_or(0), s.putOffTo) << s.worker << " " << s.address;
    }
    // A full domain is named once, so that all its waiting recipients can be put off together.
    EXPECT_EQ(throttle.takeFullDomains(), (QHash<QString, qint64>{{QStringLiteral("big.example"), 1001 * 60}}));
    EXPECT_TRUE(throttle.takeFullDomains().isEmpty());
    // A finished batch frees its connection; the next minute frees the count.
    throttle.release(0);
    EXPECT_FALSE(throttle.admit(QStringLiteral("f@big.example"), 2, t + 60).has_value());
    EXPECT_EQ(throttle.admit(QStringLiteral("g@big.example"), 3, t + 60).value_or(0), t + 61) << "workers 1 and 2 hold it";

    DomainThrottle open({0, 0});
    for (int i = 0; i < 1000; ++i)
        ASSERT_FALSE(open.admit(QStringLiteral("r%1@big.example").arg(i), i % 7, t).has_value());
}

// A counting SMTP peer sees no more than the minute's messages per destination domain;
// the rest follow minute by minute, and another domain's mail is not held back.
TEST(DomainThrottleDelivery, ScriptedPeerCountsMessagesPerDomainAndMinute)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no /usr/bin/python3 for the scripted SMTP peer";
    const QTemporaryDir dir;
    const quint16 port = freePort();
    QProcess peer;
    peer.start(QStringLiteral("/usr/bin/python3"),
               {QFileInfo(QStringLiteral(SMTP_SINK_PATH)).absolutePath() + QStringLiteral("/scripted_smtp.py"), QStringLiteral("--port"),
                QString::number(port), QStringLiteral("--maildir"), dir.path() + QStringLiteral("/peer")});
    QByteArray log;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000 && !log.contains("ready") && peer.state() != QProcess::NotRunning) {
        peer.waitForReadyRead(200);
        log += peer.readAllStandardOutput();
    }
    if (!log.contains("ready"))
        GTEST_SKIP() << "the scripted SMTP peer (python3-aiosmtpd) cannot run";

    ServiceStore store;
    QString error;
    ASSERT_TRUE(store.open(dir.path() + QStringLiteral("/skyvernd.db"), &error)) << error.toStdString();
    Account account;
    account.user = QStringLiteral("shop");
    account.email = QStringLiteral("shop@example.org");
    account.maxMails = 1000;
    account.maxSize = 100000;
    ASSERT_TRUE(store.addAccount(account, QStringLiteral("pw")));
    NewJob job;
    job.user = account.user;
    job.logfile = QStringLiteral("shop-job");
    job.message = QString::fromLatin1(ClientMessage(QStringLiteral("[Email]"), QString(), QStringLiteral("Hi"), QStringLiteral("Hello"), QString()));
    RecipientList list;
    for (int i = 1; i <= 5; ++i)
        list.recipients.append({QStringLiteral("b%1@busy.example").arg(i), {}});
    for (int i = 1; i <= 2; ++i)
        list.recipients.append({QStringLiteral("c%1@calm.example").arg(i), {}});
    list.count = int(list.recipients.size());
    ASSERT_GT(store.addJob(job, list), 0);
    while (store.expandPending(1000)) {
    }

    // Five seconds into the next minute: the job, due when stored, is due then.
    std::atomic<qint64> now{(QDateTime::currentSecsSinceEpoch() / 60 + 1) * 60 + 5};
    DeliveryOptions options;
    options.clock = [&now] { return QDateTime::fromSecsSinceEpoch(now.load(), Qt::UTC); };
    options.domainLimits = {1, 2};
    options.bounceNotices = false;
    SmtpDeliverer::Options smtp;
    smtp.url = QStringLiteral("smtp://127.0.0.1:%1").arg(port);
    DeliveryQueue queue(store, [smtp] { return std::make_unique<SmtpDeliverer>(smtp); }, 2, options);
    // The peer's RCPT lines per domain once the queue has settled with at least total.
    const auto settle = [&](int total) {
        queue.wake();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000 && (log.count("RCPT ") < total || !queue.idle())) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            peer.waitForReadyRead(10);
            log += peer.readAllStandardOutput();
        }
        queue.wake();   // anything more that were due now would be claimed here
        for (QElapsedTimer extra; !extra.isValid() || extra.elapsed() < 300;) {
            if (!extra.isValid())
                extra.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            peer.waitForReadyRead(10);
            log += peer.readAllStandardOutput();
        }
        return std::pair{int(log.count("@busy.example 250")), int(log.count("@calm.example 250"))};
    };
    queue.start();
    EXPECT_EQ(settle(4), (std::pair{2, 2}));
    now += 30;   // the same minute
    EXPECT_EQ(settle(4), (std::pair{2, 2}));
    now += 30;
    EXPECT_EQ(settle(6), (std::pair{4, 2}));
    now += 60;
    EXPECT_EQ(settle(7), (std::pair{5, 2}));
    peer.terminate();
    peer.waitForFinished(5000);
}

} // namespace
