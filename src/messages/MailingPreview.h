#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <memory>

class FollowUpList;
class FollowUpMail;
class KSTRecord;

// What the recipient of one row receives, merged as delivery merges it.
struct MergedMessage {
    QString address;        // the row's address as delivery sends to it
    QString rawAddress;     // the address column's text, trimmed
    QString addressColumn;  // the address column as the list spells it
    QString from, replyTo, to, cc;  // address lines; an empty one is left out
    QString subject;
    QStringList attachments, pictures;  // file names
    QString plainText;
    QString html;           // empty when the message has no HTML
};

// Merges the message for the record (a row of the campaign's list or query); empty
// fields take the campaign's default values first.
MergedMessage MergeMessageForRecord(const std::shared_ptr<FollowUpList> &campaign,
                                    const std::shared_ptr<FollowUpMail> &messageTemplate, int accountId,
                                    const std::shared_ptr<KSTRecord> &record);

// "orbelle preview CAMPAIGN MAILING [--row N] [--merged]": the complete message text the
// program would submit for the mailing, with row N (from 1) of its recipients as the
// job's first recipient; with merged, the texts merged for row N as the editor's
// preview shows them. A follow-up message of the campaign may be named in place of a
// mailing. 0 when printed, else 1 with the reason on err.
int PreviewMailing(const QString &campaignName, const QString &mailingName, int row, bool merged, QTextStream &out,
                   QTextStream &err);
