/*
 * Tests the Skyvern account settings dialog: how it splits a stored "Name <address>" into its
 * fields and joins them again, how its statistics and password-reminder links check blank fields
 * before making a client, how usage figures are turned into text, and which page the
 * account-settings link opens. The fixture's scriptService installs a client factory whose clients
 * talk to a ScriptedServiceSocket, so every request's fields are recorded and answered from a
 * lambda instead of a server. ScriptedPrompts captures each message box text and icon for the
 * assertions. The last fixture runs the same statistics path against a real skyvernd started by
 * ServiceDeliveryFixture.
 */
#include "GuiTestSupport.h"
#include "ScriptedPrompts.h"
#include "ScriptedServiceSocket.h"
#include "ServiceDeliveryFixture.h"

#include "delivery/ReportLinks.h"
#include "delivery/frmTidemark.h"
#include "ui/DlgSkyvernSettings.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// Each test gets a fresh dialog, prompt recorder and request log; clients and requests start empty
// and only scriptService's factory changes them.
class SkyvernSettings : public DataFolderTest
{
protected:
    // Text is passed raw, with any spaces, so the dialog's own trimming and blank checks are what
    // the tests see.
    void fill(const char *address, const char *user, const char *password)
    {
        dialog.findChild<QLineEdit *>(QStringLiteral("emailAddress"))->setText(QString::fromUtf8(address));
        dialog.findChild<QLineEdit *>(QStringLiteral("userName"))->setText(QString::fromUtf8(user));
        dialog.findChild<QLineEdit *>(QStringLiteral("password"))->setText(QString::fromUtf8(password));
    }

    // Clients answer from a script and record the fields of every request.
    void scriptService(std::function<QByteArray(const QStringList &)> answer)
    {
        // The dialog is given an account before the factory is set, so the links have settings to
        // act on; the scripted socket answers every request.
        KSTEmailAccount account;
        account.ServerToUse = QStringLiteral("127.0.0.1:1");
        dialog.DisplayAccountSettings(&account);
        // Each call of the factory adds one to clients, which lets the blank-field cases prove
        // that no client was ever built.
        dialog.SetClientFactory([this, answer] {
            ++clients;
            auto socket = std::make_unique<ScriptedServiceSocket>(ScriptedServiceSocket::FieldScript(
                [this, answer](const QStringList &fields) {
                    // The fields are logged before the scripted answer is made, so requests holds
                    // every request even when the answer is a failure.
                    requests.append(fields);
                    return answer(fields);
                }));
            return new frmTidemark(std::move(socket), std::make_unique<NoLookup>());
        });
    }

    // Members are built in declaration order and destroyed in reverse, so prompts exists before
    // the dialog and outlives it.
    ScriptedPrompts prompts;
    DlgSkyvernSettings dialog;
    int clients = 0;
    QList<QStringList> requests;
};

TEST_F(SkyvernSettings, OpeningSplitsTheAddressAndOkJoinsItAgain)
{
    KSTEmailAccount account;
    account.ID = 7;
    account.AccountName = QStringLiteral("Shop");
    account.AccountType = kAccountTypeSkyvern;
    // The spaces around the display name and the angle brackets are expected to be gone in the
    // fields: "Demo Shop" goes to accountName and the bare address to emailAddress.
    account.EmailAddress = QStringLiteral("  Demo Shop  <demo@example.org>");
    account.User = QStringLiteral("demo");
    account.Password = QStringLiteral("s3cret");
    account.ServerToUse = QStringLiteral("127.0.0.1:10230");
    dialog.DisplayAccountSettings(&account);
    EXPECT_EQ(dialog.findChild<QLineEdit *>(QStringLiteral("accountName"))->text(), QStringLiteral("Demo Shop"));
    EXPECT_EQ(dialog.findChild<QLineEdit *>(QStringLiteral("emailAddress"))->text(), QStringLiteral("demo@example.org"));
    EXPECT_EQ(dialog.findChild<QLineEdit *>(QStringLiteral("password"))->echoMode(), QLineEdit::Password);

    // The accountName field edits the display name inside EmailAddress, not the account's
    // AccountName.
    dialog.findChild<QLineEdit *>(QStringLiteral("accountName"))->setText(QStringLiteral(" Garden Shop "));
    fill("news@example.org", " gardener ", "new pass");
    const KSTEmailAccount edited = dialog.RetrieveAccount();
    EXPECT_EQ(edited.EmailAddress, QStringLiteral("Garden Shop <news@example.org>"));
    EXPECT_EQ(edited.User, QStringLiteral("gardener"));
    EXPECT_EQ(edited.Password, QStringLiteral("new pass"));
    // The rest of the account is the copy's.
    EXPECT_EQ(edited.ID, 7);
    // AccountName keeps the displayed copy's "Shop" even though the accountName field was changed.
    EXPECT_EQ(edited.AccountName, QStringLiteral("Shop"));
    EXPECT_EQ(edited.ServerToUse, QStringLiteral("127.0.0.1:10230"));

    dialog.DisplayAccountSettings(nullptr);
    fill("a@example.org", "a", "p");
    EXPECT_EQ(dialog.RetrieveAccount().AccountType, kAccountTypeSkyvern);
    EXPECT_EQ(dialog.RetrieveAccount().ID, 0);
    EXPECT_EQ(dialog.RetrieveAccount().EmailAddress, QStringLiteral("<a@example.org>"));

    // The dialog's own window: "&Ok" gives the result true, "&Cancel" false.
    dialog.show();
    // Clicking the button needs the shown window; GetResult and QDialog::result must agree on
    // acceptance.
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
    EXPECT_TRUE(dialog.GetResult());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(SkyvernSettings, EachLinkChecksItsBoxesInOrderAndSendsNothingWhileOneIsBlank)
{
    // Every request, if one is made, is answered with the same failure, so the reminder's message
    // can be checked.
    scriptService([](const QStringList &) { return ServiceAnswer(QStringLiteral("Password retrieval failed")); });
    // The three messages name the first blank box; fields are checked address, then user, then
    // password.
    const QString address = QStringLiteral("Please enter your Skyvern email address or get a Skyvern account.");
    const QString user = QStringLiteral("Please enter your Skyvern user name or get a Skyvern account.");
    const QString password = QStringLiteral("Please enter your Skyvern password or get a Skyvern account.");
    struct Case {
        const char *address, *user, *password;
        QString statisticsMessage;   // empty: the request goes out
        QString reminderMessage;
    };
    // Whitespace counts as blank: in the row with user " ", both links stop at the user message.
    // The reminder never asks for the password, so the last two rows send its request.
    const Case cases[] = {
        {"", "", "", address, address},
        {"  ", "demo", "s3cret", address, address},
        {"demo@example.org", "", "", user, user},
        {"demo@example.org", " ", "s3cret", user, user},
        {"demo@example.org", "demo", "", password, {}},
        {"demo@example.org", "demo", "   ", password, {}},
    };
    for (const Case &c : cases) {
        const QString label = QStringLiteral("%1|%2|%3").arg(c.address, c.user, c.password);
        fill(c.address, c.user, c.password);
        // shown is the prompt count before this case; each link must add exactly one prompt.
        const qsizetype shown = prompts.texts().size();
        dialog.ShowUsageStatistics();
        ASSERT_EQ(prompts.texts().size(), shown + 1) << label.toStdString();
        EXPECT_EQ(prompts.texts().last(), c.statisticsMessage) << label.toStdString();
        EXPECT_EQ(prompts.requests().last().icon, PromptIcon::Warning);
        EXPECT_EQ(clients, 0) << label.toStdString();

        // The reminder runs with the same fields; when it does send, the prompt comes later from
        // the client, so the test waits for it.
        dialog.RetrieveUsernameAndPassword();
        if (c.reminderMessage.isEmpty()) {
            // The password is not needed to have it sent; the client tells the outcome.
            ASSERT_TRUE(waitUntil([&] { return prompts.texts().size() == shown + 2; })) << label.toStdString();
            EXPECT_EQ(clients, 1);
            ASSERT_EQ(requests.size(), 1);
            // Field 0 is the command, 1 the user and 3 the address; field 2 is not checked here.
            EXPECT_EQ(requests[0].value(0), QStringLiteral("RetrievePwd"));
            EXPECT_EQ(requests[0].value(1), QStringLiteral("demo"));
            EXPECT_EQ(requests[0].value(3), QStringLiteral("demo@example.org"));
            // The service's failure text is shown with a full stop and advice appended.
            EXPECT_EQ(prompts.texts().last(),
                      QStringLiteral("Password retrieval failed. Please check your account name and email address"));
        } else {
            ASSERT_EQ(prompts.texts().size(), shown + 2) << label.toStdString();
            EXPECT_EQ(prompts.texts().last(), c.reminderMessage);
            EXPECT_EQ(clients, 0);
        }
        // The fixture lives across the loop, so counters are reset for the next case.
        clients = 0;
        requests.clear();
    }
}

TEST_F(SkyvernSettings, StatisticsAnswerShownInKilobytes)
{
    scriptService([](const QStringList &) {
        // The scripted answer fills the response fields as strings, just as a service reply would
        // carry them.
        return ServiceAnswer(QStringLiteral("Here are the Account Stats"), [](SVXMLResponse &r) {
            r.MaxMails = QStringLiteral("25000");
            r.EmailsSent = QStringLiteral("1234");
            r.MaxSize = QStringLiteral("1500");
        });
    });
    fill("demo@example.org", "demo", "s3cret");
    // StatisticsDone is awaited because the request and the prompt happen from the event loop.
    QSignalSpy done(&dialog, &DlgSkyvernSettings::StatisticsDone);
    dialog.ShowUsageStatistics();
    ASSERT_TRUE(waitUntil([&] { return done.count() > 0; }));
    ASSERT_EQ(requests.size(), 1);
    // The statistics request carries command, user, password and address as its first four fields.
    EXPECT_EQ(requests[0].mid(0, 4), (QStringList{QStringLiteral("RetrieveInfo"), QStringLiteral("demo"),
                                                 QStringLiteral("s3cret"), QStringLiteral("demo@example.org")}));
    ASSERT_EQ(prompts.texts().size(), 1);
    // MaxSize is divided by 1000 for display: 1500 becomes "1.5kb".
    EXPECT_EQ(prompts.texts()[0], QStringLiteral("Skyvern Account Information\n\nMax Emails Per Month: 25000\n"
                                                 "Emails Delivered This Month: 1234\nMax Email Size: 1.5kb"));
    EXPECT_EQ(prompts.requests()[0].icon, PromptIcon::Information);
    EXPECT_EQ(done.count(), 1);

    // A whole result has no decimals: 10000000 / 1000 gives "10000kb"; section(-1) takes the
    // text's last line.
    EXPECT_EQ(AccountStatisticsText(QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("10000000")).section(QLatin1Char('\n'), -1),
              QStringLiteral("Max Email Size: 10000kb"));
}

TEST_F(SkyvernSettings, MoreAccountSettingsOpensTheLoginPage)
{
    QList<QUrl> opened;
    // The opener is replaced, so the URL is recorded instead of reaching a browser.
    dialog.SetUrlOpener([&opened](const QUrl &url) { opened.append(url); });
    dialog.ShowMoreAccountSettings();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], ReportLoginUrl());
    EXPECT_EQ(opened[0].path(), QStringLiteral("/reporting/login.aspx"));
}

class SkyvernSettingsService : public ServiceDeliveryFixture
{
};

TEST_F(SkyvernSettingsService, UsageStatisticsFromSkyvernd)
{
    ASSERT_TRUE(startServers());
    QProcess set;
    // The skyvernd tool sets the demo account's limits in the fixture's data folder before the
    // dialog asks for them.
    set.start(QStringLiteral(SKYVERND_PATH), {QStringLiteral("--data"), data.path(), QStringLiteral("account"), QStringLiteral("set"),
                                             QStringLiteral("demo"), QStringLiteral("--max-mails"), QStringLiteral("2500"),
                                             QStringLiteral("--max-size"), QStringLiteral("2048000")});
    ASSERT_TRUE(set.waitForFinished(30000));
    // The tool's standard error is printed if it fails, to show why.
    ASSERT_EQ(set.exitCode(), 0) << set.readAllStandardError().toStdString();

    ScriptedPrompts prompts;
    DlgSkyvernSettings dialog;
    // The fixture's account points at the running service, with its user and password.
    dialog.DisplayAccountSettings(account.get());
    QSignalSpy done(&dialog, &DlgSkyvernSettings::StatisticsDone);
    dialog.ShowUsageStatistics();
    ASSERT_TRUE(waitUntil([&] { return done.count() > 0; }, 30000));
    ASSERT_EQ(prompts.texts().size(), 1) << prompts.texts().join(QLatin1Char('|')).toStdString();
    // 2048000 bytes gives "2048kb" by the same division by 1000; no mail has been sent yet, so the
    // count is 0.
    EXPECT_EQ(prompts.texts()[0], QStringLiteral("Skyvern Account Information\n\nMax Emails Per Month: 2500\n"
                                                 "Emails Delivered This Month: 0\nMax Email Size: 2048kb"));

    // A wrong password is the service's to refuse; the client says so and no statistics show.
    dialog.findChild<QLineEdit *>(QStringLiteral("password"))->setText(QStringLiteral("wrong"));
    // The spy is cleared so the wait sees only the second run's signal.
    done.clear();
    dialog.ShowUsageStatistics();
    ASSERT_TRUE(waitUntil([&] { return done.count() > 0; }, 30000));
    // Exactly two prompts means the failed login showed its message and no statistics prompt.
    ASSERT_EQ(prompts.texts().size(), 2);
    EXPECT_TRUE(prompts.texts()[1].startsWith(QStringLiteral("Login failed to demo"))) << prompts.texts()[1].toStdString();
}

} // namespace
