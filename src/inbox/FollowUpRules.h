#pragma once

#include "config/FollowUpList.h"
#include "lists/KSTDataSource.h"

#include <QDate>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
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

// One record's new state in a message run, staged until the service took the run's job.
struct StagedAdvance {
    qint32 position = 0;     // in the run's selection, 1-based
    QVariant readProgress;   // the progress as stored when it was read (null kept)
    int progress = 0;
    QDate nextDate;
    QString address;         // as read, to know the record again in the same selection
};

// A message run whose job went to the service, as its journal keeps it: enough to open
// the same selection again and advance its records once the job is known to be there.
struct StagedRun {
    int campaign = 0;        // the campaign's Identifier
    int message = 0;         // the message's ID
    int position = 0;        // the message's place in the sequence
    QDate today;             // the day the selection was made on
    std::vector<StagedAdvance> records;
};
QByteArray EncodeStagedRun(const StagedRun &run);
// None for a text that is not a whole staged run.
std::optional<StagedRun> DecodeStagedRun(const QByteArray &data);
