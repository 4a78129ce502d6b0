#pragma once

#include <QIODevice>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class KSTDataSource;

// One row of CSV: fields separated by commas, a field quoted (its quotes doubled) when it
// holds a comma, a quote, a line break or blanks at its edges; ended by CR LF.
QByteArray CsvLine(const QStringList &values);

// Told the rows written so far and the list's row count (0 when not known); false stops
// the export.
using ExportProgress = std::function<bool(qint64 rows, qint64 total)>;

// Writes the rows the list is open on, from the first, as CSV with a header line of the
// column names; one row is held at a time. The number of rows written, -1 when stopped.
qint64 WriteListCsv(KSTDataSource &list, QIODevice &out, const ExportProgress &progress = {});

// The file formats a list is exported to, named by the file's extension.
enum class ExportFormat { Csv, Dbase };
// .csv and .txt are CSV, .dbf is dBase, in any letter case; nothing for anything else.
std::optional<ExportFormat> ExportFormatOf(const QString &path);
// Why a file of another extension is refused, naming the formats there are.
QString UnknownExportFormatText(const QString &path);

// The column names a new dBase table gives these fields, in their order: each at most ten
// bytes of Windows-1252 (a character outside it becomes "_"), unique regardless of case.
// Names that fit are kept; a longer one is cut, and one that then collides ends in the
// first free number instead ("CompanyNa1", "CompanyNa2" ...).
QStringList DbaseColumnNames(const QStringList &fieldNames);

struct ListExportResult {
    bool ok = false;
    QString error;
    qint64 rows = 0;
    // Fields whose column in the file has another name: field, column.
    QList<QPair<QString, QString>> renamed;
    // Fields the format has no column for, with the reason.
    QStringList leftOut;
    // Values longer than their column in the file holds, cut to fit.
    qint64 cutValues = 0;
    // Texts ending in blanks, which a dBase field's padding swallows.
    qint64 trailingBlanksLost = 0;
    // Dates with a time of day, which a dBase date does not hold.
    qint64 timesLost = 0;
};

// Writes the rows the list is open on into a file of the format its extension names:
// - CSV (.csv, .txt): WriteListCsv in UTF-8, and the file's section of its folder's
//   schema.ini with the columns' names and types, so that the file opens again as a
//   text list with the same columns;
// - dBase (.dbf): a new table of fitting column types, names cut to the format's ten
//   bytes (see DbaseColumnNames), all rows in one transaction.
// The file is made beside its place and put there only once complete, replacing a file
// of the name: a failed or stopped export leaves what was there before.
ListExportResult ExportListToFile(KSTDataSource &list, const QString &path, const ExportProgress &progress = {});

// The lines that tell the user what an export could not keep as it was: renamed and
// left-out columns, cut texts, lost blanks and times of day.
QStringList ExportNotes(const ListExportResult &result);

// Opens a campaign's list as a mailing opens it (its password, sorted by the address
// column, the named query when one is given). False with the reason otherwise.
bool OpenCampaignList(const QString &campaignName, const QString &queryName, KSTDataSource &list, QString *error);

// "orbelle list CAMPAIGN [--query NAME]": loads the configuration, opens the campaign's
// list as a mailing opens it (its password, sorted by the address column, the named
// query when one is given) and writes it as CSV. 0 when written, else 1 with the reason.
int WriteCampaignListCsv(const QString &campaignName, const QString &queryName, QIODevice &out, QString *error);
