#pragma once

#include "lists/DataSourceImplementation.h"

#include <QHash>
#include <QMap>

#include <functional>
#include <memory>

// The kinds of address list, chosen from a list's type and location.
enum class ListSourceKind { Access, Act, Outlook };

inline const QString kOutlookSourceName = QStringLiteral("Microsoft Outlook");
inline const QString kActSourceName = QStringLiteral("ACT! Database");

// Outlook when the type or the location names it, ACT! by its type, else a table
// database; exact, case-sensitive comparisons.
ListSourceKind ChooseListSourceKind(const QString &databaseType, const QString &location);

// Makes the implementation for a kind; tests put recording fakes in its place.
using ListSourceFactory = std::function<std::unique_ptr<DataSourceImplementation>(ListSourceKind)>;
std::unique_ptr<DataSourceImplementation> MakeListSource(ListSourceKind kind);
// Empty: the program's own. Returns the factory it replaces.
ListSourceFactory SetListSourceFactory(ListSourceFactory factory);

// One address list, as every part of the program opens, walks and updates it:
//
//     KSTDataSource list;
//     list.Location = campaign.DatabaseFile; list.Table = campaign.DatabaseTable;
//     list.DatabaseType = campaign.DatabaseType; list.ExtractQueries(campaign.queries);
//     if (!list.OpenQuery(query, campaign.DatabasePassword, orderBy)) ...report, stop
//     if (list.SavePassword()) ...store list.Password() in the campaign
//     for (list.MoveFirst(); !list.Eof(); list.MoveNext()) ...list.Fields()
//     list.CloseDatabase();
class KSTDataSource
{
public:
    KSTDataSource();
    ~KSTDataSource();
    KSTDataSource(const KSTDataSource &) = delete;
    KSTDataSource &operator=(const KSTDataSource &) = delete;

    QString Location;       // file, folder, server database or contact store
    QString Table;          // table name or a complete SELECT text
    QString DatabaseType;   // empty / "MSAccess", "DBASE", "Text", "Excel", "ODBC;...", ...

    void SetDefaultValues(const QMap<QString, QString> &defaults) { m_defaults = defaults; }
    bool SavePassword() const;
    void SetSavePassword(bool save);
    QString Password() const;
    void SetPassword(const QString &password);

    // Named queries: name -> condition text, and the names in the order they were added.
    const QStringList &QueryNames() const { return m_queryNames; }
    QString QueryText(const QString &name) const { return m_queries.value(name); }
    void AddQuery(const QString &name, const QString &conditionText);
    bool DoesQueryNameExist(const QString &name) const { return m_queryNames.contains(name); }
    void DeleteQuery(const QString &name);
    QString SerializeQueries() const;
    void ExtractQueries(const QString &queryList);

    // Opens the whole list, sorted by a column when one is given ("ASC", "DESC" or "").
    bool OpenDtb(const QString &password, const QString &orderBy = QString(), const QString &direction = QString());
    // Opens the rows of a named query, or of a condition text given in its place;
    // "(none)" is the whole list.
    bool OpenQuery(const QString &queryName, const QString &password, const QString &orderBy = QString());
    // The same with further conditions a caller adds (a due date, an address): they
    // apply to the query's rows only, whatever ORs either of them holds. An empty
    // query name, like "(none)", stands for the whole list.
    bool OpenQuery(const QString &queryName, const QString &addedConditions, const QString &password,
                   const QString &orderBy);
    void CloseDatabase();

    void MoveFirst();
    void MoveNext();
    void MovePrevious();
    void MoveLast();
    void MoveTo(qint32 position);
    bool GetEOF();
    bool Eof();
    qint64 RecordCount();
    qint32 GetCurPosition();

    KSTFieldCollection &Fields();
    KSTRecord GetRecordset();
    // The current row's field names and one field's text by its place among them, as
    // Fields() holds them, without making the fields.
    QStringList FieldNames();
    QString FieldText(qsizetype column);
    QVariant FieldValue(qsizetype column);
    const QVariant *FieldValueInRow(qsizetype column);
    void AddNew();
    void AddEntry();
    bool Edit();
    void Update();
    void SaveEntry();
    // SaveEntry only while the field still holds the value it was read with; false when
    // another writer changed it meanwhile.
    [[nodiscard]] bool SaveEntryIfUnchanged(const QString &field, const QVariant &readValue);
    // Many records saved as SaveEntryIfUnchanged saves one; the number left as another
    // writer changed them.
    qint64 SaveEntriesIfUnchanged(const QStringList &fields, const QString &guardField, const std::vector<EntryChange> &changes);
    // Row changes between the two are written together.
    bool BeginChanges();
    [[nodiscard]] bool CommitChanges();
    bool RollbackChanges();
    void DeleteEntry();
    // Deletes the rows at these 0-based positions of the open rows in one go; the first
    // row is current afterwards. Run between BeginChanges and CommitChanges for one
    // transaction.
    [[nodiscard]] bool DeleteEntries(std::vector<qint64> positions);
    bool PushData(const QString &field, const QVariant &value);
    bool CreateField(const QString &name, int type);
    bool DoesTableExist(const QString &table);
    void UseAllFields();
    bool IsReadOnly();
    QStringList GetQueryOperators();
    QString GetFieldType(const QString &field);

    // The text with every "[column]" replaced by the current row's value, or by the
    // column's default value where the row has none.
    QString CustomizeText(const QString &text);

    // Follow-up state of the current row: an empty progress reads 0, an empty next
    // date today. The setters mark the field for the next SaveEntry.
    void InitFollowUpFields(const QString &progressField, const QString &nextDateField);
    qint16 GetOrbelFollowUpProgress(const QString &field);
    QDateTime GetOrbelNextMailingDate(const QString &field);
    void SetOrbelFollowUpProgress(const QString &field, qint16 progress);
    void SetOrbelNextMailingDate(const QString &field, const QDateTime &date);

    // The implementation in use, or nullptr before the first open.
    DataSourceImplementation *Implementation() const { return m_implementation.get(); }

private:
    bool openQueryGroups(const QStringList &groups, const QString &password, const QString &orderBy);
    void expandLocation();

    std::unique_ptr<DataSourceImplementation> m_implementation;
    QHash<QString, QString> m_queries;
    QStringList m_queryNames;
    QMap<QString, QString> m_defaults;
};
