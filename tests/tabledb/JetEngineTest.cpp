/*
 * Tests that the table layer opens Access files through the Jet reader as read-only databases,
 * keeps its own SQLite list files writable whatever their name, and refuses cut files. Each test
 * writes its Access file with the jetfixture writer into the fixture's folder and then drives only
 * TableDatabase and Recordset. So the assertions cover how the layer picks a format from a file's
 * content, maps the file's column types to FieldType values, answers queries, and turns write
 * attempts and unreadable pages into DbError numbers.
 */
#include "JetFixture.h"
#include "TableDbTestSupport.h"

#include <QFile>

// Access files through the table layer: the native format's name opens them when their
// first bytes say so, read-only, with the layer's column types; our own SQLite lists
// keep the .mdb name and stay writable; bad files fail with 3343 naming the file.

namespace {

// Turns a UTF-8 literal into a QString so that accented, Cyrillic, CJK and emoji names reach the
// writer and the expectations unchanged.
QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

class JetEngineTest : public TableDbTest
{
protected:
    // Writes the tables as an Access file at the fixture's path for name and returns the path the
    // test then opens.
    QString writeJet(const QString &name, const QList<jetfixture::Table> &tables)
    {
        return jetfixture::WrittenFile(path(name), tables);
    }

    // Every value in row i is derived from i, so a test can recompute any row. For i = 1995: name
    // names[1995 % 6] = "Ana 😀", Visits 1995, Spent 2493.75, LastSeen 2021-04-08 03:30, and Notes
    // null because 1995 % 3 == 0.
    static jetfixture::Table contacts(int rows)
    {
        jetfixture::Table table{QStringLiteral("Contacts"),
                                {{QStringLiteral("EmailAddress"), QStringLiteral("text"), 120},
                                 {QStringLiteral("Name"), QStringLiteral("text")},
                                 {QStringLiteral("Visits"), QStringLiteral("long")},
                                 {QStringLiteral("Spent"), QStringLiteral("currency")},
                                 {QStringLiteral("Ratio"), QStringLiteral("double")},
                                 {QStringLiteral("LastSeen"), QStringLiteral("datetime")},
                                 {QStringLiteral("Subscribed"), QStringLiteral("bool")},
                                 {QStringLiteral("Notes"), QStringLiteral("memo")}},
                                {}};
        const char *const names[] = {"Zoë O'Brien", "Иван Петров", "李雷", "Ana 😀", "Müller; Söhne", "\"Quoted\" Name"};
        for (int i = 0; i < rows; ++i) {
            // Notes holds 1 + i % 300 copies of the seven-character "€ note ", so row 299 holds
            // 300 copies, 2100 characters; rows with i % 3 == 0 get a null Notes.
            table.rows << QVariantList{QStringLiteral("c%1@example.com").arg(i), text(names[i % 6]), i, i * 1.25, i / 8.0,
                                       QDateTime(QDate(2021, 1 + i % 12, 1 + i % 28), QTime(i % 24, 30)), i % 2 == 0,
                                       i % 3 ? QVariant(text("€ note ").repeated(1 + i % 300)) : QVariant()};
        }
        return table;
    }
};

TEST_F(JetEngineTest, AnAccessFileOpensReadOnlyWithTheLayersTypes)
{
    const QString file = writeJet(QStringLiteral("shop.mdb"),
                                  {contacts(2000), {QStringLiteral("Orders"), {{QStringLiteral("Id"), QStringLiteral("long")}}, {{1}}}});
    TableDatabase db;
    ASSERT_TRUE(Ok(db.Open(file, {})));
    const DbResult<QStringList> names = db.TableNames();
    ASSERT_TRUE(Ok(names.error));
    EXPECT_EQ(names.value, QStringList({QStringLiteral("Contacts"), QStringLiteral("Orders")}));

    // The lower-case name still finds Contacts.
    const DbResult<TableDef> def = db.GetTableDef(QStringLiteral("contacts"));
    ASSERT_TRUE(Ok(def.error));
    struct Expected { const char *name; int type; int size; };
    // Currency comes back as Double, and Name, written without a size, reports 255; the size is
    // checked only for Text fields.
    const Expected expected[] = {
        {"EmailAddress", FieldType::Text, 120}, {"Name", FieldType::Text, 255}, {"Visits", FieldType::Long, 0},
        {"Spent", FieldType::Double, 0},        {"Ratio", FieldType::Double, 0}, {"LastSeen", FieldType::Date, 0},
        {"Subscribed", FieldType::Boolean, 0},  {"Notes", FieldType::Memo, 0},
    };
    ASSERT_EQ(def.value.fields.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(def.value.fields[i].name, QString::fromLatin1(expected[i].name));
        EXPECT_EQ(def.value.fields[i].type, expected[i].type) << expected[i].name;
        if (expected[i].type == FieldType::Text) {
            EXPECT_EQ(def.value.fields[i].size, expected[i].size) << expected[i].name;
        }
        // No field of an Access table is updatable.
        EXPECT_FALSE(def.value.fields[i].updatable);
    }

    Recordset rows;
    // Only rows with i % 6 == 3 carry the emoji name: 3, 9, up to 1995, which makes 333 rows.
    // Descending Visits puts i = 1995 first.
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("SELECT * FROM [Contacts] WHERE [Name] LIKE '*😀*' ORDER BY [Visits] DESC"), rows)));
    EXPECT_EQ(rows.RecordCount(), 333);
    EXPECT_EQ(rows.Value(QStringLiteral("EmailAddress")).value, QVariant(QStringLiteral("c1995@example.com")));
    EXPECT_EQ(rows.Value(QStringLiteral("Name")).value, QVariant(text("Ana 😀")));
    EXPECT_EQ(rows.Value(QStringLiteral("Spent")).value.toDouble(), 1995 * 1.25);
    EXPECT_EQ(rows.Value(QStringLiteral("LastSeen")).value, QVariant(QDateTime(QDate(2021, 1 + 1995 % 12, 1 + 1995 % 28), QTime(1995 % 24, 30))));
    EXPECT_TRUE(rows.Value(QStringLiteral("Notes")).value.isNull());
    EXPECT_EQ(ErrorNumber(rows.Edit()), DbError::ReadOnly);

    Recordset all;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), all, true)));
    EXPECT_EQ(all.RecordCount(), 2000);
    EXPECT_EQ(all.Value(QStringLiteral("Name")).value, QVariant(text("Zoë O'Brien")));
    EXPECT_TRUE(all.Value(QStringLiteral("Notes")).value.isNull());
    // Moving 299 from the first row lands on i = 299, where 299 % 3 == 2 gives a Notes value of
    // 300 copies.
    ASSERT_TRUE(Ok(all.Move(299)));
    EXPECT_EQ(all.Value(QStringLiteral("Notes")).value, QVariant(text("€ note ").repeated(300)));   // a chain of pages
    EXPECT_EQ(ErrorNumber(db.CreateTable({QStringLiteral("New"), {MakeField(QStringLiteral("A"), FieldType::Text)}, {}})),
              DbError::ReadOnly);
    EXPECT_EQ(ErrorNumber(db.Execute(QStringLiteral("DELETE FROM [Contacts]")).error), DbError::ReadOnly);
}

TEST_F(JetEngineTest, TheFilesFirstBytesDecideNotItsName)
{
    // Our own list file carries the .mdb name and stays a writable SQLite list.
    const QString own = path(QStringLiteral("list.mdb"));
    {
        TableDatabase db;
        // The first session creates the file under the .mdb name and adds a row; leaving the block
        // destroys db before the file is opened again.
        ASSERT_TRUE(Ok(db.Create(own, {})));
        ASSERT_TRUE(Ok(db.CreateTable({QStringLiteral("Names"), {MakeField(QStringLiteral("Email"), FieldType::Text)}, {}})));
        ASSERT_TRUE(Ok(db.Execute(QStringLiteral("INSERT INTO [Names] ([Email]) VALUES ('a@x.org')")).error));
    }
    TableDatabase db;
    ASSERT_TRUE(Ok(db.Open(own, {})));
    // The reopened file still takes an insert, because its first bytes and not its .mdb name chose
    // the SQLite format.
    EXPECT_TRUE(Ok(db.Execute(QStringLiteral("INSERT INTO [Names] ([Email]) VALUES ('b@x.org')")).error));
    db.Close();

    // An Access file under another name is still read as one.
    const QString access = writeJet(QStringLiteral("export.dat"), {contacts(3)});
    ASSERT_TRUE(Ok(db.Open(access, {})));
    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows, true)));
    EXPECT_EQ(rows.RecordCount(), 3);
    // Creating never writes over it.
    EXPECT_EQ(ErrorNumber(db.Create(access, {})), DbError::DatabaseExists);
}

TEST_F(JetEngineTest, BadAccessFilesFailNamingTheFile)
{
    // A 400-row file is cut into three prefixes: one 4096-byte page, three pages, and two thirds
    // of the file.
    const QString whole = writeJet(QStringLiteral("whole.mdb"), {contacts(400)});
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();

    struct Case { const char *name; QByteArray content; };
    const Case cases[] = {
        {"header-only.mdb", bytes.left(4096)},
        {"catalog-cut.mdb", bytes.left(3 * 4096)},
        {"rows-cut.mdb", bytes.left(bytes.size() * 2 / 3)},
    };
    for (const Case &c : cases) {
        const QString file = path(QString::fromLatin1(c.name));
        QFile cut(file);
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(c.content);
        cut.close();
        TableDatabase db;
        // A cut file may still open if its catalog survived; in that case reading Contacts must
        // report the damage. Either way the resulting error must be NotADatabase, and its message
        // must quote the full path.
        DbStatus status = db.Open(file, {});
        if (!status) {
            // The catalog was whole: the cut shows when the table is read.
            Recordset rows;
            status = db.OpenRecordset(QStringLiteral("Contacts"), rows, true);
        }
        ASSERT_TRUE(status) << c.name;
        EXPECT_EQ(status->number, DbError::NotADatabase) << c.name;
        EXPECT_EQ(status->description, QStringLiteral("Unrecognized database format '%1'.").arg(file)) << c.name;
    }
    TableDatabase db;
    // A file that does not exist gives FileNotFound, not NotADatabase.
    EXPECT_EQ(ErrorNumber(db.Open(path(QStringLiteral("missing.mdb")), {})), DbError::FileNotFound);
}

} // namespace
