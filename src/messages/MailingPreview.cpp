#include "messages/MailingPreview.h"

#include "messages/EmailCode.h"
#include "messages/KSTEmailMessage.h"
#include "messages/MessageBuilding.h"

#include "config/CampaignStore.h"
#include "config/EmailAccounts.h"
#include "lists/KSTDataSource.h"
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

// What the editor's preview shows for the row the list stands on.
void writeMergedPreview(KSTEmailMessage &message, KSTDataSource &list, QTextStream &out)
{
    const FollowUpMail &source = *message.Template;
    message.MsgBody = source.MsgBody;
    message.MsgPlainText = source.MsgPlainText;
    message.MsgSubject = source.MsgSubject;
    message.MsgToLine = source.MsgToLine;
    message.CustomizeEmail();
    message.ProcessStationary();
    out << "To: " << list.CustomizeText(message.MsgToLine) << "\n";
    out << "Subject: " << list.CustomizeText(message.MsgSubject) << "\n";
    message.SetAttachments(source.MsgAttachments);
    if (!message.Attachments.isEmpty())
        out << "Attachments: " << message.Attachments.join(QStringLiteral("; ")) << "\n";
    out << "\n--- Plain text ---\n" << list.CustomizeText(message.MsgPlainText) << "\n";
    out << "\n--- HTML ---\n" << list.CustomizeText(message.MsgBody) << "\n";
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
    const auto addressField = record->myFields.item(campaign->FollowUpAddress);
    const QString address = addressField ? addressField->Text().trimmed() : QString();

    if (merged) {
        KSTEmailMessage message;
        message.mailingList = campaign;
        message.Template = source->messageTemplate;
        message.Record = record;
        message.SetEmailAccount(account);
        message.EmailAddress = address;
        writeMergedPreview(message, list, out);
    } else {
        const auto message = BuildMessageForRecipient(campaign, source->messageTemplate, account, record, address, true);
        QString text = CreateEmailCode(*message);
        // The delivery service knows the address field by this one name.
        text.replace(QLatin1Char('[') + campaign->FollowUpAddress + QLatin1Char(']'), QLatin1String("[Email]"));
        out << text;
    }
    out.flush();
    list.CloseDatabase();
    return 0;
}
