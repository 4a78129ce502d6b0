/*
 * Carries out a record import in three steps: ImportSourceOfFile turns a file into a source list
 * description, ImportRecordsInto asks for the field matching and copies the records under a
 * progress dialog, and the two command functions chain those steps. ImportAddresses repeats the
 * file choice until an import runs or the user cancels the dialog. ListTypeOfFile decides which
 * branch of ImportSourceOfFile a file takes. Messages are shown through ShowMessage.
 */
#include "ui/RecordImport.h"

#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/Settings.h"
#include "lists/KSTDataSource.h"
#include "tabledb/JetFile.h"
#include "tabledb/TableFormats.h"
#include "ui/DlgImportTextDatabase.h"
#include "ui/DlgMatchFields.h"
#include "ui/DlgSelectTable.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>

QString ListTypeOfFile(const QString &file)
{
    // Whatever its name, an Access file is read as one (our own .mdb lists are SQLite).
    if (JetFile::LooksLikeJet(file))
        return kNativeFormatName;
    // Compared in lower case, so "LIST.CSV" and "list.csv" are both "Text"; an unknown extension
    // gives an empty type.
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix == QLatin1String("csv") || suffix == QLatin1String("txt") || suffix == QLatin1String("tab")
        || suffix == QLatin1String("asc"))
        return QStringLiteral("Text");
    if (suffix == QLatin1String("dbf"))
        return QStringLiteral("dBASE IV");
    if (suffix == QLatin1String("xls"))
        return QStringLiteral("Excel 8.0");
    if (suffix == QLatin1String("xlsx"))
        return QStringLiteral("Excel 12.0");
    return QString();
}

QStringList CampaignFieldNames(const FollowUpList &campaign)
{
    // A stored field list is used as it is, without opening the list.
    if (!campaign.DatabaseTableList.isEmpty())
        return campaign.DatabaseTableList;
    KSTDataSource list;
    list.Location = campaign.DatabaseFile;
    list.Table = campaign.DatabaseTable;
    list.DatabaseType = campaign.DatabaseType;
    // A list that cannot be opened with the campaign's password gives an empty list.
    if (!list.OpenDtb(campaign.DatabasePassword))
        return {};
    const QStringList names = list.FieldNames();
    list.CloseDatabase();
    return names;
}

QString ImportSummaryText(const DataImportResult &result)
{
    QString text = QStringLiteral("Orbelle has imported %1 records.").arg(result.added);
    if (result.refused > 0)
        text += QStringLiteral(" %1 records held nothing to import or could not be stored.").arg(result.refused);
    if (result.valuesLeftOut > 0)
        text += QStringLiteral(" %1 values did not fit their fields and were left out.").arg(result.valuesLeftOut);
    // The first few reasons, so that a message box stays readable.
    constexpr int shown = 5;
    for (const RefusedRow &row : result.refusedRows.mid(0, shown))
        text += QStringLiteral("\nRecord %1 not imported: %2.").arg(row.line).arg(row.reason);
    for (const RefusedRow &value : result.leftOutValues.mid(0, shown))
        text += QStringLiteral("\nRecord %1: a value was left out: %2.").arg(value.line).arg(value.reason);
    return text;
}

std::optional<FollowUpList> ImportSourceOfFile(const QString &file, QWidget *parent)
{
    FollowUpList source;
    source.DatabaseFile = file;
    source.DatabaseType = ListTypeOfFile(file);
    // An empty type, from an unknown extension, falls through to the table chooser in the last
    // branch.
    if (source.DatabaseType == QLatin1String("Text")) {
        if (!DlgImportTextDatabase::DescribeTextFile(file, parent))
            return std::nullopt;
        source.DatabaseTable = FileNameOfPath(file);
    } else if (source.DatabaseType.startsWith(QLatin1String("dBASE"))) {
        // A dBase file is one table, opened by its name without the extension.
        source.DatabaseTable = QFileInfo(file).completeBaseName();
    } else {
        const TableChoice choice = DlgSelectTable::GetTable(file, source.DatabaseType, parent);
        if (choice.result != kTableChosen || choice.table.isEmpty())
            return std::nullopt;
        source.DatabaseTable = choice.table;
    }
    KSTDataSource list;
    list.Location = source.DatabaseFile;
    list.Table = source.DatabaseTable;
    list.DatabaseType = source.DatabaseType;
    // The source is opened with no password.
    if (!list.OpenDtb(QString()))
        return std::nullopt;
    source.DatabaseTableList = list.FieldNames();
    list.CloseDatabase();
    // A table without fields is refused here with its own message, before the matching dialog
    // opens.
    if (source.DatabaseTableList.isEmpty()) {
        ShowMessage(QStringLiteral("The file holds no fields to import."), PromptIcon::Warning);
        return std::nullopt;
    }
    return source;
}

std::optional<DataImportResult> ImportRecordsInto(const FollowUpList &campaign, const FollowUpList &source, QWidget *parent,
                                                  bool *back)
{
    // Reset first, so every exit other than Back leaves *back false.
    if (back)
        *back = false;
    DlgMatchFields matching(parent);
    matching.Initialize(campaign, source);
    matching.exec();
    // Back and any other close end the import here; only Back is reported to the caller.
    if (matching.GetResult() != DlgMatchFields::Result::Next) {
        if (back)
            *back = matching.GetResult() == DlgMatchFields::Result::Back;
        return std::nullopt;
    }
    DataImportOptions options;
    options.mapping = matching.GetResultSet();
    options.addressField = campaign.FollowUpAddress;
    options.targetPassword = campaign.DatabasePassword;
    options.replaceApostrophes = matching.ReplaceApostrophes();
    // Stops when no pairing in the mapping names a field.
    if (std::none_of(options.mapping.cbegin(), options.mapping.cend(), [](const auto &entry) { return !entry.second.isEmpty(); })) {
        ShowMessage(QStringLiteral("Please choose at least one field to import."), PromptIcon::Warning);
        return std::nullopt;
    }

    KSTDataSource from, to;
    from.Location = source.DatabaseFile;
    from.Table = source.DatabaseTable;
    from.DatabaseType = source.DatabaseType;
    to.Location = campaign.DatabaseFile;
    to.Table = campaign.DatabaseTable;
    to.DatabaseType = campaign.DatabaseType;

    // The bar runs in percent from 0 to 100; setMinimumDuration(0) lets it show from the first
    // update.
    QProgressDialog progress(QString(), QStringLiteral("Cancel"), 0, 100, parent);
    progress.setObjectName(QStringLiteral("importProgress"));
    progress.setWindowTitle(kProgramTitle + QStringLiteral(" Import"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const DataImportResult result = KSTDataImport().ImportRecords(from, to, options, [&](qint64 row, qint64 count) {
        // Updates at most every 30 ms, but always on the last row, so the bar ends at 100.
        if (sinceEvents.elapsed() >= 30 || row == count) {
            progress.setLabelText(KSTDataImport::ProgressText(row, count));
            // For example, row 250 of 1000 gives 25; a count of 0 gives 0 instead of a division by
            // zero.
            progress.setValue(count > 0 ? int(row * 100 / count) : 0);
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
        // Returns false once Cancel is pressed, which asks the import to stop.
        return !progress.wasCanceled();
    });
    // Restored right after the copy and before any message box, so the messages show the normal
    // cursor.
    QApplication::restoreOverrideCursor();
    progress.hide();
    // A cancelled import is reported as information, other failures as warnings.
    if (!result.ok)
        ShowMessage(result.error, result.cancelled ? PromptIcon::Information : PromptIcon::Warning);
    else
        ShowMessage(ImportSummaryText(result), PromptIcon::Information);
    // Returned even when it failed, so callers test ok and added themselves.
    return result;
}

bool ImportFileIntoCampaign(const FollowUpList &campaign, const QString &file, QWidget *parent)
{
    const std::optional<FollowUpList> source = ImportSourceOfFile(file, parent);
    if (!source)
        return false;
    const std::optional<DataImportResult> result = ImportRecordsInto(campaign, *source, parent);
    return result && result->ok && result->added > 0;
}

bool ImportAddresses(const FollowUpList &campaign, QWidget *parent)
{
    // Called before InstalledFormats is read for the file dialog filters.
    RetrieveAccessFormats();
    QStringList filters = InstalledFormats().filters;
    filters << QStringLiteral("All Files (*)");
    // Loops until an import runs or the file dialog is cancelled.
    for (;;) {
        const QString file = QFileDialog::getOpenFileName(parent, kProductName + QStringLiteral(" - Import Records to your Address List"),
                                                          DataFolder(), filters.join(QStringLiteral(";;")));
        if (file.isEmpty())
            return false;
        const std::optional<FollowUpList> source = ImportSourceOfFile(file, parent);
        // A source that was cancelled or cannot be read offers the file dialog again.
        if (!source)
            continue;
        bool back = false;
        const std::optional<DataImportResult> result = ImportRecordsInto(campaign, *source, parent, &back);
        // Back on the matching dialog also returns to the file choice.
        if (back)
            continue;
        return result && result->ok && result->added > 0;
    }
}
