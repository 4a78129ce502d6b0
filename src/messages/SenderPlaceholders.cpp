#include "messages/SenderPlaceholders.h"

#include "config/FollowUpList.h"
#include "core/Paths.h"
#include "core/Settings.h"

#include <QDir>
#include <QRegularExpression>

namespace {

struct CompanyPlaceholder {
    const char *placeholder;
    const char *key;
};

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

QString markerPath(const char *picture)
{
    return QDir::toNativeSeparators(GetInstallationPath() + QStringLiteral("/EStationary/images/")
                                    + QLatin1String(picture));
}

QString marker(const char *picture)
{
    return QStringLiteral("<P><img hspace=0 src=\"") + markerPath(picture)
        + QStringLiteral("\" align=baseline border=0></P>");
}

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
    for (const CompanyPlaceholder &p : kCompanyPlaceholders)
        text.replace(QLatin1String(p.placeholder), CompanySetting(QLatin1String(p.key)));
    return text;
}

QString ReplaceCampaignPlaceholders(QString text, const FollowUpList *campaign, const QString *subject)
{
    if (campaign)
        text.replace(QLatin1String("[YourMailingListNameWillBePlacedHere]"), campaign->ListName);
    if (subject)
        text.replace(QLatin1String("[YourSubjectLineWillBePlacedHere]"), *subject);
    if (campaign) {
        text.replace(QLatin1String("[YourSubjectToSubscribeWillBePlacedHere]"), campaign->SubjectToSubscribe);
        text.replace(QLatin1String("[YourSubjectToUnsubscribeWillBePlacedHere]"), campaign->SubjectToUnsubscribe);
    }
    if (text.contains(QLatin1String("[AppPathHere]")))
        text.replace(QLatin1String("[AppPathHere]"), GetInstallationPath());
    return text;
}

QString ReplaceStationeryPlaceholders(const QString &text, const FollowUpList *campaign, const QString *subject)
{
    return ReplaceCampaignPlaceholders(ReplaceCompanyPlaceholders(text), campaign, subject);
}

QString ConditionalBeginMarker()
{
    return marker("beginconditional.gif");
}

QString ConditionalEndMarker()
{
    return marker("endconditional.gif");
}

std::pair<qsizetype, qsizetype> FindConditionalMarker(const QString &text, bool begin, qsizetype from)
{
    // The folder is whatever the author's computer called its data folder.
    const auto pattern = [](const char *picture) {
        return QRegularExpression(QStringLiteral("<P><img hspace=0 src=\"[^\"]*[\\\\/]EStationary[\\\\/]images[\\\\/]%1\\.gif\" "
                                                 "align=baseline border=0></P>").arg(QLatin1String(picture)),
                                  QRegularExpression::CaseInsensitiveOption);
    };
    static const QRegularExpression beginPattern = pattern("beginconditional");
    static const QRegularExpression endPattern = pattern("endconditional");
    const QRegularExpressionMatch match = (begin ? beginPattern : endPattern).match(text, from);
    if (!match.hasMatch())
        return {-1, -1};
    return {match.capturedStart(), match.capturedEnd()};
}

bool IsConditionalMarkerPicture(const QString &reference)
{
    static const QRegularExpression markerPicture(
        QStringLiteral("[\\\\/]EStationary[\\\\/]images[\\\\/](begin|end)conditional\\.gif\"?$"),
        QRegularExpression::CaseInsensitiveOption);
    return markerPicture.match(reference).hasMatch();
}
