#pragma once

#include "core/ErrorReport.h"

#include <QString>

#include <optional>

// What loading and writing a whole configuration needs from the campaign model: the
// campaign collection with its follow-up messages and mailings, and the e-mail accounts.
// The campaign classes implement it; LoadConfiguration and SaveConfigurationToDatabase
// decide which file, which format and in which order.
class ConfigurationContent
{
public:
    virtual ~ConfigurationContent() = default;

    // Fills the campaigns and the e-mail accounts from a configuration database.
    [[nodiscard]] virtual std::optional<ErrorInfo> LoadFromDatabase(const QString &path) = 0;
    // Reads an older text configuration of any version it knows into the campaigns, in
    // memory; on an error nothing is added.
    [[nodiscard]] virtual std::optional<ErrorInfo> LoadTextConfiguration(const QString &path) = 0;
    // Creates the first e-mail accounts from the older global settings.
    virtual void InitEmailAccounts() = 0;
    // Saves every campaign (then its messages and mailings with the campaign's ID as
    // owner) and every e-mail account into the configuration in use.
    [[nodiscard]] virtual std::optional<ErrorInfo> SaveToDatabase() = 0;
};

// Shown when the chosen ".stb" file is no database this version reads; it is left as is.
QString NotAConfigurationDatabaseText(const QString &path);

// Chooses the configuration in use and loads it: a ".stb" database directly; an older
// text configuration (or none at all) into a new database beside it (base.stb, base1.stb,
// ...), which becomes the configuration in use with the default e-mail accounts added.
void LoadConfiguration(ConfigurationContent &campaigns);

// Writes the whole configuration into the database at path (the configuration in use
// when empty), creating it with the full schema, and makes it the configuration in use.
// Without campaigns only the schema of the configuration in use is brought up to date.
void SaveConfigurationToDatabase(ConfigurationContent *campaigns, const QString &path = QString());
