/*
 * Runs follow-up campaigns whose list is a group in a vCard file. After each run it checks the
 * mailings made, the progress and next date written into the cards, and that other cards and
 * properties are left as they were. useContactGroup writes three cards, two of them in the
 * Customers group, and points the campaign at that group with automatic progress and date fields.
 * It also addresses every sequence message to the contact's first name and address. contactState
 * reads the file back after each run.
 */
#include "FollowUpTestSupport.h"

#include "lists/AddressListSetup.h"
#include "lists/KSTActAccess.h"
#include "mailclients/VCard.h"
#include "mailclients/VCardFields.h"

namespace {

// A fixed run day. With intervals 0, 1, 1, step 1 goes out on it and the next step is due the
// following day.
const QDate kMonday(2026, 12, 14);

// A campaign whose list is a group of a contact file: its follow-up state lives in the
// contacts' own fields named after the campaign, and other cards and properties stay.
class ContactGroupFollowUp : public FollowUpFixture
{
protected:
    void useContactGroup()
    {
        contacts = home.file(QStringLiteral("crm.vcf"));
        QFile file(contacts);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Cards: version 3.0 with a UID in Customers; version 2.1 without a UID in Customers and
        // Friends, with an extra X-KEEP property; version 3.0 in Suppliers only. Only the first
        // two are in the group.
        file.write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:1\r\nN:Lee;Ann;;;\r\nEMAIL:ann@example.org\r\nCATEGORIES:Customers\r\nEND:VCARD\r\n"
                   "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Brown;Bob;;;\r\nEMAIL;INTERNET:bob@example.org\r\nCATEGORIES:Customers,Friends\r\n"
                   "X-KEEP:bob's own\r\nEND:VCARD\r\n"
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:3\r\nN:Cole;Cid;;;\r\nEMAIL:cid@example.org\r\nCATEGORIES:Suppliers\r\nEND:VCARD\r\n");
        file.close();
        // Stores the contact fields to be exposed as columns, EmailAddress and FirstName.
        SaveSetting(kProgramTitle, QStringLiteral("ActOptions"), QStringLiteral("SelectedFields"), QStringLiteral("EmailAddress;FirstName;"));
        campaign->DatabaseType = kActSourceName;
        campaign->DatabaseFile = contacts;
        campaign->DatabaseTable = KSTActAccess::GroupTableText(QStringLiteral("Customers"));
        campaign->FollowUpAddress = QStringLiteral("EmailAddress");
        campaign->FollowUpProgress = kAutomaticField;
        // With kAutomaticField for both, the state is expected in fields named after the list,
        // which contactState reads.
        campaign->NextFollowUp = kAutomaticField;
        ASSERT_TRUE(campaign->SaveToAccess());
        // Every message of the sorted sequence is saved again with the new To line.
        for (const auto &message : RetrieveSortedFUList(*campaign)) {
            message->MsgToLine = QStringLiteral("[FirstName] <[EmailAddress]>");
            ASSERT_TRUE(message->SaveToAccess());
        }
    }

    // "progress next-date" of the contact with that first name.
    QString contactState(const QString &firstName) const
    {
        QFile file(contacts);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("<unreadable>");
        for (const VCard &card : ParseVCards(file.readAll())) {
            if (ContactFieldValue(card, QStringLiteral("FirstName"), ContactFieldNames::Database) == firstName)
                return ContactFieldValue(card, campaign->ListName + QStringLiteral(" FollowUpProgress"), ContactFieldNames::Database)
                    + QLatin1Char(' ')
                    + ContactFieldValue(card, campaign->ListName + QStringLiteral(" NextMailingDate"), ContactFieldNames::Database);
        }
        return QStringLiteral("<none>");
    }

    QString contacts;
};

TEST_F(ContactGroupFollowUp, TheGroupsContactsGoThroughTheSequenceAndKeepTheirStateOnTheirCards)
{
    useContactGroup();
    // Step 1 on the run day, then each further step one day after the previous one.
    setIntervals({0, 1, 1});
    ASSERT_TRUE(runOn(kMonday)) << prompts.texts().join(QLatin1Char('\n')).toStdString();
    // The group's two contacts go out together in one step-1 job; the Suppliers card is not
    // mailed.
    EXPECT_EQ(jobs, QStringList{QStringLiteral("Step 1: ann@example.org, bob@example.org")}) << jobs.join(QLatin1Char('/')).toStdString();
    EXPECT_EQ(contactState(QStringLiteral("Ann")), QStringLiteral("1 2026-12-15"));
    EXPECT_EQ(contactState(QStringLiteral("Bob")), QStringLiteral("1 2026-12-15"));
    // The card outside the group gets no state fields, so both values are empty.
    EXPECT_EQ(contactState(QStringLiteral("Cid")), QStringLiteral(" "));

    jobs.clear();
    // Running the next day moves both contacts to step 2.
    ASSERT_TRUE(runOn(kMonday.addDays(1)));
    // The 2.1 card without a UID is found again by the one its first change gave it.
    EXPECT_EQ(jobs, QStringList{QStringLiteral("Step 2: ann@example.org, bob@example.org")}) << jobs.join(QLatin1Char('/')).toStdString();
    EXPECT_EQ(contactState(QStringLiteral("Bob")), QStringLiteral("2 2026-12-16"));

    QFile file(contacts);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<VCard> cards = ParseVCards(file.readAll());
    // Rewriting the cards keeps all three, and the second card keeps its unknown property and both
    // categories.
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[1].text(QStringLiteral("X-KEEP")), QStringLiteral("bob's own"));
    EXPECT_EQ(cards[1].text(QStringLiteral("CATEGORIES")), QStringLiteral("Customers,Friends"));
}

TEST_F(ContactGroupFollowUp, AFollowUpRunOverTheGroupReachesTheMailboxesThroughTheService)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
    ASSERT_TRUE(startServers()) << service.readAllStandardError().toStdString() << sink.readAllStandardError().toStdString();
    useContactGroup();
    setIntervals({0, 1, 1});
    // The same group is run, but the mail is sent on through the started servers, and two
    // deliveries are awaited.
    ASSERT_TRUE(runOn(kMonday, false)) << prompts.texts().join(QLatin1Char('\n')).toStdString();
    QStringList got;
    for (const ParsedMail &mail : delivered(2))
        got << mail.to + QLatin1Char('|') + mail.subject + QLatin1Char('|') + mail.plainText.trimmed();
    // Sorted, since the order of delivery is not fixed.
    got.sort();
    EXPECT_EQ(got, (QStringList{QStringLiteral("Ann <ann@example.org>|Step 1|Hello Ann, this is step 1."),
                                QStringLiteral("Bob <bob@example.org>|Step 1|Hello Bob, this is step 1.")}))
        << got.join(QLatin1Char('\n')).toStdString();
    // Sending through the service still writes the same state onto the card.
    EXPECT_EQ(contactState(QStringLiteral("Bob")), QStringLiteral("1 2026-12-15"));
}

} // namespace
