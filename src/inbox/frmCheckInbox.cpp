#include "inbox/frmCheckInbox.h"

#include "config/EmailAccounts.h"
#include "config/KSTEmailAccount.h"
#include "inbox/CurlPop3Mailbox.h"
#include "inbox/InboxHandler.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {
const QString kCheckInbox = QStringLiteral("Check Inbox ");
}

frmCheckInbox::frmCheckInbox(QObject *parent) : AutomaticProcess(parent)
{
    m_startTimer.setSingleShot(true);
    m_startTimer.setInterval(50);
    connect(&m_startTimer, &QTimer::timeout, this, &frmCheckInbox::RetrieveEmails);
    TCheckNextAccountTimer.setSingleShot(true);
    TCheckNextAccountTimer.setInterval(1);
    connect(&TCheckNextAccountTimer, &QTimer::timeout, this, &frmCheckInbox::TCheckNextAccount);
    m_mailboxFactory = [this] {
        auto mailbox = std::make_unique<CurlPop3Mailbox>();
        // Asked on every piece libcurl receives: events run at most every few milliseconds.
        mailbox->SetAbortCheck([this, sinceEvents = QElapsedTimer()]() mutable {
            if (!sinceEvents.isValid() || sinceEvents.elapsed() >= 5) {
                QCoreApplication::processEvents();
                sinceEvents.start();
            }
            return m_canceled || (m_view.canceled && m_view.canceled());
        });
        return std::unique_ptr<Pop3Mailbox>(std::move(mailbox));
    };
}

frmCheckInbox::~frmCheckInbox() = default;

void frmCheckInbox::StartProcess()
{
    Q_EMIT printSignal(kCheckInbox + QStringLiteral("- checking inbox"));
    m_startTimer.start();
}

bool frmCheckInbox::IsEmailAccountInUse(int accountId) const
{
    if (!m_campaigns)
        return false;
    for (const auto &campaign : *m_campaigns) {
        if (campaign && (campaign->EmailAccountForRemovals == accountId || campaign->EmailAccountForSubscriptions == accountId))
            return true;
    }
    return false;
}

void frmCheckInbox::RetrieveEmails()
{
    m_accountCursor = 0;
    Q_EMIT printSignal(kCheckInbox + QStringLiteral("Loading..."));
    QCoreApplication::processEvents();
    TCheckNextAccountTimer.start();
}

void frmCheckInbox::TCheckNextAccount()
{
    EmailAccountCollection &accounts = AllEmailAccounts();
    if (m_accountCursor >= accounts.Count()) {
        FinishProcessResponder();
        return;
    }
    const QString key = accounts.KeyAt(m_accountCursor);
    const std::shared_ptr<KSTEmailAccount> account = accounts.item(m_accountCursor);
    ++m_accountCursor;
    if (account && account->AccountType == kAccountTypePop && IsEmailAccountInUse(account->ID)) {
        Q_EMIT printSignal(kCheckInbox + QStringLiteral("Logging on..."));
        QCoreApplication::processEvents();
        if (m_canceled || (m_view.canceled && m_view.canceled())) {
            FinishProcessResponder();
            return;
        }
        Q_EMIT accountState(key, InboxAccountState::Task);
        InboxReadResult result = FetchPOP3Messages(*account);
        // While the user confirms edited settings, the mailbox is read again with them.
        while (result == InboxReadResult::Failed && m_editAccount && m_editAccount(*account))
            result = FetchPOP3Messages(*account);
        if (result == InboxReadResult::Failed)
            setFailed();
        Q_EMIT accountState(key, result == InboxReadResult::Done ? InboxAccountState::Done : InboxAccountState::Warning);
    }
    TCheckNextAccountTimer.start();
}

InboxReadResult frmCheckInbox::FetchPOP3Messages(KSTEmailAccount &account)
{
    if (!m_handler) {
        m_ownHandler = std::make_unique<LoggingInboxHandler>();
        m_handler = m_ownHandler.get();
    }
    std::unique_ptr<Pop3Mailbox> mailbox = m_mailboxFactory();
    InboxReadView view = m_view;
    view.canceled = [this] { return m_canceled || (m_view.canceled && m_view.canceled()); };
    view.print = [this](const QString &text) {
        if (m_view.print)
            m_view.print(text);
        Q_EMIT printSignal(text);
    };
    Pop3Read read(*mailbox, *m_handler, view);
    if (!m_stateFolder.isEmpty())
        read.SetStateFolder(m_stateFolder);
    return read.Read(account, m_mode);
}

void frmCheckInbox::FinishProcessResponder()
{
    if (m_ended)
        return;
    m_ended = true;
    // Each mailbox's batches were processed before its session ended, so that their
    // deletions belong to the session that read them.
    Q_EMIT printSignal(kCheckInbox + QStringLiteral("Done"));
    Q_EMIT hasFinished();
    Q_EMIT processEnded();
}
