/*
 * Converts a configuration stored in a Jet database file into the program's own configuration
 * database. ImportAccessConfiguration first reads the Campaigns, FollowUpMessages, Mailings and
 * EmailAccounts tables fully into memory as name-to-value rows. It then points the configuration
 * setting at the new database, initialises it, and saves every account, campaign, message and
 * mailing through their own savers inside one write batch, giving each row a new ID. When a write
 * fails, the new database files are deleted and the previous setting is restored. The returned
 * text describes the problem, and nullopt means success.
 */
#include "config/AccessConfiguration.h"

#include "config/ConfigRow.h"
#include "config/EmailAccountStore.h"
#include "config/FollowUpList.h"
#include "config/MessageStore.h"

#include "core/Settings.h"
#include "tabledb/JetFile.h"

#include <QDir>
#include <QFile>
#include <QHash>

namespace {

using Row = QHash<QString, QVariant>;

// The section and key under which the path of the configuration database is stored.
const QString kMain = QStringLiteral("Main");
const QString kConfiguration = QStringLiteral("Configuration");

struct AccessTables {
    // Rows are kept per table until all four tables have been read.
    QList<Row> campaigns, messages, mailings, accounts;
};

QString problemText(const QString &path, const QString &detail)
{
    return QStringLiteral("The configuration file '%1' could not be imported: %2 It was left unchanged.")
        .arg(QDir::toNativeSeparators(path), detail);
}

// The rows of one table, each value under its column's name in lower case.
std::optional<QString> readTable(const JetFile &file, const QString &table, QList<Row> &rows)
{
    bool present = false;
    // Table names are compared ignoring case, so a table stored as "campaigns" still matches.
    for (const QString &name : file.TableNames())
        present = present || name.compare(table, Qt::CaseInsensitive) == 0;
    if (!present)
        return QStringLiteral("its table '%1' is missing.").arg(table);
    QString error;
    const QList<JetFile::Column> columns = file.Columns(table, &error);
    const auto unreadable = [&table](const QString &why) {
        return QStringLiteral("its table '%1' could not be read (%2).").arg(table, why);
    };
    if (!error.isEmpty())
        return unreadable(error);
    const bool read = file.ReadRows(table, [&](const QVariantList &values) {
        Row row;
        // Values are paired with columns by position. When a row has fewer values than columns,
        // the missing columns are absent from the row.
        for (qsizetype i = 0; i < columns.size() && i < values.size(); ++i)
            row.insert(columns[i].name.toLower(), values[i]);
        rows.append(row);
        // The callback always returns true, so this code itself never stops the read early.
        return true;
    }, &error);
    if (!read)
        return unreadable(error.isEmpty() ? QStringLiteral("the rows end early") : error);
    return std::nullopt;
}

std::optional<QString> readTables(const QString &path, AccessTables &tables)
{
    QString error;
    const std::unique_ptr<JetFile> file = JetFile::Open(path, &error);
    if (!file)
        return error;
    const std::pair<const char *, QList<Row> *> wanted[] = {
        {"Campaigns", &tables.campaigns}, {"FollowUpMessages", &tables.messages},
        {"Mailings", &tables.mailings}, {"EmailAccounts", &tables.accounts}};
    // Tables are read in this order, and the first problem ends the reading.
    for (const auto &[name, rows] : wanted) {
        if (auto problem = readTable(*file, QString::fromLatin1(name), *rows))
            return problem;
    }
    return std::nullopt;
}

int ownerOf(const Row &row)
{
    return ConfigRowReader(row).number(QStringLiteral("Owner"));
}

// Writes everything through the objects' own savers, so the new database holds exactly
// what the program writes (passwords encrypted); false after a reported error.
bool writeConfiguration(const AccessTables &tables)
{
    // The older IDs are not kept: each row gets the ID its new table gives it, and what
    // referred to an account or a campaign follows.
    QHash<int, int> accountIds;
    // Accounts are written first because campaigns, messages and mailings refer to them by ID. For
    // example, an account read with ID 7 and saved as 1 maps 7 to 1.
    for (const Row &row : tables.accounts) {
        const auto account = EmailAccountFromRow(ConfigRowReader(row));
        const int older = account->ID;
        account->ID = 0;
        if (!account->SaveToAccess())
            return false;
        accountIds.insert(older, account->ID);
    }
    // An ID not among the imported accounts maps to 0; for example, 9 becomes 0 when no account
    // had ID 9.
    const auto account = [&accountIds](int older) { return accountIds.value(older, 0); };

    for (const Row &row : tables.campaigns) {
        const auto campaign = CampaignFromRow(ConfigRowReader(row));
        const int older = campaign->Identifier;
        campaign->Identifier = 0;
        campaign->EmailAccountForRemovals = account(campaign->EmailAccountForRemovals);
        campaign->EmailAccountForSubscriptions = account(campaign->EmailAccountForSubscriptions);
        if (!campaign->SaveToAccess())
            return false;
        // Messages and mailings are matched to their campaign by its ID from the file, but they
        // are saved under the campaign's new Identifier. Each campaign scans all the message and
        // mailing rows.
        for (const Row &messageRow : tables.messages) {
            if (ownerOf(messageRow) != older)
                continue;
            const auto message = FollowUpMailFromRow(ConfigRowReader(messageRow), campaign->Identifier);
            message->ID = 0;
            message->Owner = campaign->Identifier;
            message->EmailAccount = account(message->EmailAccount);
            if (!message->SaveToAccess())
                return false;
        }
        for (const Row &mailingRow : tables.mailings) {
            if (ownerOf(mailingRow) != older)
                continue;
            const auto mailing = MailingFromRow(ConfigRowReader(mailingRow), campaign->Identifier);
            mailing->ID = 0;
            mailing->Owner = campaign->Identifier;
            mailing->EmailAccount = account(mailing->EmailAccount);
            if (!mailing->SaveToAccess())
                return false;
        }
    }
    return true;
}

void removeDatabase(const QString &path)
{
    // Removes the database file and the -wal and -shm files that may stand next to it.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
}

} // namespace

bool IsAccessConfiguration(const QString &path)
{
    return JetFile::LooksLikeJet(path);
}

std::optional<QString> ImportAccessConfiguration(const QString &accessPath, const QString &databasePath)
{
    // Everything is read before anything is written, so a table that cannot be read
    // leaves no half configuration behind.
    AccessTables tables;
    if (auto problem = readTables(accessPath, tables))
        return problemText(accessPath, *problem);

    // The previous value is kept so that a failed import can point the setting back to it.
    const QString previous = GetSetting(kProductName, kMain, kConfiguration);
    // The initializer and the savers are given no path, so the setting must name the new database
    // before they run.
    SaveSetting(kProductName, kMain, kConfiguration, databasePath);
    bool written = InitializeConfigDatabase();
    if (written) {
        // One transaction for the whole import: thousands of mailing rows are usual.
        ConfigWriteBatch batch;
        // Commit is reached only when every row was saved; a failed save skips it.
        written = writeConfiguration(tables) && !batch.Commit();
    }
    if (!written) {
        // No partial database is left at the new path, and the setting is restored next.
        removeDatabase(databasePath);
        SaveSetting(kProductName, kMain, kConfiguration, previous);
        return problemText(accessPath, QStringLiteral("the new configuration '%1' could not be written.")
                                           .arg(QDir::toNativeSeparators(databasePath)));
    }
    return std::nullopt;
}
