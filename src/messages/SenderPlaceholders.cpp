/*
 * Fills the sender-side placeholders by exact, case-sensitive text replacement. Company
 * placeholders map through a fixed table to keys of the "EStationary" settings section. Campaign
 * placeholders come from the FollowUpList and the subject given by the caller.
 * ReplaceStationeryPlaceholders chains the two, and the marker functions pass the installation
 * path to ConditionalMarker.
 */
#include "messages/SenderPlaceholders.h"

#include "config/FollowUpList.h"
#include "core/Paths.h"
#include "core/Personalisation.h"
#include "core/Settings.h"


namespace {

struct CompanyPlaceholder {
    const char *placeholder;
    const char *key;
};

// Each entry pairs a placeholder with the settings key whose value replaces it; no placeholder
// text contains another, so the order of entries does not change the result.
const CompanyPlaceholder kCompanyPlaceholders[] = {
    {"[YourCompanyNameWillBePlacedHere]", "CompanyName"},
    {"[YourCompanyAddressLine1WillBePlacedHere]", "CompanyAddressLine1"},
    {"[YourCompanyAddressLine2WillBePlacedHere]", "CompanyAddressLine2"},
    {"[YourCompanyAddressLine3WillBePlacedHere]", "CompanyAddressLine3"},
    {"[YourCompanyCityWillBePlacedHere]", "CompanyCity"},
    {"[YourCompanyStateWillBePlacedHere]", "CompanyState"},
    {"[YourCompanyZipCodeWillBePlacedHere]", "CompanyZip"},
    {"[YourCompanyPhoneNumberWillBePlacedHere]", "CompanyPhone"},
    {"[YourCompanyFaxNumberWillBePlacedHere]", "CompanyFax"},
    {"[YourCompanyOther1WillBePlacedHere]", "CompanyOther1"},
    {"[YourCompanyOther2WillBePlacedHere]", "CompanyOther2"},
    {"[YourCompanyOther3WillBePlacedHere]", "CompanyOther3"},
    {"[YourCompanyLogoWillBePlacedHere]", "CompanyLogo"},
};

} // namespace

QString CompanySetting(const QString &key)
{
    return GetSetting(kProductName, QStringLiteral("EStationary"), key);
}

QString ReplaceCompanyPlaceholders(QString text)
{
    // Most texts hold none; reading thirteen settings for them would be wasted.
    if (!text.contains(QLatin1String("[YourCompany")))
        return text;
    // Once one "[YourCompany" text is present, every entry is applied and its setting read,
    // whether or not that particular placeholder occurs.
    for (const CompanyPlaceholder &p : kCompanyPlaceholders)
        text.replace(QLatin1String(p.placeholder), CompanySetting(QLatin1String(p.key)));
    return text;
}

QString ReplaceCampaignPlaceholders(QString text, const FollowUpList *campaign, const QString *subject)
{
    // The list and subscribe placeholders depend on the campaign and the subject line on the
    // pointer alone; with both null, only "[AppPathHere]" can change.
    if (campaign)
        text.replace(QLatin1String("[YourMailingListNameWillBePlacedHere]"), campaign->ListName);
    if (subject)
        text.replace(QLatin1String("[YourSubjectLineWillBePlacedHere]"), *subject);
    if (campaign) {
        text.replace(QLatin1String("[YourSubjectToSubscribeWillBePlacedHere]"), campaign->SubjectToSubscribe);
        text.replace(QLatin1String("[YourSubjectToUnsubscribeWillBePlacedHere]"), campaign->SubjectToUnsubscribe);
    }
    // The check spares the installation path lookup for texts without the placeholder.
    if (text.contains(QLatin1String("[AppPathHere]")))
        text.replace(QLatin1String("[AppPathHere]"), GetInstallationPath());
    return text;
}

QString ReplaceStationeryPlaceholders(const QString &text, const FollowUpList *campaign, const QString *subject)
{
    // Company values are filled first, so a campaign placeholder inside a company setting is still
    // filled by the second step, but not the other way round.
    return ReplaceCampaignPlaceholders(ReplaceCompanyPlaceholders(text), campaign, subject);
}

QString ConditionalBeginMarker()
{
    // The flag picks the marker: true for the begin marker here, false for the end marker below.
    return ConditionalMarker(GetInstallationPath(), true);
}

QString ConditionalEndMarker()
{
    return ConditionalMarker(GetInstallationPath(), false);
}
