/*
 * Checks the text-building helpers of the list code against exact expected strings.
 * BuildFilteredSelect turns condition groups plus a table name or statement into one SELECT,
 * handing back any trailing ORDER BY separately. IsSelectText tells a statement from a table name,
 * and TableNameFromSql pulls the table out of a statement. OrderByClause turns a sort text into a
 * bracketed clause. Every case checks names against the one shared column list from columns(), and
 * each column's type decides how a value is written into the SQL.
 */
#include "ListTestSupport.h"

#include "lists/SelectText.h"

namespace {

// Built once on first call. Each type gives a different literal form in the expected SQL: quoted
// text, bare numbers, #dates# and True. "Odd]Name" holds a closing bracket, so it cannot be
// written as [..] and comes out in backticks.
const QList<FieldDef> &columns()
{
    static const QList<FieldDef> fields = {
        MakeField(QStringLiteral("EmailAddress"), FieldType::Text), MakeField(QStringLiteral("City"), FieldType::Text),
        MakeField(QStringLiteral("Age"), FieldType::Integer),      MakeField(QStringLiteral("Joined"), FieldType::Date),
        MakeField(QStringLiteral("Active"), FieldType::Boolean),   MakeField(QStringLiteral("Odd]Name"), FieldType::Text),
        MakeField(QStringLiteral("FollowUpStatus"), FieldType::Single),
    };
    return fields;
}

QString built(const QString &table, const QStringList &groups)
{
    // The column list is passed so that an unknown field name, such as "City] OR 1=1 OR [City", is
    // refused with an error number instead of being written into the statement.
    const DbResult<FilteredSelect> result = BuildFilteredSelect(table, groups, columns());
    // A failure becomes "error N", so each case compares one string whether it is expected to
    // succeed or to be refused.
    if (!result.ok())
        return QStringLiteral("error %1").arg(result.error->number);
    // The order tail is appended after " | " only when it is non-empty. For example, a table text
    // ending in "ORDER BY City DESC" yields "... AND ([Age]= 5) | ORDER BY City DESC".
    return result.value.sql + (result.value.orderTail.isEmpty() ? QString() : QStringLiteral(" | ") + result.value.orderTail);
}

TEST(FilteredSelectTest, ConditionsReadAsTheClassicStatement)
{
    struct Case {
        const char *conditions;
        const char *sql;
    };
    // Each text is one group of "conjunction;field;operator;value" parts, with conditions
    // separated by '|'. The comparison is exact, so the spacing quirks the builder produces are
    // part of what is checked. Examples are the two blanks after LIKE for "begins with", none
    // before OR, and apostrophes doubled inside a text literal.
    const Case cases[] = {
        {"-;City;LIKE;Lon*", "SELECT * FROM [T] WHERE [City] LIKE 'Lon*'"},
        {"-;City;begins with;Lon", "SELECT * FROM [T] WHERE [City] LIKE  'Lon*'"},
        {"-;City;ends with;don", "SELECT * FROM [T] WHERE [City] LIKE  '*don'"},
        {"-;City;contains;ond", "SELECT * FROM [T] WHERE [City] LIKE  '*ond*'"},
        {"-;City;does not contain;x", "SELECT * FROM [T] WHERE [City] NOT LIKE '*x*'"},
        {"-;Age;=;5", "SELECT * FROM [T] WHERE [Age]= 5"},
        {"-;Joined;<;01/01/2005", "SELECT * FROM [T] WHERE [Joined]< #01/01/2005#"},
        {"-;Active;=;True", "SELECT * FROM [T] WHERE [Active]= True"},
        {"-;City;=;NULL", "SELECT * FROM [T] WHERE [City]= NULL"},
        {"-;City;IS;not  null", "SELECT * FROM [T] WHERE [City] IS NOT NULL"},
        {"-;City;=;Paris|OR;Age;=>;18|AND;Active;<>;0",
         "SELECT * FROM [T] WHERE [City]= 'Paris'  OR[Age]=> 18  AND[Active]<> 0"},
        {"-;Odd]Name;=;x", "SELECT * FROM [T] WHERE `Odd]Name`= 'x'"},
        // A condition without field or operator is skipped.
        {"-;City;=;Paris|AND;;;", "SELECT * FROM [T] WHERE [City]= 'Paris'"},
        // The value is one literal, whatever it holds.
        {"-;City;=;' OR 1=1 --", "SELECT * FROM [T] WHERE [City]= ''' OR 1=1 --'"},
        {"-;City;begins with;x' OR 'a'='a", "SELECT * FROM [T] WHERE [City] LIKE  'x'' OR ''a''=''a*'"},
        // Values and names that would change the statement are refused.
        {"-;Age;=;5 OR 1=1", "error 3464"},
        {"-;Joined;<;1/1/2005# OR #1/1/2005", "error 3464"},
        {"-;Active;=;True OR 1=1", "error 3464"},
        {"-;City;IS;NULL OR 1=1", "error 3075"},
        {"-;City;= 'x' OR 1=1 --;y", "error 3075"},
        {"-;City] OR 1=1 OR [City;=;y", "error 3265"},
        {"-;City;=;a|OR 1=1 OR;City;=;b", "error 3075"},
        {"-;City;=;a|-;City;=;b", "error 3075"},
        {"-;;;", "error 3075"},
    };
    // The bare table name "T" comes out bracketed as [T].
    for (const Case &c : cases)
        EXPECT_EQ(built(QStringLiteral("T"), {Conditions(QString::fromUtf8(c.conditions))}), QString::fromUtf8(c.sql))
            << c.conditions;
}

TEST(FilteredSelectTest, GroupsAndTheTableTextsOwnWhereAreJoinedByAnd)
{
    const QString query = Conditions(QStringLiteral("-;City;=;London|OR;City;=;Paris"));
    // The follow-up run's selection: its first conjunction joins nothing inside the group.
    const QString due = Conditions(QStringLiteral(" AND ;FollowUpStatus;= ;0|AND;Joined;<=;3/7/2005|OR;FollowUpStatus;IS;NULL"));
    // Each non-empty group is wrapped in parentheses and the groups are joined by AND. A table
    // text that is already bracketed, such as "[T]", is used unchanged.
    EXPECT_EQ(built(QStringLiteral("[T]"), {query, due}),
              QStringLiteral("SELECT * FROM [T] WHERE ([City]= 'London'  OR[City]= 'Paris') AND "
                             "([FollowUpStatus]= 0  AND[Joined]<= #3/7/2005#  OR[FollowUpStatus] IS NULL)"));

    struct Case {
        const char *table;
        const char *sql;
    };
    // A table text with its own WHERE has that WHERE parenthesised and ANDed. A trailing ORDER BY
    // moves to the tail. GROUP BY or UNION wraps the whole statement as a subquery. A word that
    // merely begins with SELECT is treated as a table name.
    const Case cases[] = {
        {"SELECT * FROM [T] WHERE [Active] = True", "SELECT * FROM [T] WHERE ([Active] = True) AND ([Age]= 5)"},
        {"SELECT * FROM T WHERE Active = True ORDER BY City DESC",
         "SELECT * FROM T WHERE (Active = True) AND ([Age]= 5) | ORDER BY City DESC"},
        {"select * from [T] order by [City]", "select * from [T] WHERE [Age]= 5 | order by [City]"},
        {"SELECT * FROM [T] WHERE [City] = 'a WHERE b' OR [Age] = 1",
         "SELECT * FROM [T] WHERE ([City] = 'a WHERE b' OR [Age] = 1) AND ([Age]= 5)"},
        {"SELECT City, Count(*) AS Age FROM T GROUP BY City",
         "SELECT * FROM (SELECT City, Count(*) AS Age FROM T GROUP BY City) WHERE [Age]= 5"},
        {"SELECTED", "SELECT * FROM [SELECTED] WHERE [Age]= 5"},
        // Clause words inside a literal or a quoted name are part of it.
        {"SELECT * FROM [Where To] WHERE [City] = 'please order by phone' ORDER BY [City]",
         "SELECT * FROM [Where To] WHERE ([City] = 'please order by phone') AND ([Age]= 5) | ORDER BY [City]"},
        {"SELECT * FROM [Order By] WHERE [City] LIKE '*group by*'",
         "SELECT * FROM [Order By] WHERE ([City] LIKE '*group by*') AND ([Age]= 5)"},
        {"SELECT * FROM T WHERE City IN (SELECT City FROM U WHERE Age > 3 ORDER BY Age)",
         "SELECT * FROM T WHERE (City IN (SELECT City FROM U WHERE Age > 3 ORDER BY Age)) AND ([Age]= 5)"},
        {"SELECT * FROM T UNION SELECT * FROM U", "SELECT * FROM (SELECT * FROM T UNION SELECT * FROM U) WHERE [Age]= 5"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(built(QString::fromUtf8(c.table), {Conditions(QStringLiteral("-;Age;=;5"))}), QString::fromUtf8(c.sql))
            << c.table;

    // Two empty groups are refused with the same error number as the all-empty condition "-;;;".
    EXPECT_EQ(built(QStringLiteral("T"), {QString(), QString()}), QStringLiteral("error 3075"));
}

TEST(SelectTextTest, TableNamesAndStatementsAreTold)
{
    // A statement may start after blanks or any number of opening parentheses, and "SELECT*FROM"
    // with no blanks still counts. A bracketed or quoted SELECT is a name.
    for (const char *select : {"SELECT * FROM T", " select Name from T", "(SELECT * FROM T)", "( (\nSELECT*FROM T))"})
        EXPECT_TRUE(IsSelectText(QString::fromUtf8(select))) << select;
    for (const char *table : {"SELECTED", "Selections", "Address List", "My SELECT", "[Select list]", "'SELECT'", ""})
        EXPECT_FALSE(IsSelectText(QString::fromUtf8(table))) << table;

    struct Case {
        const char *text;
        const char *table;
    };
    // The name inside the statement's own FROM brackets comes back without its brackets. Text that
    // is not a statement, even "[Address List]" or "Mail from Bob", comes back unchanged.
    const Case cases[] = {
        {"SELECT * FROM [Address List] WHERE [a] = 1", "Address List"},
        {"SELECT * FROM [Address List]", "Address List"},
        {"SELECT * FROM [Address List] ORDER BY [EmailAddress] DESC", "Address List"},
        {"[Address List]", "[Address List]"},
        {"select * from [Address List] order by [City]", "Address List"},
        // Only the statement's own FROM and clauses count, never words in names or values.
        {"SELECT * FROM [Address List] WHERE City = 'x where y order by z'", "Address List"},
        {"SELECT * FROM [Where To] WHERE [a] = 1", "Where To"},
        {"SELECT * FROM [Order By] ORDER BY [a]", "Order By"},
        {"SELECT 'sent from home' AS Note, * FROM [Address List]", "Address List"},
        {"SELECT (SELECT Max(Age) FROM Other) AS Oldest FROM [Address List] WHERE Age > 1", "Address List"},
        {"SELECT City FROM [Address List] GROUP BY City", "Address List"},
        {"Mail from Bob", "Mail from Bob"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TableNameFromSql(QString::fromUtf8(c.text)), QString::fromUtf8(c.table)) << c.text;
}

TEST(SelectTextTest, OrderByNamesAColumn)
{
    struct Case {
        const char *orderBy;
        const char *clause;
    };
    // An empty sort text gives an empty clause rather than an error. A direction word is kept in
    // upper case. Extra statement text and a column missing from columns() are both refused.
    const Case cases[] = {
        {"", ""},
        {"EmailAddress", " ORDER BY [EmailAddress]"},
        {"City desc", " ORDER BY [City] DESC"},
        {"[Odd]Name] ASC", " ORDER BY `Odd]Name` ASC"},
        {"City; DROP TABLE T", "error"},
        {"Nowhere", "error"},
    };
    for (const Case &c : cases) {
        const DbResult<QString> clause = OrderByClause(QString::fromUtf8(c.orderBy), columns());
        EXPECT_EQ(clause.ok() ? clause.value : QStringLiteral("error"), QString::fromUtf8(c.clause)) << c.orderBy;
    }
}

} // namespace
