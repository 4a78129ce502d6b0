/*
 * Processes a batch of incoming mail against the mailing-list campaigns. Bounces update the
 * failure records, and any other message may remove, confirm or subscribe an address.
 * ProcessMessages first classifies each message and gathers the changes in a ListMaintenance. It
 * then applies them all at once with Apply, records hard bounces in the invalid-address log, and
 * finally passes newly added double opt-in subscribers to verification. Soft bounces are counted
 * in a SoftBounceLog and are handled as hard once an address reaches the threshold. Errors from
 * every step are collected, logged and shown together, and any one of them makes the call return
 * false.
 */
#include "inbox/ClassifyingInboxHandler.h"

#include "config/EmailAccounts.h"
#include "config/KSTEmailAccount.h"
#include "core/AddressParts.h"
#include "core/Logs.h"
#include "core/Prompts.h"
#include "core/Settings.h"
#include "inbox/BounceReport.h"
#include "inbox/FormHandler.h"
#include "inbox/ListMaintenance.h"
#include "inbox/OptInVerifier.h"
#include "inbox/SoftBounceLog.h"
#include "lists/AddressRules.h"
#include "lists/InvalidAddressLog.h"

#include <QFileInfo>

namespace {

const QString kCheckInbox = QStringLiteral("Check Inbox ");

// A missing setting defaults to "1", so each such option is on unless it is set otherwise.
bool settingIsOne(const QString &section, const QString &key)
{
    return GetSetting(kProductName, section, key, QStringLiteral("1")).trimmed() == QLatin1String("1");
}

// Collects the sender and reply address of each configured account, lower-cased and without
// duplicates. Callers compare lower-cased addresses against this list.
QStringList ownAddresses()
{
    QStringList own;
    for (const auto &account : AllEmailAccounts()) {
        if (!account)
            continue;
        for (const QString &text : {account->EmailAddress, account->ReplyAddress}) {
            const QString address = GetAddressPart(text).trimmed().toLower();
            if (!address.isEmpty() && !own.contains(address))
                own.append(address);
        }
    }
    return own;
}

// A hard bounce waiting to be recorded: the address, and the text that ClassifyBounce later reads
// the reason from.
struct Bounce {
    QString address;
    QString diagnostic;
};

} // namespace

ClassifyingInboxHandler::ClassifyingInboxHandler(CampaignCollection &campaigns)
    : m_campaigns(campaigns), m_classifier(campaigns, BadmailWords())
{
    // The verifier campaigns are rebuilt once, when the handler is created, before any batch is
    // processed.
    OptInVerifier(m_campaigns).RebuildVerifierCampaigns();
}

void ClassifyingInboxHandler::say(const QString &text) const
{
    if (print)
        print(text);
}

MessageRelevance ClassifyingInboxHandler::IsRelevantMessage(const NelMessage &message, int mode)
{
    return m_classifier.Classify(message, mode);
}

bool ClassifyingInboxHandler::IsMyEmailAddress(const QString &address) const
{
    const QString wanted = GetAddressPart(address).trimmed().toLower();
    // The own-address list is rebuilt on every call, and an empty address never counts as own.
    return !wanted.isEmpty() && ownAddresses().contains(wanted);
}

bool ClassifyingInboxHandler::CheckAccountToSubscribe(const FollowUpList &campaign, int accountId, const QString &folder)
{
    const auto account = GetAccountById(campaign.EmailAccountForSubscriptions);
    // For Outlook and Eudora accounts the folder the message came from decides, compared without
    // surrounding blanks. For Skyvern the folder must equal the account's user name. For every
    // other type the message's account ID must match.
    if (account->AccountType == kAccountTypeOutlook || account->AccountType == kAccountTypeEudora)
        return folder.trimmed() == campaign.EmailFolderForSubscriptions.trimmed();
    if (account->AccountType == kAccountTypeSkyvern)
        return folder == account->User;
    return account->ID == accountId;
}

bool ClassifyingInboxHandler::CheckAccountToUnsubscribe(const FollowUpList &campaign, int accountId, const QString &folder)
{
    // An account ID of 0 means the campaign takes no removals by mail.
    if (campaign.EmailAccountForRemovals == 0)
        return false;
    const auto account = GetAccountById(campaign.EmailAccountForRemovals);
    if (account->AccountType == kAccountTypeOutlook || account->AccountType == kAccountTypeEudora)
        return folder.trimmed() == campaign.EmailFolderForRemovals.trimmed();
    if (account->AccountType == kAccountTypeSkyvern)
        return folder == account->User;
    return account->ID == accountId;
}

bool ClassifyingInboxHandler::askSubscribe(const FollowUpList &campaign, const QString &address) const
{
    // With the question turned off, every subscriber is accepted without asking.
    if (!settingIsOne(QStringLiteral("Main"), QStringLiteral("AskSubscribers")))
        return true;
    // The campaign was set up to take subscribers: an unattended run takes them.
    return Prompts().ask({QStringLiteral("Do you want to add '") + address + QStringLiteral("' to your mailing list '")
                              + campaign.ListName + QStringLiteral("'?"),
                          PromptIcon::Question, PromptButtons::YesNo, kProgramTitle, PromptAnswer::Yes})
        != PromptAnswer::No;
}

FormRecord ClassifyingInboxHandler::formRecordOf(FollowUpList &campaign, const NelMessage &message,
                                                 const QString &serviceSubscriber) const
{
    FormHandler handler;
    handler.Message = message;
    handler.Campaign = &campaign;
    handler.now = now;
    if (campaign.FormHandler.isActivated) {
        handler.FormHandlerDef = campaign.FormHandler;
    } else {
        // The service writes one "Name: value" line per field: each field whose name is a
        // column of the list (blanks left out, any case) fills that column.
        handler.FormHandlerDef.Delimiter = QStringLiteral(":");
        // Example: a text line "First Name: Joe" yields an item whose target column is
        // "FirstName".
        for (FormHandlerItem item : ItemsForSample(message.MsgText, QStringLiteral(":"), {})) {
            item.TargetField = item.LookFor;
            item.TargetField.remove(QLatin1Char(' '));
            handler.Items.append(item);
        }
    }
    handler.searchData();
    FormRecord record = handler.Record();
    // A service item whose fields name no usable address subscribes the address its text names.
    if (!serviceSubscriber.isEmpty() && record.address.isEmpty()) {
        record.address = serviceSubscriber;
        record.values.insert(campaign.FollowUpAddress.trimmed(), serviceSubscriber);
    }
    return record;
}

bool ClassifyingInboxHandler::ProcessMessages(const QList<NelMessage> &batch)
{
    if (m_canceled)
        return false;
    // A refused review sets m_canceled, so every later call returns false without reading its
    // batch.
    if (review && settingIsOne(QStringLiteral("Main"), QStringLiteral("ReviewIncomingMails")) && !review(batch, m_campaigns)) {
        say(kCheckInbox + QStringLiteral("Processing canceled."));
        m_canceled = true;
        return false;
    }
    const QStringList own = ownAddresses();
    std::vector<std::shared_ptr<FollowUpList>> campaigns;
    // Opt-in verifier lists and lists whose table cannot be reached are never matched against
    // messages.
    for (const auto &campaign : m_campaigns) {
        if (campaign && campaign->Package != kPackageOptInVerifier && ListTable::IsReachable(*campaign))
            campaigns.push_back(campaign);
    }

    ListMaintenance maintenance;
    // List dates come from the handler's own now(), not directly from the system clock.
    maintenance.today = [this] { return now().date(); };
    // When AskRemovers is off, askRemove stays unset.
    if (settingIsOne(QStringLiteral("Main"), QStringLiteral("AskRemovers"))) {
        maintenance.askRemove = [](const FollowUpList &campaign, const QString &address) {
            // A removal request is honoured unless the user refuses it.
            return Prompts().ask({address + QStringLiteral(" wants to be removed from mailing list '") + campaign.ListName
                                      + QStringLiteral("' Shall I delete this address from the mailing list?"),
                                  PromptIcon::Question, PromptButtons::YesNo, kProgramTitle, PromptAnswer::Yes})
                != PromptAnswer::No;
        };
    }
    OptInVerifier verifier(m_campaigns);
    QList<Bounce> hardBounces;
    QStringList softBounces;
    QList<QPair<std::shared_ptr<FollowUpList>, QString>> subscribers;
    QStringList errors;
    SoftBounceLog softLog;
    QString error;

    for (const NelMessage &message : batch) {
        const QString subject = message.MsgSubject.trimmed();
        const QString text = message.MsgText.trimmed();
        const QString toText = message.MsgTo.trimmed();
        QString address = CleanSenderAddress(message.MsgOrigAddress, message.MsgOrigName);
        // What the service collected from its forms comes from the program's own address;
        // the subscriber is the first other address in the form's text, and without one
        // the item subscribes nobody.
        QString name = message.MsgOrigName.trimmed();
        const bool fromService = own.contains(address.toLower());
        if (fromService) {
            address.clear();
            name.clear();
            for (const QString &candidate : ExtractEmailAddresses(message.MsgText)) {
                if (IsPlausibleAddress(candidate) && !own.contains(candidate.toLower())) {
                    address = candidate;
                    break;
                }
            }
        }
        const int accountId = message.OrigAccount.toInt();
        const QString folder = message.OrigFolder;

        // A bounce is only counted as a failure and is never also read as a removal or a
        // subscription.
        if (m_classifier.IsBounce(message)) {
            for (const FailedRecipient &failure : FailedRecipientsOf(message, own)) {
                if (failure.severity == BounceSeverity::Hard) {
                    // The remote server's words are kept for ClassifyBounce, or the status code
                    // when the report gave no words.
                    hardBounces.append({failure.address, failure.diagnostic.isEmpty() ? failure.status : failure.diagnostic});
                    continue;
                }
                if (!softLog.Open(&error)) {
                    errors.append(error);
                    continue;
                }
                // A negative count means the log could not be read. At or above the threshold, the
                // temporary failure is handled as hard.
                const int count = softLog.Count(failure.address, now(), &error);
                if (count < 0)
                    errors.append(error);
                else if (count >= SoftBounceLog::kThreshold)
                    hardBounces.append({failure.address, QStringLiteral("Repeated temporary failure: ") + failure.diagnostic});
                else
                    softBounces.append(failure.address);
            }
            continue;
        }
        // Messages with no usable sender are skipped, including service forms that name no other
        // address.
        if (!IsPlausibleAddress(address))
            continue;
        for (const auto &campaign : campaigns) {
            // For each campaign the checks run in this order, and the first one that applies ends
            // that campaign's turn: removal, then confirmation for double opt-in lists, then
            // subscription.
            if (IsRemovalFor(*campaign, subject, text, toText)) {
                if (CheckAccountToUnsubscribe(*campaign, accountId, folder))
                    maintenance.AddRemoval(*campaign, address);
                continue;
            }
            if (campaign->UseDoubleOptIn && IsConfirmationFor(*campaign, subject)) {
                const QString confirmed = verifier.ConfirmedAddress(*campaign, address, subject, text);
                if (!confirmed.isEmpty())
                    maintenance.AddConfirmation(*campaign, confirmed);
                continue;
            }
            if (!IsSubscriptionFor(*campaign, subject, text, toText) || !CheckAccountToSubscribe(*campaign, accountId, folder))
                continue;
            // A form receipt, or a form the service collected, brings its fields along.
            const bool viaForm = campaign->FormHandler.isActivated || fromService;
            const FormRecord form = viaForm ? formRecordOf(*campaign, message, fromService ? address : QString()) : FormRecord();
            const QString subscriber = viaForm ? form.address : address;
            if (subscriber.isEmpty())
                continue;
            if (!IsSubscribableAddress(subscriber))
                continue;
            // A refused subscription stops this message from being offered to the remaining
            // campaigns.
            if (!askSubscribe(*campaign, subscriber))
                break;
            say(kCheckInbox + QStringLiteral("Adding recipient to ") + campaign->ListName);
            if (GetSetting(kProductName, QStringLiteral("Settings"), QStringLiteral("Log"), QStringLiteral("0")) == QLatin1String("1"))
                WriteApplicationLog(QStringLiteral("Database ") + campaign->DatabaseFile + QStringLiteral(" opened."));
            if (viaForm) {
                // Without an activated form handler, the duplicate mode is 1 when the list allows
                // duplicates and 0 otherwise.
                const int mode = campaign->FormHandler.isActivated ? campaign->HandleDuplicateMode : (campaign->AllowDuplicates ? 1 : 0);
                maintenance.AddFormRecord(*campaign, subscriber, form.values, mode);
            } else {
                maintenance.AddSubscriber(*campaign, subscriber, name);
            }
            subscribers.append({campaign, subscriber});
        }
    }

    // Bounces concern every campaign: a failed address is kept from all of them.
    QSet<QString> bounced;
    // Each hard-bounced address is applied only once, compared without regard to case. It goes to
    // every campaign, including unreachable ones, but not to the verifier lists.
    for (const Bounce &bounce : hardBounces) {
        if (bounced.contains(bounce.address.toLower()))
            continue;
        bounced.insert(bounce.address.toLower());
        for (const auto &campaign : m_campaigns) {
            if (campaign && campaign->Package != kPackageOptInVerifier)
                maintenance.AddBounce(*campaign, bounce.address);
        }
    }
    if (!batch.isEmpty())
        say(kCheckInbox + QStringLiteral(" - walking through returned messages/removal requests..."));
    // The result starts from what Apply returns; each later failure can only turn it to false.
    bool stored = maintenance.Apply(&errors);

    if (!hardBounces.isEmpty()) {
        InvalidAddressLog log;
        if (!log.Open(true, &error)) {
            errors.append(error);
            stored = false;
        } else {
            // Entries are recorded between BeginBatch and CommitBatch, and a failed commit counts
            // as a storage error.
            log.BeginBatch();
            QSet<QString> recorded;
            for (const Bounce &bounce : hardBounces) {
                if (recorded.contains(bounce.address.toLower()))
                    continue;
                recorded.insert(bounce.address.toLower());
                // A repeated soft failure still carries a 4xx code. It is replaced by code 554
                // with its own description, so every entry recorded here has a code of 500 or
                // more.
                BounceClass reason = ClassifyBounce(bounce.diagnostic);
                // Only repeated temporary failures come here with a temporary code.
                if (reason.code < 500)
                    reason = {QStringLiteral("Repeated temporary failure"), 554};
                if (!log.Record(bounce.address, reason, &error)) {
                    errors.append(error);
                    stored = false;
                }
                // Only an address that has soft bounces on record costs a write.
                if (QFileInfo::exists(SoftBounceLog::Path()) && softLog.Open(&error) && softLog.CountOf(bounce.address) > 0)
                    softLog.Forget(bounce.address, &error);
            }
            if (!log.CommitBatch(&error)) {
                errors.append(error);
                stored = false;
            }
        }
    }
    // Only subscriptions that the maintenance reports as Added, on a double opt-in list, get a
    // verification entry.
    for (const auto &[campaign, address] : subscribers) {
        if (campaign->UseDoubleOptIn && maintenance.OutcomeOf(*campaign, address) == ListMaintenance::Subscribe::Added
            && !verifier.AddToVerificationRecipients(address, *campaign))
            stored = false;
    }
    // Errors are logged one by one and then shown together in a single message.
    if (!errors.isEmpty()) {
        for (const QString &text : errors)
            WriteApplicationLog(QStringLiteral("Inbox: ") + text);
        ShowMessage(QStringLiteral("Error in frmCheckInbox.ProcessIncomingMessages: ") + errors.join(QLatin1Char('\n')));
        stored = false;
    }
    return stored;
}
