#pragma once

#include "config/FollowUpList.h"
#include "lists/KSTDataImport.h"

#include <optional>

class QWidget;

// Importing records into a campaign's list from a file the user picks: the file's kind
// by its extension (a text or CSV file is described on the text pages first when its
// folder's schema.ini does not name it; a workbook or list file offers its tables),
// then the fields matched, then the copy under a progress window with Cancel.

// The campaign's fields as it lists them, or, for a campaign stored without that list,
// as its address list has them.
QStringList CampaignFieldNames(const FollowUpList &campaign);

// The list type a file's extension names ("Text", "dBASE IV", "Excel 8.0", "Excel 12.0");
// "MSAccess" for an Access file, known by its first bytes; empty for the program's own
// list files.
QString ListTypeOfFile(const QString &file);

// The list the file holds, as a campaign would point to it; nothing when the user
// cancelled or it cannot be read (the reason is shown).
std::optional<FollowUpList> ImportSourceOfFile(const QString &file, QWidget *parent);

// The matching dialog and the copy, with the summary shown. Back on the matching dialog
// answers nothing with *back set.
std::optional<DataImportResult> ImportRecordsInto(const FollowUpList &campaign, const FollowUpList &source, QWidget *parent,
                                                  bool *back = nullptr);

// The whole command for one file; true when records were added.
bool ImportFileIntoCampaign(const FollowUpList &campaign, const QString &file, QWidget *parent);
// The same with the file chosen in a file dialog, offered again after Back.
bool ImportAddresses(const FollowUpList &campaign, QWidget *parent);

// "Orbelle has imported 10 records; 2 records held nothing to import." and the like.
QString ImportSummaryText(const DataImportResult &result);
