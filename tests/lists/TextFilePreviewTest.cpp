#include "TempHome.h"

#include "lists/TextFileLayout.h"
#include "tabledb/FieldTypes.h"
#include "tabledb/Recordset.h"
#include "tabledb/SchemaIni.h"
#include "tabledb/TableDatabase.h"

#include <QFile>

namespace {

using CharacterSet = SchemaIniSection::CharacterSet;

class TextFilePreviewTest : public DataFolderTest
{
protected:
    QString write(const char *name, const QByteArray &bytes) const
    {
        const QString path = home.file(QString::fromLatin1(name));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        return path;
    }

    // The captions and rows the text table gives for a file, empty values as "".
    static void readByTable(const QString &folder, const QString &table, QStringList &names, QList<QStringList> &rows)
    {
        OpenOptions options;
        options.connect = QStringLiteral("Text;");
        TableDatabase db;
        ASSERT_FALSE(db.Open(folder, options));
        Recordset records;
        ASSERT_FALSE(db.OpenRecordset(table, records));
        names.clear();
        for (int i = 0; i < records.FieldCount(); ++i)
            names << records.Fields()[i].name;
        rows.clear();
        if (records.RecordCount() == 0)
            return;
        for ((void)records.MoveFirst(); !records.IsEOF(); (void)records.MoveNext()) {
            QStringList values;
            for (int i = 0; i < records.FieldCount(); ++i)
                values << records.Value(i).value.toString();
            rows << values;
        }
    }
};

// The preview shows each file as the text table reads it once the section the pages
// write for it exists: same column names, same values, same character set.
TEST_F(TextFilePreviewTest, PreviewEqualsWhatTheTextTableReads)
{
    struct Case {
        const char *file;
        QByteArray bytes;
        QChar delimiter;
        bool header;
        CharacterSet detected;
        QStringList captions;
        QStringList firstRow;
    };
    const Case cases[] = {
        {"empty.csv", "Email,Name,City\r\na@x.org,,Paris\r\n,Bob,\r\nc@x.org,Cy,Rome\r\n", QLatin1Char(','), true,
         CharacterSet::Ansi, {"Email", "Name", "City"}, {"a@x.org", "", "Paris"}},
        // Quoted names and values: the quotes go, a delimiter or line break inside stays.
        {"quoted.csv", "\"Email\";\"Full Name\";\"Note\"\r\n\"a@x.org\";\"Smith; John\";\"say \"\"hi\"\"\r\nbye\"\r\n", QLatin1Char(';'),
         true, CharacterSet::Ansi, {"Email", "Full Name", "Note"}, {"a@x.org", "Smith; John", "say \"hi\"\r\nbye"}},
        // Bytes that are no UTF-8 are Windows-1252: 0x80 is the euro sign, not a control.
        {"ansi.txt", "Name;City\r\nZo\xEB;\x80 5 M\xFCnchen\r\n", QLatin1Char(';'), true, CharacterSet::Ansi,
         {"Name", "City"}, {"Zo\u00eb", "\u20ac 5 M\u00fcnchen"}},
        {"bom.txt", "\xEF\xBB\xBFName\tCity\r\n\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD;\tZ\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80\r\n",
         QLatin1Char('\t'), true, CharacterSet::Utf8, {"Name", "City"}, {"\u0418\u0432\u0430\u043d;", "Z\u00fcrich \u20ac \U0001F600"}},
        // UTF-8 without a mark: the section names UTF-8, or the table would read it as 1252.
        {"utf8.csv", "Name,Town\r\n\"Zo\xC3\xAB; \xE2\x82\xAC\",\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xF0\x9F\x98\x80\r\n",
         QLatin1Char(','), true, CharacterSet::Utf8, {"Name", "Town"}, {"Zo\u00eb; \u20ac", "\u041c\u043e\u0441\u043a\u0432\u0430 \U0001F600"}},
        // Captions the table must rename: an empty one and a repeated one.
        {"names.csv", "Email,,email, Name \r\na@x.org,1,2,3,4\r\n", QLatin1Char(','), true, CharacterSet::Ansi,
         {"Email", "F2", "email3", "Name"}, {"a@x.org", "1", "2", "3"}},
        // Without a header the widest row decides the columns.
        {"plain.csv", "a@x.org,,Ann\r\nb@x.org,Bob,B,extra\r\n", QLatin1Char(','), false, CharacterSet::Ansi,
         {"Field1", "Field2", "Field3", "Field4"}, {"a@x.org", "", "Ann"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = write(c.file, c.bytes);
        const CharacterSet set = DetectTextCharacterSet(path);
        EXPECT_EQ(set, c.detected);
        const TextFilePreview preview = PreviewTextFile(path, c.delimiter, c.header, set, 100);
        ASSERT_TRUE(preview.error.isEmpty());
        EXPECT_EQ(preview.captions, c.captions);
        ASSERT_FALSE(preview.rows.isEmpty());
        EXPECT_EQ(preview.rows.first(), c.firstRow);

        QList<SchemaColumn> columns;
        if (!c.header)
            for (const QString &caption : preview.captions)
                columns << SchemaColumn{caption, FieldType::Text, 0};
        ASSERT_TRUE(WriteSchemaIniSection(path, c.delimiter, c.header, columns, nullptr, set));
        QStringList names;
        QList<QStringList> rows;
        readByTable(home.path(), QString::fromLatin1(c.file), names, rows);
        EXPECT_EQ(names, preview.captions);
        QList<QStringList> shown = preview.rows;
        for (QStringList &row : shown)
            row.resize(names.size());
        EXPECT_EQ(rows, shown);
    }
    EXPECT_FALSE(PreviewTextFile(home.file(QStringLiteral("missing.csv")), QLatin1Char(','), true, CharacterSet::Ansi).error.isEmpty());
}

TEST_F(TextFilePreviewTest, SectionNamesTheCharacterSetTheTableReadsBy)
{
    const QString path = write("people.csv", "Name\r\nZo\xC3\xAB\r\n");
    ASSERT_TRUE(WriteSchemaIniSection(path, QLatin1Char(','), true, {}, nullptr, CharacterSet::Utf8));
    QFile ini(home.file(QStringLiteral("schema.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(ini.readAll(), QByteArray("[PEOPLE.CSV]\r\nCharacterSet=65001\r\nFormat=CSVDelimited\r\nColNameHeader=True\r\nMaxScanRows=0\r\n"));
    const std::optional<SchemaIniSection> section = ReadSchemaIniSection(path);
    ASSERT_TRUE(section);
    EXPECT_TRUE(section->characterSetGiven);
    EXPECT_EQ(section->characterSet, CharacterSet::Utf8);

    // The same bytes described as ANSI read as 1252, as the user chose.
    ASSERT_TRUE(WriteSchemaIniSection(path, QLatin1Char(','), true, {}, nullptr, CharacterSet::Ansi));
    QStringList names;
    QList<QStringList> rows;
    readByTable(home.path(), QStringLiteral("people.csv"), names, rows);
    EXPECT_EQ(rows, QList<QStringList>{{QStringLiteral("Zo\u00c3\u00ab")}});
    EXPECT_EQ(PreviewTextFile(path, QLatin1Char(','), true, CharacterSet::Ansi).rows, rows);
}

} // namespace
