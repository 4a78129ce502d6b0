#pragma once

#include "ByteBudget.h"
#include "Delivery.h"
#include "LoginCache.h"
#include "LoginThrottle.h"
#include "PasswordReset.h"
#include "ReportAccess.h"
#include "ServiceStore.h"
#include "WireFormat.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <functional>
#include <memory>

// Who sent a command: the peer's address, and the connection, which is gone once the
// client has hung up (watched false: nothing to watch).
struct CommandClient
{
    QString peer;
    QPointer<QObject> connection;
    bool watched = false;
};

// What the service does for each protocol command; one command in, one response out.
// The database is used on this object's thread only; what is slow and needs no database
// (checking a password hash, unpacking a job, the spam check, mailing a new password)
// runs on bounded worker pools, so that one client never makes the others wait.
class CommandHandler : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        qint64 maxTransmitBytes = 256LL * 1024 * 1024;   // unpacked transmit file
        // Each password check holds 64 MiB while it runs; the spam checker and the mail
        // of a new password wait on other programs and servers, so they get threads of
        // their own and cannot hold up logins.
        int computeThreads = 4;
        int waitingThreads = 4;
        QString spamCheckCommand;   // empty: SpamAssassin when installed
        // Password checks waiting or running, in all and from one peer address; more are
        // refused at once, as each costs a check's time and memory.
        int maxPendingChecks = 64;
        int maxPendingChecksPerPeer = 8;
        LoginThrottle::Policy throttle;
        // A large job's recipients become rows at most this many per turn of the event
        // loop, fewer when a turn takes longer than a few milliseconds; then the listener
        // answers again.
        int storeRowsPerStep = 2048;
    };

    using Client = CommandClient;

    // systemMail makes the deliverer of the service's own mail (a new password); one is
    // made for each such mail, as it is sent from a worker thread.
    CommandHandler(ServiceStore &store, DeliveryQueue *queue, DelivererFactory systemMail, const Limits &limits,
                   QObject *parent = nullptr);
    // Waits for the work already running; its answers are dropped.
    ~CommandHandler() override;

    using Reply = std::function<void(const ServiceResponse &)>;
    // Answers through reply on this object's thread: at once, or when the slow part of
    // the command is done.
    void handle(const ServiceCommand &command, const Reply &reply, const Client &client = Client());

    // Where the mail of a password reset sends its owner: this base URL, then
    // "?u=USER&code=CODE". Empty: resets cannot be offered.
    void setResetPage(const QString &url) { m_resetPage = url; }
    PasswordResets &passwordResets() { return m_resets; }
    // What signs the report links the program asks for, and where the pages are.
    void setReportAccess(ReportAccess *access, const QString &reportingSite)
    {
        m_reportAccess = access;
        m_reportingSite = reportingSite;
    }
    // The budget of all unfinished requests, which unpacking a job draws on too.
    void setMemoryBudget(ByteBudget *budget) { m_memory = budget; }
    // What unpacking one job holds: its blocks, the decoder's and the inflater's state.
    static constexpr qint64 kUnpackWorkingBytes = 2 * 1024 * 1024;

    // The answer to a request that could not be read at all.
    static ServiceResponse refusal(const QString &commandName, const QString &reason);

private:
    // Runs work on the pool and then, back on this object's thread, then(result).
    template<typename Work, typename Then>
    void offload(QThreadPool &pool, Work work, Then then);

    void loggedIn(const ServiceCommand &command, const Account &account, const Reply &reply);
    ServiceResponse retrieveInfo(const Account &account);
    void send(const ServiceCommand &command, const Account &account, const Reply &reply);
    ServiceResponse testMessageStatus(const ServiceCommand &command, const Account &account);
    ServiceResponse retrieveReport(const ServiceCommand &command, const Account &account);
    ServiceResponse cancelJob(const ServiceCommand &command, const Account &account);
    ServiceResponse issueReportLink(const ServiceCommand &command, const Account &account);
    ServiceResponse retrieveSubscribers(const Account &account);
    void retrievePassword(const ServiceCommand &command, const Reply &reply, const Client &client);

    // A password check waiting its turn, with every request of the same login that came
    // meanwhile: one check answers them all.
    struct Waiter
    {
        ServiceCommand command;
        Reply reply;
        Client client;
    };
    struct PasswordCheck
    {
        QString user;
        QString hash;
        QString password;
        LoginCache::Tag tag;
        QString peer;
        std::vector<Waiter> waiters;
    };
    using CheckKey = QByteArray;
    void queueCheck(const CheckKey &key);
    void startChecks();
    void finishCheck(const std::shared_ptr<PasswordCheck> &check, bool match);
    int pendingChecks() const { return int(m_checks.size()); }
    // Stores the recipients of accepted jobs as rows, a chunk at a time between other
    // work; also those left by a service stopped before it was done.
    void expandLater();
    void expandSome();

    ServiceStore &m_store;
    DeliveryQueue *m_queue;
    DelivererFactory m_systemMail;
    Limits m_limits;
    QThreadPool m_compute;
    QThreadPool m_waiting;
    LoginCache m_logins;   // on this object's thread only
    LoginThrottle m_throttle;
    // Checks by user and tag, held back, queued or running; the queue in order of turn.
    QHash<CheckKey, std::shared_ptr<PasswordCheck>> m_checks;
    std::deque<CheckKey> m_checkQueue;
    QHash<QString, int> m_checksPerPeer;
    int m_checksRunning = 0;
    PasswordResets m_resets;
    QString m_resetPage;
    bool m_expandQueued = false;
    int m_rowsPerStep = 0;   // what the next turn stores; 0: the most the limits allow
    ReportAccess *m_reportAccess = nullptr;
    QString m_reportingSite;
    ByteBudget *m_memory = nullptr;
};

// The lines of a job's report: one CSV line per recipient.
QString ReportCsv(const QList<RecipientRow> &rows, qint64 jobId);
