/*
 * Tests exporting the fixture's address list to CSV and dBase files. Each export first reads the
 * list's rows as text and then writes them. The test reopens the written file through
 * KSTDataSource and compares its field names, field types and row texts with the list's. The
 * fixture adds five rows with awkward city texts to the five recipients ListFileTest inserts, so
 * every export writes ten rows. Other tests cover the notes a dBase export gives for cut names and
 * lost values, the refusal of unknown extensions, and the rule DbaseColumnNames uses to cut names
 * to ten bytes.
 */
#include "ListTestSupport.h"

#include "lists/ListExport.h"
#include "tabledb/SchemaIni.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The test list with rows whose texts carry what trips writers up: accents, the euro
// sign, Cyrillic, characters beyond the basic plane, apostrophes, both delimiters, quotes
// and a line break; numbers, dates and yes/no beside them.
class ListExportTest : public ListFileTest
{
protected:
    void SetUp() override
    {
        // The base SetUp creates the list file with its five recipients, and the rows below are
        // added to that file.
        ListFileTest::SetUp();
        TableDatabase db;
        // Open is expected to return false on success, unlike Execute, whose result is checked
        // with ok().
        ASSERT_FALSE(db.Open(listFile));
        const char *cities[] = {
            "Z\u00fcrich \u20ac",
            "\u041c\u043e\u0441\u043a\u0432\u0430",
            "\U0001F600 O'Brien's",
            "a;b,c \"quoted\"",
            "two\r\nlines",
        };
        int n = 0;
        for (const char *city : cities) {
            // %1 appears twice and arg replaces both. The city goes through QuoteSql so its
            // apostrophes are doubled. Every row gets the same leap day and a FollowUpStatus of
            // 2.5, so dates and single-precision values are exported too.
            ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO [Address List] (EmailAddress, Name, City, Age, Active, Joined, FollowUpStatus) "
                                                  "VALUES ('intl%1@x.org', 'N%1', %2, %3, True, #2/29/2024#, 2.5)")
                                       .arg(n)
                                       .arg(QuoteSql(QString::fromUtf8(city)))
                                       .arg(100 + n))
                            .ok());
            ++n;
        }
    }

    // Every row the list holds, each as its fields' texts joined by "|".
    static QStringList rowsOf(KSTDataSource &list)
    {
        QStringList rows;
        // The loop runs from MoveFirst until Eof and leaves the source past its last row, so any
        // later read of the fields must call MoveFirst again.
        for (list.MoveFirst(); !list.Eof(); list.MoveNext()) {
            QStringList values;
            // Values follow the order of Fields(), so two row lists match only if both sources
            // give their columns in the same order.
            for (const auto &field : list.Fields())
                values << field->Text();
            rows << values.join(QLatin1Char('|'));
        }
        return rows;
    }

    // The rows are read before the export runs on the same open source, so the returned texts are
    // exactly what the list held when it was exported.
    QStringList exportTo(const QString &path, ListExportResult &result)
    {
        KSTDataSource list;
        point(list);
        // EXPECT rather than ASSERT, because gtest's ASSERT can only be used in functions that
        // return void.
        EXPECT_TRUE(list.OpenDtb(QString()));
        const QStringList rows = rowsOf(list);
        result = ExportListToFile(list, path);
        list.CloseDatabase();
        return rows;
    }

    // Gives the names the source reports after MoveFirst, which for a reopened dBase table are the
    // cut column names.
    static QStringList fieldNames(KSTDataSource &list)
    {
        QStringList names;
        list.MoveFirst();
        for (const auto &field : list.Fields())
            names << field->FieldName;
        return names;
    }
};

// The export runs twice into the same folder, so the second round shows the schema.ini section
// being replaced rather than added again.
TEST_F(ListExportTest, CsvWithSchemaIniOpensAgainWithTheSameColumnsTypesAndValues)
{
    const QString folder = home.file(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(QStringLiteral("People.csv"));
    // Another file's section stays, and an older section of this file is replaced.
    QFile ini(QDir(folder).filePath(QStringLiteral("schema.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Seeds schema.ini with a section for another file and a stale PEOPLE.CSV section that uses
    // semicolons and no header, which the export has to overwrite.
    ini.write("[OTHER.TXT]\r\nFormat=TabDelimited\r\n[PEOPLE.CSV]\r\nFormat=Delimited(;)\r\nColNameHeader=False\r\n");
    ini.close();

    for (int round = 0; round < 2; ++round) {
        ListExportResult result;
        const QStringList written = exportTo(path, result);
        ASSERT_TRUE(result.ok) << qPrintable(result.error);
        // Ten rows: five from ListFileTest and five from this fixture.
        EXPECT_EQ(result.rows, 10);
        // CSV keeps every name and value, so no notes are expected.
        EXPECT_TRUE(ExportNotes(result).isEmpty());

        KSTDataSource reopened;
        // A text source is opened with the file path as Location, the file name as Table and
        // "Text" as DatabaseType.
        reopened.Location = path;
        reopened.Table = QStringLiteral("People.csv");
        reopened.DatabaseType = QStringLiteral("Text");
        ASSERT_TRUE(reopened.OpenDtb(QString())) << round;
        // The columns keep AddressListTable's order, with the ID key first.
        EXPECT_EQ(fieldNames(reopened).join(u','),
                  QStringLiteral("ID,EmailAddress,Name,City,Age,Joined,Active,NextMailingDate,FollowUpStatus"));
        reopened.MoveFirst();
        QStringList types;
        for (const auto &field : reopened.Fields())
            types << reopened.GetFieldType(field->FieldName);
        // The original list is opened again each round so its type names can be compared with the
        // reopened file's, field by field through GetFieldType.
        KSTDataSource original;
        point(original);
        ASSERT_TRUE(original.OpenDtb(QString()));
        QStringList originalTypes;
        original.MoveFirst();
        for (const auto &field : original.Fields())
            originalTypes << original.GetFieldType(field->FieldName);
        original.CloseDatabase();
        EXPECT_EQ(types, originalTypes);
        // Every field of every row must match what was read before the export, including the
        // quotes, both delimiters and the line break.
        EXPECT_EQ(rowsOf(reopened), written);
        reopened.CloseDatabase();
    }

    // After both rounds, the section for People.csv records a header line and UTF-8.
    const std::optional<SchemaIniSection> section = ReadSchemaIniSection(path);
    ASSERT_TRUE(section);
    EXPECT_TRUE(section->colNameHeader);
    EXPECT_EQ(section->characterSet, SchemaIniSection::CharacterSet::Utf8);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ini.readAll());
    // The count ignores case and must be exactly one: the stale section and the first round's
    // section were both replaced.
    EXPECT_EQ(text.count(QStringLiteral("[PEOPLE.CSV]"), Qt::CaseInsensitive), 1) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("[OTHER.TXT]\r\nFormat=TabDelimited\r\n"))) << qPrintable(text);
    // Age comes fifth, after ID, EmailAddress, Name and City, so its entry is Col5.
    EXPECT_TRUE(text.contains(QStringLiteral("Col5=\"Age\" Integer\r\n"))) << qPrintable(text);
}

TEST_F(ListExportTest, DbaseTableOpensAgainWithTheSameValuesAndTellsTheCutNames)
{
    const QString path = home.file(QStringLiteral("People.dbf"));
    ListExportResult result;
    const QStringList written = exportTo(path, result);
    ASSERT_TRUE(result.ok) << qPrintable(result.error);
    EXPECT_EQ(result.rows, 10);
    // Names longer than ten bytes are cut to their first ten, for example EmailAddress becomes
    // EmailAddre. Each cut name gives one note, in field order.
    EXPECT_EQ(ExportNotes(result),
              QStringList({QStringLiteral("Field \"EmailAddress\" is column \"EmailAddre\" in the dBase table."),
                           QStringLiteral("Field \"NextMailingDate\" is column \"NextMailin\" in the dBase table."),
                           QStringLiteral("Field \"FollowUpStatus\" is column \"FollowUpSt\" in the dBase table.")}));
    // Only the table's file is left: the work folder beside it is gone.
    EXPECT_EQ(QDir(home.path()).entryList(QStringList{QStringLiteral("*.dbf"), QStringLiteral(".export-*")},
                                          QDir::Files | QDir::Dirs | QDir::Hidden),
              QStringList{QStringLiteral("People.dbf")});

    KSTDataSource reopened;
    reopened.Location = path;
    // For dBase, Table is the file name without its extension, while the CSV test names the file
    // with it.
    reopened.Table = QStringLiteral("People");
    reopened.DatabaseType = QStringLiteral("dBASE IV");
    ASSERT_TRUE(reopened.OpenDtb(QString()));
    EXPECT_EQ(fieldNames(reopened).join(u','),
              QStringLiteral("ID,EmailAddre,Name,City,Age,Joined,Active,NextMailin,FollowUpSt"));
    EXPECT_EQ(rowsOf(reopened), written);
    reopened.CloseDatabase();

    // A second export replaces the table whole.
    const QStringList again = exportTo(path, result);
    ASSERT_TRUE(result.ok) << qPrintable(result.error);
    // reopened keeps its Location, Table and DatabaseType after CloseDatabase, so it can open the
    // new table directly.
    ASSERT_TRUE(reopened.OpenDtb(QString()));
    EXPECT_EQ(rowsOf(reopened), again);
    reopened.CloseDatabase();
}

TEST_F(ListExportTest, WhatADbaseTableCannotKeepIsCountedAndTold)
{
    TableDatabase db;
    ASSERT_FALSE(db.Open(listFile));
    // A memo field can hold a text longer than any dBase text field.
    ASSERT_FALSE(db.AppendField(QStringLiteral("Address List"), MakeField(QStringLiteral("Notes"), FieldType::Memo)));
    // A 300-character note, trailing blanks on two cities and a time of day on one date: each kind
    // of loss should be counted once in the notes.
    for (const QString &change : {QStringLiteral("Notes = '%1' WHERE EmailAddress = 'ann@x.org'").arg(QString(300, QLatin1Char('x'))),
                                  QStringLiteral("City = 'Padded  ' WHERE EmailAddress IN ('bob@x.org', 'cid@x.org')"),
                                  QStringLiteral("Joined = #1/15/2004 10:30:00# WHERE EmailAddress = 'dee@x.org'")})
        ASSERT_TRUE(db.Execute(QStringLiteral("UPDATE [Address List] SET ") + change).ok()) << qPrintable(change);
    db.Close();
    const QString path = home.file(QStringLiteral("notes.dbf"));
    ListExportResult result;
    exportTo(path, result);
    ASSERT_TRUE(result.ok) << qPrintable(result.error);
    const QStringList notes = ExportNotes(result);
    // The first three notes are the cut-name notes for EmailAddress, NextMailingDate and
    // FollowUpStatus, so the loss counts start at index 3. The counts match the updates: one note
    // over 254 bytes, two padded cities and one date with a time.
    EXPECT_EQ(notes.mid(3), QStringList({QStringLiteral("1 texts were longer than a dBase field holds (254 bytes) and were cut."),
                                         QStringLiteral("2 texts lost the blanks at their end: dBase fields are padded with blanks."),
                                         QStringLiteral("1 dates lost their time of day: a dBase date holds the day only.")}))
        << qPrintable(notes.join(u'\n'));
}

TEST_F(ListExportTest, OtherExtensionsAreRefusedAndNothingIsWritten)
{
    // These cover two unknown extensions, no extension at all, and .csv followed by another
    // suffix, so the format is judged by the last suffix only.
    for (const char *name : {"people.xlsx", "people.mdb", "people", "people.csv.bak"}) {
        const QString path = home.file(QString::fromUtf8(name));
        ListExportResult result;
        exportTo(path, result);
        EXPECT_FALSE(result.ok) << name;
        EXPECT_EQ(result.error, UnknownExportFormatText(path)) << name;
        EXPECT_TRUE(result.error.contains(QStringLiteral("as CSV (.csv or .txt) or as a dBase table (.dbf)"))) << name;
        // The path is refused before any file is created at it.
        EXPECT_FALSE(QFileInfo::exists(path)) << name;
    }
    // Extensions match regardless of case.
    for (const char *name : {"a.csv", "a.TXT", "a.Dbf"})
        EXPECT_TRUE(ExportFormatOf(QString::fromUtf8(name))) << name;
}

TEST(DbaseColumnNamesTest, CutsToTenBytesAndNumbersCollisions)
{
    struct Case {
        QStringList fields;
        QStringList columns;
    };
    // Each case pairs field names with the expected columns. The first name to cut keeps the
    // ten-byte stem, and later clashes get a number with the stem shortened so the total stays
    // ten, as CompanyName2 becomes CompanyNa1. Clashes ignore case, as NAME becomes NAME1, which
    // fits without cutting. ß counts as one byte, so StraßeHaus keeps ten characters. Each
    // Cyrillic character becomes an underscore, and surrounding blanks are dropped.
    const Case cases[] = {
        {{"Email", "ABCDEFGHIJ"}, {"Email", "ABCDEFGHIJ"}},
        {{"EmailAddress", "LastName"}, {"EmailAddre", "LastName"}},
        {{"CompanyName1", "CompanyName2", "CompanyName3"}, {"CompanyNam", "CompanyNa1", "CompanyNa2"}},
        // A name that fits keeps it, even after a longer name that would cut to it.
        {{"CompanyNameX", "CompanyNam"}, {"CompanyNa1", "CompanyNam"}},
        {{"name", "NAME"}, {"name", "NAME1"}},
        {{QString::fromUtf8("Stra\u00dfeHausnummer")}, {QString::fromUtf8("Stra\u00dfeHaus")}},
        {{QString::fromUtf8("\u0418\u043c\u044f"), QString::fromUtf8("\u0413\u043e\u0434")}, {"___", "___1"}},
        {{" Padded "}, {"Padded"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DbaseColumnNames(c.fields), c.columns) << qPrintable(c.fields.join(u','));

    // From 10 on, the number has two digits, so the stem shrinks to eight characters: Referenc10
    // and Referenc11.
    QStringList many(12, QStringLiteral("ReferenceNumber"));
    const QStringList cut = DbaseColumnNames(many);
    EXPECT_EQ(cut.first(), QStringLiteral("ReferenceN"));
    EXPECT_EQ(cut[10], QStringLiteral("Referenc10"));
    EXPECT_EQ(cut.last(), QStringLiteral("Referenc11"));
}

} // namespace
