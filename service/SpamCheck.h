#pragma once

#include <QString>

// Rates a message the way spam filters would: SpamAssassin's own report when its client or
// program is installed; otherwise a report that says no checker is installed.
struct SpamReport
{
    bool ok = false;
    QString text;
};

// command, when not empty, is the checker to run instead of looking for SpamAssassin: a
// program and its arguments that read the message on standard input and print a report.
// This may take many seconds, so it runs off the listener.
SpamReport CheckSpamTriggers(const QString &message, const QString &command = QString());
