/*
 * Keeps the configuration database. It names the file in use, creates and completes its tables
 * from a fixed schema, converts stored values to program types, and runs writes in transactions.
 * Every write goes through RunConfigTransaction. That call either joins the active
 * ConfigWriteBatch or opens the file, makes sure the schema is there, and commits or rolls back
 * the given work. SaveConfigRow and DeleteConfigRows build on it. The shared state is the path
 * kept by SetConfigurationPath, an optional replacement tick source for time stamps, and the one
 * active batch.
 */
#include "config/ConfigDatabase.h"

#include "core/ErrorReport.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/Settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <limits>
#include <utility>

namespace {

// Settings section and key under which the path of the configuration in use is stored.
const QString kMain = QStringLiteral("Main");
const QString kConfiguration = QStringLiteral("Configuration");
// Module name in the prefix of the errors this file reports.
const QString kModule = QStringLiteral("GeneralStuff");

// Read and written only through ConfigurationPath and SetConfigurationPath; it is separate from
// the stored setting that ConfigurationSetting reads.
QString configurationPath;
// When set, TickCount takes its values from here instead of the clock; see SetTickCountSource.
std::function<qint64()> tickSource;

ConfigTable table(const char *name, std::initializer_list<std::pair<const char *, int>> columns)
{
    // Builds a table description from name and type pairs, keeping their order.
    // InitializeConfigDatabase treats the first two as the key and the name column.
    ConfigTable t{QString::fromLatin1(name), {}};
    for (const auto &[column, type] : columns)
        t.columns << ConfigColumn{QString::fromLatin1(column), type};
    return t;
}

// One-letter names for the field types keep the schema lists below readable.
constexpr int B = FieldType::Boolean;
constexpr int I = FieldType::Integer;
constexpr int L = FieldType::Long;
constexpr int D = FieldType::Date;
constexpr int T = FieldType::Text;
constexpr int M = FieldType::Memo;

QString fileNameLower(const QString &path)
{
    // Lower-cased so that extension tests ignore case: "Data.STC" matches ".stc".
    return FileNameOfPath(path).toLower();
}

} // namespace

// When a table is created, its first column becomes the auto-increment key and its second a text
// column. Any other column that is missing is added later, one by one.
const QList<ConfigTable> &ConfigSchema()
{
    // IDs, "Owner" and "EmailAccount" are 32-bit: 16-bit IDs run out after 32,767 rows,
    // and every follow-up run adds a mailing row.
    static const QList<ConfigTable> schema = {
        table("Campaigns", {
            {"ID", L}, {"ListName", T},
            {"Package", T}, {"DatabaseFile", T}, {"DatabaseTable", T}, {"DatabasePassword", T},
            {"DatabaseType", T}, {"Queries", M}, {"FollowUpAddress", T}, {"FollowUpProgress", T},
            {"NextFollowUp", T}, {"UseNegativeList", B}, {"SubjectToSubscribe", T},
            {"SubjectToUnsubscribe", T}, {"SubscribeMessageKeywords", T}, {"SubscribeToLine", T},
            {"UnsubscribeMessageKeywords", T}, {"UnsubscribeToLine", T}, {"UseDoubleOptIn", B},
            {"DeleteEmails", B}, {"RepeatFU", B},
            {"DefaultValues", M}, {"AllowDuplicates", B}, {"DatabaseTableList", M},
            {"FormHandlerDelimiter", T}, {"FormHandlerActivated", B}, {"FormHandlerKeys", M},
            {"FormHandlerVars", M}, {"UsePop3", B}, {"UseOutlook", B}, {"UseEudora", B},
            {"ReceiveMAPI", B}, {"OutlookInboxFolder", M}, {"Pop3Pwd", T}, {"Pop3Server", T},
            {"Pop3User", T}, {"Pop3Timeout", I}, {"TimeStamp", T}, {"EmailAccountForSubscriptions", M},
            {"EmailAccountForRemovals", M}, {"EmailFolderForSubscriptions", M},
            {"EmailFolderForRemovals", M}, {"HandleDuplicateMode", I}, {"HandleDuplicateField", T},
            {"ExtractEmailAddressField", T}, {"ExtractSenderNameField", T},
            // The POP-before-SMTP login of an older configuration, kept so that a
            // converted one does not lose it on the next start.
            {"SmtpPOPServer", T}, {"SmtpPOPUser", T}, {"SmtpPOPPwd", T},
        }),
        table("Mailings", {
            {"ID", L}, {"MailingName", T},
            {"MsgSubject", T}, {"MsgStationary", T}, {"MsgBody", M}, {"MsgPlainText", M},
            {"MsgInterval", I}, {"Importance", I}, {"WeekdayDelay", I}, {"MsgToLine", T},
            {"MsgAttachments", M}, {"CreatedOn", D}, {"DeliveryDate", T}, {"DeliveryTime", T},
            {"HasBeenDelivered", B}, {"Logfile", T}, {"TMKLogfile", T}, {"AllowDuplicates", B},
            {"Query", M}, {"Survey", M}, {"Status", T}, {"NegativeSelectionMode", B},
            {"SelectedAddresses", M}, {"EmailAccount", L}, {"Owner", L}, {"TimeStamp", T},
        }),
        table("FollowUpMessages", {
            {"ID", L}, {"MsgName", T},
            {"MsgFrom", T}, {"MsgSubject", T}, {"MsgStationary", T}, {"MsgBody", M},
            {"MsgPlainText", M}, {"MsgInterval", I}, {"Importance", I}, {"WeekdayDelay", I},
            {"MsgToLine", T},
            {"MsgAttachments", M}, {"Logfile", T}, {"TMKLogfileID", T}, {"Query", M}, {"Survey", M},
            {"EmailAccount", L}, {"Owner", L}, {"TimeStamp", T}, {"Position", I},
        }),
        table("EmailAccounts", {
            {"ID", L}, {"AccountName", T},
            {"AccountType", T}, {"MAPIProfile", T}, {"Pop3User", T}, {"Pop3Pwd", T},
            {"Pop3Server", T}, {"Timeout", I}, {"SmtpEncoding", T}, {"EmailAddress", T},
            {"ReplyAddress", T}, {"SmtpServer", T}, {"User", T}, {"Pwd", T}, {"VerifyPOP", B},
            {"DefaultAccount", B},
            {"TimeStamp", T}, {"Port", T}, {"PortPOP", T}, {"RequireSMTPAuthentication", B},
            {"DNSServer", T}, {"UseDirectDelivery", B}, {"DeliveryThreads", I}, {"UseSpeedLimit", B},
            {"UseBatchLimit", B}, {"MaxEmailsPerDay", T}, {"MaxEmailsPerHour", T},
            {"BatchLimitSize", T}, {"BatchLimitWait", T}, {"DeleteMessages", B}, {"ServerToUse", T},
            {"MailProtocol", T}, {"MailSecurity", T}, {"MailCAFile", T}, {"MailFolder", T},
        }),
    };
    return schema;
}

QString DefaultConfigurationPath()
{
    // The default configuration is default.stb in the installation folder.
    return GetInstallationPath() + QDir::separator() + QStringLiteral("default.stb");
}

QString ConfigurationSetting()
{
    const QString defaultPath = DefaultConfigurationPath();
    const QString path = GetSetting(kProductName, kMain, kConfiguration, defaultPath);
    // When the setting is missing or equals the default, the default is written back, so the
    // setting exists after the first call.
    if (path == defaultPath)
        SaveSetting(kProductName, kMain, kConfiguration, path);
    return path;
}

QString ConfigurationPath()
{
    return configurationPath;
}

void SetConfigurationPath(const QString &path)
{
    configurationPath = path;
}

QString WithDatabaseExtension(const QString &path)
{
    // Example: "Old.STC" becomes "Old.stb". The four characters of the extension are replaced
    // whatever their case, and a path without .stc comes back unchanged.
    if (!fileNameLower(path).endsWith(QLatin1String(".stc")))
        return path;
    return path.left(path.size() - 4) + QStringLiteral(".stb");
}

bool HasDatabaseExtension(const QString &path)
{
    return fileNameLower(path).endsWith(QLatin1String(".stb"));
}

QString FreeDatabasePath(const QString &path)
{
    const QString name = fileNameLower(path);
    // Example: with "Old.stb" present, "Old.stc" gives "Old1.stb", and if that exists too,
    // "Old2.stb". A path with neither extension gets ".stb" appended.
    const QString base = name.endsWith(QLatin1String(".stc")) || name.endsWith(QLatin1String(".stb"))
        ? path.left(path.size() - 4) : path;
    QString candidate = base + QStringLiteral(".stb");
    for (int n = 1; QFileInfo::exists(candidate); ++n)
        candidate = base + QString::number(n) + QStringLiteral(".stb");
    return candidate;
}

bool ConfigurationIsWritable(const QString &path)
{
    // Only an existing file with the .stb extension counts; a text configuration or a missing file
    // is never written to.
    return HasDatabaseExtension(path) && QFileInfo(path).isFile();
}

OpenOptions ConfigOpenOptions()
{
    OpenOptions options;
    // Every open of a configuration database in this code uses these options, with a write-ahead
    // log.
    options.writeAheadLog = true;
    return options;
}

bool DoesFieldExistInTableDef(const QString &name, const TableDef &table)
{
    for (const FieldDef &field : table.fields) {
        if (field.name == name)
            return true;
    }
    return false;
}

bool CheckAndCreateField(TableDatabase &database, TableDef &table, const QString &name, int type)
{
    const QString trimmed = name.trimmed();
    if (DoesFieldExistInTableDef(trimmed, table))
        return true;
    // Names differing only in case are one column to the engine: appending would fail.
    if (table.fieldIndex(trimmed) >= 0)
        return true;
    // Text columns get kMaxTextSize and other types 0. Zero-length values are allowed so that
    // empty strings can be stored.
    FieldDef field = MakeField(trimmed, type, type == FieldType::Text ? kMaxTextSize : 0);
    field.allowZeroLength = true;
    if (DbStatus status = database.AppendField(table.name, field)) {
        ReportError(ErrorInPrefix(kModule, QStringLiteral("CheckAndCreateField")), *status);
        return false;
    }
    // The new field is added to the caller's TableDef too, so later checks in the same run see it
    // without rereading.
    table.fields << field;
    return true;
}

bool InitializeConfigDatabase(const QString &path)
{
    // An empty path means the configuration named in the settings.
    const QString inUse = path.isEmpty() ? ConfigurationSetting() : path;
    // A text configuration still in use has not been converted (it was refused or did not
    // read): an empty database beside it must not take its place.
    if (path.isEmpty() && inUse != WithDatabaseExtension(inUse) && QFileInfo(inUse).isFile())
        return false;
    // Whether a path is given or taken from the settings, its .stb form is saved as the
    // configuration in use before the file is opened or created.
    QString target = WithDatabaseExtension(inUse);
    SaveSetting(kProductName, kMain, kConfiguration, target);

    const QString prefix = ErrorInPrefix(kModule, QStringLiteral("InitializeConfigDatabase"));
    TableDatabase database;
    // A missing file is created empty; the loop below then adds every table and column.
    DbStatus status = QFileInfo::exists(target) ? database.Open(target, ConfigOpenOptions())
                                                : database.Create(target, ConfigOpenOptions());
    if (status) {
        ReportError(prefix, *status);
        return false;
    }
    // It holds account passwords (and an older one may hold them in clear): the user's
    // alone, also when it was made readable to others before.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The write lock is taken only when something is missing, and the changes of one
    // check land together.
    bool inTransaction = false;
    const auto change = [&]() -> DbStatus {
        if (inTransaction)
            return std::nullopt;
        inTransaction = true;
        return database.BeginTrans();
    };
    // Table names are read again for each schema table, so a table created in an earlier pass is
    // seen.
    for (const ConfigTable &config : ConfigSchema()) {
        DbResult<QStringList> names = database.TableNames();
        if (!names.ok()) {
            status = names.error;
            break;
        }
        // The engine's table names ignore case, so "campaigns" is this table already.
        if (!names.value.contains(config.name, Qt::CaseInsensitive)) {
            if ((status = change()))
                break;
            TableDef def;
            def.name = config.name;
            // A new table gets only the key and the name column; its other columns are added by
            // the loop below, like the missing columns of an older table.
            def.fields << MakeAutoIncrementField(config.columns[0].name)
                       << MakeField(config.columns[1].name, FieldType::Text, kMaxTextSize);
            if ((status = database.CreateTable(def)))
                break;
        }
        DbResult<TableDef> def = database.GetTableDef(config.name);
        if (!def.ok()) {
            status = def.error;
            break;
        }
        // Starts at the third column, since the first two are made with every table created here.
        for (qsizetype i = 2; i < config.columns.size(); ++i) {
            const ConfigColumn &column = config.columns[i];
            if (DoesFieldExistInTableDef(column.name, def.value) || def.value.fieldIndex(column.name) >= 0)
                continue;
            if ((status = change()))
                break;
            // The result is not used: a column that fails is reported by CheckAndCreateField, and
            // the remaining columns are still tried.
            CheckAndCreateField(database, def.value, column.name, column.type);
        }
        if (status)
            break;
    }
    // The commit runs also after a failure, so changes made before it are kept. The earlier error
    // is the one reported.
    if (inTransaction) {
        const DbStatus committed = database.CommitTrans();
        if (!status)
            status = committed;
    }
    database.Close();
    if (status) {
        ReportError(prefix, *status);
        return false;
    }
    return true;
}

QVariant ReadFieldOrDefault(const Recordset &recordset, const QString &column, const QVariant &sample)
{
    const DbResult<QVariant> value = recordset.Value(column);
    if (value.ok())
        return value.value;
    if (value.error->number == DbError::ItemNotFound) {
        switch (sample.typeId()) {
        case QMetaType::QString:
            return QVariant(QString());
        case QMetaType::Bool:
            return QVariant(false);
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
            return QVariant(sample.metaType(), nullptr);
        default:
            return QVariant();
        }
    }
    Prompts().ask({QStringLiteral("Error ") + QString::number(value.error->number) + QLatin1Char(' ')
                       + value.error->description,
                   PromptIcon::None, PromptButtons::Ok, QString(), std::nullopt});
    return QVariant();
}

namespace {

bool isNull(const QVariant &value)
{
    // Both an invalid QVariant and a null one count as null.
    return !value.isValid() || value.isNull();
}

// Whole numbers round half-way values to the even neighbour, as the stored values were
// always converted; text that is no number gives 0.
double numberOf(const QVariant &value)
{
    if (isNull(value))
        return 0;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? -1 : 0;
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        // Text is trimmed first: " 12 " gives 12, while "abc" or "inf" gives 0.
        const double number = value.toString().trimmed().toDouble(&ok);
        return ok && std::isfinite(number) ? number : 0;
    }
    return value.toDouble();
}

template <typename Int>
Int wholeNumberOf(const QVariant &value)
{
    // Example for qint16: 2.5 rounds to 2, 3.5 rounds to 4, and 40000 is clamped to 32767.
    const double rounded = std::nearbyint(numberOf(value));
    return Int(std::clamp<double>(rounded, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max()));
}

} // namespace

template <>
QString ConfigValueAs<QString>(const QVariant &value)
{
    // Null gives an empty string; flags become "True" or "False", and dates their display text.
    if (isNull(value))
        return QString();
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (value.typeId() == QMetaType::QDateTime)
        return DisplayDateText(value.toDateTime());
    return value.toString();
}

template <>
bool ConfigValueAs<bool>(const QVariant &value)
{
    if (isNull(value))
        return false;
    // Text flags are read through SettingIsTrue; null is false.
    if (value.typeId() == QMetaType::QString)
        return SettingIsTrue(value.toString());
    return value.toBool();
}

template <>
qint16 ConfigValueAs<qint16>(const QVariant &value)
{
    return wholeNumberOf<qint16>(value);
}

template <>
qint32 ConfigValueAs<qint32>(const QVariant &value)
{
    return wholeNumberOf<qint32>(value);
}

template <>
double ConfigValueAs<double>(const QVariant &value)
{
    return numberOf(value);
}

template <>
QDateTime ConfigValueAs<QDateTime>(const QVariant &value)
{
    if (isNull(value))
        return QDateTime();
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    // Text is parsed as a date; text that does not parse gives an invalid QDateTime, as null does.
    if (const auto date = ParseDateText(value.toString()))
        return *date;
    return QDateTime();
}

qint64 TickCount()
{
    // A source set by SetTickCountSource takes the place of the clock.
    if (tickSource)
        return tickSource();
    // The monotonic clock counts from the system's start.
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

std::function<qint64()> SetTickCountSource(std::function<qint64()> source)
{
    // Returns the previous source so that a caller can restore it; an empty function brings back
    // the clock.
    return std::exchange(tickSource, std::move(source));
}

namespace {

QString rowSelection(const QString &table, const QString &column, qint32 value)
{
    // Example: ("Mailings", "Owner", 7) gives "SELECT * FROM [Mailings] WHERE [Owner]=7".
    return QStringLiteral("SELECT * FROM [") + table + QStringLiteral("] WHERE [") + column + QStringLiteral("]=")
        + QString::number(value);
}

} // namespace

namespace {

// The batch that RunConfigTransaction joins. Each new batch sets it, and that batch's Commit or
// destructor clears it.
ConfigWriteBatch *activeBatch = nullptr;

} // namespace

ConfigWriteBatch::ConfigWriteBatch()
{
    // Also a batch that could not begin takes the writes, so that each of them fails.
    activeBatch = this;
    // The batch fails at once when the setting names no writable .stb file or the schema cannot be
    // completed. m_status then holds an error that each joined write returns.
    const QString path = ConfigurationSetting();
    if (!ConfigurationIsWritable(path) || !InitializeConfigDatabase()) {
        m_status = ErrorInfo{DbError::NotADatabase, QStringLiteral("The configuration '%1' cannot be written.").arg(path)};
        return;
    }
    // The file is opened and a transaction is begun; m_open is true only when both work.
    m_status = m_database.Open(path, ConfigOpenOptions());
    if (!m_status)
        m_status = m_database.BeginTrans();
    m_open = !m_status;
}

ConfigWriteBatch::~ConfigWriteBatch()
{
    // Only the batch that is still active clears the pointer, so destroying an older batch leaves
    // a newer one in place.
    if (activeBatch == this)
        activeBatch = nullptr;
    // A batch destroyed without Commit rolls back every write it took.
    if (m_open)
        (void)m_database.Rollback();
}

DbStatus ConfigWriteBatch::Commit()
{
    if (activeBatch == this)
        activeBatch = nullptr;
    // Without an open transaction, m_status is returned: the error of a batch that could not
    // begin.
    if (!m_open)
        return m_status;
    m_open = false;
    // A write inside the batch failed: every write in it is rolled back and that error is
    // returned.
    if (m_status) {
        (void)m_database.Rollback();
        return m_status;
    }
    if (DbStatus committed = m_database.CommitTrans()) {
        (void)m_database.Rollback();
        return committed;
    }
    return std::nullopt;
}

DbStatus RunConfigTransaction(const std::function<DbStatus(TableDatabase &)> &work)
{
    // Inside a batch the work runs on the batch's database only while no earlier write has failed.
    // The first error stays and is returned to every later write, and nothing is committed before
    // the batch's Commit.
    if (ConfigWriteBatch *batch = activeBatch) {
        if (!batch->m_status)
            batch->m_status = work(batch->m_database);
        return batch->m_status;
    }
    const QString path = ConfigurationSetting();
    // With no writable .stb configuration, or when the schema cannot be completed, the work is not
    // run and no error is returned.
    if (!ConfigurationIsWritable(path))
        return std::nullopt;
    if (!InitializeConfigDatabase())
        return std::nullopt;

    TableDatabase database;
    if (DbStatus status = database.Open(path, ConfigOpenOptions()))
        return status;
    if (DbStatus status = database.BeginTrans())
        return status;
    // After a failure the first error is the one to report; a rollback that fails too
    // changes nothing, as closing the database undoes the open transaction anyway.
    if (DbStatus status = work(database)) {
        (void)database.Rollback();
        return status;
    }
    if (DbStatus committed = database.CommitTrans()) {
        (void)database.Rollback();
        return committed;
    }
    return std::nullopt;
}

DbStatus SaveConfigRow(const QString &table, qint32 &id, const RowWriter &writeColumns, const RowWriter &afterUpdate)
{
    // Example: id 0 adds a row. After Update the recordset moves to that row and reads the key the
    // engine gave it, say 12, into id. An id whose row no longer exists adds a new row too.
    qint32 newId = id;
    const DbStatus status = RunConfigTransaction([&](TableDatabase &database) -> DbStatus {
        Recordset row;
        if (DbStatus s = database.OpenRecordset(rowSelection(table, QStringLiteral("ID"), id), row))
            return s;
        const bool adding = id == 0 || row.RecordCount() == 0;
        if (DbStatus s = adding ? row.AddNew() : row.Edit())
            return s;
        if (writeColumns) {
            if (DbStatus s = writeColumns(row))
                return s;
        }
        // Each saved row gets the current TickCount as its TimeStamp text, written after the
        // caller's columns.
        if (DbStatus s = row.SetValue(QStringLiteral("TimeStamp"), QString::number(TickCount())))
            return s;
        if (DbStatus s = row.Update())
            return s;
        // The key the engine gave the row is its ID; the time stamp could match another row.
        if (adding) {
            if (DbStatus s = row.MoveToLastModified())
                return s;
            const DbResult<QVariant> key = row.Value(QStringLiteral("ID"));
            if (!key.ok())
                return key.error;
            newId = key.value.toInt();
        }
        // afterUpdate runs in a second Edit and Update of the same row, after the row has its ID,
        // within the same transaction.
        if (afterUpdate) {
            if (DbStatus s = row.Edit())
                return s;
            if (DbStatus s = afterUpdate(row))
                return s;
            if (DbStatus s = row.Update())
                return s;
        }
        return std::nullopt;
    });
    // id changes only when the transaction succeeded; inside a batch this happens before the batch
    // commits.
    if (!status)
        id = newId;
    return status;
}

DbStatus DeleteConfigRows(const QString &table, const QString &column, qint32 value)
{
    return RunConfigTransaction([&](TableDatabase &database) -> DbStatus {
        Recordset rows;
        if (DbStatus s = database.OpenRecordset(rowSelection(table, column, value), rows))
            return s;
        // Deletes each row where column equals value, moving on after each one. The first failure
        // is returned, and no deletion of this call is committed.
        while (!rows.IsEOF()) {
            if (DbStatus s = rows.Delete())
                return s;
            if (DbStatus s = rows.MoveNext())
                return s;
        }
        return std::nullopt;
    });
}
