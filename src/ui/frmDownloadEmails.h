#pragma once

#include "inbox/frmCheckInbox.h"

#include <QDialog>
#include <QHash>
#include <QPointer>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;

// The progress window of an inbox check: the accounts to read with their state, the
// server and status of the current one, the sender and subject of the message read
// last, the counts of the read and a progress bar. It only shows what the check signals;
// Cancel (and the close box) ask the check to stop after the current message.
class frmDownloadEmails : public QDialog
{
    Q_OBJECT
public:
    explicit frmDownloadEmails(frmCheckInbox &check, QWidget *parent = nullptr);

    bool hasCanceled() const { return m_canceled; }
    // Clipped to the bar's range.
    void SetProgress(qint64 value);

    // Runs the check with this window shown modally; returns when the check has ended.
    static void RunModal(frmCheckInbox &check, QWidget *parent = nullptr);

    QListWidget *accountList() const { return m_accounts; }
    QLabel *serverLabel() const { return m_server; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *senderLabel() const { return m_sender; }
    QLabel *subjectLabel() const { return m_subject; }
    QLabel *countsLabel() const { return m_counts; }
    QProgressBar *progressBar() const { return m_progress; }
    QPushButton *cancelButton() const { return m_cancel; }

    // The state of an account's entry, empty when it has none.
    QString entryState(const QString &key) const;
    // The icon name of an account's entry: "Task", "Done" or "Warning" (tests read it).
    static QString StateName(InboxAccountState state);
    // "Retrieved 12 · relevant 5 · ..." for the counts label.
    static QString CountsText(const InboxReadCounts &counts);

protected:
    void reject() override;

private:
    void setState(const QString &key, InboxAccountState state);
    void cancel();

    QPointer<frmCheckInbox> m_check;
    QListWidget *m_accounts;
    QLabel *m_server, *m_status, *m_sender, *m_subject, *m_counts;
    QProgressBar *m_progress;
    QPushButton *m_cancel;
    QHash<QString, QListWidgetItem *> m_entries;
    bool m_canceled = false;
    bool m_ended = false;
};
