// Runs skyvernd as it is deployed and measures what large requests cost it: a job of a
// million recipients accepted, stored as rows and reported, with a second client asking
// for its account's figures every 50 ms throughout; then large uploads and zip bombs
// sent at once. Prints the slowest answer to the second client against the same
// answer on an idle service, and the service's peak memory against its memory at rest.
//
//   bench_skyvernd_large_job [recipients] [uploads] [upload-megabytes] [bombs]

#include "SkyverndBench.h"
#include "WireFormat.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <quazip.h>
#include <quazipfile.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Data directory passed to skyvernd on both command lines and used to find its database file; set
// once in main.
QString g_data;
// Port skyvernd reported on its output; every exchange connects to it, so it must be set before
// the first request, and 0 means the service never announced one.
quint16 g_port = 0;

// Sends the request and reads the answer to its end; empty when the service hung up.
QByteArray exchange(const QByteArray &request, qint64 *answerBytes = nullptr, int timeoutMs = 600000)
{
    // Each call opens its own connection, so the prober thread and the upload threads can call
    // this at the same time without sharing a socket.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), g_port);
    if (!socket.waitForConnected(5000))
        return {};
    // The request goes out in slices of at most 1 MiB, and once more than 4 MiB waits unsent the
    // loop blocks until it drains, so the socket's own buffer stays near 4 MiB however large the
    // request is.
    for (qsizetype at = 0; at < request.size();) {
        const qint64 n = socket.write(request.constData() + at, std::min<qsizetype>(request.size() - at, 1 << 20));
        if (n < 0)
            break;
        at += n;
        while (socket.bytesToWrite() > (4 << 20))
            if (!socket.waitForBytesWritten(timeoutMs))
                break;
    }
    QByteArray head;
    qint64 total = 0;
    QElapsedTimer clock;
    clock.start();
    // Reading runs until the service closes the connection or timeoutMs passes; the 100 ms cap on
    // each wait lets both conditions be checked often.
    while (clock.elapsed() < timeoutMs && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        const QByteArray piece = socket.readAll();
        total += piece.size();
        // Only about the first 4 KB are kept, enough to look for the answer's marker text, while
        // total counts every byte, so a report of many megabytes is measured without being held.
        if (head.size() < 4096)
            head += piece.left(4096);
    }
    // Data that arrived together with the close is still buffered after the loop and is counted
    // here.
    const QByteArray rest = socket.readAll();
    total += rest.size();
    if (head.size() < 4096)
        head += rest.left(4096);
    if (answerBytes)
        *answerBytes = total;
    return head;
}

// Writing 5 to the process's clear_refs resets its peak resident size, so the next VmHWM read
// covers only the phase that follows; if the file cannot be opened the old peak stays.
void resetPeak(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Asks for the account's figures every 50 ms and keeps the slowest answer.
class Prober
{
public:
    // Runs the loop on its own thread and shares only atomics with the caller. m_failed and
    // m_count are not reset here, so on a second run they keep counting on from the first.
    void start()
    {
        m_stop = false;
        m_slowestUs = 0;
        m_thread = std::thread([this] {
            const QByteArray request = WriteRequest(BenchLogin("RetrieveInfo"));
            QElapsedTimer since;
            since.start();
            while (!m_stop) {
                QElapsedTimer clock;
                clock.start();
                // Counted from this call of start, which main makes just before it starts its own
                // clock for the phase.
                const qint64 startedMs = since.elapsed();
                // A probe that gets no complete answer within 30 s returns what it has and is then
                // counted as failed.
                const QByteArray answer = exchange(request, nullptr, 30000);
                const qint64 us = clock.nsecsElapsed() / 1000;
                // An empty answer, from a connection that failed or was closed early, also counts
                // as failed.
                if (!answer.contains("Here are the Account Stats"))
                    ++m_failed;
                // The time is recorded before the maximum is raised, since afterwards us would no
                // longer compare greater.
                if (us > m_slowestUs)
                    m_slowestAtMs = startedMs;
                m_slowestUs = std::max<qint64>(m_slowestUs, us);
                ++m_count;
                // The pause follows each answer, so probes go out 50 ms plus the answer time
                // apart: answers of 10 ms give one probe about every 60 ms.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    // Sets the flag and waits for the current exchange and pause to finish, so it can block for up
    // to about 30 s; returns the slowest answer in microseconds. It must follow start, since
    // joining a thread that never ran throws.
    qint64 stop()
    {
        m_stop = true;
        m_thread.join();
        return m_slowestUs;
    }
    int failed() const { return m_failed; }
    // When the slowest answer was asked for, from the start.
    qint64 slowestAtMs() const { return m_slowestAtMs; }
    int count() const { return m_count; }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_slowestUs{0};
    std::atomic<qint64> m_slowestAtMs{0};
    std::atomic<int> m_failed{0};
    std::atomic<int> m_count{0};
};

// Builds a Send command whose recipient list is the zipped archive in Base64, with four fields
// matching the message's placeholders; Logfile names the job for later requests such as
// RetrieveReport, and JobID is derived from it.
ServiceCommand mailing(const QByteArray &archive, qint64 count, const QString &logfile)
{
    ServiceCommand c = BenchLogin("Send");
    c.Fields = QStringLiteral("[Email]\n[FirstName]\n[LastName]\n[City]\n");
    c.Message = QStringLiteral("From: Shop <demo@example.org>\r\nTo: <[Email]>\r\nSubject: News for [FirstName]\r\n"
                               "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nDear [FirstName] [LastName] of [City]\r\n");
    c.RecipientList = QString::fromLatin1(archive.toBase64());
    c.RecipientCount = QString::number(count);
    c.Logfile = logfile;
    c.JobID = logfile + QStringLiteral("-job");
    // The SCHEDULE value carries 09:00 and the date one year from today, written as
    // year/day/month.
    c.NewPassword = QStringLiteral("SCHEDULE_09:00_%1").arg(QDate::currentDate().addYears(1).toString(QStringLiteral("yyyy/dd/MM")));
    return c;
}

// Queries the service's database through the read-only "bench" connection opened in main. It is
// true while any job still has packed_recipients set, and false when the query fails, so a failed
// query ends main's wait at once.
bool stillPacked()
{
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("bench"));
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE packed_recipients IS NOT NULL")) && q.next()
        && q.value(0).toInt() > 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Arguments go through atoll and atoi, so a missing argument takes the default and a
    // non-number becomes 0.
    const qint64 recipients = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const int uploads = argc > 2 ? std::atoi(argv[2]) : 3;
    const qint64 uploadMb = argc > 3 ? std::atoll(argv[3]) : 200;
    const int bombs = argc > 4 ? std::atoi(argv[4]) : 4;
    QTemporaryDir dir;
    g_data = dir.path();
    const QString program = QStringLiteral(SKYVERND_PATH);

    QProcess add;
    // The mail allowance is twice the job plus 10: with the default 1,000,000 recipients it is
    // 2,000,010.
    add.start(program, {QStringLiteral("--data"), g_data, QStringLiteral("account"), QStringLiteral("add"),
                        QStringLiteral("demo"), QStringLiteral("--email"), QStringLiteral("demo@example.org"),
                        QStringLiteral("--max-mails"), QString::number(recipients * 2 + 10)});
    add.waitForStarted();
    // The password goes in on standard input, and closing the channel ends that input so the
    // command can finish.
    add.write("s3cret\n");
    add.closeWriteChannel();
    if (!add.waitForFinished(60000) || add.exitCode() != 0) {
        std::fprintf(stderr, "bench: the account cannot be added\n");
        return 1;
    }
    QProcess service;
    service.start(program, {QStringLiteral("--data"), g_data, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                            QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")});
    // The service binds port 0 and announces the real port; output is gathered until that line
    // appears or 20 s pass without new output.
    static const QRegularExpression ready(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QByteArray seen;
    while (!ready.match(QString::fromUtf8(seen)).hasMatch() && service.waitForReadyRead(20000))
        seen += service.readAllStandardOutput();
    g_port = quint16(ready.match(QString::fromUtf8(seen)).captured(1).toUInt());
    // A line that never matched captures nothing, which converts to port 0.
    if (!g_port) {
        std::fprintf(stderr, "bench: skyvernd did not start\n");
        return 1;
    }
    const qint64 pid = service.processId();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
    db.setDatabaseName(g_data + QStringLiteral("/skyvernd.db"));
    // Read-only with a 5 s busy timeout, so polling while the service writes waits for the lock
    // instead of failing at once.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    db.open();

    // The floor: the same question on the idle service (its password already checked).
    const QByteArray info = WriteRequest(BenchLogin("RetrieveInfo"));
    exchange(info);
    std::vector<qint64> idle;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer clock;
        clock.start();
        exchange(info);
        idle.push_back(clock.nsecsElapsed() / 1000);
    }
    std::sort(idle.begin(), idle.end());
    // Median of the 20 sorted samples, index 10, the higher of the middle pair, so a few slow
    // outliers do not move the floor.
    const double idleMs = idle[idle.size() / 2] / 1000.0;
    const double restMb = ProcessStatusKb(pid, "VmRSS:") / 1024.0;

    // The job: names and towns that vary, so that the archive compresses as real lists do.
    QByteArray transmit = "Email;FirstName;LastName;City;\r\n";
    // About 64 bytes per line, so a million recipients reserve about 64 MB and appending does not
    // keep reallocating.
    transmit.reserve(recipients * 64);
    auto *random = QRandomGenerator::global();
    for (qint64 i = 1; i <= recipients; ++i)
        transmit += "subscriber" + QByteArray::number(i) + "." + QByteArray::number(random->generate() % 100000)
            + "@example.org;First" + QByteArray::number(random->generate() % 5000) + ";Last"
            + QByteArray::number(random->generate() % 20000) + ";Town " + QByteArray::number(random->generate() % 900) + ";\r\n";
    const QByteArray archive = ZipTransmit(transmit, 6);
    // The plain list is freed once zipped; only the archive and the request stay in the bench's
    // memory.
    transmit.clear();
    transmit.squeeze();
    const QByteArray request = WriteRequest(mailing(archive, recipients, QStringLiteral("Big")));
    std::printf("job: %lld recipients, archive %.1f MB, request %.1f MB\n", static_cast<long long>(recipients),
                archive.size() / 1048576.0, request.size() / 1048576.0);

    // The peak is reset just before the upload, so jobPeakMb covers accepting and storing the job
    // and nothing earlier.
    resetPeak(pid);
    Prober prober;
    prober.start();
    QElapsedTimer clock;
    clock.start();
    // Blocks until the service closes the connection, while the prober keeps asking on its own
    // connections.
    const QByteArray accepted = exchange(request);
    const double acceptSeconds = clock.nsecsElapsed() / 1e9;
    if (!accepted.contains("Email delivery successful")) {
        prober.stop();
        std::fprintf(stderr, "bench: the job was refused: %s\n", accepted.left(400).constData());
        service.terminate();
        service.waitForFinished(10000);
        return 1;
    }
    // Polled every 100 ms, so storedSeconds may be up to about 100 ms late; the clock was not
    // restarted, so it includes the accept time.
    while (stillPacked())
        QThread::msleep(100);
    const double storedSeconds = clock.nsecsElapsed() / 1e9;
    const qint64 slowestJobUs = prober.stop();
    const double slowestJobAt = prober.slowestAtMs() / 1000.0;
    // The peak is read while the service still runs, since its /proc entry is gone once it exits.
    const double jobPeakMb = ProcessStatusKb(pid, "VmHWM:") / 1024.0;
    const int jobProbes = prober.count();

    resetPeak(pid);
    // start resets the slowest answer, so the report phase gets its own maximum.
    prober.start();
    ServiceCommand report = BenchLogin("RetrieveReport");
    report.Logfile = QStringLiteral("Big");
    qint64 reportBytes = 0;
    clock.restart();
    // Only the answer's size is kept; exchange holds no more than its first 4 KB.
    exchange(WriteRequest(report), &reportBytes);
    const double reportSeconds = clock.nsecsElapsed() / 1e9;
    const qint64 slowestReportUs = prober.stop();
    const double reportPeakMb = ProcessStatusKb(pid, "VmHWM:") / 1024.0;
    const double afterReportMb = ProcessStatusKb(pid, "VmRSS:") / 1024.0;

    // Large uploads at once, without a login that could pass: the requests themselves.
    resetPeak(pid);
    {
        QByteArray junk(uploadMb * 1024 * 1024, 'A');
        ServiceCommand c = BenchLogin("Send");
        c.Password = QStringLiteral("wrong");
        c.RecipientList = QString::fromLatin1(junk);
        // The list copy is cleared and the command reset once the request is built, so the bench
        // holds only big, which every sender thread reads by reference.
        junk.clear();
        const QByteArray big = WriteRequest(c);
        c = ServiceCommand();
        std::vector<std::thread> senders;
        for (int i = 0; i < uploads; ++i)
            senders.emplace_back([&big] { exchange(big); });
        for (auto &t : senders)
            t.join();
    }
    const double uploadPeakMb = ProcessStatusKb(pid, "VmHWM:") / 1024.0;

    // Zip bombs: a small request that unpacks to 250 MB of one repeated line.
    resetPeak(pid);
    {
        QByteArray bomb = "Email;FirstName;\r\n";
        // Padding brings the plain list to exactly 250 MiB: 262,144,000 bytes minus the header's
        // 18.
        bomb += QByteArray(250 * 1024 * 1024 - bomb.size(), 'x');
        // Level 9 rather than the job's 6, to keep the request as small as the repeated bytes
        // allow.
        const QByteArray packed = ZipTransmit(bomb, 9);
        bomb.clear();
        bomb.squeeze();
        // The command declares one recipient although the list unpacks to 250 MiB.
        const QByteArray bombRequest = WriteRequest(mailing(packed, 1, QStringLiteral("Bomb")));
        std::printf("zip bomb: request %.0f KB, unpacked 250 MB\n", bombRequest.size() / 1024.0);
        std::vector<std::thread> senders;
        for (int i = 0; i < bombs; ++i)
            senders.emplace_back([&bombRequest] { exchange(bombRequest); });
        for (auto &t : senders)
            t.join();
    }
    const double bombPeakMb = ProcessStatusKb(pid, "VmHWM:") / 1024.0;

    // The service is stopped before printing, once all peaks have been read.
    service.terminate();
    service.waitForFinished(30000);

    std::printf("idle answer: %.1f ms, memory at rest: %.0f MB\n", idleMs, restMb);
    std::printf("accept: %.1f s, stored as rows after %.1f s; %d answers to a second client meanwhile, %d failed\n",
                acceptSeconds, storedSeconds, jobProbes, prober.failed());
    // Ratios divide by the idle median: a slowest answer of 30 ms against an idle one of 1.5 ms
    // prints 20.0.
    std::printf("slowest answer during the job: %.1f ms, asked %.1f s after the upload began (ratio to idle %.1f); "
                "peak memory %.0f MB (ratio to rest %.1f)\n",
                slowestJobUs / 1000.0, slowestJobAt, slowestJobUs / 1000.0 / idleMs, jobPeakMb, jobPeakMb / restMb);
    std::printf("report: %.1f MB in %.1f s; slowest answer meanwhile %.1f ms (ratio to idle %.1f); peak memory %.0f MB "
                "(ratio to rest %.1f), %.0f MB after\n",
                reportBytes / 1048576.0, reportSeconds, slowestReportUs / 1000.0, slowestReportUs / 1000.0 / idleMs,
                reportPeakMb, reportPeakMb / restMb, afterReportMb);
    std::printf("%d uploads of %lld MB at once: peak memory %.0f MB (ratio to rest %.1f)\n", uploads,
                static_cast<long long>(uploadMb), uploadPeakMb, uploadPeakMb / restMb);
    std::printf("%d zip bombs at once: peak memory %.0f MB (ratio to rest %.1f)\n", bombs, bombPeakMb, bombPeakMb / restMb);
    return 0;
}
