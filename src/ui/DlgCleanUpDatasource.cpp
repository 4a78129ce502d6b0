/*
 * Builds the address-list clean-up dialog and runs its passes when the user accepts.
 * SetFollowUpList copies the campaign's data-source details into m_list and fills the field list
 * with unticked, checkable names. TickField can then tick some of them. On Clean Up, cleanUp
 * gathers the ticked options and runs CleanUpList. If that pass was neither cancelled nor failed,
 * it then runs ReplaceApostrophesInList, and both passes report through one progress callback that
 * also carries Cancel back. The results stay in m_counts and m_fixed for the caller, the messages
 * are shown, and the dialog is accepted whatever happened.
 */
#include "ui/DlgCleanUpDatasource.h"

#include "config/FollowUpList.h"
#include "core/Help.h"
#include "core/Prompts.h"
#include "core/Settings.h"
#include "lists/ListApostrophes.h"
#include "ui/RecordImport.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

DlgCleanUpDatasource::DlgCleanUpDatasource(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("DlgCleanUpDatasource"));
    setWindowTitle(kProductName + QStringLiteral(" - Clean-up Address List"));
    resize(500, 460);
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(QStringLiteral("Clean-up Your Address List"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto *warning = new QLabel(QStringLiteral("Attention! This wizard will clean your list from duplicate values and invalid email "
                                              "addresses, which means that records may be permanently deleted. Please back-up your "
                                              "data source before using this wizard to clean your address list. "),
                               this);
    warning->setWordWrap(true);
    layout->addWidget(warning);
    m_duplicates = new QCheckBox(QStringLiteral("Remove entries that have duplicates in the following fields:"), this);
    m_duplicates->setObjectName(QStringLiteral("duplicates"));
    m_duplicates->setChecked(true);
    layout->addWidget(m_duplicates);
    m_fields = new QListWidget(this);
    m_fields->setObjectName(QStringLiteral("duplicateFields"));
    layout->addWidget(m_fields, 1);
    // The field list follows the duplicates box. Unticking greys the list out, and cleanUp then
    // ignores any fields ticked in it.
    connect(m_duplicates, &QCheckBox::toggled, m_fields, &QWidget::setEnabled);
    m_invalid = new QCheckBox(QStringLiteral("Remove entries that have invalid addresses"), this);
    m_invalid->setObjectName(QStringLiteral("invalidAddresses"));
    m_invalid->setChecked(true);
    layout->addWidget(m_invalid);
    m_negative = new QCheckBox(QStringLiteral("Remove entries that are marked as negative (Red X)"), this);
    m_negative->setObjectName(QStringLiteral("negativeEntries"));
    layout->addWidget(m_negative);
    m_apostrophes = new QCheckBox(QStringLiteral("Remove invalid characters from records"), this);
    m_apostrophes->setObjectName(QStringLiteral("invalidCharacters"));
    m_apostrophes->setToolTip(QStringLiteral("Replaces apostrophes (') by grave accents (`)"));
    layout->addWidget(m_apostrophes);

    auto *buttons = new QDialogButtonBox(this);
    auto *clean = buttons->addButton(QStringLiteral("&Clean Up"), QDialogButtonBox::AcceptRole);
    clean->setObjectName(QStringLiteral("cleanUp"));
    buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    buttons->addButton(QStringLiteral("&Help"), QDialogButtonBox::HelpRole);
    // Only the accept role runs the passes. cleanUp closes the dialog itself through accept(), so
    // Clean Up never goes to QDialog::accept directly.
    connect(buttons, &QDialogButtonBox::accepted, this, &DlgCleanUpDatasource::cleanUp);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [] { ShowHelpTopic(QStringLiteral("managecontacts")); });
    layout->addWidget(buttons);
}

// Must run before the dialog is shown, because cleanUp works only on m_list, which nothing else
// fills. Calling it again rebuilds the field list, so earlier ticks are lost.
void DlgCleanUpDatasource::SetFollowUpList(const FollowUpList &campaign)
{
    m_list.file = campaign.DatabaseFile;
    m_list.table = campaign.DatabaseTable;
    m_list.databaseType = campaign.DatabaseType;
    m_list.password = campaign.DatabasePassword;
    m_list.addressField = campaign.FollowUpAddress;
    m_list.campaignName = campaign.ListName;
    m_fields->clear();
    for (const QString &name : CampaignFieldNames(campaign)) {
        auto *item = new QListWidgetItem(name, m_fields);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

// Compares the whole text, case-sensitive, and ticks every item with that text. A name that is not
// in the list changes nothing.
void DlgCleanUpDatasource::TickField(const QString &name)
{
    for (int i = 0; i < m_fields->count(); ++i)
        if (m_fields->item(i)->text() == name)
            m_fields->item(i)->setCheckState(Qt::Checked);
}

void DlgCleanUpDatasource::cleanUp()
{
    // Set before any pass runs, so GetResult is true even when a pass is cancelled or fails.
    m_result = true;
    CleanupOptions options;
    // Fields are collected only while the duplicates box is ticked, and items with empty names are
    // skipped. With no ticked fields, duplicateFields stays empty.
    if (m_duplicates->isChecked())
        for (int i = 0; i < m_fields->count(); ++i)
            if (m_fields->item(i)->checkState() == Qt::Checked && !m_fields->item(i)->text().isEmpty())
                options.duplicateFields << m_fields->item(i)->text();
    options.invalidAddresses = m_invalid->isChecked();
    options.negativeEntries = m_negative->isChecked();

    QProgressDialog progress(QString(), QStringLiteral("Cancel"), 0, 100, this);
    progress.setObjectName(QStringLiteral("cleanupProgress"));
    progress.setWindowTitle(kProgramTitle + QStringLiteral(" Address List Clean-up"));
    // Window-modal with no minimum duration, so the progress window appears at once and blocks
    // this dialog while the passes run.
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    // One callback serves both passes, and its return value is how Cancel reaches them: it turns
    // false once Cancel is pressed. Percent is row*100/count, e.g. row 250 of 1000 gives 25; a
    // zero count shows 0 instead of dividing by zero. A call with row == count skips the 30 ms
    // throttle, so the final state is drawn.
    const CleanupProgress step = [&](const QString &text, qint64 row, qint64 count) {
        // The window is redrawn a few times a second, not once a row.
        if (sinceEvents.elapsed() >= 30 || row == count) {
            progress.setLabelText(text);
            progress.setValue(count > 0 ? int(row * 100 / count) : 0);
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
        return !progress.wasCanceled();
    };
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_counts = CleanUpList(m_list, options, step);
    m_fixed = 0;
    // The apostrophe pass follows only a clean-up that was neither cancelled nor failed. Its
    // cancel flag then replaces m_counts.cancelled.
    if (m_apostrophes->isChecked() && !m_counts.cancelled && m_counts.error.isEmpty()) {
        const ApostropheCounts fixed = ReplaceApostrophesInList(m_list, step);
        m_fixed = fixed.fixed;
        m_counts.cancelled = fixed.cancelled;
        if (m_counts.error.isEmpty())
            m_counts.error = fixed.error;
    }
    // The cursor is restored and the progress window hidden before any message box appears.
    QApplication::restoreOverrideCursor();
    progress.hide();

    // Each message is decided on its own and shown in turn: the error, then the summary when
    // deleted() is above zero, then the count of fixed items.
    if (!m_counts.error.isEmpty())
        ShowMessage(m_counts.error, PromptIcon::Warning);
    if (m_counts.deleted() > 0)
        ShowMessage(CleanupSummary(m_counts), PromptIcon::Information);
    if (m_fixed > 0)
        ShowMessage(QStringLiteral("Orbelle has fixed %1 items.").arg(m_fixed), PromptIcon::None);
    // Accepted in every case, cancelled or failed included. Callers read Counts and FixedValues to
    // learn what happened.
    accept();
}
