#include "config/Configuration.h"

#include "config/AccessConfiguration.h"
#include "config/ConfigDatabase.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kMain = QStringLiteral("Main");
const QString kConfiguration = QStringLiteral("Configuration");

// Errors of opening a file, numbered as file errors always were.
ErrorInfo fileError(const QFile &file)
{
    if (!QFileInfo::exists(file.fileName()))
        return {53, QStringLiteral("File not found")};
    if (file.error() == QFileDevice::PermissionsError)
        return {70, QStringLiteral("Permission denied")};
    return {75, QStringLiteral("Path/File access error")};
}

bool isTooOld(const QString &version)
{
    static const QStringList versions = {QStringLiteral("25"), QStringLiteral("26"), QStringLiteral("27"),
                                         QStringLiteral("28"), QStringLiteral("29")};
    return versions.contains(version);
}

// An older text configuration into the campaigns; false when loading stopped.
bool loadTextConfiguration(ConfigurationContent &campaigns, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const ErrorInfo error = fileError(file);
        if (error.number != 53)
            ShowMessage(QStringLiteral("19: An error occured while trying to load follow up lists: ")
                        + QString::number(error.number) + QLatin1Char(' ') + error.description);
        return false;
    }
    const QString version = QString::fromLatin1(file.readLine()).trimmed();
    file.close();

    if (isTooOld(version)) {
        ShowMessage(QStringLiteral("Cannot load list because the version of your configuration file is too old."));
        return false;
    }
    // Every version is converted in memory: a scratch file would leave the passwords on
    // disk.
    if (const auto error = campaigns.LoadTextConfiguration(path)) {
        ReportError(ErrorPrefix(13525), *error);
        return false;
    }
    return true;
}

} // namespace

QString NotAConfigurationDatabaseText(const QString &path)
{
    return QStringLiteral("The configuration file '") + path
        + QStringLiteral("' is not a configuration database this version can read. It was left unchanged; "
                         "please load another configuration file.");
}

void LoadConfiguration(ConfigurationContent &campaigns)
{
    const QString path = ConfigurationSetting();
    SetConfigurationPath(path);
    const bool exists = QFileInfo(path).isFile();
    const QString newPath = FreeDatabasePath(path);

    if (exists && HasDatabaseExtension(path) && IsAccessConfiguration(path)) {
        // An older installation's configuration goes into a new database beside it; the
        // file itself stays as it was, also when it cannot be read.
        const QString imported = FreeDatabasePath(path);
        if (const auto problem = ImportAccessConfiguration(path, imported)) {
            ShowMessage(*problem);
            return;
        }
        SetConfigurationPath(imported);
        if (const auto error = campaigns.LoadFromDatabase(imported))
            ReportError(ErrorPrefix(13525), *error);
        return;
    }
    if (exists && HasDatabaseExtension(path)) {
        // A file of another engine is refused, never replaced.
        TableDatabase probe;
        OpenOptions readOnly;
        readOnly.readOnly = true;
        const DbStatus status = probe.Open(path, readOnly);
        probe.Close();
        if (status && (status->number == DbError::NotADatabase || status->number == DbError::DatabaseCorrupt)) {
            ShowMessage(NotAConfigurationDatabaseText(path));
            return;
        }
        if (const auto error = campaigns.LoadFromDatabase(path))
            ReportError(ErrorPrefix(13525), *error);
        return;
    }
    if (exists && !loadTextConfiguration(campaigns, path))
        return;

    // No file, or a text configuration just read: both go into a new database.
    SaveSetting(kProductName, kMain, kConfiguration, newPath);
    campaigns.InitEmailAccounts();
    SaveConfigurationToDatabase(&campaigns, newPath);
}

void SaveConfigurationToDatabase(ConfigurationContent *campaigns, const QString &path)
{
    InitializeConfigDatabase();
    if (!campaigns)
        return;
    QString target = path;
    if (target.isEmpty())
        target = GetSetting(kProductName, kMain, kConfiguration, DefaultConfigurationPath());
    target = WithDatabaseExtension(target);
    SetConfigurationPath(target);
    SaveSetting(kProductName, kMain, kConfiguration, target);
    if (!InitializeConfigDatabase())
        return;
    if (const auto error = campaigns->SaveToDatabase())
        ReportError(ErrorPrefix(13529), *error);
}
