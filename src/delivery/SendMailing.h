#pragma once

#include <QString>
#include <QTextStream>

// "orbelle send CAMPAIGN MAILING": delivers a stored mailing without a window. Prompts
// must be unattended; status texts and a progress line go to err. 0 only when the
// service accepted the job; else 1 with the reason on err.
int SendStoredMailing(const QString &campaignName, const QString &mailingName, QTextStream &err);
