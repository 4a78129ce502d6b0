#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include <optional>

// Folder paths of the local mail stores. A path is the folder names from the top of the
// store down, each preceded by U+0001; dialogs show and store it with "/" instead.
inline constexpr QChar kFolderPathSeparator = QChar(0x0001);

// "\u0001Inbox\u0001Sub" from {"Inbox", "Sub"}.
QString FolderPathOf(const QStringList &names);
// The form dialogs show and campaigns store: every U+0001 replaced by "/".
QString ShownFolderPath(const QString &folderPath);

// The folder names of a stored path, split at "/" and U+0001 with empty pieces passed
// over. A stored path may come from a file a user edited, so it is refused (nothing, with
// the reason in error) when it names no folder at all, or when a piece is ".", "..",
// holds a backslash or a control character, or looks like a drive ("C:"): such a piece
// could lead a join outside the store's root.
std::optional<QStringList> SplitStoredFolderPath(const QString &stored, QString *error = nullptr);

// Whether a name found on disk can be offered as a folder: a name that the path format
// cannot carry (separators, control characters, "." and "..") is left out of the lists.
bool IsListableFolderName(const QString &name);

// IMAP's modified UTF-7, in which Maildir++ folder names are stored on disk: printable
// ASCII stands for itself ("&" as "&-"), anything else is "&" + base64 of UTF-16 with ","
// for "/" + "-". Decoding gives nothing for a malformed name.
QString EncodeModifiedUtf7(const QString &name);
std::optional<QString> DecodeModifiedUtf7(const QString &encoded);
