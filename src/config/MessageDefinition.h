#pragma once

#include <QString>

// What follow-up messages and mailings have in common: the message itself and where
// it is stored. The follow-up engine copies this part of a follow-up message into the
// transient mailing of a run.
struct MessageDefinition {
    QString MsgSubject;
    QString MsgBody;         // HTML
    QString MsgPlainText;
    QString MsgAttachments;
    QString MsgStationary;
    QString MsgToLine;
    QString Query;           // name of a campaign query; empty or "(none)" for none
    int MsgInterval = 0;     // days after the previous message
    int WeekdayDelay = 0;
    int Importance = 0;      // 1 = high
    QString Logfile;         // local delivery log of the last run

    int ID = 0;              // row identity; 0 until first saved
    int Owner = 0;           // Identifier of the owning campaign
    int EmailAccount = 0;    // ID of the account it is sent with
    int Identifier = 0;      // owning campaign's Identifier, set on loading (not stored)

    // Whether the account it is sent with is a delivery-service login.
    bool UsesSkyvern() const;
};
