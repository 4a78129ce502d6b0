/*
 * Applies the list changes that incoming mail asks for. ListTable opens one campaign's address
 * table inside a transaction. It offers address-keyed reads and writes that match addresses
 * without regard to case, sent in chunks of bound parameters, with quoting and binding adapted to
 * the engine. ListMaintenance gathers each campaign's subscribers, form records, removals,
 * confirmations and bounces through its Add methods. Apply then writes each campaign: the table is
 * opened only when a row must change, the changes are committed, and the negative, unverified and
 * bounced suppression files are updated; OutcomeOf afterwards reports what each subscription
 * became.
 */
#include "inbox/ListMaintenance.h"

#include "core/Paths.h"
#include "inbox/MessageClassifier.h"
#include "lists/KSTAccess.h"
#include "lists/KSTDataSource.h"
#include "lists/SelectText.h"
#include "tabledb/SqlDialect.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// True when every character is below 0x80; this decides which case folding an address lookup can
// use.
bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

QString listLocation(const FollowUpList &campaign)
{
    // A location beginning with "*mypath" is expanded by ExpandMyPath; any other location is used
    // as stored.
    return campaign.DatabaseFile.startsWith(QLatin1String("*mypath")) ? ExpandMyPath(campaign.DatabaseFile)
                                                                      : campaign.DatabaseFile;
}

enum class ListEngine { Native, Odbc, Other };

// Only Access-kind sources are written to: an empty or "msaccess" connect string means the native
// file engine, "odbc" means a data source, and any other connection is left alone.
ListEngine engineOf(const FollowUpList &campaign)
{
    if (ChooseListSourceKind(campaign.DatabaseType, campaign.DatabaseFile) != ListSourceKind::Access)
        return ListEngine::Other;
    const QString connect = KSTAccess::CorrectDBType(campaign.DatabaseType, listLocation(campaign)).toLower();
    if (connect.isEmpty() || connect.startsWith(QLatin1String("msaccess")))
        return ListEngine::Native;
    if (connect.startsWith(QLatin1String("odbc")))
        return ListEngine::Odbc;
    return ListEngine::Other;
}

// The stored list password, without the "; pwd=" it may have been kept with.
QString passwordOf(const FollowUpList &campaign)
{
    QString password = campaign.DatabasePassword.trimmed();
    // The first prefix that matches, ignoring case, is cut off, e.g. "; PWD=abc" gives "abc"; a
    // password without a prefix is kept whole.
    for (const char *prefix : {"; pwd=", ";pwd=", "pwd="}) {
        if (password.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) {
            password = password.mid(qstrlen(prefix));
            break;
        }
    }
    return password;
}

QString sqlError(const QSqlQuery &query)
{
    return query.lastError().text();
}

// Addresses as given, each once regardless of case, in order.
QStringList uniqueAddresses(const QStringList &addresses)
{
    QStringList unique;
    QSet<QString> seen;
    for (const QString &address : addresses) {
        if (!seen.contains(address.toLower())) {
            seen.insert(address.toLower());
            unique.append(address);
        }
    }
    return unique;
}

// A suppression file's batch; an address from mail that could break the file's form is
// never written to it.
bool updateSuppressionList(const QString &campaignName, SuppressionKind kind, const QStringList &adds, const QStringList &removes,
                           QString *error)
{
    // Only additions are filtered; removals reach UpdateSuppressionEntries as given.
    QStringList plausible;
    for (const QString &address : adds) {
        if (IsPlausibleAddress(address))
            plausible.append(address);
    }
    return UpdateSuppressionEntries(campaignName, kind, plausible, removes, error);
}

} // namespace

ListTable::~ListTable()
{
    // Destruction goes through Close, so an uncommitted transaction is rolled back.
    Close();
}

bool ListTable::IsReachable(const FollowUpList &campaign)
{
    // A blank table name, or a table given as select text, cannot be written to.
    if (campaign.DatabaseTable.trimmed().isEmpty() || IsSelectText(campaign.DatabaseTable))
        return false;
    switch (engineOf(campaign)) {
    // A native list must exist as a file; an ODBC source is only found out when it is opened.
    case ListEngine::Native: return QFileInfo(listLocation(campaign)).isFile();
    case ListEngine::Odbc: return true;
    case ListEngine::Other: return false;
    }
    return false;
}

bool ListTable::Open(const FollowUpList &campaign, QString *error)
{
    // Closing first means a reopen drops the earlier connection and rolls back its open
    // transaction.
    Close();
    if (!IsReachable(campaign)) {
        *error = QStringLiteral("The address list of ") + campaign.ListName + QStringLiteral(" cannot be changed by incoming mail.");
        return false;
    }
    OpenOptions options;
    const QString location = listLocation(campaign);
    options.connect = KSTAccess::CorrectDBType(campaign.DatabaseType, location);
    // Each batch is stored for good before its messages leave the server: a log ahead
    // makes that one sync to disk instead of several.
    options.writeAheadLog = engineOf(campaign) == ListEngine::Native;
    const QString password = passwordOf(campaign);
    if (!password.isEmpty())
        options.connect += QStringLiteral("; pwd=") + password;
    // A DbStatus that tests true carries an error, and its description is handed to the caller.
    if (const DbStatus status = m_db.Open(location, options)) {
        *error = status->description;
        return false;
    }
    const DbResult<TableDef> def = m_db.GetTableDef(BareTableName(campaign.DatabaseTable));
    if (!def.ok()) {
        *error = def.error->description;
        Close();
        return false;
    }
    m_def = def.value;
    m_target = m_db.Dialect();
    // The address column is looked up in the table's own spelling. Every address query below is
    // built on it, so a missing column fails the open.
    m_addressColumn = ColumnName(campaign.FollowUpAddress);
    if (m_addressColumn.isEmpty()) {
        *error = QStringLiteral("The address list of ") + campaign.ListName + QStringLiteral(" has no column ")
            + campaign.FollowUpAddress + QLatin1Char('.');
        Close();
        return false;
    }
    // These defaults fill columns that Insert is not given a value for.
    m_defaults = campaign.RetrieveDefaultValues();
    m_sql = QSqlDatabase::database(m_db.ConnectionName(), false);
    // Under SQLite, addresses are compared through a collation and bound as given; other engines
    // lowercase both sides.
    m_sqlite = m_sql.driverName() == QLatin1String("QSQLITE");
    if (m_sqlite) {
        // Requests come in batches of about fifty: without an index each batch would read
        // the whole list. Where it cannot be made (a read-only file) the lists are only slower.
        QSqlQuery index(m_sql);
        // The result is not checked: a failed index leaves lookups working, only slower.
        index.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS ") + quoted(QStringLiteral("AddressNoCase_") + m_def.name + QLatin1Char('_') + m_addressColumn)
                   + QStringLiteral(" ON ") + quoted(m_def.name) + QStringLiteral(" (") + quoted(m_addressColumn) + QStringLiteral(" COLLATE NOCASE)"));
    }
    // Every write of the batch happens inside this transaction: Commit ends it, and Close rolls it
    // back.
    if (const DbStatus status = m_db.BeginTrans()) {
        *error = status->description;
        Close();
        return false;
    }
    m_inTransaction = true;
    return true;
}

bool ListTable::Commit(QString *error)
{
    // Nothing open counts as committed.
    if (!m_inTransaction)
        return true;
    // Cleared before committing, so the Close that follows does not roll back a second time.
    m_inTransaction = false;
    if (const DbStatus status = m_db.CommitTrans()) {
        *error = status->description;
        (void)m_db.Rollback();  // the commit's error is the one to report
        return false;
    }
    return true;
}

void ListTable::Close()
{
    // Closing undoes an open transaction even where the explicit rollback fails.
    if (m_inTransaction)
        (void)m_db.Rollback();
    m_inTransaction = false;
    m_sql = QSqlDatabase();
    m_db.Close();
}

QString ListTable::ColumnName(const QString &name) const
{
    // Blank names give an empty result without a lookup; otherwise the table's own spelling of the
    // field is returned.
    const int index = name.trimmed().isEmpty() ? -1 : m_def.fieldIndex(name.trimmed());
    return index < 0 ? QString() : m_def.fields[index].name;
}

QString ListTable::quoted(const QString &name) const
{
    // Only names the table itself gave reach here; quoting keeps blanks and brackets in them.
    // MariaDB reads "name" as a text, so each engine gets its own quotes.
    return QuoteIdentifier(name, m_target);
}

QVariant ListTable::bindable(const QVariant &value) const
{
    // Only MySql targets change a value; null values pass unchanged.
    if (m_target != SqlTarget::MySql || value.isNull())
        return value;
    // MariaDB's driver counts a bound wide text in bytes and cuts it to half: the UTF-8
    // bytes arrive whole. Yes/no is a small integer there.
    if (value.typeId() == QMetaType::QString)
        return QVariant(value.toString().toUtf8());
    if (value.typeId() == QMetaType::Bool)
        return QVariant(value.toBool() ? 1 : 0);
    return value;
}

// Builds the WHERE test for count addresses. Outside SQLite the column is lowered and compared
// with lowercased binds, e.g. count 2 gives LOWER(column) IN (?,?). Under SQLite a collation does
// the folding.
QString ListTable::addressIn(qsizetype count, bool ascii) const
{
    QStringList marks;
    marks.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        marks.append(QStringLiteral("?"));
    const QString column = quoted(m_addressColumn);
    if (!m_sqlite)
        return QStringLiteral("LOWER(") + column + QStringLiteral(") IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
    // NOCASE folds ASCII letters only; the engine's own collation folds the others.
    return column + (ascii ? QStringLiteral(" COLLATE NOCASE") : QStringLiteral(" COLLATE UNICODE_NOCASE")) + QStringLiteral(" IN (")
        + marks.join(QLatin1Char(',')) + QLatin1Char(')');
}

bool ListTable::runPerChunk(const QString &head, const QStringList &addresses, const std::function<void(QSqlQuery &)> &done,
                            QString *error)
{
    // ASCII and other addresses are queried apart, because under SQLite each group uses its own
    // collation.
    QStringList ascii, other;
    for (const QString &address : uniqueAddresses(addresses))
        (isAscii(address) ? ascii : other).append(address);
    for (const bool isAsciiGroup : {true, false}) {
        const QStringList &group = isAsciiGroup ? ascii : other;
        // At most kChunkSize addresses go into one statement, e.g. a chunk size of 50 splits 120
        // addresses into queries of 50, 50 and 20.
        for (qsizetype from = 0; from < group.size(); from += kChunkSize) {
            const QStringList chunk = group.mid(from, kChunkSize);
            QSqlQuery query(m_sql);
            query.setForwardOnly(true);
            if (!query.prepare(head + QStringLiteral(" WHERE ") + addressIn(chunk.size(), isAsciiGroup))) {
                *error = sqlError(query);
                return false;
            }
            for (const QString &address : chunk)
                query.addBindValue(bindable(m_sqlite ? address : address.toLower()));
            if (!query.exec()) {
                *error = sqlError(query);
                return false;
            }
            // done runs once per executed chunk, e.g. to collect rows or to add up deleted counts.
            done(query);
        }
    }
    return true;
}

QSet<QString> ListTable::ExistingAddresses(const QStringList &addresses, QString *error)
{
    // Found addresses are trimmed and lowercased, the form callers look them up in. On failure
    // error is set, and what was found so far is returned.
    QSet<QString> found;
    runPerChunk(QStringLiteral("SELECT ") + quoted(m_addressColumn) + QStringLiteral(" FROM ") + quoted(m_def.name), addresses,
                [&found](QSqlQuery &query) {
                    while (query.next())
                        found.insert(query.value(0).toString().trimmed().toLower());
                },
                error);
    return found;
}

bool ListTable::Insert(const QHash<QString, QVariant> &values, QString *error)
{
    QStringList columns;
    QVariantList bound;
    // Every column except auto-increment ones is considered. A value given under any case of the
    // column name wins over the campaign's default.
    for (const FieldDef &field : m_def.fields) {
        if (field.isAutoIncrement())
            continue;
        QVariant value;
        bool given = false;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (it.key().compare(field.name, Qt::CaseInsensitive) == 0) {
                value = it.value();
                given = true;
                break;
            }
        }
        if (!given) {
            const QString fallback = m_defaults.value(field.name);
            // An empty default means there is none, so the column is left to the engine.
            if (fallback.isEmpty())
                continue;
            value = fallback;
        }
        DbResult<QVariant> coerced = CoerceToField(field, value);
        if (!coerced.ok()) {
            // A default that does not fit its column is left out; a given value is an error.
            if (!given)
                continue;
            *error = coerced.error->description;
            return false;
        }
        QVariant stored = coerced.value;
        // Date-times are bound as the text IsoDateText makes of them.
        if (stored.typeId() == QMetaType::QDateTime)
            stored = IsoDateText(stored.toDateTime());
        columns.append(quoted(field.name));
        bound.append(stored);
    }
    QStringList marks;
    for (qsizetype i = 0; i < columns.size(); ++i)
        marks.append(QStringLiteral("?"));
    QSqlQuery query(m_sql);
    // With no column to fill, a row is still added from the table's own defaults.
    const QString sql = columns.isEmpty() ? QStringLiteral("INSERT INTO ") + quoted(m_def.name) + QStringLiteral(" DEFAULT VALUES")
                                          : QStringLiteral("INSERT INTO ") + quoted(m_def.name) + QStringLiteral(" (")
            + columns.join(QLatin1Char(',')) + QStringLiteral(") VALUES (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
    if (!query.prepare(sql)) {
        *error = sqlError(query);
        return false;
    }
    for (const QVariant &value : bound)
        query.addBindValue(bindable(value));
    if (!query.exec()) {
        *error = sqlError(query);
        return false;
    }
    return true;
}

qint64 ListTable::Delete(const QStringList &addresses, QString *error)
{
    qint64 deleted = 0;
    // Returns the total of rows removed over all chunks, with negative counts taken as 0, or -1
    // when a chunk fails.
    if (!runPerChunk(QStringLiteral("DELETE FROM ") + quoted(m_def.name), addresses,
                     [&deleted](QSqlQuery &query) { deleted += qMax(0, query.numRowsAffected()); }, error))
        return -1;
    return deleted;
}

qint64 ListTable::Update(const QString &address, const QHash<QString, QVariant> &values, QString *error)
{
    // A single address matched like the chunked lookups: raw under SQLite, lowercased elsewhere.
    return updateRows(values, addressIn(1, isAscii(address)), m_sqlite ? address : address.toLower(), error);
}

qint64 ListTable::updateRows(const QHash<QString, QVariant> &values, const QString &condition, const QVariant &conditionValue,
                             QString *error)
{
    QStringList assignments;
    QVariantList bound;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Keys the table does not have are skipped; if none remain, no statement runs and 0 is
        // returned.
        const int index = m_def.fieldIndex(it.key());
        if (index < 0)
            continue;
        const FieldDef &field = m_def.fields[index];
        DbResult<QVariant> coerced = CoerceToField(field, it.value());
        if (!coerced.ok()) {
            *error = coerced.error->description;
            return -1;
        }
        QVariant stored = coerced.value;
        if (stored.typeId() == QMetaType::QDateTime)
            stored = IsoDateText(stored.toDateTime());
        assignments.append(quoted(field.name) + QStringLiteral(" = ?"));
        bound.append(stored);
    }
    if (assignments.isEmpty())
        return 0;
    QSqlQuery query(m_sql);
    if (!query.prepare(QStringLiteral("UPDATE ") + quoted(m_def.name) + QStringLiteral(" SET ") + assignments.join(QLatin1Char(','))
                       + QStringLiteral(" WHERE ") + condition)) {
        *error = sqlError(query);
        return -1;
    }
    for (const QVariant &value : bound)
        query.addBindValue(bindable(value));
    // The condition value is bound last, after the SET values, in the order of the ? marks.
    query.addBindValue(bindable(conditionValue));
    if (!query.exec()) {
        *error = sqlError(query);
        return -1;
    }
    // The count of rows changed, for callers that treat any negative result as failure.
    return query.numRowsAffected();
}

qint64 ListTable::CountWhere(const QString &column, const QVariant &value, QString *error)
{
    // The column may be named in any spelling ColumnName accepts; the value itself is compared
    // as-is, with no case folding.
    const QString name = ColumnName(column);
    if (name.isEmpty()) {
        *error = QStringLiteral("The list has no column ") + column + QLatin1Char('.');
        return -1;
    }
    QSqlQuery query(m_sql);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT COUNT(*) FROM ") + quoted(m_def.name) + QStringLiteral(" WHERE ") + quoted(name)
                       + QStringLiteral(" = ?"))) {
        *error = sqlError(query);
        return -1;
    }
    query.addBindValue(bindable(value));
    if (!query.exec() || !query.next()) {
        *error = sqlError(query);
        return -1;
    }
    return query.value(0).toLongLong();
}

qint64 ListTable::DeleteWhere(const QString &column, const QVariant &value, QString *error)
{
    // Removes every row whose column equals the value and returns the count, or -1 with error set.
    const QString name = ColumnName(column);
    if (name.isEmpty()) {
        *error = QStringLiteral("The list has no column ") + column + QLatin1Char('.');
        return -1;
    }
    QSqlQuery query(m_sql);
    if (!query.prepare(QStringLiteral("DELETE FROM ") + quoted(m_def.name) + QStringLiteral(" WHERE ") + quoted(name) + QStringLiteral(" = ?"))) {
        *error = sqlError(query);
        return -1;
    }
    query.addBindValue(bindable(value));
    if (!query.exec()) {
        *error = sqlError(query);
        return -1;
    }
    return query.numRowsAffected();
}

qint64 ListTable::UpdateWhere(const QString &column, const QVariant &value, const QHash<QString, QVariant> &values, QString *error)
{
    const QString name = ColumnName(column);
    if (name.isEmpty()) {
        *error = QStringLiteral("The list has no column ") + column + QLatin1Char('.');
        return -1;
    }
    // Same as Update, but the condition is equality on the named column instead of a case-folded
    // address.
    return updateRows(values, quoted(name) + QStringLiteral(" = ?"), value, error);
}

// One Changes entry per campaign, found by object identity; only a pointer is kept, so the
// FollowUpList must outlive Apply.
ListMaintenance::Changes &ListMaintenance::changesOf(FollowUpList &campaign)
{
    for (auto &changes : m_changes) {
        if (changes->campaign == &campaign)
            return *changes;
    }
    m_changes.push_back(std::make_unique<Changes>());
    m_changes.back()->campaign = &campaign;
    return *m_changes.back();
}

void ListMaintenance::AddSubscriber(FollowUpList &campaign, const QString &address, const QString &name)
{
    // A row is made only for an address that can stand in the list and the suppression files.
    if (!IsPlausibleAddress(address))
        return;
    Changes &changes = changesOf(campaign);
    // Names are kept per lowercased address, and the first one given wins. Without
    // AllowDuplicates, a repeat is not queued again, e.g. "A@x" then "a@x" queues only "A@x".
    const QString key = address.toLower();
    if (!changes.names.contains(key) || campaign.AllowDuplicates)
        changes.subscribers.append(address);
    if (!changes.names.contains(key))
        changes.names.insert(key, name);
}

void ListMaintenance::AddFormRecord(FollowUpList &campaign, const QString &address, const QHash<QString, QVariant> &values,
                                    int duplicateMode)
{
    if (!IsPlausibleAddress(address))
        return;
    // Unlike subscribers, every plausible form is queued, duplicates included, and each keeps its
    // own duplicate mode.
    changesOf(campaign).forms.append({address, values, duplicateMode});
}

bool ListMaintenance::applyForms(Changes &changes, ListTable &table, QStringList *subscribed, QStringList *errors)
{
    FollowUpList &campaign = *changes.campaign;
    bool stored = true;
    QString error;
    QStringList addresses;
    for (const auto &form : changes.forms)
        addresses.append(form.address);
    // One lookup covers every form of the batch; if it fails, each form is marked Failed and
    // nothing is written.
    QSet<QString> existing = table.ExistingAddresses(addresses, &error);
    if (!error.isEmpty()) {
        errors->append(campaign.ListName + QStringLiteral(": ") + error);
        for (const QString &address : addresses)
            changes.outcomes.insert(address.toLower(), Subscribe::Failed);
        return false;
    }
    const QString addressField = table.ColumnName(campaign.FollowUpAddress);
    const QString fileAsField = table.ColumnName(QStringLiteral("FileAs"));
    for (const auto &form : changes.forms) {
        const QString key = form.address.toLower();
        // Only the table's own columns are written; a form's other fields are passed over.
        QHash<QString, QVariant> values;
        for (auto it = form.values.cbegin(); it != form.values.cend(); ++it) {
            const QString column = table.ColumnName(it.key());
            if (!column.isEmpty())
                values.insert(column, it.value());
        }
        // The address column always receives the form's address, replacing any form field of that
        // name.
        values.insert(addressField, form.address);
        // FileAs, when the table has it, defaults to the address unless the form filled it.
        if (!fileAsField.isEmpty() && !values.contains(fileAsField))
            values.insert(fileAsField, form.address);
        const int mode = form.duplicateMode;
        QString writeError;
        bool ok = true;
        Subscribe outcome = Subscribe::Added;
        // Records are the same by address unless the campaign names another column; an
        // empty value there matches no record.
        const QString sameBy = table.ColumnName(campaign.HandleDuplicateField);
        const bool byAddress = sameBy.isEmpty() || sameBy == addressField;
        const QVariant sameValue = byAddress ? QVariant(form.address) : values.value(sameBy);
        bool duplicate = existing.contains(key);
        if (!byAddress) {
            // Matching by another column counts the rows holding its value; a blank value gives 0,
            // so the form is inserted as new.
            const qint64 count = sameValue.toString().trimmed().isEmpty() ? 0 : table.CountWhere(sameBy, sameValue, &writeError);
            ok = count >= 0;
            duplicate = count > 0;
        }
        // Duplicate modes: 1 inserts anyway, 3 updates the matching records, 2 deletes them and
        // inserts the form anew (reported as Added), and any other leaves the record and reports
        // AlreadyListed.
        if (ok && duplicate && mode != 1) {
            if (mode == 3) {
                ok = (byAddress ? table.Update(form.address, values, &writeError) : table.UpdateWhere(sameBy, sameValue, values, &writeError)) >= 0;
                outcome = Subscribe::AlreadyListed;
            } else if (mode == 2) {
                ok = (byAddress ? table.Delete({form.address}, &writeError) : table.DeleteWhere(sameBy, sameValue, &writeError)) >= 0
                    && table.Insert(values, &writeError);
            } else {
                outcome = Subscribe::AlreadyListed;
            }
        } else if (ok) {
            ok = table.Insert(values, &writeError);
            // Later forms in the batch for the same address now find it existing.
            existing.insert(key);
        }
        if (!ok) {
            changes.outcomes.insert(key, Subscribe::Failed);
            errors->append(campaign.ListName + QStringLiteral(": ") + writeError);
            stored = false;
            continue;
        }
        // A later form for the same address in the batch tells what the record became.
        if (!changes.outcomes.contains(key) || outcome == Subscribe::Added)
            changes.outcomes.insert(key, outcome);
        subscribed->append(form.address);
    }
    return stored;
}

void ListMaintenance::AddRemoval(FollowUpList &campaign, const QString &address)
{
    // Removals are not checked for plausibility; repeats are dropped when applied.
    changesOf(campaign).removals.append(address);
}

void ListMaintenance::AddConfirmation(FollowUpList &campaign, const QString &address)
{
    changesOf(campaign).confirmations.append(address);
}

void ListMaintenance::AddBounce(FollowUpList &campaign, const QString &address)
{
    changesOf(campaign).bounces.append(address);
}

ListMaintenance::Subscribe ListMaintenance::OutcomeOf(const FollowUpList &campaign, const QString &address) const
{
    for (const auto &changes : m_changes) {
        // A campaign without changes, or an address never queued, reads as Failed.
        if (changes->campaign == &campaign)
            return changes->outcomes.value(address.toLower(), Subscribe::Failed);
    }
    return Subscribe::Failed;
}

bool ListMaintenance::Apply(QStringList *errors)
{
    bool stored = true;
    // Every campaign is applied even after one fails, because applyTo is evaluated before the
    // earlier result.
    for (auto &changes : m_changes)
        stored = applyTo(*changes, errors) && stored;
    return stored;
}

bool ListMaintenance::applyTo(Changes &changes, QStringList *errors)
{
    FollowUpList &campaign = *changes.campaign;
    const auto fail = [&](const QString &text) {
        errors->append(campaign.ListName + QStringLiteral(": ") + text);
        return false;
    };
    bool stored = true;
    QString error;
    // The suppression files first: a bounce or a removal must hold even if the list fails.
    QStringList negativeAdds, negativeRemoves;
    QStringList deletions;
    for (const QString &address : uniqueAddresses(changes.removals)) {
        // askRemove, when set, may veto a removal. With a negative list the row stays and the
        // address is suppressed; otherwise the row is deleted.
        if (askRemove && !askRemove(campaign, address))
            continue;
        if (campaign.UseNegativeList)
            negativeAdds.append(address);
        else
            deletions.append(address);
    }
    // Bounces and negative-list removals touch only the suppression files, so no table is opened
    // for them alone.
    const bool needsList = !changes.subscribers.isEmpty() || !changes.forms.isEmpty() || !deletions.isEmpty()
        || !changes.confirmations.isEmpty();
    ListTable table;
    // If the table cannot be opened, every subscriber and form is marked Failed, yet the
    // suppression files are still written below.
    if (needsList && !table.Open(campaign, &error)) {
        fail(error);
        for (const QString &address : changes.subscribers)
            changes.outcomes.insert(address.toLower(), Subscribe::Failed);
        for (const auto &form : changes.forms)
            changes.outcomes.insert(form.address.toLower(), Subscribe::Failed);
        stored = false;
    }
    QStringList subscribed;
    if (table.IsOpen() && !changes.subscribers.isEmpty()) {
        // ExtractEmailAddressField, when set, names the address column; otherwise FollowUpAddress
        // does.
        const QString addressField = table.ColumnName(
            campaign.ExtractEmailAddressField.trimmed().isEmpty() ? campaign.FollowUpAddress : campaign.ExtractEmailAddressField);
        const QString nameField = table.ColumnName(campaign.ExtractSenderNameField);
        const QString fileAsField = table.ColumnName(QStringLiteral("FileAs"));
        // With AllowDuplicates no lookup is made and every queued subscriber is inserted; a lookup
        // error marks them all Failed.
        QSet<QString> existing = campaign.AllowDuplicates ? QSet<QString>() : table.ExistingAddresses(changes.subscribers, &error);
        if (!error.isEmpty())
            stored = fail(error);
        for (const QString &address : changes.subscribers) {
            const QString key = address.toLower();
            if (!error.isEmpty()) {
                changes.outcomes.insert(key, Subscribe::Failed);
                continue;
            }
            // An address already listed still counts as subscribed, so it also leaves the negative
            // list.
            if (existing.contains(key)) {
                changes.outcomes.insert(key, Subscribe::AlreadyListed);
                subscribed.append(address);
                continue;
            }
            QHash<QString, QVariant> values;
            values.insert(addressField.isEmpty() ? campaign.FollowUpAddress : addressField, address);
            // A name is stored only in a column of its own, never over the address.
            if (!nameField.isEmpty() && nameField.compare(addressField, Qt::CaseInsensitive) != 0)
                values.insert(nameField, changes.names.value(key));
            if (!fileAsField.isEmpty() && !values.contains(fileAsField))
                values.insert(fileAsField, address);
            QString insertError;
            if (table.Insert(values, &insertError)) {
                changes.outcomes.insert(key, Subscribe::Added);
                subscribed.append(address);
                if (!campaign.AllowDuplicates)
                    existing.insert(key);
            } else {
                changes.outcomes.insert(key, Subscribe::Failed);
                stored = fail(insertError);
            }
        }
    }
    if (table.IsOpen() && !changes.forms.isEmpty())
        stored = applyForms(changes, table, &subscribed, errors) && stored;
    if (table.IsOpen() && !deletions.isEmpty()) {
        if (table.Delete(deletions, &error) < 0)
            stored = fail(error);
    }
    if (table.IsOpen() && !changes.confirmations.isEmpty()) {
        // A confirmed recipient is due for message 1 today, whatever a run did meanwhile.
        QHash<QString, QVariant> restart;
        // Progress goes to 0 and the next date to midnight today. A blank field name is left out,
        // and if both are blank, Update changes nothing.
        if (!campaign.FollowUpProgress.trimmed().isEmpty())
            restart.insert(campaign.FollowUpProgress, 0);
        if (!campaign.NextFollowUp.trimmed().isEmpty())
            restart.insert(campaign.NextFollowUp, QDateTime(today(), QTime(0, 0)));
        for (const QString &address : uniqueAddresses(changes.confirmations)) {
            if (table.Update(address, restart, &error) < 0)
                stored = fail(error);
        }
    }
    // One commit covers the whole campaign; a failed commit is reported and its writes rolled
    // back.
    if (table.IsOpen() && !table.Commit(&error))
        stored = fail(error);
    table.Close();

    // A subscriber leaves the negative list; one who asked to leave in the same batch stays on it.
    for (const QString &address : subscribed) {
        if (!negativeAdds.contains(address, Qt::CaseInsensitive))
            negativeRemoves.append(address);
    }
    if (!updateSuppressionList(campaign.ListName, SuppressionKind::Negative, negativeAdds, negativeRemoves, &error))
        stored = fail(error);
    QStringList unverifiedAdds;
    // Under double opt-in only rows newly Added go into the unverified file, and confirmed
    // addresses are taken off it.
    if (campaign.UseDoubleOptIn) {
        for (const QString &address : subscribed) {
            if (changes.outcomes.value(address.toLower()) == Subscribe::Added)
                unverifiedAdds.append(address);
        }
    }
    if (!updateSuppressionList(campaign.ListName, SuppressionKind::Unverified, unverifiedAdds, changes.confirmations, &error))
        stored = fail(error);
    // Bounced addresses are only ever added to their file here, never removed.
    if (!updateSuppressionList(campaign.ListName, SuppressionKind::Bounced, changes.bounces, {}, &error))
        stored = fail(error);
    return stored;
}
