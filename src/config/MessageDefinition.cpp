/*
 * Tells whether a message's sending account, when one is set, is the delivery-service type.
 */
#include "config/MessageDefinition.h"

#include "config/EmailAccounts.h"

bool MessageDefinition::UsesSkyvern() const
{
    return EmailAccount != 0 && GetAccountById(EmailAccount)->AccountType == kAccountTypeSkyvern;
}
