/*
 * Checks that the application log and the field trace are each written only once their own Log
 * setting is "1". The tests run on the DataFolderTest fixture, and home gives the paths of the log
 * files. read returns a file's bytes, or the text <missing> when the file can't be opened, so an
 * absent file fails the byte comparison with a clear value.
 */
#include "core/Logs.h"
#include "core/Settings.h"

#include "TempHome.h"

#include <QFile>
#include <QFileInfo>

namespace {

class LogsTest : public DataFolderTest
{
protected:
    QByteArray read(const QString &name)
    {
        QFile file(home.file(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

TEST_F(LogsTest, ApplicationLogOnlyWhileSwitchedOn)
{
    WriteApplicationLog(QStringLiteral("before"));
    // With no Log setting saved, logging counts as off.
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("Orbelle.log"))));
    // A value of "0" also keeps the log off, so the file is still not created.
    SaveSetting(kProductName, QStringLiteral("Settings"), QStringLiteral("Log"), QStringLiteral("0"));
    WriteApplicationLog(QStringLiteral("off"));
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("Orbelle.log"))));

    SaveSetting(kProductName, QStringLiteral("Settings"), QStringLiteral("Log"), QStringLiteral("1"));
    WriteApplicationLog(QStringLiteral("Database C:\\lists\\News2.mdb opened."));
    WriteApplicationLog(QStringLiteral("second"));
    // Lines are appended in call order, each ending in CRLF, and backslashes in the text are
    // written unchanged.
    EXPECT_EQ(read(QStringLiteral("Orbelle.log")), QByteArray("Database C:\\lists\\News2.mdb opened.\r\nsecond\r\n"));
    // Group and other users must have neither read nor write permission on the log file.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther;
    EXPECT_EQ(QFileInfo(home.file(QStringLiteral("Orbelle.log"))).permissions() & others, QFileDevice::Permissions());
}

TEST_F(LogsTest, FieldTraceFollowsItsOwnApplicationName)
{
    SaveSetting(kProductName, QStringLiteral("Settings"), QStringLiteral("Log"), QStringLiteral("1"));
    WriteFieldTrace(QStringLiteral("Storing field: Name = Bob"));
    // The field trace ignores the product's Log setting and writes only after the setting saved
    // under kFieldTraceAppName is "1".
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("Quillmark.log"))));
    SaveSetting(kFieldTraceAppName, QStringLiteral("Settings"), QStringLiteral("Log"), QStringLiteral("1"));
    WriteFieldTrace(QStringLiteral("Storing field: Name = Bob"));
    EXPECT_EQ(read(QStringLiteral("Quillmark.log")), QByteArray("Storing field: Name = Bob\r\n"));
}

} // namespace
