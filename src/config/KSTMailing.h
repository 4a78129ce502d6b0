#pragma once

#include "config/MessageDefinition.h"

#include <QDateTime>

// The delivery choices of the send dialog, as stored in DeliveryParameters and Status.
inline const QString kImmediateDelivery = QStringLiteral("Scheduled for immmediate delivery");
inline const QString kScheduledDelivery = QStringLiteral("Scheduled for delivery");
QString SpreadDeliveryText(int days);

// Status texts the delivery parts set.
inline const QString kStatusReadyToSubmit = QStringLiteral("Ready to submit");
inline const QString kStatusSubmitted = QStringLiteral("Submitted to Skyvern Server");
inline const QString kStatusDelivered = QStringLiteral("Delivered");
inline const QString kStatusInterrupted = QStringLiteral("Interrupted");
inline const QString kStatusCanceled = QStringLiteral("Canceled");
inline const QString kStatusJobCanceled = QStringLiteral("Job Canceled");

// A one-off message to the whole address list or a part of it; the follow-up engine
// also fills a transient one for each message run.
class KSTMailing : public MessageDefinition
{
public:
    QString MsgName;                 // follow-up message a transient mailing was made from
    QString MailingName;             // "Mailing" + time stamp when empty at saving
    QDateTime CreatedOn;
    bool HasBeenDelivered = false;
    QString deliveryDate;
    QString deliveryTime;
    QString Status;
    bool NegativeSelectionMode = false;
    QString SelectedAddresses;       // records picked by hand; empty = list or query
    QString RSSURL, RSSTitle, RSSDescription;  // read, never written
    bool AllowDuplicates = false;
    QString TMKLogfile;              // delivery-service log of the mailing
    QString DeliveryParameters;      // the delivery choice (not stored)

    // Sets the delivery choice as the send dialog does: dates, status, not delivered.
    void ChooseImmediateDelivery(const QDateTime &now);
    void ChooseScheduledDelivery(const QDateTime &when);
    void ChooseSpreadDelivery(const QDateTime &start, int days);

    bool SaveToAccess();
    bool Delete();

private:
    void setDeliveryChoice(const QString &date, const QString &time, const QString &parameters);
};
