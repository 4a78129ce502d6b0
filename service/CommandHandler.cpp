#include "CommandHandler.h"

#include "SpamCheck.h"
#include "core/AddressParts.h"
#include "core/ServiceWords.h"
#include "core/StringTokenizer.h"
#include "core/Windows1252.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QHostInfo>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace {

ServiceResponse named(ServiceAnswer answer, const QString &messageToUser = QString())
{
    ServiceResponse r;
    r.ResponseString = ServiceAnswerText(answer);
    r.MessageToUser = messageToUser;
    return r;
}

ServiceResponse notKnown(const QString &commandName)
{
    return named(ServiceAnswer::Failed, QStringLiteral("The command \"%1\" is not known to this service.").arg(commandName));
}

ServiceResponse deliveryFailed(const QString &reason)
{
    return named(ServiceAnswer::DeliveryFailed, reason);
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

} // namespace

QString ReportCsv(const QList<RecipientRow> &rows, qint64 jobId)
{
    QStringList lines;
    for (const RecipientRow &r : rows)
        lines.append(QStringList{csvField(r.address), QString::number(jobId), stateText(r), r.code, csvField(r.text),
                                 r.finished.isValid() ? r.finished.toString(Qt::ISODate) : QString(),
                                 QString::number(r.opens), QString::number(r.clicks)}
                         .join(QLatin1Char(',')));
    return lines.join(QStringLiteral("\r\n"));
}

namespace {

// Rows of a report read and written at a time: some milliseconds of work.
constexpr int kReportPageRows = 2000;

// The report of a job, a page of rows at a time as the client takes it: a million
// recipients never sit in memory at once. Rows of a job still being stored are
// waited for.
class JobReport : public ReportStream
{
public:
    JobReport(ServiceStore &store, QList<qint64> jobs) : m_store(store), m_jobs(std::move(jobs)) {}

    Step next(QString &text) override
    {
        if (!m_headerSent) {
            m_headerSent = true;
            text = QStringLiteral("Email,JobID,Status,Code,Text,Finished,Opens,Clicks");
            return Step::Piece;
        }
        while (m_job < m_jobs.size()) {
            const qint64 id = m_jobs[m_job];
            const QList<RecipientRow> rows = m_store.recipientPage(id, m_afterSeq, kReportPageRows);
            if (!rows.isEmpty()) {
                m_afterSeq = rows.last().seq;
                text = QStringLiteral("\r\n") + ReportCsv(rows, id);
                return Step::Piece;
            }
            if (m_store.isPacked(id))
                return Step::Later;
            ++m_job;
            m_afterSeq = 0;
        }
        return Step::Done;
    }

private:
    ServiceStore &m_store;
    QList<qint64> m_jobs;
    qsizetype m_job = 0;
    qint64 m_afterSeq = 0;
    bool m_headerSent = false;
};

} // namespace

ServiceResponse CommandHandler::refusal(const QString &commandName, const QString &reason)
{
    if (ServiceVerbFromText(commandName) == ServiceVerb::Send)
        return deliveryFailed(reason);
    return named(ServiceAnswer::Failed, reason);
}

CommandHandler::CommandHandler(ServiceStore &store, DeliveryQueue *queue, DelivererFactory systemMail,
                               const Limits &limits, QObject *parent)
    : QObject(parent), m_store(store), m_queue(queue), m_systemMail(std::move(systemMail)), m_limits(limits)
{
    m_compute.setMaxThreadCount(std::max(1, limits.computeThreads));
    m_waiting.setMaxThreadCount(std::max(1, limits.waitingThreads));
    expandLater();
}

CommandHandler::~CommandHandler()
{
    // What has not started is dropped: nobody is left to hear the answer.
    m_compute.clear();
    m_waiting.clear();
    m_compute.waitForDone();
    m_waiting.waitForDone();
}

template<typename Work, typename Then>
void CommandHandler::offload(QThreadPool &pool, Work work, Then then)
{
    // The result comes back as a queued call on this object, which the destructor keeps
    // alive until every task has posted it.
    pool.start([this, work = std::move(work), then = std::move(then)] {
        auto result = work();
        QMetaObject::invokeMethod(this, [then, result] { then(result); }, Qt::QueuedConnection);
    });
}

namespace {

QString busyText()
{
    return QStringLiteral("The service is busy checking other logins; please try again in a moment.");
}

QString waitText(LoginThrottle::Millis wait)
{
    const auto seconds = std::max<qint64>(1, (wait.count() + 999) / 1000);
    return QStringLiteral("Too many failed logins from your address; please try again in %1 %2.")
        .arg(seconds)
        .arg(seconds == 1 ? QStringLiteral("second") : QStringLiteral("seconds"));
}

} // namespace

void CommandHandler::handle(const ServiceCommand &command, const Reply &reply, const Client &client)
{
    if (ServiceVerbFromText(command.Command) == ServiceVerb::RetrievePassword) {
        retrievePassword(command, reply, client);
        return;
    }
    const QString user = command.UserName.trimmed();
    const QString hash = m_store.passwordHash(user);
    const QString password = command.Password.trimmed();
    // An address that failed too often waits before anything of its own is checked again.
    const LoginThrottle::Admission admission = m_throttle.admit(client.peer, user);
    if (admission.refused) {
        reply(refusal(command.Command, waitText(admission.wait)));
        return;
    }
    // The client logs in for every command; the same login again soon skips Argon2id.
    const LoginCache::Tag tag = m_logins.tag(user, hash, password);
    if (!hash.isEmpty() && m_logins.knows(user, tag)) {
        if (const auto account = m_store.account(user)) {
            m_throttle.succeeded(client.peer, user);
            loggedIn(command, *account, reply);
        } else {
            ServiceResponse r = named(ServiceAnswer::LoginFailed);
            r.UserName = user;
            reply(r);
        }
        return;
    }
    // The same login while its check is under way waits for that check's answer.
    const CheckKey key = user.toUtf8() + '\0' + QByteArray(reinterpret_cast<const char *>(tag.data()), qsizetype(tag.size()));
    if (const auto same = m_checks.value(key)) {
        if (same->waiters.size() < 64) {
            same->waiters.push_back({command, reply, client});
            return;
        }
        reply(refusal(command.Command, busyText()));
        return;
    }
    if (m_checks.size() >= m_limits.maxPendingChecks
        || (!client.peer.isEmpty() && m_checksPerPeer.value(client.peer) >= m_limits.maxPendingChecksPerPeer)) {
        reply(refusal(command.Command, busyText()));
        return;
    }
    auto check = std::make_shared<PasswordCheck>();
    check->user = user;
    check->hash = hash;
    check->password = password;
    check->tag = tag;
    check->peer = client.peer;
    check->waiters.push_back({command, reply, client});
    m_checks.insert(key, check);
    if (!client.peer.isEmpty())
        ++m_checksPerPeer[client.peer];
    // An account guessed at often has each check held back a little: never refused.
    if (admission.wait.count() > 0)
        QTimer::singleShot(admission.wait, this, [this, key] { queueCheck(key); });
    else
        queueCheck(key);
}

void CommandHandler::queueCheck(const CheckKey &key)
{
    m_checkQueue.push_back(key);
    startChecks();
}

void CommandHandler::startChecks()
{
    // Checks go to the pool only as threads come free, so that a check whose clients
    // have all hung up meanwhile is dropped instead of paid for.
    const int threads = std::max(1, m_limits.computeThreads);
    while (m_checksRunning < threads && !m_checkQueue.empty()) {
        const CheckKey key = m_checkQueue.front();
        m_checkQueue.pop_front();
        const auto check = m_checks.value(key);
        if (!check)
            continue;
        auto &waiters = check->waiters;
        waiters.erase(std::remove_if(waiters.begin(), waiters.end(),
                                     [](const Waiter &w) { return w.client.watched && !w.client.connection; }),
                      waiters.end());
        if (waiters.empty()) {
            finishCheck(check, false);
            m_checks.remove(key);
            continue;
        }
        ++m_checksRunning;
        offload(m_compute, [hash = check->hash, password = check->password] { return ServiceStore::verifyPassword(hash, password); },
                [this, key, check](bool match) {
                    --m_checksRunning;
                    m_checks.remove(key);
                    finishCheck(check, match);
                    startChecks();
                });
    }
}

void CommandHandler::finishCheck(const std::shared_ptr<PasswordCheck> &check, bool match)
{
    if (!check->peer.isEmpty() && --m_checksPerPeer[check->peer] <= 0)
        m_checksPerPeer.remove(check->peer);
    if (check->waiters.empty())
        return;   // dropped unchecked: neither a success nor a failure
    // Read again: the account may have changed or gone while its password was checked.
    const auto account = match ? m_store.account(check->user) : std::nullopt;
    if (!account) {
        m_throttle.failed(check->peer, check->user);
        for (const Waiter &w : check->waiters) {
            ServiceResponse r = named(ServiceAnswer::LoginFailed);
            r.UserName = check->user;
            w.reply(r);
        }
        return;
    }
    m_throttle.succeeded(check->peer, check->user);
    // For the hash that was checked: a hash changed meanwhile does not match it.
    m_logins.remember(check->user, check->tag);
    for (const Waiter &w : check->waiters)
        loggedIn(w.command, *account, w.reply);
}

void CommandHandler::expandLater()
{
    if (m_expandQueued)
        return;
    m_expandQueued = true;
    QTimer::singleShot(0, this, &CommandHandler::expandSome);
}

void CommandHandler::expandSome()
{
    m_expandQueued = false;
    // Each turn aims at a few milliseconds, however fast the disk and how busy the
    // machine are just now: the rows per turn halve after a slow one and double again
    // after a quick one, up to the setting.
    constexpr qint64 kTurnMs = 8;
    const int most = std::max(1, m_limits.storeRowsPerStep);
    const int fewest = std::min(most, 64);
    if (m_rowsPerStep <= 0)
        m_rowsPerStep = most;
    QElapsedTimer turn;
    turn.start();
    const bool more = m_store.expandPending(m_rowsPerStep);
    const qint64 took = turn.elapsed();
    if (took > kTurnMs)
        m_rowsPerStep = std::max(fewest, m_rowsPerStep / 2);
    else if (took < kTurnMs / 2)
        m_rowsPerStep = std::min(most, m_rowsPerStep * 2);
    if (m_queue)
        m_queue->wake();
    if (more)
        expandLater();
}

void CommandHandler::loggedIn(const ServiceCommand &command, const Account &account, const Reply &reply)
{
    const QString &name = command.Command;
    // An account served by another instance is sent there; the client repeats the command.
    if (!account.homeServer.isEmpty()) {
        reply(named(ServiceAnswer::UseDifferentServer, account.homeServer));
        return;
    }
    const std::optional<ServiceVerb> verb = ServiceVerbFromText(name);
    if (!verb) {
        reply(notKnown(name));
        return;
    }
    switch (*verb) {
    case ServiceVerb::RetrieveInfo:
        reply(retrieveInfo(account));
        return;
    case ServiceVerb::Send:
        send(command, account, reply);
        return;
    case ServiceVerb::TestMessageStatus:
        reply(testMessageStatus(command, account));
        return;
    case ServiceVerb::RetrieveReport:
        reply(retrieveReport(command, account));
        return;
    case ServiceVerb::CancelJob:
        reply(cancelJob(command, account));
        return;
    case ServiceVerb::IssueReportLink:
        reply(issueReportLink(command, account));
        return;
    case ServiceVerb::RetrieveSubscribers:
        reply(retrieveSubscribers(account));
        return;
    case ServiceVerb::CheckSpamTriggers:
        offload(m_waiting, [message = command.Message, checker = m_limits.spamCheckCommand] {
                    return CheckSpamTriggers(message, checker);
                },
                [reply](const SpamReport &report) {
                    reply(named(report.ok ? ServiceAnswer::SpamTriggerReport : ServiceAnswer::SpamTriggerFailed,
                                report.text));
                });
        return;
    case ServiceVerb::RetrievePassword:
        // Answered before any login is checked: after one it is as unknown as any other word.
        break;
    }
    reply(notKnown(name));
}

ServiceResponse CommandHandler::retrieveInfo(const Account &account)
{
    ServiceResponse r = named(ServiceAnswer::AccountStats);
    r.MaxMails = QString::number(account.maxMails);
    r.MaxSize = QString::number(account.maxSize);
    r.EmailsSent = QString::number(account.sentThisMonth);
    r.RemainingMails = QString::number(std::max<qint64>(0, account.maxMails - account.sentThisMonth));
    r.UserName = account.user;
    r.UserEmail = account.email;
    return r;
}

namespace {

// A file the job being accepted owns: removed unless the job was stored with it.
class OwnedFile
{
public:
    explicit OwnedFile(QString path) : m_path(std::move(path)) {}
    ~OwnedFile()
    {
        if (!m_kept)
            QFile::remove(m_path);
    }
    OwnedFile(const OwnedFile &) = delete;
    OwnedFile &operator=(const OwnedFile &) = delete;
    const QString &path() const { return m_path; }
    void keep() const { m_kept = true; }

private:
    QString m_path;
    mutable bool m_kept = false;
};

// A job as far as it can be checked without the database.
struct UnpackedJob
{
    QString error;
    RecipientList list;        // of a test job; for an archive the names and count only
    QByteArray archive;        // a small list's archive, as it came
    std::shared_ptr<OwnedFile> archiveFile;   // a large one's, in the store's archive folder
    PackedRecipients packed;   // what is stored of the list
    qint64 stated = 0;
    DeliverySchedule when;
};

bool syncToDisk(QFile &file)
{
    if (!file.flush() || ::fsync(file.handle()) != 0)
        return false;
    // The file's name too, so that the job stored next never points at nothing.
    const int folder = ::open(QFile::encodeName(QFileInfo(file.fileName()).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (folder < 0)
        return false;
    const bool synced = ::fsync(folder) == 0;
    ::close(folder);
    return synced;
}

// The archive of a large list, decoded from its spooled base64 text into a file of the
// archive folder, a block at a time.
bool storeArchive(const SpooledField &text, const QString &folder, UnpackedJob &job)
{
    QFile in(text.path());
    if (!in.open(QIODevice::ReadOnly)) {
        job.error = QStringLiteral("The recipient list cannot be read: %1").arg(in.errorString());
        return false;
    }
    QDir().mkpath(folder);
    QTemporaryFile out(folder + QStringLiteral("/XXXXXXXXXXXX.zip"));
    out.setAutoRemove(false);
    if (!out.open()) {
        job.error = QStringLiteral("The job could not be stored; please try again later.");
        return false;
    }
    job.archiveFile = std::make_shared<OwnedFile>(out.fileName());
    if (!DecodeArchiveStream(in, out, &job.error))
        return false;
    if (!syncToDisk(out)) {
        job.error = QStringLiteral("The job could not be stored; please try again later.");
        return false;
    }
    out.close();
    return true;
}

// Checks and counts the recipients of an archive, reading it a block at a time.
bool countArchive(std::unique_ptr<QIODevice> archive, qint64 maxTransmitBytes, UnpackedJob &job)
{
    TransmitArchiveReader reader(std::move(archive), maxTransmitBytes);
    if (!reader.open(&job.error))
        return false;
    job.list.fieldNames = reader.fieldNames();
    for (;;) {
        switch (reader.next(nullptr, nullptr)) {
        case TransmitArchiveReader::Step::Recipient:
            continue;
        case TransmitArchiveReader::Step::End:
            job.list.count = reader.count();
            return true;
        case TransmitArchiveReader::Step::Error:
            job.error = reader.error();
            return false;
        }
    }
}

// A spooled field's text as ParseRequest would have given it.
QString spooledText(const SpooledField &field)
{
    QFile in(field.path());
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QString value = TrimBlanks(DecodeWindows1252(in.readAll()));
    value.replace(kEscapedDegree, QString(QChar(0xB0)));
    return value;
}

UnpackedJob unpackJob(const ServiceCommand &command, bool archive, qint64 maxTransmitBytes, qint64 maxSize,
                      const QString &archiveFolder)
{
    UnpackedJob job;
    QString &error = job.error;
    if (archive && command.recipientListFile) {
        if (!storeArchive(*command.recipientListFile, archiveFolder, job)
            || !countArchive(std::make_unique<QFile>(job.archiveFile->path()), maxTransmitBytes, job))
            return job;
    } else if (archive) {
        std::optional<QByteArray> bytes = DecodeArchiveText(command.RecipientList);
        if (!bytes) {
            error = QStringLiteral("The recipient list is not valid base64 text.");
            return job;
        }
        job.archive = std::move(*bytes);
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(job.archive);
        // Kept as it came, the archive is read again when its recipients are stored.
        if (!countArchive(std::move(buffer), maxTransmitBytes, job))
            return job;
    } else if (!ParseRecipientLines(command.recipientListFile ? spooledText(*command.recipientListFile) : command.RecipientList,
                                    FieldNamesOfFieldsLine(command.Fields), job.list, &error)) {
        return job;
    }
    if (job.list.count == 0) {
        error = QStringLiteral("The job holds no recipient.");
        return job;
    }
    bool countOk = false;
    job.stated = command.RecipientCount.trimmed().toLongLong(&countOk);
    if (!countOk || job.stated != job.list.count) {
        error = QStringLiteral("The job states %1 recipients but carries %2.")
                    .arg(command.RecipientCount.trimmed()).arg(job.list.count);
        return job;
    }
    const qint64 size = command.Message.size();
    if (size > maxSize) {
        error = QStringLiteral("The message is %1 bytes; your account sends messages of up to %2 bytes.").arg(size).arg(maxSize);
        return job;
    }
    if (!MessageTemplate::parse(command.Message, &error) || !ParseScheduleText(command.NewPassword.trimmed(), job.when, &error)) {
        if (error.isEmpty())
            error = QStringLiteral("The job cannot be read.");
    }
    return job;
}

// The client's own name for the job, when it gave one. A program that names its jobs
// sends a job ID of its own beside the log reference; older ones sent the log reference
// in both fields, or no job ID at all, and their jobs go unnamed.
QString jobNameOf(const ServiceCommand &command)
{
    const QString id = command.JobID.trimmed();
    return id.isEmpty() || id == command.Logfile.trimmed() ? QString() : id;
}

// The answer to an accepted job; a job sent again by its name gets the same one.
ServiceResponse acceptance(const JobRow &job, const Account &account)
{
    ServiceResponse r = named(ServiceAnswer::DeliverySuccessful,
                              QStringLiteral("%1 recipients accepted.").arg(job.recipientCount));
    r.JobID = QString::number(job.id);
    r.Logfile = job.logfile;
    r.UserName = account.user;
    r.UserEmail = account.email;
    return r;
}

} // namespace

void CommandHandler::send(const ServiceCommand &command, const Account &account, const Reply &reply)
{
    const bool archive = command.OBVersion.contains(QLatin1String("(CompNoEnc)"));
    // A client that lost the answer sends its job again under the same name: it hears
    // that the job is there, and nothing is stored or delivered twice.
    const QString jobName = jobNameOf(command);
    if (const auto known = m_store.jobNamed(account.user, jobName)) {
        reply(acceptance(*known, account));
        return;
    }
    // Unpacking reads a block at a time; what it holds meanwhile comes from the budget
    // of all requests.
    auto working = std::make_shared<BudgetShare>(m_memory);
    if (!working->resize(kUnpackWorkingBytes)) {
        reply(deliveryFailed(BudgetExceededText()));
        return;
    }
    offload(m_compute, [command, archive, maxTransmit = m_limits.maxTransmitBytes, maxSize = account.maxSize,
                        folder = m_store.archiveFolder()] {
                auto job = std::make_shared<UnpackedJob>(unpackJob(command, archive, maxTransmit, maxSize, folder));
                if (job->error.isEmpty()) {
                    // An archive is stored as it came: compressed already, it costs no packing.
                    if (job->archiveFile)
                        job->packed = PackedRecipients::fromArchiveFile(QFileInfo(job->archiveFile->path()).fileName(),
                                                                        job->list.fieldNames, job->list.count);
                    else
                        job->packed = archive ? PackedRecipients::fromArchive(job->archive, job->list)
                                              : PackedRecipients::pack(job->list, job->when, QDateTime::currentDateTimeUtc());
                    job->archive.clear();
                    job->list = {};
                }
                return std::shared_ptr<const UnpackedJob>(std::move(job));
            },
            [this, command, archive, reply, jobName, user = account.user,
             working](const std::shared_ptr<const UnpackedJob> &unpacked) {
                working->release();
                // The allowance is checked here, on the database's thread, so that two jobs
                // sent at once cannot both take what is left.
                const auto account = m_store.account(user);
                if (!account) {
                    reply(named(ServiceAnswer::LoginFailed));
                    return;
                }
                // The same job may have come twice at once: the first one stored is the job.
                if (const auto known = m_store.jobNamed(account->user, jobName)) {
                    reply(acceptance(*known, *account));
                    return;
                }
                if (!unpacked->error.isEmpty()) {
                    reply(deliveryFailed(unpacked->error));
                    return;
                }
                // The program lets a mailing through while it is smaller than what is left plus half
                // a month's allowance; the service holds the same line, so no job it passed is refused.
                const qint64 stated = unpacked->stated;
                const qint64 allowance = account->maxMails - account->sentThisMonth + account->maxMails / 2;
                if (stated > allowance) {
                    reply(deliveryFailed(QStringLiteral("This job of %1 recipients is larger than the %2 e-mails your "
                                                        "account may still send this month.")
                                             .arg(stated).arg(std::max<qint64>(0, allowance))));
                    return;
                }
                NewJob job;
                job.user = account->user;
                job.jobName = jobName;
                // A named job's log reference is the one given, or the service's own.
                job.logfile = command.Logfile.trimmed().isEmpty() && jobName.isEmpty() ? command.JobID.trimmed()
                                                                                      : command.Logfile.trimmed();
                job.name = command.Name;
                job.message = command.Message;
                job.schedule = command.NewPassword.trimmed();
                job.isTest = !archive;
                job.when = unpacked->when;
                job.countSent = true;
                const qint64 id = m_store.addJob(job, unpacked->packed);
                if (id && unpacked->archiveFile)
                    unpacked->archiveFile->keep();
                if (!id) {
                    reply(deliveryFailed(QStringLiteral("The job could not be stored; please try again later.")));
                    return;
                }
                expandLater();   // the queue is woken as the rows come

                const auto stored = m_store.job(id);
                if (stored) {
                    reply(acceptance(*stored, *account));
                    return;
                }
                ServiceResponse r = named(ServiceAnswer::DeliverySuccessful,
                                          QStringLiteral("%1 recipients accepted.").arg(stated));
                r.JobID = QString::number(id);
                r.UserName = account->user;
                r.UserEmail = account->email;
                reply(r);
            });
}

ServiceResponse CommandHandler::testMessageStatus(const ServiceCommand &command, const Account &account)
{
    ServiceResponse r = named(ServiceAnswer::TestMessageStatusResult);
    r.JobID = command.JobID.trimmed();
    const QList<qint64> jobs = m_store.jobsOf(account.user, command.JobID);
    if (!jobs.isEmpty())
        m_store.expandIfSmall(jobs.last());
    const QList<RecipientRow> rows = jobs.isEmpty() ? QList<RecipientRow>() : m_store.recipientPage(jobs.last(), 0, 1);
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
    QList<qint64> jobs;
    for (qint64 id : m_store.jobsOf(account.user, reference))
        if (m_store.isPacked(id) || !m_store.recipientPage(id, 0, 1).isEmpty())
            jobs.append(id);
    if (jobs.isEmpty())
        return named(ServiceAnswer::ReportRetrievalFailed, QStringLiteral("No job with this reference is known."));
    ServiceResponse r = named(ServiceAnswer::ReportRetrieved);
    r.reportStream = std::make_shared<JobReport>(m_store, jobs);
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
        return named(ServiceAnswer::Failed, QStringLiteral("No job with this reference is known."));
    const qint64 canceled = m_store.cancel(jobs);
    if (canceled == 0)
        return named(ServiceAnswer::Failed, QStringLiteral("The job has already been delivered."));
    ServiceResponse r = named(ServiceAnswer::JobCanceled, QStringLiteral("%1 messages were not sent.").arg(canceled));
    r.Logfile = command.Logfile.trimmed();
    r.JobID = command.JobID.trimmed();
    return r;
}

ServiceResponse CommandHandler::issueReportLink(const ServiceCommand &command, const Account &account)
{
    const QString reference = (command.Logfile.trimmed().isEmpty() ? command.JobID : command.Logfile).trimmed();
    if (!m_reportAccess || m_reportingSite.isEmpty())
        return named(ServiceAnswer::ReportLinkFailed, QStringLiteral("This service shows no report pages."));
    if (m_store.jobsOf(account.user, reference).isEmpty())
        return named(ServiceAnswer::ReportLinkFailed, QStringLiteral("No job with this reference is known."));
    // The link travels in Report, the field whose "?" the program reads back as it was.
    const QString token = m_reportAccess->issueToken(account.user, reference);
    const qint64 minutes = std::max<qint64>(1, m_reportAccess->tokenLifetime().count() / 60);
    ServiceResponse r = named(ServiceAnswer::ReportLinkIssued,
                              QStringLiteral("The link opens the report within %1 minutes.").arg(minutes));
    r.Report = m_reportingSite + QStringLiteral("/reporting/DeliverySummary.aspx?j=")
        + QString::fromLatin1(QUrl::toPercentEncoding(reference)) + QStringLiteral("&t=") + token;
    r.Logfile = reference;
    r.UserName = account.user;
    return r;
}

ServiceResponse CommandHandler::retrieveSubscribers(const Account &account)
{
    const QList<Subscriber> subscribers = m_store.takeSubscribers(account.user);
    if (subscribers.isEmpty())
        return named(ServiceAnswer::NoNewSubscribers);
    QStringList items;
    for (const Subscriber &s : subscribers) {
        const QStringList parts = {QStringLiteral("Subject: ") + defused(s.subject),
                                   QStringLiteral("Date: ") + s.received.toString(Qt::RFC2822Date),
                                   QStringLiteral("IP: ") + s.ip, defused(s.text)};
        items.append(parts.join(QStringLiteral("\r\n#delimit#")));
    }
    return named(ServiceAnswer::NewSubscribers,
                 items.join(QStringLiteral("\r\n----------END-OF-ITEM------------")));
}

void CommandHandler::retrievePassword(const ServiceCommand &command, const Reply &reply, const Client &client)
{
    const QString user = command.UserName.trimmed();
    const auto refused = [reply] { reply(named(ServiceAnswer::PasswordRetrievalFailed)); };
    // A name and address guessed wrong counts as a failed login of the address that asked.
    if (m_throttle.admit(client.peer, user).refused) {
        refused();
        return;
    }
    const auto account = m_store.account(user);
    const QString given = GetAddressPart(command.UserEmailAddress).trimmed().toLower();
    if (!account || given.isEmpty() || GetAddressPart(account->email).trimmed().toLower() != given) {
        m_throttle.failed(client.peer, user);
        refused();
        return;
    }
    if (!m_systemMail || m_resetPage.isEmpty()) {
        refused();
        return;
    }
    // The password stays as it is: the mail carries a code that changes it only when its
    // owner uses it.
    const std::optional<QString> code = m_resets.issue(account->user);
    if (!code) {
        refused();
        return;
    }
    const QString to = GetAddressPart(account->email).trimmed();
    const QByteArray link = m_resetPage.toUtf8() + "?u=" + QUrl::toPercentEncoding(account->user) + "&code=" + code->toLatin1();
    const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(m_resets.lifetime()).count();
    const QByteArray message =
        "From: skyvernd <" + to.toUtf8() + ">\r\nTo: <" + to.toUtf8() + ">\r\nSubject: Resetting your password\r\n"
        "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1() + "\r\nMessage-ID: <"
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@skyvernd>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\n"
        "Someone asked for a new password for the account " + account->user.toUtf8() + ".\r\n\r\n"
        "To choose a new password, open this page within " + QByteArray::number(minutes) + " minutes:\r\n\r\n"
        + link + "\r\n\r\n"
        "The page asks for this code: " + code->toLatin1() + "\r\n\r\n"
        "If you did not ask for this, ignore this message: your password stays as it is.\r\n";
    const QString uniqueName = QStringLiteral("skyvernd.reset.%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    offload(m_waiting, [factory = m_systemMail, to, message, uniqueName] {
                return factory()->deliver(to, {to}, message, uniqueName).code == QLatin1String("250");
            },
            [reply, refused, email = account->email](bool sent) {
                if (!sent) {
                    refused();
                    return;
                }
                ServiceResponse r = named(ServiceAnswer::PasswordRetrieved);
                r.UserEmail = email;
                reply(r);
            });
}
