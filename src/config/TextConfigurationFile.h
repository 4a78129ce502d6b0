#pragma once

#include "config/FollowUpList.h"
#include "core/ErrorReport.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The text configuration file (".stc") that kept the campaigns before the configuration
// database: one value per line in code page 1252, CR LF line ends. Version "66" is read
// and written; versions "50" to "65" are read. The file carries no IDs, owners or e-mail
// accounts.

inline constexpr int kNewestTextConfigurationVersion = 66;

struct TextConfigurationRead {
    QString version;                 // the first line, trimmed
    CampaignCollection campaigns;    // keyed as the version keys them, Parent left unset
    std::optional<ErrorInfo> error;  // set: the file is unusable as a whole
};

// Reads any supported version (the first line decides; any other text is read as the
// newest version). Passwords come back decoded. On an error the campaigns read so far
// are kept in the result, but the error says the file did not read through, and where
// (the line, and sourceName when given).
TextConfigurationRead ReadTextConfiguration(const QByteArray &bytes, const QString &sourceName = QString());

// The collection in the layout of version "66". What the format cannot carry is changed
// so that it reads back without shifting any other value:
//  - a line break inside a one-line value becomes a blank;
//  - a character outside code page 1252 becomes the reference "&#N;";
//  - in bodies, where "ß" is the escape of a double quote, "ß" becomes "&#223;";
//  - body line breaks come back as CR LF, and a body ends with one.
QByteArray WriteTextConfiguration(const CampaignCollection &campaigns);

// Writes the collection to path (replacing a file of that name only once the new one is
// complete); an error with the file's number and description otherwise.
[[nodiscard]] std::optional<ErrorInfo> SaveTextConfiguration(const CampaignCollection &campaigns, const QString &path);
