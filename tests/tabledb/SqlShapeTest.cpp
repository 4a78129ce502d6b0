/*
 * Checks the SQL layer directly, without opening a database. TokenizeSql must split a statement
 * into typed tokens that rebuild the exact text and carry their parenthesis depth.
 * IsSelectStatement must decide from the first word alone. TranslateClassicSql must rewrite a
 * single-table SELECT for each target engine into separate condition, ORDER BY and limit parts. It
 * must also flag statements those parts cannot describe.
 */
#include "tabledb/SqlDialect.h"
#include "tabledb/SqlLexer.h"

#include "TableDbTestSupport.h"

namespace {

TEST(SqlLexer, EachTokenKeepsItsKindAndTheTokensGiveTheTextBack)
{
    // Mixes each token form: bracket and backtick names, a doubled quote inside a string, a
    // double-quoted string, a two-character operator, a #m/d/yyyy# date and an exponent number.
    const QString sql = QStringLiteral("SELECT [a b],`c`, 'it''s' & \"x\" FROM t WHERE d => #3/7/2005# AND (e <> 1.5e3)");
    const DbResult<QList<SqlToken>> tokens = TokenizeSql(sql);
    ASSERT_TRUE(tokens.ok());
    QString joined;
    QStringList seen;
    for (const SqlToken &token : tokens.value) {
        // Space tokens are kept, so joining every token's text must rebuild the source exactly.
        joined += token.text;
        if (token.kind == SqlToken::Space)
            continue;
        // Indexed by the numeric value of token.kind, so this order must follow the SqlToken kind
        // order.
        static const char *const kinds[] = {"space", "word", "name", "string", "number", "date", "punct"};
        seen << QString::fromLatin1(kinds[token.kind]) + QLatin1Char(':')
                + (token.value.isEmpty() ? token.text : token.value) + QLatin1Char(':') + QString::number(token.depth);
    }
    EXPECT_EQ(joined, sql);
    // Depth counts open parentheses. Tokens inside are at depth 1, while the parentheses
    // themselves are at depth 0. Dates are shown by their normalized value.
    EXPECT_EQ(seen, (QStringList{"word:SELECT:0", "name:a b:0", "punct:,:0", "name:c:0", "punct:,:0", "string:it's:0",
                                 "punct:&:0", "string:x:0", "word:FROM:0", "word:t:0", "word:WHERE:0", "word:d:0",
                                 "punct:=>:0", "date:2005-03-07 00:00:00:0", "word:AND:0", "punct:(:0", "word:e:1",
                                 "punct:<>:1", "number:1.5e3:1", "punct:):0"}));

    // Unclosed names, strings and dates, an impossible date and parentheses unbalanced either way
    // all fail with SyntaxInExpression.
    for (const char *broken : {"SELECT [open", "SELECT 'open", "SELECT #1/2/2005", "SELECT #soon#", "SELECT (1", "SELECT 1)"}) {
        const DbResult<QList<SqlToken>> failed = TokenizeSql(QString::fromUtf8(broken));
        EXPECT_EQ(ErrorNumber(failed.error), DbError::SyntaxInExpression) << broken;
    }
}

TEST(SqlLexer, OnlyAStatementWhoseFirstWordIsSelectIsOne)
{
    struct Case { const char *source; bool statement; };
    // Leading spaces and parentheses are skipped and case is ignored, but SELECT must be a whole
    // bare word. It cannot be a prefix, part of an identifier, or inside a bracket name or a
    // string.
    const Case cases[] = {
        {"SELECT * FROM T", true}, {"  ((select\n* FROM T))", true}, {"Select", true},
        {"[Select list]", false}, {"Selections", false}, {"'SELECT'", false}, {"Address List", false},
        {"", false}, {"(", false}, {"SELECT_x", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsSelectStatement(QString::fromUtf8(c.source)), c.statement) << c.source;
}

// The clauses after FROM come from the tokens: words inside a literal or a subquery
// never start one, so an engine adding its own ORDER BY or LIMIT puts it in the right place.
TEST(SqlShape, TheClausesOfASingleTableSelectAreTold)
{
    TableDef table{QStringLiteral("T"), {MakeField(QStringLiteral("City"), FieldType::Text), MakeField(QStringLiteral("Age"), FieldType::Long)}, {}};
    // Resolves table names case-insensitively, so unbracketed lower-case names still find the
    // field types. Unknown names give null.
    const TableLookup lookup = [&table](const QString &name) {
        return name.compare(table.name, Qt::CaseInsensitive) == 0 ? &table : nullptr;
    };
    struct Case {
        const char *classic;
        SqlTarget target;
        const char *condition, *orderBy, *limit;
        bool otherClauses;
    };
    // Text fields get case-insensitive comparison per engine: lower() on PostgreSQL and COLLATE
    // NOCASE on SQLite, but not on the Long field Age. LIKE's "*" becomes "%" for MySQL. TOP n
    // becomes the limit. ORDER BY and LIMIT inside a string or subquery stay in the condition.
    const Case cases[] = {
        {"SELECT * FROM [T] WHERE [City] = 'please order by phone'", SqlTarget::PostgreSql,
         "lower(\"City\") = lower('please order by phone')", "", "", false},
        {"SELECT * FROM [T] WHERE [City] LIKE '*order by*'", SqlTarget::MySql, "`City` LIKE '%order by%' ESCAPE '!'", "", "",
         false},
        {"SELECT * FROM [T] WHERE [City] = 'a limit 3 offset 2'", SqlTarget::Sqlite,
         "\"City\" COLLATE NOCASE = 'a limit 3 offset 2'", "", "", false},
        {"SELECT TOP 5 * FROM [T] WHERE [Age] > 3 ORDER BY [Age] DESC", SqlTarget::Sqlite, "\"Age\" > 3",
         "ORDER BY \"Age\" DESC", "5", false},
        {"select * from t where (age = 1 or age = 2) order by city, age limit 7", SqlTarget::Sqlite, "(age = 1 or age = 2)",
         "order by city COLLATE NOCASE, age", "7", false},
        {"SELECT * FROM T WHERE City IN (SELECT City FROM T ORDER BY Age LIMIT 1)", SqlTarget::Sqlite,
         "City COLLATE NOCASE IN (SELECT City FROM T ORDER BY Age LIMIT 1)", "", "", false},
        {"SELECT * FROM [T]", SqlTarget::PostgreSql, "", "", "", false},
        {"SELECT * FROM [T] WHERE", SqlTarget::Sqlite, "", "", "", false},
        // Clauses beyond these three: the parts do not tell the statement whole.
        {"SELECT * FROM [T] LIMIT 5 OFFSET 2", SqlTarget::PostgreSql, "", "", "5", true},
        {"SELECT TOP 2 * FROM [T] LIMIT 3", SqlTarget::MySql, "", "", "2", true},
        {"SELECT * FROM [T] LIMIT 2, 3", SqlTarget::MySql, "", "", "", true},
        {"SELECT * FROM [T] WHERE [Age] > 3 FOR UPDATE", SqlTarget::PostgreSql, "\"Age\" > 3", "", "", true},
        {"SELECT * FROM [T] ORDER BY [Age] WHERE [Age] > 3", SqlTarget::Sqlite, "", "ORDER BY \"Age\"", "", true},
    };
    for (const Case &c : cases) {
        const DbResult<TranslatedSql> translated = TranslateClassicSql(QString::fromUtf8(c.classic), lookup, c.target);
        ASSERT_TRUE(translated.ok()) << c.classic;
        const TranslatedSql &sql = translated.value;
        // Every case here reads from the single table T.
        EXPECT_TRUE(sql.singleTable) << c.classic;
        EXPECT_EQ(sql.condition, QString::fromUtf8(c.condition)) << c.classic;
        EXPECT_EQ(sql.orderBy, QString::fromUtf8(c.orderBy)) << c.classic;
        EXPECT_EQ(sql.limit, QString::fromUtf8(c.limit)) << c.classic;
        EXPECT_EQ(sql.otherClauses, c.otherClauses) << c.classic;
    }
}

} // namespace
