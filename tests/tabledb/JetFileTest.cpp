/*
 * Tests JetFile, the Access reader, against files made by the tests' Jet writer. Values of each
 * column type must come back with the expected Qt types, rows must come back in written order and
 * match mdbtools' command-line tools, and reading must stop when the callback says so. Damaged or
 * foreign files must be refused with an error that starts with the file's path. Open returns a
 * file object, or nothing plus an error text; TableNames, Columns and ReadRows then work on that
 * object, and ReadRows passes each row to a callback whose return value says whether to go on.
 */
#include "JetFixture.h"
#include "TableDbTestSupport.h"

#include "tabledb/JetFile.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <climits>

// Access files written by the tests' own Jet 4 writer, read back through libmdb: every
// column type, texts the compressed form can and cannot hold, memos inline, on one page
// and on a chain of pages, and files that are not Access files or are cut short.

namespace {

using jetfixture::Column;

// Covers text with and without a size, long, double, datetime, bool, memo and currency; Name has
// no size, so Columns reports 255 for it.
const QList<Column> kPeopleColumns = {
    {QStringLiteral("Email"), QStringLiteral("text"), 100}, {QStringLiteral("Name"), QStringLiteral("text")},
    {QStringLiteral("Age"), QStringLiteral("long")},        {QStringLiteral("Score"), QStringLiteral("double")},
    {QStringLiteral("Joined"), QStringLiteral("datetime")}, {QStringLiteral("Active"), QStringLiteral("bool")},
    {QStringLiteral("Notes"), QStringLiteral("memo")},      {QStringLiteral("Balance"), QStringLiteral("currency")},
};

QDateTime at(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s));
}

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

class JetFileTest : public DataFolderTest
{
protected:
    QString write(const QString &name, const QList<jetfixture::Table> &tables)
    {
        return jetfixture::WrittenFile(home.file(name), tables);
    }

    // Collects the rows through ReadRows; the callback appends each row and returns true to keep
    // reading. If error is given, the problem is handed back and success is not asserted, so tests
    // can read damaged files; if not, a failed read fails the test.
    static QList<QVariantList> readAll(const JetFile &file, const QString &table, QString *error = nullptr)
    {
        QList<QVariantList> rows;
        QString problem;
        const bool ok = file.ReadRows(table, [&](const QVariantList &row) { rows << row; return true; }, &problem);
        if (error)
            *error = problem;
        else
            EXPECT_TRUE(ok) << problem.toStdString();
        return rows;
    }
};

TEST_F(JetFileTest, ValuesOfEveryTypeComeBackAsWritten)
{
    // "Ω" followed by 3000 copies of "abc" is 9001 characters.
    const QString chained = text("Ω") + QString(QStringLiteral("abc")).repeated(3000);   // three pages
    const QString onePage = QString(QChar(0xe9)).repeated(1500);                          // one long-value row
    const QString wideMemo = text("😀 Иван ").repeated(80);
    // In row 1 every column is null except the two texts and the bool, whose false is a value. The
    // other rows reach INT_MIN and INT_MAX, doubles from -1e300 to 1e-10, dates from 1850 to 2038,
    // and texts with quotes, semicolons and a line break.
    const QList<QVariantList> rows = {
        {text("zoe@example.com"), text("Zoë O'Brien"), 42, 3.25, at(2024, 3, 5, 14, 30), true, text("short memo"), 12.5},
        {text("ivan@example.com"), text("Иван Петров"), QVariant(), QVariant(), QVariant(), false, QVariant(), QVariant()},
        {text("li@example.com"), text("李雷 😀 party"), INT_MIN, -1e300, at(1899, 12, 29, 6), true, onePage, -3.0001},
        {text("semi@example.com"), text("a;b;\"c\"\nline two"), INT_MAX, 1e-10, at(1899, 12, 30), false, chained, 123456.7891},
        // U+0100 has a zero low byte, so the text cannot take the compressed form; a
        // leading U+FEFF would otherwise read as the compressed form's mark.
        {text("wide@example.com"), text("\xc4\x80 and \xef\xbb\xbf"), 0, 0.0, at(1850, 7, 1, 12), true, wideMemo, 0.0},
        {text("empty@example.com"), QString(), -1, -0.5, at(2038, 1, 19, 3, 14, 8), false, QString(), -0.0001},
        {text("mixed@example.com"), text("abc Ω def € ghi"), 7, 2.0, at(2000, 2, 29, 23, 59, 59), true,
         text("€") + QString(QStringLiteral("x")).repeated(400), 1.0},
    };
    const QString path = write(QStringLiteral("people.mdb"),
                               {{QStringLiteral("People"), kPeopleColumns, rows},
                                {QStringLiteral("Second Table"), {{QStringLiteral("Only"), QStringLiteral("text"), 10}}, {{text("x")}}}});

    QString error;
    const auto file = JetFile::Open(path, &error);
    ASSERT_TRUE(file) << error.toStdString();
    // Table names come back in the order the tables were written.
    EXPECT_EQ(file->TableNames(), QStringList({QStringLiteral("People"), QStringLiteral("Second Table")}));

    // "people" finds People, so column lookup ignores case; if the sizes differ, the error text is
    // printed.
    const QList<JetFile::Column> columns = file->Columns(QStringLiteral("people"), &error);
    ASSERT_EQ(columns.size(), kPeopleColumns.size()) << error.toStdString();
    // Expected Qt types in column order; currency comes back as Double.
    const QMetaType::Type types[] = {QMetaType::QString, QMetaType::QString, QMetaType::Int,  QMetaType::Double,
                                     QMetaType::QDateTime, QMetaType::Bool,  QMetaType::QString, QMetaType::Double};
    for (int i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(columns[i].name, kPeopleColumns[i].name);
        EXPECT_EQ(columns[i].type, types[i]) << i;
    }
    EXPECT_EQ(columns[0].size, 100);
    EXPECT_EQ(columns[1].size, 255);

    const QList<QVariantList> read = readAll(*file, QStringLiteral("People"));
    ASSERT_EQ(read.size(), rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows[r].size(); ++c) {
            const QVariant &expected = rows[r][c];
            const QVariant &actual = read[r][c];
            const std::string where = "row " + std::to_string(r) + " column " + kPeopleColumns[c].name.toStdString();
            // Nulls must stay null, and doubles, currency included, must match within
            // EXPECT_DOUBLE_EQ's four units in the last place. Every other value must match in
            // both type and value.
            if (expected.isNull()) {
                EXPECT_TRUE(actual.isNull()) << where << ": " << actual.toString().toStdString();
            } else if (expected.typeId() == QMetaType::Double) {
                EXPECT_DOUBLE_EQ(actual.toDouble(), expected.toDouble()) << where;
            } else {
                EXPECT_EQ(actual.typeId(), expected.typeId()) << where;
                EXPECT_EQ(actual, expected) << where;
            }
        }
    }
    // An empty text is not a null one.
    EXPECT_FALSE(read[5][1].isNull());
    EXPECT_EQ(read[5][1].toString(), QString());
}

TEST_F(JetFileTest, SmallNumberColumnsKeepTheirLimits)
{
    // Each column's range ends: byte 0 and 255, integer -32768 and 32767. 1.5 and -0.25 are exact
    // in a single, and the third row is all null.
    const QList<QVariantList> rows = {{0, -32768, 1.5}, {255, 32767, -0.25}, {QVariant(), QVariant(), QVariant()}};
    const QString path = write(QStringLiteral("small.mdb"),
                               {{QStringLiteral("Small"),
                                 {{QStringLiteral("B"), QStringLiteral("byte")}, {QStringLiteral("I"), QStringLiteral("integer")},
                                  {QStringLiteral("S"), QStringLiteral("single")}},
                                 rows}});
    const auto file = JetFile::Open(path, nullptr);
    ASSERT_TRUE(file);
    QString error;
    const QList<JetFile::Column> columns = file->Columns(QStringLiteral("Small"), &error);
    ASSERT_EQ(columns.size(), 3) << error.toStdString();
    // Byte and integer both come back as Int, and single as Double.
    EXPECT_EQ(columns[0].type, QMetaType::Int);
    EXPECT_EQ(columns[1].type, QMetaType::Int);
    EXPECT_EQ(columns[2].type, QMetaType::Double);
    const QList<QVariantList> read = readAll(*file, QStringLiteral("Small"));
    ASSERT_EQ(read.size(), 3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(read[r][c].isNull(), rows[r][c].isNull()) << r << "," << c;
            EXPECT_EQ(read[r][c].toDouble(), rows[r][c].toDouble()) << r << "," << c;
        }
    }
    // The writer refuses what the format cannot hold rather than writing a bad file.
    const QString refused = jetfixture::WriteFile(home.file(QStringLiteral("refused.mdb")),
                                                  {{QStringLiteral("T"), {{QStringLiteral("B"), QStringLiteral("byte")}}, {{256}}}});
    EXPECT_TRUE(refused.contains(QStringLiteral("out of the byte column's range"))) << refused.toStdString();
}

TEST_F(JetFileTest, ThousandsOfRowsAcrossPagesKeepTheirOrderAndMdbtoolsAgrees)
{
    QList<QVariantList> rows;
    // Notes is null when i % 5 == 0 and otherwise "note i " repeated 1 + i % 40 times; Score is i
    // / 4.0, so row 1999 has 499.75.
    for (int i = 0; i < 2000; ++i) {
        rows << QVariantList{QStringLiteral("user%1@example.com").arg(i), text("Müller; O'Neil №%1").arg(i), i,
                             i / 4.0, at(2020, 1, 1 + i % 28, i % 24), i % 3 == 0,
                             i % 5 ? QVariant(QStringLiteral("note %1 ").arg(i).repeated(1 + i % 40)) : QVariant(), i / 100.0};
    }
    const QString path = write(QStringLiteral("many.mdb"), {{QStringLiteral("People"), kPeopleColumns, rows}});
    // More than 20 pages of 4096 bytes, so the rows span many data pages.
    ASSERT_GT(QFileInfo(path).size(), 20 * 4096);

    QString error;
    const auto file = JetFile::Open(path, &error);
    ASSERT_TRUE(file) << error.toStdString();
    const QList<QVariantList> read = readAll(*file, QStringLiteral("People"));
    ASSERT_EQ(read.size(), 2000);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(read[i][0].toString(), rows[i][0].toString()) << i;
        ASSERT_EQ(read[i][6], rows[i][6]) << i;
    }
    EXPECT_EQ(read[1999][1].toString(), text("Müller; O'Neil №1999"));

    // mdbtools' own tools read the same file: its table list and its rows.
    QProcess tables;
    // Runs mdb-tables and mdb-export from the PATH; with -1 the tables come one per line, so the
    // trimmed output is just "People".
    tables.start(QStringLiteral("mdb-tables"), {QStringLiteral("-1"), path});
    ASSERT_TRUE(tables.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(tables.readAllStandardOutput()).trimmed(), QStringLiteral("People"));
    QProcess exported;
    exported.start(QStringLiteral("mdb-export"), {path, QStringLiteral("People")});
    ASSERT_TRUE(exported.waitForFinished(60000));
    ASSERT_EQ(exported.exitCode(), 0) << exported.readAllStandardError().toStdString();
    // No value here holds a line break, so the header plus one line per row gives 2001 lines.
    const QStringList lines = QString::fromUtf8(exported.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2001);
    EXPECT_EQ(lines[0], QStringLiteral("Email,Name,Age,Score,Joined,Active,Notes,Balance"));
    // Only the start of the last line, up to Score 1999 / 4 = 499.75, is compared.
    EXPECT_TRUE(lines[2000].startsWith(text("\"user1999@example.com\",\"Müller; O'Neil №1999\",1999,499.75,")))
        << lines[2000].left(80).toStdString();
}

TEST_F(JetFileTest, ReadingStopsWhenTheCallerSaysSo)
{
    const QString path = write(QStringLiteral("stop.mdb"), {{QStringLiteral("T"), {{QStringLiteral("N"), QStringLiteral("long")}},
                                                             {{1}, {2}, {3}}}});
    const auto file = JetFile::Open(path, nullptr);
    ASSERT_TRUE(file);
    int seen = 0;
    QString error;
    // The callback returns ++seen < 2: true after the first row and false after the second, so
    // reading stops at two rows. ReadRows then returns false but leaves error empty, which tells a
    // stop apart from a failure.
    EXPECT_FALSE(file->ReadRows(QStringLiteral("T"), [&](const QVariantList &) { return ++seen < 2; }, &error));
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();

    // An unknown table fails with an error naming it, and the catalog table MSysObjects yields no
    // columns.
    EXPECT_FALSE(file->ReadRows(QStringLiteral("Nowhere"), [](const QVariantList &) { return true; }, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("Nowhere"))) << error.toStdString();
    EXPECT_TRUE(file->Columns(QStringLiteral("MSysObjects"), &error).isEmpty());
}

TEST_F(JetFileTest, FilesThatAreNotWholeAccessFilesAreRefusedNamingTheFile)
{
    QList<QVariantList> rows;
    // Each of the 600 rows holds a 1500-character memo, so the file runs over many pages for the
    // cuts below to land in.
    for (int i = 0; i < 600; ++i)
        rows << QVariantList{QStringLiteral("user%1@example.com").arg(i), QString(QStringLiteral("memo ")).repeated(300)};
    const QString whole = write(QStringLiteral("whole.mdb"),
                                {{QStringLiteral("People"), {{QStringLiteral("Email"), QStringLiteral("text")},
                                                             {QStringLiteral("Notes"), QStringLiteral("memo")}}, rows}});
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();

    // The program's own list file is SQLite, whatever its name.
    const QString sqlitePath = home.file(QStringLiteral("own.mdb"));
    {
        // The QSqlDatabase handle must leave its scope before removeDatabase, or Qt warns that the
        // connection is still in use.
        QSqlDatabase sqlite = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("jet-own"));
        sqlite.setDatabaseName(sqlitePath);
        ASSERT_TRUE(sqlite.open());
        QSqlQuery(sqlite).exec(QStringLiteral("CREATE TABLE People (Email TEXT)"));
        sqlite.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("jet-own"));

    struct Case { const char *name; QByteArray content; bool opens; };
    // opens marks the cuts whose catalog still opens: half the file plus 1000 bytes, and all but
    // the last 4096-byte page. Reading People from them must then give fewer than 600 rows.
    const Case cases[] = {
        {"empty.mdb", QByteArray(), false},
        {"text.mdb", QByteArray("Email;Name\r\nann@x.org;Ann\r\n"), false},
        {"header-only.mdb", bytes.left(4096), false},
        {"no-catalog-rows.mdb", bytes.left(3 * 4096), false},
        {"half-page.mdb", bytes.left(bytes.size() / 2 + 1000), true},
        {"last-page-missing.mdb", bytes.left(bytes.size() - 4096), true},
    };
    for (const Case &c : cases) {
        const QString path = home.file(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();
        QString error;
        const auto opened = JetFile::Open(path, &error);
        if (!c.opens) {
            EXPECT_FALSE(opened) << c.name;
        } else {
            ASSERT_TRUE(opened) << c.name << ": " << error.toStdString();
            // Passing error keeps readAll from asserting success, and the read's problem replaces
            // Open's message, so it too must start with the path.
            QList<QVariantList> read = readAll(*opened, QStringLiteral("People"), &error);
            EXPECT_LT(read.size(), rows.size()) << c.name;
        }
        EXPECT_TRUE(error.startsWith(path + QStringLiteral(": "))) << c.name << ": " << error.toStdString();
    }

    QString error;
    // The SQLite file is refused with this exact message, and LooksLikeJet tells it apart from the
    // Access file.
    EXPECT_FALSE(JetFile::Open(sqlitePath, &error));
    EXPECT_EQ(error, sqlitePath + QStringLiteral(": not an Access database"));
    EXPECT_FALSE(JetFile::LooksLikeJet(sqlitePath));
    EXPECT_TRUE(JetFile::LooksLikeJet(whole));
    const QString ace = home.file(QStringLiteral("new.accdb"));
    QFile aceFile(ace);
    ASSERT_TRUE(aceFile.open(QIODevice::WriteOnly));
    // A 20-byte file holding only the ACE header text already counts, so LooksLikeJet decides by
    // the first bytes alone.
    aceFile.write(QByteArray("\0\x01\0\0Standard ACE DB\0", 20));
    aceFile.close();
    EXPECT_TRUE(JetFile::LooksLikeJet(ace));
    EXPECT_FALSE(JetFile::Open(home.file(QStringLiteral("missing.mdb")), &error));
    EXPECT_TRUE(error.endsWith(QStringLiteral("the file does not exist"))) << error.toStdString();
}

} // namespace
