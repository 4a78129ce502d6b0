#pragma once

#include <QIODevice>
#include <QString>

class KSTDataSource;

// One row of CSV: fields separated by commas, a field quoted (its quotes doubled) when it
// holds a comma, a quote, a line break or blanks at its edges; ended by CR LF.
QByteArray CsvLine(const QStringList &values);

// Writes the rows the list is open on, from the first, as CSV with a header line of the
// column names; one row is held at a time. The number of rows written.
qint64 WriteListCsv(KSTDataSource &list, QIODevice &out);

// "orbelle list CAMPAIGN [--query NAME]": loads the configuration, opens the campaign's
// list as a mailing opens it (its password, sorted by the address column, the named
// query when one is given) and writes it as CSV. 0 when written, else 1 with the reason.
int WriteCampaignListCsv(const QString &campaignName, const QString &queryName, QIODevice &out, QString *error);
