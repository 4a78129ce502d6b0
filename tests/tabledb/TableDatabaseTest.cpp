/*
 * Exercises TableDatabase on SQLite files in a temporary home. It covers open and create errors,
 * per-object connection names, and round trips of table definitions through GetTableDef. It also
 * covers the types inferred for foreign declarations, schema changes with their error numbers, and
 * the format lists offered for import. A TableDatabase is closed when Close is called or when it
 * is destroyed, and closing it also closes its record sets. The last tests check the two date text
 * forms, one for display and one for storage.
 */
#include "tabledb/SqliteEngine.h"
#include "tabledb/TableFormats.h"

#include "TableDbTestSupport.h"

#include <QFile>

namespace {

class TableDatabaseTest : public TableDbTest {};

TEST_F(TableDatabaseTest, OpenAndCreateReportTheEngineErrors)
{
    TableDatabase db;
    // A missing file and a missing folder give different errors, and neither leaves the object
    // open.
    EXPECT_EQ(ErrorNumber(db.Open(path(QStringLiteral("missing.db")))), DbError::FileNotFound);
    EXPECT_EQ(ErrorNumber(db.Create(path(QStringLiteral("no/such/folder/x.db")))), DbError::InvalidPath);
    EXPECT_FALSE(db.IsOpen());

    ASSERT_TRUE(Ok(db.Create(path())));
    db.Close();
    // Create refuses a file that already exists.
    EXPECT_EQ(ErrorNumber(db.Create(path())), DbError::DatabaseExists);
    // Errors holds only the latest call's error, not the earlier ones.
    EXPECT_EQ(db.Errors().size(), 1);
    EXPECT_EQ(db.Errors().first().number, DbError::DatabaseExists);

    // A file of another engine is refused and left as it was.
    QFile other(path(QStringLiteral("old.mdb")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    // 2048 bytes of 0x01 that no SQLite database starts with.
    const QByteArray bytes = QByteArray(2048, '\x01').prepend("\x00\x01\x00\x00 not an SQLite file");
    other.write(bytes);
    other.close();
    const DbStatus refused = db.Open(other.fileName());
    EXPECT_EQ(ErrorNumber(refused), DbError::NotADatabase);
    EXPECT_EQ(refused->description, QStringLiteral("Unrecognized database format '") + other.fileName() + QStringLiteral("'."));
    // The refused file must be byte-for-byte unchanged after the failed Open.
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), bytes);

    // A list file is no text file.
    const OpenOptions text{false, QStringLiteral("Text;HDR=NO"), false, 2000};
    EXPECT_EQ(ErrorNumber(db.Open(path(), text)), DbError::NotADatabase);
    const OpenOptions unknown{false, QStringLiteral("Paradox 9;"), false, 2000};
    EXPECT_EQ(ErrorNumber(db.Open(path(), unknown)), DbError::FormatNotInstalled);
    const OpenOptions native{false, QStringLiteral("MSAccess;pwd=secret"), false, 2000};
    EXPECT_TRUE(Ok(db.Open(path(), native)));
}

TEST_F(TableDatabaseTest, EveryConnectionHasItsOwnNameAndIsRemovedOnClose)
{
    TableDatabase first, second;
    ASSERT_TRUE(Ok(first.Create(path())));
    ASSERT_TRUE(Ok(second.Open(path())));
    // Two objects on the same file must register distinct connection names with QSqlDatabase.
    EXPECT_NE(first.ConnectionName(), second.ConnectionName());
    EXPECT_TRUE(QSqlDatabase::connectionNames().contains(first.ConnectionName()));
    ASSERT_TRUE(Ok(first.CreateTable({QStringLiteral("T"), {MakeAutoIncrementField(QStringLiteral("ID"))}, {}})));

    Recordset rows;
    ASSERT_TRUE(Ok(first.OpenRecordset(QStringLiteral("T"), rows)));
    const QString name = first.ConnectionName();
    first.Close();
    EXPECT_FALSE(QSqlDatabase::connectionNames().contains(name));
    // Closing the database closed its record sets.
    EXPECT_FALSE(rows.IsOpen());
    // Once its database is closed, the record set refuses work with ObjectClosed.
    EXPECT_EQ(ErrorNumber(rows.AddNew()), DbError::ObjectClosed);
    EXPECT_TRUE(QSqlDatabase::connectionNames().contains(second.ConnectionName()));
    {
        // Moving transfers the open connection and leaves the source closed.
        TableDatabase moved = std::move(second);
        EXPECT_TRUE(moved.IsOpen());
        EXPECT_FALSE(second.IsOpen());
    }
    // After closing, moving and destroying, no connection with this layer's name prefix may remain
    // registered.
    for (const QString &left : QSqlDatabase::connectionNames())
        EXPECT_FALSE(left.startsWith(QLatin1String("orbelle_tabledb_"))) << qPrintable(left);
}

// Every type code, sizes for Text and Binary, the auto-increment ID, a strict field and a unique
// index are written, then read back from a fresh connection. Each must come back the same.
TEST_F(TableDatabaseTest, TypeCodesAndSizesSurviveARoundTrip)
{
    TableDef def{QStringLiteral("Every Type"), {}, {}};
    def.fields << MakeAutoIncrementField(QStringLiteral("ID"));
    const int codes[] = {FieldType::Boolean, FieldType::Byte, FieldType::Integer, FieldType::Long,
                         FieldType::Currency, FieldType::Single, FieldType::Double, FieldType::Date,
                         FieldType::Memo, FieldType::LongBinary, FieldType::Guid, FieldType::BigInt,
                         FieldType::Decimal};
    for (int code : codes)
        def.fields << MakeField(QStringLiteral("F%1").arg(code), code);
    def.fields << MakeField(QStringLiteral("Short Text"), FieldType::Text, 40)
               << MakeField(QStringLiteral("Long Text"), FieldType::Text)
               << MakeField(QStringLiteral("Bytes"), FieldType::Binary, 16);
    FieldDef strict = MakeField(QStringLiteral("Strict"), FieldType::Text, 10);
    strict.allowZeroLength = false;
    strict.required = true;
    def.fields << strict;
    def.indexes << IndexDef{QStringLiteral("ByShort"), {QStringLiteral("Short Text")}, false, true, false, true};
    {
        TableDatabase db;
        ASSERT_TRUE(Ok(db.Create(path())));
        ASSERT_TRUE(Ok(db.CreateTable(def)));
    }
    TableDatabase db;
    ASSERT_TRUE(Ok(db.Open(path())));
    // The lower-case lookup still finds the table and returns the name as it was created.
    const DbResult<TableDef> read = db.GetTableDef(QStringLiteral("every type"));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value.name, QStringLiteral("Every Type"));
    ASSERT_EQ(read.value.fields.size(), def.fields.size());
    for (qsizetype i = 0; i < def.fields.size(); ++i) {
        const FieldDef &want = def.fields[i];
        const FieldDef &got = read.value.fields[i];
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.type, want.type) << qPrintable(want.name);
        EXPECT_EQ(got.size, want.size) << qPrintable(want.name);
        EXPECT_EQ(got.isAutoIncrement(), want.isAutoIncrement()) << qPrintable(want.name);
        EXPECT_EQ(got.allowZeroLength, want.allowZeroLength) << qPrintable(want.name);
    }
    EXPECT_TRUE(read.value.fields.last().required);
    const auto byShort = std::find_if(read.value.indexes.begin(), read.value.indexes.end(),
                                      [](const IndexDef &index) { return index.name == QLatin1String("ByShort"); });
    ASSERT_NE(byShort, read.value.indexes.end());
    EXPECT_TRUE(byShort->unique);
    EXPECT_TRUE(byShort->ignoreNulls);
    EXPECT_EQ(byShort->fields, QStringList{QStringLiteral("Short Text")});
}

TEST_F(TableDatabaseTest, TablesMadeByOtherProgramsReadAsTheNearestType)
{
    TableDatabase db;
    ASSERT_TRUE(Ok(db.Create(path())));
    // Declarations written outside this layer, including f with no type at all.
    ASSERT_TRUE(Ok(db.Execute(QStringLiteral(
        "CREATE TABLE Imported (a TEXT, b VARCHAR(80), c INTEGER, d REAL, e BLOB, f, g NVARCHAR(1000), "
        "h TIMESTAMP, i BIT, j NUMERIC(10,2))")).error));
    const DbResult<TableDef> read = db.GetTableDef(QStringLiteral("Imported"));
    ASSERT_TRUE(read.ok());
    // TEXT, an untyped column and NVARCHAR(1000) read as Memo, while VARCHAR(80) reads as Text of
    // size 80. Sizes stay 0 for the other types, and no column is auto-increment.
    const std::pair<int, int> expected[] = {
        {FieldType::Memo, 0}, {FieldType::Text, 80}, {FieldType::Long, 0}, {FieldType::Double, 0},
        {FieldType::LongBinary, 0}, {FieldType::Memo, 0}, {FieldType::Memo, 0}, {FieldType::Date, 0},
        {FieldType::Boolean, 0}, {FieldType::Decimal, 0}};
    ASSERT_EQ(read.value.fields.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(read.value.fields[i].type, expected[i].first) << i;
        EXPECT_EQ(read.value.fields[i].size, expected[i].second) << i;
        EXPECT_FALSE(read.value.fields[i].isAutoIncrement());
    }
}

TEST_F(TableDatabaseTest, TableDefinitionChangesAndTheirErrors)
{
    TableDatabase db;
    ASSERT_TRUE(Ok(db.Create(path())));
    const TableDef list{QStringLiteral("Address List"),
                        {MakeField(QStringLiteral("EmailAddress"), FieldType::Text)}, {}};
    ASSERT_TRUE(Ok(db.CreateTable(list)));
    // Table names clash case-insensitively. Code 99 is refused as a field type at creation, and
    // code 13 is refused for an appended field.
    EXPECT_EQ(ErrorNumber(db.CreateTable(list)), DbError::TableExists);
    EXPECT_EQ(ErrorNumber(db.CreateTable({QStringLiteral("address list"), list.fields, {}})), DbError::TableExists);
    EXPECT_EQ(ErrorNumber(db.CreateTable({QStringLiteral("Bad"), {MakeField(QStringLiteral("x"), 99)}, {}})),
              DbError::InvalidFieldType);
    EXPECT_EQ(ErrorNumber(db.GetTableDef(QStringLiteral("Nowhere")).error), DbError::ItemNotFound);

    EXPECT_TRUE(Ok(db.AppendField(QStringLiteral("Address List"), MakeField(QStringLiteral("FollowUpStatus"), FieldType::Single))));
    // Field names also clash case-insensitively.
    EXPECT_EQ(ErrorNumber(db.AppendField(QStringLiteral("Address List"), MakeField(QStringLiteral("followupstatus"), FieldType::Long))),
              DbError::FieldDefinedTwice);
    EXPECT_EQ(ErrorNumber(db.AppendField(QStringLiteral("Address List"), MakeField(QStringLiteral("Odd"), 13))),
              DbError::InvalidFieldType);
    EXPECT_EQ(ErrorNumber(db.AppendField(QStringLiteral("Nowhere"), MakeField(QStringLiteral("x"), FieldType::Text))),
              DbError::ItemNotFound);

    // Index names belong to their table, as callers expect: two tables may share one.
    const IndexDef byEmail{QStringLiteral("EmailAddress"), {QStringLiteral("EmailAddress")}, false, false, false, true};
    ASSERT_TRUE(Ok(db.CreateIndex(QStringLiteral("Address List"), byEmail)));
    // The index name EmailAddress is reused on a second table without a clash.
    ASSERT_TRUE(Ok(db.CreateTable({QStringLiteral("Second"), list.fields, {byEmail}})));
    EXPECT_EQ(ErrorNumber(db.CreateIndex(QStringLiteral("Second"), {QStringLiteral("x"), {QStringLiteral("Nope")}, false, false, false, false})),
              DbError::ItemNotFound);

    // Deleting uses the field name case-insensitively.
    ASSERT_TRUE(Ok(db.DeleteField(QStringLiteral("Address List"), QStringLiteral("followupstatus"))));
    EXPECT_EQ(db.GetTableDef(QStringLiteral("Address List")).value.fieldNames(), QStringList{QStringLiteral("EmailAddress")});
    EXPECT_EQ(ErrorNumber(db.DeleteField(QStringLiteral("Address List"), QStringLiteral("Gone"))), DbError::ItemNotFound);

    ASSERT_TRUE(Ok(db.Execute(QStringLiteral("CREATE VIEW Subscribers AS SELECT * FROM [Address List]")).error));
    // A view is listed among the queries, not the tables.
    EXPECT_EQ(db.TableNames().value, QStringList({QStringLiteral("Address List"), QStringLiteral("Second")}));
    EXPECT_EQ(db.QueryNames().value, QStringList{QStringLiteral("Subscribers")});
}

TEST(TableFormats, ImportListsStartWithTheNativeFormatAndSkipMailSources)
{
    // Text is available with a filter. The next two are available but are mail sources, and dBASE
    // IV is unavailable. Only Text should follow the native entry.
    const QList<TableFormat> table = {
        {QStringLiteral("Text"), QStringLiteral("Text Files (*.txt;*.csv)"), TableEngine::Text, true},
        {QStringLiteral("Exchange 4.0"), QStringLiteral("Exchange (*.*)"), TableEngine::Text, true},
        {QStringLiteral("Outlook 9.0"), QStringLiteral("Outlook (*.*)"), TableEngine::Text, true},
        {QStringLiteral("dBASE IV"), QStringLiteral("dBASE IV (*.dbf)"), TableEngine::Dbase, false},
    };
    const AccessFormats formats = AccessFormatsOf(table);
    EXPECT_EQ(formats.names, QStringList({QStringLiteral("MSAccess"), QStringLiteral("Text")}));
    EXPECT_EQ(formats.filters, QStringList({QStringLiteral("Access database (*.mdb)"), QStringLiteral("Text Files (*.txt;*.csv)")}));
    // Patterns are the text inside each filter's parentheses.
    EXPECT_EQ(formats.patterns, QStringList({QStringLiteral("*.mdb"), QStringLiteral("*.txt;*.csv")}));

    // Fills the list that InstalledFormats returns. Its three lists run in parallel, with the
    // native format first.
    RetrieveAccessFormats();
    const AccessFormats &installed = InstalledFormats();
    EXPECT_EQ(installed.names.first(), QStringLiteral("MSAccess"));
    EXPECT_EQ(installed.names.size(), installed.filters.size());
    EXPECT_EQ(installed.names.size(), installed.patterns.size());
    // Formats without an engine yet are not offered, nor server databases, which are no files.
    for (const TableFormat &format : FormatTable())
        EXPECT_EQ(installed.names.contains(format.name), format.available && !format.importFilter.isEmpty())
            << qPrintable(format.name);
}

} // namespace

namespace {

// Month and day have no leading zeros, the year has four digits, and the time uses a 12-hour clock
// with 12 for midnight and noon. The time is left out only when the time of day is exactly zero.
TEST(DisplayDateTextTest, DatesShowMonthDayYearAndATwelveHourTimeWhenThereIsOne)
{
    struct Case {
        QDateTime date;
        const char *text;
    };
    const Case cases[] = {
        {QDateTime(QDate(2005, 3, 7), QTime(0, 0)), "3/7/2005"},
        {QDateTime(QDate(2005, 3, 7), QTime(14, 5, 9)), "3/7/2005 2:05:09 PM"},
        {QDateTime(QDate(2005, 12, 31), QTime(0, 0, 1)), "12/31/2005 12:00:01 AM"},
        {QDateTime(QDate(2005, 1, 1), QTime(12, 30, 0)), "1/1/2005 12:30:00 PM"},
        {QDateTime(QDate(1999, 11, 9), QTime(23, 59, 59)), "11/9/1999 11:59:59 PM"},
        // Milliseconds alone still make a time of day.
        {QDateTime(QDate(1999, 11, 9), QTime(0, 0, 0, 500)), "11/9/1999 12:00:00 AM"},
        {QDateTime(QDate(1899, 12, 30), QTime(10, 0)), "12/30/1899 10:00:00 AM"},
        {QDateTime(QDate(999, 1, 2), QTime(0, 0)), "1/2/0999"},
        {QDateTime(QDate(9999, 12, 31), QTime(0, 0)), "12/31/9999"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DisplayDateText(c.date), QString::fromUtf8(c.text)) << c.text;
}

// Storage form is always fixed width, with zero-padded fields, a 24-hour clock and milliseconds
// dropped. For example 14:05:09.700 becomes 14:05:09.
TEST(IsoDateTextTest, StoredDatesAreYearMonthDayAndATwentyFourHourTimeInFixedWidth)
{
    const std::pair<QDateTime, const char *> cases[] = {
        {QDateTime(QDate(2026, 12, 17), QTime(0, 0)), "2026-12-17 00:00:00"},
        {QDateTime(QDate(2005, 3, 7), QTime(14, 5, 9, 700)), "2005-03-07 14:05:09"},
        {QDateTime(QDate(1899, 12, 30), QTime(23, 59, 59)), "1899-12-30 23:59:59"},
        {QDateTime(QDate(9999, 12, 31), QTime(0, 0)), "9999-12-31 00:00:00"},
        {QDateTime(QDate(999, 1, 2), QTime(1, 2, 3)), "0999-01-02 01:02:03"},
    };
    for (const auto &[date, text] : cases)
        EXPECT_EQ(IsoDateText(date), QString::fromUtf8(text)) << text;
}

} // namespace
