#include "DkimSigner.h"
#include "ServiceApp.h"

#include "core/Paths.h"
#include "core/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>

#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: skyvernd [--data DIR] [--listen HOST:PORT] [--http HOST:PORT] [--https HOST:PORT] [--smtp URL]\n"
                 "       skyvernd [--data DIR] account add|set|list|remove ...\n"
                 "       skyvernd [--data DIR] provision-local-login [--user NAME] [--email ADDRESS]\n"
                 "       skyvernd [--data DIR] status\n"
                 "       skyvernd [--data DIR] dkim-key DOMAIN SELECTOR\n"
                 "The mail server's login goes in SKYVERND_SMTP_USER and SKYVERND_SMTP_PASSWORD, or in\n"
                 "DIR/skyvernd.conf (smtp=smtp://user:password@host:587): a password in --smtp can be\n"
                 "read by every user of the machine in the list of processes.\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The program's name: the service keeps its state in the program's data folder and
    // reads the program's settings and key.
    QCoreApplication::setApplicationName(kProductName);
    QCoreApplication::setApplicationVersion(kProgramVersion);

    // Parsed by hand: the account commands take their own options after the verb.
    QStringList args = QCoreApplication::arguments().mid(1);
    QString dataDir, listen, http, https, smtp;
    QStringList rest;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        auto value = [&](QString &target) {
            if (i + 1 >= args.size())
                return false;
            target = args[++i];
            return true;
        };
        if (!rest.isEmpty()) {
            rest.append(a);
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            usage();
            return 0;
        } else if (a == QLatin1String("--version")) {
            std::printf("skyvernd %s\n", qPrintable(kProgramVersion));
            return 0;
        } else if (a == QLatin1String("--data")) {
            if (!value(dataDir))
                return usage();
        } else if (a == QLatin1String("--listen")) {
            if (!value(listen))
                return usage();
        } else if (a == QLatin1String("--http")) {
            if (!value(http))
                return usage();
        } else if (a == QLatin1String("--https")) {
            if (!value(https))
                return usage();
        } else if (a == QLatin1String("--smtp")) {
            if (!value(smtp))
                return usage();
        } else if (a == QLatin1String("account") || a == QLatin1String("provision-local-login")
                   || a == QLatin1String("status") || a == QLatin1String("dkim-key")) {
            rest.append(a);
        } else {
            return usage();
        }
    }
    if (dataDir.isEmpty())
        dataDir = DataFolder() + QStringLiteral("/skyvernd");
    dataDir = QDir(dataDir).absolutePath();

    if (!rest.isEmpty()) {
        if (!listen.isEmpty() || !http.isEmpty() || !https.isEmpty() || !smtp.isEmpty())
            return usage();
        if (rest.first() == QLatin1String("status"))
            return rest.size() == 1 ? RunStatusCommand(dataDir) : usage();
        if (rest.first() == QLatin1String("dkim-key")) {
            if (rest.size() != 3)
                return usage();
            QString record, error;
            if (!MakeDkimKey(dataDir + QStringLiteral("/dkim"), rest[1], rest[2], &record, &error)) {
                std::fprintf(stderr, "skyvernd: %s\n", qPrintable(error));
                return 1;
            }
            // Only the record goes to standard output, so that it can be piped on as it is.
            std::printf("%s\n", qPrintable(record));
            std::fprintf(stderr, "skyvernd: publish this record; mail from %s is signed once the service is restarted\n",
                         qPrintable(rest[1].trimmed().toLower()));
            return 0;
        }
        if (rest.first() == QLatin1String("provision-local-login"))
            return RunProvisionLocalLogin(dataDir, rest.mid(1));
        return RunAccountCommand(dataDir, rest.mid(1));
    }

    ServiceSettings settings;
    settings.dataDir = dataDir;
    QString error;
    if (!settings.readConfigFile(&error)) {
        std::fprintf(stderr, "skyvernd: %s\n", qPrintable(error));
        return 1;
    }
    if (!listen.isEmpty())
        settings.listen = listen;
    if (!http.isEmpty())
        settings.http = http;
    if (!https.isEmpty())
        settings.httpsListen = https;
    if (!smtp.isEmpty()) {
        settings.smtpUrl = smtp;
        if (!QUrl(smtp).password().isEmpty())
            std::fprintf(stderr, "skyvernd: warning: the password in --smtp can be read by every user of this machine "
                                 "in the list of processes; put it in SKYVERND_SMTP_PASSWORD or in skyvernd.conf\n");
    }
    return RunService(settings);
}
