/*
 * Tests the email delivery window against a real frmEmailDelivery engine. The first test clicks
 * Pause, Continue and Cancel and calls the dialog's reject. It answers the cancel question with
 * answers queued in ScriptedPrompts, and checks that only a Yes emits the engine's Cancel signal
 * and closes the window. The second test installs the desktop window and points the engine at a
 * scripted delivery service. It then sends one test message modally. A zero-delay timer, started
 * from TestStatusFinal, reads the open dialog and clicks Close, which lets SendModalSingleMessage
 * return. A watchdog rejects any modal dialog still open after 20 seconds.
 */
#include "ui/EmailDeliveryWindowView.h"

#include "DeliveryTestSupport.h"
#include "ScopedHook.h"
#include "ScriptedServiceSocket.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"
#include "config/CampaignStore.h"
#include "config/Configuration.h"
#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "config/FollowUpMail.h"
#include "core/Settings.h"
#include "core/Windows1252.h"
#include "delivery/SVXMLCommand.h"
#include "delivery/ServerLookup.h"
#include "delivery/ServiceSocket.h"
#include "delivery/frmTidemark.h"
#include "lists/KSTField.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

// A delivery service that accepts the job and reports the test message delivered.
std::unique_ptr<ServiceSocket> deliveredTestService()
{
    // Every answer carries job ID T1. A request whose bytes contain TestMessageStatus gets the
    // test-status result with the recipient address and the Delivered message. Any other request
    // gets the plain success string.
    return std::make_unique<ScriptedServiceSocket>(ScriptedServiceSocket::RawScript([](const QByteArray &request) {
        SVXMLResponse r;
        r.JobID = QStringLiteral("T1");
        if (request.contains("TestMessageStatus")) {
            r.ResponseString = QStringLiteral("TestMessageStatusResult");
            r.MaxMails = QStringLiteral("250");
            r.MessageToUser = QStringLiteral("Delivered");
            r.UserEmail = QStringLiteral("tess@example.org");
        } else {
            r.ResponseString = QStringLiteral("Email delivery successful");
        }
        return EncodeServiceAnswer(r);
    }));
}

// Each test queues its answer before the action that asks, then reads back the asked texts from
// prompts.
class EmailDeliveryWindowViewTest : public DataFolderTest
{
protected:
    ScriptedPrompts prompts;
};

TEST_F(EmailDeliveryWindowViewTest, ButtonsAndTheCloseBoxGoThroughTheEngine)
{
    frmEmailDelivery engine;
    EmailDeliveryWindowView view(engine);
    int cancels = 0;
    // The count must stay 0 until a question is answered Yes.
    QObject::connect(&engine, &frmEmailDelivery::Cancel, [&] { ++cancels; });
    EXPECT_EQ(view.dialog()->windowTitle(), kProgramTitle + QStringLiteral(" - Delivering emails"));
    // Only one of Pause and Continue is enabled at a time, as each click below checks.
    EXPECT_FALSE(view.continueButton()->isEnabled());
    EXPECT_TRUE(view.pauseButton()->isEnabled());
    EXPECT_EQ(view.cancelButton()->text(), QStringLiteral("Cancel"));

    view.pauseButton()->click();
    EXPECT_TRUE(engine.GetHasPaused());
    EXPECT_FALSE(view.pauseButton()->isEnabled());
    EXPECT_TRUE(view.continueButton()->isEnabled());
    view.continueButton()->click();
    EXPECT_FALSE(engine.GetHasPaused());
    EXPECT_TRUE(view.pauseButton()->isEnabled());
    EXPECT_FALSE(view.continueButton()->isEnabled());

    // Declining the question keeps the window and the mailing, whichever way it was asked.
    view.Show();
    // The question is asked inside the click itself, so the answer has to be queued first.
    prompts.queueAnswer(PromptAnswer::No);
    view.cancelButton()->click();
    prompts.queueAnswer(PromptAnswer::No);
    view.dialog()->reject();   // the close box and Escape
    // Both ways of cancelling ask the same text, so two identical entries are expected.
    EXPECT_EQ(prompts.texts(), QStringList(2, QStringLiteral("Do you really want to cancel the mailing?")));
    EXPECT_TRUE(view.dialog()->isVisible());
    EXPECT_FALSE(engine.IsClosed());
    EXPECT_EQ(cancels, 0);

    // A Yes through reject does all of it at once: one Cancel signal, the engine canceled and
    // closed, and the window hidden.
    prompts.queueAnswer(PromptAnswer::Yes);
    view.dialog()->reject();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(engine.GetHasCanceled());
    EXPECT_TRUE(engine.IsClosed());
    EXPECT_FALSE(view.dialog()->isVisible());
    view.ShowModal();   // a closed engine's window does not block
    // Show on a closed engine must also leave the window hidden.
    view.Show();
    EXPECT_FALSE(view.dialog()->isVisible());
}

TEST_F(EmailDeliveryWindowViewTest, TestMessageWindowShowsTheResultUntilTheUserClosesIt)
{
    // The account set is global, so it is emptied before the demo account is added and again after
    // the send.
    AllEmailAccounts().Clear();
    CampaignCollection campaigns;
    CampaignConfiguration configuration(campaigns);
    LoadConfiguration(configuration);
    const auto account = AddDemoServiceAccount();
    ASSERT_TRUE(account);
    auto campaign = FollowUpList::NewCampaign(QStringLiteral("Garden News"));
    // FollowUpAddress names the record field that holds the recipient, so the window is expected
    // to show the EmailAddress value below.
    campaign->FollowUpAddress = QStringLiteral("EmailAddress");
    auto message = std::make_shared<FollowUpMail>();
    message->MsgSubject = QStringLiteral("Test for [FirstName]");
    message->MsgPlainText = QStringLiteral("Hi [FirstName]");
    message->EmailAccount = account->ID;
    auto record = std::make_shared<KSTRecord>();
    record->Add(std::make_shared<KSTField>(QStringLiteral("EmailAddress"), 10, QStringLiteral("tess@example.org")));
    record->Add(std::make_shared<KSTField>(QStringLiteral("FirstName"), 10, QStringLiteral("Tess")));

    ScopedHook window(SetEmailDeliveryWindowFactory, nullptr);   // the desktop's, for this test only
    InstallEmailDeliveryWindow();
    frmEmailDelivery engine;
    engine.SetIntervals(DeliveryIntervals{5, 5, 5, 60000, 0, 0});   // no countdown clears the job label
    // Every client the engine asks for talks to the scripted service above, with a fixed server
    // and NoLookup in place of server lookup.
    engine.SetServiceClientFactory([] {
        auto *client = new frmTidemark(deliveredTestService(), std::make_unique<NoLookup>());
        client->SetServerToUse(QStringLiteral("svc.example:1023"));
        return client;
    });
    engine.SetMailingList(campaign);

    // The dialog's state is copied while it is open and compared only after SendModalSingleMessage
    // returns.
    struct Shown {
        QString title, status, recipient, jobLabel, cancel;
        bool continueHidden = false, pauseHidden = false, progressHidden = false;
    } shown;
    bool modal = false;
    QObject::connect(&engine, &frmEmailDelivery::TestStatusFinal, &engine, [&] {
        // Deferring by one event-loop pass lets the window show the final status before its
        // widgets are read.
        QTimer::singleShot(0, &engine, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            // A failed ASSERT here leaves only this lambda, so modal stays false and the
            // ASSERT_TRUE after the send catches it.
            ASSERT_NE(dialog, nullptr);
            modal = true;
            shown.title = dialog->windowTitle();
            shown.status = dialog->findChild<QLabel *>(QStringLiteral("status"))->text();
            shown.recipient = dialog->findChild<QLabel *>(QStringLiteral("recipient"))->text();
            shown.jobLabel = dialog->findChild<QLabel *>(QStringLiteral("jobLabel"))->text();
            shown.progressHidden = dialog->findChild<QProgressBar *>()->isHidden();
            // Buttons are told apart by their text; any button that is neither Continue nor Pause
            // counts as the cancel button, expected to read &Close.
            for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
                if (b->text() == QStringLiteral("Continue"))
                    shown.continueHidden = b->isHidden();
                else if (b->text() == QStringLiteral("Pause"))
                    shown.pauseHidden = b->isHidden();
                else
                    shown.cancel = b->text();
            }
            // Clicking Close ends the modal loop that SendModalSingleMessage is waiting in.
            for (QPushButton *b : dialog->findChildren<QPushButton *>())
                if (b->text() == QStringLiteral("&Close"))
                    b->click();
        });
    });
    // Should the window never close, the test fails instead of hanging.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->done(QDialog::Rejected);
    });
    watchdog.start(20000);

    engine.SendModalSingleMessage(message, record);   // returns when the window closes
    AllEmailAccounts().Clear();

    // modal shows that the deferred read ran at all.
    ASSERT_TRUE(modal);
    EXPECT_TRUE(engine.IsClosed());
    EXPECT_EQ(shown.title, kProgramTitle + QStringLiteral(" - Delivering your test message..."));
    EXPECT_EQ(shown.status, QStringLiteral("Status: Your test email has been sent to"));
    EXPECT_EQ(shown.recipient, QStringLiteral("tess@example.org"));
    EXPECT_EQ(shown.jobLabel, QStringLiteral("Job ID: T1"));
    EXPECT_EQ(shown.cancel, QStringLiteral("&Close"));
    EXPECT_TRUE(shown.continueHidden);
    EXPECT_TRUE(shown.pauseHidden);
    EXPECT_TRUE(shown.progressHidden);
    // No question may be asked during a test send; on failure the asked texts are printed joined
    // with |.
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join(QLatin1Char('|')).toStdString();
}

} // namespace
