#pragma once

#include "DeliveryTestSupport.h"
#include "MimeCheck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <utility>

// skyvernd relaying into an aiosmtpd Maildir, both on loopback, for tests that follow a
// mailing into the recipients' mailboxes.
class ServiceDeliveryFixture : public DeliveryFixture
{
protected:
    void TearDown() override
    {
        for (QProcess *p : {&service, &sink}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                p->waitForFinished(10000);
            }
        }
        DeliveryFixture::TearDown();
    }

    // withSink false: the service alone, for tests that only hand it mail or forms.
    bool startServers(bool withSink = true)
    {
        QStringList smtp;
        if (withSink && !startSink(&smtp))
            return false;
        // Every test recipient is at one domain; the per-domain pace meant for mailbox
        // providers would hold the larger runs for minutes.
        QFile config(data.path() + QStringLiteral("/skyvernd.conf"));
        if (!config.exists()) {
            if (!config.open(QIODevice::WriteOnly))
                return false;
            config.write("domain_max_connections=0\ndomain_max_per_minute=0\n");
            config.close();
        }
        QProcess add;
        add.start(QStringLiteral(SKYVERND_PATH), {QStringLiteral("--data"), data.path(), QStringLiteral("account"), QStringLiteral("add"),
                                                 QStringLiteral("demo"), QStringLiteral("--email"), QStringLiteral("Demo Shop <demo@example.org>")});
        add.write("s3cret\n");
        add.closeWriteChannel();
        if (!add.waitForFinished(30000) || add.exitCode() != 0)
            return false;
        service.start(QStringLiteral(SKYVERND_PATH), QStringList{QStringLiteral("--data"), data.path(), QStringLiteral("--listen"),
                                                                 QStringLiteral("127.0.0.1:0"), QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")}
                                                         + smtp);
        static const QRegularExpression ready(
            QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+) \\(protocol\\), 127\\.0\\.0\\.1:(\\d+) \\(http\\)"));
        QByteArray seen;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000 && service.state() != QProcess::NotRunning) {
            service.waitForReadyRead(200);
            seen += service.readAllStandardOutput();
            const auto m = ready.match(QString::fromUtf8(seen));
            if (m.hasMatch()) {
                account->ServerToUse = QStringLiteral("127.0.0.1:") + m.captured(1);
                httpPort = m.captured(2).toUShort();
                return account->SaveToAccess();
            }
        }
        return false;
    }

    // The SMTP sink writing into maildir(); the service's arguments that deliver to it.
    bool startSink(QStringList *arguments)
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 sinkPort = probe.serverPort();
        probe.close();
        sink.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("aiosmtpd"), QStringLiteral("-n"),
                                                        QStringLiteral("-l"), QStringLiteral("127.0.0.1:%1").arg(sinkPort),
                                                        QStringLiteral("-c"), QStringLiteral("aiosmtpd.handlers.Mailbox"), maildir()});
        QElapsedTimer clock;
        clock.start();
        bool up = false;
        while (!up && clock.elapsed() < 10000 && sink.state() != QProcess::NotRunning) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, sinkPort);
            up = s.waitForConnected(200);
        }
        if (!up)
            return false;
        *arguments = {QStringLiteral("--smtp"), QStringLiteral("smtp://127.0.0.1:%1").arg(sinkPort)};
        return true;
    }

    QString maildir() const { return data.path() + QStringLiteral("/sink"); }

    // The delivered messages, once count of them arrived (or the wait is over).
    QList<ParsedMail> delivered(int count)
    {
        QDir dir(maildir() + QStringLiteral("/new"));
        QElapsedTimer clock;
        clock.start();
        while (dir.entryList(QDir::Files).size() < count && clock.elapsed() < 20000)
            QThread::msleep(100);
        QThread::msleep(300);   // anything beyond the count would show now
        // In delivery order: the sink names each file after the second it arrived and its
        // own running count (…Q<count>.…); within a second the names do not sort by time.
        QStringList names = dir.entryList(QDir::Files, QDir::Name);
        static const QRegularExpression counter(QStringLiteral("Q(\\d+)\\."));
        const auto order = [](const QString &name) {
            return std::make_pair(name.section(QLatin1Char('.'), 0, 0).toLongLong(),
                                  counter.match(name).captured(1).toLongLong());
        };
        std::stable_sort(names.begin(), names.end(),
                         [&](const QString &a, const QString &b) { return order(a) < order(b); });
        QList<ParsedMail> mails;
        for (const QString &name : names) {
            QFile f(dir.filePath(name));
            f.open(QIODevice::ReadOnly);
            mails.append(ParseWithGMime(f.readAll()));
        }
        return mails;
    }

    QTemporaryDir data;
    QProcess service, sink;
    quint16 httpPort = 0;
};
