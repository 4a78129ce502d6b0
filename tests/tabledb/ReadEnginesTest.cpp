/*
 * Builds one fixture per storage engine and runs the same three tests against each. SetUp writes
 * the six people in the engine's own way and leaves `db` open. The list and dBase cases create the
 * table and add rows through the library itself, so `db` is already open when they finish. The
 * text, workbook and Access cases write a file and then share the one `Open` at the end, using
 * their connect string. `table` keeps the name each engine gives the data, and `select` puts that
 * name into every query the tests run.
 */
#include "JetFixture.h"
#include "TableDbTestSupport.h"
#include "WorkbookWriters.h"

#include "tabledb/SchemaIni.h"

#include <QDir>
#include <QFile>

// The same six rows in a list file, a dBase file, a text file with its schema.ini
// section, an .xls and an .xlsx workbook and an Access file: every engine walks them,
// selects them and refuses the same mistakes alike.

namespace {

// The order here must match the `names` array in `engineName`, which is indexed by the enum's
// value. A new engine needs an entry in both places and in the `Values` list of the instantiation.
enum class Engine { Sqlite, Dbase, Text, Xls, Xlsx, Jet };

// Gives each instance a readable suffix instead of a number, for example
// "Engines/ReadEngineTest.AWalkFollowsTheClassicRules/Xlsx". It indexes `names` by the enum value.
std::string engineName(const ::testing::TestParamInfo<Engine> &info)
{
    static const char *const names[] = {"Sqlite", "Dbase", "Text", "Xls", "Xlsx", "Jet"};
    return names[int(info.param)];
}

// `joined` has a date and no time. Every writer stores it as midnight, and the text writer stores
// it as M/d/yyyy.
struct Person {
    const char *email;
    const char *city;
    int age;
    QDate joined;
};
// The rows are chosen for the selections below. Four people are aged 30, so grouping by age gives
// counts of 1, 4 and 1 for ages 7, 30 and 41. "London" and "london" test comparisons that ignore
// case. The quote and "--" in one city test quoting. "50% off" and "f_5" test LIKE patterns where
// % and _ must match literally. Ann and Cid share the same join date.
const Person kPeople[] = {
    {"ann@x.org", "London", 30, QDate(2004, 1, 15)}, {"bob@x.org", "Paris", 30, QDate(2005, 3, 1)},
    {"cid@x.org", "Berlin", 30, QDate(2004, 1, 15)}, {"dee@x.org", "london", 41, QDate(2006, 7, 4)},
    {"eve@x.org", "' OR 1=1 --", 30, QDate(2007, 2, 2)}, {"f_5@x.org", "50% off", 7, QDate(2008, 8, 8)},
};

class ReadEngineTest : public TableDbTest, public ::testing::WithParamInterface<Engine>
{
protected:
    // The base fixture's SetUp runs first because `home` comes from it. Every failing ASSERT here
    // ends SetUp early, and gtest then skips the test body.
    void SetUp() override
    {
        TableDbTest::SetUp();
        const QString folder = home.file(QStringLiteral("lists"));
        // The folder must exist before any file is written into it, and before dBase opens it as
        // the database.
        ASSERT_TRUE(QDir().mkpath(folder));
        OpenOptions options;
        QString location;
        switch (GetParam()) {
        case Engine::Sqlite:
        // dBase treats the folder itself as the database and is opened with "dBASE IV;". The list
        // engine creates a new file with no connect string. Both then create the same four columns
        // and add the rows through a writable record set.
        case Engine::Dbase: {
            const bool dbase = GetParam() == Engine::Dbase;
            location = dbase ? folder : home.file(QStringLiteral("lists/people.db"));
            options.connect = dbase ? QStringLiteral("dBASE IV;") : QString();
            table = QStringLiteral("People");
            ASSERT_TRUE(Ok(dbase ? db.Open(location, options) : db.Create(location, options)));
            ASSERT_TRUE(Ok(db.CreateTable({table, {MakeField(QStringLiteral("Email"), FieldType::Text, 50),
                                                   MakeField(QStringLiteral("City"), FieldType::Text, 50),
                                                   MakeField(QStringLiteral("Age"), FieldType::Long),
                                                   MakeField(QStringLiteral("Joined"), FieldType::Date)}, {}})));
            Recordset rows;
            ASSERT_TRUE(Ok(db.OpenRecordset(table, rows)));
            for (const Person &person : kPeople) {
                ASSERT_TRUE(Ok(rows.AddNew()));
                const QList<QVariant> values = {QString::fromUtf8(person.email), QString::fromUtf8(person.city), person.age,
                                                QDateTime(person.joined, QTime(0, 0))};
                // Values are set by position, so the order of `values` must match the field order
                // Email, City, Age, Joined.
                for (int i = 0; i < values.size(); ++i)
                    ASSERT_TRUE(Ok(rows.SetValue(i, values[i])));
                ASSERT_TRUE(Ok(rows.Update()));
            }
            // `db` is already open here, so the shared `Open` at the end is skipped.
            return;
        }
        case Engine::Text: {
            // The text is semicolon-separated with CRLF line ends and a header line. The city is
            // in double quotes, so the single quote in "' OR 1=1 --" stays part of the value.
            // Ann's date is written as "1/15/2004".
            QByteArray text = "Email;City;Age;Joined\r\n";
            for (const Person &person : kPeople)
                text += QStringLiteral("%1;\"%2\";%3;%4\r\n").arg(QString::fromUtf8(person.email), QString::fromUtf8(person.city))
                            .arg(person.age).arg(person.joined.toString(QStringLiteral("M/d/yyyy"))).toLatin1();
            QFile file(folder + QStringLiteral("/people.txt"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
            file.close();
            // Header names and typed columns both: ColNameHeader comes after the Col lines.
            QFile ini(folder + QStringLiteral("/schema.ini"));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            // The section name must be the text file's name. The delimiter given in `Format` must
            // match the ';' used above.
            ini.write("[people.txt]\r\nFormat=Delimited(;)\r\nCol1=Email Text\r\nCol2=City Text\r\nCol3=Age Long\r\n"
                      "Col4=Joined Date\r\nColNameHeader=True\r\n");
            ini.close();
            // The location is the folder, and the table is the file name, so queries read `FROM
            // [people.txt]`.
            options.connect = QStringLiteral("Text;");
            location = folder;
            table = QStringLiteral("people.txt");
            break;
        }
        case Engine::Xls:
        case Engine::Xlsx: {
            // The sheet's first row holds the column names, which the queries use. The rows after
            // it hold the same values as the other engines.
            workbooks::Sheet cells{{QStringLiteral("Email"), QStringLiteral("City"), QStringLiteral("Age"), QStringLiteral("Joined")}};
            for (const Person &person : kPeople)
                cells << QList<QVariant>{QString::fromUtf8(person.email), QString::fromUtf8(person.city), person.age,
                                         QDateTime(person.joined, QTime(0, 0))};
            location = folder + (GetParam() == Engine::Xls ? QStringLiteral("/people.xls") : QStringLiteral("/people.xlsx"));
            if (GetParam() == Engine::Xls) {
                QFile file(location);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(workbooks::xlsFile({{QStringLiteral("People"), cells}}));
            } else {
                ASSERT_FALSE(workbooks::xlsxFile({{QStringLiteral("People"), cells}}, location).isEmpty());
            }
            // Both workbook formats open with the same connect string. A worksheet is named as a
            // table by its sheet name with a trailing '$'.
            options.connect = QStringLiteral("Excel 8.0;");
            table = QStringLiteral("People$");
            break;
        }
        case Engine::Jet: {
            // Opened as the native format: the file's own bytes make it an Access file.
            jetfixture::Table people{QStringLiteral("People"),
                                     {{QStringLiteral("Email"), QStringLiteral("text"), 50},
                                      {QStringLiteral("City"), QStringLiteral("text"), 50},
                                      {QStringLiteral("Age"), QStringLiteral("long")},
                                      {QStringLiteral("Joined"), QStringLiteral("datetime")}},
                                     {}};
            for (const Person &person : kPeople)
                people.rows << QVariantList{QString::fromUtf8(person.email), QString::fromUtf8(person.city), person.age,
                                            QDateTime(person.joined, QTime(0, 0))};
            location = folder + QStringLiteral("/people.mdb");
            // An empty answer means the file was written. Any other answer is the problem text,
            // which the assert prints.
            const QString problem = jetfixture::WriteFile(location, {people});
            ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
            table = QStringLiteral("People");
            break;
        }
        }
        // The Access file is opened with an empty connect string.
        ASSERT_TRUE(Ok(db.Open(location, options)));
    }

    // Example: with `table` "people.txt" and tail "WHERE [Age] > 29", this gives "SELECT [Email]
    // FROM [people.txt] WHERE [Age] > 29". The brackets let names like "People$" and "people.txt"
    // pass.
    QString select(const QString &tail) const { return QStringLiteral("SELECT [Email] FROM [%1] ").arg(table) + tail; }

    TableDatabase db;
    QString table;
};

// A read-only walk over the whole table. Field lookups ignore case ("EMAIL"). Trace: MoveLast
// reaches position 5, MoveNext reaches EOF, and a second MoveNext fails. MovePrevious returns to
// position 5, and Move(-2) lands on position 3, which is Dee. Move(-10) goes past the start to BOF
// without an error, and then reading a value fails.
TEST_P(ReadEngineTest, AWalkFollowsTheClassicRules)
{
    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(table, rows, true)));
    EXPECT_EQ(rows.RecordCount(), 6);
    EXPECT_FALSE(rows.IsBOF());
    EXPECT_EQ(rows.Value(QStringLiteral("EMAIL")).value, QVariant(QStringLiteral("ann@x.org")));
    EXPECT_EQ(rows.Value(QStringLiteral("Joined")).value, QVariant(QDateTime(QDate(2004, 1, 15), QTime(0, 0))));
    EXPECT_EQ(rows.Value(QStringLiteral("Age")).value.toInt(), 30);
    ASSERT_TRUE(Ok(rows.MoveLast()));
    EXPECT_EQ(rows.AbsolutePosition(), 5);
    ASSERT_TRUE(Ok(rows.MoveNext()));
    EXPECT_TRUE(rows.IsEOF());
    EXPECT_EQ(ErrorNumber(rows.MoveNext()), DbError::NoCurrentRecord);
    EXPECT_EQ(ErrorNumber(rows.Value(QStringLiteral("Email")).error), DbError::NoCurrentRecord);
    ASSERT_TRUE(Ok(rows.MovePrevious()));
    ASSERT_TRUE(Ok(rows.Move(-2)));
    EXPECT_EQ(rows.Value(QStringLiteral("Email")).value, QVariant(QStringLiteral("dee@x.org")));
    ASSERT_TRUE(Ok(rows.Move(-10)));
    EXPECT_TRUE(rows.IsBOF());
    EXPECT_EQ(ErrorNumber(rows.Value(QStringLiteral("Email")).error), DbError::NoCurrentRecord);
    ASSERT_TRUE(Ok(rows.MoveFirst()));
    EXPECT_EQ(ErrorNumber(rows.Value(QStringLiteral("Nope")).error), DbError::ItemNotFound);
}

// Expected emails are joined by spaces in the order they come back. '*' matches any run of
// characters and '#' one digit. "[_]" is a literal underscore. "50% *" works because '%' is an
// ordinary character under these patterns. No city is null, so that case expects nothing. The last
// case sorts Dee (41) first, then the four aged 30 by email, then f_5 (7).
TEST_P(ReadEngineTest, EveryEngineSelectsTheSameRows)
{
    struct Case { const char *tail; const char *emails; };
    const Case cases[] = {
        {"WHERE [City] = 'LONDON' ORDER BY [Email]", "ann@x.org dee@x.org"},
        {"WHERE [City] LIKE '*on*' ORDER BY [Email] DESC", "dee@x.org ann@x.org"},
        {"WHERE [Age] > 29 AND [Age] < 40 ORDER BY [Email] DESC", "eve@x.org cid@x.org bob@x.org ann@x.org"},
        {"WHERE [Joined] = #1/15/2004# ORDER BY [Email]", "ann@x.org cid@x.org"},
        {"WHERE [Joined] >= #1/1/2007#", "eve@x.org f_5@x.org"},
        {"WHERE [City] = ''' OR 1=1 --'", "eve@x.org"},
        {"WHERE [City] LIKE '50% *'", "f_5@x.org"},
        {"WHERE [Email] LIKE 'f[_]#*'", "f_5@x.org"},
        {"WHERE [City] IS NULL", ""},
        {"ORDER BY [Age] DESC, [Email]", "dee@x.org ann@x.org bob@x.org cid@x.org eve@x.org f_5@x.org"},
    };
    for (const Case &c : cases) {
        Recordset rows;
        const QString sql = select(QString::fromUtf8(c.tail));
        ASSERT_TRUE(Ok(db.OpenRecordset(sql, rows))) << sql.toStdString();
        EXPECT_EQ(ColumnTexts(rows, QStringLiteral("Email")).join(QLatin1Char(' ')), QString::fromUtf8(c.emails)) << c.tail;
    }
    Recordset grouped;
    // One row per age: 7, 30 and 41 give counts of 1, 4 and 1.
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("SELECT [Age], Count(*) AS N FROM [%1] GROUP BY [Age] ORDER BY [Age]").arg(table), grouped)));
    EXPECT_EQ(ColumnTexts(grouped, QStringLiteral("N")), QStringList({QStringLiteral("1"), QStringLiteral("4"), QStringLiteral("1")}));
}

// Each engine must return the same error number for the same mistake. An unknown column counts as
// a missing parameter. A text compared with a number column is a type mismatch. A missing table is
// refused both inside a SELECT and as a bare name. After any failed open, the record set stays
// closed.
TEST_P(ReadEngineTest, EveryEngineRefusesTheSameMistakes)
{
    struct Case { QString sql; int error; };
    const Case cases[] = {
        {select(QStringLiteral("WHERE [Nope] = 1")), DbError::TooFewParameters},
        {select(QStringLiteral("WHERE [Age] = 'thirty'")), DbError::CriteriaTypeMismatch},
        {select(QStringLiteral("WHERE")), DbError::SyntaxInExpression},
        {QStringLiteral("SELECT * FROM [Nowhere]"), DbError::TableNotFound},
        {QStringLiteral("Nowhere"), DbError::TableNotFound},
    };
    for (const Case &c : cases) {
        Recordset rows;
        EXPECT_EQ(ErrorNumber(db.OpenRecordset(c.sql, rows)), c.error) << c.sql.toStdString();
        EXPECT_FALSE(rows.IsOpen());
    }
    Recordset rows;
    // The third argument opens the table read-only. The three write entry points then refuse with
    // the same error.
    ASSERT_TRUE(Ok(db.OpenRecordset(table, rows, true)));
    EXPECT_EQ(ErrorNumber(rows.Edit()), DbError::ReadOnly);
    EXPECT_EQ(ErrorNumber(rows.AddNew()), DbError::ReadOnly);
    EXPECT_EQ(ErrorNumber(rows.Delete()), DbError::ReadOnly);
}

// `engineName` supplies the per-engine suffix in each test's name.
INSTANTIATE_TEST_SUITE_P(Engines, ReadEngineTest,
                         ::testing::Values(Engine::Sqlite, Engine::Dbase, Engine::Text, Engine::Xls, Engine::Xlsx, Engine::Jet),
                         engineName);

} // namespace
