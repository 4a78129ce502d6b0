/*
 * Reads and writes per-user string settings, one INI file per application name, and turns stored
 * text into switches and whole numbers. SettingsFilePath picks the file from ORBELLE_HOME or the
 * generic config folder. GetSetting and SaveSetting each open a fresh QSettings on that file, so
 * no state is held between calls, and SaveSetting syncs before returning so the next read sees the
 * value.
 */
#include "core/Settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

QString SettingsFilePath(const QString &appName)
{
    // An empty value counts the same as an unset variable.
    const QString home = qEnvironmentVariable("ORBELLE_HOME");
    const QString folder = home.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Orbelle")
        : home + QStringLiteral("/settings");
    return folder + QLatin1Char('/') + appName + QStringLiteral(".ini");
}

namespace {

// QSettings reserves "General" for keys outside any group, so a section of that name
// gets a distinct spelling in the file.
QString groupOf(const QString &section)
{
    // Any case matches, so "general" and "GENERAL" both land in the "General_" group.
    return section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0
        ? QStringLiteral("General_") : section;
}

} // namespace

QString GetSetting(const QString &appName, const QString &section, const QString &key,
                   const QString &defaultValue)
{
    QSettings store(SettingsFilePath(appName), QSettings::IniFormat);
    store.beginGroup(groupOf(section));
    // No default is passed here, so an absent key can be told apart from a stored empty text: an
    // empty stored value is returned as empty, not as defaultValue.
    const QVariant value = store.value(key);
    if (!value.isValid())
        return defaultValue;
    // A value with commas written by another tool reads back as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

void SaveSetting(const QString &appName, const QString &section, const QString &key,
                 const QString &value)
{
    // The folder is created first so that the first save on a fresh machine has somewhere to go;
    // mkpath also succeeds when the folder exists.
    QDir().mkpath(QFileInfo(SettingsFilePath(appName)).absolutePath());
    QSettings store(SettingsFilePath(appName), QSettings::IniFormat);
    store.beginGroup(groupOf(section));
    store.setValue(key, value);
    store.endGroup();
    store.sync();
}

bool SettingIsTrue(const QString &value)
{
    const QString text = value.trimmed();
    // Comparison is after trimming and ignores case: " true " gives true. Anything else goes
    // through the number test, so "2" gives true and "0.0", "abc" and "" give false.
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool isNumber = false;
    const double number = text.toDouble(&isNumber);
    return isNumber && number != 0;
}

long long WholeNumberOf(const QString &text)
{
    // Longest leading run that reads as a decimal number, blanks before it allowed.
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    // A sign is accepted only as the first character.
    if (end < trimmed.size() && (trimmed[end] == QLatin1Char('-') || trimmed[end] == QLatin1Char('+')))
        ++end;
    bool seenPoint = false;
    while (end < trimmed.size()) {
        const QChar c = trimmed[end];
        if (c.isDigit() && c.unicode() < 128) {
            ++end;
        } else if (c == QLatin1Char('.') && !seenPoint) {
            seenPoint = true;
            ++end;
        } else {
            break;
        }
    }
    bool isNumber = false;
    const double number = trimmed.left(end).toDouble(&isNumber);
    // An empty run, a lone "-" or "." or an infinite value gives 0.
    if (!isNumber || !std::isfinite(number))
        return 0;
    // Truncation goes toward zero: "  -7.9x" reads "-7.9" and gives -7.
    return static_cast<long long>(std::trunc(number));
}
