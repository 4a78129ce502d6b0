#pragma once

#include "config/KSTEmailAccount.h"

#include <QList>
#include <QString>

#include <optional>

// The mail programs whose accounts can be taken over into an account of ours.
enum class MailClientList { Thunderbird, Evolution };

// One account of a mail program, as far as it could be read. A value the program does
// not hold is missing rather than a placeholder, so taking the account over leaves that
// field of ours as it was. Passwords are never read.
struct MailClientAccount {
    MailClientList list = MailClientList::Thunderbird;
    QString id;                              // the program's own key of the account
    QString name;                            // as the program shows it
    QString address;                         // never empty: accounts without one are not listed
    std::optional<QString> displayName;
    std::optional<QString> smtpServer, smtpUser;
    std::optional<int> smtpPort;
    std::optional<QString> incomingServer, incomingUser;
    std::optional<int> incomingPort;
    std::optional<QString> incomingProtocol; // kMailProtocolPop3 or kMailProtocolImap
    std::optional<QString> incomingSecurity; // kMailSecurityTls, kMailSecurityStartTls, kMailSecurityNone
};

// The accounts of a mail program of the user whose home folder is given, in the order
// the program keeps them. Thunderbird: the default profile's prefs.js, the profiles.ini
// found in ~/.thunderbird, then the Flatpak and the snap folders. Evolution: the mail
// account sources of ~/.config/evolution/sources with their identity and transport.
QList<MailClientAccount> ReadMailClientAccounts(MailClientList list, const QString &home);

// The account with the chosen one's settings taken over: address and reply address,
// SMTP server and user (the incoming user where no SMTP user is kept), and with
// withIncoming the incoming server and user as well. The passwords of what was taken
// over are emptied; what the mail program does not hold stays as it was.
KSTEmailAccount TakeOverMailClientAccount(const KSTEmailAccount &account, const MailClientAccount &from, bool withIncoming);
