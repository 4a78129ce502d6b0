#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

// One field of one row of an address list.
class KSTField
{
public:
    KSTField() = default;
    KSTField(const QString &name, int type, const QVariant &value, int size = 0)
        : FieldName(name), Size(qint16(size)), FieldType(qint16(type)), m_value(value)
    {
    }

    QString FieldName;
    // Set by whoever wants the value written by the next Update/SaveEntry; assigning a
    // value leaves it alone.
    bool Changed = false;
    qint16 Size = 0;          // declared size of a text column, where known
    qint16 FieldType = 0;     // the table database's type code

    // The value; a stored null reads as the empty text.
    QVariant Value() const;
    void SetValue(const QVariant &value) { m_value = value; }
    // The value with a null kept as null, as it is written back.
    const QVariant &StoredValue() const { return m_value; }
    bool IsNull() const;
    // The value as text, the way it is merged into messages and exported.
    QString Text() const;

private:
    QVariant m_value;
};

// A value as text: dates as "3/7/2005" (with the time when there is one), yes/no as
// "True"/"False", numbers without a trailing ".0"; null as the empty text.
QString FieldValueText(const QVariant &value);
// Null, invalid or the empty text: what the list code calls an empty value.
bool IsEmptyFieldValue(const QVariant &value);

// The fields of one row in column order, each also reached by its name (case-blind, as
// the columns are). A second field of the same name is dropped.
class KSTFieldCollection
{
public:
    using Item = std::shared_ptr<KSTField>;

    bool Add(Item field);
    // For a caller that knows the name is not in the collection yet.
    void AddNew(Item field) { m_fields.push_back(std::move(field)); }
    void Reserve(qsizetype count) { m_fields.reserve(size_t(count)); }
    // Empties the collection, handing its fields over.
    std::vector<Item> TakeAll() { return std::exchange(m_fields, {}); }
    Item item(const QString &name) const;
    Item item(qsizetype index) const;
    qsizetype Count() const { return qsizetype(m_fields.size()); }
    bool isEmpty() const { return m_fields.empty(); }
    void Clear() { m_fields.clear(); }
    std::vector<Item>::const_iterator begin() const { return m_fields.begin(); }
    std::vector<Item>::const_iterator end() const { return m_fields.end(); }

private:
    std::vector<Item> m_fields;
};

// One row as a snapshot: its own copies of the fields.
class KSTRecord
{
public:
    KSTFieldCollection myFields;

    void Add(KSTFieldCollection::Item field) { myFields.Add(std::move(field)); }
    qsizetype Count() const { return myFields.Count(); }
};
