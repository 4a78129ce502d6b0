#pragma once

#include "core/NelMessage.h"
#include "inbox/Pop3Mailbox.h"

#include <QList>
#include <QString>

#include <functional>

class InboxHandler;
class KSTEmailAccount;

// Counters of one read, for the status and for tests.
struct InboxReadCounts {
    qint64 retrieved = 0;   // RETR commands sent
    qint64 kept = 0;        // relevant messages handed on
    qint64 skippedLarge = 0;
    qint64 alreadyDone = 0; // known from an earlier check
    qint64 deleted = 0;
    qint64 batches = 0;
};

// What the check shows while a mailbox is read; every hook is optional.
struct InboxReadView {
    std::function<bool()> canceled;                         // the user pressed Cancel
    std::function<void(const QString &)> showServer;
    std::function<void(const QString &)> showStatus;
    std::function<void(const QString &)> print;             // the check's printSignal
    std::function<void(qint64)> setProgressMaximum;
    std::function<void(qint64)> setProgress;
    std::function<void(const NelMessage &)> showMessage;    // sender and subject
    std::function<void(const InboxReadCounts &)> showCounts;  // after each message
};

enum class InboxReadResult {
    Done,     // read to the end or cancelled
    Warning,  // done, but some message could not be read or processed: it stays on the server
    Failed,   // no session (settings, server or login)
};

// Reads one POP3 mailbox or IMAP folder in a single pass: every message not yet processed
// is retrieved once, parsed, tested for relevance, and the relevant ones are handed on in
// batches. A message is deleted only after its batch was processed, and a cancel resets
// the session so that nothing is deleted that was not processed.
class Pop3Read
{
public:
    static constexpr qint64 kMaxMessageBytes = 1024000;
    static constexpr qint64 kBatchAfter = 50;             // a batch is processed above this
    static constexpr qint64 kLowMemoryBytes = 5000000;

    Pop3Read(Pop3Mailbox &mailbox, InboxHandler &handler, InboxReadView view = {});

    // The folder of the remembered IDs (the data folder's by default).
    void SetStateFolder(const QString &folder) { m_stateFolder = folder; }
    // Available memory in bytes; /proc/meminfo by default.
    void SetMemoryProbe(std::function<qint64()> probe) { m_memoryProbe = std::move(probe); }

    InboxReadResult Read(const KSTEmailAccount &account, int mode);
    const InboxReadCounts &Counts() const { return m_counts; }

private:
    struct Pending {
        qint64 number;
        QByteArray uidl;
    };
    bool processBatch(bool deleteAfter, class ProcessedUidls &done);
    void say(const std::function<void(const QString &)> &hook, const QString &text) const;

    Pop3Mailbox &m_mailbox;
    InboxHandler &m_handler;
    InboxReadView m_view;
    QString m_stateFolder;
    std::function<qint64()> m_memoryProbe;
    QList<NelMessage> m_batch;
    QList<Pending> m_pending;
    InboxReadCounts m_counts;
    bool m_warning = false;
};

// Bytes of memory available, or -1 when unknown.
qint64 AvailableMemoryBytes();
