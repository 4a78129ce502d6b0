/*
 * Carries out the console's list commands: importing into a campaign's list from a text file or an
 * Access table, exporting it to CSV or dBase, and cleaning it up. Each command looks up the
 * campaign in the stored configuration, hands the work to the import, export or clean-up code,
 * writes failures to err and results to out, and returns 0 or 1. A ProgressLine is made just
 * before the long work, fed by that work's progress callback, and finished before any result line
 * is printed so that the result starts on a line of its own.
 */
#include "lists/ListCommands.h"

#include "config/CampaignStore.h"
#include "lists/KSTAccess.h"
#include "lists/KSTDataImport.h"
#include "lists/KSTDataSource.h"
#include "lists/ListExport.h"
#include "tabledb/JetFile.h"
#include "tabledb/TableDatabase.h"
#include "tabledb/TableFormats.h"

#include <QFile>
#include <QLocale>

#include <algorithm>

namespace {

// Loads the whole configuration into the caller's collection and finds the campaign by its list
// name. Returns null, after writing why to err, when no campaign has that name or the campaign has
// no list file.
std::shared_ptr<FollowUpList> loadCampaign(CampaignCollection &campaigns, const QString &name, QTextStream &err)
{
    CampaignConfiguration configuration(campaigns);
    LoadConfiguration(configuration);
    auto campaign = FindByName(campaigns, name, [](const FollowUpList &c) { return c.ListName; });
    if (!campaign)
        err << QStringLiteral("orbelle: There is no campaign named \"%1\".\n").arg(name);
    else if (campaign->DatabaseFile.isEmpty())
        err << QStringLiteral("orbelle: Campaign \"%1\" has no address list.\n").arg(campaign->ListName);
    else
        return campaign;
    // Flushed so the message is out before the caller returns its failure status.
    err.flush();
    return nullptr;
}

QString number(qint64 value)
{
    return QString::number(value);
}

// Case-blind lookup that answers the spelling found in names, so the table is then opened under
// its stored name; empty when nothing matches.
QString nameIn(const QStringList &names, const QString &name)
{
    for (const QString &candidate : names) {
        if (candidate.compare(name, Qt::CaseInsensitive) == 0)
            return candidate;
    }
    return {};
}

// A table of an Access file into the campaign's list. The columns find their fields as a
// text file's do; a mapping sends a column to the field it names, which then takes no
// other column.
int importAccessTable(const FollowUpList &campaign, const QString &filePath, const QString &sourceTable,
                      const CsvImportOptions &options, QTextStream &out, QTextStream &err, std::FILE *progressStream)
{
    // The file's table is read once here, so that a cut file fails before the list is touched.
    QStringList columns;
    QString table;
    {
        TableDatabase file;
        DbResult<QStringList> tables;
        if (DbStatus status = file.Open(filePath, {}))
            tables.error = status;
        else
            tables = file.TableNames();
        if (tables.error) {
            err << QStringLiteral("orbelle: %1\n").arg(tables.error->description);
            return 1;
        }
        // With no --table the first table the file lists is taken; for a file with no tables both
        // ways give an empty name and the next check reports it.
        table = sourceTable.isEmpty() ? tables.value.value(0) : nameIn(tables.value, sourceTable);
        if (table.isEmpty()) {
            // When the named table is missing, the message lists the file's tables so the user can
            // choose one.
            err << (tables.value.isEmpty() ? QStringLiteral("orbelle: %1 holds no tables.\n").arg(filePath)
                                           : QStringLiteral("orbelle: %1 has no table \"%2\"; its tables are: %3.\n")
                                                 .arg(filePath, sourceTable, tables.value.join(QStringLiteral(", "))));
            return 1;
        }
        const DbResult<TableDef> def = file.GetTableDef(table);
        if (def.error) {
            err << QStringLiteral("orbelle: %1\n").arg(def.error->description);
            return 1;
        }
        // The column names come from the table definition and stand in for the header row a text
        // file would supply.
        columns = def.value.fieldNames();
    }

    // The list's fields, for the columns to be matched and mapped as a text file's are.
    QList<FieldDef> fields;
    {
        TableDatabase list;
        OpenOptions open;
        // The list is opened with the same connect string ImportFileIntoCampaign builds: the type
        // as KSTAccess corrects it, plus the password when the campaign has one.
        open.connect = KSTAccess::CorrectDBType(campaign.DatabaseType, campaign.DatabaseFile);
        if (!campaign.DatabasePassword.isEmpty())
            open.connect += QStringLiteral("; pwd=") + campaign.DatabasePassword;
        DbResult<TableDef> def;
        if (DbStatus status = list.Open(campaign.DatabaseFile, open))
            def.error = status;
        else
            def = list.GetTableDef(campaign.DatabaseTable);
        if (def.error) {
            err << QStringLiteral("orbelle: The address list of campaign \"%1\" could not be opened: %2\n")
                       .arg(campaign.ListName, def.error->description);
            return 1;
        }
        fields = def.value.fields;
    }
    // header is forced on because the columns are already named, and the address field is always
    // the campaign's, whatever the caller passed.
    CsvImportOptions matching = options;
    matching.header = true;
    matching.addressField = campaign.FollowUpAddress;
    ImportReport plan;
    // Planning only fills plan with the column-to-field pairs and the ignored columns; nothing is
    // imported yet.
    const ImportColumnPlan columnPlan = PlanImportColumns(columns, columns.size(), fields, matching, plan);
    if (!columnPlan.error.isEmpty()) {
        err << QStringLiteral("orbelle: %1\n").arg(columnPlan.error);
        return 1;
    }
    FieldMapping mapping;
    // The mapping holds the field first and the column second, the reverse of plan.columns.
    for (const auto &[column, field] : std::as_const(plan.columns))
        mapping << qMakePair(field, column);

    KSTDataSource source, target;
    source.Location = filePath;
    source.Table = table;
    source.DatabaseType = kNativeFormatName;   // whatever the file's name: its bytes make it an Access file
    target.Location = campaign.DatabaseFile;
    target.Table = campaign.DatabaseTable;
    target.DatabaseType = campaign.DatabaseType;

    DataImportOptions importOptions;
    importOptions.mapping = mapping;
    importOptions.addressField = campaign.FollowUpAddress;
    importOptions.targetPassword = campaign.DatabasePassword;
    importOptions.replaceApostrophes = options.replaceApostrophes;
    ProgressLine line(progressStream);
    // The callback always answers true, so a console import runs to the end; the row number stands
    // for both the units done and the rows read.
    const DataImportResult result = KSTDataImport().ImportRecords(source, target, importOptions, [&line](qint64 row, qint64 count) {
        line.Show(QStringLiteral("Importing"), row, count, row);
        return true;
    });
    line.Finish();
    if (!result.ok) {
        err << QStringLiteral("orbelle: %1\n").arg(result.error);
        return 1;
    }
    // Column lines are printed only after a successful import, and come from the plan rather than
    // from the import result.
    for (const auto &[column, field] : std::as_const(plan.columns))
        out << QStringLiteral("Column \"%1\" goes into field \"%2\".\n").arg(column, field);
    for (const QString &column : std::as_const(plan.ignoredColumns))
        out << QStringLiteral("Column \"%1\" is not imported: the list has no field of that name.\n").arg(column);
    for (const RefusedRow &row : result.refusedRows)
        out << QStringLiteral("Row %1 refused: %2.\n").arg(number(row.line), row.reason);
    // Only some refused rows are listed and the rest are counted: 120 refused with 100 listed
    // prints "... and 20 more refused rows."
    if (result.refused > result.refusedRows.size())
        out << QStringLiteral("... and %1 more refused rows.\n").arg(number(result.refused - result.refusedRows.size()));
    for (const RefusedRow &value : result.leftOutValues)
        out << QStringLiteral("Row %1: a value is left out: %2.\n").arg(number(value.line), value.reason);
    if (result.valuesLeftOut > result.leftOutValues.size())
        out << QStringLiteral("... and %1 more values left out.\n").arg(number(result.valuesLeftOut - result.leftOutValues.size()));
    out << QStringLiteral("Read %1 rows: %2 added, %3 refused.\n").arg(number(result.read), number(result.added), number(result.refused));
    return 0;
}

} // namespace

ProgressLine::ProgressLine(std::FILE *stream) : m_stream(stream)
{
    // The clock starts when the line is made, so the quiet first second counts from there.
    m_clock.start();
}

QString ProgressLine::Rate(qint64 rows, double seconds, qint64 done, qint64 total)
{
    const QLocale english(QLocale::English);
    // Rows per elapsed second, formatted in English so the grouping mark is a comma: 12345 rows in
    // 1 s reads "12,345 rows/s".
    QString text = english.toString(seconds > 0 ? qint64(rows / seconds) : 0) + QStringLiteral(" rows/s");
    if (done > 0 && total > done && seconds > 0) {
        // Time left assumes the pace so far holds: 50 s for 1,000 of 4,000 units gives 50 × 3,000
        // / 1,000 = 150 s, shown as "about 2 min 30 s left". No estimate is given before any
        // progress, once done reaches total, or when no time has passed.
        const qint64 left = qint64(seconds * double(total - done) / double(done) + 0.5);
        text += left >= 60 ? QStringLiteral(", about %1 min %2 s left").arg(left / 60).arg(left % 60)
                           : QStringLiteral(", about %1 s left").arg(left);
    }
    return text;
}

void ProgressLine::Show(const QString &what, qint64 done, qint64 total, qint64 rows)
{
    const qint64 elapsed = m_clock.elapsed();
    // Nothing is written without a stream, during the first 1000 ms, or within 250 ms of the last
    // line, so frequent callbacks cost little more than a clock read.
    if (!m_stream || elapsed < 1000 || (m_lastShown >= 0 && elapsed - m_lastShown < 250))
        return;
    m_lastShown = elapsed;
    m_shown = true;
    QString line = what + QStringLiteral(": ") + QLocale(QLocale::English).toString(rows) + QStringLiteral(" rows, ");
    if (total > 0)
        line += QStringLiteral("%1%, ").arg(int(100 * done / total));
    line += Rate(rows, elapsed / 1000.0, done, total);
    // \r returns to the start of the line, and padding to 78 columns blanks whatever a longer
    // earlier line left.
    std::fprintf(m_stream, "\r%-78s", qPrintable(line));
    std::fflush(m_stream);
}

void ProgressLine::Finish()
{
    if (m_shown && m_stream) {
        // The newline ends the progress line so that the result text starts on a fresh line; when
        // no line was shown, nothing is printed.
        std::fputc('\n', m_stream);
        std::fflush(m_stream);
    }
    m_shown = false;
}

int ImportFileIntoCampaign(const QString &campaignName, const QString &filePath, CsvImportOptions options,
                           QTextStream &out, QTextStream &err, std::FILE *progressStream, const QString &sourceTable)
{
    CampaignCollection campaigns;
    const auto campaign = loadCampaign(campaigns, campaignName, err);
    if (!campaign)
        return 1;
    // The file's content, not its name, decides whether it is read as an Access file.
    if (JetFile::LooksLikeJet(filePath))
        return importAccessTable(*campaign, filePath, sourceTable, options, out, err, progressStream);
    // A text file has a single table, so naming one is refused rather than ignored.
    if (!sourceTable.isEmpty()) {
        err << QStringLiteral("orbelle: --table is for Access files; %1 is read as a text file.\n").arg(filePath);
        return 1;
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        err << QStringLiteral("orbelle: Cannot read %1: %2\n").arg(filePath, file.errorString());
        return 1;
    }
    TableDatabase db;
    OpenOptions open;
    open.connect = KSTAccess::CorrectDBType(campaign->DatabaseType, campaign->DatabaseFile);
    if (!campaign->DatabasePassword.isEmpty())
        open.connect += QStringLiteral("; pwd=") + campaign->DatabasePassword;
    if (DbStatus status = db.Open(campaign->DatabaseFile, open)) {
        err << QStringLiteral("orbelle: The address list of campaign \"%1\" could not be opened: %2\n")
                   .arg(campaign->ListName, status->description);
        return 1;
    }
    // The campaign's address field replaces whatever the caller set, as for Access imports.
    options.addressField = campaign->FollowUpAddress;

    ProgressLine line(progressStream);
    const ImportReport report = ImportCsv(file, db, campaign->DatabaseTable, options, [&line](const ImportProgress &at) {
        // Progress is measured in bytes of the file, while at.rows counts the rows read so far.
        line.Show(QStringLiteral("Importing"), at.bytesDone, at.bytesTotal, at.rows);
        return true;
    });
    line.Finish();
    // Closed before the report is printed, whether the import succeeded or not.
    db.Close();
    if (!report.ok) {
        err << QStringLiteral("orbelle: %1\n").arg(report.error);
        return 1;
    }
    for (const auto &[column, field] : report.columns)
        out << QStringLiteral("Column \"%1\" goes into field \"%2\".\n").arg(column, field);
    for (const QString &column : report.ignoredColumns)
        out << QStringLiteral("Column \"%1\" is not imported: the list has no field of that name.\n").arg(column);
    for (const RefusedRow &row : report.refusedRows)
        out << QStringLiteral("Line %1 refused: %2.\n").arg(number(row.line), row.reason);
    if (report.refused > report.refusedRows.size())
        out << QStringLiteral("... and %1 more refused rows.\n").arg(number(report.refused - report.refusedRows.size()));
    out << QStringLiteral("Read %1 rows: %2 added, %3 refused.\n").arg(number(report.read), number(report.added), number(report.refused));
    return 0;
}

int ExportCampaignList(const QString &campaignName, const QString &filePath, const QString &queryName,
                       QTextStream &out, QTextStream &err, std::FILE *progressStream)
{
    // The suffix is checked before anything is loaded, so an unknown format fails without reading
    // the configuration.
    if (!ExportFormatOf(filePath)) {
        err << QStringLiteral("orbelle: %1\n").arg(UnknownExportFormatText(filePath));
        return 1;
    }
    KSTDataSource list;
    QString error;
    if (!OpenCampaignList(campaignName, queryName, list, &error)) {
        err << QStringLiteral("orbelle: %1\n").arg(error);
        return 1;
    }
    ProgressLine line(progressStream);
    const ListExportResult result = ExportListToFile(list, filePath, [&line](qint64 rows, qint64 total) {
        line.Show(QStringLiteral("Exporting"), rows, total, rows);
        return true;
    });
    line.Finish();
    list.CloseDatabase();
    // Notes on renamed columns, dropped fields and lost data go to err, even when the export
    // failed, and come before its error.
    for (const QString &note : ExportNotes(result))
        err << QStringLiteral("orbelle: %1\n").arg(note);
    if (!result.ok) {
        err << QStringLiteral("orbelle: %1\n").arg(result.error);
        return 1;
    }
    out << QStringLiteral("Exported %1 rows to %2.\n").arg(number(result.rows), filePath);
    return 0;
}

int CleanUpCampaignList(const QString &campaignName, const CleanupOptions &options, QTextStream &out,
                        QTextStream &err, std::FILE *progressStream)
{
    // With nothing chosen there would be no pass to run, so the command refuses at once.
    if (options.duplicateFields.isEmpty() && !options.invalidAddresses && !options.negativeEntries) {
        err << QStringLiteral("orbelle: Choose at least one of --duplicates FIELD, --invalid and --negative.\n");
        return 1;
    }
    CampaignCollection campaigns;
    const auto campaign = loadCampaign(campaigns, campaignName, err);
    if (!campaign)
        return 1;
    // The campaign's list name is passed as the campaign name, which selects the negative list
    // used.
    const CleanupList list{campaign->DatabaseFile, campaign->DatabaseTable,   campaign->DatabaseType,
                           campaign->DatabasePassword, campaign->FollowUpAddress, campaign->ListName};
    ProgressLine line(progressStream);
    const CleanupCounts counts = CleanUpList(list, options, [&line](const QString &text, qint64 row, qint64 count) {
        line.Show(text, row, count, row);
        return true;
    });
    line.Finish();
    // Rows deleted by passes before the failure stay deleted, so the summary is still printed when
    // any row was deleted.
    if (!counts.error.isEmpty()) {
        err << QStringLiteral("orbelle: %1\n").arg(counts.error);
        if (counts.deleted() > 0)
            err << CleanupSummary(counts) << QLatin1Char('\n');
        return 1;
    }
    out << CleanupSummary(counts) << QLatin1Char('\n');
    return 0;
}
