#include "tabledb/KeySet.h"

#include "TableDbTestSupport.h"

#include <QFile>

#include <random>
#include <vector>

namespace {

constexpr int kRows = 100000;

qint64 residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

class KeysetTest : public TableDbTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Ok(db.Create(path())));
        TableDef list{QStringLiteral("Address List"), {}, {}};
        list.fields << MakeAutoIncrementField(QStringLiteral("ID"))
                    << MakeField(QStringLiteral("EmailAddress"), FieldType::Text)
                    << MakeField(QStringLiteral("N"), FieldType::Long)
                    << MakeField(QStringLiteral("Group"), FieldType::Integer);
        ASSERT_TRUE(Ok(db.CreateTable(list)));
        Recordset rows;
        ASSERT_TRUE(Ok(db.BeginTrans()));
        ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Address List"), rows)));
        for (int n = 1; n <= kRows; ++n) {
            ASSERT_TRUE(Ok(rows.AddNew()));
            ASSERT_TRUE(Ok(rows.SetValue(1, QStringLiteral("user%1@example.com").arg(n))));
            ASSERT_TRUE(Ok(rows.SetValue(2, n)));
            ASSERT_TRUE(Ok(rows.SetValue(3, n % 7)));
            ASSERT_TRUE(Ok(rows.Update()));
        }
        ASSERT_TRUE(Ok(db.CommitTrans()));
    }

    TableDatabase db;
};

TEST_F(KeysetTest, HundredThousandRowsMoveBothWaysInBoundedMemory)
{
    const qint64 before = residentKilobytes();
    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("Address List"), rows)));
    EXPECT_EQ(rows.RecordCount(), kRows);
    // Keys of a table read in key order are one run.
    EXPECT_LT(rows.KeyMemoryBytes(), 1024);

    // A value a caller keeps stays as it was while later pages reuse the row lists.
    const QVariant kept = rows.Value(1).value;
    int n = 0;
    while (!rows.IsEOF()) {
        ++n;
        ASSERT_EQ(rows.Value(2).value.toInt(), n);
        ASSERT_EQ(rows.Value(QStringLiteral("emailaddress")).value.toString(), QStringLiteral("user%1@example.com").arg(n));
        ASSERT_TRUE(Ok(rows.MoveNext()));
    }
    EXPECT_EQ(n, kRows);
    EXPECT_EQ(kept.toString(), QStringLiteral("user1@example.com"));
    ASSERT_TRUE(Ok(rows.MovePrevious()));
    while (!rows.IsBOF()) {
        ASSERT_EQ(rows.Value(QStringLiteral("N")).value.toInt(), n);
        --n;
        ASSERT_TRUE(Ok(rows.MovePrevious()));
    }
    EXPECT_EQ(n, 0);

    ASSERT_TRUE(Ok(rows.MoveFirst()));
    ASSERT_TRUE(Ok(rows.Move(54321)));
    EXPECT_EQ(rows.Value(QStringLiteral("N")).value.toInt(), 54322);
    ASSERT_TRUE(Ok(rows.Move(-50000)));
    EXPECT_EQ(rows.Value(QStringLiteral("N")).value.toInt(), 4322);
    ASSERT_TRUE(Ok(rows.MoveLast()));
    EXPECT_EQ(rows.AbsolutePosition(), kRows - 1);
    // The page in hand and the two read ahead.
    EXPECT_LT(rows.PageMemoryBytes(), 1024 * 1024);

    // Keys out of order cost at most a plain array of them.
    Recordset sorted;
    ASSERT_TRUE(Ok(db.OpenRecordset(
        QStringLiteral("SELECT * FROM [Address List] WHERE [Group] <> 3 ORDER BY [Group], [N] DESC"), sorted)));
    const qint64 expected = kRows - (kRows + 3) / 7;
    EXPECT_EQ(sorted.RecordCount(), expected);
    EXPECT_LE(sorted.KeyMemoryBytes(), expected * 8 * 3 / 2);
    qint64 count = 0;
    int lastGroup = -1, lastN = 0;
    while (!sorted.IsEOF()) {
        const int group = sorted.Value(QStringLiteral("Group")).value.toInt();
        const int value = sorted.Value(QStringLiteral("N")).value.toInt();
        ASSERT_NE(group, 3);
        ASSERT_TRUE(group > lastGroup || (group == lastGroup && value < lastN)) << group << " " << value;
        lastGroup = group;
        lastN = value;
        ++count;
        ASSERT_TRUE(Ok(sorted.MoveNext()));
    }
    EXPECT_EQ(count, expected);
    ASSERT_TRUE(Ok(sorted.MoveLast()));
    ASSERT_TRUE(Ok(sorted.Move(-(expected - 1))));
    EXPECT_EQ(sorted.Value(QStringLiteral("N")).value.toInt(), kRows - kRows % 7);

    // Holding the rows as values would take over 30 MB; the walks stay within the
    // engine's page caches (the walk's own and its two readers') and a few pages of rows.
    // (The address sanitizer keeps freed memory on purpose, so there only the record
    // set's own figures above count.)
#if !defined(__SANITIZE_ADDRESS__)
    const qint64 grown = residentKilobytes() - before;
    EXPECT_LT(grown, 16 * 1024) << grown << " KB";
#else
    Q_UNUSED(before);
#endif
}

TEST_F(KeysetTest, AWalkReadsEveryRowItselfWhenItsReaderAheadCannotOpenTheFile)
{
    // Pages ahead are read on a connection of their own, opened by the file's name once
    // the walk goes on past its second page. A file renamed meanwhile cannot be opened
    // again that way; the walk reads its pages through its own connection instead.
    Recordset rows;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("SELECT * FROM [Address List] ORDER BY [Group], [N]"), rows)));
    ASSERT_TRUE(QFile::rename(path(), path() + QStringLiteral(".moved")));
    std::vector<int> seen;
    seen.reserve(kRows);
    while (!rows.IsEOF()) {
        const int n = rows.Value(QStringLiteral("N")).value.toInt();
        ASSERT_EQ(rows.Value(QStringLiteral("EmailAddress")).value.toString(), QStringLiteral("user%1@example.com").arg(n));
        seen.push_back(n);
        ASSERT_TRUE(Ok(rows.MoveNext()));
    }
    std::vector<int> expected;
    for (int group = 0; group < 7; ++group) {
        for (int n = 1; n <= kRows; ++n) {
            if (n % 7 == group)
                expected.push_back(n);
        }
    }
    EXPECT_EQ(seen, expected);
}

TEST(KeySetStore, RunsAndPlainKeysAgreeWithAPlainArray)
{
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        KeySet keys;
        std::vector<qint64> model;
        // Runs with gaps, then scattered keys once round is odd.
        qint64 key = 1;
        const int length = 50 + round * 40;
        for (int i = 0; i < length; ++i) {
            key += (round % 2 == 1 && i > length / 2) ? qint64(random() % 1000) - 500 : (random() % 10 == 0 ? 5 : 1);
            keys.append(key);
            model.push_back(key);
        }
        for (int removal = 0; removal < 30 && !model.empty(); ++removal) {
            const qint64 at = qint64(random() % model.size());
            keys.removeAt(at);
            model.erase(model.begin() + at);
        }
        ASSERT_EQ(keys.size(), qint64(model.size()));
        for (qint64 i = 0; i < keys.size(); ++i) {
            ASSERT_EQ(keys.at(i), model[size_t(i)]) << "round " << round << " index " << i;
            qint64 run = 1;
            while (i + run < keys.size() && run < 16 && model[size_t(i + run)] == model[size_t(i)] + run)
                ++run;
            ASSERT_EQ(keys.consecutiveFrom(i, 16), run) << "round " << round << " index " << i;
        }
        // Backwards, the way MovePrevious walks.
        for (qint64 i = keys.size() - 1; i >= 0; --i)
            ASSERT_EQ(keys.at(i), model[size_t(i)]);
    }
}

} // namespace
