/*
 * Exercises CleanUpList, which deletes rows from an address list in passes: duplicates per named
 * field, invalid addresses, then addresses on a negative list. The fixture refills the Address
 * List table before each run and builds the cleanup target naming the EmailAddress field and the
 * News negative list. It then reads the remaining rows back through KSTDataSource in ID order. The
 * tests check each pass's count, the rows left, what a cancel from the progress callback leaves
 * behind and that a missing field deletes nothing.
 */
#include "ListTestSupport.h"

#include "lists/ListCleanup.h"
#include "lists/SuppressionLists.h"

namespace {

// Builds on ListFileTest, which supplies listFile, point() and raw() used below.
class ListCleanupTest : public ListFileTest
{
protected:
    // Replaces the fixture's rows by (address, city) pairs; nullptr stores null.
    void fill(const QList<std::pair<const char *, const char *>> &rows)
    {
        TableDatabase db;
        // Deleting every row first means each call starts from exactly the rows passed in,
        // whatever an earlier case removed.
        ASSERT_FALSE(db.Open(listFile));
        ASSERT_TRUE(db.Execute(QStringLiteral("DELETE FROM [Address List]")).ok());
        const auto literal = [](const char *text) {
            // A null pointer becomes the SQL keyword Null rather than a quoted empty string, so
            // null and empty cells can be mixed; other text goes through QuoteSql, and the O'Brien
            // row checks that an apostrophe survives.
            return text ? QuoteSql(QString::fromUtf8(text)) : QStringLiteral("Null");
        };
        for (const auto &[address, city] : rows)
            ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO [Address List] (EmailAddress, City) VALUES (%1, %2)")
                                       .arg(literal(address), literal(city)))
                            .ok());
    }

    // "address|city" of every row left, in the list's order.
    QStringList rowsLeft()
    {
        KSTDataSource list;
        point(list);
        // The expected lists follow ID order, which matches the order fill inserted the rows.
        list.Table = QStringLiteral("SELECT * FROM [Address List] ORDER BY ID");
        EXPECT_TRUE(list.OpenDtb(QString()));
        QStringList rows;
        for (list.MoveFirst(); !list.Eof(); list.MoveNext())
            rows << list.Fields().item(QStringLiteral("EmailAddress"))->Text() + QLatin1Char('|')
                    + list.Fields().item(QStringLiteral("City"))->Text();
        list.CloseDatabase();
        return rows;
    }

    CleanupList target() const
    {
        // The two empty strings stay empty in every test; EmailAddress is the field checked as an
        // address and News names the negative list that AddToNegativeList fills.
        return {listFile, QStringLiteral("Address List"), QString(), QString(), QStringLiteral("EmailAddress"),
                QStringLiteral("News")};
    }
};

TEST_F(ListCleanupTest, PassesDeleteTheRowsTheyName)
{
    const QList<std::pair<const char *, const char *>> rows = {
        {"ann@x.org", "London"},  {"ANN@x.org", "london"},   {"", "Paris"},         {nullptr, "Paris"},
        {"", "Rome"},             {"bob@x.org", "London"},   {"not-an-address", nullptr}, {"pat@x.org", "O'Brien"},
        {"Stop@x.org", "Kyiv"},   {"ann@x.org", "Oslo"},     {"bob@x.org", nullptr},
    };
    struct Case {
        const char *name;
        CleanupOptions options;
        qint64 duplicates, invalid, negative;
        QStringList left;
    };
    // In the City case null cities are not duplicates of one another, so not-an-address and the
    // second bob keep theirs. In the last case the passes run in order: EmailAddress drops ANN,
    // the second ann and the second bob (3); City then drops the second Paris and bob's London (5
    // in all); the invalid pass drops not-an-address (1); the negative pass drops ann and Stop
    // (2), leaving both empty addresses and pat.
    const Case cases[] = {
        {"address duplicates ignore case; the first row stays; empty values are no duplicates",
         {{QStringLiteral("emailaddress")}, false, false}, 3, 0, 0,
         {QStringLiteral("ann@x.org|London"), QStringLiteral("|Paris"), QStringLiteral("|Paris"), QStringLiteral("|Rome"),
          QStringLiteral("bob@x.org|London"), QStringLiteral("not-an-address|"), QStringLiteral("pat@x.org|O'Brien"),
          QStringLiteral("Stop@x.org|Kyiv")}},
        {"other fields compare exactly", {{QStringLiteral("City")}, false, false}, 2, 0, 0,
         {QStringLiteral("ann@x.org|London"), QStringLiteral("ANN@x.org|london"), QStringLiteral("|Paris"),
          QStringLiteral("|Rome"), QStringLiteral("not-an-address|"), QStringLiteral("pat@x.org|O'Brien"),
          QStringLiteral("Stop@x.org|Kyiv"), QStringLiteral("ann@x.org|Oslo"), QStringLiteral("bob@x.org|")}},
        // An empty address counts as blocked, not as invalid, and blocked rows stay.
        {"invalid addresses", {{}, true, false}, 0, 1, 0,
         {QStringLiteral("ann@x.org|London"), QStringLiteral("ANN@x.org|london"), QStringLiteral("|Paris"),
          QStringLiteral("|Paris"), QStringLiteral("|Rome"), QStringLiteral("bob@x.org|London"),
          QStringLiteral("pat@x.org|O'Brien"), QStringLiteral("Stop@x.org|Kyiv"), QStringLiteral("ann@x.org|Oslo"),
          QStringLiteral("bob@x.org|")}},
        {"negative entries whatever their case", {{}, false, true}, 0, 0, 4,
         {QStringLiteral("|Paris"), QStringLiteral("|Paris"), QStringLiteral("|Rome"), QStringLiteral("bob@x.org|London"),
          QStringLiteral("not-an-address|"), QStringLiteral("pat@x.org|O'Brien"), QStringLiteral("bob@x.org|")}},
        {"all passes in order", {{QStringLiteral("EmailAddress"), QStringLiteral("City")}, true, true}, 5, 1, 2,
         {QStringLiteral("|Paris"), QStringLiteral("|Rome"), QStringLiteral("pat@x.org|O'Brien")}},
    };
    // The entries differ in case from the rows, so the negative case's 4 deletions (three ann rows
    // and Stop) show that matching ignores case; they are added once and serve every case.
    ASSERT_TRUE(AddToNegativeList(QStringLiteral("ann@X.org"), QStringLiteral("News")));
    ASSERT_TRUE(AddToNegativeList(QStringLiteral("stop@x.org"), QStringLiteral("News")));
    for (const Case &c : cases) {
        // Each case refills the table because the previous case's passes deleted rows.
        fill(rows);
        const CleanupCounts counts = CleanUpList(target(), c.options);
        // An empty error string marks a run without error.
        EXPECT_TRUE(counts.error.isEmpty()) << c.name << ": " << qPrintable(counts.error);
        EXPECT_EQ(counts.duplicates, c.duplicates) << c.name;
        EXPECT_EQ(counts.invalid, c.invalid) << c.name;
        EXPECT_EQ(counts.negative, c.negative) << c.name;
        // Joining with '/' compares the whole row order and prints it in one message.
        EXPECT_EQ(rowsLeft().join(u'/').toStdString(), c.left.join(u'/').toStdString()) << c.name;
    }
}

TEST_F(ListCleanupTest, ACancelStopsThePassAndTheRest)
{
    // One duplicate pair, one malformed address and one negative entry, so each pass would have
    // something to delete.
    fill({{"a@x.org", nullptr}, {"a@x.org", nullptr}, {"bad", nullptr}, {"stop@x.org", nullptr}});
    ASSERT_TRUE(AddToNegativeList(QStringLiteral("stop@x.org"), QStringLiteral("News")));
    QStringList texts;
    // The callback gets a progress text and two numbers, and returning false cancels; here it
    // cancels on the first invalid-address report.
    const CleanupCounts counts = CleanUpList(target(), {{QStringLiteral("EmailAddress")}, true, true},
                                             [&texts](const QString &text, qint64, qint64) {
                                                 texts << text;
                                                 return !text.startsWith(QStringLiteral("Removing invalid"));
                                             });
    EXPECT_TRUE(counts.cancelled);
    // The duplicate pass reports once, at 4 of 4, and the invalid pass counts 3 records because
    // the duplicate is already gone; no negative-pass text follows the cancel.
    EXPECT_EQ(texts.join(u'/').toStdString(), "Removing duplicate values in 'EmailAddress' 4 of 4/"
                                              "Removing invalid addresses. Processing record 3 of 3");
    // The cancelled run still counts what it deleted, including the invalid row reported in the
    // message that cancelled.
    EXPECT_EQ(CleanupSummary(counts).toStdString(),
              "Orbelle has deleted 1 duplicate records and 1 invalid records and 0 negative entries.");
    EXPECT_EQ(rowsLeft().join(u'/').toStdString(), "a@x.org|/stop@x.org|");
}

TEST_F(ListCleanupTest, AFieldTheListLacksIsAnError)
{
    // The row count taken before is compared with the count after.
    const qint64 before = raw(QStringLiteral("SELECT COUNT(*) FROM [Address List]")).toLongLong();
    // Mobile is not a field of the list; the invalid pass is requested as well, yet no row may be
    // deleted.
    const CleanupCounts counts = CleanUpList(target(), {{QStringLiteral("Mobile")}, true, false});
    EXPECT_EQ(counts.error, QStringLiteral("The address list has no field named \"Mobile\"."));
    EXPECT_EQ(raw(QStringLiteral("SELECT COUNT(*) FROM [Address List]")).toLongLong(), before);
}

} // namespace
