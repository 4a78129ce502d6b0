#pragma once

#include "config/FollowUpList.h"
#include "core/NelMessage.h"
#include "inbox/InboxHandler.h"

#include <QString>
#include <QStringList>

// Markers of the concerned-campaign text: a campaign's name followed by one of them.
inline const QString kSubscriptionMarker = QStringLiteral("|2|");
inline const QString kRemovalMarker = QStringLiteral("|3|");
inline const QString kBounceMarker = QStringLiteral("|6|");

// Process types of a message.
inline constexpr qint16 kNotRelevant = 0;
inline constexpr qint16 kRequest = 1;
inline constexpr qint16 kUndeliverable = 6;

// The subject words that mark undeliverable mail when the user has set none.
inline const QString kDefaultBadmailWords = QStringLiteral(
    "nondeliverable mail;returned mail;mail failed, returning to sender;undeliverable;fatal error;failure notice;delivery has failed");

// A campaign rule against a value: empty or "*" matches everything, "[blank]" an empty
// value; otherwise some "|"-separated keyword must occur in the value, ignoring case.
// A keyword matches only as whole words ("subscribe" is not found in "unsubscribe",
// "remove news" not in "remove newsletter"); a To rule is part of an address and so
// matches anywhere in the To text.
bool MatchesRule(const QString &value, const QString &rule);
bool MatchesToRule(const QString &toText, const QString &rule);

// What the bad-mail dialog offers while the user has stored no words: the default above and
// five more, which take effect once the dialog is confirmed.
inline const QString kBadmailDialogWords = kDefaultBadmailWords
    + QStringLiteral(";delivery problems;mail delivery failed;non-delivery;unable to deliver mail;delivery failure");
// The words the bad-mail dialog edits, and storing them (each followed by ";"; empty
// entries dropped).
QStringList BadmailWordsForEditing();
void StoreBadmailWords(const QStringList &words);

// Whether some ";"-separated bad-mail word occurs in the subject, ignoring case.
bool IsBadMailSubject(const QString &subject, const QString &badmailWords);
// The "Badmail" setting, or the default words.
QString BadmailWords();

// An address that can stand in a list row and a suppression file: a local part and a
// dotted domain, and none of the characters that separate stored entries, quote them,
// or end a line (an apostrophe is an ordinary character of a local part). Anything else
// from mail is passed over.
bool IsPlausibleAddress(const QString &address);
// An address the inbox may add to a list as a subscriber: plausible as above and valid by
// the lists' own rule (IsEmailAddressValid), so that no one is subscribed whom the list
// viewer shows as invalid or the delivery would not mail. Bounces and removal requests
// need only be plausible: an address is kept from mail whatever it looks like.
bool IsSubscribableAddress(const QString &address);
// The sender's address; taken from the name when only "Name <addr>" is known, the part in
// angle brackets of a "Name <addr>" text, with a leading "SMTP:" (as Exchange writes it)
// removed. Nothing else is cut away.
QString CleanSenderAddress(const QString &address, const QString &name);

// The campaign's rules as incoming mail meets them.
bool IsSubscriptionFor(const FollowUpList &campaign, const QString &subject, const QString &text, const QString &toText);
bool IsRemovalFor(const FollowUpList &campaign, const QString &subject, const QString &text, const QString &toText);
// A reply to the campaign's confirmation request: its subject names the campaign's
// confirmation, whatever reply prefix stands in front.
bool IsConfirmationFor(const FollowUpList &campaign, const QString &subject);
// The subject of a campaign's confirmation request, without its reference.
QString ConfirmationSubject(const QString &listName);

// Decides what an incoming message means for a set of campaigns.
class MessageClassifier
{
public:
    MessageClassifier(const CampaignCollection &campaigns, QString badmailWords);

    // The mode keeps bounces (0, 2), subscriptions (0, 3) and removals (0, 4). A message is
    // undeliverable mail when it carries a delivery report or a bad-mail subject; it then
    // concerns every campaign.
    MessageRelevance Classify(const NelMessage &message, int mode) const;
    // Whether the message is a bounce by its report or its subject.
    bool IsBounce(const NelMessage &message) const;

private:
    const CampaignCollection &m_campaigns;
    QString m_badmailWords;
};
