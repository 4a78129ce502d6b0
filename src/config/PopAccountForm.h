#pragma once

#include "config/KSTEmailAccount.h"

// The fields of the POP3 account dialog and the rules of its OK button.
struct PopAccountForm {
    enum class Field { None, Address, PopServer };

    QString name;
    QString address;
    QString popServer;
    QString user;
    QString password;
    bool leaveMessagesOnServer = false;

    static PopAccountForm FromAccount(const KSTEmailAccount &account);
    // The first field OK refuses, and the text shown for it.
    Field MissingField() const;
    static QString MissingFieldMessage(Field field);
    // Writes the fields into the account as a POP3 mailbox.
    void ApplyTo(KSTEmailAccount &account) const;
};
