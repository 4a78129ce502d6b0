#pragma once

#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"

#include <QList>

// What the account manager window shows and does, without the window.

struct AccountListEntry {
    QString key;        // "Acc" + ID
    QString name;       // followed by " (Default)" for the default account
    QString type;       // as shown ("POP3" for "SMTP/POP")
};

// Accounts of mail programs that are not available here are left out.
QList<AccountListEntry> AccountListEntries(bool outlookAvailable, bool eudoraAvailable);

// Only POP3 mailboxes and delivery-service logins can be removed.
bool CanRemoveAccount(const KSTEmailAccount &account);
QString RemoveAccountQuestion(const KSTEmailAccount &account);
// Deletes the account's row and takes it out of AllEmailAccounts.
void RemoveAccount(const std::shared_ptr<KSTEmailAccount> &account);

// Saves a new account (named after its address when unnamed) and adds it to
// AllEmailAccounts.
bool AddAccount(const std::shared_ptr<KSTEmailAccount> &account);

// Copies back what an account's settings dialog may change, from the copy it worked on.
void CopyEditedAccountFields(const KSTEmailAccount &edited, KSTEmailAccount &account);

struct DefaultAccountUses {
    bool followUps = false;       // deliver existing follow-up messages with it
    bool subscriptions = false;   // receive subscribe requests with it
    bool removals = false;        // receive removal requests and undeliverable mail with it
};

QString SetDefaultAccountText(const KSTEmailAccount &account);
// A delivery-service login receives no mail.
bool CanReceiveMail(const KSTEmailAccount &account);
// Makes the account the only default one and, per chosen use, every campaign's account.
void SetAsDefaultAccount(const std::shared_ptr<KSTEmailAccount> &account, DefaultAccountUses uses,
                         CampaignCollection &campaigns);
