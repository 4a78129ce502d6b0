/*
 * Hands merged recipient messages to a destination and keeps the store's record of each attempt.
 * DeliveryQueue lives on its owner's thread, and wake is called by a one-second timer and after
 * every recorded batch. wake claims due recipients from ServiceStore through the DomainThrottle,
 * builds a WorkItem for each one from the job's cached template, and queues the batch to a
 * DeliveryWorker on that worker's own thread. deliverOne merges the message, optionally DKIM-signs
 * it and hands it to the worker's Deliverer, then decides whether the recipient is retried,
 * finished or bounced. The results come back through a queued call to onProcessed, which records
 * them. start must run first: it settles the rows a stopped service left in flight and starts the
 * timer.
 */
#include "Delivery.h"

#include "DeliveryStatus.h"
#include "TrackingLinks.h"
#include "core/AddressParts.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QUuid>

#include <curl/curl.h>
#include <limits>
#include <unistd.h>

namespace {

// At most this many recipients are claimed for one batch of one worker.
constexpr int kBatchSize = 100;

// An empty address gives "<>", the null sender that bounce notices go out with.
QByteArray angle(const QString &address)
{
    return '<' + address.toUtf8() + '>';
}

} // namespace

// mkpath's result is not checked. A folder that cannot be made shows up later, as deliver's 451
// when the file cannot be opened.
MaildirDeliverer::MaildirDeliverer(const QString &folder) : m_folder(folder)
{
    QDir dir;
    for (const char *sub : {"tmp", "new", "cur"})
        dir.mkpath(m_folder + QLatin1Char('/') + QLatin1String(sub));
}

DeliveryOutcome MaildirDeliverer::deliver(const QString &envelopeFrom, const QStringList &envelopeTo,
                                          const QByteArray &message, const QString &uniqueName)
{
    // The file is written under tmp/ and renamed into new/ only once it is complete and synced. A
    // reader scanning new/ never sees a partial file, and wasDelivered never counts one as
    // delivered.
    const QString tmpPath = m_folder + QStringLiteral("/tmp/") + uniqueName;
    const QString newPath = m_folder + QStringLiteral("/new/") + uniqueName;
    QFile file(tmpPath);
    // Messages name their recipients, and the service's own mail carries reset codes:
    // for the owner's eyes only.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return {QStringLiteral("451"), QStringLiteral("4.3.0 The outbox cannot be written: ") + file.errorString()};
    QByteArray head = "X-Envelope-From: " + angle(envelopeFrom) + "\r\nX-Envelope-To: ";
    for (qsizetype i = 0; i < envelopeTo.size(); ++i)
        head += (i ? ", " : "") + angle(envelopeTo[i]);
    head += "\r\n";
    // A short write, a failed flush or a failed fsync all count as failure. The fsync puts the
    // data on disk before the rename makes it visible.
    const bool written = file.write(head) == head.size() && file.write(message) == message.size() && file.flush()
        && ::fsync(file.handle()) == 0;
    file.close();
    // On any failure the half-written tmp file is removed, so a later attempt under the same name
    // starts clean.
    if (!written || !QFile::rename(tmpPath, newPath)) {
        QFile::remove(tmpPath);
        return {QStringLiteral("451"), QStringLiteral("4.3.0 The outbox cannot be written")};
    }
    return {QStringLiteral("250"), QStringLiteral("2.0.0 Stored in the outbox as ") + uniqueName};
}

std::optional<bool> MaildirDeliverer::wasDelivered(const QString &uniqueName)
{
    // Only new/ and cur/ are looked at, so a file left in tmp/ by a crash answers false and the
    // recipient is sent again. This deliverer always gives an answer, never nullopt.
    if (QFile::exists(m_folder + QStringLiteral("/new/") + uniqueName))
        return true;
    // A mail reader moves read messages to cur/ and adds flags after a colon.
    const QStringList seen = QDir(m_folder + QStringLiteral("/cur")).entryList({uniqueName + QStringLiteral("*")}, QDir::Files);
    return !seen.isEmpty();
}

namespace {

// data points at the caller's message, which must outlive curl_easy_perform.
struct Upload
{
    const QByteArray *data;
    qsizetype offset = 0;
};

// Copies as much of the rest of the message as fits in curl's buffer and advances the offset, and
// returns 0 at the end, which ends the upload. For example, 70 000 bytes offered 65 536 bytes of
// room take two calls (65 536, then 4 464), and a third call returns 0.
size_t readMessage(char *buffer, size_t size, size_t count, void *user)
{
    auto *upload = static_cast<Upload *>(user);
    const qsizetype room = qsizetype(size * count);
    const qsizetype left = upload->data->size() - upload->offset;
    const qsizetype n = std::min(room, left);
    memcpy(buffer, upload->data->constData() + upload->offset, size_t(n));
    upload->offset += n;
    return size_t(n);
}

// The server's last reply line, and its last refusal: after a refused recipient curl
// says goodbye, and the goodbye is not what goes into the report.
struct Replies
{
    QByteArray last, refusal;
};

// Keeps only the lines the server sent. Anything shorter than a three-digit code is ignored, and
// each 4xx or 5xx line overwrites the previous refusal. It returns 0, as curl expects of a debug
// callback.
int recordReply(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    if (type == CURLINFO_HEADER_IN) {
        const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
        auto *replies = static_cast<Replies *>(user);
        if (line.size() >= 3)
            replies->last = line;
        if (line.size() >= 3 && (line[0] == '4' || line[0] == '5'))
            replies->refusal = line;
    }
    return 0;
}

} // namespace

SmtpDeliverer::SmtpDeliverer(const Options &options) : m_options(options)
{
    // The function-local static runs curl_global_init once, on the first construction, however
    // many workers build deliverers.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    Q_UNUSED(initialised);
    // A null handle is kept; deliver then answers 451 every time.
    m_curl = curl_easy_init();
}

SmtpDeliverer::~SmtpDeliverer()
{
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL *>(m_curl));
}

DeliveryOutcome SmtpDeliverer::deliver(const QString &envelopeFrom, const QStringList &envelopeTo,
                                       const QByteArray &message, const QString &)
{
    CURL *curl = static_cast<CURL *>(m_curl);
    if (!curl)
        return {QStringLiteral("451"), QStringLiteral("4.3.0 The SMTP client cannot be started")};
    const QByteArray url = m_options.url.toUtf8();
    const QByteArray from = angle(envelopeFrom);
    const QByteArray user = m_options.user.toUtf8(), password = m_options.password.toUtf8();
    const QByteArray helo = m_options.heloName.toUtf8();
    curl_slist *recipients = nullptr;
    QList<QByteArray> keep;
    for (const QString &to : envelopeTo) {
        keep.append(angle(to));
        recipients = curl_slist_append(recipients, keep.last().constData());
    }
    Upload upload{&message};
    Replies replies;
    char errorText[CURL_ERROR_SIZE] = {};

    // The handle keeps its connection between calls; options are set afresh each time.
    curl_easy_setopt(curl, CURLOPT_URL, (url + (url.endsWith('/') ? "" : "/") + helo).constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    // A refused Cc or Bcc address must not cost the recipient the message (the option's
    // name was misspelled before curl 8.2).
#if LIBCURL_VERSION_NUM >= 0x080200
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT_ALLOWFAILS, 1L);
#else
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
#endif
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
    // requireTls makes TLS mandatory and fails the attempt without it. Otherwise TLS is used only
    // if the server offers it.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(m_options.requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    // Without verifyPeer, both the certificate-chain check and the host-name check are turned off.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, m_options.verifyPeer ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, m_options.verifyPeer ? 2L : 0L);
    const QByteArray caFile = QFile::encodeName(m_options.caFile);
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    // A username and password are set only when a user is configured; otherwise the URL's own
    // credentials, if any, apply.
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 300L);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, because deliverers run on worker
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, recordReply);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &replies);
    // libcurl calls the debug function only in verbose mode, and the debug function is where the
    // server's replies are collected.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);

    const CURLcode result = curl_easy_perform(curl);
    // code stays 0 when no SMTP reply arrived, which is how the branches below tell a server's
    // answer from a connection failure.
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    // The recipient list is freed and errorText goes out of scope, but the handle lives on for the
    // next message. Unsetting both first keeps it from holding dangling pointers.
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(recipients);

    // Suppose a recipient is refused with "550 5.1.1 unknown" and curl then gets "221 Bye". code
    // is 550 and the refusal starts with "550", so the refusal is reported rather than the
    // goodbye.
    const QByteArray &lastReply = code >= 400 && replies.refusal.startsWith(QByteArray::number(code)) ? replies.refusal : replies.last;
    const QString reply = QString::fromUtf8(lastReply);
    // A refused login is this service's misconfiguration, not the recipient's fault: the
    // message waits for another attempt instead of failing for good.
    if (result == CURLE_LOGIN_DENIED || result == CURLE_AUTH_ERROR)
        return {QStringLiteral("451"), QStringLiteral("4.7.0 The smarthost refused the service's login: ")
                                           + (reply.size() > 4 ? reply.mid(4).trimmed() : QString::fromUtf8(errorText))};
    // The text after the code and its space is kept: "250 2.0.0 queued" gives "2.0.0 queued", and
    // a bare "250" gives "OK".
    if (result == CURLE_OK)
        return {QStringLiteral("250"), reply.mid(4).trimmed().isEmpty() ? QStringLiteral("OK") : reply.mid(4).trimmed()};
    // A 4xx or 5xx reply from the server is passed on unchanged, so 4xx recipients are retried and
    // 5xx ones fail. errorText is used when the line holds no text after the code.
    if (code >= 400 && code < 600)
        return {QString::number(code), reply.size() > 4 ? reply.mid(4).trimmed() : QString::fromUtf8(errorText)};
    // No reply to speak of (connection refused, TLS failure): temporary on our side. An
    // untrusted certificate gets its own status, as the TLS library's words for it vary.
    const QString why = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(result));
    if (result == CURLE_PEER_FAILED_VERIFICATION)
        return {QStringLiteral("451"), QStringLiteral("4.7.5 The smarthost's certificate is not trusted: ") + why};
    // Any other failure is a temporary 451 in curl's own wording.
    return {QStringLiteral("451"), QStringLiteral("4.4.0 ") + why};
}

namespace {

// The local date, looked up once a minute per thread: the time zone costs more than a merge.
QDate localDate(const QDateTime &utc)
{
    // The minute starts at the smallest qint64, which no real time reaches, so each thread's first
    // call looks the date up.
    thread_local qint64 minute = std::numeric_limits<qint64>::min();
    thread_local QDate date;
    // Instants in the same minute since the epoch share one lookup; for example, seconds 120 to
    // 179 are all minute 2.
    const qint64 m = utc.toSecsSinceEpoch() / 60;
    if (m != minute) {
        minute = m;
        date = utc.toLocalTime().date();
    }
    return date;
}

} // namespace

QString VerpSender(const QString &sender, const QString &tag)
{
    const qsizetype at = sender.lastIndexOf(QLatin1Char('@'));
    if (tag.isEmpty() || at <= 0)
        return sender;
    return sender.left(at) + QLatin1Char('+') + tag + sender.mid(at);
}

QDateTime RetryPolicy::nextAttempt(int attemptsMade, const QDateTime &now) const
{
    // The delay starts at the first delay and doubles once per attempt after the first, stopping
    // at the limit; both settings count as at least one second. With 300 and 14 400: attempt 1
    // waits 300 s, attempt 5 waits 4 800 s, and attempt 7 would double to 19 200 s and is capped
    // at 14 400 s.
    qint64 delay = std::max(1, firstDelaySeconds);
    for (int i = 1; i < attemptsMade && delay < maxDelaySeconds; ++i)
        delay *= 2;
    return now.addSecs(std::min<qint64>(delay, std::max(1, maxDelaySeconds)));
}

RecipientRow DeliveryWorker::deliverOne(Deliverer &deliverer, const WorkItem &item, const DeliveryOptions &options)
{
    // One now serves the local date, the retry time and the finish time.
    const QDateTime now = options.clock ? options.clock() : QDateTime::currentDateTimeUtc();
    RecipientRow result = item.recipient;
    MergeRecord record;
    record.address = item.recipient.address;
    record.names = item.fieldNames;
    record.values = item.recipient.values;
    // A row claimed before tracking ids were given gets one that leads nowhere.
    record.trackingId = item.recipient.trackingId.isEmpty() ? NewTrackingId() : item.recipient.trackingId;
    record.today = localDate(now);
    record.unsubscribeUrl = item.unsubscribeUrl;
    MergedMessage merged = item.message->merge(record, item.messageId);
    DeliveryOutcome outcome;
    // merge reports a problem as text that starts with a three-digit code and a space. Here that
    // text becomes the outcome, and nothing is delivered.
    if (!merged.error.isEmpty()) {
        outcome = {merged.error.left(3), merged.error.mid(4)};
    } else {
        // A signing failure is only logged, and delivery goes ahead with whatever DkimSign
        // returned.
        if (options.dkim) {
            QString dkimError;
            merged.text = DkimSign(*options.dkim, merged.text, &dkimError);
            if (!dkimError.isEmpty())
                qWarning("skyvernd: %s", qPrintable(dkimError));
        }
        // uniqueName lets the Maildir deliverer recognise this recipient's file after a restart.
        outcome = deliverer.deliver(item.envelopeFrom, merged.envelopeTo, merged.text, item.uniqueName);
    }
    result.code = outcome.code;
    result.text = outcome.text;
    // Every call counts as an attempt, merge failures included.
    result.attempts = item.recipient.attempts + 1;
    // Only a 4xx with attempts left returns the row to Pending. With 6 attempts, the sixth 4xx
    // ends the recipient as Done, and it is bounced like a permanent refusal.
    if (outcome.code.startsWith(QLatin1Char('4')) && result.attempts < options.retry.maxAttempts) {
        result.state = RecipientState::Pending;
        result.retryAt = options.retry.nextAttempt(result.attempts, now);
        return result;
    }
    result.state = RecipientState::Done;
    result.finished = now;
    // No notice is sent after a 250, when notices are off, or when there is no envelope sender to
    // tell.
    if (outcome.code == QLatin1String("250") || !options.bounceNotices || item.envelopeFrom.isEmpty())
        return result;
    // The sender hears of the failure the way mail servers tell it, through the same way
    // out; the notice itself has no sender, so that it can never bounce back in turn.
    FailedDelivery failure;
    failure.reportingHost = options.reportingHost.isEmpty() ? QStringLiteral("skyvernd.invalid") : options.reportingHost;
    failure.sender = item.envelopeFrom;
    failure.recipient = item.recipient.address.trimmed();
    failure.code = outcome.code;
    failure.text = outcome.text;
    failure.attempts = result.attempts;
    failure.arrived = item.accepted;
    failure.lastAttempt = now;
    // Only the header block goes into the report, up to and including the CRLF that ends the last
    // header line. A message without a blank line contributes no headers.
    const qsizetype headEnd = merged.text.indexOf("\r\n\r\n");
    if (headEnd > 0)
        failure.originalHeaders = merged.text.left(headEnd + 2);
    // Where the sender's domain signs its mail, the notice comes from that domain and is
    // signed the same way, so the sender's own mailbox provider can trust it.
    const QString senderDomain = DomainThrottle::domainOf(item.envelopeFrom);
    if (options.dkim && options.dkim->keyFor(senderDomain))
        failure.fromDomain = senderDomain;
    // The notice gets its own Message-ID and file name, so a Maildir notice never overwrites the
    // message it reports on.
    const QString noticeId = QStringLiteral("dsn.") + item.messageId;
    QByteArray noticeText = BuildDeliveryStatusNotification(failure, noticeId);
    if (!failure.fromDomain.isEmpty()) {
        QString dkimError;
        noticeText = DkimSign(*options.dkim, noticeText, &dkimError);
        if (!dkimError.isEmpty())
            qWarning("skyvernd: %s", qPrintable(dkimError));
    }
    const DeliveryOutcome notice = deliverer.deliver(QString(), {item.envelopeFrom}, noticeText,
                                                     item.uniqueName + QStringLiteral(".dsn"));
    // A notice that fails is only logged and never retried; the recipient's result stands either
    // way.
    if (notice.code != QLatin1String("250"))
        qWarning("skyvernd: the bounce notice for %s could not be sent: %s %s", qPrintable(failure.recipient),
                 qPrintable(notice.code), qPrintable(notice.text));
    return result;
}

QList<RecipientRow> DeliveryWorker::process(const QList<WorkItem> &items)
{
    QList<RecipientRow> results;
    results.reserve(items.size());
    for (const WorkItem &item : items)
        results.append(deliverOne(*m_deliverer, item, m_options));
    return results;
}

DeliveryQueue::DeliveryQueue(ServiceStore &store, const DelivererFactory &factory, int workers, QObject *parent)
    : DeliveryQueue(store, factory, workers, DeliveryOptions(), parent)
{
}

DeliveryQueue::DeliveryQueue(ServiceStore &store, const DelivererFactory &factory, int workers,
                             const DeliveryOptions &options, QObject *parent)
    : QObject(parent), m_store(store), m_factory(factory), m_host(QHostInfo::localHostName()), m_options(options),
      m_throttle(options.domainLimits)
{
    // These fallbacks keep the Message-ID domain and the notices' reporting host non-empty.
    if (m_host.isEmpty())
        m_host = QStringLiteral("skyvernd.invalid");
    if (m_options.reportingHost.isEmpty())
        m_options.reportingHost = m_host;
    // At least one worker is created. Each worker gets its own Deliverer from the factory, so no
    // SMTP handle is shared between threads, and each worker is deleted once its thread finishes.
    for (int i = 0; i < std::max(1, workers); ++i) {
        auto *thread = new QThread(this);
        auto *worker = new DeliveryWorker(m_factory(), m_options);
        worker->moveToThread(thread);
        connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        thread->start();
        m_threads.append(thread);
        m_workers.append(worker);
        m_pending.append(0);
    }
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &DeliveryQueue::wake);
}

DeliveryQueue::~DeliveryQueue()
{
    // Each thread is stopped and waited for before the QThread objects, which are children of this
    // queue, are destroyed.
    for (QThread *t : std::as_const(m_threads)) {
        t->quit();
        t->wait();
    }
}

QDateTime DeliveryQueue::now() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTimeUtc();
}

QString DeliveryQueue::uniqueName(qint64 jobId, qint64 seq)
{
    // Job 7, row 3 gives "J7R3" after the prefix. A row always gets the same name, which is what
    // lets start() find its file after a restart.
    return QStringLiteral("skyvernd.J%1R%2").arg(jobId).arg(seq);
}

void DeliveryQueue::start()
{
    // Whatever was being sent when the service stopped: a message that reached the outbox
    // counts as delivered; one whose fate a smarthost alone knows is not sent again.
    auto checker = m_factory();
    // Each interrupted row is settled by what the destination says. false means it never arrived,
    // so it goes back to Pending. true means it arrived, so it is recorded as a 250. No answer, as
    // from SMTP, ends it as Done with 451, since sending again could deliver it twice.
    QList<RecipientRow> settled;
    for (RecipientRow r : m_store.interruptedRecipients()) {
        const auto delivered = checker->wasDelivered(uniqueName(r.jobId, r.seq));
        if (delivered.has_value() && !*delivered) {
            r.state = RecipientState::Pending;
        } else if (delivered.has_value()) {
            r.state = RecipientState::Done;
            r.code = QStringLiteral("250");
            r.text = QStringLiteral("2.0.0 Stored in the outbox as ") + uniqueName(r.jobId, r.seq);
            r.finished = QDateTime::currentDateTimeUtc();
        } else {
            r.state = RecipientState::Done;
            r.code = QStringLiteral("451");
            r.text = QStringLiteral("4.3.0 The service stopped during delivery; the message is not sent twice");
            r.finished = QDateTime::currentDateTimeUtc();
        }
        settled.append(r);
    }
    if (!settled.isEmpty())
        m_store.recordResults(settled);
    m_timer.start();
    // The first claim runs at once rather than after the first timer tick.
    wake();
}

bool DeliveryQueue::idle() const
{
    // True when no worker has a batch running or waiting.
    return std::all_of(m_pending.cbegin(), m_pending.cend(), [](int n) { return n == 0; });
}

std::shared_ptr<const MessageTemplate> DeliveryQueue::templateFor(qint64 jobId, JobRow *job, QString *error, bool *verp)
{
    // Jobs are cached by id together with their template, sender and VERP flag. Once the cache
    // holds more than 64, it is emptied whole before the next insert.
    auto it = m_jobs.find(jobId);
    if (it == m_jobs.end()) {
        CachedJob cached;
        if (const auto row = m_store.job(jobId)) {
            cached.row = *row;
            // The links of the message as the HTTP endpoint numbers them for its redirects.
            cached.message = MessageTemplate::parse(RewriteTrackingLinks(row->message).message, &cached.error);
            const auto account = m_store.account(row->user);
            // The envelope sender is the address part of the account's email. Without an account
            // it is empty, and job->user then keeps the stored user.
            cached.from = account ? GetAddressPart(account->email).trimmed() : QString();
            cached.verp = account && account->verp;
            cached.row.message.clear();   // parsed; the text itself is no longer needed here
        } else {
            // A missing job is cached too, with a null template, so each of its recipients fails
            // in wake without another store lookup.
            cached.error = QStringLiteral("The job is missing.");
        }
        if (m_jobs.size() > 64)
            m_jobs.clear();
        it = m_jobs.insert(jobId, cached);
    }
    *job = it->row;
    job->fieldNames = it->row.fieldNames;
    *error = it->error;
    if (verp)
        *verp = it->verp;
    if (!it->from.isEmpty())
        job->user = it->from;   // the envelope sender travels in this copy
    return it->message;
}

void DeliveryQueue::wake()
{
    // Every worker gets a batch before any gets its second.
    constexpr int kBatchesPerWorker = 2;
    // Round 1 serves each worker that has nothing pending, and round 2 each worker with at most
    // one batch, so no worker holds more than two.
    for (int round = 1; round <= kBatchesPerWorker; ++round) {
        for (int w = 0; w < m_workers.size(); ++w) {
            if (m_pending[w] >= round)
                continue;
            const qint64 nowSeconds = now().toSecsSinceEpoch();
            // admit gets each row's address, the worker and the current second, and claimDue skips
            // any row it refuses.
            const QList<RecipientRow> due = m_store.claimDue(now(), kBatchSize, [this, w, nowSeconds](const RecipientRow &r) {
                return m_throttle.admit(r.address, w, nowSeconds);
            });
            // Each domain the throttle reports as full is passed to putOffDomain together with the
            // value the throttle gave for it.
            const QHash<QString, qint64> full = m_throttle.takeFullDomains();
            for (auto it = full.cbegin(); it != full.cend(); ++it)
                m_store.putOffDomain(it.key(), it.value(), now());
            // When nothing is due, the whole wake ends, for every remaining worker and round.
            if (due.isEmpty())
                return;
            QList<WorkItem> items;
            QList<RecipientRow> unusable;
            for (const RecipientRow &r : due) {
                JobRow job;
                QString error;
                bool verp = false;
                auto message = templateFor(r.jobId, &job, &error, &verp);
                // A recipient whose job or template is unusable fails for good with 554 5.6.0 and
                // the reason.
                if (!message) {
                    RecipientRow failed = r;
                    failed.state = RecipientState::Done;
                    failed.code = QStringLiteral("554");
                    failed.text = QStringLiteral("5.6.0 ") + error;
                    failed.finished = now();
                    unusable.append(failed);
                    continue;
                }
                // Job 7, row 3 gets a Message-ID of "7.3." plus the first 12 hex digits of a fresh
                // UUID, then '@' and the host, so every attempt has a new id. With VERP, the
                // envelope sender carries the row's tracking id. The unsubscribe URL exists only
                // when the base and the tracking id are both set.
                items.append({r, message, job.fieldNames, verp ? VerpSender(job.user, r.trackingId) : job.user,
                              QStringLiteral("%1.%2.%3@%4").arg(r.jobId).arg(r.seq)
                                  .arg(QUuid::createUuid().toString(QUuid::Id128).left(12), m_host),
                              uniqueName(r.jobId, r.seq), job.created,
                              m_unsubscribeBase.isEmpty() || r.trackingId.isEmpty()
                                  ? QString() : m_unsubscribeBase + QStringLiteral("/u/") + r.trackingId});
            }
            if (!unusable.isEmpty())
                m_store.recordResults(unusable);
            // If every claimed row was unusable, the worker gets nothing. If it also has nothing
            // pending, its throttle hold is released here, because no onProcessed will come to do
            // it.
            if (items.isEmpty()) {
                if (m_pending[w] == 0)
                    m_throttle.release(w);
                continue;
            }
            ++m_pending[w];
            DeliveryWorker *worker = m_workers[w];
            // The batch runs on the worker's thread, and its results are posted back here.
            // m_pending, the throttle and the store are therefore only touched from this object's
            // thread.
            QMetaObject::invokeMethod(worker, [this, worker, w, items] {
                const QList<RecipientRow> results = worker->process(items);
                QMetaObject::invokeMethod(this, [this, w, results] { onProcessed(w, results); }, Qt::QueuedConnection);
            }, Qt::QueuedConnection);
        }
    }
}

void DeliveryQueue::onProcessed(int worker, const QList<RecipientRow> &results)
{
    // The worker's connection holds its domains until its last batch is done.
    if (--m_pending[worker] == 0)
        m_throttle.release(worker);
    // A failed write is only logged, and the queue carries on.
    if (!m_store.recordResults(results))
        qWarning("skyvernd: delivery results could not be recorded: %s", qPrintable(m_store.lastError()));
    Q_EMIT batchRecorded();
    // Each finished batch starts a new claim, so the worker stays busy between timer ticks.
    wake();
}
