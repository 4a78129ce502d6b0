#pragma once

#include <QString>

#include <optional>

// Whether the file is a configuration database of an older installation, kept in the
// Access format.
bool IsAccessConfiguration(const QString &path);

// Imports such a configuration read-only: its campaigns with their follow-up messages and
// mailings, and its e-mail accounts, go into a new configuration database at
// databasePath, which becomes the configuration in use; every password is stored
// encrypted, and the references between the rows follow the new IDs. The file itself is
// never written. When a table is missing or cannot be read, or the new database cannot be
// written, the answer says so in words for the user, nothing is left at databasePath and
// the configuration in use stays as it was.
std::optional<QString> ImportAccessConfiguration(const QString &accessPath, const QString &databasePath);
