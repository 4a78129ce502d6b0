#pragma once

#include "config/FollowUpList.h"
#include "lists/SuppressionLists.h"
#include "tabledb/FieldTypes.h"
#include "tabledb/SqlDialect.h"
#include "tabledb/TableDatabase.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

// A campaign's address list opened for changes by incoming mail. Rows are found and
// changed only through bound values and columns checked against the table: an address
// from mail never becomes part of a statement's text. Addresses compare exactly, ignoring
// letter case (non-ASCII letters included).
class ListTable
{
public:
    // Addresses per statement: SQLite allows far more bound values, but a short IN list
    // keeps every statement small whatever the batch.
    static constexpr qsizetype kChunkSize = 500;

    ListTable() = default;
    ~ListTable();
    ListTable(const ListTable &) = delete;
    ListTable &operator=(const ListTable &) = delete;

    // Whether incoming mail can change the campaign's list: a table (not a SELECT text)
    // of a table database that exists.
    static bool IsReachable(const FollowUpList &campaign);

    // Opens the list and starts a transaction; false with the reason in *error.
    bool Open(const FollowUpList &campaign, QString *error);
    bool IsOpen() const { return m_db.IsOpen(); }
    // Writes every change since Open; false when they could not be stored.
    [[nodiscard]] bool Commit(QString *error);
    void Close();

    // The given addresses that some row holds, lower-cased.
    QSet<QString> ExistingAddresses(const QStringList &addresses, QString *error);
    // A new row: the given values by column name, every other column its default value.
    bool Insert(const QHash<QString, QVariant> &values, QString *error);
    // Deletes the rows whose address is one of the given; the number deleted, -1 on failure.
    qint64 Delete(const QStringList &addresses, QString *error);
    // Sets columns of the rows holding the address; the number changed, -1 on failure.
    qint64 Update(const QString &address, const QHash<QString, QVariant> &values, QString *error);
    // Rows whose column (checked against the table) equals the value exactly: how many,
    // deleted or changed; -1 on failure.
    qint64 CountWhere(const QString &column, const QVariant &value, QString *error);
    qint64 DeleteWhere(const QString &column, const QVariant &value, QString *error);
    qint64 UpdateWhere(const QString &column, const QVariant &value, const QHash<QString, QVariant> &values, QString *error);
    // The table's name for a column, matched regardless of case; empty when it has none.
    QString ColumnName(const QString &name) const;

private:
    QString quoted(const QString &name) const;
    // A value as the engine's driver takes it bound.
    QVariant bindable(const QVariant &value) const;
    // Runs head + the address condition once per chunk of the addresses (ASCII and other
    // addresses apart, for their collations), handing each executed statement to done.
    bool runPerChunk(const QString &head, const QStringList &addresses, const std::function<void(QSqlQuery &)> &done,
                     QString *error);
    // Sets the given columns (checked against the table) of the rows meeting the condition,
    // whose one mark takes conditionValue; the number changed, -1 on failure.
    qint64 updateRows(const QHash<QString, QVariant> &values, const QString &condition, const QVariant &conditionValue,
                      QString *error);
    // The condition on the address column for n bound values; ascii picks the collation.
    QString addressIn(qsizetype count, bool ascii) const;

    TableDatabase m_db;
    QSqlDatabase m_sql;
    TableDef m_def;
    QString m_addressColumn;
    QMap<QString, QString> m_defaults;
    SqlTarget m_target = SqlTarget::Sqlite;
    bool m_sqlite = true;
    bool m_inTransaction = false;
};

// What a batch of incoming mail does to the campaigns' lists: gathered per campaign while
// the batch is read, then carried out with one opening of each list and one rewrite of
// each suppression file.
class ListMaintenance
{
public:
    enum class Subscribe { Added, AlreadyListed, Failed };

    // One pending subscriber of a campaign.
    void AddSubscriber(FollowUpList &campaign, const QString &address, const QString &name);
    // A subscriber with the values of an e-mailed form, by column. An existing row with
    // the address is kept (mode 0), joined by a new one (1), replaced (2) or updated (3).
    void AddFormRecord(FollowUpList &campaign, const QString &address, const QHash<QString, QVariant> &values,
                       int duplicateMode);
    void AddRemoval(FollowUpList &campaign, const QString &address);
    // A recipient confirmed: off the unverified list, and the sequence starts from message 1.
    void AddConfirmation(FollowUpList &campaign, const QString &address);
    void AddBounce(FollowUpList &campaign, const QString &address);

    // Carries out everything gathered; false when some change could not be stored (the
    // rest is stored still). The outcome of each subscriber can be asked afterwards.
    bool Apply(QStringList *errors);
    Subscribe OutcomeOf(const FollowUpList &campaign, const QString &address) const;

    // Asked before a removal when the user wants to be asked; true deletes the record.
    std::function<bool(const FollowUpList &campaign, const QString &address)> askRemove;
    // What "today" is for the sequence start of a confirmed recipient.
    std::function<QDate()> today = [] { return QDate::currentDate(); };

private:
    struct Changes {
        FollowUpList *campaign = nullptr;
        QStringList subscribers;              // in order, each once
        QHash<QString, QString> names;        // lower-cased address -> name
        struct Form {
            QString address;
            QHash<QString, QVariant> values;
            int duplicateMode = 0;
        };
        QList<Form> forms;
        QStringList removals;
        QStringList confirmations;
        QStringList bounces;
        QHash<QString, Subscribe> outcomes;   // lower-cased address
    };
    Changes &changesOf(FollowUpList &campaign);
    bool applyTo(Changes &changes, QStringList *errors);
    bool applyForms(Changes &changes, ListTable &table, QStringList *subscribed, QStringList *errors);

    std::vector<std::unique_ptr<Changes>> m_changes;
};
