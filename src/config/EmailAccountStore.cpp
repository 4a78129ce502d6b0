// Saving, deleting and loading e-mail accounts, and the first accounts of a new
// configuration.
#include "config/EmailAccountStore.h"

#include "config/ConfigRow.h"
#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"

#include "core/DefaultSenderIdentity.h"
#include "core/MailPrograms.h"
#include "core/Prompts.h"
#include "core/Secrets.h"
#include "core/Settings.h"

#include <QCoreApplication>

namespace {

// SaveToAccess writes to this table, and DeleteFromAccess removes rows from it.
const QString kAccountTable = QStringLiteral("EmailAccounts");
// InitEmailAccounts creates the mail-program accounts under these names. accountForOlderSettings
// finds them again only by name, ignoring case.
const QString kOutlookAccountName = QStringLiteral("Microsoft Outlook 1998/2000/XP/2003");
const QString kMapiAccountName = QStringLiteral("Default Email Client");
const QString kEudoraAccountName = QStringLiteral("Eudora Email Client");

// Reads a key from a section of the product's settings, passing defaultValue on to GetSetting as
// the fallback.
QString global(const char *section, const char *key, const QString &defaultValue = QString())
{
    return GetSetting(kProductName, QString::fromLatin1(section), QString::fromLatin1(key), defaultValue);
}

// Only name, type and default flag are set here. Ports, timeout and limits get their defaults when
// SaveToAccess calls InitValues.
std::shared_ptr<KSTEmailAccount> mailProgramAccount(const QString &name, const QString &type, bool isDefault)
{
    auto account = std::make_shared<KSTEmailAccount>();
    account->AccountName = name;
    account->AccountType = type;
    account->IsDefaultAccount = isDefault;
    return account;
}

// The save must come first, because the account is keyed in AllEmailAccounts by "Acc" + the ID the
// save leaves in account->ID.
void saveAndAdd(const std::shared_ptr<KSTEmailAccount> &account)
{
    account->SaveToAccess();
    AllEmailAccounts().Add(account, AccountKey(account->ID));
}

// The account a campaign's older per-campaign sending settings stand for, created the
// first time it is needed.
int accountForOlderSettings(FollowUpList &campaign)
{
    if (campaign.usesmtp) {
        if (const int id = FindAccountIdByName(campaign.SmtpEmailAddress))
            return id;
        auto account = std::make_shared<KSTEmailAccount>();
        account->AccountType = kAccountTypePop;
        account->EmailAddress = campaign.SmtpEmailAddress;
        account->AccountName = campaign.SmtpEmailAddress;
        account->User = campaign.SmtpUser;
        account->Password = campaign.SmtpPwd;
        account->ReplyAddress = campaign.SmtpReplyAddress;
        account->SMTPServer = campaign.SMTPServer;
        account->UseDirectDelivery = campaign.UseDirectDelivery;
        account->encoding = campaign.SmtpEncoding;
        account->POPServer = campaign.pop3Server;
        account->POPUser = campaign.pop3User;
        account->POPPassword = campaign.pop3Pwd;
        account->VerifyPop = campaign.VerifyPop;
        // The campaign's POP3Timeout is not carried over; the new account always gets 30.
        account->Timeout = 30;
        saveAndAdd(account);
        // saveAndAdd has set ID through SaveToAccess, so this is the new row's ID.
        return account->ID;
    }
    if (campaign.useSkyvern) {
        // This is the same name DefaultAccountName and InitEmailAccounts give such accounts, so a
        // second campaign with the same login reuses the first one's account.
        const QString name = campaign.SkyvernEmail + QStringLiteral(" (Skyvern)");
        if (const int id = FindAccountIdByName(name))
            return id;
        auto account = std::make_shared<KSTEmailAccount>();
        account->AccountType = kAccountTypeSkyvern;
        account->EmailAddress = campaign.SkyvernEmail;
        account->User = campaign.SkyvernUser;
        account->Password = campaign.SkyvernPwd;
        account->AccountName = name;
        saveAndAdd(account);
        return account->ID;
    }
    // Campaigns that sent through the system's mail client or Eudora get the accounts
    // made for those programs.
    if (campaign.GetUseMAPI())
        return FindAccountIdByName(kMapiAccountName);
    // The checks run in the order MAPI, Outlook, Eudora, so a campaign with several switches set
    // gets the first match. Each lookup gives 0 when no account of that name exists.
    if (campaign.GetSendOutlook())
        return FindAccountIdByName(kOutlookAccountName);
    if (campaign.GetSendEudora())
        return FindAccountIdByName(kEudoraAccountName);
    // A result of 0 means no account; InitEmailAccounts then leaves the campaign's items
    // unchanged.
    return 0;
}

} // namespace

// InitValues runs first so that zero ports and limits are replaced before writing. An empty name
// becomes DefaultAccountName, for example "x@y (SMTP)" for a POP account.
bool KSTEmailAccount::SaveToAccess()
{
    InitValues();
    if (AccountName.isEmpty())
        AccountName = DefaultAccountName();
    // ID is copied into a local for SaveConfigRow, and the value the local holds after the call
    // becomes ID.
    qint32 id = ID;
    const DbStatus status = SaveConfigRow(kAccountTable, id, [this](Recordset &row) {
        // Column names must match those EmailAccountFromRow reads. Both passwords pass through
        // ProtectSecret, and RequireSMTPAuthentication is written as the text "True" or "False".
        return ConfigRowWriter(row)
            (QStringLiteral("AccountName"), AccountName)(QStringLiteral("AccountType"), AccountType)
            (QStringLiteral("pop3User"), POPUser)(QStringLiteral("pop3Pwd"), ProtectSecret(POPPassword))
            (QStringLiteral("pop3Server"), POPServer)(QStringLiteral("SmtpEncoding"), encoding)
            (QStringLiteral("EmailAddress"), EmailAddress)(QStringLiteral("ReplyAddress"), ReplyAddress)
            (QStringLiteral("SMTPServer"), SMTPServer)(QStringLiteral("User"), User)
            (QStringLiteral("Pwd"), ProtectSecret(Password))(QStringLiteral("VerifyPop"), VerifyPop)
            (QStringLiteral("defaultAccount"), IsDefaultAccount)(QStringLiteral("Port"), Port)
            (QStringLiteral("PortPOP"), PortPOP)
            (QStringLiteral("RequireSMTPAuthentication"), RequireSMTPAuthentication ? QStringLiteral("True") : QStringLiteral("False"))
            (QStringLiteral("dnsServer"), dnsServer)(QStringLiteral("UseDirectDelivery"), UseDirectDelivery)
            (QStringLiteral("DeliveryThreads"), DeliveryThreads)(QStringLiteral("UseSpeedLimit"), UseSpeedLimit)
            (QStringLiteral("UseBatchLimit"), UseBatchLimit)(QStringLiteral("MaxEmailsPerDay"), MaxEmailsPerDay)
            (QStringLiteral("MaxEmailsPerHour"), MaxEmailsPerHour)(QStringLiteral("BatchLimitSize"), BatchLimitSize)
            (QStringLiteral("BatchLimitWait"), BatchLimitWait)(QStringLiteral("DeleteMessages"), DeleteMessages)
            (QStringLiteral("ServerToUse"), ServerToUse)(QStringLiteral("Timeout"), Timeout)
            (QStringLiteral("MailProtocol"), MailProtocol)(QStringLiteral("MailSecurity"), MailSecurity)
            (QStringLiteral("MailCAFile"), MailCAFile)(QStringLiteral("MailFolder"), MailFolder)
            .status();
    });
    ID = id;
    // A set status carries the error; it is reported and false is returned, so true means the save
    // succeeded.
    if (status)
        ReportError(ErrorInPrefix(QStringLiteral("KSTEmailAccount"), QStringLiteral("SaveToAccess")), *status);
    return !status;
}

bool KSTEmailAccount::DeleteFromAccess()
{
    // An account that was never saved has no row, so there is nothing to delete and this counts as
    // success.
    if (ID == 0)
        return true;
    const DbStatus status = DeleteConfigRows(kAccountTable, QStringLiteral("ID"), ID);
    if (status)
        ReportError(ErrorInPrefix(QStringLiteral("KSTEmailAccount"), QStringLiteral("DeleteFromAccess")), *status);
    return !status;
}

// This reads every column SaveToAccess writes, plus ID. Both password columns pass through
// RevealSecret.
std::shared_ptr<KSTEmailAccount> EmailAccountFromRow(const ConfigRowReader &row)
{
    auto account = std::make_shared<KSTEmailAccount>();
    account->AccountName = row.text(QStringLiteral("AccountName"));
    account->AccountType = row.text(QStringLiteral("AccountType"));
    account->POPUser = row.text(QStringLiteral("pop3User"));
    account->POPPassword = RevealSecret(row.text(QStringLiteral("pop3Pwd")), OlderSecretForm::Plain);
    account->POPServer = row.text(QStringLiteral("pop3Server"));
    account->Timeout = row.number(QStringLiteral("Timeout"));
    account->encoding = row.text(QStringLiteral("SmtpEncoding"));
    account->EmailAddress = row.text(QStringLiteral("EmailAddress"));
    account->ReplyAddress = row.text(QStringLiteral("ReplyAddress"));
    account->SMTPServer = row.text(QStringLiteral("SMTPServer"));
    account->User = row.text(QStringLiteral("User"));
    account->Password = RevealSecret(row.text(QStringLiteral("Pwd")), OlderSecretForm::Plain);
    account->VerifyPop = row.flag(QStringLiteral("VerifyPop"));
    account->ID = row.number(QStringLiteral("ID"));
    account->IsDefaultAccount = row.flag(QStringLiteral("defaultAccount"));
    account->Port = row.number(QStringLiteral("Port"));
    account->PortPOP = row.number(QStringLiteral("PortPOP"));
    account->RequireSMTPAuthentication = row.flag(QStringLiteral("RequireSMTPAuthentication"));
    account->dnsServer = row.text(QStringLiteral("dnsServer"));
    account->UseDirectDelivery = row.flag(QStringLiteral("UseDirectDelivery"));
    account->DeliveryThreads = row.number(QStringLiteral("DeliveryThreads"));
    account->UseSpeedLimit = row.flag(QStringLiteral("UseSpeedLimit"));
    account->UseBatchLimit = row.flag(QStringLiteral("UseBatchLimit"));
    account->MaxEmailsPerDay = row.number(QStringLiteral("MaxEmailsPerDay"));
    account->MaxEmailsPerHour = row.number(QStringLiteral("MaxEmailsPerHour"));
    account->BatchLimitSize = row.number(QStringLiteral("BatchLimitSize"));
    account->BatchLimitWait = row.number(QStringLiteral("BatchLimitWait"));
    account->DeleteMessages = row.flag(QStringLiteral("DeleteMessages"));
    account->ServerToUse = row.text(QStringLiteral("ServerToUse"));
    account->MailProtocol = row.text(QStringLiteral("MailProtocol"));
    account->MailSecurity = row.text(QStringLiteral("MailSecurity"));
    account->MailCAFile = row.text(QStringLiteral("MailCAFile"));
    account->MailFolder = row.text(QStringLiteral("MailFolder"));
    return account;
}

// The caller must pass one list for the whole load. Example with accounts in the order Mapi, POP,
// Mapi: the first Mapi returns true and is recorded, POP returns true, and the second Mapi returns
// false.
bool JoinsLoadedAccounts(const KSTEmailAccount &account, QStringList &mailProgramTypesSeen)
{
    const bool isMailProgram = account.AccountType == kAccountTypeOutlook || account.AccountType == kAccountTypeMapi
        || account.AccountType == kAccountTypeEudora;
    if (!isMailProgram)
        return true;
    if (mailProgramTypesSeen.contains(account.AccountType))
        return false;
    mailProgramTypesSeen.append(account.AccountType);
    return true;
}

void InitEmailAccounts(CampaignCollection &campaigns)
{
    // Clearing first means a second call replaces the accounts rather than adding to them. If the
    // database cannot be initialized, the collection stays empty and no campaign is touched.
    AllEmailAccounts().Clear();
    if (!InitializeConfigDatabase())
        return;
    // Each default flag is true only when its setting reads exactly "True". Mapi and Outlook
    // default to "True" and Eudora to "False", so several accounts may be marked default;
    // GetDefaultAccountId returns the first one found.
    saveAndAdd(mailProgramAccount(kMapiAccountName, kAccountTypeMapi, global("Mapi", "Active", QStringLiteral("True")) == QLatin1String("True")));
    saveAndAdd(mailProgramAccount(kEudoraAccountName, kAccountTypeEudora, global("Eudora", "Active", QStringLiteral("False")) == QLatin1String("True")));
    // Telling the user of an Outlook account is only true where Outlook is.
    if (MailPrograms().outlook)
        Prompts().ask({QStringLiteral("New Outlook Account found and added"), PromptIcon::None, PromptButtons::Ok, QString(), std::nullopt});
    saveAndAdd(mailProgramAccount(kOutlookAccountName, kAccountTypeOutlook, global("Outlook", "Active", QStringLiteral("True")) == QLatin1String("True")));

    // The delivery-service login takes precedence over SMTP: at most one of the two accounts is
    // created, and it is marked default.
    if (global("EmailTidemark", "Active", QStringLiteral("False")) == QLatin1String("True")) {
        auto account = std::make_shared<KSTEmailAccount>();
        account->AccountType = kAccountTypeSkyvern;
        account->EmailAddress = global("EmailTidemark", "Email").trimmed();
        account->User = global("EmailTidemark", "User");
        account->Password = RevealSecret(global("EmailTidemark", "Pwd"));
        account->IsDefaultAccount = true;
        // This is the same name form that accountForOlderSettings looks for.
        account->AccountName = account->EmailAddress + QStringLiteral(" (Skyvern)");
        saveAndAdd(account);
    } else if (global("SMTP", "Active", QStringLiteral("True")) == QLatin1String("True")) {
        auto account = std::make_shared<KSTEmailAccount>();
        account->AccountType = kAccountTypePop;
        account->SMTPServer = global("SMTP", "Server");
        // Without stored addresses, the user's own identity from the mail program.
        const QString identity = DefaultSenderIdentity();
        account->EmailAddress = global("SMTP", "EditSMTPEmailAddress", identity);
        account->ReplyAddress = global("SMTP", "ReplyAddress", identity);
        account->encoding = global("SMTP", "Encoding", QStringLiteral("8bit"));
        account->User = global("SMTP", "UserName");
        account->Password = RevealSecret(global("SMTP", "Pwd"));
        account->POPServer = global("SMTP", "PopServer");
        account->POPUser = global("SMTP", "PopUser");
        account->POPPassword = RevealSecret(global("SMTP", "PopPwd"));
        account->IsDefaultAccount = true;
        account->VerifyPop = SettingIsTrue(global("SMTP", "VerifyPOP", QStringLiteral("0")));
        // Direct delivery is on only when the setting's whole number is exactly 1, with "1" as the
        // default.
        account->UseDirectDelivery = WholeNumberOf(global("SMTP", "DirectDelivery", QStringLiteral("1"))) == 1;
        account->RequireSMTPAuthentication = true;
        account->AccountName = account->EmailAddress;
        // The name is the address, so the account is skipped when neither the stored setting nor
        // the identity fallback gave an address.
        if (!account->AccountName.isEmpty())
            saveAndAdd(account);
    }

    // A campaign on default e-mail gets GetDefaultAccountId even when that returns 0. Every
    // message and mailing is saved on the way, and processEvents runs once per campaign.
    for (const auto &campaign : campaigns) {
        if (campaign->UseDefaultEmail)
            campaign->SetEmailAccountForAllItems(GetDefaultAccountId());
        else if (const int id = accountForOlderSettings(*campaign))
            campaign->SetEmailAccountForAllItems(id);
        QCoreApplication::processEvents();
    }
}
