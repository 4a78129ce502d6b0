#pragma once

#include <QString>

// Text logs in the data folder: each call opens the file for appending, adds one line
// ending in CR LF and closes it. A failing write is not reported. New log files are
// readable by the user only.
void AppendLogLine(const QString &fileName, const QString &line);

// "Orbelle.log", written only while "Settings"/"Log" is "1".
void WriteApplicationLog(const QString &line);
// "Quillmark.log", written only while "Settings"/"Log" under "Quillmark" is "1".
void WriteFieldTrace(const QString &line);
