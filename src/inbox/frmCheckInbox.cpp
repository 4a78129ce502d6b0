/*
 * Runs the inbox check as a chain of single-shot timers. StartProcess arms the start timer,
 * RetrieveEmails lists the accounts to read, and TCheckNextAccount takes one account per tick
 * until the cursor passes the last. Mailbox accounts are read in place by Pop3Read, with every
 * view hook forwarded to the caller's InboxReadView and to a signal. Delivery-service accounts are
 * asked through a frmTidemark client, and the answer, taken in onSubscribersAnswer, rearms the
 * timer. Subscribers that could not be processed are kept in a pending file and handed on with the
 * next answer.
 */
#include "inbox/frmCheckInbox.h"

#include "config/EmailAccounts.h"
#include "config/KSTEmailAccount.h"
#include "core/ServiceWords.h"
#include "delivery/frmTidemark.h"
#include "inbox/CurlImapMailbox.h"
#include "inbox/InboxHandler.h"
#include "inbox/ServiceSubscribers.h"
#include "core/Paths.h"
#include "lists/AddressRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
const QString kCheckInbox = QStringLiteral("Check Inbox ");
// The same separator that ParseServiceSubscribers splits items on, so a kept list and a new answer
// can be joined into one list.
const QString kSubscriberItemSeparator = QStringLiteral("\r\n----------END-OF-ITEM------------");
}

frmCheckInbox::frmCheckInbox(QObject *parent) : AutomaticProcess(parent)
{
    m_startTimer.setSingleShot(true);
    // Reading starts from the event loop after StartProcess has returned, not inside it.
    m_startTimer.setInterval(50);
    connect(&m_startTimer, &QTimer::timeout, this, &frmCheckInbox::RetrieveEmails);
    TCheckNextAccountTimer.setSingleShot(true);
    // Every account starts from the event loop, so the window updates between accounts and the
    // call depth does not grow with the number of accounts.
    TCheckNextAccountTimer.setInterval(1);
    connect(&TCheckNextAccountTimer, &QTimer::timeout, this, &frmCheckInbox::TCheckNextAccount);
    m_mailboxFactory = [](const QString &protocol) { return NewCurlMailbox(protocol); };
}

frmCheckInbox::~frmCheckInbox()
{
    // Cuts the service client's connections to this check before the check's members go away.
    if (mDP)
        mDP->disconnect(this);
}

void frmCheckInbox::StartProcess()
{
    Q_EMIT printSignal(kCheckInbox + QStringLiteral("- checking inbox"));
    m_startTimer.start();
}

bool frmCheckInbox::IsEmailAccountInUse(int accountId) const
{
    // Without campaigns no mailbox is in use, so only delivery-service accounts are read.
    if (!m_campaigns)
        return false;
    for (const auto &campaign : *m_campaigns) {
        if (campaign && (campaign->EmailAccountForRemovals == accountId || campaign->EmailAccountForSubscriptions == accountId))
            return true;
    }
    return false;
}

bool frmCheckInbox::IsAccountRead(const KSTEmailAccount &account) const
{
    // The service's subscribers come from its own pages, whichever campaign they are for.
    if (account.AccountType == kAccountTypeSkyvern)
        return true;
    return account.AccountType == kAccountTypePop && IsEmailAccountInUse(account.ID);
}

InboxHandler &frmCheckInbox::handler()
{
    // Created on first use only, so a handler set by SetHandler beforehand is used and none is
    // made.
    if (!m_handler) {
        m_ownHandler = std::make_unique<LoggingInboxHandler>();
        m_handler = m_ownHandler.get();
    }
    return *m_handler;
}

void frmCheckInbox::RetrieveEmails()
{
    // Every start walks the account list from its first entry.
    m_accountCursor = 0;
    EmailAccountCollection &accounts = AllEmailAccounts();
    for (qsizetype i = 0; i < accounts.Count(); ++i) {
        const auto account = accounts.item(i);
        if (account && IsAccountRead(*account))
            Q_EMIT accountListed(accounts.KeyAt(i), account->AccountName);
    }
    Q_EMIT printSignal(kCheckInbox + QStringLiteral("Loading..."));
    // Lets the listed accounts and the text show before the first account is read.
    QCoreApplication::processEvents();
    TCheckNextAccountTimer.start();
}

void frmCheckInbox::TCheckNextAccount()
{
    EmailAccountCollection &accounts = AllEmailAccounts();
    // Checked before the entry is read, so an empty account list finishes on the first tick.
    if (m_accountCursor >= accounts.Count()) {
        FinishProcessResponder();
        return;
    }
    const QString key = accounts.KeyAt(m_accountCursor);
    const std::shared_ptr<KSTEmailAccount> account = accounts.item(m_accountCursor);
    // The cursor moves on before any work, so each path below, including the later service answer,
    // goes on with the next account.
    ++m_accountCursor;
    if (!account || !IsAccountRead(*account)) {
        // A skipped account still costs one tick, so events run between entries.
        TCheckNextAccountTimer.start();
        return;
    }
    Q_EMIT printSignal(kCheckInbox + QStringLiteral("Logging on..."));
    QCoreApplication::processEvents();
    // Checked after processEvents, so a Cancel handled there stops the check before the next
    // account logs on.
    if (m_canceled || (m_view.canceled && m_view.canceled())) {
        FinishProcessResponder();
        return;
    }
    Q_EMIT messageShown(QString(), QString());
    Q_EMIT serverShown(QString());
    Q_EMIT statusShown(QString());
    Q_EMIT accountState(key, InboxAccountState::Task);
    if (account->AccountType == kAccountTypeSkyvern) {
        // The answer arms the next step.
        RetrieveSubscribers(*account, key);
        return;
    }
    InboxReadResult result = FetchPOP3Messages(*account);
    // While the user confirms edited settings, the mailbox is read again with them.
    while (result == InboxReadResult::Failed && m_editAccount && m_editAccount(*account))
        result = FetchPOP3Messages(*account);
    // A failed account does not stop the check: the check is marked failed, the entry gets the
    // Warning icon and the next account follows.
    if (result == InboxReadResult::Failed)
        setFailed();
    Q_EMIT accountState(key, result == InboxReadResult::Done ? InboxAccountState::Done : InboxAccountState::Warning);
    TCheckNextAccountTimer.start();
}

InboxReadResult frmCheckInbox::FetchPOP3Messages(KSTEmailAccount &account)
{
    InboxHandler &target = handler();
    std::unique_ptr<Pop3Mailbox> mailbox = m_mailboxFactory(account.MailProtocol);
    // Asked on every piece libcurl receives: events run at most every few milliseconds.
    mailbox->SetAbortCheck([this, sinceEvents = QElapsedTimer()]() mutable {
        if (!sinceEvents.isValid() || sinceEvents.elapsed() >= 5) {
            QCoreApplication::processEvents();
            sinceEvents.start();
        }
        // m_canceled is set by RequestStop, which can run inside the processEvents above.
        return m_canceled || (m_view.canceled && m_view.canceled());
    });
    // Every hook both reaches the caller's view and becomes a signal for a window.
    InboxReadView view;
    view.canceled = [this] { return m_canceled || (m_view.canceled && m_view.canceled()); };
    view.print = [this](const QString &text) {
        if (m_view.print)
            m_view.print(text);
        Q_EMIT printSignal(text);
    };
    view.showServer = [this](const QString &server) {
        if (m_view.showServer)
            m_view.showServer(server);
        Q_EMIT serverShown(server);
    };
    view.showStatus = [this](const QString &status) {
        if (m_view.showStatus)
            m_view.showStatus(status);
        Q_EMIT statusShown(status);
    };
    view.setProgressMaximum = [this](qint64 maximum) {
        if (m_view.setProgressMaximum)
            m_view.setProgressMaximum(maximum);
        Q_EMIT progressMaximumChanged(maximum);
    };
    view.setProgress = [this](qint64 value) {
        if (m_view.setProgress)
            m_view.setProgress(value);
        Q_EMIT progressChanged(value);
    };
    view.showMessage = [this](const NelMessage &message) {
        if (m_view.showMessage)
            m_view.showMessage(message);
        const QString sender = message.MsgOrigName.isEmpty()
            ? message.MsgOrigAddress
            : message.MsgOrigName + QStringLiteral(" <") + message.MsgOrigAddress + QLatin1Char('>');
        Q_EMIT messageShown(sender, message.MsgSubject);
    };
    view.showCounts = [this](const InboxReadCounts &counts) {
        if (m_view.showCounts)
            m_view.showCounts(counts);
        Q_EMIT countsChanged(counts);
    };
    // The view holds lambdas that capture this, not local state, and read lives only for this
    // call.
    Pop3Read read(*mailbox, target, view);
    if (!m_stateFolder.isEmpty())
        read.SetStateFolder(m_stateFolder);
    return read.Read(account, m_mode);
}

void frmCheckInbox::RetrieveSubscribers(const KSTEmailAccount &account, const QString &key)
{
    Q_EMIT serverShown(QStringLiteral("Skyvern"));
    Q_EMIT statusShown(QStringLiteral("Connecting..."));
    Q_EMIT progressChanged(0);
    // Parented to the check, so the client goes with it even if no answer ever comes.
    frmTidemark *client = m_clientFactory ? m_clientFactory() : new frmTidemark();
    client->setParent(this);
    // A server stored with the account is handed on only when the client has none.
    if (!account.ServerToUse.isEmpty() && client->GetServerToUse().isEmpty())
        client->SetServerToUse(account.ServerToUse);
    // mDP marks the open exchange. onSubscribersAnswer clears it first, so whichever of Status,
    // Cancel or Finished arrives first is taken and the rest find it null.
    mDP = client;
    m_serviceKey = key;
    m_serviceAccount = std::make_shared<KSTEmailAccount>(account);
    connect(client, &frmTidemark::Status, this, &frmCheckInbox::onSubscribersAnswer);
    connect(client, &frmTidemark::Cancel, this, [this] { onSubscribersAnswer(QString()); });
    // An answer that ends with Finished alone must still move the check on; one that
    // follows Finished with its Status has been taken by then.
    connect(client, &frmTidemark::Finished, this, [this, client] {
        // Deferred to the event loop, so a Status emitted right after Finished is taken first and
        // this call then finds mDP changed.
        QTimer::singleShot(0, this, [this, client] {
            if (mDP == client)
                onSubscribersAnswer(QStringLiteral("Finished"));
        });
    });
    SVXMLCommand command;
    command.Command = ServiceVerbText(ServiceVerb::RetrieveSubscribers);
    command.UserName = account.User;
    command.Password = account.Password;
    command.UserEmailAddress = account.EmailAddress;
    client->SubmitCommand(command, false);
}

void frmCheckInbox::onSubscribersAnswer(const QString &status)
{
    frmTidemark *client = mDP;
    // A second answer to an exchange that was already taken is ignored.
    if (!client)
        return;
    mDP = nullptr;
    // Disconnected before its deletion, so signals the client still emits do not reach this method
    // again.
    client->disconnect(this);
    client->deleteLater();
    // An empty status comes from the client's Cancel.
    if (status.isEmpty()) {
        Q_EMIT accountState(m_serviceKey, InboxAccountState::Warning);
    } else if (const ClientStatus kind = ClientStatusFromText(status);
               kind == ClientStatus::NewSubscribers || kind == ClientStatus::NoNewSubscribers) {
        // The service hands each subscriber out once: what could not be processed is kept
        // in the data folder and handed on again before the next answer.
        const QString path = pendingSubscribersPath(m_serviceAccount->ID);
        QString text;
        QFile pending(path);
        // A missing pending file gives an empty text.
        if (pending.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(pending.readAll());
        pending.close();
        // NoNewSubscribers adds nothing, but the kept items are still handed on.
        const QString answer = kind == ClientStatus::NewSubscribers ? client->GetResponse().MessageToUser : QString();
        if (!answer.isEmpty())
            text = text.isEmpty() ? answer : text + kSubscriberItemSeparator + answer;
        // On success the pending file is removed; otherwise the whole joined text is kept, so all
        // its items are handed on again next time.
        if (text.isEmpty() || ParseSVSubscribers(text)) {
            QFile::remove(path);
            Q_EMIT accountState(m_serviceKey, InboxAccountState::Done);
        } else {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QSaveFile keep(path);
            // QSaveFile replaces the file only on commit, so a failed write leaves the earlier
            // pending file as it was.
            if (keep.open(QIODevice::WriteOnly)) {
                keep.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                keep.write(text.toUtf8());
                keep.commit();
            }
            Q_EMIT accountState(m_serviceKey, InboxAccountState::Warning);
        }
    } else {
        // A refused login and the like leave the entry as it is; the client said why.
        Q_EMIT statusShown(status);
    }
    // With no service account set, ParseSVSubscribers returns true at once.
    m_serviceAccount.reset();
    // Every answer, taken or refused, moves the check on to the next account.
    TCheckNextAccountTimer.start();
}

QString frmCheckInbox::pendingSubscribersPath(int accountId) const
{
    // Without a state folder, pending lists go under the data folder's inbox folder.
    const QString folder = m_stateFolder.isEmpty() ? DataFolder() + QStringLiteral("/inbox") : m_stateFolder;
    return QDir(folder).filePath(QStringLiteral("subscribers-%1.pending").arg(accountId));
}

bool frmCheckInbox::ParseSVSubscribers(const QString &listText)
{
    // With no exchange under way there is nothing to hand on, and that counts as processed.
    if (!m_serviceAccount)
        return true;
    const QString address = m_serviceAccount->EmailAddress.trimmed();
    QList<NelMessage> batch;
    for (const ServiceSubscriber &item : ParseServiceSubscribers(listText)) {
        // A form sent without an address subscribes nobody; the campaigns would only log it.
        if (ExtractEmailAddresses(item.text).isEmpty())
            continue;
        NelMessage message;
        message.MsgSubject = item.subject;
        message.MsgText = item.text;
        // The service account is both sender and recipient: address "a@b" gives MsgTo "a@b <a@b>".
        message.MsgTo = address + QStringLiteral(" <") + address + QLatin1Char('>');
        message.MsgOrigAddress = address;
        message.MsgOrigName = address;
        message.OrigAccount = QString::number(m_serviceAccount->ID);
        message.OrigFolder = m_serviceAccount->User;
        const MessageRelevance relevance = handler().IsRelevantMessage(message, m_mode);
        // A process type of 0 or less means the relevance test does not keep the item.
        if (relevance.processType <= 0)
            continue;
        message.MessageProcessType = relevance.processType;
        message.RelevantFor = relevance.relevantFor;
        // IDs number the kept items from 1 in their order in the batch.
        message.MsgID = QString::number(batch.size() + 1);
        Q_EMIT messageShown(address, message.MsgSubject);
        batch.append(std::move(message));
    }
    // An empty batch counts as processed, so a list of only irrelevant or address-less items is
    // removed rather than kept.
    return batch.isEmpty() || handler().ProcessMessages(batch);
}

void frmCheckInbox::FinishProcessResponder()
{
    // The end signals go out once, however often this is reached.
    if (m_ended)
        return;
    m_ended = true;
    // Each mailbox's batches were processed before its session ended, so that their
    // deletions belong to the session that read them.
    Q_EMIT printSignal(kCheckInbox + QStringLiteral("Done"));
    Q_EMIT hasFinished();
    Q_EMIT processEnded();
}
