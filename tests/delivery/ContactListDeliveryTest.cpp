/*
 * Checks end to end that a campaign whose list is a folder of vCard files is sent like a table
 * list. DatabaseType and DatabaseFile set to kOutlookSourceName select that source, ContactsRoot
 * names the folder, and the cards in the table's subfolder become rows. The stored query filters
 * them by home city, and the merged messages are read back from the SMTP sink started by
 * ServiceDeliveryFixture.
 */
#include "ServiceDeliveryFixture.h"

#include "delivery/SendMailing.h"

#include <QDir>
#include <QFile>

namespace {

using ContactListDelivery = ServiceDeliveryFixture;

// Writes one vCard 3.0 file with CRLF line ends, creating its folders first; the given lines must
// end in CRLF themselves. An ASSERT here ends only this helper, not the calling test.
void writeCard(const QString &path, const QByteArray &lines)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("BEGIN:VCARD\r\nVERSION:3.0\r\n" + lines + "END:VCARD\r\n");
}

// A campaign whose list is a contact folder is delivered like a table list: its query
// picks the cards, the fields merge, and the rows reach the mailboxes.
TEST_F(ContactListDelivery, AMailingToAContactFolderReachesItsContacts)
{
    // The SMTP sink needs this interpreter, so without it the test is skipped instead of failing.
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
    ASSERT_TRUE(startServers()) << service.readAllStandardError().toStdString() << sink.readAllStandardError().toStdString();

    const QString root = home.file(QStringLiteral("contacts"));
    SaveSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("ContactsRoot"), root);
    // Each selected field name ends in ';', and the query and merge fields below use the same
    // names.
    SaveSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("SelectedFields"),
                QStringLiteral("Email1Address;FirstName;HomeAddressCity;"));
    writeCard(root + QStringLiteral("/Customers/ann.vcf"),
              "UID:ann\r\nN:Lee;Ann;;;\r\nEMAIL:ann@example.org\r\nADR;TYPE=HOME:;;;London;;;\r\n");
    // Both the file name and the given name hold a non-ASCII letter encoded as UTF-8, so it must
    // survive both the path and the merge.
    writeCard(root + QStringLiteral("/Customers/zo\u00eb.vcf"),
              "UID:zoe\r\nN:Day;Zo\xc3\xab;;;\r\nEMAIL:zoe@example.org\r\nADR;TYPE=HOME:;;;London;;;\r\n");
    // This card's city differs, so the query must leave it out.
    writeCard(root + QStringLiteral("/Customers/dee.vcf"),
              "UID:dee\r\nN:Ray;Dee;;;\r\nEMAIL:dee@example.org\r\nADR;TYPE=HOME:;;;Paris;;;\r\n");

    campaign->DatabaseType = kOutlookSourceName;
    campaign->DatabaseFile = kOutlookSourceName;
    campaign->DatabaseTable = QStringLiteral("Customers");
    campaign->FollowUpAddress = QStringLiteral("Email1Address");
    KSTDataSource queries;
    // The condition is built from parts joined by kConditionPartSeparator: an opening marker, the
    // field, the operator and the value, then kConditionEnd.
    queries.AddQuery(QStringLiteral("Londoners"), QStringLiteral("|nonex|") + kConditionPartSeparator + QStringLiteral("HomeAddressCity")
                                                      + kConditionPartSeparator + QStringLiteral("=") + kConditionPartSeparator
                                                      + QStringLiteral("London") + kConditionPartSeparator + kConditionEnd);
    campaign->queries = queries.SerializeQueries();
    ASSERT_TRUE(campaign->SaveToAccess());
    mailing->Query = QStringLiteral("Londoners");
    mailing->MsgPlainText = QStringLiteral("Dear [FirstName] from [HomeAddressCity]");
    mailing->MsgToLine = QStringLiteral("[FirstName] <[Email1Address]>");
    ASSERT_TRUE(mailing->SaveToAccess());
    AllEmailAccounts().Clear();

    QString log;
    QTextStream err(&log);
    EXPECT_EQ(SendStoredMailing(QStringLiteral("Garden News"), QStringLiteral("Spring"), err), 0) << log.toStdString();
    // Waits for two messages at the sink; the sort below makes the check independent of delivery
    // order.
    const QList<ParsedMail> mails = delivered(2);
    QStringList got;
    for (const ParsedMail &m : mails)
        got.append(m.to + QLatin1Char('|') + m.subject + QLatin1Char('|') + m.plainText.trimmed());
    got.sort();
    EXPECT_EQ(got, (QStringList{QStringLiteral("Ann <ann@example.org>|Hello Ann|Dear Ann from London"),
                                QStringLiteral("Zo\u00eb <zoe@example.org>|Hello Zo\u00eb|Dear Zo\u00eb from London")}))
        << got.join(QLatin1Char('\n')).toStdString() << log.toStdString();
}

} // namespace
