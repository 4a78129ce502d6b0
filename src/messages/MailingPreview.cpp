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

// Exact name first, else the first that differs only in case.
template <typename Items, typename NameOf>
auto findByName(const Items &items, const QString &name, NameOf nameOf) -> decltype(items.item(0))
{
    decltype(items.item(0)) caseBlind;
    for (qsizetype i = 0; i < items.Count(); ++i) {
        const auto item = items.item(i);
        if (nameOf(*item) == name)
            return item;
        if (!caseBlind && nameOf(*item).compare(name, Qt::CaseInsensitive) == 0)
            caseBlind = item;
    }
    return caseBlind;
}

struct PreviewSource {
    std::shared_ptr<FollowUpMail> messageTemplate;
    QString query;
    int accountId = 0;
};

std::optional<PreviewSource> findMessage(const FollowUpList &campaign, const QString &name)
{
    if (const auto mailing = findByName(campaign.mMailings, name, [](const KSTMailing &m) { return m.MailingName; }))
        return PreviewSource{TemplateFromMailing(*mailing), mailing->Query, mailing->EmailAccount};
    if (const auto followUp = findByName(campaign.mCol, name, [](const FollowUpMail &m) { return m.MsgName; }))
        return PreviewSource{followUp, followUp->Query, followUp->EmailAccount};
    return std::nullopt;
}

// An address line as the recipient's mail reader shows it: each mailbox merged on its
// own, so that a value can never add an address.
QString mergedMailboxes(const QString &list, const MergeValues &values)
{
    QStringList mailboxes;
    for (const AddressTemplate &mailbox : MergeMailboxes(list, values))
        mailboxes << FormatMailbox(mailbox.name, mailbox.address);
    return mailboxes.join(QStringLiteral(", "));
}

// What the recipient of the row receives: the job's texts, built from this row as the
// first recipient, merged with the values the row transmits.
void writeMergedPreview(KSTEmailMessage &message, const QString &addressColumn, QTextStream &out)
{
    UseServiceAddressName(message, addressColumn);
    const MergeValues values = message.RecipientValues(addressColumn);
    // An empty address line is left out, as the delivered message leaves it out.
    const std::pair<const char *, QString> addressLines[] = {{"From: ", message.FromLine()},
                                                             {"Reply-To: ", message.ReplyTo()},
                                                             {"To: ", message.MsgToLine},
                                                             {"Cc: ", message.MsgCCLine}};
    for (const auto &[header, list] : addressLines) {
        if (const QString mailboxes = mergedMailboxes(list, values); !mailboxes.isEmpty())
            out << header << mailboxes << "\n";
    }
    QString subject = message.MsgSubject;
    subject.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    out << "Subject: " << PersonaliseText(subject, values, MergeTarget::Header) << "\n";
    QStringList attachments, pictures;
    for (const QString &entry : std::as_const(message.Attachments)) {
        if (entry.startsWith(QLatin1String("cid:")))
            pictures << FileNameOfPath(entry.mid(4));
        else
            attachments << FileNameOfPath(entry);
    }
    if (!attachments.isEmpty())
        out << "Attachments: " << attachments.join(QStringLiteral("; ")) << "\n";
    if (!pictures.isEmpty())
        out << "Pictures: " << pictures.join(QStringLiteral("; ")) << "\n";
    out << "\n--- Plain text ---\n" << PersonaliseText(message.MsgPlainText, values, MergeTarget::PlainText) << "\n";
    if (!message.IsHTMLTextEmpty())
        out << "\n--- HTML ---\n" << PersonaliseText(message.MsgBody.trimmed(), values, MergeTarget::Html) << "\n";
}

} // namespace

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
    const auto campaign = findByName(campaigns, campaignName, [](const FollowUpList &c) { return c.ListName; });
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
    const bool wholeList = source->query.isEmpty() || source->query == kNoQueryName;
    const bool opened = wholeList ? list.OpenDtb(campaign->DatabasePassword, campaign->FollowUpAddress)
                                  : list.OpenQuery(source->query, campaign->DatabasePassword, campaign->FollowUpAddress);
    if (!opened)
        return fail(QStringLiteral("The address list of campaign \"%1\" could not be opened.").arg(campaign->ListName));
    list.MoveFirst();
    for (int i = 1; i < row && !list.Eof(); ++i)
        list.MoveNext();
    if (list.Eof()) {
        list.CloseDatabase();
        return fail(QStringLiteral("The address list of campaign \"%1\" has no row %2.").arg(campaign->ListName).arg(row));
    }
    auto record = std::make_shared<KSTRecord>(list.GetRecordset());
    if (!campaign->DefaultValues.isEmpty())
        FillRecordWithDefaultValues(*record, InitDefaultValues(*campaign));
    const auto account = GetAccountById(source->accountId);
    QString addressColumn = campaign->FollowUpAddress.trimmed();
    for (const auto &field : record->myFields) {
        if (field->FieldName.compare(addressColumn, Qt::CaseInsensitive) == 0)
            addressColumn = field->FieldName;
    }
    const auto addressField = record->myFields.item(addressColumn);
    const QString rawAddress = addressField ? addressField->Text().trimmed() : QString();
    // The address as delivery sends to it ("mailto:" and the like removed).
    EmailAddressChecker checker;
    checker.Prepare(QString(), nullptr);
    const QString checked = checker.CheckEmailAddress(rawAddress).trimmed();
    const QString address = checker.IsDeliverable() ? checked : rawAddress;

    const auto message = BuildMessageForRecipient(campaign, source->messageTemplate, account, record, address, true);
    if (merged)
        writeMergedPreview(*message, addressColumn, out);
    else
        out << CreateJobMessageText(*message, addressColumn);
    out.flush();
    list.CloseDatabase();
    return 0;
}
