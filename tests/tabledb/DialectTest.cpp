/*
 * Checks the classic SQL dialect in two ways. The fixture queries a People table built in SetUp
 * with classic criteria, order, TOP and aliases. The DialectTranslation tests call
 * TranslateClassicSql and ClassicLikePattern directly. names() runs a query and returns its Name
 * column, so each case compares a comma-separated list of names in result order. The translation
 * tests hand TranslateClassicSql a lookup over one TableDef, and the expected output shows that
 * column types shape the rewrite: text comparisons gain COLLATE NOCASE, and yes/no ones become
 * tests against 0.
 */
#include "tabledb/SqlDialect.h"

#include "TableDbTestSupport.h"

namespace {

// People with the cases the classic dialect treats specially: letter case, non-ASCII
// letters, dates with and without a time, yes stored as 1 and as -1, nulls.
class DialectTest : public TableDbTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Ok(db.Create(path())));
        TableDef people{QStringLiteral("People"), {}, {}};
        people.fields << MakeAutoIncrementField(QStringLiteral("ID"))
                      << MakeField(QStringLiteral("Name"), FieldType::Text, 50)
                      << MakeField(QStringLiteral("City"), FieldType::Text, 50)
                      << MakeField(QStringLiteral("Age"), FieldType::Integer)
                      << MakeField(QStringLiteral("Joined"), FieldType::Date)
                      << MakeField(QStringLiteral("Active"), FieldType::Boolean)
                      << MakeField(QStringLiteral("FollowUpStatus"), FieldType::Text, 10);
        ASSERT_TRUE(Ok(db.CreateTable(people)));
        // age, joined and active are QVariants so that a default one writes null; a null city
        // skips SetValue and leaves City null, as the Is Not Null case relies on.
        struct Row { const char *name, *city; QVariant age; QVariant joined; QVariant active; };
        const Row rows[] = {
            {"Anna", "London", 34, QDateTime(QDate(2005, 3, 7), QTime(0, 0)), true},
            {"bob", "london", 25, QDateTime(QDate(2005, 3, 7), QTime(14, 5, 9)), true},
            {"Carl", "Lonsdale", 41, QDateTime(QDate(2004, 12, 31), QTime(0, 0)), false},
            {"Dora", "Paris", QVariant(), QVariant(), QVariant()},
            {"\u00c9mile", "\u00c9vian", 19, QDateTime(QDate(2006, 1, 1), QTime(0, 0)), false},
            {"Fay", nullptr, 52, QDateTime(QDate(2005, 1, 1), QTime(0, 0)), QVariant()},
        };
        Recordset add;
        ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("People"), add)));
        for (const Row &row : rows) {
            ASSERT_TRUE(Ok(add.AddNew()));
            ASSERT_TRUE(Ok(add.SetValue(QStringLiteral("Name"), QString::fromUtf8(row.name))));
            if (row.city) {
                ASSERT_TRUE(Ok(add.SetValue(QStringLiteral("City"), QString::fromUtf8(row.city))));
            }
            ASSERT_TRUE(Ok(add.SetValue(QStringLiteral("Age"), row.age)));
            ASSERT_TRUE(Ok(add.SetValue(QStringLiteral("Joined"), row.joined)));
            ASSERT_TRUE(Ok(add.SetValue(QStringLiteral("Active"), row.active)));
            ASSERT_TRUE(Ok(add.Update()));
        }
        // bob's yes was written by an older tool.
        ASSERT_TRUE(Ok(db.Execute(QStringLiteral("UPDATE [People] SET [Active] = -1 WHERE [Name] = 'BOB'")).error));
    }

    // A failed open is recorded as a test failure without stopping the test, so one bad query does
    // not end a table of cases.
    QStringList names(const QString &sql)
    {
        Recordset rows;
        const DbStatus status = db.OpenRecordset(sql, rows);
        EXPECT_TRUE(Ok(status)) << qPrintable(sql);
        return ColumnTexts(rows, QStringLiteral("Name"));
    }

    TableDatabase db;
};

TEST_F(DialectTest, CriteriaSelectTheRowsTheClassicEngineSelected)
{
    struct Case { const char *where; const char *expected; };
    // Text equality and LIKE ignore case, including É against é. #3/7/2005# matches Anna but not
    // bob, whose row has a time. => is read as >=, and a quoted date works against a date column.
    // True, -1, 1 and Yes all match both Anna's stored true and bob's -1, while <> True and =
    // False leave out the nulls of Dora and Fay. AND binds before OR, and % is a plain character
    // in LIKE, so '*%*' matches nothing.
    const Case cases[] = {
        {"[City] = 'london'", "Anna,bob"},
        {"[City] = \"LONDON\"", "Anna,bob"},
        {"City <> 'London'", "Carl,Dora,\u00c9mile"},
        {"[City] = '\u00e9VIAN'", "\u00c9mile"},
        {"[City] LIKE 'Lon*'", "Anna,bob,Carl"},
        {"[City] LIKE  'lon?on'", "Anna,bob"},
        {"[Name] LIKE '[a-c]*'", "Anna,bob,Carl"},
        {"[Name] LIKE '[!a-c]*'", "Dora,\u00c9mile,Fay"},
        {"[Name] LIKE '\u00e9*'", "\u00c9mile"},
        {"[Name] NOT LIKE '*a*'", "bob,\u00c9mile"},
        {"[Age] LIKE '#9'", "\u00c9mile"},
        {"[City] LIKE '*%*'", ""},
        {"[Joined] = #3/7/2005#", "Anna"},
        {"[Joined] => #3/7/2005#", "Anna,bob,\u00c9mile"},
        {"[Joined] < #1/1/2005#", "Carl"},
        {"[Joined] > #3/7/2005 2:00:00 PM#", "bob,\u00c9mile"},
        {"[Joined] <= '1/1/2005'", "Carl,Fay"},
        {"[Age] => 34", "Anna,Carl,Fay"},
        {"[Age] >= -1 AND [Age] < 25", "\u00c9mile"},
        {"[Age] IS NULL", "Dora"},
        {"[City] Is Not Null AND [Age] > 40", "Carl"},
        {"[Active] = True", "Anna,bob"},
        {"[Active] = -1", "Anna,bob"},
        {"[Active] = 1", "Anna,bob"},
        {"[Active] = Yes", "Anna,bob"},
        {"[Active] <> True", "Carl,\u00c9mile"},
        {"[Active] = False", "Carl,\u00c9mile"},
        {"-1 = [Active]", "Anna,bob"},
        {"[People].[Age] = 25", "bob"},
        {"[Age] > 30 AND [City] LIKE 'L*' OR [Name] = 'fay'", "Anna,Carl,Fay"},
        {"[City] IN ('PARIS', 'lonsdale')", "Carl,Dora"},
        {"UCase([Name]) = 'BOB'", "bob"},
    };
    for (const Case &c : cases) {
        const QString sql = QStringLiteral("SELECT * FROM [People] WHERE ") + QString::fromUtf8(c.where);
        const QString expected = QString::fromUtf8(c.expected);
        // An empty expected text means no rows, because splitting an empty string would give one
        // empty name.
        EXPECT_EQ(names(sql), expected.isEmpty() ? QStringList() : expected.split(QLatin1Char(',')))
            << c.where;
    }
}

TEST_F(DialectTest, OrderTopAndAliasesWork)
{
    // Order ignores case: "bob" sorts between "Anna" and "Carl".
    EXPECT_EQ(names(QStringLiteral("SELECT * FROM [People] WHERE [ID] <= 3 ORDER BY [Name] DESC")),
              QStringList({QStringLiteral("Carl"), QStringLiteral("bob"), QStringLiteral("Anna")}));
    // Age DESC puts Fay (52) and Carl (41) first; TOP 2 keeps only those, and the trailing
    // semicolon is accepted.
    EXPECT_EQ(names(QStringLiteral("SELECT TOP 2 * FROM [People] ORDER BY [Age] DESC;")),
              QStringList({QStringLiteral("Fay"), QStringLiteral("Carl")}));
    // The alias p and DISTINCTROW are accepted, and the city matches regardless of case.
    EXPECT_EQ(names(QStringLiteral("SELECT DISTINCTROW p.[Name] FROM [People] p WHERE p.[City] = 'paris'")),
              QStringList{QStringLiteral("Dora")});

    Recordset rows;
    // & joins texts, and the column named Label is then found as label.
    ASSERT_TRUE(Ok(db.OpenRecordset(
        QStringLiteral("SELECT [Name] & ' of ' & [City] AS Label FROM [People] WHERE [ID] = 1"), rows)));
    EXPECT_EQ(rows.Value(QStringLiteral("label")).value, QVariant(QStringLiteral("Anna of London")));
}

TEST_F(DialectTest, TextColumnComparedWithANumberIs3464)
{
    struct Case { const char *where; int error; };
    // A quoted number against Age, 'yes' against Active and a non-date text against Joined are
    // mismatches, just like a number against a text column. Text that looks like a number is fine
    // against a text column. An impossible date literal is a syntax error, not a mismatch.
    const Case cases[] = {
        {"[City] = 5", DbError::CriteriaTypeMismatch},
        {"5 = [City]", DbError::CriteriaTypeMismatch},
        {"[City] = True", DbError::CriteriaTypeMismatch},
        {"[Age] = '25'", DbError::CriteriaTypeMismatch},
        {"[Active] = 'yes'", DbError::CriteriaTypeMismatch},
        {"[Joined] < 'soon'", DbError::CriteriaTypeMismatch},
        {"[City] = '5'", 0},
        {"[Age] = 25", 0},
        {"[Joined] < #1/1/2005#", 0},
        {"[Joined] = #13/45/2005#", DbError::SyntaxInExpression},
        // The follow-up engine's selection on a progress column kept as text.
        {"[FollowUpStatus]= 0 AND [Joined]<= #3/7/2005# OR [FollowUpStatus] IS NULL", DbError::CriteriaTypeMismatch},
    };
    for (const Case &c : cases) {
        Recordset rows;
        const DbStatus status = db.OpenRecordset(QStringLiteral("SELECT * FROM [People] WHERE ") + QString::fromUtf8(c.where), rows);
        EXPECT_EQ(ErrorNumber(status), c.error) << c.where;
        // Every mismatch carries this exact description.
        if (c.error == DbError::CriteriaTypeMismatch) {
            EXPECT_EQ(status->description, QStringLiteral("Data type mismatch in criteria expression."));
        }
    }
}

TEST(DialectTranslation, ClassicTextsBecomeSqlite)
{
    TableDef table{QStringLiteral("T"),
                   {MakeField(QStringLiteral("City"), FieldType::Text), MakeField(QStringLiteral("Active"), FieldType::Boolean),
                    MakeField(QStringLiteral("Joined"), FieldType::Date)},
                   {}};
    // The lookup returns the one table for a name matching it regardless of case, and nullptr for
    // any other name.
    const TableLookup lookup = [&table](const QString &name) {
        return name.compare(table.name, Qt::CaseInsensitive) == 0 ? &table : nullptr;
    };
    struct Case { const char *classic; const char *sqlite; };
    // Bracketed names become double-quoted, and date literals become 'yyyy-MM-dd hh:mm:ss'
    // strings. Text equality gains COLLATE NOCASE, and a test of Active against -1 becomes <> 0,
    // so any non-zero yes matches. TOP n becomes LIMIT n, DELETE * loses its star, & becomes ||,
    // and double-quoted strings become single-quoted. UPDATE keeps its -1 and its = 0 unchanged.
    const Case cases[] = {
        {"SELECT * FROM [T] WHERE [City] LIKE  'Lon*'", "SELECT * FROM \"T\" WHERE \"City\" LIKE  'Lon*'"},
        {"SELECT * FROM [T] WHERE [Joined] < #3/7/2005#", "SELECT * FROM \"T\" WHERE \"Joined\" < '2005-03-07 00:00:00'"},
        {"SELECT * FROM [T] WHERE [Joined] => #2005-03-07 14:05#", "SELECT * FROM \"T\" WHERE \"Joined\" >= '2005-03-07 14:05:00'"},
        {"SELECT * FROM [T] WHERE [City] = 'O''Brien'", "SELECT * FROM \"T\" WHERE \"City\" COLLATE NOCASE = 'O''Brien'"},
        {"SELECT * FROM [T] WHERE [Active] = -1", "SELECT * FROM \"T\" WHERE \"Active\" <> 0"},
        {"SELECT * FROM [T] WHERE [Active]=False", "SELECT * FROM \"T\" WHERE \"Active\"=0"},
        {"SELECT * FROM [T] WHERE [City] IS NULL", "SELECT * FROM \"T\" WHERE \"City\" IS NULL"},
        {"SELECT TOP 5 [City] FROM [T]", "SELECT \"City\" FROM \"T\" LIMIT 5"},
        {"DELETE * FROM [T] WHERE [City] = \"x\"", "DELETE FROM \"T\" WHERE \"City\" COLLATE NOCASE = 'x'"},
        {"UPDATE [T] SET [Active] = -1 WHERE [Active] = 0", "UPDATE \"T\" SET \"Active\" = -1 WHERE \"Active\" = 0"},
        {"SELECT [a b] & \"]\" FROM [T]", "SELECT \"a b\" || ']' FROM \"T\""},
    };
    for (const Case &c : cases) {
        const DbResult<TranslatedSql> translated = TranslateClassicSql(QString::fromUtf8(c.classic), lookup);
        ASSERT_TRUE(translated.ok()) << c.classic;
        EXPECT_EQ(translated.value.sql, QString::fromUtf8(c.sqlite)) << c.classic;
    }
    // An unclosed bracket, an unclosed quote, an unclosed parenthesis and two statements are all
    // syntax errors.
    for (const char *broken : {"SELECT * FROM [T WHERE 1", "SELECT 'open", "SELECT * FROM T WHERE (a = 1", "SELECT 1; SELECT 2"}) {
        const DbResult<TranslatedSql> translated = TranslateClassicSql(QString::fromUtf8(broken), lookup);
        EXPECT_EQ(ErrorNumber(translated.error), DbError::SyntaxInExpression) << broken;
    }
}

TEST(DialectTranslation, AnOrderOnOneColumnIsDescribed)
{
    TableDef table{QStringLiteral("T"), {MakeField(QStringLiteral("City"), FieldType::Text), MakeField(QStringLiteral("Age"), FieldType::Long)}, {}};
    const TableLookup lookup = [&table](const QString &name) {
        return name.compare(table.name, Qt::CaseInsensitive) == 0 ? &table : nullptr;
    };
    struct Case { const char *classic, *column; bool descending; const char *condition, *orderBy; };
    // orderColumn is set only for a SELECT * without TOP ordered by one plain column of the table,
    // and it takes the table's spelling: city becomes City. orderBy keeps the text as written,
    // adding COLLATE NOCASE for text columns only. condition is the translated WHERE without its
    // keyword, and an ORDER BY inside a subquery is not taken as the statement's own.
    const Case cases[] = {
        {"SELECT * FROM [T] ORDER BY [City] ", "City", false, "", "ORDER BY \"City\" COLLATE NOCASE"},
        {"SELECT * FROM [T] WHERE [Age] > 3 OR [Age] IS NULL ORDER BY city DESC;", "City", true,
         "\"Age\" > 3 OR \"Age\" IS NULL", "ORDER BY city COLLATE NOCASE DESC"},
        {"SELECT * FROM [T] t ORDER BY t.[Age] ASC", "Age", false, "", "ORDER BY t.\"Age\" ASC"},
        // Anything more than one column of the whole row has no order column; its clauses are told all the same.
        {"SELECT * FROM [T] ORDER BY [City], [Age]", "", false, "", "ORDER BY \"City\" COLLATE NOCASE, \"Age\""},
        {"SELECT * FROM [T] ORDER BY Len([City])", "", false, "", "ORDER BY LENGTH(\"City\")"},
        {"SELECT TOP 3 * FROM [T] ORDER BY [City]", "", false, "", "ORDER BY \"City\" COLLATE NOCASE"},
        {"SELECT [Age] AS [City] FROM [T] ORDER BY [City]", "", false, "", "ORDER BY \"City\" COLLATE NOCASE"},
        {"SELECT * FROM [T] ORDER BY [Nowhere]", "", false, "", "ORDER BY \"Nowhere\""},
        {"SELECT * FROM [T] WHERE [City] IN (SELECT [City] FROM [T] ORDER BY [Age])", "", false,
         "\"City\" COLLATE NOCASE IN (SELECT \"City\" FROM \"T\" ORDER BY \"Age\")", ""},
    };
    for (const Case &c : cases) {
        const DbResult<TranslatedSql> translated = TranslateClassicSql(QString::fromUtf8(c.classic), lookup);
        ASSERT_TRUE(translated.ok()) << c.classic;
        EXPECT_EQ(translated.value.orderColumn, QString::fromUtf8(c.column)) << c.classic;
        EXPECT_EQ(translated.value.orderDescending, c.descending) << c.classic;
        EXPECT_EQ(translated.value.condition, QString::fromUtf8(c.condition)) << c.classic;
        EXPECT_EQ(translated.value.orderBy, QString::fromUtf8(c.orderBy)) << c.classic;
    }
}

// A list's address index leaves out the rows without an address. A record set ordered by
// the address reads its keys from that index and the rows without one apart; the order
// must be the one a sort of the whole table gives.
TEST_F(DialectTest, AnOrderServedByAnIndexOfValuesMatchesASortOfTheWholeTable)
{
    // Builds two tables with the same rows that differ only in the index on EmailAddress.
    for (const bool indexed : {true, false}) {
        TableDef list{indexed ? QStringLiteral("Indexed") : QStringLiteral("Sorted"), {}, {}};
        list.fields << MakeAutoIncrementField(QStringLiteral("ID")) << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 80)
                    << MakeField(QStringLiteral("Age"), FieldType::Long);
        // Lets an empty address be stored apart from a null one.
        list.fields[1].allowZeroLength = true;
        if (indexed)
            list.indexes << IndexDef{QStringLiteral("EmailAddress"), {QStringLiteral("EmailAddress")}, false, false, false, true};
        ASSERT_TRUE(Ok(db.CreateTable(list)));
        // The rows include nulls, an empty text, case variants of one address, a duplicate and a
        // non-ASCII address; ages run from 1 to 10 in this order.
        const char *addresses[] = {"b@x.org", nullptr, "A@x.org", "", "a@x.org", "c@x.org", nullptr, "B@X.ORG", "\u00e9@x.org", "a@x.org"};
        Recordset add;
        ASSERT_TRUE(Ok(db.OpenRecordset(list.name, add)));
        int age = 0;
        for (const char *address : addresses) {
            ASSERT_TRUE(Ok(add.AddNew()));
            if (address) {
                ASSERT_TRUE(Ok(add.SetValue(QStringLiteral("EmailAddress"), QString::fromUtf8(address))));
            }
            ASSERT_TRUE(Ok(add.SetValue(QStringLiteral("Age"), ++age)));
            ASSERT_TRUE(Ok(add.Update()));
        }
    }
    // Ascending and descending orders, one with a filter that drops row 2 (a null address), and
    // one with an alias whose filter drops rows 8 to 10.
    const QStringList orders = {
        QStringLiteral("SELECT * FROM [%1] ORDER BY [EmailAddress]"),
        QStringLiteral("SELECT * FROM [%1] ORDER BY [EmailAddress] DESC"),
        QStringLiteral("SELECT * FROM [%1] WHERE [Age] > 2 OR [Age] = 1 ORDER BY [EmailAddress]"),
        QStringLiteral("SELECT * FROM [%1] l WHERE l.[Age] < 8 ORDER BY l.[EmailAddress] DESC"),
    };
    for (const QString &order : orders) {
        Recordset indexed, sorted;
        ASSERT_TRUE(Ok(db.OpenRecordset(order.arg(QStringLiteral("Indexed")), indexed)));
        ASSERT_TRUE(Ok(db.OpenRecordset(order.arg(QStringLiteral("Sorted")), sorted)));
        // Comparing IDs rather than addresses also checks that addresses equal apart from case
        // come in the same order in both tables.
        const QStringList ids = ColumnTexts(indexed, QStringLiteral("ID"));
        EXPECT_EQ(ids, ColumnTexts(sorted, QStringLiteral("ID"))) << qPrintable(order);
        EXPECT_FALSE(ids.isEmpty());
    }
}

TEST(DialectTranslation, LikePatternsUseTheClassicWildcards)
{
    struct Case { const char *pattern, *text; bool matches; };
    // * matches any run, ? exactly one character and # one digit; [a-c] is a class, [!a-c] its
    // negation, and [*] a literal star. % and _ are plain characters, letters match regardless of
    // case, and [] matches nothing, so a[]b matches ab.
    const Case cases[] = {
        {"Lon*", "london", true}, {"Lon*", "Bolon", false}, {"*don", "LONDON", true},
        {"l?ndon", "London", true}, {"l?ndon", "Lndon", false}, {"#9", "19", true}, {"#9", "a9", false},
        {"[a-c]*", "Bob", true}, {"[!a-c]*", "Bob", false}, {"[!a-c]*", "dora", true},
        {"a[*]b", "a*b", true}, {"a[*]b", "axb", false}, {"100%", "100%", true}, {"100%", "1000", false},
        {"a_b", "a_b", true}, {"a_b", "axb", false}, {"*a*b*", "xxaxxbxx", true}, {"*a*b", "ab b", true},
        {"\u00e9*", "\u00c9mile", true}, {"", "", true}, {"*", "", true}, {"?", "", false}, {"a[]b", "ab", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ClassicLikePattern(QString::fromUtf8(c.pattern)).matches(QString::fromUtf8(c.text)), c.matches)
            << c.pattern << " / " << c.text;
}

} // namespace
