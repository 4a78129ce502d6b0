#pragma once

#include "core/Personalisation.h"

#include <QString>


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
// Finding them in a text: FindConditionalMarker and IsConditionalMarkerPicture (core).
