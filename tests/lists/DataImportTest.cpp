/*
 * Checks importing records from one list into another, together with the rules shared by every
 * import for matching source columns to target fields. PresetFieldMatches and ReplaceApostrophes
 * are tested alone first. The fixture then builds a People table in its own database file whose
 * column names differ from the target's in case, spacing and wording, and run() imports it into
 * the list supplied by ListFileTest. The target rows after the fixture's five are read back as
 * address|city|age lines, so one comparison covers a whole import. The CSV command, a typed text
 * file and dBase files are held to the same matching and value rules.
 */
#include "ListTestSupport.h"
#include "ScriptedPrompts.h"

#include "lists/FieldMatching.h"
#include "lists/KSTDataImport.h"
#include "lists/ListImport.h"
#include "tabledb/Recordset.h"
#include "tabledb/SchemaIni.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

namespace {

TEST(FieldMatchingTest, PresetsFollowNameThenEmailRule)
{
    struct Case {
        const char *what;
        QStringList targets, sources;
        QStringList expected;
    };
    const QString address = QStringLiteral("EmailAddress");
    // A target takes the first source equal to it when case and spacing are ignored; only the
    // address target, and only without such a match, falls back to the first source whose name
    // holds email. "Work E-Mail" does not count as holding it, so the second case picks Email2,
    // and City, with no match, gets an empty name.
    const Case cases[] = {
        {"same name in other case and spacing", {"First Name", "LastName"}, {"FIRSTNAME", "last name"}, {"FIRSTNAME", "last name"}},
        {"address falls back to the first field holding email", {"EmailAddress", "City"}, {"Name", "Work E-Mail", "Email2", "Home Email"},
         {"Email2", ""}},
        {"an exact match beats the email rule", {"EmailAddress"}, {"Email1Address", "emailaddress"}, {"emailaddress"}},
        {"only the address field uses the email rule", {"Notes"}, {"EmailNotes"}, {""}},
        {"no candidate stays empty", {"EmailAddress", "Zip"}, {"Phone"}, {"", ""}},
        {"the first of equal candidates wins", {"Zip"}, {"ZIP", "zip"}, {"ZIP"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PresetFieldMatches(c.targets, c.sources, address), c.expected) << c.what;
}

TEST(FieldMatchingTest, ApostrophesBecomeGraveAccents)
{
    // Only the ASCII apostrophe is replaced; the typographic right quote is left as it is.
    EXPECT_EQ(ReplaceApostrophes(QStringLiteral("O'Brien's")), QStringLiteral("O`Brien`s"));
    EXPECT_EQ(ReplaceApostrophes(QStringLiteral("Zo\u00eb \u2019")), QStringLiteral("Zo\u00eb \u2019"));
}

class DataImportTest : public ListFileTest
{
protected:
    void SetUp() override
    {
        ListFileTest::SetUp();
        // Create, CreateTable and Open return a status that is false on success, hence
        // ASSERT_FALSE; the source is a file apart from the target list.
        sourceFile = home.file(QStringLiteral("Source.mdb"));
        TableDatabase db;
        ASSERT_FALSE(db.Create(sourceFile));
        TableDef people{QStringLiteral("People"), {}, {}};
        // Work EMail can reach EmailAddress only through the email rule, while CITY and age match
        // their targets by name once case is ignored; Joined is text here.
        people.fields << MakeAutoIncrementField(QStringLiteral("Key")) << MakeField(QStringLiteral("Work EMail"), FieldType::Text, 80)
                      << MakeField(QStringLiteral("CITY"), FieldType::Text, 40) << MakeField(QStringLiteral("age"), FieldType::Integer)
                      << MakeField(QStringLiteral("Joined"), FieldType::Text, 20);
        ASSERT_FALSE(db.CreateTable(people));
    }

    void addSource(const char *email, const char *city, const char *age, const char *joined = "2020-01-01")
    {
        // A null pointer stores SQL Null and an empty string stores empty text; QuoteSql makes a
        // quoted literal, so values with apostrophes go in as data.
        const auto literal = [](const char *text) { return text ? QuoteSql(QString::fromUtf8(text)) : QStringLiteral("Null"); };
        TableDatabase db;
        ASSERT_FALSE(db.Open(sourceFile));
        ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO People ([Work EMail], CITY, age, Joined) VALUES (%1, %2, %3, %4)")
                                   .arg(literal(email), literal(city), age ? QString::fromLatin1(age) : QStringLiteral("Null"),
                                        literal(joined)))
                        .ok());
    }

    // New sources are built on each call, so a test can run it more than once; the address field
    // defaults to EmailAddress when the options leave it empty.
    DataImportResult run(DataImportOptions options = {}, const DataImportProgress &progress = {})
    {
        KSTDataSource source, target;
        source.Location = sourceFile;
        source.Table = QStringLiteral("People");
        point(target);
        if (options.addressField.isEmpty())
            options.addressField = QStringLiteral("EmailAddress");
        return KSTDataImport().ImportRecords(source, target, options, progress);
    }

    qint64 rowCount() const { return raw(QStringLiteral("SELECT COUNT(*) FROM \"Address List\"")).toLongLong(); }

    // "address|city|age" of the rows after the fixture's five, one a line.
    QString importedRows() const
    {
        // coalesce shows NULL as '-', so a missing value differs from an empty text; ID > 5 counts
        // on the fixture's rows having IDs 1 to 5.
        return raw(QStringLiteral("SELECT group_concat(r, char(10)) FROM (SELECT coalesce(EmailAddress,'-') || '|' || "
                                  "coalesce(City,'-') || '|' || coalesce(Age,'-') AS r FROM \"Address List\" WHERE ID > 5 "
                                  "ORDER BY ID)"))
            .toString();
    }

    QString sourceFile;
};

TEST_F(DataImportTest, CopiesMatchedFieldsOfTheSameKindWithValuesIntact)
{
    // The values mix accented, Cyrillic and symbol characters, one outside the Basic Multilingual
    // Plane, with semicolons and apostrophes; all must arrive unchanged.
    addSource("zoe@x.org", "Z\u00fcrich; \u20ac", "31");
    addSource("ivan@x.ru", "\u041c\u043e\u0441\u043a\u0432\u0430 \U0001F600", nullptr);
    addSource("pat@x.ie", "O'Brien's Town", "40");
    addSource("", "", nullptr, nullptr);  // nothing to store: no empty record
    addSource(nullptr, "Solo", "7");    // a row without an address still goes in

    const DataImportResult result = run();
    ASSERT_TRUE(result.ok) << qPrintable(result.error);
    // Five rows are read and only the all-empty one is refused, so four are added.
    EXPECT_EQ(result.read, 5);
    EXPECT_EQ(result.added, 4);
    EXPECT_EQ(result.refused, 1);
    // Joined is text in the source and a date in the list: each value is read as a date.
    EXPECT_EQ(result.valuesLeftOut, 0);
    EXPECT_EQ(raw(QStringLiteral("SELECT COUNT(*) FROM \"Address List\" WHERE ID > 5 AND Joined LIKE '2020-01-01%'")).toLongLong(), 4);
    // A number column the source leaves empty takes the list's placeholder, 0.
    EXPECT_EQ(importedRows(), QStringLiteral("zoe@x.org|Z\u00fcrich; \u20ac|31\n"
                                             "ivan@x.ru|\u041c\u043e\u0441\u043a\u0432\u0430 \U0001F600|0\n"
                                             "pat@x.ie|O'Brien's Town|40\n"
                                             "-|Solo|7"));
}

// Values of another kind than their field are converted one by one: a value that cannot
// be converted is left out of its row, with the reason, and the rest of the column goes in.
TEST_F(DataImportTest, ValuesOfAnotherKindAreConvertedOneByOne)
{
    {
        TableDatabase db;
        ASSERT_FALSE(db.Open(sourceFile));
        TableDef mixed{QStringLiteral("Mixed"), {}, {}};
        // The kinds are the reverse of the target's, with City a number and Age and Joined text,
        // so every value must be converted.
        mixed.fields << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 80) << MakeField(QStringLiteral("City"), FieldType::Long)
                     << MakeField(QStringLiteral("Age"), FieldType::Text, 20) << MakeField(QStringLiteral("Joined"), FieldType::Text, 20);
        ASSERT_FALSE(db.CreateTable(mixed));
        ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO Mixed VALUES ('a@x.org', 8001, '41', '2021-03-04'), "
                                              "('b@x.org', 1010, 'forty', 'soon'), ('c@x.org', 75001, ' 7 ', Null)"))
                        .ok());
    }
    KSTDataSource source, target;
    source.Location = sourceFile;
    source.Table = QStringLiteral("Mixed");
    point(target);
    DataImportOptions options;
    options.addressField = QStringLiteral("EmailAddress");
    const DataImportResult result = KSTDataImport().ImportRecords(source, target, options);
    ASSERT_TRUE(result.ok) << qPrintable(result.error);
    EXPECT_EQ(result.added, 3);
    EXPECT_EQ(result.refused, 0);
    // The Long column keeps every value as its text; the row with "forty" keeps its others.
    EXPECT_EQ(importedRows(), QStringLiteral("a@x.org|8001|41\nb@x.org|1010|0\nc@x.org|75001|7"));
    EXPECT_EQ(raw(QStringLiteral("SELECT group_concat(substr(Joined, 1, 10)) FROM \"Address List\" WHERE ID > 5 AND EmailAddress = 'a@x.org'"))
                  .toString(),
              QStringLiteral("2021-03-04"));
    EXPECT_EQ(result.valuesLeftOut, 2);
    ASSERT_EQ(result.leftOutValues.size(), 2);
    EXPECT_EQ(result.leftOutValues[0].line, 2);
    EXPECT_TRUE(result.leftOutValues[0].reason.contains(QStringLiteral("\"forty\""))) << qPrintable(result.leftOutValues[0].reason);
    EXPECT_TRUE(result.leftOutValues[1].reason.contains(QStringLiteral("\"soon\" is not a date"))) << qPrintable(result.leftOutValues[1].reason);
}

// A row the list will not store, and a row with nothing in it, are refused with their
// reasons; the list's complaint goes into the result and not to the user once per row.
TEST_F(DataImportTest, RefusedRowsComeWithReasonsAndNoMessageBoxes)
{
    {
        TableDatabase db;
        ASSERT_FALSE(db.Open(listFile));
        // The unique index makes the list refuse the second zoe row.
        ASSERT_TRUE(db.Execute(QStringLiteral("CREATE UNIQUE INDEX OneAddress ON [Address List] (EmailAddress)")).ok());
    }
    addSource("zoe@x.org", "Bern", "31");
    addSource(nullptr, nullptr, nullptr, nullptr);
    addSource("zoe@x.org", "Basel", "32");
    addSource("pat@x.ie", "Cork", "40");
    ScriptedPrompts prompts;
    const DataImportResult result = run();
    ASSERT_TRUE(result.ok) << qPrintable(result.error);
    EXPECT_EQ(result.read, 4);
    EXPECT_EQ(result.added, 2);
    EXPECT_EQ(result.refused, 2);
    ASSERT_EQ(result.refusedRows.size(), 2);
    EXPECT_EQ(result.refusedRows[0].line, 2);
    EXPECT_EQ(result.refusedRows[0].reason, QStringLiteral("it holds no values"));
    EXPECT_EQ(result.refusedRows[1].line, 3);
    EXPECT_FALSE(result.refusedRows[1].reason.isEmpty());
    EXPECT_TRUE(prompts.texts().isEmpty()) << qPrintable(prompts.texts().join(QLatin1Char('\n')));
    EXPECT_EQ(importedRows(), QStringLiteral("zoe@x.org|Bern|31\npat@x.ie|Cork|40"));
}

TEST_F(DataImportTest, ApostrophesAreReplacedOnlyWhenAsked)
{
    addSource("pat@x.ie", "O'Brien's Town", "40");
    DataImportOptions options;
    options.replaceApostrophes = true;
    ASSERT_TRUE(run(options).ok);
    // Each ASCII apostrophe becomes a grave accent; without the option, as in the first test, they
    // stay.
    EXPECT_EQ(importedRows(), QStringLiteral("pat@x.ie|O`Brien`s Town|40"));
}

TEST_F(DataImportTest, MappingDecidesOverNames)
{
    addSource("pat@x.ie", "Cork", "40");
    DataImportOptions options;
    // The mapping replaces the matching by name: EmailAddress takes "work email", found despite
    // its case; the empty source leaves City unfilled though CITY would match, and Name takes the
    // city. Age is not named at all, so it gets the number placeholder 0 although age would match.
    options.mapping = {{QStringLiteral("EmailAddress"), QStringLiteral("work email")},
                       {QStringLiteral("City"), QString()},
                       {QStringLiteral("Name"), QStringLiteral("City")}};
    ASSERT_TRUE(run(options).ok);
    EXPECT_EQ(importedRows(), QStringLiteral("pat@x.ie|-|0"));
    EXPECT_EQ(raw(QStringLiteral("SELECT Name FROM \"Address List\" WHERE ID = 6")).toString(), QStringLiteral("Cork"));

    options.mapping = {{QStringLiteral("EmailAddress"), QStringLiteral("Phone")}};
    const DataImportResult missing = run(options);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, QStringLiteral("The records to import have no field named \"Phone\"."));
    // The failed mapping wrote nothing: six is the fixture's five plus the one row from the first
    // run.
    EXPECT_EQ(rowCount(), 6);
}

TEST_F(DataImportTest, CancelLeavesTheListAsItWas)
{
    for (int i = 0; i < 20; ++i)
        addSource(qPrintable(QStringLiteral("r%1@x.org").arg(i)), "Oslo", "1");
    qint64 seenCount = 0;
    // The callback gets the current row and the total; once it returns false, here when row
    // reaches 15, the import stops.
    const DataImportResult result = run({}, [&](qint64 row, qint64 count) {
        seenCount = count;
        return row < 15;
    });
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.cancelled);
    // Rows handled before the cancel are not kept either: added is 0 and the list still holds only
    // its five.
    EXPECT_EQ(result.added, 0);
    EXPECT_EQ(seenCount, 20);
    EXPECT_EQ(rowCount(), 5);
    // The list takes the next run as usual.
    EXPECT_TRUE(run().ok);
    // The fixture's five plus all twenty source rows.
    EXPECT_EQ(rowCount(), 25);
}

// The CSV command matches columns and treats apostrophes the same way.
TEST_F(DataImportTest, CsvImportSharesMatchingAndApostropheChoice)
{
    // The same text is imported twice into the list, first keeping and then replacing apostrophes,
    // so the two rows differ only in O'Hara.
    for (bool replace : {false, true}) {
        QBuffer buffer;
        buffer.setData(QByteArray("Work Email,first name,CITY\nann.o@x.org,Ann,O'Hara\n"));
        buffer.open(QIODevice::ReadOnly);
        CsvImportOptions options;
        options.addressField = QStringLiteral("EmailAddress");
        options.replaceApostrophes = replace;
        TableDatabase db;
        ASSERT_FALSE(db.Open(listFile));
        const ImportReport report = ImportCsv(buffer, db, QStringLiteral("Address List"), options);
        ASSERT_TRUE(report.ok) << qPrintable(report.error);
    }
    // Age stays NULL, shown as '-', because no CSV column matches it.
    EXPECT_EQ(importedRows(), QStringLiteral("ann.o@x.org|O'Hara|-\nann.o@x.org|O`Hara|-"));
}

// The same rows come in from a typed text file and from a dBase file, and go out into a
// dBase list as into the program's own.
TEST_F(DataImportTest, EveryReadableKindImportsIntoEveryWritableKind)
{
    const QString folder = home.file(QStringLiteral("sources"));
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile csv(QDir(folder).filePath(QStringLiteral("people.csv")));
        ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
        csv.write("\xEF\xBB\xBFzoe@x.org,Z\xC3\xBCrich \xE2\x82\xAC,31\r\n"
                  "ivan@x.ru,\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0,\r\n"
                  "pat@x.ie,\"O'Brien; Town\",40\r\n");
    }
    // The text file has no header row, so the schema section written next to it supplies the
    // column names and kinds the import matches on.
    ASSERT_TRUE(WriteSchemaIniSection(QDir(folder).filePath(QStringLiteral("people.csv")), QLatin1Char(','), false,
                                      {{QStringLiteral("Email"), FieldType::Text, 0},
                                       {QStringLiteral("City"), FieldType::Text, 0},
                                       {QStringLiteral("Age"), FieldType::Integer, 0}}));
    OpenOptions dbase;
    dbase.connect = QStringLiteral("dBASE IV;");
    // Creates a dBase table in the folder that already holds the text file; People gets the three
    // rows and Target stays empty to receive imports.
    const auto makeDbf = [&](const QString &name, bool withRows) {
        TableDatabase db;
        // The folder holds the text file already: the dBase tables join it.
        ASSERT_FALSE(db.Open(folder, dbase));
        TableDef table{name, {}, {}};
        table.fields << MakeField(QStringLiteral("Email"), FieldType::Text, 50) << MakeField(QStringLiteral("City"), FieldType::Text, 100)
                     << MakeField(QStringLiteral("Age"), FieldType::Integer);
        ASSERT_FALSE(db.CreateTable(table));
        if (!withRows)
            return;
        Recordset rows;
        ASSERT_FALSE(db.OpenRecordset(name, rows));
        const QList<QVariantList> values = {{QStringLiteral("zoe@x.org"), QStringLiteral("Z\u00fcrich \u20ac"), 31},
                                            {QStringLiteral("ivan@x.ru"), QStringLiteral("\u041c\u043e\u0441\u043a\u0432\u0430"), QVariant()},
                                            {QStringLiteral("pat@x.ie"), QStringLiteral("O'Brien; Town"), 40}};
        for (const QVariantList &row : values) {
            ASSERT_FALSE(rows.AddNew());
            for (int c = 0; c < row.size(); ++c)
                ASSERT_FALSE(rows.SetValue(c, row[c]));
            ASSERT_FALSE(rows.Update());
        }
    };
    makeDbf(QStringLiteral("People"), true);
    makeDbf(QStringLiteral("Target"), false);

    struct Source {
        const char *what;
        QString file, table, type;
    };
    const Source sources[] = {
        {"text", QDir(folder).filePath(QStringLiteral("people.csv")), QStringLiteral("people.csv"), QStringLiteral("Text")},
        {"dBase", QDir(folder).filePath(QStringLiteral("People.dbf")), QStringLiteral("People"), QStringLiteral("dBASE IV")},
    };
    const QString expected = QStringLiteral("zoe@x.org|Z\u00fcrich \u20ac|31\n"
                                            "ivan@x.ru|\u041c\u043e\u0441\u043a\u0432\u0430|0\n"
                                            "pat@x.ie|O'Brien; Town|40");
    // Each source goes into both targets. The program's list is first cleared past the fixture's
    // five so importedRows sees only this run, while the dBase Target is never cleared and is
    // checked by its last three rows.
    for (const Source &from : sources) {
        for (bool intoDbase : {false, true}) {
            KSTDataSource source, target;
            source.Location = from.file;
            source.Table = from.table;
            source.DatabaseType = from.type;
            DataImportOptions options;
            options.addressField = QStringLiteral("EmailAddress");
            if (intoDbase) {
                target.Location = QDir(folder).filePath(QStringLiteral("Target.dbf"));
                target.Table = QStringLiteral("Target");
                target.DatabaseType = QStringLiteral("dBASE IV");
            } else {
                point(target);
                TableDatabase db;
                ASSERT_FALSE(db.Open(listFile));
                ASSERT_TRUE(db.Execute(QStringLiteral("DELETE FROM [Address List] WHERE ID > 5")).ok());
            }
            const DataImportResult result = KSTDataImport().ImportRecords(source, target, options);
            ASSERT_TRUE(result.ok) << from.what << intoDbase << qPrintable(result.error);
            EXPECT_EQ(result.added, 3) << from.what << intoDbase;
            EXPECT_EQ(result.valuesLeftOut, 0) << from.what;
            if (!intoDbase) {
                EXPECT_EQ(importedRows().toStdString(), expected.toStdString()) << from.what;
                continue;
            }
            // The dBase target is read back through a new list, because importedRows only queries
            // the program's own list file.
            KSTDataSource written;
            written.Location = target.Location;
            written.Table = target.Table;
            written.DatabaseType = target.DatabaseType;
            ASSERT_TRUE(written.OpenDtb(QString()));
            QStringList rows;
            for (written.MoveFirst(); !written.Eof(); written.MoveNext())
                rows << written.Fields().item(QStringLiteral("Email"))->Text() + QLatin1Char('|')
                            + written.Fields().item(QStringLiteral("City"))->Text() + QLatin1Char('|')
                            + written.Fields().item(QStringLiteral("Age"))->Text();
            written.CloseDatabase();
            EXPECT_EQ(rows.mid(rows.size() - 3).join(QLatin1Char('\n')).toStdString(), expected.toStdString()) << from.what;
        }
    }
}

} // namespace
