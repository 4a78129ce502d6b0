/*
 * Shows a message merged with each record of its campaign's list, one recipient at a time, and
 * says whether that recipient would be included. OpenList opens the campaign's table, or the
 * message's query, and shows the first record. Every navigation button goes through moveTo, which
 * walks the list from its first record and then has showRecord merge and display that record.
 * LookUpRecipient gathers the facts about an address and RecipientPreviewStatus turns them into
 * the shown state and text. "Send Mailing..." sets the result and accepts the dialog.
 */
#include "ui/frmPreview.h"

#include "config/FollowUpList.h"
#include "config/FollowUpMail.h"
#include "core/AddressParts.h"
#include "core/Prompts.h"
#include "core/Settings.h"
#include "lists/InvalidAddressLog.h"
#include "lists/KSTDataSource.h"
#include "lists/KSTField.h"
#include "lists/QueryText.h"
#include "lists/SuppressionLists.h"
#include "messages/MailingPreview.h"

#include <Tabline.h>

#include <QFileIconProvider>
#include <algorithm>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// Appended to every status text except the one for a valid address.
const QString kExcluded = QStringLiteral(" - Recipient will not be included");

// Matches the reason by case-insensitive substring, group by group in the order below, so the
// first matching group wins: "Mailbox full, host unknown" gives MailboxFull. A reason that matches
// no group gives OtherFailure.
RecipientState failureKind(const QString &reason)
{
    const auto any = [&reason](std::initializer_list<const char *> words) {
        for (const char *word : words)
            if (reason.contains(QLatin1String(word), Qt::CaseInsensitive))
                return true;
        return false;
    };
    if (any({"Recipient unknown", "Email account deactivated", "User unknown"}))
        return RecipientState::UnknownRecipient;
    if (any({"Relay denied", "Relaying denied"}))
        return RecipientState::RelayDenied;
    if (any({"Mailbox is full", "Mailbox full"}))
        return RecipientState::MailboxFull;
    if (any({"Unknown host", "Unable to connect to destination server", "Host unknown"}))
        return RecipientState::UnknownHost;
    return RecipientState::OtherFailure;
}

// States not named here, such as RelayDenied, MailboxFull and OtherFailure, get the warning
// picture.
QStyle::StandardPixmap statusPicture(RecipientState state)
{
    switch (state) {
    case RecipientState::Valid:
        return QStyle::SP_DialogApplyButton;
    case RecipientState::OnNegativeList:
    case RecipientState::Blocked:
        return QStyle::SP_DialogCancelButton;
    case RecipientState::Deselected:
    case RecipientState::Unverified:
        return QStyle::SP_MessageBoxQuestion;
    case RecipientState::EmptyAddress:
        return QStyle::SP_MessageBoxInformation;
    case RecipientState::UnknownRecipient:
    case RecipientState::UnknownHost:
        return QStyle::SP_MessageBoxCritical;
    default:
        return QStyle::SP_MessageBoxWarning;
    }
}

} // namespace

// The checks run in priority order and the first that holds decides, so an address that is both
// blocked and deselected is reported as blocked. A negative-list entry outranks even an empty
// address.
RecipientStatus RecipientPreviewStatus(const RecipientFacts &facts)
{
    if (facts.onNegativeList)
        return {RecipientState::OnNegativeList, QStringLiteral("On Do-Not-Email List") + kExcluded};
    if (facts.address.trimmed().isEmpty())
        return {RecipientState::EmptyAddress, QStringLiteral("Empty Address - ") + kExcluded};
    if (facts.onUnverifiedList)
        return {RecipientState::Unverified, QStringLiteral("Unverified Subscriber") + kExcluded};
    if (!facts.badReason.isEmpty())
        return {failureKind(facts.badReason), facts.badReason + kExcluded};
    if (facts.blocked)
        return {RecipientState::Blocked, QStringLiteral("Blocked by Competitor Blocker") + kExcluded};
    if (facts.deselected)
        return {RecipientState::Deselected, QStringLiteral("Address is deselected") + kExcluded};
    return {RecipientState::Valid, QStringLiteral("Valid Email Address - Recipient will be included")};
}

// The negative list is checked for every address, even an empty one. The other lookups run only
// for a non-empty address, so their fields keep their defaults otherwise.
RecipientFacts LookUpRecipient(const QString &toLine, const QString &campaignName, const QString &selectedAddresses)
{
    RecipientFacts facts;
    facts.address = GetAddressPart(toLine).trimmed();
    facts.onNegativeList = IsOnNegativeList(facts.address, campaignName);
    if (facts.address.isEmpty())
        return facts;
    facts.onUnverifiedList = IsOnUnverifiedList(facts.address, campaignName);
    facts.badReason = IsBadAddress(facts.address);
    facts.blocked = IsBlocked(facts.address);
    // An address counts as deselected when the selection text contains it right after a U+00AC
    // sign, compared without regard to case.
    facts.deselected = selectedAddresses.contains(QChar(0x00AC) + facts.address, Qt::CaseInsensitive);
    return facts;
}

// Builds the widgets only; nothing is shown until OpenList succeeds.
frmPreview::frmPreview(std::shared_ptr<FollowUpList> campaign, std::shared_ptr<FollowUpMail> message, int accountId,
                       const QString &selectedAddresses, QWidget *parent)
    : QDialog(parent), m_campaign(std::move(campaign)), m_message(std::move(message)), m_accountId(accountId),
      m_selected(selectedAddresses)
{
    setObjectName(QStringLiteral("frmPreview"));
    setWindowTitle(kProductName + QStringLiteral(" - Preview"));

    auto *header = new QGridLayout;
    // Each header row is a caption in column 0 and a read-only box in column 1.
    const auto line = [this, header](const QString &caption, const QString &name, int row) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setReadOnly(true);
        header->addWidget(new QLabel(caption, this), row, 0);
        header->addWidget(edit, row, 1);
        return edit;
    };
    m_to = line(QStringLiteral("To:"), QStringLiteral("previewTo"), 0);
    m_subject = line(QStringLiteral("Subject:"), QStringLiteral("previewSubject"), 1);

    m_plain = new QPlainTextEdit(this);
    m_plain->setObjectName(QStringLiteral("previewPlainText"));
    m_plain->setReadOnly(true);
    m_htmlView = new QTextBrowser(this);
    m_htmlView->setObjectName(QStringLiteral("previewHtml"));
    // Keeps a click on a link in the merged message from replacing the preview with the link's
    // target.
    m_htmlView->setOpenLinks(false);
    m_views = new QStackedWidget(this);
    m_views->addWidget(m_htmlView);
    // Index 0 is HTML and index 1 is plain text, in the same order as the tab captions, so the
    // Click handler can use the active tab as the stack index.
    m_views->addWidget(m_plain);
    m_tabs = new Tabline(this);
    m_tabs->setCaptions(QStringLiteral("&HTML|&Plain Text"));
    m_tabs->setMinimumHeight(22);
    connect(m_tabs, &Tabline::Click, this, [this](bool) { m_views->setCurrentIndex(m_tabs->ActiveTab()); });

    m_attachments = new QListWidget(this);
    m_attachments->setObjectName(QStringLiteral("previewAttachments"));
    m_attachments->setViewMode(QListView::IconMode);
    m_attachments->setIconSize(QSize(24, 24));
    m_attachments->setGridSize(QSize(120, 46));
    m_attachments->setMaximumHeight(54);

    auto *statusRow = new QHBoxLayout;
    m_statusIcon = new QLabel(this);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("previewStatus"));
    QFont bold = m_status->font();
    bold.setBold(true);
    m_status->setFont(bold);
    statusRow->addWidget(m_statusIcon);
    statusRow->addWidget(m_status, 1);

    auto *navigation = new QHBoxLayout;
    const auto button = [this, navigation](const QString &caption, const QString &name, auto handler) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(name);
        // Without this, Enter in the dialog could press a navigation button or "Send Mailing...".
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, handler);
        navigation->addWidget(b);
        return b;
    };
    button(QStringLiteral("|<"), QStringLiteral("firstRecord"), [this] { MoveFirst(); })->setToolTip(QStringLiteral("First recipient"));
    button(QStringLiteral("<"), QStringLiteral("previousRecord"), [this] { MovePrevious(); })->setToolTip(QStringLiteral("Previous recipient"));
    m_record = new QLineEdit(this);
    m_record->setObjectName(QStringLiteral("recordBox"));
    m_record->setReadOnly(true);
    m_record->setAlignment(Qt::AlignCenter);
    m_record->setMaximumWidth(110);
    navigation->addWidget(m_record);
    button(QStringLiteral(">"), QStringLiteral("nextRecord"), [this] { MoveNext(); })->setToolTip(QStringLiteral("Next recipient"));
    button(QStringLiteral(">|"), QStringLiteral("lastRecord"), [this] { MoveLast(); })->setToolTip(QStringLiteral("Last recipient"));
    navigation->addStretch(1);
    // m_result is how the caller tells Send from Close, since both end the dialog.
    button(QStringLiteral("Send Mailing..."), QStringLiteral("sendMailing"), [this] {
        m_result = true;
        accept();
    });
    button(QStringLiteral("Close Preview"), QStringLiteral("closePreview"), [this] { reject(); });

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_views, 1);
    layout->addWidget(m_tabs);
    layout->addWidget(m_attachments);
    layout->addLayout(statusRow);
    layout->addLayout(navigation);
    resize(820, 620);
}

frmPreview::~frmPreview()
{
    // m_list is set only while an opened list exists; OpenList resets it on failure.
    if (m_list)
        m_list->CloseDatabase();
}

bool frmPreview::OpenList()
{
    m_list = std::make_unique<KSTDataSource>();
    m_list->Location = m_campaign->DatabaseFile;
    m_list->Table = m_campaign->DatabaseTable;
    m_list->DatabaseType = m_campaign->DatabaseType;
    m_list->ExtractQueries(m_campaign->queries);
    m_list->SetDefaultValues(m_campaign->RetrieveDefaultValues());
    const QString query = m_message->Query;
    // An empty query name or kNoQueryName means the whole table.
    const bool wholeList = query.isEmpty() || query == kNoQueryName;
    const bool opened = wholeList ? m_list->OpenDtb(m_campaign->DatabasePassword, m_campaign->FollowUpAddress)
                                  : m_list->OpenQuery(query, m_campaign->DatabasePassword, m_campaign->FollowUpAddress);
    if (!opened) {
        ShowMessage(QStringLiteral("Could not open database '") + m_campaign->DatabaseFile + QStringLiteral("' with Table '")
                    + m_campaign->DatabaseTable + QStringLiteral("'."));
        // Dropping the data source makes moveTo show the empty state and keeps the destructor from
        // closing it.
        m_list.reset();
        return false;
    }
    // With zero records, MoveFirst leads to position 0 and an empty display.
    m_count = m_list->RecordCount();
    MoveFirst();
    return true;
}

// Positions are clamped to 1..m_count. MovePrevious at record 1 asks for 0 and stays on 1, and
// MoveNext on the last record stays there. Each move rewinds to the first record and steps forward
// position-1 times, so record 500 takes 499 steps.
void frmPreview::moveTo(int position)
{
    if (!m_list || m_count <= 0) {
        m_position = 0;
        showRecord();
        return;
    }
    // The clamp is done in qint64 because m_count is converted to int only in MoveLast.
    position = static_cast<int>(std::clamp<qint64>(position, 1, m_count));
    m_list->MoveFirst();
    // If the source holds fewer rows than it counted, the walk stops at Eof. m_position still
    // takes the requested value, and showRecord then clears the display.
    for (int i = 1; i < position && !m_list->Eof(); ++i)
        m_list->MoveNext();
    m_position = position;
    showRecord();
}

void frmPreview::MoveFirst() { moveTo(1); }
void frmPreview::MovePrevious() { moveTo(m_position - 1); }
void frmPreview::MoveNext() { moveTo(m_position + 1); }
void frmPreview::MoveLast() { moveTo(static_cast<int>(m_count)); }

// The "n of m" counter and the attachment list are reset on every call, including the empty case.
void frmPreview::showRecord()
{
    m_record->setText(QString::number(m_position) + QStringLiteral(" of ") + QString::number(m_count));
    m_attachments->clear();
    if (m_position == 0 || !m_list || m_list->Eof()) {
        m_to->clear();
        m_subject->clear();
        m_plain->clear();
        m_htmlView->clear();
        m_html.clear();
        m_status->clear();
        m_statusIcon->clear();
        return;
    }
    // The current row is copied so the merge works on a record that stays fixed while the list
    // moves on.
    const auto record = std::make_shared<KSTRecord>(m_list->GetRecordset());
    const MergedMessage merged = MergeMessageForRecord(m_campaign, m_message, m_accountId, record);
    m_to->setText(merged.to);
    m_subject->setText(merged.subject);
    m_plain->setPlainText(merged.plainText);
    m_html = merged.html;
    m_htmlView->setHtml(m_html);
    // The plain-text page is chosen when the merged HTML is empty, and the tab line is set to
    // match so the two never disagree.
    m_views->setCurrentIndex(m_html.isEmpty() ? 1 : 0);
    m_tabs->setActiveTab(m_views->currentIndex());
    // One icon provider is shared across calls. Every entry gets the generic file icon:
    // attachments first, then pictures.
    static QFileIconProvider icons;
    for (const QString &name : merged.attachments + merged.pictures)
        new QListWidgetItem(icons.icon(QFileIconProvider::File), name, m_attachments);
    // The status is derived from the merged To line, so placeholders in it are resolved before the
    // lookup.
    const RecipientStatus status =
        RecipientPreviewStatus(LookUpRecipient(merged.to, m_campaign->ListName, m_selected));
    m_state = status.state;
    m_status->setText(status.text);
    m_statusIcon->setPixmap(style()->standardIcon(statusPicture(status.state)).pixmap(20, 20));
}

// These read back exactly what the current record shows, which is empty in the empty state.
QString frmPreview::ToText() const { return m_to->text(); }
QString frmPreview::SubjectText() const { return m_subject->text(); }
QString frmPreview::PlainText() const { return m_plain->toPlainText(); }
QString frmPreview::StatusText() const { return m_status->text(); }
