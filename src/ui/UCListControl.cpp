/*
 * Builds one campaign's panel: a heading and two white sections, Messages and Contacts, each a
 * grid of command links with detail labels beside them. SetCommands fills the grids once;
 * SetCampaign chooses the campaign and starts or stops a timer whose ticks call Refresh. Refresh
 * writes the texts from PanelTexts into the labels and counts the list's records again only under
 * the rules in refreshRecordCount. The text getters read the labels back.
 */
#include "ui/UCListControl.h"

#include "ui/CampaignManager.h"
#include "ui/UCWelcomeScreen.h"

#include <QAction>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A muted detail label whose text can be selected and copied; the object name lets it be found by
// name.
QLabel *note(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setStyleSheet(QStringLiteral("color: #5e5c64;"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Returns the frame and hands back, through the grid reference, the two-column grid inside it;
// column 1 stretches, so details take the spare width.
QFrame *section(QWidget *parent, const QString &title, QGridLayout *&grid)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("section"));
    frame->setStyleSheet(QStringLiteral("#section { background: white; border: 1px solid #d0d4da; border-radius: 6px; }"));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 10, 16, 12);
    auto *label = new QLabel(title, frame);
    label->setStyleSheet(QStringLiteral("font-size: 11pt; font-weight: 600; color: #241f31;"));
    layout->addWidget(label);
    grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    return frame;
}

} // namespace

UCListControl::UCListControl(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("UCListControl"));
    setAutoFillBackground(true);
    QPalette page = palette();
    page.setColor(QPalette::Window, QColor(0xf6, 0xf7, 0xf9));
    setPalette(page);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->setSpacing(14);
    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("heading"));
    m_heading->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: 600; color: #1a5fb4;"));
    layout->addWidget(m_heading);

    m_mailings = note(this, QStringLiteral("mailings"));
    m_followUps = note(this, QStringLiteral("followUps"));
    m_file = note(this, QStringLiteral("file"));
    m_table = note(this, QStringLiteral("table"));
    m_records = note(this, QStringLiteral("records"));

    // section sets these grids through its reference parameter; SetCommands fills them later.
    QGridLayout *messages = nullptr;
    layout->addWidget(section(this, QStringLiteral("Messages"), messages));
    QGridLayout *contacts = nullptr;
    layout->addWidget(section(this, QStringLiteral("Contacts"), contacts));
    layout->addStretch(1);
    m_grid = messages;
    m_contacts = contacts;

    // The timer is only configured here; SetCampaign starts it once a campaign is set.
    m_timer1.setInterval(kRefreshInterval);
    connect(&m_timer1, &QTimer::timeout, this, &UCListControl::Refresh);
}

void UCListControl::SetCommands(const QHash<QString, QAction *> &commands)
{
    QGridLayout *contacts = m_contacts;
    // A command not present in the map gives no row at all; for a present one, the link goes in
    // column 0 and the optional detail label in column 1 of the next free row.
    const auto add = [this, &commands](QGridLayout *grid, const QString &name, const QString &caption, QLabel *detail) {
        QAction *command = commands.value(name);
        if (!command)
            return;
        const int row = grid->rowCount();
        grid->addWidget(MakeCommandLink(command, caption, this), row, 0, Qt::AlignLeft);
        if (detail)
            grid->addWidget(detail, row, 1, Qt::AlignLeft);
    };
    add(m_grid, QStringLiteral("NewMessage"), QStringLiteral("Create a new Message"), nullptr);
    add(m_grid, QStringLiteral("SentItems"), QStringLiteral("View Sent Items and Reports"), m_mailings);
    add(m_grid, QStringLiteral("FollowUps"), QStringLiteral("Setup Follow-up Auto Responses"), m_followUps);
    add(contacts, QStringLiteral("EditContacts"), QStringLiteral("Edit Contacts"), m_records);
    // The file and table notes span both columns, below the Edit Contacts row and above the
    // remaining contact links.
    const int fileRow = contacts->rowCount();
    contacts->addWidget(m_file, fileRow, 0, 1, 2);
    contacts->addWidget(m_table, fileRow + 1, 0, 1, 2);
    add(contacts, QStringLiteral("ListOptions"), QStringLiteral("Address List Options..."), nullptr);
    add(contacts, QStringLiteral("Import"), QStringLiteral("Import Contacts from a File or Data Connection"), nullptr);
    add(contacts, QStringLiteral("SignUpForm"), QStringLiteral("Create Sign-up Form"), nullptr);
}

void UCListControl::SetCampaign(std::shared_ptr<FollowUpList> campaign)
{
    m_campaign = std::move(campaign);
    // Clearing the counted source and count makes the next refresh count the new campaign's list.
    m_countedSource.clear();
    m_recordCount.reset();
    Refresh();
    if (m_campaign)
        m_timer1.start();
    else
        m_timer1.stop();
}

void UCListControl::refreshRecordCount()
{
    // File, table and type joined with QChar(1) between them, so different splits cannot give the
    // same key; for example file "ab" with table "c" differs from file "a" with table "bc".
    const QString source = m_campaign->DatabaseFile + QChar(1) + m_campaign->DatabaseTable + QChar(1) + m_campaign->DatabaseType;
    // Skips counting only when the place is unchanged and the last count gave nothing; a known
    // count is taken again on every refresh, and a changed place is always counted.
    if (source == m_countedSource && !m_recordCount)
        return;
    m_countedSource = source;
    m_recordCount = CountListRecords(*m_campaign);
}

void UCListControl::Refresh()
{
    if (!m_campaign)
        return;
    refreshRecordCount();
    // The count may be empty, and PanelTexts gets it as it is.
    const CampaignPanelTexts texts = PanelTexts(*m_campaign, m_recordCount);
    m_heading->setText(texts.heading);
    m_mailings->setText(texts.mailings);
    m_followUps->setText(texts.followUps);
    m_file->setText(texts.file);
    m_table->setText(texts.table);
    m_records->setText(texts.records);
}

QString UCListControl::HeadingText() const { return m_heading->text(); }
QString UCListControl::MailingsText() const { return m_mailings->text(); }
QString UCListControl::FollowUpsText() const { return m_followUps->text(); }
QString UCListControl::FileText() const { return m_file->text(); }
QString UCListControl::TableText() const { return m_table->text(); }
QString UCListControl::RecordsText() const { return m_records->text(); }
