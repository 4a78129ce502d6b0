#pragma once

#include "lists/ListCleanup.h"
#include "lists/ListImport.h"

#include <QElapsedTimer>
#include <QTextStream>

#include <cstdio>

// The console commands that work on a campaign's address list: import, export and
// clean-up. Each reports on the given streams and answers its exit status: 0 when it
// did its work, 1 when it failed (the list is then as it was, or the output says how
// many rows were changed).

// A progress line for long work, rewritten in place on a terminal: what is done, rows
// per second and the time left. Quiet for the first second, so that short runs print
// nothing but their result.
class ProgressLine
{
public:
    explicit ProgressLine(std::FILE *stream);
    // done of total units (rows, or bytes when only they are known; 0 of 0 when the
    // total is unknown), rows so far.
    void Show(const QString &what, qint64 done, qint64 total, qint64 rows);
    // Ends the line, when one was shown.
    void Finish();

    // "12,345 rows/s, about 8 s left" for the figures given.
    static QString Rate(qint64 rows, double seconds, qint64 done, qint64 total);

private:
    std::FILE *m_stream;
    QElapsedTimer m_clock;
    qint64 m_lastShown = -1;
    bool m_shown = false;
};

// A CSV or text file, or an Access file (told by its first bytes): its table sourceTable,
// or its first table when that is empty, goes in through KSTDataImport with the columns
// matched and mapped as for a text file.
int ImportFileIntoCampaign(const QString &campaignName, const QString &filePath, CsvImportOptions options,
                           QTextStream &out, QTextStream &err, std::FILE *progressStream = stderr,
                           const QString &sourceTable = QString());
int ExportCampaignList(const QString &campaignName, const QString &filePath, const QString &queryName,
                       QTextStream &out, QTextStream &err, std::FILE *progressStream = stderr);
int CleanUpCampaignList(const QString &campaignName, const CleanupOptions &options, QTextStream &out,
                        QTextStream &err, std::FILE *progressStream = stderr);
