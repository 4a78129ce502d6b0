#include "core/HtmlEncoding.h"
#include "core/Windows1252.h"
#include "MessageMerge.h"
#include "MimeCheck.h"

#include <gtest/gtest.h>

namespace {

MergeRecord ann()
{
    MergeRecord r;
    r.address = QStringLiteral("ann@example.org");
    r.names = {QStringLiteral("FirstName"), QStringLiteral("City"), QStringLiteral("Age"), QStringLiteral("Boss")};
    r.values = {QStringLiteral("Ann"), QStringLiteral("Boston"), QStringLiteral("10"), QStringLiteral("boss@example.org")};
    r.trackingId = QStringLiteral("7-1");
    r.today = QDate(2024, 3, 5);
    return r;
}

TEST(CharacterReferences, TheFormsTheProgramWritesTurnBackIntoCharacters)
{
    struct Case { const char *in; const char *out; };
    const Case cases[] = {
        {"Caf&eacute; &amp; Co &#x96; 5 &#x80;", "Caf\u00e9 &amp; Co \u2013 5 \u20ac"},
        {"&AElig;&szlig;&yuml;&nbsp;", "\u00c6\u00df\u00ff\u00a0"},
        {"&#8364; &#x20AC; &#x9F;", "\u20ac \u20ac \u0178"},
        {"a & b; &unknown; &#xZZ; &#0; &", "a & b; &unknown; &#xZZ; &#0; &"},
        {"&lt;b&gt;", "&lt;b&gt;"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DecodeCharacterReferences(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // Whatever the program's encoder writes comes back as the character it started from.
    QString everyCharacter;
    for (char16_t c = 0xA0; c <= 0xFF; ++c)
        everyCharacter.append(QChar(c));
    for (const char16_t c : {u'\u20ac', u'\u2013', u'\u2014', u'\u201e', u'\u2122', u'\u0192', u'\u02dc'})
        everyCharacter.append(QChar(c));
    EXPECT_EQ(DecodeCharacterReferences(ConvertASCIIToHTMLEncoding(everyCharacter)), everyCharacter);
    EXPECT_EQ(DecodeCharacterReferences(QStringLiteral("&iexcl;&shy;&oslash;")), QStringLiteral("\u00a1\u00ad\u00f8"));
    EXPECT_EQ(NormalizeHtmlReferences(QStringLiteral("5 &#x80; &#x96; &eacute; &#x41;")),
              QStringLiteral("5 &#8364; &#8211; &eacute; &#x41;"));
}

TEST(Placeholders, FieldsEmailDateAndTrackingAreFilledOnce)
{
    const MergeRecord r = ann();
    struct Case { const char *in; QString out; };
    const Case cases[] = {
        {"Dear [FirstName] ([Email])", QStringLiteral("Dear Ann (ann@example.org)")},
        {"[firstname] stays", QStringLiteral("[firstname] stays")},
        {"[Unknown] and [ListEmailAddress] stay", QStringLiteral("[Unknown] and [ListEmailAddress] stay")},
        {"id=[LTRACKINGID]", QStringLiteral("id=7-1")},
        {"[[FirstName]]", QStringLiteral("[Ann]")},
        {"unclosed [FirstName", QStringLiteral("unclosed [FirstName")},
        {"[DateToday]", QLocale::system().toString(QDate(2024, 3, 5), QLocale::ShortFormat)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MergePlaceholders(QString::fromLatin1(c.in), r), c.out) << c.in;

    // A value is never scanned for placeholders again.
    MergeRecord tricky = r;
    tricky.values[0] = QStringLiteral("[City]");
    EXPECT_EQ(MergePlaceholders(QStringLiteral("[FirstName]/[City]"), tricky), QStringLiteral("[City]/Boston"));
}

QString clause(const char *conj, const char *field, const char *op, const char *value)
{
    return QString::fromLatin1(conj) + QChar(0xB1) + QString::fromLatin1(field) + QChar(0xB1) + QString::fromLatin1(op)
        + QChar(0xB1) + QString::fromLatin1(value) + QChar(0xB2);
}

TEST(Conditions, ClausesAreReadLeftToRightWithoutPrecedence)
{
    const MergeRecord r = ann();
    struct Case { QString condition; bool applies; };
    const Case cases[] = {
        {clause("|nonex|", "City", "=", "boston"), true},
        {clause("|nonex|", "City", "=", "paris"), false},
        {clause("|nonex|", "City", "=", "paris") + clause("AND", "FirstName", "=", "ann"), false},
        {clause("|nonex|", "City", "=", "paris") + clause("OR", "FirstName", "=", "ann"), true},
        {clause("|nonex|", "Age", "<", "9"), true},   // text comparison: "10" < "9"
        {clause("|nonex|", "City", "CONTAINS", "ost"), true},
        {clause("|nonex|", "City", "BEGINS WITH", "bos"), true},
        {clause("|nonex|", "City", "ENDS WITH", "ton"), true},
        {clause("|nonex|", "City", "NOT", "boston"), false},
        {clause("|nonex|", "City", "LIKE", "*ost*"), true},
        {clause("|nonex|", "City", "LIKE", "bos*"), true},
        {clause("|nonex|", "City", "contains", "ost"), false},   // operators are exact
        {clause("|nonex|", "Missing", "=", "x"), false},
        {clause("|nonex|", "Email", "ENDS WITH", "example.org"), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DoesConditionApply(c.condition, r), c.applies) << c.condition.toStdString();
    // In the message the separators arrive as references.
    EXPECT_TRUE(DoesConditionApply(QStringLiteral("|nonex|&plusmn;City&plusmn;=&plusmn;boston&sup2;"), r));
}

QString block(const QString &condition, const QString &content)
{
    const QString folder = QStringLiteral("C:\\Program Files\\Orbelle");
    return QStringLiteral("<P><img hspace=0 src=\"") + folder + QStringLiteral("\\EStationary\\images\\beginconditional.gif\" "
           "align=baseline border=0></P>dropped<!CONDITION:") + condition + QStringLiteral("&>") + content
        + QStringLiteral("<!END OF CONDITION>dropped too<p><IMG hspace=0 src=\"") + folder
        + QStringLiteral("\\EStationary\\images\\endconditional.gif\" align=baseline border=0></p>");
}

TEST(ConditionalBlocks, KeptDroppedOrLeftAlone)
{
    const MergeRecord r = ann();
    const QString yes = clause("|nonex|", "City", "=", "boston");
    const QString no = clause("|nonex|", "City", "=", "paris");
    EXPECT_EQ(ProcessConditionalBlocks(QStringLiteral("a") + block(yes, QStringLiteral("B")) + QStringLiteral("c")
                                           + block(no, QStringLiteral("D")) + QStringLiteral("e"), r),
              QStringLiteral("aBce"));
    // An unclosed condition leaves the whole text as it was.
    QString broken = QStringLiteral("x") + block(yes, QStringLiteral("B"));
    broken.replace(QStringLiteral("&>"), QStringLiteral("--"));
    const QString before = block(no, QStringLiteral("D")) + broken;
    EXPECT_EQ(ProcessConditionalBlocks(before, r), before);
}

TEST(MergedMessage, IsStandardMimeWithEverythingMerged)
{
    const QString html = QStringLiteral("<html><body><p>Hello [FirstName] &#x96; 5 &#x80;</p>")
        + block(clause("|nonex|", "City", "=", "boston"), QStringLiteral("<p>Boston news</p>"))
        + block(clause("|nonex|", "City", "=", "paris"), QStringLiteral("<p>Paris news</p>"))
        + QStringLiteral("<p>") + QString(120, QLatin1Char('x')) + QStringLiteral("</p></body></html>");
    const QByteArray wire = ClientMessage(QStringLiteral("[FirstName] <[Email]>"), QStringLiteral("[Boss], audit@example.org"),
                                          QStringLiteral("Caf&eacute; news for [FirstName] &#x96; [City]"),
                                          QStringLiteral("Hi [FirstName],\nprice 5 &#x80; \u00f8\r\n.leading dot"), html,
                                          QByteArray("%PDF-1.4 fake", 13));
    QString error;
    const auto tpl = MessageTemplate::parse(DecodeWindows1252(wire), &error);
    ASSERT_TRUE(tpl) << error.toStdString();
    const MergedMessage merged = tpl->merge(ann(), QStringLiteral("1.1.x@test"));
    ASSERT_TRUE(merged.error.isEmpty());
    EXPECT_EQ(merged.envelopeTo, (QStringList{QStringLiteral("ann@example.org"), QStringLiteral("boss@example.org"),
                                              QStringLiteral("audit@example.org")}));
    for (const QByteArray &line : merged.text.split('\n'))
        EXPECT_LE(line.size(), 999);
    EXPECT_FALSE(merged.text.contains("\nBcc:"));
    EXPECT_FALSE(merged.text.contains("boss@"));

    const ParsedMail mail = ParseWithGMime(merged.text);
    ASSERT_TRUE(mail.ok);
    EXPECT_EQ(mail.subject, QStringLiteral("Caf\u00e9 news for Ann \u2013 Boston"));
    EXPECT_EQ(mail.to, QStringLiteral("Ann <ann@example.org>"));
    EXPECT_EQ(mail.from, QStringLiteral("Caf\u00e9 Shop <shop@example.org>"));
    EXPECT_TRUE(mail.headerNames.contains(QStringLiteral("Date")));
    EXPECT_TRUE(mail.headerNames.contains(QStringLiteral("Message-ID")));
    EXPECT_FALSE(mail.headerNames.contains(QStringLiteral("Bcc")));
    EXPECT_EQ(mail.plainText.trimmed(), QStringLiteral("Hi Ann,\r\nprice 5 \u20ac \u00f8\r\n.leading dot"));
    EXPECT_TRUE(mail.htmlText.contains(QStringLiteral("Hello Ann &#8211; 5 &#8364;")));
    EXPECT_TRUE(mail.htmlText.contains(QStringLiteral("Boston news")));
    EXPECT_FALSE(mail.htmlText.contains(QStringLiteral("Paris news")));
    EXPECT_FALSE(mail.htmlText.contains(QStringLiteral("beginconditional")));
    EXPECT_EQ(mail.attachmentNames, QStringList{QStringLiteral("a.pdf")});
    EXPECT_EQ(mail.firstAttachment, QByteArray("%PDF-1.4 fake"));
    EXPECT_TRUE(merged.text.contains("application/octet-stream"));
}

TEST(MergedMessage, ValuesCannotAddHeadersOrBreakTheAddress)
{
    const QByteArray wire = ClientMessage(QStringLiteral("[FirstName] <[Email]>"), QString(),
                                          QStringLiteral("Hi [FirstName]"), QStringLiteral("Body"), QString());
    const auto tpl = MessageTemplate::parse(DecodeWindows1252(wire), nullptr);
    ASSERT_TRUE(tpl);
    MergeRecord r = ann();
    r.values[0] = QStringLiteral("Eve\r\nBcc: victim@example.org");
    const MergedMessage merged = tpl->merge(r, QStringLiteral("m@test"));
    EXPECT_FALSE(merged.text.contains("\r\nBcc:"));
    EXPECT_EQ(merged.envelopeTo, QStringList{QStringLiteral("ann@example.org")});

    for (const char *bad : {"", "no-at-sign", "a@b@c.org", "ann@example.org\r\nRCPT TO:<x@y.org>", "a b@c.org"}) {
        r.address = QString::fromLatin1(bad);
        const MergedMessage refused = tpl->merge(r, QStringLiteral("m@test"));
        EXPECT_TRUE(refused.error.startsWith(QStringLiteral("553"))) << bad;
        EXPECT_TRUE(refused.text.isEmpty()) << bad;
    }
}

TEST(MessageTemplate, TextsThatAreNoMessageAreRefused)
{
    QString error;
    EXPECT_FALSE(MessageTemplate::parse(QString(), &error));
    EXPECT_FALSE(MessageTemplate::parse(QStringLiteral("Subject: x\r\nContent-Type: multipart/mixed\r\n\r\nbody"), &error));
    EXPECT_FALSE(MessageTemplate::parse(QStringLiteral("Subject: x\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\nno parts"), &error));
    const auto plain = MessageTemplate::parse(QStringLiteral("Subject: x\r\n\r\nJust text [Email]"), &error);
    ASSERT_TRUE(plain);
    const ParsedMail mail = ParseWithGMime(plain->merge(ann(), QStringLiteral("p@test")).text);
    EXPECT_EQ(mail.plainText.trimmed(), QStringLiteral("Just text ann@example.org"));
}

} // namespace
