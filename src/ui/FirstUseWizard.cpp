/*
 * Reads the stored sender and delivery-service login from settings, lets the user edit them in a
 * four-page QWizard, and on completion writes them back to the settings and to the e-mail account
 * list. One FirstUseSetup is shared by reference between the sender and login pages; each page
 * copies its fields into it in validatePage, so it holds the edited values only once the user has
 * moved past both pages. Apply checks the entries again, saves the settings, finds or creates the
 * service account for the login, makes it the only default and marks the program as configured.
 */
#include "ui/FirstUseWizard.h"

#include "config/EmailAccounts.h"
#include "config/KSTEmailAccount.h"
#include "core/Prompts.h"
#include "core/Secrets.h"
#include "core/Settings.h"
#include "ui/ProgramIcon.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QWizard>

namespace {

// Settings section holding the sender, login, protected password and Active flag; Stored reads and
// Apply writes these same keys.
const QString kServiceSection = QStringLiteral("EmailTidemark");

// Trimmed value of a key in the service section; the password is read without this helper because
// it must not be trimmed and goes through RevealSecret.
QString stored(const QString &key)
{
    return GetSetting(kProductName, kServiceSection, key).trimmed();
}

} // namespace

FirstUseSetup FirstUseSetup::Stored()
{
    FirstUseSetup setup;
    const QString email = stored(QStringLiteral("Email"));
    const qsizetype open = email.indexOf(QLatin1Char('<'));
    if (open >= 0 && email.endsWith(QLatin1Char('>'))) {
        setup.senderName = email.left(open).trimmed();
        setup.senderAddress = email.mid(open + 1, email.size() - open - 2).trimmed();
    } else {
        // Anything without a closing bracketed part is taken whole as the address, with an empty
        // name.
        setup.senderAddress = email;
    }
    setup.user = stored(QStringLiteral("User"));
    setup.password = RevealSecret(GetSetting(kProductName, kServiceSection, QStringLiteral("Pwd")));
    return setup;
}

std::optional<QString> FirstUseSetup::Problem() const
{
    // One '@' with at least one character on each side and no whitespace, angle brackets or quotes
    // anywhere; compiled once because it is static.
    static const QRegularExpression address(QStringLiteral("^[^@\\s<>\"]+@[^@\\s<>\"]+$"));
    if (!address.match(senderAddress.trimmed()).hasMatch())
        return QStringLiteral("Please enter the e-mail address your messages are sent from.");
    // These characters would break the "Name <address>" line that SenderLine builds for the
    // account.
    if (senderName.contains(QLatin1Char('<')) || senderName.contains(QLatin1Char('>')) || senderName.contains(QLatin1Char('"')))
        return QStringLiteral("The sender name cannot hold the characters < > or \".");
    // The user name is checked trimmed but the password as typed, so a password of spaces passes.
    if (user.trimmed().isEmpty() || password.isEmpty())
        return QStringLiteral("Please enter the user name and password of your delivery-service account.");
    return std::nullopt;
}

QString FirstUseSetup::SenderLine() const
{
    // A name of only spaces counts as no name and yields the bare address.
    const QString name = senderName.trimmed();
    return name.isEmpty() ? senderAddress.trimmed() : name + QStringLiteral(" <") + senderAddress.trimmed() + QLatin1Char('>');
}

bool FirstUseSetup::Apply() const
{
    // Nothing is written when the entries are unusable.
    if (Problem())
        return false;
    // Only the bare address goes to this setting; the name is kept only in the account's
    // EmailAddress.
    SaveSetting(kProductName, kServiceSection, QStringLiteral("Email"), senderAddress.trimmed());
    SaveSetting(kProductName, kServiceSection, QStringLiteral("User"), user.trimmed());
    // Stored undoes this with RevealSecret.
    SaveSetting(kProductName, kServiceSection, QStringLiteral("Pwd"), ProtectSecret(password));
    SaveSetting(kProductName, kServiceSection, QStringLiteral("Active"), QStringLiteral("True"));

    // The service account of this login, else a new one; it alone is the default.
    std::shared_ptr<KSTEmailAccount> service;
    // Matches on account type and trimmed user; if several accounts match, the last one in the
    // list is used.
    for (const auto &account : AllEmailAccounts())
        if (account->AccountType == kAccountTypeSkyvern && account->User.trimmed() == user.trimmed())
            service = account;
    const bool isNew = !service;
    if (isNew) {
        service = std::make_shared<KSTEmailAccount>();
        service->AccountType = kAccountTypeSkyvern;
    }
    service->EmailAddress = SenderLine();
    service->User = user.trimmed();
    service->Password = password;
    service->AccountName = senderAddress.trimmed() + QStringLiteral(" (Skyvern)");
    service->IsDefaultAccount = true;
    // Every other default account loses its flag and is saved; the results of those saves are not
    // checked.
    for (const auto &account : AllEmailAccounts()) {
        if (account != service && account->IsDefaultAccount) {
            account->IsDefaultAccount = false;
            account->SaveToAccess();
        }
    }
    // On failure the settings and the other accounts' cleared default flags are already saved.
    if (!service->SaveToAccess())
        return false;
    // Only a new account is added to the list, keyed by its ID, and only after it was saved.
    if (isNew)
        AllEmailAccounts().Add(service, AccountKey(service->ID));
    // The configured flag is written last, so it is set only when every earlier step succeeded.
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("HasConfiguredEmail"), QStringLiteral("1"));
    return true;
}

namespace {

class SenderPage : public QWizardPage
{
public:
    SenderPage(FirstUseSetup &setup) : m_setup(setup)
    {
        setTitle(QStringLiteral("Who sends your messages?"));
        setSubTitle(QStringLiteral("Recipients see this name and address in the From line of every message."));
        auto *form = new QFormLayout(this);
        m_name = new QLineEdit(setup.senderName, this);
        m_name->setObjectName(QStringLiteral("senderName"));
        m_address = new QLineEdit(setup.senderAddress, this);
        m_address->setObjectName(QStringLiteral("senderAddress"));
        form->addRow(QStringLiteral("Your &name:"), m_name);
        form->addRow(QStringLiteral("Your e-mail &address:"), m_address);
    }
    bool validatePage() override
    {
        m_setup.senderName = m_name->text();
        m_setup.senderAddress = m_address->text();
        // The sender page checks a copy with a placeholder login, so Problem can only report the
        // name or address here; the real login is checked on the next page.
        FirstUseSetup check = m_setup;
        check.user = QStringLiteral("x");
        check.password = QStringLiteral("x");
        if (const auto problem = check.Problem()) {
            ShowMessage(*problem);
            return false;
        }
        return true;
    }

private:
    FirstUseSetup &m_setup;
    QLineEdit *m_name, *m_address;
};

class LoginPage : public QWizardPage
{
public:
    // provisioned only picks the subtitle; the fields start from whatever login Stored found.
    LoginPage(FirstUseSetup &setup, bool provisioned) : m_setup(setup)
    {
        setTitle(QStringLiteral("Your delivery-service login"));
        setSubTitle(provisioned ? QStringLiteral("The delivery service that runs beside Orbelle has made a login for you. "
                                                 "Keep it, or enter the login of your own account.")
                                : QStringLiteral("Orbelle sends through a bulk delivery service. Enter the login of your account."));
        auto *form = new QFormLayout(this);
        m_user = new QLineEdit(setup.user, this);
        m_user->setObjectName(QStringLiteral("serviceUser"));
        m_password = new QLineEdit(setup.password, this);
        m_password->setObjectName(QStringLiteral("servicePassword"));
        m_password->setEchoMode(QLineEdit::Password);
        form->addRow(QStringLiteral("&User name:"), m_user);
        form->addRow(QStringLiteral("&Password:"), m_password);
    }
    bool validatePage() override
    {
        m_setup.user = m_user->text();
        m_setup.password = m_password->text();
        // The full check runs here; the sender part already passed on the previous page.
        if (const auto problem = m_setup.Problem()) {
            ShowMessage(*problem);
            return false;
        }
        return true;
    }

private:
    FirstUseSetup &m_setup;
    QLineEdit *m_user, *m_password;
};

} // namespace

bool RunFirstUseWizardDialog(QWidget *parent)
{
    FirstUseSetup setup = FirstUseSetup::Stored();
    // A login counts as provisioned when the stored user name is not empty.
    const bool provisioned = !setup.user.isEmpty();
    QWizard wizard(parent);
    wizard.setObjectName(QStringLiteral("FirstUseWizard"));
    wizard.setWindowTitle(kProgramTitle);
    wizard.setWizardStyle(QWizard::ModernStyle);
    wizard.setPixmap(QWizard::LogoPixmap, ProgramIcon().pixmap(48, 48));

    auto *welcome = new QWizardPage;
    welcome->setTitle(QStringLiteral("Welcome to ") + kProductName);
    auto *layout = new QVBoxLayout(welcome);
    auto *text = new QLabel(QStringLiteral(
        "Orbelle keeps your address lists, writes personalised messages and sends them through "
        "your delivery service. Two short steps set up who sends and how."));
    text->setWordWrap(true);
    layout->addWidget(text);
    wizard.addPage(welcome);
    // The pages keep a reference to setup, which is declared before the wizard and so outlives it.
    wizard.addPage(new SenderPage(setup));
    wizard.addPage(new LoginPage(setup, provisioned));
    auto *done = new QWizardPage;
    done->setTitle(QStringLiteral("All set"));
    auto *doneLayout = new QVBoxLayout(done);
    auto *next = new QLabel(QStringLiteral(
        "Next, create your first campaign: click \"Create a new Campaign and import Contacts\" on the "
        "home page of the main window."));
    next->setWordWrap(true);
    doneLayout->addWidget(next);
    wizard.addPage(done);
    // A cancelled wizard saves nothing.
    if (wizard.exec() != QDialog::Accepted)
        return false;
    return setup.Apply();
}
