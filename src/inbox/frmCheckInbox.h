#pragma once

#include "config/FollowUpList.h"
#include "core/AutomaticProcess.h"
#include "inbox/Pop3Read.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class InboxHandler;
class KSTEmailAccount;
class Pop3Mailbox;
class frmTidemark;

// The icon of an account's entry in the progress window.
enum class InboxAccountState { Task, Done, Warning };

// The inbox check: reads every POP3 or IMAP account that a campaign uses for subscriptions
// or removals, and asks the delivery service for the subscribers it collected for each of
// its accounts; the relevant messages go to the handler in batches. Mail program stores
// are not read by this version. What it does is told through signals, so that a progress
// window only shows it.
class frmCheckInbox : public AutomaticProcess
{
    Q_OBJECT
public:
    // Which messages the relevance test keeps: 0 bounces and requests (then follow-ups),
    // 2 bounces only, 3 subscriptions only, 4 removals only.
    static bool IsValidMode(int mode) { return mode == 0 || mode == 2 || mode == 3 || mode == 4; }

    explicit frmCheckInbox(QObject *parent = nullptr);
    ~frmCheckInbox() override;

    // The campaigns whose accounts are read (the caller keeps them alive).
    void SetFollowUpDefinitions(CampaignCollection &campaigns) { m_campaigns = &campaigns; }
    void SetModus(int mode) { m_mode = mode; }
    int Modus() const { return m_mode; }
    // Not owned; the logging handler when none is set.
    void SetHandler(InboxHandler *handler) { m_handler = handler; }
    // The sessions the check opens, by the account's protocol text (tests give scripted ones).
    void SetMailboxFactory(std::function<std::unique_ptr<Pop3Mailbox>(const QString &protocol)> factory)
    {
        m_mailboxFactory = std::move(factory);
    }
    // The delivery-service client for the subscribers (tests give one on loopback).
    void SetServiceClientFactory(std::function<frmTidemark *()> factory) { m_clientFactory = std::move(factory); }
    // Offered when an account cannot be read; true when the user changed its settings.
    void SetAccountEditor(std::function<bool(KSTEmailAccount &)> editor) { m_editAccount = std::move(editor); }
    void SetStateFolder(const QString &folder) { m_stateFolder = folder; }

    void StartProcess() override;
    // The user's Cancel: the current message is the last one read.
    void RequestStop() override { m_canceled = true; }

    // Whether some campaign uses the account for subscriptions or removals.
    bool IsEmailAccountInUse(int accountId) const;
    // Whether the check reads the account: a mailbox in use, or any delivery-service account.
    bool IsAccountRead(const KSTEmailAccount &account) const;
    // Hooks of the read, beside the signals (tests read them).
    InboxReadView &View() { return m_view; }

Q_SIGNALS:
    // Once at the start, for every account the check will read.
    void accountListed(const QString &key, const QString &name);
    void accountState(const QString &key, InboxAccountState state);
    void serverShown(const QString &server);
    void statusShown(const QString &status);
    void progressMaximumChanged(qint64 maximum);
    void progressChanged(qint64 value);
    // Empty texts when a new account starts.
    void messageShown(const QString &sender, const QString &subject);
    void countsChanged(const InboxReadCounts &counts);

private:
    void RetrieveEmails();
    void TCheckNextAccount();
    void FinishProcessResponder();
    InboxReadResult FetchPOP3Messages(KSTEmailAccount &account);
    void RetrieveSubscribers(const KSTEmailAccount &account, const QString &key);
    void onSubscribersAnswer(const QString &status);
    // True when every relevant item was processed for good.
    bool ParseSVSubscribers(const QString &listText);
    QString pendingSubscribersPath(int accountId) const;
    InboxHandler &handler();

    CampaignCollection *m_campaigns = nullptr;
    int m_mode = 0;
    qsizetype m_accountCursor = 0;
    bool m_canceled = false;
    bool m_ended = false;
    InboxHandler *m_handler = nullptr;
    std::unique_ptr<InboxHandler> m_ownHandler;
    std::function<std::unique_ptr<Pop3Mailbox>(const QString &)> m_mailboxFactory;
    std::function<frmTidemark *()> m_clientFactory;
    std::function<bool(KSTEmailAccount &)> m_editAccount;
    QString m_stateFolder;
    InboxReadView m_view;
    QTimer m_startTimer, TCheckNextAccountTimer;
    // The service exchange of the account being asked for subscribers.
    QPointer<frmTidemark> mDP;
    QString m_serviceKey;
    std::shared_ptr<KSTEmailAccount> m_serviceAccount;
};
