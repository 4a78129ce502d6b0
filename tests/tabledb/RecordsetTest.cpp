/*
 * Tests the writable record set against a new list file at `path()`. SetUp creates a Contacts
 * table with an engine-assigned ID, a Name limited to 8 characters, typed columns and a unique
 * Email index. Each test drives a `Recordset` opened on `db`, then reads the file through
 * `RawValue` or through a second `TableDatabase` to see what was really written. `add` inserts a
 * single row through its own record set and answers the ID the engine gave it. Record sets opened
 * before a change made by another connection are expected to see that change when they read.
 */
#include "TableDbTestSupport.h"

namespace {

class RecordsetTest : public TableDbTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Ok(db.Create(path())));
        TableDef contacts{QStringLiteral("Contacts"), {}, {}};
        contacts.fields << MakeAutoIncrementField(QStringLiteral("ID"))
                        << MakeField(QStringLiteral("Email"), FieldType::Text, 50)
                        << MakeField(QStringLiteral("Name"), FieldType::Text, 8)
                        << MakeField(QStringLiteral("Age"), FieldType::Integer)
                        << MakeField(QStringLiteral("Joined"), FieldType::Date)
                        << MakeField(QStringLiteral("Active"), FieldType::Boolean)
                        << MakeField(QStringLiteral("Score"), FieldType::Currency)
                        << MakeField(QStringLiteral("Notes"), FieldType::Memo);
        contacts.indexes << IndexDef{QStringLiteral("Email"), {QStringLiteral("Email")}, false, true, false, true};
        ASSERT_TRUE(Ok(db.CreateTable(contacts)));
    }

    // Adds a row and answers its ID.
    int add(const QString &email, const QString &name)
    {
        // Each call opens its own record set, so record sets the caller holds are left where they
        // are. EXPECT is used instead of ASSERT because this function returns a value, which
        // gtest's ASSERT cannot do.
        Recordset rows;
        EXPECT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows)));
        EXPECT_TRUE(Ok(rows.AddNew()));
        EXPECT_TRUE(Ok(rows.SetValue(QStringLiteral("Email"), email)));
        EXPECT_TRUE(Ok(rows.SetValue(QStringLiteral("Name"), name)));
        EXPECT_TRUE(Ok(rows.Update()));
        // The engine assigns the new ID, so the record set moves to the row it just wrote to read
        // that ID back.
        EXPECT_TRUE(Ok(rows.MoveToLastModified()));
        return rows.Value(QStringLiteral("ID")).value.toInt();
    }

    TableDatabase db;
};

// A table can be named with or without brackets. On an empty table, BOF and EOF are both true and
// every move or read fails with NoCurrentRecord. With rows a, b and c: MoveLast is position 2, and
// MoveNext goes to EOF. MovePrevious gives c and Move(-2) gives a. Another MovePrevious gives BOF,
// where a further MovePrevious fails. MoveNext then lands on position 0, and Move(10) runs out to
// EOF without an error.
TEST_F(RecordsetTest, PositionsFollowTheClassicRules)
{
    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("[Contacts]"), rows)));
    EXPECT_TRUE(rows.IsBOF());
    EXPECT_TRUE(rows.IsEOF());
    EXPECT_EQ(rows.RecordCount(), 0);
    EXPECT_EQ(ErrorNumber(rows.MoveFirst()), DbError::NoCurrentRecord);
    EXPECT_EQ(ErrorNumber(rows.MoveNext()), DbError::NoCurrentRecord);
    EXPECT_EQ(ErrorNumber(rows.Value(QStringLiteral("Email")).error), DbError::NoCurrentRecord);

    for (const char *name : {"a", "b", "c"})
        add(QString::fromLatin1(name) + QStringLiteral("@x.org"), QString::fromLatin1(name));
    // Reopening into the same object replaces the empty result with the three new rows.
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows)));
    EXPECT_EQ(rows.RecordCount(), 3);
    EXPECT_FALSE(rows.IsBOF());
    EXPECT_EQ(rows.Value(QStringLiteral("name")).value, QVariant(QStringLiteral("a")));
    ASSERT_TRUE(Ok(rows.MoveLast()));
    EXPECT_EQ(rows.AbsolutePosition(), 2);
    ASSERT_TRUE(Ok(rows.MoveNext()));
    EXPECT_TRUE(rows.IsEOF());
    EXPECT_EQ(ErrorNumber(rows.MoveNext()), DbError::NoCurrentRecord);
    ASSERT_TRUE(Ok(rows.MovePrevious()));
    EXPECT_EQ(rows.Value(QStringLiteral("Name")).value, QVariant(QStringLiteral("c")));
    ASSERT_TRUE(Ok(rows.Move(-2)));
    EXPECT_EQ(rows.Value(QStringLiteral("Name")).value, QVariant(QStringLiteral("a")));
    ASSERT_TRUE(Ok(rows.MovePrevious()));
    EXPECT_TRUE(rows.IsBOF());
    EXPECT_EQ(ErrorNumber(rows.MovePrevious()), DbError::NoCurrentRecord);
    ASSERT_TRUE(Ok(rows.MoveNext()));
    EXPECT_EQ(rows.AbsolutePosition(), 0);
    ASSERT_TRUE(Ok(rows.Move(10)));
    EXPECT_TRUE(rows.IsEOF());
    EXPECT_EQ(ErrorNumber(rows.Value(QStringLiteral("Nope")).error), DbError::ItemNotFound);
}

// IDs come out consecutive, so Bob's ID is Ann's plus one.
TEST_F(RecordsetTest, NewRowsGetTheirKeyFromTheEngineAndEditsChangeThatRow)
{
    const int first = add(QStringLiteral("ann@x.org"), QStringLiteral("Ann"));
    const int second = add(QStringLiteral("bob@x.org"), QStringLiteral("Bob"));
    EXPECT_GT(first, 0);
    EXPECT_EQ(second, first + 1);

    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("SELECT * FROM [Contacts] WHERE [ID]=") + QString::number(second), rows)));
    ASSERT_EQ(rows.RecordCount(), 1);
    ASSERT_TRUE(Ok(rows.Edit()));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Name"), QStringLiteral("Robert"))));
    // The edit buffer is what reads back until the row is written.
    EXPECT_EQ(rows.Value(QStringLiteral("Name")).value, QVariant(QStringLiteral("Robert")));
    ASSERT_TRUE(Ok(rows.Update()));
    EXPECT_EQ(RawValue(path(), QStringLiteral("SELECT Name FROM Contacts WHERE ID=%1").arg(second)),
              QVariant(QStringLiteral("Robert")));
    EXPECT_EQ(RawValue(path(), QStringLiteral("SELECT count(*) FROM Contacts")).toInt(), 2);

    // Cancelled and abandoned edits write nothing.
    ASSERT_TRUE(Ok(rows.Edit()));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Name"), QStringLiteral("Nobody"))));
    // After CancelUpdate no edit is pending, so Update has nothing to write and fails.
    rows.CancelUpdate();
    EXPECT_EQ(ErrorNumber(rows.Update()), DbError::UpdateWithoutEdit);
    ASSERT_TRUE(Ok(rows.AddNew()));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Email"), QStringLiteral("ghost@x.org"))));
    // Moving away from an unsaved AddNew drops the new row. The ghost row never reaches the file.
    ASSERT_TRUE(Ok(rows.MoveFirst()));
    EXPECT_EQ(ErrorNumber(rows.Update()), DbError::UpdateWithoutEdit);
    EXPECT_EQ(RawValue(path(), QStringLiteral("SELECT group_concat(Name) FROM Contacts")), QVariant(QStringLiteral("Ann,Robert")));
}

// Rows changed alike go many to a statement: every group, the short last one included,
// writes each of its rows, and counts the one another writer changed meanwhile.
TEST_F(RecordsetTest, ManyRowsChangedAtOnceKeepEachRowsGuard)
{
    // 1100 rows, so besides the full groups there is a shorter last group.
    constexpr int kRows = 1100;
    ASSERT_TRUE(Ok(db.BeginTrans()));
    for (int n = 1; n <= kRows; ++n)
        ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO Contacts (Email) VALUES ('c%1@x.org')").arg(n)).ok());
    ASSERT_TRUE(Ok(db.CommitTrans()));
    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows)));
    ASSERT_EQ(rows.RecordCount(), kRows);
    // Another write, made after the record set was opened, gives row c700 an Age of 9.
    ASSERT_TRUE(db.Execute(QStringLiteral("UPDATE Contacts SET Age = 9 WHERE Email = 'c700@x.org'")).ok());

    std::vector<RowChange> changes;
    for (qint64 i = 0; i < kRows; ++i)
        changes.push_back(RowChange{i, QVariant(), {3, QStringLiteral("n")}});
    changes[1099].values = {4, QStringLiteral("last")};   // a group of its own
    // Age is the guard column, and Score is set to 0 on every row written. Of 1100 rows, c700 is
    // refused because its Age is no longer null, so one row is left and 1098 get (3, "n"). c1100
    // gets (4, "last").
    const DbResult<qint64> left = rows.UpdateRowsIfUnchanged({QStringLiteral("Age"), QStringLiteral("Name")}, QStringLiteral("Age"),
                                                            changes, {{QStringLiteral("Score"), 0}});
    ASSERT_TRUE(left.ok()) << left.error->description.toStdString();
    EXPECT_EQ(left.value, 1);
    const auto raw = [this](const QString &sql) { return RawValue(path(), sql).toString(); };
    EXPECT_EQ(raw(QStringLiteral("SELECT count(*) FROM Contacts WHERE Age = 3 AND Name = 'n' AND Score = 0")), QStringLiteral("1098"));
    EXPECT_EQ(raw(QStringLiteral("SELECT Age FROM Contacts WHERE Email = 'c700@x.org'")), QStringLiteral("9"));
    EXPECT_EQ(raw(QStringLiteral("SELECT Name FROM Contacts WHERE Email = 'c1100@x.org'")), QStringLiteral("last"));
    // The record set reads the rows as they are now.
    ASSERT_TRUE(Ok(rows.Move(699)));
    EXPECT_EQ(rows.Value(QStringLiteral("Age")).value.toInt(), 9);
    ASSERT_TRUE(Ok(rows.MoveNext()));
    EXPECT_EQ(rows.Value(QStringLiteral("Age")).value.toInt(), 3);
}

// Rows a to d. Move(1) makes b current. After Delete, b stays current but reads as deleted, and a
// second Delete finds no current record. MoveNext then reaches c, and the count drops to 3.
TEST_F(RecordsetTest, DeletedRowStaysCurrentUntilTheNextMove)
{
    for (const char *name : {"a", "b", "c", "d"})
        add(QString::fromLatin1(name) + QStringLiteral("@x.org"), QString::fromLatin1(name));
    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows)));
    ASSERT_TRUE(Ok(rows.Move(1)));
    ASSERT_TRUE(Ok(rows.Delete()));
    EXPECT_EQ(rows.RecordCount(), 3);
    EXPECT_EQ(ErrorNumber(rows.Value(QStringLiteral("Name")).error), DbError::RecordDeleted);
    EXPECT_EQ(ErrorNumber(rows.Delete()), DbError::NoCurrentRecord);
    ASSERT_TRUE(Ok(rows.MoveNext()));
    EXPECT_EQ(rows.Value(QStringLiteral("Name")).value, QVariant(QStringLiteral("c")));

    // Deleting every row as callers do: delete, move next, until EOF.
    ASSERT_TRUE(Ok(rows.MoveFirst()));
    // Each Delete leaves the deleted row current, so MoveNext is what moves on. The loop ends when
    // it passes the last row.
    while (!rows.IsEOF()) {
        ASSERT_TRUE(Ok(rows.Delete()));
        ASSERT_TRUE(Ok(rows.MoveNext()));
    }
    EXPECT_EQ(rows.RecordCount(), 0);
    EXPECT_EQ(RawValue(path(), QStringLiteral("SELECT count(*) FROM Contacts")).toInt(), 0);

    // A row removed by another program reads as deleted, not as another row's data.
    const int id = add(QStringLiteral("e@x.org"), QStringLiteral("e"));
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows)));
    // A second connection deletes the row outside this record set, which was opened before the
    // delete.
    TableDatabase other;
    ASSERT_TRUE(Ok(other.Open(path())));
    ASSERT_TRUE(Ok(other.Execute(QStringLiteral("DELETE * FROM [Contacts] WHERE [ID]=") + QString::number(id)).error));
    // The count still includes the row, but reading or editing it reports it as deleted.
    EXPECT_EQ(rows.RecordCount(), 1);
    EXPECT_EQ(ErrorNumber(rows.Value(QStringLiteral("Name")).error), DbError::RecordDeleted);
    EXPECT_EQ(ErrorNumber(rows.Edit()), DbError::RecordDeleted);
}

TEST_F(RecordsetTest, ValuesAreStoredAndReadByTheColumnType)
{
    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows)));
    ASSERT_TRUE(Ok(rows.AddNew()));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Email"), QStringLiteral("ann@x.org"))));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Age"), QStringLiteral(" 41 "))));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Joined"), QStringLiteral("3/7/2005 2:05:09 PM"))));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Active"), QStringLiteral("Yes"))));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Score"), 2.345678)));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Notes"), 12345)));
    ASSERT_TRUE(Ok(rows.Update()));

    // On disk: ISO dates, yes as 1, digits in a memo stay text.
    EXPECT_EQ(RawValue(path(), QStringLiteral("SELECT Joined FROM Contacts")), QVariant(QStringLiteral("2005-03-07 14:05:09")));
    EXPECT_EQ(RawValue(path(), QStringLiteral("SELECT Active FROM Contacts")).toInt(), 1);
    EXPECT_EQ(RawValue(path(), QStringLiteral("SELECT typeof(Notes) FROM Contacts")), QVariant(QStringLiteral("text")));

    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows)));
    EXPECT_EQ(rows.Value(QStringLiteral("Age")).value, QVariant(41));
    EXPECT_EQ(rows.Value(QStringLiteral("Joined")).value, QVariant(QDateTime(QDate(2005, 3, 7), QTime(14, 5, 9))));
    EXPECT_EQ(rows.Value(QStringLiteral("Active")).value, QVariant(true));
    EXPECT_DOUBLE_EQ(rows.Value(QStringLiteral("Score")).value.toDouble(), 2.3457);
    EXPECT_EQ(rows.Value(QStringLiteral("Notes")).value, QVariant(QStringLiteral("12345")));
    // A stored null reads as null, not as an empty or zero value.
    const DbResult<QVariant> name = rows.Value(QStringLiteral("Name"));
    ASSERT_TRUE(name.ok());
    EXPECT_FALSE(name.value.isValid());

    // Yes/no values written by older tools as -1 read as yes.
    ASSERT_TRUE(Ok(db.Execute(QStringLiteral("UPDATE [Contacts] SET [Active] = -1")).error));
    EXPECT_EQ(RawValue(path(), QStringLiteral("SELECT Active FROM Contacts")).toInt(), -1);
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows)));
    EXPECT_EQ(rows.Value(QStringLiteral("Active")).value, QVariant(true));
}

// Assigning a value before Edit or AddNew fails with UpdateWithoutEdit. The cases run in order
// against one new row. Age is an Integer column: 40000 and "forty" are refused, and 2.5 is
// accepted. February 30 is not a date. Name holds 8 characters, so "nine char" (9) is too long and
// "eight ch" (8) fits. The engine-assigned ID cannot be set, and an unknown field is not found.
TEST_F(RecordsetTest, AssignmentsAndWritesFailWithTheEngineNumbers)
{
    add(QStringLiteral("ann@x.org"), QStringLiteral("Ann"));
    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows)));
    EXPECT_EQ(ErrorNumber(rows.SetValue(QStringLiteral("Name"), QStringLiteral("x"))), DbError::UpdateWithoutEdit);
    ASSERT_TRUE(Ok(rows.AddNew()));
    struct Case { const char *field; QVariant value; int error; };
    const Case cases[] = {
        {"Age", 40000, DbError::ConversionError},
        {"Age", QStringLiteral("forty"), DbError::ConversionError},
        {"Age", 2.5, 0},
        {"Active", QStringLiteral("maybe"), DbError::ConversionError},
        {"Joined", QStringLiteral("yesterday"), DbError::ConversionError},
        {"Joined", QStringLiteral("2/30/2005"), DbError::ConversionError},
        {"Name", QStringLiteral("nine char"), DbError::FieldTooSmall},
        {"Name", QStringLiteral("eight ch"), 0},
        {"ID", 7, DbError::FieldNotUpdatable},
        {"Missing", 1, DbError::ItemNotFound},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ErrorNumber(rows.SetValue(QString::fromLatin1(c.field), c.value)), c.error) << c.field;
    EXPECT_EQ(rows.Value(QStringLiteral("Age")).value, QVariant(2));   // half-way to the even number

    // The unique index ignores case, as text comparisons do.
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Email"), QStringLiteral("ANN@x.org"))));
    // The failed Update keeps AddNew's buffer, so only the email has to change. The row count then
    // reaches 2.
    EXPECT_EQ(ErrorNumber(rows.Update()), DbError::DuplicateKey);
    // The failed row stays in the buffer and can be corrected.
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Email"), QStringLiteral("anne@x.org"))));
    EXPECT_TRUE(Ok(rows.Update()));
    EXPECT_EQ(rows.RecordCount(), 2);
}

TEST_F(RecordsetTest, WriteLockedByAnotherProgramIs3262)
{
    TableDatabase locked;
    OpenOptions quick;
    // A 50 ms wait keeps the locked write from blocking the test for long before it fails.
    quick.busyTimeoutMs = 50;
    ASSERT_TRUE(Ok(locked.Open(path(), quick)));
    TableDatabase other;
    ASSERT_TRUE(Ok(other.Open(path())));
    // The open transaction on the other connection is what the write runs into.
    ASSERT_TRUE(Ok(other.BeginTrans()));

    Recordset rows;
    ASSERT_TRUE(Ok(locked.OpenRecordset(QStringLiteral("Contacts"), rows)));
    ASSERT_TRUE(Ok(rows.AddNew()));
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Email"), QStringLiteral("x@x.org"))));
    // The error carries the engine's message, naming the table.
    const DbStatus status = rows.Update();
    EXPECT_EQ(ErrorNumber(status), DbError::TableLocked);
    EXPECT_EQ(status->description,
              QStringLiteral("Could not lock table 'Contacts'; currently in use by another person or process."));
    ASSERT_TRUE(Ok(other.Rollback()));
    // After the other connection rolls back, the same pending row can be written again.
    EXPECT_TRUE(Ok(rows.Update()));
}

TEST_F(RecordsetTest, SelectsOfOneTableCanBeWrittenOthersAreReadOnly)
{
    for (const char *name : {"a", "b", "c"})
        add(QString::fromLatin1(name) + QStringLiteral("@x.org"), QString::fromLatin1(name));
    // b is left with a null Age, so only a and c are aged 30.
    ASSERT_TRUE(Ok(db.Execute(QStringLiteral("UPDATE [Contacts] SET [Age] = 30 WHERE [Name] <> 'b'")).error));

    Recordset rows;
    // A select from one table, even with an alias and a computed column, stays updatable. Its rows
    // come back as c then a. The computed Shout cannot be set, but Name writes through to the
    // table.
    ASSERT_TRUE(Ok(db.OpenRecordset(
        QStringLiteral("SELECT [Name], [Email] & '!' AS Shout FROM [Contacts] AS c WHERE c.[Age] = 30 ORDER BY [Name] DESC"), rows)));
    EXPECT_TRUE(rows.IsUpdatable());
    EXPECT_EQ(ColumnTexts(rows, QStringLiteral("Shout")), QStringList({QStringLiteral("c@x.org!"), QStringLiteral("a@x.org!")}));
    ASSERT_TRUE(Ok(rows.MoveFirst()));
    ASSERT_TRUE(Ok(rows.Edit()));
    EXPECT_EQ(ErrorNumber(rows.SetValue(QStringLiteral("Shout"), QStringLiteral("x"))), DbError::FieldNotUpdatable);
    ASSERT_TRUE(Ok(rows.SetValue(QStringLiteral("Name"), QStringLiteral("Cecil"))));
    ASSERT_TRUE(Ok(rows.Update()));
    EXPECT_EQ(RawValue(path(), QStringLiteral("SELECT Name FROM Contacts WHERE Email='c@x.org'")), QVariant(QStringLiteral("Cecil")));

    // Grouping makes the result read-only. Age keeps its Integer type, and the count is a Long.
    // The null age of b sorts first, so the first row's Age is null. The last row is age 30, with
    // N equal to 2.
    ASSERT_TRUE(Ok(db.OpenRecordset(
        QStringLiteral("SELECT [Age], Count(*) AS N FROM [Contacts] GROUP BY [Age] ORDER BY [Age]"), rows)));
    EXPECT_FALSE(rows.IsUpdatable());
    EXPECT_EQ(rows.RecordCount(), 2);
    EXPECT_EQ(rows.Fields()[0].type, FieldType::Integer);
    EXPECT_EQ(rows.Fields()[1].type, FieldType::Long);
    EXPECT_EQ(rows.Value(QStringLiteral("Age")).value, QVariant());
    ASSERT_TRUE(Ok(rows.MoveLast()));
    EXPECT_EQ(rows.Value(QStringLiteral("N")).value, QVariant(2));
    EXPECT_EQ(ErrorNumber(rows.AddNew()), DbError::ReadOnly);
    EXPECT_EQ(ErrorNumber(rows.Delete()), DbError::ReadOnly);

    // A join is read-only even when it joins a table to itself. 'A' matches Name "a" because text
    // comparison ignores case.
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("SELECT a.[Name], b.[Email] FROM [Contacts] AS a INNER JOIN "
                                                   "[Contacts] AS b ON a.[ID] = b.[ID] WHERE a.[Name] = 'A'"), rows)));
    EXPECT_FALSE(rows.IsUpdatable());
    EXPECT_EQ(ColumnTexts(rows, QStringLiteral("Email")), QStringList{QStringLiteral("a@x.org")});

    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Contacts"), rows, true)));
    EXPECT_EQ(ErrorNumber(rows.Edit()), DbError::ReadOnly);

    // Each failed open leaves `rows` closed, even though it held an open result before.
    EXPECT_EQ(ErrorNumber(db.OpenRecordset(QStringLiteral("Nowhere"), rows)), DbError::TableNotFound);
    EXPECT_EQ(ErrorNumber(db.OpenRecordset(QStringLiteral("SELECT * FROM [Nowhere]"), rows)), DbError::TableNotFound);
    EXPECT_EQ(ErrorNumber(db.OpenRecordset(QStringLiteral("SELECT * FROM [Contacts] WHERE [Nope] = 1"), rows)),
              DbError::TooFewParameters);
    EXPECT_EQ(ErrorNumber(db.OpenRecordset(QStringLiteral("SELECT * FROM [Contacts] WHERE"), rows)),
              DbError::SyntaxInExpression);
    EXPECT_FALSE(rows.IsOpen());
}

} // namespace

namespace {

// Every second row of 1,500 deleted at once (more keys than one statement binds), some
// positions repeated and out of order, over a table read in key order (runs of keys)
// and over a sorted SELECT (keys in any order); another program has deleted one row
// to be deleted and one to be kept meanwhile.
TEST_F(RecordsetTest, ManyRowsAreDeletedAtOnceByTheirKeys)
{
    // Fills the table with ages 1 to 1500 in ID order. Like the delete at the end of the loop, the
    // statement returns no rows, so the assert expects a null answer.
    ASSERT_TRUE(RawValue(path(), QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
                                                "INSERT INTO Contacts (Email, Name, Age) SELECT 'r' || i || '@x.org', 'n' || i, i FROM n"))
                    .isNull());
    struct Case {
        const char *source;
        bool descending;
    };
    // The plain table gives keys in ascending runs. The descending SELECT gives ages from 1500
    // down to 1, so keys come in no run order.
    for (const Case &c : {Case{"Contacts", false}, Case{"SELECT * FROM Contacts ORDER BY Age DESC", true}}) {
        SCOPED_TRACE(c.source);
        Recordset rows;
        ASSERT_TRUE(Ok(db.OpenRecordset(QString::fromLatin1(c.source), rows)));
        const qint64 count = rows.RecordCount();
        const auto ageAt = [&](qint64 position) {
            EXPECT_TRUE(Ok(rows.MoveFirst()));
            EXPECT_TRUE(Ok(rows.Move(position)));
            return rows.Value(QStringLiteral("Age"));
        };
        // Every odd position from the last down to 1, which for 1500 rows is 750 positions.
        // Positions 1 and count - 1 are added again, so some positions repeat and their order is
        // mixed.
        std::vector<qint64> doomed;
        for (qint64 position = count - 1; position >= 0; --position)
            if (position % 2 == 1)
                doomed.push_back(position);
        doomed.push_back(1);
        doomed.push_back(count - 1);
        // Position 1 is to be deleted and position 2 kept. Both are deleted by another connection
        // first, so one doomed row is already gone, and one kept row will read as deleted.
        const QVariant goneAge = ageAt(1).value;
        const QVariant keptAge = ageAt(2).value;
        TableDatabase other;
        ASSERT_TRUE(Ok(other.Open(path())));
        for (const QVariant &age : {goneAge, keptAge})
            ASSERT_TRUE(Ok(other.Execute(QStringLiteral("DELETE * FROM [Contacts] WHERE [Age]=") + age.toString()).error));
        other.Close();

        qint64 gone = -1;
        // `count` is one past the last position, so the call fails. The counts checked below show
        // nothing was removed by it.
        EXPECT_EQ(ErrorNumber(rows.DeleteRows({0, count}, &gone)), DbError::NoCurrentRecord);
        ASSERT_TRUE(Ok(rows.DeleteRows(doomed, &gone)));
        // `gone` counts the doomed rows another writer had already removed, which here is the one
        // at position 1.
        EXPECT_EQ(gone, 1);
        EXPECT_EQ(rows.AbsolutePosition(), 0);
        // 1500 rows with 750 deleted leave 750 in the record set. The file holds 749, because the
        // row kept at position 2 was deleted outside.
        ASSERT_EQ(rows.RecordCount(), count / 2);
        const qint64 leftInFile = RawValue(path(), QStringLiteral("SELECT count(*) FROM Contacts")).toLongLong();
        EXPECT_EQ(leftInFile, count / 2 - 1);
        // The rows kept are the even positions, in their order; the one the other program
        // deleted reads as deleted.
        for (qint64 position : {qint64(0), qint64(1), qint64(2), qint64(100), count / 2 - 1}) {
            const DbResult<QVariant> age = ageAt(position);
            // Kept position p was position 2p before the delete. Ascending, that row holds age 2p
            // + 1; descending, 1500 - 2p. For p = 1 this gives age 3 ascending (1498 descending),
            // which is the kept row deleted outside, so that one must read as deleted.
            const qint64 was = 2 * position;
            const qint64 expected = c.descending ? 1500 - was : was + 1;
            if (QVariant(expected) == keptAge)
                EXPECT_EQ(ErrorNumber(age.error), DbError::RecordDeleted);
            else
                EXPECT_EQ(age.value.toLongLong(), expected) << position;
        }
        // The table is emptied and refilled, so the second case starts from the same 1500 rows.
        ASSERT_TRUE(RawValue(path(), QStringLiteral("DELETE FROM Contacts")).isNull());
        ASSERT_TRUE(RawValue(path(), QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
                                                    "INSERT INTO Contacts (Email, Name, Age) SELECT 'r' || i || '@x.org', 'n' || i, i FROM n"))
                        .isNull());
    }

    Recordset readOnly;
    // A count query is read-only, so deleting by position is refused before any row is touched.
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("SELECT count(*) AS n FROM Contacts"), readOnly)));
    EXPECT_EQ(ErrorNumber(readOnly.DeleteRows({0})), DbError::ReadOnly);
}

} // namespace
