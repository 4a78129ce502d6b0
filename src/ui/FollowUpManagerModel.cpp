/*
 * Helpers behind the follow-up and sent-items pages: they format the position and delay columns,
 * order, renumber and swap a FollowUpList's messages, build a new message, decide how the delivery
 * commands look for a mailing's status and account type, and pick what a report command opens.
 * RenumberFollowUps and MoveFollowUp change message positions, and they store the messages only
 * when save is true.
 */
#include "ui/FollowUpManagerModel.h"

#include "config/FollowUpList.h"
#include "config/FollowUpMail.h"
#include "config/KSTEmailAccount.h"
#include "config/KSTMailing.h"
#include "delivery/ReportLinks.h"

#include <algorithm>

namespace {

// Index 0 is Sunday, so WeekdayDelayLabel maps delay 1 to Sunday and 7 to Saturday.
const QStringList kWeekdays = {
    QStringLiteral("Sunday"), QStringLiteral("Monday"), QStringLiteral("Tuesday"), QStringLiteral("Wednesday"),
    QStringLiteral("Thursday"), QStringLiteral("Friday"), QStringLiteral("Saturday"),
};

// 11, 12 and 13 fall through to "th", as do all other days not listed.
QString ordinalSuffix(int day)
{
    if (day == 1 || day == 21 || day == 31)
        return QStringLiteral("st");
    if (day == 2 || day == 22)
        return QStringLiteral("nd");
    if (day == 3 || day == 23)
        return QStringLiteral("rd");
    return QStringLiteral("th");
}

// Null items of the campaign are skipped.
std::vector<std::shared_ptr<FollowUpMail>> messagesOf(const FollowUpList &campaign)
{
    std::vector<std::shared_ptr<FollowUpMail>> messages;
    for (qsizetype i = 0; i < campaign.Count(); ++i)
        if (auto message = campaign.item(i))
            messages.push_back(message);
    return messages;
}

} // namespace

QString FollowUpPositionText(int position)
{
    // Padding makes text order match number order below 100: 7 gives "007", 42 gives "042".
    // Negatives and 100 on are unpadded, so text order puts "-1" before "001" and "1000" before
    // "200".
    return position >= 0 && position < 100 ? QStringLiteral("%1").arg(position, 3, 10, QLatin1Char('0')) : QString::number(position);
}

QString WeekdayDelayLabel(int weekdayDelay)
{
    if (weekdayDelay >= 1 && weekdayDelay <= 7)
        return QStringLiteral("but delay until ") + kWeekdays[weekdayDelay - 1];
    // Values 8 to 38 mean a day of the month: 8 gives "1st", 29 gives "22nd". Any other value, 0
    // included, means no delay.
    if (weekdayDelay >= 8 && weekdayDelay <= 38) {
        const int day = weekdayDelay - 7;
        return QStringLiteral("but delay until %1%2 of month").arg(day).arg(ordinalSuffix(day));
    }
    return QStringLiteral("without delay");
}

std::vector<std::shared_ptr<FollowUpMail>> RenumberFollowUps(FollowUpList &campaign, bool save)
{
    auto messages = messagesOf(campaign);
    // stable_sort keeps list order among equal positions, so duplicates receive consecutive
    // numbers in that order.
    std::stable_sort(messages.begin(), messages.end(), [](const auto &a, const auto &b) {
        return FollowUpPositionText(a->Position) < FollowUpPositionText(b->Position);
    });
    int position = 0;
    for (const auto &message : messages) {
        message->Position = ++position;
        if (save)
            message->SaveToAccess();
    }
    return messages;
}

bool MoveFollowUp(FollowUpList &campaign, FollowUpMail &message, int direction, bool save)
{
    const int from = message.Position;
    // Any negative direction moves up, zero or positive moves down.
    const int to = from + (direction < 0 ? -1 : 1);
    // Only a message holding exactly the neighbouring position is swapped; with a gap, such as
    // positions 1 and 3, moving 3 up finds no 2 and fails, which is why renumbering closes gaps.
    for (const auto &other : messagesOf(campaign)) {
        if (other.get() != &message && other->Position == to) {
            other->Position = from;
            message.Position = to;
            if (save) {
                other->SaveToAccess();
                message.SaveToAccess();
            }
            return true;
        }
    }
    return false;
}

std::shared_ptr<FollowUpMail> NewFollowUpMessage(const FollowUpList &campaign, const QString &name)
{
    auto message = std::make_shared<FollowUpMail>();
    message->MsgName = name;
    message->MsgInterval = 3;
    // The To line is the campaign's follow-up address wrapped in "<[" and "]>".
    message->MsgToLine = QStringLiteral("<[") + campaign.FollowUpAddress + QStringLiteral("]>");
    message->Owner = campaign.Identifier;
    // The message is not added here; it takes the position after the current count, which is last
    // when positions run 1 to Count.
    message->Position = int(campaign.Count()) + 1;
    return message;
}

MailingCommandState MailingCommands(const QString &status, const QString &accountType, bool hasTracking)
{
    MailingCommandState state;
    state.continueCaption = QStringLiteral("Continue Delivery");
    const bool service = accountType == kServiceAccountType;
    if (!service && (status == kStatusInterrupted || status == kStatusCanceled)) {
        state.menuEnabled = true;
        state.menuCaption = QStringLiteral(" Continue Mailing...");
        state.continueVisible = true;
    } else if (!service && status != kStatusDelivered) {
        state.menuCaption = QStringLiteral("&Deliver Now...");
        state.continueVisible = true;
        state.continueCaption = QStringLiteral(" &Deliver Now...");
    } else if (!service) {
        state.menuCaption = QStringLiteral("&Cancel Delivery...");
        state.cancelVisible = true;
    } else {
        state.menuCaption = QStringLiteral("&Cancel Delivery...");
        state.menuEnabled = true;
        state.cancelVisible = true;
        state.cancelEnabled = true;
        state.reportEnabled = true;
    }
    // For the service account a stopped job disables the menu entry and the cancel button that the
    // branch above enabled.
    const bool stopped = service && (status == kStatusCanceled || status == kStatusJobCanceled || status == kStatusInterrupted);
    if (stopped) {
        state.menuEnabled = false;
        state.cancelEnabled = false;
    }
    // Statistics of a stopped job stay unavailable even where the body is tracked.
    state.clickViewVisible = hasTracking;
    state.clickViewEnabled = hasTracking && !stopped;
    return state;
}

bool HasCurrentTrackingMarker(const QString &body)
{
    return body.contains(QLatin1String("/tu/t.aspx?ID="));
}

bool HasTrackingMarker(const QString &body)
{
    return HasCurrentTrackingMarker(body) || body.contains(QLatin1String("/tu/t.asp?LMN="));
}

DeliveryCommand DeliveryCommandFor(const QString &menuCaption)
{
    // The '&' mnemonic is dropped and "Cancel" is tested first: "&Cancel Delivery..." cancels,
    // "&Deliver Now..." delivers, " Continue Mailing..." continues.
    const QString caption = QString(menuCaption).remove(QLatin1Char('&'));
    if (caption.contains(QLatin1String("Cancel")))
        return DeliveryCommand::CancelJob;
    return caption.contains(QLatin1String("Now")) ? DeliveryCommand::DeliverNow : DeliveryCommand::Continue;
}

ReportTarget DeliveryReportTarget(const KSTEmailAccount *account, const QString &logReference)
{
    // An empty target: no account, another account type, or a blank log reference.
    if (!account || account->AccountType != kServiceAccountType || logReference.trimmed().isEmpty())
        return {};
    return {DeliveryReportUrl(*account, logReference.trimmed()), QString()};
}

ReportTarget ClickViewTarget(const KSTEmailAccount *account, const QString &logReference, const QString &body)
{
    // A body with only the old marker, or with none, gets the message whatever the account.
    if (!HasCurrentTrackingMarker(body))
        return {QUrl(), kOldTrackingText};
    // The statistics sit beside the delivery report on the service's pages, behind the
    // same login: the password is typed there, not carried in the address.
    return DeliveryReportTarget(account, logReference);
}
