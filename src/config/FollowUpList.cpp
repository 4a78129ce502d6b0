/*
 * Builds campaigns, their follow-up messages and their mailings, keeps them in keyed collections,
 * and passes account settings down to every item. NewCampaign fills its mail fields through the
 * getters, which read the global settings at that point because the default switches are set
 * first. SetEmailAccountForAllItems saves each message and mailing as it changes them.
 * RetrieveDefaultValues pairs the stored DefaultValues text with the list's columns.
 */
#include "config/FollowUpList.h"

#include <algorithm>



namespace {

// Stored separators of DefaultValues: every value is followed by U+00D0; a value that
// is empty is written as U+00D1.
constexpr QChar kDefaultValueEnd(0x00D0);
constexpr QChar kEmptyDefaultValue(0x00D1);

} // namespace

QString CampaignKey(int identifier)
{
    return QStringLiteral("Acc") + QString::number(identifier);
}

QString FollowUpKey(int id)
{
    return QStringLiteral("FU") + QString::number(id);
}

QString MailingKey(int id)
{
    return QStringLiteral("Msg") + QString::number(id);
}

std::shared_ptr<FollowUpList> FollowUpList::NewCampaign(const QString &name)
{
    auto campaign = std::make_shared<FollowUpList>();
    campaign->ListName = name;
    campaign->Package = kPackageFollowUp;
    // Both default switches must be set before the getter calls below; otherwise those getters
    // would return the campaign's own fields, which are still empty.
    campaign->UseDefaultEmail = true;
    campaign->UseDefaultEmailDelivery = true;
    campaign->pop3Pwd = campaign->GetPOP3Pwd();
    campaign->pop3Server = campaign->GetPOP3Server();
    campaign->POP3Timeout = campaign->GetTimeout();
    campaign->pop3User = campaign->GetPOP3User();
    campaign->SmtpEncoding = campaign->GetEncoding();
    campaign->MAPIProfile = campaign->GetMAPIProfile();
    campaign->UsePop3 = campaign->GetPOP3();
    campaign->ReceiveMAPI = campaign->GetReceiveMAPI();
    campaign->UseNegativeList = true;
    campaign->SubjectToSubscribe = QStringLiteral("Subscribe ") + name;
    campaign->SubjectToUnsubscribe = QStringLiteral("Remove ") + name;
    return campaign;
}

std::shared_ptr<FollowUpMail> FollowUpList::Add(const QString &name, const QString &body, int interval,
                                                const QString &subject, const QString &key)
{
    auto message = std::make_shared<FollowUpMail>();
    message->MsgName = name;
    message->MsgBody = body;
    message->MsgInterval = interval;
    message->MsgSubject = subject;
    // The message takes the campaign's Identifier as both Owner and Identifier. When mCol.Add
    // refuses the key, the message is dropped and nullptr is returned.
    message->Owner = message->Identifier = Identifier;
    if (!mCol.Add(message, key))
        return nullptr;
    return message;
}

void FollowUpList::AddMailing(std::shared_ptr<KSTMailing> mailing)
{
    // A mailing that already has an owner keeps it. Only an unowned mailing (Owner 0) is tied to
    // this campaign.
    if (mailing->Owner == 0)
        mailing->Owner = mailing->Identifier = Identifier;
    const QString key = MailingKey(mailing->ID);
    mMailings.Add(std::move(mailing), key);
}

bool FollowUpList::DoesMailingExist(const QString &name) const
{
    for (const auto &mailing : mMailings)
        if (mailing->MailingName == name)
            return true;
    return false;
}

std::vector<std::shared_ptr<FollowUpMail>> FollowUpList::MessagesByPosition() const
{
    std::vector<std::shared_ptr<FollowUpMail>> messages(mCol.begin(), mCol.end());
    // stable_sort keeps collection order among equal positions. For example, positions 2, 1, 2
    // come out as the 1 first, then the two 2s in their original order.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto &a, const auto &b) { return a->Position < b->Position; });
    return messages;
}

void FollowUpList::SetEmailAccountForAllItems(int accountId)
{
    for (const auto &message : mCol) {
        message->EmailAccount = accountId;
        message->SaveToAccess();
    }
    for (const auto &mailing : mMailings) {
        mailing->EmailAccount = accountId;
        mailing->SaveToAccess();
    }
    // When the campaign reads mail through MAPI, both the removal and the subscription account
    // become 0; otherwise they become the given account. The folders change only for the Outlook
    // or Eudora inbox case, and the Outlook case wins when both apply.
    const int inboxAccount = GetReceiveMAPI() ? 0 : accountId;
    EmailAccountForRemovals = inboxAccount;
    EmailAccountForSubscriptions = inboxAccount;
    if (GetUseOutlookInbox()) {
        EmailFolderForRemovals = EmailFolderForSubscriptions = OutlookInboxFolder;
    } else if (GetUseEudora()) {
        EmailFolderForRemovals = EmailFolderForSubscriptions = EudoraInboxFolder;
    }
}

QMap<QString, QString> FollowUpList::RetrieveDefaultValues() const
{
    QMap<QString, QString> defaults;
    const QStringList pieces = DefaultValues.split(kDefaultValueEnd);
    // Pieces pair with columns by position and the loop stops at the shorter list. Example:
    // columns Name, Email, Name with text "Bob" U+00D0 U+00D1 U+00D0 "x" U+00D0 gives Name "Bob"
    // and Email empty. The second Name is skipped, because the first occurrence of a column wins.
    for (qsizetype i = 0; i < DatabaseTableList.size() && i < pieces.size(); ++i) {
        const QString &column = DatabaseTableList[i];
        if (defaults.contains(column))
            continue;
        const QString &piece = pieces[i];
        defaults.insert(column, piece == QString(kEmptyDefaultValue) ? QString() : piece.trimmed());
    }
    return defaults;
}
