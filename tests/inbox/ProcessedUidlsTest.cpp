#include "inbox/ProcessedUidls.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// The owner line, then the IDs sorted (a set has no order).
QByteArray fileText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    std::sort(lines.begin() + 1, lines.end());
    return lines.join('\n');
}

// Batches append their IDs, the end of a read compacts the list to what is still on the
// server, and a list written for another mailbox is not taken over.
TEST(ProcessedUidls, AppendsPerBatchAndCompactsAtTheEnd)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("processed-5.uidl"));
    {
        ProcessedUidls done(dir.path(), 5, QStringLiteral("Mail.Example.org"), QStringLiteral("lists"));
        done.Insert("a");
        done.Insert("b");
        ASSERT_TRUE(done.Flush());
        done.Insert("b");
        done.Insert("c");
        ASSERT_TRUE(done.Flush());
        // Ended without the final compaction, as a killed program would.
    }
    EXPECT_EQ(fileText(path), "mail.example.org%20lists\n\na\nb\nc");

    ProcessedUidls again(dir.path(), 5, QStringLiteral("mail.example.org"), QStringLiteral("lists"));
    EXPECT_TRUE(again.Contains("a") && again.Contains("b") && again.Contains("c"));
    again.KeepOnly({"b", "c", "d"});
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(fileText(path), "mail.example.org%20lists\n\nb\nc");
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

    ProcessedUidls otherUser(dir.path(), 5, QStringLiteral("mail.example.org"), QStringLiteral("bounces"));
    EXPECT_EQ(otherUser.Count(), 0);
    otherUser.Insert("x");
    ASSERT_TRUE(otherUser.Flush());
    EXPECT_EQ(fileText(path), "mail.example.org%20bounces\n\nx");
}

} // namespace
