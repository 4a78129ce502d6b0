/*
 * Tests the CSV reader, the encoding and delimiter guessers, and the record writer. readAll passes
 * a byte array through DetectCsvEncoding and then through a CsvReader on the same buffer. It
 * collects every record and, optionally, the line each record starts on. The last test writes
 * random records with CsvRecord and reads them back.
 */
#include "core/CsvFormat.h"

#include <QBuffer>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

QList<QStringList> readAll(const QByteArray &bytes, QChar delimiter, CsvEncoding *detected = nullptr,
                           QList<qint64> *lines = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Detection runs before the reader is built, because the reader takes the encoding as an
    // argument.
    const CsvEncoding encoding = DetectCsvEncoding(buffer);
    if (detected)
        *detected = encoding;
    CsvReader reader(buffer, delimiter, encoding);
    QList<QStringList> records;
    QStringList record;
    while (reader.ReadRecord(record)) {
        records << record;
        if (lines)
            *lines << reader.RecordLine();
    }
    return records;
}

QStringList utf8List(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list << QString::fromUtf8(text);
    return list;
}

TEST(CsvFormatTest, ReadsRecordsAsWritten)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        char delimiter;
        QList<QStringList> records;
    };
    // A quote opens a quoted field only at the field's start; inside an unquoted field it is plain
    // text. Text after a closing quote is appended, so "a"b reads as ab. Blank lines give no
    // record, and an unterminated quote takes the rest of the input.
    const Case cases[] = {
        {"plain, CR LF", "a,b,c\r\n1,2,3\r\n", ',', {utf8List({"a", "b", "c"}), utf8List({"1", "2", "3"})}},
        {"quoted delimiter, doubled quotes, line breaks kept exactly",
         "\"x, y\",\"say \"\"hi\"\"\",\"two\r\nlines\"\r\n\"lf\nonly\",\"cr\ronly\",\"\"\r\n", ',',
         {utf8List({"x, y", "say \"hi\"", "two\r\nlines"}), utf8List({"lf\nonly", "cr\ronly", ""})}},
        {"semicolons, commas inside values need no quotes", "Name;City\r\nO'Brien, Pat;\"a;b\"\r\n", ';',
         {utf8List({"Name", "City"}), utf8List({"O'Brien, Pat", "a;b"})}},
        {"LF and CR line ends, blank lines skipped, no end of line", "a,b\n\n1,2\r\r3,4", ',',
         {utf8List({"a", "b"}), utf8List({"1", "2"}), utf8List({"3", "4"})}},
        {"empty fields", ",,\r\n\"\"\r\n", ',', {utf8List({"", "", ""}), utf8List({""})}},
        {"quotes inside an unquoted field are text", "O\"Brien,5\" disk\r\n", ',', {utf8List({"O\"Brien", "5\" disk"})}},
        {"text after a closing quote is kept", "\"a\"b,c\r\n", ',', {utf8List({"ab", "c"})}},
        {"tabs", "a\tb c\r\n", '\t', {utf8List({"a", "b c"})}},
        {"unterminated quote runs to the end", "a,\"b\r\nc", ',', {utf8List({"a", "b\r\nc"})}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(readAll(c.bytes, QLatin1Char(c.delimiter)), c.records) << c.name;
}

TEST(CsvFormatTest, RecordLinesCountLineBreaksInsideQuotes)
{
    QList<qint64> lines;
    readAll("h\r\n\"a\r\nb\"\r\n\r\nc\r\n", QLatin1Char(','), nullptr, &lines);
    EXPECT_EQ(lines, (QList<qint64>{1, 2, 5}));
}

TEST(CsvFormatTest, DecidesTheCharacterSetFromTheBytes)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        CsvEncoding encoding;
        const char *value;  // UTF-8
    };
    // Input that is not valid UTF-8 throughout is read as Windows-1252, including a sequence cut
    // off at the end, an overlong form or an encoded surrogate. Plain ASCII counts as UTF-8.
    const Case cases[] = {
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" "Caf\xC3\xA9 \xE2\x82\xAC", CsvEncoding::Utf8WithBom, "Café €"},
        {"UTF-8 without one", "\xD0\x9F\xD1\x91\xD1\x82\xD1\x80 \xF0\x9F\x98\x80", CsvEncoding::Utf8, "Пётр 😀"},
        {"Windows-1252", "Caf\xE9 \x80 \x93quoted\x94 O'Brien", CsvEncoding::Windows1252, "Café € “quoted” O'Brien"},
        {"a UTF-8 sequence cut at the end is 1252", "ab\xC3", CsvEncoding::Windows1252, "abÃ"},
        {"plain ASCII", "abc", CsvEncoding::Utf8, "abc"},
        {"a replacement character written as UTF-8", "x\xEF\xBF\xBD", CsvEncoding::Utf8, "x\xEF\xBF\xBD"},
        {"an overlong form is 1252", "\xC0\xAF", CsvEncoding::Windows1252, "À¯"},
        {"an encoded surrogate is 1252", "\xED\xA0\x80", CsvEncoding::Windows1252, "í\xC2\xA0€"},
    };
    for (const Case &c : cases) {
        CsvEncoding detected;
        const QList<QStringList> records = readAll(c.bytes, QLatin1Char(','), &detected);
        EXPECT_EQ(detected, c.encoding) << c.name;
        ASSERT_EQ(records.size(), 1) << c.name;
        EXPECT_EQ(records[0], QStringList{QString::fromUtf8(c.value)}) << c.name;
    }
}

TEST(CsvFormatTest, GuessesTheDelimiterOfTheFirstLine)
{
    // Delimiters inside quotes are not counted, so "a;b",c guesses a comma. "a;b,c;d", which has
    // both, guesses a semicolon, and a line with neither falls back to a comma.
    const struct {
        const char *line;
        char delimiter;
    } cases[] = {
        {"Email;First Name;Last Name", ';'}, {"Email,Name", ','},         {"\"a;b\",c", ','},
        {"Email\tName", '\t'},               {"Email", ','},              {"a;b,c;d", ';'},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GuessCsvDelimiter(QString::fromUtf8(c.line)), QLatin1Char(c.delimiter)) << c.line;
}

TEST(CsvFormatTest, WritesQuotesOnlyWhereNeeded)
{
    // A value is quoted when it holds the delimiter, a quote, a line break or a leading blank; the
    // other delimiter needs no quotes. An empty value among others is written bare. A record whose
    // only value is empty is written as two quotes, since a blank line is skipped on reading.
    const struct {
        QStringList values;
        char delimiter;
        const char *line;
    } cases[] = {
        {utf8List({"a", "O'Brien", "€"}), ',', "a,O'Brien,€\r\n"},
        {utf8List({"a,b", "say \"hi\"", "x;y"}), ',', "\"a,b\",\"say \"\"hi\"\"\",x;y\r\n"},
        {utf8List({"a,b", "x;y"}), ';', "a,b;\"x;y\"\r\n"},
        {utf8List({"two\nlines", " padded", ""}), ',', "\"two\nlines\",\" padded\",\r\n"},
        {utf8List({""}), ',', "\"\"\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CsvRecord(c.values, QLatin1Char(c.delimiter)), QByteArray(c.line)) << c.line;
}

// Any text, written and read again, comes back as it was: every plane of Unicode, control
// characters, quotes, both delimiters and line breaks of each kind, over many read blocks
// so that multi-byte characters and CR LF pairs fall across block ends.
TEST(CsvFormatTest, RoundTripKeepsEveryCharacter)
{
    // A fixed seed keeps the random records the same on every run.
    QRandomGenerator random(24);
    const auto randomText = [&random] {
        static const char32_t specials[] = {U'"', U',', U';', U'\r', U'\n', U' ', U'\t', U'\'', 0, 0x20AC, 0x1F600};
        QString text;
        const int length = random.bounded(0, 40);
        for (int i = 0; i < length; ++i) {
            char32_t code;
            // Branches 2 and 3 both draw any code point but skip the surrogate range D800 to DFFF,
            // which holds no characters on its own. Branch 0 mixes in the characters that force
            // quoting.
            switch (random.bounded(4)) {
            case 0: code = specials[random.bounded(int(std::size(specials)))]; break;
            case 1: code = char32_t(random.bounded(0x20, 0x250)); break;
            default:
                do
                    code = char32_t(random.bounded(1, 0x110000));
                while (code >= 0xD800 && code <= 0xDFFF);
            }
            text += QString::fromUcs4(&code, 1);
        }
        return text;
    };
    for (const char delimiter : {',', ';'}) {
        QList<QStringList> written;
        // All records follow one UTF-8 byte-order mark, which the reader must leave out of the
        // first field for the comparison to hold.
        QByteArray bytes("\xEF\xBB\xBF");
        for (int row = 0; row < 6000; ++row) {
            QStringList values;
            for (int field = 0; field < 4; ++field)
                values << randomText();
            written << values;
            bytes += CsvRecord(values, QLatin1Char(delimiter));
        }
        // 3 * 256 * 1024 is 786432 bytes, a lower bound on how much text the reader must cross.
        ASSERT_GT(bytes.size(), 3 * 256 * 1024);
        const QList<QStringList> read = readAll(bytes, QLatin1Char(delimiter));
        ASSERT_EQ(read.size(), written.size()) << delimiter;
        for (qsizetype i = 0; i < read.size(); ++i)
            ASSERT_EQ(read[i], written[i]) << "record " << i << " with " << delimiter;
    }
}

} // namespace
