#include "RecipientList.h"
#include "TempHome.h"
#include "delivery/TransmitJob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
}

QStringList transmitFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("Mailing*")}, QDir::Files, QDir::Name);
}

class TransmitJobTest : public DataFolderTest
{
protected:
    bool addRecipient(const QString &address, const QStringList &values)
    {
        return job.AppendRecipient(address, [&](QByteArray &line) {
            for (const QString &value : values)
                AppendRecipientValue(line, value);
        });
    }

    TransmitJob job{home.path()};
    QStringList created;
};

// The lines reach the file as the wire's bytes, and the archive made beside it holds the
// same bytes, also when the job is larger than one block.
TEST_F(TransmitJobTest, FileAndArchiveHoldTheSameLinesSmallAndLarge)
{
    for (const int recipients : {2, 40000}) {
        SCOPED_TRACE(recipients);
        job.Reset();
        ASSERT_TRUE(job.AppendLine(QStringLiteral("Email;FirstName;City;")));
        QByteArray expected = "Email;FirstName;City;\r\n";
        for (int i = 0; i < recipients; ++i) {
            const QString address = QStringLiteral("r%1@example.org").arg(i);
            ASSERT_TRUE(addRecipient(address, {QStringLiteral("Zo\u00eb;%1").arg(i), QStringLiteral("K\u00f6ln")}));
            expected += address.toLatin1() + ";Zo&euml;:semicolon" + QByteArray::number(i) + ";K&ouml;ln;\r\n";
        }
        const QString path = job.Path();
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("Mailing")));
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(home.path()).absoluteFilePath());
        QByteArray base64;
        QString error;
        ASSERT_TRUE(job.Archive(base64, &error)) << error.toStdString();
        EXPECT_EQ(fileBytes(path), expected);
        EXPECT_EQ(UnpackRecipientList(QString::fromLatin1(base64)), expected);
        EXPECT_EQ(QFile::permissions(path + QStringLiteral(".zip")) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                  QFileDevice::Permissions());
        EXPECT_FALSE(job.Failed());
    }
}

// The owner hears of the file before its first line, and can keep the job back.
TEST_F(TransmitJobTest, RefusedByItsOwnerTheFileIsRemovedAndNoLineIsTaken)
{
    job.SetCreatedHook([this](const QString &path) {
        created.append(path);
        EXPECT_TRUE(QFile::exists(path));
        EXPECT_EQ(fileBytes(path), QByteArray());
        return false;
    });
    EXPECT_FALSE(job.AppendLine(QStringLiteral("Email;")));
    EXPECT_FALSE(addRecipient(QStringLiteral("a@example.org"), {}));
    EXPECT_EQ(created.size(), 2);
    EXPECT_TRUE(job.Path().isEmpty());
    EXPECT_TRUE(transmitFiles(home.path()).isEmpty());

    job.SetCreatedHook([this](const QString &path) {
        created.append(path);
        return true;
    });
    EXPECT_TRUE(job.AppendLine(QStringLiteral("Email;")));
    EXPECT_TRUE(addRecipient(QStringLiteral("a@example.org"), {}));
    EXPECT_EQ(created.size(), 3);   // once per file, not per line
    EXPECT_EQ(created.last(), job.Path());
}

// A canceled job leaves nothing; a reset one leaves its file for a rerun, and the next
// job gets a file of its own.
TEST_F(TransmitJobTest, RemoveLeavesNothingAndResetStartsANewFile)
{
    ASSERT_TRUE(addRecipient(QStringLiteral("a@example.org"), {QStringLiteral("A")}));
    job.Remove();
    EXPECT_TRUE(job.Path().isEmpty());
    EXPECT_TRUE(transmitFiles(home.path()).isEmpty());

    ASSERT_TRUE(addRecipient(QStringLiteral("b@example.org"), {QStringLiteral("B")}));
    const QString first = job.Path();
    job.Reset();
    EXPECT_TRUE(job.Path().isEmpty());
    EXPECT_EQ(fileBytes(first), QByteArray("b@example.org;B;\r\n"));
    EXPECT_FALSE(QFile::exists(first + QStringLiteral(".zip")));   // the half-made archive is gone

    ASSERT_TRUE(addRecipient(QStringLiteral("c@example.org"), {QStringLiteral("C")}));
    EXPECT_NE(job.Path(), first);
    job.Finish();
    EXPECT_EQ(fileBytes(job.Path()), QByteArray("c@example.org;C;\r\n"));
    // The running job's archive is written beside its file in the background: count files only.
    const QStringList files = transmitFiles(home.path()).filter(QRegularExpression(QStringLiteral("(?<!\\.zip)$")));
    QStringList expected{QFileInfo(first).fileName(), QFileInfo(job.Path()).fileName()};
    expected.sort();
    EXPECT_EQ(files, expected);
}

// A recorded job goes again from its archive, or from its file when the archive is gone.
TEST_F(TransmitJobTest, RecordedJobIsArchivedFromWhatIsLeftOnDisk)
{
    ASSERT_TRUE(addRecipient(QStringLiteral("a@example.org"), {QStringLiteral("A")}));
    QByteArray base64;
    QString error;
    ASSERT_TRUE(job.Archive(base64, &error));
    const QString path = job.Path();

    QByteArray again;
    ASSERT_TRUE(TransmitJob::ArchiveOfRecordedJob(path, again, &error));
    EXPECT_EQ(again, base64);
    ASSERT_TRUE(QFile::remove(path + QStringLiteral(".zip")));
    again.clear();
    ASSERT_TRUE(TransmitJob::ArchiveOfRecordedJob(path, again, &error)) << error.toStdString();
    EXPECT_EQ(UnpackRecipientList(QString::fromLatin1(again)), QByteArray("a@example.org;A;\r\n"));

    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::remove(path + QStringLiteral(".zip")));
    EXPECT_FALSE(TransmitJob::ArchiveOfRecordedJob(path, again, &error));
    EXPECT_FALSE(TransmitJob::ArchiveOfRecordedJob(QString(), again, &error));
}

} // namespace
