/*
 * Tests the table engine opened with the dBASE IV connect option on files in a lists folder under
 * the test home. It covers a 2000-row round trip of every field type, a file labelled UTF-8
 * written with shapelib, the format's limits on names, types and read-only use, and damaged or
 * randomly changed files. Sample, sampleValue and expectedValue derive each cell from its row
 * number and column, so writing and checking need no stored copy. Each test writes its files
 * first, then reads them back through a fresh connection or as raw bytes.
 */
#include "TableDbTestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <shapefil.h>

#include <cmath>

namespace {

// Options that select the dBASE engine; readOnly keeps its default here and is set only by the
// test that needs it.
OpenOptions dbase()
{
    OpenOptions options;
    options.connect = QStringLiteral("dBASE IV;");
    return options;
}

class DbaseEngineTest : public TableDbTest
{
protected:
    // This folder holds the table files and is also the path given to Create and Open as the
    // database.
    QString folder() const { return home.file(QStringLiteral("lists")); }
};

// What row n of the round trip holds: every type, a null in each column now and then,
// texts in and outside the code page, and notes longer than the format keeps.
struct Sample {
    // Cycles through six names and appends the row number, so name(0) is the first name followed
    // by 0 and name(7) the second followed by 7; the on-disk checks look for rows 0, 1 and 3.
    static QString name(int n)
    {
        static const char *const names[] = {"Zoë Ærøskøbing", "Łódź", "日本語", "a😀b", "Crème brûlée €5", "O'Brien, \"Jr\""};
        return QString::fromUtf8(names[n % 6]) + QString::number(n);
    }
    static QString notes(int n)
    {
        // Every fifth row, from row 0, gets 300 characters, more than the format keeps.
        if (n % 5 == 0)
            return QString(300, QLatin1Char('x'));
        if (n % 5 == 1)
            return QString(250, QLatin1Char('a')) + QString::fromUtf8("日");   // the reference does not fit whole
        return QStringLiteral("note %1").arg(n);
    }
    // The date is 1990-01-01 plus 3n days, always at 14:05:09; expectedValue drops the time.
    static QDateTime joined(int n) { return QDateTime(QDate(1990, 1, 1).addDays(n * 3), QTime(14, 5, 9)); }
    // True when (n + column) % 11 == 0: row 10 gets a null Name and row 0 a null Joined.
    static bool isNull(int n, int column) { return (n + column) % 11 == 0; }
};

const QStringList kColumns = {QStringLiteral("Email"), QStringLiteral("Name"), QStringLiteral("Notes"), QStringLiteral("Flag"),
                              QStringLiteral("Small"), QStringLiteral("Mid"), QStringLiteral("Count"), QStringLiteral("Big"),
                              QStringLiteral("Price"), QStringLiteral("Ratio"), QStringLiteral("Ratio1"), QStringLiteral("Joined")};

// Column numbers follow kColumns. Email, column 0, is never null, so every row can be identified.
QVariant sampleValue(int n, int column)
{
    if (column > 0 && Sample::isNull(n, column))
        return QVariant();
    switch (column) {
    case 0: return QStringLiteral("row%1@x.org").arg(n);
    case 1: return Sample::name(n);
    case 2: return Sample::notes(n);
    case 3: return n % 2 == 0;
    // Byte values run from 0 to 255.
    case 4: return n % 256;
    // Integer values run from -16000 for row 0 to 15984 for row 1999.
    case 5: return n * 16 - 16000;
    // Long values run from -1000000000 for row 0 to 999005997 for row 1999.
    case 6: return n * 1000003 - 1000000000;
    // BigInt is later compared with ==, so each value must come back as exactly this integer.
    case 7: return qlonglong(9007199254740993LL) + n;
    case 8: return n * 1.2345;
    case 9: return n * 1.25 + 0.00000001 * n;
    case 10: return n / 4.0;
    default: return Sample::joined(n);
    }
}

// What the format gives back for a value written.
QVariant expectedValue(int n, int column)
{
    const QVariant written = sampleValue(n, column);
    if (!written.isValid())
        return written;
    switch (column) {
    // Notes: row 0's 300 letters come back as the first 254. In row 1 the 250 letters stay, and
    // the character outside the code page is dropped whole rather than cut partway, because its
    // reference needs more than the 4 bytes left.
    case 2:
        if (n % 5 == 0)
            return QString(254, QLatin1Char('x'));
        if (n % 5 == 1)
            return QString(250, QLatin1Char('a'));
        return written;
    // Currency keeps four decimals: row 3 writes 3 × 1.2345 and expects that product rounded by
    // nearbyint to 3.7035.
    case 8: return std::nearbyint(written.toDouble() * 10000) / 10000;
    // Date keeps only the day, read back at midnight.
    case 11: return QDateTime(written.toDateTime().date(), QTime(0, 0));
    default: return written;
    }
}

TEST_F(DbaseEngineTest, TwoThousandRowsOfEveryTypeComeBackAsTheFormatKeepsThem)
{
    TableDatabase db;
    // Create makes the folder a database; CreateTable then adds Contacts.dbf inside it.
    ASSERT_TRUE(Ok(db.Create(folder(), dbase())));
    TableDef table{QStringLiteral("Contacts"), {}, {}};
    table.fields << MakeField(kColumns[0], FieldType::Text, 50) << MakeField(kColumns[1], FieldType::Text, 60)
                 << MakeField(kColumns[2], FieldType::Memo) << MakeField(kColumns[3], FieldType::Boolean)
                 << MakeField(kColumns[4], FieldType::Byte) << MakeField(kColumns[5], FieldType::Integer)
                 << MakeField(kColumns[6], FieldType::Long) << MakeField(kColumns[7], FieldType::BigInt)
                 << MakeField(kColumns[8], FieldType::Currency) << MakeField(kColumns[9], FieldType::Double)
                 << MakeField(kColumns[10], FieldType::Single) << MakeField(kColumns[11], FieldType::Date);
    ASSERT_TRUE(Ok(db.CreateTable(table)));
    constexpr int kRows = 2000;
    {
        Recordset rows;
        ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows)));
        for (int n = 0; n < kRows; ++n) {
            ASSERT_TRUE(Ok(rows.AddNew()));
            for (int c = 0; c < kColumns.size(); ++c)
                ASSERT_TRUE(Ok(rows.SetValue(c, sampleValue(n, c)))) << n << " " << c;
            ASSERT_TRUE(Ok(rows.Update())) << n;
        }
    }
    // Closing here means the rows are read back from the file rather than from this connection.
    db.Close();

    // Read back by another connection opened on the file itself.
    ASSERT_TRUE(Ok(db.Open(home.file(QStringLiteral("lists/Contacts.dbf")), dbase())));
    // The table name is found regardless of case.
    const DbResult<TableDef> def = db.GetTableDef(QStringLiteral("contacts"));
    ASSERT_TRUE(def.ok());
    QList<int> types;
    for (const FieldDef &field : def.value.fields)
        types << field.type;
    // Memo is the widest text, Single reads back as Double: the format has one kind of fraction.
    EXPECT_EQ(types, QList<int>({FieldType::Text, FieldType::Text, FieldType::Memo, FieldType::Boolean, FieldType::Byte,
                                 FieldType::Integer, FieldType::Long, FieldType::BigInt, FieldType::Currency,
                                 FieldType::Double, FieldType::Double, FieldType::Date}));
    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows, true)));
    ASSERT_EQ(rows.RecordCount(), kRows);
    int mismatches = 0;
    // Rows are read in the order they were added, so position n holds row n.
    for (int n = 0; n < kRows; ++n, rows.MoveNext()) {
        for (int c = 0; c < kColumns.size(); ++c) {
            const QVariant read = rows.Value(c).value;
            const QVariant expected = expectedValue(n, c);
            // Double and Single are compared within 1e-7, since Single comes back as a Double;
            // null cells and every other column must be equal under ==.
            const bool same = (c == 9 || c == 10) && expected.isValid()
                ? std::abs(read.toDouble() - expected.toDouble()) < 1e-7
                : read == expected;
            // Only the first nine mismatches are reported; the count checked below covers all of
            // them.
            if (!same && ++mismatches < 10)
                ADD_FAILURE() << "row " << n << " " << kColumns[c].toStdString() << ": " << read.toString().toStdString()
                              << " instead of " << expected.toString().toStdString();
        }
    }
    EXPECT_EQ(mismatches, 0);

    // On disk: Windows-1252 bytes, and a character the code page lacks as its reference.
    QFile file(home.file(QStringLiteral("lists/Contacts.dbf")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Row 0's name, written as single bytes of the code page.
    EXPECT_TRUE(bytes.contains("Zo\xeb \xc6r\xf8sk\xf8""bing0"));
    // Row 1: the letters the code page lacks are written as decimal character references, and the
    // one it has as a byte.
    EXPECT_TRUE(bytes.contains("&#321;\xf3""d&#378;1"));
    // Row 3: the emoji is written as a single reference for the whole character.
    EXPECT_TRUE(bytes.contains("a&#128512;b3"));
    EXPECT_EQ(quint8(bytes[29]), 0x57);   // language driver: Windows ANSI
}

TEST_F(DbaseEngineTest, AFileLabelledUtf8IsReadAndWrittenAsUtf8)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QByteArray path = QFile::encodeName(folder() + QStringLiteral("/people.dbf"));
    // shapelib writes a file labelled UTF-8 with one 20-byte text field, whose first record holds
    // a reference as plain text.
    DBFHandle handle = DBFCreateEx(path.constData(), "UTF-8");
    ASSERT_NE(handle, nullptr);
    DBFAddField(handle, "NAME", FTString, 20, 0);
    DBFWriteStringAttribute(handle, 0, 0, "日本 &#20013;");
    DBFClose(handle);

    TableDatabase db;
    // Opening the folder finds people.dbf as People; field names match in any case.
    ASSERT_TRUE(Ok(db.Open(folder(), dbase())));
    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("People"), rows)));
    // In a UTF-8 file a reference is text like any other.
    EXPECT_EQ(rows.Value(QStringLiteral("name")).value, QVariant(QString::fromUtf8("日本 &#20013;")));
    ASSERT_TRUE(Ok(rows.AddNew()));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("NAME"), QString::fromUtf8("Łódź 😀"))));
    ASSERT_TRUE(Ok(rows.Update()));
    db.Close();
    QFile file(QString::fromLocal8Bit(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The new value is written as UTF-8 bytes, not as references.
    EXPECT_TRUE(file.readAll().contains("Łódź 😀"));
}

TEST_F(DbaseEngineTest, TheFormatsLimitsAreErrorsOrClearRules)
{
    TableDatabase db;
    ASSERT_TRUE(Ok(db.Create(folder(), dbase())));
    // A second Create on the same folder is refused.
    EXPECT_EQ(ErrorNumber(db.Create(folder(), dbase())), DbError::DatabaseExists);
    ASSERT_TRUE(Ok(db.Open(folder(), dbase())));

    struct Case { const char *what; TableDef def; int error; };
    // Each definition fails on its own rule.
    const Case cases[] = {
        {"engine-assigned numbers", {QStringLiteral("A"), {MakeAutoIncrementField(QStringLiteral("ID"))}, {}}, DbError::InvalidFieldType},
        {"binary", {QStringLiteral("B"), {MakeField(QStringLiteral("Blob"), FieldType::LongBinary)}, {}}, DbError::InvalidFieldType},
        {"names the same in ten bytes", {QStringLiteral("C"), {MakeField(QStringLiteral("EmailAddress1"), FieldType::Text),
                                                                MakeField(QStringLiteral("EmailAddress2"), FieldType::Text)}, {}},
         DbError::FieldDefinedTwice},
        {"a path for a name", {QStringLiteral("../D"), {MakeField(QStringLiteral("X"), FieldType::Text)}, {}}, DbError::InvalidArgument},
        {"no columns", {QStringLiteral("E"), {}, {}}, DbError::InvalidArgument},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ErrorNumber(db.CreateTable(c.def)), c.error) << c.what;
    // None of the failed creates leaves a table behind.
    EXPECT_TRUE(db.TableNames().value.isEmpty());

    // A long name is cut to the format's ten bytes and found by that name.
    ASSERT_TRUE(Ok(db.CreateTable({QStringLiteral("List"), {MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 80)}, {}})));
    EXPECT_EQ(db.GetTableDef(QStringLiteral("LIST")).value.fieldNames(), QStringList{QStringLiteral("EmailAddre")});
    // Table names clash regardless of case.
    EXPECT_EQ(ErrorNumber(db.CreateTable({QStringLiteral("list"), {MakeField(QStringLiteral("X"), FieldType::Text)}, {}})),
              DbError::TableExists);
    // Index creation is not supported by this engine.
    EXPECT_EQ(ErrorNumber(db.CreateIndex(QStringLiteral("List"), {QStringLiteral("i"), {QStringLiteral("EmailAddre")}})),
              DbError::OperationNotSupported);
    ASSERT_TRUE(Ok(db.AppendField(QStringLiteral("List"), MakeField(QStringLiteral("Age"), FieldType::Integer))));
    // DeleteField finds the shortened name regardless of case, which leaves Age as the only field.
    ASSERT_TRUE(Ok(db.DeleteField(QStringLiteral("List"), QStringLiteral("emailaddre"))));
    EXPECT_EQ(db.GetTableDef(QStringLiteral("List")).value.fieldNames(), QStringList{QStringLiteral("Age")});
    EXPECT_EQ(db.TableNames().value, QStringList{QStringLiteral("List")});

    OpenOptions readOnly = dbase();
    readOnly.readOnly = true;
    TableDatabase reader;
    ASSERT_TRUE(Ok(reader.Open(folder(), readOnly)));
    Recordset rows;
    ASSERT_TRUE(Ok(reader.OpenRecordset(QStringLiteral("List"), rows)));
    // A read-only connection refuses changes through both a record set and SQL.
    EXPECT_EQ(ErrorNumber(rows.AddNew()), DbError::ReadOnly);
    EXPECT_EQ(ErrorNumber(reader.Execute(QStringLiteral("DELETE * FROM [List]")).error), DbError::ReadOnly);
}

TEST_F(DbaseEngineTest, DamagedFilesAreRefusedWithTheLayersNumbers)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    // A good file to damage.
    {
        TableDatabase db;
        ASSERT_TRUE(Ok(db.Open(folder(), dbase())));
        ASSERT_TRUE(Ok(db.CreateTable({QStringLiteral("Good"), {MakeField(QStringLiteral("Name"), FieldType::Text, 20)}, {}})));
        // The three rows go in through SQL; leaving the scope closes the database before its file
        // is read.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO [Good] ([Name]) VALUES ('n%1')").arg(i)).ok());
    }
    QFile good(folder() + QStringLiteral("/Good.dbf"));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray bytes = good.readAll();
    good.close();
    QByteArray hugeHeader = bytes;
    // In the dBASE header, bytes 8 and 9 hold the header length as a little-endian 16-bit number;
    // 0xFFFF claims a header longer than the file.
    hugeHeader[8] = char(0xFF);
    hugeHeader[9] = char(0xFF);
    QByteArray noFields = bytes.left(32);
    // Keeps only the 32-byte fixed header and says the header is 32 bytes long, so no field
    // descriptors follow.
    noFields[8] = 32;
    noFields[9] = 0;

    struct Case { const char *name; QByteArray content; int error; };
    // The first four cases are not recognised as tables at all; the last two are recognised but do
    // not hold together.
    const Case cases[] = {
        {"empty", QByteArray(), DbError::NotADatabase},
        {"wrong magic", QByteArray("PK\x03\x04") + bytes.mid(4), DbError::NotADatabase},
        {"short header", bytes.left(20), DbError::NotADatabase},
        {"no field descriptors", noFields, DbError::NotADatabase},
        {"truncated records", bytes.left(bytes.size() - 30), DbError::DatabaseCorrupt},
        {"header longer than the file", hugeHeader, DbError::DatabaseCorrupt},
    };
    for (const Case &c : cases) {
        const QString file = folder() + QStringLiteral("/bad.dbf");
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.content);
        out.close();
        TableDatabase db;
        // Opens the file by its path; a DbStatus that tests true holds an error, and its
        // description must name the file.
        const DbStatus direct = db.Open(file, dbase());
        EXPECT_EQ(ErrorNumber(direct), c.error) << c.name;
        if (direct) {
            EXPECT_TRUE(direct->description.contains(QStringLiteral("bad.dbf"))) << direct->description.toStdString();
        }
        // Opened by folder, the bad table alone and the bad table in a join fail with the same
        // number.
        ASSERT_TRUE(Ok(db.Open(folder(), dbase())));
        Recordset rows;
        EXPECT_EQ(ErrorNumber(db.OpenRecordset(QStringLiteral("bad"), rows)), c.error) << c.name;
        EXPECT_EQ(ErrorNumber(db.OpenRecordset(QStringLiteral("SELECT * FROM [Good], [bad]"), rows)), c.error) << c.name;
        // The damaged file does not keep the good one from being read.
        EXPECT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Good"), rows)));
        EXPECT_EQ(rows.RecordCount(), 3);
    }
    TableDatabase db;
    EXPECT_EQ(ErrorNumber(db.Open(home.file(QStringLiteral("missing")), dbase())), DbError::FileNotFound);

    // Bytes of the header and descriptors changed at random: an error or rows, never a crash.
    QRandomGenerator random(24);
    for (int round = 0; round < 300; ++round) {
        QByteArray mutated = bytes;
        for (int i = 0; i < 3; ++i)
            mutated[random.bounded(std::min<int>(int(mutated.size()), 100))] = char(random.bounded(256));
        QFile out(folder() + QStringLiteral("/bad.dbf"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(mutated);
        out.close();
        TableDatabase fuzzed;
        // Refusing the file is an accepted outcome; otherwise every value of the first column, if
        // there is one, is read, and that must not crash.
        if (fuzzed.Open(folder() + QStringLiteral("/bad.dbf"), dbase()))
            continue;
        Recordset rows;
        if (!fuzzed.OpenRecordset(QStringLiteral("bad"), rows))
            ColumnTexts(rows, rows.Fields().isEmpty() ? QString() : rows.Fields().first().name);
    }
}

} // namespace
