/*
 * Edits the delivery-service login of one account on a private copy and runs exchanges with the
 * service through a frmTidemark client. DisplayAccountSettings fills the boxes from the copy,
 * RetrieveAccount folds the boxes back into a new copy, and the three link labels start the
 * statistics request, the password reminder or the browser. Before each exchange checkBoxes looks
 * for blank boxes, then newClient cancels and disconnects any earlier client before making a new
 * one, so only the latest client reports to this dialog. A statistics request always ends in the
 * StatisticsDone signal, whether or not an answer was shown.
 */
#include "ui/DlgSkyvernSettings.h"

#include "core/AddressParts.h"
#include "core/Prompts.h"
#include "delivery/ReportLinks.h"
#include "core/ServiceWords.h"
#include "delivery/frmTidemark.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The link's href is the object name and the caption is HTML-escaped so characters such as '&'
// show literally; the slots connected to these labels take no argument, so the href itself is
// never read.
QLabel *linkLabel(const QString &caption, const QString &name, QWidget *parent)
{
    auto *label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(name, caption.toHtmlEscaped()), parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    return label;
}

} // namespace

// The three answer fields are used as received and only maxSize is converted; text that is empty
// or not a number reads as 0, giving "0kb", and the C locale keeps the decimal point a dot
// whatever the user's locale.
QString AccountStatisticsText(const QString &maxMails, const QString &emailsSent, const QString &maxSize)
{
    // Bytes to kb as a plain decimal number: 1500 gives "1.5", ten million "10000".
    const QString kb = QLocale::c().toString(maxSize.trimmed().toDouble() / 1000.0, 'f', QLocale::FloatingPointShortest);
    return QStringLiteral("Skyvern Account Information\n\nMax Emails Per Month: ") + maxMails
        + QStringLiteral("\nEmails Delivered This Month: ") + emailsSent + QStringLiteral("\nMax Email Size: ") + kb
        + QStringLiteral("kb");
}

// m_openUrl defaults to the desktop's browser, and SetUrlOpener replaces it.
DlgSkyvernSettings::DlgSkyvernSettings(QWidget *parent)
    : QDialog(parent)
    , m_openUrl([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("DlgSkyvernSettings"));
    setWindowTitle(QStringLiteral("Orbelle - Configure your Skyvern Account"));
    auto *form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("accountName"));
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("emailAddress"));
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("userName"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    // The password box hides its characters as they are typed.
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Name:"), m_name);
    form->addRow(QStringLiteral("Email Address:"), m_address);
    form->addRow(QStringLiteral("User Name:"), m_user);
    form->addRow(QStringLiteral("Password:"), m_password);

    auto *links = new QHBoxLayout;
    QLabel *statistics = linkLabel(QStringLiteral("Usage Statistics"), QStringLiteral("usageStatistics"), this);
    QLabel *forgot = linkLabel(QStringLiteral("Retrieve Username and Password"), QStringLiteral("retrievePassword"), this);
    QLabel *more = linkLabel(QStringLiteral("More Account Settings"), QStringLiteral("moreSettings"), this);
    connect(statistics, &QLabel::linkActivated, this, &DlgSkyvernSettings::ShowUsageStatistics);
    connect(forgot, &QLabel::linkActivated, this, &DlgSkyvernSettings::RetrieveUsernameAndPassword);
    connect(more, &QLabel::linkActivated, this, &DlgSkyvernSettings::ShowMoreAccountSettings);
    links->addWidget(statistics);
    links->addWidget(forgot);
    links->addWidget(more);
    links->addStretch(1);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("&Ok"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancelButton"));
    // m_result records which button closed the dialog and is read back through GetResult; Escape
    // or the title bar goes to reject directly and leaves m_result unchanged, false unless an
    // earlier OK set it.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        m_result = true;
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] {
        m_result = false;
        reject();
    });

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(links);
    layout->addStretch(1);
    layout->addWidget(buttons);
    resize(460, 220);
}

DlgSkyvernSettings::~DlgSkyvernSettings()
{
    // An exchange still under way answers nobody once the dialog is gone.
    if (m_client) {
        // Disconnecting first stops any signal from the client reaching this object while it is
        // being destroyed; the cancel ends the exchange, and deleteLater defers freeing the client
        // to the event loop. m_client is a QPointer, so a client already deleted leaves it null
        // and this block is skipped.
        m_client->disconnect(this);
        m_client->CancelOperation();
        m_client->deleteLater();
    }
}

// A null account gives a default one. A stored address of the form "Name <addr>" puts the text
// before '<' into the name box, trimmed, so "Name <addr>" gives "Name"; without '<' the name box
// is emptied, and the address box always takes GetAddressPart's result.
void DlgSkyvernSettings::DisplayAccountSettings(const KSTEmailAccount *account)
{
    m_account = account ? *account : KSTEmailAccount();
    const QString stored = m_account.EmailAddress;
    const qsizetype angle = stored.indexOf(QLatin1Char('<'));
    m_name->setText(angle >= 0 ? stored.left(angle).trimmed() : QString());
    m_address->setText(GetAddressPart(stored));
    m_user->setText(m_account.User);
    m_password->setText(m_account.Password);
}

KSTEmailAccount DlgSkyvernSettings::RetrieveAccount() const
{
    KSTEmailAccount account = m_account;
    // The stored address is rebuilt as "name <address>"; with an empty name the leading blank is
    // trimmed, giving "<address>". Fields not shown in the dialog, such as ServerToUse, pass
    // through from the copy, and the password is taken as typed, blanks included.
    account.EmailAddress = (m_name->text().trimmed() + QStringLiteral(" <") + m_address->text().trimmed() + QLatin1Char('>')).trimmed();
    account.User = m_user->text().trimmed();
    account.Password = m_password->text();
    account.AccountType = kAccountTypeSkyvern;
    return account;
}

// The boxes are checked in table order, stopping at the first blank one with a warning that names
// it. The password comes last, so the break for needPassword false skips only that box; moving it
// earlier in the table would also skip the boxes after it.
bool DlgSkyvernSettings::checkBoxes(bool needPassword) const
{
    const struct {
        const QLineEdit *box;
        const char *what;
    } checks[] = {{m_address, "email address"}, {m_user, "user name"}, {m_password, "password"}};
    for (const auto &check : checks) {
        if (check.box == m_password && !needPassword)
            break;
        if (check.box->text().trimmed().isEmpty()) {
            ShowMessage(QStringLiteral("Please enter your Skyvern ") + QString::fromLatin1(check.what)
                            + QStringLiteral(" or get a Skyvern account."),
                        PromptIcon::Warning);
            return false;
        }
    }
    return true;
}

frmTidemark *DlgSkyvernSettings::newClient()
{
    if (m_client) {
        m_client->disconnect(this);
        m_client->CancelOperation();
        m_client->deleteLater();
    }
    // When a factory has been set it supplies the client; otherwise a plain frmTidemark is
    // created.
    m_client = m_clientFactory ? m_clientFactory() : new frmTidemark;
    // A server remembered from an earlier answer is passed on to the new client.
    if (!m_account.ServerToUse.isEmpty())
        m_client->SetServerToUse(m_account.ServerToUse);
    // Every exchange ends with one of these; the client goes once it has raised them.
    frmTidemark *client = m_client;
    for (auto end : {&frmTidemark::Finished, &frmTidemark::Cancel})
        connect(client, end, client, &QObject::deleteLater);
    // Status is connected separately because one initializer list can only hold member pointers of
    // a single type, and Status carries a text argument that Finished and Cancel do not.
    connect(client, &frmTidemark::Status, client, &QObject::deleteLater);
    return client;
}

void DlgSkyvernSettings::ShowUsageStatistics()
{
    if (!checkBoxes(true))
        return;
    frmTidemark *client = newClient();
    // deleteLater was connected first in newClient, but deletion waits for the event loop, so
    // onStatistics can still read the client through sender().
    connect(client, &frmTidemark::Finished, this, &DlgSkyvernSettings::onStatistics);
    // The statistics answer raises Finished first; any other end comes as a status alone.
    connect(client, &frmTidemark::Status, this, [this](const QString &text) {
        if (ClientStatusFromText(text) != ClientStatus::StatsRetrieved)
            Q_EMIT StatisticsDone();
    });
    // A cancelled exchange also ends the statistics request for anyone waiting on StatisticsDone.
    connect(client, &frmTidemark::Cancel, this, &DlgSkyvernSettings::StatisticsDone);
    SVXMLCommand command;
    command.Command = ServiceVerbText(ServiceVerb::RetrieveInfo);
    command.UserEmailAddress = m_address->text().trimmed();
    command.UserName = m_user->text().trimmed();
    command.Password = m_password->text();
    client->SubmitCommand(command, true);
}

void DlgSkyvernSettings::onStatistics()
{
    // sender() is the client that raised Finished; a call that does not come from a frmTidemark
    // signal does nothing.
    auto *client = qobject_cast<frmTidemark *>(sender());
    if (!client)
        return;
    const SVXMLResponse response = client->GetResponse();
    // The server that answered is kept, so the next exchange goes there directly.
    if (!client->GetServerToUse().isEmpty())
        m_account.ServerToUse = client->GetServerToUse();
    // Only an account-statistics answer is shown, but StatisticsDone follows in every case, so a
    // waiting caller is released either way.
    if (ServiceAnswerFromText(response.ResponseString) == ServiceAnswer::AccountStats)
        ShowMessage(AccountStatisticsText(response.MaxMails, response.EmailsSent, response.MaxSize), PromptIcon::Information);
    Q_EMIT StatisticsDone();
}

void DlgSkyvernSettings::RetrieveUsernameAndPassword()
{
    // The password is not required, since this request asks for it.
    if (!checkBoxes(false))
        return;
    // No handler of this dialog is connected to this client; only the clean-up connections made in
    // newClient apply to it.
    frmTidemark *client = newClient();
    SVXMLCommand command;
    command.Command = ServiceVerbText(ServiceVerb::RetrievePassword);
    command.UserName = m_user->text().trimmed();
    command.UserEmailAddress = m_address->text().trimmed();
    // The client tells the user whether the reminder went out.
    client->SubmitCommand(command, true);
}

void DlgSkyvernSettings::ShowMoreAccountSettings()
{
    // Nothing opens if the opener has been set to an empty function.
    if (m_openUrl)
        m_openUrl(AccountSettingsUrl());
}
