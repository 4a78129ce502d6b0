/*
 * Tests tables backed by delimited text files: building, rewriting and parsing schema.ini
 * sections, reading files through a TableDatabase opened with the text connect string, running
 * SELECTs over them, refusing every change, and the error numbers given for unusable files. SetUp
 * makes a "text" folder under the test home, and write, read and file all resolve names inside it.
 * rowsOf flattens a table name or a SELECT into one "|"-joined text per record, so each test can
 * compare a whole table with one list. Each test writes its files first and only then opens a
 * TableDatabase, either on the folder or on a single file.
 */
#include "TableDbTestSupport.h"

#include "core/CsvFormat.h"
#include "tabledb/FieldTypes.h"
#include "tabledb/SchemaIni.h"

#include <QDir>
#include <QFile>

namespace {

// The "Text;" connect string is what every Open and Create in these tests passes to reach text
// tables rather than a database file.
OpenOptions textList()
{
    OpenOptions options;
    options.connect = QStringLiteral("Text;");
    return options;
}

class TextTableTest : public TableDbTest
{
protected:
    // Kept apart from the home folder so that a file of the same name directly in home has no
    // schema.ini beside it, which the CheckSchemeIni case near the end of the section test relies
    // on.
    QString folder() const { return home.file(QStringLiteral("text")); }
    QString file(const QString &name) const { return folder() + QLatin1Char('/') + name; }
    void SetUp() override
    {
        // The base fixture sets up the home folder first; mkpath then creates the subfolder inside
        // it.
        TableDbTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(folder()));
    }
    void write(const QString &name, const QByteArray &bytes) const
    {
        QFile out(file(name));
        // Truncate lets a test write the same name again and replace its content. An ASSERT inside
        // this helper only leaves the helper, so the test records the failure and goes on.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }
    QByteArray read(const QString &name) const
    {
        QFile in(file(name));
        // A file that cannot be opened reads as an empty array, so comparing it with expected
        // bytes fails instead of crashing.
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    // Every row of a table, its values as texts joined by "|".
    QStringList rowsOf(const QString &source, TableDatabase &db) const
    {
        Recordset rows;
        // The source may be a table name in any accepted form or a whole SELECT, since
        // OpenRecordset takes both.
        const DbStatus status = db.OpenRecordset(source, rows);
        EXPECT_TRUE(Ok(status)) << source.toStdString();
        QStringList texts;
        // On an error or an empty result no record is visited, because MoveFirst is only called
        // when RecordCount is above zero.
        if (status || rows.RecordCount() == 0)
            return texts;
        for ((void)rows.MoveFirst(); !rows.IsEOF(); (void)rows.MoveNext()) {
            QStringList values;
            for (int i = 0; i < rows.FieldCount(); ++i) {
                const QVariant value = rows.Value(i).value;
                // An invalid QVariant prints as "<null>", so a null field stays distinct from an
                // empty text in the compared lists.
                values << (value.isValid() ? value.toString() : QStringLiteral("<null>"));
            }
            texts << values.join(QLatin1Char('|'));
        }
        return texts;
    }
};

// Comma gives CSVDelimited, tab gives TabDelimited and any other character gives Delimited(c). The
// section name is the upper-cased file name without its folder. A header adds ColNameHeader=True
// and MaxScanRows=0. Column names are trimmed and quoted, and types are written as words, for
// example Long as "Long Integer".
TEST_F(TextTableTest, SectionsAreWrittenAsTheDialogDescribesThem)
{
    struct Case { const char *file; QChar delimiter; bool header; QList<SchemaColumn> columns; const char *text; };
    const Case cases[] = {
        {"people.csv", QLatin1Char(','), true, {},
         "[PEOPLE.CSV]\r\nCharacterSet=ANSI\r\nFormat=CSVDelimited\r\nColNameHeader=True\r\nMaxScanRows=0\r\n"},
        {"list.txt", QLatin1Char('\t'), false, {{QStringLiteral(" First Name "), FieldType::Text}, {QStringLiteral("Age"), FieldType::Long}},
         "[LIST.TXT]\r\nCharacterSet=ANSI\r\nFormat=TabDelimited\r\nCol1=\"First Name\" Text\r\nCol2=\"Age\" Long Integer\r\n"},
        {"a.csv", QLatin1Char(';'), true, {}, "[A.CSV]\r\nCharacterSet=ANSI\r\nFormat=Delimited(;)\r\nColNameHeader=True\r\nMaxScanRows=0\r\n"},
        {"b.asc", QLatin1Char('|'), false, {{QStringLiteral("Joined"), FieldType::Date}, {QStringLiteral("Ok"), FieldType::Boolean}},
         "[B.ASC]\r\nCharacterSet=ANSI\r\nFormat=Delimited(|)\r\nCol1=\"Joined\" Date/Time\r\nCol2=\"Ok\" Yes/No\r\n"},
    };
    // The file name is streamed after each comparison so that a failure shows which case broke.
    for (const Case &c : cases)
        EXPECT_EQ(SchemaIniSectionText(file(QString::fromLatin1(c.file)), c.delimiter, c.header, c.columns), QString::fromLatin1(c.text))
            << c.file;
}

TEST_F(TextTableTest, WritingASectionReplacesTheFilesSectionAndKeepsTheOthers)
{
    // An older file with the section twice and another file's section between.
    write(QStringLiteral("schema.ini"), "[PEOPLE.CSV]\r\nFormat=TabDelimited\r\n[other.csv]\r\nColNameHeader=False\r\n"
                                        "Col1=A Text\r\n[people.csv]\r\nFormat=Delimited(;)\r\n");
    // Both copies of the people section, one upper-case and one lower-case, are removed and a
    // single new one is written in place of the first, so section names match without regard to
    // case.
    ASSERT_TRUE(WriteSchemaIniSection(file(QStringLiteral("people.csv")), QLatin1Char(','), true, {}));
    // Writing the same section a second time must leave the file unchanged, not add a further
    // copy.
    ASSERT_TRUE(WriteSchemaIniSection(file(QStringLiteral("people.csv")), QLatin1Char(','), true, {}));
    EXPECT_EQ(read(QStringLiteral("schema.ini")),
              QByteArray("[PEOPLE.CSV]\r\nCharacterSet=ANSI\r\nFormat=CSVDelimited\r\nColNameHeader=True\r\nMaxScanRows=0\r\n"
                         "[other.csv]\r\nColNameHeader=False\r\nCol1=A Text\r\n"));
    // A new file's section goes at the end; nothing is left beside schema.ini.
    ASSERT_TRUE(WriteSchemaIniSection(file(QStringLiteral("new.txt")), QLatin1Char('\t'), false, {{QStringLiteral("X"), FieldType::Text}}));
    // A section for a file not yet described is appended after the existing ones.
    EXPECT_TRUE(read(QStringLiteral("schema.ini")).endsWith("[NEW.TXT]\r\nCharacterSet=ANSI\r\nFormat=TabDelimited\r\nCol1=\"X\" Text\r\n"));
    // Only schema.ini may remain in the folder, so the writer must leave no temporary or backup
    // file behind.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("schema.ini")});

    // The lookup is asked for "OTHER.CSV" although the file holds "[other.csv]", and the unquoted
    // line "Col1=A Text" still gives the column name A.
    const std::optional<SchemaIniSection> other = ReadSchemaIniSection(file(QStringLiteral("OTHER.CSV")));
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->colNameHeader);
    ASSERT_EQ(other->columns.size(), 1);
    EXPECT_EQ(other->columns[0].name, QStringLiteral("A"));

    // The test for an existing description is a plain substring test.
    struct Case { const char *file; bool described; };
    // "ple.csv" counts as described because it occurs inside "PEOPLE.CSV" when case is ignored,
    // not because a section has that name.
    const Case cases[] = {{"people.csv", true}, {"PEOPLE.csv", true}, {"ple.csv", true}, {"missing.csv", false}};
    for (const Case &c : cases)
        EXPECT_EQ(CheckSchemeIni(file(QString::fromLatin1(c.file))), c.described) << c.file;
    // The same file name outside the text folder is not described, because no schema.ini lies
    // beside it.
    EXPECT_FALSE(CheckSchemeIni(home.file(QStringLiteral("people.csv"))));
}

TEST_F(TextTableTest, ColumnLinesGiveNamesTypesAndWidths)
{
    // The text uses LF line ends, lower-case "false", a code-page number for the character set,
    // quoted and bracketed names, a Width, out-of-order column numbers and a second section whose
    // column must not be merged in.
    const std::optional<SchemaIniSection> section = FindSchemaIniSection(
        QStringLiteral("[x.txt]\nFormat=Delimited(;)\nColNameHeader=false\nCharacterSet=65001\n"
                       "Col2=Age Short\nCol1=\"First Name\" Text Width 30\nCol3=[Joined On] DateTime\nCol4=Bad Nonsense\n"
                       "Col5=Notes\n[y.txt]\nCol1=Other Text\n"),
        QStringLiteral("X.TXT"));
    ASSERT_TRUE(section);
    EXPECT_EQ(section->delimiter, QLatin1Char(';'));
    EXPECT_FALSE(section->colNameHeader);
    // CharacterSet=65001 is read as UTF-8.
    EXPECT_EQ(section->characterSet, SchemaIniSection::CharacterSet::Utf8);
    // Each column becomes "name:type:width". The expected texts show that Text and a missing type
    // both give 10, Short gives 3 and DateTime gives 8, and that a column without Width has width
    // 0.
    QStringList columns;
    for (const SchemaColumn &column : section->columns)
        columns << QStringLiteral("%1:%2:%3").arg(column.name).arg(column.type).arg(column.width);
    // Ordered by their numbers; a line with an unknown type is left out.
    EXPECT_EQ(columns, QStringList({QStringLiteral("First Name:10:30"), QStringLiteral("Age:3:0"), QStringLiteral("Joined On:8:0"),
                                    QStringLiteral("Notes:10:0")}));
    // A section header must match the whole file name: "[x.txt.bak]" is not taken as the section
    // of "x.txt".
    EXPECT_FALSE(FindSchemaIniSection(QStringLiteral("[x.txt.bak]\nFormat=TabDelimited\n"), QStringLiteral("x.txt")));
}

TEST_F(TextTableTest, FilesAreReadAsTheirSectionSays)
{
    // Three layouts: comma-separated with a header, semicolon-separated without a header but with
    // five typed columns, and tab-separated with a header whose section says ANSI.
    write(QStringLiteral("schema.ini"),
          "[PEOPLE.CSV]\r\nCharacterSet=ANSI\r\nFormat=CSVDelimited\r\nColNameHeader=True\r\nMaxScanRows=0\r\n"
          "[typed.txt]\r\nCharacterSet=ANSI\r\nFormat=Delimited(;)\r\nColNameHeader=False\r\n"
          "Col1=\"Email\" Text\r\nCol2=\"Age\" Integer\r\nCol3=\"Joined\" Date/Time\r\nCol4=\"Active\" Yes/No\r\nCol5=\"Score\" Currency\r\n"
          "[bom.csv]\r\nCharacterSet=ANSI\r\nFormat=TabDelimited\r\nColNameHeader=True\r\n");
    // Windows-1252 bytes, a quoted field with a doubled quote and a line break, an empty
    // caption and a repeated one.
    write(QStringLiteral("people.csv"), "Email,Name,,name\r\n"
                                        "ann@x.org,\"Zo\xeb \"\"Z\"\"\r\nSmith\",x,y\r\n"
                                        "bob@x.org,Cr\xe8me,,\r\n");
    // LF line ends. The first row holds valid values, the second holds values that fit none of the
    // column types, and the third has only one field.
    write(QStringLiteral("typed.txt"), "cy@x.org;41;3/7/2005 2:05:09 PM;Yes;2.34567\n"
                                       "di@x.org;forty;yesterday;maybe;\n"
                                       "ed@x.org\n");
    // The file's bytes start with a UTF-8 byte-order mark although its section says ANSI.
    write(QStringLiteral("bom.csv"), "\xEF\xBB\xBFName\tCity\n\xC5\x81\xC3\xB3\x64\xC5\xBA\t\xE6\x97\xA5\xE6\x9C\xAC\n");

    TableDatabase db;
    ASSERT_TRUE(Ok(db.Open(folder(), textList())));
    // TableNames gives the data files in name order; schema.ini is not among them.
    EXPECT_EQ(db.TableNames().value, QStringList({QStringLiteral("bom.csv"), QStringLiteral("people.csv"), QStringLiteral("typed.txt")}));
    EXPECT_EQ(rowsOf(QStringLiteral("people.csv"), db),
              QStringList({QString::fromUtf8("ann@x.org|Zoë \"Z\"\r\nSmith|x|y"), QString::fromUtf8("bob@x.org|Crème|<null>|<null>")}));
    // "#" stands for the dot of the file name. An empty caption becomes "F" plus its position
    // (F3), and "name", a case-insensitive repeat of "Name", becomes name4.
    EXPECT_EQ(db.GetTableDef(QStringLiteral("people#csv")).value.fieldNames(),
              QStringList({QStringLiteral("Email"), QStringLiteral("Name"), QStringLiteral("F3"), QStringLiteral("name4")}));
    // Values that are not of their column's type read as null.
    EXPECT_EQ(rowsOf(QStringLiteral("[typed.txt]"), db),
              QStringList({QStringLiteral("cy@x.org|41|2005-03-07T14:05:09.000|true|2.3457"),
                           QStringLiteral("di@x.org|<null>|<null>|<null>|<null>"),
                           QStringLiteral("ed@x.org|<null>|<null>|<null>|<null>")}));
    // A byte-order mark makes the file UTF-8 whatever the section says.
    EXPECT_EQ(rowsOf(QStringLiteral("bom"), db), QStringList{QString::fromUtf8("Łódź|日本")});

    // SELECTs over text tables, joins included, with the list dialect's rules.
    EXPECT_EQ(rowsOf(QStringLiteral("SELECT [Email] FROM [typed.txt] WHERE [Age] > 40 OR [Email] LIKE 'E*'"), db),
              QStringList({QStringLiteral("cy@x.org"), QStringLiteral("ed@x.org")}));
    // Both people rows differ from ed's address, so the join keeps both, and DESC on Email puts
    // bob's Crème before ann's name.
    EXPECT_EQ(rowsOf(QStringLiteral("SELECT p.[Name] FROM [people#csv] AS p INNER JOIN [typed.txt] AS t ON p.[Email] <> t.[Email] "
                                    "WHERE t.[Email] = 'ed@x.org' ORDER BY p.[Email] DESC"), db),
              QStringList({QString::fromUtf8("Crème"), QString::fromUtf8("Zoë \"Z\"\r\nSmith")}));

    // Read-only, whatever is asked.
    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("people.csv"), rows)));
    // The record set reports itself as not updatable, and then each kind of change is refused with
    // ReadOnly: adding, editing, an action query and creating a table.
    EXPECT_FALSE(rows.IsUpdatable());
    EXPECT_EQ(ErrorNumber(rows.AddNew()), DbError::ReadOnly);
    EXPECT_EQ(ErrorNumber(rows.Edit()), DbError::ReadOnly);
    EXPECT_EQ(ErrorNumber(db.Execute(QStringLiteral("DELETE * FROM [people.csv]")).error), DbError::ReadOnly);
    EXPECT_EQ(ErrorNumber(db.CreateTable({QStringLiteral("new.csv"), {MakeField(QStringLiteral("A"), FieldType::Text)}, {}})),
              DbError::ReadOnly);
    // An unknown file name gives TableNotFound, and Create on a text folder gives
    // OperationNotSupported.
    EXPECT_EQ(ErrorNumber(db.OpenRecordset(QStringLiteral("nowhere.csv"), rows)), DbError::TableNotFound);
    EXPECT_EQ(ErrorNumber(db.Create(file(QStringLiteral("more")), textList())), DbError::OperationNotSupported);
}

TEST_F(TextTableTest, TwoThousandRowsComeBackFromATypedCsvFile)
{
    // Every type the layout names, nulls as empty fields, text in and outside the code
    // page and texts longer than a Text column (a text file keeps them whole).
    const QStringList names = {QStringLiteral("Email"), QStringLiteral("Name"), QStringLiteral("Notes"), QStringLiteral("Flag"),
                               QStringLiteral("Small"), QStringLiteral("Mid"), QStringLiteral("Count"), QStringLiteral("Price"),
                               QStringLiteral("Ratio"), QStringLiteral("Joined")};
    const QList<int> types = {FieldType::Text, FieldType::Text, FieldType::Memo, FieldType::Boolean, FieldType::Byte,
                              FieldType::Integer, FieldType::Long, FieldType::Currency, FieldType::Double, FieldType::Date};
    QList<SchemaColumn> columns;
    for (int c = 0; c < names.size(); ++c)
        columns << SchemaColumn{names[c], types[c]};
    ASSERT_TRUE(WriteSchemaIniSection(file(QStringLiteral("big.csv")), QLatin1Char(','), false, columns));

    constexpr int kRows = 2000;
    // The same function makes the file's values and the expected ones, so each (row, column) pair
    // always yields the same value. Column 0 is never null; any other cell is null when n + c is a
    // multiple of 11, for example row 10 of Name.
    const auto value = [](int n, int c) -> QVariant {
        if (c > 0 && (n + c) % 11 == 0)
            return QVariant();
        // The names include a comma, doubled quotes, a line break and a character outside the
        // Basic Multilingual Plane, so CsvRecord has to quote them and the reader has to undo that
        // quoting.
        static const char *const people[] = {"Zoë, \"the\" Ærøskøbing", "Łódź", "日本語", "a😀b", "line\nbreak"};
        switch (c) {
        case 0: return QStringLiteral("row%1@x.org").arg(n);
        case 1: return QString::fromUtf8(people[n % 5]) + QString::number(n);
        case 2: return QString(300 + n % 7, QLatin1Char('x'));
        case 3: return n % 2 == 0;
        case 4: return n % 256;
        // The range goes from -16000 at row 0 to 15984 at row 1999, which stays within 16 bits.
        case 5: return n * 16 - 16000;
        // The range goes from -1000000000 at row 0 to 999005997 at row 1999, which stays within a
        // 32-bit int.
        case 6: return n * 1000003 - 1000000000;
        // Rounded to four decimal places, as a Currency value keeps them, so what is read back
        // equals what was written; row 3 gives 3.7035.
        case 7: return std::nearbyint(n * 1.2345 * 10000) / 10000;
        case 8: return n * 1.25 + 0.001;
        // The date moves three days per row and the hour cycles through 0 to 23, with minutes and
        // seconds fixed at whole values.
        default: return QDateTime(QDate(1990, 1, 1).addDays(n * 3), QTime(n % 24, 5, 9));
        }
    };
    QByteArray bytes("\xEF\xBB\xBF");
    for (int n = 0; n < kRows; ++n) {
        QStringList fields;
        for (int c = 0; c < names.size(); ++c) {
            const QVariant v = value(n, c);
            // A null is written as an empty field. Dates go through IsoDateText, and doubles
            // through 17 significant digits so they read back bit for bit; everything else uses
            // toString.
            fields << (!v.isValid() ? QString() : c == 9 ? IsoDateText(v.toDateTime()) : c == 8 ? QString::number(v.toDouble(), 'g', 17) : v.toString());
        }
        bytes += CsvRecord(fields);
    }
    write(QStringLiteral("big.csv"), bytes);

    TableDatabase db;
    // The table database is opened on the single file rather than on its folder, and the table is
    // still reached by its file name.
    ASSERT_TRUE(Ok(db.Open(file(QStringLiteral("big.csv")), textList())));
    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("big.csv"), rows)));
    // No header was declared, so every line, the first included, is a record.
    ASSERT_EQ(rows.RecordCount(), kRows);
    QList<int> read;
    for (const FieldDef &field : rows.Fields())
        read << field.type;
    // The field types come from the section's column lines, in the order they were written.
    EXPECT_EQ(read, types);
    int mismatches = 0;
    for (int n = 0; n < kRows; ++n, rows.MoveNext()) {
        for (int c = 0; c < names.size(); ++c) {
            const QVariant got = rows.Value(c).value;
            const QVariant expected = value(n, c);
            // Only the first nine mismatches are reported, while every mismatch is still counted
            // for the final check.
            if (got != expected && ++mismatches < 10)
                ADD_FAILURE() << "row " << n << " " << names[c].toStdString() << ": " << got.toString().toStdString() << " instead of "
                              << expected.toString().toStdString();
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(TextTableTest, DamagedOrUnusableFilesAreRefusedWithTheLayersNumbers)
{
    // The section describes fixed.txt as fixed-length, a format the layer reads only to refuse it.
    write(QStringLiteral("schema.ini"), "[fixed.txt]\r\nFormat=FixedLength\r\nCol1=A Text Width 5\r\n");
    struct Case { const char *name; QByteArray content; int error; };
    const Case cases[] = {
        {"empty.csv", QByteArray(), DbError::NotADatabase},
        {"zip.csv", QByteArray("PK\x03\x04\x14\x00\x00\x00", 8) + QByteArray(100, '\0'), DbError::NotADatabase},
        {"fixed.txt", QByteArray("abcde\r\n"), DbError::OperationNotSupported},
    };
    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        write(name, c.content);
        TableDatabase db;
        const DbStatus direct = db.Open(file(name), textList());
        // Opening a file directly is checked only for content that is not text at all; the message
        // names the full path.
        if (c.error == DbError::NotADatabase) {
            EXPECT_EQ(ErrorNumber(direct), c.error) << c.name;
            EXPECT_EQ(direct->description, QStringLiteral("Unrecognized database format '%1'.").arg(file(name)));
        }
        // Opening the folder succeeds despite the bad files. The error appears only when a table
        // is opened, whether by name or from a SELECT.
        ASSERT_TRUE(Ok(db.Open(folder(), textList())));
        Recordset rows;
        EXPECT_EQ(ErrorNumber(db.OpenRecordset(name, rows)), c.error) << c.name;
        EXPECT_EQ(ErrorNumber(db.OpenRecordset(QStringLiteral("SELECT * FROM [%1]").arg(name), rows)), c.error) << c.name;
    }
    // A file cut off inside a quoted field keeps what it holds.
    write(QStringLiteral("cut.csv"), "A,B\r\n1,2\r\n3,\"unfinished");
    TableDatabase db;
    ASSERT_TRUE(Ok(db.Open(folder(), textList())));
    // The quoted field is open at the end of the file, and the reader keeps its text up to that
    // end as the last value.
    EXPECT_EQ(rowsOf(QStringLiteral("cut.csv"), db), QStringList({QStringLiteral("1|2"), QStringLiteral("3|unfinished")}));
    // A missing file opened directly gives FileNotFound, unlike the folder case above, where a
    // missing name gives TableNotFound.
    EXPECT_EQ(ErrorNumber(db.Open(file(QStringLiteral("missing.csv")), textList())), DbError::FileNotFound);
}

} // namespace
