#pragma once

#include "config/FollowUpList.h"
#include "config/KSTEmailAccount.h"

#include <QStringList>

#include <memory>

class ConfigRowReader;

// An account from a row of "EmailAccounts".
std::shared_ptr<KSTEmailAccount> EmailAccountFromRow(const ConfigRowReader &row);
// Of the mail-program accounts (Outlook, Mapi, Eudora) only the first of each type
// joins the loaded accounts; typesSeen collects them.
bool JoinsLoadedAccounts(const KSTEmailAccount &account, QStringList &typesSeen);

// The first accounts of a configuration, from the older global settings: the mail
// programs, then a delivery-service login or an SMTP/POP account; then every campaign
// is given its account.
void InitEmailAccounts(CampaignCollection &campaigns);
