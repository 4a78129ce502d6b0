/*
 * Checks DKIM signing from two sides. A plain test feeds raw messages to FromDomainOf and expects
 * the lowercased domain of the header From line. It also feeds bad domain and selector pairs to
 * MakeDkimKey, which must refuse them and leave no file behind. A fixture test runs the service
 * program's dkim-key command and sends one merged message through the service. It then takes the
 * delivered bytes from the outbox and hands them, with the printed DNS record, to
 * VerifyWithDkimpy, which must accept them and reject a copy whose body was changed.
 */
#include "DkimSigner.h"
#include "ServiceTestItems.h"
#include "SkyverndFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace skyvernd_test;

TEST(DkimSigning, FromDomainDecidesTheKey)
{
    // Each case pairs a raw message with the domain expected from it; an empty domain means none
    // is found.
    struct Case { const char *message; const char *domain; };
    // Case one: the Reply-To line before From is ignored, and Example.ORG comes back lowercased.
    // Case two: the From line has a quoted name with a comma and folds onto a continuation line.
    // Case four: the From line sits after the blank line, so it is body and yields no domain.
    const Case cases[] = {
        {"Reply-To: a@reply.example\r\nFrom: Shop <shop@Example.ORG>\r\nTo: x@y.org\r\n\r\nbody", "example.org"},
        {"From: \"Shop, Ltd\"\r\n <news@mail.shop.example>\r\nSubject: x\r\n\r\n", "mail.shop.example"},
        {"From: plain@shop.example\r\n\r\nbody", "shop.example"},
        {"To: x@y.org\r\n\r\nFrom: a@b.org", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FromDomainOf(c.message), QString::fromLatin1(c.domain)) << c.message;

    // Names that would leave the key folder or make no DNS name are refused.
    const QTemporaryDir dir;
    // record and error are only out-parameters here; each refusal is judged by the return value
    // alone.
    QString record, error;
    // In order: a domain that climbs out of the folder, a selector with a blank, a single-label
    // domain, a selector that climbs out, and an empty domain.
    for (const auto &[domain, selector] : {std::pair{"../etc", "s1"}, {"example.org", "s 1"}, {"example", "s1"},
                                           {"example.org", "../x"}, {"", "s1"}}) {
        EXPECT_FALSE(MakeDkimKey(dir.path(), QString::fromLatin1(domain), QString::fromLatin1(selector), &record, &error))
            << domain << " " << selector;
    }
    // Not one refused call may have left a key file in the folder.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// Adds a verifier call that keeps the verifier's own output in lastOutput, so that a failing check
// can print it.
class SkyverndDkim : public Skyvernd
{
protected:
    // What the verifier says of a message: 0 when the signature verifies.
    int verify(const QByteArray &message, const QString &record) { return VerifyWithDkimpy(message, record, &lastOutput); }
    QByteArray lastOutput;
};

// A key made with dkim-key signs the service's mail from its domain; dkimpy verifies the
// delivered message against the printed record, and fails it once the body is changed.
TEST_F(SkyverndDkim, DeliveredMessageVerifiesAgainstThePrintedRecord)
{
    // Importing the module is the probe; a missing verifier skips the test instead of failing it.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import dkim")});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        GTEST_SKIP() << "dkimpy (python3-dkim) is not installed";

    QProcess keygen;
    // The key is made in the fixture's data folder for domain example.org and selector news2026,
    // the names the signature checks below expect.
    keygen.start(kProgram, {QStringLiteral("--data"), data(), QStringLiteral("dkim-key"), QStringLiteral("example.org"),
                            QStringLiteral("news2026")});
    ASSERT_TRUE(keygen.waitForFinished(60000));
    ASSERT_EQ(keygen.exitCode(), 0) << keygen.readAllStandardError().toStdString();
    const QString record = QString::fromUtf8(keygen.readAllStandardOutput()).trimmed();
    // The record must be a zone-file TXT line named selector._domainkey.domain, carrying an RSA
    // public key.
    EXPECT_TRUE(record.startsWith(QLatin1String("news2026._domainkey.example.org. IN TXT ( \"v=DKIM1; k=rsa; p=")))
        << record.toStdString();
    // Masking with the group and other read bits must leave the empty set, so the private key is
    // readable by its owner only.
    EXPECT_EQ(QFile(data() + QStringLiteral("/dkim/example.org.key")).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());

    addDemo();
    start();
    ServiceCommand job = login("Send");
    job.OBVersion += QStringLiteral(" (CompNoEnc)");
    job.Fields = QStringLiteral("[Email]\n[FirstName]\n");
    // The list is zipped and base64-encoded; its header row names the fields, and its one row is
    // Ann.
    job.RecipientList = zipBase64("Email;FirstName;\r\nann@example.net;Ann;\r\n");
    job.RecipientCount = QStringLiteral("1");
    ClientParts parts;   // from shop@example.org
    parts.subject = QStringLiteral("News for [FirstName] &#x96; caf&eacute;");
    parts.html = QStringLiteral("<p>Hello [FirstName]</p>");
    parts.extraHeaders = {QStringLiteral("List-Unsubscribe: <[OneClickUnsubscribeURL]>, <mailto:list@example.org?subject=REMOVE>"),
                          QStringLiteral("List-Unsubscribe-Post: List-Unsubscribe=One-Click")};
    job.Message = DecodeWindows1252(ClientMessage(parts));
    ASSERT_EQ(exchange(job).ResponseString, QStringLiteral("Email delivery successful"));

    QByteArray delivered;
    QElapsedTimer clock;
    clock.start();
    // The service has already answered, but it delivers on its own schedule, so the outbox is
    // polled every 50 ms for up to 20 s.
    while (delivered.isEmpty() && clock.elapsed() < 20000) {
        const QStringList files = outboxFiles();
        if (!files.isEmpty())
            delivered = files.first().toUtf8();
        else
            QThread::msleep(50);
    }
    ASSERT_FALSE(delivered.isEmpty());
    const qsizetype signature = delivered.indexOf("DKIM-Signature:");
    ASSERT_GE(signature, 0) << delivered.left(800).toStdString();
    // The slice runs from the signature header to the blank line that ends the headers, so any
    // fields after it are included too; the checks below only look for substrings.
    const QByteArray signatureLine = delivered.mid(signature, delivered.indexOf("\r\n\r\n") - signature);
    EXPECT_TRUE(signatureLine.contains("d=example.org")) << signatureLine.toStdString();
    EXPECT_TRUE(signatureLine.contains("s=news2026"));
    // Lowercased because the signed-header list may name fields in any case.
    EXPECT_TRUE(signatureLine.toLower().contains("list-unsubscribe-post")) << signatureLine.toStdString();

    // 0 means the signature verifies; on failure the verifier output and the start of the message
    // are printed.
    EXPECT_EQ(verify(delivered, record), 0) << lastOutput.toStdString() << delivered.left(1500).toStdString();
    QByteArray changed = delivered;
    changed.replace("Hello Ann", "Hello Bob");
    ASSERT_NE(changed, delivered);
    EXPECT_EQ(verify(changed, record), 1) << lastOutput.toStdString();
}

} // namespace
