#pragma once

#include "config/KSTEmailAccount.h"
#include "config/KeyedCollection.h"

using EmailAccountCollection = KeyedCollection<KSTEmailAccount>;

// Every e-mail account of the program, each under "Acc" + its ID.
EmailAccountCollection &AllEmailAccounts();

QString AccountKey(int id);
// The account with that ID, or a new, empty one (whose type is empty).
std::shared_ptr<KSTEmailAccount> GetAccountById(int id);
// ID of the first account whose name equals the name, ignoring case; 0 if none.
int FindAccountIdByName(const QString &name);
// ID of the first account marked default; 0 if none.
int GetDefaultAccountId();
