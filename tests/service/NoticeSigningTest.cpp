/*
 * Tests that a notice for a refused recipient is DKIM-signed with the sender's domain key when one
 * exists, and that the signature verifies. A deliverer that refuses every message with a non-empty
 * sender returns 550 for the real mail, while keeping the notice that DeliveryWorker::deliverOne
 * then sends. Each notice is checked for its From address and signature headers, and checked with
 * dkimpy both as sent and after one change to its text.
 */
#include "Delivery.h"
#include "DkimSigner.h"
#include "MimeCheck.h"
#include "ServiceTestItems.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Refuses every message for good and keeps the notices it is handed.
class RefusingDeliverer : public Deliverer
{
public:
    // A non-empty sender is refused with 550. A message with an empty sender is accepted and kept,
    // so only notices end up in the list.
    DeliveryOutcome deliver(const QString &from, const QStringList &, const QByteArray &message, const QString &) override
    {
        if (!from.isEmpty())
            return {QStringLiteral("550"), QStringLiteral("5.1.1 No such user")};
        notices.append(message);
        return {QStringLiteral("250"), QStringLiteral("2.0.0 OK")};
    }
    QList<QByteArray> notices;
};

// A notice of a refused recipient is signed like the sender's own mail when the sender's
// domain has a key, speaking for that domain; without a key it goes out as before.
TEST(BounceNotice, IsSignedWithTheSendersDomainKeyAndVerifies)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import dkim")});
    // The check waits up to 30 seconds. A missing interpreter or a failed import skips the test
    // rather than failing it.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        GTEST_SKIP() << "dkimpy (python3-dkim) is not installed";

    const QTemporaryDir keys;
    QString record, error;
    // record receives the DNS key record that VerifyWithDkimpy checks signatures against.
    ASSERT_TRUE(MakeDkimKey(keys.path(), QStringLiteral("example.org"), QStringLiteral("bounce1"), &record, &error))
        << error.toStdString();
    DeliveryOptions options;
    options.reportingHost = QStringLiteral("mx.skyvernd.test");
    options.dkim = DkimKeys::load(keys.path());
    ASSERT_TRUE(options.dkim && options.dkim->keyFor(QStringLiteral("example.org")));

    struct Case
    {
        const char *sender;
        bool signedNotice;
        const char *from;
    };
    const Case cases[] = {
        {"shop@example.org", true, "MAILER-DAEMON@example.org"},
        {"shop+k3x9@Example.ORG", true, "MAILER-DAEMON@example.org"},   // a VERP sender, its domain in capitals
        {"shop@other.example", false, "MAILER-DAEMON@mx.skyvernd.test"},
    };
    for (const Case &c : cases) {
        RefusingDeliverer deliverer;
        const RecipientRow r = DeliveryWorker::deliverOne(deliverer, GoneRecipientItem(QString::fromLatin1(c.sender)), options);
        EXPECT_EQ(r.code, QStringLiteral("550")) << c.sender;
        ASSERT_EQ(deliverer.notices.size(), 1) << c.sender;
        const QByteArray &notice = deliverer.notices.first();
        const QByteArray head = notice.left(notice.indexOf("\r\n\r\n"));
        EXPECT_TRUE(head.contains(QByteArray("<") + c.from + ">")) << c.sender << "\n" << head.constData();
        EXPECT_EQ(head.contains("DKIM-Signature:"), c.signedNotice) << c.sender;
        if (!c.signedNotice)
            continue;
        EXPECT_TRUE(head.contains("d=example.org")) << head.constData();
        EXPECT_TRUE(head.contains("s=bounce1")) << head.constData();
        QByteArray output;
        EXPECT_EQ(VerifyWithDkimpy(notice, record, &output), 0) << c.sender << ": " << output.constData() << notice.left(1500).constData();
        QByteArray changed = notice;
        // ASSERT_NE proves the notice named that address. Changing it must make verification fail
        // with exit code 1, showing that the signed content covers it.
        changed.replace("gone@example.net", "kept@example.net");
        ASSERT_NE(changed, notice);
        EXPECT_EQ(VerifyWithDkimpy(changed, record, &output), 1) << c.sender << ": " << output.constData();
    }
}

} // namespace
