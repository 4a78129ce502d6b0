#pragma once

#include "config/FollowUpMail.h"
#include "config/FormHandlerDefinition.h"
#include "config/KSTMailing.h"
#include "config/KeyedCollection.h"

#include <QMap>
#include <QStringList>

class FollowUpList;
using CampaignCollection = KeyedCollection<FollowUpList>;

// The kinds of campaign.
inline const QString kPackageFollowUp = QStringLiteral("Follow-up autoresponders");
inline const QString kPackageAnnouncement = QStringLiteral("Announcement lists");
inline const QString kPackageOptInVerifier = QStringLiteral("Opt-in Verifier");

// Collection keys: "Acc" + campaign ID, "FU" + message ID, "Msg" + mailing ID.
QString CampaignKey(int identifier);
QString FollowUpKey(int id);
QString MailingKey(int id);

// A campaign: one address list, its autoresponder sequence, its mailings, the rules by
// which incoming mail adds and removes subscribers, and the form-handler settings.
// Properties without a column of their own are read from older databases only.
class FollowUpList
{
public:
    KeyedCollection<FollowUpMail> mCol;
    KeyedCollection<KSTMailing> mMailings;

    QString ListName;
    QString DatabaseFile;            // may begin with "*mypath"
    QString DatabaseTable;
    QString FollowUpProgress;        // column of a recipient's progress
    QString FollowUpAddress;         // column of the e-mail address
    QString NextFollowUp;            // column of the next follow-up date
    QStringList DatabaseTableList;   // the list's columns in order
    QString DatabaseType;
    QString SubjectToSubscribe;
    QString SubjectToUnsubscribe;
    FormHandlerDefinition FormHandler;
    QString Package;
    bool UseNegativeList = false;
    bool UseDefaultEmail = false;
    bool UsePop3 = false;
    bool usesmtp = false;
    QString pop3Server, pop3User, pop3Pwd;
    QString SmtpUser, SMTPServer, SmtpPwd;
    int POP3Timeout = 0;
    bool DeleteEmails = false;
    bool ReceiveMAPI = false;
    QString MAPIProfile;
    bool SendMAPI = false;
    bool SendOutlook = false;
    QString SmtpEncoding, SmtpReplyAddress, SendOutlookFolder;
    QString DefaultValues;           // one value per column, each followed by U+00D0
    bool UseDefaultEmailDelivery = false;
    QString SubscribeToLine, SubscribeMessageKeywords, UnsubscribeToLine, UnsubscribeMessageKeywords;
    QString SmtpEmailAddress;
    QString DatabasePassword;
    QString queries;                 // named queries
    CampaignCollection *Parent = nullptr;
    bool useOutlook = false;
    QString OutlookInboxFolder;
    bool VerifyPop = false;
    bool RepeatFUSequence = false;
    bool UseDirectDelivery = false;
    bool UseDoubleOptIn = false;
    QString RSSTitle, RSSDescription, RSSURL, RSSCategory, RSSHomepage;
    QString UpdateSubject, UpdateMessageKeywords, UpdateToLine, UpdateKey;  // older text configuration only
    bool AllowDuplicates = false;
    QString SmtpPopServer, SmtpPopUser, SmtpPopPassword;
    QString SkyvernUser, SkyvernPwd;
    bool useSkyvern = false;
    bool useEudora = false;
    bool SendEudora = false;
    QString EudoraInboxFolder, SkyvernEmail;
    int Identifier = 0;              // row identity; 0 until first saved
    bool Changed = false;            // set by the form handler after storing records
    int EmailAccountForRemovals = 0;
    int EmailAccountForSubscriptions = 0;
    QString EmailFolderForSubscriptions, EmailFolderForRemovals;
    int HandleDuplicateMode = 0;
    QString HandleDuplicateField;
    QString ExtractEmailAddressField, ExtractSenderNameField;

    // A new campaign as the main window creates it.
    static std::shared_ptr<FollowUpList> NewCampaign(const QString &name);

    // Follow-up messages.
    std::shared_ptr<FollowUpMail> Add(const QString &name, const QString &body, int interval,
                                      const QString &subject, const QString &key = QString());
    void AddMailing(std::shared_ptr<KSTMailing> mailing);
    void Remove(qsizetype index) { mCol.Remove(index); }
    void Remove(const QString &key) { mCol.Remove(key); }
    std::shared_ptr<FollowUpMail> item(qsizetype index) const { return mCol.item(index); }
    std::shared_ptr<FollowUpMail> item(const QString &key) const { return mCol.item(key); }
    qsizetype Count() const { return mCol.Count(); }
    bool DoesMailingExist(const QString &name) const;
    // The follow-up messages in the order they are sent.
    std::vector<std::shared_ptr<FollowUpMail>> MessagesByPosition() const;

    void SetEmailAccountForAllItems(int accountId);
    // Column name -> default value of the address list.
    QMap<QString, QString> RetrieveDefaultValues() const;

    bool SaveToAccess();
    bool DeleteFromAccess();

    // Settings that fall back to the older global mail settings when the campaign's
    // switch says so.
    bool GetPOP3() const;
    QString GetPOP3Server() const;
    QString GetPOP3User() const;
    QString GetPOP3Pwd() const;
    int GetTimeout() const;
    bool GetReceiveMAPI() const;
    QString GetMAPIProfile() const;
    bool GetUseOutlookInbox() const;
    QString GetOutlookInbox() const;
    bool GetDeleteMails() const;
    bool GetUseSkyvern() const;
    QString GetSkyvernEmail() const;
    QString GetSkyvernUser() const;
    QString GetSkyvernPwd() const;
    bool GetUseSMTP() const;
    QString GetSMTPServer() const;
    QString GetSMTPUser() const;
    QString GetSMTPReplyAddress() const;
    QString GetSMTPPwd() const;
    QString GetSMTPEmailAddress() const;
    QString GetSMTPPopServer() const;
    QString GetSMTPPopUser() const;
    QString GetSMTPPopPwd() const;
    bool GetVerifyPOP() const;
    bool GetUseDirectDelivery() const;
    bool GetUseMAPI() const;
    bool GetSendOutlook() const;
    QString GetOutlookWorkspace() const;
    bool GetUseEudora() const;
    bool GetSendEudora() const;
    QString GetEudoraFolder() const;
    QString GetEncoding() const { return QStringLiteral("8bit"); }
};

// Fills the collection (and AllEmailAccounts) from a configuration database.
void LoadListsFromAccess(CampaignCollection &campaigns, const QString &databasePath);
