#pragma once

#include "config/MessageDefinition.h"

// One step of a campaign's autoresponder sequence.
class FollowUpMail : public MessageDefinition
{
public:
    QString MsgName;         // shown in the follow-up manager; the subject when empty at saving
    QString MsgFrom;
    QString TMKLogfileID;    // delivery-service log of the last run
    int Position = 0;        // place in the sequence, from 1

    // Writes the row (a new row's ID becomes ID); false after a reported error.
    bool SaveToAccess();
    // Deletes the row; nothing when never saved.
    bool Delete();
};
