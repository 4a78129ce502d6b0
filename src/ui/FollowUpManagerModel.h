#pragma once

#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

class FollowUpList;
class FollowUpMail;
class KSTEmailAccount;

// The "#" column: three digits with leading zeros, positions from 100 on as they are.
QString FollowUpPositionText(int position);
// The "Delay" column for a WeekdayDelay value.
QString WeekdayDelayLabel(int weekdayDelay);

// The campaign's follow-up messages in the order the page shows them (by their "#"
// text), renumbered 1, 2, 3 ... and, with save, stored so: every showing of the page
// closes the gaps a deletion left.
std::vector<std::shared_ptr<FollowUpMail>> RenumberFollowUps(FollowUpList &campaign, bool save);

// Swaps a message with its neighbour above (-1) or below (+1); false at either end, and
// then nothing changes.
bool MoveFollowUp(FollowUpList &campaign, FollowUpMail &message, int direction, bool save);

// A new message of the campaign before the editor fills it in.
std::shared_ptr<FollowUpMail> NewFollowUpMessage(const FollowUpList &campaign, const QString &name);

// What the Sent Items commands look like for a selected mailing.
struct MailingCommandState {
    QString menuCaption;          // the "Cancel Delivery" menu entry
    bool menuEnabled = false;
    bool cancelVisible = false;   // the toolbar's cancel button
    bool cancelEnabled = false;
    bool continueVisible = false; // the toolbar's continue button, in the cancel button's place
    QString continueCaption;
    bool reportEnabled = false;
    bool clickViewVisible = false;
    bool clickViewEnabled = false;
    bool deleteEnabled = true;

    bool operator==(const MailingCommandState &) const = default;
};
inline const QString kServiceAccountType = QStringLiteral("Skyvern");
MailingCommandState MailingCommands(const QString &status, const QString &accountType, bool hasTracking);

// Whether a body uses click and view tracking, the current kind or the old one.
bool HasTrackingMarker(const QString &body);
bool HasCurrentTrackingMarker(const QString &body);

// What a report command opens for a mailing or follow-up message: the service's page
// for its log reference (never with the account's password in the address), or a
// message instead; neither when there is nothing to show (another kind of account, no
// log reference yet).
struct ReportTarget {
    QUrl url;
    QString message;
};
inline const QString kOldTrackingText = QStringLiteral("This mailing uses an old tracking mechanism that is not supported any longer");
ReportTarget DeliveryReportTarget(const KSTEmailAccount *account, const QString &logReference);
ReportTarget ClickViewTarget(const KSTEmailAccount *account, const QString &logReference, const QString &body);

// What "Cancel Delivery" does for a menu caption: deliver anew, continue, or cancel the job.
enum class DeliveryCommand { DeliverNow, Continue, CancelJob };
DeliveryCommand DeliveryCommandFor(const QString &menuCaption);
