#pragma once

#include <QHash>
#include <QString>

// The user's default mail identity, as display name + " <" + address + ">", for the
// fall-back e-mail settings. Read from the prefs.js of the profile that
// ThunderbirdProfileOfHome finds in the user's home; the empty text when there is none,
// or when the identity has no address.
QString DefaultMailIdentity();

// The same from a given profile folder holder: the folder holding profiles.ini.
QString DefaultMailIdentityFrom(const QString &profilesFolder);

// The folder of the profile that profiles.ini in the folder names as the default; the
// empty text when there is none.
QString DefaultThunderbirdProfile(const QString &profilesFolder);

// The default profile folder of the user whose home is given: from the first profiles.ini
// found in ~/.thunderbird, then in the Flatpak and the snap folders; the empty text when
// there is none.
QString ThunderbirdProfileOfHome(const QString &home);

// The preferences a prefs.js sets. Only lines of the form user_pref("name", value); are
// taken, the value a quoted string, a number, true or false; the file is never run, and
// any other line is passed over.
QHash<QString, QString> ReadUserPrefs(const QByteArray &prefsJs);
