#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

// One incoming message as the inbox check hands it to the classification and the form
// handler. A plain value: the lists are implicitly shared, so copies are cheap and an
// assigned list is the caller's list until either side changes it.
struct NelMessage {
    QString OrigAccount;       // ID of the e-mail account it was fetched from
    QString MsgText;
    QString MsgSubject;
    QString MsgOrigName;       // sender's display name
    QString MsgOrigAddress;    // sender's address
    QDateTime MsgDate;
    QStringList Attachments;
    QVariant MsgType;          // a value or an object (QObject pointer, shared pointer)
    QStringList Recipients;
    QString MsgTo;             // the To text
    qint16 MessageProcessType = 0;
    QString RelevantFor;       // the campaigns or purpose the message concerns
    QString MsgID;             // its identifier in its store
    QString OrigFolder;        // folder of the mail store it came from
    // The machine-readable part of a delivery status notification (multipart/report);
    // empty for every other message.
    QString DeliveryReport;
};
