/*
 * Tests how a message template, parsed from the bytes a client program writes in code page 1252,
 * merges each recipient record into a 7-bit MIME message. Each test builds client parts or a raw
 * client message, then parses it with MessageTemplate::parse and calls merge with a MergeRecord.
 * It checks the raw merged bytes, and also what GMime reads back from them through ParseWithGMime.
 * The helpers ann and withValue build records whose names and values lists stay parallel. job and
 * mergeFor run the parse-then-merge order that every test needs.
 */
#include "core/HtmlEncoding.h"
#include "core/MimeNames.h"
#include "core/Windows1252.h"
#include "MessageMerge.h"
#include "MimeCheck.h"

#include <QLocale>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Base record shared by the tests. Each value sits at the same index as its field name. The
// tracking id and date are fixed, so the [LTRACKINGID] and [DateToday] expectations are known in
// advance.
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

// Takes the record by value, so the caller's copy, such as ann(), is left unchanged. It overwrites
// the first field with that name, or appends a name and value pair together, so both lists keep
// the same length.
MergeRecord withValue(MergeRecord r, const QString &name, const QString &value)
{
    const qsizetype at = r.names.indexOf(name);
    if (at >= 0) {
        r.values[at] = value;
    } else {
        r.names.append(name);
        r.values.append(value);
    }
    return r;
}

// The job as the service receives it: the program's bytes, read as code page 1252.
std::shared_ptr<const MessageTemplate> job(const ClientParts &parts)
{
    QString error;
    // EXPECT_TRUE is non-fatal, so a parse failure is reported and a null pointer is still
    // returned for the caller to handle.
    const auto tpl = MessageTemplate::parse(DecodeWindows1252(ClientMessage(parts)), &error);
    EXPECT_TRUE(tpl) << error.toStdString();
    return tpl;
}

MergedMessage mergeFor(const ClientParts &parts, const MergeRecord &record)
{
    const auto tpl = job(parts);
    // A failed parse yields a default MergedMessage, so later checks fail on its empty text
    // instead of dereferencing null.
    return tpl ? tpl->merge(record, QStringLiteral("1.1.x@test")) : MergedMessage();
}

QByteArray headerBlock(const QByteArray &message)
{
    // The +2 keeps the CRLF that ends the last header line, so every header line split on '\n'
    // still ends in CR. For example, "A: b\r\n\r\nx" has the blank line at index 4, and the result
    // is "A: b\r\n".
    return message.left(message.indexOf("\r\n\r\n") + 2);
}

// Whatever a recipient's values hold, the message stays 7-bit with CRLF line ends only.
void expectSevenBitCrLf(const QByteArray &text, const std::string &what)
{
    // ASSERT_* inside a void helper returns only from this helper, so a bad byte stops the scan at
    // its first hit while the calling test continues.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        ASSERT_LT(c, 0x80) << what << " at " << i;
        // Control bytes are allowed only as tab, as a CR directly followed by LF, or as an LF
        // directly preceded by CR. A bare CR or LF anywhere fails.
        ASSERT_TRUE(c >= 0x20 || c == '\t' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                    || (c == '\n' && i > 0 && text[i - 1] == '\r'))
            << what << ": byte " << int(c) << " at " << i;
    }
}

QString clause(const char *conj, const char *field, const char *op, const char *value)
{
    // Joins conjunction, field, operator and value with one separator character and ends the
    // clause with another. This is the layout the merge's condition parser reads.
    return QString::fromLatin1(conj) + QChar(0xB1) + QString::fromLatin1(field) + QChar(0xB1) + QString::fromLatin1(op)
        + QChar(0xB1) + QString::fromLatin1(value) + QChar(0xB2);
}

QString block(const QString &condition, const QString &content)
{
    const QString folder = QStringLiteral("C:\\Program Files\\Orbelle");
    // Wraps content in the begin and end marker images and the condition comment. The text between
    // the images and the markers must not survive into the merged HTML.
    return QStringLiteral("<P><img hspace=0 src=\"") + folder + QStringLiteral("\\EStationary\\images\\beginconditional.gif\" "
           "align=baseline border=0></P>dropped<!CONDITION:") + condition + QStringLiteral("&>") + content
        + QStringLiteral("<!END OF CONDITION>dropped too<p><IMG hspace=0 src=\"") + folder
        + QStringLiteral("\\EStationary\\images\\endconditional.gif\" align=baseline border=0></p>");
}

QString longHtml(const QString &content)
{
    // The 120-character run is longer than the 79-byte line limit the tests check, so the HTML
    // part cannot reach the wire with its lines as written.
    return QStringLiteral("<html><body>") + content + QStringLiteral("<p>") + QString(120, QLatin1Char('x'))
        + QStringLiteral("</p></body></html>");
}

TEST(MergedMessage, IsStandardMimeWithEverythingMerged)
{
    // The separators of a condition arrive as references, as the program writes them.
    const QString html = longHtml(QStringLiteral("<p>Hello [FirstName] &#x96; 5 &#x80;</p>")
        + block(ConvertASCIIToHTMLEncoding(clause("|nonex|", "City", "=", "boston")), QStringLiteral("<p>Boston news</p>"))
        + block(ConvertASCIIToHTMLEncoding(clause("|nonex|", "City", "=", "paris")), QStringLiteral("<p>Paris news</p>")));
    // The plain body mixes a bare LF with CRLF and has a line starting with a dot. The expected
    // plain text shows both coming back as written, with CRLF line ends.
    const QByteArray wire = ClientMessage(QStringLiteral("[FirstName] <[Email]>"), QStringLiteral("[Boss], audit@example.org"),
                                          QStringLiteral("Caf&eacute; news for [FirstName] &#x96; [City]"),
                                          QStringLiteral("Hi [FirstName],\nprice 5 &#x80; \u00f8\r\n.leading dot"), html,
                                          QByteArray("%PDF-1.4 fake", 13));
    QString error;
    const auto tpl = MessageTemplate::parse(DecodeWindows1252(wire), &error);
    ASSERT_TRUE(tpl) << error.toStdString();
    // The record's City is "Boston" while the condition value is "boston". The Boston block is
    // still expected to survive, so the condition comparison must ignore case.
    const MergedMessage merged = tpl->merge(ann(), QStringLiteral("1.1.x@test"));
    ASSERT_TRUE(merged.error.isEmpty());
    EXPECT_EQ(merged.envelopeTo, (QStringList{QStringLiteral("ann@example.org"), QStringLiteral("boss@example.org"),
                                              QStringLiteral("audit@example.org")}));
    expectSevenBitCrLf(merged.text, "message");
    for (const QByteArray &line : merged.text.split('\n'))
        EXPECT_LE(line.size(), 79);
    EXPECT_FALSE(merged.text.contains("\nBcc:"));
    EXPECT_FALSE(merged.text.contains("boss@"));

    const ParsedMail mail = ParseWithGMime(merged.text);
    ASSERT_TRUE(mail.ok);
    // References below 0xA0, such as &#x96; and &#x80;, are read through code page 1252, so the
    // expected texts hold the dash and euro signs.
    EXPECT_EQ(mail.subject, QStringLiteral("Caf\u00e9 news for Ann \u2013 Boston"));
    EXPECT_EQ(mail.to, QStringLiteral("Ann <ann@example.org>"));
    EXPECT_EQ(mail.from, QStringLiteral("Caf\u00e9 Shop <shop@example.org>"));
    for (const char *name : {"Date", "Message-ID", "MIME-Version", "X-Priority", "Importance"})
        EXPECT_TRUE(mail.headerNames.contains(QLatin1String(name))) << name;
    EXPECT_FALSE(mail.headerNames.contains(QStringLiteral("Bcc")));
    EXPECT_EQ(mail.plainText.trimmed(), QStringLiteral("Hi Ann,\r\nprice 5 \u20ac \u00f8\r\n.leading dot"));
    EXPECT_TRUE(mail.htmlText.contains(QStringLiteral("Hello Ann \u2013 5 \u20ac"))) << mail.htmlText.toStdString();
    EXPECT_TRUE(mail.htmlText.contains(QStringLiteral("Boston news")));
    EXPECT_FALSE(mail.htmlText.contains(QStringLiteral("Paris news")));
    EXPECT_FALSE(mail.htmlText.contains(QStringLiteral("beginconditional")));
    EXPECT_EQ(mail.attachmentNames, QStringList{QStringLiteral("a.pdf")});
    EXPECT_EQ(mail.firstAttachment, QByteArray("%PDF-1.4 fake"));
    // The client declares the attachment as "application/octet", so this checks that the merged
    // message carries a different type string.
    EXPECT_TRUE(merged.text.contains("application/octet-stream"));
}

TEST(MergedMessage, PlaceholdersTheServiceFillsAndOnesItLeaves)
{
    MergeRecord r = ann();
    struct Case { QString plain; QString merged; };
    // Placeholder names match case-sensitively. [firstname] stays as written, as do names absent
    // from the record.
    const Case cases[] = {
        {QStringLiteral("Dear [FirstName] ([Email])"), QStringLiteral("Dear Ann (ann@example.org)")},
        {QStringLiteral("[firstname] [Unknown] [ListEmailAddress]"), QStringLiteral("[firstname] [Unknown] [ListEmailAddress]")},
        {QStringLiteral("id=[LTRACKINGID]"), QStringLiteral("id=7-1")},
        {QStringLiteral("[DateToday]"), QLocale::system().toString(QDate(2024, 3, 5), QLocale::ShortFormat)},
        // A field whose name the program wrote with a reference.
        {QStringLiteral("[Stra&szlig;e]"), QStringLiteral("Hauptstra\u00dfe 1")},
        // A value is inserted once and never read for placeholders again.
        {QStringLiteral("[Boss]/[City]"), QStringLiteral("[City]/Boston")},
    };
    // Adds a field whose name has a non-ASCII letter and sets Boss to a placeholder-shaped value.
    // This must happen before the loop, because every case merges with this record.
    r = withValue(withValue(r, QStringLiteral("Stra\u00dfe"), QStringLiteral("Hauptstra\u00dfe 1")), QStringLiteral("Boss"),
                  QStringLiteral("[City]"));
    for (const Case &c : cases) {
        // Only the plain part is set; every other part keeps the ClientParts defaults.
        ClientParts parts;
        parts.plain = c.plain;
        const ParsedMail mail = ParseWithGMime(mergeFor(parts, r).text);
        EXPECT_EQ(mail.plainText.trimmed(), c.merged) << c.plain.toStdString();
    }
}

TEST(MergedMessage, EachTemplateMailboxStaysOneMailbox)
{
    struct Case
    {
        const char *what;
        QString from, to, value;
        ParsedMailbox sender, recipient;
    };
    // Each case puts a hostile or unusual display name into FirstName or From. Exactly one From
    // mailbox and one To mailbox must parse back, with the name intact.
    const Case cases[] = {
        {"comma in the sender's name", QStringLiteral("Doe, John <sender@example.com>"), QStringLiteral("[FirstName] <[Email]>"),
         QStringLiteral("Ann"), {QStringLiteral("Doe, John"), QStringLiteral("sender@example.com")},
         {QStringLiteral("Ann"), QStringLiteral("ann@example.org")}},
        {"comma and semicolon in a value", QStringLiteral("Shop <shop@example.org>"), QStringLiteral("[FirstName] <[Email]>"),
         QStringLiteral("Smith, Bob; Sales"), {QStringLiteral("Shop"), QStringLiteral("shop@example.org")},
         {QStringLiteral("Smith, Bob; Sales"), QStringLiteral("ann@example.org")}},
        {"non-ASCII names", QStringLiteral("J&uuml;rgen M&uuml;ller <jm@example.com>"), QStringLiteral("[FirstName] <[Email]>"),
         QStringLiteral("Ren\u00e9e \u201cRen\u201d \u0141\u00f3d\u017a"),
         {QStringLiteral("J\u00fcrgen M\u00fcller"), QStringLiteral("jm@example.com")},
         {QStringLiteral("Ren\u00e9e \u201cRen\u201d \u0141\u00f3d\u017a"), QStringLiteral("ann@example.org")}},
        {"quotes and backslash in a value", QStringLiteral("\"Shop, Inc.\" <shop@example.org>"),
         QStringLiteral("[FirstName] <[Email]>"), QStringLiteral("Ann \"Nan\" \\ Lee"),
         {QStringLiteral("Shop, Inc."), QStringLiteral("shop@example.org")},
         {QStringLiteral("Ann \"Nan\" \\ Lee"), QStringLiteral("ann@example.org")}},
        {"a value that tries to add an address", QStringLiteral("Shop <shop@example.org>"), QStringLiteral("[FirstName] <[Email]>"),
         QStringLiteral("x <evil@example.net>, Eve"), {QStringLiteral("Shop"), QStringLiteral("shop@example.org")},
         {QStringLiteral("x <evil@example.net>, Eve"), QStringLiteral("ann@example.org")}},
        {"the whole To line from one field", QStringLiteral("Shop <shop@example.org>"), QStringLiteral("[FirstName]"),
         QStringLiteral("Smith, Bob <bob@example.org>"), {QStringLiteral("Shop"), QStringLiteral("shop@example.org")},
         {QStringLiteral("Smith, Bob"), QStringLiteral("bob@example.org")}},
    };
    for (const Case &c : cases) {
        ClientParts parts;
        parts.from = c.from;
        parts.to = c.to;
        const MergedMessage merged = mergeFor(parts, withValue(ann(), QStringLiteral("FirstName"), c.value));
        expectSevenBitCrLf(merged.text, c.what);
        const ParsedMail mail = ParseWithGMime(merged.text);
        ASSERT_EQ(mail.fromList.size(), 1) << c.what;
        EXPECT_EQ(mail.fromList[0].name, c.sender.name) << c.what;
        EXPECT_EQ(mail.fromList[0].address, c.sender.address) << c.what;
        ASSERT_EQ(mail.toList.size(), 1) << c.what << "\n" << headerBlock(merged.text).constData();
        EXPECT_EQ(mail.toList[0].name, c.recipient.name) << c.what;
        EXPECT_EQ(mail.toList[0].address, c.recipient.address) << c.what;
        // Even when a field supplies the whole To line with another address, the envelope still
        // goes only to the record's own address.
        EXPECT_EQ(merged.envelopeTo, QStringList{QStringLiteral("ann@example.org")}) << c.what;
    }

    // Lists of several mailboxes keep them all, and Cc and Bcc are delivered to.
    ClientParts parts;
    // An unquoted "Doe, John <...>" must be read as one mailbox, and ';' also separates mailboxes,
    // giving three To entries.
    parts.to = QStringLiteral("[FirstName] <[Email]>, Doe, John <john@example.org>; team@example.org");
    parts.cc = QStringLiteral("\"Lee; Pat\" <pat@example.org>, [Boss]");
    parts.bcc = QStringLiteral("Audit, Dept. <audit@example.org>");
    const MergedMessage merged = mergeFor(parts, ann());
    const ParsedMail mail = ParseWithGMime(merged.text);
    ASSERT_EQ(mail.toList.size(), 3) << headerBlock(merged.text).constData();
    EXPECT_EQ(mail.toList[1].name, QStringLiteral("Doe, John"));
    EXPECT_EQ(mail.toList[2].address, QStringLiteral("team@example.org"));
    ASSERT_EQ(mail.ccList.size(), 2);
    EXPECT_EQ(mail.ccList[0].name, QStringLiteral("Lee; Pat"));
    EXPECT_EQ(mail.ccList[1].address, QStringLiteral("boss@example.org"));
    // Only the record's address is delivered to from the To list. The other To mailboxes do not
    // appear, while every Cc and Bcc address follows in header order.
    EXPECT_EQ(merged.envelopeTo, (QStringList{QStringLiteral("ann@example.org"), QStringLiteral("pat@example.org"),
                                              QStringLiteral("boss@example.org"), QStringLiteral("audit@example.org")}));
}

TEST(MergedMessage, FileNamesTravelAsParametersAndPicturesMatchTheirReferences)
{
    const QByteArray pdf("%PDF-1.4\n\x00\x01\xff binary", 22);
    const QByteArray gif("GIF89a\x01\x00\x01\x00\x80", 11);
    ClientParts parts;
    // The program writes file names in its code page and the HTML with references.
    parts.files = {
        {QStringLiteral("\u00dcbersicht Q1.pdf"), pdf, false},
        {QStringLiteral("Report; final, v2.pdf"), pdf, false},
        {QStringLiteral("Jahres\u00fcbersicht der Gesch\u00e4ftsbereiche und Niederlassungen 2024 (endg\u00fcltig).pdf"), pdf, false},
        {QStringLiteral("Bild \u00e4.gif"), gif, true},
        {QStringLiteral("logo.gif"), gif, true},
        {QStringLiteral("\u00e9t\u00e9.gif"), gif, true},
    };
    // The third reference is written percent-encoded, and the "CID:" prefix is in capitals. Both
    // must still find their pictures.
    parts.html = longHtml(ConvertASCIIToHTMLEncoding(QStringLiteral(
        "<img src=\"cid:Bild \u00e4.gif\"><img src=\"CID:logo.gif\"><img src=\"cid:%C3%A9t%C3%A9.gif\">")));
    const MergedMessage merged = mergeFor(parts, ann());
    expectSevenBitCrLf(merged.text, "message");
    // Everything after the header block is searched, so non-ASCII file names must be written
    // without RFC 2047 encoded words in part headers.
    EXPECT_FALSE(merged.text.mid(headerBlock(merged.text).size()).contains("=?")) << "parameters are no encoded words";
    const ParsedMail mail = ParseWithGMime(merged.text);
    ASSERT_EQ(mail.leaves.size(), 6);

    const QStringList names = {QStringLiteral("\u00dcbersicht Q1.pdf"), QStringLiteral("Report; final, v2.pdf"),
                               QStringLiteral("Jahres\u00fcbersicht der Gesch\u00e4ftsbereiche und Niederlassungen 2024 (endg\u00fcltig).pdf")};
    EXPECT_EQ(mail.attachmentNames, names);
    // The three PDFs are expected as the first three leaves, in the order they were given.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mail.leaves[i].type, QStringLiteral("application/octet-stream"));
        EXPECT_EQ(mail.leaves[i].data, pdf) << i;
    }

    // Every picture the HTML refers to is a part with that Content-ID, in plain ASCII.
    static const QRegularExpression cid(QStringLiteral("src=\"cid:([^\"]+)\""), QRegularExpression::CaseInsensitiveOption);
    QStringList referenced;
    for (auto it = cid.globalMatch(mail.htmlText); it.hasNext();)
        referenced << it.next().captured(1);
    ASSERT_EQ(referenced.size(), 3) << mail.htmlText.toStdString();
    // Non-ASCII names are referenced through AsciiContentId, while an already-ASCII name is
    // referenced unchanged.
    EXPECT_EQ(referenced, (QStringList{AsciiContentId(QStringLiteral("Bild \u00e4.gif")), QStringLiteral("logo.gif"),
                                       AsciiContentId(QStringLiteral("\u00e9t\u00e9.gif"))}));
    for (const QString &id : referenced) {
        const auto picture = std::find_if(mail.leaves.begin(), mail.leaves.end(), [&](const ParsedLeaf &leaf) {
            return leaf.contentId == id;
        });
        ASSERT_NE(picture, mail.leaves.end()) << id.toStdString();
        EXPECT_EQ(picture->type, QStringLiteral("image/gif"));
        EXPECT_EQ(picture->data, gif);
    }
}

TEST(MergedMessage, LongHeadersAreFoldedAndReadBackWhole)
{
    QStringList words;
    for (int i = 0; i < 250; ++i)
        words << (i % 9 == 4 ? QStringLiteral("Gr\u00fc\u00dfe%1").arg(i) : QStringLiteral("word%1").arg(i));
    QStringList asciiWords;
    for (int i = 0; i < 250; ++i)
        asciiWords << QStringLiteral("word%1").arg(i);
    QStringList departments;
    for (int i = 0; i < 12; ++i)
        departments << QStringLiteral("Dept %1, Region <d%1@example.org>").arg(i);
    struct Case { const char *what; QString subject; QString value; };
    const Case cases[] = {
        {"ASCII words", asciiWords.join(QLatin1Char(' ')), QStringLiteral("Ann")},
        {"words with umlauts", ConvertASCIIToHTMLEncoding(words.join(QLatin1Char(' '))) + QStringLiteral(" [FirstName]"),
         QStringLiteral("\u00c4nne")},
    };
    for (const Case &c : cases) {
        ClientParts parts;
        parts.subject = c.subject;
        parts.cc = departments.join(QStringLiteral(", ")) + QStringLiteral("; \u00c4mter <amt@example.org>");
        const MergedMessage merged = mergeFor(parts, withValue(ann(), QStringLiteral("FirstName"), c.value));
        const QByteArray header = headerBlock(merged.text);
        for (const QByteArray &line : header.split('\n'))
            EXPECT_LE(line.size(), 79) << c.what << ": " << line.constData();   // 78 and the CR
        const ParsedMail mail = ParseWithGMime(merged.text);
        // The ASCII case has no [FirstName], so the replace does nothing there.
        QString expected = DecodeCharacterReferences(c.subject);
        expected.replace(QStringLiteral("[FirstName]"), c.value);
        EXPECT_EQ(mail.subject, expected) << c.what;
        EXPECT_EQ(mail.ccList.size(), 13) << c.what;
    }
}

TEST(MergedMessage, ValuesAreWrittenForTheirPlace)
{
    struct Case
    {
        const char *what;
        QString value;
        QString subject, plain, htmlHas, htmlLacks;
    };
    // Each case gives the value expected in each place: the subject keeps it as text on one line,
    // the plain text keeps it raw, and the HTML gets it escaped or split into paragraphs. Empty
    // plain or HTML expectations skip those checks.
    const Case cases[] = {
        {"markup", QStringLiteral("<a href=\"http://evil.example\">Ann</a> & co"),
         QStringLiteral("Hi <a href=\"http://evil.example\">Ann</a> & co"),
         QStringLiteral("Dear <a href=\"http://evil.example\">Ann</a> & co"),
         QStringLiteral("Dear &lt;a href=&quot;http://evil.example&quot;&gt;Ann&lt;/a&gt; &amp; co"), QStringLiteral("<a href")},
        {"lines", QStringLiteral("Line1\r\nLine2"), QStringLiteral("Hi Line1 Line2"), QStringLiteral("Dear Line1\r\nLine2"),
         QStringLiteral("Dear <p>Line1</p><p>Line2</p>"), QStringLiteral("Line1\r\n")},
        {"control characters", QStringLiteral("Ann") + QChar(0) + QStringLiteral("Lee\x01\x1b"), QStringLiteral("Hi AnnLee"),
         QString(), QString(), QString()},
    };
    for (const Case &c : cases) {
        ClientParts parts;
        parts.to = QStringLiteral("[FirstName] <[Email]>");
        parts.subject = QStringLiteral("Hi [FirstName]");
        parts.plain = QStringLiteral("Dear [FirstName]");
        parts.html = longHtml(QStringLiteral("<p>Dear [FirstName]</p>"));
        const MergedMessage merged = mergeFor(parts, withValue(ann(), QStringLiteral("FirstName"), c.value));
        const QByteArray header = headerBlock(merged.text);
        // Header bytes must be printable ASCII, tab, CR or LF. A NUL or ESC from a value must not
        // get through.
        for (const char byte : header)
            EXPECT_TRUE(byte == '\r' || byte == '\n' || byte == '\t' || (byte >= 0x20 && byte < 0x7f)) << c.what << int(byte);
        EXPECT_FALSE(header.contains("\n\r\n")) << c.what;
        const ParsedMail mail = ParseWithGMime(merged.text);
        EXPECT_EQ(mail.subject, c.subject) << c.what;
        if (!c.plain.isEmpty()) {
            EXPECT_EQ(mail.plainText.trimmed(), c.plain) << c.what;
        }
        if (!c.htmlHas.isEmpty()) {
            EXPECT_TRUE(mail.htmlText.contains(c.htmlHas)) << c.what << ": " << mail.htmlText.toStdString();
            EXPECT_FALSE(mail.htmlText.contains(c.htmlLacks)) << c.what;
        }
        ASSERT_EQ(mail.toList.size(), 1) << c.what;
        EXPECT_EQ(mail.toList[0].address, QStringLiteral("ann@example.org")) << c.what;
    }
}

TEST(MergedMessage, ReferencesAreDecodedExceptWhereTheyKeepMarkupAsText)
{
    ClientParts parts;
    // In the subject, &amp;, &lt; and &gt; are expected to stay as written, while the other
    // references are decoded.
    parts.subject = QStringLiteral("Caf&eacute; &#x80; 5 &amp; &lt;b&gt;");
    parts.plain = QStringLiteral("Caf&eacute; &#x93;Quote&#x94; &#8364;");
    parts.html = longHtml(QStringLiteral("<p>Caf&eacute; &#x96; &#x80; &nbsp;</p>"
                                         "<p>&#60;b&#62; &#x26; &#34;q&#34; &#39; &amp; &lt;</p>"));
    const ParsedMail mail = ParseWithGMime(mergeFor(parts, ann()).text);
    EXPECT_EQ(mail.subject, QStringLiteral("Caf\u00e9 \u20ac 5 &amp; &lt;b&gt;"));
    EXPECT_EQ(mail.plainText.trimmed(), QStringLiteral("Caf\u00e9 \u201cQuote\u201d \u20ac"));
    EXPECT_TRUE(mail.htmlText.contains(QStringLiteral("<p>Caf\u00e9 \u2013 \u20ac \u00a0</p>"))) << mail.htmlText.toStdString();
    // References that would form markup characters stay as references in the HTML, while the
    // others, including &nbsp;, become characters.
    EXPECT_TRUE(mail.htmlText.contains(QStringLiteral("<p>&#60;b&#62; &#x26; &#34;q&#34; &#39; &amp; &lt;</p>")))
        << mail.htmlText.toStdString();
}

TEST(MergedMessage, ValuesCannotAddHeadersOrBreakTheAddress)
{
    const QByteArray wire = ClientMessage(QStringLiteral("[FirstName] <[Email]>"), QString(),
                                          QStringLiteral("Hi [FirstName]"), QStringLiteral("Body"), QString());
    // A null error pointer is accepted by parse.
    const auto tpl = MessageTemplate::parse(DecodeWindows1252(wire), nullptr);
    ASSERT_TRUE(tpl);
    MergeRecord r = ann();
    // Index 0 is FirstName in ann(), so the CRLF value lands in the To display name.
    r.values[0] = QStringLiteral("Eve\r\nBcc: victim@example.org");
    const MergedMessage merged = tpl->merge(r, QStringLiteral("m@test"));
    EXPECT_FALSE(merged.text.contains("\r\nBcc:"));
    EXPECT_EQ(merged.envelopeTo, QStringList{QStringLiteral("ann@example.org")});

    // A field meant to hold one Cc address that holds none, or more, adds no mailbox.
    ClientParts withCc;
    withCc.cc = QStringLiteral("[Boss]");
    const auto ccJob = job(withCc);
    ASSERT_TRUE(ccJob);
    // Each value has no address, an invalid address, several addresses, or a header injection.
    // None of them may add a Cc header or an envelope recipient.
    for (const char *value : {"no address", "a b@c.org", "x@y.org, evil@z.org", "<evil@z.org>, x@y.org", "x@y.org\r\nBcc: v@z.org"}) {
        const MergedMessage cc = ccJob->merge(withValue(ann(), QStringLiteral("Boss"), QString::fromLatin1(value)),
                                              QStringLiteral("m@test"));
        EXPECT_FALSE(headerBlock(cc.text).contains("\nCc:")) << value;
        EXPECT_EQ(cc.envelopeTo, QStringList{QStringLiteral("ann@example.org")}) << value;
    }

    // r still carries the injected FirstName from above. Only the address changes, and each bad
    // form must be refused with a 553 error and no text.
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
    // Multipart without a boundary, and multipart whose body has no parts, are both refused.
    EXPECT_FALSE(MessageTemplate::parse(QStringLiteral("Subject: x\r\nContent-Type: multipart/mixed\r\n\r\nbody"), &error));
    EXPECT_FALSE(MessageTemplate::parse(QStringLiteral("Subject: x\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\nno parts"), &error));
    // A single-part message with no Content-Type is accepted, and its placeholders are merged.
    const auto plain = MessageTemplate::parse(QStringLiteral("Subject: x\r\n\r\nJust text [Email]"), &error);
    ASSERT_TRUE(plain);
    const ParsedMail mail = ParseWithGMime(plain->merge(ann(), QStringLiteral("p@test")).text);
    EXPECT_EQ(mail.plainText.trimmed(), QStringLiteral("Just text ann@example.org"));
}

} // namespace
