/*
 * Turns account-manager actions into changes of AllEmailAccounts and of the stored rows. Listing
 * filters and labels the accounts. Adding and removing keep the collection, keyed by
 * AccountKey(ID), in step with the database. Setting a default rewrites the other accounts and,
 * per chosen use, every campaign and its follow-up messages. Each change is stored through the
 * SaveToAccess or DeleteFromAccess of the account, campaign or message it touches.
 */
#include "config/AccountManager.h"

QList<AccountListEntry> AccountListEntries(bool outlookAvailable, bool eudoraAvailable)
{
    QList<AccountListEntry> entries;
    for (const auto &account : AllEmailAccounts()) {
        // Outlook and Eudora accounts are skipped when that program is unavailable; accounts of
        // any other type are always listed.
        if ((account->AccountType == kAccountTypeOutlook && !outlookAvailable)
            || (account->AccountType == kAccountTypeEudora && !eudoraAvailable))
            continue;
        // Example: a default account named Sales is listed as "Sales (Default)" under AccountKey
        // of its ID, with its type caption beside it.
        entries.append({AccountKey(account->ID),
                        account->AccountName + (account->IsDefaultAccount ? QStringLiteral(" (Default)") : QString()),
                        AccountTypeCaption(account->AccountType)});
    }
    return entries;
}

bool CanRemoveAccount(const KSTEmailAccount &account)
{
    return account.AccountType == kAccountTypePop || account.AccountType == kAccountTypeSkyvern;
}

QString RemoveAccountQuestion(const KSTEmailAccount &account)
{
    return QStringLiteral("Do you really want to delete the selected account '") + account.AccountName + QStringLiteral("'?");
}

void RemoveAccount(const std::shared_ptr<KSTEmailAccount> &account)
{
    // The row is deleted first, while account->ID still names it; the account then leaves the
    // collection under the same key.
    account->DeleteFromAccess();
    AllEmailAccounts().Remove(AccountKey(account->ID));
}

bool AddAccount(const std::shared_ptr<KSTEmailAccount> &account)
{
    // A blank or whitespace-only name falls back to the e-mail address, so no account is listed
    // without a name.
    if (account->AccountName.trimmed().isEmpty())
        account->AccountName = account->EmailAddress;
    // Only a saved account joins the collection, and its key is built after the save from the ID
    // it then holds; on failure nothing is added.
    if (!account->SaveToAccess())
        return false;
    AllEmailAccounts().Add(account, AccountKey(account->ID));
    return true;
}

// Only the fields listed here are taken from the edited copy; every other member of account keeps
// its value.
void CopyEditedAccountFields(const KSTEmailAccount &edited, KSTEmailAccount &account)
{
    account.AccountName = edited.AccountName;
    account.AccountType = edited.AccountType;
    account.EmailAddress = edited.EmailAddress;
    account.ID = edited.ID;
    account.IsDefaultAccount = edited.IsDefaultAccount;
    account.Password = edited.Password;
    account.POPPassword = edited.POPPassword;
    account.POPServer = edited.POPServer;
    account.POPUser = edited.POPUser;
    account.POPVerify = edited.POPVerify;
    account.Port = edited.Port;
    account.PortPOP = edited.PortPOP;
    account.ReplyAddress = edited.ReplyAddress;
    account.RequireSMTPAuthentication = edited.RequireSMTPAuthentication;
    account.SMTPServer = edited.SMTPServer;
    account.Timeout = edited.Timeout;
    account.UseBatchLimit = edited.UseBatchLimit;
    account.UseDirectDelivery = edited.UseDirectDelivery;
    account.UsePOPAuthenticationForSMTP = edited.UsePOPAuthenticationForSMTP;
    account.User = edited.User;
    account.VerifyPop = edited.VerifyPop;
    account.DeleteMessages = edited.DeleteMessages;
    account.MailProtocol = edited.MailProtocol;
    account.MailSecurity = edited.MailSecurity;
    account.MailCAFile = edited.MailCAFile;
    account.MailFolder = edited.MailFolder;
}

QString SetDefaultAccountText(const KSTEmailAccount &account)
{
    return account.AccountName
        + QStringLiteral(" will be the default email account for all future mailings and new follow-up auto "
                         "responses that you create.");
}

bool CanReceiveMail(const KSTEmailAccount &account)
{
    return account.AccountType != kAccountTypeSkyvern;
}

void SetAsDefaultAccount(const std::shared_ptr<KSTEmailAccount> &account, DefaultAccountUses uses,
                         CampaignCollection &campaigns)
{
    // Every other account that is marked default is cleared and saved first, so at most one
    // account is left marked as default.
    for (const auto &other : AllEmailAccounts()) {
        if (other != account && other->IsDefaultAccount) {
            other->IsDefaultAccount = false;
            other->SaveToAccess();
        }
    }
    account->IsDefaultAccount = true;
    account->SaveToAccess();
    // uses is a copy, so this changes only this call. A login that cannot receive mail is never
    // made the account for subscriptions or removals, even when asked.
    if (!CanReceiveMail(*account))
        uses.subscriptions = uses.removals = false;
    for (const auto &campaign : campaigns) {
        if (uses.followUps) {
            // With followUps, every follow-up message of every campaign is moved to this account
            // and saved one by one.
            for (const auto &message : campaign->mCol) {
                message->EmailAccount = account->ID;
                message->SaveToAccess();
            }
        }
        if (uses.subscriptions)
            campaign->EmailAccountForSubscriptions = account->ID;
        if (uses.removals)
            campaign->EmailAccountForRemovals = account->ID;
        // The campaign row is saved only when one of its own account fields changed; the messages
        // were saved on their own above.
        if (uses.subscriptions || uses.removals)
            campaign->SaveToAccess();
    }
}
