#pragma once

#include <QString>
#include <QTextStream>

// "orbelle preview CAMPAIGN MAILING [--row N] [--merged]": the complete message text the
// program would submit for the mailing, with row N (from 1) of its recipients as the
// job's first recipient; with merged, the texts merged for row N as the editor's
// preview shows them. A follow-up message of the campaign may be named in place of a
// mailing. 0 when printed, else 1 with the reason on err.
int PreviewMailing(const QString &campaignName, const QString &mailingName, int row, bool merged, QTextStream &out,
                   QTextStream &err);
