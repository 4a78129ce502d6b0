/*
 * Starts the mail service and runs its administrative commands. RunService reads the listen
 * addresses and the SMTP relay, opens the store, and builds a delivery queue and a command handler
 * on it. It puts a protocol server and an HTTP endpoint in front, each optionally with a TLS
 * listener, then wires report links, the reporting site and password resets into those objects.
 * The queue starts and the event loop runs until SIGINT or SIGTERM. The account, provisioning and
 * status commands open the same store, do one job and return an exit code: 2 for wrong usage, 1
 * for a failure.
 */
#include "ServiceApp.h"

#include "CommandHandler.h"
#include "Delivery.h"
#include "HttpEndpoint.h"
#include "ProtocolServer.h"
#include "ReportAccess.h"
#include "ServiceStore.h"
#include "core/Secrets.h"
#include "core/Settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSslCertificate>
#include <QSslKey>
#include <QSocketNotifier>
#include <QTimer>
#include <QTextStream>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <optional>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// Read and write ends of the pipe through which the signal handler wakes the event loop; -1 until
// RunService creates it.
int signalPipe[2] = {-1, -1};

// Runs inside the signal handler, so it only writes one byte to the pipe, a call permitted there.
// The notifier on the read end then quits the event loop outside the handler. The write's result
// is ignored because nothing more can be done from here.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

// Writes one line in the local encoding and flushes at once, so messages appear in order even when
// the stream is a pipe or a file.
void printLine(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

// Creates the data folder if needed, limits it to its owner (read, write and enter, mode 0700) and
// opens the database file inside it. Returns false after printing the reason. The result of
// setting the permissions is not checked.
bool openStore(ServiceStore &store, const QString &dataDir)
{
    if (!QDir().mkpath(dataDir)) {
        printLine(stderr, QStringLiteral("skyvernd: the data folder %1 cannot be created").arg(dataDir));
        return false;
    }
    QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QString error;
    if (!store.open(dataDir + QStringLiteral("/skyvernd.db"), &error)) {
        printLine(stderr, QStringLiteral("skyvernd: the database cannot be opened: %1").arg(error));
        return false;
    }
    return true;
}

// The certificate and key of the TLS listeners; nothing, with the reason printed, when
// they cannot be read.
std::optional<QSslConfiguration> tlsConfiguration(const ServiceSettings &settings)
{
    // The certificate file is read as PEM and may hold a whole chain. Both files must open, or
    // nothing is returned.
    QFile certFile(settings.tlsCertificate), keyFile(settings.tlsKey);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        printLine(stderr, QStringLiteral("skyvernd: TLS needs readable tls_certificate and tls_key files"));
        return std::nullopt;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const auto chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    // The key is tried as an EC key first and then as an RSA key. The seek is needed because the
    // first readAll left the file at its end.
    QSslKey key(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        keyFile.seek(0);
        key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    }
    if (chain.isEmpty() || key.isNull()) {
        printLine(stderr, QStringLiteral("skyvernd: the TLS certificate or key cannot be read"));
        return std::nullopt;
    }
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    // The listeners do not ask clients for certificates.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

// Puts an IPv6 literal in brackets so it can stand before ":port" in a URL, e.g. "::1" becomes
// "[::1]". Host names and IPv4 addresses come back unchanged.
QString urlHost(const QString &host)
{
    return QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

} // namespace

// Splits at the last colon, so "[::1]:2525" gives host "::1" and port 2525, and the unbracketed
// "::1:25" gives host "::1" and port 25. It rejects text with no colon or a leading colon, a
// non-numeric port, or a port above 65535; port 0 is accepted. host and port are written only on
// success.
bool SplitHostPort(const QString &text, QString &host, quint16 &port)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    if (!ok || value > 65535)
        return false;
    host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    port = quint16(value);
    return true;
}

// A missing file is no error and leaves every setting as it was. Keys absent from the file keep
// their current values, and string keys are copied whenever present.
bool ServiceSettings::readConfigFile(QString *error)
{
    const QString path = dataDir + QStringLiteral("/skyvernd.conf");
    if (!QFile::exists(path))
        return true;
    QSettings ini(path, QSettings::IniFormat);
    auto text = [&](const char *key, QString &target) {
        const QVariant v = ini.value(QLatin1String(key));
        if (v.isValid())
            target = v.toString();
    };
    text("listen", listen);
    text("http", http);
    text("smtp", smtpUrl);
    text("tls_listen", tlsListen);
    text("tls_certificate", tlsCertificate);
    text("tls_key", tlsKey);
    text("smtp_ca_file", smtpCaFile);
    text("spam_check_command", spamCheckCommand);
    text("reset_page_url", resetPageUrl);
    text("https_listen", httpsListen);
    text("report_url", reportUrl);
    // Numeric keys are read only while ok stays true, so the first value that is not a number
    // stops the rest and fails the check below.
    bool ok = true;
    if (ini.contains(QStringLiteral("max_request_bytes")))
        maxRequestBytes = ini.value(QStringLiteral("max_request_bytes")).toLongLong(&ok);
    if (ok && ini.contains(QStringLiteral("request_memory_bytes")))
        requestMemoryBytes = ini.value(QStringLiteral("request_memory_bytes")).toLongLong(&ok);
    if (ok && ini.contains(QStringLiteral("spool_after_bytes")))
        spoolAfterBytes = ini.value(QStringLiteral("spool_after_bytes")).toLongLong(&ok);
    if (ok && ini.contains(QStringLiteral("idle_timeout_seconds")))
        idleTimeoutSeconds = ini.value(QStringLiteral("idle_timeout_seconds")).toInt(&ok);
    if (ok && ini.contains(QStringLiteral("store_rows_per_step")))
        storeRowsPerStep = ini.value(QStringLiteral("store_rows_per_step")).toInt(&ok);
    if (ok && ini.contains(QStringLiteral("smtp_connections")))
        smtpConnections = ini.value(QStringLiteral("smtp_connections")).toInt(&ok);
    if (ok && ini.contains(QStringLiteral("domain_max_connections")))
        domainMaxConnections = ini.value(QStringLiteral("domain_max_connections")).toInt(&ok);
    if (ok && ini.contains(QStringLiteral("domain_max_per_minute")))
        domainMaxPerMinute = ini.value(QStringLiteral("domain_max_per_minute")).toInt(&ok);
    if (ok && ini.contains(QStringLiteral("retry_max_attempts")))
        retryMaxAttempts = ini.value(QStringLiteral("retry_max_attempts")).toInt(&ok);
    if (ok && ini.contains(QStringLiteral("retry_first_delay_seconds")))
        retryFirstDelaySeconds = ini.value(QStringLiteral("retry_first_delay_seconds")).toInt(&ok);
    if (ok && ini.contains(QStringLiteral("retention_days")))
        retentionDays = ini.value(QStringLiteral("retention_days")).toDouble(&ok);
    // The boolean keys fall back to the current value when absent. QVariant's conversion decides
    // which texts count as true.
    smtpRequireTls = ini.value(QStringLiteral("smtp_require_tls"), smtpRequireTls).toBool();
    smtpVerifyPeer = ini.value(QStringLiteral("smtp_verify_peer"), smtpVerifyPeer).toBool();
    // Every limit must be positive except spool_after_bytes and the two domain limits, which may
    // be 0. retention_days must lie above 0 and at most 36500. On failure, some settings may
    // already have been overwritten.
    if (!ok || maxRequestBytes <= 0 || requestMemoryBytes <= 0 || spoolAfterBytes < 0 || idleTimeoutSeconds <= 0 || storeRowsPerStep <= 0 || smtpConnections <= 0
        || retryMaxAttempts <= 0 || retryFirstDelaySeconds <= 0 || domainMaxConnections < 0 || domainMaxPerMinute < 0
        || !(retentionDays > 0 && retentionDays <= 36500)) {
        if (error)
            *error = QStringLiteral("%1 holds a number out of range: each must be positive (the domain_ limits may be 0), "
                                    "retention_days at most 36500")
                         .arg(path);
        return false;
    }
    return true;
}

// Order matters here. The store opens before anything uses it, the protocol port is known before
// the HTTP endpoint is given its own server address, and the HTTP ports are bound before the
// reporting site is derived from them. The queue and the purge timer start only once every
// listener is up. Returns 2 for malformed addresses, 1 for a failed start, else the event loop's
// exit code.
int RunService(const ServiceSettings &settings)
{
    QString listenHost, httpHost;
    quint16 listenPort = 0, httpPort = 0;
    // Both addresses must split into host and port before anything is opened.
    if (!SplitHostPort(settings.listen, listenHost, listenPort) || !SplitHostPort(settings.http, httpHost, httpPort)) {
        printLine(stderr, QStringLiteral("skyvernd: --listen and --http take HOST:PORT"));
        return 2;
    }
    SmtpDeliverer::Options smtp;
    // Without an SMTP URL, the options stay empty and mail is written into the outbox folder
    // instead.
    if (!settings.smtpUrl.isEmpty()) {
        const QUrl url(settings.smtpUrl);
        if (!url.isValid() || (url.scheme() != QLatin1String("smtp") && url.scheme() != QLatin1String("smtps")) || url.host().isEmpty()) {
            printLine(stderr, QStringLiteral("skyvernd: --smtp takes smtp://host:port or smtps://host:port"));
            return 2;
        }
        // User and password in the URL win. Otherwise they come from the two environment variables
        // named here.
        smtp.user = url.userName().isEmpty() ? qEnvironmentVariable("SKYVERND_SMTP_USER") : url.userName();
        smtp.password = url.password().isEmpty() ? qEnvironmentVariable("SKYVERND_SMTP_PASSWORD") : url.password();
        QUrl bare = url;
        bare.setUserInfo(QString());
        smtp.url = bare.toString(QUrl::RemovePath);
        smtp.requireTls = settings.smtpRequireTls;
        smtp.verifyPeer = settings.smtpVerifyPeer;
        smtp.caFile = settings.smtpCaFile;
    }

    ServiceStore store;
    if (!openStore(store, settings.dataDir))
        return 1;
    // Runs before any job is handled; the store decides what counts as unowned.
    store.removeUnownedArchives();
    const QString outbox = settings.dataDir + QStringLiteral("/outbox");
    DelivererFactory factory;
    // Each call of the factory makes a new deliverer. The lambdas hold copies of outbox or smtp.
    if (smtp.url.isEmpty())
        factory = [outbox] { return std::make_unique<MaildirDeliverer>(outbox); };
    else
        factory = [smtp] { return std::make_unique<SmtpDeliverer>(smtp); };
    DeliveryOptions delivery;
    delivery.retry.maxAttempts = settings.retryMaxAttempts;
    delivery.retry.firstDelaySeconds = settings.retryFirstDelaySeconds;
    // Keeps the longest retry delay at least as long as the first one, e.g. a first delay of 7200
    // s lifts a smaller maximum to 7200.
    delivery.retry.maxDelaySeconds = std::max(settings.retryFirstDelaySeconds, delivery.retry.maxDelaySeconds);
    delivery.dkim = DkimKeys::load(settings.dataDir + QStringLiteral("/dkim"));
    delivery.domainLimits = {settings.domainMaxConnections, settings.domainMaxPerMinute};
    // Maildir delivery uses one connection; only SMTP delivery runs settings.smtpConnections at
    // once.
    DeliveryQueue queue(store, factory, smtp.url.isEmpty() ? 1 : settings.smtpConnections, delivery);
    CommandHandler::Limits limits;
    limits.maxTransmitBytes = settings.maxRequestBytes;
    limits.spamCheckCommand = settings.spamCheckCommand;
    limits.storeRowsPerStep = settings.storeRowsPerStep;
    CommandHandler handler(store, &queue, factory, limits);

    // Looked at often enough that a job outlives its retention by a quarter at most.
    const qint64 retentionMs = qint64(settings.retentionDays * 86400.0 * 1000.0);
    QTimer purge;
    // E.g. 30 days are 2,592,000,000 ms, and a quarter of that, 648,000,000, is clamped down to
    // one hour. 0.01 days give 864,000 ms and a 216-second interval. The clamp also keeps the
    // value within int.
    purge.setInterval(int(std::clamp<qint64>(retentionMs / 4, 1000, 3600 * 1000)));
    // The lambda holds store by reference, which works because store and purge both live in this
    // function until exec returns.
    QObject::connect(&purge, &QTimer::timeout, &purge, [&store, retentionMs] {
        store.purgeFinished(QDateTime::currentDateTimeUtc().addMSecs(-retentionMs));
    });

    ProtocolServer::Options options;
    options.maxRequestBytes = settings.maxRequestBytes;
    options.memoryBudgetBytes = settings.requestMemoryBytes;
    options.spoolAfterBytes = settings.spoolAfterBytes;
    options.idleTimeoutMs = settings.idleTimeoutSeconds * 1000;
    // Requests that wait in files are the service's own: nothing of them outlives a stop.
    options.spoolFolder = settings.dataDir + QStringLiteral("/spool");
    QDir(options.spoolFolder).removeRecursively();
    ProtocolServer protocol(handler, options);
    QString error;
    if (!protocol.listen(QHostAddress(listenHost), listenPort, &error)) {
        printLine(stderr, QStringLiteral("skyvernd: cannot listen on %1: %2").arg(settings.listen, error));
        return 1;
    }
    // The TLS protocol listener is optional and needs its own HOST:PORT plus the certificate
    // files. Any problem with it ends the start with 1.
    if (!settings.tlsListen.isEmpty()) {
        QString tlsHost;
        quint16 tlsPort = 0;
        if (!SplitHostPort(settings.tlsListen, tlsHost, tlsPort)) {
            printLine(stderr, QStringLiteral("skyvernd: tls_listen needs HOST:PORT"));
            return 1;
        }
        const auto tls = tlsConfiguration(settings);
        if (!tls)
            return 1;
        if (!protocol.listenTls(QHostAddress(tlsHost), tlsPort, *tls, &error)) {
            printLine(stderr, QStringLiteral("skyvernd: cannot listen on %1: %2").arg(settings.tlsListen, error));
            return 1;
        }
    }
    // The protocol server's address with the port its listener reports, handed to the HTTP
    // endpoint.
    const QString ownServer = QStringLiteral("%1:%2").arg(listenHost).arg(protocol.port());
    HttpEndpoint web(store, ownServer);
    if (!web.listen(QHostAddress(httpHost), httpPort, &error)) {
        printLine(stderr, QStringLiteral("skyvernd: cannot listen on %1: %2").arg(settings.http, error));
        return 1;
    }
    QString httpsHost;
    if (!settings.httpsListen.isEmpty()) {
        quint16 httpsPort = 0;
        if (!SplitHostPort(settings.httpsListen, httpsHost, httpsPort)) {
            printLine(stderr, QStringLiteral("skyvernd: --https takes HOST:PORT"));
            // A malformed HTTPS address is a usage error and returns 2, while a malformed
            // tls_listen above returns 1.
            return 2;
        }
        // The certificate and key are read again here, even when the TLS protocol listener already
        // loaded them.
        const auto tls = tlsConfiguration(settings);
        if (!tls)
            return 1;
        if (!web.listenTls(QHostAddress(httpsHost), httpsPort, *tls, &error)) {
            printLine(stderr, QStringLiteral("skyvernd: cannot listen on %1: %2").arg(settings.httpsListen, error));
            return 1;
        }
    }
    ReportAccess reportAccess;
    // A failure to read or make the key file ends the start.
    if (!reportAccess.loadKey(settings.dataDir + QStringLiteral("/report.key"), &error)) {
        printLine(stderr, QStringLiteral("skyvernd: the key of the report links cannot be read or made: %1").arg(error));
        return 1;
    }
    QString reportingSite = settings.reportUrl;
    if (reportingSite.isEmpty())
        reportingSite = web.tlsPort() ? QStringLiteral("https://%1:%2").arg(urlHost(httpsHost)).arg(web.tlsPort())
                                      : QStringLiteral("http://%1:%2").arg(urlHost(httpHost)).arg(web.port());
    while (reportingSite.endsWith(QLatin1Char('/')))
        reportingSite.chop(1);
    // The endpoint, the handler and the queue get the same report access object and site, so all
    // three share one key and one base address.
    web.setReportAccess(&reportAccess);
    web.setReportingSite(reportingSite);
    handler.setReportAccess(&reportAccess, reportingSite);
    queue.setUnsubscribeBase(reportingSite);
    web.setPasswordResets(&handler.passwordResets());
    // Without reset_page_url, the page is /resetpassword on the plain HTTP listener, with an IPv6
    // host put in brackets as urlHost does.
    handler.setResetPage(!settings.resetPageUrl.isEmpty()
                             ? settings.resetPageUrl
                             : QStringLiteral("http://%1:%2/resetpassword")
                                   .arg(QHostAddress(httpHost).protocol() == QAbstractSocket::IPv6Protocol
                                            ? QLatin1Char('[') + httpHost + QLatin1Char(']') : httpHost)
                                   .arg(web.port()));

    // If the pipe cannot be made, no handler is installed and SIGINT or SIGTERM end the process by
    // their default action. The notifier is parented to the application object, so it lasts as
    // long as the event loop.
    if (::pipe(signalPipe) == 0) {
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] { QCoreApplication::quit(); });
    }
    queue.start();
    // One purge runs right away, since the timer fires only after a full interval.
    store.purgeFinished(QDateTime::currentDateTimeUtc().addMSecs(-retentionMs));
    purge.start();
    // Placeholders are filled lowest number first. The first two arg calls fill %1 to %3, then the
    // protocol TLS text takes %4, the delivery target %5 and the HTTPS text %6, so the HTTPS part
    // prints before the TLS part. The TLS host is tls_listen without its last ":port".
    printLine(stdout, QStringLiteral("skyvernd: listening on %1 (protocol), %2:%3 (http)%6%4; delivering %5")
                          .arg(ownServer, httpHost).arg(web.port())
                          .arg(protocol.tlsPort() ? QStringLiteral(", %1:%2 (tls)").arg(settings.tlsListen.section(QLatin1Char(':'), 0, -2)).arg(protocol.tlsPort()) : QString())
                          .arg(smtp.url.isEmpty() ? QStringLiteral("into ") + outbox : QStringLiteral("to ") + smtp.url)
                          .arg(web.tlsPort() ? QStringLiteral(", %1:%2 (https)").arg(httpsHost).arg(web.tlsPort()) : QString()));
    // Blocks until the signal notifier quits the loop. Every local above stays alive for the whole
    // run.
    return QCoreApplication::exec();
}

namespace {

// Prints the account command syntax and returns 2, the usage-error exit code.
int usage()
{
    printLine(stderr, QStringLiteral(
        "usage: skyvernd [--data DIR] account add USER --email ADDRESS [--max-mails N] [--max-size BYTES]\n"
        "                             [--max-per-hour N] [--max-per-day N]\n"
        "       skyvernd [--data DIR] account set USER [--email ADDRESS] [--max-mails N] [--max-size BYTES]\n"
        "                             [--max-per-hour N] [--max-per-day N] [--home-server HOST:PORT] [--password-stdin]\n"
        "--max-per-hour and --max-per-day cap the messages sent per clock hour and day (UTC); 0: no cap.\n"
        "       skyvernd [--data DIR] account list\n"
        "       skyvernd [--data DIR] account remove USER\n"
        "The password of \"add\" and of \"set --password-stdin\" is read from standard input."));
    return 2;
}

// Reads one line from standard input and strips trailing CR and LF, so a password from a file with
// CRLF line ends carries no stray CR. Returns false at end of input or for an empty line.
bool readPassword(QString &password)
{
    std::string line;
    if (!std::getline(std::cin, line))
        return false;
    password = QString::fromStdString(line);
    while (password.endsWith(QLatin1Char('\r')) || password.endsWith(QLatin1Char('\n')))
        password.chop(1);
    return !password.isEmpty();
}

} // namespace

namespace {

// An account command's options, read by QCommandLineParser; the verbs below take them.
class AccountCommandLine
{
public:
    // Each listed option takes a value; password-stdin is a flag.
    AccountCommandLine()
    {
        for (const char *name : {"email", "max-mails", "max-size", "home-server", "max-per-hour", "max-per-day", "verp"})
            m_parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
        m_parser.addOption(QCommandLineOption(QStringLiteral("password-stdin")));
        // "-x" is an unknown option too, never a cluster of one-letter ones.
        m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    }

    // False after saying why (an unknown option, or an option without its value).
    bool parse(const QStringList &arguments)
    {
        // The parser skips the first word, as it would the program's name: here the verb.
        if (m_parser.parse(arguments))
            return true;
        // Only unknown options get a message here; the caller then prints the usage text.
        const QStringList unknown = m_parser.unknownOptionNames();
        if (!unknown.isEmpty())
            printLine(stderr, QStringLiteral("skyvernd: unknown option --%1").arg(unknown.first()));
        return false;
    }

    // Words after the verb that are not options. The verb itself is skipped by the parser.
    QStringList users() const { return m_parser.positionalArguments(); }
    bool has(const char *name) const { return m_parser.isSet(QString::fromLatin1(name)); }
    QString value(const char *name) const { return m_parser.value(QString::fromLatin1(name)); }

    // A whole number option into target, when given; false after saying what it takes.
    bool number(const char *name, qint64 &target) const
    {
        // Negative numbers are refused as well as non-numbers. target may already be overwritten
        // when false is returned, and callers answer that by exiting.
        if (!has(name))
            return true;
        bool ok = false;
        target = value(name).toLongLong(&ok);
        if (!ok || target < 0)
            printLine(stderr, QStringLiteral("skyvernd: --%1 takes a whole number").arg(QLatin1String(name)));
        return ok && target >= 0;
    }

    // Accepts on or off in any letter case, e.g. "ON". target is left untouched on failure.
    bool onOff(const char *name, bool &target) const
    {
        if (!has(name))
            return true;
        const QString v = value(name).toLower();
        if (v != QLatin1String("on") && v != QLatin1String("off")) {
            printLine(stderr, QStringLiteral("skyvernd: --%1 takes on or off").arg(QLatin1String(name)));
            return false;
        }
        target = v == QLatin1String("on");
        return true;
    }

    // The limits both add and set take.
    bool limits(Account &a) const
    {
        // The && chain stops at the first bad option, so only one error is printed.
        return number("max-mails", a.maxMails) && number("max-size", a.maxSize) && number("max-per-hour", a.maxPerHour)
            && number("max-per-day", a.maxPerDay) && onOff("verp", a.verp);
    }

private:
    QCommandLineParser m_parser;
};

// Prints a tab-separated table, header row first, one line per account. The command line and user
// are not used.
int listAccounts(ServiceStore &store, const AccountCommandLine &, const QString &)
{
    printLine(stdout, QStringLiteral("user\temail\tmax-mails\tmax-size\tsent-this-month\thome-server\tmax-per-hour\tmax-per-day\tverp"));
    for (const Account &a : store.accounts())
        printLine(stdout, QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8\t%9").arg(a.user, a.email).arg(a.maxMails).arg(a.maxSize)
                              .arg(a.sentThisMonth).arg(a.homeServer).arg(a.maxPerHour).arg(a.maxPerDay)
                              .arg(a.verp ? QStringLiteral("on") : QStringLiteral("off")));
    return 0;
}

int addAccount(ServiceStore &store, const AccountCommandLine &line, const QString &user)
{
    Account a;
    a.user = user;
    a.email = line.value("email").trimmed();
    // Defaults of a new account: 100000 for max-mails and 10 * 1024 * 1024 = 10,485,760 for
    // max-size, both replaced by the options when given.
    a.maxMails = 100000;
    a.maxSize = 10 * 1024 * 1024;
    a.homeServer = line.value("home-server");
    if (a.email.isEmpty()) {
        printLine(stderr, QStringLiteral("skyvernd: account add needs --email"));
        return 2;
    }
    if (!line.limits(a))
        return 2;
    // The password is read before the check that the name is free, so a taken name still consumes
    // the input line.
    QString password;
    if (!readPassword(password)) {
        printLine(stderr, QStringLiteral("skyvernd: no password on standard input"));
        return 1;
    }
    if (store.account(user)) {
        printLine(stderr, QStringLiteral("skyvernd: the account %1 exists already").arg(user));
        return 1;
    }
    if (!store.addAccount(a, password)) {
        printLine(stderr, QStringLiteral("skyvernd: the account cannot be added: %1").arg(store.lastError()));
        return 1;
    }
    return 0;
}

int setAccount(ServiceStore &store, const AccountCommandLine &line, const QString &user)
{
    // Only the options given change the stored account; the others keep their values.
    auto a = store.account(user);
    if (!a) {
        printLine(stderr, QStringLiteral("skyvernd: no account %1").arg(user));
        return 1;
    }
    if (line.has("email"))
        a->email = line.value("email").trimmed();
    if (line.has("home-server"))
        a->homeServer = line.value("home-server").trimmed();
    if (!line.limits(*a))
        return 2;
    // The account changes are stored before the password is read, so if the password step fails
    // they stay saved and the command returns 1.
    if (!store.updateAccount(*a)) {
        printLine(stderr, QStringLiteral("skyvernd: the account cannot be changed: %1").arg(store.lastError()));
        return 1;
    }
    if (line.has("password-stdin")) {
        QString password;
        if (!readPassword(password) || !store.setPassword(a->user, password)) {
            printLine(stderr, QStringLiteral("skyvernd: the password was not changed"));
            return 1;
        }
    }
    return 0;
}

int removeAccount(ServiceStore &store, const AccountCommandLine &, const QString &user)
{
    if (!store.removeAccount(user)) {
        printLine(stderr, QStringLiteral("skyvernd: no account %1").arg(user));
        return 1;
    }
    return 0;
}

// One row of the dispatch table. run gets an empty user for verbs that name no account.
struct AccountVerb
{
    const char *name;
    bool namesAccount;   // one account name after the verb; else none
    int (*run)(ServiceStore &, const AccountCommandLine &, const QString &user);
};

const AccountVerb kAccountVerbs[] = {
    {"list", false, listAccounts},
    {"add", true, addAccount},
    {"set", true, setAccount},
    {"remove", true, removeAccount},
};

} // namespace

// The first argument is the verb. The parser treats it as the program name and leaves it out of
// the positional arguments, so users holds only what follows. An unknown verb, a wrong number of
// account names or bad options print the usage and return 2 before the store is opened.
int RunAccountCommand(const QString &dataDir, const QStringList &arguments)
{
    if (arguments.isEmpty())
        return usage();
    AccountCommandLine line;
    if (!line.parse(arguments))
        return usage();
    const auto verb = std::find_if(std::begin(kAccountVerbs), std::end(kAccountVerbs), [&](const AccountVerb &v) {
        return arguments.first() == QLatin1String(v.name);
    });
    const QStringList users = line.users();
    if (verb == std::end(kAccountVerbs) || users.size() != (verb->namesAccount ? 1 : 0))
        return usage();
    ServiceStore store;
    if (!openStore(store, dataDir))
        return 1;
    // users.value(0) is an empty string when there is no name, as for list.
    return verb->run(store, line, users.value(0));
}

// Creates or resets a service account and stores its login in the program's own settings, so the
// program sends through this service. It does nothing and returns 0 when the program already has a
// user configured.
int RunProvisionLocalLogin(const QString &dataDir, const QStringList &arguments)
{
    QString user = QStringLiteral("local"), email;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        // Only --user and --email, each followed by a value, are accepted. Anything else, or
        // either flag as the last word, prints the usage and returns 2.
        if ((a == QLatin1String("--user") || a == QLatin1String("--email")) && i + 1 < arguments.size()) {
            (a == QLatin1String("--user") ? user : email) = arguments[++i].trimmed();
        } else {
            printLine(stderr, QStringLiteral("usage: skyvernd [--data DIR] provision-local-login [--user NAME] [--email ADDRESS]"));
            return 2;
        }
    }
    // A user given as blank returns 2 without a message.
    if (user.isEmpty())
        return 2;
    // E.g. the user "local" gets "local@localhost".
    if (email.isEmpty())
        email = user + QStringLiteral("@localhost");

    // The section the program reads its default delivery-service login from.
    const QString section = QStringLiteral("EmailTidemark");
    const QString configured = GetSetting(kProductName, section, QStringLiteral("User")).trimmed();
    if (!configured.isEmpty()) {
        printLine(stdout, QStringLiteral("skyvernd: the program already has the login %1; nothing changed").arg(configured));
        return 0;
    }
    ServiceStore store;
    if (!openStore(store, dataDir))
        return 1;
    // A 20-character password from the store, written only to the store and, protected, to the
    // settings; it is never printed.
    const QString password = ServiceStore::generatePassword(20);
    // An account left from an earlier run whose settings are gone gets a new password, as
    // the old one is known nowhere any more.
    const auto existing = store.account(user);
    Account a;
    a.user = user;
    // An existing account keeps its email and limits; only its password is replaced.
    a.email = existing ? existing->email : email;
    a.maxMails = 100000;
    a.maxSize = 10 * 1024 * 1024;
    if (existing ? !store.setPassword(user, password) : !store.addAccount(a, password)) {
        printLine(stderr, QStringLiteral("skyvernd: the account %1 cannot be set up: %2").arg(user, store.lastError()));
        return 1;
    }
    // The settings are written only after the account is ready. The password goes through
    // ProtectSecret before it is saved.
    SaveSetting(kProductName, section, QStringLiteral("Email"), a.email);
    SaveSetting(kProductName, section, QStringLiteral("User"), user);
    SaveSetting(kProductName, section, QStringLiteral("Pwd"), ProtectSecret(password));
    SaveSetting(kProductName, section, QStringLiteral("Active"), QStringLiteral("True"));
    printLine(stdout, QStringLiteral("skyvernd: the program now sends as %1 <%2> through this service").arg(user, a.email));
    return 0;
}

// Prints one summary line over all active jobs, then a tab-separated row for each job when there
// are any.
int RunStatusCommand(const QString &dataDir)
{
    ServiceStore store;
    if (!openStore(store, dataDir))
        return 1;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<ServiceStore::ActiveJob> jobs = store.activeJobs(now);
    // Totals over all jobs: storing sums the packed recipients, and rate sums the deliveries of
    // the last hour.
    qint64 due = 0, scheduled = 0, sending = 0, storing = 0, rate = 0;
    for (const auto &a : jobs) {
        due += a.due;
        scheduled += a.scheduled;
        sending += a.sending;
        storing += a.packed;
        rate += a.deliveredLastHour;
    }
    printLine(stdout, QStringLiteral("%1 jobs: %2 recipients queued, %3 scheduled, %4 being sent, %5 still being stored; "
                                     "%6 delivered in the last hour")
                          .arg(jobs.size()).arg(due).arg(scheduled).arg(sending).arg(storing).arg(rate));
    if (jobs.isEmpty())
        return 0;
    // The state column takes the first case that applies: delivering when any recipient is being
    // sent, queued when any is due, storing when any is packed, else scheduled. E.g. 0 sending, 0
    // due and 5 packed give storing.
    printLine(stdout, QStringLiteral("job\tuser\treference\tname\tstate\tqueued\tscheduled\tsending\tdelivered\tfailed\tper-hour\tnext-due"));
    for (const auto &a : jobs) {
        // Recipients still being stored have no due time yet: the job is in between.
        const QString state = a.sending > 0 ? QStringLiteral("delivering")
            : a.due > 0                     ? QStringLiteral("queued")
            : a.packed > 0                  ? QStringLiteral("storing")
                                            : QStringLiteral("scheduled");
        // Tabs in the name become spaces, so every row keeps its twelve columns.
        QString name = a.job.name;
        name.replace(QLatin1Char('\t'), QLatin1Char(' '));
        // nextDue prints as an ISO date, or "-" when it is not set.
        printLine(stdout, QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8\t%9\t%10\t%11\t%12")
                              .arg(a.job.id).arg(a.job.user, a.job.logfile, name, state)
                              .arg(a.due).arg(a.scheduled).arg(a.sending).arg(a.delivered).arg(a.failed)
                              .arg(a.deliveredLastHour)
                              .arg(a.nextDue.isValid() ? a.nextDue.toString(Qt::ISODate) : QStringLiteral("-")));
    }
    return 0;
}
