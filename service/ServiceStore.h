#pragma once

#include "TransmitFile.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <QHash>

#include <functional>
#include <memory>
#include <optional>

// The service's own SQLite database: accounts, accepted jobs with one row per
// recipient and its delivery result, and the sign-ups of the web form. Every change is
// committed before the client hears of it, so an accepted job survives a restart.

struct Account
{
    QString user;
    QString email;
    qint64 maxMails = 0;
    qint64 maxSize = 0;
    qint64 sentThisMonth = 0;   // of the current month only
    QString homeServer;         // host:port of another instance, empty for this one
    // Messages handed out per clock hour and per day (UTC); 0: no cap. What is over a
    // cap waits for the next hour or day.
    qint64 maxPerHour = 0, maxPerDay = 0;
    // The envelope sender carries a tag per recipient (local+TAG@domain), so that a bounce
    // names the recipient even when it quotes nothing of the message.
    bool verp = false;
};

enum class RecipientState { Pending = 0, Sending = 1, Done = 2, Canceled = 3 };

struct JobRow
{
    qint64 id = 0;
    QString user, logfile, name, message, schedule;
    QString jobName;              // the name the client gave the job; empty for none
    qint64 recipientCount = 0;
    QStringList fieldNames;
    bool isTest = false;
    QDateTime created;
};

struct RecipientRow
{
    qint64 jobId = 0;
    qint64 seq = 0;
    QString address;
    QStringList values;
    RecipientState state = RecipientState::Pending;
    QString code, text;
    QDateTime finished;
    int attempts = 0;
    QDateTime retryAt;   // for a recipient put back to pending after a temporary failure
    QString trackingId;  // given when the recipient is first claimed for delivery
    qint64 opens = 0, clicks = 0;
};

// What the report pages show of one or more jobs.
struct JobSummary
{
    qint64 recipients = 0, delivered = 0, failed = 0, waiting = 0, canceled = 0;
    qint64 opens = 0, uniqueOpens = 0, clicks = 0, uniqueClicks = 0;
};

struct HourCount
{
    QDateTime hour;   // UTC, the start of the hour
    qint64 count = 0;
};

struct LinkClicks
{
    qint64 jobId = 0;
    int link = 0;
    qint64 clicks = 0, recipients = 0;
};

struct NewJob
{
    QString user, logfile, name, message, schedule;
    // The client's own name for the job: a second job of the account by that name is
    // the same job sent again, and is never stored twice.
    QString jobName;
    bool isTest = false;
    DeliverySchedule when;
    // The recipients count against the user's monthly allowance, in the same transaction.
    bool countSent = false;
};

// A job's recipients as the accepting transaction stores them: one compact value, so
// that accepting costs the same for ten recipients as for a hundred thousand. Made off
// the database's thread; each recipient's due time is fixed here.
struct PackedRecipients
{
    QStringList fieldNames;
    qint64 count = 0;
    QByteArray data;

    static PackedRecipients pack(const RecipientList &list, const DeliverySchedule &when, const QDateTime &now);
    // A job that came as an archive keeps the archive (list: what it was read into).
    static PackedRecipients fromArchive(const QByteArray &archive, const RecipientList &list);
    // A large archive stays in its own file in the store's archive folder
    // (ServiceStore::archiveFolder), which the job then owns: the file goes once the
    // recipients are stored as rows.
    static PackedRecipients fromArchiveFile(const QString &fileName, const QStringList &fieldNames, qint64 count);
};

// Where a packed job's rows are made from, one recipient at a time.
class PackedSource;

struct Subscriber
{
    qint64 id = 0;
    QDateTime received;
    QString ip, subject, text;
};

class WalCheckpointer;

class ServiceStore
{
public:
    ServiceStore();
    ~ServiceStore();
    ServiceStore(const ServiceStore &) = delete;
    ServiceStore &operator=(const ServiceStore &) = delete;

    bool open(const QString &path, QString *error);
    QString lastError() const { return m_lastError; }
    // Where archives too large for the database wait to become rows.
    QString archiveFolder() const { return m_archiveFolder; }
    // Removes the files there that no job owns, left by a service stopped while it was
    // accepting a job; for the service at its start, never while it accepts jobs.
    void removeUnownedArchives();

    // Accounts. Passwords are kept only as Argon2id hashes.
    bool addAccount(const Account &account, const QString &password);
    bool updateAccount(const Account &account);
    bool setPassword(const QString &user, const QString &password);
    bool removeAccount(const QString &user);
    std::optional<Account> account(const QString &user);
    QList<Account> accounts();
    // The stored Argon2id hash of the account's password; empty for an unknown user.
    // Checking it (verifyPassword) is slow, so the caller does that off the listener.
    QString passwordHash(const QString &user);
    bool setPasswordHash(const QString &user, const QString &hash);
    bool countSent(const QString &user, qint64 count);

    // Jobs. The job and all its recipients are stored in one transaction, the recipients
    // packed; they become rows of their own later (expandPending), or at once when the
    // job's recipients are read or canceled before that. A job still packed is never
    // taken for a finished one.
    qint64 addJob(const NewJob &job, const PackedRecipients &recipients);
    qint64 addJob(const NewJob &job, const RecipientList &recipients);
    // Turns up to maxRows packed recipients of the oldest packed job into rows, in one
    // transaction; true while recipients are left packed. After a stop at any point it
    // goes on from the last row stored.
    bool expandPending(int maxRows);
    std::optional<JobRow> job(qint64 id);
    // The account's jobs with this job ID or log reference.
    QList<qint64> jobsOf(const QString &user, const QString &reference);
    // The account's job the client named so; none for an empty name.
    std::optional<JobRow> jobNamed(const QString &user, const QString &jobName);
    QList<RecipientRow> recipientsOf(qint64 jobId);
    // Up to limit of the job's recipients stored as rows after the one numbered afterSeq,
    // in order: a report is read a page at a time.
    QList<RecipientRow> recipientPage(qint64 jobId, qint64 afterSeq, int limit);
    // Whether recipients of the job are still to become rows.
    bool isPacked(qint64 jobId);
    // Stores all of a small packed job's recipients at once (a test message whose status
    // is asked for); a large one is left to expandPending.
    void expandIfSmall(qint64 jobId);
    // Up to limit due pending recipients, marked as being sent in the same transaction.
    // An account's recipients beyond its hourly or daily cap are put off to the start of
    // the next hour or day instead.
    // admit, when given, may put a recipient off to a later time (seconds since the epoch)
    // instead; it is asked only for recipients within their account's caps.
    using Admission = std::function<std::optional<qint64>(const RecipientRow &)>;
    QList<RecipientRow> claimDue(const QDateTime &now, int limit, const Admission &admit = {});
    // Every waiting recipient in the domain that is due by now is put off to until, so that
    // a domain over its limit does not fill every batch ahead of other domains.
    bool putOffDomain(const QString &domain, qint64 until, const QDateTime &now);
    bool recordResults(const QList<RecipientRow> &results);
    // Rows left "being sent" by a stopped service.
    QList<RecipientRow> interruptedRecipients();
    // Pending recipients of the jobs become canceled, those still packed too as they
    // become rows; the number canceled.
    qint64 cancel(const QList<qint64> &jobIds);
    std::optional<QDateTime> nextDue();

    // Tracking. The recipient behind a tracking id; none for an id never given.
    std::optional<RecipientRow> recipientByTrackingId(const QString &trackingId);
    bool recordOpen(qint64 jobId, qint64 seq);
    bool recordClick(qint64 jobId, qint64 seq, int link);
    JobSummary summary(const QList<qint64> &jobIds);
    QList<HourCount> deliveriesPerHour(const QList<qint64> &jobIds);
    // Recipients that failed for good, first finished first.
    QList<RecipientRow> failures(const QList<qint64> &jobIds, int limit);
    // Clicks per link, most clicked first.
    QList<LinkClicks> clicksPerLink(const QList<qint64> &jobIds);
    // Recipients who opened or clicked, most clicks first.
    QList<RecipientRow> engagedRecipients(const QList<qint64> &jobIds, int limit);
    // A job with recipients still to send, as the status command shows it.
    struct ActiveJob
    {
        JobRow job;
        qint64 due = 0, scheduled = 0, sending = 0, delivered = 0, failed = 0, packed = 0;
        qint64 deliveredLastHour = 0;
        QDateTime nextDue;
    };
    QList<ActiveJob> activeJobs(const QDateTime &now);
    // The account's most recent jobs.
    QList<JobRow> recentJobs(const QString &user, int limit);

    // Removes the jobs whose every recipient was finished before the time, with their
    // recipients and message, and the sign-ups handed out before it; the number of jobs.
    qint64 purgeFinished(const QDateTime &before);

    bool addSubscriber(const QString &user, const QString &ip, const QString &subject, const QString &text);
    // The account's sign-ups not yet handed out, marked as handed out.
    QList<Subscriber> takeSubscribers(const QString &user);

    static QString hashPassword(const QString &password);
    // Random letters and digits, without the ones that are easily mistaken for another.
    static QString generatePassword(int length);
    // True only when the hash is not empty and the password matches it; an empty hash
    // is checked against a decoy, so an unknown user costs as much as a wrong password.
    static bool verifyPassword(const QString &hash, const QString &password);

private:
    bool exec(const QString &sql);
    bool addColumnIfMissing(const QString &table, const QString &column, const QString &type);
    // Stores up to maxRows (all for a negative number) of the job's packed recipients.
    bool expandJob(qint64 jobId, qint64 maxRows);
    bool expandAll(qint64 jobId) { return expandJob(jobId, -1); }

    QString m_connection;
    QString m_lastError;
    // Where each packed job being expanded was left, so that each step need not read and
    // skip its recipients again. Checked against the rows stored before it is trusted.
    struct ExpandCursor
    {
        qint64 nextSeq = 0;
        std::shared_ptr<PackedSource> source;
    };
    QHash<qint64, ExpandCursor> m_cursors;
    QString m_archiveFolder;
    QSet<qint64> m_unreadable;   // packed jobs whose data is damaged; logged, left as they are
    std::unique_ptr<WalCheckpointer> m_checkpointer;
};
