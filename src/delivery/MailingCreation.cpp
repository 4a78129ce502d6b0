/*
 * Turns a message and the send options into a new stored mailing of a campaign. CreateMailing
 * copies the message's content fields into a fresh mailing and applies the delivery choice through
 * ApplyDeliveryChoice, which converts a picked local date and time to UTC with
 * ServiceDeliveryTime. It then saves the mailing, rewrites the HTML for tracking and saves again,
 * and finally attaches the mailing to the campaign.
 */
#include "delivery/MailingCreation.h"

#include "config/FollowUpList.h"
#include "config/KSTMailing.h"
#include "delivery/ReportLinks.h"
#include "messages/MessageTracking.h"

QDateTime ServiceDeliveryTime(QDate date, QTime time, const QTimeZone &zone)
{
    // The QDateTime built in the zone takes that zone's offset at the given instant; in a zone at
    // UTC+5:30 a picked 09:00 becomes 03:30 UTC.
    return QDateTime(date, time, zone).toUTC();
}

void ApplyDeliveryChoice(KSTMailing &mailing, const DeliveryChoice &choice, const QDateTime &now, const QTimeZone &zone)
{
    switch (choice.kind) {
    case DeliveryChoice::Kind::Immediate:
        mailing.ChooseImmediateDelivery(now);
        break;
    case DeliveryChoice::Kind::OnDate:
        mailing.ChooseScheduledDelivery(ServiceDeliveryTime(choice.date, choice.time, zone));
        break;
    case DeliveryChoice::Kind::Spread:
        mailing.ChooseSpreadDelivery(ServiceDeliveryTime(choice.date, choice.time, zone), choice.spreadDays);
        break;
    }
    // A name of only spaces counts as none, so the mailing keeps the name it had; a given name is
    // stored without surrounding spaces.
    if (!choice.mailingName.trimmed().isEmpty())
        mailing.MailingName = choice.mailingName.trimmed();
}

std::shared_ptr<KSTMailing> CreateMailing(const std::shared_ptr<FollowUpList> &campaign, const KSTMailing &message,
                                          const DeliveryChoice &choice, const QDateTime &now, const QTimeZone &zone)
{
    auto mailing = std::make_shared<KSTMailing>();
    mailing->MsgSubject = message.MsgSubject;
    mailing->MsgBody = message.MsgBody;
    mailing->MsgPlainText = message.MsgPlainText;
    mailing->MsgAttachments = message.MsgAttachments;
    mailing->MsgToLine = message.MsgToLine;
    mailing->Importance = message.Importance;
    mailing->EmailAccount = message.EmailAccount;
    mailing->SelectedAddresses = message.SelectedAddresses;
    mailing->NegativeSelectionMode = message.NegativeSelectionMode;
    mailing->CreatedOn = now;
    ApplyDeliveryChoice(*mailing, choice, now, zone);
    mailing->Query = choice.query;
    mailing->AllowDuplicates = choice.allowDuplicates;
    // Both owner and identifier take the campaign's identifier, which ties the mailing to its
    // campaign.
    mailing->Owner = mailing->Identifier = campaign->Identifier;
    // The first save gives the mailing the ID its log name carries.
    if (!mailing->SaveToAccess())
        return nullptr;
    // Tracking rewrites the body only after the first save; when opens are not tracked, the body
    // copied from the message stays as it is.
    if (choice.trackOpens)
        mailing->MsgBody = TrackLinks(mailing->MsgBody, choice.trackClicks, campaign->FollowUpAddress,
                                      TrackingBaseUrl(mailing->UsesSkyvern()));
    // The log name joins the saved ID and the list name: ID 42 and list "News" give "42-News". The
    // second save stores it together with the tracked body.
    mailing->Logfile = QString::number(mailing->ID) + QLatin1Char('-') + campaign->ListName;
    if (!mailing->SaveToAccess())
        return nullptr;
    // The campaign is saved after the mailing is added, so its stored list includes the new
    // mailing.
    campaign->AddMailing(mailing);
    campaign->SaveToAccess();
    return mailing;
}
