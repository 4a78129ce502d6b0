/*
 * Checks that a dBase IV table can be named with or without its .dbf extension, in any letter
 * case, both through KSTDataSource and in SQL run on TableDatabase. The test first builds a folder
 * database holding a two-row People table. It then opens that table as a list under four
 * spellings, writes a row through the list named with the extension, and joins and deletes through
 * bracketed file names. Last, it checks that a foreign extension fails and that the resulting
 * prompt quotes the name as given.
 */
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include "lists/KSTDataSource.h"
#include "tabledb/FieldTypes.h"
#include "tabledb/Recordset.h"
#include "tabledb/TableDatabase.h"

#include <QDir>

namespace {

// The table chooser answers a dBase table by its file name; the list opens by that name
// as well as by the bare table name, whatever the case of the extension.
TEST(DbaseTableNameTest, ListOpensByTableNameWithOrWithoutExtension)
{
    TempHome home;
    ScriptedPrompts prompts;
    const QString folder = home.file(QStringLiteral("dbase"));
    {
        TableDatabase db;
        OpenOptions dbase;
        dbase.connect = QStringLiteral("dBASE IV;");
        // These TableDatabase calls return a falsy value on success, hence ASSERT_FALSE; OpenDtb
        // and Execute further down report success the other way round.
        ASSERT_FALSE(db.Create(folder, dbase));
        TableDef table{QStringLiteral("People"), {}, {}};
        table.fields << MakeField(QStringLiteral("Email"), FieldType::Text, 50);
        ASSERT_FALSE(db.CreateTable(table));
        Recordset rows;
        ASSERT_FALSE(db.OpenRecordset(QStringLiteral("People"), rows));
        for (const char *email : {"ann@x.org", "bob@x.org"}) {
            ASSERT_FALSE(rows.AddNew());
            ASSERT_FALSE(rows.SetValue(0, QString::fromLatin1(email)));
            ASSERT_FALSE(rows.Update());
        }
    }
    for (const char *name : {"People", "People.dbf", "PEOPLE.DBF", "people.Dbf"}) {
        SCOPED_TRACE(name);
        KSTDataSource list;
        // Location always points at the .dbf file while Table carries the spelling under test, so
        // only Table changes between rounds.
        list.Location = QDir(folder).filePath(QStringLiteral("People.dbf"));
        list.Table = QString::fromLatin1(name);
        list.DatabaseType = QStringLiteral("dBASE IV");
        ASSERT_TRUE(list.OpenDtb(QString()));
        QStringList emails;
        for (list.MoveFirst(); !list.Eof(); list.MoveNext())
            emails << list.Fields().item(QStringLiteral("Email"))->Text();
        // Both seeded rows come back in insertion order whichever spelling opened the list.
        EXPECT_EQ(emails, (QStringList{QStringLiteral("ann@x.org"), QStringLiteral("bob@x.org")}));
        list.CloseDatabase();
    }
    // Named with its extension the list is written as well as read.
    {
        KSTDataSource list;
        list.Location = QDir(folder).filePath(QStringLiteral("People.dbf"));
        list.Table = QStringLiteral("People.dbf");
        list.DatabaseType = QStringLiteral("dBASE IV");
        ASSERT_TRUE(list.OpenDtb(QString()));
        // The row added here is checked through SQL below rather than through the list.
        list.AddNew();
        list.PushData(QStringLiteral("Email"), QStringLiteral("cy@x.org"));
        list.Update();
        list.CloseDatabase();
    }
    // Both spellings in one statement name the same rows.
    TableDatabase db;
    OpenOptions dbase;
    dbase.connect = QStringLiteral("dBASE IV;");
    // Open rather than Create, since by now the folder already holds People.dbf with three rows.
    ASSERT_FALSE(db.Open(folder, dbase));
    Recordset joined;
    // Each address matches only itself across the two aliases, so the join yields exactly one row
    // per address: ann, bob and cy.
    ASSERT_FALSE(db.OpenRecordset(QStringLiteral("SELECT a.Email FROM [People.dbf] AS a INNER JOIN People AS b ON a.Email = b.Email "
                                                 "ORDER BY a.Email"),
                                  joined));
    QStringList emails;
    // The results of MoveFirst and MoveNext are discarded because only IsEOF decides the loop.
    for ((void)joined.MoveFirst(); !joined.IsEOF(); (void)joined.MoveNext())
        emails << joined.Value(0).value.toString();
    EXPECT_EQ(emails, (QStringList{QStringLiteral("ann@x.org"), QStringLiteral("bob@x.org"), QStringLiteral("cy@x.org")}));
    // A third spelling, lower-case name with upper-case extension, must reach the same file for
    // the delete.
    ASSERT_TRUE(db.Execute(QStringLiteral("DELETE FROM [people.DBF] WHERE Email = 'ann@x.org'")).ok());
    Recordset left;
    ASSERT_FALSE(db.OpenRecordset(QStringLiteral("People"), left));
    EXPECT_EQ(left.RecordCount(), 2);

    // Only the dBase extension is taken off: another one names no table.
    KSTDataSource other;
    other.Location = QDir(folder).filePath(QStringLiteral("People.dbf"));
    other.Table = QStringLiteral("People.csv");
    other.DatabaseType = QStringLiteral("dBASE IV");
    // The failure is reported through ScriptedPrompts, whose last recorded text must quote the
    // table name exactly as given.
    EXPECT_FALSE(other.OpenDtb(QString()));
    ASSERT_FALSE(prompts.texts().isEmpty());
    EXPECT_TRUE(prompts.texts().last().contains(QStringLiteral("'People.csv'"))) << prompts.texts().last().toStdString();
}

} // namespace
