/*
 * Appends single lines to text logs in the data folder; the two named logs first check their own
 * "Log" setting, which must be exactly "1".
 */
#include "core/Logs.h"

#include "core/Paths.h"
#include "core/Settings.h"

#include <QFile>

void AppendLogLine(const QString &fileName, const QString &line)
{
    QFile file(DataFolder() + QLatin1Char('/') + fileName);
    // The owner-only permissions take effect when the file is created; if the open fails, the line
    // is dropped.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return;
    file.write((line + QStringLiteral("\r\n")).toUtf8());
}

void WriteApplicationLog(const QString &line)
{
    if (GetSetting(kProductName, QStringLiteral("Settings"), QStringLiteral("Log"), QStringLiteral("0")) == QLatin1String("1"))
        AppendLogLine(QStringLiteral("Orbelle.log"), line);
}

void WriteFieldTrace(const QString &line)
{
    if (GetSetting(kFieldTraceAppName, QStringLiteral("Settings"), QStringLiteral("Log"), QStringLiteral("0")) == QLatin1String("1"))
        AppendLogLine(QStringLiteral("Quillmark.log"), line);
}
