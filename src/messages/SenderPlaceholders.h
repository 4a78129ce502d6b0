#pragma once

#include <QString>

#include <utility>

class FollowUpList;

// Placeholders the sender's own details fill: the company details of the stationery
// settings, the campaign's names and subjects, and the data folder. They are the same
// for every recipient, so the program resolves them itself.

// A company detail of section "EStationary" ("CompanyName", "CompanyLogo", ...); empty
// when not set.
QString CompanySetting(const QString &key);

// "[YourCompanyNameWillBePlacedHere]" ... "[YourCompanyLogoWillBePlacedHere]".
QString ReplaceCompanyPlaceholders(QString text);

// "[YourMailingListNameWillBePlacedHere]", "[YourSubjectLineWillBePlacedHere]" (only when
// a subject is given: the editor has none yet), the subscribe and unsubscribe subjects
// and "[AppPathHere]". Without a campaign its placeholders stay.
QString ReplaceCampaignPlaceholders(QString text, const FollowUpList *campaign, const QString *subject);

// Company placeholders first, then the campaign's, as both stationery merges need.
QString ReplaceStationeryPlaceholders(const QString &text, const FollowUpList *campaign, const QString *subject);

// Conditional blocks are framed by two marker pictures of the stationery folder.
QString ConditionalBeginMarker();
QString ConditionalEndMarker();
// The first begin or end marker at or after a position, found without regard to case
// and whatever folder the picture path names (a message may come from another computer
// or system): its start and its end (one past its last character), or {-1, -1}.
std::pair<qsizetype, qsizetype> FindConditionalMarker(const QString &text, bool begin, qsizetype from = 0);
// Whether a picture reference names one of the two marker pictures: they frame a block
// for the delivery service and are never sent as pictures.
bool IsConditionalMarkerPicture(const QString &reference);
