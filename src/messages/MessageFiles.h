#pragma once

#include <QString>

// A file of the data folder ("mysignatures.txt", "EStationary/Simple.html").
QString InstallationFile(const QString &relativePath);

// A path as stored in a message (Windows separators, "*mypath", a reference relative to
// the data folder) as this computer opens it.
QString LocalFilePath(const QString &storedPath);

// A text file written by this program (UTF-8) or by an older one (code page 1252).
// Empty, and ok false, when it cannot be read.
QString ReadTextFile(const QString &path, bool *ok = nullptr);
