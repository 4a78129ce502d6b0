// Saving, deleting and loading follow-up messages and mailings.
#include "config/FollowUpMail.h"
#include "config/KSTMailing.h"
#include "config/MessageStore.h"

#include "config/ConfigRow.h"

namespace {

const QString kFollowUpTable = QStringLiteral("FollowUpMessages");
const QString kMailingTable = QStringLiteral("Mailings");
// How many times KSTMailing::SaveToAccess tries again while the table is locked. Follow-up
// messages are saved once.
constexpr int kSaveAttempts = 3;

// Columns both kinds read, into the shared part.
void readMessage(const ConfigRowReader &row, MessageDefinition &message)
{
    // Fills only the shared part. ID, Owner and EmailAccount come from the row, so a later
    // SaveToAccess passes the row's own ID to SaveConfigRow. Identifier and the kind's own columns
    // are left to the callers.
    message.MsgSubject = row.text(QStringLiteral("MsgSubject"));
    message.MsgStationary = row.text(QStringLiteral("MsgStationary"));
    message.MsgBody = row.text(QStringLiteral("MsgBody"));
    message.MsgPlainText = row.text(QStringLiteral("MsgPlainText"));
    message.MsgInterval = row.number(QStringLiteral("MsgInterval"));
    message.Importance = row.number(QStringLiteral("Importance"));
    message.WeekdayDelay = row.number(QStringLiteral("WeekdayDelay"));
    message.MsgToLine = row.text(QStringLiteral("MsgToLine"));
    message.MsgAttachments = row.text(QStringLiteral("MsgAttachments"));
    message.Logfile = row.text(QStringLiteral("Logfile"));
    message.Query = row.text(QStringLiteral("Query"));
    message.ID = row.number(QStringLiteral("ID"));
    message.EmailAccount = row.number(QStringLiteral("EmailAccount"));
    message.Owner = row.number(QStringLiteral("Owner"));
}

bool reportIfFailed(const DbStatus &status, const QString &owner, const QString &procedure)
{
    // A status that is set means failure. It is reported with a prefix naming the class and
    // method, and the result is true only when no status was set.
    if (status)
        ReportError(ErrorInPrefix(owner, procedure), *status);
    return !status;
}

bool deleteMessageRow(const QString &table, int id, const QString &owner)
{
    // A message that was never saved has ID 0 and no row, so deleting it succeeds without touching
    // the table.
    if (id == 0)
        return true;
    return reportIfFailed(DeleteConfigRows(table, QStringLiteral("ID"), id), owner, QStringLiteral("Delete"));
}

} // namespace

bool FollowUpMail::SaveToAccess()
{
    // A follow-up message saved without a name takes its subject as its name.
    if (MsgName.isEmpty())
        MsgName = MsgSubject;
    // The save works on a copy of ID. The copy is written back afterwards, whether the save failed
    // or not.
    qint32 id = ID;
    const DbStatus status = SaveConfigRow(kFollowUpTable, id, [this](Recordset &row) {
        // This chain is the whole stored form of a follow-up message. A field left out of it, such
        // as Identifier, is not saved.
        return ConfigRowWriter(row)
            (QStringLiteral("MsgName"), MsgName)(QStringLiteral("MsgFrom"), MsgFrom)
            (QStringLiteral("MsgSubject"), MsgSubject)(QStringLiteral("MsgStationary"), MsgStationary)
            (QStringLiteral("MsgBody"), MsgBody)(QStringLiteral("MsgPlainText"), MsgPlainText)
            (QStringLiteral("MsgInterval"), MsgInterval)(QStringLiteral("Importance"), Importance)
            (QStringLiteral("WeekdayDelay"), WeekdayDelay)(QStringLiteral("MsgToLine"), MsgToLine)
            (QStringLiteral("MsgAttachments"), MsgAttachments)(QStringLiteral("Logfile"), Logfile)
            (QStringLiteral("TMKLogfileID"), TMKLogfileID)(QStringLiteral("Query"), Query)
            (QStringLiteral("Position"), Position)(QStringLiteral("Owner"), Owner)
            (QStringLiteral("EmailAccount"), EmailAccount)
            .status();
    });
    ID = id;
    return reportIfFailed(status, QStringLiteral("FollowUpMail"), QStringLiteral("SaveToAccess"));
}

bool FollowUpMail::Delete()
{
    return deleteMessageRow(kFollowUpTable, ID, QStringLiteral("FollowUpMail"));
}

bool KSTMailing::SaveToAccess()
{
    // An empty subject is stored as a single space rather than as empty text.
    if (MsgSubject.isEmpty())
        MsgSubject = QStringLiteral(" ");
    // An unnamed mailing gets "Mailing" followed by year, month and day, a dot, then hour, minute
    // and second. Mailings saved within the same second get the same name.
    if (MailingName.isEmpty())
        MailingName = QStringLiteral("Mailing") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd.HHmmss"));
    qint32 id = ID;
    // The shared columns plus the mailing's own. MailingName goes separately, and the RSS fields,
    // MsgName and DeliveryParameters are not written.
    const auto writeColumns = [this](Recordset &row) {
        return ConfigRowWriter(row)
            (QStringLiteral("MsgSubject"), MsgSubject)(QStringLiteral("MsgStationary"), MsgStationary)
            (QStringLiteral("MsgBody"), MsgBody)(QStringLiteral("MsgPlainText"), MsgPlainText)
            (QStringLiteral("MsgInterval"), MsgInterval)(QStringLiteral("Importance"), Importance)
            (QStringLiteral("WeekdayDelay"), WeekdayDelay)(QStringLiteral("MsgToLine"), MsgToLine)
            (QStringLiteral("MsgAttachments"), MsgAttachments)(QStringLiteral("CreatedOn"), CreatedOn)
            (QStringLiteral("deliveryDate"), deliveryDate)(QStringLiteral("deliveryTime"), deliveryTime)
            (QStringLiteral("HasBeenDelivered"), HasBeenDelivered)(QStringLiteral("Logfile"), Logfile)
            (QStringLiteral("TMKLogfile"), TMKLogfile)(QStringLiteral("AllowDuplicates"), AllowDuplicates)
            (QStringLiteral("Query"), Query)(QStringLiteral("Status"), Status)
            (QStringLiteral("NegativeSelectionMode"), NegativeSelectionMode)
            (QStringLiteral("SelectedAddresses"), SelectedAddresses)(QStringLiteral("EmailAccount"), EmailAccount)
            (QStringLiteral("Owner"), Owner)
            .status();
    };
    // The name has its own writer, which is handed to SaveConfigRow apart from the other columns.
    const auto writeName = [this](Recordset &row) { return row.SetValue(QStringLiteral("MailingName"), MailingName); };
    // Another program holding the file is waited for a few times; any other failure is
    // reported once rather than retried without end.
    DbStatus status;
    // There are at most kSaveAttempts tries, and only a table lock leads to another try. The loop
    // keeps the last status, so a lock that lasts through all three tries is reported like any
    // other failure.
    for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
        status = SaveConfigRow(kMailingTable, id, writeColumns, writeName);
        if (!status || status->number != DbError::TableLocked)
            break;
    }
    // ID takes whatever id holds after the last try, including on failure.
    ID = id;
    return reportIfFailed(status, QStringLiteral("KSTMailing"), QStringLiteral("SaveToAccess"));
}

bool KSTMailing::Delete()
{
    return deleteMessageRow(kMailingTable, ID, QStringLiteral("KSTMailing"));
}

// Identifier comes from the caller, not from the row, and ties the message to its campaign.
// Position is read from the row.
std::shared_ptr<FollowUpMail> FollowUpMailFromRow(const ConfigRowReader &row, int campaignIdentifier)
{
    auto message = std::make_shared<FollowUpMail>();
    readMessage(row, *message);
    message->MsgName = row.text(QStringLiteral("MsgName"));
    message->TMKLogfileID = row.text(QStringLiteral("TMKLogfileID"));
    message->MsgFrom = row.text(QStringLiteral("MsgFrom"));
    message->Position = row.number(QStringLiteral("Position"));
    message->Identifier = campaignIdentifier;
    return message;
}

// CreatedOn and the three flags go through the row's date and flag readers. DeliveryParameters and
// MsgName stay empty on a loaded mailing.
std::shared_ptr<KSTMailing> MailingFromRow(const ConfigRowReader &row, int campaignIdentifier)
{
    auto mailing = std::make_shared<KSTMailing>();
    readMessage(row, *mailing);
    mailing->MailingName = row.text(QStringLiteral("MailingName"));
    mailing->CreatedOn = row.dateTime(QStringLiteral("CreatedOn"));
    mailing->deliveryDate = row.text(QStringLiteral("deliveryDate"));
    mailing->deliveryTime = row.text(QStringLiteral("deliveryTime"));
    mailing->HasBeenDelivered = row.flag(QStringLiteral("HasBeenDelivered"));
    mailing->TMKLogfile = row.text(QStringLiteral("TMKLogfile"));
    mailing->AllowDuplicates = row.flag(QStringLiteral("AllowDuplicates"));
    mailing->RSSTitle = row.text(QStringLiteral("RSSTitle"));
    mailing->RSSURL = row.text(QStringLiteral("RSSURL"));
    mailing->RSSDescription = row.text(QStringLiteral("RSSDescription"));
    mailing->Status = row.text(QStringLiteral("Status"));
    mailing->NegativeSelectionMode = row.flag(QStringLiteral("NegativeSelectionMode"));
    mailing->SelectedAddresses = row.text(QStringLiteral("SelectedAddresses"));
    mailing->Identifier = campaignIdentifier;
    return mailing;
}
