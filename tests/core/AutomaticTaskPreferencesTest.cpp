/*
 * Tests how AutomaticTaskPreferences loads its fields from settings and writes them back. The
 * interval text is rewritten only when it differs from what was loaded, and each switch is stored
 * as 0 or 1 under its own section and key. A table of pointers to members lets one loop read, flip
 * and check every switch against the stored text.
 */
#include "core/AutomaticTaskPreferences.h"
#include "core/Settings.h"

#include "TempHome.h"

#include <optional>

namespace {

// Passed as the default to GetSetting, so a missing key reads as this marker and cannot be
// mistaken for an empty stored value.
const QString kAbsent = QStringLiteral("<absent>");

QString stored(const char *section, const char *key)
{
    return GetSetting(kProductName, QLatin1String(section), QLatin1String(key), kAbsent);
}

struct Switch {
    // Pointer to member: p.*s.field reads or writes this switch on any preferences object.
    bool AutomaticTaskPreferences::*field;
    const char *section;
    const char *key;
    bool defaultValue;
};
const Switch kSwitches[] = {
    {&AutomaticTaskPreferences::active, "Settings", "Active", false},
    {&AutomaticTaskPreferences::checkExit, "Main", "CheckExit", false},
    {&AutomaticTaskPreferences::askFrauds, "Main", "AskFrauds", true},
    {&AutomaticTaskPreferences::askSubscribers, "Main", "AskSubscribers", true},
    {&AutomaticTaskPreferences::askRemovers, "Main", "AskRemovers", true},
    {&AutomaticTaskPreferences::reviewIncomingMails, "Main", "ReviewIncomingMails", true},
    {&AutomaticTaskPreferences::extensiveLogging, "Main", "ExtensiveLogging", false},
};

class AutomaticTaskPreferencesTest : public DataFolderTest {};

TEST_F(AutomaticTaskPreferencesTest, TheIntervalIsRewrittenOnlyWhenChangedAndThenAsWholeMinutes)
{
    struct Case {
        std::optional<const char *> before;  // stored "Main"/"Interval", or none
        const char *typed;
        const char *after;                   // stored afterwards, "<absent>" for none
    };
    // A changed interval is stored as the whole number at its start: "12.7" becomes "12", " 20 "
    // becomes "20", "30 minutes" becomes "30", and "abc" or "" become "0". An untouched value,
    // even "7.9" or the unstored default, is not written at all.
    const Case cases[] = {
        {std::nullopt, "10", "<absent>"},  // the default shown and left alone
        {"7.9", "7.9", "7.9"},             // a hand-set value is not normalised behind the user's back
        {"15", "15", "15"},
        {std::nullopt, "12.7", "12"},
        {"10", "7.9", "7"},
        {"10", " 20 ", "20"},
        {"10", "0", "0"},
        {"10", "abc", "0"},
        {"10", "", "0"},
        {"10", "30 minutes", "30"},
        {"10", "-5", "-5"},
    };
    for (const Case &c : cases) {
        // Each case builds its own TempHome, because the case without a stored interval expects to
        // load the default "10".
        TempHome home;
        if (c.before)
            SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("Interval"), QLatin1String(*c.before));
        AutomaticTaskPreferences p = AutomaticTaskPreferences::Load();
        EXPECT_EQ(p.interval, c.before ? QLatin1String(*c.before) : QLatin1String("10"));
        p.interval = QLatin1String(c.typed);
        p.Save();
        EXPECT_EQ(stored("Main", "Interval"), QLatin1String(c.after)) << c.typed;
    }
}

TEST_F(AutomaticTaskPreferencesTest, SwitchesLoadTheirDefaultsAndAreStoredAsZeroOrOne)
{
    const AutomaticTaskPreferences defaults = AutomaticTaskPreferences::Load();
    for (const Switch &s : kSwitches)
        EXPECT_EQ(defaults.*s.field, s.defaultValue) << s.key;

    // Each switch flipped on its own lands under its own section and key.
    for (const Switch &s : kSwitches) {
        // A fresh TempHome per switch, so every other switch is still at its default and must be
        // written as its default text.
        TempHome fresh;
        AutomaticTaskPreferences p = AutomaticTaskPreferences::Load();
        p.*s.field = !s.defaultValue;
        p.Save();
        for (const Switch &other : kSwitches) {
            const bool expected = &other == &s ? !other.defaultValue : other.defaultValue;
            EXPECT_EQ(stored(other.section, other.key), expected ? QStringLiteral("1") : QStringLiteral("0"))
                << "after flipping " << s.key << ": " << other.key;
        }
        // Reloading shows that the stored 1 or 0 reads back as the flipped value.
        EXPECT_EQ(AutomaticTaskPreferences::Load().*s.field, !s.defaultValue) << s.key;
    }
}

TEST_F(AutomaticTaskPreferencesTest, StoredSwitchTextsAreReadTheWayOtherReadersReadThem)
{
    // "2" reads as true, and the words True and False are accepted too. Each pass overwrites both
    // keys, so the cases need no fresh home between them.
    const std::pair<const char *, bool> cases[] = {{"1", true}, {"0", false}, {"True", true}, {"False", false}, {"2", true}};
    for (const auto &[text, expected] : cases) {
        SaveSetting(kProductName, QStringLiteral("Settings"), QStringLiteral("Active"), QLatin1String(text));
        SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("AskRemovers"), QLatin1String(text));
        const AutomaticTaskPreferences p = AutomaticTaskPreferences::Load();
        EXPECT_EQ(p.active, expected) << text;
        EXPECT_EQ(p.askRemovers, expected) << text;
    }
}

} // namespace
