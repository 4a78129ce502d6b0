/*
 * Runs the list code against every engine from ListEngines(): a local SQLite file and database
 * servers brought up through DatabaseServers. For every test, SetUp creates an Address List table
 * with six rows. point() aims a KSTDataSource at that table, and raw() reads single values back on
 * a connection of its own to check what the list code stored. The tests cover reading and editing,
 * guarded saves against a second writer, filter operators, paging across gaps, a walk seeing its
 * own connection's writes, and clean-up. ServerOnlyTest repeats the fixture on servers alone, and
 * the last test checks ODBC connect strings with no engine. The texts recorded in prompts are
 * checked so that unexpected messages fail a test.
 */
#include "DatabaseServers.h"
#include "ListTestSupport.h"

#include "lists/ListCleanup.h"
#include "lists/SelectText.h"
#include "lists/TableChooser.h"
#include "tabledb/OdbcEngine.h"
#include "tabledb/Recordset.h"

#include <QThread>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace {

using Engine = ListEngine;

class ServerListTest : public DataFolderTest, public ::testing::WithParamInterface<Engine>
{
protected:
    // On a server, the server is reset and its data source and connect text are used. Otherwise a
    // new News.mdb in the test's home folder is created. Either way the table and rows below are
    // then added, so every test starts from the same six rows.
    void SetUp() override
    {
        if (onServer()) {
            QString error;
            // A server that cannot start fails the test: it is never skipped.
            ASSERT_TRUE(DatabaseServers::instance().reset(ServerKindOf(GetParam()), &error)) << error.toStdString();
            location = DatabaseServers::dataSource(ServerKindOf(GetParam()));
            type = DatabaseServers::connectText(ServerKindOf(GetParam()));
        } else {
            location = home.file(QStringLiteral("News.mdb"));
        }
        TableDatabase db;
        const DbStatus opened = open(db, true);
        // A DbStatus is false on success, so ASSERT_FALSE means the call worked; only on failure
        // is its description streamed.
        ASSERT_FALSE(opened) << opened->description.toStdString() << " / " << db.Errors().first().description.toStdString();
        const DbStatus created = db.CreateTable(AddressListTable());
        ASSERT_FALSE(created) << created->description.toStdString();
        // The values are chosen for the later tests. "london" in lower case tests case-insensitive
        // equality. Eve's city holds apostrophes and statement text. "f_5" and "50% off" test that
        // the server wildcards _ and % are taken literally. Four rows share Age 30 and Joined
        // 1/15/2004.
        const char *const rows[] = {
            "'ann@x.org', 'London', 30, True, #1/15/2004#", "'bob@x.org', 'Paris', 30, False, #3/1/2005#",
            "'cid@x.org', 'Berlin', 30, True, #1/15/2004#", "'dee@x.org', 'london', 41, True, #7/4/2006#",
            "'eve@x.org', ''' OR 1=1 --', 30, True, #1/15/2004#", "'f_5@x.org', '50% off', 7, False, #1/15/2004#",
        };
        for (const char *row : rows) {
            // The rows are written in the classic dialect, with #dates# and True/False, so every
            // engine must accept that syntax.
            const DbResult<qint64> inserted = db.Execute(
                QStringLiteral("INSERT INTO [Address List] (EmailAddress, City, Age, Active, Joined) VALUES (") + QLatin1String(row)
                + QLatin1Char(')'));
            ASSERT_TRUE(inserted.ok()) << inserted.error->description.toStdString() << " " << db.Errors().first().description.toStdString();
        }
    }

    bool onServer() const { return GetParam() != Engine::Sqlite; }

    // Only the SQLite path creates its file; a server's database already exists after the reset in
    // SetUp.
    DbStatus open(TableDatabase &db, bool create = false) const
    {
        OpenOptions options;
        options.connect = type;
        if (!onServer() && create)
            return db.Create(location, options);
        return db.Open(location, options);
    }

    // A server list's table text goes as it stands: a name with a blank needs its brackets.
    void point(KSTDataSource &list, const QString &table = QStringLiteral("[Address List]")) const
    {
        list.Location = location;
        // A server takes the table text as it stands; the SQLite list gets it through
        // BareTableName.
        list.Table = onServer() ? table : BareTableName(table);
        list.DatabaseType = type;
    }

    static QStringList addresses(KSTDataSource &list)
    {
        QStringList found;
        // Walks from the first record to Eof in the list's current order, so the list is left at
        // Eof afterwards.
        for (list.MoveFirst(); !list.Eof(); list.MoveNext())
            found << list.Fields().item(QStringLiteral("EmailAddress"))->Text();
        return found;
    }

    // One value read past the list code, on a connection of its own; dates as stored text.
    QString raw(const QString &sql) const
    {
        TableDatabase db;
        if (open(db))
            return QStringLiteral("(no database)");
        Recordset rows;
        if (DbStatus status = db.OpenRecordset(sql, rows, true))
            return QStringLiteral("(error %1)").arg(status->number);
        if (rows.RecordCount() == 0)
            return QStringLiteral("(no row)");
        const QVariant value = rows.Value(0).value;
        if (!value.isValid())
            return QStringLiteral("(null)");
        // Dates become ISO text and booleans "1"/"0", so each engine's value compares with the
        // same expected string.
        if (value.typeId() == QMetaType::QDateTime)
            return IsoDateText(value.toDateTime());
        if (value.typeId() == QMetaType::Bool)
            return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        return value.toString();
    }

    ScriptedPrompts prompts;
    QString location;
    QString type;
};

TEST_P(ServerListTest, OpenMoveEditAddAndDelete)
{
    KSTDataSource list;
    point(list);
    ASSERT_TRUE(list.OpenDtb(QString(), QStringLiteral("EmailAddress"), QStringLiteral("DESC")))
        << prompts.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(list.RecordCount(), 6);
    EXPECT_EQ(addresses(list).first(), QStringLiteral("f_5@x.org"));
    EXPECT_FALSE(list.IsReadOnly());
    // MoveTo counts from zero in the current order while GetCurPosition counts from one. Index 2
    // of f_5, eve, dee... is dee, at position 3.
    list.MoveTo(2);
    EXPECT_EQ(list.GetCurPosition(), 3);
    EXPECT_EQ(list.Fields().item(QStringLiteral("EmailAddress"))->Text(), QStringLiteral("dee@x.org"));
    EXPECT_EQ(list.Fields().item(QStringLiteral("Active"))->Value(), QVariant(true));
    EXPECT_EQ(list.Fields().item(QStringLiteral("Joined"))->Value(), QVariant(QDateTime(QDate(2006, 7, 4), QTime(0, 0))));
    // Each bracketed field name is replaced by the current row's value, so "[City], [Age]" gives
    // "london, 41".
    EXPECT_EQ(list.CustomizeText(QStringLiteral("[City], [Age]")), QStringLiteral("london, 41"));

    // The follow-up run's step: Edit, the two setters, SaveEntry.
    ASSERT_TRUE(list.Edit());
    // Both setters only stage values; the two raw() reads after SaveEntry confirm they reached the
    // table.
    list.SetOrbelFollowUpProgress(QStringLiteral("FollowUpStatus"), 2);
    list.SetOrbelNextMailingDate(QStringLiteral("NextMailingDate"), QDateTime(QDate(2005, 3, 7), QTime(0, 0)));
    list.SaveEntry();
    const QString dee = QStringLiteral(" FROM [Address List] WHERE EmailAddress='dee@x.org'");
    EXPECT_EQ(raw(QStringLiteral("SELECT FollowUpStatus") + dee), QStringLiteral("2"));
    EXPECT_EQ(raw(QStringLiteral("SELECT NextMailingDate") + dee), QStringLiteral("2005-03-07 00:00:00"));

    // A new row: values cut to their column, placeholders where no empty value is taken.
    list.AddNew();
    list.PushData(QStringLiteral("EmailAddress"), QStringLiteral("new@x.org"));
    list.PushData(QStringLiteral("City"), QStringLiteral("Alexandria the Great City of the Delta"));
    list.Update();
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join(QLatin1Char('\n')).toStdString();
    const QString added = QStringLiteral(" FROM [Address List] WHERE EmailAddress='new@x.org'");
    EXPECT_EQ(raw(QStringLiteral("SELECT City") + added), QStringLiteral("Alexandria the Great City of t"));
    EXPECT_EQ(raw(QStringLiteral("SELECT Name") + added), QStringLiteral(" "));
    EXPECT_EQ(raw(QStringLiteral("SELECT Joined") + added), QStringLiteral("2000-01-01 00:00:00"));
    EXPECT_EQ(raw(QStringLiteral("SELECT Age") + added), QStringLiteral("0"));
    EXPECT_EQ(raw(QStringLiteral("SELECT Active") + added), QStringLiteral("0"));

    // Reopening in ascending order sees the added row, 7 in all. MoveFirst lands on ann, so
    // DeleteEntry removes her and the table is back to 6.
    ASSERT_TRUE(list.OpenDtb(QString(), QStringLiteral("EmailAddress"), QString()));
    EXPECT_EQ(list.RecordCount(), 7);
    list.MoveFirst();
    list.DeleteEntry();
    EXPECT_EQ(raw(QStringLiteral("SELECT count(*) FROM [Address List]")), QStringLiteral("6"));
    EXPECT_EQ(raw(QStringLiteral("SELECT count(*) FROM [Address List] WHERE EmailAddress='ann@x.org'")), QStringLiteral("0"));
}

// A follow-up run advances a record only from the progress it read: a change another
// writer made in between (another desktop's run) stays, null progress included.
TEST_P(ServerListTest, AGuardedSaveLeavesARowAnotherWriterChanged)
{
    KSTDataSource list;
    point(list);
    ASSERT_TRUE(list.OpenDtb(QString(), QStringLiteral("EmailAddress"), QString()));
    const QString progress = QStringLiteral("FollowUpStatus");
    // Reads the stored progress on a separate connection, so the result reflects what was
    // committed.
    const auto valueOf = [&](const QString &address) {
        return raw(QStringLiteral("SELECT FollowUpStatus FROM [Address List] WHERE EmailAddress='") + address + QLatin1Char('\''));
    };
    TableDatabase other;
    ASSERT_FALSE(open(other));
    // The second connection changes bob before the list starts its changes, standing in for the
    // other writer.
    ASSERT_TRUE(other.Execute(QStringLiteral("UPDATE [Address List] SET FollowUpStatus=1 WHERE EmailAddress='bob@x.org'")).ok());

    ASSERT_TRUE(list.BeginChanges());
    struct Case {
        const char *address;
        QVariant readValue;
        bool saved;
        const char *stored;
    } const cases[] = {
        {"ann@x.org", QVariant(), true, "2"},   // still null: written
        {"bob@x.org", QVariant(), false, "1"},  // became 1 meanwhile: left
        {"cid@x.org", QVariant(0), false, "(null)"},
    };
    for (const Case &c : cases) {
        // Positions come from the index in the ascending address list, matching MoveTo's
        // zero-based count.
        list.MoveTo(QStringList{"ann@x.org", "bob@x.org", "cid@x.org"}.indexOf(QLatin1String(c.address)));
        ASSERT_EQ(list.Fields().item(QStringLiteral("EmailAddress"))->Text(), QLatin1String(c.address));
        ASSERT_TRUE(list.Edit());
        list.SetOrbelFollowUpProgress(progress, 2);
        EXPECT_EQ(list.SaveEntryIfUnchanged(progress, c.readValue), c.saved) << c.address;
    }
    // Values are checked only after CommitChanges and CloseDatabase, through raw's own connection.
    ASSERT_TRUE(list.CommitChanges());
    list.CloseDatabase();
    for (const Case &c : cases)
        EXPECT_EQ(valueOf(QLatin1String(c.address)), QLatin1String(c.stored)) << c.address;
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join(QLatin1Char('\n')).toStdString();
}

// Saving a run's records at once keeps the guard of each and the placeholders a single
// save gives empty columns, without touching what a column already holds.
TEST_P(ServerListTest, SavingManyRecordsAtOnceGuardsEachAndFillsOnlyEmptyColumns)
{
    KSTDataSource list;
    point(list);
    ASSERT_TRUE(list.OpenDtb(QString(), QStringLiteral("EmailAddress"), QString()));
    ASSERT_EQ(addresses(list), (QStringList{"ann@x.org", "bob@x.org", "cid@x.org", "dee@x.org", "eve@x.org", "f_5@x.org"}));
    TableDatabase other;
    ASSERT_FALSE(open(other));
    // Before the batch, another connection gives bob progress 1, fills cid's Name while nulling
    // its Age, and deletes eve. This is what the guards and placeholders must respect.
    for (const char *sql : {"UPDATE [Address List] SET FollowUpStatus=1 WHERE EmailAddress='bob@x.org'",
                            "UPDATE [Address List] SET Name='Cid', Age=NULL WHERE EmailAddress='cid@x.org'",
                            "DELETE FROM [Address List] WHERE EmailAddress='eve@x.org'"})
        ASSERT_TRUE(other.Execute(QLatin1String(sql)).ok()) << sql;

    const QDateTime next(QDate(2026, 12, 17), QTime(0, 0));
    // Positions here count from one in ascending order (1 is ann, 5 is eve). Each change sets
    // progress to 2 and the next mailing date.
    const auto change = [&](qint32 position, const QVariant &readValue) { return EntryChange{position, readValue, {2, next}}; };
    const std::vector<EntryChange> changes{
        change(1, QVariant()),    // ann: still null, written
        change(2, QVariant()),    // bob: became 1 meanwhile, left
        change(3, QVariant()),    // cid: written; its name stays, its empty age gets 0
        change(4, QVariant(0)),   // dee: read as 0 but null, left
        change(5, QVariant()),    // eve: deleted meanwhile, left
    };
    const QString progress = QStringLiteral("FollowUpStatus");
    ASSERT_TRUE(list.BeginChanges());
    // Only the two listed columns are written, and FollowUpStatus is the column whose read value
    // guards each row.
    EXPECT_EQ(list.SaveEntriesIfUnchanged({progress, QStringLiteral("NextMailingDate")}, progress, changes), 3);
    ASSERT_TRUE(list.CommitChanges());
    list.CloseDatabase();

    const auto value = [&](const char *column, const char *address) {
        return raw(QStringLiteral("SELECT ") + QLatin1String(column) + QStringLiteral(" FROM [Address List] WHERE EmailAddress='")
                   + QLatin1String(address) + QLatin1Char('\''));
    };
    struct Expected {
        const char *address, *progress, *next, *name, *age;
    } const expected[] = {
        {"ann@x.org", "2", "2026-12-17 00:00:00", " ", "30"},
        {"bob@x.org", "1", "(null)", "(null)", "30"},
        {"cid@x.org", "2", "2026-12-17 00:00:00", "Cid", "0"},
        {"dee@x.org", "(null)", "(null)", "(null)", "41"},
        {"f_5@x.org", "(null)", "(null)", "(null)", "7"},
    };
    for (const Expected &e : expected) {
        EXPECT_EQ(value("FollowUpStatus", e.address), QLatin1String(e.progress)) << e.address;
        EXPECT_EQ(value("NextMailingDate", e.address), QLatin1String(e.next)) << e.address;
        EXPECT_EQ(value("Name", e.address), QLatin1String(e.name)) << e.address;
        EXPECT_EQ(value("Age", e.address), QLatin1String(e.age)) << e.address;
    }
    // eve stays deleted: the batch does not insert a row for a position whose record is gone.
    EXPECT_EQ(value("count(*)", "eve@x.org"), QStringLiteral("0"));
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join(QLatin1Char('\n')).toStdString();
}

TEST_P(ServerListTest, EveryOperatorSelectsTheRowsTheClassicEngineSelected)
{
    struct Case {
        const char *conditions;
        const char *expected;
        const char *order = "EmailAddress";
    };
    // Each case opens the list with one condition group and compares the local part of the
    // addresses found, in EmailAddress order. Equality ignores case ("LONDON" finds ann and dee).
    // LIKE uses classic wildcards: * for any text, ? for one character, [bp] for a set and # for a
    // digit, so "##% off" matches "50% off". _ and % stay literal.
    const Case cases[] = {
        {"-;City;=;LONDON", "ann dee"},
        {"-;City;<>;london", "bob cid eve f_5"},
        {"-;Age;<;30", "f_5"},
        {"-;Age;<=;30", "ann bob cid eve f_5"},
        {"-;Age;=>;30", "ann bob cid dee eve"},
        {"-;Age;>;30", "dee"},
        {"-;City;begins with;lon", "ann dee"},
        {"-;City;ends with;IS", "bob"},
        {"-;City;contains;ERL", "cid"},
        {"-;City;does not contain;on", "bob cid eve f_5"},
        {"-;City;LIKE;[bp]*", "bob cid"},
        {"-;City;LIKE;##% off", "f_5"},
        {"-;City;LIKE;50% *", "f_5"},
        {"-;EmailAddress;LIKE;?_5*", "f_5"},
        {"-;City;contains;%", "f_5"},
        {"-;Joined;>;1/1/2005", "bob dee"},
        {"-;Joined;=;01/15/2004", "ann cid eve f_5"},
        {"-;Active;=;True", "ann cid dee eve"},
        {"-;Active;=;False|AND;Age;<;10", "f_5"},
        {"-;City;=;' OR 1=1 --", "eve"},
        {"-;City;=;Paris|OR;City;=;Berlin", "bob cid"},
        {"-;NextMailingDate;IS;NULL|AND;City;=;berlin", "cid"},
        {"-;City;IS;NOT NULL|AND;Age;=;41", "dee"},
        // Clause words inside a value, in a statement without an order of its own.
        {"-;City;=;please order by phone|OR;City;=;Paris", "bob", ""},
        {"-;City;LIKE;*order by*|OR;Age;>;40", "dee", ""},
        {"-;City;<>;top 3 limit 1 where", "ann bob cid dee eve f_5", ""},
    };
    for (const Case &c : cases) {
        KSTDataSource list;
        point(list);
        const QString conditions = Conditions(QString::fromUtf8(c.conditions));
        ASSERT_TRUE(list.OpenQuery(QStringLiteral("(none)"), conditions, QString(), QString::fromUtf8(c.order)))
            << c.conditions << ": " << prompts.texts().join(QLatin1Char('\n')).toStdString();
        QStringList names;
        for (const QString &address : addresses(list))
            names << address.section(QLatin1Char('@'), 0, 0);
        EXPECT_EQ(names.join(QLatin1Char(' ')), QString::fromUtf8(c.expected)) << c.conditions;
    }
    // No case may raise a message, even the ones that find nothing unusual.
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join(QLatin1Char('\n')).toStdString();
}

TEST_P(ServerListTest, ATableWithoutPrimaryKeyOpensReadOnly)
{
    TableDatabase db;
    ASSERT_FALSE(open(db));
    // The table is created with an empty third member, giving a table with no primary key.
    ASSERT_FALSE(db.CreateTable({QStringLiteral("Imported"), {MakeField(QStringLiteral("EmailAddress"), FieldType::Text)}, {}}));
    ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO Imported (EmailAddress) VALUES ('imp@x.org')")).ok());
    db.Close();
    KSTDataSource list;
    point(list, QStringLiteral("Imported"));
    ASSERT_TRUE(list.OpenDtb(QString()));
    EXPECT_EQ(addresses(list), QStringList{QStringLiteral("imp@x.org")});
    // SQLite finds every row again by its row number; a server needs the key.
    EXPECT_EQ(list.IsReadOnly(), onServer());
}

// Rows are fetched a page at a time, by key ranges where keys run on and by lists of
// keys where rows were deleted between them; every kind of value must read back whole
// whichever way its page came, walking forwards and backwards, texts longer than a
// fetch buffer and nulls included.
TEST_P(ServerListTest, EveryKindOfValueReadsBackAcrossPagesAndGaps)
{
    // Beyond one page of every engine; on a server, beyond the pages a walk reads before
    // it reads ahead, with a stretch of single keys on a page read ahead too.
    const int kRows = onServer() ? 13200 : 1300;
    // The even rows of each stretch are deleted later, leaving runs of single keys among the key
    // ranges.
    std::vector<std::pair<int, int>> stretches{{300, 500}};
    if (onServer())
        stretches.push_back({9300, 9500});
    struct Row {
        QString note;
        QString city;
        QVariant amount;
        qlonglong big;
        bool flag;
        QVariant seen;
    };
    const auto expected = [](int n) {
        Row row;
        // Every value derives from n so any row can be checked alone. For n % 97 == 5, Note is
        // over 700 characters. Cities are non-ASCII in a six-character column. Every ninth row has
        // null Amount and Seen. Big exceeds 32 bits, and odd rows carry a time of day.
        row.note = n % 97 == 5 ? QString(700, QLatin1Char('m')) + QString::number(n) : QStringLiteral("note %1").arg(n);
        row.city = n % 2 ? QStringLiteral("Z\u00fcrich") : QStringLiteral("\u014csaka");
        row.amount = n % 9 == 0 ? QVariant() : QVariant(n * 1.25);
        row.big = n * 10000000000LL;
        row.flag = n % 3 == 0;
        row.seen = n % 9 == 0 ? QVariant()
                              : QVariant(QDateTime(QDate(2004, 1, 15).addDays(n % 400), n % 2 ? QTime(10, 20, 30) : QTime(0, 0)));
        return row;
    };
    TableDatabase db;
    ASSERT_FALSE(open(db));
    TableDef table{QStringLiteral("Wide List"), {}, {}};
    table.fields << MakeAutoIncrementField(QStringLiteral("ID")) << MakeField(QStringLiteral("N"), FieldType::Long)
                 << MakeField(QStringLiteral("Note"), FieldType::Memo) << MakeField(QStringLiteral("City"), FieldType::Text, 6)
                 << MakeField(QStringLiteral("Amount"), FieldType::Double) << MakeField(QStringLiteral("Big"), FieldType::BigInt)
                 << MakeField(QStringLiteral("Flag"), FieldType::Boolean) << MakeField(QStringLiteral("Seen"), FieldType::Date);
    ASSERT_FALSE(db.CreateTable(table));
    {
        Recordset rows;
        ASSERT_FALSE(db.BeginTrans());
        ASSERT_FALSE(db.OpenRecordset(QStringLiteral("Wide List"), rows));
        for (int n = 1; n <= kRows; ++n) {
            const Row row = expected(n);
            ASSERT_FALSE(rows.AddNew());
            ASSERT_FALSE(rows.SetValue(QStringLiteral("N"), n));
            ASSERT_FALSE(rows.SetValue(QStringLiteral("Note"), row.note));
            ASSERT_FALSE(rows.SetValue(QStringLiteral("City"), row.city));
            ASSERT_FALSE(rows.SetValue(QStringLiteral("Amount"), row.amount));
            ASSERT_FALSE(rows.SetValue(QStringLiteral("Big"), row.big));
            ASSERT_FALSE(rows.SetValue(QStringLiteral("Flag"), row.flag));
            ASSERT_FALSE(rows.SetValue(QStringLiteral("Seen"), row.seen));
            const DbStatus added = rows.Update();
            ASSERT_FALSE(added) << n << ": " << added->description.toStdString();
        }
        ASSERT_FALSE(db.CommitTrans());
        // Every other row of a stretch goes: the keys left there are single.
        int deleted = 0;
        for (const auto &[first, last] : stretches) {
            ASSERT_FALSE(rows.MoveFirst());
            // Earlier deletions shift positions, hence the subtraction. For stretch 300-500,
            // Move(299) from the first row reaches row 300. That stretch deletes 101 rows, so for
            // 9300 Move(9198) reaches row 9300. After each Delete, two MoveNext skip the odd row
            // that stays.
            ASSERT_FALSE(rows.Move(first - 1 - deleted));
            for (int n = first; n <= last; n += 2, ++deleted) {
                ASSERT_FALSE(rows.Delete());
                ASSERT_FALSE(rows.MoveNext());
                ASSERT_FALSE(rows.MoveNext());
            }
        }
    }
    std::vector<int> kept;
    // kept mirrors the deletions: an even n inside any stretch is gone.
    for (int n = 1; n <= kRows; ++n) {
        const bool gone = std::any_of(stretches.begin(), stretches.end(), [n](const auto &stretch) {
            return n >= stretch.first && n <= stretch.second && n % 2 == 0;
        });
        if (!gone)
            kept.push_back(n);
    }

    Recordset rows;
    ASSERT_FALSE(db.OpenRecordset(QStringLiteral("Wide List"), rows, true));
    ASSERT_EQ(rows.RecordCount(), qint64(kept.size()));
    // Column 0, the autoincrement ID, is skipped. Value and type must both match, so a double read
    // back as text or a flag read as a number fails. Failure texts are cut to 40 characters.
    const auto check = [&](size_t at) {
        const int n = kept[at];
        const QList<QVariant> *values = rows.CurrentValues();
        if (!values)
            return ::testing::AssertionFailure() << "no row at " << at;
        const Row row = expected(n);
        const QList<QVariant> want{QVariant(), QVariant(n), row.note, row.city, row.amount, QVariant(row.big),
                                   QVariant(row.flag), row.seen};
        for (int c = 1; c < want.size(); ++c) {
            const QVariant &got = values->at(c);
            if (got != want[c] || got.typeId() != want[c].typeId())
                return ::testing::AssertionFailure() << "row " << n << " column " << c << ": "
                                                     << got.toString().left(40).toStdString() << " (" << got.typeName()
                                                     << ") for " << want[c].toString().left(40).toStdString();
        }
        return ::testing::AssertionSuccess();
    };
    size_t at = 0;
    ASSERT_FALSE(rows.MoveFirst());
    for (; !rows.IsEOF(); ++at) {
        ASSERT_TRUE(check(at));
        ASSERT_FALSE(rows.MoveNext());
    }
    EXPECT_EQ(at, kept.size());
    ASSERT_FALSE(rows.MoveLast());
    // After the forward walk, the same rows are checked walking backwards from the last, so pages
    // fetched in reverse are covered too.
    for (at = kept.size(); !rows.IsBOF(); ) {
        ASSERT_TRUE(check(--at));
        ASSERT_FALSE(rows.MovePrevious());
    }
    EXPECT_EQ(at, 0u);
}

TEST_P(ServerListTest, AWalkSeesWhatItsOwnConnectionWroteToTheRowsAhead)
{
    // Pages past the first ones of a walk may be read while it is still on an earlier one;
    // whatever the walk's own connection writes meanwhile must show on them.
    constexpr int kRows = 20800;
    constexpr size_t kWriteAt = 8000;   // late on the second page
    TableDatabase db;
    ASSERT_FALSE(open(db));
    TableDef table{QStringLiteral("Long List"), {}, {}};
    table.fields << MakeAutoIncrementField(QStringLiteral("ID")) << MakeField(QStringLiteral("N"), FieldType::Long)
                 << MakeField(QStringLiteral("Note"), FieldType::Text, 40);
    ASSERT_FALSE(db.CreateTable(table));
    {
        Recordset rows;
        ASSERT_FALSE(db.BeginTrans());
        ASSERT_FALSE(db.OpenRecordset(QStringLiteral("Long List"), rows));
        for (int n = 1; n <= kRows; ++n) {
            ASSERT_FALSE(rows.AddNew());
            ASSERT_FALSE(rows.SetValue(QStringLiteral("N"), n));
            ASSERT_FALSE(rows.SetValue(QStringLiteral("Note"), QStringLiteral("note %1").arg(n)));
            ASSERT_FALSE(rows.Update());
        }
        ASSERT_FALSE(db.CommitTrans());
    }
    // Builds the update that gives row N the case's name as its Note, so the walk can expect that
    // text.
    const auto updateText = [](int n, const char *note) {
        return QStringLiteral("UPDATE [Long List] SET Note='%1' WHERE N=%2").arg(QLatin1String(note)).arg(n);
    };
    // target: the row written; a write on a walk's page keeps the next one from being
    // read ahead, so a row two pages on is where reading ahead in a transaction would show.
    struct Case {
        const char *how;
        int target;
        std::function<bool(Recordset &walk, int target)> write;
        bool rolledBack;
    };
    // Cases run in order and share notes and gone. "statement" and "record set" write through the
    // walk's connection. "transaction" writes inside an open transaction that is rolled back after
    // its walk. "delete" removes the walk's current row, so its target is unused. "after all"
    // writes once the rollback is done.
    const Case cases[] = {
        {"statement", 8600, [&](Recordset &, int n) { return db.Execute(updateText(n, "statement")).ok(); }, false},
        {"record set", 9000,
         [&](Recordset &, int n) {
             Recordset other;
             return !db.OpenRecordset(QStringLiteral("SELECT * FROM [Long List] WHERE N=%1").arg(n), other) && !other.Edit()
                 && !other.SetValue(QStringLiteral("Note"), QStringLiteral("record set")) && !other.Update();
         },
         false},
        {"transaction", 18400,
         [&](Recordset &, int n) { return !db.BeginTrans() && db.Execute(updateText(n, "transaction")).ok(); }, true},
        {"delete", 0, [&](Recordset &walk, int) { return !walk.Delete(); }, false},
        {"after all", 9800, [&](Recordset &, int n) { return db.Execute(updateText(n, "after all")).ok(); }, false},
    };
    // notes and gone carry each case's effect into the following walks, which must see them.
    std::map<int, QString> notes;   // changed since the rows were added
    std::set<int> gone;
    for (const Case &c : cases) {
        std::vector<int> want;
        for (int n = 1; n <= kRows; ++n) {
            if (!gone.count(n))
                want.push_back(n);
        }
        Recordset walk;
        ASSERT_FALSE(db.OpenRecordset(QStringLiteral("Long List"), walk));
        size_t at = 0;
        ASSERT_FALSE(walk.MoveFirst());
        for (; !walk.IsEOF(); ++at) {
            ASSERT_LT(at, want.size()) << c.how;
            const int n = walk.Value(QStringLiteral("N")).value.toInt();
            ASSERT_EQ(n, want[at]) << c.how;
            const auto changed = notes.find(n);
            const QString note = changed == notes.end() ? QStringLiteral("note %1").arg(n) : changed->second;
            ASSERT_EQ(walk.Value(QStringLiteral("Note")).value.toString(), note) << c.how;
            if (at == kWriteAt) {
                // Time for the next page to be read ahead, so the write comes after it.
                QThread::msleep(onServer() ? 400 : 50);
                // At index 8000 the walk is still early, but pages further on may already have
                // been read. The write must still show when the walk reaches its target.
                ASSERT_TRUE(c.write(walk, c.target)) << c.how;
                // For "delete" the current row's n is recorded. After the first cases that is
                // 8001, and later walks expect it to be missing.
                if (QLatin1String(c.how) == QLatin1String("delete"))
                    gone.insert(n);
                else
                    notes[c.target] = QLatin1String(c.how);
            }
            ASSERT_FALSE(walk.MoveNext());
        }
        EXPECT_EQ(at, want.size()) << c.how;
        // After rollback the target's note is erased, so later walks expect the original "note N"
        // text again.
        if (c.rolledBack) {
            ASSERT_FALSE(db.Rollback());
            notes.erase(c.target);
        }
    }
}

// The clean-up deletes the rows it found together, by their keys: on every engine the
// later rows of an address (in any letter case) and the invalid ones go, the rest stay.
TEST_P(ServerListTest, CleanUpDeletesTheRowsItFoundTogether)
{
    TableDatabase db;
    ASSERT_FALSE(open(db));
    // All four rows get City 'Rome'. Three repeat an address already in the table in another
    // letter case, and one is not an address at all. The expected counts are therefore 3
    // duplicates and 1 invalid.
    for (const char *address : {"'ANN@x.org'", "'bob@x.org'", "'not-an-address'", "'Cid@X.org'"})
        ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO [Address List] (EmailAddress, City) VALUES (%1, 'Rome')").arg(QLatin1String(address)))
                        .ok());
    db.Close();
    CleanupList target;
    target.file = location;
    // A server takes the bracketed table text; SQLite takes the bare name.
    target.table = onServer() ? QStringLiteral("[Address List]") : QStringLiteral("Address List");
    target.databaseType = type;
    target.addressField = QStringLiteral("EmailAddress");
    target.campaignName = QStringLiteral("News");
    const CleanupCounts counts = CleanUpList(target, {{QStringLiteral("EmailAddress")}, true, false});
    EXPECT_TRUE(counts.error.isEmpty()) << counts.error.toStdString();
    EXPECT_EQ(counts.duplicates, 3);
    EXPECT_EQ(counts.invalid, 1);
    KSTDataSource list;
    point(list);
    ASSERT_TRUE(list.OpenDtb(QString(), QStringLiteral("EmailAddress"), QString()));
    // The six original rows remain, and the Rome count of 0 shows that every later copy and the
    // invalid row were the ones deleted.
    EXPECT_EQ(addresses(list), (QStringList{QStringLiteral("ann@x.org"), QStringLiteral("bob@x.org"), QStringLiteral("cid@x.org"),
                                            QStringLiteral("dee@x.org"), QStringLiteral("eve@x.org"), QStringLiteral("f_5@x.org")}));
    list.CloseDatabase();
    EXPECT_EQ(raw(QStringLiteral("SELECT count(*) FROM [Address List] WHERE City='Rome'")), QStringLiteral("0"));
}

// ListEngineName gives each engine's instance its name in test output.
INSTANTIATE_TEST_SUITE_P(Engines, ServerListTest, ::testing::ValuesIn(ListEngines()), ListEngineName);

// The statements only the servers see.
class ServerOnlyTest : public ServerListTest {};

std::vector<Engine> servers()
{
    std::vector<Engine> all = ListEngines();
    // Drops the first entry of ListEngines(), leaving the engines ServerOnlyTest runs on.
    all.erase(all.begin());
    return all;
}

TEST_P(ServerOnlyTest, SquareBracketsRefusedByMariaDbAreLeftOutFromThenOn)
{
    // The server's own dialect (a comment with an apostrophe the classic reader cannot
    // follow) goes to the server as written, brackets included.
    TableDatabase db;
    ASSERT_FALSE(open(db));
    ASSERT_FALSE(db.CreateTable({QStringLiteral("Members"),
                                 {MakeAutoIncrementField(QStringLiteral("ID")), MakeField(QStringLiteral("Age"), FieldType::Integer)},
                                 {}}));
    ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO Members (Age) VALUES (41)")).ok());
    ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO Members (Age) VALUES (7)")).ok());
    db.Close();
    // The trailing server-style comment, with its apostrophe, goes to the server as written
    // together with the brackets.
    const QString own = QStringLiteral("SELECT * FROM [Members] WHERE [Age] > 40 -- the server's own comment");
    KSTAccess access;
    ASSERT_TRUE(access.OpenDtb(location, type));
    // On MariaDb the bracketed text is accepted and StripBrackets becomes true. The row set opened
    // from that own text is read-only. Later texts are sent with their brackets removed, as
    // RowSource shows, and they open editable.
    if (GetParam() == Engine::MariaDb) {
        ASSERT_TRUE(access.OpenTable(own)) << prompts.texts().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(access.StripBrackets());
        EXPECT_EQ(access.RecordCount(), 1);
        EXPECT_TRUE(access.IsReadOnly());
        // Every later text goes without brackets.
        ASSERT_TRUE(access.OpenTable(QStringLiteral("SELECT * FROM [Members] WHERE [Age] < 10")));
        EXPECT_EQ(access.RowSource(), QStringLiteral("SELECT * FROM Members WHERE Age < 10"));
        EXPECT_EQ(access.RecordCount(), 1);
        EXPECT_FALSE(access.IsReadOnly());
        EXPECT_TRUE(prompts.texts().isEmpty());
    } else {
        // PostgreSQL's syntax error is no reason to drop the brackets: its messages are shown.
        EXPECT_FALSE(access.OpenTable(own));
        EXPECT_FALSE(access.StripBrackets());
        ASSERT_EQ(prompts.texts().size(), 2);
        EXPECT_TRUE(prompts.texts()[0].startsWith(QStringLiteral("Error in KSTAccess:OpenTable: 1 ")));
        EXPECT_TRUE(prompts.texts()[0].contains(QStringLiteral("syntax error at or near \"[\"")));
        EXPECT_EQ(prompts.texts()[1], QStringLiteral("Error in KSTAccess:OpenTable: 3146 ODBC--call failed."));
    }
}

TEST_P(ServerOnlyTest, ConnectionFailuresShowWhenTheTableOpens)
{
    // "dbo." of another server's table names is dropped; a wrong password is the server's to report.
    KSTDataSource list;
    // The "dbo." prefix is dropped, so the bracketed table still opens with its six rows.
    point(list, QStringLiteral("dbo.[Address List]"));
    ASSERT_TRUE(list.OpenDtb(QString()));
    EXPECT_EQ(list.RecordCount(), 6);

    // Each engine has its own data source configured without a stored password, so OpenDtb's
    // argument is the password that is sent.
    const QString noPassword = GetParam() == Engine::PostgreSql ? QStringLiteral("pgnopw") : QStringLiteral("mynopw");
    KSTDataSource wrong;
    wrong.Location = noPassword;
    wrong.Table = QStringLiteral("Address List");
    wrong.DatabaseType = QStringLiteral("ODBC;DSN=") + noPassword;
    // A wrong password makes OpenDtb fail. The last message names the data source in the
    // connection failure.
    EXPECT_FALSE(wrong.OpenDtb(QStringLiteral("not it")));
    ASSERT_FALSE(prompts.texts().isEmpty());
    EXPECT_TRUE(prompts.texts().first().startsWith(QStringLiteral("Error in KSTAccess:OpenTable: ")));
    EXPECT_EQ(prompts.texts().last(),
              QStringLiteral("Error in KSTAccess:OpenTable: 3151 ODBC--connection to '") + noPassword + QStringLiteral("' failed."));
    KSTDataSource right;
    right.Location = noPassword;
    right.Table = QStringLiteral("Address List");
    right.DatabaseType = wrong.DatabaseType;
    // The same source and connect text open once the right password is given.
    ASSERT_TRUE(right.OpenDtb(QStringLiteral("secret")));
    EXPECT_EQ(right.RecordCount(), 6);
}

TEST_P(ServerOnlyTest, TheChooserOffersTheDataSourcesAndTheServersTables)
{
    EXPECT_TRUE(ServerDataSources().contains(location));
    // On a server the chooser is not answered up front, and it lists the server's one table,
    // without brackets.
    const TableChooserState state = PrepareTableChooser(location, type);
    EXPECT_TRUE(state.serverDatabase);
    EXPECT_FALSE(state.answered);
    EXPECT_EQ(state.tables, QStringList{QStringLiteral("Address List")});
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join(QLatin1Char('\n')).toStdString();
}

// ListEngineName names each server instance. The macro below keeps the suite from failing when
// servers() is empty.
INSTANTIATE_TEST_SUITE_P(Engines, ServerOnlyTest, ::testing::ValuesIn(servers()), ListEngineName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ServerOnlyTest);

TEST(OdbcConnectTextTest, OnlyNamedSourcesAndDriversAreOpened)
{
    struct Case {
        const char *connect;
        const char *expected;   // the driver's string, or "refused"
    };
    // The "ODBC;" prefix is dropped, and a bare "ODBC;" falls back to the data source passed as
    // the second argument. Key names are upper-cased and blanks before them trimmed. An unbraced
    // ';' ends a value, so "se;cret" gives PWD=se, while braced values keep theirs. A driver given
    // as a path or library file name is refused, as are FILEDSN, SAVEFILE and PLUGIN_DIR.
    const Case cases[] = {
        {"ODBC;DSN=crm", "DSN=crm"},
        {"ODBC;", "DSN=crm"},
        {"ODBC;DSN=crm;UID=app; pwd=se;cret", "DSN=crm;UID=app;PWD=se"},
        {"ODBC;DRIVER={MariaDB Unicode};SERVER=db;PWD={a;b}", "DRIVER={MariaDB Unicode};SERVER=db;PWD={a;b}"},
        {"ODBC;DRIVER=/tmp/evil.so;SERVER=db", "refused"},
        {"ODBC;DRIVER={/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so}", "refused"},
        {"ODBC;DRIVER={libevil.so.1}", "refused"},
        {"ODBC;FILEDSN=/tmp/x.dsn", "refused"},
        {"ODBC;DSN=crm;SAVEFILE=/tmp/x.dsn", "refused"},
        {"ODBC;DSN=crm;PLUGIN_DIR=/tmp", "refused"},
    };
    for (const Case &c : cases) {
        const DbResult<QString> string = OdbcConnectString(QString::fromUtf8(c.connect), QStringLiteral("crm"));
        EXPECT_EQ(string.ok() ? string.value : QStringLiteral("refused"), QString::fromUtf8(c.expected)) << c.connect;
    }
    // SplitOdbcPassword removes the PWD pair and returns its value apart, keeping the other pairs
    // in order.
    const OdbcConnectText stored = SplitOdbcPassword(QStringLiteral("ODBC;DSN=crm;UID=app;PWD=s3cret;Port=5"));
    EXPECT_EQ(stored.connect, QStringLiteral("ODBC;DSN=crm;UID=app;Port=5"));
    EXPECT_EQ(stored.password, QStringLiteral("s3cret"));
}

} // namespace
