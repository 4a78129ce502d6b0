#pragma once

#include "config/FollowUpList.h"
#include "core/AutomaticProcess.h"
#include "inbox/Pop3Read.h"

#include <QTimer>

#include <functional>
#include <memory>

class InboxHandler;
class KSTEmailAccount;
class Pop3Mailbox;

// The icon of an account's entry in the progress window.
enum class InboxAccountState { Task, Done, Warning };

// The inbox check: reads every POP3 account that a campaign uses for subscriptions or
// removals and hands the relevant messages in batches to the handler. Mail program
// stores and the delivery service's subscribers are not read by this version.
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
    // The sessions the check opens (tests give scripted ones).
    void SetMailboxFactory(std::function<std::unique_ptr<Pop3Mailbox>()> factory) { m_mailboxFactory = std::move(factory); }
    // Offered when an account cannot be read; true when the user changed its settings.
    void SetAccountEditor(std::function<bool(KSTEmailAccount &)> editor) { m_editAccount = std::move(editor); }
    void SetStateFolder(const QString &folder) { m_stateFolder = folder; }

    void StartProcess() override;
    void RequestStop() override { m_canceled = true; }

    // Whether some campaign uses the account for subscriptions or removals.
    bool IsEmailAccountInUse(int accountId) const;
    // What the progress view shows (tests read them).
    InboxReadView &View() { return m_view; }

Q_SIGNALS:
    void accountState(const QString &key, InboxAccountState state);

private:
    void RetrieveEmails();
    void TCheckNextAccount();
    void FinishProcessResponder();
    InboxReadResult FetchPOP3Messages(KSTEmailAccount &account);

    CampaignCollection *m_campaigns = nullptr;
    int m_mode = 0;
    qsizetype m_accountCursor = 0;
    bool m_canceled = false;
    bool m_ended = false;
    InboxHandler *m_handler = nullptr;
    std::unique_ptr<InboxHandler> m_ownHandler;
    std::function<std::unique_ptr<Pop3Mailbox>()> m_mailboxFactory;
    std::function<bool(KSTEmailAccount &)> m_editAccount;
    QString m_stateFolder;
    InboxReadView m_view;
    QTimer m_startTimer, TCheckNextAccountTimer;
};
