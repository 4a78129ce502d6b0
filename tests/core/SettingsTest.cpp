/*
 * Checks the settings store: SaveSetting and GetSetting must round-trip awkward values under each
 * application name, and each name writes its own settings/<name>.ini under the fixture's home.
 * Application names and sections must stay apart, and missing keys must return the given default,
 * which is empty when none is given. It also pins the program title and the parsers that read
 * stored text as a switch or as a whole number.
 */
#include "core/Settings.h"

#include "TempHome.h"

#include <QFileInfo>

namespace {

class SettingsTest : public DataFolderTest {};

TEST_F(SettingsTest, ValuesRoundTripUnderEveryApplicationName)
{
    const QStringList appNames = {kProductName, kProgramTitle, kFieldTraceAppName};
    // Values include characters that INI files treat specially: separators, quotes, backslashes,
    // newlines, surrounding blanks and the @Variant form. They also include non-ASCII text and
    // characters such as ³ that the tokenizer tests use as list separators.
    const QStringList values = {
        QString(), QStringLiteral("10"), QStringLiteral("a,b,c"), QStringLiteral("  leading and trailing  "),
        QStringLiteral("x=y;z"), QStringLiteral("C:\\Program Files\\Orbelle\\default.stb"),
        QStringLiteral("@Variant(abc)"), QStringLiteral("Caf\u00e9 \u20ac \u0416"),
        QStringLiteral("name\u00b3cond\u00b1x\u00b2"), QStringLiteral("line1\nline2"), QStringLiteral("\"quoted\"")};
    for (const QString &app : appNames) {
        int n = 0;
        for (const QString &value : values)
            SaveSetting(app, QStringLiteral("Main"), QStringLiteral("Key%1").arg(n++), value);
        n = 0;
        for (const QString &value : values)
            EXPECT_EQ(GetSetting(app, QStringLiteral("Main"), QStringLiteral("Key%1").arg(n++), QStringLiteral("none")), value)
                << qPrintable(app) << " " << qPrintable(value);
        EXPECT_TRUE(QFileInfo::exists(home.file(QStringLiteral("settings/") + app + QStringLiteral(".ini")))) << qPrintable(app);
    }
}

TEST_F(SettingsTest, ApplicationNamesAndSectionsAreSeparateStores)
{
    SaveSetting(kProductName, QStringLiteral("Settings"), QStringLiteral("Log"), QStringLiteral("1"));
    SaveSetting(kProductName, QStringLiteral("General"), QStringLiteral("Log"), QStringLiteral("general"));
    // Nothing was saved under this application name, so the given default comes back.
    EXPECT_EQ(GetSetting(kFieldTraceAppName, QStringLiteral("Settings"), QStringLiteral("Log"), QStringLiteral("0")), QStringLiteral("0"));
    EXPECT_EQ(GetSetting(kProgramTitle, QStringLiteral("Settings"), QStringLiteral("Log")), QString());
    // The same key in a section never written gives the default.
    EXPECT_EQ(GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("Log"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(GetSetting(kProductName, QStringLiteral("General"), QStringLiteral("Log")), QStringLiteral("general"));
    EXPECT_EQ(GetSetting(kProductName, QStringLiteral("Settings"), QStringLiteral("Log")), QStringLiteral("1"));
}

TEST_F(SettingsTest, ProgramTitleIsProductNameAndVersion)
{
    EXPECT_EQ(kProgramTitle, QStringLiteral("Orbelle 7.6"));
}

TEST(SettingValues, SwitchesAcceptWordsAndNumbers)
{
    // True and False are accepted in the cases shown, any number other than zero is true
    // (including -1 and 2.5), blanks around a number are allowed, and other words or empty text
    // are false.
    const std::pair<const char *, bool> cases[] = {
        {"True", true}, {"true", true}, {"False", false}, {"1", true}, {"0", false},
        {"-1", true}, {"2.5", true}, {"", false}, {"yes", false}, {" 1 ", true},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(SettingIsTrue(QString::fromUtf8(text)), expected) << text;
}

TEST(SettingValues, WholeNumberReadsTheLeadingNumber)
{
    // Reads the leading number and drops any fraction toward zero: "7.9" gives 7 and "-3.7" gives
    // -3. "1e3" stops at the e and gives 1, while text with no leading digits, such as ".5" or
    // "abc", gives 0.
    const std::pair<const char *, long long> cases[] = {
        {"10", 10}, {"7.9", 7}, {"abc", 0}, {"0", 0}, {"", 0}, {"12abc", 12},
        {" 15 ", 15}, {"-3.7", -3}, {".5", 0}, {"1e3", 1}, {"99999", 99999},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(WholeNumberOf(QString::fromUtf8(text)), expected) << text;
}

} // namespace
