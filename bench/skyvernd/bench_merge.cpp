/*
 * Measures how fast one thread merges a parsed message template with recipient values and encodes
 * the result, by running DeliveryWorker::deliverOne once per recipient into a Deliverer that only
 * counts the bytes it is handed. The same number of bytes is then written to /dev/null with
 * buffered writes, in blocks the size of one average message. Both times are printed with their
 * ratio, along with the merging thread's own CPU time.
 */
#include "core/Windows1252.h"
#include "Delivery.h"
#include "MessageMerge.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>

namespace {

// Takes every message and keeps nothing but the count of bytes.
class DiscardingDeliverer : public Deliverer
{
public:
    // Sum of the sizes of all messages passed to deliver; main divides it by the recipient count
    // to get the block size for the floor.
    qint64 bytes = 0;
    DeliveryOutcome deliver(const QString &, const QStringList &, const QByteArray &message, const QString &) override
    {
        bytes += message.size();
        // Answers code 250 for every message, which main requires of every recipient row it gets
        // back.
        return {QStringLiteral("250"), QStringLiteral("discarded")};
    }
};

// Builds a multipart message with plain and HTML alternatives inside a related part; bracketed
// names are placeholders filled from each recipient's values, and HTML character references appear
// in the headers and in both parts.
QString jobMessage()
{
    QString html = QStringLiteral("<html><body><h1>Spring news for [FirstName]</h1><p>Dear [FirstName] [LastName] from "
                                  "[City], our caf&eacute; offers 5 &#x80; off &#x96; today only.</p>");
    for (int i = 0; i < 20; ++i)
        html += QStringLiteral("<p>Paragraph %1 of the newsletter with some text to make it realistic.</p>").arg(i);
    html += QStringLiteral("<img src=\"http://t.example.org/tu/t.aspx?ID=[LTRACKINGID]&LEA=[Email]&T=V\"></body></html>");
    QString plain = QStringLiteral("Dear [FirstName] [LastName],\r\n");
    for (int i = 0; i < 20; ++i)
        plain += QStringLiteral("Line %1 of the plain text, with a caf&eacute; and 5 &#x80;.\r\n").arg(i);
    return QStringLiteral(
               "Reply-To: Shop <shop@example.org>\r\nFrom: Caf&eacute; Shop <shop@example.org>\r\n"
               "To: [FirstName] [LastName] <[Email]>\r\nSubject: News for [FirstName] &#x96; [City]\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/related;\r\n   boundary=\"----=_MSG_PART_1\"\r\n\r\n"
               "------=_MSG_PART_1\r\nContent-Type: multipart/alternative;\r\n   boundary=\"----=_MSG_PART_2\"\r\n\r\n\r\n"
               "------=_MSG_PART_2\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n")
        + plain + QStringLiteral("\r\n------=_MSG_PART_2\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: 8bit\r\n\r\n")
        + html + QStringLiteral("\r\n------=_MSG_PART_2--\r\n\r\n------=_MSG_PART_1--\r\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int recipients = argc > 1 ? std::atoi(argv[1]) : 100000;
    QString error;
    // A failed parse gives a null result with the reason in error, and the bench exits with status
    // 1.
    const auto message = MessageTemplate::parse(jobMessage(), &error);
    if (!message) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(error));
        return 1;
    }
    const QStringList names = {QStringLiteral("FirstName"), QStringLiteral("LastName"), QStringLiteral("City")};
    DiscardingDeliverer sink;
    QList<QByteArray> sample;

    // The thread's own CPU time too: on a loaded machine it says what one core does.
    const auto cpuSeconds = [] {
        timespec t{};
        // CLOCK_THREAD_CPUTIME_ID counts only this thread's CPU time, so other load on the machine
        // does not inflate it the way it inflates the wall clock.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + t.tv_nsec / 1e9;
    };
    const double cpuStart = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    // Each recipient gets a fresh WorkItem that shares the one parsed template; values are
    // positional and line up with names, so the third value fills [City].
    for (int i = 0; i < recipients; ++i) {
        WorkItem item;
        item.recipient.jobId = 1;
        item.recipient.seq = i + 1;
        item.recipient.address = QStringLiteral("user%1@example.org").arg(i);
        // Stored recipients carry their tracking id from the job's storing on.
        item.recipient.trackingId = QStringLiteral("k%1x9q").arg(i);
        item.recipient.values = {QStringLiteral("First%1").arg(i), QStringLiteral("Last"), QStringLiteral("M\u00fcnchen")};
        item.message = message;
        item.fieldNames = names;
        item.envelopeFrom = QStringLiteral("shop@example.org");
        item.messageId = QStringLiteral("1.%1.bench@example.org").arg(i);
        const RecipientRow r = DeliveryWorker::deliverOne(sink, item);
        // Any code other than 250 ends the bench with exit status 1 and prints no figures.
        if (r.code != QLatin1String("250"))
            return 1;
    }
    const double mergeSeconds = clock.nsecsElapsed() / 1e9;
    const double mergeCpuSeconds = cpuSeconds() - cpuStart;

    // The floor: the same number of bytes in messages of the same size, written with
    // plain buffered writes to a sink that discards them.
    const qint64 perMessage = sink.bytes / std::max(1, recipients);
    const QByteArray block(perMessage, 'x');
    FILE *null = std::fopen("/dev/null", "wb");
    clock.restart();
    for (int i = 0; i < recipients; ++i)
        std::fwrite(block.constData(), 1, size_t(block.size()), null);
    // Flushed inside the timed span, so bytes still held in the stdio buffer are written before
    // the clock is read.
    std::fflush(null);
    const double floorSeconds = clock.nsecsElapsed() / 1e9;
    std::fclose(null);

    std::printf("recipients: %d, bytes merged: %lld (%lld per message)\n", recipients, static_cast<long long>(sink.bytes),
                static_cast<long long>(perMessage));
    std::printf("merge and encode: %.3f s, %.0f messages/s\n", mergeSeconds, recipients / mergeSeconds);
    std::printf("merge and encode, CPU time of the thread: %.3f s, %.0f messages per CPU second\n", mergeCpuSeconds,
                recipients / mergeCpuSeconds);
    std::printf("buffered writes of the same bytes: %.4f s\n", floorSeconds);
    // max keeps the ratio finite when the floor measures as zero seconds.
    std::printf("ratio merge / plain writes: %.1f\n", mergeSeconds / std::max(floorSeconds, 1e-9));
    return 0;
}
