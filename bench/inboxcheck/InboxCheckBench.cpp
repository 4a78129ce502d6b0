// Reads a mailbox of N messages (default 10,000; sizes from 2 KB to 200 KB, spread
// evenly over their logarithm as real mail is; 5% bounces and removal requests) from
// Dovecot, once over POP3S and once over IMAPS, as the inbox check reads it: one session,
// every message retrieved once, parsed, tested, the relevant ones handed on in batches.
// Each time is printed as a ratio to curl fetching every message of the same mailbox over
// one connection in the same run, with the number of RETR/FETCH commands and the memory
// after the first 1,000 messages and at the end.

#include "BenchClock.h"
#include "DovecotPeer.h"

#include "config/KSTEmailAccount.h"
#include "inbox/CurlImapMailbox.h"
#include "inbox/CurlPop3Mailbox.h"
#include "inbox/InboxHandler.h"
#include "inbox/Pop3Read.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

class CountingHandler : public InboxHandler
{
public:
    MessageRelevance IsRelevantMessage(const NelMessage &message, int) override
    {
        return message.MsgSubject.startsWith(QLatin1String("Undelivered")) ? MessageRelevance{6, QStringLiteral("Bounces")}
                                                                           : MessageRelevance{};
    }
    bool ProcessMessages(const QList<NelMessage> &batch) override
    {
        handedOn += batch.size();
        return true;
    }
    qint64 handedOn = 0;
};

QByteArray messageText(int i, qsizetype size, bool relevant)
{
    QByteArray head = "From: " + QByteArray(relevant ? "MAILER-DAEMON@example.org" : "friend@example.org")
                      + "\r\nTo: news@example.com\r\nSubject: " + (relevant ? "Undelivered Mail " : "Hello ")
                      + QByteArray::number(i) + "\r\nMessage-ID: <" + QByteArray::number(i)
                      + "@bench.example>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
    QByteArray body;
    body.reserve(size);
    static const QByteArray line = "The quick brown fox jumps over the lazy dog, again and again and again.\r\n";
    while (head.size() + body.size() + line.size() <= size)
        body += line;
    return head + body;
}

// curl fetching URLs 1..n of the pattern ("%1" is the glob) over one connection.
double curlFloor(const QString &urlPattern, const QString &caFile, int count)
{
    QProcess curl;
    curl.setStandardOutputFile(QProcess::nullDevice());
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto start = bench::Clock::now();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--cacert"), caFile, QStringLiteral("-u"),
                                        QStringLiteral("alice:secret"),
                                        urlPattern.arg(QStringLiteral("[1-%1]").arg(count))});
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed (%d)\n", curl.exitCode());
        return -1;
    }
    return bench::secondsSince(start);
}

struct CheckResult {
    double seconds = 0;
    InboxReadCounts counts;
    qint64 handedOn = 0;
    qint64 rssAt1000Kb = 0, rssEndKb = 0;
};

CheckResult check(Pop3Mailbox &mailbox, const KSTEmailAccount &account, const QString &stateFolder)
{
    CheckResult result;
    CountingHandler handler;
    InboxReadView view;
    view.setProgress = [&result](qint64 i) {
        if (i == 1000)
            result.rssAt1000Kb = bench::statusKilobytes("VmRSS");
    };
    Pop3Read read(mailbox, handler, view);
    read.SetStateFolder(stateFolder);
    const auto start = bench::Clock::now();
    read.Read(account, 0);
    result.seconds = bench::secondsSince(start);
    result.rssEndKb = bench::statusKilobytes("VmRSS");
    result.counts = read.Counts();
    result.handedOn = handler.handedOn;
    return result;
}

void report(const char *name, const CheckResult &r, double floor, int count)
{
    std::printf("%-6s check %7.2f s, curl %7.2f s, ratio %.2f (target <= 1.5); %s commands %lld of %d messages; "
                "relevant handed on %lld in %lld batches; RSS %lld MB after 1,000, %lld MB at the end\n",
                name, r.seconds, floor, floor > 0 ? r.seconds / floor : 0.0, std::strcmp(name, "IMAPS") == 0 ? "FETCH" : "RETR",
                static_cast<long long>(r.counts.retrieved), count, static_cast<long long>(r.handedOn),
                static_cast<long long>(r.counts.batches), static_cast<long long>(r.rssAt1000Kb / 1024),
                static_cast<long long>(r.rssEndKb / 1024));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 10000;
    DovecotPeer dovecot;
    if (!dovecot.problem().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(dovecot.problem()));
        return 1;
    }
    QRandomGenerator random(42);
    qint64 bytes = 0;
    for (int i = 1; i <= count; ++i) {
        // Dovecot numbers the messages in the order of their file names.
        const qsizetype size = qsizetype(2048.0 * std::pow(100.0, random.generateDouble()));
        const QByteArray text = messageText(i, size, i % 20 == 0);
        bytes += text.size();
        dovecot.deliver(QStringLiteral("%1.M1P1.bench").arg(1000000 + i), text);
    }
    std::printf("%d messages, %.1f MB\n", count, double(bytes) / 1e6);
    std::fflush(stdout);

    // Dovecot reads every file once to list sizes and assign UIDs: done before any clock runs.
    const QString ca = dovecot.caFile();
    QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), QProcess::nullDevice(),
                                               QStringLiteral("--cacert"), ca, QStringLiteral("-u"), QStringLiteral("alice:secret"),
                                               QStringLiteral("pop3s://localhost:%1/").arg(dovecot.pop3sPort())});
    QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), QProcess::nullDevice(),
                                               QStringLiteral("--cacert"), ca, QStringLiteral("-u"), QStringLiteral("alice:secret"),
                                               QStringLiteral("imaps://localhost:%1/").arg(dovecot.imapsPort()),
                                               QStringLiteral("-X"), QStringLiteral("STATUS INBOX (MESSAGES)")});

    KSTEmailAccount account;
    account.ID = 1;
    account.AccountName = QStringLiteral("Bench");
    account.AccountType = kAccountTypePop;
    account.POPServer = QStringLiteral("localhost");
    account.POPUser = QStringLiteral("alice");
    account.POPPassword = QStringLiteral("secret");
    account.MailSecurity = kMailSecurityTls;
    account.MailCAFile = ca;
    account.Timeout = 60;
    QTemporaryDir state;

    account.PortPOP = dovecot.pop3sPort();
    const double popFloor = curlFloor(QStringLiteral("pop3s://localhost:") + QString::number(dovecot.pop3sPort()) + QStringLiteral("/%1"), ca, count);
    CurlPop3Mailbox pop3;
    const CheckResult pop = check(pop3, account, state.filePath(QStringLiteral("pop3")));
    report("POP3S", pop, popFloor, count);
    std::fflush(stdout);

    account.MailProtocol = kMailProtocolImap;
    account.PortPOP = dovecot.imapsPort();
    const double imapFloor = curlFloor(QStringLiteral("imaps://localhost:") + QString::number(dovecot.imapsPort()) + QStringLiteral("/INBOX;UID=%1"), ca, count);
    CurlImapMailbox imap;
    const CheckResult im = check(imap, account, state.filePath(QStringLiteral("imap")));
    report("IMAPS", im, imapFloor, count);
    // The line bench/run reads: both checks against both floors.
    std::printf("result: seconds=%.3f floor=%.3f peak_kb=%lld\n", pop.seconds + im.seconds, popFloor + imapFloor,
                static_cast<long long>(bench::peakKilobytes()));
    return pop.counts.retrieved == count && im.counts.retrieved == count ? 0 : 2;
}
