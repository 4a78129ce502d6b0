/*
 * Shows the progress of an inbox check in a dialog that only reacts to the check's signals. The
 * constructor builds the layout and connects each frmCheckInbox signal to a label, the account
 * list or the progress bar. m_entries maps an account key to its list item, so later state signals
 * can find that item. Cancel and the close box set m_canceled and ask the check to stop, while
 * processEnded sets m_ended and closes the window. RunModal starts the check and enters the
 * dialog's event loop only if the check has not already ended while starting.
 */
#include "ui/frmDownloadEmails.h"

#include "core/Settings.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace {
// A role of its own on each account item, holding the state name written by setState and read back
// by entryState.
constexpr int kStateRole = Qt::UserRole + 1;
}

QString frmDownloadEmails::StateName(InboxAccountState state)
{
    switch (state) {
    case InboxAccountState::Task: return QStringLiteral("Task");
    case InboxAccountState::Done: return QStringLiteral("Done");
    case InboxAccountState::Warning: return QStringLiteral("Warning");
    }
    // Reached only for a value outside the three enumerators, which gives an empty name.
    return {};
}

QString frmDownloadEmails::CountsText(const InboxReadCounts &counts)
{
    // Optional parts are added only when their count is above zero. For example, retrieved 12,
    // kept 5, skippedLarge 2 and the rest 0 give "Downloaded 12 · relevant 5 · too large 2".
    QString text = QStringLiteral("Downloaded %1 \u00b7 relevant %2").arg(counts.retrieved).arg(counts.kept);
    if (counts.alreadyDone > 0)
        text += QStringLiteral(" \u00b7 done earlier %1").arg(counts.alreadyDone);
    if (counts.skippedLarge > 0)
        text += QStringLiteral(" \u00b7 too large %1").arg(counts.skippedLarge);
    if (counts.deleted > 0)
        text += QStringLiteral(" \u00b7 deleted %1").arg(counts.deleted);
    return text;
}

frmDownloadEmails::frmDownloadEmails(frmCheckInbox &check, QWidget *parent)
    : QDialog(parent)
    , m_check(&check)
    , m_accounts(new QListWidget)
    , m_server(new QLabel)
    , m_status(new QLabel)
    , m_sender(new QLabel)
    , m_subject(new QLabel)
    , m_counts(new QLabel)
    , m_progress(new QProgressBar)
    , m_cancel(new QPushButton(QStringLiteral("Cancel")))
{
    setObjectName(QStringLiteral("frmDownloadEmails"));
    setWindowTitle(kProductName + QStringLiteral(" - checking inbox"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_accounts->setIconSize(QSize(16, 16));
    m_accounts->setSelectionMode(QAbstractItemView::NoSelection);
    m_accounts->setMaximumHeight(110);
    for (QLabel *label : {m_sender, m_subject}) {
        label->setTextFormat(Qt::PlainText);
        label->setMinimumWidth(320);
    }
    m_server->setTextFormat(Qt::PlainText);
    m_status->setTextFormat(Qt::PlainText);
    // A range of 0..1 rather than 0..0, which QProgressBar would draw as a busy indicator, until
    // the check announces its maximum.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);

    auto *details = new QFormLayout;
    details->addRow(QStringLiteral("Server:"), m_server);
    details->addRow(QStringLiteral("Status:"), m_status);
    details->addRow(QStringLiteral("From:"), m_sender);
    details->addRow(QStringLiteral("Subject:"), m_subject);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_counts, 1);
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Accounts:")));
    layout->addWidget(m_accounts);
    layout->addLayout(details);
    layout->addWidget(m_progress);
    layout->addLayout(buttons);
    resize(460, sizeHint().height());

    // Entries are created in the order the check lists accounts. A repeated key replaces the map
    // entry but leaves the earlier list item shown.
    connect(&check, &frmCheckInbox::accountListed, this, [this](const QString &key, const QString &name) {
        auto *item = new QListWidgetItem(name, m_accounts);
        // A blank icon keeps the names in line before their state is known.
        QPixmap blank(m_accounts->iconSize());
        blank.fill(Qt::transparent);
        item->setIcon(QIcon(blank));
        m_entries.insert(key, item);
    });
    connect(&check, &frmCheckInbox::accountState, this, &frmDownloadEmails::setState);
    connect(&check, &frmCheckInbox::serverShown, m_server, &QLabel::setText);
    connect(&check, &frmCheckInbox::statusShown, this, [this](const QString &text) {
        // Once cancelled, the window says so until the check ends.
        if (!m_canceled)
            m_status->setText(text);
    });
    connect(&check, &frmCheckInbox::messageShown, this, [this](const QString &sender, const QString &subject) {
        m_sender->setText(sender);
        m_subject->setText(subject);
    });
    connect(&check, &frmCheckInbox::progressMaximumChanged, this, [this](qint64 maximum) {
        // Clamped to at least 1 so that a maximum of 0 still gives a normal bar instead of a busy
        // one, and to INT_MAX because the bar takes an int. For example, 0 gives range 0..1 and
        // 5,000,000,000 gives 0..INT_MAX.
        m_progress->setRange(0, int(std::clamp<qint64>(maximum, 1, INT_MAX)));
        m_progress->setValue(0);
    });
    connect(&check, &frmCheckInbox::progressChanged, this, &frmDownloadEmails::SetProgress);
    connect(&check, &frmCheckInbox::countsChanged, this,
            [this](const InboxReadCounts &counts) { m_counts->setText(CountsText(counts)); });
    // done() is called only when exec is running a visible dialog; hide covers a window that was
    // never shown modally.
    connect(&check, &AutomaticProcess::processEnded, this, [this] {
        m_ended = true;
        if (isVisible())
            done(QDialog::Accepted);
        hide();
    });
    connect(m_cancel, &QPushButton::clicked, this, &frmDownloadEmails::cancel);
}

void frmDownloadEmails::SetProgress(qint64 value)
{
    // Clipped to the bar's current range: with range 0..10, a value of 15 shows as 10 and -3 shows
    // as 0.
    m_progress->setValue(int(std::clamp<qint64>(value, m_progress->minimum(), m_progress->maximum())));
}

void frmDownloadEmails::setState(const QString &key, InboxAccountState state)
{
    // An account read without an entry (listed after the start) must not stop the check.
    QListWidgetItem *item = m_entries.value(key);
    if (!item)
        return;
    // Done shows the apply icon and Warning the warning icon; any other state, which is Task,
    // shows an arrow for the account being read.
    const QStyle::StandardPixmap pixmap = state == InboxAccountState::Done    ? QStyle::SP_DialogApplyButton
                                          : state == InboxAccountState::Warning ? QStyle::SP_MessageBoxWarning
                                                                                : QStyle::SP_ArrowRight;
    item->setIcon(style()->standardIcon(pixmap));
    item->setData(kStateRole, StateName(state));
    // Keeps the account just changed in view, since the list is limited to 110 pixels in height.
    m_accounts->scrollToItem(item);
}

QString frmDownloadEmails::entryState(const QString &key) const
{
    const QListWidgetItem *item = m_entries.value(key);
    return item ? item->data(kStateRole).toString() : QString();
}

void frmDownloadEmails::cancel()
{
    // A second click, or a click after the check has ended, does nothing, so RequestStop is sent
    // at most once.
    if (m_canceled || m_ended)
        return;
    m_canceled = true;
    m_cancel->setEnabled(false);
    m_status->setText(QStringLiteral("Cancelling..."));
    // m_check is a QPointer, so it is null once the check object is destroyed, and the request is
    // then skipped.
    if (m_check)
        m_check->RequestStop();
}

void frmDownloadEmails::reject()
{
    // The close box cancels too; the window goes once the check has ended.
    if (m_ended)
        QDialog::reject();
    else
        cancel();
}

void frmDownloadEmails::RunModal(frmCheckInbox &check, QWidget *parent)
{
    frmDownloadEmails window(check, parent);
    bool ended = false;
    // Connected before StartProcess so that a check which ends inside StartProcess is noticed.
    // Otherwise exec would start after done() had already been skipped, because the window was not
    // yet visible, and it would never return.
    connect(&check, &AutomaticProcess::processEnded, &window, [&ended] { ended = true; });
    check.StartProcess();
    if (!ended)
        window.exec();
}
