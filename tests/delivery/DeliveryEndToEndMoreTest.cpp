/*
 * Sends stored mailings end to end through the delivery service and SMTP sink that
 * ServiceDeliveryFixture provides, then reads what each recipient received. SpringMailing sends
 * one mailing with merge fields in subject and bodies, a binary attachment, a bounced address and
 * a conditional HTML block. Its two tests check personalisation and the per-recipient block. Two
 * more tests cover a single test message sent through frmEmailDelivery and a mailing in which
 * every recipient is held back.
 */
#include "ServiceDeliveryFixture.h"

#include "core/Paths.h"
#include "delivery/SendMailing.h"
#include "lists/SuppressionLists.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

namespace {

// Both servers running before each test.
class DeliveredThroughService : public ServiceDeliveryFixture
{
protected:
    void SetUp() override
    {
        // The base SetUp runs first; a skip or a failed assert here ends the test before its body
        // runs.
        ServiceDeliveryFixture::SetUp();
        if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
            GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
        ASSERT_TRUE(startServers()) << service.readAllStandardError().toStdString() << sink.readAllStandardError().toStdString();
    }

    // A block the editor frames with its marker pictures; kept only when City is the city.
    static QString cityBlock(const QString &city, const QString &content)
    {
        // Marker pictures are addressed in the installation's image folder with native separators.
        const QString images = QDir::toNativeSeparators(GetInstallationPath() + QStringLiteral("/EStationary/images/"));
        const QString condition = QStringLiteral("|nonex|") + kConditionPartSeparator + QStringLiteral("City") + kConditionPartSeparator
            + QStringLiteral("=") + kConditionPartSeparator + city + kConditionPartSeparator + kConditionEnd;
        // The block is a begin picture, the content between the CONDITION and END OF CONDITION
        // tags, then an end picture; the tests expect both the tags and the pictures to be gone
        // from every delivered message.
        return QStringLiteral("<P><img hspace=0 src=\"") + images + QStringLiteral("beginconditional.gif\" align=baseline border=0></P>")
            + QStringLiteral("<!CONDITION:") + condition + QStringLiteral("&>") + content + QStringLiteral("<!END OF CONDITION>")
            + QStringLiteral("<P><img hspace=0 src=\"") + images + QStringLiteral("endconditional.gif\" align=baseline border=0></P>");
    }
};

// What each deliverable recipient of the mailing below must receive; Ben is on the
// bounced list and gets nothing. Conditions compare in lower case, and "=" takes the
// whole value, not a prefix.
struct Expected {
    // name is the first name the HTML greeting must carry; block says whether the conditional
    // paragraph is expected.
    const char *to, *subject, *plain, *name;
    bool block;
};
// Rows are in address order, matching the sort in sendAndCollect, because the tests compare by
// index.
const Expected kExpected[] = {
    {"Ann <ann@example.org>", "Hello Ann", "Dear Ann from London", "Ann", true},
    {"Dee <dee@example.org>", "Hello Dee", "Dear Dee from Paris", "Dee", false},
    {"Eve <eve@example.org>", "Hello Eve", "Dear Eve from london", "Eve", true},
    {"Gus <gus@example.org>", "Hello Gus", "Dear Gus from Londonderry", "Gus", false},
};
// CRLF, control bytes and a 0xff byte make any text-mode or charset conversion on the way show up
// as a byte mismatch.
const QByteArray kTerms = "Terms and conditions\r\n\x01\x02\xff binary tail";

class SpringMailing : public DeliveredThroughService
{
protected:
    // Sends the mailing headless and returns what the sink received, in address order.
    QList<ParsedMail> sendAndCollect()
    {
        // Five rows, of which the bounced one is dropped, leaving the four that the log line and
        // kExpected count.
        writeList({{"ann@example.org", "Ann", "London"},
                   {"dee@example.org", "Dee", "Paris"},
                   {"ben@example.org", "Ben", "London"},
                   {"eve@example.org", "Eve", "london"},
                   {"gus@example.org", "Gus", "Londonderry"}});
        // Bounce processing writes this file; here it is written in its stored form.
        QFile bounced(SuppressionListPath(campaign->ListName, SuppressionKind::Bounced));
        EXPECT_TRUE(bounced.open(QIODevice::WriteOnly));
        // The stored line is quoted, starts with ';' and has an upper-case local part, so matching
        // it against the list must ignore case.
        bounced.write("\";BEN@example.org\"\r\n");
        bounced.close();
        const QString attachment = home.file(QStringLiteral("terms.bin"));
        QFile f(attachment);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kTerms);
        f.close();

        mailing->MsgSubject = QStringLiteral("Hello [FirstName]");
        mailing->MsgPlainText = QStringLiteral("Dear [FirstName] from [City]");
        mailing->MsgBody = QStringLiteral("<html><body><p>Dear [FirstName], here is the spring news for [City] and all our readers.</p>")
            + cityBlock(QStringLiteral("london"), QStringLiteral("<p>Tea with [FirstName] at the London shop</p>"))
            + QStringLiteral("<p>Regards</p></body></html>");
        mailing->MsgAttachments = attachment;
        mailing->MsgToLine = QStringLiteral("[FirstName] <[EmailAddress]>");
        EXPECT_TRUE(mailing->SaveToAccess());
        AllEmailAccounts().Clear();

        QString log;
        QTextStream err(&log);
        EXPECT_EQ(SendStoredMailing(QStringLiteral("Garden News"), QStringLiteral("Spring"), err), 0) << log.toStdString();
        // The count of 4, not 5, shows the bounced address is removed before submission.
        EXPECT_TRUE(log.contains(QStringLiteral("orbelle: 4 recipients, mailing \"Spring\" Submitted to Skyvern Server")))
            << log.toStdString();
        // Waits for as many messages as kExpected has rows.
        QList<ParsedMail> mails = delivered(int(std::size(kExpected)));
        std::sort(mails.begin(), mails.end(), [](const ParsedMail &a, const ParsedMail &b) { return a.to < b.to; });
        return mails;
    }
};

TEST_F(SpringMailing, EachDeliverableRecipientGetsOnePersonalisedMessageWithTheAttachment)
{
    const QList<ParsedMail> mails = sendAndCollect();
    ASSERT_EQ(mails.size(), qsizetype(std::size(kExpected)));
    for (qsizetype i = 0; i < mails.size(); ++i) {
        const ParsedMail &m = mails.at(i);
        const Expected &e = kExpected[i];
        SCOPED_TRACE(e.to);
        ASSERT_TRUE(m.ok);
        EXPECT_EQ(m.to, QString::fromUtf8(e.to));
        EXPECT_EQ(m.subject, QString::fromUtf8(e.subject));
        EXPECT_EQ(m.plainText.trimmed(), QString::fromUtf8(e.plain));
        EXPECT_TRUE(m.htmlText.contains(QStringLiteral("Dear %1, here is the spring news").arg(QString::fromUtf8(e.name))))
            << m.htmlText.toStdString();
        // Exactly one part named terms.bin, whose bytes must equal kTerms.
        EXPECT_EQ(m.attachmentNames.count(QStringLiteral("terms.bin")), 1) << m.attachmentNames.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(m.firstAttachment, kTerms);
    }

    // Reloading from storage shows the submitted status was saved, not just held in memory.
    CampaignCollection reloaded;
    LoadListsFromAccess(reloaded, ConfigurationSetting());
    EXPECT_EQ(reloaded.item(0)->mMailings.item(0)->Status, kStatusSubmitted);
}

// The block's marker pictures must reach the service as they are: turned into inline
// "cid:" pictures, the service would no longer find the block and every recipient
// would get it, condition text included.
TEST_F(SpringMailing, ConditionalBlockIsKeptOrDroppedPerRecipient)
{
    const QList<ParsedMail> mails = sendAndCollect();
    ASSERT_EQ(mails.size(), qsizetype(std::size(kExpected)));
    for (qsizetype i = 0; i < mails.size(); ++i) {
        const ParsedMail &m = mails.at(i);
        const Expected &e = kExpected[i];
        SCOPED_TRACE(e.to);
        EXPECT_EQ(m.htmlText.contains(QStringLiteral("Tea with %1 at the London shop").arg(QString::fromUtf8(e.name))), e.block)
            << m.htmlText.toStdString();
        // No trace of the condition tags or picture names may remain for any recipient, in any
        // letter case.
        EXPECT_FALSE(m.htmlText.contains(QStringLiteral("CONDITION"), Qt::CaseInsensitive)) << m.htmlText.toStdString();
        EXPECT_FALSE(m.htmlText.contains(QStringLiteral("conditional.gif"), Qt::CaseInsensitive)) << m.htmlText.toStdString();
        EXPECT_FALSE(m.attachmentNames.contains(QStringLiteral("beginconditional.gif"))) << m.attachmentNames.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(DeliveredThroughService, TestMessageReachesTheSinkAndPollingEndsWithTheDeliveredText)
{
    frmEmailDelivery engine;
    // Short polls; the service retries nothing here, so a few rounds are enough.
    engine.SetIntervals(DeliveryIntervals{100, 100, 100, 10, 0, 0});
    engine.SetMailingList(campaign);
    QStringList seen;
    QObject::connect(&engine, &frmEmailDelivery::ViewChanged, [&] {
        // Keeps each distinct status in order, skipping repeats, so a failure message shows the
        // path the run took.
        if (seen.isEmpty() || seen.last() != engine.View().status)
            seen.append(engine.View().status);
    });
    auto message = std::make_shared<FollowUpMail>();
    message->MsgSubject = QStringLiteral("Test for [FirstName]");
    message->MsgPlainText = QStringLiteral("Hi [FirstName]");
    message->EmailAccount = account->ID;
    auto record = std::make_shared<KSTRecord>();
    record->Add(std::make_shared<KSTField>(QStringLiteral("EmailAddress"), 10, QStringLiteral("tester@example.org")));
    record->Add(std::make_shared<KSTField>(QStringLiteral("FirstName"), 10, QStringLiteral("Tess")));
    // A run that never reaches a final status must not hang the suite.
    QTimer guard;
    guard.setSingleShot(true);
    // If the guard fires first, it emits TestStatusFinal itself to end the wait; a guard still
    // active afterwards shows the run reached its final status on its own.
    QObject::connect(&guard, &QTimer::timeout, &engine, [&engine] { Q_EMIT engine.TestStatusFinal(); });
    guard.start(30000);
    engine.SendModalSingleMessage(message, record);
    ASSERT_TRUE(guard.isActive()) << "no final status; seen: " << seen.join(QLatin1Char('|')).toStdString();

    EXPECT_EQ(engine.View().status, QStringLiteral("Status: Your test email has been sent to")) << seen.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(engine.View().recipient, QStringLiteral("tester@example.org"));
    EXPECT_FALSE(engine.TestJobId().isEmpty());
    // The job label is built from the job ID the engine got for the test send.
    EXPECT_EQ(engine.View().jobLabel, QStringLiteral("Job ID: ") + engine.TestJobId());

    const QList<ParsedMail> mails = delivered(1);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].subject, QStringLiteral("Test for Tess"));
    EXPECT_EQ(mails[0].plainText.trimmed(), QStringLiteral("Hi Tess"));
    engine.PressCancel();   // "&Close"
    EXPECT_TRUE(engine.IsClosed());
}

// Nothing to send is a mailing done, not a failure: the status says why nothing went out.
TEST_F(DeliveredThroughService, AMailingWhoseEveryRecipientIsHeldBackIsDone)
{
    // A row without an address plus two addresses on the negative list leave no one to send to.
    writeList({{"ann@example.org", "Ann", "London"}, {"bob@example.org", "Bob", "London"}, {nullptr, "Nobody", "Paris"}});
    for (const char *address : {"ann@example.org", "bob@example.org"})
        ASSERT_TRUE(AddToNegativeList(QString::fromLatin1(address), campaign->ListName));
    AllEmailAccounts().Clear();

    QString log;
    QTextStream err(&log);
    EXPECT_EQ(SendStoredMailing(QStringLiteral("Garden News"), QStringLiteral("Spring"), err), 0) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Nothing was sent: every recipient was held back (missing, invalid, duplicate, "
                                            "deselected or suppressed address).")))
        << log.toStdString();
    CampaignCollection reloaded;
    LoadListsFromAccess(reloaded, ConfigurationSetting());
    // The mailing is still stored as submitted, and the maildir's new folder is empty, so nothing
    // reached the sink.
    EXPECT_EQ(reloaded.item(0)->mMailings.item(0)->Status, kStatusSubmitted);
    EXPECT_TRUE(QDir(maildir() + QStringLiteral("/new")).entryList(QDir::Files).isEmpty());
}

} // namespace
