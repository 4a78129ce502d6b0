/*
 * Checks PreviewMailing against a campaign saved with a real two-row address table and one
 * mailing. SetUp builds the database file, saves the campaign and its mailing, and clears the
 * global account list. The preview helper collects whatever PreviewMailing writes to its output
 * and error streams. The first test compares the unmerged submitted text with rows merged from the
 * list. The second test checks that each lookup failure gives status 1, one error line and no
 * output.
 */
#include "MessageTestSupport.h"

#include "messages/MailingPreview.h"

#include "config/CampaignStore.h"
#include "config/EmailAccounts.h"
#include "tabledb/TableDatabase.h"

namespace {

// A saved campaign whose list holds two recipients, and a mailing to it.
class MailingPreviewTest : public MessageTest
{
protected:
    void SetUp() override
    {
        MessageTest::SetUp();
        // The account list is global, so it is cleared here and in TearDown to keep accounts from
        // leaking between tests.
        AllEmailAccounts().Clear();
        TableDatabase db;
        // The test expects Create and CreateTable to return a false value when they succeed.
        ASSERT_FALSE(db.Create(home.file(QStringLiteral("Garden.mdb"))));
        TableDef table{QStringLiteral("Members"), {}, {}};
        table.fields << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 60)
                     << MakeField(QStringLiteral("Name"), FieldType::Text, 30)
                     << MakeField(QStringLiteral("City"), FieldType::Text, 30);
        ASSERT_FALSE(db.CreateTable(table));
        ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO Members (EmailAddress, Name, City) VALUES ('ann@x.org', 'Ann', 'Leeds')")).ok());
        // Bob's row leaves Name unset, so merging row 2 has to fall back on the campaign's default
        // value.
        ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO Members (EmailAddress, City) VALUES ('bob@x.org', 'York')")).ok());
        db.Close();

        CampaignCollection campaigns;
        CampaignConfiguration configuration(campaigns);
        LoadConfiguration(configuration);
        auto saved = FollowUpList::NewCampaign(QStringLiteral("Garden"));
        saved->DatabaseFile = QStringLiteral("*mypath/Garden.mdb");
        saved->DatabaseTable = QStringLiteral("Members");
        saved->FollowUpAddress = QStringLiteral("EmailAddress");
        // These are the columns the campaign reads from the table. The default values are read
        // against this list.
        saved->DatabaseTableList = {QStringLiteral("EmailAddress"), QStringLiteral("Name"), QStringLiteral("City")};
        saved->DefaultValues = QStringLiteral("\u00d1\u00d0friend\u00d0\u00d1\u00d0");
        ASSERT_TRUE(saved->SaveToAccess());
        auto mailing = std::make_shared<KSTMailing>();
        mailing->MailingName = QStringLiteral("Spring");
        mailing->MsgSubject = QStringLiteral("Hello [Name]");
        mailing->MsgToLine = QStringLiteral("[Name] <[EmailAddress]>");
        mailing->MsgPlainText = QStringLiteral("Dear [Name] of [City]");
        // The block keeps "York news" only for rows whose City matches "york", so Bob gets it and
        // Ann does not.
        mailing->MsgBody = QStringLiteral("<body><p>Dear [Name]</p>") + ConditionalBlock(QStringLiteral("-;City;=;york"), QStringLiteral("York news"))
            + QStringLiteral("<p>Our spring programme: seeds, bulbs and a walk through the rose garden.</p></body>");
        saved->AddMailing(mailing);
        ASSERT_TRUE(mailing->SaveToAccess());
    }
    void TearDown() override { AllEmailAccounts().Clear(); }

    // Empties both buffers first, so each call's text stands alone. It returns PreviewMailing's
    // status, which is 0 on success and 1 on a reported failure.
    int preview(const QString &campaignName, const QString &mailing, int row, bool merged)
    {
        output.clear();
        errors.clear();
        QTextStream out(&output), err(&errors);
        return PreviewMailing(campaignName, mailing, row, merged, out, err);
    }

    QString output, errors;
};

TEST_F(MailingPreviewTest, PrintsTheSubmittedTextOrTheMergedRow)
{
    // The lower-case campaign name still finds "Garden". The unmerged To line shows the address
    // field as the generic "[Email]" placeholder instead of "[EmailAddress]".
    ASSERT_EQ(preview(QStringLiteral("garden"), QStringLiteral("Spring"), 1, false), 0) << errors.toStdString();
    EXPECT_TRUE(output.startsWith(QStringLiteral("Reply-To: ")));
    EXPECT_TRUE(output.contains(QStringLiteral("\r\nTo: [Name] <[Email]>\r\nSubject: Hello [Name]\r\n")));
    EXPECT_TRUE(output.contains(QStringLiteral("\r\n\r\nDear [Name] of [City]\r\n------=_MSG_PART_2")));
    EXPECT_TRUE(output.endsWith(QStringLiteral("------=_MSG_PART_1--\r\n")));

    // Row 2 is Bob, so the Name placeholders take the default "friend" and the York block is kept.
    // The merged view uses "\n" and labelled sections instead of CRLF MIME parts.
    ASSERT_EQ(preview(QStringLiteral("Garden"), QStringLiteral("Spring"), 2, true), 0) << errors.toStdString();
    EXPECT_EQ(output, QStringLiteral("To: friend <bob@x.org>\n"
                                     "Subject: Hello friend\n"
                                     "\n--- Plain text ---\nDear friend of York\n"
                                     "\n--- HTML ---\n<HTML> <body><p>Dear friend</p>York news"
                                     "<p>Our spring programme: seeds, bulbs and a walk through the rose garden.</p></body>\n"));
    // Row 1 is Ann in Leeds, so the whole conditional block, markers and all, goes and the two
    // paragraphs meet.
    ASSERT_EQ(preview(QStringLiteral("Garden"), QStringLiteral("Spring"), 1, true), 0);
    EXPECT_TRUE(output.contains(QStringLiteral("<HTML> <body><p>Dear Ann</p><p>Our spring")));
}

TEST_F(MailingPreviewTest, ReportsWhatItCannotFind)
{
    struct Case {
        const char *campaign;
        const char *mailing;
        int row;
        const char *error;
    };
    // The list has two rows, so row 3 is out of range, and row 0 is refused before any row lookup.
    const Case cases[] = {
        {"Roses", "Spring", 1, "There is no campaign named \"Roses\".\n"},
        {"Garden", "Autumn", 1, "Campaign \"Garden\" has no mailing named \"Autumn\".\n"},
        {"Garden", "Spring", 3, "The address list of campaign \"Garden\" has no row 3.\n"},
        {"Garden", "Spring", 0, "Rows are counted from 1.\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(preview(QString::fromUtf8(c.campaign), QString::fromUtf8(c.mailing), c.row, false), 1) << c.error;
        EXPECT_EQ(errors, QString::fromUtf8(c.error));
        EXPECT_TRUE(output.isEmpty());
    }
}

} // namespace
