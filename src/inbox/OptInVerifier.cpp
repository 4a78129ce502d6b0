/*
 * Stores double opt-in requests in one database file, one table per campaign, and keeps a verifier
 * campaign in the collection that mails them. AddToVerificationRecipients opens or creates the
 * table through openTable, records the address once with a random token, and then ensures the
 * verifier exists; that verifier's single message carries placeholders for the row's address and
 * token. ConfirmedAddress reads tokens back out of a reply and marks the matching row confirmed
 * when the sender matches. Each call that uses the database opens and closes its own connection,
 * and RebuildVerifierCampaigns recreates verifiers for the tables that exist.
 */
#include "inbox/OptInVerifier.h"

#include "config/FollowUpMail.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "inbox/FollowUpRules.h"
#include "inbox/MessageClassifier.h"
#include "tabledb/SqlDialect.h"
#include "tabledb/TableDatabase.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// Column names shared by the tables openTable creates and the verifier's field mapping. Existing
// tables are only ever given the Token column, so these names must match what is already on disk.
const QString kAddressColumn = QStringLiteral("EmailAddress");
const QString kDateColumn = QStringLiteral("Date");
const QString kStatusColumn = QStringLiteral("Status");
constexpr int kTokenLength = 24;

// Each round appends one 32-bit system random value as 8 lowercase hex digits. Three rounds reach
// 24, and left() cuts any excess.
QString newToken()
{
    QString token;
    while (token.size() < kTokenLength)
        token += QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, QLatin1Char('0'));
    return token.left(kTokenLength);
}

void report(const QString &where, const QString &description)
{
    ShowMessage(where + description, PromptIcon::Warning, PromptButtons::Ok);
}

// Opens (or creates) the verification database and the parent's table in it.
bool openTable(TableDatabase &db, const QString &table, bool create)
{
    // With create false nothing is made: a missing file or table returns false without a report.
    // An existing table without the Token column gets it appended. Any other failed step is
    // reported and returns false; a DbStatus is set only on failure.
    const QString path = OptInVerifier::DatabasePath();
    if (!QFileInfo::exists(path)) {
        if (!create)
            return false;
        if (const DbStatus status = db.Create(path)) {
            report(QStringLiteral("16.21: Error while creating new database: "), QString::number(status->number) + QLatin1Char(' ') + status->description);
            return false;
        }
    } else if (const DbStatus status = db.Open(path)) {
        report(QStringLiteral("16.24: Access Error occured: "), QString::number(status->number) + QLatin1Char(' ') + status->description);
        return false;
    }
    const DbResult<TableDef> existing = db.GetTableDef(table);
    if (existing.ok()) {
        if (existing.value.fieldIndex(OptInVerifier::kTokenColumn) < 0) {
            if (const DbStatus status = db.AppendField(existing.value.name, MakeField(OptInVerifier::kTokenColumn, FieldType::Text, 64))) {
                report(QStringLiteral("16.12: Access Error occured: "), QString::number(status->number) + QLatin1Char(' ') + status->description);
                return false;
            }
        }
        return true;
    }
    if (!create)
        return false;
    // A new table gets address text up to 255, the date the verifier sends on, a numeric status
    // and the token. The other methods write 0 for waiting and 1 for confirmed.
    TableDef def;
    def.name = table;
    def.fields = {MakeField(kAddressColumn, FieldType::Text, 255), MakeField(kDateColumn, FieldType::Date),
                  MakeField(kStatusColumn, FieldType::Single), MakeField(OptInVerifier::kTokenColumn, FieldType::Text, 64)};
    if (const DbStatus status = db.CreateTable(def)) {
        report(QStringLiteral("16.12: Access Error occured: "), QString::number(status->number) + QLatin1Char(' ') + status->description);
        return false;
    }
    return true;
}

} // namespace

QString OptInVerifier::DatabasePath()
{
    return DataFolder() + QStringLiteral("/OBVerificationRequests.mdb");
}

// ensureVerifier finds an existing verifier by this name, which keeps it from adding a second one
// for the same parent.
QString OptInVerifier::VerifierName(const QString &parentName)
{
    return parentName + kVerifierSuffix;
}

// The bracketed column name is a placeholder of the Token column, like the [EmailAddress] To line.
// ConfirmedAddress later looks for the token in both subject and text.
QString ConfirmationRequestSubject(const QString &listName)
{
    return ConfirmationSubject(listName) + QStringLiteral(" (ref [") + OptInVerifier::kTokenColumn + QStringLiteral("])");
}

QString ConfirmationRequestText(const QString &listName)
{
    return QStringLiteral("Thanks for subscribing to ") + listName + QStringLiteral(".\r\n\r\n")
        + QStringLiteral("In order to confirm your subscription, please reply to this email by \r\n")
        + QStringLiteral("clicking REPLY and then SEND in your email program.\r\n\r\n")
        + QStringLiteral("If you did not request, or do not want, a membership in ") + listName
        + QStringLiteral(", please ignore this email.\r\n\r\nReference: [") + OptInVerifier::kTokenColumn + QStringLiteral("]");
}

// Returns the verifier already in the collection under the parent's verifier name, or builds one.
// A new verifier reads the parent's table in the verification database: recipients from
// EmailAddress, progress from Status and the next send from Date.
std::shared_ptr<FollowUpList> OptInVerifier::ensureVerifier(const FollowUpList &parent)
{
    const QString name = VerifierName(parent.ListName);
    for (const auto &campaign : m_campaigns) {
        if (campaign && campaign->ListName == name)
            return campaign;
    }
    auto verifier = std::make_shared<FollowUpList>();
    verifier->ListName = name;
    verifier->Package = kPackageOptInVerifier;
    verifier->DatabaseFile = DatabasePath();
    verifier->DatabaseTable = parent.ListName;
    verifier->FollowUpAddress = kAddressColumn;
    verifier->FollowUpProgress = kStatusColumn;
    verifier->NextFollowUp = kDateColumn;
    verifier->DatabaseTableList = QStringList{kAddressColumn, kDateColumn, kStatusColumn, kTokenColumn};
    // Letter strings that no real mail holds: incoming mail is never a request for it.
    verifier->SubjectToSubscribe = QStringLiteral("qzxvkjwqpzmxnvbqlkjzwqxpvmnbzqkj");
    verifier->SubjectToUnsubscribe = QStringLiteral("zqxjvkwpqmzxnbvlqkjzw.qxpvmnbzqkjxz");
    verifier->SubscribeMessageKeywords = QStringLiteral("xqzjvkwpqzmxnbvlqkjzwqxpvmn");
    verifier->SubscribeToLine = QStringLiteral("jqzxvkwpqmzxnbvlqkjzwqxpvmnb");
    verifier->UnsubscribeMessageKeywords = QStringLiteral("vqzxjkwpqmzxnbvlqkjzwq");
    verifier->UnsubscribeToLine = QStringLiteral("kqzxjvwpqmzxnbvl");
    // Its one message, at position 1, goes to each row's address with the confirmation subject and
    // text for the parent's name.
    auto message = verifier->Add(QStringLiteral("Opt-in Verification"), QString(), 0, ConfirmationRequestSubject(parent.ListName));
    if (message) {
        message->MsgToLine = QStringLiteral("[") + kAddressColumn + QStringLiteral("]");
        message->MsgPlainText = ConfirmationRequestText(parent.ListName);
        message->Position = 1;
        // Sent with the account the parent's first message goes out with.
        const auto sequence = RetrieveSortedFUList(parent);
        // Without a sorted sequence, the parent's first stored item lends its account; with
        // neither, no account is assigned here.
        if (!sequence.empty())
            message->EmailAccount = sequence.front()->EmailAccount;
        else if (parent.Count() > 0 && parent.item(0))
            message->EmailAccount = parent.item(0)->EmailAccount;
    }
    m_campaigns.Add(verifier, name);
    return verifier;
}

bool OptInVerifier::AddToVerificationRecipients(const QString &address, const FollowUpList &parent)
{
    TableDatabase db;
    if (!openTable(db, parent.ListName, true))
        return false;
    QSqlDatabase sql = QSqlDatabase::database(db.ConnectionName(), false);
    const QString table = db.GetTableDef(parent.ListName).value.name;
    QSqlQuery find(sql);
    // The UNICODE_NOCASE comparison makes addresses that differ only in letter case one request.
    // An existing row keeps its token and date, and nothing is inserted.
    find.prepare(QStringLiteral("SELECT COUNT(*) FROM ") + QuoteIdentifier(table) + QStringLiteral(" WHERE ") + QuoteIdentifier(kAddressColumn)
                 + QStringLiteral(" COLLATE UNICODE_NOCASE = ?"));
    find.addBindValue(address);
    if (!find.exec() || !find.next()) {
        report(QStringLiteral("frmCheckInbox.AddToVerificationRecipients.5: Error: "), find.lastError().text() + QLatin1Char('.'));
        return false;
    }
    if (find.value(0).toLongLong() == 0) {
        QSqlQuery insert(sql);
        insert.prepare(QStringLiteral("INSERT INTO ") + QuoteIdentifier(table) + QStringLiteral(" (") + QuoteIdentifier(kAddressColumn) + QLatin1Char(',')
                       + QuoteIdentifier(kDateColumn) + QLatin1Char(',') + QuoteIdentifier(kStatusColumn) + QLatin1Char(',') + QuoteIdentifier(kTokenColumn)
                       + QStringLiteral(") VALUES (?,?,?,?)"));
        insert.addBindValue(address);
        // Date is today at midnight as ISO text; status 0 and a fresh token make the row a waiting
        // request.
        insert.addBindValue(IsoDateText(QDateTime(QDate::currentDate(), QTime(0, 0))));
        insert.addBindValue(0);
        insert.addBindValue(newToken());
        if (!insert.exec()) {
            report(QStringLiteral("frmCheckInbox.AddToVerificationRecipients.5: Error: "), insert.lastError().text() + QLatin1Char('.'));
            return false;
        }
    }
    // The query and the connection handle are released before Close so nothing still uses the
    // connection. The verifier is ensured even for an address that was already waiting.
    find = QSqlQuery();
    sql = QSqlDatabase();
    db.Close();
    ensureVerifier(parent);
    return true;
}

// Tokens are gathered from the subject, then the text, lowercased to match newToken's digits and
// deduplicated. A reply with none returns empty without opening the database.
QString OptInVerifier::ConfirmedAddress(const FollowUpList &parent, const QString &sender, const QString &subject, const QString &text)
{
    // Matches exactly 24 hex digits with no hex digit on either side. In "ref [...]" the brackets
    // bound the run, while a 25-digit run yields no match rather than a 24-digit slice.
    static const QRegularExpression tokenPattern(QStringLiteral("(?<![0-9a-fA-F])([0-9a-fA-F]{%1})(?![0-9a-fA-F])").arg(kTokenLength));
    QStringList tokens;
    for (const QString &source : {subject, text}) {
        auto matches = tokenPattern.globalMatch(source);
        while (matches.hasNext()) {
            const QString token = matches.next().captured(1).toLower();
            if (!tokens.contains(token))
                tokens.append(token);
        }
    }
    if (tokens.isEmpty())
        return QString();
    TableDatabase db;
    if (!openTable(db, parent.ListName, false))
        return QString();
    QSqlDatabase sql = QSqlDatabase::database(db.ConnectionName(), false);
    const QString table = db.GetTableDef(parent.ListName).value.name;
    QString confirmed;
    // Tokens are tried in order, and a failed query skips to the next. A row counts only when its
    // address equals the trimmed sender ignoring case, and that address is returned as stored.
    for (const QString &token : tokens) {
        QSqlQuery query(sql);
        query.prepare(QStringLiteral("SELECT ") + QuoteIdentifier(kAddressColumn) + QStringLiteral(" FROM ") + QuoteIdentifier(table) + QStringLiteral(" WHERE ")
                      + QuoteIdentifier(kTokenColumn) + QStringLiteral(" = ?"));
        query.addBindValue(token);
        if (!query.exec())
            continue;
        while (query.next()) {
            const QString address = query.value(0).toString().trimmed();
            if (address.compare(sender.trimmed(), Qt::CaseInsensitive) == 0)
                confirmed = address;
        }
        if (!confirmed.isEmpty()) {
            // No request goes out any more for an address that has confirmed.
            QSqlQuery done(sql);
            done.prepare(QStringLiteral("UPDATE ") + QuoteIdentifier(table) + QStringLiteral(" SET ") + QuoteIdentifier(kStatusColumn)
                         + QStringLiteral(" = 1 WHERE ") + QuoteIdentifier(kTokenColumn) + QStringLiteral(" = ?"));
            done.addBindValue(token);
            done.exec();
            break;
        }
    }
    sql = QSqlDatabase();
    db.Close();
    return confirmed;
}

// Does nothing when the database file is missing, fails to open or cannot list its tables.
void OptInVerifier::RebuildVerifierCampaigns()
{
    if (!QFileInfo::exists(DatabasePath()))
        return;
    TableDatabase db;
    if (db.Open(DatabasePath()))
        return;
    const DbResult<QStringList> tables = db.TableNames();
    if (!tables.ok())
        return;
    // Parents are collected and the file closed before ensureVerifier runs, since ensureVerifier
    // adds to m_campaigns, which this loop iterates. Verifiers themselves are left out, and table
    // names match ignoring case.
    std::vector<std::shared_ptr<FollowUpList>> parents;
    for (const auto &campaign : m_campaigns) {
        if (campaign && campaign->UseDoubleOptIn && campaign->Package != kPackageOptInVerifier
            && tables.value.contains(campaign->ListName, Qt::CaseInsensitive))
            parents.push_back(campaign);
    }
    db.Close();
    for (const auto &parent : parents)
        ensureVerifier(*parent);
}
