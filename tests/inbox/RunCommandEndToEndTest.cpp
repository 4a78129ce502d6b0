#include "BounceSamples.h"
#include "DovecotPeer.h"
#include "FollowUpTestSupport.h"

#include "lists/SuppressionLists.h"

#include <QProcess>

namespace {

// "orbelle run" on a data folder whose campaign takes its requests from a Dovecot mailbox
// and sends its sequence through the reference service into an SMTP sink: the inbox check
// goes first, so that what it finds counts for the follow-ups of the same run.
class RunCommandEndToEnd : public FollowUpFixture
{
protected:
    void SetUp() override
    {
        if (!dovecot.problem().isEmpty())
            GTEST_SKIP() << dovecot.problem().toStdString();
        if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
            GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
        FollowUpFixture::SetUp();
    }

    // A mailbox account on Dovecot that the campaign takes subscriptions and removals on.
    void takeRequestsFromDovecot()
    {
        KSTEmailAccount mailbox;
        mailbox.AccountType = kAccountTypePop;
        mailbox.AccountName = QStringLiteral("List mail");
        mailbox.EmailAddress = QStringLiteral("News <news@shop.example>");
        mailbox.POPServer = QStringLiteral("localhost");
        mailbox.PortPOP = dovecot.pop3sPort();
        mailbox.POPUser = QStringLiteral("alice");
        mailbox.POPPassword = QStringLiteral("secret");
        mailbox.MailSecurity = kMailSecurityTls;
        mailbox.MailCAFile = dovecot.caFile();
        mailbox.DeleteMessages = true;
        ASSERT_TRUE(mailbox.SaveToAccess());
        campaign->EmailAccountForSubscriptions = mailbox.ID;
        campaign->EmailAccountForRemovals = mailbox.ID;
        campaign->ExtractSenderNameField = QStringLiteral("FirstName");
        ASSERT_TRUE(campaign->SaveToAccess());
    }

    int runCommand(QString &errors)
    {
        QProcess orbelle;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORBELLE_HOME"), home.path());
        orbelle.setProcessEnvironment(environment);
        orbelle.start(QStringLiteral(ORBELLE_BINARY), {QStringLiteral("run")});
        EXPECT_TRUE(orbelle.waitForFinished(90000));
        errors = QString::fromUtf8(orbelle.readAllStandardError());
        return orbelle.exitStatus() == QProcess::NormalExit ? orbelle.exitCode() : -1;
    }

    QStringList addresses() const
    {
        return RawValue(listFile, QStringLiteral("SELECT group_concat(EmailAddress, '|') FROM (SELECT EmailAddress FROM "
                                                 "[Address List] ORDER BY ID)"))
            .toString()
            .split(QLatin1Char('|'), Qt::SkipEmptyParts);
    }

    DovecotPeer dovecot;
};

// One run: a subscription (a name in Cyrillic, the subject in another case), a removal by a
// member and a delivery report for another member are read and deleted from the mailbox;
// then the first message of the sequence, due at once, goes to the new subscriber alone,
// although the two members would have been due for it too.
TEST_F(RunCommandEndToEnd, TheInboxCheckMaintainsTheListBeforeTheFollowUpsGoOut)
{
    ASSERT_TRUE(startServers()) << service.readAllStandardError().toStdString() << sink.readAllStandardError().toStdString();
    writeFollowUpList({{"pat@example.org", "Pat", nullptr, nullptr},
                       {"bob@customers.example", "Bob", nullptr, nullptr},
                       {"old@example.org", "Old", "3", "12/1/2026"}});
    const auto messages = RetrieveSortedFUList(*campaign);
    ASSERT_EQ(messages.size(), 3u);
    for (size_t i = 1; i < messages.size(); ++i) {
        messages[i]->MsgInterval = 1;
        ASSERT_TRUE(messages[i]->SaveToAccess());
    }
    takeRequestsFromDovecot();

    // "Зоя Ёлкина-Мюллер", encoded as a mail program would.
    dovecot.deliver(QStringLiteral("4001.M1P1.test"),
                    "From: =?UTF-8?B?0JfQvtGPINCB0LvQutC40L3QsC3QnNGO0LvQu9C10YA=?= <zoya@example.ru>\r\n"
                    "To: news@shop.example\r\nSubject: subscribe garden news\r\n\r\nPlease add me.\r\n");
    dovecot.deliver(QStringLiteral("4002.M1P1.test"),
                    "From: Pat <PAT@example.org>\r\nTo: news@shop.example\r\nSubject: Remove Garden News\r\n\r\nNo more, thanks.\r\n");
    dovecot.deliver(QStringLiteral("4003.M1P1.test"), BounceSamples::Postfix());
    ASSERT_EQ(dovecot.messageCount(), 3);

    QString errors;
    ASSERT_EQ(runCommand(errors), 0) << errors.toStdString();

    const QString list = campaign->ListName;
    const QStringList rows = addresses();
    EXPECT_TRUE(rows.contains(QStringLiteral("zoya@example.ru"))) << rows.join(u',').toStdString();
    EXPECT_EQ(RawValue(listFile, QStringLiteral("SELECT FirstName FROM [Address List] WHERE EmailAddress='zoya@example.ru'")).toString(),
              QString::fromUtf8("Зоя Ёлкина-Мюллер"));
    EXPECT_TRUE(!rows.contains(QStringLiteral("pat@example.org")) || IsOnNegativeList(QStringLiteral("pat@example.org"), list))
        << rows.join(u',').toStdString();
    EXPECT_TRUE(IsOnBouncedList(QStringLiteral("bob@customers.example"), list));
    EXPECT_FALSE(IsOnBouncedList(QStringLiteral("pat@example.org"), list));
    EXPECT_EQ(dovecot.messageCount(), 0);

    // The follow-up part of the same run: step 1 to the subscriber, to nobody else (a
    // second mail of the same job would arrive within the sink's grace period).
    const QList<ParsedMail> mails = delivered(1);
    ASSERT_EQ(mails.size(), 1) << errors.toStdString();
    EXPECT_TRUE(mails[0].to.endsWith(QStringLiteral("<zoya@example.ru>"))) << mails[0].to.toStdString();
    EXPECT_EQ(mails[0].subject, QStringLiteral("Step 1"));
    EXPECT_EQ(RawValue(listFile, QStringLiteral("SELECT FollowUpStatus FROM [Address List] WHERE EmailAddress='zoya@example.ru'")).toInt(),
              1);
}

} // namespace
