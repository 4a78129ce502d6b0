/*
 * Shows and saves the automatic-task preferences. The constructor loads the stored
 * AutomaticTaskPreferences into three group boxes of controls. preferences() reads the controls
 * into a new value, and accept saves it before closing. ShowPreferences runs the dialog modally
 * and reports whether OK was pressed.
 */
#include "ui/DlgPreferences.h"

#include "core/AutomaticTaskPreferences.h"
#include "core/Help.h"
#include "core/Settings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Gives each box its object name, so the controls can be found by their design names.
QCheckBox *checkBox(const char *name, const QString &text, bool checked)
{
    auto *box = new QCheckBox(text);
    box->setObjectName(QLatin1String(name));
    box->setChecked(checked);
    return box;
}

} // namespace

bool ShowPreferences(QWidget *parent)
{
    DlgPreferences dialog(parent);
    return dialog.exec() == QDialog::Accepted;
}

DlgPreferences::DlgPreferences(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("DlgOptions"));
    setWindowTitle(kProductName);
    // Loaded once; the controls hold any changes until OK saves them.
    const AutomaticTaskPreferences stored = AutomaticTaskPreferences::Load();

    auto *automatic = new QGroupBox(QStringLiteral("Automatic tasks"));
    auto *automaticLayout = new QVBoxLayout(automatic);
    m_active = checkBox("CheckActive",
                        QStringLiteral("&Yes, automatically check my inbox for new subscriptions and removals\n"
                                       "and update my follow-up autoresponders"),
                        stored.active);
    automaticLayout->addWidget(m_active);
    auto *intervalRow = new QHBoxLayout;
    // Lined up under the check box's text rather than its indicator.
    intervalRow->addSpacing(style()->pixelMetric(QStyle::PM_IndicatorWidth) + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing));
    auto *every = new QLabel(QStringLiteral("Check e&very"));
    // The interval stays text, and neither this dialog nor preferences() checks that it is a
    // number.
    m_interval = new QLineEdit(stored.interval);
    m_interval->setObjectName(QStringLiteral("EditInterval"));
    m_interval->setAlignment(Qt::AlignRight);
    // Wide enough for five digits plus 16 pixels of frame and padding.
    m_interval->setFixedWidth(m_interval->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 16);
    // The buddy makes the "v" mnemonic of the label move focus to the interval box.
    every->setBuddy(m_interval);
    auto *minutes = new QLabel(QStringLiteral("minutes"));
    intervalRow->addWidget(every);
    intervalRow->addWidget(m_interval);
    intervalRow->addWidget(minutes);
    intervalRow->addStretch(1);
    automaticLayout->addLayout(intervalRow);
    m_checkExit = checkBox("CheckExit", QStringLiteral("E&xit after checking"), stored.checkExit);
    automaticLayout->addWidget(m_checkExit);

    auto *incoming = new QGroupBox(QStringLiteral("Processing incoming mail"));
    auto *incomingLayout = new QVBoxLayout(incoming);
    m_askFrauds = checkBox("CheckAskFrauds", QStringLiteral("&Ask before removing returned addresses"), stored.askFrauds);
    m_askSubscribers = checkBox("CheckAskSubscribers", QStringLiteral("Ask &before adding a new subscriber"), stored.askSubscribers);
    m_askRemovers = checkBox("CheckAskRemovers", QStringLiteral("Ask before &removing a subscriber"), stored.askRemovers);
    m_review = checkBox("CheckReviewIncomingMails", QStringLiteral("Review email processing activity"), stored.reviewIncomingMails);
    for (QCheckBox *box : {m_askFrauds, m_askSubscribers, m_askRemovers, m_review})
        incomingLayout->addWidget(box);

    auto *logging = new QGroupBox(QStringLiteral("Logging"));
    auto *loggingLayout = new QVBoxLayout(logging);
    m_extensiveLogging = checkBox("CheckExtensiveLogging", QStringLiteral("Log Email Delivery activities extensively"),
                                  stored.extensiveLogging);
    loggingLayout->addWidget(m_extensiveLogging);

    auto *buttons = new QDialogButtonBox;
    // Custom-labelled buttons keep their mnemonics; OK is the default for Enter.
    buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    buttons->addButton(QStringLiteral("&Help"), QDialogButtonBox::HelpRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Help opens the topic and leaves the dialog open.
    connect(buttons, &QDialogButtonBox::helpRequested, this, [] { ShowHelpTopic(QStringLiteral("automatedtasks")); });

    // The interval and the exit switch only matter while automatic tasks run.
    const auto followActive = [this, every, minutes](bool on) {
        for (QWidget *w : std::initializer_list<QWidget *>{every, m_interval, minutes, m_checkExit})
            w->setEnabled(on);
    };
    connect(m_active, &QCheckBox::toggled, this, followActive);
    // Called once with the stored state, because toggled fires only on a change.
    followActive(stored.active);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(automatic);
    layout->addWidget(incoming);
    layout->addWidget(logging);
    layout->addStretch(1);
    layout->addWidget(buttons);
    // The dialog takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

AutomaticTaskPreferences DlgPreferences::preferences() const
{
    // Built fresh from the controls, so it reflects the unsaved edits as well.
    AutomaticTaskPreferences p;
    p.active = m_active->isChecked();
    p.interval = m_interval->text();
    p.checkExit = m_checkExit->isChecked();
    p.askFrauds = m_askFrauds->isChecked();
    p.askSubscribers = m_askSubscribers->isChecked();
    p.askRemovers = m_askRemovers->isChecked();
    p.reviewIncomingMails = m_review->isChecked();
    p.extensiveLogging = m_extensiveLogging->isChecked();
    return p;
}

void DlgPreferences::accept()
{
    // Saved before closing, so the settings are already written when exec returns Accepted.
    preferences().Save();
    QDialog::accept();
}
