/*
 * Builds workbooks in memory for both the older binary format and the zipped format, opens them
 * through TableDatabase with a workbook connect string, and checks what comes back.
 * SpreadsheetTest::make writes a file into the test's home folder using the writer the test
 * parameter picks. The round-trip test then compares every cell with sample(). Further tests feed
 * damaged or foreign files and expect the database's error numbers. INSTANTIATE_TEST_SUITE_P runs
 * each parameterized test once per format.
 */
#include "TableDbTestSupport.h"
#include "WorkbookWriters.h"

#include <QFile>

#include <cmath>

namespace {

using namespace workbooks;

// Options whose connect string makes TableDatabase::Open treat the file as a workbook rather than
// a database file.
OpenOptions excel()
{
    OpenOptions options;
    options.connect = QStringLiteral("Excel 8.0;");
    return options;
}

enum class Kind { Xls, Xlsx };

// Gives each parameterized instance a readable suffix, so a failure names the format it ran on.
std::string kindName(const ::testing::TestParamInfo<Kind> &info)
{
    return info.param == Kind::Xls ? "Xls" : "Xlsx";
}

class SpreadsheetTest : public TableDbTest, public ::testing::WithParamInterface<Kind>
{
protected:
    // Writes the given sheets into book.xls or book.xlsx and returns its path. Each call
    // overwrites the same file, so only the latest workbook of a test exists.
    QString make(const QList<std::pair<QString, Sheet>> &sheets) const
    {
        const QString file = home.file(GetParam() == Kind::Xls ? QStringLiteral("book.xls") : QStringLiteral("book.xlsx"));
        // Removes any earlier book, so each call starts from no file.
        QFile::remove(file);
        if (GetParam() == Kind::Xls) {
            QFile out(file);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(xlsFile(sheets));
        } else {
            EXPECT_FALSE(xlsxFile(sheets, file).isEmpty());
        }
        return file;
    }
};

// Row n of the round trip; booleans only where the format has them as such.
QVariant sample(int n, int column, Kind kind)
{
    // Leaves some cells empty, never in column 0. For example n=8 and column 1 gives 9, an empty
    // Name. Column 0 is never empty, so rows can always be identified by Email.
    if (column > 0 && (n + column) % 9 == 0)
        return QVariant();
    static const char *const names[] = {"Zoë Ærøskøbing", "Łódź", "日本語 <&> \"q\"", "a😀b", "  spaced  "};
    switch (column) {
    case 0: return QStringLiteral("row%1@x.org").arg(n);
    case 1: return QString::fromUtf8(names[n % 5]) + QString::number(n);
    // At least 300 characters in every row, which the test expects to read back as Memo rather
    // than Text.
    case 2: return QString(300 + n % 13, QChar(u'é'));
    // Ranges from -1,000,000 at n=0 to 999,000 at n=1999, all whole numbers, so the column reads
    // as Long.
    case 3: return n * 1000 - 1000000;
    // The 0.001 keeps every value non-integral, so the column reads as Double.
    case 4: return n * 1.25 + 0.001;
    // Dates step three days from 1990-01-01. Odd rows carry a time of day and even rows are
    // midnight, so both shapes are compared.
    case 5: return QDateTime(QDate(1990, 1, 1).addDays(n * 3), n % 2 ? QTime(n % 24, 5, 9) : QTime(0, 0));
    // Only the zipped format stores booleans, so the older format gets the text "x" and reads back
    // as Text.
    default: return kind == Kind::Xlsx ? QVariant(n % 3 == 0) : QVariant(QStringLiteral("x"));
    }
}

TEST_P(SpreadsheetTest, TwoThousandRowsOfEveryCellTypeComeBack)
{
    const QStringList captions = {QStringLiteral("Email"), QStringLiteral("Name"), QStringLiteral("Notes"), QStringLiteral("Count"),
                                  QStringLiteral("Ratio"), QStringLiteral("Joined"), QStringLiteral("Flag")};
    constexpr int kRows = 2000;
    Sheet cells{QList<QVariant>(captions.cbegin(), captions.cend())};
    for (int n = 0; n < kRows; ++n) {
        QList<QVariant> row;
        for (int c = 0; c < captions.size(); ++c)
            row << sample(n, c, GetParam());
        cells << row;
    }
    // A second sheet whose first row is numeric checks header detection separately from Contacts.
    const QString file = make({{QStringLiteral("Contacts"), cells}, {QStringLiteral("Other"), {{1, 2}}}});

    TableDatabase db;
    ASSERT_TRUE(Ok(db.Open(file, excel())));
    // Each sheet is listed under its caption with a "$" appended, in sheet order.
    EXPECT_EQ(db.TableNames().value, QStringList({QStringLiteral("Contacts$"), QStringLiteral("Other$")}));
    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("[Contacts$]"), rows)));
    ASSERT_EQ(rows.RecordCount(), kRows);
    QList<int> types;
    for (const FieldDef &field : rows.Fields())
        types << field.type;
    EXPECT_EQ(types, QList<int>({FieldType::Text, FieldType::Text, FieldType::Memo, FieldType::Long, FieldType::Double, FieldType::Date,
                                 GetParam() == Kind::Xlsx ? FieldType::Boolean : FieldType::Text}));
    EXPECT_EQ(rows.Fields()[0].name, QStringLiteral("Email"));
    int mismatches = 0;
    for (int n = 0; n < kRows; ++n, rows.MoveNext()) {
        for (int c = 0; c < captions.size(); ++c) {
            const QVariant got = rows.Value(c).value;
            const QVariant expected = sample(n, c, GetParam());
            // Doubles may differ by less than 1e-9. Date-times must agree to the second, since
            // secsTo under 1 means zero. Empty expected cells and all other columns need exact
            // equality.
            const bool same = c == 4 && expected.isValid() ? std::abs(got.toDouble() - expected.toDouble()) < 1e-9
                            : c == 5 && expected.isValid() ? std::abs(got.toDateTime().secsTo(expected.toDateTime())) < 1
                                                           : got == expected;
            // Only the first nine mismatches are reported in detail, but all of them are counted.
            if (!same && ++mismatches < 10)
                ADD_FAILURE() << "row " << n << " " << captions[c].toStdString() << ": " << got.toString().toStdString()
                              << " instead of " << expected.toString().toStdString();
        }
    }
    EXPECT_EQ(mismatches, 0);

    // A first row with a number holds data: the columns are F1, F2.
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Other"), rows)));
    // The numeric row {1, 2} is data, so the second column is named F2 and its value is 2.
    EXPECT_EQ(rows.Fields()[1].name, QStringLiteral("F2"));
    EXPECT_EQ(rows.Value(QStringLiteral("F2")).value, QVariant(2));
    // SELECTs with the list dialect, the sheet named either way.
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("SELECT [Email] FROM [Contacts$] WHERE [Count] > 997000 ORDER BY [Count] DESC"), rows)));
    // Count > 997000 means n*1000 - 1000000 > 997000, so n is 1998 or 1999. Neither row has an
    // empty Count cell.
    EXPECT_EQ(ColumnTexts(rows, QStringLiteral("Email")), QStringList({QStringLiteral("row1999@x.org"), QStringLiteral("row1998@x.org")}));
    // The sheet is named here without "$", and the upper-case pattern must still match "Łódź".
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("SELECT Count(*) AS N FROM [Contacts] WHERE [Name] LIKE '*ÓDŹ*'"), rows)));
    // Rows with n % 5 == 1 hold Łódź, 400 of them. The Name cell is empty when also n % 9 == 8,
    // that is n = 26 + 45k, for k = 0..43.
    EXPECT_EQ(rows.Value(QStringLiteral("N")).value.toInt(), 400 - 44);   // every fifth name, less the empty cells
    EXPECT_FALSE(rows.IsUpdatable());
    EXPECT_EQ(ErrorNumber(db.Execute(QStringLiteral("DELETE * FROM [Contacts$]")).error), DbError::ReadOnly);
    EXPECT_EQ(ErrorNumber(db.OpenRecordset(QStringLiteral("Missing$"), rows)), DbError::TableNotFound);
}

// Damaged versions of a valid one-cell book are written as bad.xls or bad.xlsx. Each must be
// refused with one of its listed error numbers, either when opened or when sheet S is read.
TEST_P(SpreadsheetTest, DamagedWorkbooksAreRefusedWithTheLayersNumbers)
{
    const QString good = make({{QStringLiteral("S"), {{QStringLiteral("A")}, {QStringLiteral("x")}}}});
    QFile in(good);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    in.close();
    struct Case { const char *name; QByteArray content; QList<int> errors; };
    const Case cases[] = {
        {"empty", QByteArray(), {DbError::NotADatabase}},
        {"wrong magic", QByteArray("GIF89a") + bytes.mid(6), {DbError::NotADatabase}},
        {"cut in half", bytes.left(bytes.size() / 2), {DbError::NotADatabase, DbError::DatabaseCorrupt}},
        {"first bytes only", bytes.left(8), {DbError::NotADatabase, DbError::DatabaseCorrupt}},
    };
    for (const Case &c : cases) {
        const QString file = home.file(QStringLiteral("bad") + (GetParam() == Kind::Xls ? QStringLiteral(".xls") : QStringLiteral(".xlsx")));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.content);
        out.close();
        TableDatabase db;
        DbStatus status = db.Open(file, excel());
        // A status that tests false carries no error, so an Open that passed gets a second chance
        // to fail on reading the sheet.
        if (!status) {
            // Some damage shows only when a sheet is read.
            Recordset rows;
            status = db.OpenRecordset(QStringLiteral("S$"), rows);
        }
        EXPECT_TRUE(c.errors.contains(ErrorNumber(status))) << c.name << ": " << ErrorNumber(status);
        // A status that reports an error must also carry a description.
        if (status) {
            EXPECT_FALSE(status->description.isEmpty());
        }
    }
    TableDatabase db;
    EXPECT_EQ(ErrorNumber(db.Open(home.file(QStringLiteral("none.xls")), excel())), DbError::FileNotFound);
    // Workbooks can be opened but not created through TableDatabase.
    EXPECT_EQ(ErrorNumber(db.Create(home.file(QStringLiteral("new.xls")), excel())), DbError::OperationNotSupported);
}

INSTANTIATE_TEST_SUITE_P(Workbooks, SpreadsheetTest, ::testing::Values(Kind::Xls, Kind::Xlsx), kindName);

// A valid zip whose only part is a word-processing document holds no workbook parts and must be
// refused as NotADatabase.
TEST(XlsxWorkbookTest, AZipWithoutAWorkbookIsNoWorkbook)
{
    TempHome home;
    const QString file = home.file(QStringLiteral("other.xlsx"));
    {
        QuaZip zip(file);
        ASSERT_TRUE(zip.open(QuaZip::mdCreate));
        QuaZipFile part(&zip);
        ASSERT_TRUE(part.open(QIODevice::WriteOnly, QuaZipNewInfo(QStringLiteral("word/document.xml"))));
        part.write("<document/>");
        part.close();
        zip.close();
    }
    TableDatabase db;
    EXPECT_EQ(ErrorNumber(db.Open(file, excel())), DbError::NotADatabase);
}

} // namespace
