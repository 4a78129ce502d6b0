/*
 * Runs the editor's spam check end to end against a delivery service started by the fixture, whose
 * SMTP sink needs /usr/bin/python3. reportFor builds a fresh editor for each message, triggers the
 * check from its action and captures the report dialog's text. It waits up to a minute for the
 * check to end. The test then compares the point scores parsed from the two reports, so it does
 * not depend on the reports' wording.
 */
#include "GuiTestSupport.h"
#include "ServiceDeliveryFixture.h"
#include "delivery/SpamTriggerCheck.h"
#include "ui/frmEditor.h"

#include <QAction>
#include <QDialog>
#include <QSignalSpy>
#include <QTextBrowser>

namespace {

class EditorSpamCheckService : public ServiceDeliveryFixture
{
protected:
    void SetUp() override
    {
        ServiceDeliveryFixture::SetUp();
        // Without the interpreter the servers cannot start, so the test is skipped rather than
        // failed.
        if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
            GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
        writeList({{"ann@example.org", "Ann", "London"}});
        ASSERT_TRUE(startServers()) << service.readAllStandardError().toStdString();
    }

    // The report skyvernd gives for the message, as the editor shows it; empty when
    // none was shown.
    QString reportFor(const QString &subject, const QString &text)
    {
        frmEditor editor;
        editor.CreateMailing(campaign);
        editor.SetSubject(subject);
        editor.SetPlainText(text);
        editor.SetHTMLText(text);
        QString shown;
        // The handler copies the report text and accepts the dialog, so the modal loop returns and
        // the check can end.
        whenModalShows(QStringLiteral("DlgSpamReport"), [&shown](QWidget *dialog) {
            shown = dialog->findChild<QTextBrowser *>(QStringLiteral("spamReport"))->toPlainText();
            static_cast<QDialog *>(dialog)->accept();
        });
        // The spy is connected before the trigger so that an Ended emitted during the trigger is
        // still recorded.
        QSignalSpy ended(editor.SpamCheck(), &SpamTriggerCheck::Ended);
        editor.findChild<QAction *>(QStringLiteral("spamCheck"))->trigger();
        // The wait is recorded as a failure but does not stop the test; shown is then empty and
        // the caller's ASSERT catches it.
        EXPECT_TRUE(waitUntil([&] { return !ended.isEmpty(); }, 60000));
        return shown;
    }
};

// The check is made by the service (SpamAssassin, which the set-up installs):
// whatever its wording, a spammy message scores more than a plain one.
TEST_F(EditorSpamCheckService, ASpammyMessageScoresAboveAPlainOne)
{
    const QString spammy = reportFor(QStringLiteral("FREE CASH WINNER!!!"),
                                     QStringLiteral("Dear [FirstName], act now!!! Click here for FREE cash, 100% guarantee, "
                                                    "limited time, buy now!!!"));
    const QString plain = reportFor(QStringLiteral("Your June garden letter"),
                                    QStringLiteral("Dear [FirstName], the roses are in bloom and the tulips follow next "
                                                   "week. To stop these letters, reply with unsubscribe."));
    ASSERT_FALSE(spammy.isEmpty()) << prompts.texts().join(QStringLiteral(" | ")).toStdString();
    ASSERT_FALSE(plain.isEmpty());
    // The pattern captures an optional minus sign, digits and an optional decimal part before "
    // points". For example, "(6.2 points, 5.0 required)" captures 6.2.
    static const QRegularExpression score(QStringLiteral("(-?\\d+(?:\\.\\d+)?) points"));
    const auto spammyScore = score.match(spammy), plainScore = score.match(plain);
    ASSERT_TRUE(spammyScore.hasMatch()) << spammy.toStdString();
    ASSERT_TRUE(plainScore.hasMatch()) << plain.toStdString();
    EXPECT_GT(spammyScore.captured(1).toDouble(), plainScore.captured(1).toDouble()) << spammy.toStdString() << "\n"
                                                                                       << plain.toStdString();
}

} // namespace
