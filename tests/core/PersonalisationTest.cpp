/*
 * Checks the mail merge. It covers filling [Field] placeholders for plain text, HTML and headers,
 * evaluating conditional blocks, finding and renaming condition fields, filling address lists, and
 * making ASCII content ids. renée builds one recipient's values, with names and values as parallel
 * lists plus the address and one named extra. clause and block build condition text from the
 * U+00B1 part separator and the U+00B2 end mark and wrap it in the markers ConditionalMarker
 * gives, so the tests write conditions in the form the merge reads.
 */
#include "core/MimeNames.h"
#include "core/Personalisation.h"

#include <gtest/gtest.h>

namespace {

const QChar kPart(0x00B1);
const QChar kEnd(0x00B2);

// The values mix quotes, a semicolon, a non-Latin-1 euro sign, a CRLF and markup that itself holds
// a placeholder, so each target's escaping shows.
MergeValues renée()
{
    MergeValues v;
    v.address = QStringLiteral("renee@example.org");
    v.names = {QStringLiteral("FirstName"), QStringLiteral("City"), QStringLiteral("Score"), QStringLiteral("Note"),
               QStringLiteral("Nick")};
    // values[i] belongs to names[i], so the tests that replace values[0] are changing FirstName.
    v.values = {QStringLiteral("Ren\u00e9e O'Brien; \u20ac"), QStringLiteral("K\u00f6ln"), QStringLiteral("7"),
                QStringLiteral("Line1\r\nLine2"), QStringLiteral("<a href=\"x\">[City]</a> & co")};
    v.named.insert(QStringLiteral("DateToday"), QStringLiteral("13.12.2026"));
    return v;
}

QString clause(const char *conjunction, const char *field, const char *op, const QString &value)
{
    // A clause is a conjunction, a field, an operator and a value, separated by kPart and closed
    // by kEnd. The tests start each block's first clause with |nonex| in place of a conjunction.
    return QLatin1String(conjunction) + kPart + QLatin1String(field) + kPart + QLatin1String(op) + kPart + value + kEnd;
}

QString block(const QString &condition, const QString &content)
{
    // The opening and closing markers carry different folder paths, and the block is still
    // recognised.
    return ConditionalMarker(QStringLiteral("C:\\Users\\ann\\Orbelle"), true) + QStringLiteral("<!CONDITION:") + condition
        + QStringLiteral("&>") + content + QStringLiteral("<!END OF CONDITION>")
        + ConditionalMarker(QStringLiteral("/home/ann/.local/share/Orbelle"), false);
}

} // namespace

TEST(Personalisation, ValuesAreWrittenForWhereTheyGoAndNeverReadAgain)
{
    const MergeValues v = renée();
    struct Case { QString text; MergeTarget target; QString merged; };
    // Plain text takes values as they are. HTML escapes markup and turns CRLF-separated lines into
    // paragraphs, and a header joins lines with a space. [Email] and named values are filled as
    // well. Placeholder names are case-sensitive, unknown placeholders stay, and the [City] inside
    // a value is never filled.
    const Case cases[] = {
        {QStringLiteral("Dear [FirstName] ([Email]), [DateToday]"), MergeTarget::PlainText,
         QStringLiteral("Dear Ren\u00e9e O'Brien; \u20ac (renee@example.org), 13.12.2026")},
        {QStringLiteral("[Nick]"), MergeTarget::PlainText, QStringLiteral("<a href=\"x\">[City]</a> & co")},
        {QStringLiteral("<b>[Nick]</b>"), MergeTarget::Html,
         QStringLiteral("<b>&lt;a href=&quot;x&quot;&gt;[City]&lt;/a&gt; &amp; co</b>")},
        {QStringLiteral("[Note]"), MergeTarget::Html, QStringLiteral("<p>Line1</p><p>Line2</p>")},
        {QStringLiteral("[Note]"), MergeTarget::PlainText, QStringLiteral("Line1\r\nLine2")},
        {QStringLiteral("Re: [Note]"), MergeTarget::Header, QStringLiteral("Re: Line1 Line2")},
        {QStringLiteral("[firstname] [Unknown] [[FirstName]] [City"), MergeTarget::PlainText,
         QStringLiteral("[firstname] [Unknown] [Ren\u00e9e O'Brien; \u20ac] [City")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PersonaliseText(c.text, v, c.target), c.merged) << c.text.toStdString();

    // Replacing the NUL, tab and DEL in Ann, NUL, tab, Lee, DEL leaves exactly one space, giving
    // "Ann Lee" in a header.
    MergeValues withNul = v;
    withNul.values[0] = QStringLiteral("Ann") + QChar(0) + QStringLiteral("\tLee\x7f");
    EXPECT_EQ(PersonaliseText(QStringLiteral("[FirstName]"), withNul, MergeTarget::Header), QStringLiteral("Ann Lee"));
}

TEST(Personalisation, ConditionsCompareNumbersAsNumbersAndTextsWithoutCase)
{
    struct Case { const char *field; const char *op; const char *value; bool holds; };
    // When both sides are numbers they compare as numbers, so 10 > 9 and 7 = 7.0; otherwise they
    // compare as text without case, which makes "10a" < "9". LIKE treats * as a wildcard and must
    // match the whole value, so *ö fails on Köln. An unknown operator is false, and two empty
    // strings are equal.
    const Case cases[] = {
        {"7", ">", "5", true},      {"10", ">", "9", true},       {"7", "=", "7.0", true},
        {"-3", "<", "2", true},     {"7", "NOT", "7", false},     {"Zürich", "=", "zürich", true},
        {"abc", "<", "abd", true},  {"10a", "<", "9", true},      {"Köln", "CONTAINS", "ÖL", true},
        {"Köln", "BEGINS WITH", "kö", true}, {"Köln", "ENDS WITH", "LN", true},
        {"Köln", "LIKE", "*öl*", true},      {"Köln", "LIKE", "kö*", true}, {"Köln", "LIKE", "*ö", false},
        {"7", "WHATEVER", "7", false},       {"", "=", "", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EvaluateCondition(QString::fromUtf8(c.field), QString::fromUtf8(c.value), QLatin1String(c.op)), c.holds)
            << c.field << ' ' << c.op << ' ' << c.value;
}

TEST(Personalisation, BlocksApplyTheirConditionsLeftToRight)
{
    const MergeValues v = renée();
    struct Case { QString condition; bool shown; };
    // Conjunctions apply strictly left to right, so Wien OR 7 AND Wien works out as (false OR
    // true) AND false, which is false. A clause naming a field the recipient doesn't have is
    // false. The second case also shows that the separators may arrive as &plusmn; and &sup2;
    // references.
    const Case cases[] = {
        {clause("|nonex|", "City", "=", QStringLiteral("K\u00f6ln")), true},
        // References as the program sends them, separators as an HTML editor writes them.
        {QStringLiteral("|nonex|&plusmn;City&plusmn;=&plusmn;K&ouml;ln&sup2;"), true},
        {clause("|nonex|", "Score", ">", QStringLiteral("5")), true},
        {clause("|nonex|", "Email", "ENDS WITH", QStringLiteral("@example.org")), true},
        {clause("|nonex|", "City", "=", QStringLiteral("Wien")) + clause("OR", "Score", "=", QStringLiteral("7")), true},
        {clause("|nonex|", "City", "=", QStringLiteral("Wien")) + clause("AND", "Score", "=", QStringLiteral("7")), false},
        {clause("|nonex|", "City", "=", QStringLiteral("Wien")) + clause("OR", "Score", "=", QStringLiteral("7"))
             + clause("AND", "City", "=", QStringLiteral("Wien")), false},
        {clause("|nonex|", "Missing", "=", QStringLiteral("x")), false},
    };
    for (const Case &c : cases) {
        // The block sits between A and B, so a shown block leaves only its merged content, a
        // hidden one leaves nothing, and the markers go either way.
        const QString text = QStringLiteral("A") + block(c.condition, QStringLiteral("[City]!")) + QStringLiteral("B");
        EXPECT_EQ(PersonaliseText(text, v, MergeTarget::Html), c.shown ? QStringLiteral("AK\u00f6ln!B") : QStringLiteral("AB"))
            << c.condition.toStdString();
    }
    // A block cut short leaves the whole text as it was; a value never opens a block.
    const QString cut = QStringLiteral("x") + ConditionalMarker(QStringLiteral("/d"), true) + QStringLiteral("no condition")
        + ConditionalMarker(QStringLiteral("/d"), false);
    EXPECT_EQ(ProcessConditionalBlocks(cut, v), cut);
    MergeValues sneaky = v;
    sneaky.values[0] = block(clause("|nonex|", "City", "=", QStringLiteral("x")), QStringLiteral("hidden"));
    EXPECT_EQ(PersonaliseText(QStringLiteral("[FirstName]"), sneaky, MergeTarget::PlainText), sneaky.values[0]);
}

TEST(Personalisation, ConditionFieldsAreFoundAndRenamed)
{
    const QString condition = clause("|nonex|", "EmailAddress", "ENDS WITH", QStringLiteral(".org"))
        + clause("AND", "City", "=", QStringLiteral("K\u00f6ln"));
    // Field names come back in clause order. A rename changes only the matching field name and
    // leaves conjunctions, operators, values and separators as written. ConditionTexts lists each
    // block's condition in document order.
    EXPECT_EQ(ConditionFieldNames(condition), (QStringList{QStringLiteral("EmailAddress"), QStringLiteral("City")}));
    const QString renamed = RenameConditionField(condition, QStringLiteral("EmailAddress"), QStringLiteral("Email"));
    EXPECT_EQ(renamed, clause("|nonex|", "Email", "ENDS WITH", QStringLiteral(".org")) + clause("AND", "City", "=", QStringLiteral("K\u00f6ln")));
    EXPECT_EQ(ConditionTexts(block(condition, QStringLiteral("x")) + block(renamed, QStringLiteral("y"))),
              (QStringList{condition, renamed}));
}

TEST(Personalisation, ValuesFillMailboxesButNeverAddOne)
{
    // Here First holds a comma, Whole holds a complete mailbox, and Sneaky holds two addresses in
    // one value.
    MergeValues v;
    v.address = QStringLiteral("bob@x.org");
    v.names = {QStringLiteral("First"), QStringLiteral("Last"), QStringLiteral("Boss"), QStringLiteral("Whole"),
               QStringLiteral("Sneaky")};
    v.values = {QStringLiteral("Smith, Bob"), QStringLiteral("Ren\u00e9e"), QStringLiteral("boss@x.org"),
                QStringLiteral("\"Lee, Ann\" <ann@x.org>"), QStringLiteral("x@y.org, evil@z.org")};
    struct Case { const char *list; const char *mailboxes; };
    // Separators inside a filled value never split the list. Template text with no address of its
    // own joins the next mailbox's display name, so "[Last], [First] <[Email]>" becomes one quoted
    // name. A value that is an address stands as its own mailbox, a value holding two addresses
    // yields nothing, and empty or addressless entries are dropped.
    const Case cases[] = {
        {"Doe, John <sender@example.com>", "\"Doe, John\" <sender@example.com>"},
        {"\"Doe, John\" <j@x.org>; b@y.org", "\"Doe, John\" <j@x.org> | b@y.org"},
        {"a@x.org, b@y.org", "a@x.org | b@y.org"},
        {"[First] <[Email]>", "\"Smith, Bob\" <bob@x.org>"},
        {"[Last], [First] <[Email]>, [Boss]", "\"Ren\u00e9e, Smith, Bob\" <bob@x.org> | boss@x.org"},
        {"[Boss], Pat <pat@x.org>", "boss@x.org | Pat <pat@x.org>"},
        {"[Email], [Boss]", "bob@x.org | boss@x.org"},
        {"[Whole]", "\"Lee, Ann\" <ann@x.org>"},
        {"[Sneaky]", ""},                      // no plain address: left out, never split
        {"[Missing] <[Nobody]>, , ;", ""},
    };
    for (const Case &c : cases) {
        QStringList got;
        for (const AddressTemplate &m : MergeMailboxes(QString::fromUtf8(c.list), v))
            got << FormatMailbox(m.name, m.address);
        EXPECT_EQ(got.join(QStringLiteral(" | ")), QString::fromUtf8(c.mailboxes)) << c.list;
    }
}

TEST(Personalisation, ContentIdsArePlainAsciiAndKeepNamesApart)
{
    // Plain ASCII names stay as they are. A space or a non-ASCII character becomes =XX for each of
    // its UTF-8 bytes, so ä becomes =C3=A4. A literal "=" must change too, or a=20b.gif would
    // equal the encoding of "a b.gif".
    EXPECT_EQ(AsciiContentId(QStringLiteral("logo.gif")), QStringLiteral("logo.gif"));
    EXPECT_EQ(AsciiContentId(QStringLiteral("Bild \u00e4.gif")), QStringLiteral("Bild=20=C3=A4.gif"));
    EXPECT_NE(AsciiContentId(QStringLiteral("a b.gif")), AsciiContentId(QStringLiteral("a_b.gif")));
    EXPECT_NE(AsciiContentId(QStringLiteral("a=20b.gif")), AsciiContentId(QStringLiteral("a b.gif")));
}
