/*
 * Tests the list viewer's model and window against a throwaway SQLite list. Each fixture test
 * builds the "Address List" table through makeList, points a KSTDataSource and a FollowUpList at
 * it, and drives a DatabaseViewModel through Fill before paging, ticking, editing, deleting,
 * exporting or importing. Writes that stand for another run go through RawValue on a separate
 * connection, so the tests can check that the model acts on the record it showed rather than on a
 * position. Prompts are answered from the ScriptedPrompts queue, and the texts it collected are
 * compared with the expected messages. The free functions for thumb arithmetic, row status,
 * deselection text, field names and suppression entries get table-driven cases, and the window
 * tests at the end click and type into frmDatabaseView.
 */
#include "RawSql.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include "config/FollowUpList.h"
#include "lists/KSTDataSource.h"
#include "lists/QueryText.h"
#include "lists/SuppressionLists.h"
#include "tabledb/TableDatabase.h"
#include "ui/DatabaseViewModel.h"
#include "ui/dlgAddField.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace {

// A campaign whose list is an SQLite file with the table "Address List" (ID, Email, City)
// holding the given rows; the model shows it.
class ViewerListTest : public DataFolderTest
{
protected:
    void makeList(qint64 generatedRows, const QList<std::pair<QString, QString>> &rows = {})
    {
        listFile = home.file(QStringLiteral("Viewer.mdb"));
        TableDatabase db;
        // These TableDatabase calls are checked with ASSERT_FALSE throughout, so a false result is
        // what a successful call gives.
        ASSERT_FALSE(db.Create(listFile));
        TableDef table{QStringLiteral("Address List"), {}, {}};
        table.fields << MakeAutoIncrementField(QStringLiteral("ID")) << MakeField(QStringLiteral("Email"), FieldType::Text, 80)
                     << MakeField(QStringLiteral("City"), FieldType::Text, 40);
        ASSERT_FALSE(db.CreateTable(table));
        // The table is closed before any row is added, so every row goes in through RawValue's
        // separate connection.
        db.Close();
        if (generatedRows > 0)
            sql(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                               "INSERT INTO [Address List] (Email, City) SELECT 'r' || i || '@x.org', 'C' || i FROM n")
                    .arg(generatedRows));
        // Given rows follow the generated ones, so their IDs continue after them.
        for (const auto &[email, city] : rows)
            sql(QStringLiteral("INSERT INTO [Address List] (Email, City) VALUES ('%1', '%2')").arg(email, city));

        // The campaign and the data source name the same file and table, and the model is built
        // from both; FollowUpAddress names Email as the campaign's address field.
        campaign.ListName = QStringLiteral("Viewer");
        campaign.DatabaseFile = listFile;
        campaign.DatabaseTable = QStringLiteral("Address List");
        campaign.FollowUpAddress = QStringLiteral("Email");
        source.Location = listFile;
        source.Table = campaign.DatabaseTable;
    }

    // What another run does to the list while the viewer is open: its own connection.
    void sql(const QString &statement) { RawValue(listFile, statement); }
    // Reads through a separate connection, so it sees what reached the file rather than what the
    // model shows. An address with no row gives an empty string, which the delete checks compare
    // against.
    QString cityOf(const QString &email)
    {
        return RawValue(listFile, QStringLiteral("SELECT City FROM [Address List] WHERE Email = '%1'").arg(email)).toString();
    }
    // Counts the rows in the file itself, independent of what the model still holds.
    qint64 rowCount() { return RawValue(listFile, QStringLiteral("SELECT COUNT(*) FROM [Address List]")).toLongLong(); }

    // Collects the address cell of each shown row in grid order, so the ordering and delete tests
    // can compare the visible page as one list.
    QStringList shownEmails(const DatabaseViewModel &model) const
    {
        QStringList emails;
        for (const ViewerRow &row : model.Rows())
            emails << row.texts.value(model.AddressColumn());
        return emails;
    }

    // The model is never handed this object, yet the tests read the model's prompts from it and
    // queue its answers here, so it lives for the whole test.
    ScriptedPrompts prompts;
    QString listFile;
    FollowUpList campaign;
    KSTDataSource source;
};

// With 5000 rows and 20 fitting, the scroll range is capped at 1000 and marked scaled, and the
// page holds 20 + 1 = 21 rows.
TEST_F(ViewerListTest, ThumbDragOnALongListShowsTheScaledPosition)
{
    makeList(5000);
    DatabaseViewModel model(source, campaign);
    model.SetRowsThatFit(20);
    ASSERT_TRUE(model.Fill());
    EXPECT_EQ(model.Scroll().maximum, 1000);
    EXPECT_TRUE(model.Scroll().scaled);
    EXPECT_EQ(model.Rows().size(), 21u);

    model.ScrollTo(500);
    ASSERT_FALSE(model.Rows().empty());
    EXPECT_EQ(model.Rows().front().recordNumber, 2501);
    EXPECT_EQ(model.Rows().front().texts.value(model.AddressColumn()), QStringLiteral("r2501@x.org"));
    EXPECT_EQ(model.Scroll().value, 500);

    // The end of the thumb shows the last row alone: a shorter last page.
    model.ScrollTo(1000);
    // Thumb 1000 maps to position 4999, the last row, so only record 5000 is left to show.
    ASSERT_EQ(model.Rows().size(), 1u);
    EXPECT_EQ(model.Rows().front().recordNumber, 5000);

    // Steps move by rows and put the thumb where the position lies.
    model.ShowPosition(2500);
    // ShowPosition first moves to position 2500. Stepping back 2500 rows then lands exactly on
    // record 1 and sets the thumb back to 0.
    model.ScrollBy(-2500);
    EXPECT_EQ(model.Rows().front().recordNumber, 1);
    EXPECT_EQ(model.Scroll().value, 0);
    // Paging must raise no prompt; if one appears, the joined texts are printed.
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join(QLatin1Char('|')).toStdString();
}

// Each case pairs a thumb value, a row count and the expected zero-based position. The end of the
// thumb gives count - 1, not count. Counts near two billion check that the result stays exact
// where a value times the count would not fit in 32 bits.
TEST(ViewerScroll, ThumbArithmeticHoldsForListsBeyond32Bits)
{
    struct Case {
        qint64 value;
        qint64 count;
        qint64 position;
    };
    const Case cases[] = {
        {500, 5000, 2500},       {1000, 5000, 4999},  {0, 5000, 0},  {1, 1001, 1},
        {999, 2000000000, 1998000000}, {1000, 2000000000, 1999999999}, {333, 1999999999, 666000000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PositionForThumb(c.value, c.count), c.position) << c.value << " of " << c.count;

    // The reverse mapping: position 2500 of 5000 is thumb 500, and the last position, 4999, gives
    // 999 rather than 1000.
    EXPECT_EQ(ThumbForPosition(1998000000, 2000000000), 999);
    EXPECT_EQ(ThumbForPosition(2500, 5000), 500);
    EXPECT_EQ(ThumbForPosition(4999, 5000), 999);
    EXPECT_EQ(ThumbForPosition(0, 5000), 0);
}

// Each case holds list rows, rows that fit, the expected grid rows and the scroll maximum. The
// grid holds fit + 1 rows (11 for 10 fitting) but only 3 for a 3-row list. The maximum equals the
// row count until it would pass 1000: 2000 rows with 4 fitting give 5 rows and a maximum of 1000.
TEST_F(ViewerListTest, GridHoldsOneRowMoreThanFitsButNeverMoreThanTheList)
{
    struct Case {
        qint64 rows;
        int fit;
        size_t gridRows;
        int scrollMaximum;
    };
    const Case cases[] = {{3, 10, 3, 3}, {11, 10, 11, 11}, {50, 10, 11, 50}, {0, 10, 0, 0}, {2000, 4, 5, 1000}};
    for (const Case &c : cases) {
        makeList(c.rows);
        DatabaseViewModel model(source, campaign);
        model.SetRowsThatFit(c.fit);
        ASSERT_TRUE(model.Fill());
        EXPECT_EQ(model.Rows().size(), c.gridRows) << c.rows << " rows, " << c.fit << " fit";
        EXPECT_EQ(model.Scroll().maximum, c.scrollMaximum) << c.rows;
        EXPECT_EQ(model.StatusBarText(), QStringLiteral("Total Records: %1").arg(c.rows));
        // The file is removed so the next case's makeList creates it anew instead of finding the
        // previous list.
        QFile::remove(listFile);
    }
}

// Some addresses sit on several lists and some also have a log reason, so each case shows which
// source wins.
TEST(ViewerStatus, PrecedenceOfLogReasonsListsAndRules)
{
    StatusLists lists;
    lists.negative = SuppressionList(QStringLiteral(";neg@x.org;both@x.org;logneg@x.org"));
    lists.bounced = SuppressionList(QStringLiteral(";bounced@x.org;both@x.org"));
    lists.unverified = SuppressionList(QStringLiteral(";unv@x.org;bounced@x.org"));
    lists.competitors = {QStringLiteral("rival.com")};
    const QHash<QString, QString> log = {
        {QStringLiteral("gone@x.org"), QStringLiteral("Email account deactivated")},
        {QStringLiteral("logneg@x.org"), QStringLiteral("Relay denied")},
        {QStringLiteral("relay@x.org"), QStringLiteral("relaying denied")},
        {QStringLiteral("full@x.org"), QStringLiteral("Mailbox is full")},
        {QStringLiteral("host@x.org"), QStringLiteral("Unable to connect to destination server")},
        {QStringLiteral("odd@x.org"), QStringLiteral("552 policy")},
        {QStringLiteral("bad"), QStringLiteral("User unknown")},
    };
    lists.badReason = [&log](const QString &address) { return log.value(address.toLower()); };

    struct Case {
        const char *address;
        RowStatusKind kind;
        const char *text;
    };
    // The cases fix the order. A blank address is EmptyAddress with no text. A log reason comes
    // next and keeps its own text, with the kind read from the reason, and Invalid when no kind
    // matches. A negative mark still takes the kind. After that, negative outranks bounced,
    // bounced outranks unverified, then competitor domains apply, then the address rules.
    const Case cases[] = {
        {"  ", RowStatusKind::EmptyAddress, ""},
        {"Gone@x.org", RowStatusKind::RecipientUnknown, "Email account deactivated"},
        {"logneg@x.org", RowStatusKind::Negative, "Relay denied"},   // a negative mark outranks the log kind
        {"relay@x.org", RowStatusKind::RelayDenied, "relaying denied"},
        {"full@x.org", RowStatusKind::MailboxFull, "Mailbox is full"},
        {"host@x.org", RowStatusKind::UnknownHost, "Unable to connect to destination server"},
        {"odd@x.org", RowStatusKind::Invalid, "552 policy"},
        {"bad", RowStatusKind::RecipientUnknown, "User unknown"},   // the log comes before the rule
        {"both@x.org", RowStatusKind::Negative, "Negative"},
        {"NEG@x.org", RowStatusKind::Negative, "Negative"},
        {"bounced@x.org", RowStatusKind::Bounced, "Bounced"},
        {"unv@x.org", RowStatusKind::Unverified, "Unverified"},
        {"sales@rival.com", RowStatusKind::Blocked, "Blocked by Competitor Blocker"},
        {"ok@x.org", RowStatusKind::Valid, "Valid"},
        {"No@x.org", RowStatusKind::Invalid, "Invalid"},
        {"@x.org", RowStatusKind::Invalid, "Invalid"},
        {"abuse@x.org", RowStatusKind::Invalid, "Invalid"},
        {"someone@nospam.org", RowStatusKind::Invalid, "Invalid"},
        {"a b@x.org", RowStatusKind::Invalid, "Invalid"},
        {"nodot@xorg", RowStatusKind::Invalid, "Invalid"},
    };
    for (const Case &c : cases) {
        const RowStatus status = StatusOfAddress(QString::fromUtf8(c.address), lists);
        EXPECT_EQ(status.kind, c.kind) << c.address;
        EXPECT_EQ(status.text, QString::fromUtf8(c.text)) << c.address;
    }
}

// Deselection text is a run of lowercased addresses, each followed by kDeselectionEnd. Adding an
// address that is already there leaves the text unchanged.
TEST(ViewerSelection, DeselectionTextIsLowerCasedAndIdempotent)
{
    const QString end(kDeselectionEnd);
    QString text = WithDeselected(QString(), QStringLiteral("Ann@X.org"), true);
    EXPECT_EQ(text, QStringLiteral("ann@x.org") + end);
    EXPECT_EQ(WithDeselected(text, QStringLiteral("ANN@x.org"), true), text);
    text = WithDeselected(text, QStringLiteral("bob@x.org"), true);
    EXPECT_TRUE(IsDeselected(text, QStringLiteral("BOB@X.ORG")));
    // Passing false removes the entry, so only bob's entry remains.
    EXPECT_EQ(WithDeselected(text, QStringLiteral("Ann@x.org"), false), QStringLiteral("bob@x.org") + end);
    // Ticking removes every copy a hand-made text might hold.
    EXPECT_EQ(WithDeselected(text + QStringLiteral("ann@x.org") + end, QStringLiteral("ann@x.org"), false),
              QStringLiteral("bob@x.org") + end);
    // Whole entries only: unticking ann leaves nn ticked, ticking nn leaves ann unticked.
    EXPECT_FALSE(IsDeselected(text, QStringLiteral("nn@x.org")));
    EXPECT_EQ(WithDeselected(text, QStringLiteral("nn@x.org"), true), text + QStringLiteral("nn@x.org") + end);
    EXPECT_EQ(WithDeselected(text, QStringLiteral("nn@x.org"), false), text);
}

TEST_F(ViewerListTest, SelectionModeTicksFollowTheDeselectionText)
{
    makeList(0, {{QStringLiteral("Ann@X.org"), QStringLiteral("A")}, {QStringLiteral("bob@x.org"), QStringLiteral("B")}});
    DatabaseViewModel model(source, campaign);
    model.SetMode(DatabaseViewModel::Mode::Selection);
    model.SetDeselectionText(QStringLiteral("bob@x.org") + kDeselectionEnd);
    ASSERT_TRUE(model.Fill());
    ASSERT_EQ(model.Rows().size(), 2u);
    EXPECT_TRUE(model.Rows()[0].ticked);
    EXPECT_FALSE(model.Rows()[1].ticked);

    // Unticking row 0 appends its lowercased address after the existing bob entry. Ticking both
    // rows again empties the text.
    model.ToggleTick(0);
    EXPECT_FALSE(model.Rows()[0].ticked);
    EXPECT_EQ(model.DeselectionText(), QStringLiteral("bob@x.org") + kDeselectionEnd + QStringLiteral("ann@x.org") + kDeselectionEnd);
    model.ToggleTick(1);
    model.ToggleTick(0);
    EXPECT_EQ(model.DeselectionText(), QString());

    // DeselectAll writes every row's address in list order, and the next Fill reads the ticks back
    // from that text.
    model.DeselectAll();
    EXPECT_EQ(model.DeselectionText(), QStringLiteral("ann@x.org") + kDeselectionEnd + QStringLiteral("bob@x.org") + kDeselectionEnd);
    model.Fill();
    EXPECT_FALSE(model.Rows()[0].ticked);
    // SelectAll clears the text, which ticks every row.
    model.SelectAll();
    EXPECT_EQ(model.DeselectionText(), QString());
}

// The query Parisians matches City = Paris. Its text is assembled from the separator constants,
// and ExtractQueries loads it into the source before the model is built. The model offers (none)
// ahead of it.
TEST_F(ViewerListTest, EditAndDeleteUnderAQueryHitTheShownRow)
{
    makeList(0, {{QStringLiteral("ann@x.org"), QStringLiteral("London")},
                 {QStringLiteral("bob@x.org"), QStringLiteral("Paris")},
                 {QStringLiteral("cid@x.org"), QStringLiteral("Paris")}});
    campaign.queries = QStringLiteral("Parisians") + kQueryListSeparator + kNoConjunction + kConditionPartSeparator
                       + QStringLiteral("City") + kConditionPartSeparator + QStringLiteral("=") + kConditionPartSeparator
                       + QStringLiteral("Paris") + kConditionPartSeparator + kConditionEnd + kQueryListSeparator;
    source.ExtractQueries(campaign.queries);
    DatabaseViewModel model(source, campaign);
    EXPECT_EQ(model.QueryChoices(), (QStringList{QStringLiteral("(none)"), QStringLiteral("Parisians")}));
    ASSERT_TRUE(model.SetQuery(QStringLiteral("Parisians")));
    model.SetOrder(QStringLiteral("Email"), false);   // ignored before the fields are known
    ASSERT_TRUE(model.Fill());
    // Ordering by Email with false shows the two Parisians descending: cid before bob.
    model.SetOrder(QStringLiteral("Email"), false);
    ASSERT_EQ(shownEmails(model), (QStringList{QStringLiteral("cid@x.org"), QStringLiteral("bob@x.org")}));

    // Record 1 of the shown rows is cid, record 1 of the list is ann.
    EXPECT_TRUE(model.StoreCell(0, 2, QStringLiteral("Lyon")));
    // Column 2 is City (ID is 0, Email is 1). The write lands on cid, the shown row 0, and leaves
    // ann, the list's first record, unchanged.
    EXPECT_EQ(cityOf(QStringLiteral("cid@x.org")), QStringLiteral("Lyon"));
    EXPECT_EQ(cityOf(QStringLiteral("ann@x.org")), QStringLiteral("London"));

    // Queued now, this Yes answers the confirmation that DeleteRows raises below.
    prompts.queueAnswer(PromptAnswer::Yes);
    model.Fill();   // cid left the query
    ASSERT_EQ(shownEmails(model), (QStringList{QStringLiteral("bob@x.org")}));
    // Deleting shown row 0 removes bob, not the list's first record. Two rows remain, and the
    // query now shows none.
    EXPECT_TRUE(model.DeleteRows({0}));
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Do you really want to delete the selected record?"));
    EXPECT_EQ(cityOf(QStringLiteral("bob@x.org")), QString());
    EXPECT_EQ(rowCount(), 2);
    EXPECT_TRUE(model.Rows().empty());
}

// Rows are identified by what the model showed, not by their position. The RawValue writes stand
// for another run changing the file between Fill and the edit.
TEST_F(ViewerListTest, AnotherRunChangingTheListDoesNotRedirectAnEdit)
{
    makeList(0, {{QStringLiteral("ann@x.org"), QStringLiteral("A")},
                 {QStringLiteral("bob@x.org"), QStringLiteral("B")},
                 {QStringLiteral("cid@x.org"), QStringLiteral("C")},
                 {QStringLiteral("dee@x.org"), QStringLiteral("D")}});
    DatabaseViewModel model(source, campaign);
    ASSERT_TRUE(model.Fill());

    // Another run deletes ann: bob now sits at cid's old position 2.
    sql(QStringLiteral("DELETE FROM [Address List] WHERE Email = 'ann@x.org'"));
    // The model still shows cid in row 2, while position 2 of the file now holds dee. The write
    // must reach cid and leave dee at D.
    EXPECT_TRUE(model.StoreCell(2, 2, QStringLiteral("Changed")));
    EXPECT_EQ(cityOf(QStringLiteral("cid@x.org")), QStringLiteral("Changed"));
    EXPECT_EQ(cityOf(QStringLiteral("dee@x.org")), QStringLiteral("D"));

    // A row the other run deleted is not written, and the user is told.
    EXPECT_FALSE(model.StoreCell(0, 2, QStringLiteral("Lost")));
    EXPECT_EQ(prompts.texts().last(),
              QStringLiteral("The record was changed or deleted by another program meanwhile, so the value was not stored. "
                             "The list is shown again."));
    // No row got City Lost. After the refill bob is the first shown row, since ann is gone.
    EXPECT_EQ(RawValue(listFile, QStringLiteral("SELECT COUNT(*) FROM [Address List] WHERE City = 'Lost'")).toInt(), 0);
    EXPECT_EQ(shownEmails(model).first(), QStringLiteral("bob@x.org"));

    // Another run adds rows in front of dee's position: the delete still finds dee.
    sql(QStringLiteral("UPDATE [Address List] SET City = 'D' WHERE Email = 'dee@x.org'"));
    // The refill shows bob, cid and dee in rows 0 to 2; bob is then deleted behind the model's
    // back.
    model.Fill();
    sql(QStringLiteral("DELETE FROM [Address List] WHERE Email = 'bob@x.org'"));
    prompts.queueAnswer(PromptAnswer::Yes);
    // Rows 2 and 1 are dee and cid as shown, and both are found despite bob's removal. With ann
    // and bob already gone, the list ends empty. The prompt counts the two selected rows.
    EXPECT_TRUE(model.DeleteRows({2, 1}));
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Do you really want to delete the 2 selected records?"));
    EXPECT_EQ(rowCount(), 0);
}

// A cleared value and a value equal to the stored one both return false and write nothing; the
// shown cell keeps London.
TEST_F(ViewerListTest, ClearedOrUnchangedCellsStoreNothingAndDeleteAsksFirst)
{
    makeList(0, {{QStringLiteral("ann@x.org"), QStringLiteral("London")}, {QStringLiteral("bob@x.org"), QStringLiteral("Paris")}});
    DatabaseViewModel model(source, campaign);
    ASSERT_TRUE(model.Fill());
    EXPECT_FALSE(model.StoreCell(0, 2, QString()));
    EXPECT_FALSE(model.StoreCell(0, 2, QStringLiteral("London")));
    EXPECT_EQ(cityOf(QStringLiteral("ann@x.org")), QStringLiteral("London"));
    EXPECT_EQ(model.Rows()[0].texts[2], QStringLiteral("London"));

    // Answering No to the two-record confirmation makes DeleteRows return false and leaves both
    // rows.
    prompts.queueAnswer(PromptAnswer::No);
    EXPECT_FALSE(model.DeleteRows({0, 1}));
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Do you really want to delete the 2 selected records?"));
    EXPECT_EQ(rowCount(), 2);
}

// Status follows both the campaign's negative list and edits of the address cell. MarkNegative
// adds the address to the negative list named by campaign.ListName, and ToggleStatus takes it off
// and puts it back.
TEST_F(ViewerListTest, AddressEditsAndMarksSetTheStatus)
{
    makeList(0, {{QStringLiteral("ann@x.org"), QStringLiteral("London")}, {QStringLiteral("bob@x.org"), QStringLiteral("Paris")}});
    DatabaseViewModel model(source, campaign);
    ASSERT_TRUE(model.Fill());
    EXPECT_EQ(model.Rows()[0].status.text, QStringLiteral("Valid"));

    model.MarkNegative(0);
    EXPECT_EQ(model.Rows()[0].status.text, QStringLiteral("Negative"));
    EXPECT_TRUE(IsOnNegativeList(QStringLiteral("ann@x.org"), campaign.ListName));
    model.ToggleStatus(0);
    EXPECT_EQ(model.Rows()[0].status.text, QStringLiteral("Valid"));
    EXPECT_FALSE(IsOnNegativeList(QStringLiteral("ann@x.org"), campaign.ListName));
    model.ToggleStatus(0);
    // After a refill the status still reads Negative, so the mark is kept in the list file, not
    // only in the shown row.
    model.Fill();
    EXPECT_EQ(model.Rows()[0].status.kind, RowStatusKind::Negative);

    // Column 1 is Email. The address is changed in place and the new address rates Invalid. The
    // row keeps City Paris, so no new record was made.
    EXPECT_TRUE(model.StoreCell(1, 1, QStringLiteral("nobody@x.org")));
    EXPECT_EQ(model.Rows()[1].status.text, QStringLiteral("Invalid"));
    EXPECT_EQ(cityOf(QStringLiteral("nobody@x.org")), QStringLiteral("Paris"));

    // MarkValid takes ann off the negative list, where the second toggle had put the address back.
    model.MarkValid(0);
    EXPECT_EQ(model.Rows()[0].status.text, QStringLiteral("Valid"));
    EXPECT_FALSE(IsOnNegativeList(QStringLiteral("ann@x.org"), campaign.ListName));
}

// Two of the four addresses break the address rules. The count is shown before asking; answering
// No deletes nothing and returns 0.
TEST_F(ViewerListTest, InvalidAddressesAreDeletedTogetherAfterAskingWithTheirCount)
{
    makeList(0, {{QStringLiteral("ann@x.org"), QStringLiteral("A")},
                 {QStringLiteral("not an address"), QStringLiteral("B")},
                 {QStringLiteral("cid@x.org"), QStringLiteral("C")},
                 {QStringLiteral("dee@x"), QStringLiteral("D")}});
    DatabaseViewModel model(source, campaign);
    ASSERT_TRUE(model.Fill());
    prompts.queueAnswer(PromptAnswer::No);
    EXPECT_EQ(model.DeleteInvalidRecords(), 0);
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Do you really want to delete the 2 records with invalid addresses?"));
    EXPECT_EQ(rowCount(), 4);

    // Yes deletes both at once and refills, leaving ann and cid. A third call finds none and only
    // reports so.
    prompts.queueAnswer(PromptAnswer::Yes);
    EXPECT_EQ(model.DeleteInvalidRecords(), 2);
    EXPECT_EQ(shownEmails(model), (QStringList{QStringLiteral("ann@x.org"), QStringLiteral("cid@x.org")}));
    EXPECT_EQ(rowCount(), 2);
    EXPECT_EQ(model.DeleteInvalidRecords(), 0);
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("The list holds no records with invalid addresses."));
}

// Adds a Date column and a Double column, gives ann a fractional score and puts bob on the
// negative list, so the export shows typed columns and three different statuses.
TEST_F(ViewerListTest, ExportWritesTypedColumnsAndEachRecordsStatus)
{
    makeList(0, {{QStringLiteral("ann@x.org"), QStringLiteral("A")},
                 {QStringLiteral("bob@x.org"), QStringLiteral("B")},
                 {QStringLiteral("nobody@x.org"), QStringLiteral("C")}});
    {
        // Scoped so db is gone before other connections use the file.
        TableDatabase db;
        ASSERT_FALSE(db.Open(listFile));
        ASSERT_FALSE(db.AppendField(QStringLiteral("Address List"), MakeField(QStringLiteral("Joined"), FieldType::Date)));
        ASSERT_FALSE(db.AppendField(QStringLiteral("Address List"), MakeField(QStringLiteral("Score"), FieldType::Double)));
    }
    sql(QStringLiteral("UPDATE [Address List] SET Score = 70000.5 WHERE Email = 'ann@x.org'"));
    ASSERT_TRUE(AddToNegativeList(QStringLiteral("bob@x.org"), campaign.ListName));
    DatabaseViewModel model(source, campaign);
    const QString target = home.file(QStringLiteral("Export.mdb"));
    ASSERT_TRUE(model.ExportTo(target));

    TableDatabase exported;
    ASSERT_FALSE(exported.Open(target));
    const DbResult<TableDef> contacts = exported.GetTableDef(QStringLiteral("Contacts"));
    ASSERT_TRUE(contacts.ok());
    QStringList columns;
    for (const FieldDef &field : contacts.value.fields)
        columns << field.name + QLatin1Char(':') + QString::number(field.type);
    // Field type codes are compared as the numbers GetTableDef returns. The export keeps the
    // list's columns in their order and appends RecordStatus after them.
    EXPECT_EQ(columns, (QStringList{QStringLiteral("ID:7"), QStringLiteral("Email:10"), QStringLiteral("City:10"),
                                    QStringLiteral("Joined:8"), QStringLiteral("Score:7"), QStringLiteral("RecordStatus:10")}));
    exported.Close();
    // Statuses in ID order: ann Valid, bob Negative from the list, nobody Invalid, as in the
    // address-edit test.
    EXPECT_EQ(RawValue(target, QStringLiteral("SELECT GROUP_CONCAT(RecordStatus, ',') FROM (SELECT RecordStatus FROM Contacts ORDER BY ID)")).toString(),
              QStringLiteral("Valid,Negative,Invalid"));
    // The Double value keeps its fraction through the export.
    EXPECT_EQ(RawValue(target, QStringLiteral("SELECT Score FROM Contacts WHERE Email = 'ann@x.org'")).toDouble(), 70000.5);

    // A second export to the same path is refused with a message instead of overwriting the file.
    EXPECT_FALSE(model.ExportTo(target));
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Error: The file already exists. Please choose a different filename"));
}

// With 30 rows and 9 fitting, AddRecord inserts one row and brings it into view: record 31 is the
// last shown row, and its address is empty.
TEST_F(ViewerListTest, NewRecordIsShownAtTheEnd)
{
    makeList(30);
    DatabaseViewModel model(source, campaign);
    model.SetRowsThatFit(9);
    ASSERT_TRUE(model.Fill());
    ASSERT_TRUE(model.AddRecord());
    EXPECT_EQ(rowCount(), 31);
    EXPECT_EQ(model.RecordCount(), 31);
    ASSERT_FALSE(model.Rows().empty());
    EXPECT_EQ(model.Rows().back().recordNumber, 31);
    EXPECT_EQ(model.Rows().back().status.kind, RowStatusKind::EmptyAddress);
    // Writing an address into that last shown row lands on ID 31, the record just added.
    EXPECT_TRUE(model.StoreCell(int(model.Rows().size()) - 1, 1, QStringLiteral("new@x.org")));
    EXPECT_EQ(RawValue(listFile, QStringLiteral("SELECT ID FROM [Address List] WHERE Email = 'new@x.org'")).toInt(), 31);
}

// NewFieldNameFor trims the name and drops dots. When the name is already taken in any letter
// case, it appends the lowest free number. It refuses double quotes, tab, line and paragraph
// breaks, NUL, U+0085, and a name that is empty once the dots are gone. Brackets, single quotes
// and semicolons stay in the name.
TEST(ViewerAddField, TypedNamesBecomeColumnNames)
{
    // City and City1 both exist, so a third City takes the suffix 2.
    const QStringList existing = {QStringLiteral("ID"), QStringLiteral("Email"), QStringLiteral("City"), QStringLiteral("City1")};
    struct Case {
        QString typed, name, refusal;
    };
    const QString invalid = QStringLiteral("The field name contains invalid Characters.");
    const Case cases[] = {
        {QStringLiteral(" Mobile "), QStringLiteral("Mobile"), QString()},
        {QStringLiteral("Tel.Nr."), QStringLiteral("TelNr"), QString()},
        {QStringLiteral("e.mail"), QStringLiteral("email1"), QString()},      // "email" is taken in other letter case
        {QStringLiteral("CITY"), QStringLiteral("CITY2"), QString()},         // City and City1 are taken
        {QStringLiteral("Na]me'; DROP"), QStringLiteral("Na]me'; DROP"), QString()},   // quoted where it is used
        {QStringLiteral("Na\"me"), QString(), invalid},
        {QStringLiteral("Zo\u00eb's"), QStringLiteral("Zo\u00eb's"), QString()},
        {QStringLiteral("..."), QString(), QStringLiteral("Please enter a name for your field")},
        {QStringLiteral("Tab\tName"), QString(), invalid},
        {QStringLiteral("Line\nBreak"), QString(), invalid},
        {QStringLiteral("Nul") + QChar(0) + QStringLiteral("x"), QString(), invalid},
        {QStringLiteral("C1") + QChar(0x85), QString(), invalid},
        {QStringLiteral("Para") + QChar(0x2029), QString(), invalid},
    };
    for (const Case &c : cases) {
        const NewFieldName result = NewFieldNameFor(c.typed, existing);
        EXPECT_EQ(result.name, c.name) << qPrintable(c.typed);
        EXPECT_EQ(result.refusal, c.refusal) << qPrintable(c.typed);
    }
    // Type names map to FieldType codes; a name it does not know, such as Picture, falls back to
    // Text.
    EXPECT_EQ(FieldTypeCodeOf(QStringLiteral("Yes/No")), FieldType::Boolean);
    EXPECT_EQ(FieldTypeCodeOf(QStringLiteral("Currency")), FieldType::Currency);
    EXPECT_EQ(FieldTypeCodeOf(QStringLiteral("Number")), FieldType::Integer);
    EXPECT_EQ(FieldTypeCodeOf(QStringLiteral("Date")), FieldType::Date);
    EXPECT_EQ(FieldTypeCodeOf(QStringLiteral("Picture")), FieldType::Text);
}

// Adding a field alters the SQLite table and appends the column to the model's FieldNames and to
// campaign.DatabaseTableList; existing rows show it empty.
TEST_F(ViewerListTest, AddedFieldIsAColumnOfTheListAndOfTheCampaign)
{
    makeList(3);
    campaign.DatabaseTableList = {QStringLiteral("ID"), QStringLiteral("Email"), QStringLiteral("City")};
    DatabaseViewModel model(source, campaign);
    ASSERT_TRUE(model.Fill());
    // A name that would end the identifier in a statement built by pasting stays one name.
    const QString name = NewFieldNameFor(QStringLiteral("Note']; DROP TABLE [Address List"), model.FieldNames()).name;
    ASSERT_TRUE(model.AddField(name, FieldTypeCodeOf(QStringLiteral("Date"))));
    EXPECT_EQ(model.FieldNames(), (QStringList{QStringLiteral("ID"), QStringLiteral("Email"), QStringLiteral("City"), name}));
    EXPECT_EQ(campaign.DatabaseTableList.last(), name);
    EXPECT_EQ(RawValue(listFile, QStringLiteral("SELECT name FROM pragma_table_info('Address List') WHERE cid = 3")).toString(), name);
    EXPECT_EQ(rowCount(), 3);
    ASSERT_EQ(model.Rows().size(), size_t(3));
    EXPECT_EQ(model.Rows()[0].texts.value(3), QString());

    // Visits becomes column 4. Shown row 1 is r2, so the stored 12 lands on r2's row.
    ASSERT_TRUE(model.AddField(QStringLiteral("Visits"), FieldTypeCodeOf(QStringLiteral("Number"))));
    EXPECT_TRUE(model.StoreCell(1, 4, QStringLiteral("12")));
    EXPECT_EQ(RawValue(listFile, QStringLiteral("SELECT Visits FROM [Address List] WHERE Email = 'r2@x.org'")).toInt(), 12);
    // The source is opened on its own to read back the type name each added column got, and is
    // closed again afterwards.
    ASSERT_TRUE(source.OpenDtb(QString()));
    EXPECT_EQ(source.GetFieldType(QStringLiteral("Visits")), QStringLiteral("Number"));
    EXPECT_EQ(source.GetFieldType(name), QStringLiteral("Date"));
    source.CloseDatabase();
}

// SuppressionEntryFor trims an address and returns it as the list entry. It returns an empty
// string when the value holds a double quote, CR or LF, is not an address, or is empty. Role
// addresses such as abuse@ pass here, though StatusOfAddress rates them Invalid.
TEST(ViewerSuppression, OnlyAddressesWithoutQuotesOrLineBreaksReachTheList)
{
    struct Case {
        QString value, entry;
    };
    const Case cases[] = {
        {QStringLiteral("ann@x.org"), QStringLiteral("ann@x.org")},
        {QStringLiteral("  bob@x.org "), QStringLiteral("bob@x.org")},
        {QStringLiteral("abuse@x.org"), QStringLiteral("abuse@x.org")},   // role addresses may be suppressed too
        {QStringLiteral("q\"@x.org"), QString()},
        {QStringLiteral("\"a@x.org\"\r\n\";b@x.org"), QString()},
        {QStringLiteral("cr\r@x.org"), QString()},
        {QStringLiteral("lf@x.org\nnext@x.org"), QString()},
        {QStringLiteral("not an address"), QString()},
        {QString(), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SuppressionEntryFor(c.value), c.entry) << qPrintable(c.value);
}

// The source table holds bob, an address with a double quote, a value joining two addresses with
// CR LF and a quote, and a non-address. Only bob passes, so 1 is added and 3 are refused.
TEST_F(ViewerListTest, SuppressionImportChecksEachAddressFirst)
{
    makeList(0, {{QStringLiteral("ann@x.org"), QStringLiteral("A")}, {QStringLiteral("bob@x.org"), QStringLiteral("B")}});
    const QString sourceFile = home.file(QStringLiteral("Suppress.mdb"));
    {
        TableDatabase db;
        ASSERT_FALSE(db.Create(sourceFile));
        TableDef table{QStringLiteral("Blocked"), {}, {}};
        table.fields << MakeField(QStringLiteral("Name"), FieldType::Text, 40) << MakeField(QStringLiteral("Mail"), FieldType::Memo);
        ASSERT_FALSE(db.CreateTable(table));
    }
    // Each value is an SQL expression pasted into the insert, so the CR LF is built with char(13,
    // 10) inside SQLite.
    for (const QString &value : {QStringLiteral("'bob@x.org'"), QStringLiteral("'x\"@y.org'"),
                                 QStringLiteral("'a@x.org' || char(13, 10) || '\";evil@x.org'"), QStringLiteral("'nonsense'")})
        RawValue(sourceFile, QStringLiteral("INSERT INTO Blocked (Name, Mail) VALUES ('n', %1)").arg(value));
    DatabaseViewModel model(source, campaign);
    ASSERT_TRUE(model.Fill());
    KSTDataSource from;
    from.Location = sourceFile;
    from.Table = QStringLiteral("Blocked");
    const SuppressionImportCounts counts = model.ImportSuppression(from, QStringLiteral("Mail"));
    EXPECT_TRUE(counts.opened);
    EXPECT_EQ(counts.added, 1);
    EXPECT_EQ(counts.refused, 3);
    EXPECT_TRUE(IsOnNegativeList(QStringLiteral("bob@x.org"), campaign.ListName));
    EXPECT_FALSE(IsOnNegativeList(QStringLiteral("evil@x.org"), campaign.ListName));
    QFile file(SuppressionListPath(campaign.ListName, SuppressionKind::Negative));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The negative list file holds a single line, for bob, so none of the refused values reached
    // it.
    EXPECT_EQ(file.readAll(), QByteArray("\";bob@x.org\"\r\n"));
    // The shown row's status follows.
    EXPECT_EQ(model.Rows()[1].status.kind, RowStatusKind::Negative);

    // A text file, as the file chooser hands it over: its folder is the database.
    QFile csv(home.file(QStringLiteral("blocked.csv")));
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    csv.write("Name,Email\r\nAnn,ann@x.org\r\nBad,\"a\"\"@x.org\"\r\n");
    csv.close();
    // For a text source, Location is the folder, Table is the file name, and DatabaseType is Text.
    // The CSV holds one good address and one with a doubled quote, and the second is refused.
    KSTDataSource text;
    text.Location = QFileInfo(csv.fileName()).absolutePath();
    text.Table = QStringLiteral("blocked.csv");
    text.DatabaseType = QStringLiteral("Text");
    const SuppressionImportCounts fromText = model.ImportSuppression(text, QStringLiteral("Email"));
    EXPECT_TRUE(fromText.opened);
    EXPECT_EQ(fromText.added, 1);
    EXPECT_EQ(fromText.refused, 1);
    EXPECT_TRUE(IsOnNegativeList(QStringLiteral("ann@x.org"), campaign.ListName));
}

} // namespace

#include "ui/frmDatabaseView.h"
#include "ui/DlgCleanUpDatasource.h"

#include "GuiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QCheckBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <QtTest/QTest>

namespace {

// Groups the window tests under their own name while reusing makeList and the fixture's helpers.
class ViewerWindowTest : public ViewerListTest
{
};

// ViewDataSource gets 1 and a deselection text naming r2, and the grid shows tick texts in column
// 1: row 0 Checked, row 1 Unchecked. No queries are set, so the query chooser is disabled.
TEST_F(ViewerWindowTest, WindowShowsThePageThatFitsAndActsOnItsCells)
{
    makeList(200);
    frmDatabaseView view;
    view.resize(800, 400);
    view.SetFollowUpList(&source, &campaign);
    bool allSelected = false;
    ASSERT_TRUE(view.ViewDataSource(&source, 1, QStringLiteral("r2@x.org") + kDeselectionEnd, &allSelected));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_FALSE(allSelected);
    EXPECT_EQ(view.windowTitle(), QStringLiteral("Orbelle - Edit Contacts of  Viewer"));
    EXPECT_FALSE(view.queryChooser()->isEnabled());

    const int rowHeight = view.grid()->verticalHeader()->defaultSectionSize();
    // The grid holds one row more than the viewport fits, as the model tests expect, and the
    // scroll maximum equals the 200 records.
    EXPECT_EQ(view.grid()->rowCount(), view.grid()->viewport()->height() / rowHeight + 1);
    EXPECT_EQ(view.scrollBar()->maximum(), 200);
    EXPECT_TRUE(view.scrollBar()->isVisible());
    EXPECT_EQ(view.grid()->item(1, 1)->text(), QStringLiteral("     Unchecked"));
    EXPECT_EQ(view.grid()->item(0, 1)->text(), QStringLiteral("     Checked"));

    // A tick click, a status click and an edited value, each on the row clicked.
    QTest::mouseClick(view.grid()->viewport(), Qt::LeftButton, {}, view.grid()->visualItemRect(view.grid()->item(0, 1)).center());
    // Clicking row 0's tick cell unticks r1, which is appended after r2.
    EXPECT_EQ(view.GetSelectedRecords(), QStringLiteral("r2@x.org") + kDeselectionEnd + QStringLiteral("r1@x.org") + kDeselectionEnd);
    // Clicking row 2's status cell puts r3 on the negative list.
    QTest::mouseClick(view.grid()->viewport(), Qt::LeftButton, {}, view.grid()->visualItemRect(view.grid()->item(2, 2)).center());
    EXPECT_TRUE(IsOnNegativeList(QStringLiteral("r3@x.org"), campaign.ListName));
    // Setting a field cell's text stores it at once. firstFieldColumn + 2 is City, since ID and
    // Email come first.
    view.grid()->item(3, view.firstFieldColumn() + 2)->setText(QStringLiteral("Oslo"));
    EXPECT_EQ(cityOf(QStringLiteral("r4@x.org")), QStringLiteral("Oslo"));

    // The scroll bar moves the page; the view never holds more than it shows.
    view.scrollBar()->setSliderPosition(150);
    // triggerAction makes the slider act as if dragged, so the page moves to position 150, whose
    // first row is record 151.
    view.scrollBar()->triggerAction(QAbstractSlider::SliderMove);
    EXPECT_EQ(view.grid()->item(0, 0)->text(), QStringLiteral("151"));
    // The model holds exactly the grid's rows, not the whole list.
    EXPECT_EQ(view.model()->Rows().size(), size_t(view.grid()->rowCount()));

    // A picture of the window is saved only when the environment variable read here names a
    // folder.
    if (const QByteArray dir = qgetenv("ORBELLE_VIEWER_PICTURES"); !dir.isEmpty())
        view.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/viewer-selection.png"));
}

// The cell editor as a user types in it: Down, Tab and Enter store the cell and move on,
// Escape drops the text, and Enter in the last cell of the list adds a record.
TEST_F(ViewerWindowTest, CellEditorKeysStoreAndMoveOn)
{
    makeList(3);
    frmDatabaseView view;
    view.resize(800, 400);
    view.SetFollowUpList(&source, &campaign);
    bool allSelected = false;
    ASSERT_TRUE(view.ViewDataSource(&source, 0, QString(), &allSelected));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTableWidget *grid = view.grid();
    const int city = view.firstFieldColumn() + 2;
    // Opens the editor on a cell, selects its text with Ctrl+A so typing replaces it, types, then
    // presses the key under test. A failing ASSERT inside this lambda only leaves the lambda, not
    // the test.
    const auto type = [grid](int row, int column, const QString &text, int key) {
        grid->setCurrentCell(row, column);
        grid->editItem(grid->item(row, column));
        QWidget *editor = QApplication::focusWidget();
        ASSERT_TRUE(editor);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key(key));
    };

    // Down stores Oslo as r1's city and moves to row 1 in the same column.
    type(0, city, QStringLiteral("Oslo"), Qt::Key_Down);
    EXPECT_EQ(cityOf(QStringLiteral("r1@x.org")), QStringLiteral("Oslo"));
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(grid->currentColumn(), city);

    // Tab on row 1's Email cell stores the new address and moves right to City. Reading City
    // through the new address gives C2, so the edit hit r2's row.
    type(1, city - 1, QStringLiteral("s2@x.org"), Qt::Key_Tab);
    EXPECT_EQ(RawValue(listFile, QStringLiteral("SELECT City FROM [Address List] WHERE Email = 's2@x.org'")).toString(), QStringLiteral("C2"));
    EXPECT_EQ(grid->currentColumn(), city);

    // Escape drops the typed text, so City stays C2.
    type(1, city, QStringLiteral("Dropped"), Qt::Key_Escape);
    EXPECT_EQ(cityOf(QStringLiteral("s2@x.org")), QStringLiteral("C2"));

    // Return in the last cell of the last row stores Rome, adds a fourth record and moves to the
    // new row's first field column.
    type(2, city, QStringLiteral("Rome"), Qt::Key_Return);
    EXPECT_EQ(cityOf(QStringLiteral("r3@x.org")), QStringLiteral("Rome"));
    EXPECT_EQ(rowCount(), 4);
    EXPECT_EQ(grid->rowCount(), 4);
    EXPECT_EQ(grid->currentRow(), 3);
    EXPECT_EQ(grid->currentColumn(), view.firstFieldColumn());
}

// Clean-up from the viewer runs the clean-up wizard over the campaign's list, with the
// duplicates pass chosen, and shows the list as the passes left it.
TEST_F(ViewerWindowTest, CleanUpRunsTheWizardAndShowsWhatIsLeft)
{
    // The first two addresses differ only in letter case and are expected to count as one
    // duplicate.
    makeList(0, {{QStringLiteral("ann@x.org"), QStringLiteral("A")},
                 {QStringLiteral("ANN@x.org"), QStringLiteral("B")},
                 {QStringLiteral("bob@x.org"), QStringLiteral("C")}});
    campaign.DatabaseTableList = {QStringLiteral("ID"), QStringLiteral("Email"), QStringLiteral("City")};
    frmDatabaseView view;
    view.resize(800, 400);
    view.SetFollowUpList(&source, &campaign);
    bool allSelected = false;
    ASSERT_TRUE(view.ViewDataSource(&source, 0, QString(), &allSelected));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_EQ(view.grid()->rowCount(), 3);

    bool answered = false;
    // The handler runs when the DlgCleanUpDatasource modal shows. It checks the preset passes,
    // ticks the Email field and presses the button labelled &Clean Up.
    whenModalShows(QStringLiteral("DlgCleanUpDatasource"), [&answered](QWidget *dialog) {
        auto *wizard = static_cast<DlgCleanUpDatasource *>(dialog);
        EXPECT_TRUE(wizard->duplicatesOption()->isChecked());
        EXPECT_FALSE(wizard->invalidOption()->isChecked());
        wizard->TickField(QStringLiteral("Email"));
        QDialogButtonBox *buttons = wizard->findChild<QDialogButtonBox *>();
        for (QAbstractButton *button : buttons->buttons())
            if (button->text() == QStringLiteral("&Clean Up"))
                button->click();
        answered = true;
    });
    // The Cleanup command runs the wizard. Afterwards the file and the grid both hold 2 rows with
    // bob last, and the closing message counts one deleted duplicate.
    view.command(QStringLiteral("Cleanup"))->trigger();
    EXPECT_TRUE(answered);
    EXPECT_EQ(rowCount(), 2);
    EXPECT_EQ(view.grid()->rowCount(), 2);
    EXPECT_EQ(view.grid()->item(1, view.firstFieldColumn() + 1)->text(), QStringLiteral("bob@x.org"));
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Orbelle has deleted 1 duplicate records and 0 invalid records and 0 negative entries."));
}

} // namespace
