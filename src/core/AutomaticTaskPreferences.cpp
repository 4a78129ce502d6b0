/*
 * Reads and writes the unattended-run preferences as named values in two sections under
 * kProductName, through GetSetting and SaveSetting. Switches are stored as the texts "1" and "0",
 * and SettingIsTrue decides how a stored text reads back. The interval is kept as text, so Save
 * can compare it with what is stored.
 */
#include "core/AutomaticTaskPreferences.h"

#include "core/Settings.h"

namespace {

const QString kMain = QStringLiteral("Main");
const QString kSettings = QStringLiteral("Settings");
const QString kDefaultInterval = QStringLiteral("10");

bool readSwitch(const QString &section, const QString &key, bool defaultValue)
{
    // The default goes through the same "1"/"0" text as a stored value, so a missing key and a
    // stored default read back alike.
    return SettingIsTrue(GetSetting(kProductName, section, key, defaultValue ? QStringLiteral("1") : QStringLiteral("0")));
}

void writeSwitch(const QString &section, const QString &key, bool value)
{
    SaveSetting(kProductName, section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace

AutomaticTaskPreferences AutomaticTaskPreferences::Load()
{
    AutomaticTaskPreferences p;
    p.active = readSwitch(kSettings, QStringLiteral("Active"), false);
    // The interval stays the text exactly as stored (for example "12.7" or "abc"); no number is
    // taken from it here.
    p.interval = GetSetting(kProductName, kMain, QStringLiteral("Interval"), kDefaultInterval);
    p.checkExit = readSwitch(kMain, QStringLiteral("CheckExit"), false);
    p.askFrauds = readSwitch(kMain, QStringLiteral("AskFrauds"), true);
    p.askSubscribers = readSwitch(kMain, QStringLiteral("AskSubscribers"), true);
    p.askRemovers = readSwitch(kMain, QStringLiteral("AskRemovers"), true);
    p.reviewIncomingMails = readSwitch(kMain, QStringLiteral("ReviewIncomingMails"), true);
    p.extensiveLogging = readSwitch(kMain, QStringLiteral("ExtensiveLogging"), false);
    return p;
}

void AutomaticTaskPreferences::Save() const
{
    writeSwitch(kMain, QStringLiteral("AskFrauds"), askFrauds);
    writeSwitch(kMain, QStringLiteral("AskSubscribers"), askSubscribers);
    writeSwitch(kMain, QStringLiteral("AskRemovers"), askRemovers);
    writeSwitch(kMain, QStringLiteral("CheckExit"), checkExit);
    writeSwitch(kSettings, QStringLiteral("Active"), active);
    // The comparison is made with the stored text, or with "10" when nothing is stored. A box
    // still showing "10" on a fresh install therefore writes nothing and leaves the key missing.
    if (interval != GetSetting(kProductName, kMain, QStringLiteral("Interval"), kDefaultInterval))
        SaveSetting(kProductName, kMain, QStringLiteral("Interval"), QString::number(WholeNumberOf(interval)));
    writeSwitch(kMain, QStringLiteral("ReviewIncomingMails"), reviewIncomingMails);
    writeSwitch(kMain, QStringLiteral("ExtensiveLogging"), extensiveLogging);
}
