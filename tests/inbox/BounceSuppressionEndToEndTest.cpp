#include "BounceSamples.h"
#include "ServiceDeliveryFixture.h"

#include "delivery/SendMailing.h"
#include "inbox/ClassifyingInboxHandler.h"
#include "inbox/InboxMessageParser.h"

namespace {

using BounceSuppressionEndToEnd = ServiceDeliveryFixture;

// A hard bounce read by the inbox check keeps the next mailing, sent through the reference
// service into an SMTP sink, from the failed address only; a delay keeps no one back.
TEST_F(BounceSuppressionEndToEnd, TheNextMailingSkipsTheHardBouncedAddressOnly)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
    ASSERT_TRUE(startServers()) << service.readAllStandardError().toStdString() << sink.readAllStandardError().toStdString();
    writeList({{"ann@slow.example", "Ann", "Leeds"}, {"bob@customers.example", "Bob", "York"}, {"cid@example.org", "Cid", "Bath"}});

    ClassifyingInboxHandler handler(campaigns);
    QList<NelMessage> batch;
    for (const QByteArray &raw : {BounceSamples::Postfix(), BounceSamples::GmailDelay()}) {
        NelMessage message;
        ASSERT_TRUE(ParseIncomingMessage(raw, message));
        ASSERT_EQ(handler.IsRelevantMessage(message, 0).processType, 6);
        batch << message;
    }
    ASSERT_TRUE(handler.ProcessMessages(batch));

    QString errors;
    QTextStream err(&errors);
    ASSERT_EQ(SendStoredMailing(campaign->ListName, mailing->MailingName, err), 0) << errors.toStdString();
    const QList<ParsedMail> mails = delivered(2);
    QStringList subjects;   // "Hello [FirstName]"
    for (const ParsedMail &mail : mails)
        subjects << mail.subject;
    subjects.sort();
    EXPECT_EQ(subjects, QStringList({QStringLiteral("Hello Ann"), QStringLiteral("Hello Cid")}));
}

} // namespace
