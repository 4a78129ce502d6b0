/*
 * Tests ImportCsv, which reads CSV bytes into the test list's table. The tests cover how file
 * columns find list fields by name, by mapping or by position, and which character set and
 * delimiter are detected. They also cover which rows are refused and why, and that a run that
 * fails or is cancelled partway adds no rows at all. A round-trip test imports random text, writes
 * it out again with WriteListCsv and reads that back with CsvReader. The last test checks how
 * ImportedValue converts a text for each field type. Each import opens its own TableDatabase on
 * the fixture's list file, whose five rows come before any imported one.
 */
#include "ListTestSupport.h"

#include "lists/ListExport.h"
#include "lists/ListImport.h"

#include <QBuffer>
#include <QRandomGenerator>

namespace {

class ListImportTest : public ListFileTest
{
protected:
    ImportReport import(const QByteArray &bytes, CsvImportOptions options = {}, const ImportProgressCallback &progress = {})
    {
        // A case that names no address field gets EmailAddress.
        if (options.addressField.isEmpty())
            options.addressField = QStringLiteral("EmailAddress");
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        TableDatabase db;
        // A failed open is only recorded, because a helper that returns a report cannot use
        // ASSERT.
        EXPECT_FALSE(db.Open(listFile));
        return ImportCsv(buffer, db, QStringLiteral("Address List"), options, progress);
    }

    // Counted through RawValue on the file itself, outside any TableDatabase a test holds.
    qint64 rowCount() const { return raw(QStringLiteral("SELECT COUNT(*) FROM \"Address List\"")).toLongLong(); }

    // "address|city|age|joined|active" of the imported rows (those after the fixture's five).
    QStringList importedRows() const
    {
        // Rows are read one ID at a time from 6 up to the row count, which assumes the imported
        // rows got consecutive IDs after the fixture's five. coalesce shows a NULL as "-".
        QStringList rows;
        for (qint64 id = 6; id <= rowCount(); ++id)
            rows << raw(QStringLiteral("SELECT coalesce(EmailAddress,'-') || '|' || coalesce(City,'-') || '|' || "
                                       "coalesce(Age,'-') || '|' || coalesce(Joined,'-') || '|' || coalesce(Active,'-') "
                                       "FROM \"Address List\" WHERE ID = %1")
                                    .arg(id))
                        .toString();
        return rows;
    }
};

TEST_F(ListImportTest, ColumnsFindTheirFields)
{
    struct Case {
        const char *name;
        QByteArray file;
        bool header;
        QList<QPair<QString, QString>> mappings;
        QStringList rows;
        QStringList ignored;
    };
    // Each case gives the file, whether its first line is a header, the column-to-field mappings,
    // the imported rows expected and the columns reported as ignored. In the headerless case,
    // column 1 goes to EmailAddress, 2 to Name and 3 to City, so the key field ID takes none. A
    // mapped field takes no column by name, which is why the EmailAddress column is ignored in the
    // third case.
    const Case cases[] = {
        {"names ignore case and spaces; an email column is the address", "Your EMail;CITY;a g e;Phone\r\nx@y.org;Rome;7;555\r\n",
         true, {}, {QStringLiteral("x@y.org|Rome|7|-|-")}, {QStringLiteral("Phone")}},
        {"a mapping overrides the names", "City,Town\r\nx@y.org,Oslo\r\n", true,
         {{QStringLiteral("city"), QStringLiteral("EmailAddress")}, {QStringLiteral("Town"), QStringLiteral("city")}},
         {QStringLiteral("x@y.org|Oslo|-|-|-")}, {}},
        {"a mapped field takes no column by name", "EmailAddress,Work Mail\r\nold@y.org,new@y.org\r\n", true,
         {{QStringLiteral("Work Mail"), QStringLiteral("EmailAddress")}},
         {QStringLiteral("new@y.org|-|-|-|-")}, {QStringLiteral("EmailAddress")}},
        {"without a header, columns fill the fields in order", "x@y.org,Pat,Kyiv\r\n", false, {},
         {QStringLiteral("x@y.org|Kyiv|-|-|-")}, {}},
        {"without a header, a mapping counts columns from 1", "Kyiv,x@y.org\r\n", false,
         {{QStringLiteral("2"), QStringLiteral("EmailAddress")}},
         {QStringLiteral("x@y.org|-|-|-|-")}, {QStringLiteral("1")}},
    };
    // Each case starts from a fresh list: the file is removed and SetUp builds it again with its
    // five rows.
    for (const Case &c : cases) {
        QFile::remove(listFile);
        SetUp();
        CsvImportOptions options;
        options.header = c.header;
        options.mappings = c.mappings;
        const ImportReport report = import(c.file, options);
        ASSERT_TRUE(report.ok) << c.name << ": " << qPrintable(report.error);
        EXPECT_EQ(importedRows(), c.rows) << c.name;
        EXPECT_EQ(report.ignoredColumns, c.ignored) << c.name;
    }
}

TEST_F(ListImportTest, StoresTextInEveryCharacterSetTheFileMayUse)
{
    const struct {
        const char *name;
        QByteArray file;
        CsvEncoding encoding;
    } cases[] = {
        {"Windows-1252", "EmailAddress;City\r\nz@x.org;Caf\xE9 \x80 O'Brien\r\n", CsvEncoding::Windows1252},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" "EmailAddress;City\r\nz@x.org;Caf\xC3\xA9 \xE2\x82\xAC O'Brien\r\n",
         CsvEncoding::Utf8WithBom},
        {"UTF-8", "EmailAddress;City\r\nz@x.org;Caf\xC3\xA9 \xE2\x82\xAC O'Brien\r\n", CsvEncoding::Utf8},
    };
    // The same text in three encodings must be detected as such, the semicolon must be found as
    // the delimiter, and the stored city must be identical each time.
    for (const auto &c : cases) {
        QFile::remove(listFile);
        SetUp();
        const ImportReport report = import(c.file);
        ASSERT_TRUE(report.ok) << c.name << ": " << qPrintable(report.error);
        EXPECT_EQ(report.encoding, c.encoding) << c.name;
        EXPECT_EQ(report.delimiter, QLatin1Char(';')) << c.name;
        EXPECT_EQ(importedRows().join(u'/').toStdString(), "z@x.org|Café € O'Brien|-|-|-") << c.name;
    }
}

TEST_F(ListImportTest, RefusesRowsTheFieldsCannotTakeWithTheirReasons)
{
    const QByteArray file = "EmailAddress,City,Age,Joined,Active\r\n"
                            "ok@x.org,O'Brien Town,41,2004-01-15,yes\r\n"
                            "short@x.org,Rome\r\n"
                            "age@x.org,Rome,forty,,\r\n"
                            "big@x.org,Rome,70000,,\r\n"
                            "when@x.org,Rome,,15/01/2004,\r\n"
                            "flag@x.org,Rome,,,perhaps\r\n"
                            "long@x.org,abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz,,,\r\n"
                            "\"multi\r\nline@x.org\",Rome,,,no\r\n"
                            ",,,,\r\n";
    const ImportReport report = import(file);
    ASSERT_TRUE(report.ok) << qPrintable(report.error);
    EXPECT_EQ(report.read, 9);
    EXPECT_EQ(report.added, 2);
    EXPECT_EQ(report.refused, 7);
    // The 52-letter city is refused because AddressListTable gives City 30 characters, and a row
    // with fewer values than the header is refused before any value is checked.
    const QList<QPair<qint64, QString>> expected = {
        {3, QStringLiteral("it has 2 fields where the first line has 5")},
        {4, QStringLiteral("\"forty\" is not a whole number that \"Age\" can hold")},
        {5, QStringLiteral("\"70000\" is not a whole number that \"Age\" can hold")},
        {6, QStringLiteral("\"15/01/2004\" is not a date (yyyy-MM-dd) for \"Joined\"")},
        {7, QStringLiteral("\"perhaps\" is not yes or no for \"Active\"")},
        {8, QStringLiteral("the value for \"City\" is longer than 30 characters")},
        {11, QStringLiteral("it holds no values")},
    };
    ASSERT_EQ(report.refusedRows.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(report.refusedRows[i].line, expected[i].first);
        EXPECT_EQ(report.refusedRows[i].reason, expected[i].second);
    }
    // A date gets midnight added, yes and no are stored as 1 and 0, and the line break inside the
    // quoted address is kept.
    EXPECT_EQ(importedRows(), (QStringList{QStringLiteral("ok@x.org|O'Brien Town|41|2004-01-15 00:00:00|1"),
                                           QStringLiteral("multi\r\nline@x.org|Rome|-|-|0")}));
}

TEST_F(ListImportTest, ARunThatCannotFinishAddsNothing)
{
    const qint64 before = rowCount();
    struct Case {
        const char *name;
        QByteArray file;
        QList<QPair<QString, QString>> mappings;
        QString error;
    };
    // The cancel check needs at least two progress calls, so the file gets ten thousand rows.
    QByteArray manyRows = "EmailAddress\r\n";
    for (int i = 0; i < 10000; ++i)
        manyRows += "row" + QByteArray::number(i) + "@x.org\r\n";
    QByteArray keyedRows = "EmailAddress,ID\r\n";
    for (int i = 0; i < 10000; ++i)
        keyedRows += "row" + QByteArray::number(i) + "@x.org,\r\n";
    keyedRows += "a@x.org,3\r\n";
    // Column and field names in mappings match regardless of case, so Mail and mail count as one
    // column, and emailaddress and EmailAddress as one field.
    const Case cases[] = {
        {"unknown column in a mapping", "Mail\r\na@x.org\r\n", {{QStringLiteral("Email"), QStringLiteral("EmailAddress")}},
         QStringLiteral("The file has no column named \"Email\".")},
        {"one column mapped twice", "Mail\r\na@x.org\r\n",
         {{QStringLiteral("Mail"), QStringLiteral("EmailAddress")}, {QStringLiteral("mail"), QStringLiteral("City")}},
         QStringLiteral("The column \"mail\" is mapped twice.")},
        {"unknown field in a mapping", "Mail\r\na@x.org\r\n", {{QStringLiteral("Mail"), QStringLiteral("Mobile")}},
         QStringLiteral("The list has no field named \"Mobile\".")},
        {"two columns into one field", "EmailAddress,Mail\r\na@x.org,b@x.org\r\n",
         {{QStringLiteral("Mail"), QStringLiteral("emailaddress")}, {QStringLiteral("EmailAddress"), QStringLiteral("EmailAddress")}},
         QStringLiteral("Two columns of the file go into the field \"EmailAddress\".")},
        {"nothing matches", "Phone\r\n555\r\n", {}, QStringLiteral("No column of the file matches a field of the list.")},
        {"empty file", "", {}, QStringLiteral("The file is empty.")},
        // The key column takes each value once: key 3, which the list holds, fails after
        // thousands of rows went in.
        {"a row the database refuses", keyedRows, {{QStringLiteral("ID"), QStringLiteral("ID")}}, QString()},
    };
    // All cases share one list file, so each must leave the row count at before.
    for (const Case &c : cases) {
        CsvImportOptions options;
        options.mappings = c.mappings;
        const ImportReport report = import(c.file, options);
        EXPECT_FALSE(report.ok) << c.name;
        EXPECT_EQ(report.added, 0) << c.name;
        // An empty expected error marks the database-refusal case, whose message is checked only
        // by its start.
        if (!c.error.isEmpty())
            EXPECT_EQ(report.error, c.error) << c.name;
        else
            EXPECT_TRUE(report.error.startsWith(QStringLiteral("The row on line 10002 could not be added")))
                << qPrintable(report.error);
        EXPECT_EQ(rowCount(), before) << c.name;
    }

    int calls = 0;
    // The callback returns true to go on. It stops on its second call, after bytes were already
    // read, and the run must still add nothing.
    const ImportReport cancelled = import(manyRows, {}, [&calls](const ImportProgress &progress) {
        EXPECT_GT(progress.bytesDone, 0);
        return ++calls < 2;
    });
    EXPECT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.error, QStringLiteral("The import was cancelled; nothing was imported."));
    EXPECT_EQ(rowCount(), before);
}

// Values of every kind of character, imported, exported as "orbelle list" prints them and
// read again, come back as they were.
TEST_F(ListImportTest, ExportAndImportRoundTripOverTheWholeCharacterRange)
{
    // The fixed seed makes the random cities the same on every run.
    QRandomGenerator random(3);
    QList<QStringList> written;
    QByteArray file = CsvRecord({QStringLiteral("EmailAddress"), QStringLiteral("City")}, QLatin1Char(';'));
    for (int row = 0; row < 3000; ++row) {
        QString city;
        const int length = random.bounded(1, 12);
        for (int i = 0; i < length; ++i) {
            char32_t code;
            // Any code point from 1 to 0x10FFFF except the surrogate range, which no single
            // character can take.
            do
                code = char32_t(random.bounded(1, 0x110000));
            while (code >= 0xD800 && code <= 0xDFFF);
            // Every seventh row starts with one of ten chosen characters, picked by row % 10.
            // These cover quotes, the apostrophe, both delimiters, CR, LF, a blank, the euro sign,
            // a Cyrillic letter and an emoji.
            if (i == 0 && row % 7 == 0)
                code = U"\"';,\r\n €П😀"[row % 10];
            city += QString::fromUcs4(&code, 1);
        }
        // The text is cut to the City field's 30, counted in QString's UTF-16 units. A cut can
        // leave half a surrogate pair at the end, which the next step drops.
        while (city.size() > 30)
            city.chop(1);
        if (city.back().isHighSurrogate())
            city.chop(1);
        const QString address = QStringLiteral("r%1@x.org").arg(row);
        written << QStringList{address, city};
        file += CsvRecord(written.back(), QLatin1Char(';'));
    }
    const ImportReport report = import(file);
    ASSERT_TRUE(report.ok) << qPrintable(report.error);
    // On failure, the first refusal reason is printed.
    ASSERT_EQ(report.added, 3000) << (report.refusedRows.isEmpty() ? QString() : report.refusedRows[0].reason).toStdString();

    KSTDataSource list;
    point(list);
    // Table can be a SELECT: ID > 5 skips the fixture's rows, and ORDER BY ID keeps the import
    // order.
    list.Table = QStringLiteral("SELECT EmailAddress, City FROM [Address List] WHERE ID > 5 ORDER BY ID");
    ASSERT_TRUE(list.OpenDtb(QString()));
    QBuffer exported;
    exported.open(QIODevice::WriteOnly);
    EXPECT_EQ(WriteListCsv(list, exported), 3000);
    list.CloseDatabase();

    // The buffer is reopened read-only so reading starts at the beginning of what was written.
    exported.close();
    exported.open(QIODevice::ReadOnly);
    // The export uses a comma where the import file used semicolons, and the encoding is detected
    // from the exported bytes.
    CsvReader reader(exported, QLatin1Char(','), DetectCsvEncoding(exported));
    QStringList record;
    // The first record is the header line.
    ASSERT_TRUE(reader.ReadRecord(record));
    for (const QStringList &values : written) {
        ASSERT_TRUE(reader.ReadRecord(record));
        ASSERT_EQ(record, values);
    }
    // Nothing may follow the 3000 records.
    EXPECT_FALSE(reader.ReadRecord(record));
}

TEST(ImportedValueTest, ConvertsTextForEachKindOfField)
{
    // Each case gives a field type, a text and the value expected, or marks the text as refused.
    // Empty text is a null value, not a refusal. Integers are trimmed and come back as qint64, and
    // a byte field refuses 256. Booleans accept TRUE, -1 and No, and give 1 or 0. A date gets
    // midnight unless it carries a time, and 2023-02-29 is refused because that day does not
    // exist. A comma decimal and binary fields are refused.
    const struct {
        int type;
        const char *text;
        QVariant value;  // invalid: refused
        bool refused;
    } cases[] = {
        {FieldType::Text, "O'Brien", QStringLiteral("O'Brien"), false},
        {FieldType::Text, "", QVariant(), false},
        {FieldType::Integer, " 12 ", QVariant(12LL), false},
        {FieldType::Integer, "1.5", QVariant(), true},
        {FieldType::Byte, "256", QVariant(), true},
        {FieldType::Long, "-2147483648", QVariant(-2147483648LL), false},
        {FieldType::Double, "1.25", QVariant(1.25), false},
        {FieldType::Currency, "1,25", QVariant(), true},
        {FieldType::Boolean, "TRUE", QVariant(1), false},
        {FieldType::Boolean, "-1", QVariant(1), false},
        {FieldType::Boolean, "No", QVariant(0), false},
        {FieldType::Date, "2024-02-29", QStringLiteral("2024-02-29 00:00:00"), false},
        {FieldType::Date, "2024-02-29T13:05:00", QStringLiteral("2024-02-29 13:05:00"), false},
        {FieldType::Date, "2023-02-29", QVariant(), true},
        {FieldType::LongBinary, "abc", QVariant(), true},
    };
    for (const auto &c : cases) {
        QString reason;
        const auto value = ImportedValue(MakeField(QStringLiteral("F"), c.type), QString::fromUtf8(c.text), &reason);
        EXPECT_EQ(!value.has_value(), c.refused) << c.type << " " << c.text;
        if (value)
            EXPECT_EQ(*value, c.value) << c.type << " " << c.text;
        else
            EXPECT_FALSE(reason.isEmpty());
    }
}

} // namespace
