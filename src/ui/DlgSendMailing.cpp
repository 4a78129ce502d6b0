/*
 * Builds the send dialog as four pages in a stacked widget, switched by a Tabline strip: delivery
 * schedule, tracking, recipients and the mailing's name. The widgets only hold state. Choice reads
 * them all back into a DeliveryChoice after the dialog closes, and GetResponse tells whether Send,
 * rather than Cancel or closing, ended it. Enabling follows the checked options: updateEnabled
 * ties the date and time fields to their schedule option, opens gate clicks, and the query box
 * follows the query option.
 */
#include "ui/DlgSendMailing.h"


#include <Tabline.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

DlgSendMailing::DlgSendMailing(const QString &mailingName, bool serviceAccount, const QStringList &queries,
                               const QString &query, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("DlgSendMailing"));
    setWindowTitle(QStringLiteral("Send Your Mailing"));
    // One timestamp seeds both date editors and both time editors, so both schedules start at the
    // same date and minute.
    const QDateTime now = QDateTime::currentDateTime();

    auto *schedule = new QWidget(this);
    auto *grid = new QGridLayout(schedule);
    grid->addWidget(new QLabel(QStringLiteral("When shall your mailing be delivered?"), schedule), 0, 0, 1, 4);
    m_immediate = new QRadioButton(QStringLiteral("&Deliver your mailing immediately"), schedule);
    m_immediate->setObjectName(QStringLiteral("deliverImmediately"));
    m_immediate->setChecked(true);
    grid->addWidget(m_immediate, 1, 0, 1, 4);
    m_onDate = new QRadioButton(QStringLiteral("Deliver your mailing &on"), schedule);
    m_onDate->setObjectName(QStringLiteral("deliverOn"));
    m_date = new QDateEdit(now.date(), schedule);
    m_date->setObjectName(QStringLiteral("deliveryDate"));
    m_date->setCalendarPopup(true);
    m_time = new QTimeEdit(now.time(), schedule);
    m_time->setObjectName(QStringLiteral("deliveryTime"));
    m_time->setDisplayFormat(QStringLiteral("HH:mm"));
    grid->addWidget(m_onDate, 2, 0);
    grid->addWidget(m_date, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("at"), schedule), 2, 2, Qt::AlignRight);
    grid->addWidget(m_time, 2, 3);
    m_spread = new QRadioButton(QStringLiteral("Spread delivery"), schedule);
    m_spread->setObjectName(QStringLiteral("spreadDelivery"));
    grid->addWidget(m_spread, 3, 0, 1, 4);
    m_spreadDate = new QDateEdit(now.date(), schedule);
    m_spreadDate->setObjectName(QStringLiteral("spreadDate"));
    m_spreadDate->setCalendarPopup(true);
    // The validator accepts 1 to 365 but still lets the box be emptied while typing; Choice clamps
    // that case.
    m_days = new QLineEdit(QStringLiteral("1"), schedule);
    m_days->setObjectName(QStringLiteral("spreadDays"));
    m_days->setValidator(new QIntValidator(1, 365, m_days));
    m_spreadTime = new QTimeEdit(now.time(), schedule);
    m_spreadTime->setObjectName(QStringLiteral("spreadTime"));
    m_spreadTime->setDisplayFormat(QStringLiteral("HH:mm"));
    grid->addWidget(new QLabel(QStringLiteral("Start delivery on"), schedule), 4, 0, Qt::AlignRight);
    grid->addWidget(m_spreadDate, 4, 1);
    grid->addWidget(new QLabel(QStringLiteral("Spread delivery over"), schedule), 5, 0, Qt::AlignRight);
    auto *days = new QHBoxLayout;
    days->addWidget(m_days);
    days->addWidget(new QLabel(QStringLiteral(" days"), schedule));
    grid->addLayout(days, 5, 1);
    grid->addWidget(new QLabel(QStringLiteral("Delivery each partial mailing at"), schedule), 6, 0, Qt::AlignRight);
    grid->addWidget(m_spreadTime, 6, 1);
    grid->addWidget(new QLabel(QStringLiteral("local time"), schedule), 6, 2, 1, 2);
    grid->setRowStretch(7, 1);
    grid->setColumnStretch(4, 1);
    // Without a service account, every schedule widget except the immediate option is hidden,
    // along with every label but the heading. This includes those nested in the days row, because
    // findChildren searches recursively. Immediate delivery stays checked.
    if (!serviceAccount) {
        for (QWidget *later : schedule->findChildren<QWidget *>())
            if (later != m_immediate && !later->inherits("QLabel"))
                later->hide();
        for (QLabel *label : schedule->findChildren<QLabel *>())
            if (label->text() != QStringLiteral("When shall your mailing be delivered?"))
                label->hide();
    }

    auto *tracking = new QWidget(this);
    auto *trackingLayout = new QVBoxLayout(tracking);
    m_trackOpens = new QCheckBox(QStringLiteral("Track &Open Rates"), tracking);
    m_trackOpens->setObjectName(QStringLiteral("trackOpens"));
    m_trackClicks = new QCheckBox(QStringLiteral("&Track Click Rates"), tracking);
    m_trackClicks->setObjectName(QStringLiteral("trackClicks"));
    // Clicks start disabled and become available only once opens are ticked.
    m_trackClicks->setEnabled(false);
    trackingLayout->addWidget(m_trackOpens);
    trackingLayout->addWidget(m_trackClicks);
    trackingLayout->addStretch(1);
    // Clicks are counted through the same tracking as opens: no opens, no clicks.
    connect(m_trackOpens, &QCheckBox::toggled, this, [this](bool opens) {
        if (!opens)
            m_trackClicks->setChecked(false);
        m_trackClicks->setEnabled(opens);
    });

    auto *recipients = new QWidget(this);
    auto *recipientsLayout = new QVBoxLayout(recipients);
    m_allRecipients = new QRadioButton(QStringLiteral("Send the mailing to all recipients in the campaign's address list"), recipients);
    m_allRecipients->setObjectName(QStringLiteral("allRecipients"));
    m_queryRecipients = new QRadioButton(QStringLiteral("Send the mailing to the recipients from the following query"), recipients);
    m_queryRecipients->setObjectName(QStringLiteral("queryRecipients"));
    m_queries = new QComboBox(recipients);
    m_queries->setObjectName(QStringLiteral("queries"));
    m_queries->addItems(queries);
    recipientsLayout->addWidget(m_allRecipients);
    recipientsLayout->addWidget(m_queryRecipients);
    recipientsLayout->addWidget(m_queries);
    m_duplicates = new QCheckBox(QStringLiteral("Deliver duplicate emails to duplicate addresses"), recipients);
    m_duplicates->setObjectName(QStringLiteral("allowDuplicates"));
    recipientsLayout->addWidget(m_duplicates);
    recipientsLayout->addStretch(1);
    // A preselected query that is not in the list falls back to all recipients.
    const int chosen = queries.indexOf(query);
    if (chosen >= 0) {
        m_queryRecipients->setChecked(true);
        m_queries->setCurrentIndex(chosen);
    } else {
        m_allRecipients->setChecked(true);
    }
    // With no queries, the query option cannot be chosen. The combo's enabled state then follows
    // that option, starting from its state after preselection.
    m_queryRecipients->setEnabled(!queries.isEmpty());
    connect(m_queryRecipients, &QRadioButton::toggled, m_queries, &QWidget::setEnabled);
    m_queries->setEnabled(m_queryRecipients->isChecked());

    auto *other = new QWidget(this);
    auto *form = new QFormLayout(other);
    m_name = new QLineEdit(mailingName, other);
    m_name->setObjectName(QStringLiteral("mailingName"));
    form->addRow(QStringLiteral("Mailing Name"), m_name);

    m_pages = new QStackedWidget(this);
    m_pages->addWidget(schedule);
    m_pages->addWidget(tracking);
    m_pages->addWidget(recipients);
    m_pages->addWidget(other);
    m_tabs = new Tabline(this);
    m_tabs->setObjectName(QStringLiteral("sendTabs"));
    m_tabs->setCaptions(QStringLiteral("Delivery &Schedule|Trac&king|&Recipients|Other S&ettings"));
    m_tabs->setMinimumHeight(22);
    // The Click signal's argument is unused; the page follows the strip's active tab.
    connect(m_tabs, &Tabline::Click, this, [this](bool) { showPage(m_tabs->ActiveTab()); });

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *send = buttons->addButton(QStringLiteral("&Send"), QDialogButtonBox::AcceptRole);
    send->setObjectName(QStringLiteral("sendButton"));
    send->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    // m_response is set only here, so Cancel, Escape or closing the window leave GetResponse
    // false.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        m_response = true;
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pages, 1);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
    // Connecting all three radios and calling updateEnabled once sets the initial state: with
    // immediate checked, all date, time and days fields start disabled.
    for (QRadioButton *option : {m_immediate, m_onDate, m_spread})
        connect(option, &QRadioButton::toggled, this, &DlgSendMailing::updateEnabled);
    updateEnabled();
    resize(480, 330);
}

void DlgSendMailing::ShowPage(int index)
{
    // Moves the tab strip and the page together; the private showPage alone switches only the
    // page.
    m_tabs->setActiveTab(index);
    showPage(index);
}

void DlgSendMailing::showPage(int index)
{
    // Indexes outside 0 to 3 are ignored, and the current page stays shown.
    if (index >= 0 && index < m_pages->count())
        m_pages->setCurrentIndex(index);
}

void DlgSendMailing::updateEnabled()
{
    m_date->setEnabled(m_onDate->isChecked());
    m_time->setEnabled(m_onDate->isChecked());
    for (QWidget *spread : {static_cast<QWidget *>(m_spreadDate), static_cast<QWidget *>(m_days),
                            static_cast<QWidget *>(m_spreadTime)})
        spread->setEnabled(m_spread->isChecked());
}

void DlgSendMailing::SetTracking(bool opens, bool clicks)
{
    m_trackOpens->setChecked(opens);
    // Clicks are kept only together with opens: SetTracking(false, true) leaves both unchecked.
    m_trackClicks->setChecked(opens && clicks);
}

DeliveryChoice DlgSendMailing::Choice() const
{
    DeliveryChoice choice;
    choice.mailingName = m_name->text();
    choice.trackOpens = m_trackOpens->isChecked();
    // The same rule is applied again on reading, so trackClicks is never true without trackOpens.
    choice.trackClicks = choice.trackOpens && m_trackClicks->isChecked();
    choice.allowDuplicates = m_duplicates->isChecked();
    // The query is filled only when the query option is checked; otherwise it keeps
    // DeliveryChoice's default.
    if (m_queryRecipients->isChecked())
        choice.query = m_queries->currentText();
    // Immediate delivery sets no fields here, so kind, date and time keep DeliveryChoice's
    // defaults.
    if (m_onDate->isChecked()) {
        choice.kind = DeliveryChoice::Kind::OnDate;
        choice.date = m_date->date();
        choice.time = m_time->time();
    } else if (m_spread->isChecked()) {
        choice.kind = DeliveryChoice::Kind::Spread;
        choice.date = m_spreadDate->date();
        choice.time = m_spreadTime->time();
        // Empty or unparsable text converts to 0 and is raised to 1: "" gives 1 day, and "30"
        // gives 30.
        choice.spreadDays = qMax(1, m_days->text().toInt());
    }
    return choice;
}
