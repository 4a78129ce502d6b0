#pragma once

#include <QString>

// The per-user data folder stands where the design speaks of the installation folder:
// $ORBELLE_HOME when set, else the platform's application data folder.
QString DataFolder();
// Creates the data folder when missing; false when it cannot be created.
bool EnsureDataFolder();
// Writes the data folder into "Main"/"InstallationPath", as every start does.
void RecordInstallationFolder();

// "Main"/"InstallationPath", default the data folder; never with a trailing separator.
QString GetInstallationPath();

// Stored paths may come from Windows: both '\' and '/' separate folders.
QString FolderOfPath(const QString &path);
QString FileNameOfPath(const QString &path);
// The path with a leading "*mypath" (exact case) replaced by the installation folder
// and its separators made native; a path with the token elsewhere is left alone.
QString ExpandMyPath(const QString &path);
// Name of the first file matching the path (wildcards allowed), or empty.
QString FindFile(const QString &path);
// base.extension, base1.extension, base2.extension ... whichever FindFile misses first.
QString UniqueFileName(const QString &base, const QString &extension);
