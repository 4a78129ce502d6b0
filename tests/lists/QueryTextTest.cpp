#include "ListTestSupport.h"

#include "lists/QueryText.h"
#include "lists/SelectText.h"

namespace {

TEST(QueryListTest, ExtractAndSerializeKeepThePairsInOrder)
{
    KSTDataSource list;
    const QString stored = QStringLiteral("London\u00b3") + Conditions(QStringLiteral("-;City;=;London"))
        + QStringLiteral("\u00b3Young\u00b3") + Conditions(QStringLiteral("-;Age;<;30")) + QStringLiteral("\u00b3");
    list.ExtractQueries(stored);
    EXPECT_EQ(list.QueryNames(), (QStringList{QStringLiteral("London"), QStringLiteral("Young")}));
    // Serializing gives back the exact text read, so the pairs keep their order.
    EXPECT_EQ(list.SerializeQueries(), stored);

    // Blanks around names and texts go; reading stops at a name without a text.
    list.ExtractQueries(QStringLiteral("  A \u00b3 t1\u00b2 \u00b3\u00b3 B \u00b3\u00b3"));
    // Reading stops at B, which has no text, and A's text loses its blanks.
    EXPECT_EQ(list.QueryNames(), QStringList{QStringLiteral("A")});
    EXPECT_EQ(list.QueryText(QStringLiteral("A")), QStringLiteral("t1\u00b2"));

    list.ExtractQueries(QString());
    EXPECT_TRUE(list.QueryNames().isEmpty());
    EXPECT_EQ(list.SerializeQueries(), QString());

    // Names are exact; deleting an unknown name changes nothing and says nothing.
    ScriptedPrompts prompts;
    list.ExtractQueries(stored);
    // Names match exactly, so london does not find London.
    EXPECT_FALSE(list.DoesQueryNameExist(QStringLiteral("london")));
    list.DeleteQuery(QStringLiteral("Nobody"));
    EXPECT_EQ(list.SerializeQueries(), stored);
    list.DeleteQuery(QStringLiteral("London"));
    EXPECT_EQ(list.QueryNames(), QStringList{QStringLiteral("Young")});
    // A query with an empty text or an empty name is not added.
    list.AddQuery(QStringLiteral("Empty"), QString());
    list.AddQuery(QString(), QStringLiteral("x\u00b2"));
    EXPECT_EQ(list.QueryNames(), QStringList{QStringLiteral("Young")});
    EXPECT_TRUE(prompts.texts().isEmpty());
}

TEST(QueryListTest, FreeNamesCountFromOne)
{
    EXPECT_EQ(FreeQueryName({}), QStringLiteral("NewQuery1"));
    // The lowest unused number is taken: with 1 and 3 in use, the name is NewQuery2.
    EXPECT_EQ(FreeQueryName({QStringLiteral("NewQuery1"), QStringLiteral("NewQuery3")}), QStringLiteral("NewQuery2"));
    EXPECT_FALSE(IsValidQueryName(QStringLiteral("a\u00b3b")));
    EXPECT_FALSE(IsValidQueryName(QStringLiteral("  ")));
}

TEST(QueryEditorTextTest, RowsBecomeConditionTextsAndReadBack)
{
    struct Case {
        QueryEditorRow row;
        const char *stored;      // readable form of the condition text
        const char *shownOp;     // operator the editor shows again
    };
    // The begins with, ends with and contains operators are stored as LIKE with * around the
    // value. A value that already ends in * gets no second one, and reading shows the named
    // operator again. does not contain and other operators are stored as written. The first row's
    // conjunction is stored as "-" and read back as empty.
    const Case cases[] = {
        {{"", "City", "begins with", "Lon"}, "-;City;LIKE;Lon*", "begins with"},
        {{"", "City", "ends with", "don"}, "-;City;LIKE;*don", "ends with"},
        {{"", "City", "contains", "ond"}, "-;City;LIKE;*ond*", "contains"},
        {{"", "City", "begins with", "Lon*"}, "-;City;LIKE;Lon*", "begins with"},
        {{"", "City", "does not contain", "x"}, "-;City;does not contain;x", "does not contain"},
        {{"", "Age", "=>", "18"}, "-;Age;=>;18", "=>"},
        {{"", "City", "LIKE", "L?n"}, "-;City;LIKE;L?n", "LIKE"},
    };
    for (const Case &c : cases) {
        const QString text = ConditionTextFromRows({c.row});
        EXPECT_EQ(text, Conditions(QString::fromUtf8(c.stored))) << c.stored;
        const QList<QueryEditorRow> rows = RowsFromConditionText(text);
        ASSERT_EQ(rows.size(), 1) << c.stored;
        EXPECT_EQ(rows[0].op, QString::fromUtf8(c.shownOp)) << c.stored;
        EXPECT_EQ(rows[0].conjunction, QString()) << c.stored;
    }

    // A row with only a conjunction is left out; later rows keep theirs.
    const QString text = ConditionTextFromRows({{"", "City", "=", "Paris"}, {"OR", "", "", ""}, {"AND", "Age", "<", "30"}});
    EXPECT_EQ(text, Conditions(QStringLiteral("-;City;=;Paris|AND;Age;<;30")));

    // Other writers leave out the last "±" and store the pattern operators by name.
    const QList<QueryEditorRow> read = RowsFromConditionText(
        QStringLiteral("|nonex|\u00b1City\u00b1begins with\u00b1Lon\u00b2 OR \u00b1Age\u00b1= \u00b130\u00b2"));
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0], (QueryEditorRow{"", "City", "begins with", "Lon"}));
    EXPECT_EQ(read[1], (QueryEditorRow{"OR", "Age", "=", "30"}));
}

TEST(DefaultValuesTextTest, EmptyValuesAreWrittenAsTheirSubstitute)
{
    EXPECT_EQ(SerializeDefaultValues({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                                     {QStringLiteral("x"), QString(), QStringLiteral(" y ")}),
              QStringLiteral("x\u00d0\u00d1\u00d0y\u00d0"));
}

} // namespace
