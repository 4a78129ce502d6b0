#include "CommandHandler.h"

#include "SpamCheck.h"
#include "core/AddressParts.h"

#include <QDateTime>
#include <QHostInfo>
#include <QUuid>

#include <sodium.h>

namespace {

ServiceResponse named(const QString &responseString, const QString &messageToUser = QString())
{
    ServiceResponse r;
    r.ResponseString = responseString;
    r.MessageToUser = messageToUser;
    return r;
}

ServiceResponse deliveryFailed(const QString &reason)
{
    return named(QStringLiteral("Email delivery failed"), reason);
}

QString csvField(QString text)
{
    text.replace(QLatin1String("\r"), QLatin1String(" ")).replace(QLatin1String("\n"), QLatin1String(" "));
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"'))) {
        text.replace(QLatin1String("\""), QLatin1String("\"\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

QString stateText(const RecipientRow &r)
{
    switch (r.state) {
    case RecipientState::Pending:
    case RecipientState::Sending:
        return r.code.isEmpty() ? QStringLiteral("Queued") : QStringLiteral("Retrying");
    case RecipientState::Canceled:
        return QStringLiteral("Canceled");
    case RecipientState::Done:
        return r.code == QLatin1String("250") ? QStringLiteral("Delivered") : QStringLiteral("Failed");
    }
    return {};
}

// A web form's text must not be able to end an item or start a part of one.
QString defused(QString text)
{
    text.replace(QLatin1String("#delimit#"), QLatin1String("# delimit #"), Qt::CaseInsensitive);
    text.replace(QLatin1String("-END-OF-ITEM-"), QLatin1String("-END OF ITEM-"), Qt::CaseInsensitive);
    return text;
}

QString newPassword()
{
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString out;
    for (int i = 0; i < 12; ++i)
        out.append(QLatin1Char(alphabet[randombytes_uniform(sizeof alphabet - 1)]));
    return out;
}

} // namespace

QString ReportCsv(const QList<RecipientRow> &rows, qint64 jobId)
{
    QStringList lines;
    for (const RecipientRow &r : rows)
        lines.append(QStringList{csvField(r.address), QString::number(jobId), stateText(r), r.code, csvField(r.text),
                                 r.finished.isValid() ? r.finished.toString(Qt::ISODate) : QString()}
                         .join(QLatin1Char(',')));
    return lines.join(QStringLiteral("\r\n"));
}

ServiceResponse CommandHandler::refusal(const QString &commandName, const QString &reason)
{
    if (commandName == QLatin1String("Send"))
        return deliveryFailed(reason);
    return named(QStringLiteral("Failed"), reason);
}

ServiceResponse CommandHandler::handle(const ServiceCommand &command)
{
    const QString &name = command.Command;
    if (name == QLatin1String("RetrievePwd"))
        return retrievePassword(command);

    const auto account = m_store.login(command.UserName.trimmed(), command.Password.trimmed());
    if (!account) {
        ServiceResponse r = named(QStringLiteral("Login failed"));
        r.UserName = command.UserName.trimmed();
        return r;
    }
    // An account served by another instance is sent there; the client repeats the command.
    if (!account->homeServer.isEmpty())
        return named(QStringLiteral("UseDiffServer"), account->homeServer);

    if (name == QLatin1String("RetrieveInfo"))
        return retrieveInfo(*account);
    if (name == QLatin1String("Send"))
        return send(command, *account);
    if (name == QLatin1String("TestMessageStatus"))
        return testMessageStatus(command, *account);
    if (name == QLatin1String("RetrieveReport"))
        return retrieveReport(command, *account);
    if (name == QLatin1String("CancelJob"))
        return cancelJob(command, *account);
    if (name == QLatin1String("RetrieveSubscribers"))
        return retrieveSubscribers(*account);
    if (name == QLatin1String("CheckSpamTriggers"))
        return checkSpam(command);
    return named(QStringLiteral("Failed"), QStringLiteral("The command \"%1\" is not known to this service.").arg(name));
}

ServiceResponse CommandHandler::retrieveInfo(const Account &account)
{
    ServiceResponse r = named(QStringLiteral("Here are the Account Stats"));
    r.MaxMails = QString::number(account.maxMails);
    r.MaxSize = QString::number(account.maxSize);
    r.EmailsSent = QString::number(account.sentThisMonth);
    r.RemainingMails = QString::number(std::max<qint64>(0, account.maxMails - account.sentThisMonth));
    r.UserName = account.user;
    r.UserEmail = account.email;
    return r;
}

ServiceResponse CommandHandler::send(const ServiceCommand &command, const Account &account)
{
    const bool archive = command.OBVersion.contains(QLatin1String("(CompNoEnc)"));
    RecipientList list;
    QString error;
    const bool parsed = archive
        ? DecodeTransmitArchive(command.RecipientList, m_limits.maxTransmitBytes, list, &error)
        : ParseRecipientLines(command.RecipientList, FieldNamesOfFieldsLine(command.Fields), list, &error);
    if (!parsed)
        return deliveryFailed(error);
    if (list.recipients.isEmpty())
        return deliveryFailed(QStringLiteral("The job holds no recipient."));

    bool countOk = false;
    const qint64 stated = command.RecipientCount.trimmed().toLongLong(&countOk);
    if (!countOk || stated != list.recipients.size())
        return deliveryFailed(QStringLiteral("The job states %1 recipients but carries %2.")
                                  .arg(command.RecipientCount.trimmed()).arg(list.recipients.size()));
    // The program lets a mailing through while it is smaller than what is left plus half
    // a month's allowance; the service holds the same line, so no job it passed is refused.
    const qint64 allowance = account.maxMails - account.sentThisMonth + account.maxMails / 2;
    if (stated > allowance)
        return deliveryFailed(QStringLiteral("This job of %1 recipients is larger than the %2 e-mails your account may "
                                             "still send this month.").arg(stated).arg(std::max<qint64>(0, allowance)));
    const qint64 size = command.Message.size();
    if (size > account.maxSize)
        return deliveryFailed(QStringLiteral("The message is %1 bytes; your account sends messages of up to %2 bytes.")
                                  .arg(size).arg(account.maxSize));
    if (!MessageTemplate::parse(command.Message, &error))
        return deliveryFailed(error);

    NewJob job;
    job.user = account.user;
    job.logfile = command.Logfile.trimmed().isEmpty() ? command.JobID.trimmed() : command.Logfile.trimmed();
    job.name = command.Name;
    job.message = command.Message;
    job.schedule = command.NewPassword.trimmed();
    job.isTest = !archive;
    if (!ParseScheduleText(job.schedule, job.when, &error))
        return deliveryFailed(error);
    const qint64 id = m_store.addJob(job, list);
    if (!id)
        return deliveryFailed(QStringLiteral("The job could not be stored; please try again later."));
    m_store.countSent(account.user, stated);
    if (m_queue)
        m_queue->wake();

    const auto stored = m_store.job(id);
    ServiceResponse r = named(QStringLiteral("Email delivery successful"),
                              QStringLiteral("%1 recipients accepted.").arg(stated));
    r.JobID = QString::number(id);
    r.Logfile = stored ? stored->logfile : QString();
    r.UserName = account.user;
    r.UserEmail = account.email;
    return r;
}

ServiceResponse CommandHandler::testMessageStatus(const ServiceCommand &command, const Account &account)
{
    ServiceResponse r = named(QStringLiteral("TestMessageStatusResult"));
    r.JobID = command.JobID.trimmed();
    const QList<qint64> jobs = m_store.jobsOf(account.user, command.JobID);
    const QList<RecipientRow> rows = jobs.isEmpty() ? QList<RecipientRow>() : m_store.recipientsOf(jobs.last());
    if (rows.isEmpty()) {
        r.MaxMails = QStringLiteral("550");
        r.MessageToUser = QStringLiteral("No test message with this job ID is known.");
        return r;
    }
    const RecipientRow &first = rows.first();
    r.UserEmail = first.address;
    if (first.state == RecipientState::Canceled) {
        r.MaxMails = QStringLiteral("550");
        r.MessageToUser = QStringLiteral("The test message was canceled.");
    } else {
        // Empty while queued; a 4xx while it waits for another attempt.
        r.MaxMails = first.code;
        r.MessageToUser = first.code.isEmpty() ? QStringLiteral("Queued for delivery") : first.code + QLatin1Char(' ') + first.text;
    }
    return r;
}

ServiceResponse CommandHandler::retrieveReport(const ServiceCommand &command, const Account &account)
{
    const QString reference = command.Logfile.trimmed().isEmpty() ? command.JobID : command.Logfile;
    const QList<qint64> jobs = m_store.jobsOf(account.user, reference);
    QStringList parts;
    for (qint64 id : jobs) {
        const QString csv = ReportCsv(m_store.recipientsOf(id), id);
        if (!csv.isEmpty())
            parts.append(csv);
    }
    if (parts.isEmpty())
        return named(QStringLiteral("Report retrieval failed"), QStringLiteral("No job with this reference is known."));
    ServiceResponse r = named(QStringLiteral("Report retrieved successfully"));
    r.Report = QStringLiteral("Email,JobID,Status,Code,Text,Finished\r\n") + parts.join(QStringLiteral("\r\n"));
    r.Logfile = reference.trimmed();
    r.JobID = QString::number(jobs.last());
    return r;
}

ServiceResponse CommandHandler::cancelJob(const ServiceCommand &command, const Account &account)
{
    QList<qint64> jobs = m_store.jobsOf(account.user, command.Logfile);
    for (qint64 id : m_store.jobsOf(account.user, command.JobID))
        if (!jobs.contains(id))
            jobs.append(id);
    if (jobs.isEmpty())
        return named(QStringLiteral("Failed"), QStringLiteral("No job with this reference is known."));
    const qint64 canceled = m_store.cancel(jobs);
    if (canceled == 0)
        return named(QStringLiteral("Failed"), QStringLiteral("The job has already been delivered."));
    ServiceResponse r = named(QStringLiteral("JobCanceled"), QStringLiteral("%1 messages were not sent.").arg(canceled));
    r.Logfile = command.Logfile.trimmed();
    r.JobID = command.JobID.trimmed();
    return r;
}

ServiceResponse CommandHandler::retrieveSubscribers(const Account &account)
{
    const QList<Subscriber> subscribers = m_store.takeSubscribers(account.user);
    if (subscribers.isEmpty())
        return named(QStringLiteral("NoNewSubscribers"));
    QStringList items;
    for (const Subscriber &s : subscribers) {
        const QStringList parts = {QStringLiteral("Subject: ") + defused(s.subject),
                                   QStringLiteral("Date: ") + s.received.toString(Qt::RFC2822Date),
                                   QStringLiteral("IP: ") + s.ip, defused(s.text)};
        items.append(parts.join(QStringLiteral("\r\n#delimit#")));
    }
    return named(QStringLiteral("HereAreNewSubscribers"),
                 items.join(QStringLiteral("\r\n----------END-OF-ITEM------------")));
}

ServiceResponse CommandHandler::retrievePassword(const ServiceCommand &command)
{
    const auto account = m_store.account(command.UserName.trimmed());
    const QString given = GetAddressPart(command.UserEmailAddress).trimmed().toLower();
    if (!account || given.isEmpty() || GetAddressPart(account->email).trimmed().toLower() != given || !m_systemMail)
        return named(QStringLiteral("Password retrieval failed"));
    const QString password = newPassword();
    const QString to = GetAddressPart(account->email).trimmed();
    const QByteArray message =
        "From: skyvernd <" + to.toUtf8() + ">\r\nTo: <" + to.toUtf8() + ">\r\nSubject: Your new password\r\n"
        "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1() + "\r\nMessage-ID: <"
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@skyvernd>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nThe new password of the account " + account->user.toUtf8()
        + " is: " + password.toUtf8() + "\r\n";
    // The old password stays valid until the mail with the new one is on its way.
    const DeliveryOutcome outcome = m_systemMail->deliver(to, {to}, message,
                                                          QStringLiteral("skyvernd.pwd.%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
    if (outcome.code != QLatin1String("250") || !m_store.setPassword(account->user, password))
        return named(QStringLiteral("Password retrieval failed"));
    ServiceResponse r = named(QStringLiteral("Password retrieved successfully"));
    r.UserEmail = account->email;
    return r;
}

ServiceResponse CommandHandler::checkSpam(const ServiceCommand &command)
{
    const SpamReport report = CheckSpamTriggers(command.Message);
    return named(report.ok ? QStringLiteral("SpamTriggerReport") : QStringLiteral("SpamTriggerFailed"), report.text);
}
