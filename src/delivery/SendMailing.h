#pragma once

#include <QString>
#include <QTextStream>

// What "orbelle send" answers when it sent nothing because the mailing was submitted
// already (and --again was not given), or because another process is sending it.
inline constexpr int kSendNotRepeated = 3;

// "orbelle send CAMPAIGN MAILING [--again]": delivers a stored mailing without a window.
// Prompts must be unattended; status texts and a progress line go to err. 0 only when
// the service accepted the job; kSendNotRepeated, with the reason on err, when nothing
// was sent for the reasons above; else 1 with the reason on err.
//
// One process at a time sends a mailing. A run that ended before the service's answer
// was known left its job recorded; the next run sends that job again under its name,
// which the service answers with the job it holds, so a mailing never goes out twice
// unless again asks for it.
int SendStoredMailing(const QString &campaignName, const QString &mailingName, QTextStream &err, bool again = false);
