#pragma once

#include <QString>
#include <QStringList>

// The whole service as the command line starts it: settings from the data folder's
// configuration file, overridden by the command line.
struct ServiceSettings
{
    QString dataDir;
    QString listen = QStringLiteral("127.0.0.1:10230");
    QString http = QStringLiteral("127.0.0.1:10231");
    QString smtpUrl;
    QString tlsListen, tlsCertificate, tlsKey;
    // The web side over TLS too (tracking links and report pages), with the same certificate.
    QString httpsListen;
    // Where the report pages are reached from outside; empty: this instance's web address
    // (the TLS one when there is one).
    QString reportUrl;
    // Temporary failures: attempts in all, and the first delay, which doubles each time.
    int retryMaxAttempts = 6;
    int retryFirstDelaySeconds = 300;
    qint64 maxRequestBytes = 256LL * 1024 * 1024;
    // What all unfinished requests may hold in memory together; a recipient list larger
    // than spoolAfterBytes waits in a file instead (see ProtocolServer::Options).
    qint64 requestMemoryBytes = 96LL * 1024 * 1024;
    qint64 spoolAfterBytes = 1024 * 1024;
    int idleTimeoutSeconds = 120;
    // Recipients of a large job stored as rows per turn of the event loop, between which
    // the listener answers other clients.
    int storeRowsPerStep = 2048;
    bool smtpRequireTls = false;
    bool smtpVerifyPeer = true;
    int smtpConnections = 3;
    int domainMaxConnections = 4;   // per destination domain; 0: no limit
    int domainMaxPerMinute = 600;
    QString smtpCaFile;         // certificates to check the smarthost with, instead of the system's
    QString spamCheckCommand;
    // Finished jobs (their recipients, results and message) are removed this many days
    // after their last recipient was finished; fractions of a day are allowed.
    double retentionDays = 30;
    // The page a password reset mail links to; empty: the http listener's /resetpassword.
    QString resetPageUrl;

    // Reads DIR/skyvernd.conf when present; false with a reason for a bad value.
    bool readConfigFile(QString *error);
};

// host:port; false for anything else.
bool SplitHostPort(const QString &text, QString &host, quint16 &port);

// Runs the service until it is stopped by SIGINT or SIGTERM; the exit code.
int RunService(const ServiceSettings &settings);

// "account add|set|list|remove ..."; the exit code.
int RunAccountCommand(const QString &dataDir, const QStringList &arguments);

// "provision-local-login [--user NAME] [--email ADDRESS]": when the program has no
// delivery-service login in its settings yet, makes an account here with a random
// password and writes that login into the program's settings; else changes nothing.
// The exit code.
int RunProvisionLocalLogin(const QString &dataDir, const QStringList &arguments);

// "status": the jobs with recipients still to send, with their counts and the rate of
// the last hour; read while the service runs. The exit code.
int RunStatusCommand(const QString &dataDir);
