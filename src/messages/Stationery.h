#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class FollowUpList;

// The stationery library: "EStationary" in the data folder, one "<name>.html" per
// stationery and the pictures in "EStationary/images".

// A message without stationery names none this way, or leaves the name blank.
inline const QString kNoStationery = QStringLiteral("[No stationary selected]");
bool NamesStationery(const QString &stationery);

QString StationeryFolder();
QString StationeryFile(const QString &name);
// The stationery names, sorted, without ".html".
QStringList StationeryNames();
// The stationery's lines, each followed by CR LF; nothing when it cannot be read.
std::optional<QString> ReadStationery(const QString &name);

// The stationery text around a message body: the sender's placeholders and the two
// pictures filled in, and the body in the message-text slot.
QString WrapInStationery(const QString &stationery, const QString &body, const FollowUpList *campaign,
                         const QString &subject);

// A stationery as the editor starts a new message from it: no subject yet, and a line
// for the user to type over in the slot.
QString MergeStationeryForEditor(const QString &html, const FollowUpList *campaign);

// Copies the stationery and the marker pictures the program ships into the data folder,
// leaving files already there alone so that the user's edits survive. False when a file
// could not be copied.
bool InstallStationeryLibrary();
