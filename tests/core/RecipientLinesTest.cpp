/*
 * Checks that recipients reach the reading side unchanged in two forms. The first is a transmit
 * file: a header line starting with Email, then one line per recipient, written as Windows-1252
 * bytes. The second is a test job's lines run together. Each form is written through the program's
 * escaping, decoded from Windows-1252 and read back with RecipientLineReader, and the file form is
 * first split by SplitTransmitText. seenAs and addressSeenAs give what the reader must return for
 * what was written. Fixed cases pin the exact bytes, and a seeded random test mixes the characters
 * that matter to the escaping.
 */
#include "core/HtmlEncoding.h"
#include "core/RecipientLines.h"
#include "core/Windows1252.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace std::literals;

namespace {

// One recipient: an address plus one value per field name, in the same order as the names.
struct Recipient
{
    QString address;
    QStringList values;
};

// A transmit file as the program writes it: header, then one line per recipient.
QByteArray transmitFile(const QStringList &fieldNames, const QList<Recipient> &recipients)
{
    // The header text is encoded like the lines and ended by EndRecipientLine before the first
    // recipient.
    QByteArray file = EncodeWindows1252(RecipientHeaderText(fieldNames));
    EndRecipientLine(file);
    for (const Recipient &r : recipients) {
        // The address and then each value are appended, each with its own trailing separator.
        AppendRecipientAddress(file, r.address);
        for (const QString &value : r.values)
            AppendRecipientValue(file, value);
        EndRecipientLine(file);
    }
    return file;
}

// A test job's recipient buffer: the lines run together, as text, sent in the code page.
QByteArray runTogether(const QList<Recipient> &recipients)
{
    QString buffer;
    for (const Recipient &r : recipients)
        buffer += RecipientLineText(r.address, r.values);
    return EncodeWindows1252(buffer);
}

// What the service reads back from the bytes it was sent.
::testing::AssertionResult readBack(const QString &text, qsizetype fieldCount, QList<Recipient> &out)
{
    // Next fills r's address and values on each step, and a copy of r is appended to out.
    out.clear();
    RecipientLineReader reader(text, fieldCount);
    Recipient r;
    for (;;) {
        // The loop ends only on End or Error. On Error the reader's message is carried in the
        // failure so the assertion says why.
        switch (reader.Next(&r.address, &r.values)) {
        case RecipientLineReader::Step::Recipient:
            out.append(r);
            break;
        case RecipientLineReader::Step::End:
            return ::testing::AssertionSuccess();
        case RecipientLineReader::Step::Error:
            return ::testing::AssertionFailure() << reader.Error().toStdString();
        }
    }
}

::testing::AssertionResult readFile(const QByteArray &file, QStringList &fieldNames, QList<Recipient> &out)
{
    const QString text = DecodeWindows1252(file);
    QStringView lines;
    QString error;
    // On success, lines views the text after the header. text must outlive that view, and it does
    // until readBack copies it.
    if (!SplitTransmitText(text, fieldNames, lines, &error))
        return ::testing::AssertionFailure() << error.toStdString();
    return readBack(lines.toString(), fieldNames.size(), out);
}

// A value as the recipient sees it: every kind of line break arrives as CRLF.
QString seenAs(QString value)
{
    // CRLF is folded first so it isn't seen as two breaks: "a\r\nb\rc\nd" becomes a, b, c and d
    // joined by CRLF.
    value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    value.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    value.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return value;
}

// An address as it travels and arrives: ";" becomes ",", "'" and controls go, trimmed.
QString addressSeenAs(const QString &address)
{
    QString out;
    // Drops apostrophes and everything below U+0020, turns ";" into ",", then trims, so a tab, CR
    // or LF at either end disappears.
    for (const QChar c : address) {
        if (c == u';')
            out += u',';
        else if (c != u'\'' && c.unicode() >= 0x20)
            out += c;
    }
    return out.trimmed();
}

std::string show(const QString &text)
{
    std::string out;
    // Keeps printable ASCII and writes every other code point as its decimal number in angle
    // brackets, so failure messages stay readable.
    for (const char32_t c : text.toUcs4()) {
        if (c >= 0x20 && c < 0x7F)
            out += char(c);
        else
            out += "<" + std::to_string(uint(c)) + ">";
    }
    return out;
}

void expectSameRecipients(const QList<Recipient> &read, const QList<Recipient> &written, const char *form)
{
    // Sizes are asserted before indexing, so a short read stops the check instead of indexing past
    // the end.
    ASSERT_EQ(read.size(), written.size()) << form;
    for (qsizetype i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].address, addressSeenAs(written[i].address))
            << form << " recipient " << i << ": " << show(written[i].address);
        ASSERT_EQ(read[i].values.size(), written[i].values.size()) << form << " recipient " << i;
        for (qsizetype v = 0; v < read[i].values.size(); ++v)
            EXPECT_EQ(read[i].values[v], seenAs(written[i].values[v]))
                << form << " recipient " << i << " value " << v << ": " << show(written[i].values[v]) << " read as "
                << show(read[i].values[v]);
    }
}

// Both forms carry the recipients to the service unchanged.
void expectRoundTrip(const QStringList &fieldNames, const QList<Recipient> &recipients)
{
    QStringList names;
    QList<Recipient> read;
    // readFile returns an AssertionResult, so a header or reader error appears in the ASSERT
    // message.
    ASSERT_TRUE(readFile(transmitFile(fieldNames, recipients), names, read));
    EXPECT_EQ(names, fieldNames);
    expectSameRecipients(read, recipients, "transmit file");

    // The run-together form has no header, so the field count comes from fieldNames.
    ASSERT_TRUE(readBack(DecodeWindows1252(runTogether(recipients)), fieldNames.size(), read));
    expectSameRecipients(read, recipients, "run together");
}

QString every(bool (*wanted)(char32_t))
{
    QString text;
    // Collects every accepted code point from U+0001 to U+FFFF, skipping surrogate halves, which
    // can't stand alone.
    for (char32_t c = 1; c <= 0xFFFF; ++c) {
        if (!QChar::isSurrogate(c) && wanted(c))
            text += QChar(char16_t(c));
    }
    return text;
}

TEST(RecipientLines, EveryKindOfValueArrivesAsWritten)
{
    // The three strings hold every printable character with a Windows-1252 byte, every character
    // the HTML encoder replaces, and C0 controls plus DEL. The control string starts with NUL, so
    // its length of 11 is given explicitly.
    const QString windows1252 = every([](char32_t c) { return c >= 0x20 && Windows1252ByteOf(c) >= 0; });
    const QString referenced = every([](char32_t c) { return ConvertASCIIToHTMLEncoding(QString(QChar(char16_t(c)))).size() > 1; });
    const QString controls = QString::fromUtf16(u"\0\x01\x07\x08\t\x0b\x0c\x0e\x1b\x1f\x7f", 11);
    // These values target the writer's escapes: bare and doubled ";" and ":", every kind of line
    // break, and text that looks like a reference with or without its ";". They also include text
    // that looks like :semicolon or :crlf.
    const char *const values[] = {
        "Caf\u00e9 & Co \u2013 5 \u20ac", "M\u00fcnchen", "\u00f8 \u00a0 \u00a1 \u00ad \u0160",
        "\u0416\u0443\u043a \u041f\u0440\u0438\u0432\u0435\u0442", "\u65e5\u672c\u8a9e", "\U0001F600\U0001F44D\U0001F3FD",
        ";", ";;", "a;", ";a", ":", "::", "a:b", "10:30", "\r", "\n", "\r\n", "\n\r", "a\r\nb\rc\nd",
        "&", "a&", "&&", "& ;", "AT&T", "R&D", "&eacute", "caf&eacute", "&#38", "x&not", "&#x96", "&#1046",
        "&#1114111", "&#0", "&Eacute", "&#", "&#x", "&eacute;", "&#x96;", "&#1046;", "&amp;", "caf&eacute;;",
        ":semicolon", ":crlf", "::semicolon", ":semicolon;", "a:crlf:semicolon:crlf", "&#58;crlf", ";crlf",
        ":\r\nlf", "", "  spaced  ", "http://example.org/?a=1&b=2",
    };
    QList<Recipient> recipients;
    const auto add = [&](const QString &value) {
        // The value stands between others and last, so a lost or swallowed ";" shows.
        recipients.append({QStringLiteral("r%1@example.org").arg(recipients.size()), {value, QStringLiteral("next"), value}});
    };
    for (const QString &value : {windows1252, referenced, controls})
        add(value);
    for (const char *value : values)
        add(QString::fromUtf8(value));
    // These addresses carry a ";" and an apostrophe, Cyrillic letters, a trailing &not, and
    // surrounding tab and CRLF, each expected back as addressSeenAs gives.
    recipients.append({QString::fromUtf8("o'neil;x@example.org"), {QStringLiteral("a"), QString(), QStringLiteral("c")}});
    recipients.append({QString::fromUtf8("\u043f\u043e\u0447\u0442\u0430@\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444"),
                       {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}});
    recipients.append({QStringLiteral("j\u00fcrgen@x.org&not"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}});
    recipients.append({QStringLiteral("\tline@end.org\r\n"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}});
    expectRoundTrip({QStringLiteral("First"), QStringLiteral("Note"), QStringLiteral("City")}, recipients);
}

TEST(RecipientLines, FieldNamesArriveAsWritten)
{
    // Names containing ";", "&" forms and brackets must come back from the header unchanged.
    const QStringList names = {QStringLiteral("First"), QString::fromUtf8("Pr\u00e9nom"), QString::fromUtf8("\u0418\u043c\u044f"),
                               QStringLiteral("a;b"), QStringLiteral("R&D"), QStringLiteral("x&not"), QStringLiteral("[x]")};
    const Recipient one{QStringLiteral("a@x.org"), QStringList(names.size(), QStringLiteral("v"))};
    expectRoundTrip(names, {one});
    // With no field at all, only addresses.
    expectRoundTrip({}, {{QStringLiteral("a@x.org"), {}}, {QStringLiteral("b@x.org"), {}}});
}

// Records of random values from the characters that have broken recipient lines.
TEST(RecipientLines, RandomRecordsArriveAsWritten)
{
    // Setting RECIPIENT_LINES_SEED repeats a run; otherwise a fresh seed is drawn, and
    // SCOPED_TRACE prints it with any failure.
    const QByteArray fixed = qgetenv("RECIPIENT_LINES_SEED");
    const unsigned seed = fixed.isEmpty() ? std::random_device{}() : fixed.toUInt();
    SCOPED_TRACE("RECIPIENT_LINES_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // below(n) draws uniformly from 0 to n - 1, so n must be at least 1.
    const auto below = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };

    // The pieces include escape words without their lead characters and reference fragments, so
    // concatenation can form &eacute;, :semicolon, &#38 and similar forms across piece boundaries.
    const std::vector<QString> pieces = {
        QStringLiteral("a"), QStringLiteral("Z"), QStringLiteral("7"), QStringLiteral(" "), QStringLiteral("#"),
        QStringLiteral("x"), QStringLiteral("&"), QStringLiteral(";"), QStringLiteral(":"), QStringLiteral("\r"),
        QStringLiteral("\n"), QStringLiteral("\t"), QString(QChar(u'\0')), QString(QChar(u'\x01')), QStringLiteral("'"),
        QStringLiteral("eacute"), QStringLiteral("not"), QStringLiteral("semicolon"), QStringLiteral("crlf"),
        QStringLiteral("#38"), QStringLiteral("#x96"), QStringLiteral("#1046"), QStringLiteral("&eacute;"),
        QStringLiteral("\u00e9"), QStringLiteral("\u00a0"), QStringLiteral("\u00ff"), QStringLiteral("\u2013"),
        QStringLiteral("\u20ac"), QStringLiteral("\u0160"), QStringLiteral("\u0416"), QStringLiteral("\u4e2d"),
        QString::fromUtf8("\U0001F600"), QString(QChar(u'\x81')),
    };
    const auto text = [&](std::size_t maxPieces) {
        QString t;
        // Between 0 and maxPieces pieces are used, so empty text occurs.
        for (std::size_t n = below(maxPieces + 1); n > 0; --n)
            t += pieces[below(pieces.size())];
        return t;
    };
    for (int round = 0; round < 20; ++round) {
        // Each round has 0 to 4 fields and 1 to 40 recipients. Names start with F and their index,
        // so after trimming none is empty and no two are equal.
        const qsizetype fieldCount = qsizetype(below(5));
        QStringList names;
        for (qsizetype f = 0; f < fieldCount; ++f)
            names.append(QStringLiteral("F%1").arg(f) + text(3).trimmed());
        QList<Recipient> recipients;
        for (std::size_t r = below(40) + 1; r > 0; --r) {
            Recipient recipient{QStringLiteral("r@") + text(4), {}};
            for (qsizetype f = 0; f < fieldCount; ++f)
                recipient.values.append(text(12));
            recipients.append(recipient);
        }
        QStringList read;
        QList<Recipient> back;
        ASSERT_TRUE(readFile(transmitFile(names, recipients), read, back));
        EXPECT_EQ(read, names);
        expectSameRecipients(back, recipients, "transmit file");
        ASSERT_TRUE(readBack(DecodeWindows1252(runTogether(recipients)), fieldCount, back));
        expectSameRecipients(back, recipients, "run together");
        // The loop stops after the first failing round so one bad seed doesn't flood the output.
        if (HasFailure())
            break;
    }
}

// The bytes that travel must not change for values the service has always read.
TEST(RecipientLines, ValuesTravelInTheirKnownForm)
{
    struct Case { std::string_view value; QByteArray sent; };
    // Each value must give exactly these bytes both through AppendRecipientValue and through
    // RecipientValueText. ";" becomes :semicolon and any line break becomes :crlf. Characters with
    // a code-page byte go as that byte unless the encoder replaces them, and others become decimal
    // references. A value's own "&" or ":" that would read as a reference or an escape becomes
    // &#38; or &#58;, and controls become numeric references.
    const Case cases[] = {
        {"Caf\u00e9", "Caf&eacute;"},
        {"a;b", "a:semicolonb"},
        {"ann@example.org 10:30 AT&T R&D x&y; <b>\"q\"</b> ~\t|", "ann@example.org 10:30 AT&T R&D x&y:semicolon <b>\"q\"</b> ~\t|"},
        {"line one\r\nline two\nthree\rfour", "line one:crlfline two:crlfthree:crlffour"},
        {"; \u00e9;", ":semicolon &eacute;:semicolon"},
        {"\u2013 5 \u20ac \u00f8 \u0160", "&#x96; 5 &#x80; \xf8 \x8a"},
        {"\u0416 \u4e2d \U0001F600", "&#1046; &#20013; &#128512;"},
        {"", ""},
        // the value's own text that would read as a reference or an escape
        {"caf&eacute", "caf&#38;eacute"},
        {"x&not", "x&#38;not"},
        {"&#38", "&#38;#38"},
        {"&#x96", "&#38;#x96"},
        {"&eacute;", "&eacute:semicolon"},
        {"&eacute x", "&eacute x"},
        {":semicolon", "&#58;semicolon"},
        {"a:crlf", "a&#58;crlf"},
        {"a\0b\x1b"sv, "a&#0;b&#27;"},
    };
    for (const Case &c : cases) {
        const QString value = QString::fromUtf8(c.value.data(), qsizetype(c.value.size()));
        QByteArray line = "kept;";
        AppendRecipientValue(line, value);
        // The value's trailing ";" is appended after the bytes already in the line, which stay as
        // they were.
        EXPECT_EQ(line, "kept;" + c.sent + ';') << show(value);
        EXPECT_EQ(EncodeWindows1252(RecipientValueText(value)), c.sent) << show(value);
    }
    // A lone surrogate is not plain either.
    QByteArray lone;
    // An unpaired high surrogate is written as U+FFFD, that is &#65533;.
    AppendRecipientValue(lone, QString(QLatin1Char('a')) + QChar(0xD800));
    EXPECT_EQ(lone, "a&#65533;;");

    struct Address { const char *address; QByteArray sent; };
    // Addresses drop apostrophes and surrounding whitespace, turn ";" into ",", and use the same
    // byte and reference escaping as values.
    const Address addresses[] = {
        {"ann@example.org", "ann@example.org"},
        {"o'neil;x@example.org", "oneil,x@example.org"},
        {"a@b.org\r\n\t", "a@b.org"},
        {"j\u00fcrgen@\u043f.org", "j\xfcrgen@&#1087;.org"},
        {"x@y.org&not", "x@y.org&#38;not"},
    };
    for (const Address &c : addresses) {
        QByteArray line;
        AppendRecipientAddress(line, QString::fromUtf8(c.address));
        EXPECT_EQ(line, c.sent + ';') << c.address;
        EXPECT_EQ(EncodeWindows1252(RecipientAddressText(QString::fromUtf8(c.address))), c.sent) << c.address;
    }
    // The header starts with Email and ends with ";". Inside a name, ";" is written as &#59;
    // rather than :semicolon, and non-ASCII letters stay as characters in the text.
    EXPECT_EQ(RecipientHeaderText({QStringLiteral("First"), QStringLiteral("a;b"), QString::fromUtf8("Pr\u00e9nom")}),
              QString::fromUtf8("Email;First;a&#59;b;Pr\u00e9nom;"));
    EXPECT_EQ(RecipientLineText(QStringLiteral("a@x.org"), {QStringLiteral("A;1"), QStringLiteral("B\r\n2")}),
              QStringLiteral("a@x.org;A:semicolon1;B:crlf2;"));
}

// Lines the service is sent, read field by field: only a reference of a form the
// program writes keeps its ";".
TEST(RecipientLines, ReaderSplitsOnlyAtSeparators)
{
    struct Case { const char *lines; qsizetype fields; std::vector<const char *> read; };
    // The reader turns back only the reference forms the writer produces: named references,
    // lowercase &#x hex and in-range decimal. For any other form, the ";" ends the field. With one
    // field, a field ended early pushes the following text into the next address slot, giving the
    // error in the seventh case.
    const Case cases[] = {
        {"a@x.org;Caf&eacute;;b@x.org;&#x96; 5 &#x80;;", 1, {"a@x.org", "Caf\u00e9", "b@x.org", "\u2013 5 \u20ac"}},
        {"a@x.org;&#1046;&#128512;;", 1, {"a@x.org", "\u0416\U0001F600"}},
        // references of other forms are the author's text, so their ";" separates
        {"a@x.org;&amp;;", 2, {"a@x.org", "&amp", ""}},
        {"a@x.org;&#X41;;", 2, {"a@x.org", "&#X41", ""}},
        {"a@x.org;&#99999999;;", 2, {"a@x.org", "&#99999999", ""}},
        {"a@x.org;&#55296;;", 2, {"a@x.org", "&#55296", ""}},
        {"a@x.org;&amp;;b@x.org;", 1, {"a@x.org", "&amp", "error: Recipient 2 has no address."}},
        {"a@x.org;&Eacute;x&aring;;", 1, {"a@x.org", "\u00c9x\u00e5"}},
        {"a@x.org;:semicolon&#58;crlf:crlf;", 1, {"a@x.org", ";:crlf\r\n"}},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.lines);
        RecipientLineReader reader(text, c.fields);
        std::vector<std::string> read;
        QString address;
        QStringList values;
        // Reading stops at End or Error, and any error text is added last, so each case lists what
        // was read before a failure.
        while (reader.Next(&address, &values) == RecipientLineReader::Step::Recipient) {
            read.push_back(address.toStdString());
            for (const QString &v : std::as_const(values))
                read.push_back(v.toStdString());
        }
        if (!reader.Error().isEmpty())
            read.push_back("error: " + reader.Error().toStdString());
        EXPECT_EQ(read, std::vector<std::string>(c.read.begin(), c.read.end())) << c.lines;
    }
}

TEST(RecipientLines, ReaderErrorsAndCounting)
{
    struct Case { const char *lines; qint64 count; const char *error; };
    // Leading whitespace and line breaks between recipients are skipped. An incomplete last
    // recipient is an error that gives the number of complete ones, and an empty address is named
    // by its position counting from 1.
    const Case cases[] = {
        {"a@x.org;Ann;n;b@x.org;Bob;n;", 2, ""},
        {" \r\n a@x.org;Ann;n;\r\n", 1, ""},
        {"", 0, ""},
        {"a@x.org;Ann;", 0, "The recipient list ends inside a recipient (after 0 complete ones)."},
        {"a@x.org;Ann;b;trailing", 1, "The recipient list ends inside a recipient (after 1 complete ones)."},
        {"a@x.org;Ann;Caf&eacute;", 0, "The recipient list ends inside a recipient (after 0 complete ones)."},
        {";Ann;b;", 0, "Recipient 1 has no address."},
        {"a@x.org;Ann;b; \r\n ;Bob;c;", 1, "Recipient 2 has no address."},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.lines);
        // Counting checks what reading checks.
        for (const bool keep : {true, false}) {
            // Each case runs once keeping values and once with null outputs, and both runs must
            // agree on the count, the error and the final step.
            RecipientLineReader reader(text, 2);
            QString address;
            QStringList values;
            RecipientLineReader::Step step;
            while ((step = reader.Next(keep ? &address : nullptr, keep ? &values : nullptr)) == RecipientLineReader::Step::Recipient) {
            }
            EXPECT_EQ(reader.Count(), c.count) << c.lines;
            EXPECT_EQ(reader.Error().toStdString(), c.error) << c.lines;
            EXPECT_EQ(step, *c.error ? RecipientLineReader::Step::Error : RecipientLineReader::Step::End) << c.lines;
            // Calling Next again after the end returns the same step.
            EXPECT_EQ(reader.Next(nullptr, nullptr), step) << c.lines;
        }
    }
}

TEST(RecipientLines, TransmitFileHeader)
{
    struct Case { const char *text; std::vector<const char *> names; const char *lines; const char *error; };
    // The header must begin with Email, matched without case and with spaces around names trimmed,
    // and must end with ";" before its line break, where a bare LF also counts. Names have their
    // references decoded, and lines is everything after the header's line break.
    const Case cases[] = {
        {"Email;First;City;\r\na@x.org;A;B;\r\n", {"First", "City"}, "a@x.org;A;B;\r\n", ""},
        {"email ; First ;\n", {"First"}, "", ""},
        {"Email;", {}, "", ""},
        {"Email;&#1048;&#1084;&#1103;;a&#59;b;\r\n", {"\u0418\u043c\u044f", "a;b"}, "", ""},
        {"Name;\r\nx;\r\n", {}, "", "The transmit file does not begin with its Email header."},
        {"", {}, "", "The transmit file does not begin with its Email header."},
        {"Email\r\n", {}, "", "The transmit file's header is not ended by \";\"."},
        {"Email;First\r\n", {}, "", "The transmit file's header is not ended by \";\"."},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        QStringList names;
        QStringView lines;
        QString error;
        const bool ok = SplitTransmitText(text, names, lines, &error);
        EXPECT_EQ(error.toStdString(), c.error) << c.text;
        // ok must be true exactly when error is empty.
        EXPECT_EQ(ok, !*c.error) << c.text;
        if (!ok)
            continue;
        QStringList expected;
        for (const char *name : c.names)
            expected.append(QString::fromUtf8(name));
        EXPECT_EQ(names, expected) << c.text;
        EXPECT_EQ(lines.toString().toStdString(), c.lines) << c.text;
    }
}

} // namespace
