/*
 * Tests VERP tagging of envelope senders in two ways: as a pure function over a table of sender
 * and tag pairs, and end to end through the service fixture. The end-to-end test creates the demo
 * account with VERP on and sends one job to two recipients. It reads each delivered message's
 * X-Envelope-From from the outbox files and checks the tag's shape. It then turns VERP off,
 * restarts the service, and checks that a third recipient gets the plain account address.
 */
#include "Delivery.h"
#include "SkyverndFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace skyvernd_test;

TEST(VerpSender, TagGoesBeforeTheLastAt)
{
    struct Case { const char *sender; const char *tag; const char *expected; };
    // The cases cover a plain sender, a sender that already has a plus part (the tag follows it),
    // and a quoted local part holding an at sign (the tag goes before the last one). Three more
    // inputs come back unchanged: an empty tag, an empty sender, and an empty local part.
    const Case cases[] = {
        {"news@shop.example", "k3x_9-Z", "news+k3x_9-Z@shop.example"},
        {"news+list@shop.example", "k3x", "news+list+k3x@shop.example"},
        {"\"odd@local\"@shop.example", "k3x", "\"odd@local\"+k3x@shop.example"},
        {"news@shop.example", "", "news@shop.example"},
        {"", "k3x", ""},
        {"@shop.example", "k3x", "@shop.example"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VerpSender(QString::fromLatin1(c.sender), QString::fromLatin1(c.tag)), QString::fromLatin1(c.expected)) << c.sender;
}

// With VERP on, each recipient's envelope sender carries that recipient's own tracking
// id (never the address); with it off again, the account's address as it is.
TEST_F(Skyvernd, VerpAccountTagsEachRecipientsEnvelopeSender)
{
    addDemo({QStringLiteral("--verp"), QStringLiteral("on")});
    // An unknown --verp value is refused with exit code 2, and the listing afterwards still shows
    // on as a tab-separated column.
    EXPECT_EQ(account({QStringLiteral("set"), QStringLiteral("demo"), QStringLiteral("--verp"), QStringLiteral("maybe")}), 2);
    QString listed;
    ASSERT_EQ(account({QStringLiteral("list")}, {}, &listed), 0);
    EXPECT_TRUE(listed.contains(QStringLiteral("\ton\n"))) << listed.toStdString();
    start();

    const auto send = [this](const QByteArray &transmit, int count) {
        ServiceCommand job = login("Send");
        job.OBVersion += QStringLiteral(" (CompNoEnc)");
        job.Fields = QStringLiteral("[Email]\n[FirstName]\n");
        job.RecipientList = zipBase64(transmit);
        job.RecipientCount = QString::number(count);
        job.Message = DecodeWindows1252(ClientMessage(QStringLiteral("[FirstName] <[Email]>"), QString(), QStringLiteral("Hi"),
                                                      QStringLiteral("Hello"), QString()));
        ASSERT_EQ(exchange(job).ResponseString, QStringLiteral("Email delivery successful"));
    };
    // The envelope sender of each delivered message, by recipient.
    const auto senders = [this](int count) {
        QMap<QString, QString> out;
        static const QRegularExpression envelope(QStringLiteral("^X-Envelope-From: <([^>]*)>\r\nX-Envelope-To: <([^>]*)>"));
        QElapsedTimer clock;
        clock.start();
        // Polls until count distinct recipients have a message or 20 seconds pass. The map is
        // rebuilt on every pass, so a file that did not match yet is simply read again next time.
        // The result can hold fewer than count entries, which callers check.
        while (out.size() < count && clock.elapsed() < 20000) {
            out.clear();
            for (const QString &text : outboxFiles()) {
                const auto m = envelope.match(text);
                if (m.hasMatch())
                    out.insert(m.captured(2), m.captured(1));
            }
            if (out.size() < count)
                QThread::msleep(50);
        }
        return out;
    };

    send("Email;FirstName;\r\nann@example.net;Ann;\r\nbob@example.net;Bob;\r\n", 2);
    QMap<QString, QString> from = senders(2);
    ASSERT_EQ(from.size(), 2);
    // At least 16 characters from letters, digits, underscore and hyphen between the plus and the
    // at.
    static const QRegularExpression tagged(QStringLiteral("^demo\\+[A-Za-z0-9_-]{16,}@example\\.org$"));
    for (const QString &recipient : from.keys()) {
        EXPECT_TRUE(tagged.match(from[recipient]).hasMatch()) << from[recipient].toStdString();
        EXPECT_FALSE(from[recipient].contains(recipient.section(QLatin1Char('@'), 0, 0))) << "no address in the tag";
    }
    EXPECT_NE(from[QStringLiteral("ann@example.net")], from[QStringLiteral("bob@example.net")]);

    stop();
    ASSERT_EQ(account({QStringLiteral("set"), QStringLiteral("demo"), QStringLiteral("--verp"), QStringLiteral("off")}), 0);
    start();
    send("Email;FirstName;\r\ncid@example.net;Cid;\r\n", 1);
    // The outbox still holds the two earlier messages, so three entries are awaited and only cid's
    // sender is checked.
    from = senders(3);
    EXPECT_EQ(from.value(QStringLiteral("cid@example.net")), QStringLiteral("demo@example.org"));
}

} // namespace
