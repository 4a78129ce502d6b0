/*
 * Sends one stored mailing headless against the service and SMTP sink and checks which list rows
 * become recipients. The query drops the row from another city; the rest are filtered for a
 * duplicate address, a missing one, the negative list, a competitor domain and an address named in
 * SelectedAddresses, and a "mailto:" prefix is stripped. It then checks the stored status, the log
 * file and that an unknown mailing name returns 1.
 */
#include "ServiceDeliveryFixture.h"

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

using DeliveryEndToEnd = ServiceDeliveryFixture;

TEST_F(DeliveryEndToEnd, StoredMailingIsSentHeadlessToEveryDeliverableRecipientOfItsQuery)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
    ASSERT_TRUE(startServers()) << service.readAllStandardError().toStdString() << sink.readAllStandardError().toStdString();
    writeList({{"ann@example.org", "Ann", "London"},
               {"ann@example.org", "Ann again", "London"},
               {nullptr, "Nobody", "London"},
               {"bob@example.org", "Bob", "London"},
               {"cid@rival.example", "Cid", "London"},
               {"dee@example.org", "Dee", "Paris"},
               {"eve@example.org", "Eve", "London"},
               {"mailto:fay@example.org", "Fay", "London"}});
    ASSERT_TRUE(AddToNegativeList(QStringLiteral("bob@example.org"), campaign->ListName));
    ASSERT_TRUE(WriteCompetitorList({QStringLiteral("rival.example")}));
    mailing->Query = QStringLiteral("Londoners");
    // Each address in SelectedAddresses ends in U+00AC; the one listed here gets no message, so
    // listed addresses are held back.
    mailing->SelectedAddresses = QStringLiteral("eve@example.org") + QChar(0x00AC);
    mailing->MsgPlainText = QStringLiteral("Dear [FirstName] from [City]; welcome");
    mailing->MsgToLine = QStringLiteral("[FirstName] <[EmailAddress]>");
    ASSERT_TRUE(mailing->SaveToAccess());
    AllEmailAccounts().Clear();

    QString log;
    QTextStream err(&log);
    // The campaign name is given in lower case and still finds the stored campaign.
    EXPECT_EQ(SendStoredMailing(QStringLiteral("garden news"), QStringLiteral("Spring"), err), 0) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Submitting data to server...")));
    EXPECT_TRUE(log.contains(QStringLiteral("orbelle: 2 recipients, mailing \"Spring\" Submitted to Skyvern Server"))) << log.toStdString();

    const QList<ParsedMail> mails = delivered(2);
    QStringList got;
    for (const ParsedMail &m : mails)
        got.append(m.to + QLatin1Char('|') + m.subject + QLatin1Char('|') + m.plainText.trimmed());
    got.sort();
    EXPECT_EQ(got, (QStringList{QStringLiteral("Ann <ann@example.org>|Hello Ann|Dear Ann from London; welcome"),
                                QStringLiteral("Fay <fay@example.org>|Hello Fay|Dear Fay from London; welcome")}))
        << got.join(QLatin1Char('\n')).toStdString();

    CampaignCollection reloaded;
    LoadListsFromAccess(reloaded, ConfigurationSetting());
    const auto stored = reloaded.item(0)->mMailings.item(0);
    EXPECT_EQ(stored->Status, kStatusSubmitted);
    EXPECT_FALSE(stored->TMKLogfile.isEmpty());
    // No working files matching Mailing* are left in the home folder after the send.
    EXPECT_TRUE(QDir(home.path()).entryList({QStringLiteral("Mailing*")}, QDir::Files).isEmpty());

    // A mailing name not stored under the campaign makes SendStoredMailing return 1.
    EXPECT_EQ(SendStoredMailing(QStringLiteral("Garden News"), QStringLiteral("Autumn"), err), 1);
}

} // namespace
