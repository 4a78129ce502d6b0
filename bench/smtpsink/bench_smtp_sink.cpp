// Delivers a job through skyvernd into Postfix's smtp-sink on loopback and compares the
// time with Postfix's own smtp-source pushing the same number of messages of the same
// size over the same number of connections into the same sink.
//
//   bench_smtp_sink [recipients] [connections]
//
// smtp-sink and smtp-source come with the Debian package postfix: bench/smtpsink/setup
// installs it (and leaves no Postfix daemon running).

#include "MessageMerge.h"
#include "SkyverndBench.h"
#include "WireFormat.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <quazip.h>
#include <quazipfile.h>

#include <cstdio>

namespace {

const QString kSink = QStringLiteral("/usr/sbin/smtp-sink");
const QString kSource = QStringLiteral("/usr/sbin/smtp-source");

// Listens on loopback port 0 so the system picks an unused port, reads it, and closes the listener
// when probe goes out of scope, leaving the port for smtp-sink to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool waitForPort(quint16 port)
{
    // Up to 200 attempts of at most 100 ms each plus a 25 ms pause, about 25 s in all, before
    // giving up.
    for (int i = 0; i < 200; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(100))
            return true;
        QThread::msleep(25);
    }
    return false;
}

// Writes the whole request at once and gathers the answer until the service closes the connection
// or 120 s pass; empty when no connection is made within 5 s.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 120000 && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

// A plain newsletter of about 4 KB once merged.
QString jobMessage()
{
    // arg(i, 2) pads each number to two characters, so all 48 lines have the same length.
    QString text = QStringLiteral("Dear [FirstName] [LastName] of [City],\r\n\r\n");
    for (int i = 0; i < 48; ++i)
        text += QStringLiteral("Line %1 of this month's news, written to be about as long as a real one.\r\n").arg(i, 2);
    return QStringLiteral("From: Shop <demo@example.org>\r\nTo: [FirstName] [LastName] <[Email]>\r\n"
                          "Subject: News for [FirstName]\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n")
        + text;
}

// Counts rows with state 2 and code '250'; returns -1 when the query fails.
qint64 delivered(QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT COUNT(*) FROM recipients WHERE state = 2 AND code = '250'")) && q.next())
        return q.value(0).toLongLong();
    return -1;
}

// Counts recipients whose code is set to anything but '250'; returns -1 when the query fails.
qint64 failed(QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT COUNT(*) FROM recipients WHERE code IS NOT NULL AND code <> '250'")) && q.next())
        return q.value(0).toLongLong();
    return -1;
}

// Returns at once for a process that is not running; otherwise asks it to end, and kills it if it
// has not exited within 10 s.
void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int recipients = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 4;
    // Missing tools exit with status 2, apart from the status 1 of every other failure.
    if (!QFile::exists(kSink) || !QFile::exists(kSource)) {
        std::fprintf(stderr, "bench: Postfix's smtp-sink and smtp-source are missing; install them with bench/smtpsink/setup\n");
        return 2;
    }

    // The size smtp-source is to send: one merged message of the job.
    QString error;
    const auto message = MessageTemplate::parse(jobMessage(), &error);
    if (!message) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(error));
        return 1;
    }
    // Values about as wide as the generated rows' values; merging this one record gives
    // messageBytes, the size smtp-source is told to send.
    MergeRecord sample;
    sample.address = QStringLiteral("subscriber10000@example.org");
    sample.names = {QStringLiteral("FirstName"), QStringLiteral("LastName"), QStringLiteral("City")};
    sample.values = {QStringLiteral("First1000"), QStringLiteral("Last10000"), QStringLiteral("Town 100")};
    sample.trackingId = QStringLiteral("k3xq9zz1");
    const qint64 messageBytes = message->merge(sample, QStringLiteral("1.10000.123456789abc@bench.example")).text.size();

    // smtp-sink refuses to run as root without a user to switch to.
    const quint16 sinkPort = freePort();
    QProcess sink;
    sink.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // 1000 is smtp-sink's listen backlog, given after the address.
    sink.start(kSink, {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("127.0.0.1:%1").arg(sinkPort),
                       QStringLiteral("1000")});
    // A sink that started but never accepted a connection is stopped before exiting.
    if (!sink.waitForStarted(5000) || !waitForPort(sinkPort)) {
        std::fprintf(stderr, "bench: smtp-sink did not start\n");
        stop(sink);
        return 1;
    }

    QTemporaryDir dir;
    const QString data = dir.path();
    {
        QFile conf(data + QStringLiteral("/skyvernd.conf"));
        conf.open(QIODevice::WriteOnly);
        // Points the service's outgoing SMTP at the sink and sets its connection count to the
        // number smtp-source will use, so both runs push through the same number of sessions.
        conf.write(QStringLiteral("smtp=smtp://127.0.0.1:%1\nsmtp_connections=%2\ndomain_max_connections=0\n"
                                  "domain_max_per_minute=0\n").arg(sinkPort).arg(connections).toUtf8());
    }
    const QString program = QStringLiteral(SKYVERND_PATH);
    QProcess add;
    add.start(program, {QStringLiteral("--data"), data, QStringLiteral("account"), QStringLiteral("add"), QStringLiteral("demo"),
                        QStringLiteral("--email"), QStringLiteral("demo@example.org"), QStringLiteral("--max-mails"),
                        QString::number(recipients * 2 + 10)});
    add.waitForStarted();
    add.write("s3cret\n");
    add.closeWriteChannel();
    if (!add.waitForFinished(60000) || add.exitCode() != 0) {
        std::fprintf(stderr, "bench: the account cannot be added\n");
        stop(sink);
        return 1;
    }
    QProcess service;
    // Channels are merged so the listening line is found on either output, and whatever was
    // printed is shown if it never appears.
    service.setProcessChannelMode(QProcess::MergedChannels);
    service.start(program, {QStringLiteral("--data"), data, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                            QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")});
    static const QRegularExpression ready(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QByteArray seen;
    while (!ready.match(QString::fromUtf8(seen)).hasMatch() && service.waitForReadyRead(20000))
        seen += service.readAll();
    const quint16 port = quint16(ready.match(QString::fromUtf8(seen)).captured(1).toUInt());
    if (!port) {
        std::fprintf(stderr, "bench: skyvernd did not start: %s\n", seen.constData());
        stop(service);
        stop(sink);
        return 1;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
    db.setDatabaseName(data + QStringLiteral("/skyvernd.db"));
    // Read-only with a 5 s busy timeout, so polling while the service writes waits for the lock
    // instead of failing.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    db.open();
    exchange(port, WriteRequest(BenchLogin("RetrieveInfo")));   // the password checked before the clock runs

    QByteArray transmit = "Email;FirstName;LastName;City;\r\n";
    // Values come from i alone, so every run sends the same list; e.g. i=12345 gives First2345,
    // Last12345 and Town 645.
    for (int i = 1; i <= recipients; ++i)
        transmit += "subscriber" + QByteArray::number(i) + "@example.org;First" + QByteArray::number(i % 5000) + ";Last"
            + QByteArray::number(i) + ";Town " + QByteArray::number(i % 900) + ";\r\n";
    ServiceCommand send = BenchLogin("Send");
    send.Fields = QStringLiteral("[Email]\n[FirstName]\n[LastName]\n[City]\n");
    send.Message = jobMessage();
    send.RecipientList = QString::fromLatin1(ZipTransmit(transmit).toBase64());
    send.RecipientCount = QString::number(recipients);
    send.Logfile = QStringLiteral("Sink");
    send.JobID = QStringLiteral("Sink-job");
    const QByteArray request = WriteRequest(send);

    QElapsedTimer clock;
    // The clock starts before the upload, so the result covers accepting, storing and delivering
    // the job.
    clock.start();
    const QByteArray accepted = exchange(port, request);
    if (!accepted.contains("Email delivery successful")) {
        std::fprintf(stderr, "bench: the job was refused: %s\n", accepted.left(400).constData());
        stop(service);
        stop(sink);
        return 1;
    }
    qint64 done = 0;
    // Polled every 20 ms; the wait ends when all are delivered, when any recipient has failed or
    // the query returns -1, or after 600 s, and done keeps the last count.
    while ((done = delivered(db)) < recipients && failed(db) == 0 && clock.elapsed() < 600000)
        QThread::msleep(20);
    const double ourSeconds = clock.nsecsElapsed() / 1e9;
    const qint64 refused = failed(db);
    // The peak is read before the service is stopped, since its /proc entry disappears with it.
    const qint64 servicePeak = ProcessStatusKb(service.processId(), "VmHWM:");
    db.close();
    stop(service);
    // Fewer deliveries than recipients, from failures or the timeout, end the bench with status 1
    // before the floor runs.
    if (done < recipients) {
        std::fprintf(stderr, "bench: %lld of %d delivered, %lld failed\n", static_cast<long long>(done), recipients,
                     static_cast<long long>(refused));
        stop(sink);
        return 1;
    }

    // The floor: Postfix's own client, each session sending message after message.
    QProcess source;
    source.setProcessChannelMode(QProcess::ForwardedChannels);
    clock.restart();
    // -d keeps each session open for the next message, -s sets the sessions, -m the total messages
    // and -l each message's size, so smtp-source sends as many messages of messageBytes as the job
    // had recipients.
    source.start(kSource, {QStringLiteral("-d"), QStringLiteral("-s"), QString::number(connections), QStringLiteral("-m"),
                           QString::number(recipients), QStringLiteral("-l"), QString::number(messageBytes),
                           QStringLiteral("-f"), QStringLiteral("demo@example.org"), QStringLiteral("-t"),
                           QStringLiteral("subscriber@example.org"), QStringLiteral("127.0.0.1:%1").arg(sinkPort)});
    // False when smtp-source runs past 600 s or exits non-zero; stop then kills one still running.
    const bool sourced = source.waitForFinished(600000) && source.exitCode() == 0;
    const double floorSeconds = clock.nsecsElapsed() / 1e9;
    stop(source);
    stop(sink);
    if (!sourced) {
        std::fprintf(stderr, "bench: smtp-source failed\n");
        return 1;
    }

    std::printf("%d messages of %lld bytes over %d connections into smtp-sink\n", recipients,
                static_cast<long long>(messageBytes), connections);
    std::printf("skyvernd, from the job's upload to the last message accepted: %.3f s (%.0f messages/s)\n", ourSeconds,
                recipients / ourSeconds);
    std::printf("smtp-source: %.3f s (%.0f messages/s)\n", floorSeconds, recipients / floorSeconds);
    std::printf("ratio skyvernd / smtp-source: %.2f\n", ourSeconds / floorSeconds);
    // One line with all figures, the service's peak in KB, for reading by other tools.
    std::printf("result: seconds=%.3f floor=%.3f peak_kb=%lld\n", ourSeconds, floorSeconds, static_cast<long long>(servicePeak));
    return 0;
}
