/*
 * Keeps the program's single collection of e-mail accounts, created on first use, and finds
 * accounts in it by ID, by name ignoring case, or by the default flag.
 */
#include "config/EmailAccounts.h"

EmailAccountCollection &AllEmailAccounts()
{
    static EmailAccountCollection accounts;
    return accounts;
}

QString AccountKey(int id)
{
    return QStringLiteral("Acc") + QString::number(id);
}

std::shared_ptr<KSTEmailAccount> GetAccountById(int id)
{
    // The keyed lookup runs first; the scan below also finds an account that was added under some
    // other key.
    if (auto account = AllEmailAccounts().item(AccountKey(id)))
        return account;
    for (const auto &account : AllEmailAccounts())
        if (account->ID == id)
            return account;
    return std::make_shared<KSTEmailAccount>();
}

int FindAccountIdByName(const QString &name)
{
    const QString wanted = name.toLower();
    for (const auto &account : AllEmailAccounts())
        if (account->AccountName.toLower() == wanted)
            return account->ID;
    return 0;
}

int GetDefaultAccountId()
{
    for (const auto &account : AllEmailAccounts())
        if (account->IsDefaultAccount)
            return account->ID;
    return 0;
}
