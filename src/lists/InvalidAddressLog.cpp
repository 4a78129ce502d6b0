/*
 * Keeps a log of undeliverable addresses in an SQLite table, and turns bounce texts into a reason
 * and a code. Each InvalidAddressLog owns a named Qt SQL connection that Open adds and Close
 * removes. Open must succeed before ReasonOf, Remove, Record or LoadAll, and BeginBatch and
 * CommitBatch wrap a run of Record calls in one transaction. IsBadAddress and RemoveBadAddress
 * share one long-lived log, which is reopened when Path() changes. RecordInvalidAddress opens a
 * log of its own that may create the file.
 */
#include "lists/InvalidAddressLog.h"

#include "core/ErrorReport.h"
#include "core/Paths.h"
#include "core/Prompts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <string_view>

namespace {

bool has(const QString &text, const char *fragment)
{
    return text.contains(QLatin1String(fragment), Qt::CaseInsensitive);
}

bool hasAny(const QString &text, std::initializer_list<const char *> fragments)
{
    return std::any_of(fragments.begin(), fragments.end(), [&text](const char *f) { return has(text, f); });
}

QString errorText(const QSqlError &error)
{
    return error.text();
}

} // namespace

// The tests run in a fixed order, and codes are found as plain substrings anywhere in the text, so
// the first match decides. For example, a text holding both "550" and "mailbox is full" gives
// Recipient unknown, 550, not Mailbox is full.
BounceClass ClassifyBounce(const QString &text)
{
    const auto code = [&text](const char *number) { return text.contains(QLatin1String(number)); };
    if (code("550"))
        return hasAny(text, {"You must SMTP Authenticate", "we do not relay"}) ? BounceClass{QStringLiteral("Relay denied"), 550}
                                                                               : BounceClass{QStringLiteral("Recipient unknown"), 550};
    if (code("551"))
        return {QStringLiteral("Recipient unknown"), 551};
    // Here the code must be followed by a space, so "553" directly followed by another digit does
    // not enter this branch.
    if (code("553 "))
        return has(text, "recipient has been denied") ? BounceClass{QStringLiteral("Recipient has been denied"), 553}
                                                      : BounceClass{QStringLiteral("Relay denied"), 553};
    if (code("554")) {
        if (has(text, "mailbox is full"))
            return {QStringLiteral("Mailbox is full"), 554};
        if (has(text, "account has been disabled"))
            return {QStringLiteral("Account has been disabled"), 554};
        if (has(text, "unknown host"))
            return {QStringLiteral("Unknown host"), 554};
        return {QStringLiteral("Recipient unknown"), 554};
    }
    if (code("421"))
        return hasAny(text, {"too many connections", "Connection rate limit exceeded"})
            ? BounceClass{QStringLiteral("Too many connections"), 421}
            : BounceClass{QStringLiteral("Temporary failure of recipient account"), 421};
    const BounceClass greylisted{QStringLiteral("Temporarily greylisted. Try again later"), 450};
    const BounceClass temporary{QStringLiteral("Temporary failure of recipient account"), 450};
    if (code("450"))
        return has(text, "greylisted for") ? greylisted : temporary;
    // All three 451 outcomes carry code 450, including User not found for an "Error in processing"
    // text.
    if (code("451")) {
        if (has(text, "Error in processing"))
            return {QStringLiteral("User not found"), 450};
        return has(text, "temporary greylist embargoed") ? greylisted : temporary;
    }
    // Texts with no recognised code fall through to phrase checks. "Disk quota exceeded" alone
    // gives Mailbox is full, 554, and a text that matches nothing gives Other, 500.
    if (hasAny(text, {"mailbox is full", "User mailbox exceeds allowed message count", "Disk quota exceeded"}))
        return {QStringLiteral("Mailbox is full"), 554};
    if (hasAny(text, {"unknown name", "user unknown", "unknown user", "invalid-user"}))
        return {QStringLiteral("Recipient unknown"), 550};
    if (has(text, "this email no longer works"))
        return {QStringLiteral("Email account deactivated"), 550};
    if (hasAny(text, {"Unable to connect to the destination server", "following addresses had permanent fatal errors",
                      "unknown host", "host unknown"}))
        return {QStringLiteral("Unknown host"), 500};
    if (has(text, "Relaying denied"))
        return {QStringLiteral("Relaying denied"), 450};
    return {QStringLiteral("Other"), 500};
}

QString InvalidAddressLog::Path()
{
    return DataFolder() + QStringLiteral("/logs/InvalidAddressLog.mdb");
}

InvalidAddressLog::InvalidAddressLog()
{
    // The counter gives each instance a distinct connection name, so the shared log and the one
    // RecordInvalidAddress makes can be open at once; adding a connection under a name already in
    // use would replace it.
    static std::atomic<int> counter{0};
    m_connection = QStringLiteral("invalid-address-log-%1").arg(++counter);
}

InvalidAddressLog::~InvalidAddressLog()
{
    Close();
}

bool InvalidAddressLog::Open(bool create, QString *error)
{
    if (IsOpen())
        return true;
    const QString path = Path();
    // A missing file without create returns false and leaves error untouched, which IsBadAddress
    // treats as an empty log rather than a failure.
    if (!QFileInfo::exists(path) && !create)
        return false;
    // The logs folder is made first, so that the driver can create the file inside it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(path);
    QSqlQuery query(m_db);
    const bool ok = m_db.open()
        && query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS InvalidAddresses ("
                                     "Email VARCHAR(255), Reason VARCHAR(255), Code SMALLINT)"))
        && query.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS InvalidAddressesEmail "
                                     "ON InvalidAddresses (Email COLLATE NOCASE)"));
    if (!ok) {
        if (error)
            *error = errorText(m_db.isOpen() ? query.lastError() : m_db.lastError());
        Close();
    }
    return ok;
}

bool InvalidAddressLog::BeginBatch()
{
    return m_db.transaction();
}

bool InvalidAddressLog::CommitBatch(QString *error)
{
    if (m_db.commit())
        return true;
    if (error)
        *error = errorText(m_db.lastError());
    // A failed commit is rolled back so the connection is not left inside the transaction.
    m_db.rollback();
    return false;
}

bool InvalidAddressLog::IsOpen() const
{
    return m_db.isOpen();
}

void InvalidAddressLog::Close()
{
    if (m_db.isValid()) {
        m_db.close();
        // The handle is reset before removeDatabase, which warns while any QSqlDatabase object
        // still refers to the connection.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

std::optional<QString> InvalidAddressLog::ReasonOf(const QString &address, QString *error)
{
    QSqlQuery query(m_db);
    // No matching row gives nullopt with error left empty, so callers tell "not recorded" from a
    // failure by the error text.
    query.prepare(QStringLiteral("SELECT Reason FROM InvalidAddresses WHERE Email = ? COLLATE NOCASE LIMIT 1"));
    query.addBindValue(address);
    if (!query.exec()) {
        if (error)
            *error = errorText(query.lastError());
        return std::nullopt;
    }
    if (!query.next())
        return std::nullopt;
    return query.value(0).toString();
}

bool InvalidAddressLog::Remove(const QString &address, QString *error)
{
    QSqlQuery query(m_db);
    // Only one matching row is deleted, picked by rowid, even when several differ only in letter
    // case.
    query.prepare(QStringLiteral("DELETE FROM InvalidAddresses WHERE rowid = "
                                 "(SELECT rowid FROM InvalidAddresses WHERE Email = ? COLLATE NOCASE LIMIT 1)"));
    query.addBindValue(address);
    if (!query.exec()) {
        if (error)
            *error = errorText(query.lastError());
        return false;
    }
    return true;
}

bool InvalidAddressLog::Record(const QString &address, const BounceClass &bounce, QString *error)
{
    // Truncated to the column's 255 characters. The same truncated text is used for matching, so a
    // long address finds its earlier record.
    const QString email = address.left(255);
    QSqlQuery query(m_db);
    // Update first, and insert only when no row matched. An address already recorded in any letter
    // case is overwritten, including its stored spelling, instead of gaining a second row.
    query.prepare(QStringLiteral("UPDATE InvalidAddresses SET Email = ?, Reason = ?, Code = ? WHERE rowid = "
                                 "(SELECT rowid FROM InvalidAddresses WHERE Email = ? COLLATE NOCASE LIMIT 1)"));
    query.addBindValue(email);
    query.addBindValue(bounce.reason);
    query.addBindValue(bounce.code);
    query.addBindValue(email);
    bool ok = query.exec();
    if (ok && query.numRowsAffected() == 0) {
        query.prepare(QStringLiteral("INSERT INTO InvalidAddresses (Email, Reason, Code) VALUES (?, ?, ?)"));
        query.addBindValue(email);
        query.addBindValue(bounce.reason);
        query.addBindValue(bounce.code);
        ok = query.exec();
    }
    if (!ok && error)
        *error = errorText(query.lastError());
    return ok;
}

QHash<QString, QString> InvalidAddressLog::LoadAll(QString *error)
{
    QHash<QString, QString> reasons;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT Email, Reason FROM InvalidAddresses"))) {
        if (error)
            *error = errorText(query.lastError());
        return reasons;
    }
    while (query.next()) {
        // Keys are lower-cased for lookups that ignore case. Where rows differ only in case, the
        // first row read keeps its reason.
        const QString email = query.value(0).toString().toLower();
        if (!reasons.contains(email))
            reasons.insert(email, query.value(1).toString());
    }
    return reasons;
}

namespace {

InvalidAddressLog *openLog = nullptr;
QString openLogPath;

void closeSharedLog()
{
    delete openLog;
    openLog = nullptr;
}

// The log stays open between lookups, so a run does not reopen it per address. It is
// closed with the application, while the database drivers are still there.
InvalidAddressLog &sharedLog()
{
    // The shutdown routine is registered only when the log is first made, so it runs once.
    if (!openLog) {
        openLog = new InvalidAddressLog;
        qAddPostRoutine(closeSharedLog);
    }
    // When Path() gives another file than before, the connection is closed, so the next Open uses
    // the new file.
    if (openLogPath != InvalidAddressLog::Path()) {
        openLog->Close();
        openLogPath = InvalidAddressLog::Path();
    }
    return *openLog;
}

} // namespace

bool IsNeverLookedUp(const QString &address)
{
    static constexpr std::string_view stops = "'\";, +#*?/\\()=";
    return std::any_of(address.cbegin(), address.cend(), [](QChar c) {
        // Only ASCII characters are compared against stops. An address holding an apostrophe or a
        // blank is never looked up, and IsBadAddress returns "" for it.
        return c.unicode() < 128 && stops.find(char(c.unicode())) != std::string_view::npos;
    });
}

QString IsBadAddress(const QString &address)
{
    if (IsNeverLookedUp(address))
        return QString();
    InvalidAddressLog &log = sharedLog();
    QString error;
    // A missing file leaves error empty, so only a real open failure is reported; either way the
    // address counts as not bad.
    if (!log.Open(false, &error)) {
        if (!error.isEmpty())
            ReportError(ErrorInPrefix(QStringLiteral("GeneralStuff"), QStringLiteral("IsBadAddress")), {3051, error});
        return QString();
    }
    const std::optional<QString> reason = log.ReasonOf(address, &error);
    // ReasonOf sets error only when its query fails. An address with no record yields "" without a
    // report.
    if (!error.isEmpty())
        ReportError(ErrorInPrefix(QStringLiteral("GeneralStuff"), QStringLiteral("IsBadAddress")), {3000, error});
    return reason.value_or(QString());
}

void RemoveBadAddress(const QString &address)
{
    InvalidAddressLog &log = sharedLog();
    // Opened without create: with no log file there is nothing to remove. A failed open or delete
    // is not reported.
    if (log.Open(false))
        log.Remove(address);
}

void RecordInvalidAddress(const QString &address, const QString &bounceText)
{
    // A local log, closed by its destructor at the end of this call, opened with create so that
    // the first bounce makes the file.
    InvalidAddressLog log;
    QString error;
    if (!log.Open(true, &error) || !log.Record(address, ClassifyBounce(bounceText), &error))
        Prompts().ask({QStringLiteral("8052.1: Error 3000: ") + error + QStringLiteral("\n\r in Module frmCheckInbox. Process stopped."),
                       PromptIcon::None, PromptButtons::Ok, QString(), std::nullopt});
}
