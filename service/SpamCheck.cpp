/*
 * Rates a message by piping it to an outside spam checker and returning that checker's report. A
 * command given by the caller is run in place of any search; otherwise spamc is tried with -R,
 * then spamassassin with -L -t if spamc gives no usable answer, and failing both a report says
 * that no checker is installed. runSpamAssassin writes the message to the program's standard input
 * and keeps the report from its analysis heading on. Any start failure, timeout, abnormal exit or
 * empty answer yields a report that is not ok.
 */
#include "SpamCheck.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

SpamReport runSpamAssassin(const QString &program, const QStringList &arguments, const QString &message)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return {};
    process.write(message.toUtf8());
    process.closeWriteChannel();
    // A checker still running after 60 seconds is killed, and the short wait reaps it before the
    // failure is returned.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    // spamc answers "0/0" when it cannot reach spamd.
    if (process.exitStatus() != QProcess::NormalExit || out.isEmpty() || out.startsWith(QLatin1String("0/0")))
        return {};
    // Without the analysis heading, the whole trimmed output is the report.
    const qsizetype details = out.indexOf(QLatin1String("Content analysis details:"));
    return {true, details >= 0 ? out.mid(details) : out};
}

} // namespace

SpamReport CheckSpamTriggers(const QString &message, const QString &command)
{
    if (message.trimmed().isEmpty())
        return {false, QStringLiteral("The message is empty.")};
    if (!command.trimmed().isEmpty()) {
        const QStringList words = QProcess::splitCommand(command);
        // A command that splits into no words gives a report that is not ok, with no text.
        return words.isEmpty() ? SpamReport() : runSpamAssassin(words.first(), words.mid(1), message);
    }
    const QString spamc = QStandardPaths::findExecutable(QStringLiteral("spamc"));
    if (!spamc.isEmpty()) {
        SpamReport r = runSpamAssassin(spamc, {QStringLiteral("-R")}, message);
        // An unusable spamc answer, such as the 0/0 it gives without spamd, falls through to the
        // spamassassin program.
        if (r.ok)
            return r;
    }
    const QString spamassassin = QStandardPaths::findExecutable(QStringLiteral("spamassassin"));
    if (!spamassassin.isEmpty())
        return runSpamAssassin(spamassassin, {QStringLiteral("-L"), QStringLiteral("-t")}, message);
    // A score from rules of our own would be taken for a filter's verdict; say plainly
    // that there is none.
    return {true, QStringLiteral("No spam checker is installed on the delivery service, so the message was not rated. "
                                 "Install SpamAssassin there to check messages before they are sent.")};
}
