#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// A delivery status notification (RFC 3464) for one recipient the service gave up on:
// sent to the job's sender, so that the sender's own mail reader, or the program's
// inbox check, learns of the bounce and whom it concerns (Final-Recipient).
struct FailedDelivery
{
    QString reportingHost;    // this service's host name
    QString sender;           // where the notification goes
    QString recipient;        // the address that failed
    QString code;             // the SMTP reply code, "550"
    QString text;             // the reply's text, "5.1.1 No such user"
    int attempts = 1;
    QDateTime arrived, lastAttempt;
    QByteArray originalHeaders;   // the header lines of the message that failed; may be empty
    QString fromDomain;           // the notice's From domain; empty: the reporting host
};

// The status code of the reply ("5.1.1"), taken from its text when it begins with one,
// else the reply code's class with no detail ("5.0.0").
QString EnhancedStatus(const QString &code, const QString &text);

// The notification as a complete message, CRLF line ends, 7-bit.
QByteArray BuildDeliveryStatusNotification(const FailedDelivery &failure, const QString &messageId);
