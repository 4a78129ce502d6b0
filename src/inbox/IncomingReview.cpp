/*
 * Builds the summary shown before a batch is processed. Each message's concerned-campaign text is
 * split into name and marker pairs. For every campaign except opt-in verifier ones, matching
 * subscription and removal entries become "FROM: … SUBJ: …" lines, and campaigns with neither are
 * left out. Undeliverable messages are then listed once each, under the first failed recipient
 * FailedRecipientsOf gives, with the program's own account addresses handed to that lookup.
 */
#include "inbox/IncomingReview.h"

#include "config/EmailAccounts.h"
#include "core/AddressParts.h"
#include "inbox/BounceReport.h"
#include "inbox/MessageClassifier.h"

namespace {

QString line(const QString &address, const QString &subject)
{
    return QStringLiteral("FROM: ") + address + QStringLiteral(" SUBJ: ") + subject;
}

QStringList ownAddresses()
{
    // Both the sending and the reply address of each account, trimmed and lowercased; empty
    // results are removed below.
    QStringList own;
    for (const auto &account : AllEmailAccounts()) {
        if (account)
            own << GetAddressPart(account->EmailAddress).trimmed().toLower() << GetAddressPart(account->ReplyAddress).trimmed().toLower();
    }
    own.removeAll(QString());
    return own;
}

} // namespace

QList<QPair<QString, QString>> RelevantEntries(const QString &relevantFor)
{
    QList<QPair<QString, QString>> entries;
    qsizetype from = 0;
    // Each pass finds the earliest of the three markers from the current position, and the text
    // before it is the name. E.g. "Garden News|2|News|3|" gives ("Garden News", "|2|") and then
    // ("News", "|3|"). Text after the last marker is dropped.
    while (from < relevantFor.size()) {
        qsizetype best = -1;
        QString marker;
        for (const QString &candidate : {kSubscriptionMarker, kRemovalMarker, kBounceMarker}) {
            const qsizetype at = relevantFor.indexOf(candidate, from);
            if (at >= 0 && (best < 0 || at < best)) {
                best = at;
                marker = candidate;
            }
        }
        if (best < 0)
            break;
        entries.append({relevantFor.mid(from, best - from), marker});
        from = best + marker.size();
    }
    return entries;
}

IncomingReview BuildIncomingReview(const QList<NelMessage> &batch, const CampaignCollection &campaigns)
{
    IncomingReview review;
    const QStringList own = ownAddresses();
    for (const auto &campaign : campaigns) {
        if (!campaign || campaign->Package == kPackageOptInVerifier)
            continue;
        IncomingReview::Campaign entry;
        entry.name = campaign->ListName;
        // Under double opt-in the heading says that each requester will get a confirmation
        // request.
        entry.subscriptionHeading = campaign->UseDoubleOptIn ? QStringLiteral("Subscription Requests - Will Send Confirmation Request")
                                                             : QStringLiteral("Subscription Requests");
        for (const NelMessage &message : batch) {
            for (const auto &[name, marker] : RelevantEntries(message.RelevantFor)) {
                if (name != campaign->ListName)
                    continue;
                const QString sender = CleanSenderAddress(message.MsgOrigAddress, message.MsgOrigName);
                // Bounce markers add nothing here; bounces are taken from each message's process
                // type in the loop below.
                if (marker == kSubscriptionMarker)
                    entry.subscriptions << line(sender, message.MsgSubject);
                else if (marker == kRemovalMarker)
                    entry.removals << line(sender, message.MsgSubject);
            }
        }
        if (!entry.subscriptions.isEmpty() || !entry.removals.isEmpty())
            review.campaigns << entry;
    }
    // Bounces are not tied to a campaign, so each undeliverable message of the batch is listed
    // once.
    for (const NelMessage &message : batch) {
        if (message.MessageProcessType != kUndeliverable)
            continue;
        // The failed recipient the evidence names; the sender when there is none.
        const QList<FailedRecipient> failed = FailedRecipientsOf(message, own);
        const QString shown = failed.isEmpty() ? CleanSenderAddress(message.MsgOrigAddress, message.MsgOrigName) : failed.first().address;
        review.bounces << line(shown, message.MsgSubject);
    }
    return review;
}
