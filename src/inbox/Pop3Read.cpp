/*
 * Reads one account's mailbox and hands the messages the inbox handler cares about to it in
 * batches. Read checks the account and connects through the Pop3Mailbox, then walks the listing.
 * Messages whose UIDL was processed before are skipped; the rest are retrieved, parsed and
 * classified, and relevant ones gather in m_batch with their number and UIDL in the parallel
 * m_pending. processBatch runs the handler and, on success, deletes and records them. The recorded
 * UIDLs are pruned to those still on the server and saved before the session ends.
 */
#include "inbox/Pop3Read.h"

#include "config/KSTEmailAccount.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "inbox/InboxHandler.h"
#include "inbox/InboxMessageParser.h"
#include "inbox/ProcessedUidls.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

namespace {

const QString kCheckInbox = QStringLiteral("Check Inbox ");
const QString kFinished = QStringLiteral(" - finished message download.");

// Consecutive failed retrievals after which the server is taken to be gone.
constexpr int kMaxFailuresInRow = 3;

// Lets the UI run at most once every 5 ms. A timer not yet started counts as due, so the first
// call always processes events.
void letEventsRun(QElapsedTimer &sinceEvents)
{
    if (sinceEvents.isValid() && sinceEvents.elapsed() < 5)
        return;
    QCoreApplication::processEvents();
    sinceEvents.start();
}

} // namespace

// Reads MemAvailable from /proc/meminfo, which is given in kB: "MemAvailable: 2048 kB" yields
// 2097152 bytes. Returns -1 when the file can't be read or the line is missing, which turns off
// the low-memory flush in Read.
qint64 AvailableMemoryBytes()
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.startsWith("MemAvailable:")) {
            const QList<QByteArray> words = line.simplified().split(' ');
            return words.size() >= 2 ? words.at(1).toLongLong() * 1024 : -1;
        }
    }
    return -1;
}

Pop3Read::Pop3Read(Pop3Mailbox &mailbox, InboxHandler &handler, InboxReadView view)
    : m_mailbox(mailbox), m_handler(handler), m_view(std::move(view)), m_memoryProbe(AvailableMemoryBytes)
{
}

void Pop3Read::say(const std::function<void(const QString &)> &hook, const QString &text) const
{
    if (hook)
        hook(text);
}

// An empty batch returns true without being counted. Only when the handler succeeds are the
// messages deleted (if asked) and their UIDLs recorded. After a failure they are dropped
// unrecorded, so the next check retrieves and handles them again; both lists are cleared either
// way.
bool Pop3Read::processBatch(bool deleteAfter, ProcessedUidls &done)
{
    if (m_batch.isEmpty())
        return true;
    ++m_counts.batches;
    const bool processed = m_handler.ProcessMessages(m_batch);
    if (processed) {
        for (const Pending &pending : std::as_const(m_pending)) {
            if (deleteAfter) {
                if (m_mailbox.Delete(pending.number))
                    ++m_counts.deleted;
                else
                    m_mailbox.ClearError();  // deleted at the next check: it is remembered
            }
            done.Insert(pending.uidl);
        }
        // IMAP moves or expunges here; POP3 waits for QUIT.
        if (deleteAfter && !m_mailbox.CommitDeletions())
            m_mailbox.ClearError();  // deleted at the next check: it is remembered
        // IDs that could not be appended stay queued for the next flush and the final save.
        (void)done.Flush();
    }
    m_batch.clear();
    m_pending.clear();
    return processed;
}

InboxReadResult Pop3Read::Read(const KSTEmailAccount &account, int mode)
{
    m_counts = {};
    m_warning = false;
    m_batch.clear();
    m_pending.clear();
    QElapsedTimer sinceEvents;
    const auto canceled = [this] { return m_view.canceled && m_view.canceled(); };

    say(m_view.showServer, account.POPServer);
    say(m_view.showStatus, QStringLiteral("Connecting..."));
    if (m_view.setProgress)
        m_view.setProgress(0);
    letEventsRun(sinceEvents);
    // An account without a server or user fails before any connection, after the view has already
    // been told it is connecting.
    if (account.POPServer.trimmed().isEmpty() || account.POPUser.trimmed().isEmpty())
        return InboxReadResult::Failed;

    // An empty protocol means POP3; any text other than the two known names is refused.
    const QString protocol = account.MailProtocol.trimmed();
    const bool imap = protocol.compare(kMailProtocolImap, Qt::CaseInsensitive) == 0;
    if (!protocol.isEmpty() && !imap && protocol.compare(kMailProtocolPop3, Qt::CaseInsensitive) != 0) {
        ShowMessage(QStringLiteral("The account ") + account.AccountName + QStringLiteral(" names an unknown mail protocol \"")
                    + protocol + QStringLiteral("\"."));
        return InboxReadResult::Failed;
    }
    Pop3Endpoint endpoint{account.POPServer.trimmed(), account.PortPOP, account.POPUser, account.POPPassword,
                          MailSecurity::StartTls, account.MailCAFile.trimmed(), account.Timeout,
                          imap ? account.MailFolder.trimmed() : QString()};
    if (!ParseMailSecurity(account.MailSecurity, endpoint.security)) {
        ShowMessage(QStringLiteral("The account ") + account.AccountName + QStringLiteral(" names an unknown connection security \"")
                    + account.MailSecurity + QStringLiteral("\"."));
        return InboxReadResult::Failed;
    }
    endpoint.port = EffectiveMailPort(endpoint.port, imap, endpoint.security);

    // A failure with an error code is shown and returns Failed; one without a code only updates
    // the status and ends as Done.
    if (!m_mailbox.Connect(endpoint)) {
        if (const int code = m_mailbox.ErrorCode()) {
            ShowMessage(Pop3ErrorMessage(code, endpoint.host));
            m_mailbox.ClearError();
            return InboxReadResult::Failed;
        }
        say(m_view.showStatus, QStringLiteral("Error: could not connect"));
        say(m_view.print, kCheckInbox + kFinished);
        return InboxReadResult::Done;
    }

    // An IMAP account's IDs belong to its folder: another folder starts afresh.
    const QString owner = imap ? endpoint.user + QStringLiteral(" imap:")
                                     + (endpoint.folder.isEmpty() ? QStringLiteral("INBOX") : endpoint.folder)
                               : endpoint.user;
    // Processed IDs live in the state folder, by default the data folder's inbox subfolder, keyed
    // by account, host and owner. For user u reading IMAP with no folder, the owner is "u
    // imap:INBOX".
    ProcessedUidls done(m_stateFolder.isEmpty() ? DataFolder() + QStringLiteral("/inbox") : m_stateFolder,
                        account.ID, endpoint.host, owner);
    // The UIDLs now on the server, used at the end to drop remembered IDs of messages that are
    // gone.
    const QList<Pop3Listing> listing = m_mailbox.Messages();
    QSet<QByteArray> onServer;
    for (const Pop3Listing &message : listing)
        onServer.insert(message.uidl);
    const qint64 total = listing.size();
    if (m_view.setProgressMaximum)
        m_view.setProgressMaximum(total);

    bool wasCanceled = false;
    bool errorShown = false;
    int failuresInRow = 0;
    const QString ofTotal = QStringLiteral(" of ") + QString::number(total);
    for (qint64 i = 0; i < total; ++i) {
        if (m_view.showCounts && i > 0)
            m_view.showCounts(m_counts);
        letEventsRun(sinceEvents);
        if (canceled()) {
            wasCanceled = true;
            break;
        }
        const Pop3Listing &entry = listing.at(i);
        const QString position = QString::number(i + 1) + ofTotal;
        say(m_view.showStatus, QStringLiteral("Downloading Message ") + position);
        say(m_view.print, kCheckInbox + QStringLiteral(" - downloading messages from Server:") + endpoint.host
                              + QStringLiteral(" Account: ") + endpoint.user + QLatin1Char(' ') + position);

        // A message without a UIDL is never recognised as processed, so it is retrieved at every
        // check.
        if (!entry.uidl.isEmpty() && done.Contains(entry.uidl)) {
            ++m_counts.alreadyDone;
            // Processed by an earlier check whose deletion did not take effect.
            if (account.DeleteMessages) {
                if (m_mailbox.Delete(entry.number))
                    ++m_counts.deleted;
                else
                    m_mailbox.ClearError();
            }
            continue;
        }
        // Oversized messages are neither retrieved nor remembered, so each check skips them again.
        if (entry.size > kMaxMessageBytes) {
            ++m_counts.skippedLarge;
            continue;
        }

        QByteArray raw;
        raw.reserve(entry.size + 64);
        ++m_counts.retrieved;
        const bool retrieved = m_mailbox.Retrieve(entry.number, [&](const char *data, qsizetype size) {
            // A server sending far more than it announced is not given unbounded memory.
            if (raw.size() + size > 2 * kMaxMessageBytes)
                return false;
            raw.append(data, size);
            letEventsRun(sinceEvents);
            return true;
        });
        // A cancel error counts as the user's cancel only when the view confirms it. Any other
        // failure warns, shows its message once per read and moves on. Three failures in a row end
        // the loop, and what was collected is still processed below.
        if (!retrieved) {
            if (m_mailbox.ErrorCode() == Pop3ErrorCode::Canceled && canceled()) {
                wasCanceled = true;
                break;
            }
            m_warning = true;
            if (!errorShown)
                ShowMessage(Pop3ErrorMessage(m_mailbox.ErrorCode(), endpoint.host));
            errorShown = true;
            m_mailbox.ClearError();
            if (++failuresInRow >= kMaxFailuresInRow)
                break;
            continue;
        }
        failuresInRow = 0;

        NelMessage message;
        // A message that does not parse sets the warning and is not remembered, so it is tried
        // again at the next check.
        if (!ParseIncomingMessage(raw, message)) {
            m_warning = true;
            continue;
        }
        message.OrigAccount = QString::number(account.ID);
        // MsgID numbers messages within the current batch from 1, and the numbering restarts after
        // each flush.
        message.MsgID = QString::number(m_batch.size() + 1);
        if (m_view.showMessage)
            m_view.showMessage(message);
        if (m_view.setProgress)
            m_view.setProgress(i + 1);

        const MessageRelevance relevance = m_handler.IsRelevantMessage(message, mode);
        // Messages of no interest are remembered at once, so they are not downloaded again, but
        // this code never deletes them.
        if (relevance.processType <= 0) {
            done.Insert(entry.uidl);
            continue;
        }
        message.MessageProcessType = relevance.processType;
        message.RelevantFor = relevance.relevantFor;
        m_batch.append(std::move(message));
        m_pending.append({entry.number, entry.uidl});
        ++m_counts.kept;
        // A batch is handed over once it holds more than kBatchAfter messages, or earlier when
        // available memory drops below kLowMemoryBytes. A probe result of -1 never triggers a
        // flush.
        const qint64 available = m_memoryProbe ? m_memoryProbe() : -1;
        if (m_batch.size() > kBatchAfter || (available >= 0 && available < kLowMemoryBytes))
            processBatch(account.DeleteMessages, done);
    }

    if (wasCanceled) {
        // What was collected is processed and remembered; RSET takes back this session's
        // deletions, which the next check repeats for the remembered messages.
        processBatch(false, done);
        m_mailbox.Reset();
        m_mailbox.ClearError();
    } else {
        processBatch(account.DeleteMessages, done);
    }
    if (m_view.showCounts)
        m_view.showCounts(m_counts);
    say(m_view.print, kCheckInbox + kFinished);
    // KeepOnly drops the IDs of messages no longer on the server, so the stored list holds only
    // messages still present.
    done.KeepOnly(onServer);
    // Unsaved, the processed messages would be handled again at the next check.
    if (!done.Save())
        m_warning = true;
    m_mailbox.Disconnect();
    say(m_view.print, kCheckInbox + kFinished);
    // Warning when any retrieval, parse or save failed; a canceled read also ends as Done or
    // Warning.
    return m_warning ? InboxReadResult::Warning : InboxReadResult::Done;
}
