#pragma once

#include "lists/KSTField.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <vector>

// The message for a kind of list this installation cannot open (a type no engine
// reads, or a driver that is not installed); only the type is named, never the rest
// of a connect text, which may carry a password.
inline QString UnavailableListTypeText(const QString &type)
{
    return QStringLiteral("Address lists of the type '") + type.section(QLatin1Char(';'), 0, 0).trimmed()
        + QStringLiteral("' cannot be opened by this version of Orbelle yet.");
}

// A change to one record of the selection, kept to be saved with many others.
struct EntryChange {
    qint32 position;      // 1-based, as GetCurPosition gives it
    QVariant readValue;   // the guard field as it was read (null kept)
    QVariantList values;  // for the fields named when saving, in order
};

// What every kind of address list provides to KSTDataSource: table databases
// (KSTAccess) and contact stores (ContactListSource). KSTDataSource owns one
// and forwards every row operation to it. Operations a kind cannot serve keep the
// defaults below: they report failure and change nothing.
class DataSourceImplementation
{
public:
    virtual ~DataSourceImplementation() = default;

    // Opening: the database or store, then its rows.
    virtual bool OpenDtb(const QString &location, const QString &type) = 0;
    virtual bool OpenTable(const QString &tableText) = 0;
    // Takes the table text for the next OpenQuery without reading its rows, so that a
    // filtered open of a large list never walks the whole table first.
    virtual bool UseTable(const QString &tableText) { return OpenTable(tableText); }
    // Reopens the rows restricted by condition texts; several are joined by AND, each
    // read on its own (the first is usually a named query, the next what a caller adds).
    virtual bool OpenQuery(const QStringList &conditionGroups, const QString &password, const QString &orderBy) = 0;
    virtual void SetQueryString(const QString &) {}
    virtual void CloseDatabase() = 0;

    // Cursor; positions are 1-based, MoveTo counts from 0.
    virtual void MoveFirst() = 0;
    virtual void MoveNext() = 0;
    virtual void MovePrevious() = 0;
    virtual void MoveLast() = 0;
    virtual void MoveTo(qint32 position) = 0;
    virtual bool GetEOF() = 0;
    virtual bool Eof() = 0;
    virtual qint64 RecordCount() = 0;
    virtual qint32 GetCurPosition() = 0;

    // Row data: the live fields of the current row, kept until the next move.
    virtual KSTFieldCollection &Fields() = 0;
    virtual KSTRecord GetRecordset() = 0;
    // The names of the current row's fields, in the order of Fields(), and one field's
    // value as text (KSTField::Text), by its place there; the empty text for no field.
    // For a caller that walks every row for a few columns: no field objects are made.
    virtual QStringList FieldNames()
    {
        QStringList names;
        for (const auto &field : Fields())
            names.append(field->FieldName);
        return names;
    }
    virtual QString FieldText(qsizetype column) { return FieldValueText(FieldValue(column)); }
    // One field's value as stored (KSTField::StoredValue), by its place; null for none.
    virtual QVariant FieldValue(qsizetype column)
    {
        const auto field = Fields().item(column);
        return field ? field->StoredValue() : QVariant();
    }
    // The same value where the current row holds it, lent until the next move or change,
    // or null where the implementation has none to lend (FieldValue then tells). A walk
    // over many rows reads it without copying it.
    virtual const QVariant *FieldValueInRow(qsizetype /*column*/) { return nullptr; }
    virtual QString GetFieldType(const QString &field) = 0;

    // Row changes.
    virtual void AddNew() = 0;
    virtual void AddEntry() { AddNew(); }
    virtual bool Edit() = 0;
    virtual void Update() = 0;
    virtual void SaveEntry() { Update(); }
    virtual void DeleteEntry() = 0;
    virtual bool PushData(const QString &field, const QVariant &value) = 0;
    // Saves the edited row only while the field still holds the value it was read with;
    // false when another writer changed it meanwhile (the row is then left as it is).
    virtual bool SaveEntryIfUnchanged(const QString &, const QVariant &)
    {
        SaveEntry();
        return true;
    }
    // Saves many records, each as Edit, setting the named fields and SaveEntryIfUnchanged
    // would save it; changes come in the order of their positions. The number of records
    // left as another writer changed them.
    virtual qint64 SaveEntriesIfUnchanged(const QStringList &fields, const QString &guardField,
                                          const std::vector<EntryChange> &changes)
    {
        qint64 left = 0;
        for (const EntryChange &change : changes) {
            MoveTo(change.position - 1);
            if (Eof() || !Edit())
                break;
            for (qsizetype i = 0; i < fields.size(); ++i) {
                if (const auto field = Fields().item(fields[i])) {
                    field->SetValue(change.values[i]);
                    field->Changed = true;
                }
            }
            if (!SaveEntryIfUnchanged(guardField, change.readValue))
                ++left;
        }
        return left;
    }
    // Deletes the rows at these 0-based positions of the open rows; any order, repeats
    // ignored. Afterwards the first row is current. False when the rows could not be
    // deleted. A kind that can deletes them with a few statements instead of one per row.
    virtual bool DeleteEntries(std::vector<qint64> positions)
    {
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
            MoveTo(qint32(*it));
            if (Eof())
                return false;
            DeleteEntry();
        }
        MoveFirst();
        return true;
    }
    // Many row changes written as one: all of them or, after a failure, none.
    virtual bool BeginChanges() { return true; }
    virtual bool CommitChanges() { return true; }
    virtual bool RollbackChanges() { return true; }
    virtual bool CreateField(const QString &, int) { return false; }
    virtual bool DoesTableExist(const QString &) { return false; }

    // Follow-up state: the answers are the stored value, or the empty text where the
    // kind keeps nothing yet.
    virtual void InitFollowUpFields(const QString &, const QString &) {}
    virtual QVariant GetOrbelFollowUpProgress(const QString &field) = 0;
    virtual void SetOrbelFollowUpProgress(const QString &field, qint16 progress) = 0;
    virtual QVariant GetOrbelNextMailingDate(const QString &field) = 0;
    virtual void SetOrbelNextMailingDate(const QString &field, const QDateTime &date) = 0;

    virtual QStringList GetQueryOperators() = 0;
    virtual bool IsReadOnly() = 0;
    virtual void UseAllFields() {}

    QString Password;
    bool SavePassword = false;
};
