#include "Delivery.h"
#include "DkimSigner.h"
#include "MimeCheck.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Refuses every message for good and keeps the notices it is handed.
class RefusingDeliverer : public Deliverer
{
public:
    DeliveryOutcome deliver(const QString &from, const QStringList &, const QByteArray &message, const QString &) override
    {
        if (!from.isEmpty())
            return {QStringLiteral("550"), QStringLiteral("5.1.1 No such user")};
        notices.append(message);
        return {QStringLiteral("250"), QStringLiteral("2.0.0 OK")};
    }
    QList<QByteArray> notices;
};

WorkItem refusedItem(const QString &sender)
{
    static const auto message = MessageTemplate::parse(
        QString::fromLatin1(ClientMessage(QStringLiteral("[Email]"), QString(), QStringLiteral("Hi"), QStringLiteral("Hello"), QString())),
        nullptr);
    WorkItem w;
    w.recipient.jobId = 4;
    w.recipient.seq = 2;
    w.recipient.address = QStringLiteral("gone@example.net");
    w.recipient.values = {QStringLiteral("gone@example.net")};
    w.message = message;
    w.fieldNames = {QStringLiteral("Email")};
    w.envelopeFrom = sender;
    w.messageId = QStringLiteral("4.2.x@skyvernd.test");
    w.uniqueName = QStringLiteral("skyvernd.J4R2");
    w.accepted = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    return w;
}

// 0 when dkimpy verifies the message against the record, 1 when the signature fails.
int verify(const QByteArray &message, const QString &record, QByteArray *output)
{
    const QTemporaryDir dir;
    QFile m(dir.filePath(QStringLiteral("notice.eml"))), r(dir.filePath(QStringLiteral("record.txt")));
    EXPECT_TRUE(m.open(QIODevice::WriteOnly) && r.open(QIODevice::WriteOnly));
    m.write(message);
    r.write(record.toUtf8());
    m.close();
    r.close();
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(DKIM_VERIFY_PATH), m.fileName(), r.fileName()});
    EXPECT_TRUE(p.waitForFinished(30000));
    *output = p.readAllStandardOutput() + p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A notice of a refused recipient is signed like the sender's own mail when the sender's
// domain has a key, speaking for that domain; without a key it goes out as before.
TEST(BounceNotice, IsSignedWithTheSendersDomainKeyAndVerifies)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import dkim")});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        GTEST_SKIP() << "dkimpy (python3-dkim) is not installed";

    const QTemporaryDir keys;
    QString record, error;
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
        const RecipientRow r = DeliveryWorker::deliverOne(deliverer, refusedItem(QString::fromLatin1(c.sender)), options);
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
        EXPECT_EQ(verify(notice, record, &output), 0) << c.sender << ": " << output.constData() << notice.left(1500).constData();
        QByteArray changed = notice;
        changed.replace("gone@example.net", "kept@example.net");
        ASSERT_NE(changed, notice);
        EXPECT_EQ(verify(changed, record, &output), 1) << c.sender << ": " << output.constData();
    }
}

} // namespace
