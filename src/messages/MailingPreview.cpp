/*
 * Prints, for one row of a campaign's address list, either the job text a mailing would submit or
 * the message as merged for that row. PreviewMailing loads the configuration, finds the campaign
 * and then the mailing or follow-up message, opens the list or its query and steps to the row.
 * MergeMessageForRecord fills default values, finds the row's address, builds the first-of-job
 * message and merges each text with the row's values, and writeMergedPreview prints the result.
 * Each failure returns 1 with its reason on err.
 */
#include "messages/MailingPreview.h"

#include "messages/EmailCode.h"
#include "messages/KSTEmailMessage.h"
#include "messages/MessageBuilding.h"

#include "config/CampaignStore.h"
#include "config/EmailAccounts.h"
#include "lists/KSTDataSource.h"
#include "core/Paths.h"
#include "core/Personalisation.h"
#include "lists/EmailAddressChecker.h"
#include "lists/QueryText.h"

namespace {

// What a preview needs from a mailing or a follow-up message: its template, the query that selects
// its recipients, and the sending account's id.
struct PreviewSource {
    std::shared_ptr<FollowUpMail> messageTemplate;
    QString query;
    int accountId = 0;
};

std::optional<PreviewSource> findMessage(const FollowUpList &campaign, const QString &name)
{
    // Mailings are searched before follow-up messages, so a mailing wins when both share the name;
    // a mailing is first turned into a template.
    if (const auto mailing = FindByName(campaign.mMailings, name, [](const KSTMailing &m) { return m.MailingName; }))
        return PreviewSource{TemplateFromMailing(*mailing), mailing->Query, mailing->EmailAccount};
    if (const auto followUp = FindByName(campaign.mCol, name, [](const FollowUpMail &m) { return m.MsgName; }))
        return PreviewSource{followUp, followUp->Query, followUp->EmailAccount};
    return std::nullopt;
}

// An address line as the recipient's mail reader shows it: each mailbox merged on its
// own, so that a value can never add an address.
QString mergedMailboxes(const QString &list, const MergeValues &values)
{
    // MergeMailboxes yields one name and address per mailbox; each is formatted on its own, and
    // the results are joined with ", ".
    QStringList mailboxes;
    for (const AddressTemplate &mailbox : MergeMailboxes(list, values))
        mailboxes << FormatMailbox(mailbox.name, mailbox.address);
    return mailboxes.join(QStringLiteral(", "));
}

void writeMergedPreview(const MergedMessage &merged, QTextStream &out)
{
    // Headers print in this fixed order, and an address line that merged to empty is left out;
    // Subject and the plain-text part always print.
    const std::pair<const char *, QString> addressLines[] = {
        {"From: ", merged.from}, {"Reply-To: ", merged.replyTo}, {"To: ", merged.to}, {"Cc: ", merged.cc}};
    for (const auto &[header, mailboxes] : addressLines) {
        if (!mailboxes.isEmpty())
            out << header << mailboxes << "\n";
    }
    out << "Subject: " << merged.subject << "\n";
    if (!merged.attachments.isEmpty())
        out << "Attachments: " << merged.attachments.join(QStringLiteral("; ")) << "\n";
    if (!merged.pictures.isEmpty())
        out << "Pictures: " << merged.pictures.join(QStringLiteral("; ")) << "\n";
    out << "\n--- Plain text ---\n" << merged.plainText << "\n";
    if (!merged.html.isEmpty())
        out << "\n--- HTML ---\n" << merged.html << "\n";
}

// The address column as the record spells it, the raw and the deliverable address.
void findAddress(const FollowUpList &campaign, const KSTRecord &record, MergedMessage &merged)
{
    // The configured name is trimmed, then replaced by the record's spelling when a field matches
    // it without regard to case ("email" becomes "EMail"), so the item() lookup below finds it.
    merged.addressColumn = campaign.FollowUpAddress.trimmed();
    for (const auto &field : record.myFields) {
        if (field->FieldName.compare(merged.addressColumn, Qt::CaseInsensitive) == 0)
            merged.addressColumn = field->FieldName;
    }
    const auto addressField = record.myFields.item(merged.addressColumn);
    merged.rawAddress = addressField ? addressField->Text().trimmed() : QString();
    // The address as delivery sends to it ("mailto:" and the like removed).
    EmailAddressChecker checker;
    checker.Prepare(QString(), nullptr);
    const QString checked = checker.CheckEmailAddress(merged.rawAddress).trimmed();
    // A deliverable address is used as checked; otherwise the trimmed raw text stands unchanged.
    merged.address = checker.IsDeliverable() ? checked : merged.rawAddress;
}

} // namespace

MergedMessage MergeMessageForRecord(const std::shared_ptr<FollowUpList> &campaign,
                                    const std::shared_ptr<FollowUpMail> &messageTemplate, int accountId,
                                    const std::shared_ptr<KSTRecord> &record)
{
    // Defaults are written into the caller's record before the address is read, so an empty
    // address column can take its default.
    if (!campaign->DefaultValues.isEmpty())
        FillRecordWithDefaultValues(*record, InitDefaultValues(*campaign));
    MergedMessage merged;
    findAddress(*campaign, *record, merged);
    // Passing true builds the row as the job's first recipient, so the message carries its texts
    // with stationery, pictures and sender placeholders resolved.
    const auto message =
        BuildMessageForRecipient(campaign, messageTemplate, GetAccountById(accountId), record, merged.address, true);
    // The job's texts, built from this row as the first recipient, merged with the
    // values the row transmits.
    UseServiceAddressName(*message, merged.addressColumn);
    const MergeValues values = message->RecipientValues(merged.addressColumn);
    merged.from = mergedMailboxes(message->FromLine(), values);
    merged.replyTo = mergedMailboxes(message->ReplyTo(), values);
    merged.to = mergedMailboxes(message->MsgToLine, values);
    merged.cc = mergedMailboxes(message->MsgCCLine, values);
    QString subject = message->MsgSubject;
    // Line breaks are removed before the merge, so the subject stays one header line.
    subject.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    merged.subject = PersonaliseText(subject, values, MergeTarget::Header);
    // An entry starting with "cid:" is an inline picture; those four characters are cut off before
    // the file name is taken.
    for (const QString &entry : std::as_const(message->Attachments)) {
        if (entry.startsWith(QLatin1String("cid:")))
            merged.pictures << FileNameOfPath(entry.mid(4));
        else
            merged.attachments << FileNameOfPath(entry);
    }
    merged.plainText = PersonaliseText(message->MsgPlainText, values, MergeTarget::PlainText);
    // HTML is merged only when the body has content between its body tags; otherwise merged.html
    // stays empty and no HTML part is printed.
    if (!message->IsHTMLTextEmpty())
        merged.html = PersonaliseText(message->MsgBody.trimmed(), values, MergeTarget::Html);
    return merged;
}

int PreviewMailing(const QString &campaignName, const QString &mailingName, int row, bool merged, QTextStream &out,
                   QTextStream &err)
{
    const auto fail = [&err](const QString &reason) {
        err << reason << "\n";
        err.flush();
        return 1;
    };
    CampaignCollection campaigns;
    CampaignConfiguration configuration(campaigns);
    LoadConfiguration(configuration);
    const auto campaign = FindByName(campaigns, campaignName, [](const FollowUpList &c) { return c.ListName; });
    if (!campaign)
        return fail(QStringLiteral("There is no campaign named \"%1\".").arg(campaignName));
    const std::optional<PreviewSource> source = findMessage(*campaign, mailingName);
    if (!source)
        return fail(QStringLiteral("Campaign \"%1\" has no mailing named \"%2\".").arg(campaign->ListName, mailingName));
    if (row < 1)
        return fail(QStringLiteral("Rows are counted from 1."));

    KSTDataSource list;
    list.Location = campaign->DatabaseFile;
    list.Table = campaign->DatabaseTable;
    list.DatabaseType = campaign->DatabaseType;
    list.ExtractQueries(campaign->queries);
    list.SetDefaultValues(campaign->RetrieveDefaultValues());
    // An empty query or the no-query name opens the whole table; any other name opens that query.
    const bool wholeList = source->query.isEmpty() || source->query == kNoQueryName;
    const bool opened = wholeList ? list.OpenDtb(campaign->DatabasePassword, campaign->FollowUpAddress)
                                  : list.OpenQuery(source->query, campaign->DatabasePassword, campaign->FollowUpAddress);
    if (!opened)
        return fail(QStringLiteral("The address list of campaign \"%1\" could not be opened.").arg(campaign->ListName));
    list.MoveFirst();
    // Row N takes N-1 steps: for row 3, MoveNext runs twice. The loop stops early at the end of
    // the list, and the Eof test below reports it.
    for (int i = 1; i < row && !list.Eof(); ++i)
        list.MoveNext();
    if (list.Eof()) {
        list.CloseDatabase();
        return fail(QStringLiteral("The address list of campaign \"%1\" has no row %2.").arg(campaign->ListName).arg(row));
    }
    auto record = std::make_shared<KSTRecord>(list.GetRecordset());
    if (merged) {
        writeMergedPreview(MergeMessageForRecord(campaign, source->messageTemplate, source->accountId, record), out);
    } else {
        // The same steps as MergeMessageForRecord's start, in the same order: defaults, then the
        // address, then the first-of-job message.
        if (!campaign->DefaultValues.isEmpty())
            FillRecordWithDefaultValues(*record, InitDefaultValues(*campaign));
        MergedMessage recipient;
        findAddress(*campaign, *record, recipient);
        const auto message = BuildMessageForRecipient(campaign, source->messageTemplate, GetAccountById(source->accountId),
                                                      record, recipient.address, true);
        out << CreateJobMessageText(*message, recipient.addressColumn);
    }
    out.flush();
    list.CloseDatabase();
    return 0;
}
