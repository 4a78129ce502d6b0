#pragma once

#include <QString>

// Account types, as stored.
inline const QString kAccountTypePop = QStringLiteral("SMTP/POP");
inline const QString kAccountTypeSkyvern = QStringLiteral("Skyvern");
inline const QString kAccountTypeOutlook = QStringLiteral("Outlook");
inline const QString kAccountTypeMapi = QStringLiteral("Mapi");
inline const QString kAccountTypeEudora = QStringLiteral("Eudora");

// Incoming mail protocols and security, as stored.
inline const QString kMailProtocolPop3 = QStringLiteral("POP3");
inline const QString kMailProtocolImap = QStringLiteral("IMAP");
inline const QString kMailSecurityTls = QStringLiteral("TLS");
inline const QString kMailSecurityStartTls = QStringLiteral("STARTTLS");
inline const QString kMailSecurityNone = QStringLiteral("None");

// How the type is shown in lists ("SMTP/POP" shows as "POP3").
QString AccountTypeCaption(const QString &accountType);

// How the program sends or receives mail: a delivery-service login, a POP3 mailbox,
// or a mail program on this computer.
class KSTEmailAccount
{
public:
    QString AccountName;
    QString AccountType;
    QString EmailAddress;          // "Name <address>" when a name is known
    QString SMTPServer;
    QString POPServer, POPUser, POPPassword;
    bool POPVerify = false;        // not stored
    QString User, Password;        // sending login; for the delivery service its login
    bool IsDefaultAccount = false;
    int Port = 0;
    QString ReplyAddress;
    QString encoding;
    int MaxEmailsPerHour = 0;
    int MaxEmailsPerDay = 0;
    int DeliveryThreads = 0;
    bool UseDirectDelivery = false;
    bool VerifyPop = false;
    int ID = 0;
    int PortPOP = 0;
    int Timeout = 0;
    QString dnsServer;
    bool RequireSMTPAuthentication = false;
    int BatchLimitWait = 0;
    bool UseBatchLimit = false;
    bool UseSpeedLimit = false;
    bool UsePOPAuthenticationForSMTP = false;  // not stored
    int BatchLimitSize = 0;
    bool DeleteMessages = false;
    QString ServerToUse;
    // How the incoming mailbox is read: "POP3" (empty means POP3) or "IMAP"; "TLS",
    // "STARTTLS" (empty means STARTTLS) or "None" for plain text; a CA bundle, empty
    // meaning the system's store; the IMAP folder, empty meaning INBOX.
    QString MailProtocol;
    QString MailSecurity;
    QString MailCAFile;
    QString MailFolder;

    // Fills the defaults of fields that are 0 or empty.
    void InitValues();
    // The display name an account without one gets: its address and the type suffix.
    QString DefaultAccountName() const;

    bool SaveToAccess();
    bool DeleteFromAccess();
};

// The name server used for direct delivery when none is set: the first one of the
// system's resolver configuration, else a public root name server.
QString SystemDnsServer(const QString &resolvConfPath = QStringLiteral("/etc/resolv.conf"));
