/*
 * Runs one suite of record-set tests against two engines, chosen by the test parameter: the Sqlite
 * case opens the fixture's file path, and the Dbase case opens a folder of dBase files through a
 * dBASE IV connect string. Before every test, SetUp creates the store and a six-field Contacts
 * table on db. add() appends rows through a recordset. stored() reads a column back through a
 * second, read-only connection, so each check sees what reached the store and not the writer's
 * buffer. The tests cover cursor moves, edit buffers, type conversion, guarded saves, updatable
 * and read-only selects, action statements and transactions.
 */
#include "TableDbTestSupport.h"

#include <QDir>

// The record-set rules every writable engine keeps, run over the list file and over a
// folder of dBase files alike.

namespace {

// engineName turns each value into the suffix gtest adds to the test name, giving names such as
// Engines/WritableEngineTest.ActionStatementsAndTransactions/Dbase.
enum class Engine { Sqlite, Dbase };

std::string engineName(const ::testing::TestParamInfo<Engine> &info)
{
    return info.param == Engine::Sqlite ? "Sqlite" : "Dbase";
}

class WritableEngineTest : public TableDbTest, public ::testing::WithParamInterface<Engine>
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body. create=true makes open() call
        // Create instead of Open.
        ASSERT_TRUE(Ok(open(db, true)));
        TableDef contacts{QStringLiteral("Contacts"), {}, {}};
        // Name is only 8 characters wide, and later checks rely on that: a nine-character value is
        // refused with FieldTooSmall, and GetTableDef must report size 8.
        contacts.fields << MakeField(QStringLiteral("Email"), FieldType::Text, 50)
                        << MakeField(QStringLiteral("Name"), FieldType::Text, 8)
                        << MakeField(QStringLiteral("Age"), FieldType::Integer)
                        << MakeField(QStringLiteral("Joined"), FieldType::Date)
                        << MakeField(QStringLiteral("Active"), FieldType::Boolean)
                        << MakeField(QStringLiteral("Score"), FieldType::Currency);
        ASSERT_TRUE(Ok(db.CreateTable(contacts)));
    }

    DbStatus open(TableDatabase &database, bool create = false) const
    {
        OpenOptions options;
        QString location = path();
        // For dBase the location is a folder named lists under the test home, not a file, and the
        // connect string selects the engine. Sqlite uses path() with default options.
        if (GetParam() == Engine::Dbase) {
            options.connect = QStringLiteral("dBASE IV;");
            location = home.file(QStringLiteral("lists"));
        }
        // Only SetUp creates the store. Every other connection opens the same location, so the
        // tests' second connections read what db wrote.
        return create ? database.Create(location, options) : database.Open(location, options);
    }

    void add(const QStringList &names)
    {
        Recordset rows;
        ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows)));
        for (const QString &name : names) {
            ASSERT_TRUE(Ok(rows.AddNew()));
            ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Email"), name + QStringLiteral("@x.org"))));
            ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Name"), name)));
            ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Age"), int(name.size()) * 10)));
            ASSERT_TRUE(Ok(rows.Update()));
        }
    }

    // One column of a table as another connection reads it now.
    QStringList stored(const QString &column, const QString &source = QStringLiteral("Contacts"))
    {
        // The connection is opened fresh on each call. EXPECT is used rather than ASSERT because
        // gtest's ASSERT macros only work in functions returning void.
        TableDatabase other;
        EXPECT_TRUE(Ok(open(other)));
        Recordset rows;
        // The third argument opens the recordset read-only; the later test shows Edit then fails
        // with ReadOnly.
        EXPECT_TRUE(Ok(other.OpenRecordset(source, rows, true)));
        return ColumnTexts(rows, column);
    }

    // The writing connection. SetUp creates it and the Contacts table anew before every test.
    TableDatabase db;
};

TEST_P(WritableEngineTest, PositionsAddEditAndDeleteFollowTheClassicRules)
{
    Recordset rows;
    // A bracketed table name is accepted. On an empty table BOF and EOF are both set, and
    // MoveFirst reports NoCurrentRecord.
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("[Contacts]"), rows)));
    EXPECT_TRUE(rows.IsBOF() && rows.IsEOF());
    EXPECT_EQ(ErrorNumber(rows.MoveFirst()), DbError::NoCurrentRecord);

    add({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    // Reopened after add() so the recordset holds the four new rows. Field lookup ignores case, so
    // 'name' reads the Name column.
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows)));
    EXPECT_EQ(rows.RecordCount(), 4);
    ASSERT_TRUE(Ok(rows.MoveLast()));
    EXPECT_EQ(rows.Value(QStringLiteral("name")).value, QVariant(QStringLiteral("d")));
    ASSERT_TRUE(Ok(rows.MoveNext()));
    EXPECT_TRUE(rows.IsEOF());
    // From EOF, MovePrevious returns to d, and Move(-2) steps two rows back to b.
    ASSERT_TRUE(Ok(rows.MovePrevious()));
    ASSERT_TRUE(Ok(rows.Move(-2)));
    EXPECT_EQ(rows.Value(QStringLiteral("Name")).value, QVariant(QStringLiteral("b")));

    // Edit, cancel, and the buffer reading back before Update.
    ASSERT_TRUE(Ok(rows.Edit()));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Name"), QStringLiteral("Bob"))));
    EXPECT_EQ(rows.Value(QStringLiteral("Name")).value, QVariant(QStringLiteral("Bob")));
    ASSERT_TRUE(Ok(rows.Update()));
    // After CancelUpdate no edit is pending, so both Update and SetValue report UpdateWithoutEdit.
    // The nine-character value is refused for that reason before its size is ever checked.
    ASSERT_TRUE(Ok(rows.Edit()));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Name"), QStringLiteral("Nobody"))));
    rows.CancelUpdate();
    EXPECT_EQ(ErrorNumber(rows.Update()), DbError::UpdateWithoutEdit);
    EXPECT_EQ(ErrorNumber(rows.SetValue(QStringLiteral("Name"), QStringLiteral("nine char"))), DbError::UpdateWithoutEdit);

    // A deleted row stays current, reading as deleted, until the next move.
    ASSERT_TRUE(Ok(rows.Delete()));
    EXPECT_EQ(rows.RecordCount(), 3);
    EXPECT_EQ(ErrorNumber(rows.Value(QStringLiteral("Name")).error), DbError::RecordDeleted);
    // A second Delete on the already deleted row finds no current record.
    EXPECT_EQ(ErrorNumber(rows.Delete()), DbError::NoCurrentRecord);
    // MoveNext from the deleted b lands on c, the row that followed it.
    ASSERT_TRUE(Ok(rows.MoveNext()));
    EXPECT_EQ(rows.Value(QStringLiteral("Name")).value, QVariant(QStringLiteral("c")));
    // The delete is already visible to another connection without any further call.
    EXPECT_EQ(stored(QStringLiteral("Name")), QStringList({QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("d")}));

    // A row added now is the last; MoveToLastModified finds it.
    ASSERT_TRUE(Ok(rows.AddNew()));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Name"), QStringLiteral("e"))));
    // Failed SetValue calls leave the buffer as it was: the nine-character name exceeds the size
    // of 8, and 40000 does not convert to Age. 'e' and a null Age are saved.
    EXPECT_EQ(ErrorNumber(rows.SetValue(QStringLiteral("Name"), QStringLiteral("nine char"))), DbError::FieldTooSmall);
    EXPECT_EQ(ErrorNumber(rows.SetValue(QStringLiteral("Age"), 40000)), DbError::ConversionError);
    ASSERT_TRUE(Ok(rows.Update()));
    ASSERT_TRUE(Ok(rows.MoveToLastModified()));
    // Positions count from zero, so with rows a, c, d and e the new row e sits at 3.
    EXPECT_EQ(rows.AbsolutePosition(), 3);
    EXPECT_EQ(rows.Value(QStringLiteral("Name")).value, QVariant(QStringLiteral("e")));

    // Deleting every row as callers do.
    ASSERT_TRUE(Ok(rows.MoveFirst()));
    // Each MoveNext steps past the row just deleted. The MoveNext after the last row sets EOF and
    // ends the loop.
    while (!rows.IsEOF()) {
        ASSERT_TRUE(Ok(rows.Delete()));
        ASSERT_TRUE(Ok(rows.MoveNext()));
    }
    EXPECT_EQ(rows.RecordCount(), 0);
    EXPECT_TRUE(stored(QStringLiteral("Name")).isEmpty());
}

TEST_P(WritableEngineTest, ValuesReadBackTypedAndNullsStayNull)
{
    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows)));
    ASSERT_TRUE(Ok(rows.AddNew()));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Email"), QStringLiteral("ann@x.org"))));
    // Text is converted to the column type. ' 41 ' with spaces gives 41, '3/7/2005' is read month
    // first as 7 March 2005 at midnight, and 'Yes' gives true.
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Age"), QStringLiteral(" 41 "))));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Joined"), QStringLiteral("3/7/2005"))));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Active"), QStringLiteral("Yes"))));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Score"), 2.345678)));
    ASSERT_TRUE(Ok(rows.Update()));

    TableDatabase other;
    ASSERT_TRUE(Ok(open(other)));
    ASSERT_TRUE(Ok(other.OpenRecordset(QStringLiteral("Contacts"), rows)));
    EXPECT_EQ(rows.Value(QStringLiteral("Age")).value, QVariant(41));
    EXPECT_EQ(rows.Value(QStringLiteral("Joined")).value, QVariant(QDateTime(QDate(2005, 3, 7), QTime(0, 0))));
    EXPECT_EQ(rows.Value(QStringLiteral("Active")).value, QVariant(true));
    // Currency keeps four decimal places, so 2.345678 reads back as 2.3457.
    EXPECT_DOUBLE_EQ(rows.Value(QStringLiteral("Score")).value.toDouble(), 2.3457);
    // Name was never set, so reading it succeeds but yields an invalid QVariant, a null, rather
    // than an empty string.
    const DbResult<QVariant> name = rows.Value(QStringLiteral("Name"));
    ASSERT_TRUE(name.ok());
    EXPECT_FALSE(name.value.isValid());
    // Table lookup ignores case. The field types and Name's size of 8 read back as they were
    // created.
    const DbResult<TableDef> def = other.GetTableDef(QStringLiteral("contacts"));
    ASSERT_TRUE(def.ok());
    QList<int> types;
    for (const FieldDef &field : def.value.fields)
        types << field.type;
    EXPECT_EQ(types, QList<int>({FieldType::Text, FieldType::Text, FieldType::Integer, FieldType::Date, FieldType::Boolean,
                                 FieldType::Currency}));
    EXPECT_EQ(def.value.fields[1].size, 8);
}

TEST_P(WritableEngineTest, AGuardedSaveLeavesARowAnotherWriterChanged)
{
    add({QStringLiteral("ann"), QStringLiteral("bob"), QStringLiteral("cy")});
    Recordset rows;
    // rows is opened before the other writer changes anything, and sits on ann's row with Age 30.
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows)));
    TableDatabase other;
    ASSERT_TRUE(Ok(open(other)));
    {
        Recordset theirs;
        ASSERT_TRUE(Ok(other.OpenRecordset(QStringLiteral("Contacts"), theirs)));
        // theirs also starts on ann's row and saves Age 99 there before it goes out of scope.
        ASSERT_TRUE(Ok(theirs.Edit()));
        ASSERT_TRUE(Ok(theirs.SetValue(QStringLiteral("Age"), 99)));
        ASSERT_TRUE(Ok(theirs.Update()));
    }
    ASSERT_TRUE(Ok(rows.Edit()));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Name"), QStringLiteral("Ann"))));
    // The save goes through only if Age still holds 30. It now holds 99, so the save reports
    // WriteConflict and the stored name stays 'ann'.
    EXPECT_EQ(ErrorNumber(rows.UpdateIfUnchanged(QStringLiteral("Age"), 30)), DbError::WriteConflict);
    EXPECT_EQ(stored(QStringLiteral("Name")).first(), QStringLiteral("ann"));

    // Many rows at once: the changed one is counted and left, empty fields are filled.
    std::vector<RowChange> changes;
    // Each RowChange gives a row index, the Age it expects and the new Name values. Rows 0 and 1
    // expect 30, and row 2 expects 20 because 'cy' was added with Age 20.
    for (qint64 i = 0; i < 3; ++i)
        changes.push_back(RowChange{i, 30, {QStringLiteral("n%1").arg(i)}});
    changes[2].guardValue = 20;
    // Row 0 holds 99 and is the only row left, so the count is 1. Rows 1 and 2 take their new
    // names, and their empty Score is filled with 1.
    const DbResult<qint64> left = rows.UpdateRowsIfUnchanged({QStringLiteral("Name")}, QStringLiteral("Age"), changes,
                                                             {{QStringLiteral("Score"), 1}});
    ASSERT_TRUE(left.ok()) << left.error->description.toStdString();
    EXPECT_EQ(left.value, 1);
    EXPECT_EQ(stored(QStringLiteral("Name")), QStringList({QStringLiteral("ann"), QStringLiteral("n1"), QStringLiteral("n2")}));
    // Row 0 was left untouched, so its Score stays null and reads as an empty string.
    EXPECT_EQ(stored(QStringLiteral("Score")), QStringList({QString(), QStringLiteral("1"), QStringLiteral("1")}));
}

TEST_P(WritableEngineTest, SelectsOfOneTableCanBeWrittenOthersAreReadOnly)
{
    add({QStringLiteral("ann"), QStringLiteral("bo"), QStringLiteral("cyd"), QStringLiteral("di")});
    Recordset rows;
    // The Ages are ann 30, bo 20, cyd 30 and di 20. The filter and descending sort give cyd then
    // ann, and a select on one table stays updatable.
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("SELECT * FROM [Contacts] WHERE [Age] = 30 ORDER BY [Name] DESC"), rows)));
    EXPECT_TRUE(rows.IsUpdatable());
    EXPECT_EQ(ColumnTexts(rows, QStringLiteral("Name")), QStringList({QStringLiteral("cyd"), QStringLiteral("ann")}));
    ASSERT_TRUE(Ok(rows.MoveFirst()));
    ASSERT_TRUE(Ok(rows.Edit()));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Name"), QStringLiteral("Cyd"))));
    ASSERT_TRUE(Ok(rows.Update()));
    // MoveNext reaches ann, which Delete removes. The stored column then shows the rename and the
    // delete in table order.
    ASSERT_TRUE(Ok(rows.MoveNext()));
    ASSERT_TRUE(Ok(rows.Delete()));
    EXPECT_EQ(stored(QStringLiteral("Name")), QStringList({QStringLiteral("bo"), QStringLiteral("Cyd"), QStringLiteral("di")}));

    // Text comparisons and LIKE ignore case, as in every list.
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("SELECT [Name] FROM [Contacts] WHERE [Email] LIKE 'C*'"), rows)));
    EXPECT_EQ(ColumnTexts(rows, QStringLiteral("Name")), QStringList{QStringLiteral("Cyd")});

    // Grouped rows cannot be written. After the edits, bo and di have Age 20 and Cyd has 30, so
    // the counts in Age order are 2 and 1.
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("SELECT [Age], Count(*) AS N FROM [Contacts] GROUP BY [Age] ORDER BY [Age]"), rows)));
    EXPECT_FALSE(rows.IsUpdatable());
    EXPECT_EQ(ColumnTexts(rows, QStringLiteral("N")), QStringList({QStringLiteral("2"), QStringLiteral("1")}));
    EXPECT_EQ(ErrorNumber(rows.AddNew()), DbError::ReadOnly);

    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("SELECT [Name], [Email] & '!' AS Shout FROM [Contacts]"), rows)));
    // The computed Shout column cannot be written. The check passes if either the recordset or
    // that field is not updatable.
    EXPECT_FALSE(rows.IsUpdatable() && rows.Fields()[1].updatable);

    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows, true)));
    EXPECT_EQ(ErrorNumber(rows.Edit()), DbError::ReadOnly);
    EXPECT_EQ(ErrorNumber(db.OpenRecordset(QStringLiteral("Nowhere"), rows)), DbError::TableNotFound);
    EXPECT_EQ(ErrorNumber(db.OpenRecordset(QStringLiteral("SELECT * FROM [Nowhere]"), rows)), DbError::TableNotFound);
    // An unknown column in WHERE is reported as TooFewParameters, not as a missing field.
    EXPECT_EQ(ErrorNumber(db.OpenRecordset(QStringLiteral("SELECT * FROM [Contacts] WHERE [Nope] = 1"), rows)),
              DbError::TooFewParameters);
    EXPECT_EQ(ErrorNumber(db.OpenRecordset(QStringLiteral("SELECT * FROM [Contacts] WHERE"), rows)), DbError::SyntaxInExpression);
}

TEST_P(WritableEngineTest, ActionStatementsAndTransactions)
{
    add({QStringLiteral("ann"), QStringLiteral("bo"), QStringLiteral("cyd")});
    // Execute returns the number of rows affected: ann and cyd have Age 30, which gives 2.
    DbResult<qint64> changed = db.Execute(QStringLiteral("UPDATE [Contacts] SET [Active] = True WHERE [Age] = 30"));
    ASSERT_TRUE(changed.ok()) << changed.error->description.toStdString();
    EXPECT_EQ(changed.value, 2);
    // 'BO' matches 'bo' because text comparison ignores case.
    changed = db.Execute(QStringLiteral("DELETE * FROM [Contacts] WHERE [Name] = 'BO'"));
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(changed.value, 1);
    // The date is written as a #...# literal. Fields left out of the INSERT stay null, so dee's
    // Active reads as an empty string below.
    changed = db.Execute(QStringLiteral("INSERT INTO [Contacts] ([Name], [Joined]) VALUES ('dee', #1/15/2004#)"));
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(stored(QStringLiteral("Name")), QStringList({QStringLiteral("ann"), QStringLiteral("cyd"), QStringLiteral("dee")}));
    EXPECT_EQ(stored(QStringLiteral("Active")), QStringList({QStringLiteral("true"), QStringLiteral("true"), QString()}));

    // A rolled-back transaction leaves the table as it was; a committed one keeps its rows.
    ASSERT_TRUE(Ok(db.BeginTrans()));
    // Rollback undoes both the row added through a recordset and the row removed by Execute.
    add({QStringLiteral("eve")});
    ASSERT_TRUE(db.Execute(QStringLiteral("DELETE * FROM [Contacts] WHERE [Name] = 'ann'")).ok());
    ASSERT_TRUE(Ok(db.Rollback()));
    EXPECT_EQ(stored(QStringLiteral("Name")), QStringList({QStringLiteral("ann"), QStringLiteral("cyd"), QStringLiteral("dee")}));
    ASSERT_TRUE(Ok(db.BeginTrans()));
    add({QStringLiteral("fay")});
    ASSERT_TRUE(Ok(db.CommitTrans()));
    EXPECT_EQ(stored(QStringLiteral("Name")).last(), QStringLiteral("fay"));
    // Committing when no transaction is open returns a non-zero error.
    EXPECT_NE(ErrorNumber(db.CommitTrans()), 0);

    EXPECT_EQ(ErrorNumber(db.Execute(QStringLiteral("UPDATE [Nowhere] SET [A] = 1")).error), DbError::TableNotFound);
}

// Each TEST_P runs once per engine.
INSTANTIATE_TEST_SUITE_P(Engines, WritableEngineTest, ::testing::Values(Engine::Sqlite, Engine::Dbase), engineName);

} // namespace
