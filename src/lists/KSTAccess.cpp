/*
 * Drives one list's database through m_db and its current row set m_rows. OpenDtb picks the
 * connection kind and opens the file or ODBC source, asking for a password when needed; OpenTable,
 * UseTable or OpenQuery then open rows, retrying on a few known engine conditions. Moves keep a
 * 1-based m_position next to the row set, which Eof and MoveNext test. Fields() exposes the
 * current row as a collection rebuilt only after invalidateCache, which opens, moves and rollbacks
 * call; save writes that collection's changed fields back. Most failures are shown to the user
 * here and reach callers only as false.
 */
#include "lists/KSTAccess.h"

#include "core/ErrorReport.h"
#include "core/Logs.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/Settings.h"
#include "lists/PasswordPrompt.h"
#include "lists/SelectText.h"
#include "tabledb/TableFormats.h"

#include <algorithm>
#include <cmath>

namespace {

// Type code of a server's time-stamp column; the program's own lists have none.
constexpr int kTimestampFieldType = 23;
// How often an open is tried again while the engine reports a passing condition.
constexpr int kOpenAttempts = 3;

const QString kLineBreak = QStringLiteral("\n\r");

// "Error Access 05: 3163: The field is too small ... Process stopped."
QString accessError(const QString &code, const ErrorInfo &error)
{
    return QStringLiteral("Error Access ") + code + QStringLiteral(": ") + QString::number(error.number)
        + QStringLiteral(": ") + error.description;
}

void showPlain(const QString &text)
{
    ShowMessage(text, PromptIcon::None);
}

} // namespace

KSTAccess::KSTAccess() = default;

KSTAccess::~KSTAccess()
{
    CloseDatabase();
}

// An explicit type wins, except that the native format's name maps to "" (the native engine).
// Otherwise the file name decides by substring, with ".mdb" tested first: "list.csv" gives Text,
// and any name matching no extension gives ODBC.
QString KSTAccess::CorrectDBType(const QString &type, const QString &file)
{
    if (!type.isEmpty())
        return type == kNativeFormatName ? QString() : type;
    const QString lower = file.toLower();
    if (lower.contains(QLatin1String(".mdb")))
        return QString();
    if (lower.contains(QLatin1String(".dbf")))
        return QStringLiteral("DBASE");
    if (lower.contains(QLatin1String(".txt")) || lower.contains(QLatin1String(".csv")))
        return QStringLiteral("Text");
    if (lower.contains(QLatin1String(".xls")))
        return QStringLiteral("Excel");
    return QStringLiteral("ODBC");
}

DbStatus KSTAccess::openDatabaseFile(const QString &path, const OpenOptions &options)
{
    return m_db.Open(path, options);
}

bool KSTAccess::OpenDtb(const QString &location, const QString &type)
{
    // The typed password belongs to the previous database, so it is cleared before the new one
    // opens.
    invalidateCache();
    m_position = 0;
    m_typedPassword.clear();
    CloseDatabase();
    m_connect = CorrectDBType(type, location);
    // A dBASE connection opens the folder holding the file, not the file itself.
    m_databaseFile = m_connect.toLower().contains(QLatin1String("dbase")) ? FolderOfPath(location) : location;
    return openDatabase();
}

bool KSTAccess::openDatabase()
{
    // A password typed in this session wins over the saved Password.
    QString password = m_typedPassword.isEmpty() ? Password : m_typedPassword;
    if (isOdbc()) {
        // The connection's failure shows when the table is opened.
        m_connectFailure.reset();
        OpenOptions options;
        options.connect = m_connect;
        if (!password.isEmpty())
            options.connect += QStringLiteral("; pwd=") + password;
        // A set DbStatus means failure. The error list is kept for openOdbcTable to show, since
        // this branch always returns true.
        if (openDatabaseFile(m_databaseFile, options))
            m_connectFailure = m_db.Errors();
        return true;
    }
    // Runs until the open succeeds, fails for another reason, or the user cancels the password
    // prompt. Each typed password is tried on the next pass.
    for (;;) {
        OpenOptions options;
        options.connect = m_connect;
        if (!password.isEmpty())
            options.connect += QStringLiteral("; pwd=") + password;
        const DbStatus status = openDatabaseFile(m_databaseFile, options);
        if (!status)
            return true;
        if (status->number == DbError::InvalidPassword) {
            // An empty first try goes straight to the prompt without the "Invalid password."
            // message.
            if (!password.isEmpty())
                ShowMessage(QStringLiteral("Invalid password."));
            const std::optional<PasswordEntry> entry = ListPasswordPrompt().askPassword();
            if (!entry)
                return false;
            password = entry->password;
            m_typedPassword = password;
            // Remember stores the password as the saved one and sets SavePassword, so later opens
            // start with it.
            if (entry->remember) {
                Password = password;
                SavePassword = true;
            }
            continue;
        }
        if (status->description.contains(QLatin1String("automation error"), Qt::CaseInsensitive)) {
            ShowMessage(QStringLiteral("A major automation error has occured. It looks like the underlying MDAC system "
                                       "is severely damaged Please reinstall Orbelle."));
            return false;
        }
        // A format this installation cannot read is named, so the user learns why the list stays shut.
        if (status->number == DbError::FormatNotInstalled)
            ShowMessage(UnavailableListTypeText(m_connect));
        return false;
    }
}

// Once a server refused square brackets, every text this object opens afterwards goes without
// them.
QString KSTAccess::openableText(const QString &tableText) const
{
    if (!m_stripBrackets)
        return tableText;
    return QString(tableText).remove(QLatin1Char('[')).remove(QLatin1Char(']'));
}

void KSTAccess::reportOpenError(const QString &prefix, const ErrorInfo &error, const QString &tableText)
{
    showPlain(accessError(prefix, error) + kLineBreak + QStringLiteral(" while opening '") + tableText
              + QLatin1Char('\'') + kLineBreak + QStringLiteral(" Process stopped."));
}

// Moves to the last row and back, as every open does; an empty set is no failure.
bool KSTAccess::finishOpen(const QString &prefix, const QString &shownText)
{
    // An empty set answers MoveLast or MoveFirst with NoCurrentRecord, which is accepted. Any
    // other failure is shown with the given prefix.
    DbStatus status = m_rows.MoveLast();
    if (!status)
        status = m_rows.MoveFirst();
    if (status && status->number != DbError::NoCurrentRecord) {
        reportOpenError(prefix, *status, shownText);
        return false;
    }
    return true;
}

QList<ErrorInfo> KSTAccess::serverErrors(const ErrorInfo &error) const
{
    const QList<ErrorInfo> errors = m_db.Errors();
    // Falls back to the single error when the database collected none, so callers always have at
    // least one entry to show.
    return errors.isEmpty() ? QList<ErrorInfo>{error} : errors;
}

// The parameter is used only in the locked-table message; the stored m_tableText is what gets
// opened.
bool KSTAccess::openOdbcTable(const QString &tableText)
{
    const auto showEach = [](const QList<ErrorInfo> &errors) {
        for (const ErrorInfo &entry : errors)
            ShowMessage(QStringLiteral("Error in KSTAccess:OpenTable: ") + QString::number(entry.number) + QLatin1Char(' ')
                        + entry.description);
        return false;
    };
    if (!m_db.IsOpen()) {
        // The connection failed in openDatabase; its stored errors are shown now that a table is
        // wanted.
        if (m_connectFailure)
            showEach(*m_connectFailure);
        return false;
    }
    bool seeChanges = false;
    // The see-changes retry and the bracket retry can each happen at most once, the bracket one
    // only after a first-attempt failure, so the loop opens at most three times.
    for (int attempt = 1;; ++attempt) {
        m_rows.Close();
        const QString text = openableText(m_tableText);
        const DbStatus status = m_db.OpenRecordset(text, m_rows);
        if (!status)
            return finishOpen(QStringLiteral("02.1"), text);
        // Servers that want the see-changes option name it; the rows open again with it.
        if (!seeChanges && status->description.contains(QLatin1String("dbSeeChanges"))) {
            seeChanges = true;
            continue;
        }
        // Only a failed ODBC call goes on to the server's own errors; any other engine error ends
        // the open here.
        if (status->number != DbError::OdbcCallFailed) {
            if (status->number == DbError::TableLocked) {
                ShowMessage(QStringLiteral("The table ") + tableText
                            + QStringLiteral(" is still used by another program. Please close that program before using ")
                            + kProductName);
                return false;
            }
            reportOpenError(QStringLiteral("02"), *status, text);
            return false;
        }
        const QList<ErrorInfo> errors = serverErrors(*status);
        // A MySQL-family server rejects the square brackets of the classic dialect with
        // its syntax error; the text goes once more without them, and so does every
        // later one. MariaDB names itself in the message, so only its start is matched.
        const bool bracketsRefused = attempt == 1 && !m_stripBrackets
            && std::any_of(errors.begin(), errors.end(), [](const ErrorInfo &entry) {
                   return entry.number == 1064
                       && entry.description.contains(QLatin1String("You have an error in your SQL syntax; check the manual "
                                                                   "that corresponds to your"));
               });
        if (bracketsRefused) {
            m_stripBrackets = true;
            continue;
        }
        return showEach(errors);
    }
}

// Every open drops the cached fields, since they describe the previous rows.
bool KSTAccess::OpenTable(const QString &tableText)
{
    invalidateCache();
    m_tableText = tableText;
    if (isOdbc()) {
        // The "dbo." owner prefix is removed from the stored text itself, so later calls see it
        // without the prefix too.
        m_tableText.remove(QLatin1String("dbo."));
        return openOdbcTable(m_tableText);
    }
    const QString text = openableText(tableText);
    for (int attempt = 1;; ++attempt) {
        m_rows.Close();
        const DbStatus status = m_db.OpenRecordset(text, m_rows);
        if (!status)
            return finishOpen(QStringLiteral("02.1"), text);
        if (status->number == DbError::TableLocked) {
            ShowMessage(QStringLiteral("The table ") + tableText
                        + QStringLiteral(" is still used by another program. Please close that program before using ")
                        + kProductName);
            return false;
        }
        // 3228: the engine was busy setting the file up; it passes after a moment.
        if (status->number == 3228 && attempt < kOpenAttempts)
            continue;
        reportOpenError(QStringLiteral("02"), *status, text);
        return false;
    }
}

// Gets a source's columns without reading rows. A plain table name goes through the table
// definition, and an unknown name becomes a TableNotFound error naming it.
DbResult<QList<FieldDef>> KSTAccess::columnsOf(const QString &tableText)
{
    if (!IsSelectText(tableText)) {
        const DbResult<TableDef> def = m_db.GetTableDef(BareTableName(tableText));
        if (!def.ok()) {
            if (def.error->number == DbError::ItemNotFound)
                return EngineError(DbError::TableNotFound, BareTableName(tableText));
            return *def.error;
        }
        return def.value.fields;
    }
    // A SELECT's columns come with an open that matches no row: nothing is read.
    const SelectParts parts = SplitSelectText(tableText);
    QString probe;
    // With a where part "a=1", the probe is head + " WHERE (a=1) AND 1=0", which keeps the
    // original condition's grouping; an empty where part gives head + " WHERE 1=0". Other SELECTs
    // are wrapped as a subquery.
    if (parts.simple)
        probe = parts.head + QStringLiteral(" WHERE ")
            + (parts.where.isEmpty() ? QString() : QLatin1Char('(') + parts.where + QStringLiteral(") AND ")) + QStringLiteral("1=0");
    else
        probe = QStringLiteral("SELECT * FROM (") + tableText + QStringLiteral(") WHERE 1=0");
    Recordset rows;
    if (DbStatus status = m_db.OpenRecordset(probe, rows, true))
        return *status;
    return rows.Fields();
}

// Checks only that the table text yields columns. The row set stays closed, so Fields and the
// moves see no rows until an open.
bool KSTAccess::UseTable(const QString &tableText)
{
    invalidateCache();
    m_tableText = tableText;
    m_rows.Close();
    const DbResult<QList<FieldDef>> columns = columnsOf(openableText(tableText));
    if (!columns.ok()) {
        reportOpenError(QStringLiteral("02"), *columns.error, openableText(tableText));
        return false;
    }
    return true;
}

// Failures return nullopt without a message; only the SQL of the filtered select is returned.
std::optional<QString> KSTAccess::BuildWhereClause(const QString &conditionText)
{
    const QString text = openableText(m_tableText);
    const DbResult<QList<FieldDef>> columns = columnsOf(text);
    if (!columns.ok())
        return std::nullopt;
    const DbResult<FilteredSelect> filtered = BuildFilteredSelect(text, {conditionText}, columns.value);
    if (!filtered.ok())
        return std::nullopt;
    return filtered.value.sql;
}

bool KSTAccess::OpenQuery(const QStringList &conditionGroups, const QString &password, const QString &orderBy)
{
    invalidateCache();
    m_position = 0;
    const auto fail = [](const ErrorInfo &error) {
        showPlain(accessError(QStringLiteral("3.1"), error) + kLineBreak + QStringLiteral(" Process stopped."));
        return false;
    };
    // The caller's password is adopted only when neither a saved nor a typed password exists.
    if (Password.isEmpty() && m_typedPassword.isEmpty() && !password.isEmpty())
        m_typedPassword = password;
    if (!m_db.IsOpen() && !openDatabase())
        return false;

    const QString text = openableText(m_tableText);
    const DbResult<QList<FieldDef>> columns = columnsOf(text);
    if (!columns.ok())
        return fail(*columns.error);
    const DbResult<FilteredSelect> filtered = BuildFilteredSelect(text, conditionGroups, columns.value);
    if (!filtered.ok())
        return fail(*filtered.error);
    QString sql = filtered.value.sql;
    // The caller's order replaces the table text's own.
    if (!orderBy.trimmed().isEmpty()) {
        const DbResult<QString> order = OrderByClause(orderBy, columns.value);
        if (!order.ok())
            return fail(*order.error);
        sql += order.value;
    } else if (!filtered.value.orderTail.isEmpty()) {
        sql += QLatin1Char(' ') + filtered.value.orderTail;
    }
    m_rows.Close();
    if (DbStatus status = m_db.OpenRecordset(sql, m_rows))
        return fail(*status);
    // The same move-last-then-first check as finishOpen, but reported with the 3.1 prefix.
    DbStatus status = m_rows.MoveLast();
    if (!status)
        status = m_rows.MoveFirst();
    if (status && status->number != DbError::NoCurrentRecord)
        return fail(*status);
    return true;
}

// The row set closes before the database it belongs to.
void KSTAccess::CloseDatabase()
{
    m_rows.Close();
    m_db.Close();
    invalidateCache();
}

// The moves fail only on a closed or empty set or past an end; the position kept here
// and the EOF and BOF the callers test already say so, as the classic record set did.
void KSTAccess::MoveFirst()
{
    (void)m_rows.MoveFirst();
    // Sets m_position to 1 even on a closed or empty set, which Eof then reports as past the end.
    m_position = 1;
    invalidateCache();
}

void KSTAccess::MoveNext()
{
    // m_position stops one past the last row: with 3 rows, MoveNext from 3 gives 4, where Eof is
    // true, and from 4 it does nothing.
    if (RecordCount() < m_position)
        return;
    (void)m_rows.MoveNext();
    invalidateCache();
    ++m_position;
}

void KSTAccess::MovePrevious()
{
    // Position 1 is the first row, so MovePrevious never goes below it.
    if (m_position < 2)
        return;
    (void)m_rows.MovePrevious();
    invalidateCache();
    --m_position;
}

void KSTAccess::MoveLast()
{
    (void)m_rows.MoveLast();
    m_position = qint32(RecordCount());
    invalidateCache();
}

// Move is relative to the first row, so position is a 0-based offset. MoveTo(2) lands on the third
// row and sets m_position to 3.
void KSTAccess::MoveTo(qint32 position)
{
    MoveFirst();
    if (position != 0 && m_rows.IsOpen()) {
        (void)m_rows.Move(position);
        m_position = position + 1;
    }
    invalidateCache();
}

// Asks the row set itself, while Eof below uses the kept position.
bool KSTAccess::GetEOF()
{
    return m_rows.IsOpen() && m_rows.IsEOF();
}

bool KSTAccess::Eof()
{
    // A closed set counts as ended. Otherwise the kept position past RecordCount marks the end,
    // with no call to the row set.
    return !m_rows.IsOpen() || RecordCount() < m_position;
}

qint64 KSTAccess::RecordCount()
{
    return m_rows.IsOpen() ? m_rows.RecordCount() : 0;
}

const std::vector<int> &KSTAccess::keptColumns()
{
    // The copy held here keeps the columns' list alive, so an equal address is the same list.
    const QList<FieldDef> &columns = m_rows.Fields();
    // Unchanged layout (same shared data and size) returns the kept indices without rebuilding.
    if (columns.constData() == m_layoutColumns.constData() && columns.size() == m_layoutColumns.size())
        return m_keptColumns;
    m_layoutColumns = columns;
    m_keptColumns.clear();
    // A second column of the same name is dropped, as the collection would drop it.
    for (int i = 0; i < columns.size(); ++i) {
        // The name test ignores letter case and the first column wins: for "Name", "name", "Email"
        // the kept indices are 0 and 2.
        const bool repeated = std::any_of(m_keptColumns.begin(), m_keptColumns.end(), [&](int kept) {
            return columns[kept].name.compare(columns[i].name, Qt::CaseInsensitive) == 0;
        });
        if (!repeated)
            m_keptColumns.push_back(i);
    }
    return m_keptColumns;
}

KSTFieldCollection &KSTAccess::Fields()
{
    // The collection is rebuilt only after invalidateCache, so edits to its fields survive until
    // the next open, move or rollback.
    if (m_cacheValid)
        return m_fieldCache;
    // The last row's field objects are filled again where no caller still holds them.
    std::vector<KSTFieldCollection::Item> previous = m_fieldCache.TakeAll();
    if (m_rows.IsOpen()) {
        const QList<FieldDef> &columns = m_rows.Fields();
        const std::vector<int> &kept = keptColumns();
        const QList<QVariant> *values = m_rows.CurrentValues();
        m_fieldCache.Reserve(qsizetype(kept.size()));
        for (size_t k = 0; k < kept.size(); ++k) {
            const FieldDef &column = columns[kept[k]];
            const QVariant value = values ? values->at(kept[k]) : QVariant();
            KSTFieldCollection::Item field;
            // An item whose use_count is 1 is held only by the cache and can be refilled in place.
            // Items a caller still holds are left alone, and a new one takes their place.
            if (k < previous.size() && previous[k].use_count() == 1) {
                field = std::move(previous[k]);
                field->FieldName = column.name;
                field->Changed = false;
                // Size and type are narrowed to qint16 as the field object stores them.
                field->Size = qint16(column.size);
                field->FieldType = qint16(column.type);
                field->SetValue(value);
            } else {
                field = std::make_shared<KSTField>(column.name, column.type, value, column.size);
            }
            m_fieldCache.AddNew(std::move(field));
        }
    }
    m_cacheValid = true;
    return m_fieldCache;
}

KSTRecord KSTAccess::GetRecordset()
{
    KSTRecord record;
    if (!m_rows.IsOpen())
        return record;
    const QList<FieldDef> &columns = m_rows.Fields();
    const std::vector<int> &kept = keptColumns();
    const QList<QVariant> *values = m_rows.CurrentValues();
    // One allocation holds the row's fields; each item shares it.
    const auto block = std::make_shared<KSTField[]>(kept.size());
    record.myFields.Reserve(qsizetype(kept.size()));
    for (size_t k = 0; k < kept.size(); ++k) {
        const FieldDef &column = columns[kept[k]];
        KSTField &field = block[k];
        field.FieldName = column.name;
        field.Size = qint16(column.size);
        field.FieldType = qint16(column.type);
        if (values)
            field.SetValue(values->at(kept[k]));
        // The record is filled from the current row when called, apart from the field cache, so
        // later cache edits do not show in it.
        record.myFields.AddNew(KSTFieldCollection::Item(block, &field));
    }
    return record;
}

QStringList KSTAccess::FieldNames()
{
    QStringList names;
    if (!m_rows.IsOpen())
        return names;
    const QList<FieldDef> &columns = m_rows.Fields();
    for (const int column : keptColumns())
        names.append(columns[column].name);
    return names;
}

QVariant KSTAccess::FieldValue(qsizetype column)
{
    // Fields a caller changed but did not save yet are read as changed.
    if (m_cacheValid)
        return DataSourceImplementation::FieldValue(column);
    // Column numbers count kept columns, not the row set's raw columns.
    const QVariant *value = FieldValueInRow(column);
    return value ? *value : QVariant();
}

const QVariant *KSTAccess::FieldValueInRow(qsizetype column)
{
    // Returns null while the cache is valid, so callers that fall back on FieldValue also read
    // unsaved changes.
    if (m_cacheValid || !m_rows.IsOpen())
        return nullptr;
    const std::vector<int> &kept = keptColumns();
    if (column < 0 || column >= qsizetype(kept.size()))
        return nullptr;
    const QList<QVariant> *values = m_rows.CurrentValues();
    return values ? &values->at(kept[size_t(column)]) : nullptr;
}

qsizetype KSTAccess::columnOf(const QString &field)
{
    if (!m_rows.IsOpen())
        return -1;
    const QList<FieldDef> &columns = m_rows.Fields();
    const std::vector<int> &kept = keptColumns();
    // A walk asks for the same field on every row. The layout held here keeps its list
    // alive, so an equal address is the same list.
    if (m_foundColumn.layout.constData() == columns.constData() && m_foundColumn.name == field)
        return m_foundColumn.column;
    qsizetype found = -1;
    for (size_t i = 0; i < kept.size() && found < 0; ++i) {
        if (columns[kept[i]].name.compare(field, Qt::CaseInsensitive) == 0)
            found = qsizetype(i);
    }
    m_foundColumn = {columns, field, found};
    return found;
}

QString KSTAccess::GetFieldType(const QString &field)
{
    return FieldTypeClass(m_rows.IsOpen() ? m_rows.Fields() : QList<FieldDef>(), field);
}

void KSTAccess::AddNew()
{
    // A list that refuses a new row leaves none being added, and the save that follows
    // reports that to the user; reporting it here too would say it twice.
    (void)m_rows.AddNew();
}

bool KSTAccess::Edit()
{
    // DbStatus is empty on success, so negating it gives true when the call worked; BeginChanges,
    // CommitChanges and RollbackChanges do the same.
    return !m_rows.Edit();
}

void KSTAccess::Update()
{
    save(std::nullopt);
}

bool KSTAccess::SaveEntryIfUnchanged(const QString &field, const QVariant &readValue)
{
    return save(std::make_pair(field, readValue));
}

bool KSTAccess::BeginChanges()
{
    return !m_db.BeginTrans();
}

bool KSTAccess::CommitChanges()
{
    return !m_db.CommitTrans();
}

bool KSTAccess::RollbackChanges()
{
    const bool done = !m_db.Rollback();
    // Rolled-back values may differ from the cached fields, so the cache is dropped.
    invalidateCache();
    return done;
}

namespace {

const QString kSavePrefix = QStringLiteral("Error in KSTAccess.Update: ");

void showInvalidValue(const QString &column)
{
    ShowMessage(kSavePrefix + QStringLiteral("The field ") + column + QStringLiteral(" has an invalid value. Unable to save record."));
}

// The layer reports a value its column cannot take as a failed conversion (3421) where
// the classic engine said "invalid field data type" (3259).
bool isInvalidValue(const ErrorInfo &error)
{
    return error.number == DbError::InvalidFieldType || error.number == DbError::ConversionError;
}

} // namespace

// Columns that take no empty value get a placeholder of their kind when a row is saved.
// Only text columns can allow an empty value; every other kind counts as not allowing one.
std::optional<QVariant> KSTAccess::placeholderFor(const FieldDef &column)
{
    // Non-updatable columns and text columns that allow empty text get no placeholder.
    if (!column.updatable || (IsTextFieldType(column.type) && column.allowZeroLength))
        return std::nullopt;
    const QString kind = GetFieldType(column.name);
    // A text column that takes no empty text gets a single blank; a timestamp column gets the
    // current time, another date column 1 January 2000 at midnight, and every other kind 0.
    if (kind == QLatin1String("String"))
        return QVariant(QStringLiteral(" "));
    if (kind == QLatin1String("Date"))
        return column.type == kTimestampFieldType ? QVariant(QDateTime::currentDateTime())
                                                  : QVariant(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    return QVariant(0);
}

void KSTAccess::showSaveError(const ErrorInfo &error)
{
    const QList<ErrorInfo> errors = m_db.Errors().isEmpty() ? QList<ErrorInfo>{error} : m_db.Errors();
    for (const ErrorInfo &each : errors)
        ShowMessage(kSavePrefix + QString::number(each.number) + QLatin1Char(' ') + each.description);
}

// Returns false only on a write conflict, after cancelling the edit, so the caller can re-read the
// row. Every other failure is shown to the user, and the method still returns true.
bool KSTAccess::save(const std::optional<std::pair<QString, QVariant>> &unchanged)
{
    if (!m_rows.IsOpen())
        return true;
    if (m_cacheValid) {
        // Only fields marked Changed are written. A value its column rejects is reported and
        // skipped, while any other failure except NoCurrentRecord is shown and ends the save
        // before the row is written.
        for (const auto &field : m_fieldCache) {
            if (!field->Changed)
                continue;
            if (DbStatus status = m_rows.SetValue(field->FieldName, field->StoredValue())) {
                if (isInvalidValue(*status)) {
                    showInvalidValue(field->FieldName);
                    continue;
                }
                if (status->number != DbError::NoCurrentRecord)
                    ShowMessage(kSavePrefix + QString::number(status->number) + QLatin1Char(' ') + status->description);
                return true;
            }
        }
    }
    const QList<FieldDef> columns = m_rows.Fields();
    for (const FieldDef &column : columns) {
        const std::optional<QVariant> placeholder = placeholderFor(column);
        if (!placeholder)
            continue;
        const DbResult<QVariant> current = m_rows.Value(column.name);
        // A placeholder goes only into a column whose current value is empty; a value that cannot
        // be read is left as it is.
        if (!current.ok() || !IsEmptyFieldValue(current.value))
            continue;
        if (DbStatus status = m_rows.SetValue(column.name, *placeholder); status && isInvalidValue(*status))
            showInvalidValue(column.name);
    }
    // With a guard pair, the row is written only if that field still holds the value read earlier.
    const DbStatus status = unchanged ? m_rows.UpdateIfUnchanged(unchanged->first, unchanged->second) : m_rows.Update();
    if (!status || status->number == DbError::NoCurrentRecord)
        return true;
    if (status->number == DbError::WriteConflict) {
        m_rows.CancelUpdate();
        invalidateCache();
        return false;
    }
    showSaveError(*status);
    return true;
}

// One statement per record instead of a record walk: the placeholders save would give
// empty columns go in as fills, which apply only where the column is empty.
qint64 KSTAccess::SaveEntriesIfUnchanged(const QStringList &fields, const QString &guardField, const std::vector<EntryChange> &changes)
{
    if (!m_rows.IsOpen() || changes.empty())
        return 0;
    invalidateCache();
    QList<std::pair<QString, QVariant>> fills;
    for (const FieldDef &column : m_rows.Fields()) {
        // Columns the changes themselves write get no fill.
        if (fields.contains(column.name, Qt::CaseInsensitive))
            continue;
        if (const std::optional<QVariant> placeholder = placeholderFor(column)) {
            // A placeholder the column cannot take is reported once here and left out, instead of
            // failing every row.
            if (CoerceToField(column, *placeholder).ok())
                fills.append({column.name, *placeholder});
            else
                showInvalidValue(column.name);
        }
    }
    std::vector<RowChange> rows;
    rows.reserve(changes.size());
    for (const EntryChange &change : changes)
        rows.push_back(RowChange{change.position - 1, change.readValue, change.values});
    const DbResult<qint64> left = m_rows.UpdateRowsIfUnchanged(fields, guardField, std::move(rows), fills);
    if (!left.ok()) {
        showSaveError(*left.error);
        return 0;
    }
    // Returns what UpdateRowsIfUnchanged yields, or 0 on a closed set, no changes, or an error.
    return left.value;
}

void KSTAccess::DeleteEntry()
{
    // The next row slides into the deleted one's place: the row number steps back with
    // it, so that "delete, then MoveNext" visits every row and ends where the list ends.
    if (!m_rows.Delete()) {
        // Only a successful delete steps the position back; a failed one leaves position and cache
        // as they were.
        --m_position;
        invalidateCache();
    }
}

bool KSTAccess::DeleteEntries(std::vector<qint64> positions)
{
    if (!m_rows.IsOpen())
        return false;
    const DbStatus status = m_rows.DeleteRows(std::move(positions));
    // After a bulk delete the earlier row numbers no longer hold, so the position restarts at 1
    // whatever the outcome.
    m_position = 1;
    invalidateCache();
    if (status)
        ShowMessage(QStringLiteral("Error in KSTAccess.DeleteEntries: ") + QString::number(status->number) + QLatin1Char(' ')
                    + status->description);
    return !status;
}

bool KSTAccess::PushData(const QString &field, const QVariant &value)
{
    if (!m_rows.IsOpen())
        return false;
    const QList<FieldDef> &columns = m_rows.Fields();
    for (const FieldDef &column : columns) {
        // The field name must match exactly, letter case included.
        if (column.name != field)
            continue;
        const QString text = FieldValueText(value);
        // A value whose text is empty is refused and traced, not stored.
        if (text.isEmpty()) {
            WriteFieldTrace(QStringLiteral("Storing field: ") + field + QStringLiteral(" failed because value is empty."));
            return false;
        }
        QVariant stored = value;
        // Text longer than a Text column is cut to its size: with size 10, a 14-character value
        // stores its first 10 characters.
        if (column.type == FieldType::Text && column.size < text.size())
            stored = text.left(column.size);
        WriteFieldTrace(QStringLiteral("Storing field: ") + field + QStringLiteral(" = ") + text);
        if (DbStatus status = m_rows.SetValue(column.name, stored)) {
            const int number = status->number;
            // Failures numbered 3125, conversion errors and numbers below 1 are not shown to the
            // user.
            if (number != 3125 && number != DbError::ConversionError && number >= 1)
                showPlain(accessError(QStringLiteral("05"), *status) + kLineBreak + QStringLiteral(" Process stopped."));
        }
        return false;
    }
    return false;
}

bool KSTAccess::CreateField(const QString &name, int type)
{
    // The row set is closed before the table's definition changes, then the table is opened again.
    // The result of that reopen does not affect the return value.
    m_rows.Close();
    QString table = TableNameFromSql(m_tableText);
    if (!IsSelectText(m_tableText))
        table = BareTableName(table);
    if (DbStatus status = m_db.AppendField(table, MakeField(name, type))) {
        showPlain(accessError(QStringLiteral("046555"), *status) + kLineBreak + QStringLiteral(" while creating field."));
        return false;
    }
    OpenTable(m_tableText);
    return true;
}

bool KSTAccess::CreateTable(const QString &name)
{
    // A new table gets one Integer column, "ID1"; the table is then opened and its result
    // returned.
    TableDef table{name, {MakeField(QStringLiteral("ID1"), FieldType::Integer)}, {}};
    if (m_db.CreateTable(table))
        return false;
    return OpenTable(name);
}

bool KSTAccess::DoesTableExist(const QString &table)
{
    if (!m_db.IsOpen() && !openDatabase())
        return false;
    // An ODBC source is probed by opening the table as a SELECT; each server error is shown before
    // returning false.
    if (isOdbc()) {
        QString text = QString(table).remove(QLatin1String("dbo."));
        if (!IsSelectText(text))
            text = QStringLiteral("SELECT * FROM ") + text;
        Recordset rows;
        const DbStatus status = m_db.OpenRecordset(openableText(text), rows, true);
        if (!status)
            return true;
        for (const ErrorInfo &entry : serverErrors(*status))
            ShowMessage(entry.description + QLatin1Char(' ') + QString::number(entry.number), PromptIcon::None);
        return false;
    }
    // Up to kOpenAttempts checks. A file held by another program or error 3112 shows a message and
    // the check runs again; any other error returns false at once.
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        const DbResult<QList<FieldDef>> columns = columnsOf(table);
        if (columns.ok())
            return true;
        const ErrorInfo &error = *columns.error;
        // The file is held by another program: the user is asked to free it, then the
        // check runs again.
        if (error.number == DbError::CannotOpenFile)
            ShowMessage(QStringLiteral("Warning: ") + error.description + QStringLiteral(" Please close the file now."));
        else if (error.number == 3112)
            ShowMessage(error.description);
        else
            return false;
    }
    return false;
}

QVariant KSTAccess::GetOrbelFollowUpProgress(const QString &field)
{
    // Reads through the field cache, so an unsaved change is what is returned; a missing field
    // gives 0.
    const auto cached = Fields().item(field);
    if (!cached)
        return 0;
    // An empty text value is replaced by 0 in the cache without marking it Changed, so it is not
    // saved on its own.
    if (cached->Value().toString().isEmpty() && cached->Value().typeId() == QMetaType::QString) {
        cached->SetValue(0);
        return 0;
    }
    // Rounded to the nearest whole number, with halves going away from zero: 2.5 gives 3.
    return qint16(std::lround(cached->Value().toDouble()));
}

void KSTAccess::SetOrbelFollowUpProgress(const QString &field, qint16 progress)
{
    if (const auto cached = Fields().item(field)) {
        cached->SetValue(int(progress));
        // Marked Changed so the next save writes it.
        cached->Changed = true;
    }
}

QVariant KSTAccess::GetOrbelNextMailingDate(const QString &field)
{
    // Read in place: a follow-up run asks this of every record.
    const qsizetype column = columnOf(field);
    const QVariant stored = column < 0 ? QVariant() : FieldValue(column);
    // A missing, null or text value is handled as text: empty gives the date of day number 0, and
    // parseable text gives its date. Text that does not parse falls through to toDateTime.
    if (!stored.isValid() || stored.isNull() || stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString();
        if (text.isEmpty()) {
            // Computed once and reused for every empty value.
            static const QDateTime zeroDay = DateFromDayNumber(0);
            return zeroDay;
        }
        if (const auto date = ParseDateText(text))
            return *date;
    }
    return stored.toDateTime();
}

void KSTAccess::SetOrbelNextMailingDate(const QString &field, const QDateTime &date)
{
    if (const auto cached = Fields().item(field)) {
        cached->SetValue(date);
        cached->Changed = true;
    }
}

QStringList KSTAccess::GetQueryOperators()
{
    return TableQueryOperators();
}

bool KSTAccess::IsReadOnly()
{
    // A server's rows without a primary key cannot be found again to be written.
    if (isOdbc())
        return m_rows.IsOpen() && !m_rows.IsUpdatable();
    // Outside ODBC, only Text connections are read-only.
    return m_connect == QLatin1String("Text");
}
