#include "ServiceStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QUuid>

#include <sodium.h>

#include <algorithm>

namespace {

QString currentMonth()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM"));
}

QString valuesText(const QStringList &values)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact));
}

QStringList valuesOf(const QString &text)
{
    QStringList out;
    for (const auto &v : QJsonDocument::fromJson(text.toUtf8()).array())
        out.append(v.toString());
    return out;
}

Account accountFrom(const QSqlQuery &q)
{
    Account a;
    a.user = q.value(0).toString();
    a.email = q.value(1).toString();
    a.maxMails = q.value(2).toLongLong();
    a.maxSize = q.value(3).toLongLong();
    a.sentThisMonth = q.value(4).toString() == currentMonth() ? q.value(5).toLongLong() : 0;
    a.homeServer = q.value(6).toString();
    return a;
}

const char kAccountColumns[] = "user, email, max_mails, max_size, sent_month, sent_count, home_server";

RecipientRow recipientFrom(const QSqlQuery &q)
{
    RecipientRow r;
    r.jobId = q.value(0).toLongLong();
    r.seq = q.value(1).toLongLong();
    r.address = q.value(2).toString();
    r.values = valuesOf(q.value(3).toString());
    r.state = RecipientState(q.value(4).toInt());
    r.code = q.value(5).toString();
    r.text = q.value(6).toString();
    if (!q.value(7).isNull())
        r.finished = QDateTime::fromSecsSinceEpoch(q.value(7).toLongLong(), Qt::UTC);
    r.attempts = q.value(8).toInt();
    return r;
}

const char kRecipientColumns[] = "job_id, seq, address, field_values, state, code, text, finished, attempts";

} // namespace

ServiceStore::ServiceStore()
    : m_connection(QStringLiteral("skyvernd-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    if (sodium_init() < 0)
        qFatal("libsodium cannot be initialised");
}

ServiceStore::~ServiceStore()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool ServiceStore::exec(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (q.exec(sql))
        return true;
    m_lastError = q.lastError().text();
    return false;
}

bool ServiceStore::open(const QString &path, QString *error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    const bool ok = db.open()
        && exec(QStringLiteral("PRAGMA journal_mode=WAL"))
        && exec(QStringLiteral("PRAGMA synchronous=FULL"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS accounts (user TEXT PRIMARY KEY COLLATE NOCASE, "
                               "email TEXT NOT NULL, pwhash TEXT NOT NULL, max_mails INTEGER NOT NULL, "
                               "max_size INTEGER NOT NULL, sent_month TEXT, sent_count INTEGER DEFAULT 0, "
                               "home_server TEXT DEFAULT '')"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                               "user TEXT NOT NULL, logfile TEXT, name TEXT, message TEXT, field_names TEXT, "
                               "schedule TEXT, is_test INTEGER, created INTEGER)"))
        && exec(QStringLiteral("CREATE INDEX IF NOT EXISTS jobs_logfile ON jobs(user, logfile)"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS recipients (job_id INTEGER NOT NULL, seq INTEGER NOT NULL, "
                               "address TEXT, field_values TEXT, due INTEGER, state INTEGER DEFAULT 0, code TEXT, "
                               "text TEXT, finished INTEGER, attempts INTEGER DEFAULT 0, PRIMARY KEY(job_id, seq))"))
        && exec(QStringLiteral("CREATE INDEX IF NOT EXISTS recipients_due ON recipients(state, due)"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS subscribers (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                               "user TEXT NOT NULL, received INTEGER, ip TEXT, subject TEXT, text TEXT, "
                               "retrieved INTEGER DEFAULT 0)"));
    if (!ok && error)
        *error = m_lastError.isEmpty() ? db.lastError().text() : m_lastError;
    return ok;
}

QString ServiceStore::hashPassword(const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, utf8.constData(), quint64(utf8.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return QString::fromLatin1(hash);
}

QString ServiceStore::generatePassword(int length)
{
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    if (sodium_init() < 0)
        return {};
    QString out;
    for (int i = 0; i < length; ++i)
        out.append(QLatin1Char(alphabet[randombytes_uniform(sizeof alphabet - 1)]));
    return out;
}

bool ServiceStore::verifyPassword(const QString &hash, const QString &password)
{
    // Hashed once, so that a missing account takes as long to refuse as a wrong password.
    static const QString decoy = hashPassword(QUuid::createUuid().toString());
    const QByteArray h = (hash.isEmpty() ? decoy : hash).toLatin1();
    const QByteArray utf8 = password.toUtf8();
    const bool match = crypto_pwhash_str_verify(h.constData(), utf8.constData(), quint64(utf8.size())) == 0;
    return match && !hash.isEmpty();
}

bool ServiceStore::addAccount(const Account &account, const QString &password)
{
    const QString hash = hashPassword(password);
    if (hash.isEmpty()) {
        m_lastError = QStringLiteral("The password could not be hashed.");
        return false;
    }
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT INTO accounts (user, email, pwhash, max_mails, max_size, sent_month, sent_count, "
                             "home_server) VALUES (?, ?, ?, ?, ?, ?, 0, ?)"));
    q.addBindValue(account.user);
    q.addBindValue(account.email);
    q.addBindValue(hash);
    q.addBindValue(account.maxMails);
    q.addBindValue(account.maxSize);
    q.addBindValue(currentMonth());
    q.addBindValue(account.homeServer);
    if (q.exec())
        return true;
    m_lastError = q.lastError().text();
    return false;
}

bool ServiceStore::updateAccount(const Account &account)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("UPDATE accounts SET email = ?, max_mails = ?, max_size = ?, home_server = ? WHERE user = ?"));
    q.addBindValue(account.email);
    q.addBindValue(account.maxMails);
    q.addBindValue(account.maxSize);
    q.addBindValue(account.homeServer);
    q.addBindValue(account.user);
    if (q.exec() && q.numRowsAffected() == 1)
        return true;
    m_lastError = q.lastError().isValid() ? q.lastError().text() : QStringLiteral("No such account.");
    return false;
}

bool ServiceStore::setPassword(const QString &user, const QString &password)
{
    const QString hash = hashPassword(password);
    if (hash.isEmpty()) {
        m_lastError = QStringLiteral("The password could not be hashed.");
        return false;
    }
    return setPasswordHash(user, hash);
}

bool ServiceStore::setPasswordHash(const QString &user, const QString &hash)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("UPDATE accounts SET pwhash = ? WHERE user = ?"));
    q.addBindValue(hash);
    q.addBindValue(user);
    if (!hash.isEmpty() && q.exec() && q.numRowsAffected() == 1)
        return true;
    m_lastError = q.lastError().isValid() ? q.lastError().text() : QStringLiteral("No such account.");
    return false;
}

bool ServiceStore::removeAccount(const QString &user)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("DELETE FROM accounts WHERE user = ?"));
    q.addBindValue(user);
    if (q.exec() && q.numRowsAffected() == 1)
        return true;
    m_lastError = q.lastError().isValid() ? q.lastError().text() : QStringLiteral("No such account.");
    return false;
}

std::optional<Account> ServiceStore::account(const QString &user)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT %1 FROM accounts WHERE user = ?").arg(QLatin1String(kAccountColumns)));
    q.addBindValue(user);
    if (q.exec() && q.next())
        return accountFrom(q);
    return std::nullopt;
}

QList<Account> ServiceStore::accounts()
{
    QList<Account> out;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (q.exec(QStringLiteral("SELECT %1 FROM accounts ORDER BY user").arg(QLatin1String(kAccountColumns))))
        while (q.next())
            out.append(accountFrom(q));
    return out;
}

QString ServiceStore::passwordHash(const QString &user)
{
    if (user.isEmpty())
        return {};
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT pwhash FROM accounts WHERE user = ?"));
    q.addBindValue(user);
    return q.exec() && q.next() ? q.value(0).toString() : QString();
}

bool ServiceStore::countSent(const QString &user, qint64 count)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("UPDATE accounts SET sent_count = CASE WHEN sent_month = ? THEN sent_count ELSE 0 END + ?, "
                             "sent_month = ? WHERE user = ?"));
    q.addBindValue(currentMonth());
    q.addBindValue(count);
    q.addBindValue(currentMonth());
    q.addBindValue(user);
    return q.exec();
}

qint64 ServiceStore::addJob(const NewJob &job, const RecipientList &recipients)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!db.transaction()) {
        m_lastError = db.lastError().text();
        return 0;
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO jobs (user, logfile, name, message, field_names, schedule, is_test, created) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(job.user);
    q.addBindValue(job.logfile);
    q.addBindValue(job.name);
    q.addBindValue(job.message);
    q.addBindValue(valuesText(recipients.fieldNames));
    q.addBindValue(job.schedule);
    q.addBindValue(job.isTest ? 1 : 0);
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    if (!q.exec()) {
        m_lastError = q.lastError().text();
        db.rollback();
        return 0;
    }
    const qint64 id = q.lastInsertId().toLongLong();
    // Recipients go in by the hundred: one statement per row made storing a large job
    // hold the listener for seconds.
    constexpr qsizetype kRowsPerInsert = 100;
    const auto insertText = [](qsizetype rows) {
        QString text = QStringLiteral("INSERT INTO recipients (job_id, seq, address, field_values, due, state) VALUES ");
        for (qsizetype i = 0; i < rows; ++i)
            text += i == 0 ? QStringLiteral("(?, ?, ?, ?, ?, 0)") : QStringLiteral(", (?, ?, ?, ?, ?, 0)");
        return text;
    };
    QSqlQuery full(db), rest(db);
    full.prepare(insertText(kRowsPerInsert));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qsizetype count = recipients.recipients.size();
    for (qsizetype first = 0; first < count; first += kRowsPerInsert) {
        const qsizetype rows = std::min(kRowsPerInsert, count - first);
        QSqlQuery &r = rows == kRowsPerInsert ? full : rest;
        if (rows != kRowsPerInsert)
            r.prepare(insertText(rows));
        for (qsizetype i = first; i < first + rows; ++i) {
            const JobRecipient &rec = recipients.recipients[i];
            const int at = int(i - first) * 5;
            r.bindValue(at, id);
            r.bindValue(at + 1, qint64(i + 1));
            r.bindValue(at + 2, rec.address);
            r.bindValue(at + 3, valuesText(rec.values));
            r.bindValue(at + 4, job.when.dueTime(i, count, now).toSecsSinceEpoch());
        }
        if (!r.exec()) {
            m_lastError = r.lastError().text();
            db.rollback();
            return 0;
        }
    }
    if (job.logfile.isEmpty()) {
        QSqlQuery u(db);
        u.prepare(QStringLiteral("UPDATE jobs SET logfile = ? WHERE id = ?"));
        u.addBindValue(QStringLiteral("SV%1").arg(id));
        u.addBindValue(id);
        u.exec();
    }
    if (!db.commit()) {
        m_lastError = db.lastError().text();
        db.rollback();
        return 0;
    }
    return id;
}

std::optional<JobRow> ServiceStore::job(qint64 id)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT id, user, logfile, name, message, field_names, schedule, is_test, created "
                             "FROM jobs WHERE id = ?"));
    q.addBindValue(id);
    if (!q.exec() || !q.next())
        return std::nullopt;
    JobRow j;
    j.id = q.value(0).toLongLong();
    j.user = q.value(1).toString();
    j.logfile = q.value(2).toString();
    j.name = q.value(3).toString();
    j.message = q.value(4).toString();
    j.fieldNames = valuesOf(q.value(5).toString());
    j.schedule = q.value(6).toString();
    j.isTest = q.value(7).toInt() != 0;
    j.created = QDateTime::fromSecsSinceEpoch(q.value(8).toLongLong(), Qt::UTC);
    return j;
}

QList<qint64> ServiceStore::jobsOf(const QString &user, const QString &reference)
{
    QList<qint64> out;
    if (reference.trimmed().isEmpty())
        return out;
    bool numeric = false;
    const qint64 id = reference.trimmed().toLongLong(&numeric);
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT id FROM jobs WHERE user = ? AND (logfile = ? OR id = ?) ORDER BY id"));
    q.addBindValue(user);
    q.addBindValue(reference.trimmed());
    q.addBindValue(numeric ? id : qint64(-1));
    if (q.exec())
        while (q.next())
            out.append(q.value(0).toLongLong());
    return out;
}

QList<RecipientRow> ServiceStore::recipientsOf(qint64 jobId)
{
    QList<RecipientRow> out;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM recipients WHERE job_id = ? ORDER BY seq").arg(QLatin1String(kRecipientColumns)));
    q.addBindValue(jobId);
    if (q.exec())
        while (q.next())
            out.append(recipientFrom(q));
    return out;
}

QList<RecipientRow> ServiceStore::claimDue(const QDateTime &now, int limit)
{
    QList<RecipientRow> out;
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!db.transaction())
        return out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM recipients WHERE state = 0 AND due <= ? ORDER BY due, job_id, seq LIMIT ?")
                  .arg(QLatin1String(kRecipientColumns)));
    q.addBindValue(now.toSecsSinceEpoch());
    q.addBindValue(limit);
    if (q.exec())
        while (q.next())
            out.append(recipientFrom(q));
    QSqlQuery u(db);
    u.prepare(QStringLiteral("UPDATE recipients SET state = 1 WHERE job_id = ? AND seq = ?"));
    for (const auto &r : std::as_const(out)) {
        u.bindValue(0, r.jobId);
        u.bindValue(1, r.seq);
        if (!u.exec()) {
            db.rollback();
            return {};
        }
    }
    if (!db.commit()) {
        db.rollback();
        return {};
    }
    return out;
}

bool ServiceStore::recordResults(const QList<RecipientRow> &results)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!db.transaction())
        return false;
    QSqlQuery u(db);
    u.prepare(QStringLiteral("UPDATE recipients SET state = ?, code = ?, text = ?, finished = ?, attempts = ?, "
                             "due = COALESCE(?, due) WHERE job_id = ? AND seq = ?"));
    for (const auto &r : results) {
        u.bindValue(0, int(r.state));
        u.bindValue(1, r.code);
        u.bindValue(2, r.text);
        u.bindValue(3, r.finished.isValid() ? QVariant(r.finished.toSecsSinceEpoch()) : QVariant());
        u.bindValue(4, r.attempts);
        u.bindValue(5, r.retryAt.isValid() ? QVariant(r.retryAt.toSecsSinceEpoch()) : QVariant());
        u.bindValue(6, r.jobId);
        u.bindValue(7, r.seq);
        if (!u.exec()) {
            m_lastError = u.lastError().text();
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

QList<RecipientRow> ServiceStore::interruptedRecipients()
{
    QList<RecipientRow> out;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (q.exec(QStringLiteral("SELECT %1 FROM recipients WHERE state = 1").arg(QLatin1String(kRecipientColumns))))
        while (q.next())
            out.append(recipientFrom(q));
    return out;
}

qint64 ServiceStore::cancel(const QList<qint64> &jobIds)
{
    qint64 total = 0;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("UPDATE recipients SET state = 3, code = '', text = 'Canceled', finished = ? "
                             "WHERE job_id = ? AND state = 0"));
    for (qint64 id : jobIds) {
        q.bindValue(0, QDateTime::currentSecsSinceEpoch());
        q.bindValue(1, id);
        if (q.exec())
            total += q.numRowsAffected();
    }
    return total;
}

std::optional<QDateTime> ServiceStore::nextDue()
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (q.exec(QStringLiteral("SELECT MIN(due) FROM recipients WHERE state = 0")) && q.next() && !q.value(0).isNull())
        return QDateTime::fromSecsSinceEpoch(q.value(0).toLongLong(), Qt::UTC);
    return std::nullopt;
}

qint64 ServiceStore::purgeFinished(const QDateTime &before)
{
    const qint64 cutoff = before.toSecsSinceEpoch();
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!db.transaction()) {
        m_lastError = db.lastError().text();
        return 0;
    }
    // A job is gone only when none of its recipients is waiting, being sent, or finished
    // recently; job IDs are never reused (AUTOINCREMENT), so an old ID stays unknown.
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT id FROM jobs j WHERE created < ? AND NOT EXISTS (SELECT 1 FROM recipients r "
                             "WHERE r.job_id = j.id AND (r.state IN (0, 1) OR r.finished IS NULL OR r.finished >= ?))"));
    q.addBindValue(cutoff);
    q.addBindValue(cutoff);
    QList<qint64> ids;
    if (q.exec())
        while (q.next())
            ids.append(q.value(0).toLongLong());
    QSqlQuery recipients(db), jobs(db), subscribers(db);
    recipients.prepare(QStringLiteral("DELETE FROM recipients WHERE job_id = ?"));
    jobs.prepare(QStringLiteral("DELETE FROM jobs WHERE id = ?"));
    subscribers.prepare(QStringLiteral("DELETE FROM subscribers WHERE retrieved = 1 AND received < ?"));
    subscribers.addBindValue(cutoff);
    bool ok = q.isActive() && subscribers.exec();
    for (qint64 id : std::as_const(ids)) {
        if (!ok)
            break;
        recipients.bindValue(0, id);
        jobs.bindValue(0, id);
        ok = recipients.exec() && jobs.exec();
    }
    if (!ok || !db.commit()) {
        m_lastError = !ok ? QStringLiteral("Finished jobs could not be removed.") : db.lastError().text();
        db.rollback();
        return 0;
    }
    return ids.size();
}

bool ServiceStore::addSubscriber(const QString &user, const QString &ip, const QString &subject, const QString &text)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT INTO subscribers (user, received, ip, subject, text) VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(user);
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    q.addBindValue(ip);
    q.addBindValue(subject);
    q.addBindValue(text);
    if (q.exec())
        return true;
    m_lastError = q.lastError().text();
    return false;
}

QList<Subscriber> ServiceStore::takeSubscribers(const QString &user)
{
    QList<Subscriber> out;
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!db.transaction())
        return out;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT id, received, ip, subject, text FROM subscribers WHERE user = ? AND retrieved = 0 "
                             "ORDER BY id LIMIT 1000"));
    q.addBindValue(user);
    if (q.exec())
        while (q.next())
            out.append({q.value(0).toLongLong(), QDateTime::fromSecsSinceEpoch(q.value(1).toLongLong()),
                        q.value(2).toString(), q.value(3).toString(), q.value(4).toString()});
    QSqlQuery u(db);
    u.prepare(QStringLiteral("UPDATE subscribers SET retrieved = 1 WHERE id = ?"));
    for (const auto &s : std::as_const(out)) {
        u.bindValue(0, s.id);
        u.exec();
    }
    if (!db.commit()) {
        db.rollback();
        return {};
    }
    return out;
}
