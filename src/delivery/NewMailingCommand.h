#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

// "orbelle mailing new CAMPAIGN NAME ...": what the command line gives.
struct NewMailingOptions
{
    QString campaign;
    QString name;
    QString subject;
    bool subjectGiven = false;
    QString htmlFile;
    QString textFile;
    QStringList attachments;
    QString query;
    QString at;          // "yyyy-MM-dd HH:mm", local time
    QString spreadDays;
    QString start;       // "yyyy-MM-dd HH:mm", local time, with spreadDays
    bool trackOpens = false;
    bool trackClicks = false;
};

// Creates and stores the mailing as the send dialog's "Send" does, with the campaign's
// default delivery-service account as sender, for "orbelle send" to deliver later. 0 and
// a line on out when stored; 2 with the reason on err for a command line that does not
// say a whole mailing; 1 with the reason on err when it could not be stored.
int CreateMailingFromCommandLine(const NewMailingOptions &options, QTextStream &out, QTextStream &err);
