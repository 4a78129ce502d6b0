/*
 * Builds the message for one recipient from a campaign's template and prepares the record and
 * field list that go with it. BuildMessageForRecipient links the message to campaign, template,
 * account and record, and copies and processes the template texts for a job's first recipient
 * only. Default values are parsed from the campaign into a case-insensitive collection and then
 * written into a record's empty fields. GetUsedEmailFields names the fields that the message's
 * texts need.
 */
#include "messages/MessageBuilding.h"

#include "messages/KSTEmailMessage.h"
#include "messages/RunCommand.h"

#include "config/FollowUpList.h"
#include "core/AddressParts.h"
#include "core/StringTokenizer.h"
#include "lists/KSTField.h"
#include "lists/QueryText.h"

// Only the texts, attachment list, stationery, address line and importance are carried over; every
// other template field keeps its default.
std::shared_ptr<FollowUpMail> TemplateFromMailing(const KSTMailing &mailing)
{
    auto messageTemplate = std::make_shared<FollowUpMail>();
    messageTemplate->MsgBody = mailing.MsgBody;
    messageTemplate->MsgPlainText = mailing.MsgPlainText;
    messageTemplate->MsgStationary = mailing.MsgStationary;
    messageTemplate->MsgSubject = mailing.MsgSubject;
    messageTemplate->MsgAttachments = mailing.MsgAttachments;
    messageTemplate->MsgToLine = mailing.MsgToLine;
    messageTemplate->Importance = mailing.Importance;
    return messageTemplate;
}

std::shared_ptr<KSTEmailMessage> BuildMessageForRecipient(const std::shared_ptr<FollowUpList> &campaign,
                                                          const std::shared_ptr<FollowUpMail> &messageTemplate,
                                                          const std::shared_ptr<KSTEmailAccount> &account,
                                                          const std::shared_ptr<KSTRecord> &record,
                                                          const QString &checkedAddress, bool firstOfJob)
{
    auto message = std::make_shared<KSTEmailMessage>();
    message->mailingList = campaign;
    message->Template = messageTemplate;
    message->Record = record;
    message->SetEmailAccount(account);
    message->EmailAddress = checkedAddress;
    // Later recipients, or a call without a template, get only the links and the address; their
    // texts stay empty.
    if (!firstOfJob || !messageTemplate)
        return message;

    message->MsgBody = messageTemplate->MsgBody;
    message->SetAttachments(messageTemplate->MsgAttachments);
    // The template's single address line holds To, Cc and Bcc, and each part is taken from it.
    message->MsgToLine = GetToPart(messageTemplate->MsgToLine);
    message->MsgCCLine = GetCCPart(messageTemplate->MsgToLine);
    message->MsgBCCLine = GetBCCPart(messageTemplate->MsgToLine);
    message->MsgPlainText = ExpandRunCommand(messageTemplate->MsgPlainText);
    message->MsgSubject = messageTemplate->MsgSubject;
    // Stationery comes before pictures, so pictures the stationery brings in are made inline too;
    // ProcessImages returns the body, which replaces MsgBody.
    message->ProcessStationary();
    message->MsgBody = message->ProcessImages();
    message->Importance = qint16(messageTemplate->Importance);
    // The job's text is shared by every recipient: "<>" stays each one's own address.
    if (message->MsgToLine == QLatin1String("<>"))
        message->MsgToLine = QStringLiteral("[Email]");
    // Sender placeholders are resolved last, after stationery has added its text.
    message->ResolveSenderPlaceholders();
    return message;
}

// Keys are stored in lower case, so adding "City" and then "city" keeps the first value.
void DefaultValueCollection::Add(const QString &column, const QString &value)
{
    // As in a keyed collection, the first value under a name stays.
    if (!Contains(column))
        m_values.insert(column.toLower(), value);
}

DefaultValueCollection InitDefaultValues(const FollowUpList &campaign)
{
    DefaultValueCollection defaults;
    // Without the table's column list, no value can be paired with a column, so the collection
    // stays empty.
    if (campaign.DatabaseTableList.isEmpty())
        return defaults;
    StringTokenizer values;
    values.Init(campaign.DefaultValues, kDefaultValueEnd);
    // Tokens pair with columns in order. The first empty token ends the pairing, so later columns
    // get no default, and the empty-default marker stores an empty value.
    for (const QString &column : campaign.DatabaseTableList) {
        const QString value = values.GetNext();
        if (value.isEmpty())
            break;
        defaults.Add(column, value == QString(kEmptyDefaultValue) ? QString() : value);
    }
    return defaults;
}

KSTRecord &FillRecordWithDefaultValues(KSTRecord &record, const DefaultValueCollection &defaults)
{
    for (const auto &field : record.myFields) {
        // The field name is looked up without regard to case, through the collection's lower-case
        // keys.
        if (field->Text().isEmpty() && defaults.Contains(field->FieldName))
            field->SetValue(defaults.Value(field->FieldName));
    }
    return record;
}

QString GetUsedEmailFields(const KSTEmailMessage &message)
{
    if (!message.Record)
        return QString();
    const QString texts[] = {message.FromLine(), message.MsgCCLine,  message.MsgBCCLine, message.MsgBody,
                             message.MsgPlainText, message.MsgSubject, message.MsgToLine};
    QStringList tested;
    // Only the HTML and plain-text bodies are searched for conditional blocks; each condition adds
    // the field names it tests.
    for (const QString &text : {message.MsgBody, message.MsgPlainText}) {
        for (const QString &condition : ConditionTexts(text))
            tested << ConditionFieldNames(condition);
    }
    const QString addressField = message.mailingList ? message.mailingList->FollowUpAddress : QString();
    QString used;
    for (const auto &field : message.Record->myFields) {
        const QString placeholder = QLatin1Char('[') + field->FieldName + QLatin1Char(']');
        // The address field matches without regard to case, but tested names and placeholders such
        // as "[First]" must match the field's spelling exactly.
        bool isUsed = field->FieldName.compare(addressField, Qt::CaseInsensitive) == 0 || tested.contains(field->FieldName);
        for (const QString &text : texts)
            isUsed = isUsed || text.contains(placeholder);
        if (isUsed)
            used += field->FieldName + QLatin1Char(';');
    }
    return used;
}
