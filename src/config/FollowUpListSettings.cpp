// The campaign's readers that fall back to the older global mail settings.
#include "config/FollowUpList.h"

#include "core/DefaultSenderIdentity.h"
#include "core/Secrets.h"
#include "core/Settings.h"

namespace {

// Reads a key from a section of the product's settings, passing defaultValue on to GetSetting as
// the fallback.
QString global(const char *section, const char *key, const QString &defaultValue = QString())
{
    return GetSetting(kProductName, QString::fromLatin1(section), QString::fromLatin1(key), defaultValue);
}

// The default is given as text and goes through SettingIsTrue like a stored value.
bool globalSwitch(const char *section, const char *key, const char *defaultValue)
{
    return SettingIsTrue(global(section, key, QString::fromLatin1(defaultValue)));
}

// True only when the whole number is exactly 1, so "2" gives false.
bool globalEqualsOne(const char *section, const char *key, const char *defaultValue)
{
    return WholeNumberOf(global(section, key, QString::fromLatin1(defaultValue))) == 1;
}

// The stored text passes through RevealSecret before it is returned.
QString globalPassword(const char *section, const char *key)
{
    return RevealSecret(global(section, key));
}

} // namespace

// The receiving-side getters, for POP3, MAPI receive, the Outlook inbox and deleting, follow
// UseDefaultEmail. The sending-side getters further down follow UseDefaultEmailDelivery, and the
// two switches are independent.
bool FollowUpList::GetPOP3() const { return UseDefaultEmail ? globalSwitch("POP3", "Active", "0") : UsePop3; }
QString FollowUpList::GetPOP3Server() const { return UseDefaultEmail ? global("POP3", "Server") : pop3Server; }
QString FollowUpList::GetPOP3User() const { return UseDefaultEmail ? global("POP3", "UserName") : pop3User; }
QString FollowUpList::GetPOP3Pwd() const { return UseDefaultEmail ? globalPassword("POP3", "Pwd") : pop3Pwd; }
int FollowUpList::GetTimeout() const
{
    // In default mode the timeout comes from the SMTP section rather than the POP3 section, with
    // 60 used when it is unset.
    return UseDefaultEmail ? static_cast<int>(WholeNumberOf(global("SMTP", "Timeout", QStringLiteral("60")))) : POP3Timeout;
}
// Unlike most switches here, MAPI receiving defaults to on ("1").
bool FollowUpList::GetReceiveMAPI() const { return UseDefaultEmail ? globalSwitch("POP3", "MAPI", "1") : ReceiveMAPI; }
QString FollowUpList::GetMAPIProfile() const
{
    return UseDefaultEmail ? global("Mapi", "Profile", QStringLiteral("Default profile")) : MAPIProfile;
}
bool FollowUpList::GetUseOutlookInbox() const { return UseDefaultEmail ? globalSwitch("Outlook", "UseOutlook", "0") : useOutlook; }
QString FollowUpList::GetOutlookInbox() const
{
    return UseDefaultEmail ? global("Outlook", "InboxFolder", QStringLiteral("Inbox")) : OutlookInboxFolder;
}
bool FollowUpList::GetDeleteMails() const { return UseDefaultEmail ? globalSwitch("Main", "DeleteMails", "") : DeleteEmails; }

// Delivery-service sending defaults to "True", while SMTP, MAPI and Eudora sending default to
// "False".
bool FollowUpList::GetUseSkyvern() const
{
    return UseDefaultEmailDelivery ? globalSwitch("EmailTidemark", "Active", "True") : useSkyvern;
}
QString FollowUpList::GetSkyvernEmail() const { return UseDefaultEmailDelivery ? global("EmailTidemark", "Email") : SkyvernEmail; }
QString FollowUpList::GetSkyvernUser() const { return UseDefaultEmailDelivery ? global("EmailTidemark", "User") : SkyvernUser; }
QString FollowUpList::GetSkyvernPwd() const { return UseDefaultEmailDelivery ? globalPassword("EmailTidemark", "Pwd") : SkyvernPwd; }
bool FollowUpList::GetUseSMTP() const { return UseDefaultEmailDelivery ? globalSwitch("SMTP", "Active", "False") : usesmtp; }
QString FollowUpList::GetSMTPServer() const { return UseDefaultEmailDelivery ? global("SMTP", "Server") : SMTPServer; }
QString FollowUpList::GetSMTPUser() const { return UseDefaultEmailDelivery ? global("SMTP", "UserName") : SmtpUser; }
QString FollowUpList::GetSMTPReplyAddress() const { return UseDefaultEmailDelivery ? global("SMTP", "ReplyAddress") : SmtpReplyAddress; }
QString FollowUpList::GetSMTPPwd() const { return UseDefaultEmailDelivery ? globalPassword("SMTP", "Pwd") : SmtpPwd; }
// Without a stored sender, the user's own identity from the mail program stands in.
QString FollowUpList::GetSMTPEmailAddress() const
{
    return UseDefaultEmailDelivery ? global("SMTP", "EditSMTPEmailAddress", DefaultSenderIdentity()) : SmtpEmailAddress;
}
QString FollowUpList::GetSMTPPopServer() const { return UseDefaultEmailDelivery ? global("SMTP", "PopServer") : SmtpPopServer; }
QString FollowUpList::GetSMTPPopUser() const { return UseDefaultEmailDelivery ? global("SMTP", "PopUser") : SmtpPopUser; }
QString FollowUpList::GetSMTPPopPwd() const { return UseDefaultEmailDelivery ? globalPassword("SMTP", "PopPwd") : SmtpPopPassword; }
// Only a whole number of exactly 1 turns verification on.
bool FollowUpList::GetVerifyPOP() const { return UseDefaultEmailDelivery ? globalEqualsOne("SMTP", "VerifyPOP", "0") : VerifyPop; }
bool FollowUpList::GetUseDirectDelivery() const
{
    return UseDefaultEmailDelivery ? globalEqualsOne("SMTP", "DirectDelivery", "1") : UseDirectDelivery;
}
bool FollowUpList::GetUseMAPI() const { return UseDefaultEmailDelivery ? globalSwitch("Mapi", "Active", "False") : SendMAPI; }
bool FollowUpList::GetSendOutlook() const
{
    // Sending through Outlook counts as active unless the setting reads exactly "False". For
    // example, a stored "0" gives true.
    return UseDefaultEmailDelivery ? global("Outlook", "Active", QStringLiteral("False")) != QLatin1String("False") : SendOutlook;
}
QString FollowUpList::GetOutlookWorkspace() const
{
    // Both branches fall back to "Personal Folders": the global setting when unset, and the
    // campaign's own value when SendOutlookFolder is empty.
    const QString personalFolders = QStringLiteral("Personal Folders");
    if (UseDefaultEmailDelivery)
        return global("Outlook", "Folder", personalFolders);
    return SendOutlookFolder.isEmpty() ? personalFolders : SendOutlookFolder;
}
bool FollowUpList::GetUseEudora() const { return UseDefaultEmailDelivery ? globalSwitch("Eudora", "UseEudora", "False") : useEudora; }
bool FollowUpList::GetSendEudora() const { return UseDefaultEmailDelivery ? globalSwitch("Eudora", "Active", "False") : SendEudora; }
QString FollowUpList::GetEudoraFolder() const
{
    // The Eudora inbox defaults to "/In" when the global setting is unset.
    return UseDefaultEmailDelivery ? global("Eudora", "InboxFolder", QStringLiteral("/In")) : EudoraInboxFolder;
}
