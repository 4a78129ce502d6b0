/*
 * Decides, before the chooser dialog opens, which database to open for a list file and which
 * tables and stored queries it can offer. PrepareTableChooser normalises the type, answers at once
 * for a file-based dBase table or a database that fails to open, and otherwise opens it read-only
 * and collects the names, showing each failing step as "Error 20.n". ServerDataSources passes the
 * ODBC source names through.
 */
#include "lists/TableChooser.h"

#include "core/ErrorReport.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "lists/DataSourceImplementation.h"
#include "tabledb/OdbcEngine.h"
#include "tabledb/TableDatabase.h"
#include "tabledb/TableFormats.h"

namespace {

void showStepError(int step, const ErrorInfo &error)
{
    // The step number tells which stage failed: 4 opening, 5 table names, 6 query names.
    ShowMessage(QStringLiteral("Error 20.%1: ").arg(step) + QString::number(error.number) + QLatin1Char(' ')
                    + error.description,
                PromptIcon::None);
}

bool isSystemName(const QString &name)
{
    // Any letter case, so "MSysObjects" and "msysACEs" are both hidden.
    return name.startsWith(QLatin1String("MSys"), Qt::CaseInsensitive);
}

} // namespace

QStringList ServerDataSources()
{
    return OdbcDataSources();
}

TableChooserState PrepareTableChooser(const QString &file, const QString &type)
{
    TableChooserState state;
    state.type = type == kNativeFormatName ? QString() : type;
    const QString lower = state.type.toLower();
    state.serverDatabase = lower.startsWith(QLatin1String("odbc"));
    // dBase and text tables are files in a folder, so the folder is the database and the file name
    // is the table.
    const bool folderFormat = lower.contains(QLatin1String("dbase")) || lower == QLatin1String("text");
    state.database = folderFormat ? FolderOfPath(file) : file;

    // A dBase file already names its table, so nothing is opened; an ODBC type containing "dbase"
    // still goes through the open below.
    if (lower.contains(QLatin1String("dbase")) && !state.serverDatabase) {
        state.answered = true;
        state.answer = {FileNameOfPath(file), kTableChosen};
        return state;
    }

    TableDatabase db;
    OpenOptions options;
    options.connect = state.type;
    options.readOnly = true;
    if (DbStatus status = db.Open(state.database, options)) {
        // A missing format gets its own message; any other open failure is shown as step 4, and
        // both end as a cancelled choice.
        if (status->number == DbError::FormatNotInstalled)
            ShowMessage(UnavailableListTypeText(state.type));
        else
            showStepError(4, *status);
        state.answered = true;
        state.answer = {QString(), kTableCancelled};
        return state;
    }
    const DbResult<QStringList> tables = db.TableNames();
    // A failed listing is shown but not fatal; the loop still runs over tables.value.
    if (!tables.ok())
        showStepError(5, *tables.error);
    for (const QString &table : tables.value) {
        if (!isSystemName(table))
            state.tables << table;
    }
    const DbResult<QStringList> queries = db.QueryNames();
    if (!queries.ok())
        showStepError(6, *queries.error);
    for (const QString &query : queries.value) {
        if (!isSystemName(query) && !query.contains(QLatin1String("sq_")))
            state.tables << query;
    }
    // With nothing listed, the dialog proposes a new table named newTableName instead.
    state.useExisting = !state.tables.isEmpty();
    return state;
}
