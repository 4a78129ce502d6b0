#pragma once

#include <QString>

// The per-user settings store: string values addressed by application name, section
// and key. Every value is text; check boxes are "0"/"1", some switches "True"/"False".

inline const QString kProductName = QStringLiteral("Orbelle");
inline const QString kProgramVersion = QStringLiteral(ORBELLE_VERSION);
// Caption of every message box and the tray tip.
inline const QString kProgramTitle = kProductName + QLatin1Char(' ') + kProgramVersion;
// Application name under which the field-storing trace switch lives.
inline const QString kFieldTraceAppName = QStringLiteral("Quillmark");

QString GetSetting(const QString &appName, const QString &section, const QString &key,
                   const QString &defaultValue = QString());
void SaveSetting(const QString &appName, const QString &section, const QString &key,
                 const QString &value);

// Readers that want a switch accept "True"/"False" and numbers (non-zero is true).
bool SettingIsTrue(const QString &value);

// The leading number of a text as a whole number, the way stored numbers are read:
// "7.9" gives 7, "12abc" gives 12, "abc" gives 0.
long long WholeNumberOf(const QString &text);

// File of one application name's settings: $ORBELLE_HOME/settings/<name>.ini when
// ORBELLE_HOME is set, else <config folder>/Orbelle/<name>.ini.
QString SettingsFilePath(const QString &appName);
