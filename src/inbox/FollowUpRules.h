#pragma once

#include "config/FollowUpList.h"
#include "lists/KSTDataSource.h"

#include <QDate>
#include <QString>

#include <memory>
#include <vector>

class FollowUpMail;

// The rules of the autoresponder that need no list and no service: the sequence of a
// campaign, the record fields it keeps, which records are due and when a record's next
// message falls due.

// A campaign's messages in sequence order: for position 1, 2, ... up to the number of
// messages, the first message holding that position. Positions outside that range and
// later holders of a taken position are left out, so the sequence can be shorter than
// the campaign's list of messages.
std::vector<std::shared_ptr<FollowUpMail>> RetrieveSortedFUList(const FollowUpList &campaign);

// An opt-in verifier campaign is named after its parent with this suffix.
inline const QString kVerifierSuffix = QStringLiteral(" Opt-in-Verifier by KTR");

// A copy of a verifier campaign carrying its parent's mail settings, without double
// opt-in, negative list or repetition; nothing when the parent is gone. The campaigns
// of the collection stay as they are.
std::shared_ptr<FollowUpList> PrepareVerifierCampaign(const FollowUpList &verifier, const CampaignCollection &campaigns);

// The record fields holding a recipient's progress and next mailing date: user fields
// named after the list in contact stores, the campaign's chosen columns elsewhere.
struct FollowUpFieldNames {
    QString progress;
    QString nextDate;
};
FollowUpFieldNames FollowUpFieldsOf(const FollowUpList &campaign);

// The date written into conditions: month/day/four-digit year without leading zeros.
QString ConditionDateText(const QDate &date);

// The records due for message `position` of a sequence, as a condition text applied on
// top of the message's query: a table list selects the records whose progress is
// position - 1 (or, for message 1, not set yet) and whose next date is today or earlier
// (or not set yet); a contact folder selects by progress only and the run checks dates.
QString DueConditionText(ListSourceKind kind, int position, const FollowUpFieldNames &fields, const QDate &today);

// The date moved on by a message's delay: 1-7 to the next Sunday ... Saturday (a date on
// that weekday stays), 8-38 to the next day of the month numbered delay - 7 (skipping
// months too short for it), any other value leaves the date as it is.
QDate DelayedMailingDate(const QDate &date, int weekdayDelay);

// A recipient's state after message `sentPosition` (1-based) of a sequence of
// `messages.size()` messages: the new progress and next mailing date.
struct FollowUpStep {
    int progress = 0;
    QDate nextDate;
};
FollowUpStep AdvanceFollowUp(const std::vector<std::shared_ptr<FollowUpMail>> &messages, int sentPosition,
                             const QDate &currentNextDate, const QDate &today, bool repeatSequence);
