/*
 * Checks the path helpers: splitting a path into folder and name on either separator, locating the
 * data folder and recording it as the installation path, expanding the *mypath token, finding
 * files by wildcard without regard to case, and picking an unused file name. The fixture tests run
 * on DataFolderTest, whose home is the data folder. touch creates an empty file there and fails
 * the test if the file can't be opened for writing.
 */
#include "core/Paths.h"
#include "core/Settings.h"

#include "TempHome.h"

#include <QDir>
#include <QFile>

namespace {

class PathsTest : public DataFolderTest
{
protected:
    void touch(const QString &name)
    {
        QFile file(home.file(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
};

TEST(PathParts, BothSeparatorsSplitFolderAndName)
{
    struct Case { const char *path, *folder, *name; };
    // The split falls after the last "/" or "\\", whichever comes later, and the folder keeps that
    // separator. A path ending in a separator has an empty name, and a name with no separator has
    // an empty folder.
    const Case cases[] = {
        {"C:\\a\\b.txt", "C:\\a\\", "b.txt"},
        {"/home/u/b.txt", "/home/u/", "b.txt"},
        {"C:\\a/b\\c.mdb", "C:\\a/b\\", "c.mdb"},
        {"plain.txt", "", "plain.txt"},
        {"C:\\folder\\", "C:\\folder\\", ""},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FolderOfPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.folder)) << c.path;
        EXPECT_EQ(FileNameOfPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.name)) << c.path;
    }
}

TEST_F(PathsTest, DataFolderFollowsOrbelleHome)
{
    EXPECT_EQ(DataFolder(), QDir(home.path()).absolutePath());
    EXPECT_EQ(GetInstallationPath(), QDir::toNativeSeparators(home.path()));
}

TEST_F(PathsTest, EveryStartRecordsTheDataFolder)
{
    // A stale stored path is replaced by the data folder in native separators each time
    // RecordInstallationFolder runs.
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("InstallationPath"), QStringLiteral("C:\\Old\\Place"));
    RecordInstallationFolder();
    EXPECT_EQ(GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("InstallationPath")),
              QDir::toNativeSeparators(home.path()));
}

TEST_F(PathsTest, InstallationPathHasNoTrailingSeparator)
{
    // A stored path that ends in a separator comes back without it.
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("InstallationPath"), home.path() + QStringLiteral("/"));
    EXPECT_EQ(GetInstallationPath(), home.path());
}

TEST_F(PathsTest, FindFileExpandsTheTokenOnlyAtTheStart)
{
    touch(QStringLiteral("Negative.txt"));
    // *mypath expands only at the very start of the path and only in lower case, and either
    // separator may follow it. FindFile returns just the file name, or an empty string when
    // nothing matches.
    EXPECT_EQ(FindFile(QStringLiteral("*mypath\\Negative.txt")), QStringLiteral("Negative.txt"));
    EXPECT_EQ(FindFile(QStringLiteral("*mypath/Negative.txt")), QStringLiteral("Negative.txt"));
    EXPECT_EQ(FindFile(QStringLiteral("x*mypath\\Negative.txt")), QString());
    EXPECT_EQ(FindFile(QStringLiteral("*MYPATH\\Negative.txt")), QString());
    EXPECT_EQ(FindFile(QStringLiteral("*mypath\\Missing.txt")), QString());
    EXPECT_EQ(ExpandMyPath(QStringLiteral("a\\*mypath")), QStringLiteral("a\\*mypath"));
}

TEST_F(PathsTest, FindFileMatchesWildcardsAndIgnoresCase)
{
    touch(QStringLiteral("Bounced.txt"));
    touch(QStringLiteral("List.mdb"));
    // A wildcard or a name in different case finds the file as it is spelled on disk. A folder
    // with no file name, or a folder that doesn't exist, gives an empty string.
    EXPECT_EQ(FindFile(home.path() + QStringLiteral("\\*.mdb")), QStringLiteral("List.mdb"));
    EXPECT_EQ(FindFile(home.path() + QStringLiteral("/bounced.TXT")), QStringLiteral("Bounced.txt"));
    EXPECT_EQ(FindFile(home.path() + QStringLiteral("/")), QString());
    EXPECT_EQ(FindFile(home.path() + QStringLiteral("/nofolder/x.txt")), QString());
}

TEST_F(PathsTest, UniqueFileNameCountsPastExistingFiles)
{
    const QString base = home.path() + QStringLiteral("\\List");
    // With no file present, the plain name is used. With List.mdb and List1.mdb present, counting
    // moves on to 2. A different base starts afresh, and the separator in the given base is kept.
    EXPECT_EQ(UniqueFileName(base, QStringLiteral("mdb")), base + QStringLiteral(".mdb"));
    touch(QStringLiteral("List.mdb"));
    touch(QStringLiteral("List1.mdb"));
    EXPECT_EQ(UniqueFileName(base, QStringLiteral("mdb")), base + QStringLiteral("2.mdb"));
    EXPECT_EQ(UniqueFileName(home.path() + QStringLiteral("/Other"), QStringLiteral("mdb")),
              home.path() + QStringLiteral("/Other.mdb"));
}

} // namespace
