#pragma once

#include "tabledb/FieldTypes.h"
#include "tabledb/Recordset.h"
#include "tabledb/TableDatabase.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

// The configuration database: campaigns, follow-up messages, mailings and e-mail
// accounts in one SQLite file (".stb"), opened and closed around every operation.

struct ConfigColumn {
    QString name;
    int type;
};

// A configuration table: "ID" and the name column first, then every other column in the
// order the schema check appends them.
struct ConfigTable {
    QString name;
    QList<ConfigColumn> columns;
};

// "Campaigns", "Mailings", "FollowUpMessages", "EmailAccounts", in that order.
const QList<ConfigTable> &ConfigSchema();

// Installation folder + "default.stb".
QString DefaultConfigurationPath();
// "Main"/"Configuration" (default DefaultConfigurationPath), written back when it is the
// default, as every reader of it does.
QString ConfigurationSetting();
// The path being loaded or written.
QString ConfigurationPath();
void SetConfigurationPath(const QString &path);

// ".stc" (any case) as the file's extension becomes ".stb"; a folder named "x.stc" stays.
QString WithDatabaseExtension(const QString &path);
bool HasDatabaseExtension(const QString &path);
// The path with a ".stb" extension that no file has yet: base.stb, base1.stb, ...
QString FreeDatabasePath(const QString &path);
// Rows are written only while the configuration in use is an existing ".stb" file.
bool ConfigurationIsWritable(const QString &path);

// A write-ahead log keeps the file whole through a crash; every save is one transaction.
OpenOptions ConfigOpenOptions();

// Opens (or creates) the configuration database and brings its schema up to date; false
// after an error message, and false without one while the configuration in use is a text
// configuration that exists (it is converted by LoadConfiguration, never replaced).
bool InitializeConfigDatabase(const QString &path = QString());
// Appends the column when the table lacks it (type 10 as Text 255, 12 as Memo, both
// allowing empty text); false after an error message.
bool CheckAndCreateField(TableDatabase &database, TableDef &table, const QString &name, int type);
// A column of exactly that name (letter case counts).
bool DoesFieldExistInTableDef(const QString &name, const TableDef &table);

// The current row's value of a column. A stored null gives an invalid QVariant; a
// missing column gives the sample type's default (empty text, false, 0; none for other
// types); any other error is shown ("Error " + number + " " + description) and gives
// an invalid QVariant.
QVariant ReadFieldOrDefault(const Recordset &recordset, const QString &column, const QVariant &sample);

// The value as the property of that type receives it: null becomes empty text, 0, false.
template <typename T>
T ConfigValueAs(const QVariant &value);
template <> QString ConfigValueAs<QString>(const QVariant &value);
template <> bool ConfigValueAs<bool>(const QVariant &value);
template <> qint16 ConfigValueAs<qint16>(const QVariant &value);
template <> qint32 ConfigValueAs<qint32>(const QVariant &value);
template <> double ConfigValueAs<double>(const QVariant &value);
template <> QDateTime ConfigValueAs<QDateTime>(const QVariant &value);

template <typename T>
T ReadFieldOrDefault(const Recordset &recordset, const QString &column, const T &sample)
{
    return ConfigValueAs<T>(ReadFieldOrDefault(recordset, column, QVariant::fromValue(sample)));
}

// Milliseconds since the system started, as "TimeStamp" records it.
qint64 TickCount();
// Replaces the clock (nullptr restores it), so a test can save two rows in one tick;
// returns the source it replaces.
std::function<qint64()> SetTickCountSource(std::function<qint64()> source);

// Runs work in one transaction on the configuration in use: nothing while it is not an
// existing ".stb" file, else after the schema check; a failure rolls everything back.
DbStatus RunConfigTransaction(const std::function<DbStatus(TableDatabase &)> &work);

// While one lives, the configuration writes of the program go into its single transaction
// on one connection to the configuration in use (checked once, when it begins), which
// Commit ends; without Commit, or after a failed write, everything is rolled back. For
// writing many rows at once, as an import does.
class ConfigWriteBatch
{
public:
    ConfigWriteBatch();
    ~ConfigWriteBatch();
    ConfigWriteBatch(const ConfigWriteBatch &) = delete;
    ConfigWriteBatch &operator=(const ConfigWriteBatch &) = delete;

    // The first error of the batch, else the commit's.
    DbStatus Commit();

private:
    friend DbStatus RunConfigTransaction(const std::function<DbStatus(TableDatabase &)> &work);
    TableDatabase m_database;
    DbStatus m_status;
    bool m_open = false;
};

using RowWriter = std::function<DbStatus(Recordset &row)>;

// The rule every object's SaveToAccess follows: nothing while the configuration in use
// is not an existing ".stb" file; else the schema check, then in one transaction the row
// with the object's ID is edited (or a new one added when the ID is 0 or not found),
// writeColumns fills it, "TimeStamp" gets the tick count and the row is written. A new
// row's ID comes from the engine and is stored in id once the transaction commits.
// afterUpdate, when given, edits the same row once more inside the transaction.
// An error comes back for the caller to report under its own prefix; nothing is then
// written. A failed schema check has been reported already and gives no error.
DbStatus SaveConfigRow(const QString &table, qint32 &id, const RowWriter &writeColumns,
                       const RowWriter &afterUpdate = {});
// Deletes the rows whose column holds the value (the ID, or "Owner" for a campaign's
// messages and mailings), under the same file test and schema check.
DbStatus DeleteConfigRows(const QString &table, const QString &column, qint32 value);
