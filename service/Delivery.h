#pragma once

#include "DkimSigner.h"
#include "DomainThrottle.h"
#include "MessageMerge.h"
#include "ServiceStore.h"

#include <QHash>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

struct DeliveryOutcome
{
    QString code;   // the SMTP reply code: "250", "451", "550" ...
    QString text;
};

// Hands one finished message to its destination.
class Deliverer
{
public:
    virtual ~Deliverer() = default;
    virtual DeliveryOutcome deliver(const QString &envelopeFrom, const QStringList &envelopeTo,
                                    const QByteArray &message, const QString &uniqueName) = 0;
    // After a restart: whether the message of this name arrived before the service
    // stopped; no answer when the destination cannot tell.
    virtual std::optional<bool> wasDelivered(const QString &) { return std::nullopt; }
};

// A Maildir (tmp/new/cur) whose files carry the envelope in two leading header lines,
// the way a local sink records it. Names are fixed per recipient, so a message written
// before a crash is recognised and never written twice.
class MaildirDeliverer : public Deliverer
{
public:
    explicit MaildirDeliverer(const QString &folder);
    DeliveryOutcome deliver(const QString &envelopeFrom, const QStringList &envelopeTo, const QByteArray &message,
                            const QString &uniqueName) override;
    std::optional<bool> wasDelivered(const QString &uniqueName) override;

private:
    QString m_folder;
};

// SMTP through libcurl to a smarthost: STARTTLS when offered (or required with
// requireTls), authentication from the URL or the environment, and one connection
// kept open across messages.
class SmtpDeliverer : public Deliverer
{
public:
    struct Options
    {
        QString url;   // smtp://host:port or smtps://host:port, may carry user:password@
        QString user, password;
        bool requireTls = false;
        bool verifyPeer = true;
        QString caFile;   // empty: the system's certificates
        QString heloName = QStringLiteral("skyvernd");
    };
    explicit SmtpDeliverer(const Options &options);
    ~SmtpDeliverer() override;
    DeliveryOutcome deliver(const QString &envelopeFrom, const QStringList &envelopeTo, const QByteArray &message,
                            const QString &uniqueName) override;

private:
    Options m_options;
    void *m_curl = nullptr;
};

using DelivererFactory = std::function<std::unique_ptr<Deliverer>()>;

// The envelope sender with a recipient's tag: "news@shop.example" and "k3x" give
// "news+k3x@shop.example". Without a tag, or for an address without '@', the sender as it is.
QString VerpSender(const QString &sender, const QString &tag);

// The time as the queue sees it; tests replace it.
using ServiceClock = std::function<QDateTime()>;

// A temporary failure (4xx, or no answer) is tried again after a delay that doubles each
// time, up to a limit; after the last attempt the recipient has failed.
struct RetryPolicy
{
    int maxAttempts = 6;
    int firstDelaySeconds = 300;
    int maxDelaySeconds = 4 * 3600;
    // When the attempt after this many attempts is due.
    QDateTime nextAttempt(int attemptsMade, const QDateTime &now) const;
};

struct DeliveryOptions
{
    RetryPolicy retry;
    ServiceClock clock;        // empty: the system's UTC time
    QString reportingHost;     // names the service in its bounce notices
    bool bounceNotices = true; // a recipient given up on is reported to the job's sender
    std::shared_ptr<const DkimKeys> dkim;   // the sending domains' signing keys
    DomainLimits domainLimits;
};

struct WorkItem
{
    RecipientRow recipient;
    std::shared_ptr<const MessageTemplate> message;
    QStringList fieldNames;
    QString envelopeFrom;
    QString messageId;
    QString uniqueName;
    QDateTime accepted;   // when the job was accepted, for a bounce notice
    QString unsubscribeUrl;
};

// Merges and delivers batches on its own thread.
class DeliveryWorker : public QObject
{
    Q_OBJECT
public:
    explicit DeliveryWorker(std::unique_ptr<Deliverer> deliverer, DeliveryOptions options = {})
        : m_deliverer(std::move(deliverer)), m_options(std::move(options)) {}
    static RecipientRow deliverOne(Deliverer &deliverer, const WorkItem &item, const DeliveryOptions &options = {});
    QList<RecipientRow> process(const QList<WorkItem> &items);
    Deliverer &deliverer() { return *m_deliverer; }

private:
    std::unique_ptr<Deliverer> m_deliverer;
    DeliveryOptions m_options;
};

// Feeds due recipients from the store to the workers and records their results.
class DeliveryQueue : public QObject
{
    Q_OBJECT
public:
    DeliveryQueue(ServiceStore &store, const DelivererFactory &factory, int workers, QObject *parent = nullptr);
    DeliveryQueue(ServiceStore &store, const DelivererFactory &factory, int workers, const DeliveryOptions &options,
                  QObject *parent = nullptr);
    ~DeliveryQueue() override;

    // Settles what a stopped service left half done, then starts delivering.
    void start();
    // Looks for due work now (after a job was accepted).
    void wake();
    bool idle() const;
    static QString uniqueName(qint64 jobId, qint64 seq);
    // Where one-click unsubscribe requests are posted: BASE/u/TRACKINGID. Empty: messages
    // keep only the mailto: target.
    void setUnsubscribeBase(const QString &base) { m_unsubscribeBase = base; }

Q_SIGNALS:
    void batchRecorded();

private:
    void onProcessed(int worker, const QList<RecipientRow> &results);
    std::shared_ptr<const MessageTemplate> templateFor(qint64 jobId, JobRow *job, QString *error, bool *verp = nullptr);

    ServiceStore &m_store;
    DelivererFactory m_factory;
    QList<QThread *> m_threads;
    QList<DeliveryWorker *> m_workers;
    // Batches handed to each worker and not yet recorded: a second one waits in its
    // thread, so that the connection is not idle while the first one's results are stored.
    QList<int> m_pending;
    QTimer m_timer;
    struct CachedJob { std::shared_ptr<const MessageTemplate> message; JobRow row; QString from; QString error; bool verp = false; };
    QHash<qint64, CachedJob> m_jobs;
    QString m_host;
    QString m_unsubscribeBase;
    DeliveryOptions m_options;
    DomainThrottle m_throttle;
    QDateTime now() const;
};
