#pragma once

#include <QString>

class FollowUpList;
class QTextStream;
class QWidget;

// Pictures of the list tools on a campaign: the text import pages on a sample file
// written into the folder (list-text-import-1.png, list-text-import-2.png), the field
// matching dialog (list-match-fields.png), the field editor of a new list
// (list-manage-fields.png) and the clean-up wizard (list-cleanup.png), each also
// described into out. False when a file cannot be written.
bool WriteListScreenshots(const FollowUpList &campaign, QWidget *parent, const QString &folder, QTextStream &out);
