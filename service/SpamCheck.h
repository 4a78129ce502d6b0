#pragma once

#include <QString>

// Rates a message the way spam filters would. SpamAssassin's own report when its
// client or program is installed; otherwise a short report from a few built-in rules.
struct SpamReport
{
    bool ok = false;
    QString text;
};

SpamReport CheckSpamTriggers(const QString &message);
// The built-in rules alone, also the fallback when SpamAssassin fails.
SpamReport BuiltInSpamReport(const QString &message);
